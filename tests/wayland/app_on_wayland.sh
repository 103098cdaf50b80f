#!/usr/bin/env bash
# The real stashbin in a Wayland session ($1: sway or kwin) whose compositor
# offers data-control: copies made in native Wayland programs while no X11
# window has focus are recorded, a copy marked secret is not, an image is, and
# the entry chosen in the popup reaches Wayland programs and is recorded
# again at the top, as under X11 (tests/e2e/hotkey_and_copy_back.sh).
#
#   app_on_wayland.sh sway|kwin path/to/stashbin path/to/wayland_selection_owner
set -euo pipefail
source "$(dirname "$0")/waylandsession.sh"
compositor=${1:?} STASHBIN=${2:?} OWNER=${3:?}

fail() {
    echo "FAIL ($compositor): $*" >&2
    [[ -n "${app_err:-}" ]] && cat "$app_err" >&2
    exit 1
}
step() { echo "--- $*"; }

wayland_session_start "$compositor"
source "$(dirname "$0")/app_session.sh"

step "text on the clipboard at start-up"
copy "already there"
app_launch
grep -q XWayland "$app_err" && fail "stashbin did not take the Wayland clipboard"

step "five copies in a Wayland program are recorded, in order"
sleep 0.6  # the monitor coalesces copies closer than its interval
for text in one two three four five; do
    copy_recorded "$text"
done
[[ "$(db "SELECT group_concat(content, ',') FROM (SELECT content FROM clip_items ORDER BY id);")" == "one,two,three,four,five" ]] ||
    fail "history holds: $(db "SELECT content FROM clip_items ORDER BY id;")"

step "a copy marked secret is not recorded"
wayland_run "$OWNER" --data hunter2 'text/plain;charset=utf-8' x-kde-passwordManagerHint >"$wayland_session_dir/owner.out" &
owner_pid=$!
wayland_session_wait_for grep -q ready "$wayland_session_dir/owner.out" || fail "the secret owner did not start"
sleep 1
copy "after the secret"
wait_recorded "after the secret"
[[ "$(db "SELECT count(*) FROM clip_items WHERE content = 'hunter2';")" == 0 ]] || fail "the secret was recorded"
wait "$owner_pid" || true

step "an image is recorded as an image"
sleep 0.6
convert -size 16x8 xc:red png:- | wayland_run wl-copy --type image/png
wayland_session_wait_for sh -c '[ "$(sqlite3 "file:$1?immutable=1" "SELECT isImage FROM clip_items ORDER BY id DESC LIMIT 1;" 2>/dev/null)" = 1 ]' \
    _ "$home/.stashbin/history.db" || fail "no image entry; newest: \"$(newest)\""

step "the entry chosen in the popup reaches Wayland programs and comes again at the top"
sleep 0.6
copy "six"
wait_recorded "six"
sleep 0.6
copy "seven"
wait_recorded "seven"
rows=$(db "SELECT count(*) FROM clip_items;")
wayland_run env HOME="$home" "$STASHBIN" --toggle
wayland_session_wait_for wayland_run sh -c 'xdotool search --onlyvisible --name "^Stashbin$"' || fail "the popup did not open"
sleep 0.5
wayland_run xdotool key Down Return
wayland_session_wait_for sh -c '[ "$(wl-paste --no-newline)" = six ]' ||
    fail "wl-paste gives \"$(wayland_run wl-paste --no-newline)\", not the chosen entry"
wait_recorded "six"
[[ "$(db "SELECT count(*) FROM clip_items WHERE content = 'six';")" == 2 &&
    "$(db "SELECT count(*) FROM clip_items;")" == $((rows + 1)) ]] ||
    fail "six should be stored twice, the copy-back a new entry at the top; history holds: $(db "SELECT content FROM clip_items ORDER BY id;")"

kill -0 "$app_pid" || fail "stashbin exited"
wayland_run env HOME="$home" "$STASHBIN" --quit
wait "$app_pid"
echo PASS
