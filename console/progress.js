// Long jobs as bars: one row per job key, made on the first report and gone at its end.
// Any feature calls showProgress(jobKey, label, fraction) and endProgress(jobKey); a fraction
// below 0 draws a job whose share is not known. The program's own progress events are read
// here too, so import, transcode, stretch, preload, analysis and export need nothing more.
(function (global) {
  'use strict';

  var rows = {};

  function box() { return document.getElementById('jobs'); }

  // A job's start and end go to the program's log too, as the page's other lines do.
  function note(text) { if (global.Console) global.Console.note(text); }

  function showProgress(jobKey, label, fraction) {
    var list = box();
    if (!list) return;
    var row = rows[jobKey];
    if (!row) {
      row = document.createElement('li');
      row.className = 'job';
      row.dataset.job = jobKey;
      row.appendChild(document.createElement('span'));
      var bar = document.createElement('div');
      bar.className = 'progress';
      bar.appendChild(document.createElement('div'));
      row.appendChild(bar);
      list.appendChild(row);
      rows[jobKey] = row;
      note('job ' + jobKey + ': ' + label);
    }
    var known = typeof fraction === 'number' && fraction >= 0;
    var share = known ? Math.max(0, Math.min(1, fraction)) : 1;
    row.classList.toggle('unknown', !known);
    row.firstChild.textContent = label + (known ? ' · ' + Math.round(share * 100) + '%' : '');
    row.lastChild.firstChild.style.width = (share * 100).toFixed(1) + '%';
  }

  function endProgress(jobKey) {
    var row = rows[jobKey];
    if (!row) return;
    delete rows[jobKey];
    if (row.parentNode) row.parentNode.removeChild(row);
    note('job ' + jobKey + ' done');
  }

  function percent(v) { return (Number(v) || 0) / 100; }

  // The program's progress events: [job key, label, fraction] to show, or the key to end.
  function fromEvent(m) {
    switch (m.action) {
      case 'LOAD_PROGRESS': return { show: ['load', 'loading ' + (m.songId || ''), percent(m.progress)] };
      case 'SESSION_LOADED': return { end: 'load' };
      case 'PRELOAD_PROGRESS': return { show: ['preload', 'preparing next: ' + (m.songId || ''), percent(m.progress)] };
      case 'PRELOAD_STRETCH_PROGRESS': return { show: ['preload', 'preparing next: ' + (m.songId || ''), percent(m.progress || m.percent)] };
      case 'PRELOAD_COMPLETE': case 'PRELOAD_FAILED': case 'PRELOAD_ABORTED': case 'PRELOAD_SKIPPED': case 'PRELOAD_EVICTED':
        return { end: 'preload' };
      case 'STRETCH_STARTED': return { show: ['stretch', 'rendering tempo and key', 0] };
      case 'STRETCH_PROGRESS': return { show: ['stretch', 'rendering tempo and key', percent(m.percent)] };
      case 'STRETCH_COMPLETE': case 'STRETCH_REJECTED': return { end: 'stretch' };
      case 'TRANSCODE_PROGRESS': return { show: ['transcode-' + (m.id || ''), 'importing ' + (m.trackId || m.id || ''), percent(m.progress)] };
      case 'TRANSCODE_COMPLETE': return { end: 'transcode-' + (m.id || '') };
      case 'EXPORT_MIX_PROGRESS': return { show: ['export', 'exporting the mix', percent(m.percent)] };
      case 'EXPORT_MIX_COMPLETE': case 'EXPORT_MIX_CANCELLED': case 'EXPORT_MIX_ERROR': return { end: 'export' };
      case 'EXTRACT_ZIP_PROGRESS':
        return { show: ['zip-' + (m.id || ''), 'unpacking', (Number(m.entriesDone) || 0) / Math.max(1, Number(m.entriesTotal) || 1)] };
      case 'EXTRACT_ZIP_RESULT': return { end: 'zip-' + (m.id || '') };
    }
    return null;
  }

  function onEvent(m) {
    var what = fromEvent(m);
    if (!what) return;
    if (what.show) showProgress(what.show[0], what.show[1], what.show[2]);
    else endProgress(what.end);
  }

  global.showProgress = showProgress;
  global.endProgress = endProgress;
  global.ConsoleProgress = { onEvent: onEvent, fromEvent: fromEvent };
})(this);
