#!/usr/bin/env bash
# The whole road of a copy: what is on the clipboard at start-up is not
# recorded, copies are, Super+Shift+V toggles the popup, and Down + Return puts
# the second newest text back on the clipboard, closes the popup, and the
# history then holds that text again as its newest entry.
source "$(dirname "$0")/lib.sh"
e2e_session --tray

step "text on the clipboard at start-up"
copy_text "already there"
app_start
wait_tray_icon "$app_pid" >/dev/null

step "copies are recorded, in order"
for text in alpha beta gamma; do
    copy_text "$text"
    wait_recorded "$text"
done
[[ "$(db "SELECT count(*) FROM clip_items WHERE content = 'already there';")" == 0 ]] ||
    fail "the text on the clipboard at start-up was recorded"
[[ "$(db "SELECT group_concat(content, ',') FROM (SELECT content FROM clip_items ORDER BY id);")" == "alpha,beta,gamma" ]] ||
    fail "history holds: $(db "SELECT content FROM clip_items ORDER BY id;")"

step "Super+Shift+V opens the popup, pressing it again closes it"
hotkey
popup_open
hotkey
popup_closed
hotkey
popup_open
hotkey
popup_closed

step "near misses do not open it"
xdotool key super+v shift+v v
hotkey
popup_open  # had a near miss opened it, this press would have closed it
hotkey
popup_closed

step "Down, Return copies the second newest back, closes the popup, and it comes again at the top"
rows=$(db "SELECT count(*) FROM clip_items;")
hotkey
popup_open
xdotool key Down Return
popup_closed
wait_clipboard beta
wait_recorded beta
[[ "$(db "SELECT count(*) FROM clip_items WHERE content = 'beta';")" == 2 &&
    "$(db "SELECT count(*) FROM clip_items;")" == $((rows + 1)) ]] ||
    fail "beta should be stored twice, the copy-back a new entry at the top; history holds: $(db "SELECT content FROM clip_items ORDER BY id;")"

step "Return on the newest entry adds nothing"
hotkey
popup_open
xdotool key Return
popup_closed
wait_clipboard beta
sleep 1.5  # three polls of the monitor
[[ "$(db "SELECT count(*) FROM clip_items;")" == 4 ]] || fail "copying back the newest entry added a row"

app_alive || fail "stashbin exited: $(cat "$app_err")"
echo PASS
