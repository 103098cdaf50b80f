# Sourced by the tests that cross the X11 boundary. Starts a private X server on
# a free display with a window manager (and, on request, a tray host), exports
# DISPLAY for the caller, and tears everything down when the caller exits.
#
#   source tests/x11/xsession.sh
#   xsession_start [--tray]      # Xvfb 1280x800 + openbox [+ trayer]
#   xsession_start --no-wm       # Xvfb alone: the caller decides what is active
#   ... run clients against $DISPLAY ...
#
# Also: xsession_wait_for CMD... retries a command for up to 10 s.

xsession_pids=()
xsession_dir=""

xsession_cleanup() {
    local pid
    for pid in "${xsession_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${xsession_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    [[ -n "$xsession_dir" ]] && rm -rf "$xsession_dir"
}

xsession_wait_for() {
    local i
    for ((i = 0; i < 100; i++)); do
        "$@" >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    return 1
}

xsession_start() {
    local with_tray=0 with_wm=1
    [[ "${1:-}" == "--tray" ]] && with_tray=1
    [[ "${1:-}" == "--no-wm" ]] && with_wm=0
    xsession_dir=$(mktemp -d)
    trap xsession_cleanup EXIT

    # -displayfd lets the server pick a free display number and tell us;
    # -noreset keeps it up between clients that connect one after another.
    Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$xsession_dir/display" \
        >"$xsession_dir/xvfb.log" 2>&1 &
    xsession_pids+=($!)
    local i
    for ((i = 0; i < 100; i++)); do
        [[ -s "$xsession_dir/display" ]] && break
        sleep 0.05
    done
    [[ -s "$xsession_dir/display" ]] || { echo "xsession: Xvfb did not start" >&2; cat "$xsession_dir/xvfb.log" >&2; return 1; }
    export DISPLAY=":$(head -n1 "$xsession_dir/display")"
    unset WAYLAND_DISPLAY XAUTHORITY

    ((with_wm)) || return 0
    openbox --sm-disable >"$xsession_dir/openbox.log" 2>&1 &
    xsession_pids+=($!)
    # The window manager is up once it has set _NET_SUPPORTING_WM_CHECK.
    xsession_wait_for sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"' ||
        { echo "xsession: openbox did not start" >&2; return 1; }

    if ((with_tray)); then
        trayer --edge top --align right --widthtype request --height 24 --SetDockType true \
            --transparent false >"$xsession_dir/trayer.log" 2>&1 &
        xsession_pids+=($!)
        xsession_wait_for sh -c "xprop -root | grep -q _NET_SYSTEM_TRAY || xwininfo -root -tree | grep -qi trayer" ||
            { echo "xsession: trayer did not start" >&2; return 1; }
    fi
}
