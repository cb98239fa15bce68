#!/usr/bin/env bash
# Builds Tonkari for Windows and tests it there, on this Linux machine:
# 1. the cross toolchain (mingw-w64; Qt, ffmpeg and TagLib for Windows),
#    built once into the cache by scripts/windows/toolchain.sh;
# 2. the cross build in build-windows/, warnings as errors;
# 3. every test program under Wine (through CTest), including the NSIS
#    installer's test, which builds the installer, installs it silently,
#    converts with the installed program and uninstalls it.
# Quick when the cache and the build are already there.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/windows/toolchain.sh
. scripts/windows/env.sh

build=${TONKARI_WINDOWS_BUILD_DIR:-build-windows}
# A Wine prefix of the build's own, so nothing of another run leaks in;
# Wine's Mono and Gecko installers are never needed and never asked for,
# and the installer's Start-menu entries are not copied into the Linux
# desktop's menus (winemenubuilder).
export WINEPREFIX=$PWD/$build/wine
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
# Wine starts no display driver when there is no display; the tests use the
# offscreen platform.
unset DISPLAY WAYLAND_DISPLAY

# Configured afresh when the cache folder changed (a new toolchain recipe),
# so that nothing found in the old one is kept, or when configuring did not
# finish last time.
if ! grep -qxF "TONKARI_WINDOWS_PREFIX:PATH=$TONKARI_WINDOWS_PREFIX" "$build/CMakeCache.txt" 2>/dev/null ||
    [ ! -f "$build/build.ninja" ]; then
    cmake --fresh -G Ninja -S . -B "$build" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64.cmake" \
        -DTONKARI_WINDOWS_PREFIX="$TONKARI_WINDOWS_PREFIX" -DTONKARI_WERROR=ON >/dev/null
fi
cmake --build "$build" -j2

if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "== making the Wine prefix"
    wineboot --init >/dev/null 2>&1
    wineserver --wait
fi

echo "== tests under Wine =="
status=0
ctest --test-dir "$build" --output-on-failure -j2 || status=1
wineserver --kill || true
exit $status
