// Tempo and key of the loaded song. "Change now" retunes it at once (the engine takes a new
// tempo or key only while its transport stands, so a playing song is paused for the change
// and resumed from the same moment); "Render" has the
// engine render it at that tempo and key (its progress in the jobs); "Original" goes back to
// the song's own tempo and key. In practice mode the song is loaded as its practice copy and
// every change is stretched live.
(function () {
  'use strict';

  var host = window.Console;
  if (!host) return;
  var $ = host.$, note = host.note, send = host.send, state = host.state;

  var practice = false;
  var job = 0;
  var rendered = false;   // the engine plays a render: the way back is a render request too
  var held = null;        // a change waiting for the pause it asked for

  function ownBpm() { return Number((state.song || {}).bpm) || 0; }
  function wanted() {
    return { bpm: Number($('tempo-bpm').value) || ownBpm(), semitones: Math.round(Number($('tempo-semitones').value) || 0) };
  }
  function status(text) { $('tempo-status').textContent = text; }

  function apply() {
    var w = wanted();
    if (!(w.bpm > 0)) return;
    if (practice) {
      var ratio = ownBpm() > 0 ? w.bpm / ownBpm() : 1;
      note('practice stretch ' + ratio.toFixed(4) + ' ' + w.semitones);
      send('ESTIRAR_EN_VIVO', { songId: state.loadedId, razon: ratio, semitonos: w.semitones });
    } else if (held) {
      held = w;   // the pause is asked for already: the latest change is the one made
    } else if (state.playing || state.counting) {
      held = w;
      send('TRANSPORT_CONTROL', { command: 'PAUSE' });
    } else retune(w, false);
    status((practice ? 'practice: ' : '') + w.bpm + ' bpm, ' + (w.semitones > 0 ? '+' : '') + w.semitones + ' semitones');
  }

  function retune(w, resume) {
    note('tempo ' + w.bpm + ' key ' + w.semitones);
    send('SET_BPM', { bpm: w.bpm });
    send('SET_PITCH', { pitch: w.semitones });
    if (resume) send('TRANSPORT_CONTROL', { command: 'RESUME' });
  }

  function render() {
    var w = wanted();
    job += 1;
    note('render ' + w.bpm + ' ' + w.semitones + ' job ' + job);
    if (window.showProgress) window.showProgress('stretch', 'rendering tempo and key', 0);
    send('APPLY_STRETCH', { bpm: w.bpm, semitones: w.semitones, trabajo: job });
  }

  function original() {
    $('tempo-bpm').value = ownBpm();
    $('tempo-semitones').value = 0;
    note('back to the original');
    if (practice) { apply(); return; }
    send('SET_BPM', { bpm: ownBpm() });
    send('SET_PITCH', { pitch: 0 });
    // A render in place: asking for the song's own tempo and key returns to its own audio.
    if (rendered) { job += 1; send('APPLY_STRETCH', { bpm: ownBpm(), semitones: 0, trabajo: job }); }
    status('original: ' + ownBpm() + ' bpm');
  }

  // The + and - keys: a bpm up or down, by the same road as "Change now" (a playing song is
  // paused for the change and resumed from the same moment; live in practice mode).
  window.nudgeTempo = function (delta) {
    if (!state.song) return;
    var bpm = Math.max(30, Math.min(300, Number((wanted().bpm + Number(delta)).toFixed(3))));
    $('tempo-bpm').value = bpm;
    note('tempo ' + bpm + ' bpm');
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

  host.on(function (kind, m) {
    if (kind === 'playback' && held && !m.isPlaying && !m.isCountingIn) {
      var w = held;
      held = null;
      retune(w, true);
    }
    if (kind !== 'event') return;
    switch (m.action) {
      case 'SESSION_LOADED':
        if (m.error) break;
        held = null;   // a change asked for the song before is not this one's
        rendered = !!m.wasPreStretched;
        // Another song (the set's next, say) is not the practice copy: practice mode is off.
        practice = String(m.songId || '').indexOf(host.practicePrefix) === 0;
        $('practice-toggle').classList.toggle('on', practice);
        if (state.song) {
          $('tempo-bpm').value = ownBpm();
          $('tempo-semitones').value = 0;
        }
        status(state.song ? 'original: ' + ownBpm() + ' bpm' + (practice ? ' · practice mode' : '') : '');
        break;
      case 'STRETCH_COMPLETE':
        if (m.songId === 'cancelled') { note('render cancelled'); status('render cancelled'); break; }
        rendered = m.songId !== 'bypass';
        note(rendered ? 'render installed job ' + m.trabajo : 'original audio back');
        status(rendered ? 'playing the render' : 'original: ' + ownBpm() + ' bpm');
        break;
      case 'STRETCH_REJECTED':
        note('render refused: ' + (m.reason || ''));
        status('render refused: ' + (m.reason || ''));
        break;
    }
  });

  $('tempo-apply').addEventListener('click', apply);
  $('tempo-render').addEventListener('click', render);
  $('tempo-original').addEventListener('click', original);
  $('practice-toggle').addEventListener('click', togglePractice);
})();
