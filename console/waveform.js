// The loaded song's waveform, drawn from "WAVEFORM_UPDATE": its peaks, the song's sections and
// markers, the play head and the loop region. A click seeks there; a drag sets the loop
// region (a song starts with its library entry's), which the Loop button and the L key turn on
// and off.
(function () {
  'use strict';

  var host = window.Console;
  if (!host) return;
  var $ = host.$, note = host.note, send = host.send, state = host.state;

  var canvas = $('waveform');
  var ctx = canvas.getContext('2d');
  var wave = { songId: '', min: [], max: [] };
  var loop = { start: 0, end: 0, on: false };
  var press = null;   // {x, moved} while the mouse is down
  var DRAG_PX = 4;

  // Colours of their own: the window tests find the bars and the loop's edges in screenshots.
  var COLOURS = { bars: '#5aa9ff', section: '#c99a2e', marker: '#b072e8', head: '#ffffff', loop: 'rgba(46, 230, 200, 0.3)', loopEdge: '#2ee6c8' };

  function duration() { return state.duration > 0 ? state.duration : Number((state.song || {}).duration) || 0; }
  function toX(t) { return duration() > 0 ? t / duration() * canvas.width : 0; }
  function toTime(clientX) {
    var r = canvas.getBoundingClientRect();
    var f = r.width > 0 ? (clientX - r.left) / r.width : 0;
    return Math.max(0, Math.min(1, f)) * duration();
  }

  // The canvas as many pixels wide as it is shown, so each of the program's points has its own.
  function fit() {
    var width = Math.round((canvas.clientWidth || canvas.width) * (window.devicePixelRatio || 1));
    if (width > 0 && canvas.width !== width) canvas.width = width;
  }

  function draw() {
    fit();
    var w = canvas.width, h = canvas.height, mid = h / 2;
    ctx.clearRect(0, 0, w, h);
    // The peaks as an outline, a column per pixel from the points that fall in it.
    var n = wave.max.length;
    if (n > 0 && wave.songId === state.loadedId) {
      ctx.fillStyle = COLOURS.bars;
      for (var x = 0; x < w; ++x) {
        var from = Math.floor(x * n / w), to = Math.max(from + 1, Math.floor((x + 1) * n / w));
        var hi = 0, lo = 0;
        for (var i = from; i < to && i < n; ++i) {
          hi = Math.max(hi, Math.max(0, Math.min(1, Number(wave.max[i]) || 0)));
          lo = Math.min(lo, Math.max(-1, Math.min(0, Number(wave.min[i]) || 0)));
        }
        if (!wave.min.length) lo = -hi;
        var top = mid - hi * mid, bottom = mid - lo * mid;
        ctx.fillRect(x, top, 1, Math.max(1, bottom - top));
      }
    }
    // The loop over the waveform, so it shows however loud the music is there.
    if (loop.end > loop.start) {
      ctx.fillStyle = loop.on ? COLOURS.loop : 'rgba(154, 164, 178, 0.25)';
      ctx.fillRect(toX(loop.start), 0, toX(loop.end) - toX(loop.start), h);
      ctx.fillStyle = COLOURS.loopEdge;
      ctx.fillRect(toX(loop.start), 0, 2, h);
      ctx.fillRect(toX(loop.end) - 2, 0, 2, h);
    }
    var song = state.song || {};
    ctx.font = '11px sans-serif';
    (song.sections || []).forEach(function (s) {
      var x = toX(Number(s.startTime) || 0);
      ctx.fillStyle = COLOURS.section;
      ctx.fillRect(x, 0, 1, h);
      ctx.fillText(String(s.name || s.type || ''), x + 3, 12);
    });
    (song.markers || []).forEach(function (m) {
      var x = toX(Number(m.time) || 0);
      ctx.fillStyle = COLOURS.marker;
      ctx.fillRect(x, h - 14, 1, 14);
      ctx.fillText(String(m.name || ''), x + 3, h - 3);
    });
    ctx.fillStyle = COLOURS.head;
    ctx.fillRect(Math.round(toX(state.position)) - 1, 0, 2, h);
  }

  function showLoop() {
    var has = loop.end > loop.start;
    $('loop-toggle').disabled = !has;
    $('loop-toggle').classList.toggle('on', loop.on);
    $('loop-range').textContent = has ? 'loop ' + loop.start.toFixed(2) + ' – ' + loop.end.toFixed(2) + ' s' + (loop.on ? ', on' : ', off')
                                      : 'drag on the waveform to set a loop';
    draw();
  }

  function sendLoop() {
    send('TRANSPORT_CONTROL', { command: 'SET_LOOP_REGION', start: loop.start, end: loop.end, active: loop.on });
  }

  function setLoop(a, b) {
    loop.start = Number(Math.min(a, b).toFixed(3));
    loop.end = Number(Math.max(a, b).toFixed(3));
    note('loop region ' + loop.start.toFixed(3) + '..' + loop.end.toFixed(3) + (loop.on ? ' on' : ' off'));
    sendLoop();
    showLoop();
  }

  function toggleLoop() {
    if (!(loop.end > loop.start)) return;
    loop.on = !loop.on;
    note('loop ' + (loop.on ? 'on' : 'off') + ' ' + loop.start + '-' + loop.end);
    sendLoop();
    // Switched on past its end, the loop would never be reached: go to its start.
    if (loop.on && state.position > loop.end) send('TRANSPORT_CONTROL', { command: 'LOOP_SEEK', position: loop.start });
    showLoop();
  }

  // The library's "loopRegion": {"start", "end"} in seconds.
  function libraryLoop(song) {
    var r = song && song.loopRegion;
    var a = r ? Number(r.start) : 0, b = r ? Number(r.end) : 0;
    return b > a && a >= 0 ? { start: a, end: b, on: false } : { start: 0, end: 0, on: false };
  }

  canvas.addEventListener('mousedown', function (e) { press = { x: e.clientX, moved: false }; });
  canvas.addEventListener('mousemove', function (e) {
    if (!press) return;
    if (Math.abs(e.clientX - press.x) >= DRAG_PX) press.moved = true;
    if (press.moved) {
      var a = toTime(press.x), b = toTime(e.clientX);
      loop.start = Math.min(a, b);
      loop.end = Math.max(a, b);
      draw();
    }
  });
  window.addEventListener('mouseup', function (e) {
    if (!press) return;
    var p = press;
    press = null;
    if (duration() <= 0) return;
    if (p.moved) { setLoop(toTime(p.x), toTime(e.clientX)); return; }
    var t = toTime(e.clientX);
    // Inside an active loop the seek stays in the loop's own arithmetic.
    if (loop.on && t >= loop.start && t < loop.end) {
      note('loop seek to ' + t.toFixed(2));
      state.position = t;
      send('TRANSPORT_CONTROL', { command: 'LOOP_SEEK', position: t });
    } else host.seek(Number(t.toFixed(3)));
    draw();
  });
  $('loop-toggle').addEventListener('click', toggleLoop);
  // The L key.
  window.toggleLoop = function () {
    if (!(loop.end > loop.start)) { note('no loop region in this song'); return; }
    toggleLoop();
  };

  host.on(function (kind, m) {
    if (kind === 'playback') { draw(); return; }
    if (kind !== 'event') return;
    if (m.action === 'WAVEFORM_UPDATE') {
      wave = { songId: String(m.songId || ''), min: m.peaksMin || [], max: m.peaksMax || m.peaks || [] };
      note('waveform of ' + wave.songId + ': ' + wave.max.length + ' points');
      if (window.endProgress) window.endProgress('analysis');
      draw();
    } else if (m.action === 'SESSION_LOADED' && !m.error) {
      // A new song starts with the loop region its library entry has, if any, switched off:
      // the program drops the last song's loop with it, and is given this one's so that what the
      // page shows is what the program has.
      loop = libraryLoop(host.songById(m.songId) || state.song);
      sendLoop();
      if (wave.songId !== String(m.songId || '') && window.showProgress) window.showProgress('analysis', 'drawing the waveform', -1);
      showLoop();
    } else if (m.action === 'LOOP_TRIGGERED') {
      note('loop turned to ' + (Number(m.newPosition) || 0).toFixed(2));
    }
  });
  showLoop();
})();
