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
    const req = http.get(url, (res) => {
      let body = '';
      res.on('data', (c) => { body += c; });
      res.on('end', () => { try { resolve(JSON.parse(body)); } catch (e) { reject(e); } });
    }).on('error', reject);
    req.setTimeout(3000, () => req.destroy(new Error(`${url}: no answer within 3 s`)));
  });
}

// A DevTools call the browser never answers (an evaluate sent while the page navigates may be
// dropped with its old document) fails after this bound instead of waiting forever.
const CALL_MS = 10000;

/** What a call was about, for its failure: the method and, for an evaluate, its expression. */
function describe(method, params) {
  const what = params && typeof params.expression === 'string' ? ` ${params.expression.replace(/\s+/g, ' ').slice(0, 120)}` : '';
  return `${method}${what}`;
}

/** One DevTools connection: a page's, or the browser's own. */
class Tab {
  static async connect(url) {
    const tab = new Tab(new WebSocket(url, { perMessageDeflate: false, handshakeTimeout: CALL_MS }));
    await new Promise((resolve, reject) => { tab.ws.once('open', resolve); tab.ws.once('error', reject); });
    return tab;
  }
  constructor(ws) {
    this.ws = ws; this.next = 1; this.pending = new Map();
    ws.on('message', (data) => {
      const m = JSON.parse(data.toString());
      const waiting = m.id && this.pending.get(m.id);
      if (waiting) { this.pending.delete(m.id); clearTimeout(waiting.timer); waiting.resolve(m); }
    });
    ws.on('error', () => {});
    ws.on('close', () => {
      for (const [id, w] of this.pending) { clearTimeout(w.timer); w.reject(new Error(`${w.what}: the DevTools connection closed`)); this.pending.delete(id); }
    });
  }
  /** One call and its reply; rejects, naming the call, when none comes within `ms`. */
  call(method, params = {}, ms = CALL_MS) {
    const id = this.next++;
    const what = describe(method, params);
    return new Promise((resolve, reject) => {
      if (this.ws.readyState !== WebSocket.OPEN) { reject(new Error(`${what}: the DevTools connection is closed`)); return; }
      const timer = setTimeout(() => {
        this.pending.delete(id);
        const e = new Error(`${what}: no reply within ${ms} ms`);
        e.noReply = true;
        reject(e);
      }, ms);
      this.pending.set(id, { resolve, reject, timer, what });
      this.ws.send(JSON.stringify({ id, method, params }));
    });
  }
  async value(expression, ms = CALL_MS) {
    const r = await this.call('Runtime.evaluate', { expression, returnByValue: true }, ms);
    return r.result && r.result.result ? r.result.result.value : undefined;
  }
  /** Runs a page action that may leave the page (a form's submit): a reply lost with the old
   *  document is no failure, the wait that follows tells whether it ran. */
  async run(expression, ms = CALL_MS) {
    try { await this.value(expression, ms); } catch (e) { if (!e.noReply) throw e; }
  }
  /** Waits for the expression to give `expected`; the bound is a loaded machine's. An evaluate
   *  that goes unanswered (the page was between documents) counts as "not yet". */
  async until(expression, expected, ms = 15000) {
    const end = Date.now() + ms;
    let last;
    while (Date.now() < end) {
      try {
        last = await this.value(expression, Math.max(1000, Math.min(CALL_MS, end - Date.now())));
      } catch (e) {
        if (!e.noReply) throw e;
        last = `(${e.message})`;
      }
      if (last === expected) return last;
      await sleep(50);
    }
    assert.fail(`waited ${ms} ms for ${expression} to give ${JSON.stringify(expected)}; it last gave ${JSON.stringify(last)}`);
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
    // A process group of its own, so that close can end its helper processes too.
    const proc = spawn(chromiumPath, args, { stdio: 'ignore', detached: true });
    proc.on('error', () => {});
    const b = new Browser(proc, profile, debugPort);
    try {
      let version = null;
      for (const end = Date.now() + 30000; !version && Date.now() < end;) {
        try { version = await getJson(`http://127.0.0.1:${debugPort}/json/version`); } catch { await sleep(100); }
      }
      assert.ok(version, 'the browser answers on its DevTools port within 30 s');
      b.root = await Tab.connect(version.webSocketDebuggerUrl);
      return b;
    } catch (e) {
      await b.close();
      throw e;
    }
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

  /** Sends the browser's process group a signal; false when it is gone already. */
  signal(name) {
    try { process.kill(-this.proc.pid, name); return true; } catch { return false; }
  }

  /** Ends the browser and every helper it started, then removes its profile; bounded throughout,
   *  so that a browser slow to quit on a loaded machine never holds the test past its time. */
  async close() {
    if (this.root) this.root.close();
    const exited = new Promise((r) => (this.proc.exitCode !== null || this.proc.signalCode !== null ? r() : this.proc.once('exit', r)));
    const within = (ms) => Promise.race([exited.then(() => true), sleep(ms).then(() => false)]);
    this.signal('SIGTERM');
    if (!(await within(5000))) {
      this.signal('SIGKILL');
      await within(5000);
    }
    // Helpers that outlive the browser write into the profile while it is removed.
    this.signal('SIGKILL');
    removeWithin(this.profile, 10000);
  }
}

/** Removes a folder, listing it afresh on each try (a helper's late file makes one try fail);
 *  gives up after `ms`, leaving what remains in the system's temporary folder. */
function removeWithin(folder, ms) {
  const end = Date.now() + ms;
  for (;;) {
    try { fs.rmSync(folder, { recursive: true, force: true }); return; } catch (e) {
      if (Date.now() > end) { console.error(`left ${folder}: ${e.message}`); return; }
    }
    Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, 100);
  }
}

module.exports = { Browser, Tab, sleep };
