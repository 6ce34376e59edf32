// The show's own controls beside the transport, each only through the program's actions:
// a jump to a section or marker of the song (at the next bar, with a count when asked), the
// MIDI output that takes the songs' program changes, and the local-network session through
// which the band's phones follow the show.
(function () {
  'use strict';

  var host = window.Console;
  if (!host) return;
  var $ = host.$, note = host.note, send = host.send, state = host.state, element = host.element;

  // ---- jumps ---------------------------------------------------------------------------

  function song() { return host.songById(state.loadedId); }

  // Where the song's next bar starts after t: by its beat map, else by its tempo and metre.
  function nextBar(s, t) {
    var downs = (s.beatmap || []).filter(function (b) { return Number(b.beatNum) === 1; }).map(function (b) { return Number(b.time); });
    for (var i = 0; i < downs.length; ++i) if (downs[i] > t + 0.05) return downs[i];
    var bpm = Number(s.bpm) || 120, per = Number((s.timeSignature || [4])[0]) || 4, bar = per * 60 / bpm;
    var first = downs.length ? downs[downs.length - 1] : 0;
    return first + Math.max(1, Math.ceil((t + 0.05 - first) / bar)) * bar;
  }

  function places(s) {
    var out = [];
    (s.sections || []).forEach(function (x) { out.push({ name: String(x.name || x.type || 'section'), time: Number(x.startTime) || 0 }); });
    (s.markers || []).forEach(function (x) { out.push({ name: String(x.name || 'marker'), time: Number(x.time) || 0 }); });
    return out.sort(function (a, b) { return a.time - b.time; });
  }

  function ascii(text) { return /^[\x20-\x7e]*$/.test(text); }
  function base64Utf8(text) {
    var bytes = new TextEncoder().encode(text), bin = '';
    for (var i = 0; i < bytes.length; ++i) bin += String.fromCharCode(bytes[i]);
    return btoa(bin);
  }

  function jump(place) {
    var s = song();
    if (!s) return;
    if (!state.playing) { host.seek(Number(place.time.toFixed(3))); return; }
    var at = nextBar(s, state.position), count = $('jump-count').checked;
    if (count) {
      var sig = s.timeSignature || [4, 4];
      var keys = { bpm: host.bpmFieldValue($('tempo-bpm')) || Number(s.bpm) || 120, numerator: Number(sig[0]) || 4, denominator: Number(sig[1]) || 4,
                   countInBars: host.countBars() };
      if (ascii(place.name)) keys.sectionKey = place.name; else keys.sectionKeyB64 = base64Utf8(place.name);
      send('SET_COUNT_JUMP_TEMPO', keys);
    }
    note('jump to ' + place.name + ' at ' + place.time.toFixed(3) + ' from ' + at.toFixed(3) + (count ? ' with a count' : ''));
    armed = { at: at, target: place.time, last: state.position };
    send('SET_BOUNDARY_SEEK_CHAIN', { saltos: [{ disparo: at, destino: place.time, cuenta: count, clic: false }] });
  }

  // The program carries the jump out on the audio thread and says nothing of it: the running
  // report shows it, the position coming from before the bar (or just past it: a report may
  // catch the music a block beyond the bar before the count takes over, and the count's own
  // reports may say the music stands) to the landing.
  var armed = null;
  function followJump() {
    if (!armed || state.counting) return;
    var p = state.position, was = armed.last;
    if (!state.playing) {
      // Stopped away from the jump: it will not come.
      if (p < armed.at - 0.05 || p > armed.at + 0.5) armed = null;
      return;
    }
    armed.last = p;
    if (was < armed.at + 0.5 && Math.abs(was - armed.target) > 0.3 && Math.abs(p - armed.target) < 0.5 && Math.abs(p - armed.at) > 0.3) {
      note('jumped to ' + armed.target.toFixed(2) + ' (shown at ' + p.toFixed(2) + ')');
      armed = null;
    } else if (p > armed.at + 0.5 && Math.abs(p - armed.target) >= 0.5) {
      note('no jump at ' + armed.at.toFixed(2));
      armed = null;
    }
  }

  function showPlaces() {
    var list = $('jumps');
    list.textContent = '';
    var s = song();
    if (!s) return;
    places(s).forEach(function (p, i) {
      var b = element('button', 'small', p.name + ' · ' + p.time.toFixed(1) + ' s');
      b.id = 'jump-' + i;
      b.addEventListener('click', function () { jump(p); });
      var li = element('li');
      li.appendChild(b);
      list.appendChild(li);
    });
  }

  // ---- MIDI ----------------------------------------------------------------------------

  var BUS = 'console';
  function midiChosen() {
    var port = $('midi-out').value, channel = Number($('midi-channel').value) || 1;
    var buses = {};
    buses[BUS] = { portId: port, channel: channel, enabled: !!port };
    note('midi output ' + (port || 'none') + ' channel ' + channel);
    send('SET_MIDI_BUSES', { buses: buses });
    send('SET_MIDI_MASTER', { enabled: !!port });
  }

  function onMidiList(m) {
    var select = $('midi-out'), was = select.value;
    select.textContent = '';
    select.appendChild(Object.assign(document.createElement('option'), { value: '', textContent: 'none' }));
    (m.devices || []).forEach(function (d) {
      select.appendChild(Object.assign(document.createElement('option'), { value: String(d.id), textContent: String(d.name || d.id) }));
    });
    select.value = was;
    if (select.value !== was) select.value = '';
    $('midi-status').textContent = (m.devices || []).length + ' MIDI output(s)';
  }

  // The song's program change ("midiProgram" in its entry), sent once it is loaded.
  function programChange(id) {
    var s = host.songById(id), program = s ? Number(s.midiProgram) : NaN;
    if (!$('midi-out').value || !(program >= 0 && program <= 127) || s.midiProgram === '' || s.midiProgram === null) return;
    note('program change ' + program + ' for ' + s.id);
    send('SEND_MIDI_CUE_NOW', { busId: BUS, messageType: 'PC', value: program, velocity: 0 });
  }

  // ---- the band's phones ---------------------------------------------------------------

  var waiting = {};
  function showWaiting() {
    var list = $('lan-waiting');
    list.textContent = '';
    Object.keys(waiting).forEach(function (id) {
      var c = waiting[id];
      var li = element('li', '', (c.clientName || 'a device') + (c.clientIp ? ' (' + c.clientIp + ')' : '') + ' wants to join ');
      [['let in', true], ['refuse', false]].forEach(function (b) {
        var button = element('button', 'small', b[0]);
        button.id = (b[1] ? 'lan-approve-' : 'lan-refuse-') + id;
        button.addEventListener('click', function () {
          delete waiting[id];
          note((b[1] ? 'let in ' : 'refused ') + (c.clientName || id));
          send('SESSION_APPROVE_CLIENT', { clientId: id, approved: b[1] });
          showWaiting();
        });
        li.appendChild(button);
      });
      list.appendChild(li);
    });
  }

  // The addresses phones can open: every one the program lists (one per network the machine
  // is on), or the single one of an older program; the loopback reaches no phone.
  function lanAddresses(m) {
    var listed = Array.isArray(m.lanAddresses) ? m.lanAddresses : [m.ip];
    return listed.map(String).filter(function (a) { return a && !/^127\./.test(a) && a !== '0.0.0.0' && a !== 'undefined'; });
  }

  function onServer(m) {
    var status = $('lan-status');
    var code = m.token ? ' with the code ' + m.token : '';
    var port = m.port || '?';
    var addresses = m.running ? lanAddresses(m) : [];
    status.textContent = '';
    if (!m.running) {
      status.textContent = 'not running';
    } else if (addresses.length) {
      status.appendChild(document.createTextNode('on: band members open '));
      addresses.forEach(function (a, i) {
        if (i) status.appendChild(document.createTextNode(' or '));
        var url = 'http://' + a + ':' + port;
        status.appendChild(Object.assign(document.createElement('a'), { href: url, textContent: url, target: '_blank', className: 'lan-address' }));
      });
      status.appendChild(document.createTextNode(code));
    } else {
      status.textContent = 'on, but this machine has no address on a network for the phones (connect it to the band\'s network, Wi-Fi or cable):'
        + ' only this machine reaches http://' + (m.ip || '127.0.0.1') + ':' + port + code;
    }
    $('lan-start').disabled = !!m.running;
    $('lan-stop').disabled = !m.running;
    note('band session ' + (m.running ? 'on at ' + (addresses.length ? addresses : [m.ip || '?']).map(function (a) { return a + ':' + port; }).join(', ') : 'off'));
    if (!m.running) { waiting = {}; showWaiting(); }
    // A new run (its own code) starts the count again.
    if (!m.running || m.token !== away.token) away = { count: 0, from: {}, token: m.token };
    showTurnedAway();
  }

  // Phones the program told the session is full, since it started: how many, and from where.
  var away = { count: 0, from: {}, token: '' };
  function showTurnedAway() {
    var line = $('lan-turned-away');
    if (!line) {
      line = element('p', 'error hidden');
      line.id = 'lan-turned-away';
      $('lan-status').parentNode.insertBefore(line, $('lan-status').nextSibling);
    }
    var from = Object.keys(away.from);
    line.textContent = away.count ? away.count + ' attempt(s) turned away, the session being full (' + (Number(away.most) || 16)
      + ' phones at most): ' + from.slice(0, 6).join(', ') + (from.length > 6 ? ' and ' + (from.length - 6) + ' more' : '')
      + '. Remove a phone to let another in.' : '';
    line.classList.toggle('hidden', !away.count);
  }
  function turnedAway(m) {
    // The program's own count of this run (its reports come a second apart at most).
    away.count = Number(m.turnedAway) > 0 ? Number(m.turnedAway) : away.count + 1;
    if (m.clientIp) away.from[String(m.clientIp)] = true;
    if (Number(m.capacity) > 0) away.most = Number(m.capacity);
    note('phones turned away: ' + away.count + ' (session full) from ' + (m.clientIp || '?'));
    showTurnedAway();
  }

  $('lan-start').addEventListener('click', function () { note('starting the band session'); send('SESSION_START_SERVER', { port: 8765, mode: 'teleprompter' }); });
  $('lan-stop').addEventListener('click', function () { note('stopping the band session'); send('SESSION_STOP_SERVER'); });
  $('lan-stop').disabled = true;
  $('midi-out').addEventListener('change', midiChosen);
  $('midi-channel').addEventListener('change', midiChosen);
  $('midi-refresh').addEventListener('click', function () { send('GET_MIDI_DEVICES'); });
  for (var ch = 1; ch <= 16; ++ch) $('midi-channel').appendChild(Object.assign(document.createElement('option'), { value: ch, textContent: ch }));

  host.on(function (kind, m) {
    if (kind === 'library') { showPlaces(); return; }
    if (kind === 'playback') { followJump(); return; }
    if (kind !== 'event') return;
    switch (m.action) {
      case 'BACKEND_READY': send('GET_MIDI_DEVICES'); break;
      case 'SESSION_LOADED': if (!m.error) { showPlaces(); programChange(m.songId); } break;
      case 'MIDI_DEVICES_LIST': onMidiList(m); break;
      case 'MIDI_BUS_DISCONNECTED': $('midi-status').textContent = 'MIDI output ' + (m.reason || 'gone'); break;
      case 'SESSION_SERVER_STATUS': onServer(m); break;
      case 'SESSION_CLIENT_REQUEST': waiting[m.clientId] = m; note('device waiting: ' + (m.clientName || m.clientId)); showWaiting(); break;
      case 'SESSION_CLIENT_CONNECTED': delete waiting[m.clientId]; note('device joined: ' + (m.clientName || m.clientId)); showWaiting(); break;
      case 'SESSION_CLIENT_DISCONNECTED': delete waiting[m.clientId]; showWaiting(); break;
      case 'SESSION_CLIENT_TURNED_AWAY': turnedAway(m); break;
    }
  });
})();
