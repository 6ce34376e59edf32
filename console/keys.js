// The keys of the console, as its help list on the page says, in every state of the transport
// and whatever control was touched last. Only a field one types into keeps its keys (Escape
// leaves it, so the keys are the page's again).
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

  // While the song sounds or counts in the engine refuses a second play: it is stopped first,
  // and once the program reports it standing, taken to the start and played.
  var restart = false;
  function fromStart() {
    var s = C.state;
    if (s.playing || s.counting) {
      restart = true;
      $('stop').click();
      return;
    }
    restart = false;
    s.position = 0;
    s.ended = false;
    $('play').click();
  }
  C.on(function (kind) {
    if (kind !== 'playback' || !restart || C.state.playing || C.state.counting) return;
    restart = false;
    C.seek(0);
    fromStart();
  });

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

  // Inputs that take typed text; a fader, a check box or a button does not.
  var TYPED = { text: true, number: true, search: true, email: true, password: true, url: true, tel: true };
  function typedInto(el) {
    if (!el) return false;
    if (el.isContentEditable || el.tagName === 'TEXTAREA') return true;
    return el.tagName === 'INPUT' && TYPED[String(el.type || 'text').toLowerCase()] === true;
  }

  var OWN_KEYS = { BUTTON: true, SELECT: true, A: true, SUMMARY: true };
  // How the focus came where it is: the web view marks a button clicked with the mouse as
  // ":focus-visible" too, so the page keeps its own account. Tab moves it by the keyboard; a
  // press of the mouse (or a touch) by the pointer.
  var byKeyboard = false;
  function keyboardFocused(el) {
    if (!byKeyboard) return false;
    try { return el.matches(':focus-visible'); } catch (err) { return true; }
  }
  ['mousedown', 'pointerdown', 'touchstart'].forEach(function (type) {
    document.addEventListener(type, function () { byKeyboard = false; }, true);
  });

  document.addEventListener('keydown', function (e) {
    var el = e.target && e.target.nodeType === 1 ? e.target : null;
    if (e.key === 'Tab') { byKeyboard = true; return; }
    if (e.ctrlKey || e.altKey || e.metaKey) return;
    if (typedInto(el)) {
      if (e.key === 'Escape') el.blur();
      return;
    }
    var act = {
      ' ': playPause, Enter: fromStart, ArrowLeft: function () { seekBy(-SEEK_STEP); }, ArrowRight: function () { seekBy(SEEK_STEP); },
      l: toggleLoop, L: toggleLoop, n: nextSong, N: nextSong, '+': function () { tempo(1); }, '=': function () { tempo(1); },
      '-': function () { tempo(-1); }, '_': function () { tempo(-1); }
    }[e.key];
    if (!act) return;
    // A control reached with Tab takes Enter and Space as its own (Save after its fields, say);
    // one the mouse left focused does not: Space plays and pauses whatever was clicked last.
    if ((e.key === 'Enter' || e.key === ' ') && el && OWN_KEYS[el.tagName] && keyboardFocused(el)) return;
    e.preventDefault();
    // A focused button, box, fader or list would take the key as its own as well (a button's
    // Space presses it on release).
    if (el && el !== document.body && typeof el.blur === 'function') el.blur();
    C.note('key ' + (e.key === ' ' ? 'Space' : e.key));
    act();
  });
})();
