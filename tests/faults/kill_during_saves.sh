#!/usr/bin/env bash
# SIGKILL at random moments while texts and large images are being captured.
# After every restart: the database is intact, every row that was visible
# before the kill is still there, and once the start-up sweep has run the
# image folder holds no temporary or orphaned file and every image row names
# a whole PNG.
source "$(dirname "$0")/../e2e/lib.sh"
source "$(dirname "$0")/lib_faults.sh"
kills=${STASHBIN_KILLS:-30}

e2e_session
work=$xsession_dir/work
make_pngs "$work/png" 4 900

# Copies a text and a large image in turn, as fast as the capture takes them.
copier_pid=""
copier_start() {
    (
        n=0
        while true; do
            n=$((n + 1))
            copy_text "copy $n $RANDOM"
            sleep 0.3
            copy_png "$work/png/$((n % 4 + 1)).png"
            sleep 0.6
        done
    ) >/dev/null 2>&1 &
    copier_pid=$!
}
copier_stop() {
    kill "$copier_pid" 2>/dev/null || true
    wait "$copier_pid" 2>/dev/null || true
}

leftovers=0 kills_with_leftovers=0 during_write=0
app_start
for ((k = 1; k <= kills; k++)); do
    t0=$SECONDS
    copier_start
    sleep 0.5
    # What a reader sees committed now must survive the kill that follows.
    # (Taken before the wait below: a reader's lock makes a save fail.)
    before=$(db "SELECT id, content, IFNULL(imagePath, '') FROM clip_items ORDER BY id;")
    if ((k % 2)); then
        # At a random moment.
        sleep "$(awk -v r=$RANDOM 'BEGIN { printf "%.2f", 0.5 + 1.5 * r / 32768 }')"
    else
        # While an image file is being written, when that can be seen in time.
        for ((i = 0; i < 300; i++)); do
            compgen -G "$HOME/.stashbin/images/.*.png.part" >/dev/null && break
            sleep 0.01
        done
        ((i < 300)) && during_write=$((during_write + 1))
    fi
    kill -KILL "$app_pid"
    wait "$app_pid" 2>/dev/null || true
    copier_stop

    # Counted without a lock: recovering the database is the application's job.
    stray=$(stray_image_files db_nolock | wc -l)
    if ((stray > 0)); then
        leftovers=$((leftovers + stray))
        kills_with_leftovers=$((kills_with_leftovers + 1))
    fi

    t1=$SECONDS
    app_start
    capture_marker "marker $k"
    t2=$SECONDS
    [[ $(integrity) == ok ]] || fail "kill $k: integrity check: $(integrity)"
    after=$(db "SELECT id, content, IFNULL(imagePath, '') FROM clip_items ORDER BY id;")
    missing=$(comm -23 <(echo "$before" | sort) <(echo "$after" | sort) | grep -c . || true)
    ((missing == 0)) || fail "kill $k: $missing rows seen before the kill are gone"
    [[ -z "$(stray_image_files)" ]] || fail "kill $k: left after the sweep: $(stray_image_files | tr '\n' ' ')"
    [[ -z "$(broken_image_rows)" ]] || fail "kill $k: rows naming no whole PNG: $(broken_image_rows)"
    app_alive || fail "kill $k: the restarted application died: $(cat "$app_err")"
    echo "kill $k: $stray stray files before restart, $((t1 - t0)) s to the kill, $((t2 - t1)) s to restart, $((SECONDS - t2)) s to check"
done
app_stop

images=$(db "SELECT COUNT(*) FROM clip_items WHERE isImage = 1;")
texts=$(db "SELECT COUNT(*) FROM clip_items WHERE isImage = 0;")
echo "ok: $kills kills ($during_write seen writing an image file); $texts texts and $images images kept;" \
    "$leftovers stray image files after $kills_with_leftovers of the kills, all swept at restart"
