#!/usr/bin/env bash
# Shift+Return in a GNOME Wayland session (headless mutter), with the real
# stashbin and a fixture desktop portal on mutter's session bus whose
# RemoteDesktop keyboard hands the keys on to mutter: into a native Wayland
# window (a recording Qt window on the wayland platform) once after the
# user's approval, then without asking, through the restore token stored in
# the data directory; a refusal, a token the portal no longer knows or one
# it turns down: one line, nothing typed, the entry on the clipboard, and
# the next paste asks again; quitting while the desktop asks ends the
# request; an approval not to be remembered types once, and the next paste
# asks again. A portal that cannot remember approvals (GNOME 43 and 44) is
# not asked: native windows get the copy only, with the line of old. XWayland
# windows keep getting the keys through XTEST.
#
#   paste_on_gnome.sh path/to/stashbin path/to/mutter_keyboard path/to/remote_desktop_fixture \
#       path/to/paste_target_window
set -euo pipefail
source "$(dirname "$0")/waylandsession.sh"
STASHBIN=${1:?} KEYBOARD=${2:?} FIXTURE=${3:?} TARGET=${4:?}

fail() {
    echo "FAIL: $*" >&2
    [[ -s "${app_err:-}" ]] && { echo "stashbin said:" >&2; cat "$app_err" >&2; }
    [[ -s "${portal_log:-}" ]] && { echo "the portal saw:" >&2; cat "$portal_log" >&2; }
    exit 1
}
step() { echo "--- $*"; }

wayland_session_start mutter "$KEYBOARD"
source "$(dirname "$0")/app_session.sh"
logs="$wayland_session_dir/logs"
mkdir "$logs"
token_file="$home/.stashbin/remote-desktop-token"
pasted() { wayland_run wl-paste --no-newline 2>/dev/null || true; }

portal_log="$logs/portal.log"
portal_start() {
    : >"$portal_log"
    DBUS_SESSION_BUS_ADDRESS="$wayland_session_bus" "$FIXTURE" "$portal_log" --forward-to-mutter "$@" \
        2>>"$logs/portal.err" &
    portal_pid=$!
    wayland_session_pids=("$portal_pid" "${wayland_session_pids[@]}")
    wayland_session_wait_for grep -q '^ready$' "$portal_log" ||
        fail "the fixture portal did not start: $(cat "$logs/portal.err")"
}
portal_stop() { kill "$portal_pid"; wait "$portal_pid" 2>/dev/null || true; }
fixture() {
    gdbus call --address "$wayland_session_bus" --dest org.freedesktop.portal.Desktop \
        --object-path /fixture --method "org.stashbin.RemoteDesktopFixture.$1" "${@:2}" >/dev/null
}

# stashbin on mutter's bus, as on GNOME; returns once it records.
gnome_launch() {
    "${wayland_session_as[@]}" env HOME="$home" DBUS_SESSION_BUS_ADDRESS="$wayland_session_bus" \
        XDG_CURRENT_DESKTOP=GNOME "$STASHBIN" 2>"$app_err" &
    app_pid=$!
    wayland_session_pids=("$app_pid" "${wayland_session_pids[@]}")
    app_wait_ready "$app_pid" "$app_err"
}
app_quit() {
    wayland_run env HOME="$home" "$STASHBIN" --quit
    wayland_session_wait_for eval '! kill -0 '"$app_pid"' 2>/dev/null' || fail "stashbin did not quit"
    wait "$app_pid" 2>/dev/null || true
}
# What stashbin said about pastes (GNOME's shortcut hint aside).
paste_lines() { grep 'stashbin: nothing pasted\|stashbin: paste' "$app_err" || true; }

# Whether the window logging to $1 has the keyboard focus: a key typed
# through mutter reaches it.
focused() { wayland_type x && grep -q '^key=X ' "$1"; }
# Waits until the window logging to $1 has the focus, then until every key
# typed to find that out has come (a last one, in order after them), and
# empties its log.
await_focus() {
    wayland_session_wait_for focused "$1" || return 1
    wayland_type y
    wayland_session_wait_for grep -q '^key=Y ' "$1" || return 1
    : >"$1"
}
# A recording window ($1: wayland or xcb) named $2, logging to $3, with the
# keyboard focus: a key typed through mutter reaches it. Sets window_pid.
start_window() {
    "${wayland_session_as[@]}" env QT_QPA_PLATFORM="$1" "$TARGET" "$2" "$3" 2>>"$logs/windows.err" &
    window_pid=$!
    wayland_session_pids=("$window_pid" "${wayland_session_pids[@]}")
    await_focus "$3" || fail "the $2 window does not get the keys: $(cat "$logs/windows.err")"
}
stop() { kill "$@" 2>/dev/null || true; wait "$@" 2>/dev/null || true; }

# Opens the popup over the window in front and pastes the first entry with
# Shift+Return, or with the keys given ($@); notes where the portal's log and
# stashbin's lines stood before. The keys are typed through mutter, as at a
# keyboard: a Shift typed with XTEST into XWayland is forgotten when mutter's
# keyboard focus reaches the popup after it, and the Return was then taken for
# a plain one.
shift_return() {
    portal_before=$(wc -l <"$portal_log")
    lines_before=$(paste_lines | wc -l)
    open_popup
    wayland_type "${@:-shift+Return}"
    wayland_session_wait_for popup_closed || fail "the popup did not close"
}
portal_since() { tail -n +"$((portal_before + 1))" "$portal_log"; }
lines_since() { paste_lines | tail -n +"$((lines_before + 1))"; }
# Waits until the portal session of the latest paste was closed.
session_closed() {
    closed() { portal_since | grep -q '^SessionClosed '; }
    wayland_session_wait_for closed || fail "the session was not closed: $(portal_since)"
}
# The portal's log of the latest paste, the token and session names made
# general, is $1.
portal_saw() {
    local seen
    seen=$(portal_since | sed -E -e 's/[0-9a-f]{8}-[0-9a-f-]{27}/TOKEN/g' \
        -e 's|^SessionClosed /org/freedesktop/portal/desktop/session/[A-Za-z0-9_]+/[A-Za-z0-9_]+$|SessionClosed|' \
        -e 's|^RequestClosed /org/freedesktop/portal/desktop/request/[A-Za-z0-9_]+/[A-Za-z0-9_]+$|RequestClosed|')
    [[ $seen == "$1" ]] || fail "the portal saw:
$seen
expected:
$1"
}
issued() { portal_since | sed -n 's/^Issued //p'; }
keys=$'Keysym 0xffe3 1\nKeysym 0x76 1\nKeysym 0x76 0\nKeysym 0xffe3 0'
# The native window got one Ctrl+V, reading the chosen entry.
typed_into() {
    wayland_session_wait_for test -s "$1" || fail "the window received no key"
    [[ $(cat "$1") == "key=Ctrl+V clipboard=$chosen "* && $(wc -l <"$1") -eq 1 ]] ||
        fail "the window received: $(cat "$1")"
    : >"$1"
}
nothing_typed_into() {
    sleep 0.5  # a key would have come with the session, now closed
    [[ ! -s $1 ]] || fail "typed: $(cat "$1")"
    [[ $(pasted) == "$chosen" ]] || fail "the clipboard holds \"$(pasted)\", not the chosen entry"
}
token_is() {
    [[ -f $token_file && $(cat "$token_file") == "$1" ]] || fail "the stored token is \"$(cat "$token_file" 2>&1)\", not $1"
    [[ $(stat -c %a "$token_file") == 600 ]] || fail "the token file has mode $(stat -c %a "$token_file")"
}

approved=$(printf '%s\n' 'CreateSession' 'SelectDevices types=1 persist_mode=2 restore_token=none' \
    'Start asked' 'Start answer=approve' 'Issued TOKEN' "$keys" 'SessionClosed')
restored=$(printf '%s\n' 'CreateSession' 'SelectDevices types=1 persist_mode=2 restore_token=TOKEN' \
    'Start restored' 'Issued TOKEN' "$keys" 'SessionClosed')

portal_start
gnome_launch
copy_recorded "chosen entry $$"
copy_recorded "newest entry $$"
chosen="chosen entry $$"
native_log=$logs/native.log
start_window wayland org.gnome.TextEditor "$native_log"
native=$window_pid

step "a native window: the user approves once, Ctrl+V is typed, the session closed, the token kept"
shift_return Down shift+Return  # the entry pasted comes first from now on
session_closed
portal_saw "$approved"
typed_into "$native_log"
token_is "$(issued)"
[[ -z $(lines_since) ]] || fail "said: $(lines_since)"

step "the next paste restores the approval without asking"
shift_return
session_closed
portal_saw "$restored"
typed_into "$native_log"
token_is "$(issued)"
[[ -z $(lines_since) ]] || fail "said: $(lines_since)"

# A refusal where the approval was withdrawn (the token is stale, so the
# portal asks), and a broken token the portal turns down: one line, nothing
# typed, the token dropped; then the next paste asks again.
# how | the user's answer | the portal's log | the line
rows=(
    "revoked|deny|CreateSession
SelectDevices types=1 persist_mode=2 restore_token=TOKEN
Start asked
Start answer=deny
SessionClosed|typing was not allowed in the desktop's dialog; the next Shift+Return asks again"
    "revoked|cancel|CreateSession
SelectDevices types=1 persist_mode=2 restore_token=TOKEN
Start asked
Start answer=cancel
SessionClosed|the desktop did not restore the permission to type; the next Shift+Return asks again"
    "broken|approve|CreateSession
SelectDevices types=1 persist_mode=2 restore_token=not a token
SessionClosed|the desktop portal turned down the remembered permission to type; the next Shift+Return asks again"
)
for row in "${rows[@]}"; do
    IFS='|' read -r -d '' how answer seen line <<<"$row" || true
    line=${line%$'\n'}
    step "a $how token, answered $answer: one line, nothing typed, and the next paste asks again"
    if [[ $how == revoked ]]; then
        fixture Revoke
    else
        printf 'not a token\n' >"$token_file"
    fi
    fixture SetAnswer "$answer"
    shift_return
    session_closed
    portal_saw "$seen"
    nothing_typed_into "$native_log"
    [[ $(lines_since) == "stashbin: nothing pasted: $line" ]] || fail "said: $(lines_since)"
    [[ ! -e $token_file ]] || fail "the token was kept: $(cat "$token_file")"
    fixture SetAnswer approve
    shift_return
    session_closed
    portal_saw "$approved"
    typed_into "$native_log"
    token_is "$(issued)"
done

step "an XWayland window: XTEST, the portal not asked"
xwayland_log=$logs/xwayland.log
start_window xcb Gedit "$xwayland_log"
xwayland=$window_pid
shift_return
typed_into "$xwayland_log"
[[ -z $(portal_since) ]] || fail "the portal was asked: $(portal_since)"
stop "$xwayland"
await_focus "$native_log" || fail "the native window did not get the focus back"

step "quitting while the desktop asks: the request and the session are closed, at once"
fixture Revoke
fixture SetAnswer wait
shift_return
pending() { portal_since | grep -q '^Start pending$'; }
wayland_session_wait_for pending || fail "the portal was not asked: $(portal_since)"
started=$SECONDS
app_quit
((SECONDS - started < 10)) || fail "quitting took $((SECONDS - started)) s"
closed_both() { portal_since | grep -q '^RequestClosed' && portal_since | grep -q '^SessionClosed'; }
wayland_session_wait_for closed_both || fail "not closed: $(portal_since)"
nothing_typed_into "$native_log"
portal_stop

step "an approval the user did not ask to be remembered: typed once, a line, the next paste asks again"
rm -f "$token_file"
portal_start --no-restore
gnome_launch
once=$(printf '%s\n' 'CreateSession' 'SelectDevices types=1 persist_mode=2 restore_token=none' \
    'Start asked' 'Start answer=approve' "$keys" 'SessionClosed')
for round in 1 2; do
    shift_return
    session_closed
    portal_saw "$once"
    typed_into "$native_log"
    [[ ! -e $token_file ]] || fail "a token was stored: $(cat "$token_file")"
    remember() { [[ $(grep -c 'typing was allowed this once; .*Remember This Selection' "$app_err") -eq $round ]]; }
    wayland_session_wait_for remember || fail "no word of remembering: $(cat "$app_err")"
done
app_quit
portal_stop

step "a portal that cannot remember approvals (GNOME 43, 44): native windows get the copy only, no dialog"
not_x11="the window in front when the popup opened is not an X11 window, and only X11 windows can be typed into in this Wayland session"
portal_start --version 1
gnome_launch
shift_return
nothing_typed_into "$native_log"
[[ $(lines_since) == "stashbin: nothing pasted: $not_x11" ]] || fail "said: $(lines_since)"
[[ -z $(portal_since | grep -v '^ready$') ]] || fail "the portal was asked: $(portal_since)"
app_quit
portal_stop
stop "$native"
echo PASS
