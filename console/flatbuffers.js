// A reader of the FlatBuffers wire format, as much of it as the bridge's events use: the
// root table, vtables, scalars, strings, vectors and nested tables. Little-endian, no file
// identifier, no size prefix. Every read is checked against the buffer's end, so a broken
// buffer throws an Error (never reads outside it or loops); the caller catches and logs.
//
// A table's fields are described as text, in slot order, as in the schema:
//   "songId:string trackIndex:int maxOutputChannels:int=2 devices:[string] channels:[OutputChannel]"
// where a name that is not a scalar type or "string" is a nested table looked up in `tables`.
(function (global) {
  'use strict';

  var UTF8 = new TextDecoder('utf-8');
  var SIZES = { bool: 1, byte: 1, ubyte: 1, short: 2, ushort: 2, int: 4, uint: 4, float: 4, long: 8, ulong: 8, double: 8 };

  function Bytes(bytes) {
    this.bytes = bytes;
    this.view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  }

  Bytes.prototype.need = function (at, size) {
    if (!(at >= 0 && size >= 0 && at + size <= this.bytes.length))
      throw new Error('offset ' + at + ' (+' + size + ') outside the buffer of ' + this.bytes.length + ' bytes');
    return at;
  };

  Bytes.prototype.u16 = function (at) { return this.view.getUint16(this.need(at, 2), true); };
  Bytes.prototype.u32 = function (at) { return this.view.getUint32(this.need(at, 4), true); };
  Bytes.prototype.i32 = function (at) { return this.view.getInt32(this.need(at, 4), true); };

  // Longs become Numbers: exact up to 2^53, which sizes and sample counts stay below.
  Bytes.prototype.scalar = function (type, at) {
    if (!SIZES[type]) throw new Error('no scalar type ' + type);
    var v = this.view;
    this.need(at, SIZES[type]);
    switch (type) {
      case 'bool': return v.getUint8(at) !== 0;
      case 'byte': return v.getInt8(at);
      case 'ubyte': return v.getUint8(at);
      case 'short': return v.getInt16(at, true);
      case 'ushort': return v.getUint16(at, true);
      case 'int': return v.getInt32(at, true);
      case 'uint': return v.getUint32(at, true);
      case 'float': return v.getFloat32(at, true);
      case 'double': return v.getFloat64(at, true);
      case 'long': return v.getInt32(at + 4, true) * 4294967296 + v.getUint32(at, true);
      default: return v.getUint32(at + 4, true) * 4294967296 + v.getUint32(at, true); // ulong
    }
  };

  // An offset field holds the distance from itself to what it points at.
  Bytes.prototype.follow = function (at) { return at + this.u32(at); };

  Bytes.prototype.string = function (at) {
    var length = this.u32(at);
    this.need(at + 4, length);
    return UTF8.decode(this.bytes.subarray(at + 4, at + 4 + length));
  };

  // The table at `at`: its vtable lies at `at` minus the signed 32-bit value stored there
  // and holds its own size, the table's size, then one 16-bit offset per slot (0: absent).
  function Table(buffer, at) {
    this.buffer = buffer;
    this.at = at;
    this.vtable = buffer.need(at - buffer.i32(at), 4);
    this.vtableSize = buffer.u16(this.vtable);
    buffer.need(this.vtable, this.vtableSize);
  }

  // Where slot n's value lies, or 0 when the table leaves it out (a default or an absent field).
  Table.prototype.slot = function (n) {
    var entry = 4 + 2 * n;
    var offset = entry + 2 <= this.vtableSize ? this.buffer.u16(this.vtable + entry) : 0;
    return offset ? this.at + offset : 0;
  };

  // Every field of the table by name, with the description's defaults for those left out.
  Table.prototype.read = function (fields, tables) {
    var out = {};
    parseFields(fields).forEach(function (f, n) {
      var at = this.slot(n);
      out[f.name] = at ? this.value(f, at, tables) : f.vector ? [] : f.fallback;
    }, this);
    return out;
  };

  Table.prototype.value = function (f, at, tables) {
    if (!f.vector) return this.element(f.type, at, tables);
    var b = this.buffer, start = b.follow(at), count = b.u32(start), size = SIZES[f.type] || 4;
    b.need(start + 4, count * size);
    var list = [];
    for (var i = 0; i < count; ++i) list.push(this.element(f.type, start + 4 + i * size, tables));
    return list;
  };

  Table.prototype.element = function (type, at, tables) {
    var b = this.buffer;
    if (SIZES[type]) return b.scalar(type, at);
    if (type === 'string') return b.string(b.follow(at));
    if (!tables || !tables[type]) throw new Error('no table ' + type);
    return new Table(b, b.follow(at)).read(tables[type], tables);
  };

  var parsed = {};
  function parseFields(text) {
    if (parsed[text]) return parsed[text];
    return (parsed[text] = text.split(/\s+/).filter(Boolean).map(function (spec) {
      var m = /^(\w+):(\[?)(\w+)\]?(?:=(.+))?$/.exec(spec);
      if (!m) throw new Error('bad field ' + spec);
      var vector = m[2] === '[', type = m[3];
      var fallback = vector ? null : type === 'string' ? '' : type === 'bool' ? m[4] === 'true'
                   : SIZES[type] ? Number(m[4] || 0) : null;
      return { name: m[1], type: type, vector: vector, fallback: fallback };
    }));
  }

  // The root table of a finished buffer: a 32-bit offset at byte 0.
  function root(bytes) {
    var buffer = new Bytes(bytes);
    return new Table(buffer, buffer.follow(0));
  }

  // A union field is two slots: its type (ubyte, 0 for none) and the offset of its table,
  // whose fields are known only once the type is read.
  function union(table, typeSlot, valueSlot) {
    var typeAt = table.slot(typeSlot), valueAt = table.slot(valueSlot);
    return {
      type: typeAt ? table.buffer.scalar('ubyte', typeAt) : 0,
      read: function (fields, tables) {
        if (!valueAt) throw new Error('no union value');
        return new Table(table.buffer, table.buffer.follow(valueAt)).read(fields, tables);
      }
    };
  }

  function fromBase64(text) {
    var binary = atob(String(text));
    var bytes = new Uint8Array(binary.length);
    for (var i = 0; i < binary.length; ++i) bytes[i] = binary.charCodeAt(i);
    return bytes;
  }

  var api = { root: root, union: union, fromBase64: fromBase64 };
  if (typeof module !== 'undefined' && module.exports) module.exports = api;
  else global.FlatBuffers = api;
})(this);
