// The start-up benchmark's page: it says FRONTEND_READY as a front end does and reports the
// BACKEND_READY that answers it with an action the program logs; that line ends the timing.
(function () {
  var juce = window.__JUCE__;
  var done = false;
  juce.backend.addEventListener('fromNative', function (m) {
    if (m.action !== 'BACKEND_READY' || done) return;
    done = true;
    juce.backend.emitEvent('toNative', { action: 'CX_STARTUP_READY' });
  });
  juce.backend.emitEvent('toNative', { action: 'FRONTEND_READY' });
  document.getElementById('estado').textContent = 'listo';
})();
