#!/usr/bin/env bash
# Without a tray host the application still runs: copies are recorded and the
# hotkey opens the popup (at the mouse pointer). When a tray appears later,
# the icon docks by itself and opens the popup.
source "$(dirname "$0")/lib.sh"
e2e_session
app_start

step "capture and hotkey work without a tray"
copy_text "no tray yet"
wait_recorded "no tray yet"
xdotool mousemove 400 300
hotkey
popup_open
eval "$(xdotool getwindowgeometry --shell "$(popup_windows)")"
((X <= 400 && 400 < X + 360 && Y <= 301 && 301 <= Y + 500)) || fail "popup at $X,$Y is not at the pointer (400,300)"
hotkey
popup_closed

step "a tray appears: the icon docks and opens the popup"
trayer --edge top --align right --widthtype request --height 24 --SetDockType true \
    --transparent false >"$xsession_dir/trayer-late.log" 2>&1 &
xsession_pids+=($!)
icon=$(wait_tray_icon "$app_pid")
click_window "$icon"
popup_open
click_window "$icon"
popup_closed

app_alive || fail "stashbin exited: $(cat "$app_err")"
echo PASS
