#!/usr/bin/env bash
# The capture thread of the real application against hostile, slow, short-lived
# and busy clipboard owners, on a private X server with a window manager and a
# tray: what each copy leaves in the history, and that the GUI keeps answering
# (the hotkey opens the popup within a bound) while the capture thread waits.
#
#   capture_worker.sh STASHBIN SELECTION_OWNER CLIP_FIXTURE GROUP
#   GROUP: owners | timing | lock | images
source "$(dirname "$0")/../e2e/lib.sh"
owner_fixture=${2:?selection owner fixture}
clip_fixture=${3:?clip fixture}
group=${4:?group}
here=$(cd "$(dirname "$0")" && pwd)

e2e_session --tray
bg_pids=()
cleanup_bg() {
    local pid
    for pid in "${bg_pids[@]}"; do kill -CONT "$pid" 2>/dev/null || true; kill "$pid" 2>/dev/null || true; done
    for pid in "${bg_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap 'cleanup_bg; xsession_cleanup' EXIT

now_ms() { echo $(($(date +%s%N) / 1000000)); }

# Checks the process's peak resident memory against a bound in MB. Under
# AddressSanitizer (its runtime linked in) freed memory is held in quarantine
# and shadowed, so the figure is printed but not judged there.
check_peak_memory() {
    local what=$1 bound=$2 hwm
    hwm=$(awk '/^VmHWM:/ {print int($2 / 1024)}' "/proc/$app_pid/status")
    echo "    $what: $hwm MB"
    if ldd "$STASHBIN" | grep -q libasan; then
        echo "    (instrumented build: memory not judged)"
        return 0
    fi
    ((hwm < bound)) || fail "the process peaked at $hwm MB"
}

row_count() { db_nolock "SELECT count(*) FROM clip_items;"; }

# hex(content) of the newest row.
newest_hex() { db_nolock "SELECT hex(content) FROM clip_items ORDER BY id DESC LIMIT 1;"; }

hex_of() { printf '%s' "$1" | od -An -v -tx1 | tr -d ' \n' | tr 'a-f' 'A-F'; }

# Starts a selection owner fixture in the background with the given options and
# waits until it owns the clipboard; sets owner_pid.
owner_start() {
    local out=$xsession_dir/owner-$RANDOM.out
    "$owner_fixture" "$@" >"$out" 2>/dev/null &
    owner_pid=$!
    bg_pids+=("$owner_pid")
    xsession_wait_for grep -qx ready "$out" || fail "the owner fixture did not take the clipboard"
}

# The GUI answers: the hotkey opens the popup within LIMIT ms (the capture
# thread is meant to be stuck meanwhile, for seconds), and closes it again.
gui_answers() {
    local what=$1 limit=${2:-1500} start
    start=$(now_ms)
    hotkey
    until popup_is_open "$app_pid"; do
        (($(now_ms) - start < limit)) || fail "$what: the popup did not open within $limit ms"
        sleep 0.02
    done
    echo "    popup open $(($(now_ms) - start)) ms after the hotkey ($what)"
    hotkey
    popup_closed "$app_pid"
}

# A plain copy after a scenario: recorded, so the capture thread is free again,
# and the history holds exactly N rows.
expect_rows_after_sentinel() {  # N
    local text="sentinel $RANDOM$RANDOM"
    copy_text "$text"
    wait_recorded "$text"
    [[ "$(row_count)" == "$1" ]] || fail "expected $1 rows, the history has $(row_count): $(db_nolock "SELECT id, hex(substr(content, 1, 16)) FROM clip_items;")"
}

stderr_lines() { grep -c "$1" "$app_err" || true; }
stderr_lines_reach() { (($(stderr_lines "$1") >= $2)); }

start_app() {
    app_start
    wait_tray_icon "$app_pid" >/dev/null
    # One opening builds what later openings reuse; the probes time later ones.
    hotkey
    popup_open "$app_pid"
    hotkey
    popup_closed "$app_pid"
}

group_owners() {
    start_app
    local rows=0

    step "an owner that never answers, then a stopped xclip: nothing recorded, the GUI answers"
    local unanswered
    unanswered=$(stderr_lines "did not answer in time")
    owner_start --silent
    sleep 0.2
    gui_answers "silent owner"
    # The capture thread waits for the silent owner: this copy is read after it.
    printf 'frozen' | xclip -quiet -selection clipboard -i >/dev/null 2>&1 &
    local frozen=$!
    bg_pids+=("$frozen")
    xsession_wait_for sh -c '[ "$(xclip -o -selection clipboard)" = frozen ]' || fail "xclip did not take the clipboard"
    kill -STOP "$frozen"
    gui_answers "silent owner, then stopped xclip"
    # Both reads give up at their deadlines, the second after the first; a
    # copy made before then would be read in place of the stopped one.
    xsession_wait_for stderr_lines_reach "did not answer in time" $((unanswered + 2)) ||
        fail "the two unanswered copies were not told: $(cat "$app_err")"
    gui_answers "stopped xclip"
    expect_rows_after_sentinel $((rows += 1))
    kill -CONT "$frozen" 2>/dev/null || true
    # Each lost copy is told once, with its reason and without its content.
    [[ "$(stderr_lines "did not answer in time")" == $((unanswered + 2)) ]] ||
        fail "the two unanswered copies were not told once each: $(cat "$app_err")"
    if grep -q frozen "$app_err"; then fail "copied content reached stderr"; fi

    step "an INCR owner that drips past the overall deadline: nothing recorded, the GUI answers"
    owner_start --incr 1000 --size 16000 --chunk-delay-ms 800
    sleep 1
    gui_answers "slow drip, 1 s in"
    sleep 3
    gui_answers "slow drip, 4 s in"
    sleep 6.5  # past the 10 s a read may take
    expect_rows_after_sentinel $((rows += 1))

    step "an INCR owner that announces less than it sends: all of it recorded"
    owner_start --incr 1000 --size 5000 --incr-header 10
    wait_recorded "$(head -c 5000 < <(yes abcdefghijklmnopqrstuvwxyz | tr -d '\n'))"
    rows=$((rows + 1))

    step "an INCR header over the size cap: nothing recorded, one line on stderr"
    local before
    before=$(stderr_lines "over the size limit")
    owner_start --incr 1000 --size 5000 --incr-header 1000000000
    sleep 0.5
    expect_rows_after_sentinel $((rows += 1))
    [[ "$(stderr_lines "over the size limit")" == $((before + 1)) ]] || fail "the refused copy was not reported once: $(cat "$app_err")"

    step "an owner that quits mid-transfer: nothing recorded"
    owner_start --incr 1000 --size 5000 --exit-after-chunks 2 --chunk-delay-ms 100
    sleep 1
    expect_rows_after_sentinel $((rows += 1))

    step "a copy over the size cap (140 MB from xclip): nothing recorded, one line without content"
    before=$(stderr_lines "over the size limit")
    head -c 140000000 /dev/zero | tr '\0' 'q' | xclip -selection clipboard -i >/dev/null 2>&1
    gui_answers "140 MB copy"
    # The sentinel waits for the capture to give up: a copy made while a read
    # runs ends it, and the replaced copy is not reported.
    local i
    for ((i = 0; i < 300; i++)); do
        stderr_lines_reach "over the size limit" $((before + 1)) && break
        sleep 0.1
    done
    expect_rows_after_sentinel $((rows += 1))
    [[ "$(stderr_lines "over the size limit")" == $((before + 1)) ]] || fail "the copy over the cap was not reported once"
    if grep -q qqqq "$app_err"; then fail "copied content reached stderr"; fi
    check_peak_memory "peak resident memory so far" 200

    step "text offered as STRING only is Latin-1"
    owner_start --target STRING --type STRING --data-hex 4772fcdf6520a9
    wait_recorded "Grüße ©"
    rows=$((rows + 1))

    step "invalid UTF-8: each bad byte becomes U+FFFD"
    owner_start --data-hex 61ff62
    xsession_wait_for sh -c '[ "$(sqlite3 "file:$1?immutable=1" "SELECT hex(content) FROM clip_items ORDER BY id DESC LIMIT 1;")" = 61EFBFBD62 ]' \
        _ "$HOME/.stashbin/history.db" || fail "invalid UTF-8 recorded as $(newest_hex)"
    rows=$((rows + 1))

    step "a NUL byte is kept"
    owner_start --data-hex 6100620a
    xsession_wait_for sh -c '[ "$(sqlite3 "file:$1?immutable=1" "SELECT hex(CAST(content AS BLOB)) FROM clip_items ORDER BY id DESC LIMIT 1;")" = 6100620A ]' \
        _ "$HOME/.stashbin/history.db" || fail "text with a NUL recorded as $(newest_hex)"
    rows=$((rows + 1))
    expect_rows_after_sentinel $((rows += 1))

    app_alive || fail "stashbin exited: $(cat "$app_err")"
}

group_timing() {
    start_app
    step "a program that copies and quits 30 ms later: captured 10 of 10"
    local i
    for i in $(seq 1 10); do
        "$clip_fixture" copy-and-exit "short-lived $i" 30 || fail "the fixture failed"
        sleep 0.7
    done
    sleep 0.5
    local caught
    caught=$(db_nolock "SELECT count(*) FROM clip_items WHERE content LIKE 'short-lived %';")
    echo "    captured $caught of 10"
    [[ "$caught" == 10 ]] || fail "captured $caught of 10: $(db_nolock "SELECT content FROM clip_items;")"

    step "100 copies at 50 Hz: at most 2 captures a second, the last copy among them"
    local start end
    start=$(now_ms)
    "$clip_fixture" burst 100 50 "burst " 4000 &
    bg_pids+=($!)
    wait_recorded "burst 99"
    end=$(now_ms)
    local captures span
    captures=$(db_nolock "SELECT count(*) FROM clip_items WHERE content LIKE 'burst %';")
    span=$((end - start))
    echo "    $captures captures over $span ms"
    ((captures >= 2)) || fail "only $captures captures of the burst"
    # One capture at once, then at most one per half second while it lasts.
    ((captures <= 2 + span / 500)) || fail "$captures captures in $span ms"
    app_alive || fail "stashbin exited: $(cat "$app_err")"
}

group_lock() {
    start_app
    local db_file=$HOME/.stashbin/history.db i

    step "another connection holds the write lock for 3 s while 5 copies are made"
    { echo "BEGIN IMMEDIATE;"; sleep 3; echo "COMMIT;"; } | sqlite3 "$db_file" &
    local locker=$!
    bg_pids+=("$locker")
    sleep 0.3
    for i in 1 2 3 4 5; do
        copy_text "while locked $i"
        sleep 0.6
    done
    wait "$locker" || fail "the locking shell failed"
    wait_recorded "while locked 5"
    [[ "$(db "SELECT group_concat(content, ',') FROM (SELECT content FROM clip_items ORDER BY id);")" == \
        "while locked 1,while locked 2,while locked 3,while locked 4,while locked 5" ]] ||
        fail "history holds: $(db "SELECT content FROM clip_items ORDER BY id;")"

    step "a reader polls every 50 ms during 60 copies: all 60 stored"
    local polls=$xsession_dir/polls
    (while :; do
        sqlite3 "$db_file" "SELECT count(*) FROM clip_items;" >/dev/null 2>&1 || true
        echo >>"$polls"
        sleep 0.05
    done) &
    local reader=$!
    bg_pids+=("$reader")
    for i in $(seq 1 60); do
        copy_text "polled $i"
        sleep 0.55
    done
    wait_recorded "polled 60"
    kill "$reader"
    wait "$reader" 2>/dev/null || true
    echo "    the reader polled $(wc -l <"$polls") times"
    local stored
    stored=$(db "SELECT count(DISTINCT content) FROM clip_items WHERE content LIKE 'polled %';")
    [[ "$stored" == 60 && "$(db "SELECT count(*) FROM clip_items;")" == 65 ]] ||
        fail "$stored of 60 stored; rows: $(db "SELECT count(*) FROM clip_items;")"
    if grep -q "not added to the history" "$app_err"; then fail "a copy was dropped: $(cat "$app_err")"; fi
    app_alive || fail "stashbin exited: $(cat "$app_err")"
}

group_images() {
    local huge=$xsession_dir/huge.png liar=$xsession_dir/liar.png
    python3 "$here/make_png.py" huge "$huge"
    python3 "$here/make_png.py" liar "$liar"
    start_app
    local name file rows=0
    for name in huge liar; do
        file=$xsession_dir/$name.png
        step "$name PNG ($(stat -c %s "$file") bytes): stored as it came, the GUI answers"
        xclip -selection clipboard -t image/png -i "$file" >/dev/null 2>&1
        rows=$((rows + 1))
        xsession_wait_for sh -c '[ "$(sqlite3 "file:$1?immutable=1" "SELECT count(*) FROM clip_items WHERE isImage = 1;")" = "$2" ]' \
            _ "$HOME/.stashbin/history.db" "$rows" || fail "the $name image was not recorded"
        cmp -s "$file" "$(db "SELECT imagePath FROM clip_items WHERE isImage = 1 ORDER BY id DESC LIMIT 1;")" ||
            fail "the $name image was not stored as it came"
        gui_answers "$name image in the history"
    done

    step "the Images tab shows both: the GUI answers, memory stays bounded"
    hotkey
    popup_open "$app_pid"
    xdotool key Right Right  # All, Pinned, Images
    sleep 1
    local start
    start=$(now_ms)
    hotkey
    while popup_is_open "$app_pid"; do
        (($(now_ms) - start < 1500)) || fail "the popup on the Images tab did not close within 1500 ms"
        sleep 0.02
    done
    echo "    popup on the Images tab closed $(($(now_ms) - start)) ms after the hotkey"
    gui_answers "after the Images tab"
    check_peak_memory "peak resident memory" 200
    app_alive || fail "stashbin exited: $(cat "$app_err")"
}

case "$group" in
    owners | timing | lock | images) "group_$group" ;;
    *) echo "unknown group: $group" >&2; exit 2 ;;
esac
echo PASS
