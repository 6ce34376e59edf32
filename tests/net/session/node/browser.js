// Debian's chromium, headless, driven over its DevTools protocol for the session tests: one
// browser, and in it phones, each in a context of its own (its own cookies and storage), in a
// phone's portrait view.
'use strict';
const assert = require('node:assert');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const WebSocket = require(path.join(__dirname, 'node_modules', 'ws'));
const { freePort } = require('./support');

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function getJson(url) {
  return new Promise((resolve, reject) => {
    http.get(url, (res) => {
      let body = '';
      res.on('data', (c) => { body += c; });
      res.on('end', () => { try { resolve(JSON.parse(body)); } catch (e) { reject(e); } });
    }).on('error', reject);
  });
}

/** One DevTools connection: a page's, or the browser's own. */
class Tab {
  static async connect(url) {
    const tab = new Tab(new WebSocket(url, { perMessageDeflate: false }));
    await new Promise((resolve, reject) => { tab.ws.once('open', resolve); tab.ws.once('error', reject); });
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
  /** Waits for the expression to give `expected`; the bound is a loaded machine's. */
  async until(expression, expected, ms = 15000) {
    const end = Date.now() + ms;
    let last;
    while (Date.now() < end) {
      last = await this.value(expression);
      if (last === expected) return last;
      await sleep(50);
    }
    assert.strictEqual(last, expected, expression);
    return last;
  }
  close() { this.ws.close(); }
}

class Browser {
  static async launch(chromiumPath) {
    const debugPort = await freePort();
    const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'cx-chromium-'));
    const args = ['--headless=new', '--disable-gpu', '--no-first-run', '--no-default-browser-check', `--user-data-dir=${profile}`,
      `--remote-debugging-port=${debugPort}`, '--remote-allow-origins=*', 'about:blank'];
    // The sandbox needs user namespaces that root does not get.
    if (process.getuid && process.getuid() === 0) args.unshift('--no-sandbox');
    const proc = spawn(chromiumPath, args, { stdio: 'ignore' });
    const b = new Browser(proc, profile, debugPort);
    let version = null;
    for (let i = 0; i < 200 && !version; i++) {
      try { version = await getJson(`http://127.0.0.1:${debugPort}/json/version`); } catch { await sleep(100); }
    }
    assert.ok(version, 'the browser answers on its DevTools port');
    b.root = await Tab.connect(version.webSocketDebuggerUrl);
    return b;
  }
  constructor(proc, profile, debugPort) { this.proc = proc; this.profile = profile; this.debugPort = debugPort; }

  /** A new phone: its own context, a 390×844 portrait view, blank until told where to go. */
  async phone() {
    const { result: { browserContextId } } = await this.root.call('Target.createBrowserContext', { disposeOnDetach: false });
    const { result: { targetId } } = await this.root.call('Target.createTarget', { url: 'about:blank', browserContextId });
    const tab = await Tab.connect(`ws://127.0.0.1:${this.debugPort}/devtools/page/${targetId}`);
    await tab.call('Emulation.setDeviceMetricsOverride', { width: 390, height: 844, deviceScaleFactor: 3, mobile: true });
    await tab.call('Page.enable');
    return tab;
  }

  async close() {
    if (this.root) this.root.close();
    this.proc.kill('SIGTERM');
    await new Promise((r) => (this.proc.exitCode !== null ? r() : this.proc.once('exit', r)));
    // The browser's helper processes may still write into the profile for a moment after it exits.
    fs.rmSync(this.profile, { recursive: true, force: true, maxRetries: 50, retryDelay: 100 });
  }
}

module.exports = { Browser, Tab, sleep };
