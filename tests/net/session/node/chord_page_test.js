// The built-in chord reader as the session server serves it: the page is fetched over HTTP
// with the access code, and its script runs against a small document and socket of this
// test (no browser here), with time in the test's hands: the join, drawing sections and
// transport, the reconnect after 3 s and the 8 s watchdog.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert');
const http = require('node:http');
const vm = require('node:vm');
const { freePort, Peer } = require('./support');

function get(url) {
  return new Promise((resolve, reject) => {
    http.get(url, (res) => {
      let body = '';
      res.setEncoding('utf8');
      res.on('data', (c) => { body += c; });
      res.on('end', () => resolve({ status: res.statusCode, body }));
    }).on('error', reject);
  });
}

class El {
  constructor(id, cls) { this.id = id; this.className = cls || ''; this.children = []; this.style = {}; this.text = ''; }
  get classList() {
    const el = this;
    const list = () => el.className.split(/\s+/).filter(Boolean);
    return {
      add: (c) => { if (!list().includes(c)) el.className = list().concat(c).join(' '); },
      remove: (c) => { el.className = list().filter((x) => x !== c).join(' '); },
      contains: (c) => list().includes(c),
    };
  }
  get hidden() { return this.classList.contains('hidden'); }
  set textContent(t) { this.children = []; this.text = String(t); }
  get textContent() { return this.text + this.children.map((c) => c.textContent).join(''); }
  appendChild(c) { this.children.push(c); return c; }
}

/** The page's script in a context of its own: elements by id, a fake socket, a fake clock. */
function runPage(html, port) {
  const elements = {};
  for (const m of html.matchAll(/<(\w+)\s+id="([^"]+)"(?:\s+class="([^"]*)")?[^>]*>([^<]*)/g)) {
    elements[m[2]] = new El(m[2], m[3]);
    elements[m[2]].text = m[4];
  }
  const script = html.match(/<script>([\s\S]*)<\/script>/)[1];
  const world = { now: 0, timers: [], sockets: [] };
  class FakeSocket {
    constructor(url) { this.url = url; this.readyState = 0; this.sent = []; world.sockets.push(this); }
    send(t) { this.sent.push(JSON.parse(t)); }
    close() { this.readyState = 3; if (this.onclose) this.onclose({}); }
    open() { this.readyState = 1; this.onopen(); }
    receive(m) { this.onmessage({ data: typeof m === 'string' ? m : JSON.stringify(m) }); }
  }
  const addTimer = (fn, ms, repeat) => { world.timers.push({ fn, at: world.now + ms, ms, repeat }); return world.timers.length; };
  const context = {
    document: {
      getElementById: (id) => elements[id],
      createElement: () => new El(),
      createTextNode: (t) => ({ textContent: String(t), isText: true }),
    },
    location: { hostname: '127.0.0.1', port: String(port) },
    WebSocket: FakeSocket,
    setTimeout: (fn, ms) => addTimer(fn, ms, false),
    setInterval: (fn, ms) => addTimer(fn, ms, true),
    Date: { now: () => world.now },
    JSON, Math, String, encodeURIComponent,
  };
  context.window = context;
  vm.runInNewContext(script, context);
  world.advance = (ms) => {
    const end = world.now + ms;
    for (;;) {
      const due = world.timers.filter((t) => t.at <= end).sort((a, b) => a.at - b.at)[0];
      if (!due) break;
      world.now = due.at;
      if (due.repeat) due.at += due.ms; else world.timers.splice(world.timers.indexOf(due), 1);
      due.fn();
    }
    world.now = end;
  };
  return { elements, world, socket: () => world.sockets[world.sockets.length - 1] };
}

/** A row as classes and texts: [['chord-token','G'], [' '], ['deco','|'], ...]. */
const rowParts = (row) => row.children.map((c) => (c.isText ? [c.textContent] : [c.className, c.textContent]));

test('the built-in chord reader joins as a reader and draws what the host sends', async () => {
  const peer = new Peer();
  const port = await freePort();
  peer.send({ do: 'start', port });
  const status = await peer.waitFor((m) => m.action === 'SESSION_SERVER_STATUS');

  try {
    const page = await get(`http://127.0.0.1:${port}/?token=${status.token.toLowerCase()}`);
    assert.strictEqual(page.status, 200);
    assert.match(page.body, /<title>Corvantix — Acordes<\/title>/);
    assert.ok(page.body.includes(`var TOKEN='${status.token}';`));

    const { elements: el, world, socket } = runPage(page.body, port);
    assert.strictEqual(el.title.textContent, 'Esperando cancion...');
    assert.strictEqual(el.status.textContent, 'Conectando');
    assert.strictEqual(socket().url, `ws://127.0.0.1:${port}/?name=WebViewer&role=viewer&token=${status.token}`);

    socket().open();
    assert.deepStrictEqual(socket().sent, [{ type: 'IDENTIFY', name: 'WebViewer', role: 'viewer' }]);
    assert.strictEqual(el.status.textContent, 'Conectado');
    assert.strictEqual(el.dot.style.background, '#10b981');

    // Before approval the watchdog never fires.
    world.advance(12000);
    assert.strictEqual(socket().readyState, 1);

    socket().receive({ type: 'APPROVED' });
    socket().receive({ type: 'SECTION', data: {
      songTitle: 'Luz', sectionColor: '#ff0000', sectionName: 'Coro', sectionType: 'chorus', songKey: 'G', bpm: 119.6,
      chordLyrics: 'G D Em - Repetir dos veces\nG que bonito\n\n|G (Am) C// 4X x2\nCanta \u2060suave\u2061 ya',
      nextSectionName: 'Puente', nextChordLyrics: '<b>C</b>',
    } });
    assert.ok(el.waiting.hidden);
    assert.ok(!el.section.hidden);
    assert.strictEqual(el.title.textContent, 'Luz');
    assert.strictEqual(el.badgeColor.style.background, '#ff0000');
    assert.strictEqual(el.secName.textContent, 'Coro');
    assert.ok(el.notes.hidden);
    assert.strictEqual(el.keyVal.textContent, 'G');
    assert.ok(!el.key.hidden);
    assert.strictEqual(el.bpmVal.textContent, '120');

    const rows = el.sheet.children;
    assert.strictEqual(rows.length, 5);
    assert.strictEqual(rows[0].className, 'chord-line');
    assert.deepStrictEqual(rowParts(rows[0]).filter((p) => p.length === 2), [
      ['chord-token', 'G'], ['chord-token', 'D'], ['chord-token', 'Em'], ['deco', '-'],
      ['annot', 'Repetir'], ['annot', 'dos'], ['annot', 'veces']]);
    assert.strictEqual(rows[1].className, 'lyric-line'); // one chord and words
    assert.deepStrictEqual(rowParts(rows[1])[0], ['chord-token', 'G']);
    assert.deepStrictEqual(rowParts(rows[1])[2], ['que']);
    assert.strictEqual(rows[2].textContent, '\u00a0');
    assert.strictEqual(rows[3].className, 'chord-line');
    assert.deepStrictEqual(rowParts(rows[3]).filter((p) => p.length === 2), [
      ['deco', '|'], ['chord-token', 'G'], ['deco', '('], ['chord-token', 'Am'], ['deco', ')'],
      ['chord-token', 'C'], ['deco', '//'], ['deco', '4X'], ['deco', 'x2']]);
    assert.deepStrictEqual(rowParts(rows[4]).filter((p) => p.length === 2), [['indication', 'suave']]);

    assert.ok(!el.next.hidden);
    assert.strictEqual(el.nextName.textContent, 'Siguiente: Puente');
    assert.strictEqual(el.nextSheet.textContent, '<b>C</b>'); // text, never markup

    socket().receive({ type: 'SECTION', data: { sectionName: 'Verso', sectionNotes: 'Suave' } });
    assert.ok(el.next.hidden);
    assert.ok(!el.notes.hidden);
    assert.strictEqual(el.notes.textContent, 'Suave');
    assert.strictEqual(el.badgeColor.style.background, '#666');

    socket().receive({ type: 'TRANSPORT', data: { songTitle: 'Otra', bpm: 90.4 } });
    assert.strictEqual(el.title.textContent, 'Otra');
    assert.strictEqual(el.bpmVal.textContent, '90');
    socket().receive('not json');

    // After approval, 8 s without a message closes; 3 s later it connects again.
    const first = socket();
    world.advance(10000); // the watchdog looks every 2 s: at 8 s exactly it waits, the next look closes
    assert.strictEqual(first.readyState, 3);
    assert.strictEqual(el.status.textContent, 'Desconectado');
    assert.strictEqual(el.dot.style.background, '#ef4444');
    world.advance(2900);
    assert.strictEqual(socket(), first);
    world.advance(200);
    assert.notStrictEqual(socket(), first);
    socket().open();
    assert.strictEqual(socket().sent[0].type, 'IDENTIFY');
  } finally {
    await peer.quit();
  }
});
