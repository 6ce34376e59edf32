// The console's own logic under node. Its library writer against a stand-in of the program
// that answers late and in its own order of work, as the message thread does: edits 0 to 10 ms apart on a library of
// 4,000 songs (imports, removals, renames and set-list moves overlapping) all reach the file,
// each in the order asked, each told when its library is on disk; an index that cannot be read
// is never written. The tempo measured from a mix keeps its precision. The program's errors
// read in English, with a hint where one helps and the program's own words beside them.
//   node page_logic_test.js --console console/
'use strict';

const assert = require('node:assert/strict');
const path = require('node:path');

const args = {};
for (let i = 2; i + 1 < process.argv.length; i += 2) args[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];
const { createLibraryWriter } = require(path.resolve(args.console, 'library.js'));
const TempoEstimate = require(path.resolve(args.console, 'bpm.js'));
const ConsoleErrors = require(path.resolve(args.console, 'errors.js'));

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const someMs = (most) => Math.floor(Math.random() * (most + 1));

// The program's side: one queue worked in order, each answer a few ms late.
function program(text) {
  const disk = { text, saves: 0, reads: 0 };
  let writer = null, work = Promise.resolve();
  const answer = (m) => sleep(someMs(4)).then(() => writer.onEvent(m));
  disk.attach = (w) => { writer = w; };
  disk.send = (action, keys) => {
    work = work.then(() => sleep(someMs(3))).then(() => {
      if (action === 'LOAD_LIBRARY') { disk.reads++; return answer({ action: 'LIBRARY_DATA', id: keys.id, data: disk.text }); }
      if (action === 'SAVE_LIBRARY') {
        disk.saves++;
        if (disk.failNext) {
          disk.failNext = false;
          return answer({ action: 'LIBRARY_SAVED', id: keys.id, ok: false, error: 'write_failed' });
        }
        disk.text = keys.data;
        return answer({ action: 'LIBRARY_SAVED', id: keys.id, ok: true });
      }
    });
  };
  return disk;
}

function writerOn(disk, shown) {
  const w = createLibraryWriter({ send: disk.send, note: () => {}, show: (library) => shown.push(library) });
  disk.attach(w);
  return w;
}

async function overlappingEditsLoseNothing() {
  const songs = [];
  for (let i = 0; i < 4000; ++i) songs.push({ id: 's' + i, name: 'Song ' + i, bpm: 120, tracks: [{ id: 't' + i, file: 'Songs/s' + i + '/a.flac' }] });
  const disk = program(JSON.stringify({ songs, setlist: { songIds: songs.map((s) => s.id) }, kept: { by: 'someone else' } }));
  const shown = [];
  const writer = writerOn(disk, shown);

  const expected = { added: [], removed: [], renamed: {}, order: null };
  const answers = [];
  const edits = [];
  for (let k = 0; k < 40; ++k) {
    const kind = ['add', 'remove', 'rename', 'move'][k % 4];
    const n = k;
    edits.push(() => {
      let change;
      if (kind === 'add') {
        expected.added.push('new' + n);
        change = (library) => { library.songs.push({ id: 'new' + n, name: 'New ' + n, bpm: 100 }); };
      } else if (kind === 'remove') {
        expected.removed.push('s' + n);
        change = (library) => {
          library.songs = library.songs.filter((s) => s.id !== 's' + n);
          library.setlist.songIds = library.setlist.songIds.filter((id) => id !== 's' + n);
        };
      } else if (kind === 'rename') {
        expected.renamed['s' + (1000 + n)] = 'Renamed ' + n;
        change = (library) => { library.songs.find((s) => s.id === 's' + (1000 + n)).name = 'Renamed ' + n; };
      } else {
        // The last move asked is the order kept: s2000 + n at the top.
        expected.order = 's' + (2000 + n);
        change = (library) => {
          const ids = library.setlist.songIds.filter((id) => id !== 's' + (2000 + n));
          library.setlist.songIds = ['s' + (2000 + n)].concat(ids);
        };
      }
      writer.edit(change, (ok, why) => answers.push({ n, ok, why }));
    });
  }
  for (const edit of edits) {
    edit();
    await sleep(someMs(10));
  }
  for (let i = 0; i < 500 && (answers.length < edits.length || writer.busy()); ++i) await sleep(10);

  assert.equal(answers.length, edits.length, 'every edit is answered');
  assert.ok(answers.every((a) => a.ok), JSON.stringify(answers.filter((a) => !a.ok)));
  assert.deepEqual(answers.map((a) => a.n), edits.map((e, i) => i), 'answered in the order asked');
  const library = JSON.parse(disk.text);
  const ids = new Set(library.songs.map((s) => s.id));
  assert.equal(library.songs.length, 4000 + expected.added.length - expected.removed.length);
  for (const id of expected.added) assert.ok(ids.has(id), id + ' added');
  for (const id of expected.removed) {
    assert.ok(!ids.has(id), id + ' removed');
    assert.ok(!library.setlist.songIds.includes(id), id + ' left the set list');
  }
  for (const [id, name] of Object.entries(expected.renamed)) assert.equal(library.songs.find((s) => s.id === id).name, name);
  assert.equal(library.setlist.songIds[0], expected.order);
  assert.deepEqual(library.kept, { by: 'someone else' }, 'what others keep in the index stays');
  // Queued edits share a write: fewer saves than edits, and the page shows what is on disk.
  assert.ok(disk.saves <= edits.length);
  assert.deepEqual(shown[shown.length - 1], library);
}

async function aLateAnswerNobodyAskedForIsNotTaken() {
  const disk = program(JSON.stringify({ songs: [{ id: 'a' }] }));
  const writer = writerOn(disk, []);
  // A library answer from before the writer asked, and a save answer of an id it never gave.
  writer.onEvent({ action: 'LIBRARY_DATA', data: JSON.stringify({ songs: [] }) });
  writer.onEvent({ action: 'LIBRARY_SAVED', id: 'library-1', ok: true });
  let told = null;
  writer.edit((library) => { library.songs.push({ id: 'b' }); }, (ok) => { told = ok; });
  // While its read is in flight, another reader's answer (no id, or an id of its own) comes first.
  writer.onEvent({ action: 'LIBRARY_DATA', data: JSON.stringify({ songs: [] }) });
  writer.onEvent({ action: 'LIBRARY_DATA', id: 'someone-else', data: JSON.stringify({ songs: [{ id: 'x' }] }) });
  for (let i = 0; i < 200 && told === null; ++i) await sleep(5);
  assert.equal(told, true);
  assert.deepEqual(JSON.parse(disk.text).songs.map((s) => s.id), ['a', 'b']);
}

// An index the page already holds is changed where it is: one save per edit, no read back of
// the whole index; after a write that failed, the next change starts from the program's copy.
async function anIndexHeldIsChangedWithoutReadingItBack() {
  const songs = [];
  for (let i = 0; i < 2000; ++i) songs.push({ id: 's' + i, name: 'Song ' + i });
  const disk = program(JSON.stringify({ songs }));
  const writer = writerOn(disk, []);
  writer.hold(JSON.parse(disk.text));
  const told = [];
  for (let n = 0; n < 5; ++n) {
    writer.edit((library) => { library.songs.find((s) => s.id === 's' + n).name = 'Renamed ' + n; }, (ok) => told.push(ok));
    for (let i = 0; i < 200 && told.length <= n; ++i) await sleep(5);
  }
  assert.deepEqual(told, [true, true, true, true, true]);
  assert.equal(disk.reads, 0, 'the held index is never read back');
  assert.equal(disk.saves, 5, 'one save per edit');
  assert.equal(JSON.parse(disk.text).songs[4].name, 'Renamed 4');
  // A late first read (the page's own, or another's) never stands over what was written since.
  writer.hold({ songs: [] });
  disk.failNext = true;
  writer.edit((library) => { library.songs.pop(); }, (ok) => told.push(ok));
  for (let i = 0; i < 200 && told.length < 6; ++i) await sleep(5);
  assert.equal(told[5], false);
  writer.edit((library) => { library.songs.push({ id: 'after' }); }, (ok) => told.push(ok));
  for (let i = 0; i < 200 && told.length < 7; ++i) await sleep(5);
  assert.equal(told[6], true);
  assert.equal(disk.reads, 1, "after a failed write the program's index is read again");
  const ids = JSON.parse(disk.text).songs.map((s) => s.id);
  assert.equal(ids.length, 2001, 'the failed removal is not on disk, the later addition is');
  assert.equal(ids[2000], 'after');
}

async function aRefusedReadFailsItsEditsAndTheNextGoOn() {
  const disk = program(JSON.stringify({ songs: [] }));
  const sent = [];
  const writer = createLibraryWriter({ send: (action, keys) => { sent.push(action); if (sent.length > 1) disk.send(action, keys); }, note: () => {}, show: () => {} });
  disk.attach(writer);
  const told = [];
  writer.edit((library) => { library.songs.push({ id: 'lost' }); }, (ok, why) => told.push([ok, why]));
  // The first read never reaches the program: it answers with its error instead.
  writer.onEvent({ action: 'BRIDGE_ERROR', failedAction: 'LOAD_LIBRARY', error: 'handler-fallo: x' });
  writer.edit((library) => { library.songs.push({ id: 'kept' }); }, (ok) => told.push([ok]));
  for (let i = 0; i < 200 && told.length < 2; ++i) await sleep(5);
  assert.equal(told[0][0], false);
  assert.match(told[0][1], /could not read/);
  assert.deepEqual(told[1], [true]);
  assert.deepEqual(JSON.parse(disk.text).songs.map((s) => s.id), ['kept']);
}

async function anUnreadableIndexIsLeftAsItIs() {
  const disk = program('{"songs": [ broken');
  const writer = writerOn(disk, []);
  const told = [];
  writer.edit((library) => { library.songs.push({ id: 'b' }); }, (ok, why) => told.push([ok, why]));
  // A change that refuses (a name taken, say) fails alone; the others go on.
  for (let i = 0; i < 200 && !told.length; ++i) await sleep(5);
  assert.equal(told[0][0], false);
  assert.match(told[0][1], /cannot be read/);
  assert.equal(disk.saves, 0);
  disk.text = JSON.stringify({ songs: [] });
  const more = [];
  writer.edit(() => 'another song is called X', (ok, why) => more.push([ok, why]));
  writer.edit((library) => { library.songs.push({ id: 'c' }); }, (ok) => more.push([ok]));
  for (let i = 0; i < 200 && more.length < 2; ++i) await sleep(5);
  assert.deepEqual(more, [[false, 'another song is called X'], [true]]);
  assert.deepEqual(JSON.parse(disk.text).songs.map((s) => s.id), ['c']);
}

// A mono 16-bit WAV with a short burst on every beat.
function clicks(bpm, seconds, rate) {
  const frames = Math.round(seconds * rate), data = Buffer.alloc(frames * 2);
  for (let beat = 0; beat * 60 / bpm < seconds; ++beat) {
    const at = Math.round(beat * 60 / bpm * rate);
    for (let i = 0; i < 0.01 * rate && at + i < frames; ++i) data.writeInt16LE(Math.round(16000 * Math.sin(2 * Math.PI * 1000 * i / rate)), (at + i) * 2);
  }
  const head = Buffer.alloc(44);
  head.write('RIFF', 0); head.writeUInt32LE(36 + data.length, 4); head.write('WAVE', 8); head.write('fmt ', 12);
  head.writeUInt32LE(16, 16); head.writeUInt16LE(1, 20); head.writeUInt16LE(1, 22); head.writeUInt32LE(rate, 24);
  head.writeUInt32LE(rate * 2, 28); head.writeUInt16LE(2, 32); head.writeUInt16LE(16, 34); head.write('data', 36); head.writeUInt32LE(data.length, 40);
  const whole = Buffer.concat([head, data]);
  return whole.buffer.slice(whole.byteOffset, whole.byteOffset + whole.length);
}

function theTempoKeepsItsPrecision() {
  // A beat map built from the measure drifts less than 10 ms over a minute: within 0.017 bpm at 100.
  for (const [bpm, within] of [[100, 0.017], [96, 0.017], [128.37, 0.03]]) {
    const measured = TempoEstimate.fromWav(clicks(bpm, 60, 44100));
    assert.ok(Math.abs(measured - bpm) < within, bpm + ' bpm measured as ' + measured);
  }
}

function errorsReadInEnglish() {
  for (const [operation, error, text, hint] of [
    ['setAudioDriver', "'JACK' no tiene ninguna salida", 'the JACK driver has no output to play on', /start the JACK server/],
    ['setAudioDriver', "'ALSA' no tiene ninguna salida", 'the ALSA driver has no output to play on', /sound card is connected/],
    ['setDeviceBufferSize', 'audio-sonando', 'it cannot change while the song plays', /stop the song first/],
    ['setBusRouting', 'Routing requiere 8 canales pero el dispositivo solo tiene 2', 'that needs 8 outputs, and the device has 2', /a pair the device has/],
    ['setAudioDevice', 'Could not open device: busy', 'the program refused it', /^$/],
  ]) {
    const e = ConsoleErrors.explain(operation, error);
    assert.equal(e.text, text, error);
    assert.match(e.hint, hint, error);
    assert.equal(e.code, error, 'the program\'s own words stay');
    assert.ok(ConsoleErrors.sentence(operation, error).endsWith('(' + error + ')'));
  }
}

(async () => {
  errorsReadInEnglish();
  theTempoKeepsItsPrecision();
  await overlappingEditsLoseNothing();
  await aLateAnswerNobodyAskedForIsNotTaken();
  await anUnreadableIndexIsLeftAsItIs();
  await aRefusedReadFailsItsEditsAndTheNextGoOn();
  await anIndexHeldIsChangedWithoutReadingItBack();
  console.log('console page logic: all passed');
})().catch((e) => { console.error(e); process.exit(1); });
