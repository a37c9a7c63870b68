#!/usr/bin/env bash
# Cross-builds the Windows programs with Debian's mingw-w64 (static, 64-bit, warnings as
# errors) and their installer with Debian's makensis, checks that they need no DLL beyond
# Windows' own, and runs the Windows tests under Wine on a private prefix kept in the build
# folder (made once) and an Xvfb of its own: the core's tests, the serial port layer on a
# pseudo-terminal, the installer.
#     scripts/build-windows.sh [BUILD_DIR]      (default: build-windows)
# The program's test under Wine compares it with the Linux program doing the same operations
# (ui_reference_run, from the Linux build in build/, or in the folder TELVIS_LINUX_BUILD names):
# that one target is brought up to date there first, the build made when there is none.
# A compiler launcher comes from the environment as CMake reads it
# (CMAKE_CXX_COMPILER_LAUNCHER=ccache).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh
source scripts/windows-env.sh
telvis_setup "${telvis_windows_packages[@]}"
build=${1:-build-windows}

linux_build=$(realpath -m "${TELVIS_LINUX_BUILD:-build}")
if [ ! -x "$linux_build/tests/ui/ui_reference_run" ]; then
    echo "build-windows: $linux_build has no ui_reference_run, the Linux program the Windows" \
         "program is compared with: building that target alone there"
fi
if [ ! -f "$linux_build/CMakeCache.txt" ]; then
    cmake -S . -B "$linux_build" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$linux_build" --target ui_reference_run -j"$(nproc)" >/dev/null

started=$SECONDS
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release \
      -DTELVIS_WERROR=ON -DTELVIS_UI=OFF -DTELVIS_BENCH=OFF -DTELVIS_LINUX_BUILD="$linux_build" \
      >/dev/null
cmake --build "$build" -j"$(nproc)"
echo "build-windows: built in $((SECONDS - started)) s"

# Every program needs only Windows' own DLLs: the compiler's C++ runtime and threads are
# linked in.
windows_dlls='^(kernel32|user32|gdi32|advapi32|shell32|comctl32|comdlg32|ole32|oleaut32|uuid|ws2_32|setupapi|msvcrt|winmm|uxtheme|dwmapi|shlwapi|version|imm32|cfgmgr32)\.dll$'
while IFS= read -r exe; do
    while IFS= read -r dll; do
        if ! echo "$dll" | tr 'A-Z' 'a-z' | grep -Eq "$windows_dlls"; then
            echo "build-windows: $exe needs $dll, which is not Windows' own" >&2
            exit 1
        fi
    done < <(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p')
done < <(find "$build" -name '*.exe' -not -path "$build/wine/*" -not -path '*/CMakeFiles/*')

telvis_wine_start "$build"
started=$SECONDS
ctest --test-dir "$build" --output-on-failure
# A full disk, where one can be made: a small tmpfs (root only) with a record in it, filled to
# the last byte; the record must come through a failed save as it was.
full=$(mktemp -d)
if mount -t tmpfs -o size=64k telvis-test "$full" 2>/dev/null; then
    python3 -c "import sys; open(sys.argv[1], 'wb').write(bytes(range(1, 45)))" "$full/TELVIS.ME2"
    dd if=/dev/zero of="$full/fill" bs=1k >/dev/null 2>&1 || true
    dd if=/dev/zero of="$full/fill-last" bs=1 >/dev/null 2>&1 || true
    status=0
    TELVIS_TEST_FULL_FOLDER=$(telvis_wine_path "$full") "$WINE" "$build/tests/core_tests.exe" \
        --gtest_brief=1 --gtest_filter='FullDisk.*' || status=$?
    umount "$full"
    rmdir "$full"
    [ $status -eq 0 ] || exit $status
else
    rmdir "$full"
    echo "build-windows: no tmpfs can be mounted here: the full disk case is left out"
fi
# The serial port layer on a pseudo-terminal behind COM1.
python3 tests/win32/serial_line_test.py "$build"
# The installer, installed and uninstalled for the user, silently and page by page.
installer=("$build"/telvis-*-setup.exe)
if [ -f "${installer[0]}" ]; then
    python3 tests/win32/installer_test.py "${installer[0]}" "$build/telvis.exe" data/TELVIS.HLP \
        "$build/tests/accessible_probe.exe"
fi
echo "build-windows: tried under Wine in $((SECONDS - started)) s"
