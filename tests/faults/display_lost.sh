#!/usr/bin/env bash
# The X server goes away under a running Stashbin while copies are being
# saved. Qt's X11 plugin then ends the process with exit(); Stashbin must stop
# its own threads before anything is torn down under them: the process ends
# with status 1, not by a signal, with no sanitizer report, and the history
# passes SQLite's integrity check with every row it had committed before.
# (What the capture makes of a transfer cut short by the server's end is the
# capture tests' business, not checked here.)
source "$(dirname "$0")/../e2e/lib.sh"
source "$(dirname "$0")/lib_faults.sh"
rounds=${STASHBIN_DISPLAY_ROUNDS:-3}

for ((round = 1; round <= rounds; round++)); do
    step "round $round"
    e2e_session
    work=$xsession_dir/work
    make_pngs "$work/png" 2 700
    app_start
    capture_marker "marker $round"
    before=$(db "SELECT id FROM clip_items ORDER BY id;")

    # Copies in flight, texts and images, while the server is killed.
    (
        n=0
        while true; do
            n=$((n + 1))
            copy_text "copy $n $RANDOM"
            copy_png "$work/png/$((n % 2 + 1)).png"
        done
    ) >/dev/null 2>&1 &
    copier_pid=$!
    sleep "$(awk -v r=$RANDOM 'BEGIN { printf "%.2f", 1 + r / 32768 }')"
    kill -KILL "${xsession_pids[0]}"  # Xvfb, started first

    for ((i = 0; i < 300; i++)); do
        app_alive || break
        sleep 0.1
    done
    app_alive && fail "still running 30 s after the display went away: $(cat "$app_err")"
    status=0
    wait "$app_pid" || status=$?
    kill "$copier_pid" 2>/dev/null || true
    wait "$copier_pid" 2>/dev/null || true

    ((status < 128)) || fail "ended by signal $((status - 128)): $(cat "$app_err")"
    ((status == 1)) || fail "exit status $status, not 1: $(cat "$app_err")"
    if grep -E 'AddressSanitizer|LeakSanitizer|ThreadSanitizer|runtime error' "$app_err"; then
        fail "a sanitizer report"
    fi
    [[ $(integrity) == ok ]] || fail "integrity check: $(integrity)"
    after=$(db "SELECT id FROM clip_items ORDER BY id;")
    missing=$(comm -23 <(echo "$before" | sort) <(echo "$after" | sort) | grep -c . || true)
    ((missing == 0)) || fail "$missing committed rows are gone"
    echo "round $round: exit status $status, $(db "SELECT COUNT(*) FROM clip_items;") rows"

    trap - EXIT
    xsession_cleanup
    xsession_pids=()
done
echo "PASS"
