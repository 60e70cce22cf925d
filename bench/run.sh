#!/usr/bin/env bash
# Times mirel against the BASIC interpreters Debian ships, on the programs in bench/programs
# (run by `mirel FILE`, translations in bench/translations) and bench/classic/programs (the
# console language: `mirel --console-image FILE`, translations in bench/classic/translations),
# and measures mirel's instructions per executed BASIC line with callgrind. Each directory has
# its own table. A console-language program without a bwbasic translation is not run on bwbasic.
#
#   bench/run.sh BUILD_DIR        (make bench: BUILD_DIR = build/host)
#
# BENCH_ROUNDS (default 5): rounds; each round runs every program on every interpreter once,
#   in a rotating order, and the table shows the median of the rounds.
# BENCH_PROGRAMS (default all of bench/programs and bench/classic/programs): the programs to
#   run, for example "flow print sieve".
# BENCH_BWBASIC_ROUNDS (default 1): rounds that run bwbasic too; it is 60 to 100 times slower
#   than the others, so more rounds would add many minutes without changing a ratio's meaning.
# BENCH_CALLGRIND_DIVISOR (default 10): the callgrind runs use the program with its count n
#   divided by this, so that they stay short under valgrind.
set -euo pipefail

if [ $# -ne 1 ]; then
    echo "usage: bench/run.sh BUILD_DIR" >&2
    exit 64
fi
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../scripts/progress.sh"
mirel=$build/mirel
rounds=${BENCH_ROUNDS:-5}
divisor=${BENCH_CALLGRIND_DIVISOR:-10}
bwbasic_rounds=${BENCH_BWBASIC_ROUNDS:-1}
if [ -n "${BENCH_PROGRAMS:-}" ]; then
    read -r -a programs <<<"$BENCH_PROGRAMS"
else
    programs=()
    for f in "$here"/programs/*.bas "$here"/classic/programs/*.bas; do programs+=("$(basename "$f" .bas)"); done
fi
# A program's file, the options that run it in its language, where its translations are, and
# whether interpreter $1 runs program $2.
source_of() {
    if [ -f "$here/programs/$1.bas" ]; then echo "programs/$1.bas"; else echo "classic/programs/$1.bas"; fi
}
language_of() { case $(source_of "$1") in classic/*) echo "--console-image" ;; esac; }
translations_of() { case $(source_of "$1") in classic/*) echo classic/translations ;; *) echo translations ;; esac; }
runs() { [ "$1" != bwbasic ] || [ -f "$here/$(translations_of "$2")/bwbasic/$2.bas" ]; }
for p in "${programs[@]}"; do
    [ -f "$here/$(source_of "$p")" ] || { echo "bench: no program $p in bench/programs or bench/classic/programs" >&2; exit 64; }
done
interps=(mirel bwbasic yabasic brandy)

for tool in "$mirel" bwbasic yabasic brandy hyperfine valgrind callgrind_annotate; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "bench: $tool not found (build with 'make host'; 'scripts/deps.sh bench' installs the rest)" >&2
        exit 1
    fi
done

out=$build/bench
mkdir -p "$out"
cd "$here"
# The Debian brandy is the SDL build: no window is needed, the programs spool to stdout.
export SDL_VIDEODRIVER=dummy

# The command line that runs program $2 on interpreter $1, from bench/ (yabasic splits a file
# name at blanks, so the programs go by relative names); the shell and hyperfine split it.
command_for() {
    case "$1" in
    mirel) printf '%q %s %s' "$mirel" "$(language_of "$2")" "$(source_of "$2")" ;;
    bwbasic) echo "bwbasic $(translations_of "$2")/bwbasic/$2.bas" ;;
    yabasic) echo "yabasic $(translations_of "$2")/yabasic/$2.yab" ;;
    brandy) echo "brandy -quit $(translations_of "$2")/brandy/$2.bbc" ;;
    esac
}

# What the program printed, comparable across interpreters: no CRs; for bwbasic without its
# start-up banner (up to the first blank line) and the empty line its SYSTEM leaves.
normalise() {
    tr -d '\r' | if [ "$1" = bwbasic ]; then
        awk 'NR == 1 && /Bywater/ { banner = 1 }
             banner { if ($0 ~ /^[ \t]*$/) banner = 0; next }
             { line[++n] = $0 }
             END { while (n > 0 && line[n] == "") n--; for (i = 1; i <= n; i++) print line[i] }'
    else
        cat
    fi
}

echo "== Versions"
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
echo "mirel    $("$mirel" --version | head -1), build type ${build_type:-the project default}"
for pkg in bwbasic yabasic brandy valgrind hyperfine; do
    printf '%-8s %s\n' "$pkg" "$(dpkg-query -W -f='${Version}' "$pkg" 2>/dev/null || echo 'not from a Debian package')"
done
echo "machine  $(nproc) CPUs, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)"
echo

# Every interpreter must end on its own, without input, and print what mirel prints. The
# check runs all programs on all interpreters at once; the timing below runs one at a time.
echo "== Checking that the translations print what mirel prints"
pids=()
for p in "${programs[@]}"; do
    for i in "${interps[@]}"; do
        runs "$i" "$p" || continue
        (set +e
         eval "timeout 300 $(command_for "$i" "$p")" </dev/null 2>"$out/$p.$i.err" |
            normalise "$i" >"$out/$p.$i.txt"
         echo "${PIPESTATUS[0]}" >"$out/$p.$i.status") &
        pids+=($!)
    done
done
progress_begin "bench" ${#pids[@]} "check"
for pid in "${pids[@]}"; do
    wait "$pid"
    progress_step
done
progress_end
for p in "${programs[@]}"; do
    for i in "${interps[@]}"; do
        runs "$i" "$p" || continue
        if [ "$(cat "$out/$p.$i.status")" != 0 ]; then
            echo "bench: $i failed or did not end on $p (see $out/$p.$i.err)" >&2
            exit 1
        fi
        if ! cmp -s "$out/$p.mirel.txt" "$out/$p.$i.txt"; then
            echo "bench: $i prints something else than mirel on $p:" >&2
            diff "$out/$p.mirel.txt" "$out/$p.$i.txt" | head -10 >&2
            exit 1
        fi
    done
    echo "$p: all agree ($(wc -l <"$out/$p.mirel.txt") lines of output)"
done
echo

# Timing: every command once per round, the order rotating per round; one hyperfine call
# per command, so the progress line can count them.
echo "== Timing: $rounds rounds"
times=$out/times.txt
: >"$times"
steps=0
for ((r = 0; r < rounds; r++)); do
    for p in "${programs[@]}"; do
        for i in "${interps[@]}"; do
            [ "$i" = bwbasic ] && [ "$r" -ge "$bwbasic_rounds" ] && continue
            runs "$i" "$p" || continue
            steps=$((steps + 1))
        done
    done
done
progress_begin "bench" "$steps" "timed run"
for ((r = 0; r < rounds; r++)); do
    : >"$out/round$r.log"
    for p in "${programs[@]}"; do
        for ((k = 0; k < ${#interps[@]}; k++)); do
            i=${interps[$(((k + r) % ${#interps[@]}))]}
            [ "$i" = bwbasic ] && [ "$r" -ge "$bwbasic_rounds" ] && continue
            runs "$i" "$p" || continue
            progress_step "round $((r + 1)), $p/$i"
            hyperfine -N --runs 1 --style none --export-json "$out/round$r.$p.$i.json" \
                -n "$p/$i" "$(command_for "$i" "$p")" >>"$out/round$r.log" 2>&1 || {
                echo >&2
                echo "bench: round $((r + 1)) failed on $p/$i (see $out/round$r.log)" >&2
                exit 1
            }
            # The "command" and its "mean" (with one run, the mean is that run's time).
            awk -F'"' '/"command":/ { name = $4 }
                       /"mean":/ { v = $3; gsub(/[:, ]/, "", v); split(name, pi, "/"); print pi[1], pi[2], v }' \
                "$out/round$r.$p.$i.json" >>"$times"
        done
    done
done
progress_end
echo

median() { # program interpreter
    awk -v p="$1" -v i="$2" '$1 == p && $2 == i { print $3 }' "$times" | sort -g |
        awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# One table per language: the programs of bench/programs, then those of bench/classic/programs.
# The last column is the faster of yabasic and brandy against mirel.
time_table() { # title, then "default" or "--console-image"
    local shown=() p i m t y b
    for p in "${programs[@]}"; do [ "$(language_of "$p")" = "${2#default}" ] && shown+=("$p"); done
    [ ${#shown[@]} -gt 0 ] || return 0
    echo "== $1: median wall time of $rounds runs, bwbasic's of $((bwbasic_rounds < rounds ? bwbasic_rounds : rounds)) (ratio: time / mirel's time; above 1: mirel is faster)"
    printf '%-9s %10s' program mirel
    for i in "${interps[@]:1}"; do printf ' %20s' "$i"; done
    printf ' %12s\n' "faster peer"
    for p in "${shown[@]}"; do
        m=$(median "$p" mirel)
        printf '%-9s %9.3fs' "$p" "$m"
        for i in "${interps[@]:1}"; do
            if ! runs "$i" "$p"; then printf ' %20s' "-"; continue; fi
            t=$(median "$p" "$i")
            printf ' %9.3fs (%6.2fx)' "$t" "$(awk -v a="$t" -v b="$m" 'BEGIN { print a / b }')"
        done
        y=$(median "$p" yabasic)
        b=$(median "$p" brandy)
        printf ' %11.2fx\n' "$(awk -v y="$y" -v b="$b" -v m="$m" 'BEGIN { f = y < b ? y : b; print f / m }')"
    done
    echo
}
time_table "bench/programs, mirel FILE" default
time_table "bench/classic/programs, the console language: mirel --console-image FILE" --console-image

# Instructions of the run less those of an empty program's run (process start-up, option parsing),
# divided by the lines it ran. The interpreter is inlined into the runner at link time, so there
# is no function boundary to count inside.
echo "== mirel under callgrind (count n divided by $divisor)"
printf '%-9s %12s %14s %14s\n' program lines instructions "per line"
: >"$out/empty.bas"
empty_run() { # the instructions of an empty program's run in a language ("" or --console-image)
    valgrind --tool=callgrind --callgrind-out-file="$out/callgrind.empty$1.out" \
        "$mirel" $1 "$out/empty.bas" >/dev/null 2>"$out/callgrind.empty$1.log"
    sed -n 's/^totals: *\([0-9]*\).*/\1/p' "$out/callgrind.empty$1.out"
}
base_default=$(empty_run "")
base_console=$(empty_run --console-image)
progress_begin "bench" ${#programs[@]} "callgrind run"
rows=()
for p in "${programs[@]}"; do
    progress_step "$p"
    small=$out/$p.small.bas
    lang=$(language_of "$p")
    base=$base_default
    [ -n "$lang" ] && base=$base_console
    awk -v d="$divisor" '/^[0-9]+ n = [0-9]+$/ { $4 = int($4 / d); if ($4 < 1) $4 = 1 } { print }' \
        "$(source_of "$p")" >"$small"
    lines=$("$mirel" $lang --trace "$small" 2>&1 >/dev/null | grep -c '^\[')
    valgrind --tool=callgrind --callgrind-out-file="$out/callgrind.$p.out" \
        "$mirel" $lang "$small" >/dev/null 2>"$out/callgrind.$p.log"
    ir=$(($(sed -n 's/^totals: *\([0-9]*\).*/\1/p' "$out/callgrind.$p.out") - base))
    rows+=("$(printf '%-9s %12d %14d %14.1f' "$p" "$lines" "$ir" "$(awk -v a="$ir" -v b="$lines" 'BEGIN { print a / b }')")")
done
progress_end
printf '%s\n' "${rows[@]}"
echo

echo "== mirel profile: functions by own instructions (callgrind_annotate $out/callgrind.<program>.out)"
for p in "${programs[@]}"; do
    echo "-- $p"
    callgrind_annotate --inclusive=no "$out/callgrind.$p.out" 2>/dev/null |
        awk '/file:function/ { on = 1; next } on && /^-+$/ { next }
             on && NF && n < 6 { sub(/ \[[^]]*\]$/, ""); print "  " $0; n++ }'
done
