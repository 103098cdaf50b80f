#!/usr/bin/env bash
# The installed package at work: the stashbin command (by default the one in
# /usr/bin that the package put there) starts the installed application on a
# private X server with a tray host; the tray icon docks, a text copied in
# another client is recorded in the history, and the popup opens from the
# command, through the application's own request socket.
# Usage: installed_copy.sh [/usr/bin/stashbin]
# Not part of ctest: it needs the package installed (scripts/test-debian13
# installs it with apt in its Debian 13 and runs this).
source "$(dirname "$0")/../e2e/lib.sh" "${1:-/usr/bin/stashbin}"
e2e_session --tray
app_start

step "the installed application runs and docks its icon"
wait_tray_icon "$app_pid" >/dev/null
[[ $(readlink "/proc/$app_pid/exe") == /usr/libexec/stashbin/stashbin ]] ||
    fail "the running program is $(readlink "/proc/$app_pid/exe"), not the installed application"

step "a copy in another client is recorded"
copy_text "copied with the package installed"
wait_recorded "copied with the package installed"

step "the command opens the popup"
HOME=$HOME "$STASHBIN" --show
popup_open "$app_pid"

app_alive || fail "stashbin exited: $(cat "$app_err")"
echo PASS
