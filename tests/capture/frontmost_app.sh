#!/usr/bin/env bash
# Runs the frontmost-application tests (the executable given as $1) on a
# private bare X server: no window manager, so the tests alone decide which
# window is active or focused.
set -euo pipefail
source "$(dirname "$0")/../x11/xsession.sh"
xsession_start --no-wm
"$1"
