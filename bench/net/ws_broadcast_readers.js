// The readers of the session broadcast benchmark: WebSocket clients on the npm "ws" package in
// one Node process, as the page's devices read the broadcasts, used alike for the session server
// and for the minimal "ws" peer. Each stamps every position update against the send time in it
// (the same monotonic clock the benchmark stamps with), taken from a TRANSPORT message's data
// as the page reads it.
//
//   node ws_broadcast_readers.js PORT CLIENTS [TOKEN]
//
// With a token, the clients join as devices do: from addresses of their own (127.0.1.N), in
// waves of five, each sending IDENTIFY and waiting to be approved. It prints "ready N" with the
// number let in, then "got SEQ" once every client has read update SEQ, and at the end of its
// input one JSON line of the latencies: p50_us, p99_us, received, out_of_order.
'use strict';
const path = require('path');
const readline = require('readline');
const WebSocket = require(path.join(process.env.NODE_PATH || '', 'ws'));

const [port, wanted, token] = [Number(process.argv[2]), Number(process.argv[3]), process.argv[4] || ''];
const wave = 5;
const nowMicros = () => Number(process.hrtime.bigint() / 1000n);

const latencies = [];
const counts = new Map();   // seq -> clients that read it
let outOfOrder = 0;
let readers = 0;

function watch(ws) {
  let last = 0;
  ws.on('message', (data) => {
    // Parsed as a page parses what it is sent.
    let m;
    try { m = JSON.parse(data.toString()); } catch { return; }
    const u = m && m.type === 'TRANSPORT' ? m.data : m;
    if (!u || typeof u.t !== 'number' || typeof u.seq !== 'number') return;
    latencies.push(nowMicros() - u.t);
    const s = u.seq;
    outOfOrder += s === last + 1 ? 0 : 1;
    last = s;
    const n = (counts.get(s) || 0) + 1;
    if (n >= readers) {
      counts.delete(s);
      process.stdout.write(`got ${s}\n`);
    } else counts.set(s, n);
  });
}

/** Opens one client; with a token it identifies and resolves once approved. Resolves null when
    it is not let in within five seconds. */
function join(i) {
  return new Promise((resolve) => {
    const options = token ? { localAddress: `127.0.1.${i + 1}` } : {};
    const ws = new WebSocket(`ws://127.0.0.1:${port}/${token ? `?token=${token}` : ''}`, options);
    const timer = setTimeout(() => { ws.terminate(); resolve(null); }, 5000);
    const done = () => { clearTimeout(timer); resolve(ws); };
    ws.on('error', () => { clearTimeout(timer); resolve(null); });
    ws.on('open', () => {
      if (!token) return done();
      const approved = (data) => {
        let m;
        try { m = JSON.parse(data.toString()); } catch { return; }
        if (m.type === 'APPROVED') { ws.off('message', approved); done(); }
      };
      ws.on('message', approved);
      ws.send(JSON.stringify({ type: 'IDENTIFY', name: `c${i}`, role: 'viewer' }));
    });
  });
}

async function main() {
  const all = [];
  for (let first = 0; first < wanted; first += wave) {
    const these = [];
    for (let i = first; i < Math.min(wanted, first + wave); ++i) these.push(join(i));
    for (const ws of await Promise.all(these)) if (ws) all.push(ws);
  }
  readers = all.length;
  all.forEach(watch);
  process.stdout.write(`ready ${readers}\n`);

  readline.createInterface({ input: process.stdin }).on('close', () => {
    latencies.sort((a, b) => a - b);
    const at = (q) => (latencies.length ? latencies[Math.floor(q * (latencies.length - 1))] : 0);
    process.stdout.write(JSON.stringify({ p50_us: at(0.5), p99_us: at(0.99), received: latencies.length, out_of_order: outOfOrder }) + '\n');
    for (const ws of all) ws.terminate();
    process.exit(0);
  });
}

main();
