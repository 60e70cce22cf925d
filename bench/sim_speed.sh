#!/usr/bin/env bash
# Guest instructions per second of larkfirm-sim, side by side, on the compute-bound bench
# programs built into the image (one image per program), in scripted runs: by default the two
# engines of this tree (--engine=unicorn, then --engine=own); with a REVISION, the simulator of
# this tree (its default engine) against one built from that revision. Each figure is the best
# of RUNS runs (wall time of the run as the report gives it); the instruction counts of the two
# are shown as well, since a change to the simulator's counting shows there.
#
#   bench/sim_speed.sh HOST_BUILD_DIR [REVISION]     (make bench-sim [REF=REVISION])
#
# REVISION is exported with git archive and its larkfirm-sim built under
# HOST_BUILD_DIR/bench-sim/ref-REVISION (kept). SIM_REF=PATH uses that simulator binary instead.
# BENCH_PROGRAMS (default "arith forloop gosub strings"), BENCH_SIM_LINES (default 400000:
#   n is scaled down so a run executes about this many BASIC lines), RUNS (default 3).
set -euo pipefail

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
    echo "usage: bench/sim_speed.sh HOST_BUILD_DIR [REVISION]" >&2
    exit 64
fi
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
sim=$build/larkfirm-sim
mirel=$build/mirel
read -r -a programs <<<"${BENCH_PROGRAMS:-arith forloop gosub strings}"
target_lines=${BENCH_SIM_LINES:-400000}
runs=${RUNS:-3}
jobs=${JOBS:-4}
out=$build/bench-sim
mkdir -p "$out"
say() { echo "bench-sim: $*" >&2; }
. "$root/scripts/progress.sh"

for tool in "$sim" "$mirel"; do
    [ -x "$tool" ] || { say "$tool not built (make host)"; exit 1; }
done

# --- the reference simulator ---
ref_args=() new_args=()
if [ -z "${SIM_REF:-}" ] && [ -z "${2:-}" ]; then
    ref=$sim
    ref_args=(--engine=unicorn)
    new_args=(--engine=own)
    ref_name="this tree, --engine=unicorn"
    new_name="this tree, --engine=own"
elif [ -n "${SIM_REF:-}" ]; then
    ref=$SIM_REF
    [ -x "$ref" ] || { say "SIM_REF=$ref is not an executable"; exit 1; }
    ref_name=$ref
else
    rev=$2
    sha=$(git -C "$root" rev-parse --short "$rev") || { say "no revision $rev"; exit 1; }
    ref_dir=$out/ref-$sha
    ref=$ref_dir/build/larkfirm-sim
    ref_name="$sha ($(git -C "$root" log -1 --format=%s "$sha" | cut -c1-60))"
    if [ ! -x "$ref" ]; then
        say "building the reference simulator from $ref_name in $ref_dir (once)"
        rm -rf "$ref_dir/src"
        mkdir -p "$ref_dir/src"
        git -C "$root" archive "$sha" | tar -x -C "$ref_dir/src"
        cmake -S "$ref_dir/src" -B "$ref_dir/build" -G Ninja >"$ref_dir/configure.log" 2>&1 ||
            { say "configuring the reference failed (see $ref_dir/configure.log)"; exit 1; }
        cmake --build "$ref_dir/build" -j "$jobs" --target larkfirm-sim >"$ref_dir/build.log" 2>&1 ||
            { say "building the reference failed (see $ref_dir/build.log)"; exit 1; }
    fi
fi

# --- one image per program, n scaled to the line target ---
lines_of() { "$mirel" --trace "$1" 2>&1 >/dev/null | grep -c '^\['; }
progress_begin "bench-sim" $((${#programs[@]} * (runs + 1))) "step"
for p in "${programs[@]}"; do
    src=$here/programs/$p.bas
    [ -f "$src" ] || { say "no program $src"; exit 1; }
    n=$(sed -n 's/^[0-9][0-9]* n = \([0-9][0-9]*\)$/\1/p' "$src" | head -1)
    [ -n "$n" ] || { say "$p has no line 'NN n = COUNT'"; exit 1; }
    # Lines per unit of n, from a run at n = 1.
    awk '/^[0-9]+ n = [0-9]+$/ && !done { $4 = 1; done = 1 } { print }' "$src" >"$out/$p.one.bas"
    per=$(lines_of "$out/$p.one.bas")
    scaled=$(awk -v n="$n" -v per="$per" -v t="$target_lines" \
        'BEGIN { s = int(t / (per > 0 ? per : 1)); if (s < 1) s = 1; if (s > n) s = n; print s }')
    awk -v s="$scaled" '/^[0-9]+ n = [0-9]+$/ && !done { $4 = s; done = 1 } { print }' "$src" \
        >"$out/$p.bas.new"
    cmp -s "$out/$p.bas.new" "$out/$p.bas" 2>/dev/null && rm "$out/$p.bas.new" || mv "$out/$p.bas.new" "$out/$p.bas"
    dir=$out/fw-$p
    progress_step "building the image for $p (n = $scaled)"
    if [ ! -f "$dir/build.ninja" ]; then
        cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/arm-none-eabi.cmake" \
            -DLARKFIRM_PROGRAM="$out/$p.bas" >"$out/$p.configure.log" 2>&1 ||
            { say "configuring $p failed (see $out/$p.configure.log)"; exit 1; }
    fi
    cmake --build "$dir" -j "$jobs" >"$out/$p.build.log" 2>&1 ||
        { say "building $p failed (see $out/$p.build.log)"; exit 1; }
done

# --- the runs ---
field() { sed -n "s/.*\"$2\": *\\([0-9.e+-]*\\).*/\\1/p" "$1" | head -1; }
# one_run SIM PROGRAM TAG [ARGS]: prints "instructions wall_s" of one run.
one_run() {
    local s=$1 p=$2 tag=$3
    shift 3
    "$s" "$@" --max-ms 3600000 --report "$out/$p.$tag.json" "$out/fw-$p/larkfirm.elf" \
        >"$out/$p.$tag.com1" 2>"$out/$p.$tag.log" ||
        { say "$p did not reach idle on the $tag simulator (see $out/$p.$tag.log)"; return 1; }
    echo "$(field "$out/$p.$tag.json" instructions) $(field "$out/$p.$tag.json" wall_s)"
}
faster() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(b == "" || a < b) }'; }

rows=()
for p in "${programs[@]}"; do
    # The two take turns, so that a change in the machine's load falls on both.
    ref_w="" new_w=""
    for ((i = 1; i <= runs; i++)); do
        progress_step "$p, run $i of $runs on both simulators"
        read -r ref_n w < <(one_run "$ref" "$p" ref "${ref_args[@]}") || exit 1
        faster "$w" "$ref_w" && ref_w=$w
        read -r new_n w < <(one_run "$sim" "$p" new "${new_args[@]}") || exit 1
        faster "$w" "$new_w" && new_w=$w
    done
    if ! cmp -s "$out/$p.ref.com1" "$out/$p.new.com1"; then
        say "$p: the two simulators print different COM1 bytes"
        exit 1
    fi
    [ "$ref_n" = "$new_n" ] || say "$p: the instruction counts differ ($ref_n before, $new_n after)"
    rows+=("$p $ref_n $ref_w $new_n $new_w")
done

progress_end

echo "== larkfirm-sim guest instructions per second, scripted runs (best of $runs)"
echo "before: $ref_name"
echo "after:  ${new_name:-this tree}"
printf '%-9s %13s %9s %13s %9s %8s\n' program "instr before" "M/s" "instr after" "M/s" speedup
for row in "${rows[@]}"; do
    read -r p rn rw nn nw <<<"$row"
    awk -v p="$p" -v rn="$rn" -v rw="$rw" -v nn="$nn" -v nw="$nw" \
        'BEGIN { a = rn / rw / 1e6; b = nn / nw / 1e6;
                 printf "%-9s %13d %9.1f %13d %9.1f %7.2fx\n", p, rn, a, nn, b, b / a }'
done
