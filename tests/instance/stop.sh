#!/usr/bin/env bash
# --quit, SIGTERM, SIGINT and SIGHUP end the instance with status 0, also
# while it is capturing an image; the history is intact, no partial image file
# is left, and the lock and socket are gone so the next start is the instance.
source "$(dirname "$0")/../e2e/lib.sh"
source "$(dirname "$0")/lib.sh"
e2e_session
image=$xsession_dir/big.png
convert -size 3840x2160 "gradient:#1d4e89-#f7b267" -fill white -pointsize 300 -annotate +400+1200 "Stop" "$image"

# Copies the big image and returns once its capture may have begun.
copy_big_image() {
    xclip -selection clipboard -t image/png -i "$image"
    sleep 0.3
}

step "--quit returns once the instance has ended, with status 0"
app_start
first=$app_pid
copy_text "kept"
wait_recorded "kept"
copy_big_image
run_within 60 --quit
((run_status == 0)) || fail "--quit: status $run_status: $run_err"
app_alive "$first" && fail "--quit returned while the instance still runs"
expect_exit_0 "$first"
data_consistent
[[ -z $(ls -A "$XDG_RUNTIME_DIR/stashbin") ]] || fail "left in the runtime directory: $(ls -A "$XDG_RUNTIME_DIR/stashbin")"
[[ $(db "SELECT content FROM clip_items WHERE isImage = 0;") == kept ]] || fail "the history lost its text"

step "--quit with none running"
run_within 20 --quit
((run_status == 0)) || fail "status $run_status: $run_err"
[[ $run_err == "Stashbin is not running" ]] || fail "message: $run_err"

for signal in TERM INT HUP; do
    step "SIG$signal while capturing an image"
    app_count=$((app_count + 1))
    app_err="$xsession_dir/stashbin-$app_count.err"
    # A background job of a script starts with SIGINT ignored; a user's
    # Ctrl-C reaches a program started in the foreground, as here.
    HOME=$HOME env --default-signal=INT "$STASHBIN" 2>"$app_err" &
    app_pid=$!
    xsession_pids+=("$app_pid")
    xsession_wait_for instance_listening || fail "no instance: $(cat "$app_err")"
    sleep 0.5
    copy_big_image
    kill -"$signal" "$app_pid"
    expect_exit_0 "$app_pid"
    data_consistent
    [[ -z $(ls -A "$XDG_RUNTIME_DIR/stashbin") ]] || fail "left in the runtime directory: $(ls -A "$XDG_RUNTIME_DIR/stashbin")"
done
echo "history: $(db "SELECT count(*) FROM clip_items WHERE isImage = 1;") images"
echo PASS
