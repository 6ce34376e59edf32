#!/usr/bin/env bash
# Prints, after a failed test run, only what the failing checks said: a failed test's
# own output is long (the program logs as it runs), and a log that keeps only its head
# and tail would hide the line that matters.
log="${1:-build}/Testing/Temporary/LastTest.log"
[ -f "$log" ] || exit 0
echo "== failing checks (from $log) =="
grep -E -A12 '^[^ ]*\.(cpp|h|hpp):[0-9]+: (Failure|error)|^\[  FAILED  \]|^==[0-9]+==ERROR: |^WARNING: ThreadSanitizer|runtime error:' "$log" | cut -c1-400 | tail -150
