# Sourced, after tests/x11/xsession.sh, by the benchmarks that run on X
# (app/run.sh, app/heavy.sh, capture/capture_bench.sh): their session, what
# they read of a running Stashbin and of its history, and how they sum up
# samples.

# Exits with status 2 unless every argument is an executable file: the
# benchmark programs are built by `cmake --build build --target bench`.
require_programs() {
    local program
    for program in "$@"; do
        [[ -x "$program" ]] || { echo "${0##*/}: build the bench target first (missing $program)" >&2; exit 2; }
    done
}

# A private X server with a window manager and a tray (tests/x11/xsession.sh),
# a private runtime directory for the instance's lock and socket, and no
# session bus, as the tests run the application.
bench_session_start() {
    xsession_start --tray
    XDG_RUNTIME_DIR=$(mktemp -d -p "$xsession_dir")
    export XDG_RUNTIME_DIR
    unset DBUS_SESSION_BUS_ADDRESS
}

rss_mb() { awk '/^VmRSS:/ {printf "%.1f\n", $2 / 1024}' "/proc/$1/status"; }
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

# The number of entries of kind $2 (0 text, 1 image) in the history under HOME
# $1. Read without taking a lock (see tests/e2e/lib.sh): a locking reader would
# make the application's saves wait.
history_rows() {
    sqlite3 "file:$1/.stashbin/history.db?immutable=1" \
        "SELECT count(*) FROM clip_items WHERE isImage = $2;" 2>/dev/null || echo 0
}

# Waits until the history under HOME $1 holds $3 entries of kind $2, for up to
# 60 s (a 10 MB text takes a few seconds on a busy machine); exits otherwise.
wait_history_rows() {
    local i
    for ((i = 0; i < 3000; i++)); do
        (($(history_rows "$1" "$2") >= $3)) && return 0
        sleep 0.02
    done
    echo "${0##*/}: entry $3 was not captured" >&2
    exit 1
}

# The median of the numbers on standard input, one per line; "-" for none.
median() { sort -n | awk 'NF {v[++n] = $1} END {if (n == 0) print "-"; else if (n % 2) print v[(n + 1) / 2]; else printf "%.2f\n", (v[n / 2] + v[n / 2 + 1]) / 2}'; }
# $1 / $2 with two decimals; "-" when $2 is not a positive number.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {if (b > 0) printf "%.2f", a / b; else print "-"}'; }
