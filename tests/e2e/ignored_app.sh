#!/usr/bin/env bash
# A program named in IgnoredApps of the settings file: while its window is
# active, a copy is not recorded and its owner is asked for nothing but the
# list of targets; another program's copy is recorded. Taking the name out of
# the file (replaced as an editor does) is seen while Stashbin runs: the next
# copy from that program is recorded.
OWNER=${2:?usage: $0 path/to/stashbin path/to/selection_owner}
source "$(dirname "$0")/lib.sh"
e2e_session

settings="$HOME/.config/stashbin/stashbin.conf"
mkdir -p "$(dirname "$settings")"
printf '[General]\nIgnoredApps=ignoredTERM\n' >"$settings"
app_start

# Two terminals; the class of the active window is the source application.
xterm -class Ignoredterm -title ignored &
xsession_pids+=($!)
xterm -class Otherterm -title other &
xsession_pids+=($!)
# By title: the top-level window only, not xterm's inner one of the same class.
ignored=$(xdotool search --sync --onlyvisible --name '^ignored$' | head -n 1)
other=$(xdotool search --sync --onlyvisible --name '^other$' | head -n 1)

# Starts the fixture owner with TEXT, its output ("ready", then "asked
# TARGET" for each request) in $owner_log; returns once it owns the clipboard.
owner_count=0
own_clipboard() {
    owner_count=$((owner_count + 1))
    owner_log="$xsession_dir/owner-$owner_count.log"
    "$OWNER" --data-hex "$(printf '%s' "$1" | od -An -tx1 | tr -d ' \n')" --log-requests \
        >"$owner_log" 2>&1 &
    xsession_pids+=($!)
    xsession_wait_for grep -qx ready "$owner_log" || fail "the fixture owner did not take the clipboard"
}

# Asks again until the window manager has made it the active window.
activate() {
    xsession_wait_for sh -c 'xdotool windowactivate "$1"; [ "$(xdotool getactivewindow)" = "$1" ]' \
        _ "$1" || fail "window $1 did not become active"
}

step "a copy made while the ignored program is active is not read"
activate "$ignored"
own_clipboard "kept out"
xsession_wait_for grep -qx "asked TARGETS" "$owner_log" || fail "stashbin did not look at the copy at all"

step "another program's copy is recorded"
activate "$other"
copy_text "from the other terminal"
wait_recorded "from the other terminal"
# Captures run one after the other: the one before is over by now.
[[ "$(db "SELECT count(*) FROM clip_items WHERE content = 'kept out';")" == 0 ]] ||
    fail "the ignored program's copy was recorded"
[[ "$(grep '^asked ' "$owner_log" | sort -u)" == "asked TARGETS" ]] ||
    fail "the ignored program's owner was asked for: $(grep '^asked ' "$owner_log" | tr '\n' ' ')"
[[ "$(db "SELECT sourceApp FROM clip_items ORDER BY id DESC LIMIT 1;")" == Otherterm ]] ||
    fail "the copy's source application is not Otherterm"

step "the name taken out of the file: the next copy is recorded"
printf '[General]\nIgnoredApps=\n' >"$settings.new"
mv "$settings.new" "$settings"
activate "$ignored"
# The change reaches the capture thread within moments; each try is a new
# copy, and the first one after it is recorded.
recorded_ignored() {
    local text="no longer kept out $owner_count"
    own_clipboard "$text"
    xsession_wait_for sh -c '[ "$(sqlite3 "file:$1?immutable=1" "SELECT content FROM clip_items ORDER BY id DESC LIMIT 1;")" = "$2" ]' \
        _ "$HOME/.stashbin/history.db" "$text"
}
tries=0
until recorded_ignored; do
    tries=$((tries + 1))
    ((tries < 3)) || fail "copies in the no longer ignored program are still not recorded"
done
[[ "$(db "SELECT sourceApp FROM clip_items ORDER BY id DESC LIMIT 1;")" == Ignoredterm ]] ||
    fail "the copy's source application is not Ignoredterm"
grep -qx "asked UTF8_STRING" "$owner_log" || fail "the owner was not asked for the text"

app_alive || fail "stashbin exited: $(cat "$app_err")"
! grep -q "stashbin.conf" "$app_err" || fail "the file was complained about: $(cat "$app_err")"
echo PASS
