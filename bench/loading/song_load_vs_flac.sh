#!/usr/bin/env bash
# The decoded song load beside the flac tool at the same parallelism, interleaved: each round
# runs ours, then the tool (in turn first and second), once per parallelism, and the medians of
# the rounds give the ratio ours / tool, with the CPUs each kept busy and its CPU seconds.
# Usage: song_load_vs_flac.sh BENCH_BINARY [ROUNDS] [PARALLELISMS...]
set -euo pipefail
bench=${1:?the corvantix-bench-song-load binary}
rounds=${2:-5}
shift $(($# < 2 ? $# : 2))
widths=("$@")
((${#widths[@]})) || widths=(4 7)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

for ((r = 0; r < rounds; ++r)); do
  for w in "${widths[@]}"; do
    order=(ours tool)
    ((r % 2)) && order=(tool ours)
    for which in "${order[@]}"; do
      filter="BM_LoadSongToSessionLoaded/0/$w/"
      [[ $which == tool ]] && filter="BM_FlacToolDecodesTheSameFiles/$w/"
      "$bench" --benchmark_filter="$filter" --benchmark_out="$out/$which.$w.$r.json" --benchmark_out_format=json > /dev/null 2>&1
    done
  done
done

python3 - "$out" "$rounds" "${widths[@]}" <<'PY'
import json, statistics, sys
folder, rounds, widths = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
def runs(which, w):
    return [b for r in range(rounds) for b in json.load(open(f"{folder}/{which}.{w}.{r}.json"))["benchmarks"]]
med = lambda rows, key: statistics.median(b[key] for b in rows)
print(f"{'parallel':>8} {'ours ms':>9} {'tool ms':>9} {'ratio':>6} {'ours cpus':>9} {'tool cpus':>9} {'ours cpu s':>10} {'tool cpu s':>10} {'ours faults':>11}")
for w in widths:
    ours, tool = runs("ours", w), runs("tool", w)
    print(f"{w:>8} {med(ours, 'real_time'):9.0f} {med(tool, 'real_time'):9.0f} {med(ours, 'real_time') / med(tool, 'real_time'):6.2f}"
          f" {med(ours, 'cpus'):9.2f} {med(tool, 'cpus'):9.2f} {med(ours, 'cpuSec'):10.2f} {med(tool, 'cpuSec'):10.2f} {med(ours, 'faults'):11.0f}")
PY
