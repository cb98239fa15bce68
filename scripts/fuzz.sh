#!/usr/bin/env bash
# Builds the tag reader's libFuzzer target with clang into build-fuzz/ and
# runs it on each format family in turn, from a seed corpus made here with
# ffmpeg (no media file is kept in the repository).
#
#   scripts/fuzz.sh [SECONDS]    # seconds per family, default 60
#
# The corpus grows in build-fuzz/corpus-<family>/ and is kept, so a longer
# run (scripts/fuzz.sh 3600) goes on where the last one stopped. A finding is
# written to build-fuzz/findings/ and fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-${TONKARI_FUZZ_SECONDS:-60}}
dir=build-fuzz

if [ ! -f "$dir/CMakeCache.txt" ]; then
    CXX=clang++ cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTONKARI_FUZZ=ON -DTONKARI_TESTS=OFF >/dev/null
fi
cmake --build "$dir" --target tagread_fuzzer -j2 >/dev/null
fuzzer=$dir/bin/tagread_fuzzer

# Seeds: short tagged files of every codec the reader knows, cut to the part
# it reads (the header), and files of two streams.
seeds=$dir/seeds
if [ ! -f "$seeds/.done" ]; then
    rm -rf "$seeds"
    mkdir -p "$seeds/asf" "$seeds/ogg" "$seeds/ogg-flac"
    tmp=$(mktemp -d)
    trap 'rm -rf "$tmp"' EXIT
    tone=(-f lavfi -i "sine=duration=1")
    tags=(-metadata title="Title ✓" -metadata artist=Artist -metadata album=Album -metadata genre=Rock
          -metadata date=2004 -metadata comment="A comment" -metadata track=3)
    seed() {  # seed NAME ARGS...: ffmpeg's output, its first 16 KiB kept
        local name=$1
        shift
        ffmpeg -v error -y "$@" "$tmp/$(basename "$name")"
        head -c 16384 "$tmp/$(basename "$name")" >"$seeds/$name"
    }
    ffmpeg -v error -y -f lavfi -i testsrc=size=32x32 -frames:v 1 "$tmp/cover.png"
    seed asf/plain.wma "${tone[@]}" -c:a wmav2 "${tags[@]}"
    seed asf/cover.wma "${tone[@]}" -i "$tmp/cover.png" -map 0 -map 1 -c:a wmav2 -c:v copy \
        -disposition:v attached_pic "${tags[@]}" -f asf
    seed ogg/vorbis.ogg "${tone[@]}" -c:a libvorbis "${tags[@]}"
    seed ogg/opus.ogg "${tone[@]}" -c:a libopus "${tags[@]}"
    seed ogg/speex.ogg "${tone[@]}" -ar 16000 -c:a libspeex "${tags[@]}"
    seed ogg/two-streams.ogg "${tone[@]}" -f lavfi -i "sine=duration=1:frequency=800" -map 0 -map 1 \
        -c:a libvorbis -metadata:s:a:1 title=Second "${tags[@]}"
    seed ogg/theora-vorbis.ogg -f lavfi -i testsrc=duration=1:size=32x32 "${tone[@]}" -c:v libtheora \
        -c:a libvorbis "${tags[@]}"
    seed ogg-flac/flac.ogg "${tone[@]}" -c:a flac "${tags[@]}"
    touch "$seeds/.done"
fi

mkdir -p "$dir/findings"
status=0
for family in asf ogg ogg-flac; do
    corpus=$dir/corpus-$family
    mkdir -p "$corpus"
    echo "fuzzing the tag reader on $family for $seconds s"
    if ! "$fuzzer" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 -timeout=10 \
        -print_final_stats=1 -artifact_prefix="$dir/findings/$family-" "$corpus" "$seeds/$family" \
        >"$dir/fuzz-$family.log" 2>&1; then
        tail -n 40 "$dir/fuzz-$family.log"
        status=1
    else
        grep -E "^stat::(number_of_executed_units|peak_rss_mb)" "$dir/fuzz-$family.log" | tr '\n' ' '
        echo
    fi
done
exit $status
