#!/usr/bin/env bash
# The speed of larkfirm-sim, side by side: by default the two engines of this tree
# (--engine=unicorn, then --engine=own); with a REVISION, the simulator of this tree (its default
# engine) against one built from that revision.
#
#   bench/sim_speed.sh HOST_BUILD_DIR [REVISION]     (make bench-sim [REF=REVISION])
#
# Two parts (BENCH_SIM_PARTS, default "scripted live"):
# - scripted: guest instructions per second on the compute-bound bench programs built into the
#   image (one image per program), run from reset to idle. Each figure is the best of RUNS runs
#   (wall time of the run as the report gives it); the instruction counts of the two are shown
#   as well, since a change to the simulator's counting shows there.
# - live: the two simulators serving the console image on a pseudo-terminal each, as a user
#   meets them: an upload with `mirel --port` against the line rate's time, a compute-bound
#   program's virtual time against the wall time it took, the share of a core an idle console
#   takes, and the demonstration image's wall time from start to idle (best of RUNS each).
#
# REVISION is exported with git archive and its larkfirm-sim built under
# OUT/ref-REVISION (kept). SIM_REF=PATH uses that simulator binary instead.
# BENCH_PROGRAMS (default "arith forloop gosub strings"), BENCH_SIM_LINES (default 400000:
#   n is scaled down so a run executes about this many BASIC lines), RUNS (default 3).
# Live: BENCH_SIM_UPLOAD (bytes of the uploaded program, default 16384, at most 16384),
#   BENCH_SIM_LIVE_LINES (lines of the compute-bound run, default 500000), BENCH_SIM_IDLE_S
#   (seconds of idle measured, default 5), BENCH_SIM_FIRMWARE (the images, default
#   HOST_BUILD_DIR/../firmware). BENCH_SIM_OUT: where files are kept (default
#   HOST_BUILD_DIR/bench-sim).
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
out=${BENCH_SIM_OUT:-$build/bench-sim}
mkdir -p "$out"
out=$(cd "$out" && pwd)
read -r -a parts <<<"${BENCH_SIM_PARTS:-scripted live}"
want() { [[ " ${parts[*]} " == *" $1 "* ]]; }
for part in "${parts[@]}"; do
    case $part in
    scripted | live) ;;
    *) echo "bench-sim: BENCH_SIM_PARTS takes scripted and live, not '$part'" >&2; exit 64 ;;
    esac
done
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

# --- what runs where ---
firmware=${BENCH_SIM_FIRMWARE:-$build/../firmware}
upload_bytes=${BENCH_SIM_UPLOAD:-16384}
live_lines=${BENCH_SIM_LIVE_LINES:-500000}
idle_s=${BENCH_SIM_IDLE_S:-5}
if want live; then
    firmware=$(cd "$firmware" 2>/dev/null && pwd) ||
        { say "no firmware directory ${BENCH_SIM_FIRMWARE:-$build/../firmware} (make firmware)"; exit 1; }
    for image in larkfirm.elf larkfirm-console.elf; do
        [ -f "$firmware/$image" ] || { say "$firmware/$image not built (make firmware)"; exit 1; }
    done
    [[ $upload_bytes =~ ^[0-9]+$ ]] && [ "$upload_bytes" -ge 64 ] && [ "$upload_bytes" -le 16384 ] ||
        { say "BENCH_SIM_UPLOAD wants 64 to 16384 bytes, got '$upload_bytes'"; exit 64; }
    [[ $live_lines =~ ^[0-9]+$ ]] && [ "$live_lines" -ge 1 ] ||
        { say "BENCH_SIM_LIVE_LINES wants a count of lines, got '$live_lines'"; exit 64; }
    [[ $idle_s =~ ^[0-9]+(\.[0-9]+)?$ ]] && awk -v s="$idle_s" 'BEGIN { exit !(s > 0) }' ||
        { say "BENCH_SIM_IDLE_S wants seconds above 0, got '$idle_s'"; exit 64; }
fi

steps=0
want scripted && steps=$((steps + ${#programs[@]} * (runs + 1)))
want live && steps=$((steps + 2 + 4 * runs))
progress_begin "bench-sim" "$steps" "step"

# scale SRC LINES OUT [LANGUAGE_OPTION]: SRC with its 'NN n = COUNT' made such that a run
# executes about LINES lines (never more than SRC's own COUNT); prints the n taken.
scale() {
    local src=$1 target=$2 dst=$3 per n s
    shift 3
    n=$(sed -n 's/^[0-9][0-9]* n = \([0-9][0-9]*\)$/\1/p' "$src" | head -1)
    [ -n "$n" ] || { say "$src has no line 'NN n = COUNT'"; return 1; }
    # Lines per unit of n, from a run at n = 1.
    awk '/^[0-9]+ n = [0-9]+$/ && !done { $4 = 1; done = 1 } { print }' "$src" >"$dst.one"
    per=$("$mirel" "$@" --trace "$dst.one" 2>&1 >/dev/null | grep -c '^\[')
    rm -f "$dst.one"
    s=$(awk -v n="$n" -v per="$per" -v t="$target" \
        'BEGIN { s = int(t / (per > 0 ? per : 1)); if (s < 1) s = 1; if (s > n) s = n; print s }')
    awk -v s="$s" '/^[0-9]+ n = [0-9]+$/ && !done { $4 = s; done = 1 } { print }' "$src" >"$dst.new"
    cmp -s "$dst.new" "$dst" 2>/dev/null && rm "$dst.new" || mv "$dst.new" "$dst"
    echo "$s"
}
field() { sed -n "s/.*\"$2\": *\\([0-9.e+-]*\\).*/\\1/p" "$1" | head -1; }
faster() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(b == "" || a < b) }'; }

# ======== scripted runs ========
rows=()
if want scripted; then
    # --- one image per program, n scaled to the line target ---
    for p in "${programs[@]}"; do
        src=$here/programs/$p.bas
        [ -f "$src" ] || { say "no program $src"; exit 1; }
        scaled=$(scale "$src" "$target_lines" "$out/$p.bas") || exit 1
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

    # one_run SIM PROGRAM TAG [ARGS]: prints "instructions wall_s" of one run.
    one_run() {
        local s=$1 p=$2 tag=$3
        shift 3
        "$s" "$@" --max-ms 3600000 --report "$out/$p.$tag.json" "$out/fw-$p/larkfirm.elf" \
            >"$out/$p.$tag.com1" 2>"$out/$p.$tag.log" ||
            { say "$p did not reach idle on the $tag simulator (see $out/$p.$tag.log)"; return 1; }
        echo "$(field "$out/$p.$tag.json" instructions) $(field "$out/$p.$tag.json" wall_s)"
    }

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
fi

# ======== live runs ========
# Each simulator serves the console image on a pseudo-terminal of its own, both at once (so a
# change in the machine's load falls on both); the runs take turns between them.
live_pids=()
job="" # the mirel --port run under way, waited for in the background so a signal is seen at once
stop_live() {
    local pid
    [ -z "$job" ] || kill -TERM "$job" 2>/dev/null || true
    for pid in "${live_pids[@]}"; do
        kill -TERM "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    live_pids=()
}
trap stop_live EXIT
trap 'stop_live; exit 130' INT
trap 'stop_live; exit 143' TERM
# in_background COMMAND...: runs it and waits for it; its exit status.
in_background() {
    "$@" &
    job=$!
    local rc=0
    wait "$job" || rc=$?
    job=""
    return "$rc"
}

now_ns() { date +%s%N; }
ms_since() { awk -v a="$1" -v b="$(now_ns)" 'BEGIN { printf "%.3f", (b - a) / 1e6 }'; }
# The CPU time of a process so far, in clock ticks (utime + stime, /proc/PID/stat).
cpu_ticks() { sed 's/^.*) //' "/proc/$1/stat" | awk '{ print $12 + $13 }'; }
more() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(b == "" || a > b) }'; }

# start_live TAG SIM [ARGS]: the console image live on OUT/live-TAG.com1; its pid in live_pids.
start_live() {
    local tag=$1 s=$2 link=$out/live-$1.com1 i
    shift 2
    rm -f "$link"
    "$s" "$@" --pty="$link" --max-ms 3600000 --report "$out/live-$tag.json" \
        "$firmware/larkfirm-console.elf" >/dev/null 2>"$out/live-$tag.log" &
    live_pids+=($!)
    for ((i = 0; i < 100; i++)); do
        [ -e "$link" ] && return 0
        kill -0 "${live_pids[-1]}" 2>/dev/null || break
        sleep 0.1
    done
    say "the $tag simulator did not open its pseudo-terminal (see $out/live-$tag.log)"
    return 1
}

# port_run TAG FILE EXPECTED: `mirel --port` of FILE to the TAG simulator; its wall time in ms
# into run_ms. Its output must be EXPECTED's bytes.
port_run() {
    local tag=$1 file=$2 expected=$3 t0
    t0=$(now_ns)
    in_background timeout 600 "$mirel" --port "$out/live-$tag.com1" "$file" </dev/null \
        >"$out/live-$tag.out" 2>"$out/live-$tag.err" ||
        { say "mirel --port $file failed on the $tag simulator (see $out/live-$tag.err)"; return 1; }
    run_ms=$(ms_since "$t0")
    cmp -s "$out/live-$tag.out" "$expected" ||
        { say "$file printed other bytes on the $tag simulator than mirel does (see $out/live-$tag.out)"; return 1; }
}

# stamp TAG: the compute-bound run's output on standard input; its other lines into
# OUT/live-TAG.out, and "virtual_ms wall_ms" from its 'go' line to its 'ms' line into
# OUT/live-TAG.times: the virtual time the board's TIMER counted, and the wall time between the
# two lines' arrival here.
stamp() {
    local tag=$1 line go="" wall="" virtual=""
    : >"$out/live-$tag.out"
    while IFS= read -r line; do
        line=${line%$'\r'}
        case $line in
        go) go=${EPOCHREALTIME/,/.} ;;
        "ms "*)
            wall=$(awk -v a="$go" -v b="${EPOCHREALTIME/,/.}" 'BEGIN { printf "%.1f", (b - a) * 1000 }')
            virtual=${line#ms }
            ;;
        *) echo "$line" >>"$out/live-$tag.out" ;;
        esac
    done
    [ -n "$go" ] && [ -n "$wall" ] || return 1
    echo "$virtual $wall" >"$out/live-$tag.times"
}
compute_pipe() {
    timeout 600 "$mirel" --port "$out/live-$1.com1" "$out/live-compute.bas" </dev/null \
        2>"$out/live-$1.err" | stamp "$1"
}

# compute_run TAG: the compute-bound program through `mirel --port`; "virtual_ms wall_ms" into
# run_v and run_w. A simulator that keeps real time has them equal.
compute_run() {
    local tag=$1
    rm -f "$out/live-$tag.times"
    in_background compute_pipe "$tag" && read -r run_v run_w <"$out/live-$tag.times" ||
        { say "the compute-bound run failed on the $tag simulator (see $out/live-$tag.err)"; return 1; }
    cmp -s "$out/live-$tag.out" "$out/live-compute.expected" ||
        { say "the compute-bound run printed other lines on the $tag simulator (see $out/live-$tag.out)"; return 1; }
}

live_rows=()
if want live; then
    # The upload: short lines, as a program of many lines is, filled up to the size asked.
    awk -v max="$upload_bytes" 'BEGIN { last = "print x\n";
        for (i = 1; ; i++) { l = sprintf("%d x=x+1\n", i * 10);
            if (n + length(l) + length(i * 10 + 10) + 1 + length(last) > max) break;
            printf "%s", l; n += length(l) }
        printf "%d %s", i * 10, last }' >"$out/live-upload.bas"
    upload_size=$(wc -c <"$out/live-upload.bas")
    "$mirel" --console-image "$out/live-upload.bas" >"$out/live-upload.expected"
    # The compute-bound program: arith in the console's language, timed by the board's TIMER.
    progress_step "building the live programs"
    scale "$here/programs/arith.bas" "$live_lines" "$out/live-arith.bas" --console-image >/dev/null ||
        exit 1
    { echo '1 print "go"'; echo '2 t = timer'; cat "$out/live-arith.bas"
      echo '60000 print "ms "; timer - t'; } >"$out/live-compute.bas"
    "$mirel" --console-image "$out/live-arith.bas" | tr -d '\r' >"$out/live-compute.expected"

    # The demonstration image from start to idle, start-up included.
    demo_ref="" demo_new=""
    for ((i = 1; i <= runs; i++)); do
        for tag in ref new; do
            if [ $tag = ref ]; then s=$ref a=("${ref_args[@]}"); else s=$sim a=("${new_args[@]}"); fi
            t0=$(now_ns)
            "$s" "${a[@]}" "$firmware/larkfirm.elf" >/dev/null 2>"$out/live-demo-$tag.log" ||
                { say "the demonstration image did not reach idle on the $tag simulator"; exit 1; }
            w=$(ms_since "$t0")
            if [ $tag = ref ]; then faster "$w" "$demo_ref" && demo_ref=$w; else faster "$w" "$demo_new" && demo_new=$w; fi
        done
    done

    progress_step "starting the console image live on both simulators"
    start_live ref "$ref" "${ref_args[@]}" || exit 1
    start_live new "$sim" "${new_args[@]}" || exit 1

    # Idle at the prompt, both at once, once start-up is over.
    sleep 1
    hz=$(getconf CLK_TCK)
    c_ref=$(cpu_ticks "${live_pids[0]}") c_new=$(cpu_ticks "${live_pids[1]}") t0=$(now_ns)
    in_background sleep "$idle_s"
    span=$(ms_since "$t0")
    idle_ref=$(awk -v c="$(($(cpu_ticks "${live_pids[0]}") - c_ref))" -v hz="$hz" -v ms="$span" \
        'BEGIN { printf "%.1f", c / hz * 100000 / ms }')
    idle_new=$(awk -v c="$(($(cpu_ticks "${live_pids[1]}") - c_new))" -v hz="$hz" -v ms="$span" \
        'BEGIN { printf "%.1f", c / hz * 100000 / ms }')

    up_ref="" up_new="" cv_ref="" cw_ref="" cv_new="" cw_new=""
    for ((i = 1; i <= runs; i++)); do
        for tag in ref new; do
            progress_step "upload of $upload_size bytes, run $i of $runs on the $tag simulator"
            port_run $tag "$out/live-upload.bas" "$out/live-upload.expected" || exit 1
            if [ $tag = ref ]; then faster "$run_ms" "$up_ref" && up_ref=$run_ms; else faster "$run_ms" "$up_new" && up_new=$run_ms; fi
        done
        for tag in ref new; do
            progress_step "compute-bound run $i of $runs on the $tag simulator"
            compute_run $tag || exit 1
            # The best run is the one that kept closest to real time.
            r=$(awk -v v="$run_v" -v w="$run_w" 'BEGIN { print v / w }')
            if [ $tag = ref ]; then
                if [ -z "$cv_ref" ] || more "$r" "$(awk -v v="$cv_ref" -v w="$cw_ref" 'BEGIN { print v / w }')"; then
                    cv_ref=$run_v cw_ref=$run_w
                fi
            else
                if [ -z "$cv_new" ] || more "$r" "$(awk -v v="$cv_new" -v w="$cw_new" 'BEGIN { print v / w }')"; then
                    cv_new=$run_v cw_new=$run_w
                fi
            fi
        done
    done
    stop_live
    line_ms=$(awk -v n="$upload_size" 'BEGIN { printf "%.1f", n * 10 / 115200 * 1000 }')
fi

progress_end

if want scripted; then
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
fi
if want live; then
    want scripted && echo
    echo "== larkfirm-sim live runs (best of $runs; idle over ${idle_s} s)"
    echo "before: $ref_name"
    echo "after:  ${new_name:-this tree}"
    awk -v dr="$demo_ref" -v dn="$demo_new" -v ur="$up_ref" -v un="$up_new" -v lm="$line_ms" \
        -v ub="$upload_size" -v vr="$cv_ref" -v wr="$cw_ref" -v vn="$cv_new" -v wn="$cw_new" \
        -v ir="$idle_ref" -v in_="$idle_new" -v ll="$live_lines" 'BEGIN {
        f = "%-44s %14s %14s\n"
        printf f, "", "before", "after"
        printf f, "demo, start to idle (wall)", sprintf("%.1f ms", dr), sprintf("%.1f ms", dn)
        printf f, sprintf("upload of %d bytes (wall; line rate %.3f s)", ub, lm / 1000),
            sprintf("%.3f s", ur / 1000), sprintf("%.3f s", un / 1000)
        printf f, "  against the line rate", sprintf("%.1f %%", ur / lm * 100),
            sprintf("%.1f %%", un / lm * 100)
        printf f, sprintf("compute-bound, %d lines (virtual/wall)", ll),
            sprintf("%.0f/%.0f ms", vr, wr), sprintf("%.0f/%.0f ms", vn, wn)
        printf f, "  virtual time against wall time", sprintf("%.3f", vr / wr), sprintf("%.3f", vn / wn)
        printf f, "idle console (share of a core)", sprintf("%.1f %%", ir), sprintf("%.1f %%", in_)
    }'
fi
