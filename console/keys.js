// The keys of the console, as its help list on the page says. Keys typed into a field are the
// field's own.
(function () {
  'use strict';

  var C = window.Console;
  if (!C) return;
  var $ = function (id) { return document.getElementById(id); };
  var SEEK_STEP = 5;

  var HELP = [['Space', 'play / pause'], ['Enter', 'play from the start'], ['← →', 'seek 5 s back / on'], ['L', 'loop on / off'],
              ['N', 'next song'], ['+ −', 'tempo up / down 1 bpm']];
  var help = $('keys-help');
  HELP.forEach(function (h) {
    var li = document.createElement('li');
    var k = document.createElement('kbd');
    k.textContent = h[0];
    li.appendChild(k);
    li.appendChild(document.createTextNode(' ' + h[1]));
    help.appendChild(li);
  });

  function playPause() {
    var s = C.state;
    if (s.playing || s.counting) $('pause').click();
    else if (s.position > 0.05 && !s.ended && s.loadedId) $('resume').click();
    else $('play').click();
  }

  function fromStart() {
    C.state.position = 0;
    C.state.ended = false;
    $('play').click();
  }

  function seekBy(delta) {
    var s = C.state;
    var to = Math.max(0, s.position + delta);
    if (s.duration > 0) to = Math.min(to, s.duration);
    C.seek(Number(to.toFixed(2)));
  }

  // The loop, the set's next song and the tempo are the waveform's, the set list's and the
  // tempo panel's own.
  function toggleLoop() { window.toggleLoop(); }
  function nextSong() { window.nextSong(); }
  function tempo(delta) { window.nudgeTempo(delta); }

  document.addEventListener('keydown', function (e) {
    var t = e.target && e.target.tagName;
    if (t === 'INPUT' || t === 'SELECT' || t === 'TEXTAREA' || e.ctrlKey || e.altKey || e.metaKey) return;
    var act = {
      ' ': playPause, Enter: fromStart, ArrowLeft: function () { seekBy(-SEEK_STEP); }, ArrowRight: function () { seekBy(SEEK_STEP); },
      l: toggleLoop, L: toggleLoop, n: nextSong, N: nextSong, '+': function () { tempo(1); }, '=': function () { tempo(1); },
      '-': function () { tempo(-1); }, '_': function () { tempo(-1); }
    }[e.key];
    if (!act) return;
    e.preventDefault();
    // A focused button would take Space or Enter as its own press as well.
    if (t === 'BUTTON') e.target.blur();
    C.note('key ' + (e.key === ' ' ? 'Space' : e.key));
    act();
  });
})();
