#!/usr/bin/env bash
# Runs the frontmost-application tests (the executable given as $1) on a
# private bare X server: no window manager, so the tests alone decide which
# window is active or focused.
set -euo pipefail

dir=$(mktemp -d)
# -noreset: the tests connect one after another; a server that resets when
# its last client leaves would refuse the next one meanwhile.
Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp -noreset 3>"$dir/display" >"$dir/xvfb.log" 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; rm -rf "$dir"' EXIT
for ((i = 0; i < 100; i++)); do
    [[ -s "$dir/display" ]] && break
    sleep 0.05
done
[[ -s "$dir/display" ]] || { echo "frontmost_app: Xvfb did not start" >&2; cat "$dir/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$dir/display")"
unset WAYLAND_DISPLAY XAUTHORITY
"$1"
