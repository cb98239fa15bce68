#!/usr/bin/env bash
# Makes the seed corpus of the tag-reading fuzz target in DIR: small WMA and
# Ogg (Vorbis, Opus, Speex, FLAC) files made with ffmpeg's generators, each
# bare and tagged with TagLib (several values of one tag, numbers, Unicode,
# two pictures, an old-style COVERART). Nothing is committed; run it again
# to have the corpus back.
#
#   tests/hostile/seed-corpus.sh DIR [BUILD_DIR]
#
# The maker, makehostile, is built with the tests in BUILD_DIR (build/ by
# default); it is built first when it is missing.
set -euo pipefail
if [ $# -lt 1 ] || [ $# -gt 2 ]; then
    echo "usage: $0 DIR [BUILD_DIR]" >&2
    exit 2
fi
mkdir -p "$1"
dir=$(cd "$1" && pwd)
cd "$(dirname "$0")/../.."
build=${2:-build}
if [ ! -x "$build/bin/makehostile" ]; then
    [ -f "$build/CMakeCache.txt" ] || TONKARI_BUILD_DIR="$build" scripts/setup.sh
    cmake --build "$build" --target makehostile -j2 >/dev/null
fi
"$build/bin/makehostile" seeds "$dir"
