// The set list: the library's songs in the order the person gives them (drag a row, or its
// up and down buttons), kept in the storage root's "library.json" under "setlist" ({"songIds"}).
// While a song of the set plays, the next one is preloaded; the advance to it comes from the
// "Next song" button, from a next-song plan at the song's end, or from an overlap transition,
// each with a count when the box is ticked.
(function () {
  'use strict';

  var host = window.Console;
  if (!host) return;
  var $ = host.$, element = host.element, note = host.note, send = host.send;

  var order = [];          // song ids
  var running = false;     // the set is being played
  var preloaded = '';      // the next song's id, once its preload is complete
  var preloading = '';
  var armed = '';          // what the advance is armed with for the current song
  var wasPlaying = false;      // the song's transport ran at the last report

  function songs() { return host.state.songs; }
  function currentId() {
    var s = host.songById(host.state.loadedId);
    return s ? s.id : '';
  }
  function nextSong() {
    var at = order.indexOf(currentId());
    return at >= 0 && at + 1 < order.length ? host.songById(order[at + 1]) : null;
  }

  // ---- the order, kept in the storage root ----------------------------------------------

  // The order the library keeps until the person changes it here; from then on the page's own
  // (its saves may still be on their way). Songs gone from the library leave it, new ones join
  // at its end.
  var ordered = false;
  function fromLibrary(data) {
    var kept = ordered ? order : data && data.setlist && Array.isArray(data.setlist.songIds) ? data.setlist.songIds.map(String) : [];
    order = settled(kept, songs());
    render();
  }

  // The ids of the order that the library has, once each, then the library's others.
  function settled(ids, list) {
    var known = new Set(), seen = new Set(), out = [];
    list.forEach(function (s) { if (s && s.id !== undefined) known.add(String(s.id)); });
    ids.forEach(function (id) { if (known.has(id) && !seen.has(id)) { seen.add(id); out.push(id); } });
    list.forEach(function (s) { var id = s && String(s.id); if (id && !seen.has(id)) { seen.add(id); out.push(id); } });
    return out;
  }

  // The order goes into the library as it is when written, so what others keep in it stays
  // and a song removed meanwhile does not come back.
  function save() {
    ordered = true;
    var wanted = order.slice();
    host.library.edit(function (library) {
      wanted = settled(wanted, library.songs);
      library.setlist = { songIds: wanted };
    }, function (ok, why) {
      var shown = wanted.length > 40 ? wanted.slice(0, 40).join(' ') + ' … (' + wanted.length + ' songs)' : wanted.join(' ');
      note(ok ? 'set list saved: ' + shown : 'set list not saved: ' + why);
    });
  }

  function move(id, to) {
    var from = order.indexOf(id);
    if (from < 0 || to < 0 || to >= order.length || to === from) return;
    order.splice(from, 1);
    order.splice(to, 0, id);
    render();
    save();
    // The song after the current one may have changed: prepare the new one.
    if (running) prepareNext();
  }

  var dragged = '';
  function render() {
    var list = $('setlist');
    list.textContent = '';
    var current = currentId(), next = nextSong();
    order.forEach(function (id, i) {
      var song = host.songById(id);
      if (!song) return;
      var li = element('li', id === current ? 'current' : next && id === next.id ? 'next' : '');
      li.id = 'set-' + id;
      li.draggable = true;
      li.appendChild(element('span', 'muted', String(i + 1)));
      li.appendChild(element('span', 'title', song.name || song.id));
      [['↑', 'up', i - 1], ['↓', 'down', i + 1]].forEach(function (b) {
        var button = element('button', 'small', b[0]);
        button.id = 'set-' + b[1] + '-' + id;
        button.disabled = b[2] < 0 || b[2] >= order.length;
        button.addEventListener('click', function () { move(id, b[2]); });
        li.appendChild(button);
      });
      if (id === chosen) li.classList.add('chosen');
      li.addEventListener('click', function (e) {
        if (e.target.tagName === 'BUTTON') return;
        chosen = chosen === id ? '' : id;
        note('set song chosen ' + (chosen || 'none'));
        render();
      });
      li.addEventListener('dragstart', function (e) { dragged = id; li.classList.add('dragging'); e.dataTransfer.setData('text/plain', id); });
      li.addEventListener('dragend', function () { li.classList.remove('dragging'); });
      li.addEventListener('dragover', function (e) { e.preventDefault(); });
      li.addEventListener('drop', function (e) { e.preventDefault(); if (dragged) move(dragged, order.indexOf(id)); dragged = ''; });
      list.appendChild(li);
    });
    $('set-next').disabled = !running || !preloaded;
  }

  function status(text) { $('set-status').textContent = text; }

  // ---- the next song ---------------------------------------------------------------------

  function countBars() { return host.countBars(); }
  function withCount() { return $('set-count').checked; }

  // The names the program reads as a count section (a stretch of the song's own audio that
  // counts it in), compared as the program does: trimmed, in lower case.
  var countSectionNames = ['cuenta inicial', 'cuenta_inicial', 'count off', 'count_off', 'countoff'];
  function isCountSection(section) {
    return countSectionNames.indexOf(String((section && section.name) || '').trim().toLowerCase()) >= 0;
  }

  // B's count region: its count section, when its first section is one, up to the section after
  // it; none when the song's first bar is music (the program's own count then counts it in).
  function countRegion(song) {
    var sections = (song.sections || []).slice().sort(function (a, b) { return Number(a.startTime) - Number(b.startTime); });
    if (!sections.length || !isCountSection(sections[0])) return null;
    var start = Number(sections[0].startTime) || 0;
    var end = sections.length > 1 ? Number(sections[1].startTime) : 0;
    return end > start ? { startSec: start, endSec: end } : null;
  }

  // B's first bar line by its own beat map (0 without one): its music starts there after a count.
  function firstBarLine(song) {
    var beats = (song.beatmap || []).filter(function (b) { return Number(b.beatNum) === 1; });
    return beats.length ? Math.max(0, Number(beats[0].time) || 0) : 0;
  }

  // The program's count on B's tempo and metre, for a song with no count region: its length.
  function syntheticCount(song) {
    var ts = song.timeSignature || [4, 4];
    var bpm = Number(song.bpm) || 120, numerator = Number(ts[0]) || 4, denominator = Number(ts[1]) || 4;
    return { bpm: bpm, numerator: numerator, denominator: denominator, bars: countBars(),
             length: countBars() * numerator * (60 / bpm) * (4 / denominator) };
  }

  function prepareNext() {
    var song = nextSong();
    disarm();
    preloaded = '';
    if (!song) { preloading = ''; status('last song of the set'); render(); return; }
    preloading = song.id;
    var keys = {
      songId: song.id, bpm: song.bpm || 120, beatmap: song.beatmap || [], numBars: host.peakCount(song),
      timeSignature: song.timeSignature || [4, 4], stretchBpm: 0, stretchSemitones: 0, cacheOnly: false
    };
    var region = $('set-advance').value === 'transition' && withCount() ? countRegion(song) : null;
    if (region) keys.countOverlay = region;
    keys.durationSec = song.duration || 0;
    keys.headOnly = false;
    keys.audioLeadPadSec = 0;
    keys.skipPeaks = false;
    keys.tracks = host.trackEntries(song);
    keys.sections = song.sections || [];
    note('preloading ' + song.id);
    status('preparing ' + (song.name || song.id));
    send('PRELOAD_SONG', keys);
    render();
  }

  function activateArgs(song) {
    var args = { songId: song.id, autoPlay: true, startPosition: -1 };
    if (withCount()) { args.countIn = true; args.countInBars = countBars(); }
    return args;
  }

  var countArmed = false;   // the program's own count placed for the armed transition
  function disarm() {
    if (armed === 'end') send('SET_NEXT_PLAN', { kind: 'NONE' });
    if (armed === 'transition') send('CANCEL_OVERLAP_TRANSITION');
    if (armed === 'transition' && countArmed) send('STOP_COUNT_IN');
    armed = '';
    countArmed = false;
  }

  // Arms the advance the person chose, once the next song is ready. Every advance is the
  // program's own plan, on the song's clock: the page asks for it once and again after anything
  // that takes it away (a pause ends a scheduled change in the program), and shows it.
  function arm() {
    var song = nextSong();
    disarm();
    if (!song || preloaded !== song.id) return;
    var mode = $('set-advance').value;
    // The song's own length when the library gives one inside the audio (a tail may ring on).
    var given = Number((host.state.song || {}).duration) || 0;
    var end = given > 0 && given < host.state.duration ? given : host.state.duration;
    if (mode === 'end') {
      // The set goes on playing: the linked kind, whose activation plays the next song.
      send('SET_NEXT_PLAN', {
        kind: 'AUTOLINK', forSongId: host.state.loadedId, nextSongId: song.id, endSec: end, continuePad: false,
        activate: activateArgs(song), finPorClic: ''
      });
      note('next-song plan armed for ' + song.id + ' at ' + end.toFixed(2));
      shown(song, end, null);
    } else if (mode === 'transition') {
      // Times on the playing song's transport: its own seconds over the pace it plays at.
      var pace = window.tempoRatio ? window.tempoRatio() : 1;
      var at = end / pace;
      var keys = { songId: song.id, startPosition: 0, songEndTime: at, fadeIn: false, fadeDuration: 5, startImmediately: false };
      var region = withCount() ? countRegion(song) : null;
      var count = withCount() && !region ? syntheticCount(song) : null;
      keys.playCountOverlay = !!region;
      if (region) {
        // The count sounds over A's last seconds and B's transport starts on the sample after
        // it; the program keeps the count's place on A's clock (it moves with a seek, and a
        // resume has it asked for again).
        var length = region.endSec - region.startSec;
        keys.countOverlayStartSec = region.startSec;
        keys.countOverlayEndSec = region.endSec;
        keys.overlayDrivesHandoff = true;
        keys.countOverlaySuppressClick = false;
        keys.countOverlaySuppressVoice = false;
        keys.countOverlayAtSec = Math.max(0, at - length);
        keys.countOverlayDelaySec = Math.max(0, keys.countOverlayAtSec - host.positionNow() / pace);
        keys.startPosition = region.endSec;
      }
      if (count) {
        // No count region: the program's count on B's tempo and metre sounds over A's last bars,
        // placed on A's clock so that it ends where A does, and its end starts B on its first
        // bar line.
        keys.startPosition = firstBarLine(song);
        keys.overlayDrivesHandoff = false;
      }
      send('SCHEDULE_OVERLAP_TRANSITION', keys);
      // The count source counts the song itself in first: the program's count is asked for
      // once the song plays (the page arms again then).
      if (count && host.state.playing && !host.state.counting) {
        send('START_COUNT_IN', { bpm: count.bpm, numerator: count.numerator, denominator: count.denominator,
                                 countInBars: count.bars, sectionKey: 'intro', atSec: Math.max(0, at - count.length) });
        countArmed = true;
      }
      note('transition scheduled to ' + song.id + ' at ' + end.toFixed(2)
           + (region ? ' (count from ' + keys.countOverlayAtSec.toFixed(2) + ' on the song\'s clock)' : '')
           + (count ? ' (the program\'s count from ' + Math.max(0, at - count.length).toFixed(2) + ' on the song\'s clock)' : ''));
      shown(song, end, region || (count ? { startSec: 0, endSec: count.length } : null));
    }
    armed = mode === 'button' ? '' : mode;
  }

  // What the program has armed, on the page.
  function shown(song, end, region) {
    var name = song.name || song.id;
    status('next: ' + name + ' at ' + end.toFixed(1) + ' s' + (region ? ', counted in over the last ' + (region.endSec - region.startSec).toFixed(1) + ' s' : ''));
  }

  function next() {
    var song = nextSong();
    if (!song || preloaded !== song.id) return;
    disarm();
    note('activating ' + song.id);
    send('ACTIVATE_PRELOADED', activateArgs(song));
  }

  // The set starts from the song chosen in it (a click on its row), else from its first.
  var chosen = '';
  function start() {
    var from = chosen && order.indexOf(chosen) >= 0 ? chosen : order[0];
    var first = host.songById(from);
    if (!first) { status('the set is empty'); return; }
    running = true;
    preloaded = '';
    startWhenLoaded = first.id;
    note('set starts with ' + first.id);
    host.loadSong(first);
  }

  // A tempo the program now plays the song at moves the plan's times on its transport.
  window.tempoChanged = function () { if (running && armed) arm(); };

  // The song after the one on stage in the set's order, for the now/next display.
  window.nextInSet = function () { return nextSong(); };

  // The N key: the set's next song once it is prepared, else the song after this one in the
  // set's order (round to the first), loaded.
  window.nextSong = function () {
    var prepared = running ? nextSong() : null;
    if (prepared && preloaded === prepared.id) { note('next song ' + prepared.id); next(); return; }
    var ids = order.length ? order : songs().map(function (s) { return s.id; });
    if (!ids.length) return;
    var song = host.songById(ids[(ids.indexOf(currentId()) + 1) % ids.length]);
    if (!song) return;
    note('next song ' + song.id);
    // A load stops what sounds (a count too). A set under way goes on with this song: it plays
    // once loaded, counted in when the set counts, and the page says so meanwhile.
    if (running && order.indexOf(song.id) >= 0 && (host.state.playing || host.state.counting)) {
      startWhenLoaded = song.id;
      status('loading ' + (song.name || song.id) + ': it plays' + (withCount() ? ' counted in' : '') + ' once loaded');
    }
    host.loadSong(song);
  };

  var startWhenLoaded = '';
  function onEvent(kind, m) {
    if (kind === 'playback') {
      // A change the program dropped with a pause (or a device's restart) is asked for again
      // as the song runs again.
      var playing = host.state.playing;
      if (playing && !wasPlaying && armed === 'transition' && running) arm();
      wasPlaying = playing;
      return;
    }
    if (kind === 'library') { fromLibrary(m); return; }
    if (kind !== 'event') return;
    switch (m.action) {
      case 'SESSION_LOADED':
        if (m.error || !running) { render(); break; }
        var song = host.songById(m.songId);
        if (!song || order.indexOf(song.id) < 0) { render(); break; }
        status('playing ' + (song.name || song.id) + ' (' + (order.indexOf(song.id) + 1) + ' of ' + order.length + ')');
        note('set song ' + song.id + (m.wasPreloaded ? ' from its preload' : ''));
        if (startWhenLoaded === song.id) { startWhenLoaded = ''; host.play(withCount()); }
        armed = '';   // whatever was armed has brought this song
        countArmed = false;
        prepareNext();
        break;
      case 'PRELOAD_COMPLETE':
        if (m.songId !== preloading) break;
        preloaded = preloading;
        note('preloaded ' + preloaded);
        status('next: ' + ((host.songById(preloaded) || {}).name || preloaded) + ' is ready');
        arm();
        render();
        break;
      case 'PRELOAD_FAILED': case 'PRELOAD_ABORTED':
        if (m.songId === preloading) { note('preload of ' + m.songId + ' failed: ' + (m.reason || m.phase || '')); status('the next song could not be prepared'); }
        break;
      case 'ENGINE_ADVANCE_RESULT':
        note('advance ' + m.result + ' ' + (m.songId || '') + ' at ' + (Number(m.atSec) || 0).toFixed(2));
        armed = '';
        break;
      case 'ACTIVATE_PRELOADED_FAILED':
        note('error ACTIVATE_PRELOADED_FAILED ' + (m.songId || '') + ' ' + (m.reason || m.error || ''));
        break;
    }
  }

  host.on(onEvent);
  $('set-start').addEventListener('click', start);
  $('set-next').addEventListener('click', next);
  $('set-advance').addEventListener('change', function () { if (running) { if ($('set-advance').value === 'transition' && withCount()) prepareNext(); else arm(); } });
  $('set-count').addEventListener('change', function () { if (running) prepareNext(); });
})();
