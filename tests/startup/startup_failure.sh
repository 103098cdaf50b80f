#!/usr/bin/env bash
# The application refuses to start, with one line naming the path and the
# reason and exit status 1, when its history cannot be opened; it leaves every
# existing file as it was.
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

# A history.db that is not a database.
mkdir -p "$work/junk-home/.stashbin/images"
head -c 8192 /dev/urandom >"$work/junk-home/.stashbin/history.db"
before=$(sha256sum <"$work/junk-home/.stashbin/history.db")
expect_refusal "not a database" "$work/junk-home" "$work/junk-home/.stashbin/history.db"
[[ $(sha256sum <"$work/junk-home/.stashbin/history.db") == "$before" ]] ||
    { echo "FAIL history.db was changed"; failures=$((failures + 1)); }
[[ ! -e "$work/junk-home/.stashbin/history.db-journal" ]] || { echo "FAIL a journal was left"; failures=$((failures + 1)); }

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

if ((failures)); then
    exit 1
fi
