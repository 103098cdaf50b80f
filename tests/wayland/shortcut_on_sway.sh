#!/usr/bin/env bash
# Super+Shift+V on sway with no set-up: the real stashbin binds it at start
# through sway's IPC, so the key typed through sway while a native Wayland
# window (foot) has the focus opens the popup, and the config file is not
# changed. After the config, reloaded, binds the keys itself (through a
# variable, a block, a flag and a relative include), the next start leaves
# that binding alone and says so: the key then runs the config's command and
# opens nothing.
#
#   shortcut_on_sway.sh path/to/stashbin
set -euo pipefail
source "$(dirname "$0")/waylandsession.sh"
STASHBIN=${1:?}

fail() {
    echo "FAIL: $*" >&2
    [[ -s "${app_err:-}" ]] && cat "$app_err" >&2
    exit 1
}
step() { echo "--- $*"; }

# The command the binding runs is `stashbin --toggle`, found on sway's PATH:
# here a stand-in for the installed command that reaches the instance under
# test (its home). It goes on the PATH before sway starts, to be inherited.
bin=$(mktemp -d)
chmod 755 "$bin"
export PATH="$bin:$PATH"
wayland_session_start sway
trap 'wayland_session_cleanup; rm -rf "$bin"' EXIT
source "$(dirname "$0")/app_session.sh"
printf '#!/bin/sh\nexec env HOME=%q %q "$@"\n' "$home" "$STASHBIN" >"$bin/stashbin"
chmod 755 "$bin/stashbin"
SWAYSOCK=$(ls "$XDG_RUNTIME_DIR"/sway-ipc.*.sock | head -n1)
export SWAYSOCK
config="$wayland_session_dir/sway.conf"

swaymsg() { wayland_run swaymsg "$@"; }
quit_app() {
    wayland_run env HOME="$home" "$STASHBIN" --quit
    wayland_session_wait_for sh -c '! kill -0 "$1"' _ "$app_pid" || fail "stashbin did not end"
    wait "$app_pid" || true
}
# Types Super+Shift+V through sway's seat, into whatever has the focus.
type_shortcut() { wayland_run wtype -M logo -M shift -k v -m shift -m logo; }
focus_foot() {
    swaymsg '[app_id="foot"] focus' >/dev/null
    wayland_session_wait_for wayland_run swaymsg '[app_id="foot" con_id=__focused__] nop' ||
        fail "foot does not have the focus: $(swaymsg -t get_tree)"
}

step "a native Wayland window has the focus"
"${wayland_session_as[@]}" setsid foot cat >"$wayland_session_dir/foot.log" 2>&1 &
foot_pid=$!
wayland_session_pids=("$foot_pid" "${wayland_session_pids[@]}")
wayland_session_wait_for wayland_run swaymsg '[app_id="foot"] nop' ||
    fail "foot did not start: $(cat "$wayland_session_dir/foot.log")"

step "start: bound through sway's IPC, said in one line, the config file untouched"
before=$(sha256sum "$config")
app_launch
wayland_session_wait_for grep -q . "$app_err" || fail "nothing said about the shortcut"
[[ $(wc -l <"$app_err") == 1 ]] && grep -q "Super+Shift+V bound in sway to 'stashbin --toggle'.*config file is not changed" "$app_err" ||
    fail "said: $(cat "$app_err")"
[[ $(sha256sum "$config") == "$before" ]] || fail "the config file changed: $(cat "$config")"

step "Super+Shift+V typed through sway over foot opens the popup, and again closes it"
focus_foot
type_shortcut
wayland_session_wait_for popup_open || fail "the popup did not open"
type_shortcut
wayland_session_wait_for popup_closed || fail "the popup did not close"
quit_app

step "a config that binds the keys keeps its binding"
mkdir -m 777 "$wayland_session_dir/more"
pressed="$wayland_session_dir/more/pressed"
printf 'bindsym {\n    --no-warn $mod+Shift+v exec touch %s\n}\n' "$pressed" >"$wayland_session_dir/more/keys.conf"
printf 'include more/keys.conf\n' >"$wayland_session_dir/keys.conf"
printf 'set $mod Mod4\ninclude keys.conf\n' >>"$config"
swaymsg reload >/dev/null || fail "sway did not reload: $(cat "$wayland_session_dir/compositor.log")"
reloaded() { [[ $(swaymsg -t get_config) == *"include keys.conf"* ]]; }
wayland_session_wait_for reloaded || fail "sway did not reload: $(swaymsg -t get_config)"
: >"$app_err"
app_launch
wayland_session_wait_for grep -q . "$app_err" || fail "nothing said about the shortcut"
[[ $(wc -l <"$app_err") == 1 ]] &&
    grep -qF "Super+Shift+V is already bound (in your sway config: bindsym --no-warn \$mod+Shift+v exec touch $pressed)" "$app_err" ||
    fail "said: $(cat "$app_err")"
focus_foot
type_shortcut
wayland_session_wait_for test -e "$pressed" || fail "the config's binding did not run"
sleep 0.5  # the popup would be up by now: a wide margin
popup_open && fail "the popup opened: the keys were bound over the config's binding"
quit_app
echo PASS
