// Tempo and key of the loaded song. "Change now" retunes it: in practice mode live while it
// plays (the song is loaded as its practice copy, which the program stretches in real time);
// otherwise the program takes a new tempo or key only while the transport stands, so a change
// made while the song plays waits for the next stop (a pause or the stop), and the page says so
// rather than stopping the music for it. "Render" has the program render the song at that tempo
// and key (its progress in the jobs); "Original" goes back to the song's own tempo and key.
(function () {
  'use strict';

  var host = window.Console;
  if (!host) return;
  var $ = host.$, note = host.note, send = host.send, state = host.state;

  var practice = false;
  var job = 0;
  var rendered = false;   // the engine plays a render: the way back is a render request too
  var held = null;        // a change made while the song plays, for the next stop
  var kept = null;        // the tempo and key the program was asked to play this song at
  var applied = 1;        // the tempo ratio the program plays the song at

  function ownBpm() { return Number((state.song || {}).bpm) || 0; }
  function wanted() {
    return { bpm: host.bpmFieldValue($('tempo-bpm')) || ownBpm(), semitones: Math.round(Number($('tempo-semitones').value) || 0) };
  }
  function status(text) { $('tempo-status').textContent = text; }
  function said(w) { return host.shownBpm(w.bpm) + ' bpm, ' + (w.semitones > 0 ? '+' : '') + w.semitones + ' semitones'; }
  function nameOf(id) { var s = host.songById(id); return s ? s.name || s.id : String(id || 'the song'); }
  function showFields(w) {
    host.setBpmField($('tempo-bpm'), w.bpm);
    $('tempo-semitones').value = w.semitones;
  }

  function apply() {
    var w = wanted();
    if (!(w.bpm > 0)) return;
    var text = said(w);
    if (practice) {
      var ratio = ownBpm() > 0 ? w.bpm / ownBpm() : 1;
      note('practice stretch ' + ratio.toFixed(4) + ' ' + w.semitones);
      send('ESTIRAR_EN_VIVO', { songId: state.loadedId, razon: ratio, semitonos: w.semitones });
      status('practice: ' + text);
    } else if (state.playing || state.counting) {
      held = w;
      held.songId = state.loadedId;
      note('tempo change held for the stop: ' + text);
      status(text + ' from the next pause or stop of ' + nameOf(held.songId) + ' (while the song plays only practice mode changes it'
             + ' live; should the set move on to its next song first, the change is dropped and said so here)');
    } else {
      retune(w);
      status(text);
    }
  }

  // Said once the program has been asked: whatever the page does next (a play the person
  // presses at once, say) reaches the program after the new tempo and key. A tempo and key of
  // the song's own are kept for it: the song loaded again (the set started on it, say) is
  // played at them too.
  function retune(w, onLoad) {
    send('SET_BPM', { bpm: w.bpm });
    send('SET_PITCH', { pitch: w.semitones });
    applied = ownBpm() > 0 ? w.bpm / ownBpm() : 1;
    kept = Math.abs(w.bpm - ownBpm()) > 1e-9 || w.semitones !== 0 ? { bpm: w.bpm, semitones: w.semitones, songId: state.loadedId } : null;
    // A load's own plan is the set list's to arm, once it has heard of the load.
    if (window.tempoChanged && !onLoad) window.tempoChanged();
    note('tempo ' + host.shownBpm(w.bpm) + ' key ' + w.semitones);
  }

  // A change that will not be played, on the page and in the log, with why.
  function dropped(w, why) {
    note('tempo change dropped: ' + said(w) + ' for ' + nameOf(w.songId) + ': ' + why);
    return 'the change to ' + said(w) + ' for ' + nameOf(w.songId) + ' was dropped: ' + why;
  }

  function render() {
    var w = wanted();
    job += 1;
    note('render ' + w.bpm + ' ' + w.semitones + ' job ' + job);
    if (window.showProgress) window.showProgress('stretch', 'rendering tempo and key', 0);
    send('APPLY_STRETCH', { bpm: w.bpm, semitones: w.semitones, trabajo: job });
  }

  function original() {
    showFields({ bpm: ownBpm(), semitones: 0 });
    note('back to the original');
    if (practice) { apply(); return; }
    held = null;
    retune({ bpm: ownBpm(), semitones: 0 });
    // A render in place: asking for the song's own tempo and key returns to its own audio.
    if (rendered) { job += 1; send('APPLY_STRETCH', { bpm: ownBpm(), semitones: 0, trabajo: job }); }
    status('original: ' + host.shownBpm(ownBpm()) + ' bpm');
  }

  // The + and - keys: a bpm up or down, by the same road as "Change now" (live in practice
  // mode, otherwise from the next stop while the song plays).
  window.nudgeTempo = function (delta) {
    if (!state.song) return;
    var bpm = Math.max(30, Math.min(300, Number((wanted().bpm + Number(delta)).toFixed(3))));
    host.setBpmField($('tempo-bpm'), bpm);
    note('tempo ' + host.shownBpm(bpm) + ' bpm');
    apply();
  };

  function togglePractice() {
    var song = state.song;
    if (!song) return;
    practice = !practice;
    $('practice-toggle').classList.toggle('on', practice);
    note('practice mode ' + (practice ? 'on' : 'off'));
    if (practice) send('ENCENDER_MOTOR_DE_PRACTICA');
    // The engine stretches live only the practice copy of a song: load the one now asked for.
    host.loadSong(song, practice);
  }

  // A song loaded: played at its own tempo and key, unless it is the song a change was made
  // for (loaded again, by the set's start say), which keeps it; a change held for a song that
  // has gone (the set moved on) is said to be dropped.
  function onLoaded(m) {
    var before = held;
    held = null;
    applied = 1;   // a load plays the song at its own tempo and key
    rendered = !!m.wasPreStretched;
    // Another song (the set's next, say) is not the practice copy: practice mode is off.
    practice = String(m.songId || '').indexOf(host.practicePrefix) === 0;
    $('practice-toggle').classList.toggle('on', practice);
    if (!state.song) { status(''); return; }
    var id = String(m.songId || '');
    var again = !practice && !rendered ? (before && before.songId === id ? before : kept && kept.songId === id ? kept : null) : null;
    if (again) {
      showFields(again);
      retune(again, true);
      note('tempo and key kept for ' + nameOf(id) + ', loaded again: ' + said(again));
      status(said(again));
      return;
    }
    showFields({ bpm: ownBpm(), semitones: 0 });
    var text = 'original: ' + host.shownBpm(ownBpm()) + ' bpm' + (practice ? ' · practice mode' : '');
    if (before && before.songId !== id)
      text += ' · ' + dropped(before, nameOf(before.songId) + ' gave way to ' + nameOf(id) + ' before a pause or stop');
    else if (kept && kept.songId !== id && host.songById(kept.songId) !== host.songById(id))
      text += ' · ' + dropped(kept, 'another song was loaded, and a tempo and key stay with the song loaded');
    kept = null;
    status(text);
  }

  host.on(function (kind, m) {
    if (kind === 'loaded') { if (!m.error) onLoaded(m); return; }
    if (kind === 'playback' && held && !m.isPlaying && !m.isCountingIn) {
      var w = held;
      held = null;
      // At the song's end, or for another song loading, the change was this one's: it goes.
      if (m.finDelArchivo || w.songId !== state.loadedId) { status(dropped(w, nameOf(w.songId) + ' ended before a pause or stop')); return; }
      retune(w);
      status(said(w));
    }
    if (kind !== 'event') return;
    switch (m.action) {
      case 'STRETCH_COMPLETE':
        if (m.songId === 'cancelled') { note('render cancelled'); status('render cancelled'); break; }
        rendered = m.songId !== 'bypass';
        note(rendered ? 'render installed job ' + m.trabajo : 'original audio back');
        status(rendered ? 'playing the render' : 'original: ' + host.shownBpm(ownBpm()) + ' bpm');
        break;
      case 'STRETCH_REJECTED':
        note('render refused: ' + (m.reason || ''));
        status('render refused: ' + (m.reason || ''));
        break;
    }
  });

  // The pace the song plays at, for the times the set list gives the program.
  window.tempoRatio = function () { return practice || rendered ? 1 : applied; };

  $('tempo-apply').addEventListener('click', apply);
  $('tempo-render').addEventListener('click', render);
  $('tempo-original').addEventListener('click', original);
  $('practice-toggle').addEventListener('click', togglePractice);
})();
