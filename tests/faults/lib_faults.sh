# Sourced by the fault tests, after tests/e2e/lib.sh: checks of the history's
# files as a user would find them after a fault.

# Noise PNGs, each different, so that every copy is a new image:
#   make_pngs DIR COUNT SIZE   -> DIR/1.png ... DIR/COUNT.png
make_pngs() {
    local dir=$1 count=$2 size=$3 i
    mkdir -p "$dir"
    for ((i = 1; i <= count; i++)); do
        convert -seed "$i" -size "${size}x${size}" xc: +noise Random "png24:$dir/$i.png"
    done
}

copy_png() {
    xclip -selection clipboard -t image/png -i "$1"
}

# A whole PNG: its signature first and its IEND chunk last.
is_complete_png() {
    [[ -f "$1" && ! -L "$1" ]] &&
        [[ $(head -c 8 "$1" | od -An -tx1 | tr -d ' \n') == 89504e470d0a1a0a ]] &&
        [[ $(tail -c 12 "$1" | od -An -tx1 | tr -d ' \n') == 0000000049454e44ae426082 ]]
}

integrity() {
    db "PRAGMA integrity_check;"
}

max_id() {
    db "SELECT IFNULL(MAX(id), 0) FROM clip_items;"
}

# Files in images/ that are not what the rows name: temporary files and
# orphans, one name a line. Empty when the folder is exactly what rows name.
# Reads through `db`, or the reader given as $1 (db_nolock leaves a hot
# journal for the application to recover from).
stray_image_files() {
    local named reader=${1:-db}
    named=$("$reader" "SELECT imagePath FROM clip_items WHERE imagePath IS NOT NULL;" | xargs -rn1 basename | sort -u)
    comm -13 <(echo "$named") <(ls -A "$HOME/.stashbin/images" | sort)
}

# Image rows whose file is missing or not a whole PNG, one path a line.
broken_image_rows() {
    local path
    while read -r path; do
        is_complete_png "$path" || echo "$path"
    done < <(db "SELECT imagePath FROM clip_items WHERE isImage = 1;")
}

# Copies TEXT until it is the newest row: a copy made while the application
# is still starting is not recorded, so one copy is not enough to know that
# the start (and its sweep) is over.
capture_marker() {
    local try i
    for ((try = 0; try < 40; try++)); do
        copy_text "$1"
        for ((i = 0; i < 8; i++)); do
            [[ "$(db_nolock "SELECT content FROM clip_items ORDER BY id DESC LIMIT 1;")" == "$1" ]] && return 0
            sleep 0.1
        done
    done
    fail "\"$1\" was never recorded: $(cat "$app_err")"
}

app_stop() {
    kill "$app_pid" 2>/dev/null || true
    wait "$app_pid" 2>/dev/null || true
}
