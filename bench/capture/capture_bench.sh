#!/usr/bin/env bash
# Runs the capture benchmarks on a private X server with a window manager and
# a tray:
#   1. capture_bench: GUI-thread stalls per scenario against the idle floor,
#      peak resident memory while a 50 MB text is captured, CPU per small text
#      capture (see CaptureBench.cpp);
#   2. idle wake-ups: voluntary context switches of every thread of the real
#      application over IDLE seconds (default 60) after it has settled, beside
#      those of a program that only shows a tray icon (the floor), measured
#      over the same seconds, thread by thread (SETTLE seconds after start, default 5).
# Usage: bench/capture/capture_bench.sh [BUILD_DIR]
#   (build first: cmake --build build --target capture_bench stashbin bench_floor_tray)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build}" && pwd)
idle=${IDLE:-60}
source "$here/../../tests/x11/xsession.sh"
source "$here/../common/lib.sh"
bench_session_start

echo "== capture_bench"
"$build/bench/capture/capture_bench" "$build/tests/selection/selection_owner"

# "tid name switches" for every thread of process $1 (voluntary context
# switches: each is a wake-up after a wait).
threads() {
    local task
    for task in /proc/"$1"/task/*; do
        echo "${task##*/} $(tr ' ' '_' <"$task/comm") $(awk '/^voluntary_ctxt_switches:/ {print $2}' "$task/status")"
    done 2>/dev/null
}

# Wake-ups per thread between two samples; a thread that started or ended
# in between is listed as such.
wakeups() {  # LABEL BEFORE AFTER
    local label=$1
    join -a1 -a2 -e gone -o 0,1.2,2.2,1.3,2.3 <(sort "$2") <(sort "$3") | awk -v label="$label" '
        $4 == "gone" { print label, "thread", $1, $3, "started"; next }
        $5 == "gone" { print label, "thread", $1, $2, "ended"; next }
        { total += $5 - $4; print label, "thread", $1, $2, $5 - $4 }
        END { print label, "total", total + 0 }'
}

echo "== idle wake-ups over $idle s"
home=$(mktemp -d -p "$xsession_dir")
HOME=$home "$build/bin/stashbin" 2>"$xsession_dir/stashbin.err" &
app=$!
"$build/bench/app/bench_floor_tray" >/dev/null 2>&1 &
floor=$!
xsession_pids+=("$app" "$floor")
sleep "${SETTLE:-5}"  # start-up work done, the history read, the icons docked
threads "$app" >"$xsession_dir/app0"
threads "$floor" >"$xsession_dir/floor0"
sleep "$idle"
threads "$app" >"$xsession_dir/app1"
threads "$floor" >"$xsession_dir/floor1"
wakeups "idle_wakeups_app" "$xsession_dir/app0" "$xsession_dir/app1"
wakeups "idle_wakeups_floor" "$xsession_dir/floor0" "$xsession_dir/floor1"
