#!/usr/bin/env bash
# Installs what Tonkari needs to build, run and test on Debian 12, then
# configures and builds it into build/ (or $TONKARI_BUILD_DIR). Quick when
# everything is already in place.
set -euo pipefail
cd "$(dirname "$0")/.."

# dpkg-dev and file let CPack compute the Debian package's dependencies and
# give the hardening flags (dpkg-buildflags); lintian checks the package,
# devscripts' hardening-check its binary, bash-completion runs its
# completion file; clang and its runtime libraries build the tag reader's
# fuzz target (scripts/fuzz.sh).
packages=(g++ cmake make pkg-config qt6-base-dev libgl-dev libtag1-dev fonts-dejavu-core ffmpeg xvfb xauth
          dpkg-dev file lintian devscripts bash-completion clang libclang-rt-dev)
. scripts/lib/packages.sh
install_packages "${packages[@]}"

build() {  # build DIR [cmake options...]
    local dir=$1
    shift
    if [ ! -f "$dir/CMakeCache.txt" ]; then
        cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
    fi
    cmake --build "$dir" -j"$(nproc)"
}

build "${TONKARI_BUILD_DIR:-build}" -DTONKARI_WERROR=ON
if [ "${1:-}" = "--sanitize" ]; then
    build build-asan -DTONKARI_SANITIZE=ON -DTONKARI_WERROR=ON -DCMAKE_BUILD_TYPE=Debug
fi
