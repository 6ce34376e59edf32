// What the band's phones get from the console while the session runs: the song on stage and
// each of its sections as the program's running reports reach it (the song's title, key and
// tempo, the section's chart and the next one's), sent as any front end sends them; and the
// phones let in, by the names they chose, each with a button to take it out of the session.
//
// A song entry may carry its chart as "chordData" ({"blocks": [{"name", "chordLyrics",
// "performanceNote", "sectionIds"}]}): a section shows the first block linked to its "id", or
// else the first block of its name. Sections may carry "color".
(function () {
  'use strict';

  var host = window.Console;
  if (!host) return;
  var $ = host.$, send = host.send, note = host.note, state = host.state, element = host.element;

  var running = false;
  var fed = { song: '', index: -2 };

  function sectionsOf(song) {
    return (song.sections || []).filter(function (s) { return s && isFinite(Number(s.startTime)); })
      .slice().sort(function (a, b) { return Number(a.startTime) - Number(b.startTime); });
  }

  function chartOf(song, section) {
    var blocks = (song.chordData && Array.isArray(song.chordData.blocks)) ? song.chordData.blocks : [];
    var id = section.id !== undefined ? String(section.id) : '';
    var byId = id && blocks.filter(function (b) { return Array.isArray(b.sectionIds) && b.sectionIds.map(String).indexOf(id) >= 0; })[0];
    var name = String(section.name || '').toLowerCase();
    var block = byId || blocks.filter(function (b) { return name && String(b.name || '').toLowerCase() === name; })[0];
    return block || {};
  }

  // The section the song is in at t: the last that has started; -1 before the first.
  function indexAt(list, t) {
    var at = -1;
    list.forEach(function (s, i) { if (Number(s.startTime) <= t + 1e-6) at = i; });
    return at;
  }

  function payload(song, list, i) {
    var now = list[i] || null, next = list[i + 1] || null;
    var chart = now ? chartOf(song, now) : {}, nextChart = next ? chartOf(song, next) : {};
    var p = { songTitle: String(song.name || song.id), sectionName: now ? String(now.name || now.type || '') : '',
              sectionType: now ? String(now.type || '') : '', chordLyrics: String(chart.chordLyrics || '') };
    if (Number(song.bpm) > 0) p.bpm = Number(song.bpm);
    if (song.key) p.songKey = String(song.key);
    if (now && now.color) p.sectionColor = String(now.color);
    if (chart.performanceNote) p.sectionNotes = String(chart.performanceNote);
    if (next) { p.nextSectionName = String(next.name || next.type || ''); p.nextChordLyrics = String(nextChart.chordLyrics || ''); }
    return p;
  }

  // Called on every running report and on every change of song or session: sends only when
  // the section (or the song) is another than the phones were last given.
  function feed(again) {
    if (!running) return;
    var song = host.songById(state.loadedId);
    if (!song) return;
    var list = sectionsOf(song), t = state.counting ? 0 : Number(state.position) || 0;
    var i = indexAt(list, t);
    var newSong = fed.song !== song.id;
    if (!again && !newSong && fed.index === i) return;
    if (again || newSong) {
      var transport = { songTitle: String(song.name || song.id) };
      if (Number(song.bpm) > 0) transport.bpm = Number(song.bpm);
      send('SESSION_BROADCAST_TRANSPORT', { payload: transport });
    }
    fed = { song: song.id, index: i };
    send('SESSION_BROADCAST_SECTION', { payload: payload(song, list, i) });
    note('phones shown ' + (song.name || song.id) + ' · ' + (i >= 0 ? String(list[i].name || list[i].type || '') : 'before the first section')
         + ' at ' + t.toFixed(2) + ' s');
  }

  // ---- the phones let in -----------------------------------------------------------------

  var joined = {}, asked = {};
  var list = element('ul');
  list.id = 'lan-joined';
  var waitingList = $('lan-waiting');
  if (waitingList && waitingList.parentNode) waitingList.parentNode.insertBefore(list, waitingList.nextSibling);

  function showJoined() {
    list.textContent = '';
    Object.keys(joined).forEach(function (id) {
      var c = joined[id];
      var li = element('li', '', (c.clientName || 'a device') + ' is following' + (c.back ? ' (came back by itself) ' : ' '));
      var button = element('button', 'small', 'remove');
      button.id = 'lan-kick-' + id;
      button.addEventListener('click', function () {
        delete joined[id];
        note('removed ' + (c.clientName || id));
        send('SESSION_KICK_CLIENT', { clientId: id });
        showJoined();
      });
      li.appendChild(button);
      list.appendChild(li);
    });
  }

  host.on(function (kind, m) {
    if (kind === 'playback') { feed(false); return; }
    if (kind !== 'event') return;
    switch (m.action) {
      case 'SESSION_SERVER_STATUS':
        running = !!m.running;
        fed = { song: '', index: -2 };
        if (!running) { joined = {}; asked = {}; showJoined(); }
        feed(true);
        break;
      case 'SESSION_LOADED': if (!m.error) feed(true); break;
      case 'SESSION_CLIENT_REQUEST': asked[m.clientId] = true; break;
      case 'SESSION_CLIENT_CONNECTED':
        // Let in without being asked: a phone let in before in this session, come back.
        joined[m.clientId] = { clientName: m.clientName, back: !asked[m.clientId] };
        delete asked[m.clientId];
        if (joined[m.clientId].back) note('phone back by itself: ' + (m.clientName || m.clientId));
        showJoined();
        break;
      case 'SESSION_CLIENT_DISCONNECTED': delete joined[m.clientId]; delete asked[m.clientId]; showJoined(); break;
    }
  });
})();
