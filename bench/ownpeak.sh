#!/usr/bin/env bash
# Tonkari's own peak memory (VmHWM of the tonkari process, its children
# excluded) and the run's time for inputs whose tags make the tag reader's
# answer large: an Ogg FLAC of 1,000,000 one-byte pictures, an Opus of one
# value of about 60 MiB, Opus files of many eight-character values, an Opus
# of 1,000,000 distinct names and a WMA of 300,000. Each is converted (Ogg to
# WMA, WMA to Ogg) in the command-line mode; the figure is read as the program exits, by a small
# preloaded library that only the tonkari process itself reports from.
# Usage: bench/ownpeak.sh [BUILD_DIR]   (after scripts/setup.sh)
set -euo pipefail
build=$(realpath "${1:-build}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat > "$work/ownpeak.c" <<'C'
#define _GNU_SOURCE
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
/* At exit, tonkari's own VmHWM in KiB to $OWNPEAK_FILE; its children (the
   confined tag reader may write no file) are left alone. */
__attribute__((destructor)) static void report(void)
{
    const char *to = getenv("OWNPEAK_FILE");
    if (!to || strcmp(program_invocation_short_name, "tonkari") != 0)
        return;
    FILE *status = fopen("/proc/self/status", "r");
    if (!status)
        return;
    char line[256];
    long peak = -1;
    while (fgets(line, sizeof line, status))
        if (!strncmp(line, "VmHWM:", 6))
            peak = atol(line + 6);
    fclose(status);
    FILE *out = fopen(to, "w");
    if (out) {
        fprintf(out, "%ld\n", peak);
        fclose(out);
    }
}
C
cc -O2 -shared -fPIC -o "$work/ownpeak.so" "$work/ownpeak.c"

# ffmpeg 5.1 reads repeated tags one by one (quadratic): for the inputs of
# many values the converter gets a plain two-second tone in place of the
# input, which leaves Tonkari's own work (the reader's answer, the tag copy)
# as it is.
mkdir -p "$work/tone"
cat > "$work/tone/ffmpeg" <<'PY'
#!/usr/bin/env python3
import os, sys
args = sys.argv[1:]
i = args.index("-i")
if args[i - 2] == "-f":
    args[i - 1] = "lavfi"
args[i + 1] = "sine=frequency=440:duration=2"
os.execv("/usr/bin/ffmpeg", ["ffmpeg"] + args)
PY
chmod +x "$work/tone/ffmpeg"

"$build/bin/makehostile" crafted "$work/crafted" 2>/dev/null || true
"$build/bin/makehostile" answers "$work/huge" 60 2>/dev/null
for mib in 8 16 30; do
    "$build/bin/makehostile" answers "$work/many$mib" "$mib" 2>/dev/null
done
"$build/bin/makehostile" names "$work/names" 1000000 2>/dev/null
"$build/bin/makehostile" names "$work/names300" 300000 2>/dev/null

measure() {  # measure LABEL INPUT [tone]
    local path=$PATH
    [ "${3:-}" = tone ] && path=$work/tone:$PATH
    local to=wma
    [ "${2##*.}" = wma ] && to=ogg
    rm -rf "$work/out" "$work/peak"
    mkdir -p "$work/out"
    local rc=0 start end
    start=$(date +%s.%N)
    PATH=$path OWNPEAK_FILE=$work/peak LD_PRELOAD=$work/ownpeak.so \
        "$build/bin/tonkari" --to $to -o "$work/out" -j 1 "$2" >/dev/null 2>"$work/err" || rc=$?
    end=$(date +%s.%N)
    printf '%-44s %6.1f MiB %6.1f s  exit %d: %s\n' "$1" "$(echo "$(cat "$work/peak") / 1024" | bc -l)" \
        "$(echo "$end - $start" | bc -l)" "$rc" \
        "$(grep -v '^Converted ' "$work/err" | sed 's/^tonkari: //; s#'"$work"'/##' | tr '\n' ' ')"
}
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
measure "1,000,000 one-byte pictures (Ogg FLAC, 47 MB)" "$work/crafted/flac-many-pictures.ogg"
measure "one value of 60 MiB (Opus)" "$work/huge/opus-huge-value.ogg" tone
measure "60 MiB of lyrics a WMA carries (Opus)" "$work/huge/opus-huge-lyrics.ogg" tone
measure "20 MiB of lyrics (WMA to Ogg)" "$work/huge/wma-huge-lyrics.wma" tone
for mib in 8 16 30; do
    measure "$mib MiB of eight-character values (Opus)" "$work/many$mib/opus-many-values.ogg" tone
done
# Many distinct names: the work must grow with the answer's size alone.
measure "1,000,000 distinct names (Opus, 21 MB)" "$work/names/opus-names.ogg" tone
measure "300,000 distinct names (WMA to Ogg, 14 MB)" "$work/names300/wma-names.wma" tone
