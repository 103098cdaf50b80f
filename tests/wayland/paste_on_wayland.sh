#!/usr/bin/env bash
# Pasting into the window the user came from on sway, through the virtual
# keyboard: first the paster alone (paste_driver wayland) against windows that
# record what they receive, native Wayland ones by their app_id and an
# XWayland one by its class, and against the real foot terminal; then the
# real stashbin, whose popup takes Shift+Return typed with wtype.
#
#   paste_on_wayland.sh path/to/stashbin path/to/paste_driver path/to/paste_target_window
set -euo pipefail
source "$(dirname "$0")/waylandsession.sh"
STASHBIN=${1:?} DRIVER=${2:?} TARGET=${3:?}

fail() {
    echo "FAIL: $*" >&2
    [[ -s "${app_err:-}" ]] && cat "$app_err" >&2
    exit 1
}
step() { echo "--- $*"; }

wayland_session_start sway
source "$(dirname "$0")/app_session.sh"
logs="$wayland_session_dir/logs"
mkdir "$logs"
[[ ${#wayland_session_as[@]} -gt 0 ]] && chown "$wayland_session_user" "$logs"
entry="chosen entry $$"
copy "$entry"

# What the paster takes for the active window now ("target APP_ID KEY SOURCE").
remembered() { wayland_run "$DRIVER" wayland </dev/null 2>/dev/null | head -n1 || true; }

# Starts a recording window ($1: xcb or wayland) with app_id or class $2,
# logging to $3, and waits until the paster sees it active; sets target_pid.
start_target() {
    # Not through wayland_run: $! must be the window's own pid.
    "${wayland_session_as[@]}" env QT_QPA_PLATFORM="$1" "$TARGET" "$2" "$3" 2>>"$logs/targets.err" &
    target_pid=$!
    wayland_session_pids=("$target_pid" "${wayland_session_pids[@]}")
    wayland_session_wait_for sh -c '"$1" wayland </dev/null 2>/dev/null | grep -q "^target $2 "' _ "$DRIVER" "$2" ||
        fail "the $2 window is not the active one: $(remembered); $(cat "$logs/targets.err")"
}

# Another window takes the focus, as the popup does; sets other_pid.
start_other() {
    "${wayland_session_as[@]}" env QT_QPA_PLATFORM=wayland "$TARGET" stand-in "$logs/other.log" 2>/dev/null &
    other_pid=$!
    wayland_session_pids=("$other_pid" "${wayland_session_pids[@]}")
    wayland_session_wait_for sh -c '"$1" wayland </dev/null 2>/dev/null | grep -q "^target stand-in "' _ "$DRIVER" ||
        fail "the stand-in window did not take the focus"
}

# Starts the driver, which remembers the active window; sets driver_target,
# and driver_in / driver_out to its standard input and output. What it says
# on standard error (the paste's line) goes to $driver_err.
driver_err=$logs/driver.err
start_driver() {
    [[ -n ${driver_in:-} ]] && exec {driver_in}>&- {driver_out}<&-
    : >"$driver_err"
    coproc DRIVER_PROC { "${wayland_session_as[@]}" "$DRIVER" wayland 2>>"$driver_err"; }
    exec {driver_in}>&"${DRIVER_PROC[1]}" {driver_out}<&"${DRIVER_PROC[0]}"
    driver_pid=$DRIVER_PROC_PID
    wayland_session_pids=("$driver_pid" "${wayland_session_pids[@]}")
    read -r -t 10 driver_target <&"$driver_out" || fail "the driver said nothing: $(cat "$driver_err")"
}
finish_driver() {
    read -r -t 20 driver_result <&"$driver_out" || fail "the driver did not finish"
    wait "$driver_pid" 2>/dev/null || true
}
stop() { kill "$@" 2>/dev/null || true; wait "$@" 2>/dev/null || true; }

# platform | app_id or class | remembered as | keystroke the window gets
cases=(
    "wayland|org.gnome.TextEditor|org.gnome.TextEditor Ctrl+V clipboard|key=Ctrl+V"
    "wayland|org.kde.konsole|org.kde.konsole Ctrl+Shift+V clipboard|key=Ctrl+Shift+V"
    "xcb|Gedit|Gedit Ctrl+V clipboard|key=Ctrl+V"
    "xcb|kitty|kitty Ctrl+Shift+V clipboard|key=Ctrl+Shift+V"
)
n=0
for row in "${cases[@]}"; do
    IFS='|' read -r platform class expected key <<<"$row"
    n=$((n + 1))
    step "$class ($platform): $key once it is active again"
    log=$logs/target-$n.log
    start_target "$platform" "$class" "$log"
    start_driver
    [[ $driver_target == "target $expected" ]] || fail "remembered: $driver_target"
    rm -f "$logs/other.log"
    start_other
    echo "paste 5000" >&"$driver_in"
    sleep 0.5
    [[ ! -s $log ]] || fail "typed while another window was active: $(cat "$log")"
    stop "$other_pid"  # the popup closes; sway gives the focus back
    finish_driver
    [[ $driver_result == sent ]] || fail "driver: $driver_result"
    wayland_session_wait_for test -s "$log" || fail "the window received no key"
    sleep 0.3
    [[ $(wc -l <"$log") -eq 1 ]] || fail "not one key: $(cat "$log")"
    [[ $(cat "$log") == "$key clipboard=$entry "* ]] || fail "received: $(cat "$log"); $(cat "$logs/targets.err")"
    [[ ! -s "$logs/other.log" ]] || fail "the stand-in received: $(cat "$logs/other.log")"
    stop "$target_pid"
done

step "a window closed meanwhile gets nothing; the entry stays on the clipboard"
start_target wayland org.gnome.TextEditor "$logs/closed.log"
start_driver
stop "$target_pid"
echo "paste 3000" >&"$driver_in"
finish_driver
[[ $driver_result == "target-gone: the window to paste into was closed" ]] || fail "driver: $driver_result"
[[ $(wayland_run wl-paste --no-newline) == "$entry" ]] || fail "the clipboard lost the entry"

step "a window that does not get the focus back gets nothing, and nothing else does"
start_target wayland org.gnome.TextEditor "$logs/unfocused.log"
start_driver
rm -f "$logs/other.log"
start_other
echo "paste 1000" >&"$driver_in"
finish_driver
[[ $driver_result == "focus-not-back: the window to paste into did not get the focus back within 1000 ms" ]] ||
    fail "driver: $driver_result"
sleep 0.3
[[ ! -s "$logs/unfocused.log" ]] || fail "the unfocused window received: $(cat "$logs/unfocused.log")"
[[ ! -s "$logs/other.log" ]] || fail "the window in front received: $(cat "$logs/other.log")"
stop "$other_pid" "$target_pid"

step "a window of our own that took the activation is passed over for the one before"
log=$logs/handover.log
start_target wayland org.gnome.TextEditor "$log"
coproc LATER { "${wayland_session_as[@]}" "$DRIVER" wayland later 2>>"$driver_err"; }
exec {later_in}>&"${LATER[1]}" {later_out}<&"${LATER[0]}"
later_pid=$LATER_PID
wayland_session_pids=("$later_pid" "${wayland_session_pids[@]}")
read -r -t 10 line <&"$later_out" && [[ $line == ready ]] || fail "the driver is not ready: $line"
"${wayland_session_as[@]}" env QT_QPA_PLATFORM=wayland "$TARGET" stashbin "$logs/own.log" 2>/dev/null &
own_pid=$!
wayland_session_pids=("$own_pid" "${wayland_session_pids[@]}")
wayland_session_wait_for sh -c '"$1" wayland </dev/null 2>/dev/null | grep -q "^no-target: "' _ "$DRIVER" ||
    fail "our own window is not the active one: $(remembered)"
echo look >&"$later_in"
read -r -t 10 line <&"$later_out" || fail "the driver said nothing"
[[ $line == "target org.gnome.TextEditor Ctrl+V clipboard" ]] || fail "remembered: $line"
echo "paste 5000" >&"$later_in"
sleep 0.5
stop "$own_pid"
read -r -t 20 line <&"$later_out" || fail "the driver did not finish"
[[ $line == sent ]] || fail "driver: $line"
wayland_session_wait_for test -s "$log" || fail "the window received no key"
[[ $(cat "$log") == "key=Ctrl+V clipboard=$entry "* ]] || fail "received: $(cat "$log")"
[[ ! -s "$logs/own.log" ]] || fail "our own window received: $(cat "$logs/own.log")"
exec {later_in}>&- {later_out}<&-
wait "$later_pid" 2>/dev/null || true
stop "$target_pid"

step "a Shift held on another keyboard does not change the keystroke"
log=$logs/held.log
start_target wayland org.gnome.TextEditor "$log"
start_driver
"${wayland_session_as[@]}" wtype -M shift -s 2500 -m shift &
held_pid=$!
sleep 0.5
echo "paste 3000" >&"$driver_in"
finish_driver
[[ $driver_result == sent ]] || fail "driver: $driver_result"
wayland_session_wait_for test -s "$log" || fail "the window received no key"
[[ $(cat "$log") == "key=Ctrl+V clipboard=$entry "* ]] || fail "received: $(cat "$log")"
wait "$held_pid" || true
stop "$target_pid"

step "a frozen compositor costs a paste its patience and a second, no more; the keys arrive once it wakes"
log=$logs/frozen.log
start_target wayland org.gnome.TextEditor "$log"
start_driver
sway_pid=""
for pid in $(pgrep -x sway || true); do
    tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "XDG_RUNTIME_DIR=$XDG_RUNTIME_DIR" && sway_pid=$pid
done
[[ -n $sway_pid ]] || fail "sway's pid not found"
kill -STOP "$sway_pid"
started=$(date +%s%N)
echo "paste 1000" >&"$driver_in"
read -r -t 20 driver_result <&"$driver_out" || { kill -CONT "$sway_pid"; fail "the driver did not finish"; }
elapsed_ms=$((($(date +%s%N) - started) / 1000000))
kill -CONT "$sway_pid"
wait "$driver_pid" 2>/dev/null || true
[[ $driver_result == "sent-unconfirmed: the compositor did not confirm the Ctrl+V keystroke in time; it may still arrive" ]] ||
    fail "driver: $driver_result"
((elapsed_ms < 6000)) || fail "the paste took $elapsed_ms ms"
# The keys were queued for the compositor: it types them as it wakes, and the
# line said they may still come, not that nothing was pasted.
wayland_session_wait_for test -s "$log" || fail "the keys never arrived after the compositor woke"
[[ $(cat "$log") == "key=Ctrl+V clipboard=$entry "* ]] || fail "received: $(cat "$log")"
[[ $(cat "$driver_err") == "stashbin: paste sent, not confirmed: the compositor did not confirm the Ctrl+V keystroke in time; it may still arrive" ]] ||
    fail "said: $(cat "$driver_err")"
stop "$target_pid"

# The real terminals, native on Wayland: each runs a reader that takes exactly
# the entry's bytes (no canonical mode, so each byte is handed over as it
# comes) and exits.
# name | app_id (one of, by release) | keystroke | command (READER: the reader
# as separate arguments). GNOME Terminal 3.46 (Debian 12) names its windows
# gnome-terminal-server, 3.56 (Debian 13) by its application id.
terminals=(
    "foot|foot|Ctrl+Shift+V|foot READER"
    "gnome-terminal|gnome-terminal-server org.gnome.Terminal|Ctrl+Shift+V|dbus-run-session -- env GDK_BACKEND=wayland gnome-terminal --wait -- READER"
)
# True when the window active now has one of the app_ids in $1.
active_is_one_of() {
    local id
    id=$("$DRIVER" wayland </dev/null 2>/dev/null | awk '$1 == "target" { print $2 }')
    [[ -n $id && " $1 " == *" $id "* ]]
}
for row in "${terminals[@]}"; do
    IFS='|' read -r name app_ids key command <<<"$row"
    step "the real $name pastes the entry on $key"
    out=$logs/$name.out
    reader="stty -icanon; head -c ${#entry} >'$out'"
    argv=()
    for word in $command; do
        case $word in
            READER) argv+=(sh -c "$reader") ;;
            *) argv+=("$word") ;;
        esac
    done
    # A session of its own, as some terminals leave helpers behind: the whole
    # group goes at the end.
    "${wayland_session_as[@]}" setsid "${argv[@]}" >"$logs/$name.log" 2>&1 &
    terminal_pid=$!
    wayland_session_pids=("$terminal_pid" "${wayland_session_pids[@]}")
    wayland_session_wait_for active_is_one_of "$app_ids" ||
        fail "$name is not active: $(remembered); $(cat "$logs/$name.log")"
    sleep 0.5  # the shell inside has set the terminal up
    start_driver
    app_id=$(cut -d' ' -f2 <<<"$driver_target")
    [[ " $app_ids " == *" $app_id "* && $driver_target == "target $app_id $key clipboard" ]] ||
        fail "remembered: $driver_target"
    echo "paste 3000" >&"$driver_in"
    finish_driver
    [[ $driver_result == sent ]] || fail "driver: $driver_result"
    wayland_session_wait_for sh -c '[ "$(cat "$1" 2>/dev/null)" = "$2" ]' _ "$out" "$entry" ||
        fail "$name got: \"$(cat "$out" 2>/dev/null)\""
    kill -- -"$terminal_pid" 2>/dev/null || true
    wait "$terminal_pid" 2>/dev/null || true
done

step "stashbin: a copy made while a window is active is recorded with its app_id as the source"
app_launch
# platform | app_id or class
for row in "wayland|org.gnome.TextEditor" "xcb|Gedit"; do
    IFS='|' read -r platform class <<<"$row"
    start_target "$platform" "$class" "$logs/source-$class.log"
    copy_recorded "copied in $class"
    source_app=$(db "SELECT sourceApp FROM clip_items ORDER BY id DESC LIMIT 1;")
    [[ $source_app == "$class" ]] || fail "the copy made in $class ($platform) names \"$source_app\" as its source"
    stop "$target_pid"
done

step "stashbin: Shift+Return in the popup pastes the chosen entry"
for text in one two three; do
    copy_recorded "$text"
done
# Down, then Shift+Return; a Shift first, as XWayland loses the first key
# that comes with wtype's keyboard map.
shift_return() { wayland_run wtype -M shift -m shift -s 300 -k Down -M shift -k Return -m shift; }

# app_id | keystroke the window gets
rows=("org.gnome.TextEditor|key=Ctrl+V" "footclient|key=Ctrl+Shift+V")
for row in "${rows[@]}"; do
    IFS='|' read -r class key <<<"$row"
    step "stashbin pastes into $class with $key"
    log=$logs/app-$class.log
    start_target wayland "$class" "$log"
    open_popup
    # The popup (an XWayland window, its class the application's name) is
    # never a target: a paster that did not see the activation move to it
    # finds none.
    [[ "$(remembered)" == no-target:* ]] || fail "with the popup open, remembered: $(remembered)"
    shift_return
    wayland_session_wait_for popup_closed || fail "the popup did not close after Shift+Return"
    wayland_session_wait_for test -s "$log" || fail "the window received no key"
    [[ $(cat "$log") == "$key clipboard=two "* ]] || fail "received: $(cat "$log")"
    stop "$target_pid"
    copy_recorded "three"  # back on top for the next round
done
grep -q "nothing pasted" "$app_err" && fail "stderr: $(cat "$app_err")"

step "stashbin: a window closed while the popup is open gets nothing; the entry is on the clipboard"
start_target wayland org.gnome.TextEditor "$logs/app-closed.log"
open_popup
stop "$target_pid"
shift_return
wayland_session_wait_for popup_closed || fail "the popup did not close after Shift+Return"
wayland_session_wait_for grep -q "^stashbin: nothing pasted: the window to paste into was closed$" "$app_err" ||
    fail "no line on stderr"
[[ $(wayland_run wl-paste --no-newline) == two ]] || fail "the clipboard holds \"$(wayland_run wl-paste --no-newline)\""

kill -0 "$app_pid" || fail "stashbin exited"
wayland_run env HOME="$home" "$STASHBIN" --quit
wait "$app_pid"
echo PASS
