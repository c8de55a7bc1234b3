#!/usr/bin/env bash
# The Debian package of the program: packs this build with CPack (as scripts/package packs an optimised one),
# reads its control fields, installs it into a scratch root with dpkg, checks what it installed and that the
# installed program runs, and removes it again.
#
#   tests/package/deb_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/tw-deb-test.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

cpack --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 || {
    cat "$scratch/cpack.log" >&2
    fail "cpack could not pack the program"
}
deb=$(ls "$scratch"/out/tallowick_*.deb)
field() { dpkg-deb --field "$deb" "$1"; }

[ "$(field Package)" = tallowick ] || fail "Package is '$(field Package)'"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', not the project's $version"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture is '$(field Architecture)'"
depends=$(field Depends)
for needed in libgtk-3-0 libwebkit2gtk-4.1-0 libpulse0 libx11-6 libxtst6 libxrandr2 libsecret-1-0 libavcodec \
    libswscale libdbusmenu-glib4 libnotify4 xdg-utils curl; do
    [[ "$depends" == *"$needed"* ]] || fail "Depends lacks $needed: $depends"
done

# A root of its own with an empty package database: the dependencies are not there, so they are not checked.
root=$scratch/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
dpkg --root="$root" --force-not-root --force-depends --install "$deb" >"$scratch/dpkg.log" 2>&1 || {
    cat "$scratch/dpkg.log" >&2
    fail "dpkg could not install the package"
}
listed=$(dpkg --root="$root" --listfiles tallowick)
for file in /usr/lib/tallowick/tallowick /usr/lib/tallowick/resources/README /usr/bin/tallowick \
    /usr/share/applications/tallowick.desktop /usr/share/icons/hicolor/32x32/apps/tallowick.png \
    /usr/share/icons/hicolor/128x128/apps/tallowick.png /usr/share/icons/hicolor/256x256/apps/tallowick.png \
    /usr/share/doc/tallowick/copyright /usr/share/doc/tallowick/whisper.cpp-LICENSE; do
    grep -qxF "$file" <<<"$listed" || fail "dpkg -L does not list $file"
    [ -e "$root$file" ] || fail "$file is not installed"
done
[ "$(readlink "$root/usr/bin/tallowick")" = ../lib/tallowick/tallowick ] || fail "/usr/bin/tallowick is not the link"
for size in 32 128 256; do
    file -b "$root/usr/share/icons/hicolor/${size}x${size}/apps/tallowick.png" | grep -q "PNG image data, $size x $size" ||
        fail "the ${size}x$size icon is not that size"
done
entry=$root/usr/share/applications/tallowick.desktop
desktop-file-validate "$entry" || fail "the desktop entry does not validate"
for line in 'Exec=tallowick %u' 'Icon=tallowick' 'MimeType=x-scheme-handler/tallowick;' 'StartupWMClass=Tallowick'; do
    grep -qxF "$line" "$entry" || fail "the desktop entry lacks '$line'"
done

# The installed (stripped) program starts and, with no display, says so.
said=$(env -u DISPLAY -u WAYLAND_DISPLAY -u TALLOWICK_WORLD TALLOWICK_INSTANCE_SOCKET="$scratch/instance.sock" \
    "$root/usr/bin/tallowick" 2>&1) && fail "the program started without a display"
[[ "$said" == *"no X11 display"* ]] || fail "the installed program said: $said"

dpkg --root="$root" --force-not-root --remove tallowick >>"$scratch/dpkg.log" 2>&1 || fail "dpkg could not remove it"
[ ! -e "$root/usr/lib/tallowick/tallowick" ] && [ ! -e "$root/usr/bin/tallowick" ] || fail "files stayed behind"
echo "package.deb: the package installs into a scratch root, lists its files, runs and is removed"
