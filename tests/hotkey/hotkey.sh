#!/usr/bin/env bash
# Runs the hotkey grab's tests (the executable given as $1) on a private X
# server with a window manager.
set -euo pipefail
source "$(dirname "$0")/../x11/xsession.sh"
xsession_start
"$1"
