#!/usr/bin/env bash
# The real capture on a private X server with a window manager: copies made by
# real clients (xclip, xterm, a Qt client of ours) must land in the history
# database and the images folder exactly as the user expects.
#
#   capture_x11.sh CAPTURE_DRIVER CAPTURE_HELPER SCENARIO   (text | images | clients)
#
# The driver runs the store, the X11 clipboard and the monitor, and reports
# each saved row's id on its standard output; the database itself is read with
# the sqlite3 client only after the driver has stopped, so no lock of ours can
# make a save fail.
set -euo pipefail

driver=$1
helper=$2
scenario=$3
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../x11/xsession.sh"

work=$(mktemp -d)
data="$work/data"
# Qt wants a private runtime directory; without one it warns on stderr.
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
driver_pid=""
client_pids=()

cleanup() {
    local pid
    for pid in "${client_pids[@]}" $driver_pid; do kill "$pid" 2>/dev/null || true; done
    for pid in "${client_pids[@]}" $driver_pid; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$work"
    xsession_cleanup
}

fail() {
    echo "FAIL [$scenario]: $*" >&2
    echo "--- driver output" >&2
    cat "$work/driver.out" "$work/driver.err" >&2 2>/dev/null || true
    exit 1
}

# Puts text on the CLIPBOARD with xclip, which stays behind serving it until
# another client takes the selection. Its output must go nowhere: a caller
# capturing it would wait for the background server forever.
copy_text() {
    printf '%s' "$1" | xclip -selection clipboard -i >/dev/null 2>&1
}

copy_file() {  # MIME-TYPE FILE
    xclip -selection clipboard -t "$1" -i "$2" >/dev/null 2>&1
}

saved_count() {
    grep -c '^saved ' "$work/driver.out" 2>/dev/null || true
}

# Waits until the driver has reported N saved rows in all.
wait_rows() {
    local n=$1 i
    for ((i = 0; i < 150; i++)); do
        (($(saved_count) >= n)) && return 0
        sleep 0.1
    done
    fail "expected $n saved rows, driver reported $(saved_count)"
}

# Waits three half-second intervals and checks that no further row was saved.
expect_total_rows() {
    sleep 1.5
    (($(saved_count) == $1)) || fail "expected exactly $1 saved rows, got $(saved_count)"
}

start_driver() {
    "$driver" "$data" >"$work/driver.out" 2>"$work/driver.err" &
    driver_pid=$!
    xsession_wait_for grep -qx ready "$work/driver.out" || fail "driver did not start"
}

stop_driver() {
    kill "$driver_pid"
    wait "$driver_pid" 2>/dev/null || true
    driver_pid=""
    # A lost item, or an X error that escaped its reader, shows here. (Image
    # plugins may warn about undecodable data; that is expected.)
    if grep -E 'stashbin:|capture_driver:|XCB error' "$work/driver.err" >&2; then
        fail "driver reported errors"
    fi
}

sql() {
    sqlite3 -batch -noheader "$data/history.db" "$1"
}

# Upper-case hex of the bytes of $1, as SQLite's hex() gives them.
hex() {
    printf '%s' "$1" | od -An -v -tx1 | tr -d ' \n' | tr 'a-f' 'A-F'
}

expect_rows() {  # expected lines of: contentType|hex(content)|sourceApp|isImage|isPinned
    local actual expected
    actual=$(sql "SELECT contentType || '|' || hex(content) || '|' || ifnull(sourceApp, 'NULL')
                  || '|' || isImage || '|' || isPinned FROM clip_items ORDER BY id")
    expected=$(printf '%s\n' "$@")
    [[ "$actual" == "$expected" ]] || fail "rows differ
expected:
$expected
actual:
$actual"
}

expect_created_at_format() {
    local bad
    bad=$(sql "SELECT count(*) FROM clip_items WHERE createdAt NOT GLOB
               '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9].[0-9][0-9][0-9]'")
    [[ "$bad" == 0 ]] || fail "$bad rows with a malformed createdAt"
}

# Checks the image file of row ID: a new upper-case UUID name in the images
# folder, mode 0600, and (per the rest of the arguments) its content.
image_path_of() {
    sql "SELECT imagePath FROM clip_items WHERE id = $1 AND isImage = 1"
}

expect_image_file() {  # ID
    local path name
    path=$(image_path_of "$1")
    [[ -n "$path" ]] || fail "row $1 has no image path"
    [[ "$(dirname "$path")" == "$data/images" ]] || fail "image outside the images folder: $path"
    name=$(basename "$path")
    [[ "$name" =~ ^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\.png$ ]] ||
        fail "bad image file name: $name"
    [[ -f "$path" ]] || fail "image file missing: $path"
    [[ "$(stat -c %a "$path")" == 600 ]] || fail "image file mode $(stat -c %a "$path"), not 600"
}

expect_png_with_pixels_of() {  # ID SOURCE-IMAGE
    local path
    path=$(image_path_of "$1")
    [[ "$(head -c 8 "$path" | od -An -tx1 | tr -d ' ')" == 89504e470d0a1a0a ]] ||
        fail "row $1's file is not a PNG"
    "$helper" same-pixels "$2" "$path" || fail "row $1's file does not show the copied image"
}

scenario_text() {
    copy_text "on the clipboard before start"
    start_driver
    local row=0

    copy_text "hello world"
    wait_rows $((row += 1))
    copy_text "https://example.com/path?q=1"
    wait_rows $((row += 1))
    copy_text " https://example.com/leading-space"
    wait_rows $((row += 1))
    copy_text "HTTP://EXAMPLE.COM"
    wait_rows $((row += 1))
    copy_text $'  two lines, untrimmed \nsecond\n'
    wait_rows $((row += 1))
    copy_text "Grüße aus 東京 🦞"
    wait_rows $((row += 1))

    # An empty string is not recorded: the next copy is the next row.
    copy_text ""
    sleep 1.2
    copy_text "after the empty string"
    wait_rows $((row += 1))

    # Only the CLIPBOARD selection counts, never PRIMARY (a mere selection).
    printf 'only selected' | xclip -selection primary -i >/dev/null 2>&1
    sleep 1.2
    copy_text "after the selection"
    wait_rows $((row += 1))

    # The same text twice gives one row.
    copy_text "twice"
    wait_rows $((row += 1))
    copy_text "twice"
    sleep 1.2
    copy_text "after twice"
    wait_rows $((row += 1))

    # Two copies that the capture learns of together give one row, for the
    # second. The driver is held still while both happen, so no read can fall
    # between them.
    kill -STOP "$driver_pid"
    copy_text "quick one"
    copy_text "quick two"
    kill -CONT "$driver_pid"
    wait_rows $((row += 1))

    expect_total_rows "$row"
    stop_driver
    expect_rows \
        "text|$(hex "hello world")|NULL|0|0" \
        "url|$(hex "https://example.com/path?q=1")|NULL|0|0" \
        "text|$(hex " https://example.com/leading-space")|NULL|0|0" \
        "text|$(hex "HTTP://EXAMPLE.COM")|NULL|0|0" \
        "text|$(hex $'  two lines, untrimmed \nsecond\n')|NULL|0|0" \
        "text|$(hex "Grüße aus 東京 🦞")|NULL|0|0" \
        "text|$(hex "after the empty string")|NULL|0|0" \
        "text|$(hex "after the selection")|NULL|0|0" \
        "text|$(hex "twice")|NULL|0|0" \
        "text|$(hex "after twice")|NULL|0|0" \
        "text|$(hex "quick two")|NULL|0|0"
    expect_created_at_format
    [[ "$(sql "SELECT count(*) FROM clip_items WHERE imagePath IS NOT NULL")" == 0 ]] ||
        fail "a text row has an image path"
    [[ -z "$(ls -A "$data/images")" ]] || fail "texts wrote image files"
}

scenario_images() {
    "$helper" make-image 64 48 1 "$work/a.png" png
    "$helper" make-image 64 48 3 "$work/c.png" png
    "$helper" make-image 40 30 2 "$work/b.tiff" tiff
    printf 'II*\0 this is no TIFF' >"$work/junk.tiff"
    start_driver

    copy_file image/png "$work/a.png"
    wait_rows 1
    # The same picture again (as when it is chosen from the history) is no
    # new entry; the next one, another picture, is.
    copy_file image/png "$work/a.png"
    copy_file image/png "$work/c.png"
    wait_rows 2
    copy_file image/tiff "$work/b.tiff"
    wait_rows 3
    copy_file image/tiff "$work/junk.tiff"
    wait_rows 4

    expect_total_rows 4
    stop_driver
    local label
    label=$(hex "🖼️ Image")
    expect_rows "image|$label|NULL|1|0" "image|$label|NULL|1|0" "image|$label|NULL|1|0" \
        "image|$label|NULL|1|0"
    expect_created_at_format
    local id
    for id in 1 2 3 4; do expect_image_file "$id"; done
    cmp -s "$work/a.png" "$(image_path_of 1)" || fail "PNG data was not written as it came"
    cmp -s "$work/c.png" "$(image_path_of 2)" || fail "PNG data was not written as it came"
    expect_png_with_pixels_of 3 "$work/b.tiff"
    cmp -s "$work/junk.tiff" "$(image_path_of 4)" || fail "undecodable data was not kept as it came"
    [[ "$(ls "$data/images" | wc -l)" == 4 ]] || fail "unexpected files in the images folder"
}

scenario_clients() {
    "$helper" make-image 32 24 3 "$work/c.png" png
    start_driver

    # A Qt application copying an image together with a text: the text wins.
    "$helper" offer-image-and-text "$work/c.png" "caption of the image" >"$work/offer1.out" 2>&1 &
    client_pids+=($!)
    xsession_wait_for grep -qx offering "$work/offer1.out" || fail "helper did not offer"
    wait_rows 1
    # An image alone: one image row.
    "$helper" offer-image "$work/c.png" >"$work/offer0.out" 2>&1 &
    client_pids+=($!)
    xsession_wait_for grep -qx offering "$work/offer0.out" || fail "helper did not offer"
    wait_rows 2

    # A password manager's copy: nothing is recorded.
    "$helper" offer-secret "hunter2-secret" >"$work/offer2.out" 2>&1 &
    client_pids+=($!)
    xsession_wait_for grep -qx offering "$work/offer2.out" || fail "helper did not offer"
    sleep 1.2
    copy_text "after the secret"
    wait_rows 3

    # A copy made while a terminal is the active window names it.
    xterm -e sleep 120 >"$work/xterm.log" 2>&1 &
    client_pids+=($!)
    xsession_wait_for sh -c 'xprop -root _NET_ACTIVE_WINDOW | grep -q "window id # 0x[1-9a-f]"' ||
        fail "xterm did not become active"
    copy_text "copied in a terminal"
    wait_rows 4

    expect_total_rows 4
    stop_driver
    expect_rows "text|$(hex "caption of the image")|NULL|0|0" \
        "image|$(hex "🖼️ Image")|NULL|1|0" \
        "text|$(hex "after the secret")|NULL|0|0" \
        "text|$(hex "copied in a terminal")|XTerm|0|0"
    expect_image_file 2
    expect_png_with_pixels_of 2 "$work/c.png"
    if grep -rq "hunter2" "$data"; then fail "the secret reached the data directory"; fi
}

xsession_start
trap cleanup EXIT
case "$scenario" in
    text) scenario_text ;;
    images) scenario_images ;;
    clients) scenario_clients ;;
    *) echo "unknown scenario: $scenario" >&2; exit 2 ;;
esac
echo "capture_x11 $scenario: ok"
