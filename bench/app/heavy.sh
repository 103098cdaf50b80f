#!/usr/bin/env bash
# Measures the application with a heavy history (20 texts of 10 MB) as a user
# meets it, on a private X server with a window manager and a tray:
#   - the first opening after start: Super+Shift+V to the popup window mapped
#     (viewable) and first drawn, the application started afresh for every
#     sample over the same history;
#   - the opening right after a new copy: a small text copied with xclip, the
#     hotkey pressed as soon as it is stored (the driver makes its first
#     press at once), COPIES times per start;
#   - resident memory once started (settled, nothing opened), after the first
#     opening and after the openings that follow copies.
# Floors, measured in the same rounds: a program that maps a plain 360x500
# popup on the same key grab (its first opening after start), and the
# application itself over an empty history (a new one every round; its
# copies are the same small texts). Beside them, for what the size of the
# entries costs: the application over a light history of 20 one-line texts,
# which paints as many rows as the heavy one.
# The heavy history is captured once at the beginning, through the clipboard,
# by the application itself; the application is then stopped (SIGTERM) and
# that history reused for every sample.
# Usage: bench/app/heavy.sh [BUILD_DIR]   (default: build)
#   RUNS=5 starts per program, COPIES=3 copies per start
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build}" && pwd)
runs=${RUNS:-5}
copies=${COPIES:-3}
app=$build/bin/stashbin
driver=$build/bench/app/bench_app_driver
floor_popup=$build/bench/app/bench_floor_popup

source "$here/../../tests/x11/xsession.sh"
source "$here/../common/lib.sh"
require_programs "$app" "$driver" "$floor_popup"
bench_session_start
heavy_home=$(mktemp -d -p "$xsession_dir")
light_home=$(mktemp -d -p "$xsession_dir")
samples=$xsession_dir/samples
mkdir -p "$samples"

# Waits until process $1 has used no CPU for half a second: its start-up
# work (the history's first read, the popup prepared ahead) is done.
settle() {
    local last now i
    last=$(cpu_ticks "$1")
    for ((i = 0; i < 120; i++)); do
        sleep 0.5
        now=$(cpu_ticks "$1")
        [[ $now == "$last" ]] && return 0
        last=$now
    done
    echo "heavy.sh: process $1 did not settle" >&2
}
# Starts the application over HOME $1 and waits until it has settled; sets
# app_pid and start_ms (start to settled).
start_app() {
    local begin
    begin=$(date +%s%N)
    HOME=$1 "$app" 2>>"$xsession_dir/stashbin.err" &
    app_pid=$!
    xsession_pids+=("$app_pid")
    xsession_wait_for test -f "$1/.stashbin/history.db"
    settle "$app_pid"
    start_ms=$((($(date +%s%N) - begin) / 1000000))
}
stop() {
    kill "$1"
    wait "$1" 2>/dev/null || true
}
# One opening of process $1's popup on the hotkey, appended to samples file $2
# (the driver's warm-up line is that single opening). A press that opens
# nothing within 5 s is counted and reported at the end, not a sample.
open_once() {
    local out
    if out=$("$driver" hotkey "$1" 0 2>&1); then
        grep '^warm-up:' <<<"$out" | tee -a "$samples/$2"
    else
        echo "FAILED ($2): $out" | tee -a "$samples/failures"
    fi
}
# Copies small text $2 and waits until the history under HOME $1 holds it.
copy_small() {
    local before
    before=$(history_rows "$1" 0)
    printf 'Small copy %s\n' "$2" | xclip -selection clipboard -i
    wait_history_rows "$1" 0 $((before + 1))
}
field() { sed -n "s/.* $2 \([0-9.][0-9.]*\) ms.*/\1/p" "$samples/$1" | median; }
values() { median <"$samples/$1"; }

echo "== filling the history: 20 texts of 10 MB, copied with xclip"
start_app "$heavy_home"
for ((i = 1; i <= 20; i++)); do
    text=$xsession_dir/heavy-$i.txt
    awk -v i="$i" 'BEGIN {
        line = sprintf("Heavy text %d: 0123456789 abcdefghij klmnopqrst uvwxyz ABCDEF\n", i)
        for (n = 0; n < 10000000; n += length(line)) printf "%s", line
    }' >"$text"
    xclip -selection clipboard -i "$text"
    wait_history_rows "$heavy_home" 0 "$i"
    rm -f "$text"
done
echo "resident with the history just captured: $(rss_mb "$app_pid") MB"
stop "$app_pid"
echo "history: $(history_rows "$heavy_home" 0) texts, $(du -m "$heavy_home/.stashbin/history.db" | cut -f1) MB file"
start_app "$light_home"
for ((i = 1; i <= 20; i++)); do
    copy_small "$light_home" "light $i"
done
stop "$app_pid"

for ((round = 1; round <= runs; round++)); do
    echo "== round $round of $runs"
    "$floor_popup" &
    floor_pid=$!
    xsession_pids+=("$floor_pid")
    settle "$floor_pid"
    echo -n "floor popup, first opening: "
    open_once "$floor_pid" floor-first
    stop "$floor_pid"

    for kind in empty light heavy; do
        case $kind in
            empty) home=$(mktemp -d -p "$xsession_dir") ;;
            light) home=$light_home ;;
            heavy) home=$heavy_home ;;
        esac
        start_app "$home"
        echo "$start_ms" >>"$samples/$kind-start-ms"
        rss_mb "$app_pid" >>"$samples/$kind-rss-start"
        echo -n "$kind history, first opening after start: "
        open_once "$app_pid" "$kind-first"
        sleep 0.5
        rss_mb "$app_pid" >>"$samples/$kind-rss-first"
        for ((c = 1; c <= copies; c++)); do
            copy_small "$home" "$round.$c"
            echo -n "$kind history, opening after copy $c: "
            open_once "$app_pid" "$kind-copy"
        done
        sleep 0.5
        rss_mb "$app_pid" >>"$samples/$kind-rss-copy"
        echo "$kind history: resident $(tail -n1 "$samples/$kind-rss-first") MB after the first opening, $(tail -n1 "$samples/$kind-rss-copy") MB after the copies (settled in $start_ms ms)"
        stop "$app_pid"
    done
done

row() {  # MEASURE HEAVY LIGHT EMPTY FLOOR TARGET
    printf '%-40s %7s ms %7s ms %7s ms %7s ms %7s %7s  %s\n' "$1" "$2" "$3" "$4" "$5" "$(ratio "$2" "$4")" "$(ratio "$2" "$5")" "$6"
}
memory() {  # MEASURE SAMPLES TARGET
    printf '%-40s %7s MB %7s MB %7s MB %29s\n' "$1" "$(values "heavy-$2")" "$(values "light-$2")" "$(values "empty-$2")" "$3"
}
floor_map=$(field floor-first mapped)
floor_drawn=$(field floor-first drawn)
echo
echo "== results (medians of $runs starts, $((runs * copies)) copies)"
printf '%-40s %10s %10s %10s %10s %7s %7s  %s\n' "measure" "heavy" "light" "empty" "floor" "/empty" "/floor" "target"
for case in "first opening after start:first" "opening right after a copy:copy"; do
    for what in mapped drawn; do
        row "${case%%:*}: $what" "$(field "heavy-${case##*:}" "$what")" "$(field "light-${case##*:}" "$what")" \
            "$(field "empty-${case##*:}" "$what")" "$([[ $what == mapped ]] && echo "$floor_map" || echo "$floor_drawn")" "< 30 ms"
    done
done
row "start to settled" "$(values heavy-start-ms)" "$(values light-start-ms)" "$(values empty-start-ms)" "-" "(info)"
memory "resident after start (settled)" rss-start "(info)"
memory "resident after the first opening" rss-first "< 120 MB"
memory "resident after copies and openings" rss-copy "< 120 MB"
if [[ -s $samples/failures ]]; then
    echo
    echo "== presses that opened no popup: $(wc -l <"$samples/failures")"
    cat "$samples/failures"
    echo "stashbin's stderr:"
    tail -n 20 "$xsession_dir/stashbin.err"
fi
