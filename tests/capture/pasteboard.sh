#!/usr/bin/env bash
# Runs the Qt clipboard tests (the executable given as $1) on a private X server.
set -euo pipefail
source "$(dirname "$0")/../x11/xsession.sh"
xsession_start
export XDG_RUNTIME_DIR=$(mktemp -d)
trap 'rm -rf "$XDG_RUNTIME_DIR"; xsession_cleanup' EXIT
"$@"
