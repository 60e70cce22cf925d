#!/usr/bin/env bash
# gdb-multiarch in batch mode against the image in the simulator, through scripts/debug.sh:
# breakpoint, a BASIC variable read through the symbols, steps, a watchpoint while received
# bytes arrive, continue to idle, detach. The run's COM1 bytes and instruction count must be
# those of the same run without a debugger.
# Usage: gdb_session.sh SIM IMAGE WORKDIR
set -uo pipefail
sim=$1 image=$2 work=$3
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
rx=414243 rx_at=6
mkdir -p "$work"
fail=0
LARKFIRM_DEBUG_DIR=$work timeout 120 "$repo/scripts/debug.sh" "$sim" "$image" \
  --rx "$rx" --rx-at "$rx_at" -- -nx -batch -x "$here/session.gdb" >"$work/gdb.out" 2>&1
status=$?
if [ "$status" -ne 0 ]; then
  echo "gdb session ended with status $status"
  fail=1
fi
out=$work/gdb.out

expect() {
  grep -qF -- "$1" "$out" || { echo "gdb's output lacks: $1"; fail=1; }
}
expect "Breakpoint 1, mirel_run ()"
expect '$1 = 2'
expect "lex_sync();"
expect "lex_sync () at"
expect "Hardware watchpoint 2: rx_wr_ptr1"
for v in 1 2 3; do
  expect "Old value = $((v - 1))"
  expect "New value = $v"
done
expect '$2 = "ABC"'
expect "larkfirm-sim: the core idles (idle at"
expect "Program stopped."
expect "[Inferior 1 (Remote target) detached]"
# info registers shows the core, the system registers and the FPU's.
for r in r{0..12} sp lr pc xpsr msp psp primask basepri faultmask control fpscr s{0..31}; do
  grep -q "^$r  " "$out" || { echo "info registers lacks $r"; fail=1; }
done

[ "$(cat "$work/sim.status" 2>/dev/null)" = 0 ] || {
  echo "the simulator's exit status is '$(cat "$work/sim.status" 2>/dev/null)', not 0"
  fail=1
}
"$sim" --rx "$rx" --rx-at "$rx_at" "$image" >"$work/plain.bin" 2>"$work/plain.log"
cmp "$work/plain.bin" "$work/com1.bin" || { echo "COM1 bytes differ from the run without gdb"; fail=1; }
count() { sed -n 's/.* after \([0-9]*\) instructions.*/\1/p' "$1" | tail -1; }
if [ -z "$(count "$work/plain.log")" ] || [ "$(count "$work/plain.log")" != "$(count "$work/sim.log")" ]; then
  echo "instruction counts differ: $(count "$work/plain.log") without gdb, $(count "$work/sim.log") with"
  fail=1
fi
if [ "$fail" -ne 0 ]; then
  echo "--- gdb ---"; cat "$out"; echo "--- simulator ---"; cat "$work/sim.log"
fi
exit "$fail"
