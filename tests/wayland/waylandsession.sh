# Sourced by the tests that need a Wayland compositor. Starts a headless one
# with XWayland, exports WAYLAND_DISPLAY (an absolute path), XDG_RUNTIME_DIR
# and DISPLAY (and XAUTHORITY where XWayland wants one) for the caller, sets
# wayland_session_bus to the session bus's address (KWin and mutter run on a
# private one), and tears everything down when the caller exits.
#
#   source tests/wayland/waylandsession.sh
#   wayland_session_start sway|kwin|mutter [path/to/mutter_keyboard]
#   wayland_run CMD...     # runs CMD as the session's clients run
#   wayland_type KEY...    # types keys (Down, Return...) through the compositor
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
wayland_session_compositor=""
wayland_session_keys=""  # the mutter keyboard's input, an open descriptor

wayland_session_cleanup() {
    local pid i all=()
    [[ -n "$wayland_session_keys" ]] && exec {wayland_session_keys}>&-
    # With their children: the bus daemon of a dbus-run-session told to end
    # together with its compositor would outlive it.
    for pid in "${wayland_session_pids[@]}"; do
        all+=("$pid" $(pgrep -P "$pid" 2>/dev/null || true))
    done
    for pid in "${all[@]}"; do kill "$pid" 2>/dev/null || true; done
    # A client whose compositor went away first may not get to its exit.
    for ((i = 0; i < 30; i++)); do
        for pid in "${all[@]}"; do kill -0 "$pid" 2>/dev/null && break; pid=""; done
        [[ -z "$pid" ]] && break
        sleep 0.1
    done
    for pid in "${all[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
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

# The program a compositor runs as its session ($wayland_session_holder): it
# writes what it was given and waits; when it is killed, the compositor and its
# session bus end.
wayland_session_write_holder() {
    wayland_session_holder="$wayland_session_dir/holder.sh"
    printf '#!/bin/sh\necho "$$ DISPLAY=$DISPLAY XAUTHORITY=$XAUTHORITY BUS=$DBUS_SESSION_BUS_ADDRESS" >"%s/x11.env.tmp"\nmv "%s/x11.env.tmp" "%s/x11.env"\nexec sleep infinity\n' \
        "$wayland_session_dir" "$wayland_session_dir" "$wayland_session_dir" >"$wayland_session_holder"
    chmod +x "$wayland_session_holder"
}

wayland_session_read_holder() {
    local line
    line=$(cat "$wayland_session_dir/x11.env")
    # Killing the holder ends the session; it goes first at the end.
    wayland_session_pids=("${line%% *}" "${wayland_session_pids[@]}")
    export DISPLAY=$(sed 's/^[0-9]* DISPLAY=\([^ ]*\).*/\1/' <<<"$line")
    local auth=$(sed 's/.*XAUTHORITY=\([^ ]*\).*/\1/' <<<"$line")
    [[ -n "$auth" ]] && export XAUTHORITY="$auth"
    wayland_session_bus=$(sed 's/.*BUS=//' <<<"$line")
}

wayland_type() {
    case "$wayland_session_compositor" in
    sway)
        # Each wtype brings a virtual keyboard with a keymap of its own, and
        # XWayland's clients lose the first key that comes with a new keymap:
        # a Shift goes first, and the keys a moment later.
        local args=(-M shift -m shift -s 300) key
        for key in "$@"; do args+=(-k "$key"); done
        wayland_run wtype "${args[@]}"
        ;;
    mutter)
        local out="$wayland_session_dir/keyboard.out" before
        before=$(grep -c '^typed' "$out" || true)
        printf '%s\n' "$@" >&"$wayland_session_keys"
        wayland_session_wait_for sh -c '[ "$(grep -c "^typed" "$1")" -ge "$2" ]' _ "$out" "$((before + $#))" ||
            { echo "waylandsession: mutter did not take the keys" >&2; cat "$out" >&2; return 1; }
        ;;
    *)
        echo "waylandsession: no way to type keys through $wayland_session_compositor" >&2
        return 1
        ;;
    esac
}

wayland_session_start() {
    local compositor=$1
    wayland_session_compositor=$compositor
    wayland_session_dir=$(mktemp -d)
    chmod 755 "$wayland_session_dir"
    trap wayland_session_cleanup EXIT
    local runtime="$wayland_session_dir/runtime"
    mkdir -m 700 "$runtime"
    local socket=wayland-stashbin
    export XDG_RUNTIME_DIR="$runtime"
    export WAYLAND_DISPLAY="$runtime/$socket"
    unset DISPLAY XAUTHORITY
    # KWin's and mutter's XWayland put their sockets there, and a fresh system
    # has the directory only once an X server has run. mutter makes it itself
    # when it is missing, but under the umask (not world-writable), and then
    # refuses it.
    [[ -d /tmp/.X11-unix ]] || mkdir -m 1777 /tmp/.X11-unix 2>/dev/null || true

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
        # XWayland's display is on the command line sway gives it. Several
        # sessions may run at once as the same user: this one's XWayland is
        # the one that inherited its runtime directory.
        local xpid="" pid
        for ((i = 0; i < 150; i++)); do
            for pid in $(pgrep -u "$(wayland_run id -u)" -x Xwayland || true); do
                tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "XDG_RUNTIME_DIR=$runtime" && xpid=$pid
            done
            [[ -n "$xpid" ]] && break
            sleep 0.1
        done
        [[ -n "$xpid" ]] || { echo "waylandsession: sway started no XWayland" >&2; return 1; }
        export DISPLAY=$(tr '\0' '\n' <"/proc/$xpid/cmdline" | grep -m1 '^:')
        ;;
    kwin)
        mkdir "$wayland_session_dir/bin"
        cp "$(command -v kwin_wayland)" "$wayland_session_dir/bin/kwin_wayland"
        wayland_session_write_holder
        # KDE's service cache for the session's data directories (XDG_DATA_DIRS
        # as the caller set it), as a Plasma login builds it: KWin looks up in
        # it which desktop entry grants a client its restricted protocols.
        # The cache takes in the applications an applications menu names;
        # Plasma brings its own menu file (Plasma 5's frameworks a fallback),
        # this session one that names them all.
        local sycoca
        mkdir -p "$wayland_session_dir/xdg/menus"
        cat >"$wayland_session_dir/xdg/menus/applications.menu" <<'MENU'
<!DOCTYPE Menu PUBLIC "-//freedesktop//DTD Menu 1.0//EN" "http://www.freedesktop.org/standards/menu-spec/1.0/menu.dtd">
<Menu><Name>Applications</Name><DefaultAppDirs/><DefaultDirectoryDirs/><Include><All/></Include></Menu>
MENU
        export XDG_CONFIG_DIRS="$wayland_session_dir/xdg:${XDG_CONFIG_DIRS:-/etc/xdg}"
        sycoca=$(command -v kbuildsycoca6 || command -v kbuildsycoca5 || true)
        if [[ -n $sycoca ]]; then
            HOME="$wayland_session_dir" QT_QPA_PLATFORM=offscreen "$sycoca" --noincremental \
                >"$wayland_session_dir/sycoca.log" 2>&1 ||
                { echo "waylandsession: $sycoca failed" >&2; cat "$wayland_session_dir/sycoca.log" >&2; return 1; }
        fi
        HOME="$wayland_session_dir" dbus-run-session -- "$wayland_session_dir/bin/kwin_wayland" \
            --virtual --xwayland --socket "$socket" --exit-with-session "$wayland_session_holder" \
            >"$wayland_session_dir/compositor.log" 2>&1 &
        wayland_session_pids+=($!)
        wayland_session_wait_for test -s "$wayland_session_dir/x11.env" ||
            { echo "waylandsession: kwin did not start" >&2; cat "$wayland_session_dir/compositor.log" >&2; return 1; }
        wayland_session_read_holder
        ;;
    mutter)
        # Headless, on one virtual monitor; XWayland starts with it. Its seat
        # has no keyboard until a RemoteDesktop session adds one (see
        # MutterKeyboardFixture.cpp).
        wayland_session_write_holder
        HOME="$wayland_session_dir" dbus-run-session -- mutter --headless --wayland \
            --virtual-monitor 1280x800 --wayland-display "$socket" -- "$wayland_session_holder" \
            >"$wayland_session_dir/compositor.log" 2>&1 &
        wayland_session_pids+=($!)
        wayland_session_wait_for test -s "$wayland_session_dir/x11.env" ||
            { echo "waylandsession: mutter did not start" >&2; cat "$wayland_session_dir/compositor.log" >&2; return 1; }
        wayland_session_read_holder
        # The seat's keyboard, for the whole session: without one, mutter
        # gives wl-copy no focus to set the clipboard with.
        local keyboard=${2:?waylandsession: mutter needs the mutter_keyboard fixture}
        mkfifo "$wayland_session_dir/keys"
        DBUS_SESSION_BUS_ADDRESS="$wayland_session_bus" "$keyboard" \
            <"$wayland_session_dir/keys" >"$wayland_session_dir/keyboard.out" 2>&1 &
        wayland_session_pids=("$!" "${wayland_session_pids[@]}")
        exec {wayland_session_keys}>"$wayland_session_dir/keys"
        wayland_session_wait_for grep -q '^ready' "$wayland_session_dir/keyboard.out" ||
            { echo "waylandsession: no keyboard on mutter" >&2; cat "$wayland_session_dir/keyboard.out" >&2; return 1; }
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
