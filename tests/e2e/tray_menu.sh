#!/usr/bin/env bash
# The tray icon's context menu: a right click opens it, and each item does what
# it says. Pause Recording records nothing while checked (also not what was
# copied meanwhile, once unchecked) and dims the icon; Show History opens the
# popup; Clear History removes the unpinned entries; Quit Stashbin stops
# cleanly, with the image being saved stored.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/../instance/lib.sh"
e2e_session --tray
app_start
icon=$(wait_tray_icon "$app_pid")

# The open context menu: a viewable stashbin window straight on the root
# window (a popup menu is not managed) that is not the history popup.
menu_window() {
    local w root
    root=$(xwininfo -root | awk '/Window id:/ {print $4}')
    for w in $(xdotool search --all --onlyvisible --pid "$app_pid" --classname '^stashbin$' 2>/dev/null); do
        xwininfo -children -id "$w" | grep -q "Parent window id: $root" || continue
        xwininfo -id "$w" | grep -q 'Width: 360' && continue
        echo "$w"
        return 0
    done
    return 1
}

# Opens the menu with a right click on the icon and picks item $1 (1: Show
# History, 2: Pause Recording, 3: Clear History, 4: Quit Stashbin) with the
# keyboard, as a user without a mouse would.
choose() {
    local item=$1 keys=() i
    eval "$(xdotool getwindowgeometry --shell "$icon")"
    xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) click 3
    xsession_wait_for menu_window || fail "a right click on the icon opened no menu"
    for ((i = 0; i < item; i++)); do keys+=(Down); done
    xdotool key --delay 80 "${keys[@]}" Return
    xsession_wait_for eval '! menu_window' || fail "the menu stayed open"
}

# A fingerprint of the icon's pixels as the tray shows them.
icon_pixels() {
    import -window "$icon" rgb:- 2>/dev/null | md5sum
}

for text in alpha beta; do
    copy_text "$text"
    wait_recorded "$text"
done
db "UPDATE clip_items SET isPinned = 1 WHERE content = 'alpha';"
normal_icon=$(icon_pixels)

step "Pause Recording: nothing copied is recorded and the icon is dimmed"
choose 2
xsession_wait_for sh -c '[ "$(import -window "$1" rgb:- 2>/dev/null | md5sum)" != "$2" ]' _ "$icon" "$normal_icon" ||
    fail "the icon looks the same while paused"
copy_text "copied while paused"
sleep 1.5
[[ $(newest_content) == beta ]] || fail "recorded while paused: $(newest_content)"

step "unchecking it resumes: the copy made meanwhile stays out, the next is recorded"
choose 2
xsession_wait_for sh -c '[ "$(import -window "$1" rgb:- 2>/dev/null | md5sum)" = "$2" ]' _ "$icon" "$normal_icon" ||
    fail "the icon did not return to normal"
sleep 1
[[ $(newest_content) == beta ]] || fail "resuming recorded: $(newest_content)"
copy_text gamma
wait_recorded gamma

step "Show History opens the popup"
choose 1
popup_open
xdotool key Escape
popup_closed

step "a right click at once after the menu closed opens it again"
# The second click comes as soon as the menu is seen closed: on a quick
# machine within the double-click interval of the first, so that Qt also
# takes it for a double click and hands that to the menu it has just opened
# (shell_widgets covers that echo whatever the timing). Clicking before the
# menu is seen closed would race: the server would give the click to the
# menu's grab.
eval "$(xdotool getwindowgeometry --shell "$icon")"
xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) click 3
xsession_wait_for menu_window || fail "a right click on the icon opened no menu"
xdotool key Escape
xsession_wait_for eval '! menu_window' || fail "Escape left the menu open"
xdotool click 3
xsession_wait_for menu_window || fail "a right click right after the menu closed opened no menu"
xdotool key Escape
xsession_wait_for eval '! menu_window' || fail "Escape left the menu open"

step "Clear History removes every unpinned entry"
choose 3
xsession_wait_for sh -c '[ "$(sqlite3 "file:$1?immutable=1" "SELECT group_concat(content) FROM clip_items;")" = alpha ]' \
    _ "$HOME/.stashbin/history.db" || fail "left after clearing: $(db "SELECT group_concat(content) FROM clip_items;")"

step "Quit Stashbin stops it cleanly while it saves an image"
convert -size 3840x2160 "gradient:#1d4e89-#f7b267" "$xsession_dir/big.png"
xclip -selection clipboard -t image/png -i "$xsession_dir/big.png"
sleep 0.3
choose 4
expect_exit_0 "$app_pid"
data_consistent
[[ -z $(ls -A "$XDG_RUNTIME_DIR/stashbin") ]] || fail "left in the runtime directory: $(ls -A "$XDG_RUNTIME_DIR/stashbin")"
echo PASS
