#!/usr/bin/env bash
# Sets up and builds Tonkari, then runs every test: once in the normal build
# and once in a build with AddressSanitizer and UndefinedBehaviorSanitizer;
# last, the fuzz targets of the parsers of file bytes (the tag reader once
# per format family, the walkers, the tag writer) for 40 s each.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --sanitize

export QT_QPA_PLATFORM=offscreen
# Leaks are reported only when they are not wholly inside Qt's or the font
# libraries' own start-up caches.
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

status=0
echo "== tests =="
ctest --test-dir build --output-on-failure -j2 || status=1
echo "== tests with sanitizers =="
ctest --test-dir build-asan --output-on-failure -j2 || status=1
echo "== fuzzing the parsers of file bytes =="
scripts/fuzz.sh || status=1
exit $status
