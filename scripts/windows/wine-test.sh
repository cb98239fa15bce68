#!/usr/bin/env bash
# Runs a Windows test program under Wine for CTest (the cross build's
# CMAKE_CROSSCOMPILING_EMULATOR). Qt Test's output sent to a pipe comes out
# empty under Wine, so the log is written to a file (-o FILE,txt) and shown
# after the run; the program's exit status is kept.
log=$(mktemp --suffix=.txt)
wine "$@" -o "$log,txt"
status=$?
cat "$log"
rm -f "$log"
exit $status
