# Sourced by the tests that run the real stashbin; needs `fail` from the caller.
#   app_ready PID                # true once process PID listens on its request socket
#   app_wait_ready PID ERR_FILE  # until then (30 s at most), or fail with ERR_FILE's text
# Stashbin opens that socket only once it records copies, so a copy made after
# app_ready counts; one made before may be taken for what was on the clipboard
# at start-up and never recorded.
app_ready() {
    local pid=$1 fd target inodes=" "
    for fd in /proc/"$pid"/fd/*; do
        target=$(readlink "$fd" 2>/dev/null) || continue
        [[ $target == socket:\[*\] ]] && inodes+="${target:8:-1} "
    done
    # /proc/net/unix: Num RefCount Protocol Flags Type St Inode Path; the
    # flags of a listening socket are 00010000. The path is the one bound,
    # before the socket was moved to its place: somewhere in the directory.
    awk -v inodes="$inodes" '$4 == "00010000" && $8 ~ /\/stashbin(-[0-9]+)?\// &&
        index(inodes, " " $7 " ") { found = 1 } END { exit !found }' /proc/net/unix
}

app_wait_ready() {
    local pid=$1 err=$2 i
    for ((i = 0; i < 300; i++)); do
        app_ready "$pid" && return 0
        kill -0 "$pid" 2>/dev/null || fail "stashbin exited at start: $(cat "$err")"
        sleep 0.1
    done
    fail "stashbin does not record after 30 s: $(cat "$err")"
}
