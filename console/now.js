// The big now/next display, to be read from a couple of metres: the song on stage, its section,
// bar and beat by its beat map, the time it has left, and the set's next song.
(function () {
  'use strict';

  var host = window.Console;
  if (!host) return;
  var $ = host.$, state = host.state;

  var map = { song: null, times: [], beats: [], bars: [] };

  // The beat map in arrays, each beat with the number of its bar.
  function mapOf(song) {
    if (map.song === song) return map;
    var times = [], beats = [], bars = [], bar = 0;
    ((song && song.beatmap) || []).forEach(function (b) {
      var t = Number(b.time), n = Number(b.beatNum) || 1;
      if (!isFinite(t)) return;
      if (n === 1 || !bars.length) bar += 1;
      times.push(t); beats.push(n); bars.push(bar);
    });
    map = { song: song, times: times, beats: beats, bars: bars };
    return map;
  }

  function lastAtOrBefore(list, t) {
    var lo = 0, hi = list.length - 1, at = -1;
    while (lo <= hi) {
      var mid = (lo + hi) >> 1;
      if (list[mid] <= t) { at = mid; lo = mid + 1; } else hi = mid - 1;
    }
    return at;
  }

  function barBeat(song, t) {
    var m = mapOf(song);
    if (m.times.length) {
      var i = lastAtOrBefore(m.times, t);
      return i < 0 ? '–' : m.bars[i] + ':' + m.beats[i];
    }
    var bpm = Number(song.bpm) || 0, per = Number((song.timeSignature || [4])[0]) || 4;
    if (!(bpm > 0)) return '–';
    var k = Math.floor(t * bpm / 60 + 1e-9);
    return (Math.floor(k / per) + 1) + ':' + (k % per + 1);
  }

  function sectionAt(song, t) {
    var name = '';
    (song.sections || []).forEach(function (s) { if (Number(s.startTime) <= t + 1e-6) name = String(s.name || s.type || ''); });
    return name;
  }

  function clock(seconds) {
    var s = Math.max(0, Math.ceil(seconds));
    return Math.floor(s / 60) + ':' + ('0' + s % 60).slice(-2);
  }

  function show() {
    var song = host.songById(state.loadedId);
    var next = typeof window.nextInSet === 'function' ? window.nextInSet() : null;
    $('now-next').textContent = 'next: ' + (next ? next.name || next.id : '—');
    if (!song) { $('now-song').textContent = '—'; $('now-section').textContent = ''; $('now-bar').textContent = ''; $('now-left').textContent = ''; return; }
    var t = state.counting ? 0 : state.position;
    var length = Number(song.duration) > 0 ? Number(song.duration) : state.duration;
    $('now-song').textContent = song.name || song.id;
    $('now-section').textContent = state.counting ? 'count-in' : sectionAt(song, t) || '—';
    $('now-bar').textContent = barBeat(song, t);
    $('now-left').textContent = '−' + clock(length - t);
  }

  host.on(function (kind) { if (kind === 'playback' || kind === 'library' || kind === 'event') show(); });
  show();
})();
