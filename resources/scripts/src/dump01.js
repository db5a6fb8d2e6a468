// dump01: e-invoices. Entry functions are asynchronous: (resolve, reject, ...arguments).
import { PDFDocument, StandardFonts, rgb, ParseSpeeds, PDFName, PDFDict, PDFArray, PDFRawStream, PDFString, PDFHexString, decodePDFRawStream } from '@cantoo/pdf-lib';
import { readData, parseXml, settle, MAX_XML_BYTES } from './common/host.js';
import { readEInvoice } from './common/einvoice.js';
import { fromByteArray } from 'base64-js';

const INVOICE_NAMES = ['factur-x.xml', 'zugferd-invoice.xml', 'ZUGFeRD-invoice.xml', 'xrechnung.xml'];
const MAX_PDF_BYTES = 200 * 1024 * 1024;

function nameOf(spec) {
  for (const key of ['UF', 'F']) {
    const value = spec.lookup(PDFName.of(key));
    if (value instanceof PDFString || value instanceof PDFHexString) return value.decodeText();
  }
  return undefined;
}

function collectNameTree(node, out, depth) {
  if (!(node instanceof PDFDict) || depth > 32) return;
  const names = node.lookup(PDFName.of('Names'));
  if (names instanceof PDFArray)
    for (let i = 0; i + 1 < names.size(); i += 2) {
      const spec = names.lookup(i + 1);
      if (spec instanceof PDFDict) out.push(spec);
    }
  const kids = node.lookup(PDFName.of('Kids'));
  if (kids instanceof PDFArray) for (let i = 0; i < kids.size(); i++) collectNameTree(kids.lookup(i), out, depth + 1);
}

// A plain /FlateDecode stream (no predictor) is inflated natively, a hundred times faster than in script;
// anything else goes through the library's filters.
function decodeStream(stream) {
  const filter = stream.dict.lookup(PDFName.of('Filter'));
  const plainFlate = filter === PDFName.of('FlateDecode') ||
    (filter instanceof PDFArray && filter.size() === 1 && filter.lookup(0) === PDFName.of('FlateDecode'));
  if (plainFlate && !stream.dict.has(PDFName.of('DecodeParms')) && typeof nativeInflate === 'function') {
    const bytes = nativeInflate(stream.getContents(), MAX_XML_BYTES);
    if (!bytes) throw new Error('embedded file is damaged or too large');
    return bytes;
  }
  return decodePDFRawStream(stream).decode();
}

function embeddedInvoiceXml(pdf) {
  const catalog = pdf.catalog;
  if (!catalog) throw new Error('PDF without catalog');
  const specs = [];
  const af = catalog.lookup(PDFName.of('AF'));
  if (af instanceof PDFArray) for (let i = 0; i < af.size(); i++) { const s = af.lookup(i); if (s instanceof PDFDict) specs.push(s); }
  const names = catalog.lookup(PDFName.of('Names'));
  if (names instanceof PDFDict) collectNameTree(names.lookup(PDFName.of('EmbeddedFiles')), specs, 0);
  for (const wanted of INVOICE_NAMES) {
    for (const spec of specs) {
      if (nameOf(spec) !== wanted) continue;
      const ef = spec.lookup(PDFName.of('EF'));
      const stream = ef instanceof PDFDict ? ef.lookup(PDFName.of('F')) || ef.lookup(PDFName.of('UF')) : undefined;
      if (stream instanceof PDFRawStream) return decodeStream(stream);
    }
  }
  return undefined;
}

function hostAsyncParseZugferdPdfBin(resolve, reject, data) {
  settle(resolve, reject, function () {
    const bytes = readData(data, MAX_PDF_BYTES);
    // Parsing in one go: yielding every hundred objects would wait on a timer each time, and this
    // engine runs nothing else meanwhile (a parse that never ends is interrupted by the host's time-out).
    const options = { ignoreEncryption: true, updateMetadata: false, parseSpeed: ParseSpeeds.Fastest };
    return PDFDocument.load(bytes, options).then(function (pdf) {
      if (pdf.isEncrypted) throw new Error('encrypted PDF refused');
      const xml = embeddedInvoiceXml(pdf);
      if (!xml) throw new Error('no embedded e-invoice');
      const fields = readEInvoice(parseXml(xml));
      return fields;
    });
  });
}

// The fields of a bare XML e-invoice (XRechnung and the like).
function hostAsyncParseXmlBin(resolve, reject, data) {
  settle(resolve, reject, function () {
    return readEInvoice(parseXml(readData(data)));
  });
}

// A one-page invoice drawn from a description (the sample libraries' "pdf" entries): answers {pdf: Base64}.
// The standard fonts know only Latin-1 (and the euro sign): other characters are drawn as "?".
function winAnsi(value) {
  return String(value === undefined || value === null ? '' : value).replace(/[^\x20-\x7e\xa0-\xff\u20ac]/g, '?');
}

function dateText(day) {
  const d = new Date(Number(day) * 86400000);
  if (isNaN(d.getTime())) return '';
  return d.getUTCFullYear() + '-' + String(d.getUTCMonth() + 1).padStart(2, '0') + '-' + String(d.getUTCDate()).padStart(2, '0');
}

function hostAsyncPdfFromJson(resolve, reject, info) {
  settle(resolve, reject, function () {
    if (!info || typeof info !== 'object' || Object.keys(info).length === 0) throw new Error('no description');
    const de = info.language === 'de';
    return PDFDocument.create().then(function (pdf) {
      pdf.setTitle(winAnsi(info.title));
      pdf.setCreator('Belvora');
      return Promise.all([pdf.embedFont(StandardFonts.Helvetica), pdf.embedFont(StandardFonts.HelveticaBold)]).then(function (fonts) {
        const regular = fonts[0], bold = fonts[1];
        const page = pdf.addPage([595.28, 841.89]);
        const dark = rgb(0.15, 0.15, 0.15);
        const line = function (text, x, y, size, font) { page.drawText(winAnsi(text), { x: x, y: y, size: size, font: font || regular, color: dark }); };
        line(info.seller, 56, 770, 18, bold);
        line(info.buyer, 56, 720, 11);
        line((de ? 'Datum: ' : 'Date: ') + dateText(info.date), 380, 720, 11);
        line((de ? 'Nummer: ' : 'Number: ') + (info.number || ''), 380, 704, 11);
        line(info.title, 56, 650, 14, bold);
        page.drawLine({ start: { x: 56, y: 630 }, end: { x: 539, y: 630 }, thickness: 0.5, color: dark });
        const currency = winAnsi(info.currency || '');
        if (info.rate) line((de ? 'darin ' : 'incl. ') + info.rate + ' % ' + (de ? 'MwSt.' : 'tax') + ': ' + (info.tax || '') + ' ' + currency, 56, 600, 11);
        line((de ? 'Gesamt: ' : 'Total: ') + (info.gross || '') + ' ' + currency, 56, 576, 13, bold);
        return pdf.save({ useObjectStreams: false });
      });
    }).then(function (bytes) { return { pdf: fromByteArray(bytes) }; });
  });
}

globalThis.hostAsyncParseZugferdPdfBin = hostAsyncParseZugferdPdfBin;
globalThis.hostAsyncPdfFromJson = hostAsyncPdfFromJson;
globalThis.hostAsyncParseXmlBin = hostAsyncParseXmlBin;
