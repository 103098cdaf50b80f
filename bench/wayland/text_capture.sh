#!/usr/bin/env bash
# Capturing small texts in a Wayland session, through the compositor's
# data-control protocol (headless sway, copies made with wl-copy while no X11
# window has focus), beside the X11 path (the X11 reader on a private Xvfb with
# a window manager and a tray, copies made with xclip), in the same run:
#   - CPU of the application per captured text, from the copy until half a
#     second after the entry is in the history, summed over its threads
#     (/proc/PID/task/*/schedstat);
#   - copy-to-row latency: from the moment the copying program has returned
#     (it has then made the copy) until the entry is in the database (median;
#     the history is polled without a lock, a few milliseconds apart). The
#     programs' own start-up is left out: wl-copy, run as the session's user,
#     takes about twice as long as xclip to get there, which says nothing
#     about Stashbin.
# Target: the Wayland path no worse than the X11 path (both ratios <= 1.00,
# within the noise of a shared machine).
# Usage: bench/wayland/text_capture.sh [BUILD_DIR]     COPIES=20 per path.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build}" && pwd)
app=$build/bin/stashbin
copies=${COPIES:-20}
source "$here/../common/lib.sh"
require_programs "$app"

cpu_ns() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{s += $1} END {printf "%d\n", s}'; }
now_ns() { date +%s%N; }
rows() { sqlite3 "file:$1?immutable=1" "SELECT count(*) FROM clip_items;" 2>/dev/null || echo 0; }

# Copies $copies texts with "$@" (which reads the text on standard input) into
# the application $app_pid keeping its history in $db; prints
# "CPU_MS LATENCY_MS": the mean CPU per capture and the median latency.
measure() {
    local i before after start copied total=0 latencies=()
    local base
    base=$(rows "$db")
    for ((i = 1; i <= copies; i++)); do
        sleep 0.7  # the monitor takes copies closer together as one
        before=$(cpu_ns "$app_pid")
        start=$(now_ns)
        printf 'bench text %s' "$i" | "$@"
        copied=$(now_ns)
        until (($(rows "$db") >= base + i)); do
            (($(now_ns) - start < 30000000000)) || { echo "text_capture: copy $i was not recorded" >&2; return 1; }
        done
        latencies+=($((($(now_ns) - copied) / 1000)))
        sleep 0.5
        after=$(cpu_ns "$app_pid")
        total=$((total + after - before))
    done
    printf '%s %s\n' "$(awk -v ns="$total" -v n="$copies" 'BEGIN {printf "%.2f", ns / n / 1e6}')" \
        "$(printf '%s\n' "${latencies[@]}" | median | awk '{printf "%.1f", $1 / 1000}')"
}

x11_path() (
    source "$here/../../tests/x11/xsession.sh"
    bench_session_start
    home=$(mktemp -d -p "$xsession_dir")
    db=$home/.stashbin/history.db
    HOME=$home "$app" 2>"$xsession_dir/stashbin.err" &
    app_pid=$!
    xsession_pids+=("$app_pid")
    xsession_wait_for test -f "$db"
    sleep 2
    measure xclip -selection clipboard -i
)

sway_path() (
    source "$here/../../tests/wayland/waylandsession.sh"
    wayland_session_start sway >/dev/null
    home=$wayland_session_dir/home
    mkdir "$home"
    [[ ${#wayland_session_as[@]} -gt 0 ]] && chown "$wayland_session_user" "$home"
    db=$home/.stashbin/history.db
    # Not through wayland_run: $! must be the application's own pid.
    "${wayland_session_as[@]}" env HOME="$home" \
        DBUS_SESSION_BUS_ADDRESS="unix:path=$wayland_session_dir/no-bus" \
        "$app" 2>"$wayland_session_dir/stashbin.err" &
    app_pid=$!
    wayland_session_pids=("$app_pid" "${wayland_session_pids[@]}")
    wayland_session_wait_for test -f "$db"
    sleep 2
    if grep -q XWayland "$wayland_session_dir/stashbin.err"; then
        echo "text_capture: stashbin did not take the Wayland clipboard" >&2
        return 1
    fi
    measure wayland_run wl-copy
)

echo "== X11 path (xclip, the X11 reader)"
read -r x11_cpu x11_latency < <(x11_path)
echo "x11 CPU per text capture: $x11_cpu ms; copy-to-row latency (median): $x11_latency ms"
echo "== Wayland path (wl-copy on headless sway, data-control)"
read -r wl_cpu wl_latency < <(sway_path)
echo "wayland CPU per text capture: $wl_cpu ms; copy-to-row latency (median): $wl_latency ms"
echo "== ratios (Wayland / X11)"
echo "CPU per text capture: $(ratio "$wl_cpu" "$x11_cpu") (target <= 1.00)"
echo "copy-to-row latency: $(ratio "$wl_latency" "$x11_latency") (target <= 1.00)"
