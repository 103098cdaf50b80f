# Sourced by the tests that run the real stashbin in a Wayland session, after
# wayland_session_start: a home for it that the session's user owns, where its
# errors go, when it records (app_wait_ready), and how the tests read its
# history (without a lock) and copy in a Wayland program. Needs `fail` from
# the caller.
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
