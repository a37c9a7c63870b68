#!/usr/bin/env bash
# Builds the Debian package from an already built tree and checks it the way a user would meet
# it: the desktop entry and the software centre's description validate, the package holds what
# it should and depends on what its programs link, and the programs unpacked into a temporary
# root run from there and find their help text.
#     scripts/check-package.sh [BUILD_DIR]      (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}

fail() { echo "check-package: $*" >&2; exit 1; }

version=$(sed -n 's/^project(telvis VERSION \([0-9][0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || fail "no version in CMakeLists.txt"
deb="$build/telvis_${version}_$(dpkg --print-architecture).deb"
rm -f "$deb"
(cd "$build" && cpack -G DEB >cpack.log 2>&1) || { cat "$build/cpack.log" >&2; fail "cpack failed"; }
[ -f "$deb" ] || fail "cpack made no $deb"

[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version is not $version"
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libc6 libqt6widgets6; do
    grep -q "\b$lib\b" <<<"$depends" || fail "Depends lacks $lib: $depends"
done

contents=$(dpkg-deb -c "$deb" | awk '{print $NF}')
for file in \
    ./usr/bin/telvis \
    ./usr/bin/telvis-emulator \
    ./usr/share/telvis/TELVIS.HLP \
    ./usr/share/applications/telvis.desktop \
    ./usr/share/icons/hicolor/scalable/apps/telvis.svg \
    ./usr/share/icons/hicolor/48x48/apps/telvis.png \
    ./usr/share/icons/hicolor/256x256/apps/telvis.png \
    ./usr/share/man/man1/telvis.1 \
    ./usr/share/man/man1/telvis-emulator.1 \
    ./usr/share/doc/telvis/examples/telvis-web.service; do
    grep -qxF "$file" <<<"$contents" || fail "the package lacks $file"
done
metainfo=$(grep -E '^\./usr/share/metainfo/.+\.metainfo\.xml$' <<<"$contents") ||
    fail "the package lacks its metainfo"

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"

desktop-file-validate "$root/usr/share/applications/telvis.desktop"
appstreamcli validate --no-net "$root/${metainfo#./}" >/dev/null ||
    appstreamcli validate --no-net --explain "$root/${metainfo#./}" ||
    fail "metainfo does not validate"
for page in telvis telvis-emulator; do
    # man prints troff's complaints on stderr; a clean page prints none.
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$root/usr/share/man/man1/$page.1" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "$page.1: $warnings"
done

bin="$root/usr/bin"
[ "$("$bin/telvis" --version)" = "telvis $version" ] || fail "telvis --version"
help=$("$bin/telvis" --help)
grep -q -- '--port N=DEVICE' <<<"$help" || fail "telvis --help shows no options"
grep -qxF "help text: $root/usr/share/telvis/TELVIS.HLP" <<<"$help" ||
    fail "the unpacked telvis does not find its help text: $(tail -1 <<<"$help")"
"$bin/telvis-emulator" --help | grep -q -- '--link PATH' || fail "telvis-emulator --help"

echo "check-package: $(basename "$deb") ok ($(dpkg-deb -c "$deb" | wc -l) entries; Depends: $depends)"
