#!/usr/bin/env bash
# The application refuses to start, with one line naming the path and the
# reason and exit status 1, when its history cannot be opened (it leaves every
# existing file as it was) or when it has no X display to reach.
set -euo pipefail
stashbin=$1
work=$(mktemp -d)
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT
export QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 0700 "$work/runtime"
failures=0

expect_refusal() {  # name, home, text the message must contain
    local name=$1 home=$2 needle=$3 status=0
    HOME=$home timeout 20 "$stashbin" 2>"$work/stderr" >/dev/null || status=$?
    local lines
    lines=$(wc -l <"$work/stderr")
    if [[ $status -ne 1 || $lines -ne 1 ]] || ! grep -qF -- "$needle" "$work/stderr"; then
        echo "FAIL $name: status $status, stderr:"; cat "$work/stderr"; failures=$((failures + 1))
    else
        echo "ok   $name: $(cat "$work/stderr")"
    fi
}

# A plain file where the data directory belongs.
mkdir "$work/file-home" && echo keep >"$work/file-home/.stashbin"
expect_refusal "file in the way" "$work/file-home" "$work/file-home/.stashbin"
[[ $(cat "$work/file-home/.stashbin") == keep ]] || { echo "FAIL file in the way was changed"; failures=$((failures + 1)); }

# A history.db locked by another process is not damage: one line, nothing moved.
mkdir -p "$work/locked-home/.stashbin/images"
locked_db="$work/locked-home/.stashbin/history.db"
sqlite3 "$locked_db" "CREATE TABLE kept (x); INSERT INTO kept VALUES (1);"
before=$(sha256sum <"$locked_db")
mkfifo "$work/lock-input"
sqlite3 "$locked_db" <"$work/lock-input" &
holder=$!
exec 4>"$work/lock-input"
echo "BEGIN EXCLUSIVE;" >&4
for _ in $(seq 100); do
    sqlite3 "$locked_db" "SELECT * FROM sqlite_master;" >/dev/null 2>&1 || break
    sleep 0.1
done
expect_refusal "locked database" "$work/locked-home" "$locked_db"
exec 4>&-  # end of input: the holder ends and lets go
wait "$holder" || true
[[ $(sha256sum <"$locked_db") == "$before" ]] || { echo "FAIL the locked history.db was changed"; failures=$((failures + 1)); }
if compgen -G "$locked_db.damaged-*" >/dev/null; then
    echo "FAIL a locked database was moved aside"; failures=$((failures + 1))
fi

# A home that is not writable (root may write anywhere, so only as a user).
if [[ $(id -u) -ne 0 ]]; then
    mkdir "$work/ro-home" && chmod 0555 "$work/ro-home"
    expect_refusal "read-only home" "$work/ro-home" "$work/ro-home/.stashbin"
fi

# No X display at all: one line saying so, whatever QT_QPA_PLATFORM asks for.
status=0
env -u DISPLAY QT_QPA_PLATFORM=wayland HOME="$work" timeout 20 "$stashbin" 2>"$work/stderr" >/dev/null || status=$?
if [[ $status -ne 1 || $(wc -l <"$work/stderr") -ne 1 ]] || ! grep -q "no X display" "$work/stderr"; then
    echo "FAIL no display: status $status, stderr:"; cat "$work/stderr"; failures=$((failures + 1))
else
    echo "ok   no display: $(cat "$work/stderr")"
fi

# DISPLAY naming a display where no server listens: the same, not Qt's abort.
free_display=4711
while [[ -e /tmp/.X11-unix/X$free_display || -e /tmp/.X$free_display-lock ]]; do
    free_display=$((free_display + 1))
done
status=0
env DISPLAY=":$free_display" QT_QPA_PLATFORM=xcb HOME="$work" timeout 20 "$stashbin" 2>"$work/stderr" >/dev/null || status=$?
if [[ $status -ne 1 || $(wc -l <"$work/stderr") -ne 1 ]] || ! grep -qF ":$free_display" "$work/stderr"; then
    echo "FAIL unreachable display: status $status, stderr:"; cat "$work/stderr"; failures=$((failures + 1))
else
    echo "ok   unreachable display: $(cat "$work/stderr")"
fi

if ((failures)); then
    exit 1
fi
