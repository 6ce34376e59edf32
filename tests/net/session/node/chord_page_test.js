// The built-in chord reader as the session server serves it: the page is fetched over HTTP
// with the access code, and its script runs against a small document and socket of this
// test (no browser here), with time in the test's hands: the name the phone is given and its
// own device id, the join, drawing sections and transport, the states it tells (waiting for
// approval, offline when the heartbeat stops, refused, removed, ended, expired) and when it
// asks again.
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
function runPage(html, port, stored = {}, intl = true) {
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
    drop() { this.readyState = 3; if (this.onclose) this.onclose({}); }   // the network closed it
    open() { this.readyState = 1; this.onopen(); }
    receive(m) { this.onmessage({ data: typeof m === 'string' ? m : JSON.stringify(m) }); }
  }
  let timerIds = 0;
  const addTimer = (fn, ms, repeat) => { world.timers.push({ fn, at: world.now + ms, ms, repeat, id: ++timerIds }); return timerIds; };
  const clearTimer = (id) => { world.timers = world.timers.filter((t) => t.id !== id); };
  // What the page listens for on the document and the window (the screen back on, the network back).
  world.listeners = {};
  const listen = (type, fn) => { (world.listeners[type] = world.listeners[type] || []).push(fn); };
  world.fire = (type, event = {}) => (world.listeners[type] || []).forEach((fn) => fn(event));
  const context = {
    document: {
      getElementById: (id) => elements[id],
      createElement: () => new El(),
      createTextNode: (t) => ({ textContent: String(t), isText: true }),
      addEventListener: listen,
      hidden: false,
    },
    addEventListener: listen,
    location: { hostname: '127.0.0.1', port: String(port) },
    WebSocket: FakeSocket,
    localStorage: { getItem: (k) => (k in stored ? stored[k] : null), setItem: (k, v) => { stored[k] = String(v); } },
    setTimeout: (fn, ms) => addTimer(fn, ms, false),
    setInterval: (fn, ms) => addTimer(fn, ms, true),
    clearTimeout: clearTimer,
    clearInterval: clearTimer,
    Date: { now: () => world.now },
    JSON, Math, String, encodeURIComponent,
  };
  // Without the browser's segmenter, the page's own rules cut the lyric.
  if (!intl) context.Intl = undefined;
  context.window = context;
  vm.runInNewContext(script, context);
  // The page frozen (or the phone asleep) for ms: no timer runs, and every one due meanwhile runs at once after.
  world.freeze = (ms) => {
    world.now += ms;
    for (const t of world.timers) t.at = Math.max(t.at, world.now);
  };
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
  return { elements, world, stored, socket: () => world.sockets[world.sockets.length - 1] };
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

    const { elements: el, world, stored, socket } = runPage(page.body, port);
    assert.strictEqual(el.title.textContent, 'Esperando cancion...');
    // A first visit asks for the phone's name before it joins; the id it keeps is its own.
    assert.strictEqual(world.sockets.length, 0);
    assert.ok(!el.nameForm.hidden);
    assert.strictEqual(el.status.textContent, 'Sin unirse');
    assert.match(stored['corvantix.dispositivo'], /^[0-9a-f]{32}$/);
    el.name.value = '  Bajo ';
    el.nameForm.onsubmit({ preventDefault() {} });
    assert.strictEqual(stored['corvantix.nombre'], 'Bajo');
    assert.ok(el.nameForm.hidden);
    assert.strictEqual(el.status.textContent, 'Conectando');
    assert.strictEqual(socket().url, `ws://127.0.0.1:${port}/?name=Bajo&role=viewer&token=${status.token}`);

    socket().open();
    assert.deepStrictEqual(socket().sent, [{ type: 'IDENTIFY', name: 'Bajo', role: 'viewer', deviceId: stored['corvantix.dispositivo'] }]);
    // Open is not let in: it says it waits for the host.
    assert.strictEqual(el.status.textContent, 'Esperando aprobación');
    assert.strictEqual(el.waitHint.textContent, 'Esperando que el host apruebe este teléfono...');

    // Before approval the watchdog never fires.
    world.advance(12000);
    assert.strictEqual(socket().readyState, 1);

    socket().receive({ type: 'APPROVED' });
    assert.strictEqual(el.status.textContent, 'Conectado');
    assert.strictEqual(el.dot.style.background, '#10b981');
    assert.strictEqual(el.waitHint.textContent, 'Inicia la reproduccion en el host.');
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

    // A chord row over a lyric row is one pair: pieces cut where chords and words start.
    const rows = el.sheet.children;
    assert.strictEqual(rows.length, 3);
    assert.strictEqual(rows[0].className, 'pair');
    const pieces = (row) => row.children.flatMap((w) => w.children);
    const tops = (row) => pieces(row).flatMap((p) => rowParts(p.children[0])).filter((x) => x.length === 2);
    const bottoms = (row) => pieces(row).flatMap((p) => rowParts(p.children[1]));
    assert.deepStrictEqual(tops(rows[0]), [
      ['chord-token', 'G'], ['chord-token', 'D'], ['chord-token', 'Em'], ['deco', '-'],
      ['annot', 'Repetir'], ['annot', 'dos'], ['annot', 'veces']]);
    assert.deepStrictEqual(bottoms(rows[0]).slice(0, 3), [['chord-token', 'G'], [' '], ['qu']]); // D over "qu", Em over "e"
    assert.deepStrictEqual(rows[0].children.map((w) => w.className), ['word', 'word', 'word', 'word', 'word']);
    assert.strictEqual(rows[1].textContent, '\u00a0');
    assert.strictEqual(rows[2].className, 'pair');
    assert.deepStrictEqual(tops(rows[2]), [
      ['deco', '|'], ['chord-token', 'G'], ['deco', '('], ['chord-token', 'Am'], ['deco', ')'],
      ['chord-token', 'C'], ['deco', '//'], ['deco', '4X'], ['deco', 'x2']]);
    assert.deepStrictEqual(bottoms(rows[2]).filter((p) => p.length === 2), [['indication', 'suave']]); // never cut
    socket().receive({ type: 'SECTION', data: { chordLyrics: 'G D Em - Repetir dos veces\nG\n\nLa luz' } });
    assert.deepStrictEqual(el.sheet.children.map((r) => r.className), ['chord-line', 'chord-line', 'lyric-line', 'lyric-line']);
    socket().receive({ type: 'SECTION', data: { sectionName: 'Coro', chordLyrics: 'G D Em - Repetir dos veces\nG que bonito\n\n|G (Am) C// 4X x2\nCanta \u2060suave\u2061 ya',
      nextSectionName: 'Puente', nextChordLyrics: '<b>C</b>' } });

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

    // After approval, 5 s without the heartbeat is offline, though the socket says open; at
    // 8 s the socket is given up and a new one asked for at once.
    const first = socket();
    world.advance(4500);
    assert.strictEqual(el.status.textContent, 'Conectado');
    world.advance(1600);
    assert.strictEqual(el.status.textContent, 'Desconectado');
    assert.strictEqual(el.dot.style.background, '#ef4444');
    assert.strictEqual(el.noticeText.textContent, 'Sin conexión con el host. Reintentando...');
    assert.strictEqual(first.readyState, 1);
    world.advance(3000);
    assert.strictEqual(first.readyState, 3);
    assert.notStrictEqual(socket(), first);
    assert.strictEqual(el.status.textContent, 'Desconectado'); // until the new one is let in
    socket().open();
    assert.strictEqual(socket().sent[0].deviceId, stored['corvantix.dispositivo']);
    assert.ok(!el.section.hidden); // the last section stays on screen while offline, marked so above
    socket().receive({ type: 'APPROVED' });
    assert.strictEqual(el.status.textContent, 'Conectado');
    assert.ok(el.notice.hidden);
    assert.ok(el.section.hidden); // let in again, it shows what the host sends now, not the old section

    // A close the browser reports tries again 3 s later.
    const second = socket();
    second.drop();
    assert.strictEqual(el.status.textContent, 'Desconectado');
    world.advance(2900);
    assert.strictEqual(socket(), second);
    world.advance(200);
    assert.notStrictEqual(socket(), second);
    socket().open();

    // Refused, removed, ended or expired: it says why and asks no more.
    const ends = (pageEl, pageWorld, sock, type, state, form) => {
      sock.receive({ type: 'SECTION', data: { sectionName: 'Coro', chordLyrics: 'G' } });
      sock.receive({ type });
      assert.strictEqual(pageEl.status.textContent, state, type);
      assert.ok(!pageEl.notice.hidden && pageEl.noticeText.textContent.length > 10, type);
      assert.ok(!pageEl[form].hidden, type);
      assert.ok(pageEl.section.hidden, type); // the old chart is gone
      assert.strictEqual(pageEl.sheet.children.length, 0, type);
      const count = pageWorld.sockets.length;
      pageWorld.advance(60000);
      assert.strictEqual(pageWorld.sockets.length, count, type);
    };
    for (const [type, state] of [['REJECTED', 'Rechazado'], ['KICKED', 'Fuera de la sesión']]) {
      ends(el, world, socket(), type, state, 'again');
      el.again.onclick(); // only the person asks again
      socket().open();
    }
    // Ended before anyone let it in (nobody answered, or the session restarted meanwhile).
    el.again.onclick();
    socket().open();
    socket().receive({ type: 'SESSION_ENDED' });
    assert.strictEqual(el.status.textContent, 'Sin aprobar');
    assert.ok(!el.again.hidden);
    el.again.onclick();
    socket().open();
    ends(el, world, socket(), 'SESSION_ENDED', 'Sesión terminada', 'codeForm');
    // The page opened again (with the new code, or the old one) joins at once under its name and id.
    const again = runPage(page.body, port, stored);
    assert.strictEqual(again.socket().url, `ws://127.0.0.1:${port}/?name=Bajo&role=viewer&token=${status.token}`);
    again.socket().open();
    assert.strictEqual(again.socket().sent[0].deviceId, stored['corvantix.dispositivo']);
    ends(again.elements, again.world, again.socket(), 'CODE_EXPIRED', 'Código vencido', 'codeForm');
  } finally {
    await peer.quit();
  }
});

// A lyric's pieces, joined, give the lyric back, and none of them holds half a character as
// the eye reads it (half of an emoji, a hand without its skin tone, a letter without its accent).
function lyricPieces(row) {
  return row.children.flatMap((w) => w.children).map((p) => ({ chord: p.children[0].textContent.replace(/\u00a0/g, ''),
    under: p.children[1].textContent.replace(/\u00a0/g, '') }));
}
const lone = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/;

/** The page as a session on a peer serves it, for `use(page, port)`; the peer leaves after. */
async function withServedPage(use) {
  const peer = new Peer();
  const port = await freePort();
  peer.send({ do: 'start', port });
  const status = await peer.waitFor((m) => m.action === 'SESSION_SERVER_STATUS');
  try {
    await use((await get(`http://127.0.0.1:${port}/?token=${status.token}`)).body, port);
  } finally {
    await peer.quit();
  }
}

test('a chord over an emoji or beside a skin tone never splits the character, with or without the browser segmenter', () => withServedPage(async (body, port) => {
  // A chord row and its lyric: the second chord stands where a count in code units (as the
  // page cut before) falls inside a character: on the second half of 👋, on the skin tone of
  // 🙌🏽, inside a family joined by ZWJ, on a flag's second half, on an accent written apart.
  const cases = [
    ['G    D', 'ya 👋 hola'],
    ['G D', '🙌🏽 ya'],
    ['G      C', 'ay 👨‍👩‍👧 sí'],
    ['G Em', '🇦🇷 vamos'],
    ['G    A', 'cafe\u0301 con leche'],
    ['G D  Em', '👋🙌🏽🇦🇷 ya'],
  ];
  const eye = (text) => Array.from(new Intl.Segmenter(undefined, { granularity: 'grapheme' }).segment(text), (x) => x.segment);
  for (const intl of [true, false]) {
    const { elements: el, socket } = runPage(body, port, { 'corvantix.nombre': 'Voz' }, intl);
    socket().open();
    socket().receive({ type: 'APPROVED' });
    for (const [chords, lyric] of cases) {
      const how = `${JSON.stringify(lyric)} (${intl ? 'segmenter' : 'own rules'})`;
      socket().receive({ type: 'SECTION', data: { sectionName: 'Coro', chordLyrics: `${chords}\n${lyric}` } });
      const row = el.sheet.children[0];
      assert.strictEqual(row.className, 'pair', how);
      const pieces = lyricPieces(row);
      assert.strictEqual(pieces.map((p) => p.under).join(''), lyric, `the drawn lyric is the source: ${how}`);
      // Every piece is whole characters: cut where the eye reads a character's start.
      const starts = new Set();
      eye(lyric).reduce((at, g) => { starts.add(at); return at + g.length; }, 0);
      let at = 0;
      for (const p of pieces) {
        assert.ok(starts.has(at) || at === lyric.length, `${how}: a piece starts inside a character: ${JSON.stringify(p.under)}`);
        assert.ok(!lone.test(p.under), `${how}: half an emoji in ${JSON.stringify(p.under)}`);
        at += p.under.length;
      }
      // Each chord over the character at its column, counted as the eye reads the lyric.
      for (const chord of chords.trim().split(/\s+/)) {
        const piece = pieces.find((p) => p.chord.split(' ').includes(chord));
        assert.ok(piece, `${how}: ${chord} is drawn`);
        const column = chords.indexOf(chord === 'G' ? 'G' : ` ${chord}`) + (chord === 'G' ? 0 : 1);
        assert.ok(piece.under.startsWith(eye(lyric)[column] || ''), `${how}: ${chord} over ${JSON.stringify(piece.under)}, its column is ${column}`);
      }
    }
  }
}));

test('a phone the full session turns away says so and tries again later each time; back on screen it reconnects at once', () => withServedPage(async (body, port) => {
  const { elements: el, world, socket } = runPage(body, port, { 'corvantix.nombre': 'Bajo' });
  const seen = new Set();
  const look = () => seen.add(el.status.textContent);
  socket().open();
  socket().receive({ type: 'SESSION_FULL' });
  assert.strictEqual(el.status.textContent, 'Sesión llena');
  assert.match(el.noticeText.textContent, /todos los teléfonos/);
  assert.strictEqual(socket().readyState, 3, 'the turned-away socket is let go');
  // Each try later than the one before (with a spread), up to a minute: never a flood.
  const waits = [];
  for (let k = 0; k < 7; ++k) {
    const before = world.sockets.length, from = world.now;
    while (world.sockets.length === before) { world.advance(100); look(); }
    waits.push(world.now - from);
    socket().open();
    look();
    socket().receive({ type: 'SESSION_FULL' });
    look();
  }
  for (let k = 1; k < 4; ++k) assert.ok(waits[k] > waits[k - 1] * 1.2, `tries at ${waits}`);
  assert.ok(waits[0] >= 4000 && waits.every((w) => w <= 72000), `tries at ${waits}`);
  assert.ok(!seen.has('Desconectado') && !seen.has('Sesión terminada') && !seen.has('Sin aprobar'), [...seen].join(', '));
  // A place at last: it waits for the host, then follows.
  while (world.sockets.filter((s) => s.readyState === 0).length === 0) world.advance(100);
  socket().open();
  world.advance(1600);
  assert.strictEqual(el.status.textContent, 'Esperando aprobación');
  socket().receive({ type: 'APPROVED' });
  assert.strictEqual(el.status.textContent, 'Conectado');

  // The network closed under a locked screen: back on screen, it tries at once, not 3 s later.
  const locked = socket();
  locked.drop();
  assert.strictEqual(el.status.textContent, 'Desconectado');
  world.advance(200);
  assert.strictEqual(socket(), locked);
  world.fire('visibilitychange');
  assert.notStrictEqual(socket(), locked, 'a new connection at once');
  socket().open();
  socket().receive({ type: 'APPROVED' });
  // Frozen with the socket open (no timer ran meanwhile): the first tick after is a wake; the
  // socket has its heartbeat's time to show it lives, and a message keeps it.
  const frozen = socket();
  world.freeze(8000);
  world.advance(10);
  assert.strictEqual(socket(), frozen);
  assert.strictEqual(el.status.textContent, 'Conectado');
  socket().receive({ type: 'HEARTBEAT' });
  world.advance(3000);
  assert.strictEqual(socket(), frozen, 'a live socket is kept');
  // Frozen again, and nothing comes after: given up once the heartbeat's time has passed.
  world.freeze(8000);
  world.advance(10);
  assert.strictEqual(socket(), frozen);
  world.advance(2600);
  assert.notStrictEqual(socket(), frozen, 'a silent socket is given up');
}));
