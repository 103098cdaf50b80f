# Sourced by the single-instance tests, after the end-to-end helpers
# (tests/e2e/lib.sh): the instance's socket and a few checks on the data left
# behind.

# The request socket of the instance of $HOME's data directory.
instance_socket() {
    local sockets=("$XDG_RUNTIME_DIR"/stashbin/*.socket)
    [[ ${#sockets[@]} -eq 1 && -S "${sockets[0]}" ]] || fail "expected one socket in $XDG_RUNTIME_DIR/stashbin: ${sockets[*]}"
    echo "${sockets[0]}"
}

# Whether an instance listens (its socket file exists).
instance_listening() {
    local sockets=("$XDG_RUNTIME_DIR"/stashbin/*.socket)
    [[ -S "${sockets[0]}" ]]
}

# Runs stashbin ARGS... with $HOME to completion within $1 seconds; sets
# run_status, run_err (its standard error) and run_ms.
run_within() {
    local limit=$1 start end
    shift
    run_status=0
    start=$(date +%s%N)
    HOME=$HOME timeout "$limit" "$STASHBIN" "$@" 2>"$xsession_dir/run.err" >"$xsession_dir/run.out" || run_status=$?
    end=$(date +%s%N)
    run_ms=$(((end - start) / 1000000))
    run_err=$(cat "$xsession_dir/run.err")
    [[ $run_status -ne 124 ]] || fail "stashbin $* did not finish within $limit s"
}

# Waits for process $1 (a child of this shell) to end; fails unless it exits 0.
expect_exit_0() {
    local status=0
    xsession_wait_for eval '! app_alive '"$1" || fail "process $1 did not end"
    wait "$1" || status=$?
    ((status == 0)) || fail "process $1 exited with status $status: $(cat "$app_err")"
}

# The database passes SQLite's integrity check, images/ holds only <UUID>.png
# files, and every image entry has its file and every file its entry.
data_consistent() {
    local check name
    check=$(db 'PRAGMA integrity_check;')
    [[ $check == ok ]] || fail "integrity check: $check"
    for name in $(ls -A "$HOME/.stashbin/images"); do
        [[ $name =~ ^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\.png$ ]] ||
            fail "unexpected file in images/: $name"
        [[ $(db "SELECT count(*) FROM clip_items WHERE imagePath LIKE '%$name';") == 1 ]] ||
            fail "images/$name has no entry"
    done
    while IFS= read -r path; do
        [[ -z $path || -f $path || -f "$HOME/.stashbin/images/$path" ]] || fail "the entry's image $path is missing"
    done < <(db "SELECT imagePath FROM clip_items WHERE isImage = 1;")
}
