#!/usr/bin/env bash
# --help and --version answer without a display and leave no trace; usage
# errors exit 2 with a hint. In a Wayland session the instance prints one line
# pointing to `stashbin --toggle`, still grabs Super+Shift+V, and a second
# start prints only its own line.
source "$(dirname "$0")/../e2e/lib.sh"
source "$(dirname "$0")/lib.sh"
e2e_session

step "--help and --version without a display"
for option in --help -h --version; do
    status=0
    env -u DISPLAY HOME="$HOME" "$STASHBIN" "$option" >"$xsession_dir/out" 2>"$xsession_dir/err" || status=$?
    ((status == 0)) || fail "$option: status $status: $(cat "$xsession_dir/err")"
    [[ ! -s "$xsession_dir/err" ]] || fail "$option wrote to standard error: $(cat "$xsession_dir/err")"
done
"$STASHBIN" --help | grep -q -- '--toggle' || fail "--help does not name --toggle"
[[ $("$STASHBIN" --version) =~ ^stashbin\ [0-9]+\.[0-9]+ ]] || fail "--version: $("$STASHBIN" --version)"
[[ ! -e $HOME/.stashbin && ! -e $XDG_RUNTIME_DIR/stashbin ]] || fail "--help or --version created files"

step "usage errors"
for args in "--bogus" "--show --quit" "now"; do
    status=0
    # shellcheck disable=SC2086
    "$STASHBIN" $args 2>"$xsession_dir/err" || status=$?
    ((status == 2)) || fail "$args: status $status"
    grep -q -- "--help" "$xsession_dir/err" || fail "$args: $(cat "$xsession_dir/err")"
done

step "a Wayland session: one hint, and the hotkey still works"
export XDG_SESSION_TYPE=wayland
app_start
# The hint follows the grab, which comes after the history is opened.
xsession_wait_for grep -q . "$app_err" || fail "no hint in a Wayland session"
[[ $(wc -l <"$app_err") == 1 ]] && grep -q "stashbin --toggle" "$app_err" || fail "stderr: $(cat "$app_err")"
hotkey
popup_open
hotkey
popup_closed
run_within 20
[[ $run_err == "Stashbin is already running" ]] || fail "second start in a Wayland session: $run_err"
echo PASS
