#!/usr/bin/env bash
# Installs what Tonkari needs to build, run and test on Debian 12, then
# configures and builds it into build/ (or $TONKARI_BUILD_DIR). Quick when
# everything is already in place.
#
# Usage: scripts/setup.sh [--sanitize] [--target TARGET]...
#   --target   builds only the targets named (and what they need) instead of
#              everything; scripts/start.sh builds the program this way
#   --sanitize also builds everything into build-asan/ with AddressSanitizer
#              and UndefinedBehaviorSanitizer
set -euo pipefail
cd "$(dirname "$0")/.."

sanitize=0
targets=()
while (($#)); do
    case $1 in
        --sanitize) sanitize=1 ;;
        --target) targets+=("${2:?--target needs a target name}"); shift ;;
        *) echo "setup.sh: unknown argument \"$1\"" >&2; exit 2 ;;
    esac
    shift
done
build_dir=${TONKARI_BUILD_DIR:-build}

# dpkg-dev and file let CPack compute the Debian package's dependencies and
# give the hardening flags (dpkg-buildflags); lintian checks the package,
# devscripts' hardening-check its binary, bash-completion runs its
# completion file; clang and its runtime libraries build the tag reader's
# fuzz target (scripts/fuzz.sh); python3-fusepy the memory card the tests
# mount (tests/fatfs.py); util-linux's setpriv the second user of the
# shared-folder test (tests/tst_shareduser.py).
packages=(g++ cmake make pkg-config qt6-base-dev libgl-dev libtag1-dev fonts-dejavu-core ffmpeg xvfb xauth
          dpkg-dev file lintian devscripts bash-completion clang libclang-rt-dev python3-fusepy util-linux)
. scripts/lib/packages.sh
# The check is skipped while nothing was installed or removed since it last
# passed for this list (see install_packages_once).
mkdir -p "$build_dir"
install_packages_once "$build_dir/.packages-checked" "${packages[@]}"

build() {  # build DIR [cmake options...]; builds $targets, or everything
    local dir=$1
    shift
    if [ ! -f "$dir/CMakeCache.txt" ]; then
        cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
    fi
    if ((${#targets[@]} == 0)); then
        cmake --build "$dir" -j"$(nproc)"
        return
    fi
    # Even with nothing to do, make takes seconds to find that out over the
    # tree of targets. The stamp of the last build of these targets says
    # it is done while no file of the source tree (build folders and .git
    # aside) and no package changed since.
    local stamp=$dir/.targets-built
    if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "${targets[*]}" ] &&
       [ ! /var/lib/dpkg/status -nt "$stamp" ] &&
       [ -z "$(find . -path ./.git -prune -o -path './build*' -prune -o -newer "$stamp" -print -quit)" ]; then
        return 0
    fi
    rm -f "$stamp"
    # The stamp gets the time the build started, so that a file changed
    # while it ran is built next time.
    local started
    started=$(mktemp "$dir/.targets-building.XXXXXX")
    # A configure that is out of date (a CMakeLists.txt changed) is redone
    # by the build itself.
    cmake --build "$dir" -j"$(nproc)" --target "${targets[@]}" || { rm -f "$started"; return 1; }
    echo "${targets[*]}" >"$stamp"
    touch -r "$started" "$stamp"
    rm -f "$started"
}

build "$build_dir" -DTONKARI_WERROR=ON
if ((sanitize)); then
    targets=()
    build build-asan -DTONKARI_SANITIZE=ON -DTONKARI_WERROR=ON -DCMAKE_BUILD_TYPE=Debug
fi
