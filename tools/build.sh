#!/usr/bin/env bash
# Configures and builds into BUILD_DIR (default build): build/run.exe and build/uniflat.exe.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
cmake -S . -B "$BUILD" --no-warn-unused-cli -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i686-mingw32.cmake >/dev/null
cmake --build "$BUILD" -j "$(nproc)"
