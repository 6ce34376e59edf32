#!/usr/bin/env bash
# Session broadcast latency beside a minimal node "ws" server, interleaved: each round runs
# ours, then the peer (the order turned each round); each round's own ratio ours / peer of
# p50 and of p99 is taken, and their median, least and most are printed at each rate, for both
# kinds of reader: the same JavaScript clients on both sides (ws_broadcast_readers.js, the page's
# road) and one C++ thread per client. With BASELINE set to another build's bench binary, its
# session server runs in the same rounds as a third column.
# Usage: [BASELINE=OTHER_BINARY] session_broadcast_vs_ws.sh BENCH_BINARY [ROUNDS]
set -euo pipefail
bench=${1:?the corvantix-bench-session-broadcast binary}
rounds=${2:-5}
baseline=${BASELINE:-}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

runs=(SessionServer NodeWs)
[[ -n $baseline ]] && runs+=(Baseline)
for ((r = 0; r < rounds; ++r)); do
  order=("${runs[@]}")
  ((r % 2)) && order=($(printf '%s\n' "${runs[@]}" | tac))
  for which in "${order[@]}"; do
    binary=$bench filter=$which
    [[ $which == Baseline ]] && binary=$baseline filter=SessionServer
    "$binary" --benchmark_filter="BM_${filter}" --benchmark_out="$out/$which.$r.json" --benchmark_out_format=json > /dev/null 2>&1
  done
done

python3 - "$out" "$rounds" "${runs[@]}" <<'PY'
import json, statistics, sys
folder, rounds, runs = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
rows = {}
for which in runs:
    for r in range(rounds):
        for b in json.load(open(f"{folder}/{which}.{r}.json"))["benchmarks"]:
            name = b["name"].split("/iterations")[0]
            rows.setdefault(name.replace("SessionServer", "Baseline") if which == "Baseline" else name, []).append(b)
med = lambda name, key: statistics.median(b[key] for b in rows[name])
def spread(ours, peer, key):
    # Round by round: a round's two runs share the machine's state of that moment.
    ratios = [o[key] / p[key] for o, p in zip(rows[ours], rows[peer]) if p[key] > 0]
    return f"median {statistics.median(ratios):.2f}x (min {min(ratios):.2f}, max {max(ratios):.2f}) of {len(ratios)} rounds"
print(f"{'benchmark':52} {'clients':>7} {'p50 ms':>8} {'p99 ms':>8} {'out of order':>12}")
for name in rows:
    print(f"{name:52} {med(name, 'clients'):7.0f} {med(name, 'p50_us') / 1000:8.2f} {med(name, 'p99_us') / 1000:8.2f} {sum(b['out_of_order'] for b in rows[name]):12.0f}")
readers = {"JavaScript readers": ("ToNodeReaders", ("BM_NodeWsToNodeReaders/clients:16", "BM_BaselineToNodeReaders")),
           "C++ readers": ("Broadcast", ("BM_NodeWsBroadcast/clients:16", "BM_NodeWsBroadcast/clients:20", "BM_BaselineBroadcast"))}
for kind, (row, peers) in readers.items():
    print(kind)
    for rate in (10, 20):
        ours = f"BM_SessionServer{row}/per_second:{rate}"
        if ours not in rows:
            continue
        print(f"  {rate}/s admitted of {med(ours, 'offered'):.0f} offered, per round: {[int(b['clients']) for b in rows[ours]]}")
        for peer in (f"{p}/per_second:{rate}" for p in peers):
            if peer in rows:
                print(f"    ratio ours / {peer}: p50 {spread(ours, peer, 'p50_us')}, p99 {spread(ours, peer, 'p99_us')}")
PY
