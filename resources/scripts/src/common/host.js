// What every bundled script shares: reading a data object, safe XML parsing, settling entry calls.
import 'fast-text-encoding';
import { toByteArray } from 'base64-js';
import { DOMParser } from '@xmldom/xmldom';
import grammar from '@xmldom/xmldom/lib/grammar.js';

// The parser builds its large Unicode patterns anew for every end tag; compiling them costs more than the
// whole rest of the parse in this engine. The same parts give the same pattern (none has a global flag, so
// sharing one holds no state), so each is compiled once.
(function memoizePatterns() {
  const original = grammar.reg;
  if (typeof original !== 'function' || original.memoized) return;
  const root = new Map();
  const memoized = function () {
    let node = root;
    for (let i = 0; i < arguments.length; i++) {
      let next = node.get(arguments[i]);
      if (!next) { next = new Map(); node.set(arguments[i], next); }
      node = next;
    }
    let pattern = node.get(root);
    if (!pattern) { pattern = original.apply(this, arguments); node.set(root, pattern); }
    return pattern;
  };
  memoized.memoized = true;
  grammar.reg = memoized;
})();

export const CHUNK_SIZE = 1024 * 1024;
export const MAX_XML_BYTES = 20 * 1024 * 1024;
export const MAX_XML_DEPTH = 64;
export const MAX_XML_ELEMENTS = 200000;

export function log(level, message) {
  if (typeof nativeLogInfo === 'function') nativeLogInfo(level, 'js', message);
}

// The bytes of a data object {id, size, getChunk, cleanup}, read in chunks.
export function readData(data, limit) {
  if (!data || typeof data.getChunk !== 'function') throw new Error('no data object');
  const size = Number(data.size) || 0;
  if (limit !== undefined && size > limit) throw new Error('input too large: ' + size + ' bytes');
  const out = new Uint8Array(size);
  let offset = 0;
  while (offset < size) {
    const chunk = data.getChunk(offset, CHUNK_SIZE);
    if (!chunk || typeof chunk.data !== 'string') throw new Error('chunk missing at ' + offset);
    const bytes = typeof nativeDecodeBase64 === 'function' ? nativeDecodeBase64(chunk.data) : toByteArray(chunk.data);
    if (!bytes) throw new Error('malformed chunk at ' + offset);
    if (bytes.length === 0) throw new Error('empty chunk at ' + offset);
    out.set(bytes.subarray(0, Math.min(bytes.length, size - offset)), offset);
    offset += bytes.length;
  }
  return out;
}

// Strict UTF-8 (the engine's TextDecoder polyfill is not reliable here): a malformed sequence throws.
// The host decodes natively where it can.
export function decodeUtf8(bytes) {
  if (typeof nativeDecodeUtf8 === 'function') {
    const text = nativeDecodeUtf8(bytes);
    if (typeof text !== 'string') throw new Error('XML is not UTF-8');
    return text;
  }
  const parts = [];
  let units = [];
  for (let i = 0; i < bytes.length;) {
    const b = bytes[i];
    let cp, n;
    if (b < 0x80) { cp = b; n = 1; }
    else if (b >= 0xc2 && b < 0xe0) { cp = b & 0x1f; n = 2; }
    else if (b >= 0xe0 && b < 0xf0) { cp = b & 0x0f; n = 3; }
    else if (b >= 0xf0 && b < 0xf5) { cp = b & 0x07; n = 4; }
    else throw new Error('XML is not UTF-8');
    if (i + n > bytes.length) throw new Error('XML is not UTF-8');
    for (let k = 1; k < n; k++) {
      const c = bytes[i + k];
      if ((c & 0xc0) !== 0x80) throw new Error('XML is not UTF-8');
      cp = (cp << 6) | (c & 0x3f);
    }
    if ((n === 3 && (cp < 0x800 || (cp >= 0xd800 && cp < 0xe000))) || (n === 4 && (cp < 0x10000 || cp > 0x10ffff)))
      throw new Error('XML is not UTF-8');
    if (cp >= 0x10000) { cp -= 0x10000; units.push(0xd800 + (cp >> 10), 0xdc00 + (cp & 0x3ff)); }
    else units.push(cp);
    if (units.length >= 8192) { parts.push(String.fromCharCode.apply(null, units)); units = []; }
    i += n;
  }
  parts.push(String.fromCharCode.apply(null, units));
  return parts.join('');
}

// Depth and element count of the tags as written, in one pass over the text: the engine's collector
// ends the whole process on a deep enough tree, so the bounds hold before the parser builds one.
export function checkXmlBounds(text) {
  let depth = 0;
  let count = 0;
  let at = 0;
  for (;;) {
    at = text.indexOf('<', at);
    if (at < 0) return;
    const past = function (from, mark) {
      const found = text.indexOf(mark, from);
      if (found < 0) throw new Error('XML error: unclosed markup');
      return found + mark.length;
    };
    let end;
    if (text.startsWith('<!--', at)) end = past(at + 4, '-->');
    else if (text.startsWith('<![CDATA[', at)) end = past(at + 9, ']]>');
    else if (text.startsWith('<?', at)) end = past(at + 2, '?>');
    else if (text.startsWith('</', at)) { end = past(at + 2, '>'); if (depth > 0) depth--; }
    else {
      let i = at + 1;
      let quote = '';
      for (; i < text.length; i++) {
        const c = text[i];
        if (quote) { if (c === quote) quote = ''; }
        else if (c === '"' || c === "'") quote = c;
        else if (c === '>') break;
      }
      if (i >= text.length) throw new Error('XML error: unclosed tag');
      if (++count > MAX_XML_ELEMENTS) throw new Error('XML has too many elements');
      if (text[i - 1] !== '/' && ++depth > MAX_XML_DEPTH) throw new Error('XML nested too deeply');
      end = i + 1;
    }
    at = end;
  }
}

// Parses outside XML: no document type (so no entity is ever declared or expanded), bounded size,
// depth and element count; any parser error refuses the document.
export function parseXml(bytes) {
  if (bytes.length > MAX_XML_BYTES) throw new Error('XML too large');
  let text = decodeUtf8(bytes);
  if (text.charCodeAt(0) === 0xfeff) text = text.slice(1);
  if (/<!DOCTYPE|<!ENTITY/i.test(text)) throw new Error('XML with a document type is refused');
  checkXmlBounds(text);
  const errors = [];
  const parser = new DOMParser({
    onError: function (level, message) { if (level !== 'warning') errors.push(message); },
  });
  const doc = parser.parseFromString(text, 'text/xml');
  if (errors.length) throw new Error('XML error: ' + errors[0]);
  const root = doc && doc.documentElement;
  if (!root) throw new Error('XML without root element');
  let count = 0;
  const stack = [[root, 1]];
  while (stack.length) {
    const [node, depth] = stack.pop();
    if (depth > MAX_XML_DEPTH) throw new Error('XML nested too deeply');
    if (++count > MAX_XML_ELEMENTS) throw new Error('XML has too many elements');
    for (let c = node.firstChild; c; c = c.nextSibling) if (c.nodeType === 1) stack.push([c, depth + 1]);
  }
  return doc;
}

// Runs an entry body and settles its call once with its object or its error.
export function settle(resolve, reject, body) {
  try {
    Promise.resolve(body()).then(resolve, function (error) { reject(String(error && error.message || error)); });
  } catch (error) {
    reject(String(error && error.message || error));
  }
}

// Days since 1970-01-01 of a calendar date.
export function dayNumber(year, month, day) {
  if (!(year >= 1 && month >= 1 && month <= 12 && day >= 1 && day <= 31)) return undefined;
  const ms = Date.UTC(year, month - 1, day);
  const check = new Date(ms);
  if (check.getUTCDate() !== day) return undefined;
  return Math.round(ms / 86400000);
}
