#!/usr/bin/env bash
# The Debian package of the program: packs this build with CPack (as scripts/package packs an optimised one),
# runs lintian on it (an error or a warning fails the test), reads its control fields, installs it into a
# scratch root with dpkg, checks what it installed, that the installed program answers --help and --version
# without a display and ignores the tests' settings, and that a purge leaves nothing of it behind.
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

# lintian as Debian runs it on a package: errors and warnings fail (its informational tags do not, nor do its
# experimental ones). Its checks take about 15 s of the run; most of the rest is its unpacking of the package.
if command -v lintian >/dev/null; then
    lintian --fail-on error,warning --tag-display-limit 0 "$deb" >"$scratch/lintian.log" 2>&1 || {
        cat "$scratch/lintian.log" >&2
        fail "lintian finds errors or warnings in the package"
    }
else
    fail "lintian is not installed (scripts/install-deps --test installs it)"
fi

[ "$(field Package)" = tallowick ] || fail "Package is '$(field Package)'"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', not the project's $version"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture is '$(field Architecture)'"
depends=$(field Depends)
for needed in libgtk-3-0 libwebkit2gtk-4.1-0 libpulse0 libx11-6 libxtst6 libxrandr2 libsecret-1-0 libavcodec \
    libswscale libdbusmenu-glib4 libnotify4 xdg-utils curl; do
    [[ "$depends" == *"$needed"* ]] || fail "Depends lacks $needed: $depends"
done
[[ "$(field Recommends)" == *pkexec* ]] || fail "Recommends lacks pkexec: $(field Recommends)"

# A root of its own with an empty package database: the dependencies are not there, so they are not checked.
root=$scratch/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
# Its maintainer script runs outside a chroot (the scratch root has no shell), told the root by DPKG_ROOT.
dpkg --root="$root" --force-not-root --force-depends --force-script-chrootless --install "$deb" >"$scratch/dpkg.log" 2>&1 || {
    cat "$scratch/dpkg.log" >&2
    fail "dpkg could not install the package"
}
listed=$(dpkg --root="$root" --listfiles tallowick)
ours=(/usr/lib/tallowick/tallowick /usr/lib/tallowick/install-update /usr/bin/tallowick
    /usr/share/applications/tallowick.desktop /usr/share/polkit-1/actions/org.tallowick.desktop.install-update.policy
    /usr/share/icons/hicolor/32x32/apps/tallowick.png /usr/share/icons/hicolor/48x48/apps/tallowick.png
    /usr/share/icons/hicolor/128x128/apps/tallowick.png /usr/share/icons/hicolor/256x256/apps/tallowick.png
    /usr/share/icons/hicolor/scalable/apps/tallowick.svg /usr/share/man/man1/tallowick.1.gz
    /usr/share/doc/tallowick/copyright /usr/share/doc/tallowick/changelog.gz)
for file in "${ours[@]}"; do
    grep -qxF "$file" <<<"$listed" || fail "dpkg -L does not list $file"
    [ -e "$root$file" ] || fail "$file is not installed"
done
# Nothing else but the folders that hold them.
extra=$(grep -vxF -f <(printf '%s\n' "${ours[@]}") <<<"$listed" | while read -r path; do
    [ -d "$root$path" ] || echo "$path"
done)
[ -z "$extra" ] || fail "the package installs more: $extra"
[ "$(readlink "$root/usr/bin/tallowick")" = ../lib/tallowick/tallowick ] || fail "/usr/bin/tallowick is not the link"
gzip -dc "$root/usr/share/doc/tallowick/changelog.gz" | head -n 1 | grep -qF "tallowick ($version) " ||
    fail "the changelog's newest entry is not version $version"
man_page=$(gzip -dc "$root/usr/share/man/man1/tallowick.1.gz")
[[ "$man_page" == *".SH NAME"*"tallowick \\- "* && "$man_page" == *'\-\-version'* ]] ||
    fail "the man page is not tallowick's"
for size in 32 48 128 256; do
    file -b "$root/usr/share/icons/hicolor/${size}x${size}/apps/tallowick.png" | grep -q "PNG image data, $size x $size" ||
        fail "the ${size}x$size icon is not that size"
done
entry=$root/usr/share/applications/tallowick.desktop
desktop-file-validate "$entry" || fail "the desktop entry does not validate"
for line in 'Exec=tallowick %u' 'Icon=tallowick' 'MimeType=x-scheme-handler/tallowick;' 'StartupWMClass=Tallowick'; do
    grep -qxF "$line" "$entry" || fail "the desktop entry lacks '$line'"
done

# It answers --help and --version without a display and without starting: no single-instance socket is made.
for option in --version -V; do
    said=$(env -u DISPLAY -u WAYLAND_DISPLAY TALLOWICK_INSTANCE_SOCKET="$scratch/instance.sock" \
        "$root/usr/bin/tallowick" "$option" 2>&1) || fail "tallowick $option failed: $said"
    [ "$said" = "tallowick $version" ] || fail "tallowick $option said: $said"
done
help=$(env -u DISPLAY -u WAYLAND_DISPLAY TALLOWICK_INSTANCE_SOCKET="$scratch/instance.sock" \
    "$root/usr/bin/tallowick" --help 2>&1) || fail "tallowick --help failed: $help"
[[ "$help" == "Usage: tallowick"*"--version"* ]] || fail "tallowick --help said: $help"
# The packed program is the one that refuses the tests' settings (a tests' build lists them in its help).
[[ "$help" != *TALLOWICK_UPDATE_ENDPOINT* ]] || fail "the packed program honours the test settings: $help"
[ ! -e "$scratch/instance.sock" ] || fail "tallowick --help started the program"

# The installed (stripped) program starts and, with no display, says so.
said=$(env -u DISPLAY -u WAYLAND_DISPLAY -u TALLOWICK_WORLD TALLOWICK_INSTANCE_SOCKET="$scratch/instance.sock" \
    "$root/usr/bin/tallowick" 2>&1) && fail "the program started without a display"
[[ "$said" == *"no X11 display"* ]] || fail "the installed program said: $said"

# A purge leaves nothing of ours outside the package database's own records: not even the speech model that
# earlier versions had administrators put beside the program.
mkdir -p "$root/usr/lib/tallowick/resources"
echo model >"$root/usr/lib/tallowick/resources/ggml-base.en.bin"
dpkg --root="$root" --force-not-root --force-script-chrootless --purge tallowick >>"$scratch/dpkg.log" 2>&1 || fail "dpkg could not purge it"
left=$(cd "$root" && find . -mindepth 1 -not -path './var/lib/dpkg' -not -path './var/lib/dpkg/*' -not -path './var' \
    -not -path './var/lib' -not -path './usr' -not -path './etc' -print)
[ -z "$left" ] || fail "the purge left behind: $left"
dpkg --root="$root" -s tallowick >/dev/null 2>&1 && fail "dpkg still knows the package after the purge"
echo "package.deb: lintian passes; the package installs into a scratch root, lists its files, answers --help and" \
    "--version, runs and is purged without a trace"
