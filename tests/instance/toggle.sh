#!/usr/bin/env bash
# --toggle and --show reach the running instance: the popup opens at the
# pointer with the keyboard in it, --toggle closes it, --show leaves it open.
# With no instance running, --toggle starts one that shows the popup.
source "$(dirname "$0")/../e2e/lib.sh"
source "$(dirname "$0")/lib.sh"
e2e_session --tray

# The popup of process $1 opened at the pointer: right below or above it.
popup_at_pointer() {
    local X Y WIDTH HEIGHT SCREEN px py
    eval "$(xdotool getmouselocation --shell | sed 's/^X=/px=/; s/^Y=/py=/')"
    eval "$(xdotool getwindowgeometry --shell "$(popup_windows "$1")")"
    ((X <= px && px < X + 360 && Y <= py + 1 && py <= Y + 500)) || fail "popup at $X,$Y is not at the pointer $px,$py"
}

step "--toggle with none running starts Stashbin and opens the popup"
xdotool mousemove 400 300
app_start "$HOME" --toggle
first=$app_pid
popup_open "$first"
popup_at_pointer "$first"
wait_tray_icon "$first" >/dev/null
xdotool key Escape
popup_closed "$first"
for text in alpha beta; do
    copy_text "$text"
    wait_recorded "$text"
done

step "--toggle opens it at the pointer with the keys in it"
xdotool mousemove 900 600
run_within 20 --toggle
((run_status == 0)) || fail "status $run_status: $run_err"
popup_open "$first"
popup_at_pointer "$first"
xdotool key Down Return
popup_closed "$first"
wait_clipboard alpha

step "--toggle twice: opened, then closed"
run_within 20 --toggle
popup_open "$first"
run_within 20 --toggle
((run_status == 0)) || fail "status $run_status: $run_err"
popup_closed "$first"

step "--show opens it, and a second --show leaves it open"
run_within 20 --show
popup_open "$first"
run_within 20 --show
((run_status == 0)) || fail "status $run_status: $run_err"
sleep 0.5
popup_is_open "$first" || fail "a second --show closed the popup"
[[ $(popup_windows "$first" | wc -l) == 1 ]] || fail "more than one popup window"
hotkey
popup_closed "$first"

app_alive "$first" || fail "stashbin exited: $(cat "$app_err")"
[[ ! -s $app_err ]] || fail "unexpected output: $(cat "$app_err")"
echo PASS
