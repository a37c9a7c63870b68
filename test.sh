#!/usr/bin/env bash
# Set-up, build, and every test: the optimised (Release) build that users install and the
# package ships, with warnings as errors; the Debian package built from it and checked; then
# the arm64 package, cross-built and tried under QEMU (scripts/build-arm64.sh); the Windows
# programs, cross-built and tried under Wine (scripts/build-windows.sh); then
# the same tests built with AddressSanitizer and UndefinedBehaviorSanitizer.
# Needs no display.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/setup.sh
telvis_setup

jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen

# The tests and the benchmarks asked for by name: ./run.sh leaves them out of the same tree.
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DTELVIS_WERROR=ON -DTELVIS_TESTS=ON \
      -DTELVIS_BENCH=ON >/dev/null
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"
# The Debian package, from the optimised tree just built: validated, listed, unpacked and run.
scripts/check-package.sh build
# The arm64 package, cross-built; its core's tests and the headless program run under QEMU.
scripts/build-arm64.sh build-arm64
# The Windows programs, cross-built with mingw-w64; their tests run under Wine.
scripts/build-windows.sh build-windows

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DTELVIS_SANITIZE=ON -DTELVIS_BENCH=OFF >/dev/null
cmake --build build-asan -j"$jobs"
ctest --test-dir build-asan --output-on-failure -j"$jobs"
