#!/usr/bin/env bash
# Pasting into native Wayland windows on KWin, which lets a program type
# (fake input) and follow the windows (plasma window management) only when an
# installed desktop entry grants them to its executable. The build is
# installed into a private prefix whose share/ KWin reads (XDG_DATA_DIRS; the
# session's service cache is built for it). The installed stashbin: a copy
# made while a native window is active records its app_id as the source;
# Shift+Return in the popup types Ctrl+V into a native Qt window, an XWayland
# one, and Ctrl+Shift+V into the real Konsole running natively. The same
# build run from its build tree gets no grant: one line says so at start, and
# Shift+Return types nothing into a native window.
#
#   paste_on_kwin.sh BUILD_DIR path/to/stashbin path/to/paste_driver path/to/paste_target_window
set -euo pipefail
BUILD=${1:?} BUILD_STASHBIN=${2:?} DRIVER=${3:?} TARGET=${4:?}
source "$(dirname "$0")/waylandsession.sh"

fail() {
    echo "FAIL (kwin): $*" >&2
    [[ -s "${app_err:-}" ]] && cat "$app_err" >&2
    exit 1
}
step() { echo "--- $*"; }

prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$BUILD" --prefix "$prefix" >"$prefix.install.log" 2>&1 ||
    { cat "$prefix.install.log" >&2; rm -f "$prefix.install.log"; fail "cmake --install failed"; }
rm -f "$prefix.install.log"
export XDG_DATA_DIRS="$prefix/share:${XDG_DATA_DIRS:-/usr/local/share:/usr/share}"

wayland_session_start kwin
trap 'wayland_session_cleanup; rm -rf "$prefix"' EXIT
STASHBIN=$prefix/bin/stashbin
source "$(dirname "$0")/app_session.sh"
logs="$wayland_session_dir/logs"
mkdir "$logs"
source_app() { db "SELECT sourceApp FROM clip_items ORDER BY id DESC LIMIT 1;"; }
# The entry Down chooses in the popup: "two", copied just before the newest.
two_then_three() { copy_recorded two; copy_recorded three; }
shift_return() { wayland_run xdotool key Down shift+Return; }
stop() { kill "$@" 2>/dev/null || true; wait "$@" 2>/dev/null || true; }

# Starts a recording window ($1: wayland or xcb) with app_id or class $2,
# logging to $3; sets window_pid.
start_window() {
    "${wayland_session_as[@]}" env QT_QPA_PLATFORM="$1" "$TARGET" "$2" "$3" 2>>"$logs/windows.err" &
    window_pid=$!
    wayland_session_pids=("$window_pid" "${wayland_session_pids[@]}")
}
# Copies until a copy is recorded with source application $1 (in any case,
# as names are compared): the window with that app_id is in front then (KWin
# activates a window as it maps).
copies_from() {
    local i source
    for ((i = 0; i < 20; i++)); do
        copy_recorded "copied in $1 ($i)"
        source=$(source_app)
        [[ "${source,,}" == "${1,,}" ]] && return 0
    done
    fail "copies are not recorded from $1: the source is \"$(source_app)\"; $(cat "$logs/windows.err" 2>/dev/null)"
}

step "the installed stashbin gets KWin's grant"
app_launch
grep -q "pastes into X11 windows only" "$app_err" && fail "no grant: $(cat "$app_err")"

step "a copy made in a native Wayland window names its app_id as the source"
log=$logs/native.log
start_window wayland org.kde.kate "$log"
native=$window_pid
copies_from org.kde.kate

step "Shift+Return types Ctrl+V into the native Wayland window"
two_then_three
open_popup
shift_return
wayland_session_wait_for popup_closed || fail "the popup did not close after Shift+Return"
wayland_session_wait_for test -s "$log" || fail "the native window received no key"
sleep 0.3
[[ $(wc -l <"$log") -eq 1 ]] || fail "not one key: $(cat "$log")"
[[ $(cat "$log") == "key=Ctrl+V clipboard=two "* ]] || fail "received: $(cat "$log")"
grep -q "nothing pasted" "$app_err" && fail "stderr: $(cat "$app_err")"
stop "$native"

step "the same for an XWayland window, which is a KWin window too"
log=$logs/xwayland.log
start_window xcb Gedit "$log"
xwayland=$window_pid
copies_from Gedit  # KWin names an X11 window by its class (5.27 in lower case)
two_then_three
open_popup
shift_return
wayland_session_wait_for popup_closed || fail "the popup did not close after Shift+Return"
wayland_session_wait_for test -s "$log" || fail "the XWayland window received no key"
sleep 0.3
[[ $(cat "$log") == "key=Ctrl+V clipboard=two "* ]] || fail "received: $(cat "$log")"
stop "$xwayland"

step "the real Konsole, running natively, pastes the entry on Ctrl+Shift+V"
two_then_three
entry=two
out=$logs/konsole.out
# The reader takes exactly the entry's bytes (no canonical mode, so each
# byte is handed over as it comes) and exits.
reader="stty -icanon; head -c ${#entry} >'$out'"
QT_QPA_PLATFORM=wayland LIBGL_ALWAYS_SOFTWARE=1 DBUS_SESSION_BUS_ADDRESS="$wayland_session_bus" \
    HOME="$wayland_session_dir" setsid konsole --nofork -e sh -c "$reader" >"$logs/konsole.log" 2>&1 &
konsole=$!
wayland_session_pids=("$konsole" "${wayland_session_pids[@]}")
copies_from org.kde.konsole
two_then_three
open_popup
shift_return
wayland_session_wait_for popup_closed || fail "the popup did not close after Shift+Return"
wayland_session_wait_for sh -c '[ "$(cat "$1" 2>/dev/null)" = "$2" ]' _ "$out" "$entry" ||
    fail "Konsole got: \"$(cat "$out" 2>/dev/null)\"; $(cat "$logs/konsole.log")"
kill -- -"$konsole" 2>/dev/null || true
wait "$konsole" 2>/dev/null || true

wayland_run env HOME="$home" "$STASHBIN" --quit
wait "$app_pid"

step "run from its build tree, stashbin gets no grant, says so, and types nothing into a native window"
STASHBIN=$BUILD_STASHBIN
: >"$app_err"
app_launch
refused="stashbin: Shift+Return pastes into X11 windows only: KWin lets Stashbin type into other windows only when Stashbin is installed with its desktop entry (it offers no org_kde_plasma_window_management nor org_kde_kwin_fake_input to this program)"
[[ $(grep -cxF "$refused" "$app_err") -eq 1 ]] || fail "not the one line saying why"
log=$logs/ungranted.log
start_window wayland org.kde.kate "$log"
native=$window_pid
# In front once the X11 paster (the one used without the grant) finds no X11
# window there.
not_x11="the window in front when the popup opened is not an X11 window, and only X11 windows can be typed into in this Wayland session"
in_front() { [[ "$(wayland_run "$DRIVER" xwayland </dev/null 2>/dev/null | head -n1 || true)" == "no-target: $not_x11" ]]; }
wayland_session_wait_for in_front || fail "the native window is not in front"
two_then_three
open_popup
shift_return
wayland_session_wait_for popup_closed || fail "the popup did not close after Shift+Return"
wayland_session_wait_for grep -qxF "stashbin: nothing pasted: $not_x11" "$app_err" ||
    fail "no line saying why nothing was pasted"
[[ $(wayland_run wl-paste --no-newline) == two ]] || fail "the clipboard holds \"$(wayland_run wl-paste --no-newline)\""
sleep 0.5
[[ ! -s $log ]] || fail "the native window received: $(cat "$log")"
stop "$native"

kill -0 "$app_pid" || fail "stashbin exited"
wayland_run env HOME="$home" "$STASHBIN" --quit
wait "$app_pid"
echo PASS
