#!/usr/bin/env bash
# Runs a program (the rest of the arguments) as a client of a private
# headless compositor ($1: sway or kwin) with XWayland.
set -euo pipefail
source "$(dirname "$0")/waylandsession.sh"
wayland_session_start "$1"
shift
wayland_run "$@"
