#!/usr/bin/env bash
# What the application finds at start and puts right: loose modes left by an
# older program are tightened and leftover image files of ours swept, while
# files of other names keep their bytes and modes; a damaged history.db is
# kept byte for byte under a new name, the user is told once, and a fresh
# history works.
source "$(dirname "$0")/../e2e/lib.sh"
source "$(dirname "$0")/lib_faults.sh"

e2e_session
data=$HOME/.stashbin
mode() { stat -c %a "$1"; }

step "loose modes and leftovers from before"
app_start
capture_marker "first"
app_stop
uuid=0123ABCD-4567-89AB-CDEF-0123456789AB
printf 'half' >"$data/images/.$uuid.png.part"
printf 'orphan' >"$data/images/$uuid.png"
printf 'theirs' >"$data/images/photo.jpg"
: >"$data/history.db-journal"
chmod 0755 "$data"
chmod 0777 "$data/images"
chmod 0644 "$data/history.db" "$data/history.db-journal" "$data/images/$uuid.png" "$data/images/photo.jpg"
app_start
capture_marker "second"
[[ $(mode "$data") == 700 ]] || fail "data directory is $(mode "$data")"
[[ $(mode "$data/images") == 700 ]] || fail "images/ is $(mode "$data/images")"
[[ $(mode "$data/history.db") == 600 ]] || fail "history.db is $(mode "$data/history.db")"
[[ ! -e "$data/images/.$uuid.png.part" && ! -e "$data/images/$uuid.png" ]] || fail "leftovers not swept: $(ls -A "$data/images")"
[[ $(cat "$data/images/photo.jpg") == theirs && $(mode "$data/images/photo.jpg") == 644 ]] ||
    fail "a file not ours was changed"
app_stop

for damage in "random header" "corrupted page"; do
    step "a damaged history.db: $damage"
    rm -f "$data"/history.db.damaged-*
    if [[ $damage == "random header" ]]; then
        head -c 8192 /dev/urandom >"$data/history.db"
    else
        for i in $(seq 40); do db "INSERT INTO clip_items (content, createdAt) VALUES ('$i $(printf '%0500d' 0)', '2024-01-01 00:00:00.000');"; done
        dd if=/dev/urandom of="$data/history.db" bs=4096 seek=2 count=1 conv=notrunc 2>/dev/null
    fi
    sum=$(sha256sum <"$data/history.db")
    app_start
    capture_marker "after $damage"
    app_alive || fail "not running: $(cat "$app_err")"
    kept=$(compgen -G "$data/history.db.damaged-*" || true)
    [[ $(echo "$kept" | grep -c .) -eq 1 ]] || fail "kept files: $kept"
    [[ $(sha256sum <"$kept") == "$sum" ]] || fail "the kept file differs from the damaged one"
    [[ $(grep -c damaged "$app_err") -eq 1 ]] && grep -qF "$kept" "$app_err" ||
        fail "the user was not told once where the file is: $(cat "$app_err")"
    [[ $(integrity) == ok ]] || fail "the fresh history: $(integrity)"
    [[ $(db "SELECT COUNT(*) FROM clip_items;") -eq 1 ]] || fail "the fresh history holds more than the new copy"
    echo "$(grep damaged "$app_err")"
    app_stop
done
echo ok
