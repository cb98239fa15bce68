#!/usr/bin/env bash
# Builds the libFuzzer targets of the parsers of file bytes with clang into
# build-fuzz/ and runs each in turn from a seed corpus made here with ffmpeg
# (no media file is kept in the repository):
#   tagread_fuzzer   the tag reader, once per format family (asf, ogg,
#                    ogg-flac), on the first 16 KiB of tagged files;
#   walk_fuzzer      the ASF object and Ogg page walkers, on all of those and
#                    on whole files;
#   tagwrite_fuzzer  the tag writer, on whole files as the converter writes
#                    them (and as ffmpeg writes them with tags and a cover);
#   record_fuzzer    the completion record's reader, on those and on files
#                    that carry a record in its field and in a comment.
#
#   scripts/fuzz.sh [SECONDS]    # seconds per run, default 40 (six runs)
#
# The corpus of each run grows in build-fuzz/corpus-<run>/ and is kept, so a
# longer run (scripts/fuzz.sh 3600) goes on where the last one stopped. A
# finding is written to build-fuzz/findings/ and fails the run; once mended,
# it is kept in tests/fuzz-findings/<run>/ (base64, one file each), which
# every run replays first.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-${TONKARI_FUZZ_SECONDS:-40}}
dir=build-fuzz

if [ ! -f "$dir/CMakeCache.txt" ]; then
    CXX=clang++ cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTONKARI_FUZZ=ON -DTONKARI_TESTS=OFF >/dev/null
fi
cmake --build "$dir" --target tagread_fuzzer walk_fuzzer tagwrite_fuzzer record_fuzzer -j2 >/dev/null

# Seeds: short tagged files of every codec the reader knows, cut to the part
# it reads (the header), and files of two streams; the converter's outputs
# whole.
seeds=$dir/seeds
if [ ! -f "$seeds/.done" ]; then
    rm -rf "$seeds"
    mkdir -p "$seeds/asf" "$seeds/ogg" "$seeds/ogg-flac" "$seeds/output"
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
    output() {  # output NAME ARGS...: ffmpeg's output, whole
        local name=$1
        shift
        ffmpeg -v error -y "$@" "$seeds/output/$name"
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
    # The converter's outputs: its arguments with a short tone, then ffmpeg's
    # own tags and a cover that the writer replaces, and the other codecs the
    # writer knows in Ogg.
    short=(-f lavfi -i "sine=duration=0.3" -vn -map_metadata -1)
    output converted.wma "${short[@]}" -f asf
    output converted.ogg "${short[@]}" -af asetpts=N/SR/TB -f ogg
    output converted-flac.ogg "${short[@]}" -af asetpts=N/SR/TB -c:a flac -f ogg
    output tagged.wma "${short[@]}" "${tags[@]}" -f asf
    output cover.wma -f lavfi -i "sine=duration=0.3" -i "$tmp/cover.png" -map 0 -map 1 -c:v copy \
        -disposition:v attached_pic "${tags[@]}" -f asf
    output tagged.ogg "${short[@]}" "${tags[@]}" -f ogg
    output opus.ogg "${short[@]}" -c:a libopus "${tags[@]}" -f ogg
    output speex.ogg "${short[@]}" -ar 16000 -c:a libspeex "${tags[@]}" -f ogg
    touch "$seeds/.done"
fi

# Outputs that carry a record, in its own field (in any case) and as the text
# of a comment, as ffmpeg writes them; in a folder of their own, so a corpus
# made before them gets them too.
if [ ! -f "$seeds/record/.done" ]; then
    mkdir -p "$seeds/record"
    record="tonkari/2 name=0123456789abcdef path=fedcba9876543210 set=0000000000003333 size=0000000000000fa0"
    record="$record mtime=0000018bcfe56800 audio=00000000000001f4"
    short=(-f lavfi -i "sine=duration=0.3" -vn -map_metadata -1)
    for to in wma:asf:Tonkari/Source ogg:ogg:TONKARI_SOURCE opus.ogg:ogg:tonkari_source flac.ogg:ogg:TONKARI_SOURCE; do
        IFS=: read -r name format field <<<"$to"
        codec=()
        case $name in
            opus.ogg) codec=(-c:a libopus) ;;
            flac.ogg) codec=(-c:a flac) ;;
        esac
        ffmpeg -v error -y "${short[@]}" "${codec[@]}" -metadata title=Title -metadata "comment=$record" \
            -metadata "$field=$record" -f "$format" "$seeds/record/record.$name"
    done
    touch "$seeds/record/.done"
fi

mkdir -p "$dir/findings"
status=0
# run NAME WHAT FUZZER SEED_DIR...: one fuzzing run, its figures or its
# finding.
run() {
    local name=$1 what=$2 fuzzer=$3
    shift 3
    local corpus=$dir/corpus-$name
    mkdir -p "$corpus"
    # Findings of earlier runs, mended: replayed first, every time.
    local found=$dir/found-$name
    rm -rf "$found"
    mkdir -p "$found"
    for kept in tests/fuzz-findings/"$name"/*.b64; do
        [ -f "$kept" ] && base64 -d "$kept" >"$found/$(basename "$kept" .b64)"
    done
    set -- "$found" "$@"
    echo "fuzzing $what for $seconds s"
    if ! "$dir/bin/$fuzzer" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 -timeout=10 \
        -print_final_stats=1 -artifact_prefix="$dir/findings/$name-" "$corpus" "$@" \
        >"$dir/fuzz-$name.log" 2>&1; then
        tail -n 40 "$dir/fuzz-$name.log"
        status=1
    else
        grep -E "^stat::(number_of_executed_units|peak_rss_mb)" "$dir/fuzz-$name.log" | tr '\n' ' '
        echo
    fi
}
for family in asf ogg ogg-flac; do
    run "$family" "the tag reader on $family" tagread_fuzzer "$seeds/$family"
done
run walk "the walkers" walk_fuzzer "$seeds/asf" "$seeds/ogg" "$seeds/ogg-flac" "$seeds/output"
# The writer writes and renames a file for each input: in memory where there
# is a memory file system, where a sync costs nothing, and with a smaller
# quarantine of freed memory than the address sanitizer's 256 MiB, which each
# input's buffers would otherwise fill with fresh pages (three times slower).
shm=/dev/shm
[ -d "$shm" ] && [ -w "$shm" ] || shm=${TMPDIR:-/tmp}
TMPDIR=$shm ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=16" \
    run write "the tag writer" tagwrite_fuzzer "$seeds/output"
run record "the completion record's reader" record_fuzzer "$seeds/record" "$seeds/output"
exit $status
