// Reads single objects of a PDF through its cross-reference data (tables, streams, object streams),
// parsing only what is asked for. Loading a whole PDF parses every object (fonts, pages, images): for the
// few objects between the catalog and an embedded file that costs ten times more in this engine.
// Anything it cannot follow throws; the caller then reads the whole file instead.
import { PDFContext, PDFObjectParser, PDFName, PDFNumber, PDFArray, PDFDict, PDFRawStream, PDFRef, decodePDFRawStream } from '@cantoo/pdf-lib';

const MAX_SECTIONS = 64;

function textOf(bytes, from, to) {
  const parts = [];
  for (let i = from; i < to; i += 8192)
    parts.push(String.fromCharCode.apply(null, Array.prototype.slice.call(bytes.subarray(i, Math.min(to, i + 8192)))));
  return parts.join('');
}

function indexOfText(bytes, needle, from) {
  const first = needle.charCodeAt(0);
  outer: for (let i = from; i + needle.length <= bytes.length; i++) {
    if (bytes[i] !== first) continue;
    for (let k = 1; k < needle.length; k++) if (bytes[i + k] !== needle.charCodeAt(k)) continue outer;
    return i;
  }
  return -1;
}

function integer(value) {
  if (!(value instanceof PDFNumber)) throw new Error('not a number');
  const n = value.asNumber();
  if (!Number.isInteger(n) || n < 0) throw new Error('not a count');
  return n;
}

// The PNG predictors (10 to 15) that cross-reference and object streams use after Flate; the library's
// decoder leaves them applied.
function unpredict(data, predictor, colors, columns) {
  if (predictor === 1) return data;
  if (predictor < 10) throw new Error('predictor ' + predictor);
  const bpp = Math.max(1, colors);
  const width = colors * columns;
  const rows = Math.floor(data.length / (width + 1));
  const out = new Uint8Array(rows * width);
  for (let r = 0; r < rows; r++) {
    const type = data[r * (width + 1)];
    const src = r * (width + 1) + 1, dst = r * width;
    for (let i = 0; i < width; i++) {
      const raw = data[src + i];
      const left = i >= bpp ? out[dst + i - bpp] : 0;
      const up = r > 0 ? out[dst - width + i] : 0;
      const upLeft = r > 0 && i >= bpp ? out[dst - width + i - bpp] : 0;
      let value;
      if (type === 0) value = raw;
      else if (type === 1) value = raw + left;
      else if (type === 2) value = raw + up;
      else if (type === 3) value = raw + ((left + up) >> 1);
      else if (type === 4) {
        const p = left + up - upLeft, pa = Math.abs(p - left), pb = Math.abs(p - up), pc = Math.abs(p - upLeft);
        value = raw + (pa <= pb && pa <= pc ? left : pb <= pc ? up : upLeft);
      } else throw new Error('bad predictor row');
      out[dst + i] = value & 0xff;
    }
  }
  return out;
}

// `decode(stream, resolve)` gives a stream's decoded bytes (the caller's, so plain Flate can be inflated
// natively).
export function openPdfObjects(bytes, decode) {
  const context = PDFContext.create();
  const parser = PDFObjectParser.forBytes(bytes, context);
  const entries = new Map(); // object number -> {type 0|1|2, offset | stream, index}
  const cache = new Map();
  const objectStreams = new Map();
  let trailer;

  const resolve = function (value) {
    let depth = 0;
    while (value instanceof PDFRef) {
      if (++depth > 32) throw new Error('reference loop');
      value = objectAt(value.objectNumber);
    }
    return value;
  };
  const get = function (dict, key) { return dict instanceof PDFDict ? resolve(dict.get(PDFName.of(key))) : undefined; };
  const numberOr = function (value, fallback) { return value instanceof PDFNumber ? value.asNumber() : fallback; };

  // A stream's bytes with a predictor undone (Flate only); anything else as `decode` gives it.
  function decoded(stream) {
    const parms = get(stream.dict, 'DecodeParms');
    const predictor = parms instanceof PDFDict ? numberOr(get(parms, 'Predictor'), 1) : 1;
    if (predictor === 1) return decode(stream, resolve);
    if (get(stream.dict, 'Filter') !== PDFName.of('FlateDecode')) throw new Error('predictor without Flate');
    if (numberOr(get(parms, 'BitsPerComponent'), 8) !== 8) throw new Error('unusual predictor');
    return unpredict(decodePDFRawStream(stream).decode(), predictor, numberOr(get(parms, 'Colors'), 1),
      numberOr(get(parms, 'Columns'), 1));
  }

  function parseAt(offset, number) {
    const header = /^\s*(\d+)\s+(\d+)\s+obj\b/.exec(textOf(bytes, offset, Math.min(bytes.length, offset + 48)));
    if (!header || (number !== undefined && Number(header[1]) !== number)) throw new Error('no object at ' + offset);
    parser.bytes.moveTo(offset + header[0].length);
    return parser.parseObject();
  }

  function objectStream(number) {
    if (objectStreams.has(number)) return objectStreams.get(number);
    const stream = objectAt(number);
    if (!(stream instanceof PDFRawStream) || get(stream.dict, 'Type') !== PDFName.of('ObjStm')) throw new Error('no object stream');
    const count = integer(get(stream.dict, 'N'));
    const first = integer(get(stream.dict, 'First'));
    const data = decoded(stream);
    const numbers = textOf(data, 0, Math.min(first, data.length)).trim().split(/\s+/).map(Number);
    if (numbers.length < 2 * count) throw new Error('short object stream');
    const table = { parser: PDFObjectParser.forBytes(data, context), first: first, offsets: [] };
    for (let i = 0; i < count; i++) table.offsets.push(numbers[2 * i + 1]);
    objectStreams.set(number, table);
    return table;
  }

  function objectAt(number) {
    if (cache.has(number)) return cache.get(number);
    const entry = entries.get(number);
    let value;
    if (!entry || entry.type === 0) {
      value = undefined; // a free or missing object is null
    } else if (entry.type === 1) {
      value = parseAt(entry.offset, number);
    } else {
      const table = objectStream(entry.stream);
      const at = table.offsets[entry.index];
      if (at === undefined || !isFinite(at)) throw new Error('object outside its stream');
      table.parser.bytes.moveTo(table.first + at);
      value = table.parser.parseObject();
    }
    cache.set(number, value);
    return value;
  }

  function add(number, entry) { if (!entries.has(number)) entries.set(number, entry); }

  function readTable(offset) {
    const end = indexOfText(bytes, 'trailer', offset);
    if (end < 0) throw new Error('table without trailer');
    const tokens = textOf(bytes, offset + 4, end).trim().split(/\s+/);
    for (let i = 0; i < tokens.length;) {
      const start = Number(tokens[i]), count = Number(tokens[i + 1]);
      if (!Number.isInteger(start) || !Number.isInteger(count) || count < 0) throw new Error('bad table');
      i += 2;
      for (let k = 0; k < count; k++, i += 3) {
        const kind = tokens[i + 2];
        if (kind !== 'n' && kind !== 'f') throw new Error('bad table entry');
        add(start + k, kind === 'n' ? { type: 1, offset: Number(tokens[i]) } : { type: 0 });
      }
    }
    parser.bytes.moveTo(end + 7);
    const dict = parser.parseObject();
    if (!(dict instanceof PDFDict)) throw new Error('no trailer dictionary');
    return dict;
  }

  function readStream(offset) {
    const stream = parseAt(offset);
    if (!(stream instanceof PDFRawStream) || get(stream.dict, 'Type') !== PDFName.of('XRef')) throw new Error('no cross-reference stream');
    const widths = get(stream.dict, 'W');
    if (!(widths instanceof PDFArray) || widths.size() < 3) throw new Error('bad widths');
    const w = [0, 1, 2].map(function (i) { return integer(resolve(widths.get(i))); });
    const index = get(stream.dict, 'Index');
    const sections = [];
    if (index instanceof PDFArray) for (let i = 0; i + 1 < index.size(); i += 2) sections.push([integer(resolve(index.get(i))), integer(resolve(index.get(i + 1)))]);
    else sections.push([0, integer(get(stream.dict, 'Size'))]);
    const data = decoded(stream);
    const row = w[0] + w[1] + w[2];
    let at = 0;
    const field = function (width, fallback) {
      if (width === 0) return fallback;
      let n = 0;
      for (let i = 0; i < width; i++) n = n * 256 + data[at++];
      return n;
    };
    for (const [start, count] of sections) {
      for (let k = 0; k < count; k++) {
        if (at + row > data.length) throw new Error('short cross-reference stream');
        const type = field(w[0], 1), a = field(w[1], 0), b = field(w[2], 0);
        if (type === 1) add(start + k, { type: 1, offset: a });
        else if (type === 2) add(start + k, { type: 2, stream: a, index: b });
        else add(start + k, { type: 0 });
      }
    }
    return stream.dict;
  }

  const tail = textOf(bytes, Math.max(0, bytes.length - 2048), bytes.length);
  const found = /startxref\s+(\d+)/g;
  let last, m;
  while ((m = found.exec(tail))) last = m;
  if (!last) throw new Error('no startxref');
  const pending = [Number(last[1])];
  const seen = new Set();
  while (pending.length) {
    const offset = pending.shift();
    if (seen.has(offset) || seen.size >= MAX_SECTIONS || !(offset >= 0 && offset < bytes.length)) throw new Error('bad section chain');
    seen.add(offset);
    let at = offset;
    while (at < bytes.length && (bytes[at] === 0x20 || bytes[at] === 0x0a || bytes[at] === 0x0d || bytes[at] === 0x09)) at++;
    const dict = textOf(bytes, at, Math.min(bytes.length, at + 4)) === 'xref' ? readTable(at) : readStream(at);
    if (!trailer) trailer = dict;
    // A hybrid file's stream lists the compressed objects; it ranks before the earlier sections.
    const hybrid = dict.get(PDFName.of('XRefStm'));
    if (hybrid instanceof PDFNumber) pending.unshift(hybrid.asNumber());
    const prev = dict.get(PDFName.of('Prev'));
    if (prev instanceof PDFNumber) pending.push(prev.asNumber());
  }
  const root = resolve(trailer.get(PDFName.of('Root')));
  if (!(root instanceof PDFDict)) throw new Error('no catalog');
  return { encrypted: trailer.has(PDFName.of('Encrypt')), catalog: root, resolve: resolve, get: get };
}
