#!/usr/bin/env bash
# The X11 paster types the keystroke that suits the window it remembered, once
# that window has the focus again: Ctrl+V for ordinary programs, Ctrl+Shift+V
# for terminals, Shift+Insert with the entry on PRIMARY for xterm and urxvt.
# A window closed meanwhile, or one that does not get the focus back in time,
# gets nothing, and the entry stays on the clipboard. First against a window
# that records what it receives, standing in by its class, then against the
# real terminals of the table that Debian has (gnome-terminal on a session bus
# of its own, which its server needs).
# Usage: paste_keystroke.sh PASTE_DRIVER PASTE_TARGET_WINDOW
set -euo pipefail
source "$(dirname "$0")/../x11/xsession.sh"
driver=${1:?usage: $0 PASTE_DRIVER PASTE_TARGET_WINDOW}
target_window=${2:?usage: $0 PASTE_DRIVER PASTE_TARGET_WINDOW}

fail() {
    echo "FAIL: $*" >&2
    exit 1
}
step() {
    echo "--- $*"
}

xsession_start
entry="chosen entry $$"
printf '%s' "$entry" | xclip -selection clipboard -i
printf '%s' "stale primary" | xclip -selection primary -i

# Activates window $1 and waits until it is active (the window manager may
# pass over a request made while the window is still being mapped).
activate() {
    xsession_wait_for sh -c 'xdotool windowactivate "$1"; [ "$(xdotool getactivewindow)" = "$1" ]' _ "$1"
}

# Starts a recording window of class $1 logging to $2; waits until it is
# active; sets target_pid and target_id.
start_target() {
    "$target_window" "$1" "$2" 2>"$xsession_dir/target.err" &
    target_pid=$!
    xsession_pids+=("$target_pid")
    xsession_wait_for sh -c '[ -n "$(xdotool search --all --pid "$1" --name "^paste target" 2>/dev/null)" ]' _ "$target_pid" ||
        fail "the recording window did not map: $(cat "$xsession_dir/target.err")"
    target_id=$(xdotool search --all --pid "$target_pid" --name '^paste target' | head -n1)
    activate "$target_id" || fail "the recording window did not become active"
}

# Another window takes the focus, as the popup does; sets other_pid, other_id.
start_other() {
    "$target_window" Stand-in "$xsession_dir/other.log" 2>/dev/null &
    other_pid=$!
    xsession_pids+=("$other_pid")
    xsession_wait_for sh -c '[ -n "$(xdotool search --all --pid "$1" --name "^paste target" 2>/dev/null)" ]' _ "$other_pid" ||
        fail "the stand-in window did not map"
    other_id=$(xdotool search --all --pid "$other_pid" --name '^paste target' | head -n1)
    activate "$other_id" || fail "the stand-in window did not become active"
}

# Starts the driver, which remembers the active window; sets driver_target,
# and driver_in / driver_out to its standard input and output (kept open here:
# bash forgets a coprocess's descriptors once it has ended). What it says on
# standard error (the paste's line) goes to $driver_err.
driver_err=$xsession_dir/driver.err
start_driver() {
    [[ -n ${driver_in:-} ]] && exec {driver_in}>&- {driver_out}<&-
    : >"$driver_err"
    coproc DRIVER { "$driver" 2>>"$driver_err"; }
    exec {driver_in}>&"${DRIVER[1]}" {driver_out}<&"${DRIVER[0]}"
    driver_pid=$DRIVER_PID
    xsession_pids+=("$driver_pid")
    read -r -t 10 driver_target <&"$driver_out" || fail "the driver said nothing: $(cat "$driver_err")"
}

# Asks the driver to paste within $1 ms; sets driver_result.
paste_within() {
    echo "paste $1" >&"$driver_in"
    read -r -t 20 driver_result <&"$driver_out" || fail "the driver did not finish"
    wait "$driver_pid" 2>/dev/null || true
}

# class | remembered as | keystroke the window gets | what it then pastes
cases=(
    "Gedit|Gedit Ctrl+V clipboard|key=Ctrl+V|clipboard"
    "firefox|firefox Ctrl+V clipboard|key=Ctrl+V|clipboard"
    "Gnome-terminal|Gnome-terminal Ctrl+Shift+V clipboard|key=Ctrl+Shift+V|clipboard"
    "kitty|kitty Ctrl+Shift+V clipboard|key=Ctrl+Shift+V|clipboard"
    "KONSOLE|KONSOLE Ctrl+Shift+V clipboard|key=Ctrl+Shift+V|clipboard"
    "XTerm|XTerm Shift+Insert primary|key=Shift+Ins|primary"
    "URxvt|URxvt Shift+Insert primary|key=Shift+Ins|primary"
)
n=0
for row in "${cases[@]}"; do
    IFS='|' read -r class remembered key source <<<"$row"
    n=$((n + 1))
    step "$class: $key, pasting the $source"
    log=$xsession_dir/target-$n.log
    start_target "$class" "$log"
    start_driver
    [[ $driver_target == "target $remembered" ]] || fail "remembered: $driver_target"
    if [[ $source == primary ]]; then
        # The caller's part: the entry goes on PRIMARY as well.
        printf '%s' "$entry" | xclip -selection primary -i
    fi
    start_other
    echo "paste 5000" >&"$driver_in"
    sleep 0.5
    kill "$other_pid"  # the popup closes; the window manager gives the focus back
    wait "$other_pid" 2>/dev/null || true
    xsession_wait_for sh -c '[ "$(xdotool getactivewindow)" = "$1" ]' _ "$target_id" ||
        xdotool windowactivate "$target_id"
    read -r -t 20 driver_result <&"$driver_out" || fail "the driver did not finish"
    wait "$driver_pid" 2>/dev/null || true
    [[ $driver_result == sent ]] || fail "driver: $driver_result"
    xsession_wait_for test -s "$log" || fail "the window received no key"
    sleep 0.3
    [[ $(wc -l <"$log") -eq 1 ]] || fail "more than one key: $(cat "$log")"
    expected="$key clipboard=$entry primary="
    [[ $source == primary ]] && expected="$key clipboard=$entry primary=$entry"
    [[ $(cat "$log") == "$expected"* ]] || fail "received: $(cat "$log"); expected: $expected"
    kill "$target_pid"
    wait "$target_pid" 2>/dev/null || true
    printf '%s' "stale primary" | xclip -selection primary -i
done

step "a window closed meanwhile gets nothing; the entry stays on the clipboard"
start_target Gedit "$xsession_dir/closed.log"
start_driver
kill "$target_pid"
wait "$target_pid" 2>/dev/null || true
paste_within 3000
[[ $driver_result == "target-gone: the window to paste into was closed" ]] || fail "driver: $driver_result"
[[ $(cat "$driver_err") == "stashbin: nothing pasted: the window to paste into was closed" ]] ||
    fail "said: $(cat "$driver_err")"
[[ $(xclip -o -selection clipboard) == "$entry" ]] || fail "the clipboard lost the entry"

step "a window that does not get the focus back gets nothing, and nothing else does"
start_target Gedit "$xsession_dir/unfocused.log"
start_driver
rm -f "$xsession_dir/other.log"
start_other
paste_within 1000
[[ $driver_result == "focus-not-back: the window to paste into did not get the focus back within 1000 ms" ]] ||
    fail "driver: $driver_result"
sleep 0.3
[[ ! -s "$xsession_dir/unfocused.log" ]] || fail "the unfocused window received: $(cat "$xsession_dir/unfocused.log")"
[[ ! -s "$xsession_dir/other.log" ]] || fail "the window in front received: $(cat "$xsession_dir/other.log")"
kill "$other_pid" "$target_pid"

step "a Shift still held down delays the paste until it is released"
log=$xsession_dir/held.log
start_target Gedit "$log"
start_driver
xdotool keydown shift
echo "paste 5000" >&"$driver_in"
sleep 0.5
[[ ! -s $log ]] || fail "typed while Shift was held: $(cat "$log")"
xdotool keyup shift
read -r -t 20 driver_result <&"$driver_out" || fail "the driver did not finish"
[[ $driver_result == sent ]] || fail "driver: $driver_result"
xsession_wait_for test -s "$log" || fail "the window received no key"
[[ $(cat "$log") == "key=Ctrl+V clipboard=$entry"* ]] || fail "received: $(cat "$log")"
kill "$target_pid"

# The real terminals: each runs a reader that takes exactly the entry's bytes
# (no canonical mode, so each byte is handed over as it comes) and exits. The
# other selection holds something else, so a terminal that pastes from the
# wrong one, or not on that key, fails.
# name | class it is remembered by | keystroke | selection it pastes | command
# (READER: the reader as separate arguments; READER_AS_ONE: as one string)
terminals=(
    "xterm|XTerm|Shift+Insert|primary|xterm -e READER"
    "urxvt|URxvt|Shift+Insert|primary|urxvt -e READER"
    "alacritty|Alacritty|Ctrl+Shift+V|clipboard|alacritty -e READER"
    "kitty|kitty|Ctrl+Shift+V|clipboard|kitty READER"
    "xfce4-terminal|Xfce4-terminal|Ctrl+Shift+V|clipboard|xfce4-terminal --disable-server -x READER"
    "terminator|Terminator|Ctrl+Shift+V|clipboard|terminator -u -x READER"
    "tilix|Tilix|Ctrl+Shift+V|clipboard|tilix -e READER_AS_ONE"
    "konsole|konsole|Ctrl+Shift+V|clipboard|konsole --nofork -e READER"
    "gnome-terminal|Gnome-terminal|Ctrl+Shift+V|clipboard|dbus-run-session -- gnome-terminal --wait -- READER"
)
for row in "${terminals[@]}"; do
    IFS='|' read -r name class key source command <<<"$row"
    step "the real $name pastes the entry from ${source^^} on $key"
    if [[ $source == primary ]]; then
        printf '%s' "on the clipboard only" | xclip -selection clipboard -i
        printf '%s' "$entry" | xclip -selection primary -i
    else
        printf '%s' "$entry" | xclip -selection clipboard -i
        printf '%s' "on primary only" | xclip -selection primary -i
    fi
    out=$xsession_dir/$name.out
    reader="stty -icanon; head -c ${#entry} >'$out'"
    argv=()
    for word in $command; do
        case $word in
            READER) argv+=(sh -c "$reader") ;;
            READER_AS_ONE) argv+=("sh -c \"$reader\"") ;;
            *) argv+=("$word") ;;
        esac
    done
    # A session of its own: some terminals leave helper processes behind (a
    # konsole outlived its own kill), and the whole group goes at the end.
    LIBGL_ALWAYS_SOFTWARE=1 setsid "${argv[@]}" >"$xsession_dir/$name.log" 2>&1 &
    terminal_pid=$!
    xsession_pids+=("$terminal_pid")
    xsession_wait_for sh -c '[ -n "$(xdotool search --all --onlyvisible --class "^$1\$" 2>/dev/null)" ]' _ "$class" ||
        fail "$name did not map: $(cat "$xsession_dir/$name.log")"
    terminal_id=$(xdotool search --all --onlyvisible --class "^$class\$" | head -n1)
    activate "$terminal_id" || fail "$name is not active"
    sleep 0.5  # the shell inside has set the terminal up
    start_driver
    [[ $driver_target == "target $class $key $source" ]] || fail "remembered: $driver_target"
    paste_within 3000
    [[ $driver_result == sent ]] || fail "driver: $driver_result"
    xsession_wait_for sh -c '[ "$(cat "$1" 2>/dev/null)" = "$2" ]' _ "$out" "$entry" ||
        fail "$name got: \"$(cat "$out" 2>/dev/null)\""
    kill -- -"$terminal_pid" 2>/dev/null || true
    wait "$terminal_pid" 2>/dev/null || true
done
echo PASS
