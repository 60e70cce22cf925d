#!/usr/bin/env bash
# Records what the runner shows for every program the repository holds, so a change that is not
# meant to alter output can be checked against a record made before it.
#   scripts/observe.sh record BUILD_DIR OUT     write one line per program to OUT
#   scripts/observe.sh compare BEFORE AFTER     list the programs whose record differs
# A record line is: program, exit status, sha256 of stdout, sha256 of stderr. The programs are
# the repository's (programs/, bench/programs/, bench/classic/programs/, fuzz/corpus/,
# tests/*/programs/, as the build lists them in BUILD_DIR/tests/programs.txt for the tests too)
# and the comparison's 1000 generated programs (BUILD_DIR/tests/reliability/gen-programs).
# Programs that do not end are cut by --max-lines (50 million, above what every bench program
# runs). compare exits 1 when stdout or the exit status differ anywhere; stderr differences are
# listed but, being messages, do not fail it unless STRICT_STDERR=1.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
usage() { echo "usage: scripts/observe.sh record BUILD_DIR OUT | compare BEFORE AFTER" >&2; exit 64; }
[ $# -eq 3 ] || usage

case "$1" in
record)
  build=$(cd "$2" && pwd)
  out=$3
  mirel="$build/mirel"
  gen="$build/tests/reliability/gen-programs"
  [ -x "$mirel" ] || { echo "observe: $mirel not built" >&2; exit 2; }
  [ -x "$gen" ] || { echo "observe: $gen not built" >&2; exit 2; }
  list="$build/tests/programs.txt"
  [ -f "$list" ] || { echo "observe: $list missing (configure the build)" >&2; exit 2; }
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  mkdir "$work/generated"
  "$gen" 1000 "$work/generated"
  : >"$out.tmp"
  while IFS= read -r -d '' f; do
    rc=0
    timeout 20 "$mirel" --max-lines 50000000 "$f" >"$work/o" 2>"$work/e" || rc=$?
    name=${f#"$here"/}
    name=${name#"$work"/}
    # stderr names the file; keep only what the program caused
    sed -i "s|$f|FILE|g" "$work/e"
    printf '%s %s %s %s\n' "$name" "$rc" "$(sha256sum <"$work/o" | cut -c1-16)" \
      "$(sha256sum <"$work/e" | cut -c1-16)" >>"$out.tmp"
  done < <({
    while IFS= read -r rel; do [ -n "$rel" ] && printf '%s\0' "$here/$rel"; done <"$list"
    find "$work/generated" -type f -print0 | sort -z
  })
  mv "$out.tmp" "$out"
  echo "observe: $(wc -l <"$out") programs recorded in $out"
  ;;
compare)
  before=$2
  after=$3
  status=0
  out_diff=$(join -a1 -a2 -e MISSING -o 0,1.2,1.3,2.2,2.3 <(sort "$before") <(sort "$after") |
    awk '$2 != $4 || $3 != $5')
  err_diff=$(join -o 0,1.4,2.4 <(sort "$before") <(sort "$after") | awk '$2 != $3')
  if [ -n "$out_diff" ]; then
    echo "observe: stdout or exit status differ (program, before rc/stdout, after rc/stdout):"
    echo "$out_diff"
    status=1
  fi
  if [ -n "$err_diff" ]; then
    echo "observe: stderr differs for $(echo "$err_diff" | wc -l) programs:"
    echo "$err_diff" | head -n 40
    [ "${STRICT_STDERR:-0}" = 1 ] && status=1
  fi
  [ $status -eq 0 ] && echo "observe: $(wc -l <"$after") programs, stdout and exit status identical"
  exit $status
  ;;
*) usage ;;
esac
