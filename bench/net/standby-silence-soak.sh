#!/usr/bin/env bash
# The two-machine failover test (tests/net/redundancy/ProgramFailoverTest.cpp, 48 kHz device,
# 256-frame blocks) run many times at each loss rate on the link: how many runs had a block of
# the standby's output that was not zero while it followed the primary, and how many blocks in
# all. Needs root (the test makes its own network namespaces).
#
#   bench/net/standby-silence-soak.sh [runs] [build] [loss%...]     (defaults: 25 build 0 5)
set -u
runs=25
if [[ ${1:-} =~ ^[0-9]+$ ]]; then runs=$1; shift; fi
build=${1:-build}; [[ $# -gt 0 ]] && shift
[[ $# -gt 0 ]] || set -- 0 5
bin="$build/tests/net/redundancy/corvantix-redundancy-program-tests"
[[ -x $bin ]] || { echo "no $bin (build corvantix-redundancy-program-tests there first)"; exit 2; }
test='RatesAndBlocks/ProgramFailoverDevices.TheStandbyResumesWithinABlockOfThePrimary/device48000_block256'
out=$(mktemp -d /tmp/cx-standby-soak-XXXXXX)
printf '%6s %5s %6s %12s %12s\n' loss% runs failed "runs heard" "blocks heard"
for loss in "$@"; do
  log="$out/loss$loss.log"
  CORVANTIX_FAILOVER_LOSS_PERCENT=$loss "$bin" --gtest_filter="$test" --gtest_repeat="$runs" >"$log" 2>&1
  heard=$(grep -o 'standby blocks heard while it followed: [0-9]*' "$log" | awk '$NF > 0 { n++ } END { print n + 0 }')
  blocks=$(grep -o 'standby blocks heard while it followed: [0-9]*' "$log" | awk '{ s += $NF } END { print s + 0 }')
  failed=$(grep -c '^\[  FAILED  \] '"$test"' (' "$log")
  printf '%6s %5s %6s %12s %12s\n' "$loss" "$runs" "$failed" "$heard" "$blocks"
done
echo "logs in $out"
