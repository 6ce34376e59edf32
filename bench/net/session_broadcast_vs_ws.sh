#!/usr/bin/env bash
# Session broadcast latency beside a minimal node "ws" server, interleaved: each round runs
# ours, then the peer (in turn first and second), and the medians of the rounds' p50 and p99
# give the ratio ours / peer. Usage: session_broadcast_vs_ws.sh BENCH_BINARY [ROUNDS]
set -euo pipefail
bench=${1:?the corvantix-bench-session-broadcast binary}
rounds=${2:-5}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

for ((r = 0; r < rounds; ++r)); do
  order=(SessionServer NodeWs)
  ((r % 2)) && order=(NodeWs SessionServer)
  for which in "${order[@]}"; do
    "$bench" --benchmark_filter="BM_${which}" --benchmark_out="$out/$which.$r.json" --benchmark_out_format=json > /dev/null 2>&1
  done
done

python3 - "$out" "$rounds" <<'PY'
import json, statistics, sys
folder, rounds = sys.argv[1], int(sys.argv[2])
rows = {}
for which in ("SessionServer", "NodeWs"):
    for r in range(rounds):
        for b in json.load(open(f"{folder}/{which}.{r}.json"))["benchmarks"]:
            rows.setdefault(b["name"].split("/iterations")[0], []).append(b)
med = lambda name, key: statistics.median(b[key] for b in rows[name])
print(f"{'benchmark':32} {'clients':>7} {'p50 ms':>8} {'p99 ms':>8} {'out of order':>12}")
for name in rows:
    print(f"{name:32} {med(name, 'clients'):7.0f} {med(name, 'p50_us') / 1000:8.2f} {med(name, 'p99_us') / 1000:8.2f} {sum(b['out_of_order'] for b in rows[name]):12.0f}")
ours = "BM_SessionServerBroadcast"
print(f"admitted of {med(ours, 'offered'):.0f} offered, per round: {[int(b['clients']) for b in rows[ours]]}")
for peer in ("BM_NodeWsBroadcast/16", "BM_NodeWsBroadcast/20"):
    print(f"ratio ours / {peer}: p50 {med(ours, 'p50_us') / med(peer, 'p50_us'):.2f}x, p99 {med(ours, 'p99_us') / med(peer, 'p99_us'):.2f}x")
PY
