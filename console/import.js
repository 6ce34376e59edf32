// Adding and removing songs. The person picks a folder of stems (or files) in the system's own
// chooser, names the song and sets its bpm; each file goes through the program's transcoder
// into "Songs/<song id>" with a bar of its own among the jobs, and the song's entry is added to
// "library.json", which the page owns: read back from the program first (so nothing the file
// holds is lost), written whole, then read again and shown at once.
(function () {
  'use strict';

  var C = window.Console;
  if (!C) return;
  var $ = function (id) { return document.getElementById(id); };

  var picked = { paths: [], pathsB64: [] };
  var job = null;          // the import under way: {song, pending: {jobId: file}, tracks: [], failed: []}

  // The instrument a stem's file name suggests, so it reaches its bus.
  var TYPES = [[/click|metro/i, 'CLICK'], [/guide|cue/i, 'CUES'], [/drum|kit|kick|snare/i, 'DRUMS'], [/perc/i, 'PERC'],
               [/bass/i, 'BASS'], [/piano/i, 'PIANO'], [/key|synth|organ/i, 'KEYS'], [/ac.*g(ui)?t|acoustic/i, 'GUITAR_AC'],
               [/g(ui)?t/i, 'GUITAR_EL'], [/string/i, 'STRINGS'], [/horn|brass/i, 'HORNS'], [/pad/i, 'PAD'],
               [/bgv|choir|back/i, 'BGV'], [/vox|vocal|voice/i, 'VOCALS'], [/loop/i, 'LOOP'], [/fx/i, 'FX']];

  function typeOf(name) {
    for (var i = 0; i < TYPES.length; ++i) if (TYPES[i][0].test(name)) return TYPES[i][1];
    return '';
  }

  function baseName(path) { return String(path).replace(/\/+$/, '').split('/').pop(); }
  function stemName(path) { return baseName(path).replace(/\.[^.]*$/, ''); }

  function slug(text) {
    var s = String(text).toLowerCase().normalize('NFD').replace(/[\u0300-\u036f]/g, '').replace(/[^a-z0-9]+/g, '-')
      .replace(/^-+|-+$/g, '').slice(0, 40);
    return s || 'song';
  }

  function say(text, bad) {
    var s = $('import-status');
    s.textContent = text;
    s.className = bad ? 'error' : 'muted';
    if (bad) C.note('error import: ' + text);
  }

  function pick(mode) {
    C.note('choosing ' + (mode === 'folder' ? 'a folder' : 'files') + ' to import');
    C.send('OPEN_AUDIO_FILE_PICKER', { id: 'import-pick', title: 'Stems of the new song', mode: mode, multiple: true });
  }

  function onPicked(m) {
    if (m.sinPermiso) { say('the system did not let the program read what was chosen', true); return; }
    picked = { paths: m.paths || [], pathsB64: m.pathsB64 || [] };
    // Other files are another song: its bpm is its own, not the last one's.
    if (picked.paths.length) C.setBpmField($('import-bpm'), 0);
    var list = $('import-files');
    list.textContent = '';
    picked.paths.forEach(function (p) { list.appendChild(Object.assign(document.createElement('li'), { textContent: baseName(p) })); });
    if (!picked.paths.length) { say(m.cancelled ? 'nothing chosen' : 'no audio files there'); return; }
    // The name of the folder that holds them all, for a start.
    if (!$('import-name').value) {
      var common = picked.paths[0].split('/').slice(0, -1);
      picked.paths.forEach(function (p) {
        var parts = p.split('/');
        var n = 0;
        while (n < common.length && n < parts.length - 1 && parts[n] === common[n]) ++n;
        common = common.slice(0, n);
      });
      $('import-name').value = common.length > 1 ? common[common.length - 1] : stemName(picked.paths[0]);
    }
    $('import-go').disabled = false;
    $('import-detect').disabled = false;
    say(picked.paths.length + ' file(s) chosen');
    C.note('chose ' + picked.paths.length + ' file(s)');
  }

  function start() {
    var name = $('import-name').value.trim();
    var bpm = C.bpmFieldValue($('import-bpm'));
    if (!picked.paths.length || job) return;
    if (!name) { say('the song needs a name', true); return; }
    if ($('import-bpm').value === '') { say('set the song\'s bpm, or take it from the audio', true); return; }
    if (!(bpm >= 20 && bpm <= 400)) { say('the bpm must be between 20 and 400', true); return; }
    if (nameTaken({ songs: C.state.songs }, name, '')) { say('another song is called ' + name + '; give this one its own name', true); return; }
    // The id comes from the name, numbered when the library already has it.
    var taken = {};
    C.state.songs.forEach(function (s) { if (s) taken[s.id] = true; });
    var id = slug(name);
    for (var n = 2; taken[id]; ++n) id = slug(name) + '-' + n;
    job = { song: { id: id, name: name, bpm: bpm }, pending: {}, tracks: [], failed: [], quarter: {} };
    $('import-go').disabled = true;
    C.note('importing ' + picked.paths.length + ' file(s) as ' + id);
    picked.paths.forEach(function (path, i) {
      var jobId = id + '-' + (i + 1);
      job.pending[jobId] = path;
      // The bar under the same key as the program's own transcode events draw in progress.js.
      window.showProgress('transcode-' + jobId, 'importing ' + jobId, 0);
      var keys = { id: jobId };
      if (picked.pathsB64[i]) keys.pathB64 = picked.pathsB64[i];
      keys.path = path;
      keys.trackId = jobId;
      keys.subfolder = 'Songs/' + id;
      keys.filename = baseName(path);
      C.send('SAVE_AND_TRANSCODE_FROM_PATH', keys);
    });
  }

  function onTranscodeProgress(m) {
    if (!job || !job.pending[m.id]) return;
    var percent = Number(m.progress) || 0;
    var quarter = Math.floor(percent / 25);
    if (job.quarter[m.id] !== quarter) {
      job.quarter[m.id] = quarter;
      C.note('import progress ' + baseName(job.pending[m.id]) + ' ' + percent + '%');
    }
  }

  function underRoot(path) {
    var root = String(C.state.root || '').replace(/\/+$/, '');
    return root && path.indexOf(root + '/') === 0 ? path.slice(root.length + 1) : path;
  }

  function onTranscodeComplete(m) {
    if (!job || !job.pending[m.id]) return;
    var source = job.pending[m.id];
    delete job.pending[m.id];
    window.endProgress('transcode-' + m.id);
    if (m.transcoded && m.path) {
      job.tracks.push({ id: m.trackId || m.id, name: stemName(source), file: underRoot(String(m.path)), instrumentType: typeOf(baseName(source)),
                        volume: 0, duration: Number(m.duration) || 0 });
      C.note('imported ' + baseName(source) + ' as ' + (m.trackId || m.id));
    } else {
      job.failed.push(baseName(source) + ': ' + (m.error || 'not transcoded'));
      C.note('error import ' + baseName(source) + ' ' + (m.error || ''));
    }
    if (Object.keys(job.pending).length) return;
    if (!job.tracks.length) { say('nothing could be imported: ' + job.failed.join('; '), true); job = null; return; }
    var song = job.song;
    song.tracks = job.tracks.map(function (t) { return { id: t.id, name: t.name, file: t.file, instrumentType: t.instrumentType, volume: t.volume }; });
    song.duration = Math.max.apply(null, job.tracks.map(function (t) { return t.duration; }));
    var beat = 60 / song.bpm;
    song.timeSignature = [4, 4];
    song.numBars = Math.max(1, Math.ceil(song.duration / (4 * beat)));
    song.beatmap = [];
    for (var i = 0; i * beat < song.duration; ++i) song.beatmap.push({ time: Number((i * beat).toFixed(6)), beatNum: i % 4 + 1 });
    song.sections = [];
    editLibrary(function (library) {
      // An id taken meanwhile would name two songs: the stems' folder keeps its name.
      if (library.songs.some(function (s) { return s && s.id === song.id; })) return 'the library already has a song ' + song.id;
      library.songs.push(song);
    }, 'added ' + song.id + ' with ' + song.tracks.length + ' track(s)' + (job.failed.length ? ', ' + job.failed.length + ' failed' : ''));
    say(job.failed.length ? 'added, but ' + job.failed.join('; ') : 'added ' + song.name, job.failed.length > 0);
    job = null;
    picked = { paths: [], pathsB64: [] };
    $('import-files').textContent = '';
    $('import-name').value = '';
    C.setBpmField($('import-bpm'), 0);
  }

  // The bpm from the audio: the program mixes the chosen files into one WAV in the storage
  // root's temporary folder, which the page reads back and measures.
  function detectBpm() {
    if (!picked.paths.length || !C.state.root) return;
    $('import-detect').disabled = true;
    say('measuring the tempo…');
    C.send('MIX_STEMS_FOR_BPM', { id: 'import-bpm', outPath: C.state.root.replace(/\/+$/, '') + '/tmp/console-bpm.wav',
                                  paths: picked.paths, gains: picked.paths.map(function () { return 1; }) });
  }

  function onBpmMix(m) {
    $('import-detect').disabled = false;
    if (!m.ok) { say('the tempo could not be measured: ' + (m.error || ''), true); return; }
    fetch('/localfile/tmp/console-bpm.wav').then(function (r) {
      if (!r.ok) throw new Error('the mix could not be read');
      return r.arrayBuffer();
    }).then(function (data) {
      var bpm = window.TempoEstimate ? window.TempoEstimate.fromWav(data) : 0;
      if (!bpm) { say('no steady beat found; set the bpm by hand', true); return; }
      // The field shows the measure as a musician reads it and keeps it whole underneath: a
      // tenth off would drift the click off the music.
      C.setBpmField($('import-bpm'), bpm);
      say('the audio says ' + C.shownBpm(bpm) + ' bpm');
      C.note('bpm from the audio ' + C.shownBpm(bpm) + ' (measured ' + bpm + '), shown as ' + $('import-bpm').value);
    }, function (e) { say(String(e.message || e), true); });
  }

  // A change of the library through the page's one writer; the page says what was done once
  // it is on disk.
  function editLibrary(change, done, afterSave) {
    C.library.edit(change, function (ok, why) {
      if (!ok) { say(why, true); return; }
      if (afterSave) afterSave();
      C.note(done + ', ' + C.state.songs.length + ' song(s) in the library');
    });
  }

  function nameTaken(library, name, exceptId) {
    var wanted = String(name).trim().toLowerCase();
    return library.songs.some(function (s) { return s && s.id !== exceptId && String(s.name || '').trim().toLowerCase() === wanted; });
  }

  // A second press within a few seconds removes: no dialog can block the page on stage. Kept
  // by song, so a library shown again between the presses (another edit written) keeps it.
  var armed = {};
  function remove(song) {
    if (!armed[song.id]) {
      armed[song.id] = setTimeout(function () {
        delete armed[song.id];
        var b = $('remove-' + song.id);
        if (b) b.textContent = '✕';
      }, 4000);
      var button = $('remove-' + song.id), before = button.getBoundingClientRect();
      button.textContent = 'Remove?';
      var now = button.getBoundingClientRect();
      C.note('remove ' + song.id + '? ' + (now.left === before.left && now.width === before.width ? 'the button stays in place' : 'the button moved'));
      return;
    }
    clearTimeout(armed[song.id]);
    delete armed[song.id];
    if (song.id === C.state.loadedId) C.send('TRANSPORT_CONTROL', { command: 'STOP' });
    editLibrary(function (library) {
      library.songs = library.songs.filter(function (s) { return !s || s.id !== song.id; });
      // Nor does the set list keep it.
      if (library.setlist && Array.isArray(library.setlist.songIds))
        library.setlist.songIds = library.setlist.songIds.filter(function (id) { return String(id) !== song.id; });
    }, 'removed ' + song.id, function () {
      // The files go only once the library no longer lists the song.
      C.send('DELETE_SONG_FILES', { songId: song.id });
    });
  }

  // A beat map at another tempo: one of even beats is laid again from its first beat over the
  // song's length; any other keeps its shape, its beats moved in proportion from the first.
  function beatmapAt(song, bpm) {
    var map = Array.isArray(song.beatmap) ? song.beatmap : [];
    var old = Number(song.bpm) || 0;
    if (map.length < 2 || !(old > 0)) return map;
    var first = Number(map[0].time) || 0, beat = 60 / old;
    var even = map.every(function (b, i) { return Math.abs(Number(b.time) - (first + i * beat)) < 0.002; });
    var length = Number(song.duration) || Number(map[map.length - 1].time) + beat;
    if (even) {
      var out = [], step = 60 / bpm, perBar = Number((song.timeSignature || [4])[0]) || 4;
      for (var i = 0; first + i * step < length; ++i) out.push({ time: Number((first + i * step).toFixed(6)), beatNum: i % perBar + 1 });
      return out;
    }
    return map.map(function (b) {
      var moved = {};
      for (var k in b) moved[k] = b[k];
      moved.time = Number((first + (Number(b.time) - first) * old / bpm).toFixed(6));
      return moved;
    });
  }

  // A song's name and bpm, corrected after its import.
  function rename(song, name, bpm, program) {
    name = String(name).trim();
    bpm = Number(bpm);
    program = String(program === undefined || program === null ? '' : program).trim();
    if (program !== '' && !(/^\d+$/.test(program) && Number(program) <= 127)) { say('the program change is a number from 0 to 127, or empty', true); return; }
    if (!name) { say('the song needs a name', true); return; }
    if (!(bpm >= 20 && bpm <= 400)) { say('the bpm must be between 20 and 400', true); return; }
    editLibrary(function (library) {
      var entry = library.songs.filter(function (s) { return s && s.id === song.id; })[0];
      if (!entry) return 'the song ' + song.id + ' is no longer in the library';
      if (nameTaken(library, name, song.id)) return 'another song is called ' + name;
      entry.name = name;
      // The MIDI program change sent when the song loads.
      if (program === '') delete entry.midiProgram; else entry.midiProgram = Number(program);
      if (Number(entry.bpm) !== bpm) {
        entry.beatmap = beatmapAt(entry, bpm);
        entry.bpm = bpm;
        var perBar = Number((entry.timeSignature || [4])[0]) || 4;
        if (Number(entry.duration) > 0) entry.numBars = Math.max(1, Math.ceil(Number(entry.duration) / (perBar * 60 / bpm)));
      }
    }, 'changed ' + song.id + ' to ' + name + ' at ' + C.shownBpm(bpm) + ' bpm');
  }

  // The row's editor: name and bpm beside the title, saved or left. What is typed in it stays
  // when the library is shown again meanwhile.
  var editing = {};   // song id: {name, bpm} as typed
  function editRow(song, row, again) {
    if (row.querySelector('.song-edit')) return;
    var typed = editing[song.id] || (editing[song.id] = { name: song.name || song.id, bpm: song.bpm || '', bpmFull: Number(song.bpm) || 0,
                                                          program: song.midiProgram === undefined ? '' : String(song.midiProgram) });
    var box = document.createElement('span');
    box.className = 'song-edit';
    var name = Object.assign(document.createElement('input'), { type: 'text', value: typed.name, id: 'edit-name-' + song.id });
    var bpm = Object.assign(document.createElement('input'), { type: 'number', min: 20, max: 400, step: 'any', id: 'edit-bpm-' + song.id });
    // The song's own bpm as a musician reads it, kept whole unless another is typed.
    C.setBpmField(bpm, typed.bpmFull);
    if (String(typed.bpm) !== String(typed.bpmFull)) bpm.value = typed.bpm;
    var program = Object.assign(document.createElement('input'), { type: 'number', min: 0, max: 127, step: 1, value: typed.program,
                                                                    id: 'edit-program-' + song.id, title: 'MIDI program change on load' });
    program.addEventListener('input', function () { typed.program = program.value; });
    var ok = Object.assign(document.createElement('button'), { className: 'small', textContent: 'Save', id: 'edit-save-' + song.id });
    name.addEventListener('input', function () { typed.name = name.value; });
    bpm.addEventListener('input', function () { typed.bpm = bpm.value; });
    function save() {
      delete editing[song.id];
      var whole = C.bpmFieldValue(bpm);
      rename(song, typed.name, whole > 0 ? whole : typed.bpm, typed.program);
    }
    ok.addEventListener('click', save);
    // Enter in any of the editor's fields saves, as a form's does.
    [name, bpm, program].forEach(function (field) {
      field.addEventListener('keydown', function (e) {
        if (e.key !== 'Enter' || e.ctrlKey || e.altKey || e.metaKey) return;
        e.preventDefault();
        C.note('Enter in the editor of ' + song.id + ' saves');
        save();
      });
    });
    box.appendChild(name);
    box.appendChild(bpm);
    box.appendChild(program);
    box.appendChild(ok);
    row.insertBefore(box, row.firstChild.nextSibling);
    if (!again) name.focus();
    // The editor wraps inside its panel: Save is never out of sight.
    var panel = row.closest('.panel'), at = ok.getBoundingClientRect(), edge = panel ? panel.getBoundingClientRect() : null;
    if (!again) C.note('editing ' + song.id + (edge && at.right <= edge.right && at.left >= edge.left ? ', Save in the panel' : ', Save outside the panel'));
  }

  C.on(function (kind, m) {
    if (kind === 'song-row') {
      var b = document.createElement('button');
      b.className = 'small remove';
      b.id = 'remove-' + m.song.id;
      b.title = 'remove the song and its files';
      b.textContent = armed[m.song.id] ? 'Remove?' : '✕';
      b.addEventListener('click', function () { remove(m.song); });
      var e = document.createElement('button');
      e.className = 'small';
      e.id = 'edit-' + m.song.id;
      e.title = 'rename the song or correct its bpm';
      e.textContent = '✎';
      e.addEventListener('click', function () { editRow(m.song, m.row); });
      m.row.appendChild(e);
      m.row.appendChild(b);
      if (editing[m.song.id]) editRow(m.song, m.row, true);
      return;
    }
    if (kind !== 'event') return;
    if (m.action === 'AUDIO_FILE_PICKER_RESULT' && m.id === 'import-pick') onPicked(m);
    else if (m.action === 'TRANSCODE_PROGRESS') onTranscodeProgress(m);
    else if (m.action === 'TRANSCODE_COMPLETE') onTranscodeComplete(m);
    else if (m.action === 'MIX_FOR_BPM_COMPLETE' && m.id === 'import-bpm') onBpmMix(m);
  });

  $('import-folder').addEventListener('click', function () { pick('folder'); });
  $('import-files-button').addEventListener('click', function () { pick('files'); });
  $('import-go').addEventListener('click', start);
  $('import-detect').addEventListener('click', detectBpm);
})();
