#!/usr/bin/env bash
# Runs the capture benchmarks on a private X server with a window manager.
#   bench/capture/capture_bench.sh [BUILD_DIR] [benchmark arguments...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-"$here/../../build"}
shift || true
source "$here/../../tests/x11/xsession.sh"
xsession_start
export XDG_RUNTIME_DIR=$(mktemp -d)
trap 'rm -rf "$XDG_RUNTIME_DIR"; xsession_cleanup' EXIT
"$build/bench/capture/capture_bench" "$@"
