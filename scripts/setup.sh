#!/usr/bin/env bash
# Installs, from Debian's packages, whatever is missing of what the build and the tests need.
# Sourced by run.sh, which needs only the panel's packages (telvis_setup_panel), and test.sh,
# which needs them all (telvis_setup).

# Building and showing the panel and the emulator: the compiler, CMake, and Qt 6's development
# packages (the windows, the web panel's HTTP server and WebSockets).
telvis_panel_packages=(cmake make g++ qt6-base-dev libgl-dev qt6-httpserver-dev qt6-websockets-dev)
# The tests, the package's checks and the benchmarks besides: GoogleTest, the Debian package's
# tools and lintian, a terminal server, a virtual machine, a browser and its driver, an OSC
# sender, Prometheus, Node.js for the Ember+ consumer.
telvis_test_packages=(pkg-config libgtest-dev dpkg-dev desktop-file-utils appstream man-db lintian
                      ser2net qemu-system-x86 chromium chromium-driver python3-selenium openssl
                      systemd iproute2 liblo-tools prometheus nodejs)
# npm comes with nodejs from some sources, and as a package of its own from Debian.
command -v npm >/dev/null 2>&1 || telvis_test_packages+=(npm)
telvis_packages=("${telvis_panel_packages[@]}" "${telvis_test_packages[@]}")

# Installs those of the packages named that are missing.
telvis_install() {
    local missing=()
    local p
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -q
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# Everything, and the packages named besides.
telvis_setup() {
    telvis_install "${telvis_packages[@]}" "$@"
}

# What showing the panel needs, and no more.
telvis_setup_panel() {
    telvis_install "${telvis_panel_packages[@]}" "$@"
}
