// The program's errors in plain English, with what to do where that helps; the program's own
// words stay beside them, so they can still be looked up in its log.
(function (global) {
  'use strict';

  var OPERATIONS = {
    setAudioDriver: 'driver', setAudioDevice: 'device', setSampleRate: 'sample rate', setDeviceBufferSize: 'buffer size',
    setBufferSize: 'buffer size', setBusRouting: 'click and guide outputs'
  };

  // [pattern, text (or a function of the match and the context), hint (likewise)].
  var KNOWN = [
    [/^audio-sonando$/, 'it cannot change while the song plays', 'stop the song first, then choose again'],
    [/^'([^']*)' no tiene ninguna salida$/, function (m) { return 'the ' + m[1] + ' driver has no output to play on'; },
      function (m) {
        return /jack/i.test(m[1]) ? 'start the JACK server (jackd, or qjackctl) and press refresh'
          : 'check that the sound card is connected and that no other program holds it, then press refresh';
      }],
    [/^no se abrio ninguna salida$/, 'no output could be opened', 'check that the device is connected and free, then press refresh'],
    [/^Routing requiere (\d+) canales pero el dispositivo solo tiene (\d+)/,
      function (m) { return 'that needs ' + m[1] + ' outputs, and the device has ' + m[2]; },
      'choose a pair the device has, or a device with more outputs'],
    [/^sin-espacio/, 'the disk is full', 'free some space on the disk'],
    [/^write_failed$/, 'the file could not be written', 'check that the storage folder can be written'],
    [/^storage_root_unavailable$/, 'the storage folder is not there', 'check that its disk is connected'],
    [/^handler-fallo: /, 'the program failed while doing it', 'try again; if it keeps failing, the log says more'],
    [/^json-rechazado: /, 'the program refused the request as malformed', '']
  ];

  function explain(operation, error) {
    var raw = String(error || '');
    var what = OPERATIONS[operation] || String(operation || '');
    for (var i = 0; i < KNOWN.length; ++i) {
      var m = KNOWN[i][0].exec(raw);
      if (!m) continue;
      var text = typeof KNOWN[i][1] === 'function' ? KNOWN[i][1](m) : KNOWN[i][1];
      var hint = typeof KNOWN[i][2] === 'function' ? KNOWN[i][2](m) : KNOWN[i][2];
      return { what: what, text: text, hint: hint, code: raw };
    }
    return { what: what, text: raw ? 'the program refused it' : 'refused', hint: '', code: raw };
  }

  // "buffer size: it cannot change while the song plays. Stop the song first… (audio-sonando)"
  function sentence(operation, error) {
    var e = explain(operation, error);
    var hint = e.hint ? '. ' + e.hint.charAt(0).toUpperCase() + e.hint.slice(1) : '';
    return (e.what ? e.what + ': ' : '') + e.text + hint + (e.code ? ' (' + e.code + ')' : '');
  }

  global.ConsoleErrors = { explain: explain, sentence: sentence };
  if (typeof module !== 'undefined' && module.exports) module.exports = global.ConsoleErrors;
})(typeof window !== 'undefined' ? window : this);
