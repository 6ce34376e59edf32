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
header{display:flex;align-items:center;gap:12px;padding:10px 14px;background:#111;border-bottom:1px solid #333}
#title{flex:1;font-weight:600;white-space:nowrap;overflow:hidden;text-overflow:ellipsis}
.meta{color:#a3a3a3;font-size:.9rem}.meta b{color:#e5e5e5}
.conn{display:flex;align-items:center;gap:6px;font-size:.85rem;color:#a3a3a3}
#dot{width:8px;height:8px;border-radius:50%;background:#ef4444}
main{flex:1;overflow-y:auto;padding:16px}
#waiting{text-align:center;margin-top:18vh;color:#a3a3a3}
#waiting .note{font-size:4rem;opacity:.25}
.badge{display:flex;align-items:center;gap:8px;margin-bottom:10px}
#badgeColor{width:12px;height:12px;border-radius:2px;background:#666}
#secName{font-weight:700;text-transform:uppercase}
#secType{font-size:.75rem;color:#8a8a8a}
#notes{color:#f59e0b;font-style:italic;background:rgba(245,158,11,.08);border-left:3px solid #f59e0b;padding:6px 10px;margin:8px 0}
.sheet{font-family:ui-monospace,Menlo,Consolas,monospace;white-space:pre}
.chord-line{font-weight:700;color:#3b82f6;font-size:clamp(1.1rem,4vw,1.6rem)}
.lyric-line{color:#e5e5e5;font-size:clamp(0.9rem,3vw,1.1rem)}
.chord-token{font-weight:700;color:#3b82f6}
.deco{font-weight:400;color:#e5e5e5}
.annot{font-weight:400;color:#e5e5e5;font-size:clamp(0.9rem,3vw,1.1rem)}
.indication{color:#f59e0b;font-style:italic;font-weight:400}
#next{opacity:.5;border-top:1px solid #333;margin-top:18px;padding-top:10px}
#nextName{font-size:.75rem;color:#8a8a8a;text-transform:uppercase;margin-bottom:6px}
#nextSheet{font-size:.85em}
.hidden{display:none!important}
</style></head><body><div id="app">
<header><div id="title">Esperando cancion...</div>
<div id="key" class="meta hidden">Key: <b id="keyVal"></b></div>
<div id="bpm" class="meta hidden">BPM: <b id="bpmVal"></b></div>
<div class="conn"><span id="dot"></span><span id="status">Conectando</span></div></header>
<main>
<div id="waiting"><div class="note">&#x1F3B5;</div><p>Esperando datos de la sesion...</p><p>Inicia la reproduccion en el host.</p></div>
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
function segments(line){
  var out=[],i=0,n=line.length;
  while(i<n){
    var c=line.charAt(i),j;
    if(c==='\u2060'){
      j=line.indexOf('\u2061',i+1);
      var stop=j<0?n:j;
      out.push({t:'indication',x:line.slice(i+1,stop)});
      i=j<0?n:j+1;
    }else if(/\s/.test(c)){
      j=i;while(j<n&&/\s/.test(line.charAt(j)))j++;
      out.push({t:'space',x:line.slice(i,j)});i=j;
    }else{
      j=i;while(j<n&&!/\s/.test(line.charAt(j))&&line.charAt(j)!=='\u2060')j++;
      var tok=line.slice(i,j),kd=tokenKind(tok);
      out.push(kd.k==='other'?{t:'text',x:tok}:{t:'chord',x:tok,kind:kd});i=j;
    }
  }
  return out;
}
function span(cls,text){var s=document.createElement('span');s.className=cls;s.textContent=text;return s;}
function drawRow(line){
  var row=document.createElement('div');
  if(!line.trim()){row.className='lyric-line';row.textContent='\u00a0';return row;}
  var chordRow=isChordLine(line);
  row.className=chordRow?'chord-line':'lyric-line';
  segments(line).forEach(function(g){
    if(g.t==='chord'){
      var kd=g.kind;
      if(kd.k==='separator'||kd.k==='repetition'){row.appendChild(span('deco',g.x));}
      else if(kd.lead||kd.trail){
        if(kd.lead)row.appendChild(span('deco',kd.lead));
        row.appendChild(span('chord-token',kd.core));
        if(kd.trail)row.appendChild(span('deco',kd.trail));
      }else{row.appendChild(span('chord-token',kd.core));}
    }else if(g.t==='indication'){row.appendChild(span('indication',g.x));}
    else if(g.t==='space'){row.appendChild(document.createTextNode(g.x));}
    else if(chordRow){row.appendChild(span('annot',g.x));}
    else{row.appendChild(document.createTextNode(g.x));}
  });
  return row;
}
function drawSheet(el,text){
  el.textContent='';
  if(!text)return;
  String(text).split('\n').forEach(function(line){el.appendChild(drawRow(line));});
}
function setTempo(bpm){if(typeof bpm==='number'){$('bpmVal').textContent=String(Math.round(bpm));show($('bpm'),true);}}
function drawSection(d){
  d=d||{};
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
function status(text,connected){$('status').textContent=text;$('dot').style.background=connected?'#10b981':'#ef4444';}
var ws=null,approved=false,lastMessage=0;
function connect(){
  var url='ws://'+location.hostname+':'+location.port+'/?name=WebViewer&role=viewer&token='+encodeURIComponent(TOKEN);
  approved=false;
  var sock=new WebSocket(url);ws=sock;
  sock.onopen=function(){lastMessage=Date.now();status('Conectado',true);sock.send(JSON.stringify({type:'IDENTIFY',name:'WebViewer',role:'viewer'}));};
  sock.onmessage=function(e){
    lastMessage=Date.now();
    var m;try{m=JSON.parse(e.data);}catch(x){return;}
    if(!m||typeof m!=='object')return;
    if(m.type==='APPROVED'){approved=true;}
    else if(m.type==='SECTION'){approved=true;drawSection(m.data);}
    else if(m.type==='TRANSPORT'){approved=true;var d=m.data||{};if(d.songTitle!=null)$('title').textContent=String(d.songTitle);setTempo(d.bpm);}
  };
  sock.onclose=function(){approved=false;status('Desconectado',false);setTimeout(connect,3000);};
  sock.onerror=function(){};
}
setInterval(function(){
  if(ws&&ws.readyState===1&&approved&&Date.now()-lastMessage>8000){ws.close();}
},2000);

connect();
})();
</script></body></html>
)CXV";
} // namespace

std::string chordViewerDocument (std::string_view code)
{
    std::string document (firstHalf);
    for (const char c : code)
        if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
            document.push_back (c);
    return document + secondHalf;
}
} // namespace corvantix::net
