// The count-in switch. The program keeps its own count-in setting across runs; the page says
// what the switch shows as soon as the program is up, so a plain Play never counts in unless
// the person turned the count-in on here (or pressed "Play + count-in").
(function () {
  'use strict';

  var C = window.Console;
  if (!C) return;
  var box = document.getElementById('count-on');

  function tell() { C.send('SET_COUNT_IN', { enabled: box.checked }); }

  box.addEventListener('change', function () {
    C.note('count-in ' + (box.checked ? 'on' : 'off'));
    tell();
  });
  C.on(function (kind, m) { if (kind === 'event' && m.action === 'BACKEND_READY') tell(); });
  window.countInAsked = function () { return box.checked; };
})();
