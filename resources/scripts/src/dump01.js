// dump01: e-invoices. Entry functions are asynchronous: (resolve, reject, ...arguments).
import { PDFDocument, rgb } from '@cantoo/pdf-lib';
import { readData, parseXml, settle, MAX_XML_BYTES } from './common/host.js';
import { readEInvoice, readEInvoiceView } from './common/einvoice.js';
import { loadFonts } from './common/fonts.js';
import { fromByteArray } from 'base64-js';

// The names of the embedded invoice, the better first.
const INVOICE_NAMES = ['factur-x.xml', 'zugferd-invoice.xml', 'ZUGFeRD-invoice.xml', 'xrechnung.xml'];
const MAX_PDF_BYTES = 200 * 1024 * 1024;

// The fields of the invoice XML a PDF embeds. The PDF engine of the host reads the embedded files, so
// their streams are found however the file stores them and whatever their text holds.
function hostAsyncParseZugferdPdfBin(resolve, reject, data) {
  settle(resolve, reject, function () {
    if (!data || typeof data.getChunk !== 'function') throw new Error('no data object');
    if (Number(data.size) > MAX_PDF_BYTES) throw new Error('input too large: ' + data.size + ' bytes');
    if (typeof nativeEmbeddedFiles !== 'function') throw new Error('no PDF engine');
    const pdf = nativeEmbeddedFiles(data, INVOICE_NAMES, MAX_XML_BYTES);
    if (pdf.error) throw new Error(pdf.error);
    if (pdf.encrypted) throw new Error('encrypted PDF refused');
    for (const wanted of INVOICE_NAMES) {
      const file = pdf.files.find(function (f) { return f.fileName === wanted; });
      if (!file) continue;
      if (!file.data) throw new Error('embedded e-invoice not readable: ' + file.error);
      return readEInvoice(parseXml(file.data));
    }
    throw new Error('no embedded e-invoice');
  });
}

// The fields of a bare XML e-invoice (XRechnung and the like).
function hostAsyncParseXmlBin(resolve, reject, data) {
  settle(resolve, reject, function () {
    return readEInvoice(parseXml(readData(data)));
  });
}

// A one-page invoice drawn from a description (the sample libraries' "pdf" entries): answers {pdfData: Base64}.
function dateText(day) {
  const d = new Date(Number(day) * 86400000);
  if (isNaN(d.getTime())) return '';
  return d.getUTCFullYear() + '-' + String(d.getUTCMonth() + 1).padStart(2, '0') + '-' + String(d.getUTCDate()).padStart(2, '0');
}

function hostAsyncPdfFromJson(resolve, reject, info, lang) {
  settle(resolve, reject, function () {
    if (!info || typeof info !== 'object' || Object.keys(info).length === 0) throw new Error('no description');
    // The entry's own language (the one its texts were made in), else the user's.
    const de = (typeof info.language === 'string' ? info.language : String(lang || '')).slice(0, 2) === 'de';
    return PDFDocument.create().then(function (pdf) {
      pdf.setTitle(String(info.title || ''));
      pdf.setCreator('Belvora');
      return loadFonts(pdf).then(function (fonts) {
        return fonts.prepare([JSON.stringify(info)]).then(function () {
          const page = pdf.addPage([595.28, 841.89]);
          const dark = rgb(0.15, 0.15, 0.15);
          const line = function (text, x, y, size, bold) { fonts.draw(page, text, x, y, size, bold, dark); };
          line(info.seller, 56, 770, 18, true);
          line(info.buyer, 56, 720, 11);
          line((de ? 'Datum: ' : 'Date: ') + dateText(info.date), 380, 720, 11);
          line((de ? 'Nummer: ' : 'Number: ') + (info.number || ''), 380, 704, 11);
          line(info.title, 56, 650, 14, true);
          page.drawLine({ start: { x: 56, y: 630 }, end: { x: 539, y: 630 }, thickness: 0.5, color: dark });
          const currency = info.currency || '';
          if (info.rate) line((de ? 'darin ' : 'incl. ') + info.rate + ' % ' + (de ? 'MwSt.' : 'tax') + ': ' + (info.tax || '') + ' ' + currency, 56, 600, 11);
          line((de ? 'Gesamt: ' : 'Total: ') + (info.gross || '') + ' ' + currency, 56, 576, 13, true);
          return pdf.save({ useObjectStreams: false });
        });
      });
    }).then(function (bytes) { return { pdfData: fromByteArray(bytes) }; });
  });
}

// Labels and number/date forms of the rendered invoice, by language (English for any other).
const LABELS = {
  de: { invoice: 'Rechnung', credit: 'Gutschrift', number: 'Rechnungsnummer', date: 'Rechnungsdatum', seller: 'Verk\u00e4ufer',
    buyer: 'K\u00e4ufer', vatId: 'USt-IdNr.', item: 'Position', quantity: 'Menge', net: 'Netto', vat: 'USt.', rate: 'Satz',
    base: 'Basis', totalNet: 'Summe netto', totalTax: 'Summe USt.', gross: 'Gesamtbetrag', due: 'Zahlbetrag',
    payment: 'Zahlung', dueDate: 'F\u00e4llig am', fingerprint: 'Pr\u00fcfsumme (SHA-256) der E-Rechnung', page: 'Seite' },
  fr: { invoice: 'Facture', credit: 'Avoir', number: 'Num\u00e9ro de facture', date: 'Date de facture', seller: 'Vendeur',
    buyer: 'Acheteur', vatId: 'N\u00b0 TVA', item: 'D\u00e9signation', quantity: 'Quantit\u00e9', net: 'HT', vat: 'TVA', rate: 'Taux',
    base: 'Base', totalNet: 'Total HT', totalTax: 'Total TVA', gross: 'Total TTC', due: 'Net \u00e0 payer',
    payment: 'Paiement', dueDate: '\u00c9ch\u00e9ance', fingerprint: 'Empreinte (SHA-256) de la facture \u00e9lectronique', page: 'Page' },
  en: { invoice: 'Invoice', credit: 'Credit note', number: 'Invoice number', date: 'Invoice date', seller: 'Seller',
    buyer: 'Buyer', vatId: 'VAT ID', item: 'Item', quantity: 'Quantity', net: 'Net', vat: 'VAT', rate: 'Rate',
    base: 'Base', totalNet: 'Total net', totalTax: 'Total VAT', gross: 'Total', due: 'Amount due',
    payment: 'Payment', dueDate: 'Due date', fingerprint: 'Fingerprint (SHA-256) of the e-invoice', page: 'Page' },
};
const NUMBER_FORMS = { de: ['.', ','], fr: ['\u00a0', ','], en: [',', '.'] };

function formatNumber(value, lang, decimals) {
  if (value === undefined || value === null || !isFinite(value)) return '';
  const form = NUMBER_FORMS[lang] || NUMBER_FORMS.en;
  const fixed = Math.abs(value).toFixed(decimals === undefined ? 2 : decimals);
  const parts = fixed.split('.');
  // Grouped by hand: Qt 6.4's engine inserts the separator twice at zero-width matches of a global replace.
  let whole = '';
  for (let i = 0; i < parts[0].length; i++) {
    if (i > 0 && (parts[0].length - i) % 3 === 0) whole += form[0];
    whole += parts[0][i];
  }
  return (value < 0 ? '-' : '') + whole + (parts.length > 1 ? form[1] + parts[1] : '');
}

function quantityText(value, lang) {
  if (value === undefined) return '';
  return formatNumber(value, lang, Math.round(value) === value ? 0 : Math.min(4, (String(value).split('.')[1] || '').length));
}

function formatDay(day, lang) {
  const d = new Date(Number(day) * 86400000);
  if (day === undefined || isNaN(d.getTime())) return '';
  const dd = String(d.getUTCDate()).padStart(2, '0'), mm = String(d.getUTCMonth() + 1).padStart(2, '0'), y = d.getUTCFullYear();
  if (lang === 'de') return dd + '.' + mm + '.' + y;
  if (lang === 'fr') return dd + '/' + mm + '/' + y;
  return y + '-' + mm + '-' + dd;
}

function groupedIban(iban) {
  return iban ? iban.replace(/(.{4})(?=.)/g, '$1 ') : '';
}

// Draws the invoice on A4 pages (more pages when the lines need them).
function drawInvoice(view, lang, digest) {
  const L = LABELS[lang] || LABELS.en;
  const f = view.fields;
  const currency = f.currency || '';
  const money = function (v) { return v === undefined ? '' : formatNumber(v, lang) + ' ' + currency; };
  return PDFDocument.create().then(function (pdf) {
    pdf.setTitle((f.einvoice === 'UBL CreditNote' ? L.credit : L.invoice) + ' ' + (f.title || ''));
    pdf.setCreator('Belvora');
    return loadFonts(pdf).then(function (fonts) {
      return fonts.prepare([JSON.stringify(view)]).then(function () { return fonts; });
    }).then(function (fonts) {
      const regular = false, bold = true;
      const dark = rgb(0.1, 0.1, 0.1), grey = rgb(0.45, 0.45, 0.45);
      const W = 595.28, H = 841.89, left = 56, right = W - 56;
      let page, y;
      const newPage = function () { page = pdf.addPage([W, H]); y = H - 60; };
      const text = function (value, x, size, font, color) {
        fonts.draw(page, value, x, y, size, font, color || dark);
      };
      const textRight = function (value, x, size, font) {
        fonts.draw(page, value, x - fonts.width(value, size, font), y, size, font, dark);
      };
      const fit = function (value, width, size) {
        const t = Array.from(String(value));
        if (fonts.width(value, size) <= width) return String(value);
        // The longest start that fits with the ellipsis (widths grow with the length).
        let lo = 1, hi = t.length - 1;
        while (lo < hi) {
          const mid = (lo + hi + 1) >> 1;
          if (fonts.width(t.slice(0, mid).join('') + '...', size) <= width) lo = mid; else hi = mid - 1;
        }
        return t.slice(0, lo).join('') + '...';
      };
      const need = function (height) { if (y - height < 70) newPage(); };
      const rule = function () { page.drawLine({ start: { x: left, y: y }, end: { x: right, y: y }, thickness: 0.5, color: grey }); };
      const party = function (label, p, x, top) {
        let yy = top;
        const put = function (value, size, font, color) { fonts.draw(page, value, x, yy, size, font, color || dark); yy -= size + 3; };
        put(label, 8, regular, grey);
        if (!p) return yy;
        if (p.name) put(p.name, 11, bold);
        for (const a of p.address) put(a, 9);
        if (p.vatId) put(L.vatId + ' ' + p.vatId, 9);
        return yy;
      };

      newPage();
      text(f.einvoice === 'UBL CreditNote' ? L.credit : L.invoice, left, 20, bold);
      y -= 30;
      const top = y;
      const afterSeller = party(L.seller, view.seller, left, top);
      const afterBuyer = party(L.buyer, view.buyer, 320, top);
      y = Math.min(afterSeller, afterBuyer) - 12;
      text(L.number + ': ' + (f.title || ''), left, 10, bold);
      text(L.date + ': ' + formatDay(f.date, lang), 320, 10);
      y -= 24;

      const cols = { qty: 400, net: right };
      const header = function () {
        text(L.item, left, 9, bold); textRight(L.quantity, cols.qty, 9, bold); textRight(L.net, cols.net, 9, bold);
        y -= 6; rule(); y -= 14;
      };
      header();
      for (const line of view.lines) {
        if (y < 90) { newPage(); header(); }
        text(fit(line.name || '', cols.qty - left - 70, 9), left, 9);
        textRight(quantityText(line.quantity, lang) + (line.unit ? ' ' + line.unit : ''), cols.qty, 9);
        textRight(money(line.net), cols.net, 9);
        y -= 14;
      }
      y -= 4; rule(); y -= 18;

      if (view.vat.length) {
        need(16 * (view.vat.length + 1));
        text(L.vat, left, 9, bold); textRight(L.rate, 260, 9, bold); textRight(L.base, 400, 9, bold); textRight(L.vat, right, 9, bold);
        y -= 14;
        for (const v of view.vat) {
          textRight(v.rate === undefined ? '' : formatNumber(v.rate, lang, Math.round(v.rate) === v.rate ? 0 : 2) + ' %', 260, 9);
          textRight(money(v.base), 400, 9); textRight(money(v.amount), right, 9);
          y -= 14;
        }
        y -= 8;
      }
      need(80);
      const total = function (label, value, font) { if (value === undefined) return; text(label, 320, 10, font); textRight(money(value), right, 10, font); y -= 16; };
      total(L.totalNet, view.net);
      total(L.totalTax, f.tax);
      total(L.gross, f.gross, bold);
      if (view.due !== undefined && view.due !== f.gross) total(L.due, view.due, bold);
      y -= 12;

      need(60);
      if (f.iban || view.terms || view.dueDate !== undefined) {
        text(L.payment, left, 10, bold); y -= 14;
        if (f.iban) { text('IBAN ' + groupedIban(f.iban) + (view.bic ? '   BIC ' + view.bic : ''), left, 9); y -= 13; }
        if (view.dueDate !== undefined) { text(L.dueDate + ': ' + formatDay(view.dueDate, lang), left, 9); y -= 13; }
        if (view.terms) for (const part of String(view.terms).split(/\r?\n/).slice(0, 6)) { need(13); text(fit(part, right - left, 9), left, 9); y -= 13; }
      }
      const pages = pdf.getPages();
      pages.forEach(function (p, i) {
        fonts.draw(p, L.fingerprint + ': ' + digest, left, 40, 6.5, regular, grey);
        if (pages.length > 1) {
          const t = L.page + ' ' + (i + 1) + '/' + pages.length;
          fonts.draw(p, t, right - fonts.width(t, 8), 40, 8, regular, grey);
        }
      });
      return pdf.save({ useObjectStreams: false });
    });
  });
}

// A readable PDF of a bare XML e-invoice in `lang`, with the fields read from it.
function hostAsyncPdfFromXmlBin(resolve, reject, data, lang, digest) {
  settle(resolve, reject, function () {
    const view = readEInvoiceView(parseXml(readData(data)));
    const language = typeof lang === 'string' ? lang.toLowerCase().slice(0, 2) : 'en';
    const fingerprint = typeof digest === 'string' && /^[0-9a-f]{64}$/.test(digest) ? digest : '';
    return drawInvoice(view, language, fingerprint).then(function (bytes) {
      const result = Object.assign({}, view.fields);
      result.pdfData = fromByteArray(bytes);
      return result;
    });
  });
}

globalThis.hostAsyncPdfFromXmlBin = hostAsyncPdfFromXmlBin;
globalThis.hostAsyncParseZugferdPdfBin = hostAsyncParseZugferdPdfBin;
globalThis.hostAsyncPdfFromJson = hostAsyncPdfFromJson;
globalThis.hostAsyncParseXmlBin = hostAsyncParseXmlBin;
