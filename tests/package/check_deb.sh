#!/usr/bin/env bash
# Builds the Debian package from a built tree and checks it: the binary, the
# desktop entries (valid; the hidden one that lets KWin grant the paste names
# the installed application), every icon size, the autostart entry as a conffile,
# the docs Debian wants, the manual page (rendering without warnings), Depends
# with the libraries and the runtime packages, and no lintian errors nor a
# missing manual page (other warnings are printed).
# Usage: check_deb.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

cpack -G DEB -B "$work/out" --config "$build/CPackConfig.cmake" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log" >&2; fail "cpack did not build the package"; }
debs=("$work"/out/stashbin_*.deb)
[[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || fail "expected one stashbin_*.deb, got: ${debs[*]}"
deb=${debs[0]}
echo "package: $(basename "$deb"), $(stat -c %s "$deb") bytes"

dpkg-deb --contents "$deb" | awk '{print $NF}' | sed 's|^\./|/|' >"$work/contents"
expected=(
    /usr/bin/stashbin
    /usr/libexec/stashbin/stashbin
    /usr/share/applications/stashbin.desktop
    /usr/share/applications/stashbin-kwin.desktop
    /etc/xdg/autostart/stashbin.desktop
    /usr/share/doc/stashbin/copyright
    /usr/share/doc/stashbin/changelog.Debian.gz
    /usr/share/man/man1/stashbin.1.gz
)
for size in 16 22 24 32 48 64 128 256; do
    expected+=("/usr/share/icons/hicolor/${size}x${size}/apps/stashbin.png")
done
for path in "${expected[@]}"; do
    grep -qxF "$path" "$work/contents" || fail "the package lacks $path"
done

dpkg-deb --extract "$deb" "$work/root"
dpkg-deb --control "$deb" "$work/control"
for entry in usr/share/applications/stashbin.desktop usr/share/applications/stashbin-kwin.desktop \
    etc/xdg/autostart/stashbin.desktop; do
    desktop-file-validate "$work/root/$entry" || fail "$entry does not validate"
done
grep -q '^Exec=stashbin --show$' "$work/root/usr/share/applications/stashbin.desktop" || fail "menu entry Exec"
# KWin matches the first word of Exec=, made canonical, with the executable of the
# client asking for its restricted protocols.
kwin_entry=$work/root/usr/share/applications/stashbin-kwin.desktop
grep -qxF 'Exec=/usr/libexec/stashbin/stashbin' "$kwin_entry" || fail "KWin entry Exec: $(grep ^Exec "$kwin_entry")"
grep -qxF 'X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input,org_kde_plasma_window_management' "$kwin_entry" ||
    fail "KWin entry interfaces: $(grep ^X-KDE "$kwin_entry")"
grep -qxF 'NoDisplay=true' "$kwin_entry" || fail "the KWin entry shows in menus"
grep -q '^X-GNOME-Autostart-enabled=true$' "$work/root/etc/xdg/autostart/stashbin.desktop" || fail "autostart not enabled"
grep -qxF /etc/xdg/autostart/stashbin.desktop "$work/control/conffiles" || fail "the autostart entry is not a conffile"
for size in 16 256; do
    file "$work/root/usr/share/icons/hicolor/${size}x${size}/apps/stashbin.png" | grep -q "PNG image data, $size x $size, 8-bit/color RGBA" ||
        fail "icon $size: $(file "$work/root/usr/share/icons/hicolor/${size}x${size}/apps/stashbin.png")"
done
for binary in usr/bin/stashbin usr/libexec/stashbin/stashbin; do
    file "$work/root/$binary" | grep -q 'stripped' && ! file "$work/root/$binary" | grep -q 'not stripped' ||
        fail "$binary is not stripped"
done
# The command finds the application where the package put it, and loads no Qt.
[[ $("$work/root/usr/bin/stashbin" --version) == "stashbin "* ]] ||
    fail "the installed command does not start the installed application"
! ldd "$work/root/usr/bin/stashbin" | grep -q Qt || fail "the command links Qt"

# The manual page renders without a warning and documents every option.
manpage=$work/root/usr/share/man/man1/stashbin.1.gz
gzip -t "$manpage" || fail "the manual page is not gzip data"
warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$manpage" 2>&1 >/dev/null)
[[ -z $warnings ]] || fail "the manual page renders with warnings: $warnings"
rendered=$(LC_ALL=C.UTF-8 MANWIDTH=200 man -l "$manpage" 2>/dev/null)
for option in --show --toggle --quit --pause --resume --help --version; do
    grep -qE -- "^ *(-[a-z], )?$option" <<<"$rendered" || fail "the manual page does not document $option"
done

depends=$(dpkg-deb --field "$deb" Depends)
echo "Depends: $depends"
# Debian 13 renamed the Qt libraries in its 64-bit time transition
# (libqt6widgets6t64): either name will do, the one of the release built on.
for package in libqt6widgets6 libqt6network6 libsqlite3-0 libxcb1 fonts-noto-color-emoji qt6-image-formats-plugins; do
    [[ $depends =~ (^|, |\|\ )$package(t64)?([\ ,]|$) ]] || fail "Depends lacks $package"
done
# The version names the release the package is for, as its Depends do.
version=$(dpkg-deb --field "$deb" Version)
echo "Version: $version"
if [[ -r /etc/os-release ]] && (. /etc/os-release && [[ $ID == debian && $VERSION_ID =~ ^[0-9]+$ ]]); then
    release=$(. /etc/os-release && echo "deb$VERSION_ID")
    [[ $version == *"~$release" ]] || fail "version $version does not name the release $release"
fi

# lintian's exit status also counts warnings on some versions: read its tags.
lintian --tag-display-limit 0 --display-info "$deb" >"$work/lintian" 2>&1 || true
if grep -q '^E: ' "$work/lintian"; then
    cat "$work/lintian" >&2
    fail "lintian reports errors"
fi
if grep -q 'no-manual-page' "$work/lintian"; then
    cat "$work/lintian" >&2
    fail "lintian misses a manual page"
fi
if [[ -s $work/lintian ]]; then
    echo "lintian (no errors):"
    sed 's/^/  /' "$work/lintian"
fi
echo PASS
