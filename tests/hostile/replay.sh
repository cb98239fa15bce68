#!/usr/bin/env bash
# Converts every crafted input (makehostile crafted, at its full sizes) with
# the real program and checks how each ends: the audio converts, and the
# tags that cannot be carried are said with their reason; an output without
# audio fails. Each input must end within the tag reader's limits, so the
# whole run stays short.
# Usage: replay.sh BIN_DIR WORK_DIR
set -euo pipefail
bin=$1
work=$(realpath -m "$2")
rm -rf "$work"
mkdir -p "$work/out"
"$bin/makehostile" crafted "$work" 2>/dev/null

status=0
# check FILE TO EXPECTED_EXIT EXPECTED_STDERR_LINE...
check() {
    local file=$1 to=$2 want=$3
    shift 3
    local err rc=0
    "$bin/tonkari" --to "$to" -o "$work/out" -j 1 "$work/$file" >/dev/null 2>"$work/err" || rc=$?
    err=$(grep -v '^Converted ' "$work/err" || true)
    printf '%-26s exit %d: %s\n' "$file" "$rc" "${err//$'\n'/ | }"
    if [ "$rc" -ne "$want" ]; then
        echo "  expected exit $want"
        status=1
    fi
    local line
    for line in "$@"; do
        if ! grep -qxF -- "$line" "$work/err"; then
            echo "  missing: $line"
            status=1
        fi
    done
}

damaged="the input's tags are damaged"
for codec in vorbis opus speex flac; do
    check "$codec-comment-wrap.ogg" wma 0 "tonkari: Tags not copied: $work/$codec-comment-wrap.ogg: $damaged"
done
check flac-empty-blocks.ogg wma 0
check asf-object-count.wma ogg 0
check asf-extension-size.wma ogg 0 "tonkari: Tags not copied: $work/asf-extension-size.wma: $damaged"
check long-title.ogg wma 0 "tonkari: Tags cut: $work/long-title.ogg: TITLE (40,000 characters, 32,766 kept)"
check many-genres.ogg wma 0 "tonkari: Tags cut: $work/many-genres.ogg: GENRE (70,000 values, 65,535 kept)"
check asf-size-wraps.wma ogg 0
check asf-size-overflows.wma ogg 0
check file-properties-guid.wma ogg 1 "tonkari: Can't convert \"$work/file-properties-guid.wma\"." "  the output holds no audio"
# Every picture is a stream to ffmpeg, which opens no file of more than
# 1,000: a WMA keeps 500, and still opens.
for count in 999 1000 10000 many; do
    file=flac-pictures-$count.ogg
    [ "$count" = many ] && file=flac-many-pictures.ogg
    case $count in
        999) shown=999 ;; 1000) shown=1,000 ;; 10000) shown=10,000 ;; many) shown=1,000,000 ;;
    esac
    check "$file" wma 0 "tonkari: Tags cut: $work/$file: pictures ($shown, 500 kept)"
    if ! ffprobe -v error "$work/out/${file%.ogg}.wma" >/dev/null 2>&1; then
        echo "  ffprobe cannot open ${file%.ogg}.wma"
        status=1
    fi
done
# ffmpeg 5.1 fails these itself; the tag reader says the same of inputs it
# pads into an output.
for codec in speex vorbis; do
    check "$codec-noaudio.ogg" wma 1 "tonkari: Can't convert \"$work/$codec-noaudio.ogg\"."
done
# This one ffmpeg converts, with exit 0, into its encoder's padding alone.
check speex-beside-video.ogg wma 1 "tonkari: Can't convert \"$work/speex-beside-video.ogg\"." \
    "  the input holds no audio"
# A licence's object fails the file, flag or not, and so does the flag on
# the stream ffmpeg converts, wherever the header hides it and whether its
# tags can be read or not.
for drm in protected scrambled header-clear extended signature flag-only count-one in-extension past-header \
    extension-size description-lengths huge-tag; do
    check "drm-$drm.wma" ogg 1 "tonkari: Can't convert \"$work/drm-$drm.wma\"." \
        "  the file is marked copy-protected (DRM)"
done
# ffmpeg takes a stream whose first page lacks the beginning-of-stream flag;
# so does the reader, and finds its header damaged.
check speex-rate-huge-unflagged.ogg wma 1 "tonkari: Can't convert \"$work/speex-rate-huge-unflagged.ogg\"." \
    "  the input's header is damaged"
# ffmpeg converts the clear stream, not the packet-less encrypted one.
check drm-second-stream.wma ogg 0
for speex in huge one; do
    check "speex-rate-$speex.ogg" wma 1 "tonkari: Can't convert \"$work/speex-rate-$speex.ogg\"." \
        "  the input's header is damaged"
done
# ffmpeg may refuse this one first, with its own reason.
check asf-no-channels.wma ogg 1 "tonkari: Can't convert \"$work/asf-no-channels.wma\"."
for gone in speex-noaudio.wma vorbis-noaudio.wma speex-beside-video.wma drm-protected.ogg drm-scrambled.ogg \
    drm-header-clear.ogg drm-count-one.ogg drm-in-extension.ogg drm-past-header.ogg drm-extension-size.ogg \
    drm-description-lengths.ogg drm-huge-tag.ogg speex-rate-huge-unflagged.wma \
    speex-rate-one.wma asf-no-channels.ogg; do
    if [ -e "$work/out/$gone" ]; then
        echo "  $gone was left behind"
        status=1
    fi
done
exit $status
