#!/usr/bin/env bash
# The shortcut added to GNOME's own settings where no desktop service takes it
# (GNOME 43–47: no global shortcuts portal), with the real stashbin in a GNOME
# Wayland session's environment, on a private X server and a private session
# bus whose only service is dconf, writing a settings database of its own.
# Added once, with its name, command and keys; said at each start; never
# again once the user removed it, and left as the user changed it; not added
# where another binding holds Super+Shift+V, however it is spelt; the other
# settings untouched; a machine without GNOME's schemas keeps the hint.
#
#   gnome_shortcut.sh path/to/stashbin
source "$(dirname "$0")/../e2e/lib.sh"
e2e_session

export XDG_CONFIG_HOME="$xsession_dir/config"
mkdir -p "$XDG_CONFIG_HOME" "$xsession_dir/services"
export GSETTINGS_BACKEND=dconf
cp /usr/share/dbus-1/services/ca.desrt.dconf.service "$xsession_dir/services/"
cat >"$xsession_dir/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$xsession_dir/bus</listen>
  <servicedir>$xsession_dir/services</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
# The settings service it starts inherits XDG_CONFIG_HOME from the bus.
dbus-daemon --config-file="$xsession_dir/bus.conf" --nofork --nopidfile >"$xsession_dir/bus.log" 2>&1 &
xsession_pids+=($!)
export DBUS_SESSION_BUS_ADDRESS="unix:path=$xsession_dir/bus"
xsession_wait_for gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.GetId || fail "the private session bus did not start"
export XDG_CURRENT_DESKTOP=GNOME XDG_SESSION_TYPE=wayland

media=org.gnome.settings-daemon.plugins.media-keys
prefix=/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings
custom() { echo "$media.custom-keybinding:$prefix/$1/"; }
list() { gsettings get $media custom-keybindings; }
# Sets custom shortcut $1 (customN) to name $2, command $3, keys $4, and lists it.
add_custom() {
    gsettings set "$(custom "$1")" name "$2"
    gsettings set "$(custom "$1")" command "$3"
    gsettings set "$(custom "$1")" binding "$4"
    gsettings set $media custom-keybindings "['$prefix/$1/']"
}
# The whole database, a key a line, but the shortcut stashbin adds ($1: its
# customN) and the list it adds it to.
others() {
    dconf dump / | awk -v ours="[${prefix#/}/$1]" '
        /^\[/ { section = $0; next } section != ours && /=/ && !/^custom-keybindings=/ { print section $0 }'
}
# Starts stashbin, waits until it said something about the shortcut, and
# quits it; $said holds what it said.
run_app() {
    app_start
    xsession_wait_for grep -q . "$app_err" || fail "nothing said about the shortcut"
    HOME=$HOME "$STASHBIN" --quit
    xsession_wait_for eval '! app_alive '"$app_pid" || fail "stashbin did not end"
    wait "$app_pid" || fail "stashbin failed: $(cat "$app_err")"
    said=$(cat "$app_err")
    [[ $(wc -l <"$app_err") == 1 ]] || fail "more than one line: $said"
}
fresh() {
    dconf reset -f /
    HOME=$(mktemp -d -p "$xsession_dir" home.XXXXXX)
}
hint="Custom Shortcuts running 'stashbin --toggle'"

step "added once: name, command and keys, said in one line"
fresh
run_app
[[ $said == *'added the GNOME keyboard shortcut "Show clipboard history": Super+Shift+V runs '"'stashbin --toggle'"* ]] ||
    fail "said: $said"
[[ $(list) == "['$prefix/custom0/']" ]] || fail "listed: $(list)"
[[ $(gsettings get "$(custom custom0)" name) == "'Show clipboard history'" &&
    $(gsettings get "$(custom custom0)" command) == "'stashbin --toggle'" &&
    $(gsettings get "$(custom custom0)" binding) == "'<Super><Shift>v'" ]] ||
    fail "added: $(dconf dump "$prefix/")"

step "the next start finds it and says so, adding nothing"
run_app
[[ $said == *'keyboard shortcut "Show clipboard history" (<Super><Shift>v) opens the history'* ]] || fail "said: $said"
[[ $(list) == "['$prefix/custom0/']" ]] || fail "listed: $(list)"

step "changed by the user: left as it is"
gsettings set "$(custom custom0)" binding '<Super>c'
run_app
[[ $said == *'"Show clipboard history" (<Super>c) opens the history'* ]] || fail "said: $said"
[[ $(gsettings get "$(custom custom0)" binding) == "'<Super>c'" && $(list) == "['$prefix/custom0/']" ]] ||
    fail "changed: $(dconf dump "$prefix/"); listed: $(list)"

step "removed by the user: never added again, the hint instead"
gsettings set $media custom-keybindings "[]"
dconf reset -f "$prefix/custom0/"
run_app
[[ $said == *"$hint"* ]] || fail "said: $said"
[[ $(list) == "@as []" ]] || fail "added again: $(list)"

# What holds the keys first (a command; none: nothing), whether stashbin adds
# its shortcut then (at which path), and what it names as the holder.
cases=(
    "add_custom custom0 'Paste tool' 'paste-tool' '<Shift><Super>V'|-|GNOME's custom shortcut \"Paste tool\""
    "gsettings set org.gnome.desktop.wm.keybindings switch-input-source \"['<Alt>space', '<Mod4><Shift>v']\"|-|org.gnome.desktop.wm.keybindings switch-input-source"
    "gsettings set $media screensaver \"['<shift><super>V']\"|-|$media screensaver"
    "gsettings set org.gnome.mutter.keybindings toggle-tiled-left \"['<Super><Shift>V']\"|-|org.gnome.mutter.keybindings toggle-tiled-left"
    "add_custom custom0 'Emoji' 'emoji-picker' '<Control><Super><Shift>v'|custom1|"
    "add_custom custom0 'Files' 'nautilus' '<Super>e'|custom1|"
    "gsettings set org.gnome.desktop.wm.keybindings switch-input-source \"['<Primary><Super>v']\"|custom0|"
)
for row in "${cases[@]}"; do
    IFS='|' read -r setup path holder <<<"$row"
    step "first held by: $setup"
    fresh
    eval "$setup"
    before=$(others "$path")
    listed=$(list)
    run_app
    if [[ $path == - ]]; then
        [[ $said == *"Super+Shift+V is already bound ("*"$holder)"*"$hint"* ]] || fail "said: $said"
        [[ $(list) == "$listed" ]] || fail "added though taken: $(list)"
    else
        [[ $said == *"added the GNOME keyboard shortcut"* ]] || fail "said: $said"
        expected="${listed%]}, '$prefix/$path/']"
        [[ $listed == "@as []" ]] && expected="['$prefix/$path/']"
        [[ $(list) == "$expected" ]] || fail "listed: $(list), not $expected"
        [[ $(gsettings get "$(custom "$path")" binding) == "'<Super><Shift>v'" ]] || fail "$(dconf dump "$prefix/")"
    fi
    [[ $(others "$path") == "$before" ]] || fail "other settings changed: $(diff <(echo "$before") <(others "$path"))"
done

step "no GNOME schemas: the hint, nothing written, no crash"
fresh
XDG_DATA_DIRS="$xsession_dir/nothing" run_app
[[ $said == *"$hint"* ]] || fail "said: $said"
[[ $(list) == "@as []" ]] || fail "added: $(list)"
echo PASS
