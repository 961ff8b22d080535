#!/usr/bin/env bash
# Installs what the build and the tests need on Debian 12 (as root), skipping what is there,
# and prepares the private Wine prefix of a build directory.
#   tools/setup.sh [BUILD_DIR]     (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}

need=()
have() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
fi
for p in cmake make python3 g++-mingw-w64-i686-posix binutils-mingw-w64-i686 googletest \
         wine wine32:i386 xvfb xauth; do
  have "$p" || need+=("$p")
done
if [ ${#need[@]} -gt 0 ]; then
  echo "setup: installing ${need[*]}"
  apt-get update -q
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${need[@]}"
fi

# A private Wine prefix: never the user's ~/.wine.
mkdir -p "$BUILD"
export WINEPREFIX="$(realpath -m "$BUILD")/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
# Bump when the prefix settings below change, so that existing prefixes are set up again.
PREFIX_VERSION=2
if [ "$(cat "$WINEPREFIX/.mirvaldo-ready" 2>/dev/null)" != "$PREFIX_VERSION" ]; then
  echo "setup: preparing Wine prefix $WINEPREFIX"
  # A persistent server of this prefix would keep "wineserver -w" waiting for ever.
  wineserver -k </dev/null >/dev/null 2>&1 || true
  wineboot -i </dev/null >/dev/null 2>&1 || true
  wineserver -w
  # No crash debugger: a faulting program must end, not wait in (or print from) a debugger.
  # Without a usable winedbg, Wine ends the faulting process with one line on standard error.
  wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Auto /t REG_SZ /d 0 /f </dev/null >/dev/null 2>&1
  wine reg delete 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /f </dev/null >/dev/null 2>&1 || true
  wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f </dev/null >/dev/null 2>&1
  wine reg add 'HKCU\Software\Wine\DllOverrides' /v winedbg.exe /t REG_SZ /d '' /f </dev/null >/dev/null 2>&1
  wineserver -w
  echo "$PREFIX_VERSION" > "$WINEPREFIX/.mirvaldo-ready"
fi

# A second prefix for the tests that open windows on a virtual display, so that no console
# test starts this prefix's desktop without a display; a copy of the first.
DISPLAY_PREFIX="$(realpath -m "$BUILD")/wineprefix-display"
DISPLAY_VERSION="$PREFIX_VERSION.2"
if [ "$(cat "$DISPLAY_PREFIX/.mirvaldo-ready" 2>/dev/null)" != "$DISPLAY_VERSION" ]; then
  echo "setup: preparing Wine prefix $DISPLAY_PREFIX"
  WINEPREFIX="$DISPLAY_PREFIX" wineserver -k </dev/null >/dev/null 2>&1 || true
  rm -rf "$DISPLAY_PREFIX"
  cp -a "$WINEPREFIX" "$DISPLAY_PREFIX"
  # The test printer: the PostScript driver of Wine with our PPD, its port a file of the build
  # directory that the printing tests read back.
  mkdir -p "$BUILD/printer"
  drivers="$DISPLAY_PREFIX/drive_c/windows/system32/spool/drivers/w32x86/3"
  mkdir -p "$drivers"
  cp tools/fileprinter.ppd "$drivers/fileprinter.ppd"
  i686-w64-mingw32-g++-posix -municode -static -O1 tools/fileprinter.cpp -o "$BUILD/printer/fileprinter.exe" -lwinspool
  WINEPREFIX="$DISPLAY_PREFIX" wine "$BUILD/printer/fileprinter.exe" "$(realpath -m "$BUILD")/printer/print.ps" fileprinter.ppd </dev/null
  WINEPREFIX="$DISPLAY_PREFIX" wineserver -w
  echo "$DISPLAY_VERSION" > "$DISPLAY_PREFIX/.mirvaldo-ready"
fi
