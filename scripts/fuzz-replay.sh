#!/usr/bin/env bash
# Replays each parser harness's saved corpus (tests/fuzz/corpus/<name>) once through its
# libFuzzer binary in a build made with -DCORVANTIX_FUZZ=ON: every input runs once and no new
# input is made. Prints each harness's inputs, edges and time; fails on a crash, a sanitizer
# report, an input slower than 30 s, or a harness that sees fewer than 100 edges (its code
# is no longer instrumented, and fuzzing it would find nothing).
set -uo pipefail
cd "$(dirname "$0")/.."
build="${1:-build-fuzz}"
min_edges=100
status=0
for corpus in tests/fuzz/corpus/*/; do
  name=$(basename "$corpus")
  harness="$build/tests/fuzz/corvantix-fuzz-$name"
  if [ ! -x "$harness" ]; then
    echo "fuzz replay: $harness is not built" >&2
    status=1
    continue
  fi
  log=$(mktemp)
  started=$SECONDS
  if ! "$harness" -runs=0 -timeout=30 -rss_limit_mb=4096 "$corpus" >"$log" 2>&1; then
    echo "fuzz replay: $name FAILED"
    tail -n 60 "$log"
    status=1
    rm -f "$log"
    continue
  fi
  edges=$(grep -o 'INITED cov: [0-9]*' "$log" | grep -o '[0-9]*$' | tail -n 1)
  inputs=$(find "$corpus" -maxdepth 1 -type f | wc -l)
  printf 'fuzz replay: %-16s %3d inputs %6s edges %4d s\n' "$name" "$inputs" "${edges:-?}" $((SECONDS - started))
  if [ -z "$edges" ] || [ "$edges" -lt "$min_edges" ]; then
    echo "fuzz replay: $name sees ${edges:-no} edges, fewer than $min_edges: its code is not instrumented"
    tail -n 20 "$log"
    status=1
  fi
  rm -f "$log"
done
exit "$status"
