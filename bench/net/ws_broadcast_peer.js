// The peer of the session broadcast benchmark: a minimal server on the npm "ws" package.
// It prints its port, then for each line on stdin sends one stamped position update to every
// open client, stamped with the same monotonic clock the benchmark's readers use.
'use strict';
const { WebSocketServer } = require('ws');
const readline = require('readline');

const server = new WebSocketServer({ host: '127.0.0.1', port: 0 });
let seq = 0;
server.on('listening', () => process.stdout.write(server.address().port + '\n'));
readline.createInterface({ input: process.stdin }).on('line', () => {
  const t = process.hrtime.bigint() / 1000n;
  // The session server's frame of the page's transport broadcast, byte for byte: its phone
  // messages are written in the multi-line layout.
  const text = '{\r\n  "type": "TRANSPORT",\r\n  "data": {\r\n    "type": "POSITION",\r\n    "seq": ' + (++seq)
    + ',\r\n    "t": ' + t + '\r\n  }\r\n}';
  for (const c of server.clients) c.send(text);
});
process.stdin.on('end', () => { server.close(); process.exit(0); });
