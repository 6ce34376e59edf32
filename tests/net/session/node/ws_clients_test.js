// Real WebSocket clients (npm "ws") against the session server on loopback: many sessions at
// once and the one past the limit, 70 KB frames, pings, the state rate limit, and the
// wrong-code block. The server runs in the peer program given by --peer.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert');
const path = require('node:path');
const WebSocket = require(path.join(__dirname, 'node_modules', 'ws'));
const { freePort, Peer } = require('./support');

function open(url) {
  return new Promise((resolve) => {
    const ws = new WebSocket(url);
    ws.on('open', () => resolve({ ws, ok: true }));
    ws.on('unexpected-response', (_req, res) => resolve({ ws, ok: false, status: res.statusCode }));
    ws.on('error', (err) => resolve({ ws, ok: false, error: err }));
  });
}

function nextMessage(ws, pred = () => true, ms = 4000) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => { ws.off('message', on); reject(new Error('no message in time')); }, ms);
    function on(data) {
      const m = JSON.parse(data.toString());
      if (pred(m)) { clearTimeout(timer); ws.off('message', on); resolve(m); }
    }
    ws.on('message', on);
  });
}

test('sessions, limits and frames with ws clients', async (t) => {
  const peer = new Peer();
  const port = await freePort();
  peer.send({ do: 'start', port });
  const status = await peer.waitFor((m) => m.action === 'SESSION_SERVER_STATUS');
  assert.strictEqual(status.running, true);
  assert.strictEqual(status.port, port);
  const url = `ws://127.0.0.1:${port}/?token=${status.token}`;

  await t.test('sixteen sessions are held and the next is refused', async () => {
    const clients = [];
    for (let i = 0; i < 16; i++) {
      const c = await open(url);
      assert.ok(c.ok, `client ${i} opened`);
      clients.push(c.ws);
    }
    // The next is told the session is full, then closed; the page hears that one was turned away.
    // Listened for before it opens: the notice can come in the same read as the upgrade's answer,
    // and ws hands it over in the same turn as the open.
    const refusedWs = new WebSocket(url);
    const notice = nextMessage(refusedWs);
    const closed = new Promise((r) => refusedWs.once('close', r));
    const opened = await new Promise((resolve) => {
      refusedWs.on('open', () => resolve(true));
      refusedWs.on('unexpected-response', () => resolve(false));
      refusedWs.on('error', () => resolve(false));
    });
    assert.ok(opened, 'the upgrade is answered, so that the device can be told');
    assert.strictEqual((await notice).type, 'SESSION_FULL');
    await closed;
    const away = await peer.waitFor((m) => m.action === 'SESSION_CLIENT_TURNED_AWAY');
    assert.strictEqual(away.reason, 'full');
    assert.strictEqual(away.turnedAway, 1);
    for (const ws of clients) ws.close();
    // The server counts them gone as it reads their closes: a loaded machine takes a while. A
    // device let in is asked about (it shows itself); one turned away is told so.
    let after = null;
    for (let k = 0, end = Date.now() + 15000; !after && Date.now() < end; ++k) {
      await new Promise((r) => setTimeout(r, 300));
      const c = await open(url);
      if (!c.ok) continue;
      const name = `after-${k}`;
      const told = nextMessage(c.ws, (m) => m.type === 'SESSION_FULL', 15000).then(() => false, () => false);
      c.ws.send(JSON.stringify({ type: 'IDENTIFY', name, role: 'viewer' }));
      const asked = peer.waitFor((m) => m.action === 'SESSION_CLIENT_REQUEST' && m.clientName === name, 15000).then(() => true, () => false);
      if (await Promise.race([asked, told])) after = c.ws; else c.ws.close();
    }
    assert.ok(after, 'room again once they are gone');
    after.close();
  });

  await t.test('a 70 KB identify, approval, broadcasts, ping and the state rate limit', async () => {
    const { ws, ok } = await open(url + '&name=Big');
    assert.ok(ok);
    ws.send(JSON.stringify({ type: 'IDENTIFY', name: 'big-one', role: 'viewer', pad: 'p'.repeat(70000) }));
    const req = await peer.waitFor((m) => m.action === 'SESSION_CLIENT_REQUEST' && m.clientName === 'big-one');
    const approved = nextMessage(ws, (m) => m.type === 'APPROVED');
    peer.send({ do: 'approve', clientId: req.clientId });
    assert.strictEqual((await approved).role, 'viewer');

    const big = JSON.stringify({ type: 'BUNDLE', d: 'b'.repeat(70000) });
    const gotBig = nextMessage(ws, (m) => m.type === 'BUNDLE');
    peer.send({ do: 'broadcast', text: big, keep: 'bundle' });
    assert.strictEqual((await gotBig).d.length, 70000);

    const pong = new Promise((r) => ws.once('pong', (d) => r(d.toString())));
    ws.ping('abc');
    assert.strictEqual(await pong, 'abc');

    let states = 0;
    ws.on('message', (d) => { if (JSON.parse(d.toString()).type === 'BUNDLE') states++; });
    ws.send(JSON.stringify({ type: 'REQUEST_STATE' }));
    await new Promise((r) => setTimeout(r, 500));
    ws.send(JSON.stringify({ type: 'REQUEST_STATE' }));
    await new Promise((r) => setTimeout(r, 400));
    assert.strictEqual(states, 1, 'the second request within a second is not served');
    await new Promise((r) => setTimeout(r, 300));
    ws.send(JSON.stringify({ type: 'REQUEST_STATE' }));
    await new Promise((r) => setTimeout(r, 400));
    assert.strictEqual(states, 2);

    const hb = await nextMessage(ws, (m) => m.type === 'HEARTBEAT', 3000);
    assert.strictEqual(hb.v, 1);

    const closed = new Promise((r) => ws.once('close', (code) => r(code)));
    peer.send({ do: 'stop' });
    await nextMessage(ws, (m) => m.type === 'SESSION_ENDED');
    await closed;
  });

  await t.test('fifteen wrong codes block the address', async () => {
    peer.send({ do: 'start', port });
    const again = await peer.waitFor((m) => m.action === 'SESSION_SERVER_STATUS' && m.running && m.token !== status.token);
    for (let i = 0; i < 15; i++) {
      const r = await open(`ws://127.0.0.1:${again.port}/?token=WRONG${i % 10}`);
      assert.strictEqual(r.status, 401, `wrong code ${i}`);
    }
    const blocked = await open(`ws://127.0.0.1:${again.port}/?token=${again.token}`);
    assert.strictEqual(blocked.status, 429);
  });

  await peer.quit();
});
