#!/usr/bin/env bash
# A full disk: ~/.stashbin on a small tmpfs, filled while texts and images are
# copied, then freed, twice. No crash, the database stays intact, nothing is
# saved while the disk is full and no row names a partial file, the user is
# told once per episode, and saving resumes by itself once space is back.
#
# Mounting needs root: the test runs in a private mount namespace (the mount
# goes with it) and is skipped (exit 77) where it cannot make one.
if [[ -z "${STASHBIN_PRIVATE_MOUNTS:-}" ]]; then
    if [[ $(id -u) -ne 0 ]] || ! unshare --mount --propagation private true 2>/dev/null; then
        echo "SKIP: a small tmpfs for ~/.stashbin needs root and a mount namespace"
        exit 77
    fi
    STASHBIN_PRIVATE_MOUNTS=1 exec unshare --mount --propagation private bash "$0" "$@"
fi
source "$(dirname "$0")/../e2e/lib.sh"
source "$(dirname "$0")/lib_faults.sh"

e2e_session
make_pngs "$xsession_dir/png" 8 64
mkdir -p "$HOME/.stashbin"
mount -t tmpfs -o size=2m,mode=0700 tmpfs "$HOME/.stashbin"
trap 'umount -l "$HOME/.stashbin" 2>/dev/null; xsession_cleanup' EXIT

fill_disk() {
    dd if=/dev/zero of="$HOME/.stashbin/filler" bs=4096 >/dev/null 2>&1 || true
}
free_disk() {
    rm -f "$HOME/.stashbin/filler"
}
reports() {
    grep -c "disk is full" "$app_err" || true
}
newest_is_image() {
    [[ "$(db_nolock "SELECT isImage FROM clip_items ORDER BY id DESC LIMIT 1;")" == 1 ]]
}

app_start
capture_marker "before"
png=0
for episode in 1 2; do
    step "episode $episode: the disk fills while texts and images are copied"
    rows=$(db "SELECT COUNT(*) FROM clip_items;")
    fill_disk
    for i in 1 2 3; do
        copy_text "copied on a full disk $episode.$i"
        sleep 1
        png=$((png + 1))
        copy_png "$xsession_dir/png/$png.png"
        sleep 1.2
    done
    app_alive || fail "the application ended: $(cat "$app_err")"
    [[ $(reports) -eq $episode ]] || fail "$(reports) full-disk reports after episode $episode: $(cat "$app_err")"
    [[ $(db "SELECT COUNT(*) FROM clip_items;") -eq $rows ]] || fail "rows were saved on a full disk"
    [[ -z "$(stray_image_files)" ]] || fail "partial files left: $(stray_image_files)"
    [[ $(integrity) == ok ]] || fail "integrity check: $(integrity)"

    step "episode $episode: space is freed, saving resumes"
    free_disk
    capture_marker "space again $episode"
    png=$((png + 1))
    copy_png "$xsession_dir/png/$png.png"
    xsession_wait_for newest_is_image || fail "an image copied after freeing space was not saved"
    [[ -z "$(broken_image_rows)" ]] || fail "rows naming no whole PNG: $(broken_image_rows)"
    [[ -z "$(stray_image_files)" ]] || fail "stray files: $(stray_image_files)"
done
[[ $(reports) -eq 2 ]] || fail "$(reports) full-disk reports for two episodes"
! grep -q "was not added" "$app_err" || fail "a full disk was reported per copy: $(cat "$app_err")"
[[ $(integrity) == ok ]] || fail "integrity check: $(integrity)"
app_stop
echo "ok: two full-disk episodes, one report each:"
grep "disk is full" "$app_err"
