#!/usr/bin/env bash
# Builds the panel and tries it with no instrument: the emulator plays the TELVIS on a
# pseudo-terminal and prints every command it decodes, while the panel runs on a demo data
# folder with COM1 pointing at the emulator. Needs a display. Closing the panel's last window
# stops the emulator too. Installs only what that needs (the compiler, CMake, Qt 6's development
# packages), not the tests' packages, and builds no test: ./test.sh brings those.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/setup.sh
telvis_setup_panel

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DTELVIS_WERROR=ON -DTELVIS_TESTS=OFF \
      -DTELVIS_BENCH=OFF >/dev/null
cmake --build build -j"$(nproc)" --target telvis telvis-emulator

# A new demo folder gets the panel's starter setup from the program itself.
demo="$PWD/demo-data"

link="${TMPDIR:-/tmp}/telvis-com1.$$"
build/tools/emulator/telvis-emulator --link "$link" &
emulator=$!
trap 'kill "$emulator" 2>/dev/null || true; wait "$emulator" 2>/dev/null || true' EXIT

for _ in $(seq 100); do
    [ -e "$link" ] && break
    kill -0 "$emulator" 2>/dev/null || { echo "run.sh: the emulator did not start" >&2; exit 1; }
    sleep 0.05
done
[ -e "$link" ] || { echo "run.sh: the emulator made no link at $link" >&2; exit 1; }

build/bin/telvis --data-dir "$demo" --port "1=$link" "$@"
