#!/usr/bin/env bash
# Cross-builds the Windows programs with Debian's mingw-w64 (static, 64-bit, warnings as
# errors), checks that they need no DLL beyond Windows' own, and runs the Windows tests under
# Wine on a private prefix kept in the build folder (made once) and an Xvfb of its own.
#     scripts/build-windows.sh [BUILD_DIR]      (default: build-windows)
# A compiler launcher comes from the environment as CMake reads it
# (CMAKE_CXX_COMPILER_LAUNCHER=ccache).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh
source scripts/windows-env.sh
telvis_setup "${telvis_windows_packages[@]}"
build=${1:-build-windows}

started=$SECONDS
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release \
      -DTELVIS_WERROR=ON -DTELVIS_UI=OFF -DTELVIS_BENCH=OFF >/dev/null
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
echo "build-windows: tried under Wine in $((SECONDS - started)) s"
