// dump01: e-invoices. Entry functions are asynchronous: (resolve, reject, ...arguments).
import { PDFDocument, PDFName, PDFDict, PDFArray, PDFRawStream, PDFString, PDFHexString, decodePDFRawStream } from '@cantoo/pdf-lib';
import { readData, parseXml, settle } from './common/host.js';
import { readEInvoice } from './common/einvoice.js';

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
      if (stream instanceof PDFRawStream) return decodePDFRawStream(stream).decode();
    }
  }
  return undefined;
}

function hostAsyncParseZugferdPdfBin(resolve, reject, data) {
  settle(resolve, reject, function () {
    const bytes = readData(data, MAX_PDF_BYTES);
    return PDFDocument.load(bytes, { ignoreEncryption: true, updateMetadata: false }).then(function (pdf) {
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

globalThis.hostAsyncParseZugferdPdfBin = hostAsyncParseZugferdPdfBin;
globalThis.hostAsyncParseXmlBin = hostAsyncParseXmlBin;
