#!/usr/bin/env bash
# Runs a Windows test program under Wine for CTest (the cross build's
# CMAKE_CROSSCOMPILING_EMULATOR). Qt Test's output sent to a pipe comes out
# empty under Wine, so the log is written to a file (-o FILE,txt) and shown
# after the run; the program's exit status is kept.
#
# Wine's own messages go to a file as well: the Wine server and services
# that the first Wine program of a run starts inherit its standard streams
# and live until the last Wine program of the run has ended, so a test that
# handed them CTest's pipe would be timed, and waited for, until then.
log=$(mktemp --suffix=.txt)
messages=$(mktemp)
wine "$@" -o "$log,txt" >"$messages" 2>&1 </dev/null
status=$?
cat "$messages" "$log"
rm -f "$log" "$messages"
exit $status
