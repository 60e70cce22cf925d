#!/usr/bin/env bash
# Runs the interpreter's fuzz target for SECONDS from the seed corpus.
#   fuzz/run.sh BUILD_DIR [SECONDS]
# FUZZ_JOBS=N runs N fuzzing processes in parallel (libFuzzer's fork mode).
# BUILD_DIR is a LARKFIRM_FUZZ build. The seeds are copied into BUILD_DIR/fuzz-work, so the
# repository's corpus stays as it is; new inputs, crash files and the log land there too.
# Exit status: 0 clean run, 1 the fuzzer found a fault (see the log and the artifacts), 2 usage.
set -euo pipefail

build=${1:?usage: fuzz/run.sh BUILD_DIR [SECONDS]}
seconds=${2:-300}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../scripts/progress.sh"
# The longest program text the target runs (the console language's limit; the default
# language's runs take the first 1023 bytes), as the interpreter states it.
max_len=$(sed -n 's/^constexpr int MIREL_CONSOLE_PROGRAM_MAX = \([0-9]*\);.*/\1/p' "$here/../mirel/mirel_profile.h")
[ -n "$max_len" ] || { echo "fuzz: MIREL_CONSOLE_PROGRAM_MAX not found in mirel/mirel_profile.h" >&2; exit 2; }
target="$build/fuzz/mirel_fuzz"
if [ ! -x "$target" ]; then
  echo "fuzz/run.sh: $target not built (configure with -DLARKFIRM_FUZZ=ON and clang)" >&2
  exit 2
fi

work="$build/fuzz-work"
rm -rf "$work/corpus"
rm -rf "$work/artifacts"
mkdir -p "$work/corpus" "$work/artifacts"
cp "$here"/corpus/* "$work/corpus/"
# The seeds at the console's text limit, which the build makes (fuzz/long_seeds.cmake).
if [ -d "$build/fuzz/long-seeds" ]; then cp "$build"/fuzz/long-seeds/* "$work/corpus/"; fi
log="$work/fuzz.log"

parallel=()
if [ "${FUZZ_JOBS:-1}" -gt 1 ]; then
  parallel=(-fork="$FUZZ_JOBS")
fi

set +e
"$target" "$work/corpus" "${parallel[@]}" \
  -dict="$here/mirel.dict" \
  -max_len="$max_len" -timeout=10 -rss_limit_mb=2048 \
  -max_total_time="$seconds" -print_final_stats=1 \
  -artifact_prefix="$work/artifacts/" >"$log" 2>&1 &
fuzzer=$!
# The seconds so far, and the fuzzer's own count of runs from its last status line.
progress_begin "fuzz" "$seconds" "second"
start=$SECONDS
while kill -0 "$fuzzer" 2>/dev/null; do
  sleep 1
  last=$(tail -c 4096 "$log" 2>/dev/null | grep -aE '^#[0-9]+' | tail -1 | sed -E 's/^#([0-9]+).*/\1/')
  progress_at $((SECONDS - start > seconds ? seconds : SECONDS - start)) "${last:+$last runs}"
done
wait "$fuzzer"
status=$?
progress_end
set -e

runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
if [ -z "$runs" ]; then # fork mode: the last status line, "#RUNS: cov: ...", over the time
  runs=$(grep -E '^#[0-9]+' "$log" | tail -1 | sed -E 's/^#([0-9]+).*/\1/')
  [ -n "$runs" ] && rate=$((runs / seconds))
fi
found=$(ls "$work/artifacts" | wc -l)
summary="fuzz: ${seconds} s, ${runs:-?} runs, ${rate:-?} exec/s, corpus $(ls "$work/corpus" | wc -l) inputs, ${found} fault files"
echo "$summary" | tee "$work/summary.txt"
if [ "$status" -ne 0 ] || [ "$found" -ne 0 ]; then
  echo "fuzz/run.sh: the fuzzer stopped with status $status; last lines of $log:" >&2
  tail -40 "$log" >&2
  ls -l "$work/artifacts" >&2
  exit 1
fi
