#!/usr/bin/env bash
# RUN in the console image against larkfirm: instructions per executed line in the simulator,
# on the demonstration program and the bench programs with their count n cut down.
#   bench/console_cost.sh FIRMWARE_DIR BUILD_DIR     (make bench-console)
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: bench/console_cost.sh FIRMWARE_DIR BUILD_DIR" >&2; exit 64; }
here=$(cd "$(dirname "$0")" && pwd)
fw=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
work=$build/bench/console-cost
mkdir -p "$work"
for p in arith:30 flow:300 strings:300 print:20; do
    name=${p%%:*}
    sed "s/^20 n = .*/20 n = ${p##*:}/" "$here/programs/$name.bas" >"$work/$name.bas"
done
cp "$here/../programs/demo.bas" "$work/demo.bas"
"$build/bench/console_cost" "$fw" "$build/mirel" "$work"/*.bas
