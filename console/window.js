// The frameless window's own chrome: the header is the drag area (a double click zooms) and
// its buttons minimise, zoom and close through the program's window commands. Close asks the
// program, which asks the page again before it quits.
(function () {
  'use strict';

  var C = window.Console;
  if (!C) return;
  var header = document.querySelector('header');

  function button(id, action) {
    document.getElementById(id).addEventListener('click', function () { C.note('window ' + action); C.send(action); });
  }
  button('window-minimize', 'WINDOW_MINIMIZE');
  button('window-zoom', 'WINDOW_TOGGLE_MAXIMIZE');
  button('window-close', 'WINDOW_CLOSE');

  function onChrome(e) { return e.target.closest && e.target.closest('button, input, select, a'); }

  header.addEventListener('mousedown', function (e) {
    if (e.button !== 0 || e.detail > 1 || onChrome(e)) return;
    C.send('WINDOW_BEGIN_DRAG');
  });
  header.addEventListener('dblclick', function (e) {
    if (onChrome(e)) return;
    C.send('WINDOW_TOGGLE_MAXIMIZE');
  });
})();
