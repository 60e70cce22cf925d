#!/usr/bin/env bash
# Starts the image in the simulator, halted at reset with its GDB server on a free port of
# 127.0.0.1, and gdb-multiarch attached to it with the image's symbols.
# Usage: scripts/debug.sh SIM IMAGE [SIM_OPTION...] [-- GDB_OPTION...]
# COM1's bytes go to DIR/com1.bin and the simulator's messages to DIR/sim.log, DIR being
# $LARKFIRM_DEBUG_DIR (default: build/debug), so they do not run through gdb's screen; its
# exit status goes to DIR/sim.status. The exit status is gdb's.
set -euo pipefail

if [ $# -lt 2 ]; then
  echo "usage: scripts/debug.sh SIM IMAGE [SIM_OPTION...] [-- GDB_OPTION...]" >&2
  exit 64
fi
sim=$1 image=$2
shift 2
sim_args=() gdb_args=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do sim_args+=("$1"); shift; done
[ $# -gt 0 ] && shift
gdb_args=("$@")
for f in "$sim" "$image"; do
  [ -e "$f" ] || { echo "debug: $f not found" >&2; exit 66; }
done
command -v gdb-multiarch >/dev/null 2>&1 || {
  echo "debug: gdb-multiarch is not installed; scripts/deps.sh installs it" >&2
  exit 69
}

dir=${LARKFIRM_DEBUG_DIR:-build/debug}
mkdir -p "$dir"
rm -f "$dir/com1.bin" "$dir/sim.log" "$dir/sim.status"
# A session of its own: Ctrl-C at gdb's terminal must reach gdb (which stops the core through
# the protocol), not end the simulator.
setsid "$sim" --gdb 0 -S "${sim_args[@]}" "$image" >"$dir/com1.bin" 2>"$dir/sim.log" </dev/null &
sim_pid=$!
finish() {
  # gdb detaches when it quits; the run then goes on to its end. Give it a moment.
  for _ in $(seq 50); do kill -0 "$sim_pid" 2>/dev/null || break; sleep 0.1; done
  kill "$sim_pid" 2>/dev/null || true
  status=0
  wait "$sim_pid" || status=$?
  echo "$status" >"$dir/sim.status"
}
trap finish EXIT

port=""
for _ in $(seq 100); do
  # The simulator's shell may not have made the log yet: not an error, look again.
  port=$(sed -n 's/.*waiting for gdb on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$dir/sim.log" 2>/dev/null || true)
  [ -n "$port" ] && break
  kill -0 "$sim_pid" 2>/dev/null || break
  sleep 0.05
done
if [ -z "$port" ]; then
  echo "debug: the simulator did not start its GDB server:" >&2
  cat "$dir/sim.log" >&2
  exit 70
fi
echo "debug: simulator on 127.0.0.1:$port; COM1 bytes in $dir/com1.bin, messages in $dir/sim.log" >&2
gdb_status=0
gdb-multiarch -q "$image" -ex "target remote 127.0.0.1:$port" "${gdb_args[@]}" || gdb_status=$?
exit "$gdb_status"
