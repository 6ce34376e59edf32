// The one writer of "library.json" in the page. Every change (an import, a removal, a rename,
// the set list's order) is queued as a function of the library and applied, in the order
// asked, to the index the page holds: the one it read at start, or the one it wrote last. Only
// when it holds none (nothing read yet, or the last write failed) does it read the program's
// ("LOAD_LIBRARY") first. It applies every change waiting, writes the index whole
// ("SAVE_LIBRARY" with an id of its own: one save per batch of edits, however large the index)
// and, once the program answers that id ("LIBRARY_SAVED"), shows what was written and starts
// on the changes asked meanwhile. Only one read is ever in flight; the read and the save each
// carry an id of their own and only the answer naming it is taken, so an answer to another
// reader of the library (or one from before) is never applied.
//
// Also loaded by the tests under node, with a bridge of their own: createLibraryWriter.
(function (global) {
  'use strict';

  // io: {send(action, keys), show(library), note(text)}.
  function createLibraryWriter(io) {
    var waiting = [];     // {change, done} not yet applied
    var batch = null;     // the changes being written
    var reading = false;
    var saveId = '';
    var readId = '';
    var saves = 0, reads = 0;
    var held = null;      // the index as the program has it on disk, when the page knows it

    function finish(list, ok, why) {
      list.forEach(function (edit) {
        try { if (edit.done) edit.done(ok, why); } catch (e) { io.note('error library edit answer: ' + (e && e.message || e)); }
      });
    }

    function next() {
      if (batch || !waiting.length) return;
      batch = waiting;
      waiting = [];
      if (held) { write(held); return; }
      reading = true;
      readId = 'library-read-' + (++reads);
      io.send('LOAD_LIBRARY', { id: readId });
    }

    function onData(m) {
      if (!reading || String(m.id || '') !== readId) return;   // not the answer to our read
      reading = false;
      readId = '';
      var text = String(m.data || '');
      var library;
      try {
        library = text ? JSON.parse(text) : {};
      } catch (e) {
        library = null;
      }
      write(library);
    }

    function write(library) {
      if (!library || typeof library !== 'object' || Array.isArray(library)) {
        // An index the page cannot read is left as it is: the changes fail, none is written.
        var failed = batch;
        batch = null;
        io.note('error library unreadable, not written');
        finish(failed, false, 'library.json cannot be read; it is left as it is');
        next();
        return;
      }
      if (!Array.isArray(library.songs)) library.songs = [];
      var applied = [], refused = [];
      batch.forEach(function (edit) {
        var why = '';
        try { why = edit.change(library) || ''; } catch (e) { why = String(e && e.message || e); }
        (why ? refused : applied).push({ edit: edit, why: why });
      });
      refused.forEach(function (r) { finish([r.edit], false, r.why); });
      if (!applied.length) { batch = null; next(); return; }
      batch = applied.map(function (a) { return a.edit; });
      batch.written = library;
      saveId = 'library-' + (++saves);
      io.send('SAVE_LIBRARY', { data: JSON.stringify(library, null, 1), id: saveId });
    }

    function onSaved(m) {
      if (!batch || reading || String(m.id || '') !== saveId) return;
      var done = batch;
      batch = null;
      saveId = '';
      // A failed write leaves the index on disk as it was, not as the page changed it: the next
      // change starts from a fresh read.
      held = m.ok ? done.written : null;
      if (m.ok) io.show(done.written);
      else io.note('error library not written: ' + (m.error || ''));
      finish(done, !!m.ok, m.ok ? '' : 'the program could not write library.json: ' + (m.error || ''));
      next();
    }

    return {
      // change(library) changes it in place; it returns a reason to refuse, or nothing.
      // done(ok, why) once the library with it is on disk (or it was refused).
      edit: function (change, done) {
        waiting.push({ change: change, done: done });
        next();
      },
      onEvent: function (m) {
        if (!m) return;
        if (m.action === 'LIBRARY_DATA') onData(m);
        else if (m.action === 'LIBRARY_SAVED') onSaved(m);
        else if (m.action === 'BRIDGE_ERROR' && batch && (m.failedAction === 'LOAD_LIBRARY' || m.failedAction === 'SAVE_LIBRARY')) {
          // The program could not take the read or the write: those changes fail, the next go on.
          var failed = batch;
          batch = null;
          reading = false;
          readId = '';
          saveId = '';
          held = null;
          finish(failed, false, 'the program could not ' + (m.failedAction === 'LOAD_LIBRARY' ? 'read' : 'write') + ' library.json: ' + (m.error || ''));
          next();
        }
      },
      // The index as read from the program (the page's first read of library.json); only an
      // index with its song list is taken, so a failed read never stands for an empty library.
      hold: function (library) {
        // Taken only before the page's first change: a read answered late never stands over a
        // write made since.
        if (!held && !batch && !saves && library && typeof library === 'object' && Array.isArray(library.songs)) held = library;
      },
      busy: function () { return !!batch || waiting.length > 0; }
    };
  }

  global.createLibraryWriter = createLibraryWriter;
  if (typeof module !== 'undefined' && module.exports) module.exports = { createLibraryWriter: createLibraryWriter };

  var C = global.Console;
  if (!C) return;
  var writer = createLibraryWriter({ send: C.send, note: C.note, show: function (library) { C.setSongs(library); } });
  C.on(function (kind, m) {
    if (kind === 'event') writer.onEvent(m);
    else if (kind === 'library') writer.hold(m);
  });
  C.library = writer;
})(this);
