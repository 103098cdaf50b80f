# Sourced by the end-to-end tests: the real stashbin binary on a private X
# server, driven only from outside (xclip, xdotool through XTEST) and checked
# through the windows on the server, the clipboard and the database file.
#
#   source "$(dirname "$0")/lib.sh"
#   e2e_session [--tray]          # Xvfb + openbox [+ trayer]; a fresh $HOME
#   app_start [HOME [ARGS...]]    # launches $STASHBIN [ARGS] with $HOME; sets $app_pid
#   copy_text TEXT                # puts TEXT on the clipboard (another client owns it)
#   wait_recorded TEXT            # until TEXT is the newest row of the history
#   popup_open / popup_closed     # until the popup window is / is no longer viewable
#
# Every wait gives up after 10 s (app_start: 30 s for the start-up); a failed
# check ends the test through fail.

set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../x11/xsession.sh"
source "$(dirname "${BASH_SOURCE[0]}")/../app_ready.sh"

STASHBIN=${1:?usage: $0 path/to/stashbin}
[[ -x "$STASHBIN" ]] || { echo "not an executable: $STASHBIN" >&2; exit 2; }

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

step() {
    echo "--- $*"
}

e2e_session() {
    xsession_start "$@"
    HOME=$(mktemp -d -p "$xsession_dir" home.XXXXXX)
    export HOME
    XDG_RUNTIME_DIR=$(mktemp -d -p "$xsession_dir" runtime.XXXXXX)
    export XDG_RUNTIME_DIR
    unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_SESSION_TYPE
    # A session bus that is not there: with no address at all, libdbus would
    # fork dbus-launch from inside the (multi-threaded) application, which
    # under AddressSanitizer can deadlock the child and hang the test.
    export DBUS_SESSION_BUS_ADDRESS="unix:path=$xsession_dir/no-session-bus"
}

# Starts another stashbin with the given home directory (default $HOME) and
# arguments, standard error to $xsession_dir/stashbin-<n>.err; sets app_pid
# and app_err.
app_count=0
app_start() {
    local home=${1:-$HOME}
    app_count=$((app_count + 1))
    app_err="$xsession_dir/stashbin-$app_count.err"
    HOME="$home" "$STASHBIN" "${@:2}" 2>"$app_err" &
    app_pid=$!
    xsession_pids+=("$app_pid")
    # The socket opens after the database: once it listens, both are there.
    app_wait_ready "$app_pid" "$app_err"
}

app_alive() {
    kill -0 "${1:-$app_pid}" 2>/dev/null
}

db() {
    sqlite3 -cmd ".timeout 5000" "$HOME/.stashbin/history.db" "$@"
}

# A read that takes no lock at all, for polling while the application may be
# writing: the store does not wait for locks, so a reader holding the file at
# the moment of a save makes that capture fail. Such a read may see a write
# half done; pollers simply try again.
db_nolock() {
    sqlite3 "file:$HOME/.stashbin/history.db?immutable=1" "$@" 2>/dev/null
}

newest_content() {
    db "SELECT content FROM clip_items ORDER BY id DESC LIMIT 1;"
}

copy_text() {
    printf '%s' "$1" | xclip -selection clipboard -i
}

clipboard() {
    xclip -o -selection clipboard
}

wait_recorded() {
    local text=$1
    xsession_wait_for sh -c '[ "$(sqlite3 "file:$1?immutable=1" "SELECT content FROM clip_items ORDER BY id DESC LIMIT 1;")" = "$2" ]' \
        _ "$HOME/.stashbin/history.db" "$text" ||
        fail "\"$text\" is not the newest entry; newest: \"$(newest_content)\""
}

wait_clipboard() {
    xsession_wait_for sh -c '[ "$(xclip -o -selection clipboard)" = "$1" ]' _ "$1" ||
        fail "clipboard holds \"$(clipboard)\", not \"$1\""
}

# The viewable popup windows (360x500, titled Stashbin) of process $1 (default:
# any stashbin).
popup_windows() {
    local w pid_args=()
    [[ -n "${1:-}" ]] && pid_args=(--pid "$1")
    for w in $(xdotool search --all --onlyvisible "${pid_args[@]}" --name '^Stashbin$' 2>/dev/null); do
        if xwininfo -id "$w" | grep -q 'Width: 360' && xwininfo -id "$w" | grep -q 'Height: 500'; then
            echo "$w"
        fi
    done
}

popup_is_open() {
    [[ -n "$(popup_windows "${1:-}")" ]]
}

popup_open() {
    xsession_wait_for popup_is_open "${1:-}" || fail "the popup did not open"
}

popup_closed() {
    xsession_wait_for eval '! popup_is_open '"${1:-}" || fail "the popup did not close"
}

# The tray icon window of process $1 once a tray host has docked it: a viewable
# stashbin window whose parent is not the root window.
tray_icon() {
    local w root
    root=$(xwininfo -root | awk '/Window id:/ {print $4}')
    for w in $(xdotool search --all --onlyvisible --pid "$1" --classname '^stashbin$' 2>/dev/null); do
        if ! xwininfo -children -id "$w" | grep -q "Parent window id: $root"; then
            echo "$w"
            return 0
        fi
    done
    return 1
}

wait_tray_icon() {
    xsession_wait_for tray_icon "$1" || fail "the tray icon of process $1 did not dock"
    tray_icon "$1"
}

click_window() {
    # Clicks the middle of window $1.
    local x y w h
    eval "$(xdotool getwindowgeometry --shell "$1")"
    x=$((X + WIDTH / 2))
    y=$((Y + HEIGHT / 2))
    xdotool mousemove "$x" "$y" click 1
}

hotkey() {
    xdotool key super+shift+v
}
