/*
 * Builds the web page on which a phone follows the chords of a session, as one HTML document with
 * its style and script inline. The text is held in two constants that are cut inside a script
 * string, and chordViewerDocument puts the access code between them. In the browser the script
 * opens a WebSocket to the host and port the page came from, passes the code as its token and
 * identifies the phone. From then on the host's messages drive it: they move the page from one
 * phase to another, and the sections they carry are drawn as chord sheets.
 */
#include "net/session/ChordViewerPage.h"

namespace corvantix::net
{
namespace
{
// The document before the code: markup, style and the script up to its TOKEN constant.
constexpr const char* firstHalf = R"CXV(<!DOCTYPE html>
<html lang="es"><head><meta charset="utf-8">
<meta name="viewport" content="width=device-width,initial-scale=1,user-scalable=yes">
<title>Corvantix — Acordes</title>
<style>
html,body{margin:0;height:100%;overflow:hidden;background:#0a0a0a;color:#e5e5e5;font-family:system-ui,-apple-system,"Segoe UI",Roboto,sans-serif}
#app{display:flex;flex-direction:column;height:100%}
header{display:flex;flex-wrap:wrap;align-items:center;gap:6px 12px;padding:10px 14px;background:#111;border-bottom:1px solid #333}
#title{flex:1;min-width:40%;font-weight:600;white-space:nowrap;overflow:hidden;text-overflow:ellipsis}
.meta{color:#a3a3a3;font-size:.9rem}.meta b{color:#e5e5e5}
.conn{display:flex;align-items:center;gap:6px;font-size:.85rem;color:#a3a3a3}
#dot{width:8px;height:8px;border-radius:50%;background:#ef4444}
main{flex:1;overflow-y:auto;overflow-x:hidden;padding:16px}
#waiting{text-align:center;margin-top:18vh;color:#a3a3a3}
#waiting .note{font-size:4rem;color:#a3a3a3}
#notice{margin:0 0 14px;padding:10px 12px;border-radius:8px;background:#1c1c1c;border-left:3px solid #ef4444;color:#e5e5e5}
#notice p{margin:0 0 8px}#notice p:last-child{margin-bottom:0}
form.ask{display:flex;flex-wrap:wrap;gap:8px;margin-top:8px}
form.ask input{flex:1;min-width:8em;font-size:1.1rem;padding:8px 10px;border-radius:8px;border:1px solid #525252;background:#0a0a0a;color:#e5e5e5}
#code{font-family:ui-monospace,Menlo,Consolas,monospace;letter-spacing:.3em;text-transform:uppercase}
button{background:#2563eb;color:#fff;border:0;border-radius:8px;padding:9px 14px;font-size:1rem}
.badge{display:flex;align-items:center;gap:8px;margin-bottom:10px}
#badgeColor{width:12px;height:12px;border-radius:2px;background:#666}
#secName{font-weight:700;text-transform:uppercase}
#secType{font-size:.75rem;color:#a3a3a3}
#notes{color:#f59e0b;font-style:italic;background:rgba(245,158,11,.08);border-left:3px solid #f59e0b;padding:6px 10px;margin:8px 0}
.sheet{font-family:ui-monospace,Menlo,Consolas,monospace;white-space:pre-wrap;overflow-wrap:anywhere}
.chord-line{font-weight:700;color:#3b82f6;font-size:clamp(1.1rem,4vw,1.6rem)}
.lyric-line{color:#e5e5e5;font-size:clamp(0.9rem,3vw,1.1rem)}
.pair{white-space:normal}
.word{display:inline-block;white-space:nowrap;vertical-align:top}
.piece{display:inline-flex;flex-direction:column;vertical-align:top}
.piece>span{white-space:pre}
.piece>.chord-line{padding-right:.3em}
.chord-token{font-weight:700;color:#3b82f6}
.deco{font-weight:400;color:#e5e5e5}
.annot{font-weight:400;color:#e5e5e5;font-size:clamp(0.9rem,3vw,1.1rem)}
.indication{color:#f59e0b;font-style:italic;font-weight:400}
#next{border-top:1px solid #333;margin-top:18px;padding-top:10px}
#nextName{font-size:.75rem;color:#a3a3a3;text-transform:uppercase;margin-bottom:6px}
#nextSheet{font-size:.85em}
#nextSheet .chord-line,#nextSheet .chord-token{color:#60a5fa}
#nextSheet .lyric-line,#nextSheet .deco,#nextSheet .annot{color:#a3a3a3}
.hidden{display:none!important}
</style></head><body><div id="app">
<header><div id="title">Esperando cancion...</div>
<div id="key" class="meta hidden">Key: <b id="keyVal"></b></div>
<div id="bpm" class="meta hidden">BPM: <b id="bpmVal"></b></div>
<div class="conn"><span id="dot"></span><span id="status">Conectando</span></div></header>
<main>
<div id="notice" class="hidden"><p id="noticeText"></p>
<form id="nameForm" class="ask hidden"><input id="name" maxlength="48" autocomplete="off" aria-label="Nombre de este teléfono" placeholder="Ej.: Batería"><button type="submit">Unirme</button></form>
<form id="codeForm" class="ask hidden" method="GET" action="/"><input id="code" name="token" maxlength="6" autocomplete="off" autocorrect="off" spellcheck="false" autocapitalize="characters" aria-label="Código"><button type="submit">Entrar</button></form>
<button id="again" class="hidden" type="button">Pedir de nuevo</button></div>
<div id="waiting"><div class="note" aria-hidden="true">&#x1F3B5;</div><p>Esperando datos de la sesion...</p><p id="waitHint">Inicia la reproduccion en el host.</p></div>
<div id="section" class="hidden">
<div class="badge"><span id="badgeColor"></span><span id="secName"></span><span id="secType"></span></div>
<div id="notes" class="hidden"></div>
<div id="sheet" class="sheet"></div>
<div id="next" class="hidden"><div id="nextName"></div><div id="nextSheet" class="sheet"></div></div>
</div>
</main></div>
<script>
(function(){
var TOKEN=')CXV";

// The rest: the reader's connection, its watchdog and the chord-sheet drawing.
constexpr const char* secondHalf = R"CXV(';
function $(id){return document.getElementById(id);}
function show(el,on){if(on){el.classList.remove('hidden');}else{el.classList.add('hidden');}}
var SEP=/^[-–—|→>\/]+$/;
var REP=/^(?:[xX]\d{1,2}|\d{1,2}[xX])$/;
var CHORD=/^[A-G][#b♯♭]?(?:maj|min|m|dim|aug|sus|add|°|ø|\+|M)?(?:\d{0,2})(?:(?:maj|min|m|dim|aug|sus|add|°|ø|\+|M)?\d{0,2})*(?:[#b♯♭]\d{1,2})*(?:\((?:maj|min|m|dim|aug|sus|add|omit|no)?[#b♯♭]?[+-]?\d{1,2}\))*(?:\/[A-G][#b♯♭]?)?$/;
function isChord(t){return t.length<=20&&CHORD.test(t);}
function inner(t,lead,trail){
  if(REP.test(t))return{k:'repetition',lead:lead,core:t,trail:trail};
  if(isChord(t))return{k:'chord',lead:lead,core:t,trail:trail};
  return null;
}
function tokenKind(t){
  if(!t)return{k:'other'};
  if(SEP.test(t))return{k:'separator',lead:'',core:t,trail:''};
  if(REP.test(t))return{k:'repetition',lead:'',core:t,trail:''};
  if(isChord(t))return{k:'chord',lead:'',core:t,trail:''};
  var m=/^([\/|]*)([\s\S]*?)([\/|]*)$/.exec(t);
  var lead=m[1],rest=m[2],trail=m[3],r;
  if((lead||trail)&&(r=inner(rest,lead,trail)))return r;
  var l2='',t2='';
  if(rest.charAt(0)==='('){l2='(';rest=rest.slice(1);}
  if(rest.length&&rest.charAt(rest.length-1)===')'){t2=')';rest=rest.slice(0,-1);}
  if((l2||t2)&&(r=inner(rest,lead+l2,t2+trail)))return r;
  return{k:'other'};
}
function isChordLine(line){
  var s=line.trim();
  if(!s)return false;
  var toks=s.split(/\s+/),k=0,r=0,last=null;
  for(;k<toks.length;k++){var kd=tokenKind(toks[k]);if(kd.k==='other')break;if(kd.k==='chord')r++;last=kd;}
  if(k===toks.length)return r>=1;
  if(r<2)return false;
  if(last&&last.k==='separator')return true;
  var end=toks[toks.length-1];
  return toks[k].charAt(0)==='('&&end.charAt(end.length-1)===')';
}
// Each segment knows where it starts in the line ("at"), so chords can sit over their syllables.
function segments(line){
  var out=[],i=0,n=line.length;
  while(i<n){
    var c=line.charAt(i),j;
    if(c==='\u2060'){
      j=line.indexOf('\u2061',i+1);
      var stop=j<0?n:j;
      out.push({t:'indication',x:line.slice(i+1,stop),at:i});
      i=j<0?n:j+1;
    }else if(/\s/.test(c)){
      j=i;while(j<n&&/\s/.test(line.charAt(j)))j++;
      out.push({t:'space',x:line.slice(i,j),at:i});i=j;
    }else{
      j=i;while(j<n&&!/\s/.test(line.charAt(j))&&line.charAt(j)!=='\u2060')j++;
      var tok=line.slice(i,j),kd=tokenKind(tok);
      out.push(kd.k==='other'?{t:'text',x:tok,at:i}:{t:'chord',x:tok,kind:kd,at:i});i=j;
    }
  }
  return out;
}
function span(cls,text){var s=document.createElement('span');s.className=cls;s.textContent=text;return s;}
function drawSegment(el,g,chordRow){
  if(g.t==='chord'){
    var kd=g.kind;
    if(kd.k==='separator'||kd.k==='repetition'){el.appendChild(span('deco',g.x));}
    else if(kd.lead||kd.trail){
      if(kd.lead)el.appendChild(span('deco',kd.lead));
      el.appendChild(span('chord-token',kd.core));
      if(kd.trail)el.appendChild(span('deco',kd.trail));
    }else{el.appendChild(span('chord-token',kd.core));}
  }else if(g.t==='indication'){el.appendChild(span('indication',g.x));}
  else if(g.t==='space'){el.appendChild(document.createTextNode(g.x));}
  else if(chordRow){el.appendChild(span('annot',g.x));}
  else{el.appendChild(document.createTextNode(g.x));}
}
function drawRow(line){
  var row=document.createElement('div');
  if(!line.trim()){row.className='lyric-line';row.textContent='\u00a0';return row;}
  var chordRow=isChordLine(line);
  row.className=chordRow?'chord-line':'lyric-line';
  segments(line).forEach(function(g){drawSegment(row,g,chordRow);});
  return row;
}
// A line's characters as the eye reads them (grapheme clusters): a letter with its accents, an
// emoji with its skin tone or the others joined to it, a flag. The browser's own segmenter
// where it has one; else the same rules the program places chords by.
function joinsBefore(c){
  return (c>=0x300&&c<=0x36f)||(c>=0x483&&c<=0x489)||(c>=0x591&&c<=0x5bd)||(c>=0x610&&c<=0x61a)||(c>=0x64b&&c<=0x65f)||c===0x670||
    (c>=0x900&&c<=0x903)||(c>=0x93a&&c<=0x94f&&c!==0x93d)||(c>=0x951&&c<=0x957)||(c>=0x962&&c<=0x963)||
    c===0xe31||(c>=0xe34&&c<=0xe3a)||(c>=0xe47&&c<=0xe4e)||(c>=0x1ab0&&c<=0x1aff)||(c>=0x1dc0&&c<=0x1dff)||c===0x200c||c===0x200d||
    (c>=0x20d0&&c<=0x20ff)||(c>=0x302a&&c<=0x302f)||(c>=0x3099&&c<=0x309a)||(c>=0xfe00&&c<=0xfe0f)||(c>=0xfe20&&c<=0xfe2f)||
    (c>=0x1f3fb&&c<=0x1f3ff)||(c>=0xe0020&&c<=0xe007f)||(c>=0xe0100&&c<=0xe01ef);
}
function graphemes(text){
  if(typeof Intl!=='undefined'&&Intl.Segmenter){
    return Array.from(new Intl.Segmenter(undefined,{granularity:'grapheme'}).segment(text),function(x){return x.segment;});
  }
  var out=[],prev=-1,flags=0;
  Array.from(text).forEach(function(ch){
    var c=ch.codePointAt(0),flag=c>=0x1f1e6&&c<=0x1f1ff;
    var join=out.length&&(joinsBefore(c)||prev===0x200d||(prev===0xd&&c===0xa)||(flag&&flags%2===1));
    if(join)out[out.length-1]+=ch;else out.push(ch);
    flags=flag?(join?flags+1:1):0;prev=c;
  });
  return out;
}
function blank(g){return /^\s+$/.test(g);}
// A chord row over a lyric row: the lyric is cut where a chord starts and where a word starts,
// only ever between whole characters (counted as the eye reads them, in both rows); each piece
// holds its chords above its syllables, and the pieces of one word never part, so a long line
// wraps between words with every chord still over its syllable.
function drawPair(chords,lyric){
  var row=document.createElement('div');row.className='pair';
  var top=graphemes(chords),letters=graphemes(lyric);
  // Where each code unit of a row falls among its characters.
  function columnsOf(list){var cols=[],k=0;list.forEach(function(g,i){for(var u=0;u<g.length;u++)cols[k++]=i;});cols[k]=list.length;return cols;}
  var chordCol=columnsOf(top),lyricCol=columnsOf(letters);
  var marks=segments(chords).filter(function(g){return g.t!=='space';}).map(function(g){g.col=chordCol[g.at];return g;});
  var cuts={0:true},end=Math.max(letters.length,top.length);
  marks.forEach(function(g){cuts[g.col]=true;});
  for(var p=1;p<letters.length;p++){if(blank(letters[p-1])&&!blank(letters[p]))cuts[p]=true;}
  // An indication in the lyric stays whole: a chord inside it sits at its start.
  segments(lyric).forEach(function(g){if(g.t==='indication'){var from=lyricCol[g.at],to=lyricCol[Math.min(lyric.length,g.at+g.x.length+2)];for(var q=from+1;q<to;q++)delete cuts[q];}});
  var at=Object.keys(cuts).map(Number).sort(function(a,b){return a-b;});
  var word=null;
  at.forEach(function(b,i){
    var e=i+1<at.length?at[i+1]:end;
    var wordStart=b===0||b>=letters.length||(blank(letters[b-1])&&!blank(letters[b]));
    if(!word||wordStart){word=span('word','');row.appendChild(word);}
    var piece=span('piece',''),above=span('chord-line',''),bottom=span('lyric-line','');
    var mine=marks.filter(function(g){return g.col>=b&&g.col<e;});
    mine.forEach(function(g,k){if(k)above.appendChild(document.createTextNode(' '));drawSegment(above,g,true);});
    if(!mine.length)above.textContent='\u00a0';
    var words=letters.slice(b,e).join('');
    if(words)segments(words).forEach(function(g){drawSegment(bottom,g,false);});else bottom.textContent='\u00a0';
    piece.appendChild(above);piece.appendChild(bottom);word.appendChild(piece);
  });
  return row;
}
function drawSheet(el,text){
  el.textContent='';
  if(!text)return;
  var lines=String(text).split('\n');
  for(var i=0;i<lines.length;i++){
    var line=lines[i],below=lines[i+1];
    if(isChordLine(line)&&below!==undefined&&below.trim()&&!isChordLine(below)){el.appendChild(drawPair(line,below));i++;}
    else{el.appendChild(drawRow(line));}
  }
}
function setTempo(bpm){if(typeof bpm==='number'){$('bpmVal').textContent=String(Math.round(bpm));show($('bpm'),true);}}
function drawSection(d){
  d=d||{};stale=false;
  show($('waiting'),false);show($('section'),true);
  $('title').textContent=d.songTitle!=null?String(d.songTitle):'';
  $('badgeColor').style.background=d.sectionColor?String(d.sectionColor):'#666';
  $('secName').textContent=d.sectionName!=null?String(d.sectionName):'';
  $('secType').textContent=d.sectionType!=null?String(d.sectionType):'';
  if(d.sectionNotes){$('notes').textContent=String(d.sectionNotes);show($('notes'),true);}else{show($('notes'),false);}
  drawSheet($('sheet'),d.chordLyrics);
  if(d.songKey!=null&&d.songKey!==''){$('keyVal').textContent=String(d.songKey);show($('key'),true);}
  setTempo(d.bpm);
  if(d.nextSectionName){$('nextName').textContent='Siguiente: '+String(d.nextSectionName);drawSheet($('nextSheet'),d.nextChordLyrics);show($('next'),true);}
  else{show($('next'),false);}
}
function clearSection(){
  stale=false;
  show($('section'),false);show($('waiting'),true);
  $('sheet').textContent='';$('nextSheet').textContent='';$('title').textContent='Esperando cancion...';
}

// What the page remembers of itself: its own device id (so the host knows it when it comes
// back) and the name its person gave it.
var memory={};
function remembered(key){try{return window.localStorage.getItem(key);}catch(x){return memory[key]||null;}}
function remember(key,value){memory[key]=value;try{window.localStorage.setItem(key,value);}catch(x){}}
function newDeviceId(){
  var out='',bytes=new Uint8Array(16);
  if(window.crypto&&window.crypto.getRandomValues)window.crypto.getRandomValues(bytes);
  else for(var i=0;i<16;i++)bytes[i]=Math.floor(Math.random()*256);
  for(var k=0;k<16;k++)out+=(bytes[k]<16?'0':'')+bytes[k].toString(16);
  return out;
}
var deviceId=remembered('corvantix.dispositivo');
if(!deviceId||!/^[0-9a-f]{32}$/.test(deviceId)){deviceId=newDeviceId();remember('corvantix.dispositivo',deviceId);}
var myName=remembered('corvantix.nombre')||'';

// The state the header and the notice tell, always the true one.
var STATES={
  asking:['Sin unirse','#ef4444'],connecting:['Conectando','#ef4444'],waiting:['Esperando aprobación','#f59e0b'],
  live:['Conectado','#10b981'],offline:['Desconectado','#ef4444'],refused:['Rechazado','#ef4444'],
  kicked:['Fuera de la sesión','#ef4444'],ended:['Sesión terminada','#ef4444'],unanswered:['Sin aprobar','#ef4444'],
  expired:['Código vencido','#ef4444'],full:['Sesión llena','#f59e0b']
};
var NOTICES={
  asking:'Ponle un nombre a este teléfono: el host lo verá al aprobarlo.',
  offline:'Sin conexión con el host. Reintentando...',
  refused:'El host no aprobó este teléfono.',
  kicked:'El host sacó a este teléfono de la sesión.',
  ended:'La sesión terminó. Si el host abre otra, escribe su código nuevo.',
  unanswered:'Nadie aprobó este teléfono a tiempo, o la sesión terminó antes. Pide de nuevo para volver a intentarlo.',
  expired:'Este código era de una sesión anterior. Escribe el código nuevo.',
  full:'La sesión ya tiene todos los teléfonos que admite. Este teléfono vuelve a intentarlo solo cada poco; entrará cuando el host saque a otro.'
};
// What a phone showed before it lost the host is not where the band is when it is let in again.
var phase='',stale=false;
function setPhase(p){
  phase=p;
  if(p==='offline'&&!$('section').classList.contains('hidden'))stale=true;
  var s=STATES[p];
  $('status').textContent=s[0];$('dot').style.background=s[1];
  var text=NOTICES[p];
  show($('notice'),!!text);
  $('noticeText').textContent=text||'';
  show($('nameForm'),p==='asking');
  show($('codeForm'),p==='ended'||p==='expired');
  show($('again'),p==='refused'||p==='kicked'||p==='unanswered');
  $('waitHint').textContent=p==='waiting'?'Esperando que el host apruebe este teléfono...':'Inicia la reproduccion en el host.';
}

var ws=null,approved=false,lastMessage=0,openedAt=0,stopped=false,retry=null,wokeAt=0,fullTries=0,fullShown=null;
function drop(sock){
  if(!sock)return;
  sock.onopen=sock.onmessage=sock.onclose=sock.onerror=null;
  try{sock.close();}catch(x){}
}
function connect(){
  if(retry){clearTimeout(retry);retry=null;}
  if(stopped)return;
  var url='ws://'+location.hostname+':'+location.port+'/?name='+encodeURIComponent(myName)+'&role=viewer&token='+encodeURIComponent(TOKEN);
  approved=false;
  var sock=new WebSocket(url);ws=sock;openedAt=Date.now();
  if(phase!=='offline'&&phase!=='full')setPhase('connecting');
  sock.onopen=function(){
    lastMessage=Date.now();
    // Told the session was full before: it says so until the host has a word for it, which a
    // full session sends at once; a place found waits for approval.
    if(phase==='full')fullShown=setTimeout(function(){fullShown=null;if(ws===sock&&phase==='full')setPhase('waiting');},1500);
    else setPhase('waiting');
    sock.send(JSON.stringify({type:'IDENTIFY',name:myName,role:'viewer',deviceId:deviceId}));
  };
  sock.onmessage=function(e){
    lastMessage=Date.now();
    var m;try{m=JSON.parse(e.data);}catch(x){return;}
    if(!m||typeof m!=='object')return;
    if(m.type!=='SESSION_FULL'&&fullShown){clearTimeout(fullShown);fullShown=null;if(phase==='full')setPhase('waiting');}
    if(m.type==='APPROVED'){approved=true;fullTries=0;if(stale)clearSection();setPhase('live');}
    else if(m.type==='SECTION'){live();drawSection(m.data);}
    else if(m.type==='TRANSPORT'){live();var d=m.data||{};if(d.songTitle!=null)$('title').textContent=String(d.songTitle);setTempo(d.bpm);}
    else if(m.type==='REJECTED'){finish('refused');}
    else if(m.type==='KICKED'){finish('kicked');}
    else if(m.type==='SESSION_ENDED'){finish(approved?'ended':'unanswered');}
    else if(m.type==='CODE_EXPIRED'){finish('expired');}
    else if(m.type==='SESSION_FULL'){full(sock);}
    else if(approved&&phase==='offline'){setPhase('live');}
  };
  sock.onclose=function(){
    if(ws!==sock)return;ws=null;approved=false;
    if(phase==='full'){retryFull();return;}
    setPhase('offline');
    // Just back (the screen on again, the network back): at once; else after 3 s.
    later(Date.now()-wokeAt<3000?0:3000);
  };
  sock.onerror=function(){};
}
function live(){approved=true;fullTries=0;if(phase!=='live')setPhase('live');}
function later(ms){if(!stopped&&!retry)retry=setTimeout(connect,ms);}
// No place in the session now: the page says so and asks again later, each time a little
// later (up to a minute, never all phones at once), so that phones turned away flood nobody.
function full(sock){
  if(fullShown){clearTimeout(fullShown);fullShown=null;}
  approved=false;
  if(ws===sock){ws=null;drop(sock);}
  clearSection();
  setPhase('full');
  retryFull();
}
function retryFull(){
  fullTries++;
  var wait=Math.min(60000,5000*Math.pow(2,Math.min(fullTries-1,4)));
  later(Math.round(wait*(0.8+0.4*Math.random())));
}
// Refused, removed, ended or expired: the page stops asking and says why.
function finish(why){
  stopped=true;approved=false;
  var sock=ws;ws=null;drop(sock);
  if(retry){clearTimeout(retry);retry=null;}
  clearSection();
  setPhase(why);
}
// The screen on again, the page thawed or the network back: a connection given up or waiting
// to be tried again is tried at once; an open one whose host has said nothing since is given
// the heartbeat's time (2 s, and a little) to show it is alive, then given up.
function wake(){
  if(stopped)return;
  wokeAt=Date.now();
  if(phase==='full'&&retry)return;   // the turned-away phone keeps its pace
  if(!ws||ws.readyState>1){if(ws){var s0=ws;ws=null;drop(s0);}connect();return;}
  var sock=ws;
  setTimeout(function(){
    if(ws!==sock||stopped||sock.readyState!==1||lastMessage>=wokeAt)return;
    ws=null;drop(sock);setPhase('offline');connect();
  },2500);
}
if(document.addEventListener){
  document.addEventListener('visibilitychange',function(){if(!document.hidden)wake();});
  document.addEventListener('resume',wake);
}
if(window.addEventListener){window.addEventListener('online',wake);window.addEventListener('pageshow',function(e){if(e&&e.persisted)wake();});}
// The host's heartbeat comes every 2 s: 5 s without a word is a lost network, whatever the
// browser says of the socket; at 8 s the socket is given up and a new one asked for. Time the
// page spent frozen or asleep does not count: the page looks again when it wakes (above).
var lastTick=Date.now();
setInterval(function(){
  var now=Date.now(),slept=now-lastTick>3000;
  lastTick=now;
  // A tick this late: the page was frozen or asleep, whichever event said so first.
  if(slept){wake();return;}
  if(stopped||!ws)return;
  var quiet=now-Math.max(lastMessage,wokeAt);
  if(ws.readyState===0&&now-openedAt>8000){var s0=ws;ws=null;drop(s0);setPhase('offline');connect();return;}
  if(ws.readyState!==1||!approved)return;
  if(quiet>5000&&phase==='live')setPhase('offline');
  if(quiet>8000){var s1=ws;ws=null;drop(s1);connect();}
},1000);

$('nameForm').onsubmit=function(e){
  if(e&&e.preventDefault)e.preventDefault();
  myName=String($('name').value||'').trim().slice(0,48)||('Teléfono '+deviceId.slice(0,4));
  remember('corvantix.nombre',myName);
  connect();
  return false;
};
$('again').onclick=function(){stopped=false;connect();};

if(myName){connect();}else{setPhase('asking');}
})();
</script></body></html>
)CXV";
} // namespace

// Returns a new string on each call, with the code as the only part that varies. The script reads
// its token once, when the page loads, so an open page keeps the old code through all its
// reconnections. That is why the phases for an ended session and an expired code show a form that
// loads "/" again with the typed code as `token`, instead of just reconnecting. An empty code
// still gives a well-formed page, whose script connects with an empty token. Whether the code is
// right is not decided here: the page learns it from the messages the host sends back.
std::string chordViewerDocument (std::string_view code)
{
    std::string document (firstHalf);
    // The code lands inside a single-quoted script string, so only capitals and digits go in: a
    // quote, a backslash or a '<' could otherwise end the string or the script element and break
    // the page. For example, "K7'M2<" becomes "K7M2". Other characters are dropped without an
    // error, and lowercase letters are not raised to capitals: "k7M2" gives "7M2". The filter is a
    // little wider than accessCodeAlphabet, since it also lets through I, L, O, 0 and 1, so it
    // need not change if that alphabet gains one of them. A code with any other kind of character
    // would need it widened.
    for (const char c : code)
        if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
            document.push_back (c);
    // Appending to `document` leaves both constants untouched for the next call. Two parts of this
    // half are easy to break. A socket being replaced goes through drop(), which removes its
    // handlers before closing it, so its late close event cannot start a second retry. In
    // drawPair, chords are matched to syllables by column: "C     G" over "Hola mundo" has G at
    // column 6 and a word start at column 5, so the pieces are "Hola ", "m" and "undo", with G
    // above "undo" and the last two kept in one unbreakable word.
    return document + secondHalf;
}
} // namespace corvantix::net
