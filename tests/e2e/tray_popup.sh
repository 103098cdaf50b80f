#!/usr/bin/env bash
# The tray icon: it docks, a click opens the popup right below it and a second
# click closes it; a click outside closes it too. Every opening starts fresh:
# tab All, empty search, first row selected, whatever the last opening left.
# Keys typed at once search, and the list keeps its keys.
source "$(dirname "$0")/lib.sh"
e2e_session --tray
app_start
icon=$(wait_tray_icon "$app_pid")
for text in alpha beta gamma; do
    copy_text "$text"
    wait_recorded "$text"
done

step "a click on the icon opens the popup below it, inside the screen"
click_window "$icon"
popup_open
popup=$(popup_windows)
eval "$(xdotool getwindowgeometry --shell "$icon" | sed 's/^/ICON_/')"
eval "$(xdotool getwindowgeometry --shell "$popup" | sed 's/^/POPUP_/')"
((POPUP_Y == ICON_Y + ICON_HEIGHT)) || fail "popup top $POPUP_Y is not right below the icon (bottom $((ICON_Y + ICON_HEIGHT)))"
((POPUP_X >= 0 && POPUP_X + 360 <= 1280 && POPUP_Y + 500 <= 800)) || fail "popup at $POPUP_X,$POPUP_Y is not inside the screen"

step "a second click on the icon closes it, and it stays closed"
click_window "$icon"
popup_closed
sleep 0.5
popup_is_open && fail "the click that closed the popup opened it again"

step "a click outside closes it"
click_window "$icon"
popup_open
xdotool mousemove 100 700 click 1
popup_closed

step "Super+Shift+V closes it while the search field has the keys"
click_window "$icon"
popup_open
xdotool key Right  # to the Pinned tab, which is empty
popup=$(popup_windows)
eval "$(xdotool getwindowgeometry --shell "$popup")"
xdotool mousemove $((X + 180)) $((Y + 50)) click 1  # into the search field
xdotool type --delay 20 alp
hotkey
popup_closed

step "the next opening shows All with an empty search: Down, Return copies the second newest"
# Kept state would show either the empty Pinned tab (Return does nothing) or
# only "alpha" (Return copies alpha).
hotkey
popup_open
xdotool key Down Return
popup_closed
wait_clipboard beta

step "typed at once, without a click: the search filters, Backspace edits, Alt+P pins, Return copies"
hotkey
popup_open
xdotool type --delay 20 gax
xdotool key BackSpace
xdotool type --delay 20 m  # "gam": gamma alone
xdotool key alt+p Return
popup_closed
wait_clipboard gamma
# The copy-back adds an unpinned "gamma" of its own: the first one is pinned.
gamma_pinned() {
    [[ $(db_nolock "SELECT isPinned FROM clip_items WHERE content = 'gamma' ORDER BY id LIMIT 1;") == 1 ]]
}
xsession_wait_for gamma_pinned || fail "Alt+P did not pin gamma"

app_alive || fail "stashbin exited: $(cat "$app_err")"
echo PASS
