// The console's typed-event reader against the program's own bytes: every event the native
// senders write (through the emitter, and the four the program sends itself) must read back
// in the page exactly as the tests' C++ decoder reads it, and a broken buffer must throw an
// Error (the page logs it and goes on), never read back as something else.
//   node typed_reader_test.js --peer corvantix-typed-peer --samples event_samples.json --console console/
'use strict';

const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const args = {};
for (let i = 2; i + 1 < process.argv.length; i += 2) args[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];
const FlatBuffers = require(path.resolve(args.console, 'flatbuffers.js'));
const { decodeEvent, actionOf, EVENTS } = require(path.resolve(args.console, 'typed-events.js'));

function peer(mode, lines) {
  const run = spawnSync(args.peer, [mode], { input: lines.map((l) => l + '\n').join(''), encoding: 'utf8', maxBuffer: 1 << 26 });
  assert.equal(run.status, 0, run.stderr);
  return run.stdout.split('\n').filter(Boolean).map((l) => JSON.parse(l));
}

const base64 = (bytes) => Buffer.from(bytes).toString('base64');

// The C++ side prints a number with 16 digits: safe integers compare exactly, others to 15.
const rounded = (v) => typeof v === 'number' && !Number.isSafeInteger(v) ? Number(v.toPrecision(15))
  : Array.isArray(v) ? v.map(rounded)
  : v && typeof v === 'object' ? Object.fromEntries(Object.entries(v).map(([k, x]) => [k, rounded(x)])) : v;

// Values that test the reading itself: defaults left out of the buffer, the ends of the
// integer types, text beyond ASCII, floats.
const EDGES = [
  { action: 'CLICK_SECTION_COMPLETE', entryId: 'e' },
  { action: 'AUDIO_DEVICES_LIST' },
  { action: 'AUDIO_DEVICES_LIST', maxOutputChannels: 2, devices: ['a', ''], bufferSizes: [-1, 2147483647] },
  { action: 'STRETCH_COMPLETE', songId: 's', trabajo: 4294967295 },
  { action: 'UPLOAD_PROGRESS', jobId: 'j', bytesUploaded: 9007199254740991, totalBytes: -5, progress: -2147483648 },
  { action: 'DEBUG_LOG', message: 'ñ € 𝄞 "quoted" \\ and a\nnew line' },
  { action: 'WAVEFORM_UPDATE', songId: 's', peaks: [0.1, -0.001, 3.4e38, 1e-40], peaksMin: [], peaksMax: [1] },
  { action: 'SESSION_REMOTE_COMMAND', clientId: 'c', commandId: 'k', command: { play: [1, 2] } },
];

const samples = JSON.parse(fs.readFileSync(args.samples, 'utf8'));
const sent = peer('emit', samples.concat(EDGES).map((e) => JSON.stringify(e))).map((r, i) => {
  assert.equal(r.typed.length, 1, 'one typed envelope for sample ' + i);
  return r.typed[0];
}).concat(peer('direct', [])[0].typed);
const native = peer('decode', sent);

// Every buffer reads as the C++ decoder reads it, and together they cover every event table.
const seen = new Set();
sent.forEach((data, i) => {
  assert.notEqual(native[i], null, 'the C++ decoder reads envelope ' + i);
  assert.deepEqual(rounded(decodeEvent(data)), rounded(native[i]));
  seen.add(native[i].action);
});
assert.deepEqual([...seen].sort(), Object.values(EVENTS).map((e) => actionOf(e[0])).sort());

// A type the page does not know is named by its number.
const unknown = sent.map((data) => {
  const bytes = FlatBuffers.fromBase64(data);
  bytes[FlatBuffers.root(bytes).slot(0)] = 200;
  assert.deepEqual(decodeEvent(base64(bytes)), { action: null, payloadType: 200 });
  return base64(bytes);
});
peer('decode', unknown).forEach((e) => assert.equal(e.action, 'UNKNOWN_TYPED_EVENT'));

// Cut short, a buffer either still holds everything the event reads or throws.
function errorOrSame(data, original, what) {
  let read;
  try { read = decodeEvent(data); } catch (e) { assert.ok(e instanceof Error, what + ': ' + e); return true; }
  assert.deepEqual(read, original, what);
  return false;
}
sent.forEach((data, i) => {
  const bytes = FlatBuffers.fromBase64(data), original = decodeEvent(data);
  for (let cut = 0; cut < bytes.length; ++cut) {
    const threw = errorOrSame(base64(bytes.subarray(0, cut)), original, 'envelope ' + i + ' cut to ' + cut);
    if (cut < 8) assert.ok(threw, 'envelope ' + i + ' cut to ' + cut + ' throws');
  }
});

// Bytes overwritten at random (a fixed seed) and plain noise: an Error or an event, nothing else.
let seed = 12345;
const random = (n) => { seed = (seed * 1103515245 + 12345) % 2147483648; return seed % n; };
let broken = 0;
for (let round = 0; round < 3000; ++round) {
  const bytes = FlatBuffers.fromBase64(sent[random(sent.length)]);
  for (let k = 1 + random(4); k > 0; --k) bytes[random(bytes.length)] = random(256);
  if (round % 3 === 0) for (let j = 0; j < bytes.length; ++j) bytes[j] = random(256);
  try {
    const read = decodeEvent(base64(bytes));
    assert.ok(read.action === null || typeof read.action === 'string');
  } catch (e) {
    assert.ok(e instanceof Error, String(e));
    ++broken;
  }
}
assert.ok(broken > 0);
for (const text of ['', '@@@@', 'AAAA', 'not base64 at all!']) assert.throws(() => decodeEvent(text), Error, JSON.stringify(text));

console.log('typed reader: ' + sent.length + ' envelopes read as the C++ decoder reads them');
