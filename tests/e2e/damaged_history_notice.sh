#!/usr/bin/env bash
# A damaged history is kept aside and a new one begins; the notice about it is
# a tray notification, which waits for a tray: started without a tray host,
# Stashbin records copies as usual, and the notice (Qt's balloon, a tooltip
# window of the application) appears once a tray host starts later.
source "$(dirname "$0")/lib.sh"
e2e_session

# The application's viewable tooltip windows: the balloon of a notification
# (no tooltip is shown otherwise: the pointer stays away from the icon).
balloons() {
    local w
    for w in $(xdotool search --all --onlyvisible --pid "$app_pid" --classname '^stashbin$' 2>/dev/null); do
        if xprop -id "$w" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q _NET_WM_WINDOW_TYPE_TOOLTIP; then
            echo "$w"
        fi
    done
}

has_balloon() {
    [[ -n "$(balloons)" ]]
}

step "a damaged history is kept aside and a new one begins"
mkdir -m 700 "$HOME/.stashbin"
head -c 8192 /dev/urandom >"$xsession_dir/damaged"
install -m 600 "$xsession_dir/damaged" "$HOME/.stashbin/history.db"
xdotool mousemove 20 780
app_start
grep -q 'stashbin: The history was damaged' "$app_err" || fail "no notice on stderr: $(cat "$app_err")"
kept=$(ls "$HOME/.stashbin/" | grep '^history\.db\.damaged-' || true)
[[ $(wc -l <<<"$kept") == 1 && -n "$kept" ]] || fail "the damaged history was not kept: $(ls "$HOME/.stashbin/")"
cmp -s "$xsession_dir/damaged" "$HOME/.stashbin/$kept" || fail "the kept history differs from the damaged one"
copy_text "recorded in the new history"
wait_recorded "recorded in the new history"

step "no tray: the notice waits"
has_balloon && fail "a notification was shown without a tray"

step "a tray appears: the notice is shown"
trayer --edge top --align right --widthtype request --height 24 --SetDockType true \
    --transparent false >"$xsession_dir/trayer-late.log" 2>&1 &
xsession_pids+=($!)
wait_tray_icon "$app_pid" >/dev/null
# The application looks for a tray once a second; Qt's balloon stays 10 s.
for ((i = 0; i < 150; i++)); do
    has_balloon && break
    sleep 0.1
done
has_balloon || fail "no notification appeared once the tray was there"

app_alive || fail "stashbin exited: $(cat "$app_err")"
echo PASS
