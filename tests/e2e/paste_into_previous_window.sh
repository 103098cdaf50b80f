#!/usr/bin/env bash
# Shift+Return pastes the chosen entry into the window that was active when
# the popup opened, with the keystroke that suits it: Ctrl+V into an editor,
# Shift+Insert with the entry on PRIMARY too into an xterm (both stood in for
# by a window that records the keys it gets and what it then reads from
# CLIPBOARD and PRIMARY). Alt+2 chooses the second row as Return would, and
# Alt+Shift+6 pastes the sixth. A window closed while the popup was open gets
# nothing: the entry is on the clipboard and standard error says why.
# Usage: paste_into_previous_window.sh STASHBIN PASTE_TARGET_WINDOW
source "$(dirname "$0")/lib.sh"
target_window=${2:?usage: $0 STASHBIN PASTE_TARGET_WINDOW}
e2e_session

app_start
for text in one two three; do
    copy_text "$text"
    wait_recorded "$text"
done
printf '%s' "stale primary" | xclip -selection primary -i

# Starts a recording window of class $1 logging to $2, and waits until it is
# the active window; sets target_pid and target_id.
start_target() {
    "$target_window" "$1" "$2" 2>>"$xsession_dir/target.err" &
    target_pid=$!
    xsession_pids+=("$target_pid")
    xsession_wait_for sh -c '[ -n "$(xdotool search --all --pid "$1" --name "^paste target" 2>/dev/null)" ]' _ "$target_pid" ||
        fail "the recording window did not map: $(cat "$xsession_dir/target.err")"
    target_id=$(xdotool search --all --pid "$target_pid" --name '^paste target' | head -n1)
    xsession_wait_for sh -c 'xdotool windowactivate "$1"; [ "$(xdotool getactivewindow)" = "$1" ]' _ "$target_id" ||
        fail "the recording window did not become active"
}

# Waits until log $1 holds exactly one line, and checks that it is $2.
expect_one_key() {
    xsession_wait_for test -s "$1" || fail "the window received no key; stashbin said: $(cat "$app_err")"
    sleep 0.3
    [[ $(wc -l <"$1") -eq 1 ]] || fail "more than one key: $(cat "$1")"
    [[ $(cat "$1") == "$2" ]] ||
        fail "received: $(cat "$1"); expected: $2; clipboard: $(clipboard); history: $(db "SELECT group_concat(content, ',') FROM (SELECT content FROM clip_items ORDER BY id DESC);"); stashbin said: $(cat "$app_err")"
}

step "Shift+Return into an editor: Ctrl+V, from the clipboard"
editor_log=$xsession_dir/editor.log
start_target Gedit "$editor_log"
editor_id=$target_id
hotkey
popup_open
xdotool key Down shift+Return  # "two"
popup_closed
expect_one_key "$editor_log" "key=Ctrl+V clipboard=two primary=stale primary"
wait_recorded two  # each copy-back is a new entry: two, three, two, one

step "Shift+Return into an xterm: the entry on PRIMARY too, Shift+Insert"
xterm_log=$xsession_dir/xterm.log
start_target XTerm "$xterm_log"
xterm_pid=$target_pid
hotkey
popup_open
xdotool key Down shift+Return  # "three"
popup_closed
expect_one_key "$xterm_log" "key=Shift+Ins clipboard=three primary=three"
wait_recorded three  # three, two, three, two, one
printf "%s" "stale primary" | xclip -selection primary -i
kill "$xterm_pid"
wait "$xterm_pid" 2>/dev/null || true

step "Alt+2 copies the second row and types nothing"
xsession_wait_for sh -c 'xdotool windowactivate "$1"; [ "$(xdotool getactivewindow)" = "$1" ]' _ "$editor_id" ||
    fail "the editor did not become active again"
: >"$editor_log"
hotkey
popup_open
xdotool key alt+2  # "two"
popup_closed
wait_clipboard two
wait_recorded two  # two, three, two, three, two, one
sleep 1
[[ ! -s $editor_log ]] || fail "Alt+2 typed into the editor: $(cat "$editor_log")"

step "Alt+Shift+6 pastes the sixth row"
hotkey
popup_open
xdotool key alt+shift+6  # "one"
popup_closed
expect_one_key "$editor_log" "key=Ctrl+V clipboard=one primary=stale primary"
wait_recorded one  # one, two, three, two, three, two, one

step "a window closed while the popup was open gets nothing"
start_target Gedit "$xsession_dir/closed.log"
closed_pid=$target_pid
hotkey
popup_open
kill "$closed_pid"
wait "$closed_pid" 2>/dev/null || true
xdotool key Down shift+Return  # "two"
popup_closed
wait_clipboard two
xsession_wait_for grep -qx "stashbin: nothing pasted: the window to paste into was closed" "$app_err" ||
    fail "no reason on standard error: $(cat "$app_err")"
[[ ! -s $xsession_dir/closed.log ]] || fail "the closed window got: $(cat "$xsession_dir/closed.log")"
[[ $(wc -l <"$editor_log") -eq 1 ]] || fail "the editor got the paste meant for the closed window: $(cat "$editor_log")"
wait_clipboard two

app_alive || fail "stashbin exited: $(cat "$app_err")"
echo PASS
