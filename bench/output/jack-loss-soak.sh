#!/usr/bin/env bash
# The JACK loss road of tests/engine/JackServerLossTest.cpp (a private dummy server that stalls,
# dies and comes back at each step of the program's reconnect), run many times over: CI runs it
# 10 times, this soak 100 by default. For each build directory given (plain, ASan+UBSan, TSan,
# with the sanitizers' options as CI sets them) it reports how many rounds the program lived
# through and whether it died; a core is kept in the run's folder when it does.
#
#   bench/output/jack-loss-soak.sh [rounds] build [build-asan build-tsan ...]
set -u
rounds=100
if [[ ${1:-} =~ ^[0-9]+$ ]]; then rounds=$1; shift; fi
[[ $# -gt 0 ]] || set -- build
here=$(cd "$(dirname "$0")/../.." && pwd)
test='JackServerLoss.TheProgramLivesThroughAServerThatStallsDiesAndReturnsAtEveryStepOfTheReconnect'
out=$(mktemp -d /tmp/cx-jack-soak-XXXXXX)
ulimit -c unlimited 2>/dev/null || true
printf '%-24s %7s %6s %5s %8s %s\n' build rounds lived died s/round outcome
for build in "$@"; do
  build=$(cd "$build" 2>/dev/null && pwd) || { echo "no build directory $build"; continue; }
  bin="$build/tests/engine/corvantix-engine-tests"
  [[ -x $bin ]] || { echo "$build: no $bin (build the engine tests there first)"; continue; }
  name=$(basename "$build")
  log="$out/$name.log"
  started=$SECONDS
  (cd "$out" && env CORVANTIX_JACK_LOSS_ROUNDS="$rounds" ASAN_OPTIONS=detect_leaks=0 \
     TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions='$here/tests/tsan-system-libraries.supp'" \
     "$bin" --gtest_filter="$test" >"$log" 2>&1)
  status=$?
  took=$((SECONDS - started))
  # Each round lived says so with its time ("[ soak ] cycle N lived: <fault>, S s"); a round that
  # failed names itself in the failure's trace ("<fault>, cycle N").
  lived=$(grep -c '^\[ soak \] cycle [0-9]* lived' "$log")
  longest=$(grep -o 'lived: .*, [0-9.]* s$' "$log" | awk '{ t = $(NF - 1); if (t > m) { m = t; f = $0 } } END { if (m) print f }')
  failed=$(grep -o ', cycle [0-9]*' "$log" | head -1 | awk '{print $2}')
  if [[ $status -eq 0 ]]; then
    died=0 outcome=lived
  elif [[ $status -gt 128 ]]; then
    died=1 outcome="killed by signal $((status - 128)) in round $lived; log and any core in $out"
  elif grep -q 'ThreadSanitizer\|AddressSanitizer\|runtime error' "$log"; then
    died=1 outcome="sanitizer report in round $lived; log in $out"
  else
    died=0 outcome="round ${failed:-$lived} did not recover; log in $out"
  fi
  printf '%-24s %7s %6s %5s %8s %s\n' "$name" "$rounds" "$lived" "$died" "$(awk -v t="$took" -v r="$((lived > 0 ? lived : 1))" 'BEGIN { printf "%.1f", t / r }')" "$outcome"
  [[ -z $longest ]] || echo "  longest round: ${longest#lived: }"
done
