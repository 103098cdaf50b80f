#!/usr/bin/env bash
# Measures the application as a user meets it, on a private X server with a
# window manager and a tray, against minimal Qt programs measured in the same
# run (the floors):
#   - Super+Shift+V to the popup window mapped (viewable) and first drawn,
#     with 500 entries in the history, against a program that maps a plain
#     360x500 popup on the same key grab;
#   - `stashbin --toggle` to the popup mapped, against the hotkey of the same
#     instance (target: within 10 ms of it);
#   - start to the tray icon docked, against a program that shows one
#     QSystemTrayIcon;
#   - resident memory after start, after capturing 500 texts, after 50 more
#     1920x1080 images with the Images tab open; CPU time over 60 s idle.
# Floor and application take turns in ROUNDS short rounds, so that a change in
# the machine's load between rounds weighs on both alike.
# Usage: bench/app/run.sh [BUILD_DIR]   (default: build)
#   RUNS=30 samples per measure and program, ROUNDS=5 rounds
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build}" && pwd)
runs=${RUNS:-30}
rounds=${ROUNDS:-5}
per_round=$(((runs + rounds - 1) / rounds))
app=$build/bin/stashbin
driver=$build/bench/app/bench_app_driver
floor_popup=$build/bench/app/bench_floor_popup
floor_tray=$build/bench/app/bench_floor_tray

source "$here/../../tests/x11/xsession.sh"
source "$here/../common/lib.sh"
require_programs "$app" "$driver" "$floor_popup" "$floor_tray"
bench_session_start
home=$(mktemp -d -p "$xsession_dir")
db=$home/.stashbin/history.db

start_app() {
    HOME=$home "$app" 2>>"$xsession_dir/stashbin.err" &
    app_pid=$!
    xsession_pids+=("$app_pid")
    xsession_wait_for test -f "$db"
    sleep 1
}
stop() {
    kill "$1"
    wait "$1" 2>/dev/null || true
}

echo "== footprint"
start_app
sleep 2
rss_start=$(rss_mb "$app_pid")
echo "resident after start: $rss_start MB"
for ((i = 1; i <= 500; i++)); do
    printf 'Benchmark text %d: the quick brown fox jumps over the lazy dog, %d times.\n' "$i" "$i" |
        xclip -selection clipboard -i
    wait_history_rows "$home" 0 "$i"
done
sleep 1
rss_texts=$(rss_mb "$app_pid")
echo "resident after 500 texts: $rss_texts MB"
for ((i = 1; i <= 50; i++)); do
    image=$xsession_dir/image-$i.png
    convert -size 1920x1080 "gradient:#1d4e89-#f7b267" -fill white -pointsize 160 \
        -annotate +240+600 "Image $i" "$image"
    xclip -selection clipboard -t image/png -i "$image"
    wait_history_rows "$home" 1 "$i"
done
xdotool key super+shift+v
xsession_wait_for sh -c "xdotool search --onlyvisible --pid $app_pid --name '^Stashbin$' | grep -q ."
xdotool key Right Right
sleep 2
rss_images=$(rss_mb "$app_pid")
echo "resident after 50 images, Images tab open: $rss_images MB"
xdotool key super+shift+v
sleep 2
ticks_before=$(cpu_ticks "$app_pid")
sleep 60
ticks_after=$(cpu_ticks "$app_pid")
cpu_idle=$(awk -v t=$((ticks_after - ticks_before)) -v hz="$(getconf CLK_TCK)" 'BEGIN {printf "%.2f", t / hz}')
echo "CPU time over 60 s idle: $cpu_idle s"
stop "$app_pid"
echo "history: $(history_rows "$home" 0) texts, $(history_rows "$home" 1) images"

echo "== hotkey to popup ($per_round runs x $rounds rounds each)"
samples=$xsession_dir/samples
mkdir -p "$samples"
for ((round = 1; round <= rounds; round++)); do
    "$floor_popup" &
    floor_pid=$!
    xsession_pids+=("$floor_pid")
    sleep 1
    "$driver" hotkey "$floor_pid" "$per_round" | tee -a "$samples/floor-popup"
    stop "$floor_pid"
    start_app
    "$driver" hotkey "$app_pid" "$per_round" | tee -a "$samples/app-popup"
    stop "$app_pid"
done

echo "== stashbin --toggle to popup, against the hotkey of the same instance ($per_round runs x $rounds rounds each)"
for ((round = 1; round <= rounds; round++)); do
    start_app
    "$driver" hotkey "$app_pid" "$per_round" | tee -a "$samples/app-hotkey-pair"
    HOME=$home "$driver" toggle "$app_pid" "$per_round" "$app" --toggle | tee -a "$samples/app-toggle"
    stop "$app_pid"
done

echo "== start to tray icon docked ($per_round runs x $rounds rounds each)"
for ((round = 1; round <= rounds; round++)); do
    "$driver" dock "$per_round" "$floor_tray" | tee -a "$samples/floor-dock"
    HOME=$home "$driver" dock "$per_round" "$app" | tee -a "$samples/app-dock"
done

field() { grep '^run ' "$1" | sed -n "s/.*$2 \([0-9.]*\) ms.*/\1/p" | median; }
app_map=$(field "$samples/app-popup" mapped)
floor_map=$(field "$samples/floor-popup" mapped)
app_drawn=$(field "$samples/app-popup" drawn)
floor_drawn=$(field "$samples/floor-popup" drawn)
pair_hotkey=$(field "$samples/app-hotkey-pair" mapped)
pair_toggle=$(field "$samples/app-toggle" mapped)
app_dock=$(field "$samples/app-dock" docked)
floor_dock=$(field "$samples/floor-dock" docked)

echo
echo "== results (medians)"
printf '%-44s %9s %9s %7s  %s\n' "measure" "stashbin" "floor" "ratio" "target"
printf '%-44s %7s ms %6s ms %7s  %s\n' "hotkey -> popup mapped (500 entries)" "$app_map" "$floor_map" "$(ratio "$app_map" "$floor_map")" "<= 1.2"
printf '%-44s %7s ms %6s ms %7s  %s\n' "hotkey -> popup first drawn" "$app_drawn" "$floor_drawn" "$(ratio "$app_drawn" "$floor_drawn")" "(info)"
printf '%-44s %7s ms %6s ms %7s  %s\n' "stashbin --toggle -> popup mapped (vs hotkey)" "$pair_toggle" "$pair_hotkey" "+$(awk -v a="$pair_toggle" -v b="$pair_hotkey" 'BEGIN {printf "%.1f", a - b}')" "<= +10 ms"
printf '%-44s %7s ms %6s ms %7s  %s\n' "start -> tray icon docked" "$app_dock" "$floor_dock" "$(ratio "$app_dock" "$floor_dock")" "<= 1.2"
printf '%-44s %7s MB\n' "resident after start" "$rss_start"
printf '%-44s %7s MB %20s\n' "resident after 500 texts" "$rss_texts" "< 40 MB"
printf '%-44s %7s MB %20s\n' "resident after 50 images, Images tab open" "$rss_images" "< 60 MB"
printf '%-44s %7s s  %20s\n' "CPU time over 60 s idle" "$cpu_idle" "< 0.1 s"
