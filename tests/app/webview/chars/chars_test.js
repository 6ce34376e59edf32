// Every kind of character through every road to the page and the phones, read as the page
// reads it: the page's own bridge script and JSON.parse. Each text goes in as the page posts it
// (JSON.stringify) or as a LAN server sends it, and must come out byte for byte, or be
// answered with an error the page can show. Run: node chars_test.js --peer <corvantix-chars-peer>
'use strict';
const { execFileSync } = require('child_process');
const vm = require('vm');
const assert = require('assert');

const peer = process.argv[process.argv.indexOf('--peer') + 1];
const MiB = 1 << 20;
const frameCap = 4194304;

// The texts: every control character and DEL inside a marked text, the line and paragraph
// separators, halves of characters, characters of four bytes, quotes and markup, and long ones.
const cases = [];
for (let c = 0; c < 0x20; ++c) cases.push('#1|a' + String.fromCharCode(c) + 'b|end');
cases.push('#1|a\x7fb|end');
cases.push('a\u2028b\u2029c');
cases.push('\ud800', '\udc00', 'x\ud83d', '\ude00y', '\ud83d\ud83d\ude00');
cases.push('\u{1F600}\u{1D11E}\u{10FFFF}', '\'"\\</script>\u00e9\u20ac');
const long = (n) => 'a'.repeat(n - 8) + '\x07\u{1D11E}\x00z'.replace('\x00', 'q');
cases.push(long(MiB), long(4 * MiB), long(8 * MiB));

const wellFormed = (t) => t.replace(/[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/g, '\ufffd');

const input = [];
for (const t of cases) {
  input.push('page ' + JSON.stringify({ eventId: 'toNative', payload: { action: 'REDUNDANCY_SEND_STATE', state: t } }));
  input.push('lan ' + Buffer.from(t, 'utf8').toString('base64'));
}
const output = execFileSync(peer, [], { input: input.join('\n') + '\n', maxBuffer: 1 << 30 }).toString('latin1');
const blocks = output.split('--\n').map((b) => b.split('\n').filter((l) => l.length > 0).map((l) => {
  const at = l.indexOf(' ');
  return { road: l.slice(0, at), text: Buffer.from(l.slice(at + 1), 'base64').toString('utf8') };
}));

// The page: its bridge script in a context of its own, listening on "fromNative".
const received = [];
const context = vm.createContext({ window: {}, console });
vm.runInContext(blocks[0][0].text, context);
context.window.__JUCE__.backend.addEventListener('fromNative', (p) => received.push(p));
function pageGets(script) {
  received.length = 0;
  vm.runInContext(script, context);
  assert.strictEqual(received.length, 1, 'the page got no event from ' + script.slice(0, 120));
  return received[0];
}

const show = (t) => JSON.stringify(t.length > 40 ? t.slice(0, 20) + '…' + t.slice(-20) : t) + ' (' + t.length + ')';
let checked = 0;
cases.forEach((t, i) => {
  const fromPage = blocks[1 + 2 * i], fromLan = blocks[2 + 2 * i];
  const label = show(t);
  const road = (name) => fromPage.find((b) => b.road === name);
  if (t.includes('\0')) {
    // The page's text with a NUL is refused, and the page is told which message and why.
    const answer = pageGets(road('refused').text);
    assert.strictEqual(answer.action, 'BRIDGE_ERROR', label);
    assert.strictEqual(answer.failedAction, 'REDUNDANCY_SEND_STATE', label);
    assert.ok(answer.error.startsWith('json-rechazado: ') && answer.error.includes('NUL'), label + ' ' + answer.error);
    assert.strictEqual(fromPage.length, 1, label);
  } else {
    const expected = wellFormed(t);
    assert.ok(!road('refused'), label + ' was refused');
    assert.strictEqual(pageGets(road('engine').text).text, expected, label + ' engine event');
    const link = road('link');
    if (link) {
      const relay = pageGets(link.text);
      assert.strictEqual(relay.action, 'REDUNDANCY_STATE_RECEIVED', label);
      assert.strictEqual(relay.state, expected, label + ' link relay');
    } else {
      // Refused by the sender exactly when the peer would refuse the frame.
      assert.ok(Number(road('link-refused').text) + 16 > frameCap, label);
      assert.ok(t.length >= 4 * MiB - 64, label + ' refused for the link though short');
    }
    const section = JSON.parse(road('section').text);
    assert.strictEqual(section.type, 'SECTION', label);
    assert.strictEqual(section.data.name, expected, label + ' SECTION');
    const result = JSON.parse(road('result').text);
    assert.strictEqual(result.type, 'COMMAND_RESULT', label);
    assert.strictEqual(result.error, expected, label + ' COMMAND_RESULT');
  }
  // A LAN server's text reaches the page whole, a NUL too, and so does its base64 copy.
  const bytes = Buffer.from(t, 'utf8');
  const message = pageGets(fromLan[0].text);
  assert.strictEqual(message.action, 'SESSION_WS_MESSAGE', label);
  assert.strictEqual(message.message, bytes.toString('utf8'), label + ' SESSION_WS_MESSAGE');
  assert.ok(Buffer.from(message.messageB64, 'base64').equals(bytes), label + ' messageB64');
  ++checked;
});
assert.strictEqual(checked, cases.length);
console.log('chars: ' + checked + ' texts through every road read back as sent');
