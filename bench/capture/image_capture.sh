#!/usr/bin/env bash
# CPU and memory of capturing copied images, on a private X server with a
# window manager and a tray: three copies each of a 1920x1080 and a 3840x2160
# PNG (distinct pictures of each size, copied with xclip -t image/png).
#   - CPU of the application per captured image, from the copy until a second
#     after the entry is in the history (so that work the capture sets off in
#     the background counts too), against the floor: a program that only reads
#     the same PNG from the X server and writes its file with fsync
#     (bench_image_capture_floor), measured in the same run. Target: at most
#     1.2x the floor. Beside it, the same program with what any capture that
#     keeps the image adds (--record: asking TARGETS first, committing the
#     image's row), so that the application is also seen against the least a
#     recorded capture costs.
#   - Resident memory of the application after the six images. Target: at
#     most 60 MB.
# CPU time is the sum over the process's threads of their time on a CPU
# (/proc/PID/task/*/schedstat, in nanoseconds), read the same way for both.
# Usage: bench/capture/image_capture.sh [BUILD_DIR]
#   APP=path/to/stashbin measures another build of the application.
#   COPIES=3 per size, SETTLE=1 second after each capture.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build}" && pwd)
app=${APP:-$build/bin/stashbin}
floor=$build/bench/capture/bench_image_capture_floor
copies=${COPIES:-3}
settle=${SETTLE:-1}

source "$here/../../tests/x11/xsession.sh"
source "$here/../common/lib.sh"
require_programs "$app" "$floor"
bench_session_start

# Nanoseconds on a CPU of every live thread of process $1.
cpu_ns() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{s += $1} END {printf "%d\n", s}'; }
# "tid name nanoseconds" for every live thread of process $1.
thread_ns() {
    local task
    for task in /proc/"$1"/task/*; do
        echo "${task##*/} $(tr ' ' '_' <"$task/comm") $(cut -d' ' -f1 "$task/schedstat")"
    done 2>/dev/null
}

sizes=(1920x1080 3840x2160)
for size in "${sizes[@]}"; do
    for ((i = 1; i <= copies; i++)); do
        # A screenshot-like picture: a gradient, panels and text.
        w=${size%x*}
        h=${size#*x}
        convert -size "$size" "gradient:#1d4e89-#f7b267" \
            -fill '#f4f4f4' -draw "rectangle $((w / 20)),$((h / 8)) $((w / 2)),$((h * 7 / 8))" \
            -fill '#263238' -pointsize $((h / 30)) \
            -annotate +$((w / 16))+$((h / 4)) "Copy $i of a $size screenshot: the quick brown fox" \
            -annotate +$((w / 16))+$((h / 3)) "jumps over the lazy dog $i times; 0123456789" \
            "$xsession_dir/$size-$i.png"
    done
done

home=$(mktemp -d -p "$xsession_dir")
db=$home/.stashbin/history.db
HOME=$home "$app" 2>>"$xsession_dir/stashbin.err" &
app_pid=$!
xsession_pids+=("$app_pid")
xsession_wait_for test -f "$db"
sleep 2

echo "== application ($app)"
thread_ns "$app_pid" >"$xsession_dir/threads0"
captured=0
declare -A app_ms
for size in "${sizes[@]}"; do
    total=0
    for ((i = 1; i <= copies; i++)); do
        before=$(cpu_ns "$app_pid")
        xclip -selection clipboard -t image/png -i "$xsession_dir/$size-$i.png"
        captured=$((captured + 1))
        wait_history_rows "$home" 1 "$captured"
        sleep "$settle"
        after=$(cpu_ns "$app_pid")
        total=$((total + after - before))
    done
    app_ms[$size]=$(awk -v ns="$total" -v n="$copies" 'BEGIN {printf "%.1f", ns / n / 1e6}')
    echo "app CPU per $size image: ${app_ms[$size]} ms"
done
# Where the application's time went, thread by thread, over all the images.
thread_ns "$app_pid" >"$xsession_dir/threads1"
join -a2 -e 0 -o 0,2.2,1.3,2.3 <(sort "$xsession_dir/threads0") <(sort "$xsession_dir/threads1") |
    awk '{printf "app thread %s %s: %.1f ms\n", $1, $2, ($4 - $3) / 1e6}'
sleep 2
rss=$(rss_mb "$app_pid")
echo "app resident after $captured images: $rss MB"
kill "$app_pid"
wait "$app_pid" 2>/dev/null || true

# Runs the floor program ($2...) over the same images; its CPU per image of
# each size goes into the array named $1.
measure_floor() {
    local -n result=$1
    shift
    local out size i image total before after status bytes floor_pid
    out=$(mktemp -d -p "$xsession_dir")
    coproc FLOOR { exec "$@"; }
    floor_pid=$FLOOR_PID
    xsession_pids+=("$floor_pid")
    for size in "${sizes[@]}"; do
        total=0
        for ((i = 1; i <= copies; i++)); do
            image=$xsession_dir/$size-$i.png
            xclip -selection clipboard -t image/png -i "$image"
            sleep 0.5  # xclip owns the selection (it takes it after forking)
            before=$(cpu_ns "$floor_pid")
            echo "$out/$size-$i.png" >&"${FLOOR[1]}"
            read -r status bytes <&"${FLOOR[0]}"
            after=$(cpu_ns "$floor_pid")
            if [[ $status != ok || $bytes != $(stat -c %s "$image") ]]; then
                echo "image_capture: the floor read ${bytes:-nothing} bytes of $image" >&2
                exit 1
            fi
            total=$((total + after - before))
        done
        result[$size]=$(awk -v ns="$total" -v n="$copies" 'BEGIN {printf "%.1f", ns / n / 1e6}')
        echo "CPU per $size image: ${result[$size]} ms"
    done
    kill "$floor_pid"
    wait "$floor_pid" 2>/dev/null || true
}

echo "== floor (read from the X server, write the file with fsync)"
declare -A floor_ms
measure_floor floor_ms "$floor"
echo "== floor with what keeping an image adds (TARGETS first, then the row's commit)"
declare -A recorded_ms
measure_floor recorded_ms "$floor" --record "$(mktemp -d -p "$xsession_dir")/history.db"

echo "== ratios"
for size in "${sizes[@]}"; do
    echo "CPU per $size image: app/floor $(ratio "${app_ms[$size]}" "${floor_ms[$size]}") (target <= 1.20)"
    echo "CPU per $size image: floor with the row/floor $(ratio "${recorded_ms[$size]}" "${floor_ms[$size]}"), app/floor with the row $(ratio "${app_ms[$size]}" "${recorded_ms[$size]}")"
done
echo "resident after $captured images: $rss MB, $(ratio "$rss" 60) of the 60 MB target (target <= 1.00)"
