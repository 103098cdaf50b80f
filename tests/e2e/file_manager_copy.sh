#!/usr/bin/env bash
# Files copied in a real file manager (PCManFM) are one entry of kind "files"
# holding their URIs; chosen in the popup, they go back as files: PCManFM
# pastes copies of them into another folder, and the copy-back comes again at
# the top of the history as the same entry.
source "$(dirname "$0")/lib.sh"
command -v pcmanfm >/dev/null || fail "PCManFM is missing (scripts/install-deps installs it)"
e2e_session
app_start

# Two files (one with a space in its name) in a folder of their own, and an
# empty folder to paste into. PCManFM keeps its settings under the private
# $HOME that e2e_session made.
src="$xsession_dir/src"
dest="$xsession_dir/dest"
mkdir -p "$src" "$dest"
printf 'the report\n' >"$src/My Report.pdf"
printf 'some notes\n' >"$src/notes.txt"
expected_uris=$(printf 'file://%s/My%%20Report.pdf\nfile://%s/notes.txt' "$src" "$src")

# The window of a PCManFM showing folder $1 (its title is the folder's name).
file_manager_window() {
    local w
    for w in $(xdotool search --onlyvisible --classname '^pcmanfm$' 2>/dev/null); do
        if [[ "$(xdotool getwindowname "$w" 2>/dev/null)" == "$1" ]]; then
            echo "$w"
            return 0
        fi
    done
    return 1
}

# Opens folder $1 in a PCManFM window and waits for it.
open_folder() {
    pcmanfm --new-win "$1" >>"$xsession_dir/pcmanfm.log" 2>&1 &
    xsession_pids+=($!)
    xsession_wait_for file_manager_window "$(basename "$1")" ||
        fail "PCManFM did not show $1: $(cat "$xsession_dir/pcmanfm.log")"
}

# The URIs of the newest entry when it is a files entry, in sorted order.
newest_files() {
    db_nolock "SELECT content FROM clip_items WHERE contentType = 'files' AND id = (SELECT max(id) FROM clip_items);" |
        sort
}

step "PCManFM copies both files with Ctrl+A, Ctrl+C: one files entry"
open_folder "$src"
window=$(file_manager_window src)
# Keys typed before the window takes input are lost: typed again until the
# copy is recorded (each round waits up to 10 s, a minute in all).
recorded=0
for ((round = 0; round < 6; round++)); do
    xdotool windowactivate --sync "$window" 2>/dev/null || true
    xdotool key --clearmodifiers ctrl+a ctrl+c
    if xsession_wait_for sh -c '[ "$1" = "$(sqlite3 "file:$2?immutable=1" "SELECT content FROM clip_items WHERE contentType = '"'files'"' AND id = (SELECT max(id) FROM clip_items);" | sort)" ]' \
        _ "$expected_uris" "$HOME/.stashbin/history.db"; then
        recorded=1
        break
    fi
done
((recorded)) || fail "no files entry with both files; newest: \"$(newest_content)\" ($(db "SELECT contentType FROM clip_items ORDER BY id DESC LIMIT 1;")), clipboard offers: $(xclip -o -selection clipboard -t TARGETS 2>&1 | tr '\n' ' ')"
xclip -o -selection clipboard -t TARGETS | grep -qxE 'UTF8_STRING|text/plain.*' &&
    fail "PCManFM offered a text beside the files: the check that files need no text proves nothing"
[[ "$(db "SELECT count(*) FROM clip_items;")" == 1 ]] ||
    fail "one copy, one entry; history holds: $(db "SELECT contentType, content FROM clip_items ORDER BY id;")"

step "something else is copied, then the files are chosen in the popup"
copy_text "in between"
wait_recorded "in between"
hotkey
popup_open
xdotool key Down Return
popup_closed
xsession_wait_for sh -c '[ "$(xclip -o -selection clipboard -t text/uri-list | tr -d "\r" | sort)" = "$1" ]' \
    _ "$expected_uris" ||
    fail "the clipboard's uri-list is \"$(xclip -o -selection clipboard -t text/uri-list 2>&1)\""
[[ "$(xclip -o -selection clipboard -t text/uri-list | od -An -c | tr -d ' \n')" == *'\r\n' ]] ||
    fail "the uri-list's lines do not end in CRLF"
[[ "$(xclip -o -selection clipboard -t x-special/gnome-copied-files | head -n1)" == copy ]] ||
    fail "gnome-copied-files does not say copy: $(xclip -o -selection clipboard -t x-special/gnome-copied-files 2>&1)"
[[ "$(xclip -o -selection clipboard -t UTF8_STRING | sort)" == \
    "$(printf '%s\n' "$src/My Report.pdf" "$src/notes.txt")" ]] ||
    fail "the text is not the paths: $(xclip -o -selection clipboard -t UTF8_STRING 2>&1)"

step "the copy-back comes again at the top as the same files entry"
xsession_wait_for sh -c '[ "$1" = "$(sqlite3 "file:$2?immutable=1" "SELECT content FROM clip_items WHERE contentType = '"'files'"' AND id = (SELECT max(id) FROM clip_items);" | sort)" ]' \
    _ "$expected_uris" "$HOME/.stashbin/history.db" ||
    fail "the newest entry is not the files again: \"$(newest_content)\""
[[ "$(db "SELECT count(*) FROM clip_items WHERE contentType = 'files';")" == 2 &&
    "$(db "SELECT count(DISTINCT content) FROM clip_items WHERE contentType = 'files';")" == 1 ]] ||
    fail "history holds: $(db "SELECT contentType, content FROM clip_items ORDER BY id;")"

step "Ctrl+V in PCManFM on another folder pastes copies of both files"
open_folder "$dest"
target=$(file_manager_window dest)
pasted=0
for ((round = 0; round < 6; round++)); do
    xdotool windowactivate --sync "$target" 2>/dev/null || true
    xdotool key --clearmodifiers ctrl+v
    if xsession_wait_for sh -c 'cmp -s "$1/My Report.pdf" "$2/My Report.pdf" && cmp -s "$1/notes.txt" "$2/notes.txt"' \
        _ "$src" "$dest"; then
        pasted=1
        break
    fi
done
((pasted)) || fail "PCManFM pasted no copies into $dest: $(ls -A "$dest") $(cat "$xsession_dir/pcmanfm.log")"
[[ -f "$src/My Report.pdf" && -f "$src/notes.txt" ]] || fail "the files were moved, not copied"
[[ "$(ls -A "$dest" | wc -l)" == 2 ]] || fail "$dest holds: $(ls -A "$dest")"

app_alive || fail "stashbin exited: $(cat "$app_err")"
echo PASS
