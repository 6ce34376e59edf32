// The output chooser: driver, device, sample rate, buffer size and the outputs of the click
// and the guide. Every choice goes to the program as its own command; what the selects show
// is always the program's answer ("AUDIO_DEVICES_LIST"), so a refused choice snaps back and
// its "AUDIO_CONFIG_ERROR" is shown beside it, in English with what to do. A driver, device,
// rate or buffer change reopens the output, which stops the sound (and the program refuses a
// buffer change while the song sounds): while the song plays the page asks first, and the
// change is made now (but the buffer's), once the song stands, or not at all.
(function () {
  'use strict';

  var C = window.Console;
  if (!C) return;
  var $ = function (id) { return document.getElementById(id); };
  var last = null;

  function fill(select, values, current, label) {
    select.textContent = '';
    var seen = false;
    (values || []).forEach(function (v) {
      var o = document.createElement('option');
      o.value = String(v);
      o.textContent = label ? label(v) : String(v);
      if (String(v) === String(current)) { o.selected = true; seen = true; }
      select.appendChild(o);
    });
    // What the program runs on is shown even when it is not among the offered values.
    if (!seen && current !== undefined && current !== '') {
      var o = document.createElement('option');
      o.value = String(current);
      o.textContent = (label ? label(current) : String(current));
      o.selected = true;
      select.insertBefore(o, select.firstChild);
    }
  }

  // Output pairs of the device: "1-2", "3-4", ... as first channel indices.
  function pairs(count) {
    var out = [];
    for (var i = 0; i + 1 < Math.max(2, count); i += 2) out.push(i);
    return out;
  }

  var cuesAsked = -1;   // the first output of the pair asked for the click and the guide
  var cuesHeard = -1;   // the first output the program says the click is on now

  function onList(m) {
    last = m;
    fill($('out-driver'), m.drivers, m.currentDriver);
    fill($('out-device'), m.devices, m.currentDevice);
    fill($('out-rate'), m.sampleRates, m.currentSampleRate, function (r) { return Number(r) + ' Hz'; });
    fill($('out-buffer'), m.bufferSizes, m.currentBufferSize, function (b) { return b + ' samples'; });
    // The pair shown is the one the program reports the click on ("BUS_ROUTING_CHANGED"), else
    // the one asked for, said to be missing when the device now open has no such outputs.
    var outputs = Number(m.maxOutputChannels) || 2, asked = cuesHeard >= 0 ? cuesHeard : (cuesAsked >= 0 ? cuesAsked : 0);
    fill($('out-cues'), pairs(outputs), asked, function (i) {
      return (Number(i) + 1) + '-' + (Number(i) + 2) + (Number(i) + 1 < outputs ? '' : ' (not on this device)');
    });
    $('out-status').textContent = 'playing on ' + (m.currentDriver || '?') + ' · ' + (m.currentDevice || 'no device') + ' · '
      + (m.currentSampleRate || '?') + ' Hz · ' + (m.currentBufferSize || '?') + ' samples';
    C.note('output is ' + (m.currentDriver || '?') + ' / ' + (m.currentDevice || 'no device') + ' at ' + (m.currentSampleRate || '?')
           + ' Hz, buffer ' + (m.currentBufferSize || '?'));
  }

  function onError(m) {
    var e = $('out-error');
    e.textContent = window.ConsoleErrors ? window.ConsoleErrors.sentence(m.operation || 'audio', m.error) : (m.operation || 'audio') + ': ' + (m.error || 'refused');
    e.classList.remove('hidden');
  }

  function choose(action, keys, what) {
    $('out-error').classList.add('hidden');
    C.note('asking for ' + what);
    C.send(action, keys);
  }

  // ---- a change that would stop the sound ------------------------------------------------

  var held = null;      // {action, keys, what} waiting for the person's answer
  var whenStopped = null;
  function sounding() { return C.state.playing || C.state.counting; }

  function showList() { if (last) onList(last); }

  // onlyStopped: the program makes this change only while nothing sounds (the buffer), so
  // there is no "now" to offer.
  function reopen(action, keys, what, onlyStopped) {
    if (!sounding()) { choose(action, keys, what); return; }
    held = { action: action, keys: keys, what: what };
    whenStopped = null;
    var change = 'changing the ' + what.split(' ')[0] + ' to ' + what.slice(what.indexOf(' ') + 1);
    $('out-confirm-text').textContent = onlyStopped ? 'The song is playing: the program makes ' + change + ' only once nothing sounds.'
                                                    : 'The song is playing: ' + change + ' stops the sound for a moment.';
    $('out-confirm-now').classList.toggle('hidden', !!onlyStopped);
    $('out-confirm').classList.remove('hidden');
    C.note('asks before ' + what + ' while playing');
    // The selects go on showing what the program runs on until the change is made.
    showList();
  }

  function answer(how) {
    var h = held;
    held = null;
    $('out-confirm').classList.add('hidden');
    if (!h) return;
    if (how === 'now') choose(h.action, h.keys, h.what);
    else if (how === 'wait') { whenStopped = h; C.note('will ask for ' + h.what + ' once stopped'); $('out-status').textContent += ' · ' + h.what + ' once stopped'; }
    else C.note('kept the output, no ' + h.what);
  }
  $('out-confirm-now').addEventListener('click', function () { answer('now'); });
  $('out-confirm-wait').addEventListener('click', function () { answer('wait'); });
  $('out-confirm-keep').addEventListener('click', function () { answer('keep'); });

  $('out-driver').addEventListener('change', function () {
    reopen('SET_AUDIO_DRIVER', { driver: this.value }, 'driver ' + this.value);
  });
  $('out-device').addEventListener('change', function () {
    reopen('SET_AUDIO_DEVICE', { device: this.value }, 'device ' + this.value);
  });
  $('out-rate').addEventListener('change', function () {
    reopen('SET_SAMPLE_RATE', { sampleRate: Number(this.value) }, 'rate ' + this.value);
  });
  $('out-buffer').addEventListener('change', function () {
    reopen('SET_BUFFER_SIZE', { bufferSize: parseInt(this.value, 10) }, 'buffer ' + this.value, true);
  });
  // The click and the spoken guide (the count with them) to their own pair, for in-ear mixes.
  $('out-cues').addEventListener('change', function () {
    var first = parseInt(this.value, 10) || 0;
    cuesAsked = first;
    var route = { mode: 'STEREO', channels: [first, first + 1] };
    choose('SET_BUS_ROUTING', { routing: { click: route, guide: route } }, 'click and guide on ' + (first + 1) + '-' + (first + 2));
  });

  // The program moves what no longer fits the device to 1-2, and back when it fits again.
  function onRouting(m) {
    var click = m.routing && m.routing.click;
    if (click && click.channels && click.channels.length) cuesHeard = Number(click.channels[0]) || 0;
    if ((m.moved || []).length) C.note('the program moved ' + m.moved.join(', ') + ' to fit ' + (m.device || 'the device'));
    showList();
  }

  C.on(function (kind, m) {
    if (kind === 'playback' && whenStopped && !sounding()) {
      var h = whenStopped;
      whenStopped = null;
      choose(h.action, h.keys, h.what);
      return;
    }
    if (kind !== 'event') return;
    if (m.action === 'AUDIO_DEVICES_LIST') onList(m);
    else if (m.action === 'AUDIO_CONFIG_ERROR') onError(m);
    else if (m.action === 'BUS_ROUTING_CHANGED') onRouting(m);
  });
  window.currentOutput = function () { return last; };
})();
