#!/usr/bin/env bash
# Sets up and builds Tonkari's program (the window and its tag reader, no
# tests), then starts its window. The tests are scripts/test.sh's to build.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${TONKARI_BUILD_DIR:-build}
if [ ! -x "$build_dir/bin/tonkari" ]; then
    echo "Building Tonkari into $build_dir/ (the first build takes about 10 minutes on 2 cores)..." >&2
fi
scripts/setup.sh --target tonkari --target tonkari-tagreader >/dev/null
exec "$build_dir/bin/tonkari" "$@"
