#!/usr/bin/env bash
# An instance killed outright leaves its lock and socket files behind; the next
# start takes both over and is the instance (tray icon, requests answered).
source "$(dirname "$0")/../e2e/lib.sh"
source "$(dirname "$0")/lib.sh"
e2e_session --tray
app_start
first=$app_pid
wait_tray_icon "$first" >/dev/null
copy_text "before the kill"
wait_recorded "before the kill"
kill -KILL "$first"
wait "$first" 2>/dev/null || true
[[ -n $(ls "$XDG_RUNTIME_DIR"/stashbin/*.lock 2>/dev/null) ]] || fail "the killed instance left no lock file to take over"
[[ -S $(instance_socket) ]] || fail "the killed instance left no socket file"

step "the next start is the instance"
app_start
second=$app_pid
wait_tray_icon "$second" >/dev/null
app_alive "$second" || fail "the second start exited: $(cat "$app_err")"
grep -q "already running" "$app_err" && fail "the second start took the stale lock for a live one"

step "and answers requests"
run_within 20 --toggle
((run_status == 0)) || fail "status $run_status: $run_err"
popup_open "$second"
run_within 20 --toggle
popup_closed "$second"
copy_text "after the kill"
wait_recorded "after the kill"
echo PASS
