#!/usr/bin/env bash
# A second start finds the running instance: one line, status 0, at once, and
# without touching the display (so it can never show a tray icon); also while
# the first one is stopped. The first one keeps running and recording. Its
# lock and socket are private to the user.
source "$(dirname "$0")/../e2e/lib.sh"
source "$(dirname "$0")/lib.sh"
e2e_session --tray
app_start
first=$app_pid
wait_tray_icon "$first" >/dev/null
copy_text "before"
wait_recorded "before"

step "the lock and the socket are the user's alone"
socket=$(instance_socket)
[[ $(stat -c %a "$XDG_RUNTIME_DIR/stashbin") == 700 ]] || fail "runtime directory mode $(stat -c %a "$XDG_RUNTIME_DIR/stashbin")"
(((8#$(stat -c %a "$socket") & 8#077) == 0)) || fail "socket mode $(stat -c %a "$socket")"

step "a second start says so and exits 0, without a display"
DISPLAY= run_within 20
((run_status == 0)) || fail "status $run_status: $run_err"
[[ $run_err == "Stashbin is already running" ]] || fail "message: $run_err"
echo "answered in $run_ms ms"
run_within 20
((run_status == 0)) && [[ $run_err == "Stashbin is already running" ]] || fail "with a display: status $run_status: $run_err"
icons=0
root=$(xwininfo -root | awk '/Window id:/ {print $4}')
for w in $(xdotool search --all --onlyvisible --classname '^stashbin$' 2>/dev/null); do
    xwininfo -children -id "$w" | grep -q "Parent window id: $root" || icons=$((icons + 1))
done
((icons == 1)) || fail "$icons docked tray icons"

step "while the first is stopped: a plain start still answers at once, a request fails clearly"
kill -STOP "$first"
run_within 20
((run_status == 0)) && [[ $run_err == "Stashbin is already running" ]] || fail "status $run_status: $run_err"
((run_ms < 3000)) || fail "took $run_ms ms"
echo "answered in $run_ms ms"
run_within 20 --toggle
((run_status == 1)) || fail "--toggle to a stopped instance: status $run_status"
[[ $run_err == *stopped* && $run_err == *"$first"* ]] || fail "--toggle to a stopped instance says: $run_err"
((run_ms < 3000)) || fail "--toggle took $run_ms ms"
echo "--toggle gave up in $run_ms ms: $run_err"

step "continued, it does not act on the request given up, and runs on"
kill -CONT "$first"
sleep 1
popup_is_open && fail "the popup opened for a request given up on"
copy_text "after"
wait_recorded "after"
[[ $(db "SELECT group_concat(content, ',') FROM clip_items;") == "before,after" ]] || fail "history: $(db "SELECT group_concat(content, ',') FROM clip_items;")"
app_alive "$first" || fail "the first instance exited: $(cat "$app_err")"
echo PASS
