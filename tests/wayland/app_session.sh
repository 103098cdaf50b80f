# Sourced by the tests that run the real stashbin in a Wayland session, after
# wayland_session_start: a home for it that the session's user owns, where its
# errors go, how it starts (app_launch, which returns once it records), how
# the tests read its history (without a lock), copy in a Wayland program and
# open its popup. Needs `fail` and $STASHBIN from the caller.
home="$wayland_session_dir/home"
mkdir "$home"
[[ ${#wayland_session_as[@]} -gt 0 ]] && chown "$wayland_session_user" "$home"
app_err="$wayland_session_dir/stashbin.err"
source "$(dirname "${BASH_SOURCE[0]}")/../app_ready.sh"
db() { sqlite3 "file:$home/.stashbin/history.db?immutable=1" "$@" 2>/dev/null; }
newest() { db "SELECT content FROM clip_items ORDER BY id DESC LIMIT 1;"; }
wait_recorded() {
    wayland_session_wait_for sh -c '[ "$(sqlite3 "file:$1?immutable=1" "SELECT content FROM clip_items ORDER BY id DESC LIMIT 1;" 2>/dev/null)" = "$2" ]' \
        _ "$home/.stashbin/history.db" "$1" || fail "\"$1\" is not the newest entry; newest: \"$(newest)\""
}
copy() { printf '%s' "$1" | wayland_run wl-copy; }
# Copies $1 and waits until it is recorded, and then until the next copy is
# no longer coalesced with it (the monitor reads once per interval).
copy_recorded() {
    copy "$1"
    wait_recorded "$1"
    sleep 0.6
}
# Starts $STASHBIN as the session's user with no session bus (with no address
# at all, libdbus would start one from inside the application); sets app_pid
# and returns once it records.
app_launch() {
    # Not through wayland_run: $! must be the application's own pid.
    "${wayland_session_as[@]}" env HOME="$home" DBUS_SESSION_BUS_ADDRESS="unix:path=$wayland_session_dir/no-bus" \
        "$STASHBIN" 2>"$app_err" &
    app_pid=$!
    wayland_session_pids=("$app_pid" "${wayland_session_pids[@]}")
    app_wait_ready "$app_pid" "$app_err"
}

# The popup (an XWayland window named "Stashbin"), as the X server sees it.
popup_id() { wayland_run xdotool search --onlyvisible --name '^Stashbin$' 2>/dev/null | head -n1; }
popup_open() { [[ -n "$(popup_id)" ]]; }
popup_closed() { [[ -z "$(popup_id)" ]]; }
popup_active() { [[ "$(wayland_run xdotool getactivewindow 2>/dev/null)" == "$1" ]]; }
# Opens the popup with --toggle; it must be the active window (on KWin, the
# one sign that focus-stealing prevention let it through). Sets popup.
open_popup() {
    wayland_run env HOME="$home" "$STASHBIN" --toggle
    wayland_session_wait_for popup_open || fail "the popup did not open"
    popup=$(popup_id)
    wayland_session_wait_for popup_active "$popup" ||
        fail "the popup ($popup) is not the active window (active: $(wayland_run xdotool getactivewindow 2>&1))"
}
