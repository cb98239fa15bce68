#!/usr/bin/env bash
# Sets up and builds Tonkari's program (the window and its tag reader, no
# tests), then starts its window with any files and folders given, named
# from the folder it was started in. The tests are scripts/test.sh's to build.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${TONKARI_BUILD_DIR:-build}
[[ $build_dir == /* ]] || build_dir=$root/$build_dir
if [ ! -x "$build_dir/bin/tonkari" ]; then
    echo "Building Tonkari into $build_dir (the first build takes about 3 minutes on 2 idle cores)..." >&2
fi
TONKARI_BUILD_DIR=$build_dir "$root/scripts/setup.sh" --target tonkari --target tonkari-tagreader >/dev/null
exec "$build_dir/bin/tonkari" "$@"
