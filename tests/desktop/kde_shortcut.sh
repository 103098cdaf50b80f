#!/usr/bin/env bash
# The shortcut registered with KDE's global shortcut service, under a headless
# KWin (which hosts org.kde.kglobalaccel on the session's bus) with the real
# stashbin on its XWayland: "Show clipboard history" of component Stashbin is
# on Meta+Shift+V, triggering it toggles the popup, nothing asks the user to
# bind a command, keys the user gave it in System Settings are kept at the
# next start, and keys another shortcut holds are not taken (one line says so).
#
#   kde_shortcut.sh path/to/stashbin
set -euo pipefail
source "$(dirname "$0")/../wayland/waylandsession.sh"
source "$(dirname "$0")/../app_ready.sh"
STASHBIN=${1:?usage: $0 path/to/stashbin}

fail() {
    echo "FAIL: $*" >&2
    [[ -n "${app_err:-}" ]] && cat "$app_err" >&2
    exit 1
}
step() { echo "--- $*"; }

wayland_session_start kwin
[[ -n $wayland_session_bus ]] || fail "KWin's session bus has no address"
export DBUS_SESSION_BUS_ADDRESS=$wayland_session_bus XDG_CURRENT_DESKTOP=KDE
home="$wayland_session_dir/home"
mkdir "$home"
app_err="$wayland_session_dir/stashbin.err"

# Qt key codes: Meta+Shift+V and Meta+Alt+V.
meta_shift_v=$((0x10000000 | 0x02000000 | 0x56))
meta_alt_v=$((0x10000000 | 0x08000000 | 0x56))
action="['stashbin', 'show-history', 'Stashbin', 'Show clipboard history']"
accel() {
    gdbus call --session --dest org.kde.kglobalaccel --object-path /kglobalaccel \
        --method "org.kde.KGlobalAccel.$1" "${@:2}"
}
component() {
    gdbus call --session --dest org.kde.kglobalaccel --object-path /component/stashbin \
        --method "org.kde.kglobalaccel.Component.$1" "${@:2}"
}
popup_is_open() {
    [[ -n $(xdotool search --onlyvisible --name '^Stashbin$' 2>/dev/null) ]]
}
app_start() {
    env HOME="$home" "$STASHBIN" 2>"$app_err" &
    app_pid=$!
    wayland_session_pids=("$app_pid" "${wayland_session_pids[@]}")
    app_wait_ready "$app_pid" "$app_err"
}
app_quit() {
    env HOME="$home" "$STASHBIN" --quit
    wait "$app_pid" || fail "stashbin exited with status $?"
}
# Triggers the shortcut until the popup opens: a trigger that comes before
# stashbin follows the component's signal is lost, one after it opens the popup.
trigger_until_open() {
    local i j
    for ((i = 0; i < 5; i++)); do
        component invokeShortcut show-history >/dev/null
        for ((j = 0; j < 20; j++)); do
            popup_is_open && return 0
            sleep 0.1
        done
    done
    fail "triggering the shortcut did not open the popup"
}
# Waits until the service holds the action on the given keys.
wait_registered_on() {
    wayland_session_wait_for sh -c 'gdbus call --session --dest org.kde.kglobalaccel --object-path /component/stashbin --method org.kde.kglobalaccel.Component.allShortcutInfos | grep -q "Show clipboard history.*\[$1\]"' _ "$1" ||
        fail "not registered on $1: $(component allShortcutInfos 2>&1)"
}

step "registered as Stashbin's \"Show clipboard history\" on Meta+Shift+V"
app_start
wait_registered_on "$meta_shift_v"
info=$(component allShortcutInfos)
[[ $info == *"'show-history', 'Show clipboard history', 'stashbin', 'Stashbin'"* ]] || fail "allShortcutInfos: $info"
# The default is Meta+Shift+V too (what System Settings resets it to).
[[ $(accel defaultShortcut "$action") == "([$meta_shift_v],)" ]] || fail "default: $(accel defaultShortcut "$action")"
[[ $(accel shortcutKeys "$action") == *"$meta_shift_v, 0, 0, 0"* ]] || fail "shortcutKeys: $(accel shortcutKeys "$action")"

step "triggering it toggles the popup"
trigger_until_open
component invokeShortcut show-history >/dev/null
wayland_session_wait_for eval '! popup_is_open' || fail "the popup did not close"
grep -q -e "stashbin --toggle" -e "taking Super+Shift+V" "$app_err" && fail "a hint or a fallback was printed"

step "keys the user gives it are kept at the next start"
accel setForeignShortcutKeys "$action" "[([$meta_alt_v, 0, 0, 0],)]" >/dev/null
wait_registered_on "$meta_alt_v"
app_quit
# Quitting leaves the action inactive: a press goes nowhere.
[[ $(component isActive) == "(false,)" ]] || fail "still active after quitting: $(component isActive)"
app_start
trigger_until_open
wait_registered_on "$meta_alt_v"
app_quit

step "Meta+Shift+V held by another program's shortcut: one line pointing to System Settings"
accel unregister stashbin show-history >/dev/null
other="['other', 'grab-v', 'Other', 'Grabs V']"
accel doRegister "$other" >/dev/null
[[ $(accel setShortcut "$other" "[$meta_shift_v]" 2) == "([$meta_shift_v],)" ]] || fail "the other shortcut did not take Meta+Shift+V"
app_start
wayland_session_wait_for grep -q 'belongs to another global shortcut' "$app_err" ||
    fail "nothing said about the taken keys: $(cat "$app_err")"
# Besides the line that says KWin grants no typing to a build run from its
# build tree: one line, naming where to give the keys.
said=$(grep -v 'pastes into X11 windows only' "$app_err")
[[ $(wc -l <<<"$said") == 1 && $said == *'belongs to another global shortcut'*'System Settings → Shortcuts → Stashbin'* ]] ||
    fail "stderr: $(cat "$app_err")"
info=$(component allShortcutInfos)
# No keys: an empty list, or the one empty sequence (0) that KF5 reports.
[[ $info == *"'Stashbin', 'default', 'Default Context', @ai []"* || $info == *"'Stashbin', 'default', 'Default Context', [0]"* ]] ||
    fail "registered with keys after all: $info"
app_quit
echo PASS
