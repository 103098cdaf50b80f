#!/usr/bin/env bash
# A second stashbin started while the first holds Super+Shift+V: it says so in
# one line on standard error and runs on; its tray icon still opens its popup,
# and the hotkey still belongs to the first.
source "$(dirname "$0")/lib.sh"
e2e_session --tray
app_start
first=$app_pid
wait_tray_icon "$first" >/dev/null

step "second launch, another home directory"
second_home=$(mktemp -d -p "$xsession_dir" home2.XXXXXX)
app_start "$second_home"
second=$app_pid
second_err=$app_err
icon=$(wait_tray_icon "$second")
xsession_wait_for grep -q . "$second_err" || fail "the second instance reported nothing"
[[ $(wc -l <"$second_err") == 1 ]] || fail "expected one line on standard error, got: $(cat "$second_err")"
grep -q 'Super+Shift+V' "$second_err" || fail "the line does not name the hotkey: $(cat "$second_err")"
app_alive "$second" || fail "the second instance exited"

step "its tray icon opens its popup"
click_window "$icon"
popup_open "$second"
click_window "$icon"
popup_closed "$second"

step "the hotkey still opens the first one's popup"
hotkey
popup_open "$first"
popup_is_open "$second" && fail "the second instance reacted to the hotkey"
hotkey
popup_closed "$first"

app_alive "$first" && app_alive "$second" || fail "an instance exited"
echo PASS
