#!/usr/bin/env bash
# Measures the image on the board simulator: each program of bench/programs, its count n scaled
# down, built into its own image and run from reset to idle in larkfirm-sim. The figure is the
# guest instructions per executed BASIC line: (the run's instructions - an empty program's run)
# / the lines the run executed (counted by `mirel --trace` on the same scaled program). The
# simulator counts one instruction per core cycle, so lines per second at 200 MHz are
# 200e6 / that figure. Deterministic: the same sources give the same table.
#
#   bench/board.sh HOST_BUILD_DIR      (make bench-board: HOST_BUILD_DIR = build/host)
#
# BENCH_PROGRAMS (default all): the programs to run, for example "arith flow".
# BENCH_BOARD_LINES (default 200000): n is scaled so a run executes about this many lines ...
# BENCH_BOARD_BYTES (default 20000): ... and prints at most about this many bytes, since at
#   115200 baud each byte holds the core for about 17,000 cycles.
#
# The second table runs the same programs in the console image's language (a stored-program
# image built with LARKFIRM_STORED_PROFILE=console): as they are (about 1 KB or less), and padded
# to about 16 KB by bench/pad.awk (padding that never runs, jump targets spread over the text).
# Its figures subtract the same padded text's load (its first line made "1 end"), which the
# table gives as well: the pre-parse and decoding of the whole 16 KB text.
# BENCH_BOARD_CONSOLE=0 leaves it out.
#
# The third table runs the programs of bench/classic/programs, written in the console language
# (fractions, arrays, texts), in the same stored-program images of the console language, scaled
# the same way.
# BENCH_BOARD_OUT (default HOST_BUILD_DIR/bench-board): where images and reports go.
set -euo pipefail

if [ $# -ne 1 ]; then
    echo "usage: bench/board.sh HOST_BUILD_DIR" >&2
    exit 64
fi
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
. "$root/scripts/progress.sh"
mirel=$build/mirel
sim=$build/larkfirm-sim
target_lines=${BENCH_BOARD_LINES:-200000}
target_bytes=${BENCH_BOARD_BYTES:-20000}
jobs=${JOBS:-4}
# BENCH_PROGRAMS names programs of either directory; those of bench/classic/programs go to the
# third table.
programs=()
classic=()
if [ -n "${BENCH_PROGRAMS:-}" ]; then
    read -r -a picked <<<"$BENCH_PROGRAMS"
    for p in "${picked[@]}"; do
        if [ -f "$here/classic/programs/$p.bas" ] && [ ! -f "$here/programs/$p.bas" ]; then
            classic+=("$p")
        else
            programs+=("$p")
        fi
    done
else
    for f in "$here"/programs/*.bas; do programs+=("$(basename "$f" .bas)"); done
    if [ "${BENCH_BOARD_CONSOLE:-1}" != 0 ]; then
        for f in "$here"/classic/programs/*.bas; do classic+=("$(basename "$f" .bas)"); done
    fi
fi

for tool in "$mirel" "$sim"; do
    [ -x "$tool" ] || { echo "bench-board: $tool not built (make host)" >&2; exit 1; }
done
command -v arm-none-eabi-g++ >/dev/null || { echo "bench-board: arm-none-eabi-g++ not found (scripts/deps.sh)" >&2; exit 1; }

out=${BENCH_BOARD_OUT:-$build/bench-board}
mkdir -p "$out"

# $2: the language's option of mirel (--console-image for the console language).
lines_of() { "$mirel" ${2:-} --trace "$1" 2>&1 >/dev/null | grep -c '^\['; }
bytes_of() { "$mirel" ${2:-} "$1" | wc -c; }

# The program $1 of directory $2 with n (the line "NN n = COUNT") brought down so the run stays
# near the targets, and never below 1, as $out/$1.bas; $3 is mirel's option for its language.
scale() {
    local p=$1 src=$here/$2/$1.bas lines bytes n scaled
    [ -f "$src" ] || { echo "bench-board: no program $src" >&2; exit 1; }
    lines=$(lines_of "$src" ${3:-})
    bytes=$(bytes_of "$src" ${3:-})
    n=$(sed -n 's/^[0-9][0-9]* n = \([0-9][0-9]*\)$/\1/p' "$src" | head -1)
    [ -n "$n" ] || { echo "bench-board: $p has no line 'NN n = COUNT'" >&2; exit 1; }
    scaled=$(awk -v n="$n" -v l="$lines" -v b="$bytes" -v tl="$target_lines" -v tb="$target_bytes" \
        'BEGIN { s = n * tl / l; if (b > 0 && n * tb / b < s) s = n * tb / b; s = int(s);
                 if (s < 1) s = 1; if (s > n) s = n; print s }')
    awk -v s="$scaled" '/^[0-9]+ n = [0-9]+$/ && !done { $4 = s; done = 1 } { print }' "$src" \
        >"$out/$p.bas"
    echo "$scaled" >"$out/$p.n"
}

: >"$out/empty.bas"
for p in "${programs[@]}"; do
    scale "$p" programs
    size=$(wc -c <"$out/$p.bas")
    if [ "$size" -gt 1023 ]; then
        echo "bench-board: $p is $size bytes, more than the 1023 the stored-program buffer holds" >&2
        exit 1
    fi
    awk -v size=16000 -f "$here/pad.awk" "$out/$p.bas" >"$out/c16-$p.bas"
    awk -v size=16000 -v start=end -f "$here/pad.awk" "$out/$p.bas" >"$out/c16load-$p.bas"
    cp "$out/$p.bas" "$out/c1-$p.bas"
done
cp "$out/empty.bas" "$out/c1-empty.bas"
for p in "${classic[@]}"; do
    scale "$p" classic/programs --console-image
    cp "$out/$p.bas" "$out/c1-$p.bas"
done

# One firmware build directory per program (kept, so a rerun only rebuilds what changed).
# Names c1-*, c16-* and c16load-* are built with the console image's language.
build_image() {
    local name=$1 dir=$out/fw-$1 profile=default
    case $name in c1-* | c16-* | c16load-*) profile=console ;; esac
    if [ ! -f "$dir/build.ninja" ]; then
        cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/arm-none-eabi.cmake" \
            -DLARKFIRM_PROGRAM="$out/$name.bas" -DLARKFIRM_STORED_PROFILE=$profile \
            >"$out/$name.configure.log" 2>&1 ||
            { echo "bench-board: configuring $name failed (see $out/$name.configure.log)" >&2; return 1; }
    fi
    cmake --build "$dir" -j 2 >"$out/$name.build.log" 2>&1 ||
        { echo "bench-board: building $name failed (see $out/$name.build.log)" >&2; return 1; }
}
run_image() {
    local name=$1
    "$sim" --max-ms 3600000 --report "$out/$name.json" "$out/fw-$name/larkfirm.elf" \
        >"$out/$name.com1" 2>"$out/$name.sim.log" ||
        { echo "bench-board: $name did not reach idle (see $out/$name.sim.log)" >&2; return 1; }
}
measure() { build_image "$1" && run_image "$1"; }

pids=()
names=(empty "${programs[@]}")
if [ "${BENCH_BOARD_CONSOLE:-1}" != 0 ] || [ ${#classic[@]} -gt 0 ]; then names+=(c1-empty); fi
if [ "${BENCH_BOARD_CONSOLE:-1}" != 0 ]; then
    for p in "${programs[@]}"; do names+=("c1-$p" "c16-$p" "c16load-$p"); done
fi
for p in "${classic[@]}"; do names+=("c1-$p"); done
progress_begin "bench-board" ${#names[@]} "image built and run"
for name in "${names[@]}"; do
    measure "$name" &
    pids+=($!)
    if [ ${#pids[@]} -ge "$jobs" ]; then
        wait "${pids[0]}" || exit 1
        pids=("${pids[@]:1}")
        progress_step
    fi
done
for pid in "${pids[@]}"; do
    wait "$pid" || exit 1
    progress_step
done
progress_end

instructions_of() { sed -n 's/.*"instructions": *\([0-9]*\).*/\1/p' "$out/$1.json" | head -1; }
base=$(instructions_of empty)

# The third table: bench/classic/programs in the console language's images.
classic_table() {
    [ ${#classic[@]} -gt 0 ] || return 0
    echo
    echo "== bench/classic/programs in the console image's language: guest instructions per executed line"
    echo "(less an empty program's run ($cbase); lines as mirel --console-image --trace counts them)"
    printf '%-9s %7s %9s %8s %13s %10s %12s\n' program n lines "COM1 B" instructions "per line" "lines/s"
    for p in "${classic[@]}"; do
        if ! cmp -s "$out/c1-$p.com1" <("$mirel" --console-image "$out/c1-$p.bas"); then
            echo "bench-board: the console-language image prints something else than mirel --console-image on $p" >&2
            exit 1
        fi
        lines=$(lines_of "$out/c1-$p.bas" --console-image)
        ir=$(($(instructions_of "c1-$p") - cbase))
        awk -v p="$p" -v n="$(cat "$out/$p.n")" -v l="$lines" -v b="$(wc -c <"$out/c1-$p.com1")" -v ir="$ir" \
            'BEGIN { per = ir / l; printf "%-9s %7d %9d %8d %13d %10.1f %12.0f\n", p, n, l, b, ir, per, 200e6 / per }'
    done
}

cbase=0
[ ${#classic[@]} -eq 0 ] && [ "${BENCH_BOARD_CONSOLE:-1}" = 0 ] || cbase=$(instructions_of c1-empty)
[ ${#programs[@]} -gt 0 ] || { classic_table; exit 0; }

echo "== Image in larkfirm-sim: guest instructions per executed BASIC line"
echo "(run's instructions less an empty program's ($base), divided by the executed lines;"
echo " lines/s assume 200 MHz and one instruction per cycle, as the simulator counts them)"
printf '%-9s %7s %9s %8s %13s %10s %12s\n' program n lines "COM1 B" instructions "per line" "lines/s"
for p in "${programs[@]}"; do
    if ! cmp -s "$out/$p.com1" <("$mirel" "$out/$p.bas"); then
        echo "bench-board: the image prints something else than mirel on $p" >&2
        exit 1
    fi
    lines=$(lines_of "$out/$p.bas")
    ir=$(($(instructions_of "$p") - base))
    awk -v p="$p" -v n="$(cat "$out/$p.n")" -v l="$lines" -v b="$(wc -c <"$out/$p.com1")" -v ir="$ir" \
        'BEGIN { per = ir / l; printf "%-9s %7d %9d %8d %13d %10.1f %12.0f\n", p, n, l, b, ir, per, 200e6 / per }'
done

[ "${BENCH_BOARD_CONSOLE:-1}" != 0 ] || { classic_table; exit 0; }
echo
echo "== The console image's language: per line at about 1 KB and padded to about 16 KB"
echo "(1 KB: less an empty program's run ($cbase); 16 KB: less the padded text's load alone,"
echo " which is the next column: its pre-parse and decoding, less an empty program's run)"
printf '%-9s %9s %11s %11s %8s %8s %14s\n' program lines "1 KB/line" "16 KB/line" change bytes "16 KB load"
for p in "${programs[@]}"; do
    for v in c1 c16; do
        if ! cmp -s "$out/$v-$p.com1" <("$mirel" --console-image "$out/$v-$p.bas"); then
            echo "bench-board: the console-language image prints something else than mirel on $v-$p" >&2
            exit 1
        fi
    done
    lines=$(lines_of "$out/$p.bas")
    l16=$("$mirel" --console-image --trace "$out/c16-$p.bas" 2>&1 >/dev/null | grep -c '^\[')
    i1=$(($(instructions_of "c1-$p") - cbase))
    i16=$(($(instructions_of "c16-$p") - $(instructions_of "c16load-$p")))
    load=$(($(instructions_of "c16load-$p") - cbase))
    awk -v p="$p" -v l="$lines" -v l16="$l16" -v i1="$i1" -v i16="$i16" -v load="$load" \
        -v b="$(wc -c <"$out/c16-$p.bas")" \
        'BEGIN { a = i1 / l; c = i16 / (l16 - 1);
                 printf "%-9s %9d %11.1f %11.1f %+7.1f%% %8d %14d\n", p, l, a, c, 100 * (c - a) / a, b, load }'
done

classic_table
