// The band's phones against the console's own session (tests/app/ConsolePhonesTest.cpp runs
// the console and this beside it): real browser pages in a phone's portrait view, each in a
// context of its own, on loopback. The console's steps wait for the cue files this writes
// into the storage root (approve, refuse, play, remove, restart, stop); what the program says
// comes from the page's lines in its log ("phones shown <song> · <section> at <t> s" is the
// console's report of the section it gave the phones, from the program's running reports).
//
// One phone joins before the song, one mid-song, one is refused, one is removed, one loses
// its network for 10 s (a loopback relay that holds every byte, both ways, without closing)
// and comes back by itself while another's page is frozen for 8 s and thaws, then loses it again across
// a restart of the session and is told its code expired; at the end twenty more phones try
// the session's places. A chart with chords over emoji is drawn whole. Each phone's screen is checked against the sections the program reached:
// the right one within a second, the true state after each event, and no new question for a
// phone let in once.
'use strict';
const assert = require('node:assert');
const fs = require('node:fs');
const net = require('node:net');
const path = require('node:path');
const { Browser, sleep } = require('./browser');

const arg = (name) => process.argv[process.argv.indexOf(name) + 1];
const logPath = arg('--log');
const storage = arg('--storage');
const chromiumPath = arg('--chromium');
const BOUND_MS = 30000;   // any one wait: a loaded machine's bound, not a pace

const t0 = Date.now();
const say = (text) => console.log(`[${((Date.now() - t0) / 1000).toFixed(2)} s] ${text}`);

// ---- the program's log, followed as it grows ------------------------------------------------

const lines = [];   // { t, text } for each "[FRONTEND] console: " line, when it was first seen
let logRead = 0;
function readLog() {
  let text = '';
  try { text = fs.readFileSync(logPath, 'utf8'); } catch { return; }
  const now = Date.now();
  const fresh = text.slice(logRead);
  const end = fresh.lastIndexOf('\n');
  if (end < 0) return;
  logRead += end + 1;
  for (const line of fresh.slice(0, end + 1).split('\n')) {
    const at = line.indexOf('[FRONTEND] console: ');
    if (at >= 0) lines.push({ t: now, text: line.slice(at + 20) });
  }
}
setInterval(readLog, 25).unref();

async function pageSaid(needle, from = 0, ms = BOUND_MS) {
  const end = Date.now() + ms;
  for (;;) {
    readLog();
    const found = lines.slice(from).find((l) => l.text.includes(needle));
    if (found) return found;
    if (Date.now() > end) throw new Error(`the console never said "${needle}"`);
    await sleep(25);
  }
}
const count = (needle) => lines.filter((l) => l.text.includes(needle)).length;
const cue = (name) => { fs.writeFileSync(path.join(storage, `cue-${name}`), 'go'); say(`cue ${name}`); };

// The sections the console gave the phones, in order: { t, section, at }.
function shown() {
  return lines.map((l) => ({ l, m: /^phones shown .* · (.*) at ([0-9.]+) s$/.exec(l.text) })).filter((x) => x.m)
    .map((x) => ({ t: x.l.t, section: x.m[1], at: Number(x.m[2]) }));
}

// ---- a relay that can lose the network ------------------------------------------------------

class Relay {
  constructor(target, from) {
    this.target = target; this.from = from; this.lost = false; this.held = []; this.pairs = new Set();
    this.server = net.createServer((c) => this.accept(c));
  }
  listen() { return new Promise((r) => this.server.listen(0, '127.0.0.1', () => r(this.server.address().port))); }
  accept(c) {
    c.on('error', () => {});
    if (this.lost) { c.pause(); this.held.push(c); return; }
    this.join(c);
  }
  join(c) {
    if (c.destroyed) return;
    const up = net.connect({ port: this.target, host: '127.0.0.1', localAddress: this.from });
    up.on('error', () => {});
    const pair = { c, up, waiting: [] };
    this.pairs.add(pair);
    const carry = (a, b) => {
      a.on('data', (d) => { if (this.lost) { pair.waiting.push(() => b.write(d)); a.pause(); } else b.write(d); });
      a.on('end', () => { if (this.lost) pair.waiting.push(() => b.end()); else b.end(); });
      a.on('close', () => { this.pairs.delete(pair); if (this.lost) pair.waiting.push(() => b.destroy()); else b.destroy(); });
    };
    carry(c, up);
    carry(up, c);
    c.resume();
  }
  lose() { this.lost = true; for (const p of this.pairs) { p.c.pause(); p.up.pause(); } }
  restore() {
    this.lost = false;
    for (const p of this.pairs) { p.waiting.splice(0).forEach((f) => f()); p.c.resume(); p.up.resume(); }
    this.held.splice(0).forEach((c) => this.join(c));
  }
}

// ---- phones -----------------------------------------------------------------------------------

// What a phone showed, and when: its status and the section on screen, on every change.
const RECORDER = `window.__seen=[];window.__tries=[];(function(){var W=window.WebSocket;
  function Counted(u,p){window.__tries.push(Date.now());return p===undefined?new W(u):new W(u,p);}
  Counted.prototype=W.prototype;['CONNECTING','OPEN','CLOSING','CLOSED'].forEach(function(k){Counted[k]=W[k];});window.WebSocket=Counted;})();
document.addEventListener('DOMContentLoaded',function(){
  var last='';
  function look(){var s=document.getElementById('status'),n=document.getElementById('secName'),v=document.getElementById('section');
    if(!s)return;var sec=v&&!v.classList.contains('hidden')?n.textContent:'';var now=s.textContent+'|'+sec;
    if(now!==last){last=now;window.__seen.push({t:Date.now(),status:s.textContent,section:sec});}}
  new MutationObserver(look).observe(document.documentElement,{subtree:true,childList:true,characterData:true,attributes:true});look();});`;

class Phone {
  constructor(name, tab, port) { this.name = name; this.tab = tab; this.port = port; }
  static async open(browser, name, port, code) {
    const tab = await browser.phone();
    await tab.call('Page.addScriptToEvaluateOnNewDocument', { source: RECORDER });
    const phone = new Phone(name, tab, port);
    await tab.call('Page.navigate', { url: `http://127.0.0.1:${port}/${code.toLowerCase()}` });
    await tab.until("document.getElementById('status')&&document.getElementById('status').textContent", 'Sin unirse');
    await tab.value(`document.getElementById('name').value=${JSON.stringify(name)};document.getElementById('nameForm').requestSubmit();1`);
    return phone;
  }
  async seen() { return JSON.parse(await this.tab.value('JSON.stringify(window.__seen||[])')); }
  /** When the page opened each of its connections (ms since 1970). */
  async tries() { return JSON.parse(await this.tab.value('JSON.stringify(window.__tries||[])')); }
  freeze() { return this.tab.call('Page.setWebLifecycleState', { state: 'frozen' }); }
  thaw() { return this.tab.call('Page.setWebLifecycleState', { state: 'active' }); }
  status() { return this.tab.value("document.getElementById('status').textContent"); }
  section() { return this.tab.value("document.getElementById('section').classList.contains('hidden')?'':document.getElementById('secName').textContent"); }
  async until(status, ms = BOUND_MS) {
    await this.tab.until("document.getElementById('status').textContent", status, ms);
    say(`${this.name}: ${status}`);
  }
  /** Its first record of this state after `since` (ms since 1970), or null. */
  async first(match, since = 0) {
    return (await this.seen()).find((s) => s.t >= since && match(s)) || null;
  }
  /** When it first showed this state after `since`, from its own record. */
  async when(match, since = 0) {
    const r = await this.first(match, since);
    return r ? r.t : null;
  }
}

// Every section the console gave since `since` reached the phone within a second of the
// console saying so, in order; it never showed one the program had not reached.
async function followed(phone, since, until = Infinity) {
  const given = shown().filter((s) => s.t >= since && s.t <= until);
  const seen = (await phone.seen()).filter((s) => s.status === 'Conectado' && s.section);
  const names = new Set(shown().map((s) => s.section));
  for (const s of seen) assert.ok(names.has(s.section), `${phone.name} showed ${s.section}, which the program never reached`);
  for (const g of given) {
    const at = seen.find((s) => s.section === g.section && s.t >= g.t - 1000);
    assert.ok(at, `${phone.name} never showed ${g.section} (given at ${g.at} s)`);
    assert.ok(at.t - g.t < 1000, `${phone.name} showed ${g.section} ${at.t - g.t} ms after the console gave it`);
  }
  return given.length;
}

// Shown within a second of being let in: the section the program was in then.
async function showsWhereTheBandIs(phone, since) {
  const live = await phone.when((s) => s.status === 'Conectado', since);
  assert.ok(live, `${phone.name} was let in`);
  const current = shown().filter((s) => s.t <= live + 50).pop();
  // The page's own record says when; it may come in after the state was read, so wait for it.
  // Its status and its section may change within one millisecond, so the record is taken by
  // what it shows, not by its time.
  let seen = null;
  for (const end = Date.now() + BOUND_MS; !seen && Date.now() < end; await sleep(50))
    seen = await phone.first((s) => s.status === 'Conectado' && s.section !== '', live);
  assert.ok(seen, `${phone.name} showed no section after it was let in`);
  const first = seen.t;
  assert.ok(first - live < 1000, `${phone.name} showed a section ${first - live} ms after it was let in`);
  const sinceThen = shown().filter((s) => s.t > live - 1000).map((s) => s.section);
  assert.ok(seen.section === current.section || sinceThen.includes(seen.section), `${phone.name} showed ${seen.section}, the band was in ${current.section}`);
  say(`${phone.name} showed ${seen.section} ${first - live} ms after it was let in`);
}

// The pair of a chord row and its lyric as the phone drew it: each piece's chords and the
// lyric under them. The lyric drawn is the source, cut only where a character as the eye reads
// it starts, and each chord stands over the character at its column (counted so).
const eye = (text) => Array.from(new Intl.Segmenter(undefined, { granularity: 'grapheme' }).segment(text), (x) => x.segment);
async function drawsWhole(phone, chords, lyric) {
  const pieces = JSON.parse(await phone.tab.value(`JSON.stringify([].map.call(document.querySelectorAll('#sheet .pair .piece'),
    function(p){return [p.firstChild.textContent.replace(/\u00a0/g,''),p.lastChild.textContent.replace(/\u00a0/g,'')];}))`));
  assert.ok(pieces.length > 1, `${phone.name} drew no chord pair`);
  assert.strictEqual(pieces.map((p) => p[1]).join(''), lyric, `${phone.name} drew the lyric as its source`);
  const starts = new Set([lyric.length]);
  eye(lyric).reduce((at, g) => { starts.add(at); return at + g.length; }, 0);
  let at = 0;
  for (const [, under] of pieces) {
    assert.ok(starts.has(at), `${phone.name} cut the lyric inside a character before ${JSON.stringify(under)}`);
    at += under.length;
  }
  const characters = eye(lyric);
  for (const m of chords.matchAll(/\S+/g)) {
    const piece = pieces.find((p) => p[0].split(' ').includes(m[0]));
    assert.ok(piece, `${phone.name} drew the chord ${m[0]}`);
    assert.ok(piece[1].startsWith(characters[m.index]), `${phone.name}: ${m[0]} over ${JSON.stringify(piece[1])}, its column holds ${characters[m.index]}`);
  }
  say(`${phone.name} drew ${JSON.stringify(lyric)} whole, its chords over their characters`);
}

async function main() {
  const library = JSON.parse(fs.readFileSync(path.join(storage, 'library.json'), 'utf8'));
  const song = library.songs[0];
  const sectionAt = (t) => song.sections.filter((s) => s.startTime <= t + 1e-6).pop().name;

  const status = (await pageSaid('band session on at ')).text;
  const statusFile = path.join(storage, 'band-session.txt');
  for (let i = 0; i < 400 && !fs.existsSync(statusFile); i++) await sleep(50);
  const m = /with the code ([A-Z0-9]+)$/.exec(fs.readFileSync(statusFile, 'utf8').trim());
  assert.ok(m, 'the console shows the code');
  const port = Number(/:(\d+)$/.exec(status)[1]);
  const code = m[1];
  say(`session on ${port} with its code`);

  const relay = new Relay(port, '127.0.0.3');
  const relayPort = await relay.listen();
  const browser = await Browser.launch(chromiumPath);
  try {
    // Before the song: two phones let in, one refused.
    const early = await Phone.open(browser, 'Antes', port, code);
    await early.until('Esperando aprobación');
    await pageSaid('device waiting: Antes');
    cue('approve-1');
    await early.until('Conectado');
    await showsWhereTheBandIs(early, 0);
    assert.strictEqual(await early.section(), song.sections[0].name);

    const lossy = await Phone.open(browser, 'Perdido', relayPort, code);
    await pageSaid('device waiting: Perdido');
    cue('approve-2');
    await lossy.until('Conectado');

    const refused = await Phone.open(browser, 'Rechazado', port, code);
    await pageSaid('device waiting: Rechazado');
    cue('refuse-3');
    await refused.until('Rechazado');

    // The song: every phone follows each section the program reaches.
    const playing = Date.now();
    cue('play');
    await pageSaid(`phones shown ${song.name} · ${song.sections[1].name}`);

    // Mid-song: a phone that joins now shows where the band is at once.
    const asked = lines.length;
    const late = await Phone.open(browser, 'Medio', port, code);
    await late.until('Esperando aprobación');
    await pageSaid('device waiting: Medio', asked);
    const letIn = Date.now();
    cue('approve-4');
    await late.until('Conectado');
    await showsWhereTheBandIs(late, letIn);

    // A network lost for 10 s: offline once the heartbeat stops, though the socket was never closed.
    // Meanwhile another phone's page is frozen for 8 s (a locked screen): thawed, it follows the
    // band again within a second, without a new approval.
    const lost = Date.now();
    relay.lose();
    say('Perdido loses its network');
    await late.freeze();
    const frozenAt = Date.now();
    say('Medio is frozen');
    await lossy.until('Desconectado', 15000);
    const offlineAfter = (await lossy.when((s) => s.status === 'Desconectado', lost)) - lost;
    assert.ok(offlineAfter <= 8000, `offline ${offlineAfter} ms after the loss`);
    await sleep(Math.max(0, 8000 - (Date.now() - frozenAt)));
    await late.thaw();
    const thawed = Date.now();
    say(`Medio thawed after ${thawed - frozenAt} ms`);
    // The browser may have closed its socket meanwhile: then it connects again at once and is
    // let in again by itself. Whatever it showed after the thaw lasted under a second, and it
    // ends following the band.
    await sleep(3000);
    const since = (await late.seen()).filter((r) => r.t >= frozenAt);
    since.forEach((r, k) => {
      if (r.status === 'Conectado' && r.section) return;
      const next = since[k + 1];
      assert.ok(next && next.t - r.t < 1000, `Medio showed ${r.status} ${next ? next.t - r.t : 'ever'} ms after its thaw: ${JSON.stringify(since)}`);
    });
    assert.ok((await late.tries()).filter((t) => t >= frozenAt).length <= 1, 'one connection again at most');
    assert.strictEqual(await late.status(), 'Conectado');
    assert.strictEqual(await late.section(), sectionAt(shown().filter((g) => g.t <= Date.now()).pop().at));
    assert.strictEqual(count('device waiting: Medio'), 1, 'no new question for a phone let in once');
    say(`Medio after its thaw: ${since.map((r) => `${r.status}|${r.section} +${r.t - thawed} ms`).join(', ') || 'as it was'}`);
    await sleep(Math.max(0, 10000 - (Date.now() - lost)));
    const back = Date.now();
    relay.restore();
    say('Perdido has its network back');
    await lossy.until('Conectado');
    await showsWhereTheBandIs(lossy, back);
    await pageSaid('phone back by itself: Perdido');
    assert.strictEqual(count('device waiting: Perdido'), 1, 'no new question for a phone let in once');

    // The bridge's chart: chords over emoji, a skin tone and a ZWJ family, where a count in code
    // units would cut them apart.
    await pageSaid(`phones shown ${song.name} · ${song.sections[2].name}`, 0, 60000);
    await late.tab.until("document.getElementById('secName').textContent", song.sections[2].name);
    const bridge = song.chordData.blocks[2].chordLyrics.split('\n');
    await drawsWhole(late, bridge[1], bridge[2]);
    await drawsWhole(lossy, bridge[1], bridge[2]);

    // The whole song, section by section, on every phone that was in.
    await pageSaid(`phones shown ${song.name} · ${song.sections[song.sections.length - 1].name}`, 0, 60000);
    for (const s of shown()) assert.strictEqual(s.section, sectionAt(s.at), `the console gave ${s.section} at ${s.at} s`);
    await sleep(1000);
    const given = await followed(early, playing);
    await followed(late, letIn);
    await followed(lossy, playing, lost);
    await followed(lossy, back + 1000);
    assert.ok(given >= song.sections.length - 1, `${given} sections given while the song played`);

    // Removed: it says so, shows no old chart and asks no more.
    cue('kick');
    await early.until('Fuera de la sesión');
    assert.strictEqual(await early.section(), '');
    // Refused: it asked once and never again.
    await sleep(5000);
    assert.strictEqual(count('device waiting: Antes'), 1);
    assert.strictEqual(count('device waiting: Rechazado'), 1);
    assert.strictEqual(await refused.status(), 'Rechazado');

    // A restart, with one phone open on it and one whose network is lost meanwhile.
    relay.lose();
    const lostAgain = Date.now();
    const before = lines.length;
    cue('restart');
    await pageSaid('band session off', before);
    await pageSaid('band session on at ', before);
    await late.until('Sesión terminada');
    assert.strictEqual(await late.tab.value("!document.getElementById('codeForm').classList.contains('hidden')"), true);
    const statusFile2 = path.join(storage, 'band-session-2.txt');
    for (let i = 0; i < 400 && !fs.existsSync(statusFile2); i++) await sleep(50);
    const status2 = fs.readFileSync(statusFile2, 'utf8').trim();
    const newCode = /with the code ([A-Z0-9]+)$/.exec(status2)[1];
    assert.notStrictEqual(newCode, code);
    // The port may have moved (another program on this machine took the old one meanwhile):
    // the phone's network leads to where the session is now.
    relay.target = Number(/:(\d+) with the code/.exec(status2)[1]);
    // Long enough that the phone gave its old socket up and asks again with the old code.
    await sleep(Math.max(0, 12000 - (Date.now() - lostAgain)));
    relay.restore();
    await lossy.until('Código vencido');
    const expiredAt = Date.now();
    await sleep(4000);
    assert.strictEqual(await lossy.status(), 'Código vencido');
    // Told, it stops trying: nothing more from it reaches the new session until its person types the code.
    const attempts = (await lossy.seen()).filter((s) => s.t > expiredAt && s.status !== 'Código vencido').length;
    assert.strictEqual(attempts, 0);
    assert.strictEqual(count('device waiting: Perdido'), 1);
    const askedAgain = lines.length;
    await lossy.tab.run(`document.getElementById('code').value=${JSON.stringify(newCode.toLowerCase())};document.getElementById('codeForm').submit();1`);
    await pageSaid('device waiting: Perdido', askedAgain);
    cue('approve-5');
    await lossy.until('Conectado');
    await showsWhereTheBandIs(lossy, expiredAt);

    // Twenty more phones against the session's places (sixteen sessions, Perdido holds one):
    // fifteen wait for the host, five are told the session is full, never that it is offline or
    // over, and try again each time later; the console shows them turned away. A place freed,
    // one of them gets in by itself.
    const crowd = [];
    for (let i = 1; i <= 20; i++) crowd.push(await Phone.open(browser, `Tel ${i}`, relay.target, newCode));
    const states = async () => Promise.all(crowd.map((p) => p.status()));
    let now = [];
    for (const end = Date.now() + BOUND_MS; Date.now() < end; await sleep(100)) {
      now = await states();
      if (now.filter((x) => x === 'Esperando aprobación').length === 15 && now.filter((x) => x === 'Sesión llena').length === 5) break;
    }
    assert.strictEqual(now.filter((x) => x === 'Esperando aprobación').length, 15, now.join(', '));
    assert.strictEqual(now.filter((x) => x === 'Sesión llena').length, 5, now.join(', '));
    const full = crowd.filter((p, i) => now[i] === 'Sesión llena');
    assert.match(await full[0].tab.value("document.getElementById('noticeText').textContent"), /todos los teléfonos/);
    await pageSaid('phones turned away: ');
    cue('crowd');
    const awayFile = path.join(storage, 'turned-away.txt');
    for (let i = 0; i < 400 && !fs.existsSync(awayFile); i++) await sleep(50);
    assert.match(fs.readFileSync(awayFile, 'utf8'), /attempt\(s\) turned away, the session being full \(16 phones at most\)/);
    // Their tries: each at least 4 s after the one before, and further apart each time.
    await sleep(16000);
    for (const p of full) {
      const tries = await p.tries();
      const gaps = tries.slice(1).map((t, k) => t - tries[k]);
      assert.ok(gaps.length >= 1 && gaps.every((g) => g >= 4000), `${p.name} tried again after ${gaps} ms`);
      for (let k = 1; k < gaps.length; ++k) assert.ok(gaps[k] > gaps[k - 1], `${p.name} tried again after ${gaps} ms`);
      const told = (await p.seen()).map((r) => r.status);
      for (const wrong of ['Desconectado', 'Sesión terminada', 'Sin aprobar']) assert.ok(!told.includes(wrong), `${p.name} showed ${told}`);
    }
    const freedAt = lines.length;
    cue('refuse-6');
    let inside = null;
    for (const end = Date.now() + 75000; !inside && Date.now() < end; await sleep(200)) {
      for (const p of full) if ((await p.status()) === 'Esperando aprobación') inside = p;
    }
    assert.ok(inside, 'a phone turned away got the freed place by itself');
    await pageSaid(`device waiting: ${inside.name}`, freedAt);
    say(`${inside.name} got the freed place`);

    cue('end');
    await lossy.until('Sesión terminada');
    say('done');
  } finally {
    await browser.close();
    relay.server.close();
  }
}

main().then(() => process.exit(0), (e) => { say(`FAILED: ${e && e.stack || e}`); process.exit(1); });
