// What the font engine expects of a browser and this JavaScript engine lacks: a TextDecoder for the
// encodings of font tables (not only UTF-8), and structuredClone. Imported before the font engine, whose
// modules make decoders when they load.
import 'fast-text-encoding';
import { toByteArray, fromByteArray } from 'base64-js';


// Code units (bytes or 16-bit units) to text, in slices the engine's argument limit takes. This engine's
// fromCharCode.apply reads a typed array wrongly: the slices go through plain arrays.
function fromUnits(units) {
  const parts = [];
  for (let i = 0; i < units.length; i += 8192)
    parts.push(String.fromCharCode.apply(null, Array.prototype.slice.call(units.subarray(i, i + 8192))));
  return parts.join('');
}

function utf16(bytes, bigEndian) {
  const units = new Uint16Array(bytes.length >> 1);
  for (let i = 0; i < units.length; i++)
    units[i] = bigEndian ? (bytes[2 * i] << 8) | bytes[2 * i + 1] : bytes[2 * i] | (bytes[2 * i + 1] << 8);
  return fromUnits(units);
}

// UTF-8 with U+FFFD for each malformed sequence.
function lenientUtf8(bytes) {
  const units = new Uint16Array(bytes.length);
  let n = 0;
  for (let i = 0; i < bytes.length;) {
    const b = bytes[i];
    let need = b < 0x80 ? 0 : b >= 0xc2 && b < 0xe0 ? 1 : b >= 0xe0 && b < 0xf0 ? 2 : b >= 0xf0 && b < 0xf5 ? 3 : -1;
    let cp = need === 0 ? b : need === 1 ? b & 0x1f : need === 2 ? b & 0x0f : b & 0x07;
    let k = 1;
    for (; need > 0 && k <= need && i + k < bytes.length && (bytes[i + k] & 0xc0) === 0x80; k++) cp = (cp << 6) | (bytes[i + k] & 0x3f);
    const bad = need < 0 || k <= need || (need === 2 && (cp < 0x800 || (cp >= 0xd800 && cp < 0xe000))) ||
      (need === 3 && (cp < 0x10000 || cp > 0x10ffff));
    if (bad) { units[n++] = 0xfffd; i += need > 0 ? k : 1; continue; }
    if (cp >= 0x10000) { cp -= 0x10000; units[n++] = 0xd800 + (cp >> 10); units[n++] = 0xdc00 + (cp & 0x3ff); }
    else units[n++] = cp;
    i += need + 1;
  }
  return fromUnits(units.subarray(0, n));
}

const LABELS = {
  'utf-8': 'utf-8', utf8: 'utf-8', 'unicode-1-1-utf-8': 'utf-8',
  ascii: 'latin1', 'us-ascii': 'latin1', latin1: 'latin1', 'iso-8859-1': 'latin1', 'windows-1252': 'latin1',
  'utf-16be': 'utf-16be', 'utf-16le': 'utf-16le', 'utf-16': 'utf-16le',
};

function bytesOf(input) {
  if (input === undefined) return new Uint8Array(0);
  if (input instanceof Uint8Array) return input;
  if (input instanceof ArrayBuffer) return new Uint8Array(input);
  if (input && input.buffer instanceof ArrayBuffer) return new Uint8Array(input.buffer, input.byteOffset, input.byteLength);
  throw new TypeError('TextDecoder.decode needs bytes');
}

function Decoder(label, options) {
  const encoding = LABELS[String(label === undefined ? 'utf-8' : label).trim().toLowerCase()];
  if (!encoding) throw new RangeError('The encoding label provided (\'' + label + '\') is invalid.');
  this.encoding = encoding;
  this.fatal = !!(options && options.fatal);
  this.ignoreBOM = !!(options && options.ignoreBOM);
}

Decoder.prototype.decode = function (input) {
  const bytes = bytesOf(input);
  if (this.encoding === 'latin1') return fromUnits(bytes);
  if (this.encoding === 'utf-16be') return utf16(bytes, true);
  if (this.encoding === 'utf-16le') return utf16(bytes, false);
  if (this.fatal) {
    const text = typeof nativeDecodeUtf8 === 'function' ? nativeDecodeUtf8(bytes) : undefined;
    if (typeof text !== 'string') throw new TypeError('The encoded data was not valid.');
    return text;
  }
  const strict = typeof nativeDecodeUtf8 === 'function' ? nativeDecodeUtf8(bytes) : undefined;
  let text = typeof strict === 'string' ? strict : lenientUtf8(bytes);
  if (!this.ignoreBOM && text.charCodeAt(0) === 0xfeff) text = text.slice(1);
  return text;
};

globalThis.TextDecoder = Decoder;

// Plain data only, as the font engine clones its tables: arrays, typed arrays, maps, sets, dates and the
// own enumerable properties of objects.
function clone(value, seen) {
  if (value === null || typeof value !== 'object') return value;
  if (seen.has(value)) return seen.get(value);
  let out;
  if (Array.isArray(value)) {
    out = new Array(value.length);
    seen.set(value, out);
    for (let i = 0; i < value.length; i++) out[i] = clone(value[i], seen);
  } else if (value instanceof DataView) {
    out = new DataView(value.buffer.slice(value.byteOffset, value.byteOffset + value.byteLength));
    seen.set(value, out);
  } else if (ArrayBuffer.isView(value)) {
    out = value.slice();
    seen.set(value, out);
  } else if (value instanceof ArrayBuffer) {
    out = value.slice(0);
    seen.set(value, out);
  } else if (value instanceof Date) {
    out = new Date(value.getTime());
    seen.set(value, out);
  } else if (value instanceof Map) {
    out = new Map();
    seen.set(value, out);
    value.forEach(function (v, k) { out.set(clone(k, seen), clone(v, seen)); });
  } else if (value instanceof Set) {
    out = new Set();
    seen.set(value, out);
    value.forEach(function (v) { out.add(clone(v, seen)); });
  } else {
    out = {};
    seen.set(value, out);
    for (const key of Object.keys(value)) out[key] = clone(value[key], seen);
  }
  return out;
}

if (typeof globalThis.structuredClone !== 'function')
  globalThis.structuredClone = function (value) { return clone(value, new Map()); };

// Binary text of Base64, as browsers have it (the font engine's Unicode tables are stored so).
if (typeof globalThis.atob !== 'function') {
  globalThis.atob = function (text) {
    const clean = String(text).replace(/[\t\n\f\r ]/g, '');
    const bytes = typeof nativeDecodeBase64 === 'function' ? nativeDecodeBase64(clean) : toByteArray(clean);
    if (!bytes) throw new Error('atob: not Base64');
    return fromUnits(bytes);
  };
}
if (typeof globalThis.btoa !== 'function') {
  globalThis.btoa = function (text) {
    const s = String(text);
    const bytes = new Uint8Array(s.length);
    for (let i = 0; i < s.length; i++) {
      const c = s.charCodeAt(i);
      if (c > 0xff) throw new Error('btoa: not Latin-1');
      bytes[i] = c;
    }
    return fromByteArray(bytes);
  };
}
