#!/usr/bin/env bash
# The shortcut through the XDG desktop portal's GlobalShortcuts, against a
# fixture portal on a private session bus, with the real stashbin on a private
# X server. Where the portal binds it, its Activated signal toggles the popup,
# the X11 grab is left alone and nothing is printed; where the portal has no
# GlobalShortcuts, the X11 grab is taken without a word (in a Wayland session
# with the desktop's own way to bind `stashbin --toggle`); where the user
# turns the shortcut down or the desktop closes the session, one line says so
# and the X11 grab takes over.
#
#   portal_shortcut.sh path/to/stashbin path/to/portal_fixture
source "$(dirname "$0")/../e2e/lib.sh"
FIXTURE=${2:?usage: $0 path/to/stashbin path/to/portal_fixture}
e2e_session

# A session bus of our own, with no services to start on demand.
cat >"$xsession_dir/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$xsession_dir/bus</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
dbus-daemon --config-file="$xsession_dir/bus.conf" --nofork --nopidfile >"$xsession_dir/bus.log" 2>&1 &
xsession_pids+=($!)
export DBUS_SESSION_BUS_ADDRESS="unix:path=$xsession_dir/bus"
xsession_wait_for gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.GetId || fail "the private session bus did not start"
export XDG_CURRENT_DESKTOP=GNOME

portal_log="$xsession_dir/portal.log"
portal_start() {
    : >"$portal_log"
    "$FIXTURE" "$portal_log" "$@" 2>"$xsession_dir/portal.err" &
    portal_pid=$!
    xsession_pids+=("$portal_pid")
    xsession_wait_for grep -q '^ready$' "$portal_log" || fail "the fixture portal did not start: $(cat "$xsession_dir/portal.err")"
}
portal_stop() {
    kill "$portal_pid"
    wait "$portal_pid" 2>/dev/null || true
}
fixture() {
    gdbus call --session --dest org.freedesktop.portal.Desktop --object-path /fixture \
        --method "org.stashbin.PortalFixture.$1" "${@:2}" >/dev/null
}
app_quit() {
    HOME=$HOME "$STASHBIN" --quit
    expect_exit_0 "$app_pid"
}
expect_exit_0() {
    local status=0
    xsession_wait_for eval '! app_alive '"$1" || fail "process $1 did not end"
    wait "$1" || status=$?
    ((status == 0)) || fail "process $1 exited with status $status: $(cat "$app_err")"
}
# The hotkey reaches the X11 grab: it opens and closes the popup. The grab is
# taken once the bus has answered, a few milliseconds after start-up; a wide
# margin first.
x11_grab_works() {
    sleep 1
    hotkey
    popup_open
    hotkey
    popup_closed
}

step "the portal binds the shortcut: one request with the preferred trigger"
portal_start
app_start
xsession_wait_for grep -q '^BindShortcuts' "$portal_log" || fail "no BindShortcuts: $(cat "$portal_log")"
grep -q '^CreateSession handle_token=[A-Za-z0-9_]\+ session_handle_token=[A-Za-z0-9_]\+$' "$portal_log" ||
    fail "CreateSession without both tokens: $(cat "$portal_log")"
bind=$(grep '^BindShortcuts' "$portal_log")
[[ $(grep -c '^BindShortcuts' "$portal_log") == 1 ]] || fail "more than one BindShortcuts: $(cat "$portal_log")"
[[ $bind == *"known=yes id=show-history description=Show clipboard history preferred_trigger=LOGO+SHIFT+v" ]] ||
    fail "BindShortcuts: $bind"

step "Activated toggles the popup; the X11 grab is not taken"
fixture Activate show-history
popup_open
fixture Activate show-history
popup_closed
fixture Activate some-other-shortcut
sleep 0.5
popup_is_open && fail "another shortcut's activation opened the popup"
hotkey
sleep 0.5
popup_is_open && fail "Super+Shift+V was grabbed on the X display as well"
[[ ! -s $app_err ]] || fail "stderr: $(cat "$app_err")"

step "the desktop closes the session: one line, and the X11 grab takes over"
fixture CloseSession
xsession_wait_for grep -q . "$app_err" || fail "nothing said about the closed session"
[[ $(wc -l <"$app_err") == 1 ]] && grep -q 'closed the global shortcuts session; taking Super+Shift+V on the X display' "$app_err" ||
    fail "stderr: $(cat "$app_err")"
x11_grab_works
fixture Activate show-history
sleep 0.5
popup_is_open && fail "an activation of the closed session opened the popup"
app_quit
portal_stop

step "the portal leaves the bus: one line, and the X11 grab takes over"
portal_start
app_start
xsession_wait_for grep -q '^BindShortcuts' "$portal_log" || fail "no BindShortcuts: $(cat "$portal_log")"
sleep 0.5
portal_stop
xsession_wait_for grep -q . "$app_err" || fail "nothing said about the portal leaving"
[[ $(wc -l <"$app_err") == 1 ]] && grep -q 'portal left the session; taking Super+Shift+V on the X display' "$app_err" ||
    fail "stderr: $(cat "$app_err")"
x11_grab_works
app_quit

step "a portal that names its requests otherwise: the paths it returns are followed"
portal_start --legacy-requests
app_start
xsession_wait_for grep -q '^BindShortcuts.*known=yes id=show-history' "$portal_log" ||
    fail "no BindShortcuts in the session: $(cat "$portal_log")"
sleep 1  # the Response comes 100 ms after the reply: a wide margin
fixture Activate show-history
popup_open
fixture Activate show-history
popup_closed
[[ ! -s $app_err ]] || fail "stderr: $(cat "$app_err")"
app_quit
portal_stop

step "the user turns the shortcut down: one line, the X11 grab, the session closed"
portal_start --deny
app_start
xsession_wait_for grep -q . "$app_err" || fail "nothing said about the refusal"
[[ $(wc -l <"$app_err") == 1 ]] && grep -q 'turned down.*taking Super+Shift+V on the X display' "$app_err" ||
    fail "stderr: $(cat "$app_err")"
xsession_wait_for grep -q '^Close /org/freedesktop/portal/desktop/session/' "$portal_log" ||
    fail "the session was left open: $(cat "$portal_log")"
x11_grab_works
app_quit
portal_stop

step "a portal without GlobalShortcuts: the X11 grab, without a word"
portal_start --without-shortcuts
app_start
x11_grab_works
[[ ! -s $app_err ]] || fail "stderr: $(cat "$app_err")"
app_quit

step "the same in a Wayland session: one line naming GNOME's own way"
XDG_SESSION_TYPE=wayland app_start
xsession_wait_for grep -q . "$app_err" || fail "no hint in a Wayland session"
[[ $(wc -l <"$app_err") == 1 ]] && grep -q "Custom Shortcuts running 'stashbin --toggle'" "$app_err" ||
    fail "stderr: $(cat "$app_err")"
x11_grab_works
app_quit
portal_stop

step "KDE without its shortcut service: one line, and the X11 grab"
XDG_CURRENT_DESKTOP=KDE app_start
xsession_wait_for grep -q . "$app_err" || fail "nothing said about the missing service"
[[ $(wc -l <"$app_err") == 1 ]] && grep -q "KDE's global shortcut service.*taking Super+Shift+V on the X display" "$app_err" ||
    fail "stderr: $(cat "$app_err")"
x11_grab_works
app_quit
echo PASS
