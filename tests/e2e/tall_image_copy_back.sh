#!/usr/bin/env bash
# A screenshot taller than any side the popup decodes (1200 x 17000) is
# recorded as it came and, chosen in the Images tab, goes back to the
# clipboard byte for byte, even though its thumbnail cannot be drawn in full.
source "$(dirname "$0")/lib.sh"
TALL_PNG=${2:?usage: $0 path/to/stashbin path/to/tall_png}
e2e_session --tray

app_start
wait_tray_icon "$app_pid" >/dev/null

step "a 1200x17000 PNG is recorded as it came"
shot="$xsession_dir/tall.png"
"$TALL_PNG" 1200 17000 "$shot"
xclip -selection clipboard -t image/png -i "$shot"
xsession_wait_for sh -c '[ "$(sqlite3 "file:$1?immutable=1" "SELECT count(*) FROM clip_items WHERE isImage = 1;" 2>/dev/null)" = 1 ]' \
    _ "$HOME/.stashbin/history.db" || fail "the image was not recorded: $(cat "$app_err")"
stored="$HOME/.stashbin/images/$(basename "$(db "SELECT imagePath FROM clip_items WHERE isImage = 1;")")"
cmp -s "$shot" "$stored" || fail "the stored file differs from the copied PNG"

step "something else is copied after it"
copy_text "a later copy"
wait_recorded "a later copy"

step "choosing it in the Images tab puts the very bytes back"
hotkey
popup_open
xdotool key Right Right Return
popup_closed
back="$xsession_dir/back.png"
xsession_wait_for sh -c 'xclip -o -selection clipboard -t image/png >"$1" 2>/dev/null && cmp -s "$1" "$2"' \
    _ "$back" "$shot" ||
    fail "the clipboard holds $(xclip -o -selection clipboard -t TARGETS 2>&1 | tr '\n' ' ')and $(stat -c %s "$back") bytes, not the $(stat -c %s "$shot") of the PNG"
grep -q "nothing copied" "$app_err" && fail "stashbin reported: $(cat "$app_err")"

app_alive || fail "stashbin exited: $(cat "$app_err")"
echo PASS
