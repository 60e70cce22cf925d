# Progress of long work, sourced by the scripts behind make's long targets:
#   . scripts/progress.sh
#   progress_begin NAME TOTAL UNIT   # "bench: round" ... (TOTAL 0: unknown)
#   progress_step [WHAT]             # one more done; WHAT names it
#   progress_at N [WHAT]             # N done (a clock or a count from elsewhere)
#   progress_end                     # the last line, with the time taken
# On a terminal (standard error is one, and CI is not set) one line is rewritten in place:
#   bench: round 2/5 (40 %), 1m12s: flow/yabasic
# Otherwise (a CI log, a file) plain lines: the first, then at most one every PROGRESS_EVERY
# seconds (default 10), and the last; so a log shows the work is alive without a line per step.

_progress_name="" _progress_total=0 _progress_unit="" _progress_done=0 _progress_start=0
_progress_last=0 _progress_tty=0

_progress_clock() {
    local s=$((SECONDS - _progress_start))
    if [ "$s" -ge 60 ]; then printf '%dm%02ds' $((s / 60)) $((s % 60)); else printf '%ds' "$s"; fi
}

_progress_line() { # WHAT
    local of=$_progress_done
    if [ "$_progress_total" -gt 0 ]; then
        of="$_progress_done/$_progress_total ($((_progress_done * 100 / _progress_total)) %)"
    fi
    printf '%s: %s %s, %s%s' "$_progress_name" "$_progress_unit" "$of" "$(_progress_clock)" \
        "${1:+: $1}"
}

progress_begin() { # NAME TOTAL UNIT
    _progress_name=$1 _progress_total=$2 _progress_unit=$3 _progress_done=0
    _progress_start=$SECONDS _progress_last=$SECONDS
    _progress_tty=0
    if [ -t 2 ] && [ -z "${CI:-}" ]; then _progress_tty=1; fi
    if [ "$_progress_tty" = 1 ]; then
        printf '\r\033[K%s' "$(_progress_line)" >&2
    else
        echo "$(_progress_line "starting")" >&2
    fi
}

progress_at() { # N [WHAT]
    _progress_done=$1
    if [ "$_progress_tty" = 1 ]; then
        printf '\r\033[K%s' "$(_progress_line "${2:-}")" >&2
    elif [ $((SECONDS - _progress_last)) -ge "${PROGRESS_EVERY:-10}" ]; then
        _progress_last=$SECONDS
        echo "$(_progress_line "${2:-}")" >&2
    fi
}

progress_step() { # [WHAT]
    progress_at $((_progress_done + 1)) "${1:-}"
}

progress_end() {
    if [ "$_progress_tty" = 1 ]; then
        printf '\r\033[K%s\n' "$(_progress_line "done")" >&2
    else
        echo "$(_progress_line "done")" >&2
    fi
}
