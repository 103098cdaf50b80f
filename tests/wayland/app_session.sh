# Sourced by the tests that run the real stashbin in a Wayland session, after
# wayland_session_start: a home for it that the session's user owns, where its
# errors go, how it starts (app_launch, which returns once it records), and
# how the tests read its history (without a lock) and copy in a Wayland
# program. Needs `fail` and $STASHBIN from the caller.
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
