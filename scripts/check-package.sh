#!/usr/bin/env bash
# Builds the Debian package from an already built tree and checks it the way a user would meet
# it: lintian finds no error and no warning, the desktop entry and the software centre's
# description validate, the package holds what it should and depends on what its programs link,
# and the programs unpacked into a temporary root run from there and find their help text.
# A tree cross-built for another architecture (scripts/build-arm64.sh) makes that
# architecture's package, whose programs must be of its kind and are run under QEMU.
#     scripts/check-package.sh [BUILD_DIR]      (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}

fail() { echo "check-package: $*" >&2; exit 1; }

version=$(sed -n 's/^project(telvis VERSION \([0-9][0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || fail "no version in CMakeLists.txt"
# The package's architecture: the one the tree was configured for, else this machine's.
arch=$(sed -n 's/^set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "\(.*\)")$/\1/p' \
       "$build/CPackConfig.cmake" 2>/dev/null)
arch=${arch:-$(dpkg --print-architecture)}
deb="$build/telvis_${version}_${arch}.deb"
rm -f "$deb"
(cd "$build" && cpack -G DEB >cpack.log 2>&1) || { cat "$build/cpack.log" >&2; fail "cpack failed"; }
[ -f "$deb" ] || fail "cpack made no $deb"

[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version is not $version"
[ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] || fail "package architecture is not $arch"
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libc6 libqt6widgets6; do
    grep -q "\b$lib\b" <<<"$depends" || fail "Depends lacks $lib: $depends"
done

# Debian's own checks: every error and warning fails; informational tags are printed only.
lintian_out=$(lintian --fail-on error,warning --display-info "$deb" 2>&1) ||
    fail "lintian:"$'\n'"$lintian_out"
[ -z "$lintian_out" ] || echo "$lintian_out"

contents=$(dpkg-deb -c "$deb" | awk '{print $NF}')
for file in \
    ./usr/bin/telvis \
    ./usr/bin/telvis-headless \
    ./usr/bin/telvis-emulator \
    ./usr/bin/telvis-ctl \
    ./usr/share/telvis/TELVIS.HLP \
    ./usr/share/applications/telvis.desktop \
    ./usr/share/icons/hicolor/scalable/apps/telvis.svg \
    ./usr/share/icons/hicolor/48x48/apps/telvis.png \
    ./usr/share/icons/hicolor/256x256/apps/telvis.png \
    ./usr/share/doc/telvis/copyright \
    ./usr/share/doc/telvis/changelog.gz \
    ./usr/share/man/man1/telvis.1.gz \
    ./usr/share/man/man1/telvis-headless.1.gz \
    ./usr/share/man/man1/telvis-emulator.1.gz \
    ./usr/share/man/man1/telvis-ctl.1.gz \
    ./usr/share/doc/telvis/examples/telvis-web.service \
    ./usr/share/doc/telvis/examples/instrument.conf \
    ./usr/share/doc/telvis/examples/telvis.rules.yml \
    ./usr/share/doc/telvis/examples/telvis.rules.test.yml \
    ./usr/lib/sysusers.d/telvis.conf; do
    grep -qxF "$file" <<<"$contents" || fail "the package lacks $file"
done
# The README and every page of the guide, each picture they show where their links lead.
for page in README.md docs/guide/*.md; do
    grep -qxF "./usr/share/doc/telvis/$page" <<<"$contents" || fail "the package lacks $page"
    for picture in $(grep -o '!\[[^]]*\]([^)]*)' "$page" | sed 's/.*(\(.*\))$/\1/'); do
        shown=$(realpath -m --relative-to=. "$(dirname "$page")/$picture")
        grep -qxF "./usr/share/doc/telvis/$shown" <<<"$contents" ||
            fail "the package lacks $shown, shown in $page"
    done
done
metainfo=$(grep -E '^\./usr/share/metainfo/.+\.metainfo\.xml$' <<<"$contents") ||
    fail "the package lacks its metainfo"

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"

desktop-file-validate "$root/usr/share/applications/telvis.desktop"
# The alert rules as installed: Prometheus takes them, and their own tests pass there.
promtool check rules "$root/usr/share/doc/telvis/examples/telvis.rules.yml" >/dev/null ||
    fail "promtool refuses the installed alert rules"
(cd "$root/usr/share/doc/telvis/examples" && promtool test rules telvis.rules.test.yml >/dev/null) ||
    fail "the installed alert rules fail their tests"
appstreamcli validate --no-net "$root/${metainfo#./}" >/dev/null ||
    appstreamcli validate --no-net --explain "$root/${metainfo#./}" ||
    fail "metainfo does not validate"
# Every manual page the package holds, whichever programs it has.
for page in "$root"/usr/share/man/man1/*.1.gz; do
    # man prints troff's complaints on stderr; a clean page prints none.
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "$(basename "$page"): $warnings"
done

# One service per instrument: the template unit is verified by systemd (with the package's
# own manual pages, which it names), is no more exposed than 2.0 on systemd's scale, and its
# user can be made by sysusers.d.
unit=$(grep -E '^\./(usr/)?lib/systemd/system/telvis@\.service$' <<<"$contents") ||
    fail "the package lacks the unit telvis@.service"
if ! command -v systemd-analyze >/dev/null; then
    # shellcheck source=scripts/setup.sh
    source scripts/setup.sh
    telvis_setup systemd
fi
# An unknown or misspelt setting is only a warning to systemd: any word from it fails here.
verify=$(MANPATH="$root/usr/share/man" systemd-analyze verify "$root/${unit#./}" 2>&1) &&
    [ -z "$verify" ] || fail "systemd-analyze verify telvis@.service: $verify"
systemd-analyze security --offline=yes --threshold=20 "$root/${unit#./}" >/dev/null ||
    fail "telvis@.service: $(systemd-analyze security --offline=yes "$root/${unit#./}" | tail -1)"
sysusers=$(systemd-sysusers --dry-run "$root/usr/lib/sysusers.d/telvis.conf" 2>&1) ||
    fail "systemd-sysusers telvis.conf: $sysusers"

bin="$root/usr/bin"
# Every program is of the package's architecture; one of another is run under QEMU.
case $arch in
    amd64) machine='Advanced Micro Devices X86-64' ;;
    arm64) machine='AArch64' ;;
    *) machine='' ;;
esac
for program in "$bin"/*; do
    [ -z "$machine" ] || readelf -h "$program" | grep -qE "Machine: +$machine\$" ||
        fail "$(basename "$program") is not an $arch program"
done
run() { "$@"; }
if [ "$arch" != "$(dpkg --print-architecture)" ]; then
    qemu=qemu-$(dpkg-architecture -a"$arch" -qDEB_HOST_GNU_CPU 2>/dev/null)-static
    run() { "$qemu" "$@"; }
fi
[ "$(run "$bin/telvis" --version)" = "telvis $version" ] || fail "telvis --version"
help=$(run "$bin/telvis" --help)
grep -q -- '--port N=DEVICE' <<<"$help" || fail "telvis --help shows no options"
grep -qxF "help text: $root/usr/share/telvis/TELVIS.HLP" <<<"$help" ||
    fail "the unpacked telvis does not find its help text: $(tail -1 <<<"$help")"
[ "$(run "$bin/telvis-headless" --version)" = "telvis $version" ] || fail "telvis-headless --version"
# The headless program is small because it links nothing of Qt's windows.
needed=$(readelf -d "$bin/telvis-headless" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
! grep -E '^libQt6(Widgets|Gui)\.' <<<"$needed" || fail "telvis-headless links Qt's windows"
run "$bin/telvis-emulator" --help | grep -q -- '--link PATH' || fail "telvis-emulator --help"
[ "$(run "$bin/telvis-ctl" --version)" = "telvis-ctl $version" ] || fail "telvis-ctl --version"

echo "check-package: $(basename "$deb") ok ($(dpkg-deb -c "$deb" | wc -l) entries; Depends: $depends)"
