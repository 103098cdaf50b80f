# Sourced by the tests that need a Wayland compositor. Starts a headless one
# with XWayland, exports WAYLAND_DISPLAY (an absolute path), XDG_RUNTIME_DIR
# and DISPLAY for the caller, and tears everything down when the caller exits.
# KWin runs with a session bus of its own, whose address is left in
# wayland_session_bus (not exported).
#
#   source tests/wayland/waylandsession.sh
#   wayland_session_start sway|kwin
#   wayland_run CMD...     # runs CMD as the session's clients run
#
# sway refuses to run as root: as root, it runs (with every client, through
# wayland_run) as an unprivileged user made for the tests. KWin's installed
# binary carries a file capability that a sandbox may not grant; a copy of it
# under the same name runs without one.

wayland_session_user=stashbin-wayland-test
wayland_session_pids=()
wayland_session_dir=""
wayland_session_as=()
wayland_session_bus=""

wayland_session_cleanup() {
    local pid i
    for pid in "${wayland_session_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    # A client whose compositor went away first may not get to its exit.
    for ((i = 0; i < 30; i++)); do
        for pid in "${wayland_session_pids[@]}"; do kill -0 "$pid" 2>/dev/null && break; pid=""; done
        [[ -z "$pid" ]] && break
        sleep 0.1
    done
    for pid in "${wayland_session_pids[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
    for pid in "${wayland_session_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    # wl-copy's background servers end by themselves with the compositor.
    [[ -n "$wayland_session_dir" ]] && rm -rf "$wayland_session_dir"
}

wayland_run() {
    "${wayland_session_as[@]}" "$@"
}

wayland_session_wait_for() {
    local i
    for ((i = 0; i < 150; i++)); do
        "$@" >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    return 1
}

wayland_session_start() {
    local compositor=$1
    wayland_session_dir=$(mktemp -d)
    chmod 755 "$wayland_session_dir"
    trap wayland_session_cleanup EXIT
    local runtime="$wayland_session_dir/runtime"
    mkdir -m 700 "$runtime"
    local socket=wayland-stashbin
    export XDG_RUNTIME_DIR="$runtime"
    export WAYLAND_DISPLAY="$runtime/$socket"
    unset DISPLAY XAUTHORITY

    case "$compositor" in
    sway)
        if [[ $(id -u) -eq 0 ]]; then
            id "$wayland_session_user" >/dev/null 2>&1 ||
                useradd --system --no-create-home --shell /usr/sbin/nologin "$wayland_session_user"
            chown "$wayland_session_user" "$runtime"
            wayland_session_as=(setpriv --reuid="$wayland_session_user"
                --regid="$(id -g "$wayland_session_user")" --clear-groups
                env HOME="$wayland_session_dir" XDG_RUNTIME_DIR="$runtime")
        fi
        printf 'xwayland force\n' >"$wayland_session_dir/sway.conf"
        # sway names its socket itself; it is linked to ours once it is up.
        # Not through wayland_run: $! must be sway's own pid, not a subshell's.
        WAYLAND_DISPLAY= WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
            "${wayland_session_as[@]}" sway -c "$wayland_session_dir/sway.conf" >"$wayland_session_dir/compositor.log" 2>&1 &
        wayland_session_pids+=($!)
        local i name=""
        for ((i = 0; i < 150; i++)); do
            name=$(cd "$runtime" && ls wayland-[0-9] 2>/dev/null | head -n1 || true)
            [[ -n "$name" ]] && break
            sleep 0.1
        done
        [[ -n "$name" ]] || { echo "waylandsession: sway did not start" >&2; cat "$wayland_session_dir/compositor.log" >&2; return 1; }
        export WAYLAND_DISPLAY="$runtime/$name"
        # XWayland's display is on the command line sway gives it.
        local xpid=""
        for ((i = 0; i < 150; i++)); do
            xpid=$(pgrep -n -u "$(wayland_run id -u)" -x Xwayland || true)
            [[ -n "$xpid" ]] && break
            sleep 0.1
        done
        [[ -n "$xpid" ]] || { echo "waylandsession: sway started no XWayland" >&2; return 1; }
        export DISPLAY=$(tr '\0' '\n' <"/proc/$xpid/cmdline" | grep -m1 '^:')
        ;;
    kwin)
        mkdir "$wayland_session_dir/bin"
        cp "$(command -v kwin_wayland)" "$wayland_session_dir/bin/kwin_wayland"
        # The session's one program writes what KWin gave it (and the
        # session bus's address, to bus.env) and waits; when it is killed,
        # KWin and the session bus end.
        local holder="$wayland_session_dir/holder.sh"
        printf '#!/bin/sh\necho "$DBUS_SESSION_BUS_ADDRESS" >"%s/bus.env"\necho "$$ DISPLAY=$DISPLAY XAUTHORITY=$XAUTHORITY" >"%s/x11.env.tmp"\nmv "%s/x11.env.tmp" "%s/x11.env"\nexec sleep infinity\n' \
            "$wayland_session_dir" "$wayland_session_dir" "$wayland_session_dir" "$wayland_session_dir" >"$holder"
        chmod +x "$holder"
        HOME="$wayland_session_dir" dbus-run-session -- "$wayland_session_dir/bin/kwin_wayland" \
            --virtual --xwayland --socket "$socket" --exit-with-session "$holder" \
            >"$wayland_session_dir/compositor.log" 2>&1 &
        wayland_session_pids+=($!)
        wayland_session_wait_for test -s "$wayland_session_dir/x11.env" ||
            { echo "waylandsession: kwin did not start" >&2; cat "$wayland_session_dir/compositor.log" >&2; return 1; }
        local line
        line=$(cat "$wayland_session_dir/x11.env")
        # Killing the holder ends the session; it goes first at the end.
        wayland_session_pids=("${line%% *}" "${wayland_session_pids[@]}")
        export DISPLAY=$(sed 's/^[0-9]* DISPLAY=\([^ ]*\).*/\1/' <<<"$line")
        local auth=$(sed 's/.*XAUTHORITY=//' <<<"$line")
        [[ -n "$auth" ]] && export XAUTHORITY="$auth"
        wayland_session_bus=$(cat "$wayland_session_dir/bus.env")
        ;;
    *)
        echo "waylandsession: unknown compositor $compositor" >&2
        return 1
        ;;
    esac
    wayland_session_wait_for wayland_run wl-copy --clear ||
        { echo "waylandsession: $compositor does not answer" >&2; return 1; }
    wayland_session_wait_for wayland_run xprop -root _NET_SUPPORTING_WM_CHECK ||
        { echo "waylandsession: XWayland on $DISPLAY does not answer" >&2; return 1; }
}
