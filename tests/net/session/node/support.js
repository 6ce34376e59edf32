// What the Node tests of the session server share: a free loopback port and the peer
// program that runs the server, driven by JSON lines.
'use strict';
const { spawn } = require('node:child_process');
const net = require('node:net');
const readline = require('node:readline');

const peerPath = () => process.argv[process.argv.indexOf('--peer') + 1];

function freePort() {
  return new Promise((resolve) => {
    const s = net.createServer();
    s.listen(0, '127.0.0.1', () => { const { port } = s.address(); s.close(() => resolve(port)); });
  });
}

class Peer {
  constructor() {
    this.proc = spawn(peerPath(), [], { stdio: ['pipe', 'pipe', 'inherit'] });
    this.events = [];
    this.waiters = [];
    readline.createInterface({ input: this.proc.stdout }).on('line', (line) => {
      let m; try { m = JSON.parse(line); } catch { return; }
      this.events.push(m);
      this.waiters = this.waiters.filter((w) => !(w.match(m) && (w.resolve(m), true)));
    });
  }
  send(cmd) { this.proc.stdin.write(JSON.stringify(cmd) + '\n'); }
  waitFor(match, ms = 5000) {
    const found = this.events.find(match);
    if (found) return Promise.resolve(found);
    return new Promise((resolve, reject) => {
      const w = { match, resolve };
      this.waiters.push(w);
      setTimeout(() => reject(new Error('no such event in time')), ms).unref();
    });
  }
  /** Asks the peer to stop its server and leave; one that has not left after 15 s is killed. */
  async quit() {
    if (this.proc.exitCode !== null || this.proc.signalCode !== null) return;
    const exited = new Promise((r) => this.proc.once('exit', r));
    this.send({ do: 'quit' });
    const timer = setTimeout(() => { console.error('the peer did not leave within 15 s'); this.proc.kill('SIGKILL'); }, 15000);
    await exited;
    clearTimeout(timer);
  }
}

module.exports = { freePort, Peer };
