#!/usr/bin/env bash
# fsync failing with EIO (a preloaded shim) while texts and images are saved:
# nothing crashes, every save reported done is in the history after reopening
# without the shim, every save reported lost is not, the database is intact,
# and the image folder holds exactly the files of saved images, complete.
set -euo pipefail
driver=$1 shim=$2
[[ -f "$shim" ]] || { echo "no shim at $shim" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
data=$work/.stashbin
count=40

status=0
STASHBIN_FSYNC_FAULT=$work/fault LD_PRELOAD=$shim \
    timeout 120 "$driver" "$data" "$work/fault" "$count" >"$work/log" 2>"$work/err" || status=$?
if ((status != 0)); then
    echo "FAIL driver exited with $status"; cat "$work/err"; exit 1
fi
[[ $(wc -l <"$work/log") -eq $count ]] || { echo "FAIL driver stopped early"; cat "$work/log"; exit 1; }
for kind in text image; do
    saved=$(grep -c "^saved $kind" "$work/log" || true)
    lost=$(grep -c "^lost $kind" "$work/log" || true)
    echo "$kind saves reported done: $saved, lost: $lost"
    ((saved > 0 && lost > 0)) || { echo "FAIL expected both outcomes"; cat "$work/log"; exit 1; }
done

failures=0
db() { sqlite3 "$data/history.db" "$@"; }
[[ $(db "PRAGMA integrity_check;") == ok ]] || { echo "FAIL integrity"; failures=$((failures + 1)); }
while read -r outcome name; do
    rows=$(db "SELECT COUNT(*) FROM clip_items WHERE sourceApp = '$name';")
    want=0
    [[ $outcome == saved ]] && want=1
    if [[ $rows -ne $want ]]; then
        echo "FAIL $name reported $outcome, $rows rows"; failures=$((failures + 1))
    fi
done <"$work/log"

# Every image row names a complete file, and no other file is there.
expected=$(db "SELECT imagePath FROM clip_items WHERE isImage = 1 ORDER BY imagePath;" | xargs -rn1 basename)
present=$(ls -A "$data/images" | sort)
if [[ "$expected" != "$present" ]]; then
    echo "FAIL image files differ from the rows:"; diff <(echo "$expected") <(echo "$present") || true
    failures=$((failures + 1))
fi
while IFS='|' read -r name path; do
    if [[ "$(tail -c +20001 "$path" 2>/dev/null)" != "$name" ]]; then
        echo "FAIL $name: $path is not complete"; failures=$((failures + 1))
    fi
done < <(db "SELECT sourceApp, imagePath FROM clip_items WHERE isImage = 1;")

((failures == 0)) || exit 1
echo "ok"
