#!/usr/bin/env bash
# Cross-builds the arm64 Debian package on this (Debian, other architecture) machine with
# Debian's multiarch, and tries what it built under QEMU's user-mode emulation: the core's
# tests, the emulator's, the fuzz targets' seed corpora, the package checked as the native one
# is (scripts/check-package.sh), and the real telvis --headless on a pseudo-terminal, its page
# fetched and clicked (tests/cross/headless_smoke.py). Installs what it needs from Debian's
# packages when missing.
#     scripts/build-arm64.sh [BUILD_DIR]      (default: build-arm64)
# Only the programs, the data files and the tests run here are built. A compiler launcher
# comes from the environment as CMake reads it (CMAKE_CXX_COMPILER_LAUNCHER=ccache).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh
build=${1:-build-arm64}

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

# The target's libraries come from Debian's :arm64 packages, beside the machine's own.
if ! dpkg --print-foreign-architectures | grep -qx arm64; then
    $sudo dpkg --add-architecture arm64
fi
# The cross compiler, QEMU, and as :arm64 every development package (the libraries' headers and
# CMake files) that the native build installs (scripts/setup.sh).
arm64_packages=(crossbuild-essential-arm64 qemu-user-static binfmt-support curl binutils)
for p in "${telvis_packages[@]}"; do
    if [[ $p =~ ^(lib|qt6-).*-dev$ ]]; then arm64_packages+=("$p:arm64"); fi
done
telvis_setup "${arm64_packages[@]}"

# The kernel hands arm64 programs to QEMU by itself once binfmt_misc knows their kind; where it
# cannot (a container without the right), every program is started through QEMU explicitly and
# the tests whose programs start other programs are left out.
if [ ! -e /proc/sys/fs/binfmt_misc/status ]; then
    $sudo mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc 2>/dev/null || true
fi
if ! grep -qx enabled /proc/sys/fs/binfmt_misc/qemu-aarch64 2>/dev/null; then
    $sudo update-binfmts --enable qemu-aarch64 >/dev/null 2>&1 || true
fi

started=$SECONDS
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
      -DCMAKE_BUILD_TYPE=Release -DTELVIS_WERROR=ON -DTELVIS_BENCH=OFF \
      -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON >/dev/null
# The package's programs and files (cpack builds nothing itself: install does not depend on
# all here), and the tests run below.
cmake --build "$build" -j"$(nproc)" --target telvis telvis-headless telvis-ctl telvis-emulator telvis_gzipped \
      core_tests emulator_tests record_fuzz_replay telnet_fuzz_replay address_fuzz_replay \
      ports_fuzz_replay
echo "build-arm64: built in $((SECONDS - started)) s"

emulator=()
if ! "$build/bin/telvis-ctl" --version >/dev/null 2>&1; then
    echo "build-arm64: binfmt_misc does not run arm64 programs here: QEMU is started explicitly," \
         "and the emulator's tests (which start the emulator) are left out"
    emulator=(qemu-aarch64-static)
fi

# The core (protocol, panel, link, storage) on real pseudo-terminals and folders, the emulator
# on its own, the fuzz targets' seed corpora, the core free of Qt; then the package, then the
# real program. Left out here, run natively and on a real board only:
#  - the two tests that read a terminal's exclusive flag: QEMU's user mode does not pass on that
#    ioctl (TIOCGEXCL fails under it);
#  - the held arrow's pace against the far end at 960 bytes/s: its floor on the steps taken is
#    the emulated processor's speed on a busy machine, not the program's.
not_under_qemu=PosixSerial.TheExclusiveFlagDoesNotOutliveTheOpening
not_under_qemu+=:OnALineAtNineSixHundred.AHeldArrowKeepsThePaceOfTheLine
started=$SECONDS
"${emulator[@]}" "$build/tests/core_tests" --gtest_brief=1 --gtest_filter="-$not_under_qemu"
[ ${#emulator[@]} -gt 0 ] || "$build/tools/emulator/emulator_tests" --gtest_brief=1 \
    --gtest_filter=-Emulator.ClearsTheExclusiveFlagOfAWriterThatDied
ctest --test-dir "$build" -R '^(core_links_no_qt|[a-z]+_fuzz_corpus)$' --output-on-failure
scripts/check-package.sh "$build"
python3 tests/cross/headless_smoke.py ${emulator[@]:+--emulator "${emulator[0]}"} "$build/bin"
echo "build-arm64: tried under QEMU in $((SECONDS - started)) s"
