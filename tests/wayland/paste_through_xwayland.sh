#!/usr/bin/env bash
# Pasting into the window the user came from in a Wayland session whose
# compositor lets no program type (KWin): the X11 paster types with XTEST on
# XWayland, into XWayland windows only. First the paster alone (paste_driver
# xwayland) against windows that record what they receive, XWayland ones by
# their class and a native Wayland one by its app_id: the window active
# before one of our own took the activation is the target, and with a native
# Wayland window in front nothing is typed into any X11 window. Then the real
# stashbin, whose popup takes Down and Shift+Return typed with xdotool.
#
#   paste_through_xwayland.sh kwin path/to/stashbin path/to/paste_driver path/to/paste_target_window
set -euo pipefail
source "$(dirname "$0")/waylandsession.sh"
compositor=${1:?} STASHBIN=${2:?} DRIVER=${3:?} TARGET=${4:?}

fail() {
    echo "FAIL ($compositor): $*" >&2
    [[ -s "${app_err:-}" ]] && cat "$app_err" >&2
    exit 1
}
step() { echo "--- $*"; }

wayland_session_start "$compositor"
source "$(dirname "$0")/app_session.sh"
logs="$wayland_session_dir/logs"
mkdir "$logs"
entry="chosen entry $$"
copy "$entry"

# What the paster takes for the target now ("target CLASS KEY SOURCE", or
# "no-target: REASON").
remembered() { wayland_run "$DRIVER" xwayland </dev/null 2>/dev/null | head -n1 || true; }
remembered_is() { [[ "$(remembered)" == "$1" ]]; }
# The line the paster gives when a native Wayland window is in front.
not_x11="the window in front when the popup opened is not an X11 window, and only X11 windows can be typed into in this Wayland session"

# Starts a recording window ($1: xcb or wayland) with class or app_id $2,
# logging to $3, and waits until it is in front: for an XWayland one, until
# the window manager names it active (the X11 paster as on an X11 desktop
# takes it then), for a native one until the paster finds no X11 window in
# front. Sets window_pid.
start_window() {
    # Not through wayland_run: $! must be the window's own pid.
    "${wayland_session_as[@]}" env QT_QPA_PLATFORM="$1" "$TARGET" "$2" "$3" 2>>"$logs/windows.err" &
    window_pid=$!
    wayland_session_pids=("$window_pid" "${wayland_session_pids[@]}")
    if [[ $1 == xcb ]]; then
        wayland_session_wait_for sh -c '"$1" x11 </dev/null 2>/dev/null | grep -q "^target $2 "' _ "$DRIVER" "$2"
    else
        wayland_session_wait_for remembered_is "no-target: $not_x11"
    fi || fail "the $2 window is not in front: $(remembered); $(cat "$logs/windows.err")"
}

# Starts the driver ($1: nothing, or later), which remembers the window
# before ours; sets driver_in / driver_out to its standard input and output,
# and (without later) driver_target. Its standard error goes to $driver_err.
driver_err=$logs/driver.err
start_driver() {
    [[ -n ${driver_in:-} ]] && exec {driver_in}>&- {driver_out}<&-
    : >"$driver_err"
    coproc DRIVER_PROC { "${wayland_session_as[@]}" "$DRIVER" xwayland "$@" 2>>"$driver_err"; }
    exec {driver_in}>&"${DRIVER_PROC[1]}" {driver_out}<&"${DRIVER_PROC[0]}"
    driver_pid=$DRIVER_PROC_PID
    wayland_session_pids=("$driver_pid" "${wayland_session_pids[@]}")
    read -r -t 10 driver_target <&"$driver_out" || fail "the driver said nothing: $(cat "$driver_err")"
}
finish_driver() {
    read -r -t 20 driver_result <&"$driver_out" || fail "the driver did not finish: $(cat "$driver_err")"
    wait "$driver_pid" 2>/dev/null || true
}
stop() { kill "$@" 2>/dev/null || true; wait "$@" 2>/dev/null || true; }

# class | remembered as | keystroke the window gets
cases=(
    "Gedit|Gedit Ctrl+V clipboard|key=Ctrl+V"
    "kitty|kitty Ctrl+Shift+V clipboard|key=Ctrl+Shift+V"
)
n=0
for row in "${cases[@]}"; do
    IFS='|' read -r class expected key <<<"$row"
    n=$((n + 1))
    step "the XWayland $class window gets $key once it is in front again"
    log=$logs/target-$n.log
    start_window xcb "$class" "$log"
    target=$window_pid
    start_driver
    [[ $driver_target == "target $expected" ]] || fail "remembered: $driver_target"
    # Another XWayland window takes the front, as the popup does.
    start_window xcb Stand-in "$logs/other.log"
    echo "paste 5000" >&"$driver_in"
    sleep 0.5
    [[ ! -s $log && ! -s $logs/other.log ]] || fail "typed while another window was in front: $(cat "$log" "$logs/other.log")"
    stop "$window_pid"  # it closes; KWin gives the front back
    finish_driver
    [[ $driver_result == sent ]] || fail "driver: $driver_result; $(cat "$driver_err")"
    wayland_session_wait_for test -s "$log" || fail "the window received no key"
    sleep 0.3
    [[ $(wc -l <"$log") -eq 1 ]] || fail "not one key: $(cat "$log")"
    [[ $(cat "$log") == "$key clipboard=$entry "* ]] || fail "received: $(cat "$log")"
    stop "$target"
done

step "a window of our own that took the activation is passed over for the one before"
log=$logs/handover.log
start_window xcb Gedit "$log"
target=$window_pid
start_driver later
[[ $driver_target == ready ]] || fail "the driver is not ready: $driver_target"
# Our own window (class stashbin) is in front when the paster looks.
start_window xcb stashbin "$logs/own.log"
own=$window_pid
echo look >&"$driver_in"
read -r -t 10 line <&"$driver_out" || fail "the driver said nothing: $(cat "$driver_err")"
[[ $line == "target Gedit Ctrl+V clipboard" ]] || fail "remembered: $line"
echo "paste 5000" >&"$driver_in"
sleep 0.5
stop "$own"
finish_driver
[[ $driver_result == sent ]] || fail "driver: $driver_result"
wayland_session_wait_for test -s "$log" || fail "the window received no key"
[[ $(cat "$log") == "key=Ctrl+V clipboard=$entry "* ]] || fail "received: $(cat "$log")"
[[ ! -s "$logs/own.log" ]] || fail "our own window received: $(cat "$logs/own.log")"
stop "$target"

step "a native Wayland window in front: no target"
start_window xcb Gedit "$logs/behind.log"
behind=$window_pid
start_window wayland org.gnome.TextEditor "$logs/native.log"
native=$window_pid
[[ "$(remembered)" == "no-target: $not_x11" ]] || fail "remembered: $(remembered)"
stop "$native" "$behind"

step "a native Wayland window that comes in front before the paste: nothing typed, and the line says why"
log=$logs/covered.log
start_window xcb Gedit "$log"
target=$window_pid
start_driver
[[ $driver_target == "target Gedit Ctrl+V clipboard" ]] || fail "remembered: $driver_target"
start_window wayland org.gnome.TextEditor "$logs/native.log"
native=$window_pid
echo "paste 1000" >&"$driver_in"
finish_driver
why="the window in front is not an X11 window, and the window to paste into did not get the focus back within 1000 ms"
[[ $driver_result == "focus-not-back: $why" ]] || fail "driver: $driver_result"
[[ $(cat "$driver_err") == "stashbin: nothing pasted: $why" ]] || fail "said: $(cat "$driver_err")"
sleep 0.3
[[ ! -s $log && ! -s $logs/native.log ]] || fail "typed: $(cat "$log" "$logs/native.log")"
stop "$native" "$target"

step "stashbin: Shift+Return in the popup opened from an XWayland window pastes there"
app_launch
for text in one two three; do
    copy_recorded "$text"
done
# Typed into the popup with XTEST, which XWayland hands to the X11 window
# that has its focus (KWin lets no Wayland client type).
shift_return() { wayland_run xdotool key Down shift+Return; }
log=$logs/app.log
start_window xcb Gedit "$log"
target=$window_pid
open_popup
shift_return
wayland_session_wait_for popup_closed || fail "the popup did not close after Shift+Return"
wayland_session_wait_for test -s "$log" || fail "the window received no key"
sleep 0.3
[[ $(wc -l <"$log") -eq 1 ]] || fail "not one key: $(cat "$log")"
[[ $(cat "$log") == "key=Ctrl+V clipboard=two "* ]] || fail "received: $(cat "$log")"
grep -q "nothing pasted" "$app_err" && fail "stderr: $(cat "$app_err")"
copy_recorded "three"  # back on top

step "stashbin: with a native Wayland window in front, Shift+Return types into no X11 window and says why"
: >"$log"
start_window wayland org.gnome.TextEditor "$logs/app-native.log"
native=$window_pid
open_popup
shift_return
wayland_session_wait_for popup_closed || fail "the popup did not close after Shift+Return"
wayland_session_wait_for grep -qxF "stashbin: nothing pasted: $not_x11" "$app_err" ||
    fail "no line on stderr saying why"
[[ $(wayland_run wl-paste --no-newline) == two ]] || fail "the clipboard holds \"$(wayland_run wl-paste --no-newline)\""
sleep 0.5
[[ ! -s $log ]] || fail "the XWayland window behind received: $(cat "$log")"
[[ ! -s $logs/app-native.log ]] || fail "the native window received: $(cat "$logs/app-native.log")"
stop "$native" "$target"

kill -0 "$app_pid" || fail "stashbin exited"
wayland_run env HOME="$home" "$STASHBIN" --quit
wait "$app_pid"
echo PASS
