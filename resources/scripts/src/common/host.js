// What every bundled script shares: reading a data object, safe XML parsing, settling entry calls.
import 'fast-text-encoding';
import { toByteArray } from 'base64-js';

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

// A parsed document as the invoice readers walk it (documentElement; of a node nodeType, namespaceURI,
// localName, firstChild, nextSibling, textContent, getAttribute), over the host reader's tree. Nodes are
// made as they are visited: an invoice reader visits a small part of a large tree.
function XmlNode(tree, data, parent, index) {
  this.tree = tree;
  this.data = data;
  this.parent = parent;
  this.index = index;
}

function nodeAt(tree, parent, index) {
  return index < parent.data.length ? new XmlNode(tree, parent.data[index], parent, index) : null;
}

function textOf(data) {
  if (typeof data === 'string') return data;
  if (data.length === 4 && typeof data[3] === 'string') return data[3];
  const parts = [];
  for (let i = 3; i < data.length; i++) parts.push(textOf(data[i]));
  return parts.join('');
}

Object.defineProperties(XmlNode.prototype, {
  nodeType: { get: function () { return typeof this.data === 'string' ? 3 : 1; } },
  namespaceURI: { get: function () { return typeof this.data === 'string' || this.data[0] < 0 ? null : this.tree.ns[this.data[0]]; } },
  localName: { get: function () { return typeof this.data === 'string' ? null : this.data[1]; } },
  firstChild: { get: function () { return typeof this.data === 'string' ? null : nodeAt(this.tree, this, 3); } },
  nextSibling: { get: function () { return this.parent ? nodeAt(this.tree, this.parent, this.index + 1) : null; } },
  textContent: { get: function () { return textOf(this.data); } },
});

XmlNode.prototype.getAttribute = function (name) {
  const attributes = typeof this.data === 'string' ? undefined : this.data[2];
  return attributes && Object.prototype.hasOwnProperty.call(attributes, name) ? attributes[name] : null;
};

// Parses outside XML with the host's XML reader: strict UTF-8, no document type (so no entity is ever
// declared or expanded), bounded size, depth and element count; anything not well-formed refuses the
// document. Parsers written in script took this engine seconds per megabyte of markup, and gave up on a
// long comment.
export function parseXml(bytes) {
  if (bytes.length > MAX_XML_BYTES) throw new Error('XML too large');
  if (typeof nativeXmlTree !== 'function') throw new Error('no XML reader');
  const tree = nativeXmlTree(bytes, MAX_XML_DEPTH, MAX_XML_ELEMENTS);
  if (tree.error) throw new Error(tree.error);
  return { documentElement: new XmlNode(tree, tree.root, null, 0) };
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
