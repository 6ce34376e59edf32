// The built-in chord reader in a real browser (Debian's chromium, headless, driven over its
// DevTools protocol) in a phone's portrait view: the code page's form leads to the reader,
// which asks for the phone's name, joins over WebSocket under it with a device id of its own,
// waits for approval and draws the section the host broadcasts. Long lyric lines wrap between
// words with their chords over the right syllables, and every text on the page is readable
// (a contrast of at least 4.5:1 against what lies behind it).
'use strict';
const { test } = require('node:test');
const assert = require('node:assert');
const { freePort, Peer } = require('./support');
const { Browser, sleep } = require('./browser');

const chromiumPath = process.argv[process.argv.indexOf('--chromium') + 1];

// Every element with text of its own that is shown: its contrast, with the opacities and
// backgrounds of everything around it taken in. The ones below 4.5:1.
const LOW_CONTRAST = `(function(){
  function rgb(s){var m=/rgba?\\(([^)]+)\\)/.exec(s);if(!m)return null;var p=m[1].split(',').map(Number);return{r:p[0],g:p[1],b:p[2],a:p.length>3?p[3]:1};}
  function mix(f,b,a){return{r:f.r*a+b.r*(1-a),g:f.g*a+b.g*(1-a),b:f.b*a+b.b*(1-a)};}
  function lum(c){var k=[0.2126,0.7152,0.0722];return['r','g','b'].reduce(function(s,n,i){var v=c[n]/255;return s+k[i]*(v<=0.03928?v/12.92:Math.pow((v+0.055)/1.055,2.4));},0);}
  var low=[];
  document.querySelectorAll('body *').forEach(function(el){
    var own=[].some.call(el.childNodes,function(n){return n.nodeType===3&&n.textContent.trim();});
    var r=el.getBoundingClientRect();
    if(!own||!r.width||!r.height||el.closest('[aria-hidden=true]'))return;
    var chain=[];for(var e=el;e;e=e.parentElement)chain.unshift(e);
    var back={r:255,g:255,b:255},alpha=1;
    chain.forEach(function(e){var s=getComputedStyle(e),b=rgb(s.backgroundColor);alpha*=Number(s.opacity);if(b&&b.a>0)back=mix(b,back,b.a);});
    var f=rgb(getComputedStyle(el).color),front=mix(f,back,f.a*alpha);
    var a=lum(front),b=lum(back),ratio=(Math.max(a,b)+0.05)/(Math.min(a,b)+0.05);
    if(ratio<4.5)low.push((el.id||el.className||el.tagName)+' '+ratio.toFixed(2));
  });
  return JSON.stringify(low);
})()`;

// A lyric line of 72 characters and the chords over chosen syllables (by their column).
const LYRIC = 'Cuando la noche cae sobre la ciudad y las luces se encienden una por una';
const CHORDS_AT = [['G', 0], ['D', 12], ['Em7', 29], ['C', 44], ['Am', 55], ['D/F#', 66]];

test('a phone types the code, names itself, joins as a reader and draws the broadcast section', async () => {
  assert.strictEqual(LYRIC.length, 72);
  let chordLine = '';
  for (const [c, at] of CHORDS_AT) chordLine = chordLine.padEnd(at, ' ') + c;

  const peer = new Peer();
  const port = await freePort();
  peer.send({ do: 'start', port });
  let browser = null;
  try {
    const status = await peer.waitFor((m) => m.action === 'SESSION_SERVER_STATUS', 15000);
    browser = await Browser.launch(chromiumPath);
    const tab = await browser.phone();
    await tab.call('Page.navigate', { url: `http://127.0.0.1:${port}/` });
    await tab.until("!!document.querySelector('form input[name=token]')", true);

    await tab.run(`document.querySelector('input[name=token]').value='${status.token.toLowerCase()}';document.querySelector('form').submit();1`);
    await tab.until('document.title', 'Corvantix — Acordes');
    await tab.until("document.getElementById('status').textContent", 'Sin unirse');
    await tab.value("document.getElementById('name').value='Guitarra';document.getElementById('nameForm').requestSubmit();1");
    await tab.until("document.getElementById('status').textContent", 'Esperando aprobación');

    const request = await peer.waitFor((m) => m.action === 'SESSION_CLIENT_REQUEST' && m.clientName === 'Guitarra', 15000);
    assert.strictEqual(request.requestedRole, 'viewer');
    assert.match(request.deviceId, /^[0-9a-f]{32}$/);
    assert.strictEqual(await tab.value("localStorage.getItem('corvantix.dispositivo')"), request.deviceId);
    peer.send({ do: 'approve', clientId: request.clientId });
    await tab.until("document.getElementById('status').textContent", 'Conectado');
    peer.send({ do: 'broadcast', text: JSON.stringify({ type: 'SECTION', data: {
      songTitle: 'Luz', sectionName: 'Coro', sectionType: 'chorus', songKey: 'G', bpm: 120, sectionNotes: 'Suave',
      chordLyrics: `G D Em - Repetir dos veces\n\n${chordLine}\n${LYRIC}\nLa luz que <b>brilla</b>`,
      nextSectionName: 'Puente', nextChordLyrics: `${chordLine}\n${LYRIC}` } }) });

    await tab.until("document.getElementById('secName').textContent", 'Coro');
    assert.strictEqual(await tab.value("document.getElementById('title').textContent"), 'Luz');
    assert.strictEqual(await tab.value("document.getElementById('bpmVal').textContent"), '120');
    assert.strictEqual(await tab.value("document.querySelectorAll('#sheet > .chord-line .chord-token').length"), 3);
    assert.strictEqual(await tab.value("document.querySelectorAll('#sheet > .chord-line .annot').length"), 3);
    assert.strictEqual(await tab.value("document.querySelectorAll('#sheet b').length"), 0); // text, never markup
    assert.strictEqual(await tab.value("getComputedStyle(document.getElementById('waiting')).display"), 'none');
    assert.strictEqual(await tab.value("document.getElementById('nextName').textContent"), 'Siguiente: Puente');

    // Nothing runs off the 390 px screen: the long line wraps, only between words, and each
    // chord stands over the syllable it was written over.
    const layout = JSON.parse(await tab.value(`JSON.stringify((function(){
      var main=document.querySelector('main'),pair=document.querySelector('#sheet .pair'),right=main.getBoundingClientRect().right;
      var words=[].slice.call(pair.querySelectorAll('.word'));
      var rows={};words.forEach(function(w){rows[Math.round(w.getBoundingClientRect().top)]=true;});
      var chords=[].slice.call(pair.querySelectorAll('.piece')).filter(function(p){return p.firstChild.querySelector('.chord-token');}).map(function(p){
        var top=p.firstChild.getBoundingClientRect(),bottom=p.lastChild.getBoundingClientRect();
        return{chord:p.firstChild.textContent,under:p.lastChild.textContent,dx:Math.abs(top.left-bottom.left)};});
      return{scroll:document.documentElement.scrollWidth,mainScroll:main.scrollWidth,mainWidth:main.clientWidth,
        lines:Object.keys(rows).length,outside:words.filter(function(w){return w.getBoundingClientRect().right>right+0.5;}).length,
        words:words.map(function(w){return [].map.call(w.children,function(p){return p.lastChild.textContent;}).join('').replace(/\u00a0/g,'').trim();}),
        chords:chords};})())`));
    assert.ok(layout.scroll <= 390 && layout.mainScroll <= layout.mainWidth, JSON.stringify(layout));
    assert.ok(layout.lines >= 2, JSON.stringify(layout));
    assert.strictEqual(layout.outside, 0, JSON.stringify(layout));
    assert.deepStrictEqual(layout.chords.map((c) => c.chord), CHORDS_AT.map(([c]) => c));
    layout.chords.forEach((c, i) => {
      assert.ok(LYRIC.slice(CHORDS_AT[i][1]).startsWith(c.under.trimEnd().replace(/\u00a0/g, '')), JSON.stringify(c));
      assert.ok(c.dx < 0.5, JSON.stringify(c));
    });
    // The lyric under each group that never parts is one whole word: the lyric's words in order.
    assert.deepStrictEqual(layout.words.filter(Boolean), LYRIC.split(' '));

    assert.strictEqual(await tab.value(LOW_CONTRAST), '[]');
    // The notice a refused phone shows too; it asks no more.
    peer.send({ do: 'approve', clientId: request.clientId, approved: false });
    await tab.until("document.getElementById('status').textContent", 'Rechazado');
    assert.strictEqual(await tab.value(LOW_CONTRAST), '[]');
    await sleep(4000);
    assert.strictEqual(peer.events.filter((m) => m.action === 'SESSION_CLIENT_REQUEST').length, 1);
    tab.close();
  } finally {
    if (browser) await browser.close();
    await peer.quit();
  }
});
