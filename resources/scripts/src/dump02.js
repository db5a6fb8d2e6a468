// dump02: fields of a document from its text. Synchronous entries:
//   hostParseFeatures(documentJSON, config) -> {success, info: {text, title, date, gross, tax, taxRate, taxes,
//                                                              iban, vatid, currency, found}}
//   hostParseFound(documentJSON, config)    -> {success, info: {found}}
import {
  findDates, findAmounts, findIbans, findVatIds, findIdentifiers, findCurrency, todayDayNumber, pickIdentifier,
  grossRank, isTotalLabel, isTotalLabelAlone, DATE_KEYWORDS, DOCUMENT_DATE_KEYWORDS, DUE_KEYWORDS, NEAR_KEYWORDS,
  documentPrefersMDY,
} from './common/fields.js';

function log(level, message) {
  if (typeof nativeLogInfo === 'function') nativeLogInfo(level, 'js', message);
}

const CENT = 0.005;

function round2(x) {
  return Math.round(x * 100) / 100;
}

// The amounts and dates of each line text, kept for one call: the pickers read the same lines again.
// Callers read the lists and never change them.
let finds = null;

function amountsIn(line) {
  if (!finds) return findAmounts(line);
  let hits = finds.amounts.get(line);
  if (hits === undefined) finds.amounts.set(line, hits = findAmounts(line));
  return hits;
}

function datesIn(line, preferMDY, today) {
  if (!finds) return findDates(line, preferMDY, today);
  const key = (preferMDY ? 'm' : 'd') + line;
  let hits = finds.dates.get(key);
  if (hits === undefined) finds.dates.set(key, hits = findDates(line, preferMDY, today));
  return hits;
}

// The order of a page's items by their vertical middle, then from the left (`mid` and `left` theirs).
// Pages mostly give them nearly so, which an insertion sort puts right in a few moves; past a few
// moves an item the full sort takes over. Loops here and below index their arrays: the engine steps
// a for-of loop several times slower.
function sortedByMiddle(count, mid, left) {
  const order = new Array(count);
  for (let i = 0; i < count; i++) order[i] = i;
  let moves = 0;
  for (let i = 1; i < count && moves <= 8 * count; i++) {
    const k = order[i];
    let j = i - 1;
    for (; j >= 0; j--) {
      const p = order[j];
      if (!(mid[k] < mid[p] || (mid[k] === mid[p] && left[k] < left[p]))) break;
      order[j + 1] = p;
      moves++;
    }
    order[j + 1] = k;
  }
  if (moves > 8 * count) order.sort(function (i, j) { return (mid[i] - mid[j]) || left[i] - left[j] || i - j; });
  return order;
}

// Page items grouped into lines (same vertical middle), each with its text and where each item starts in it,
// so a value found across several items gets the union of their boxes.
function pageLines(page) {
  const all = page && Array.isArray(page.items) ? page.items : [];
  const items = [], mid = [], left = [], height = [];
  for (let i = 0; i < all.length; i++) {
    const item = all[i];
    const box = item && typeof item.text === 'string' && item.text.length ? item.box : undefined;
    if (!box || !isFinite(box.x) || !isFinite(box.y) || !isFinite(box.w) || !isFinite(box.h)) continue;
    const n = items.length;
    items[n] = item;
    mid[n] = box.y + box.h / 2;
    left[n] = box.x;
    height[n] = box.h;
  }
  const order = sortedByMiddle(items.length, mid, left);
  const lines = [];
  for (let o = 0; o < order.length; o++) {
    const i = order[o];
    const last = lines.length ? lines[lines.length - 1] : undefined;
    if (last && Math.abs(mid[i] - last.middle) <= Math.max(last.height, height[i]) / 2) last.members.push(i);
    else lines.push({ middle: mid[i], height: height[i], members: [i] });
  }
  const out = new Array(lines.length);
  for (let l = 0; l < lines.length; l++) {
    const members = lines[l].members;
    // From the left; a line's few items are put in order by insertion.
    for (let a = 1; a < members.length; a++) {
      const k = members[a];
      let b = a - 1;
      for (; b >= 0 && left[members[b]] > left[k]; b--) members[b + 1] = members[b];
      members[b + 1] = k;
    }
    const lineItems = new Array(members.length), starts = new Array(members.length), texts = new Array(members.length);
    let length = 0;
    for (let m = 0; m < members.length; m++) {
      const item = items[members[m]];
      if (m) length++;
      lineItems[m] = item;
      starts[m] = length;
      texts[m] = item.text;
      length += item.text.length;
    }
    out[l] = { text: texts.join(' '), starts: starts, items: lineItems, middle: lines[l].middle };
  }
  return out;
}

function mergedBox(line, index, length) {
  let x0 = Infinity, y0 = Infinity, x1 = -Infinity, y1 = -Infinity;
  const end = index + length;
  for (let k = 0; k < line.items.length; k++) {
    const start = line.starts[k];
    if (start >= end) break;
    const item = line.items[k];
    if (start + item.text.length <= index) continue;
    const b = item.box;
    x0 = Math.min(x0, b.x); y0 = Math.min(y0, b.y);
    x1 = Math.max(x1, b.x + b.w); y1 = Math.max(y1, b.y + b.h);
  }
  if (x0 === Infinity) return undefined;
  return { x: x0, y: y0, w: x1 - x0, h: y1 - y0 };
}

// Positioned values of the pages: {type, box, value, page}. `linesOfPages`: each page's pageLines, when
// readingLines made them already.
function foundValues(doc, preferMDY, today, linesOfPages) {
  const found = [];
  const pages = Array.isArray(doc.pages) ? doc.pages : [];
  for (let pageIndex = 0; pageIndex < pages.length; pageIndex++) {
    if (!(pageIndex in pages)) continue; // a hole, as forEach skips it
    const lines = linesOfPages ? linesOfPages[pageIndex] : pageLines(pages[pageIndex]);
    for (let l = 0; l < lines.length; l++) {
      const line = lines[l];
      const add = function (type, hits) {
        for (let h = 0; h < hits.length; h++) {
          const box = mergedBox(line, hits[h].index, hits[h].length);
          if (box) found.push({ type: type, box: box, value: hits[h].value, page: pageIndex });
        }
      };
      add('day', datesIn(line.text, preferMDY, today));
      add('amount', amountsIn(line.text));
      add('iban', findIbans(line.text));
      add('vatid', findVatIds(line.text));
      add('identifier', findIdentifiers(line.text));
    }
  }
  return found;
}

// `lines`: readingLines(doc), when made already.
function documentText(doc, lines) {
  if (typeof doc.text === 'string' && doc.text.trim().length) return doc.text;
  return (lines || readingLines(doc)).map(function (line) { return line.text; }).join('\n');
}

// The pages' words as lines in reading order, by position: a label and its value that stand side by side in a
// table come out on one line, wherever the PDF drew them. Without positioned words, the lines of the text.
// `linesOfPages`, when given, gets each page's pageLines (the same line objects), for foundValues.
function readingLines(doc, linesOfPages) {
  const lines = [];
  for (const page of Array.isArray(doc.pages) ? doc.pages : []) {
    const pageLinesOf = pageLines(page);
    if (linesOfPages) linesOfPages.push(pageLinesOf);
    const height = page && page.size && isFinite(page.size.h) && page.size.h > 0 ? page.size.h
      : Math.max.apply(null, [1].concat(pageLinesOf.map(function (l) { return l.middle; })));
    pageLinesOf.forEach(function (line, i) {
      // How far down its page a line stands, 0 at the top and 1 at the bottom.
      line.depth = isFinite(line.middle) ? line.middle / height : i / Math.max(1, pageLinesOf.length - 1);
      lines.push(line);
    });
  }
  return lines;
}

// Labels of a VAT id that is the customer's, before it on its line ("Ihre USt-IdNr.", "Customer VAT no.").
const RE_RECIPIENT_ID = /(\bihre\b|\bihr\b|\byour\b|\bvotre\b|\buw\b|\bkunden|\bcustomer|\bclient|\bbuyer|\bacheteur|\bkäufer|\bkoper|\bklant|\bafnemer|\bempfänger|\bempfaenger|\bdestinataire)/i;
// Labels that open the recipient's address block.
const RE_RECIPIENT_BLOCK = /(\bbill(?:ed)?\s+to\b|\binvoice\s+to\b|\bsold\s+to\b|\bship\s+to\b|\bdeliver\s+to\b|\brechnungsadresse|\blieferadresse|\brechnungsanschrift|\blieferanschrift|\brechnungsempfänger|\bleistungsempfänger|\bempfänger\s*:|\bkunde\s*:|\bcustomer\s*:|\bclient\s*:|\bdestinataire|\bfactur[ée]\s+à|\blivr[ée]\s+à|\badresse\s+de\s+facturation|\bfactuuradres|\bafleveradres|\bgeleverd\s+aan|\bgefactureerd\s+aan)/i;
// Lines of the sender's own details: its bank, its register, its management, its contact details.
const RE_SENDER = /(\biban\b|\bbic\b|\bswift\b|\bbank|\bkonto|\bhrb?\b|\bamtsgericht|\bregistergericht|\bhandelsregister|\bgeschäftsführ|\bgeschaeftsfuehr|\bvorstand|\bsitz\b|\bsteuer-?nr|\bsteuernummer|\bkvk\b|\bsiret|\bsiren|\brcs\b|\bcapital\b|\bdirect(?:or|eur)|\bregistered|\bcompany\s+(?:no|number|reg)|\btel\b|\btelefon|\bphone|\bfax\b|www\.|e-?mail|@)/i;

// The sender's VAT id: of the ids a document prints, never the customer's (labelled as such on its line) nor one of
// the recipient's block (the line that opens the address billed to, and the four lines below it); among the rest one beside the sender's
// bank, register or contact details, or in a page's footer, wins over one elsewhere; then the first.
function pickVatId(lines) {
  let best, bestScore = -1;
  let recipientUntil = -1;
  const idsOfLine = lines.map(function (line) { return findVatIds(line.text); });
  // A line's labels count only for an id on it or on the four lines below it.
  let nextWithIds = Infinity;
  const near = new Array(lines.length);
  for (let i = lines.length - 1; i >= 0; i--) {
    if (idsOfLine[i].length) nextWithIds = i;
    near[i] = nextWithIds <= i + 4;
  }
  lines.forEach(function (line, i) {
    if (!near[i]) return;
    const text = line.text;
    const ids = idsOfLine[i];
    const sender = RE_SENDER.test(text);
    if (sender) recipientUntil = -1;
    const label = RE_RECIPIENT_ID.exec(text), block = RE_RECIPIENT_BLOCK.exec(text);
    for (const id of ids) {
      const customers = (label && label.index < id.index) || (block && block.index < id.index);
      if (customers || i <= recipientUntil) continue;
      const score = (sender ? 2 : 0) + (line.depth !== undefined && line.depth > 0.75 ? 2 : 0);
      if (score > bestScore) { best = id.value; bestScore = score; }
    }
    // A label with its id on its line names that id; one without opens the address below.
    if (block && !sender && !ids.length) recipientUntil = i + 4;
  });
  return best;
}

// The text standing under a part of a positioned line, in the next line's items that overlap it sideways (a
// table's header and its first row); undefined when the next line is no close neighbour below.
function textBelow(lines, i, index, length) {
  const line = lines[i], next = lines[i + 1];
  if (!line || !next || !line.items || !next.items) return undefined;
  const label = mergedBox(line, index, length);
  if (!label) return undefined;
  const top = Math.min.apply(null, next.items.map(function (item) { return item.box.y; }));
  if (top < label.y + label.h / 2 || top > label.y + label.h * 4) return undefined;
  const cell = next.items.filter(function (item) {
    return item.box.x < label.x + label.w && label.x < item.box.x + item.box.w;
  });
  if (!cell.length) return undefined;
  // The cell runs on to the right up to a gap wider than a few characters.
  const all = next.items;
  let k = all.indexOf(cell[cell.length - 1]) + 1;
  const words = cell.slice();
  while (k < all.length && all[k].box.x - (all[k - 1].box.x + all[k - 1].box.w) < all[k].box.h) words.push(all[k++]);
  return words.map(function (item) { return item.text; }).join(' ');
}

// The document date: the first date labelled as the invoice's own date, else the first with a date label that is
// no due, order or delivery date, else the first date without such a label, else the first date. A date's label
// is the text before it on its line, back to the date before it.
function pickDate(lines, preferMDY, today, below) {
  let own, labelled, plain, near, any;
  lines.forEach(function (line, i) {
    const dates = datesIn(line, preferMDY, today);
    // The invoice date's label heads a table column: its date stands below it.
    const m = DOCUMENT_DATE_KEYWORDS.exec(line);
    if (m && own === undefined && below && !dates.some(function (d) { return d.index > m.index; })) {
      const hits = findDates(below(i, m.index, m[0].length) || '', preferMDY, today);
      if (hits.length) own = hits[0].value;
    }
    if (!dates.length) {
      // A label alone on its line names the date on the next one.
      const isOwn = !!m, isOther = !isOwn && DUE_KEYWORDS.test(line);
      if (i + 1 < lines.length && DATE_KEYWORDS.test(line) && !isOther && line.length <= 40) {
        const next = datesIn(lines[i + 1], preferMDY, today);
        if (next.length && isOwn && own === undefined) own = next[0].value;
        if (next.length && labelled === undefined) labelled = next[0].value;
      } else if (i + 1 < lines.length && isOther && near === undefined && NEAR_KEYWORDS.test(line) && line.length <= 40) {
        const next = datesIn(lines[i + 1], preferMDY, today);
        if (next.length) near = next[0].value;
      }
      return;
    }
    if (any === undefined) any = dates[0].value;
    let from = 0;
    for (const d of dates) {
      const label = line.slice(from, d.index);
      from = d.index + d.length;
      if (DOCUMENT_DATE_KEYWORDS.test(label)) { if (own === undefined) own = d.value; continue; }
      if (DUE_KEYWORDS.test(label)) {
        if (near === undefined && NEAR_KEYWORDS.test(label)) near = d.value;
        continue;
      }
      if (plain === undefined) plain = d.value;
      if (labelled === undefined && DATE_KEYWORDS.test(label)) labelled = d.value;
    }
  });
  return own !== undefined ? own : labelled !== undefined ? labelled : plain !== undefined ? plain : near !== undefined ? near : any;
}

// A positioned line's cells: runs of items apart by less than their height, with where each starts in the text.
function lineCells(line) {
  const cells = [];
  let offset = 0;
  line.items.forEach(function (item, k) {
    const prev = line.items[k - 1];
    if (!prev || item.box.x - (prev.box.x + prev.box.w) > Math.max(item.box.h, prev.box.h))
      cells.push({ start: offset, text: item.text });
    else cells[cells.length - 1].text += ' ' + item.text;
    offset += item.text.length + 1;
  });
  return cells;
}

// Header cells that name no amount of their own: a rate or a currency column of a totals table.
const RE_NEUTRAL_HEADER = /^(?:%|satz|steuersatz|mwst\.?-?satz|ust\.?-?satz|rate|tax\s*rate|vat\s*(?:rate|%)|taux|tarief|btw\s*%|währung|waehrung|currency|devise|valuta|munt|cur\.?)$/i;

// A row of a totals table's header: total labels, maybe beside rate and currency columns, one of them a gross.
function isTotalsHeader(cells) {
  return cells.some(function (c) { return grossRank(c) > 0; }) &&
    cells.every(function (c) { return isTotalLabel(c) || RE_NEUTRAL_HEADER.test(c.trim()); });
}

// The gross: the largest amount named as the amount due (payable, gross, including tax), else the largest named
// by a plain total label; net, tax, discount and shipping totals are never the gross. A positioned line is read
// cell by cell: each total label takes the amounts that follow it up to the next label, and a row of total labels
// alone takes the amounts standing below each (a table's header over its values). A label alone on its line takes
// the amounts of the next line.
function pickGross(lines, positioned) {
  const best = [undefined, undefined, undefined];
  // A refund's totals are all below zero ("SUMME EUR -0,25"): the largest of those counts when no total is positive.
  const refund = [undefined, undefined, undefined];
  const take = function (rank, amounts) {
    for (let k = 0; k < amounts.length; k++) {
      const a = amounts[k];
      if (rank && a.value > 0 && (best[rank] === undefined || a.value > best[rank])) best[rank] = a.value;
      if (rank && a.value < 0 && (refund[rank] === undefined || a.value < refund[rank])) refund[rank] = a.value;
    }
  };
  lines.forEach(function (line, i) {
    const lineAmounts = amountsIn(line);
    const pos = positioned && positioned[i];
    // A header row of totals over one row of values, as text: the columns apart by two blanks or more.
    if (!pos && !lineAmounts.length && i + 1 < lines.length) {
      const cells = line.split(/\s{2,}|\t/).map(function (c) { return c.trim(); }).filter(function (c) { return c.length; });
      const values = amountsIn(lines[i + 1]);
      if (cells.length >= 2 && isTotalsHeader(cells) && values.length === cells.length) {
        cells.forEach(function (c, k) { take(grossRank(c), [values[k]]); });
        return;
      }
    }
    if (!lineAmounts.length && i + 1 < lines.length && isTotalLabelAlone(line)) {
      take(grossRank(line), amountsIn(lines[i + 1]));
      return;
    }
    if (!pos) {
      if (grossRank(line)) take(grossRank(line), lineAmounts);
      return;
    }
    const cells = lineCells(pos);
    if (!lineAmounts.length) {
      if (!isTotalsHeader(cells.map(function (c) { return c.text; }))) return;
      for (let k = 0; k < cells.length; k++)
        take(grossRank(cells[k].text), findAmounts(textBelow(positioned, i, cells[k].start, cells[k].text.length) || ''));
      return;
    }
    let rank = 0, amounts = [];
    for (let k = 0; k < cells.length; k++) {
      const c = cells[k];
      if (isTotalLabel(c.text)) { take(rank, amounts); rank = grossRank(c.text); amounts = []; }
      amounts = amounts.concat(findAmounts(c.text));
    }
    take(rank, amounts);
  });
  if (best[1] !== undefined || best[2] !== undefined) return best[1] !== undefined ? best[1] : best[2];
  return refund[1] !== undefined ? refund[1] : refund[2];
}

// Each rate's pattern, made once: documents are read line by line for the same few rates.
const RATE_MENTIONS = new Map();

function mentionsRate(text, rate) {
  let re = RATE_MENTIONS.get(rate);
  if (re === undefined) {
    const r = String(rate).replace('.', '[.,]');
    re = new RegExp('(^|[^\\d.,])' + r + '(?:[.,]0+)?\\s?%');
    if (RATE_MENTIONS.size < 1000) RATE_MENTIONS.set(rate, re);
  }
  return re.test(text);
}

// A rate printed with its VAT label, before or after it ("BTW 21%", "TVA 20 % :", "IVA 22%", "21 % MwSt."):
// a foreign invoice states rates the library's own table need not hold.
const TAX_WORD = '(?:btw|tva|vat|mwst|ust|umsatzsteuer|mehrwertsteuer|iva|moms|gst|g\\.s\\.t\\.?|taxe?)';
const RATE = '(\\d{1,2}(?:[.,]\\d{1,3})?)\\s?%';
const RE_RATE_AFTER_WORD = new RegExp('(?:^|[^a-z])' + TAX_WORD + '\\.?\\s*(?:[:(]\\s*)?' + RATE, 'gi');
const RE_RATE_BEFORE_WORD = new RegExp('(?:^|[^\\d.,])' + RATE + '\\s*' + TAX_WORD + '(?![a-z])', 'gi');

function printedRates(text) {
  const out = [];
  for (const re of [RE_RATE_AFTER_WORD, RE_RATE_BEFORE_WORD]) {
    re.lastIndex = 0;
    let m;
    while ((m = re.exec(text))) {
      const rate = Number(m[1].replace(',', '.'));
      if (isFinite(rate) && rate > 0 && rate < 100 && out.indexOf(rate) < 0) out.push(rate);
    }
  }
  return out;
}

// The rates a line holds in the form of `re` (the rate its second group), each once, above 0 and below `below`.
function ratesIn(line, re, below) {
  const out = [];
  re.lastIndex = 0;
  let m;
  while ((m = re.exec(line))) {
    const rate = Number(m[2].replace(',', '.'));
    if (isFinite(rate) && rate > 0 && rate < below && out.indexOf(rate) < 0) out.push(rate);
  }
  return out;
}

// The rates a line prints with a percent sign ("7% 160.00 € 11.20 €": a row of a table of rates).
const RE_PERCENT = /(^|[^\d.,])(\d{1,2}(?:[.,]\d{1,3})?)\s?%/g;
function percentRates(line) {
  return ratesIn(line, RE_PERCENT, 100);
}

// Words of a tax line, in every language we read.
const RE_TAX_CONTEXT = /(mwst|mehrwertsteuer|umsatzsteuer|\bust\b|ust\.|steuer|\bvat\b|\bgst\b|g\.s\.t|\bhst\b|\bbtw\b|\btva\b|\biva\b|\bmoms\b|\btax|\bcgst\b|\bsgst\b|\bigst\b)/i;
// A bare number on a tax line that may be its rate ("Umsatzsteuer (S) 275,00 7 19,25": a rate column without %).
const RE_BARE_RATE = /(^|[^\d.,%])(\d{1,2}(?:[.,]\d)?)(?![\d%]|[.,]\d|\s?%)/g;

function bareRates(line) {
  return ratesIn(line, RE_BARE_RATE, 30.001);
}

function sameRate(a, b) {
  return Math.abs(a - b) < 1e-9;
}

// The tax of a document, from its totals: a refund's (a gross below zero) is read on its amounts below zero, and
// comes out below zero too.
function pickTax(lines, text, gross, configured) {
  if (gross === undefined || gross === 0) return undefined;
  const sign = gross < 0 ? -1 : 1;
  const found = taxOfMagnitude(lines, text, Math.abs(gross), configured, sign);
  if (!found || sign > 0) return found;
  const out = { tax: -found.tax, taxes: found.taxes.map(function (p) { return [p[0], -p[1]]; }) };
  if (found.taxRate !== undefined) out.taxRate = found.taxRate;
  return out;
}

// Tax from the configured rates and those printed beside a VAT label, in four forms, the first that fits:
// 1. one rate whose tax and net both appear, with net + tax = gross;
// 2. lines naming different rates, each with a base and its tax, that add up to the gross (a line's own printed
//    rates count too, also a bare rate on a tax line: the sum confirms them, so a library that holds no rates
//    still reads a table of several);
// 3. tax lines of several rates on one base printed elsewhere, base + taxes = gross (India's CGST and SGST): one
//    rate, their sum;
// 4. the tax printed beside its rate on a tax line (or in a tax table's row), as the part of the gross that rate
//    holds: "darin MwSt 19% 12,20", "include 15% GST: $ 28.72", "A= 19,0% 2,30 0,37".
// `g` is the gross's magnitude; `sign` says whether the document's amounts are read above or below zero.
function taxOfMagnitude(lines, text, g, configured, sign) {
  const rates = configured.slice();
  for (const r of printedRates(text)) if (!rates.some(function (c) { return sameRate(c, r); })) rates.push(r);
  // Only a line with a percent sign prints rates of its own; without any, nor rates, there is no tax to read.
  const printedOnLine = lines.map(function (line) { return line.indexOf('%') < 0 ? [] : percentRates(line); });
  const taxLine = lines.map(function (line) { return RE_TAX_CONTEXT.test(line); });
  const bareOnLine = lines.map(function (line, i) { return taxLine[i] ? bareRates(line) : []; });
  if (!rates.length && !printedOnLine.some(function (r) { return r.length; }) && !bareOnLine.some(function (r) { return r.length; }))
    return undefined;
  const valuesOf = function (line) {
    return amountsIn(line).filter(function (a) { return sign * a.value > 0; }).map(function (a) { return Math.abs(a.value); });
  };
  const lineValues = lines.map(valuesOf);
  const amounts = [].concat.apply([], lineValues);
  const has = function (v) { return amounts.some(function (a) { return Math.abs(a - v) < CENT; }); };
  const ordered = rates.slice().sort(function (a, b) {
    return (mentionsRate(text, b) ? 1 : 0) - (mentionsRate(text, a) ? 1 : 0) || b - a;
  });
  for (let r = 0; r < ordered.length; r++) {
    const rate = ordered[r];
    for (let k = 0; k < amounts.length; k++) {
      const tax = amounts[k];
      if (tax >= g) continue;
      const net = round2(g - tax);
      if (Math.abs(round2(net * rate / 100) - tax) <= 0.011 && has(net))
        return { tax: tax, taxRate: rate, taxes: [[rate, tax]] };
    }
  }
  const parts = [];
  lines.forEach(function (line, i) {
    const lineRates = rates.slice();
    for (const r of printedOnLine[i].concat(bareOnLine[i])) if (!lineRates.some(function (c) { return sameRate(c, r); })) lineRates.push(r);
    for (let r = 0; r < lineRates.length; r++) {
      const rate = lineRates[r];
      const named = mentionsRate(line, rate) || bareOnLine[i].some(function (r) { return sameRate(r, rate); });
      if (parts.some(function (p) { return sameRate(p[0], rate); }) || !named) continue;
      const values = lineValues[i];
      let done = false;
      for (let b = 0; b < values.length; b++) {
        const base = values[b];
        for (let t = 0; t < values.length; t++) {
          const tax = values[t];
          if (!done && tax > 0 && tax < base && Math.abs(round2(base * rate / 100) - tax) <= 0.011) {
            parts.push([rate, tax, base]);
            done = true;
          }
        }
      }
    }
  });
  const partsSum = parts.reduce(function (sum, p) { return sum + p[1] + p[2]; }, 0);
  if (parts.length && Math.abs(partsSum - g) < 0.011 * parts.length) {
    const tax = round2(parts.reduce(function (sum, p) { return sum + p[1]; }, 0));
    if (parts.length === 1) return { tax: tax, taxRate: parts[0][0], taxes: [[parts[0][0], tax]] };
    return { tax: tax, taxes: parts.map(function (p) { return [p[0], p[1]]; }) };
  }
  // Tax lines that each print one rate: [rate, the line's amounts].
  const rated = [];
  lines.forEach(function (line, i) {
    const own = printedOnLine[i].length === 1 ? printedOnLine[i] : bareOnLine[i].length === 1 && !printedOnLine[i].length ? bareOnLine[i] : [];
    const header = taxLine[i] || [1, 2, 3].some(function (k) { return i - k >= 0 && taxLine[i - k] && !lineValues[i - k].length; });
    if (own.length === 1 && header && lineValues[i].length) rated.push({ rate: own[0], values: lineValues[i], taxWord: taxLine[i] });
  });
  const onBase = rated.filter(function (r) { return r.taxWord; });
  if (onBase.length >= 2) {
    for (const base of amounts) {
      const taxes = onBase.map(function (r) {
        const want = round2(base * r.rate / 100);
        return r.values.find(function (v) { return Math.abs(v - want) <= 0.011; });
      });
      if (taxes.some(function (t) { return t === undefined || t <= 0; })) continue;
      const tax = round2(taxes.reduce(function (sum, t) { return sum + t; }, 0));
      if (Math.abs(base + tax - g) <= 0.011 * onBase.length) {
        const rate = round2(onBase.reduce(function (sum, r) { return sum + r.rate; }, 0));
        return { tax: tax, taxRate: rate, taxes: [[rate, tax]] };
      }
    }
  }
  let within;
  for (const r of rated) {
    const want = round2(g * r.rate / (100 + r.rate));
    const tax = r.values.find(function (v) { return v < g && Math.abs(v - want) <= 0.011; });
    if (tax === undefined) continue;
    if (within && !sameRate(within.taxRate, r.rate)) return undefined;
    within = { tax: tax, taxRate: r.rate, taxes: [[r.rate, tax]] };
  }
  return within;
}

function parseDocument(documentJSON) {
  const doc = typeof documentJSON === 'string' ? JSON.parse(documentJSON) : documentJSON;
  if (!doc || typeof doc !== 'object') throw new Error('document is not an object');
  return doc;
}

function taxRatesOf(config) {
  const rates = config && Array.isArray(config.taxRates) ? config.taxRates : [];
  return rates.map(Number).filter(function (r) { return isFinite(r) && r > 0 && r < 100; });
}

function firstOfType(found, type) {
  for (const f of found) if (f.type === type) return f.value;
  return undefined;
}

globalThis.hostParseFeatures = function (documentJSON, config) {
  finds = { amounts: new Map(), dates: new Map() };
  try {
    const today = todayDayNumber();
    const doc = parseDocument(documentJSON);
    // Each page's words are put into lines once, for the text, the reading lines and the found values.
    const linesOfPages = [];
    const positioned = readingLines(doc, linesOfPages);
    const text = documentText(doc, positioned);
    const textLines = text.split(/\r?\n/);
    const lines = positioned.length ? positioned.map(function (line) { return line.text; }) : textLines;
    const preferMDY = documentPrefersMDY(lines.concat(positioned.length ? textLines : []), !!(config && config.preferMDY));
    const below = positioned.length ? function (i, index, length) { return textBelow(positioned, i, index, length); } : undefined;
    const found = foundValues(doc, preferMDY, today, linesOfPages);
    const info = { text: text, found: found };

    const date = pickDate(lines, preferMDY, today, below);
    if (date !== undefined) info.date = date;
    const gross = pickGross(lines, positioned.length ? positioned : undefined);
    if (gross !== undefined) info.gross = gross;
    const tax = pickTax(lines, text, gross, taxRatesOf(config));
    if (tax) {
      info.tax = tax.tax;
      if (tax.taxRate !== undefined) info.taxRate = tax.taxRate;
      info.taxes = tax.taxes;
    }
    let iban;
    // IBAN and VAT id also from pages past those with positioned words.
    const ibanLines = lines.concat(textLines);
    for (let l = 0; l < ibanLines.length && iban === undefined; l++) {
      const h = findIbans(ibanLines[l]);
      if (h.length) iban = h[0].value;
    }
    let vatid = positioned.length ? pickVatId(positioned) : undefined;
    if (vatid === undefined) {
      vatid = pickVatId(textLines.map(function (line, i) {
        return { text: line, depth: textLines.length > 1 ? i / (textLines.length - 1) : undefined };
      }));
    }
    const title = pickIdentifier(lines, below);
    // Values read from the text alone still count as found when the pages carry no positioned items.
    if (iban === undefined) iban = firstOfType(found, 'iban');
    if (iban !== undefined) info.iban = iban;
    if (vatid !== undefined) {
      info.vatid = vatid;
      if (!found.some(function (f) { return f.type === 'vatid'; })) found.push({ type: 'vatid', value: vatid });
    }
    if (iban !== undefined && !found.some(function (f) { return f.type === 'iban'; })) found.push({ type: 'iban', value: iban });
    if (title !== undefined) info.title = title;
    const currency = findCurrency(text, iban, config && config.currency, !!(config && config.ocr));
    if (currency !== undefined) info.currency = currency;
    return { success: true, info: info };
  } catch (error) {
    log(3, 'hostParseFeatures: ' + String(error && error.message || error));
    return { success: false, info: {} };
  } finally {
    finds = null;
  }
};

globalThis.hostParseFound = function (documentJSON, config) {
  finds = { amounts: new Map(), dates: new Map() };
  try {
    const doc = parseDocument(documentJSON);
    const linesOfPages = [];
    const positioned = readingLines(doc, linesOfPages);
    const lines = positioned.map(function (line) { return line.text; });
    const preferMDY = documentPrefersMDY(lines.concat(documentText(doc, positioned).split(/\r?\n/)), !!(config && config.preferMDY));
    return { success: true, info: { found: foundValues(doc, preferMDY, todayDayNumber(), linesOfPages) } };
  } catch (error) {
    log(3, 'hostParseFound: ' + String(error && error.message || error));
    return { success: false, info: {} };
  } finally {
    finds = null;
  }
};
