// The built-in chord reader in a real browser (Debian's chromium, headless, driven over its
// DevTools protocol): the code page's form leads to the reader, which joins over WebSocket,
// waits for approval and draws the section the host broadcasts.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const WebSocket = require(path.join(__dirname, 'node_modules', 'ws'));
const { freePort, Peer } = require('./support');

const chromiumPath = process.argv[process.argv.indexOf('--chromium') + 1];

function getJson(url) {
  return new Promise((resolve, reject) => {
    http.get(url, (res) => {
      let body = '';
      res.on('data', (c) => { body += c; });
      res.on('end', () => { try { resolve(JSON.parse(body)); } catch (e) { reject(e); } });
    }).on('error', reject);
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** One page of the browser, spoken to over the DevTools protocol. */
class Tab {
  static async open(debugPort) {
    let targets = [];
    for (let i = 0; i < 100 && !targets.some((t) => t.type === 'page'); i++) {
      try { targets = await getJson(`http://127.0.0.1:${debugPort}/json/list`); } catch { /* not up yet */ }
      await sleep(100);
    }
    const page = targets.find((t) => t.type === 'page');
    assert.ok(page, 'the browser shows a page');
    const tab = new Tab(new WebSocket(page.webSocketDebuggerUrl));
    await new Promise((r) => tab.ws.once('open', r));
    return tab;
  }
  constructor(ws) {
    this.ws = ws; this.next = 1; this.pending = new Map();
    ws.on('message', (data) => {
      const m = JSON.parse(data.toString());
      if (m.id && this.pending.has(m.id)) { this.pending.get(m.id)(m); this.pending.delete(m.id); }
    });
  }
  call(method, params = {}) {
    const id = this.next++;
    this.ws.send(JSON.stringify({ id, method, params }));
    return new Promise((r) => this.pending.set(id, r));
  }
  async value(expression) {
    const r = await this.call('Runtime.evaluate', { expression, returnByValue: true });
    return r.result && r.result.result ? r.result.result.value : undefined;
  }
  async until(expression, expected, ms = 8000) {
    const end = Date.now() + ms;
    let last;
    while (Date.now() < end) {
      last = await this.value(expression);
      if (last === expected) return last;
      await sleep(100);
    }
    assert.strictEqual(last, expected, expression);
  }
}

test('a browser types the code, joins as a reader and draws the broadcast section', async () => {
  const peer = new Peer();
  const port = await freePort();
  peer.send({ do: 'start', port });
  const status = await peer.waitFor((m) => m.action === 'SESSION_SERVER_STATUS');

  const debugPort = await freePort();
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'cx-chromium-'));
  const browser = spawn(chromiumPath, ['--headless=new', '--no-sandbox', '--disable-gpu', '--no-first-run', `--user-data-dir=${profile}`,
    `--remote-debugging-port=${debugPort}`, '--remote-allow-origins=*', 'about:blank'], { stdio: 'ignore' });
  try {
    const tab = await Tab.open(debugPort);
    await tab.call('Page.navigate', { url: `http://127.0.0.1:${port}/` });
    await tab.until("!!document.querySelector('form input[name=token]')", true);

    await tab.value(`document.querySelector('input[name=token]').value='${status.token.toLowerCase()}';document.querySelector('form').submit();1`);
    await tab.until("document.title", 'Corvantix — Acordes');
    await tab.until("document.getElementById('status').textContent", 'Conectado');

    const request = await peer.waitFor((m) => m.action === 'SESSION_CLIENT_REQUEST' && m.clientName === 'WebViewer', 8000);
    assert.strictEqual(request.requestedRole, 'viewer');
    peer.send({ do: 'approve', clientId: request.clientId });
    await sleep(200);
    peer.send({ do: 'broadcast', text: JSON.stringify({ type: 'SECTION', data: {
      songTitle: 'Luz', sectionName: 'Coro', sectionType: 'chorus', songKey: 'G', bpm: 120,
      chordLyrics: 'G D Em - Repetir dos veces\nLa luz que <b>brilla</b>', nextSectionName: 'Puente', nextChordLyrics: 'C' } }) });

    await tab.until("document.getElementById('secName').textContent", 'Coro');
    assert.strictEqual(await tab.value("document.getElementById('title').textContent"), 'Luz');
    assert.strictEqual(await tab.value("document.getElementById('bpmVal').textContent"), '120');
    assert.strictEqual(await tab.value("document.querySelectorAll('#sheet .chord-token').length"), 3);
    assert.strictEqual(await tab.value("document.querySelectorAll('#sheet .annot').length"), 3);
    assert.strictEqual(await tab.value("document.querySelectorAll('#sheet b').length"), 0); // text, never markup
    assert.strictEqual(await tab.value("getComputedStyle(document.getElementById('waiting')).display"), 'none');
    assert.strictEqual(await tab.value("document.getElementById('nextName').textContent"), 'Siguiente: Puente');
    tab.ws.close();
  } finally {
    browser.kill('SIGTERM');
    await new Promise((r) => browser.once('exit', r));
    await peer.quit();
    // The browser's helper processes may still write into the profile for a moment after it exits.
    fs.rmSync(profile, { recursive: true, force: true, maxRetries: 50, retryDelay: 100 });
  }
});
