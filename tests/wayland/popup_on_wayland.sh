#!/usr/bin/env bash
# The popup in a Wayland session ($1: sway, kwin or mutter): copies made in a
# native Wayland program while no X11 window has focus are recorded (mutter
# has no data-control: there through its mirroring to XWayland); the popup
# that `stashbin --toggle` opens is centred on the screen, in front, and takes
# the keys typed through the compositor (wtype on sway, a RemoteDesktop
# keyboard on mutter; KWin lets no client type, so there it is checked to be
# the active window), and the entry chosen with them is what programs paste.
#
#   popup_on_wayland.sh sway|kwin|mutter path/to/stashbin path/to/mutter_keyboard
set -euo pipefail
source "$(dirname "$0")/waylandsession.sh"
compositor=${1:?} STASHBIN=${2:?} KEYBOARD=${3:?}

fail() {
    echo "FAIL ($compositor): $*" >&2
    [[ -n "${app_err:-}" ]] && cat "$app_err" >&2
    exit 1
}
step() { echo "--- $*"; }

wayland_session_start "$compositor" "$KEYBOARD"
source "$(dirname "$0")/app_session.sh"
# What a Wayland program pasting now gets.
pasted() { wayland_run wl-paste --no-newline 2>/dev/null || true; }

step "start"
app_launch

step "five copies in a Wayland program are recorded, in order"
for text in one two three four five; do
    copy_recorded "$text"
done
[[ "$(db "SELECT group_concat(content, ',') FROM (SELECT content FROM clip_items ORDER BY id);")" == "one,two,three,four,five" ]] ||
    fail "history holds: $(db "SELECT content FROM clip_items ORDER BY id;")"

step "--toggle opens the popup centred, in front, with the keyboard"
open_popup
geometry=$(wayland_run xdotool getwindowgeometry "$popup")
position=$(sed -n 's/.*Position: \([0-9]*,[0-9]*\).*/\1/p' <<<"$geometry")
read -r width height < <(sed -n 's/.*Geometry: \([0-9]*\)x\([0-9]*\).*/\1 \2/p' <<<"$geometry")
read -r screen_width screen_height < <(wayland_run xdotool getdisplaygeometry)
# Centred in the screen's available area: horizontally on the screen, and
# vertically within a panel's height of its middle.
x=${position%,*} y=${position#*,}
((x == (screen_width - width) / 2)) || fail "popup at x=$x, not centred on a $screen_width wide screen ($geometry)"
((y + height / 2 > screen_height / 2 - 50 && y + height / 2 < screen_height / 2 + 50)) ||
    fail "popup at y=$y, not centred on a $screen_height high screen ($geometry)"

if [[ "$compositor" != kwin ]]; then
    step "keys typed through the compositor choose an entry"
    wayland_type Down Return
    wayland_session_wait_for popup_closed || fail "the popup did not close after Return"
    chosen() { [[ "$(pasted)" == four ]]; }
    wayland_session_wait_for chosen || fail "a paste gives \"$(pasted)\", not the chosen entry"

    # Opened again and again: sway sometimes takes the activation from the
    # window it has just activated and gives it back at once, which must not
    # close it.
    for round in 1 2 3 4 5; do
        step "opened again ($round), Escape typed through the compositor closes it"
        open_popup
        wayland_type Escape
        wayland_session_wait_for popup_closed || fail "the popup did not close on Escape"
    done
else
    step "--toggle closes it"
    wayland_run env HOME="$home" "$STASHBIN" --toggle
    wayland_session_wait_for popup_closed || fail "the popup did not close on --toggle"
fi

kill -0 "$app_pid" || fail "stashbin exited"
wayland_run env HOME="$home" "$STASHBIN" --quit
wait "$app_pid"
echo PASS
