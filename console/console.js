// The console: a small front end of the program's own, for trying it by hand and for the
// tests that run it in the real web view. It talks to the native side only as a front end
// does: JSON messages on "toNative" through window.__JUCE__, events on "fromNative" (JSON,
// or "TYPED_BRIDGE_V1" envelopes read with typed-events.js), and the library index from
// "/library.json". What it sees of note it writes to the program's log with "FRONTEND_LOG"
// ("console: ..." lines), so a run can be followed from the log.
//
// The library it reads: {"songs": [{"id", "name", "bpm", "timeSignature": [n, d], "duration",
// "numBars", "beatmap": [{"time", "beatNum"}], "sections": [{"name", "type", "startTime"}],
// "tracks": [{"id", "name", "file" (under the storage root, or absolute), "instrumentType",
// "volume" (dB)}]}]}, as scripts/demo-song.sh writes it.
//
// If the storage root holds "console-steps.json" (a list of steps, see runSteps), the page
// plays those steps through its own buttons once it is ready: a scripted try-out.
//
// Entries may also carry "timeSignatureMap" and "loopRegion": {"start", "end"} (seconds), the
// loop a song starts with; the set list's order is kept beside the songs as "setlist":
// {"songIds": [...]}.
//
// The set list, the waveform and tempo and key live in setlist.js, waveform.js and tempo.js,
// long jobs in progress.js, the output in device.js, the count-in switch in countin.js, adding,
// renaming and removing songs in import.js and bpm.js, every write of library.json in
// library.js, the program's errors in English in errors.js, the now/next display in now.js,
// the jumps, MIDI and the band's phone session in show.js, the keys in keys.js, the window's
// buttons in window.js; they reach the page through window.Console (set at the end).
(function () {
  'use strict';

  var juce = window.__JUCE__;
  var backend = juce && juce.backend;

  // The engine's group buses, in the order of the report's "peaks".
  var GROUPS = ['click', 'guide', 'drums', 'percussion', 'loops', 'bass', 'piano', 'keys', 'electric_gtr',
                'acoustic_gtr', 'strings', 'brass', 'pad', 'vocals', 'fx', 'aux'];
  // The bus the engine gives the common instrument types (others go to "aux").
  var TYPE_GROUPS = {
    CLICK: 'click', CUES: 'guide', DRUMS: 'drums', PERC: 'percussion', LOOP: 'loops', BASS: 'bass', SYNTH_BASS: 'bass',
    PIANO: 'piano', KEYS: 'keys', SYNTH: 'keys', ORGAN: 'keys', RHODES: 'keys', GUITAR_EL: 'electric_gtr',
    GUITAR_AC: 'acoustic_gtr', STRINGS: 'strings', HORNS: 'brass', PAD: 'pad', VOCALS: 'vocals', BGV: 'vocals', FX: 'fx'
  };
  var LOG_CAP = 300;
  var REPEATING = { PLAYBACK_UPDATE: true, MESSAGE_ACK: true, LOAD_PROGRESS: true };
  var ERRORS = { TRACK_LOAD_ERROR: true, BRIDGE_ERROR: true, AUDIO_CONFIG_ERROR: true, AUDIO_DEVICE_LOST: true, TYPED_BRIDGE_V1: true };
  // Sent in both forms, the JSON form first: that one is acted on (it carries more, such as
  // "failedTracks"); the typed copy only goes to the log.
  var BOTH_FORMS = {
    SESSION_LOADED: true, TRANSCODE_PROGRESS: true, TRANSCODE_COMPLETE: true, WAVEFORM_UPDATE: true,
    UPLOAD_PROGRESS: true, UPLOAD_COMPLETE: true, DOWNLOAD_PROGRESS: true, DOWNLOAD_COMPLETE: true
  };

  var $ = function (id) { return document.getElementById(id); };

  var state = {
    root: '', engineReady: false, songs: [], libraryRead: false, song: null, loadedId: '',
    duration: 0, position: 0, playing: false, counting: false, ended: false, seeking: false, paused: false,
    lastNotedSecond: -1, metersNoted: ''
  };
  // Strips by key: a group id, or "metronome" and "cueVoice" for the click and the spoken guide.
  var strips = {};
  var stripOrder = [];
  var listeners = [];

  // Ids the dispatcher has not seen in this run, also after the page reloads.
  var nextMessageId = (Date.now() % 1000000000) + 1;

  function send(action, keys) {
    var message = { action: action, messageId: nextMessageId++ };
    for (var k in keys || {}) message[k] = keys[k];
    if (backend) backend.emitEvent('toNative', message);
  }

  function note(text) {
    send('FRONTEND_LOG', { message: 'console: ' + text });
    fire('note', text);
  }

  function seconds(t) { return (Number(t) || 0).toFixed(1) + ' s'; }

  function element(tag, className, text) {
    var e = document.createElement(tag);
    if (className) e.className = className;
    if (text !== undefined) e.textContent = text;
    return e;
  }

  // ---- log pane ---------------------------------------------------------------------

  function summary(m) {
    if (m.action === 'DEBUG_LOG') return String(m.message);
    var rest = {};
    for (var k in m) if (k !== 'action' && k !== 'messageB64' && k !== 'urlB64') rest[k] = m[k];
    var text = JSON.stringify(rest);
    return text.length > 300 ? text.slice(0, 300) + '…' : text;
  }

  // Reports that come many times a second are counted on one line above the list, so the
  // list keeps the rest readable. Typed events are marked as such.
  function logEvent(m, typed) {
    var name = (m.action || m.status || '(no action)') + (typed ? ' · typed' : '');
    if (REPEATING[m.action]) {
      var line = $('repeat-' + m.action);
      if (!line) {
        line = element('li');
        line.id = 'repeat-' + m.action;
        line.dataset.count = 0;
        line.appendChild(element('b'));
        line.appendChild(element('span'));
        $('log-repeating').appendChild(line);
      }
      line.dataset.count = Number(line.dataset.count) + 1;
      line.firstChild.textContent = name + ' ×' + line.dataset.count + ' ';
      line.lastChild.textContent = summary(m);
      return;
    }
    var log = $('log');
    var li = element('li', ERRORS[m.action] || m.error ? 'error' : '');
    li.appendChild(element('b', '', name + ' '));
    li.appendChild(element('span', '', summary(m)));
    log.insertBefore(li, log.firstChild);
    while (log.childNodes.length > LOG_CAP) log.removeChild(log.lastChild);
  }

  // ---- library ----------------------------------------------------------------------

  function trackUrl(track) {
    var file = String(track.file || '');
    return file.charAt(0) === '/' ? file : state.root.replace(/\/+$/, '') + '/' + file;
  }

  function readLibrary() {
    fetch('/library.json').then(function (r) {
      if (!r.ok) throw new Error('the program could not read library.json');
      return r.json();
    }).then(function (data) {
      setSongs(data);
    }, function (e) {
      state.songs = [];
      byId = new Map();
      $('library-status').textContent = String(e.message || e);
      note('library unreadable: ' + (e.message || e));
      renderSongs();
      fire('library', {});
    }).then(function () {
      state.libraryRead = true;
      whenReady();
    });
  }

  // The songs of the library, shown; whoever follows the library (the set list) hears of it,
  // with the whole index.
  function setSongs(data) {
    state.songs = data && Array.isArray(data.songs) ? data.songs.filter(function (s) { return s && typeof s === 'object'; }) : [];
    byId = new Map();
    state.songs.forEach(function (s) { if (!byId.has(String(s.id))) byId.set(String(s.id), s); });
    // The song on stage stays the one loaded, in its latest form (a rename, a corrected bpm).
    if (state.song) state.song = songById(state.song.id) || state.song;
    $('library-status').textContent = state.songs.length ? state.songs.length + ' song(s)'
      : 'no songs in the console\'s form (see scripts/demo-song.sh)';
    renderSongs();
    fire('library', data && typeof data === 'object' ? data : {});
  }

  function renderSongs() {
    var list = $('songs');
    list.textContent = '';
    state.songs.forEach(function (song) {
      var li = element('li', song.id === state.loadedId ? 'loaded' : '');
      var label = element('span');
      label.appendChild(element('span', 'title', song.name || song.id));
      var bpm = element('span', 'muted', ' · ' + shownBpm(song.bpm) + ' bpm · ' + (song.tracks || []).length + ' stems');
      bpm.id = 'about-' + song.id;
      if (song.bpm) bpm.title = String(song.bpm) + ' bpm';
      label.appendChild(bpm);
      var button = element('button', '', 'Load');
      button.id = 'load-' + song.id;
      button.disabled = !state.root;
      button.addEventListener('click', function () { loadSong(song); });
      li.appendChild(label);
      li.appendChild(button);
      fire('song-row', { song: song, row: li });
      list.appendChild(li);
    });
  }

  // A tempo as a musician reads it (two decimals at most, 100.0002 as 100); the library keeps
  // the whole value.
  function shownBpm(bpm) {
    var n = Number(bpm);
    return n > 0 ? String(Math.round(n * 100) / 100) : '?';
  }

  // A bpm field shows the tempo as a musician reads it and keeps the whole value underneath:
  // while the field still shows that value, the whole one is what is read back.
  function setBpmField(input, bpm) {
    var n = Number(bpm);
    input.value = n > 0 ? shownBpm(n) : '';
    input.dataset.full = n > 0 ? String(n) : '';
    input.title = n > 0 && String(n) !== shownBpm(n) ? String(n) + ' bpm' : '';
  }
  function bpmFieldValue(input) {
    var full = Number(input.dataset.full);
    if (full > 0 && input.value === shownBpm(full)) return full;
    return input.value === '' ? NaN : Number(input.value);
  }

  // The engine's form of a song's stems, for loading and for preloading.
  function trackEntries(song) {
    return (song.tracks || []).map(function (t) {
      return { id: t.id, name: t.name || t.id, url: trackUrl(t), instrumentType: t.instrumentType || '', volume: Number(t.volume) || 0 };
    });
  }

  // A practice copy of a song loads under "practica-" + its id: the engine stretches only those live.
  var PRACTICE = 'practica-';
  var byId = new Map();
  function songById(id) {
    id = String(id || '');
    if (id.indexOf(PRACTICE) === 0) id = id.slice(PRACTICE.length);
    return byId.get(id) || null;
  }

  // The program draws a song's peaks in as many points as the load asks for "numBars" (a song
  // without stems takes it as its length in bars): one point per pixel of the waveform.
  function peakCount(song) {
    if (!(song.tracks || []).length) return song.numBars || 800;
    var canvas = $('waveform');
    return Math.max(800, Math.min(4000, Math.round((canvas.clientWidth || canvas.width) * (window.devicePixelRatio || 1))));
  }

  // The stems of a song, as the list under the library shows them.
  var stemsOf = '';
  function showStems(song) {
    stemsOf = song ? song.id : '';
    var stems = $('stems');
    stems.textContent = '';
    ((song && song.tracks) || []).forEach(function (t) {
      var li = element('li', '', (t.name || t.id) + ' (' + (t.instrumentType || '?') + ')');
      li.id = 'stem-' + t.id;
      stems.appendChild(li);
    });
  }

  function loadSong(song, practice) {
    state.song = song;
    state.loadedId = '';
    $('song-name').textContent = '· ' + (song.name || song.id);
    $('load-progress').firstChild.style.width = '0';
    showStems(song);
    var tracks = trackEntries(song);
    var id = practice ? PRACTICE + song.id : song.id;
    note('loading ' + id);
    send('LOAD_SONG', {
      songId: id, name: song.name || song.id, bpm: song.bpm || 120, timeSignature: song.timeSignature || [4, 4],
      numBars: peakCount(song), beatmap: song.beatmap || [], sections: song.sections || [], duration: song.duration || 0,
      tracks: tracks
    });
    // A song whose metre changes carries its map; the click follows it.
    if (Array.isArray(song.timeSignatureMap)) send('SET_TIME_SIGNATURE_MAP', { map: song.timeSignatureMap });
  }

  // ---- mixer ------------------------------------------------------------------------

  function groupOf(type) {
    var t = String(type || '').toUpperCase().replace(/_[1-6]$/, '');
    return TYPE_GROUPS[t] || 'aux';
  }

  // changed(strip, what) tells the program of a change ("db", "muted" or "soloed"); the mix
  // batch by default.
  function makeStrip(key, label, title, changed, db0) {
    changed = changed || sendMix;
    var s = { key: key, db: Number(db0) || 0, muted: false, soloed: false, shown: 0 };
    var box = element('div', 'strip');
    box.id = 'strip-' + key;
    box.title = title;
    box.appendChild(element('div', 'name', label));
    var meter = element('div', 'meter');
    s.fill = element('div');
    meter.appendChild(element('span', 'clip'));
    meter.appendChild(s.fill);
    box.appendChild(meter);
    var db = element('div', 'db', s.db.toFixed(1) + ' dB');
    var slider = element('input');
    slider.id = 'fader-' + key;
    slider.type = 'range'; slider.min = -60; slider.max = 6; slider.step = 0.5; slider.value = s.db;
    slider.addEventListener('input', function () {
      s.db = Number(slider.value);
      db.textContent = s.db <= -60 ? '-inf' : s.db.toFixed(1) + ' dB';
      changed(s, 'db');
    });
    box.appendChild(slider);
    box.appendChild(db);
    var pair = element('div', 'pair');
    [['M', 'muted'], ['S', 'soloed']].forEach(function (b) {
      var button = element('button', 'small', b[0]);
      button.id = (b[0] === 'M' ? 'mute-' : 'solo-') + key;
      button.addEventListener('click', function () {
        s[b[1]] = !s[b[1]];
        button.classList.toggle('on', s[b[1]]);
        changed(s, b[1]);
      });
      pair.appendChild(button);
    });
    box.appendChild(pair);
    s.box = box;
    strips[key] = s;
    stripOrder.push(key);
    return s;
  }

  function buildMixer(song) {
    strips = {};
    stripOrder = [];
    var mixer = $('mixer');
    mixer.textContent = '';
    var used = {};
    (song.tracks || []).forEach(function (t) { used[groupOf(t.instrumentType)] = true; });
    GROUPS.forEach(function (g) { if (used[g]) makeStrip(g, g.replace('_', ' '), g === 'guide' ? 'the guide track\'s bus' : g + ' bus'); });
    makeStrip('metronome', 'click', 'the click');
    makeStrip('cueVoice', 'voice', 'the spoken guide and the count');
    makeStrip('master', 'master', 'the output');
    // Each stem's own fader, mute and solo after the buses, each straight to the program.
    (song.tracks || []).forEach(function (t) {
      makeStrip('track-' + t.id, t.name || t.id, 'the stem ' + (t.name || t.id) + ' (' + groupOf(t.instrumentType) + ' bus)', function (s, what) {
        if (what === 'db') send('SET_TRACK_VOLUME', { id: t.id, volume: s.db });
        else if (what === 'muted') { note('track ' + t.id + (s.muted ? ' muted' : ' unmuted')); send('SET_TRACK_MUTE', { id: t.id, muted: s.muted }); }
        else { note('track ' + t.id + (s.soloed ? ' soloed' : ' unsoloed')); send('SET_TRACK_SOLO', { id: t.id, soloed: s.soloed }); }
      }, Number(t.volume) || 0).box.classList.add('track');
    });
    stripOrder.forEach(function (k) { mixer.appendChild(strips[k].box); });
    // The master strip only meters: the batch sets buses, tracks, click and guide.
    var master = strips.master.box;
    master.removeChild(master.querySelector('input'));
    master.removeChild(master.querySelector('.db'));
    master.removeChild(master.querySelector('.pair'));
  }

  function sendMix() {
    var song = state.song;
    if (!song || !strips.metronome) return;
    var tracks = (song.tracks || []).map(function (t) {
      var bus = strips[groupOf(t.instrumentType)] || { muted: false, soloed: false };
      var own = strips['track-' + t.id] || { db: Number(t.volume) || 0, muted: false, soloed: false };
      return { id: t.id, volume: own.db, muted: bus.muted || own.muted, soloed: bus.soloed || own.soloed };
    });
    var buses = [];
    GROUPS.forEach(function (g) { if (strips[g]) buses.push({ groupId: g, volume: strips[g].db }); });
    var click = strips.metronome, voice = strips.cueVoice;
    send('BATCH_MIX_STATE', {
      tracks: tracks, buses: buses,
      metronome: { volume: click.db, muted: click.muted, soloed: click.soloed },
      guide: { volume: voice.db, muted: voice.muted, soloed: voice.soloed }
    });
  }

  // A peak at full scale lights the strip's clip lamp for two seconds.
  function meter(s, peak) {
    if (!s) return;
    if (peak >= 1) {
      s.box.classList.add('clipped');
      clearTimeout(s.clipTimer);
      s.clipTimer = setTimeout(function () { s.box.classList.remove('clipped'); }, 2000);
    }
    var level = peak > 0 ? Math.max(0, Math.min(1, (20 * Math.log10(peak) + 60) / 66)) : 0;
    s.shown = Math.max(level, s.shown * 0.85);
    s.fill.style.height = (s.shown * 100).toFixed(1) + '%';
  }

  // ---- transport --------------------------------------------------------------------

  // The program counts one bar or two: the bars field offers just those.
  function countBars() { return Number($('count-bars').value) === 2 ? 2 : 1; }

  // A count-in only when the person asked: the button, or the count-in switch.
  function play(countIn) {
    countIn = countIn || (typeof window.countInAsked === 'function' && window.countInAsked());
    state.paused = false;
    var keys = { command: 'PLAY', fromStart: true };
    if (state.position > 0.05 && !state.ended) keys.startPosition = state.position;
    if (countIn) {
      keys.forceCountIn = true;
      keys.countInBars = countBars();
    }
    state.ended = false;
    state.metersNoted = '';
    note(countIn ? 'play with a count-in' : 'play');
    send('TRANSPORT_CONTROL', keys);
  }

  function seek(position) {
    note('seek to ' + position);
    state.position = position;
    send('TRANSPORT_CONTROL', { command: 'SEEK', position: position });
  }

  // Where the program's song is now, from its freshest running report. A report reaches a busy
  // page late: the program's clock stamp on it ("horaMotorMs") and the least lag seen between
  // that clock and the page's own tell how far the song has gone on since the report was made.
  var clock = { lag: Infinity, stamp: -1, receivedAt: 0, position: 0, rate: 1 };
  function stampReport(m) {
    var now = performance.now(), stamp = Number(m.horaMotorMs);
    var running = state.playing && !state.counting;
    if (running && clock.running && stamp > 0 && clock.stamp > 0 && stamp - clock.stamp > 100) {
      // The song's own pace per second of the program's clock (a tempo change alters it).
      var pace = (state.position - clock.position) / ((stamp - clock.stamp) / 1000);
      if (pace > 0.2 && pace < 5) clock.rate = pace;
    }
    if (!running) clock.rate = 1;
    if (stamp > 0) clock.lag = Math.min(clock.lag, now - stamp);
    clock.stamp = stamp > 0 ? stamp : -1;
    clock.receivedAt = now;
    clock.position = state.position;
    clock.running = running;
  }
  function positionNow() {
    if (!state.playing || state.counting) return state.position;
    var now = performance.now();
    var since = clock.stamp > 0 && isFinite(clock.lag) ? now - clock.lag - clock.stamp : now - clock.receivedAt;
    return clock.position + Math.max(0, since) / 1000 * clock.rate;
  }

  function onPlayback(m) {
    var wasPlaying = state.playing, wasCounting = state.counting;
    state.counting = !!m.isCountingIn;
    state.playing = !!m.isPlaying && !state.counting;
    // Paused until the music starts again (reports still in flight when Pause was pressed do not count).
    if ((state.playing && !wasPlaying) || (state.counting && !wasCounting)) state.paused = false;
    if (!state.counting) state.position = Number(m.time) || 0;
    stampReport(m);
    if (state.counting && !wasCounting) note('counting in');
    if (state.playing && !wasPlaying) { note('playing at ' + state.position.toFixed(2) + ' s'); state.lastNotedSecond = -1; }
    if (wasPlaying && !state.playing) {
      state.ended = !!m.finDelArchivo;
      note('stopped at ' + state.position.toFixed(2) + ' s' + (state.ended ? ' (end of the song)' : ''));
    }
    if (state.playing) {
      var whole = Math.floor(state.position);
      if (whole !== state.lastNotedSecond && (whole === 1 || (whole > 0 && whole % 5 === 0))) note('position ' + whole + ' s');
      state.lastNotedSecond = whole;
    }

    var peaks = m.peaks || [];
    GROUPS.forEach(function (g, i) { meter(strips[g], Number(peaks[i]) || 0); });
    meter(strips.metronome, Number(m.metronomePeak) || 0);
    meter(strips.cueVoice, Number(m.cuePeak) || 0);
    meter(strips.master, Number(m.masterPeak) || 0);
    var trackPeaks = m.trackPeaks || {};
    ((state.song && state.song.tracks) || []).forEach(function (t) { meter(strips['track-' + t.id], Number(trackPeaks[t.id]) || 0); });
    if (state.playing && Number(m.masterPeak) > 0) {
      // The buses seen moving since play; said again when more join them (a busy machine's
      // first report may come before every stem's first sound).
      var moving = GROUPS.filter(function (g, i) {
        return strips[g] && (Number(peaks[i]) > 0 || (' ' + state.metersNoted + ' ').indexOf(' ' + g + ' ') >= 0);
      }).join(' ') || 'none';
      if (moving !== state.metersNoted) {
        state.metersNoted = moving;
        note('meters moving: master ' + Number(m.masterPeak).toFixed(3) + ', buses ' + moving);
      }
    }

    $('position').textContent = state.counting ? 'count ' + seconds(m.countInSec) + ' / ' + seconds(m.countInTotalSec)
                                               : seconds(state.position);
    var shown = state.counting ? 'counting in' : state.playing ? 'playing' : state.paused ? 'paused' : 'stopped';
    if (shown === 'paused' && $('state').textContent !== shown) note('shown as paused at ' + state.position.toFixed(2) + ' s');
    $('state').textContent = shown;
    $('state').className = shown === 'stopped' ? 'muted' : shown;
    if (!state.seeking) $('position-bar').value = state.position;
    fire('playback', m);
  }

  // ---- output device ----------------------------------------------------------------

  function onDevices(m) {
    note('device list: ' + (m.currentDevice || 'no device') + ', ' + (m.devices || []).length + ' device(s) on '
         + (m.currentDriver || '?'));
    $('device').textContent = (m.currentDriver || '?') + ' · ' + (m.currentDevice || 'no device') + ' · '
      + (m.currentSampleRate || '?') + ' Hz · ' + (m.currentBufferSize || '?') + ' samples';
    // The header says what the program plays on now.
    if (state.engineReady) $('engine').textContent = 'engine: ready · ' + (m.currentDevice || 'no device');
    var list = $('devices');
    list.textContent = '';
    (m.devices || []).forEach(function (name) {
      list.appendChild(element('li', name === m.currentDevice ? 'current' : '', (name === m.currentDevice ? '▸ ' : '  ') + name));
    });
  }

  function notice(text, bad) {
    var n = $('notice');
    n.textContent = text;
    n.className = 'badge' + (bad ? ' bad' : '');
  }

  // ---- events -----------------------------------------------------------------------

  function fire(kind, m) { listeners.slice().forEach(function (l) { l(kind, m); }); }

  // The event in a "TYPED_BRIDGE_V1" envelope, or null when there is none to act on. A buffer
  // that cannot be read, or of a type the page does not know, is logged and left.
  function readTyped(envelope) {
    var m;
    try {
      m = window.TypedEvents.decodeEvent(envelope.data);
    } catch (e) {
      logEvent({ action: 'TYPED_BRIDGE_V1', error: 'unreadable: ' + (e && e.message || e) });
      note('typed event unreadable: ' + (e && e.message || e));
      return null;
    }
    if (m.action === null) {
      logEvent({ action: 'TYPED_BRIDGE_V1', error: 'unknown type ' + m.payloadType });
      note('typed event of unknown type ' + m.payloadType);
      return null;
    }
    logEvent(m, true);
    return BOTH_FORMS[m.action] ? null : m;
  }

  function onEvent(m) {
    if (!m || typeof m !== 'object') return;
    if (m.action === 'TYPED_BRIDGE_V1') {
      m = readTyped(m);
      if (!m) return;
    } else {
      logEvent(m);
    }
    switch (m.action) {
      case 'BACKEND_READY':
        state.root = String(m.storageRoot || '');
        state.engineReady = !m.engineOff;
        $('engine').textContent = m.engineOff ? 'engine: on standby' : 'engine: ready' + (m.currentOutput ? ' · ' + m.currentOutput : '');
        renderSongs();
        send('GET_AUDIO_DEVICES');
        whenReady();
        break;
      case 'AUDIO_DEVICES_LIST': onDevices(m); break;
      case 'AUDIO_DEVICE_LOST': notice('output lost', true); note('device lost'); break;
      case 'AUDIO_DEVICE_RECONNECTED': notice('output back: ' + (m.device || ''), false); note('device reconnected ' + (m.device || '')); break;
      case 'LOAD_PROGRESS':
        $('load-progress').firstChild.style.width = Math.max(0, Math.min(100, Number(m.progress) || 0)) + '%';
        break;
      case 'TRACK_LOAD_ERROR':
        var stem = $('stem-' + m.trackId);
        if (stem) { stem.className = 'failed'; stem.textContent += ' · failed: ' + (m.diag || ''); }
        note('error TRACK_LOAD_ERROR ' + m.trackId + ' ' + (m.diag || ''));
        break;
      case 'SESSION_LOADED':
        if (m.error) { note('error SESSION_LOADED ' + m.error); break; }
        state.loadedId = String(m.songId || '');
        if (!state.song || songById(state.loadedId) !== state.song) {
          state.song = songById(state.loadedId) || state.song;
          if (state.song) $('song-name').textContent = '· ' + (state.song.name || state.song.id);
        }
        state.paused = false;
        state.duration = Number(m.audioDuration) || 0;
        state.position = 0;
        state.ended = false;
        $('length').textContent = seconds(state.duration);
        $('position-bar').max = Math.max(1, state.duration);
        if (state.song && songById(state.loadedId) === state.song) { buildMixer(state.song); sendMix(); }
        // The stems of the song now loaded (the set's next one too), whatever was asked before.
        // (a list of the same song keeps the marks of the stems that failed to load).
        var loaded = songById(state.loadedId);
        if (loaded && stemsOf !== loaded.id) showStems(loaded);
        renderSongs();
        note('loaded ' + state.loadedId + ' tracks=' + m.trackCount + ' failed=' + (m.failedTracks || 0)
             + ' duration=' + state.duration.toFixed(2));
        // Before everyone else hears of the load: what the song is to be played with (its tempo
        // and key) reaches the program before a play that follows the load.
        fire('loaded', m);
        break;
      case 'PLAYBACK_UPDATE': onPlayback(m); break;
      case 'BRIDGE_ERROR':
        note('error BRIDGE_ERROR ' + m.failedAction + ' ' + m.error);
        if (window.ConsoleErrors) notice(window.ConsoleErrors.sentence(m.failedAction, m.error), true);
        break;
      case 'AUDIO_CONFIG_ERROR': note('error AUDIO_CONFIG_ERROR ' + (m.operation || '') + ' ' + (m.error || '')); break;
      // The program quits only once the page lets it: the console has nothing to keep.
      case 'APP_QUIT_REQUEST': note('quit requested, confirming'); send('APP_QUIT_CONFIRMED'); break;
    }
    if (m.action !== 'PLAYBACK_UPDATE') {
      if (window.ConsoleProgress) window.ConsoleProgress.onEvent(m);
      fire('event', m);
    }
  }

  // ---- scripted steps ---------------------------------------------------------------

  // Steps: {"do": "load", "song": id} | {"do": "play"} | {"do": "playCountIn"} | {"do": "pause"}
  // | {"do": "resume"} | {"do": "stop"} | {"do": "seek", "position": s} | {"wait": "loaded"}
  // | {"wait": "counting"} | {"wait": "position", "atLeast": s, "atMost": s} (either; while playing, or
  // with "playing": false while the transport stands) | {"wait": "stopped"} | {"wait": "said", "text"}
  // (until the page has said a line holding it)
  // | {"wait": "event", "action": name, "songId"?} | {"wait": "turns", "count": n} (a loop's turns)
  // | {"wait": "value", "id", "not"} (until that control's value is another) | {"wait": "file",
  // "path"} (until the storage root holds that file, not empty: a cue from whoever runs the steps)
  // | {"wait": "ms", "ms": n}, and the control steps below. A wait gives up after 60 s (a loaded
  // machine's bound, not a pace: each wait ends on what it waits for). The step
  // after a press starts at once, so the wait that follows it hears every answer the press brings.
  function runSteps(steps) {
    var i = 0;
    function next() {
      if (i >= steps.length) { note('steps done'); return; }
      var step = steps[i++] || {};
      if (CONTROL_STEPS[step['do']]) { controlStep(step, next); return; }
      if (step['do']) {
        var button = {
          load: 'load-' + step.song, play: 'play', playCountIn: 'play-count', pause: 'pause', resume: 'resume', stop: 'stop', seek: 'seek'
        }[step['do']];
        if (step['do'] === 'seek') $('goto').value = step.position;
        if (!button || !$(button)) { note('steps stopped: no control for ' + JSON.stringify(step)); return; }
        $(button).click();
        next();
        return;
      }
      waitFor(step, next);
    }
    next();
  }

  // Steps on any control of the page: {"do": "click", "id"}, {"do": "choose", "id", "value"}
  // (the control touched, so it has the focus, then a select's, a field's or a check box's value
  // and its input and change events), {"do": "drag", "id", "from", "to"} (a press, a move and a
  // release across the element, at fractions of its width), {"do": "key", "key"} (a key press on
  // whatever has the focus, as a real one goes), {"do": "copy", "id", "to"} (the control's text as
  // the person reads it, a field's value, written to that file of the storage root, for whoever
  // runs the steps to read it too), {"do": "where", "id", "to"} (where the control is in the
  // page, "left top width height" in CSS pixels, written so: for a real mouse to find it). In
  // place of "id", "idStarts" names the first control whose id begins so (one
  // the page names after the program's ids). A control the page has not made or enabled yet,
  // or a select without that choice yet, is waited for, up to 60 s.
  var STEP_BOUND_MS = 60000;
  var CONTROL_STEPS = { click: true, choose: true, drag: true, key: true, copy: true, where: true };
  var copies = 0;
  function controlStep(step, then, waited) {
    var kind = step['do'];
    if (kind === 'key') {
      var focused = document.activeElement || document.body;
      focused.dispatchEvent(new KeyboardEvent('keydown', { key: String(step.key), bubbles: true, cancelable: true }));
      then();
      return;
    }
    var target = step.idStarts ? document.querySelector('[id^="' + String(step.idStarts).replace(/["\\]/g, '') + '"]') : $(step.id);
    var missing = !target || target.disabled || (kind === 'choose' && target.tagName === 'SELECT'
      && !Array.prototype.some.call(target.options, function (o) { return o.value === String(step.value); }));
    if (missing) {
      if ((waited || 0) >= STEP_BOUND_MS) { note('steps stopped: no control ' + (step.id || step.idStarts)); return; }
      setTimeout(function () { controlStep(step, then, (waited || 0) + 50); }, 50);
      return;
    }
    if (kind === 'click') target.click();
    else if (kind === 'copy' || kind === 'where') {
      var box = target.getBoundingClientRect();
      var read = kind === 'where' ? [box.left, box.top, box.width, box.height].map(Math.round).join(' ')
        : /^(INPUT|SELECT|TEXTAREA)$/.test(target.tagName) ? String(target.value) : target.textContent || '';
      var bytes = new TextEncoder().encode(read), bin = '';
      for (var b = 0; b < bytes.length; ++b) bin += String.fromCharCode(bytes[b]);
      send('SAVE_FILE', { id: 'steps-copy-' + (++copies), filename: String(step.to), subfolder: '', data: btoa(bin) });
    } else if (kind === 'choose') {
      target.focus();
      if (target.type === 'checkbox') target.checked = !!step.value;
      else target.value = String(step.value);
      target.dispatchEvent(new Event('input', { bubbles: true }));
      target.dispatchEvent(new Event('change', { bubbles: true }));
    } else {
      var r = target.getBoundingClientRect(), y = r.top + r.height / 2;
      var at = function (f) { return r.left + r.width * Number(f); };
      var mouse = function (type, f) {
        target.dispatchEvent(new MouseEvent(type, { bubbles: true, clientX: at(f), clientY: y, button: 0, buttons: type === 'mouseup' ? 0 : 1 }));
      };
      mouse('mousedown', step.from);
      mouse('mousemove', (Number(step.from) + Number(step.to)) / 2);
      mouse('mousemove', step.to);
      mouse('mouseup', step.to);
    }
    then();
  }

  function waitFor(step, then) {
    var done = false, turns = { last: -1, seen: 0 };
    function finish() {
      if (done) return;
      done = true;
      listeners = listeners.filter(function (l) { return l !== listen; });
      clearTimeout(timer);
      clearInterval(poll);
      then();
    }
    function listen(kind, m) {
      if (step.wait === 'loaded' && kind === 'event' && m.action === 'SESSION_LOADED') finish();
      else if (step.wait === 'event' && kind === 'event' && m.action === step.action && (!step.songId || m.songId === step.songId)) finish();
      else if (step.wait === 'counting' && kind === 'playback' && state.counting) finish();
      else if (step.wait === 'position' && kind === 'playback' && (step.playing === false ? !state.playing && !state.counting : state.playing)
               && !(state.position < step.atLeast) && !(state.position > step.atMost)) finish();
      else if (step.wait === 'said' && kind === 'note' && String(m).indexOf(String(step.text)) >= 0) finish();
      else if (step.wait === 'stopped' && kind === 'playback' && !state.playing && !state.counting) finish();
      else if (step.wait === 'turns' && kind === 'playback' && state.playing) {
        // A loop's turn: the position goes back while the music plays.
        if (state.position < turns.last - 0.3 && ++turns.seen >= (Number(step.count) || 1)) finish();
        turns.last = state.position;
      }
    }
    var poll = step.wait === 'value' ? setInterval(function () {
      var control = $(step.id);
      if (control && String(control.value) !== String(step.not)) finish();
    }, 100) : step.wait === 'file' ? setInterval(function () {
      // A file that is not there comes back empty: the cue is a file with something in it.
      fetch('/localfile/' + step.path, { cache: 'no-store' }).then(function (r) { return r.ok ? r.text() : ''; }).then(function (text) {
        if (text) finish();
      }, function () {});
    }, 200) : null;
    var timer = setTimeout(function () {
      if (step.wait === 'ms') { finish(); return; }
      clearInterval(poll);
      done = true;
      listeners = listeners.filter(function (l) { return l !== listen; });
      note('steps stopped: timed out waiting for ' + JSON.stringify(step));
    }, step.wait === 'ms' ? Number(step.ms) || 0 : STEP_BOUND_MS);
    if (step.wait !== 'ms') listeners.push(listen);
  }

  var readyNoted = false;
  function whenReady() {
    if (readyNoted || !state.libraryRead || !state.root) return;
    readyNoted = true;
    note('ready, ' + state.songs.length + ' song(s) in the library');
    fetch('/localfile/console-steps.json').then(function (r) { return r.ok ? r.text() : ''; }).then(function (text) {
      if (!text) return;
      var steps;
      try { steps = JSON.parse(text); } catch (e) { note('steps unreadable: ' + e.message); return; }
      if (!Array.isArray(steps)) { note('steps unreadable: not a list'); return; }
      note('running ' + steps.length + ' step(s)');
      runSteps(steps);
    }, function () {});
  }

  // ---- controls ---------------------------------------------------------------------

  $('play').addEventListener('click', function () { play(false); });
  $('play-count').addEventListener('click', function () { play(true); });
  $('pause').addEventListener('click', function () { note('pause'); state.paused = state.playing || state.counting; send('TRANSPORT_CONTROL', { command: 'PAUSE' }); });
  $('resume').addEventListener('click', function () { note('resume'); state.paused = false; send('TRANSPORT_CONTROL', { command: 'RESUME' }); });
  $('stop').addEventListener('click', function () { note('stop'); state.paused = false; send('TRANSPORT_CONTROL', { command: 'STOP' }); });
  $('seek').addEventListener('click', function () { seek(Number($('goto').value) || 0); });
  var bar = $('position-bar');
  bar.addEventListener('input', function () { state.seeking = true; $('position').textContent = seconds(bar.value); });
  bar.addEventListener('change', function () { state.seeking = false; seek(Number(bar.value)); });
  $('devices-refresh').addEventListener('click', function () { send('GET_AUDIO_DEVICES'); });
  $('voice-language').addEventListener('change', function () {
    note('voice set ' + $('voice-language').value);
    send('SET_CUE_LANGUAGE', { idioma: $('voice-language').value });
  });

  // What the console's other files use of the page.
  window.Console = {
    state: state, positionNow: positionNow, send: send, note: note, element: element, seconds: seconds, $: $, trackEntries: trackEntries,
    setSongs: setSongs, songById: songById, loadSong: loadSong, peakCount: peakCount, countBars: countBars, readLibrary: readLibrary, play: play, seek: seek,
    practicePrefix: PRACTICE, shownBpm: shownBpm, setBpmField: setBpmField, bpmFieldValue: bpmFieldValue,
    on: function (listener) { listeners.push(listener); }
  };

  if (!backend) {
    $('engine').textContent = 'no bridge: open this page inside the program';
    $('engine').className = 'badge bad';
    return;
  }
  // Once the page's other scripts have run, so every one of them hears the first events.
  function begin() {
    backend.addEventListener('fromNative', onEvent);
    readLibrary();
    send('FRONTEND_READY');
  }
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', begin);
  else begin();
})();
