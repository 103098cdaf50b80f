#!/usr/bin/env bash
# Runs the clipboard reader's tests (the executable given as $1) on a bare
# private X server: no window manager, nothing else owning the clipboard.
set -euo pipefail
source "$(dirname "$0")/../x11/xsession.sh"
xsession_start --no-wm
"$@"
