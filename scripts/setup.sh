#!/usr/bin/env bash
# Installs, from Debian's packages, whatever the build and the tests need and is missing.
# Sourced by run.sh and test.sh.
telvis_packages=(cmake make g++ pkg-config libgtest-dev qt6-base-dev libgl-dev
                 dpkg-dev desktop-file-utils appstream man-db lintian ser2net qemu-system-x86
                 qt6-httpserver-dev qt6-websockets-dev chromium chromium-driver
                 python3-selenium openssl systemd iproute2 liblo-tools prometheus nodejs)
# npm comes with nodejs from some sources, and as a package of its own from Debian.
command -v npm >/dev/null 2>&1 || telvis_packages+=(npm)

telvis_setup() {
    local missing=()
    local p
    for p in "${telvis_packages[@]}" "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -q
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
}
