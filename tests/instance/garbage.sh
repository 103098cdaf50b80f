#!/usr/bin/env bash
# What no stashbin would send to the request socket (random bytes, an endless
# line, an unknown request, half a request, silence, a flood of connections)
# leaves the instance running and serving.
source "$(dirname "$0")/../e2e/lib.sh"
source "$(dirname "$0")/lib.sh"
[[ -x ${SOCKET_POKE:-} ]] || fail "SOCKET_POKE must name the socket_poke fixture"
e2e_session
app_start
socket=$(instance_socket)
for mode in junk long unknown half flood silent; do
    step "$mode"
    timeout 30 "$SOCKET_POKE" "$socket" "$mode" || fail "socket_poke $mode failed"
    app_alive || fail "stashbin exited after $mode: $(cat "$app_err")"
done

step "it still serves requests and records copies"
run_within 20 --toggle
((run_status == 0)) || fail "status $run_status: $run_err"
popup_open
run_within 20 --toggle
popup_closed
copy_text "after the garbage"
wait_recorded "after the garbage"
popup_is_open && fail "garbage opened the popup"
echo PASS
