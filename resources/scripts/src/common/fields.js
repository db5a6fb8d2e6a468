// Finding values in document text: dates, amounts, IBANs, VAT ids, invoice numbers. Pure functions of a
// text (one line at a time for positioned values) so they serve both the whole document and one page.
import { isValidIBAN, electronicFormatIBAN } from 'ibantools';
import { checkVAT, countries } from 'jsvat';

const FIRST_YEAR = 1990;

// Month names of the languages we read (lower case, with and without accents and common abbreviations).
const MONTHS = [
  ['januar', 'jan', 'january', 'janvier', 'janv', 'jänner', 'januari', 'gennaio', 'gen', 'enero', 'ene'],
  ['februar', 'feb', 'february', 'février', 'fevrier', 'févr', 'fevr', 'februari', 'febbraio', 'febrero'],
  ['märz', 'maerz', 'mär', 'mrz', 'march', 'mar', 'mars', 'maart', 'mrt', 'marzo'],
  ['april', 'apr', 'avril', 'avr', 'aprile', 'abril', 'abr'],
  ['mai', 'may', 'mei', 'maggio', 'mag', 'mayo'],
  ['juni', 'jun', 'june', 'juin', 'giugno', 'giu', 'junio'],
  ['juli', 'jul', 'july', 'juillet', 'juil', 'luglio', 'lug', 'julio'],
  ['august', 'aug', 'août', 'aout', 'augustus', 'agosto', 'ago'],
  ['september', 'sep', 'sept', 'septembre', 'settembre', 'sett', 'septiembre', 'setiembre'],
  ['oktober', 'okt', 'october', 'oct', 'octobre', 'ottobre', 'ott', 'octubre'],
  ['november', 'nov', 'novembre', 'noviembre'],
  ['dezember', 'dez', 'december', 'dec', 'décembre', 'decembre', 'déc', 'dicembre', 'dic', 'diciembre'],
];
const MONTH_OF = {};
MONTHS.forEach(function (names, index) { names.forEach(function (n) { MONTH_OF[n] = index + 1; }); });
const MONTH_ALTERNATIVES = Object.keys(MONTH_OF).sort(function (a, b) { return b.length - a.length; }).join('|');
const LETTER = 'a-zA-Zà-ÿÀ-ß';

const RE_ISO = /(^|[^\d])(\d{4})-(\d{2})-(\d{2})(?![\d])/g;
const RE_NUMERIC = /(^|[^\d.\/-])(\d{1,2})([.\/-])(\d{1,2})\3(\d{4}|\d{2})(?![\d])/g;
const RE_DAY_MONTH_NAME = new RegExp('(^|[^\\d])(\\d{1,2})(?:\\.|er|st|nd|rd|th|º)?\\s*(?:de\\s+)?(' + MONTH_ALTERNATIVES + ')(?![' + LETTER + '])\\.?,?\\s+(?:de\\s+)?(\\d{4})(?![\\d])', 'gi');
const RE_MONTH_NAME_DAY = new RegExp('(^|[^' + LETTER + '])(' + MONTH_ALTERNATIVES + ')\\.?\\s+(\\d{1,2})(?:st|nd|rd|th)?(?:\\s*,\\s*|\\s+)(\\d{4})(?![\\d])', 'gi');
// A day and a month name with a two-digit year: "28 Jan 15", "29-Nov-19", "24 dec '24". The year must not run on
// into more digits or a time ("12 Mar 10:30").
const RE_DAY_MONTH_NAME_SHORT_YEAR = new RegExp('(^|[^\\d])(\\d{1,2})(?:\\.|er|st|nd|rd|th)?(?:\\s*-\\s*|\\s+|\\.\\s*)(' + MONTH_ALTERNATIVES +
  ')(?![' + LETTER + '])\\.?(?:\\s*-\\s*|\\s+|\\s*[\'’]\\s*)(\\d{2})(?![\\d]|[.:,]\\d)', 'gi');

// Days since 1970-01-01 of a calendar date; undefined for an impossible date.
export function dayNumber(year, month, day) {
  if (!(year >= 1 && month >= 1 && month <= 12 && day >= 1 && day <= 31)) return undefined;
  const ms = Date.UTC(year, month - 1, day);
  if (new Date(ms).getUTCDate() !== day) return undefined;
  return Math.round(ms / 86400000);
}

function plausibleDay(year, month, day, today) {
  if (year < FIRST_YEAR) return undefined;
  const days = dayNumber(year, month, day);
  // A day of slack: the document may come from a time zone ahead of ours.
  if (days === undefined || days > today + 1) return undefined;
  return days;
}

export function todayDayNumber() {
  return Math.floor(Date.now() / 86400000);
}

// A two-digit year belongs to this century up to next year's, else to the last one (in 2026: 27 is 2027, 28 is 1928).
function fullYear(twoDigits, today) {
  const current = new Date((today === undefined ? todayDayNumber() : today) * 86400000).getUTCFullYear();
  const pivot = (current % 100 + 1) % 100;
  const century = current - current % 100;
  return twoDigits <= pivot ? century + twoDigits : century - 100 + twoDigits;
}

// Every date in a line: {index, length, value (day number)}. A numeric date with both parts up to 12
// is read day first unless preferMDY.
export function findDates(line, preferMDY, today) {
  const out = [];
  let m;
  RE_ISO.lastIndex = 0;
  while ((m = RE_ISO.exec(line))) {
    const v = plausibleDay(+m[2], +m[3], +m[4], today);
    if (v !== undefined) out.push({ index: m.index + m[1].length, length: m[0].length - m[1].length, value: v });
  }
  RE_NUMERIC.lastIndex = 0;
  while ((m = RE_NUMERIC.exec(line))) {
    const a = +m[2], b = +m[4];
    let year = +m[5];
    if (m[5].length === 2) year = fullYear(year, today);
    let day = a, month = b;
    if (a > 12 && b <= 12) { day = a; month = b; }
    else if (b > 12 && a <= 12) { day = b; month = a; }
    else if (preferMDY && m[3] !== '.') { day = b; month = a; }
    const v = plausibleDay(year, month, day, today);
    if (v !== undefined) out.push({ index: m.index + m[1].length, length: m[0].length - m[1].length, value: v });
  }
  RE_DAY_MONTH_NAME.lastIndex = 0;
  while ((m = RE_DAY_MONTH_NAME.exec(line))) {
    const v = plausibleDay(+m[4], MONTH_OF[m[3].toLowerCase()], +m[2], today);
    if (v !== undefined) out.push({ index: m.index + m[1].length, length: m[0].length - m[1].length, value: v });
  }
  RE_MONTH_NAME_DAY.lastIndex = 0;
  while ((m = RE_MONTH_NAME_DAY.exec(line))) {
    const v = plausibleDay(+m[4], MONTH_OF[m[2].toLowerCase()], +m[3], today);
    if (v !== undefined) out.push({ index: m.index + m[1].length, length: m[0].length - m[1].length, value: v });
  }
  RE_DAY_MONTH_NAME_SHORT_YEAR.lastIndex = 0;
  while ((m = RE_DAY_MONTH_NAME_SHORT_YEAR.exec(line))) {
    const index = m.index + m[1].length, length = m[0].length - m[1].length;
    if (out.some(function (d) { return index < d.index + d.length && d.index < index + length; })) continue;
    const v = plausibleDay(fullYear(+m[4], today), MONTH_OF[m[3].toLowerCase()], +m[2], today);
    if (v !== undefined) out.push({ index: index, length: length, value: v });
  }
  out.sort(function (x, y) { return x.index - y.index; });
  return out;
}

// Whether a document writes its numeric dates month first: a date that can be read only one way ("11/17/2017"
// is month first, "17/11/2017" day first) decides for the ambiguous ones of the same document; dates with dots are
// always day first. Without such a date, or with both kinds, `preferMDY` decides.
export function documentPrefersMDY(lines, preferMDY) {
  let mdy = 0, dmy = 0;
  // Indexed: the engine steps a for-of loop several times slower, and this one runs over every line.
  for (let l = 0; l < lines.length; l++) {
    const line = lines[l];
    RE_NUMERIC.lastIndex = 0;
    let m;
    while ((m = RE_NUMERIC.exec(line))) {
      if (m[3] === '.') continue;
      const a = +m[2], b = +m[4];
      if (a > 12 && a <= 31 && b >= 1 && b <= 12) dmy++;
      else if (b > 12 && b <= 31 && a >= 1 && a <= 12) mdy++;
    }
  }
  if (mdy && !dmy) return true;
  if (dmy && !mdy) return false;
  return preferMDY;
}

// Amounts with exactly two decimals, in either convention: 1.234,56 / 1234,56 / 1,234.56 / 1234.56, also
// with a non-breaking space, thin space or apostrophe between thousands. A plain space is not taken as a
// thousands separator: "2 12,50" is a quantity and a price far more often than 212.50.
const RE_AMOUNT = /(^|[^\d.,])(-?)(\d{1,3}(?:([.,'\u00a0\u202f])\d{3})+|\d+)([.,])(\d{2})(?![\d]|[.,]\d)/g;

// Signs written next to amounts; a whole number counts as an amount only beside one ("Rs 1939", "40 €").
const AMOUNT_SIGN = '(?:€|\\$|£|¥|₹|₽|₺|₩|₪|₫|₱|₴|₦|฿|zł|Kč|kr|Rs\\.?|Fr\\.|R\\$|[A-Z]{3}(?![A-Za-z]))';
const RE_WHOLE_AFTER_SIGN = new RegExp('(' + AMOUNT_SIGN + '\\s?)(-?)(\\d{1,3}(?:[.,\'\\u00a0\\u202f]\\d{3})+|\\d+)(?![\\d]|[.,]\\d)', 'g');
const RE_WHOLE_BEFORE_SIGN = new RegExp('(^|[^\\d.,])(-?)(\\d{1,3}(?:[.,\'\\u00a0\\u202f]\\d{3})+|\\d+)(?=\\s?' + AMOUNT_SIGN + '(?![A-Za-z]))', 'g');

function isCurrencySign(sign) {
  const s = sign.trim();
  return !/^[A-Z]{3}$/.test(s) || CURRENCY_CODES.has(s);
}

export function findAmounts(line) {
  const out = [];
  let m;
  RE_AMOUNT.lastIndex = 0;
  while ((m = RE_AMOUNT.exec(line))) {
    if (m[4] && m[4] === m[5]) continue;
    const whole = m[3].replace(/[.,'\u00a0\u202f]/g, '');
    const value = Number((m[2] ? '-' : '') + whole + '.' + m[6]);
    if (!isFinite(value)) continue;
    out.push({ index: m.index + m[1].length, length: m[0].length - m[1].length, value: value });
  }
  const overlaps = function (index, length) {
    return out.some(function (a) { return index < a.index + a.length && a.index < index + length; });
  };
  const addWhole = function (index, sign, digits) {
    const length = sign.length + digits.length;
    if (overlaps(index, length)) return;
    const value = Number(sign + digits.replace(/[.,'\u00a0\u202f]/g, ''));
    if (isFinite(value)) out.push({ index: index, length: length, value: value });
  };
  RE_WHOLE_AFTER_SIGN.lastIndex = 0;
  while ((m = RE_WHOLE_AFTER_SIGN.exec(line))) {
    // The sign must stand apart from a word before it ("Fr." of "Frau" is no franc).
    const before = m.index > 0 ? line[m.index - 1] : '';
    if (/[A-Za-z0-9]/.test(before) || !isCurrencySign(m[1])) continue;
    addWhole(m.index + m[1].length, m[2], m[3]);
  }
  RE_WHOLE_BEFORE_SIGN.lastIndex = 0;
  while ((m = RE_WHOLE_BEFORE_SIGN.exec(line))) {
    const rest = line.slice(m.index + m[0].length).replace(/^\s/, '');
    const sign = new RegExp('^' + AMOUNT_SIGN).exec(rest);
    // A sign followed by a number is that number's ("2015 € 717,97").
    if (!sign || !isCurrencySign(sign[0]) || /^\s?-?\d/.test(rest.slice(sign[0].length))) continue;
    addWhole(m.index + m[1].length, m[2], m[3]);
  }
  out.sort(function (x, y) { return x.index - y.index; });
  return out;
}

// IBANs, also written in groups or in lower case; only those whose length and check digits are right.
const RE_IBAN_START = /(^|[^a-zA-Z0-9])([a-zA-Z]{2}\d{2}(?: ?[a-zA-Z0-9]){8,30})/g;

export function findIbans(line) {
  const out = [];
  let m;
  RE_IBAN_START.lastIndex = 0;
  while ((m = RE_IBAN_START.exec(line))) {
    const start = m.index + m[1].length;
    let raw = m[2];
    let found = undefined;
    // The run may go on into the next word: try the longest prefix that is a valid IBAN.
    while (raw.length >= 12) {
      const compact = electronicFormatIBAN(raw.toUpperCase());
      if (compact && isValidIBAN(compact)) { found = { index: start, length: raw.length, value: compact }; break; }
      raw = raw.slice(0, -1).replace(/ $/, '');
    }
    if (found) { out.push(found); RE_IBAN_START.lastIndex = start + found.length; }
    else RE_IBAN_START.lastIndex = start + 2;
  }
  return out;
}

// VAT ids: a country prefix and the national number, checked by its country's rule.
const RE_VAT_START = /(^|[^a-zA-Z0-9])((?:ATU|CHE|[A-Z]{2})[ ]?[0-9][0-9A-Z .-]{5,16})/g;

export function findVatIds(line) {
  const out = [];
  // An IBAN's first digits can pass for a VAT id ("DE88 2008 0000 ..."): none is taken from inside one.
  const ibans = findIbans(line);
  const inIban = function (index, length) {
    return ibans.some(function (i) { return index < i.index + i.length && i.index < index + length; });
  };
  let m;
  RE_VAT_START.lastIndex = 0;
  while ((m = RE_VAT_START.exec(line))) {
    const start = m.index + m[1].length;
    let raw = m[2];
    let found = undefined;
    while (raw.length >= 8) {
      const trimmed = raw.replace(/[ .-]+$/, '');
      const result = checkVAT(trimmed, countries);
      if (result.isValid) { found = { index: start, length: trimmed.length, value: result.value }; break; }
      raw = trimmed.slice(0, -1);
    }
    if (found && !inIban(found.index, found.length)) out.push(found);
    if (found) RE_VAT_START.lastIndex = start + found.length;
    else RE_VAT_START.lastIndex = start + 2;
  }
  return out;
}

// Invoice numbers after their label, in three tiers: an invoice number's own label, the label of a
// receipt's or booking's number, and a bare "No." / "Nr." / "N°" opening the line. The value must hold a digit.
const IDENT_VALUE = '([A-Za-z0-9][A-Za-z0-9\\-\\/._]{0,30}[A-Za-z0-9]|[0-9])';
const IDENT_LABELS = [
  // de, en, fr, nl, it, es
  '(?:rechnungs?|beleg|gutschrifts?)[- ]?(?:nummer|nr\\.?|no\\.?)|(?:rechnung|gutschrift)(?:\\s*\\(\\d+\\))?\\s+(?:nr\\.?|no\\.?|nummer)' +
  '|invoice\\s*(?:no\\.?|nr\\.?|number|num\\.?|id|#)|invoice\\s+(?:reference|ref\\.?)|credit\\s+note\\s*(?:no\\.?|number|#)' +
  '|num[ée]ro\\s+de\\s+(?:la\\s+)?facture|n[°º]\\s*(?:de\\s+)?(?:la\\s+)?facture|facture\\s*(?:n[°º]\\.?|no\\.?|num[ée]ro)' +
  '|factuur\\s*(?:nummer|nr\\.?|no\\.?)|factuurnummer|factuurnr\\.?' +
  '|(?:numero|n\\.|n[°º])\\s*(?:della\\s+)?fattura|fattura\\s*(?:n\\.|n[°º]|nr\\.?|numero)' +
  '|n[úu]mero\\s+de\\s+factura|n[°º]\\s*(?:de\\s+)?factura|factura\\s*(?:n[°º]\\.?|no\\.?|nr\\.?|n[úu]mero|#)',
  '\\b(?:(?:booking|receipt|order\\s+confirmation|reservation|document)\\s*(?:id|no\\.?|number|#)|quittungs?[- ]?(?:nummer|nr\\.?)' +
  '|bon[- ]?(?:nummer|nr\\.?)|belegnr\\.?|re[- ]?nr\\.?|reçu\\s*n[°º]|kassenbon\\s*(?:nr\\.?)?)',
  '^\\s*(?:no\\.?|nr\\.?|n[°º]\\.?|#)',
];
const RE_IDENT_TIERS = IDENT_LABELS.map(function (label) {
  return new RegExp('(' + label + ')\\s*[:#.]?\\s*[:#]?\\s*' + IDENT_VALUE, 'gi');
});
// A label alone on its line names the number on the next one.
const RE_IDENT_LABEL_ALONE = IDENT_LABELS.slice(0, 2).map(function (label) {
  return new RegExp('^\\s*(?:' + label + ')\\s*[:#.]?\\s*$', 'i');
});
const RE_DOCUMENT_TITLE = /(invoice|rechnung|facture|factuur|fattura|factura|receipt|quittung|beleg|gutschrift|credit\s+note)/i;
const RE_NOT_AN_IDENT = /^(?:\d{1,2}[.\/-]\d{1,2}[.\/-]\d{2,4}|\d{4}-\d{2}-\d{2})$/;

function identifiersIn(line, tier) {
  const out = [];
  const re = RE_IDENT_TIERS[tier];
  let m;
  re.lastIndex = 0;
  while ((m = re.exec(line))) {
    const value = m[2];
    if (!/\d/.test(value) || RE_NOT_AN_IDENT.test(value)) continue;
    out.push({ index: m.index + m[0].length - value.length, length: value.length, value: value, tier: tier });
  }
  return out;
}

export function findIdentifiers(line) {
  const out = [];
  for (let tier = 0; tier < 2; tier++)
    for (const hit of identifiersIn(line, tier))
      if (!out.some(function (o) { return o.index === hit.index; })) out.push(hit);
  out.sort(function (x, y) { return x.index - y.index; });
  return out;
}

const RE_IDENT_LABEL_ONLY = IDENT_LABELS.slice(0, 2).map(function (label) { return new RegExp('(' + label + ')', 'gi'); });
const RE_IDENT_CELL = new RegExp('^\\s*[:#]?\\s*' + IDENT_VALUE + '(?:\\s|$)');

// The invoice number of a document's lines: the best tier wins, then the first line. A label whose line holds
// no value takes the value below it (`below(line, index, length)`: the text standing under that part of the line,
// in a table's column) or, alone on its line, the start of the next line. A bare number sign opening a line
// counts only just below the document's title ("INVOICE" / "# 2024-17").
export function pickIdentifier(lines, below) {
  let best;
  const cellValue = function (cell) {
    const m = typeof cell === 'string' ? RE_IDENT_CELL.exec(cell) : null;
    return m && /\d/.test(m[1]) && !RE_NOT_AN_IDENT.test(m[1]) ? m[1] : undefined;
  };
  lines.forEach(function (line, i) {
    const consider = function (hit) {
      if (best === undefined || hit.tier < best.tier) best = hit;
    };
    for (let tier = 0; tier < 2; tier++) {
      const hits = identifiersIn(line, tier);
      if (hits.length) { consider(hits[0]); continue; }
      if (i + 1 < lines.length && RE_IDENT_LABEL_ALONE[tier].test(line)) {
        const value = cellValue(lines[i + 1]);
        if (value !== undefined) { consider({ value: value, tier: tier }); continue; }
      }
      if (!below) continue;
      const re = RE_IDENT_LABEL_ONLY[tier];
      re.lastIndex = 0;
      let m;
      while ((m = re.exec(line))) {
        const value = cellValue(below(i, m.index, m[0].length));
        if (value !== undefined) { consider({ value: value, tier: tier }); break; }
      }
    }
    // A bare label ("No. 12, Main Street" is an address) counts only beside the document's title, with a value of
    // three characters or more.
    const bare = identifiersIn(line, 2).filter(function (hit) { return hit.value.length >= 3; });
    if (bare.length && (RE_DOCUMENT_TITLE.test(line) || (i > 0 && RE_DOCUMENT_TITLE.test(lines[i - 1])) ||
        (i + 1 < lines.length && RE_DOCUMENT_TITLE.test(lines[i + 1]))))
      consider(bare[0]);
  });
  return best === undefined ? undefined : best.value;
}

export const DATE_KEYWORDS = /(datum|date|dated|issued|fecha|\bdata\b|\bdu\s|\ble\s|\bvom\b|\bdd\.?\s)/i;
// Labels that name the document's own date: they win over any other date label.
export const DOCUMENT_DATE_KEYWORDS = /(rechnungs-?datum|rechnungsdatum|belegdatum|ausstellungsdatum|datum\s+der\s+rechnung|invoice\s+date|date\s+of\s+invoice|date\s+of\s+issue|issue\s+date|date\s+issued|tax\s+point|date\s+de\s+(?:la\s+)?facture|date\s+facture|date\s+d['’]émission|factuurdatum|datum\s+factuur|data\s+(?:della\s+)?fattura|data\s+emissione|fecha\s+(?:de\s+)?(?:la\s+)?factura|fecha\s+de\s+emisi[óo]n|gutschriftsdatum|(?:rechnung|invoice|facture|factuur|fattura|factura)\S*\s(?:[^\n]{0,40}?\s)?(?:vom|dated|du|van|del)\s)/i;
// Among the other dates' labels, those of an order or a delivery: such a date lies close to the invoice's own and
// stands in for it when the document names no other (an order confirmation that is also the invoice).
export const NEAR_KEYWORDS = /(order\s*date|orderdatum|bestelldatum|bestellt\s+am|besteldatum|auftragsdatum|auftrag\s+vom|date\s+de\s+commande|commande\s+du|data\s+(?:dell['’])?ordine|fecha\s+(?:de\s+)?pedido|lieferdatum|liefertag|delivery\s+date|date\s+(?:de\s+)?livraison|leverdatum|leistungsdatum|ship(?:ping|ped)?\s+date|date\s+shipped|versanddatum)/i;
export const DUE_KEYWORDS = /(fällig|faellig|zahlbar|due|échéance|echeance|liefer|delivery|livraison|leistung|geburt|birth|naissance|order\s*date|orderdatum|bestell|besteldatum|auftragsdatum|auftrag\s+vom|date\s+de\s+commande|commande\s+du|data\s+(?:dell['’])?ordine|fecha\s+(?:de\s+)?pedido|vervaldatum|leverdatum|scadenza|consegna|vencimiento|entrega|check[- ]?(?:in|out)|ship(?:ping|ped)?\s+date|date\s+shipped|versanddatum|expir|valid\s+(?:until|till|to|from)|gültig|valable|geldig|vervalt|period|zeitraum|version)/i;
export const GROSS_KEYWORDS = /(summe|gesamt|total|totaal|totale|brutto|endbetrag|rechnungsbetrag|zahlbetrag|amount\s+due|balance\s+due|payable|ttc|à\s+payer|a\s+payer|montant|te\s+betalen|da\s+pagare|a\s+pagar|importe)/i;

// What a total line says its amount is. 1: the amount due (gross, payable); 2: a plain total; 0: a total that is
// no gross (net, tax, discount, shipping, paid) or no total at all.
const RE_GROSS_INCLUSIVE = /(inkl|incl|including|inclusive|brutto|\bgross\b|\bttc\b|ivato|iva\s+inclu)/i;
const RE_GROSS_DUE = /(\bdue\b|payable|to\s+pay|grand\s+total|invoice\s+total|total\s+amount|amount\s+total|zu\s+zahlen|zahlbetrag|endbetrag|endsumme|rechnungsbetrag|gesamtbetrag|rechnungssumme|à\s+payer|a\s+payer|montant\s+total|te\s+betalen|totaalbedrag|totaal\s+bedrag|da\s+pagare|totale\s+(?:fattura|documento|da)|importe\s+total|total\s+a\s+pagar|total\s+factura)/i;
const RE_NOT_GROSS = /(netto|\bnet\b|\bnett\b|sub-?\s?total|subtotaal|subtotale|zwischensumme|teilsumme|positionssumme|\bht\b|hors\s+tax|excl|exkl|ohne|\btax|\bvat\b|mwst|\bust\b|ust\.|umsatzsteuer|steuer|\btva\b|\bbtw\b|\biva\b|imponibile|imponible|zuschl|abschl|rabatt|discount|skonto|remise|korting|sconto|descuento|anzahlung|prepaid|\bpaid\b|bezahlt|betaald|payé|pagado|pagato|received|erhalten|shipping|versand|porto|frais|verzend|spedizione|env[íi]o)/i;
const RE_PAYABLE_NET = /(net\s+[àa]\s+payer|netto\s+(?:zu\s+zahlen|te\s+betalen|a\s+pagare))/i;

export function grossRank(line) {
  if (!GROSS_KEYWORDS.test(line) && !RE_GROSS_DUE.test(line)) return 0;
  if (RE_GROSS_INCLUSIVE.test(line) || RE_PAYABLE_NET.test(line)) return 1;
  if (RE_NOT_GROSS.test(line)) return 0;
  return RE_GROSS_DUE.test(line) ? 1 : 2;
}

// A label of a total of any kind: it starts a new group of amounts on a line read cell by cell.
export function isTotalLabel(text) {
  return grossRank(text) > 0 || ((GROSS_KEYWORDS.test(text) || RE_NOT_GROSS.test(text)) && /[A-Za-zÀ-ÿ]{2}/.test(text));
}

// A total label with nothing else on its line (its amount then stands on the next line).
const RE_LABEL_WORD = /^(?:summe|gesamt|gesamtbetrag|bruttosumme|rechnungssumme|rechnungsbetrag|zahlbetrag|endbetrag|endsumme|brutto|total|totaal|totale|totaalbedrag|grand|amount|due|balance|payable|zu|zahlen|ttc|à|a|payer|montant|net|te|betalen|da|pagare|pagar|importe|inkl|incl|including|mwst|vat|btw|tva|iva|ust|invoice|fattura|factura|factuur|rechnung|eur|usd|gbp|chf|€|\$|£)$/i;

export function isTotalLabelAlone(line) {
  const words = line.replace(/[:.()\-–]/g, ' ').split(/\s+/).filter(function (w) { return w.length; });
  return words.length > 0 && words.length <= 5 && words.every(function (w) { return RE_LABEL_WORD.test(w); });
}

// Active ISO 4217 codes. Those that are also common words or names (ALL, TOP, CUP, ...) are left out.
const CURRENCY_CODES = new Set(('AED AFN ALL AMD ANG AOA ARS AUD AWG AZN BAM BBD BDT BGN BHD BIF BMD BND BOB BRL BSD BTN BWP ' +
  'BYN BZD CAD CDF CHF CLP CNY COP CRC CUP CVE CZK DJF DKK DOP DZD EGP ERN ETB EUR FJD FKP GBP GEL GHS GIP GMD GNF ' +
  'GTQ GYD HKD HNL HTG HUF IDR ILS INR IQD IRR ISK JMD JOD JPY KES KGS KHR KMF KPW KRW KWD KYD KZT LAK LBP LKR LRD ' +
  'LSL LYD MAD MDL MGA MKD MMK MNT MOP MRU MUR MVR MWK MXN MYR MZN NAD NGN NIO NOK NPR NZD OMR PAB PEN PGK PHP PKR ' +
  'PLN PYG QAR RON RSD RUB RWF SAR SBD SCR SDG SEK SGD SHP SLE SOS SRD SSP STN SVC SYP SZL THB TJS TMT TND TOP TRY ' +
  'TTD TWD TZS UAH UGX USD UYU UZS VES VND VUV WST XAF XCD XOF XPF YER ZAR ZMW ZWL').split(' ').filter(function (c) {
  return ['ALL', 'AMD', 'ANG', 'BAM', 'BOB', 'CUP', 'ERN', 'GEL', 'LAK', 'MAD', 'MOP', 'NAD', 'PEN', 'PHP', 'SOS', 'TOP', 'TRY'].indexOf(c) < 0;
}));

// The currencies a bare "$" or "¥" may stand for: the library's own when it is one of them, else the US dollar
// and the yen.
const DOLLAR_CURRENCIES = new Set(('ARS AUD BBD BMD BND BRL BSD BZD CAD CLP COP CUC CUP DOP FJD GYD HKD JMD KID KYD ' +
  'LRD MXN NAD NIO NZD SBD SGD SRD TTD TVD TWD USD UYU XCD ZWL').split(' '));
const YEN_CURRENCIES = new Set(['JPY', 'CNY', 'CNH', 'RMB']);

// Signs and codes in the text; a code outside this table counts only written beside an amount. A sign of one
// character is weak: recognised text misreads it ("€" as "£"), and it may stand for several currencies.
const CURRENCIES = [
  ['EUR', /(\bEUR\b|\bEuro\b)/gi],
  ['EUR', /€/g, true],
  ['SEK', /\bSEK\b/g],
  ['DKK', /\bDKK\b/g],
  ['NOK', /\bNOK\b/g],
  ['CAD', /\bCAD\b|(?:^|[^A-Za-z])C\$/g],
  ['AUD', /\bAUD\b|(?:^|[^A-Za-z])AU?\$/g],
  ['NZD', /\bNZD\b|NZ\$/g],
  ['SGD', /\bSGD\b|(?:^|[^A-Za-z])S\$/g],
  ['HKD', /\bHKD\b|HK\$/g],
  ['USD', /(US\$|\bUSD\b)/g],
  ['$', /(?:^|[^A-Za-z$])\$/g, true],
  ['GBP', /\bGBP\b/g],
  ['GBP', /£/g, true],
  // "Fr. 12.03.2024" is a Friday.
  ['CHF', /(\bCHF\b|\bSFr\.?|(?:^|[^A-Za-z])Fr\.\s?(?=-?\d)(?!\d{1,2}\.\d{1,2}\.)|\d\s?Fr\.(?![A-Za-z]))/g],
  ['JPY', /\bJPY\b/g],
  ['¥', /¥/g, true],
  ['INR', /(₹|\bINR\b|(?:^|[^A-Za-z])Rs\.?\s?(?=\d))/g],
  ['PLN', /\bPLN\b|zł/g],
  ['CZK', /\bCZK\b|Kč/g],
  ['BRL', /(?:^|[^A-Za-z])R\$/g],
  ['RUB', /₽/g, true],
  ['TRY', /₺|\bTRY\b(?=\s?\d)|\d\s?TRY\b/g],
  ['KRW', /₩/g, true],
  ['ILS', /₪/g, true],
  ['UAH', /₴/g, true],
  ['THB', /฿/g, true],
];
const RE_CODE_BESIDE_AMOUNT = /(?:^|[^A-Za-z])([A-Z]{3})\s?(?=-?\d)|\d\s?([A-Z]{3})(?![A-Za-z])/g;
// "kr" is the krona or krone of the country the document's IBAN or the library's currency names.
const KRONE_OF_COUNTRY = { SE: 'SEK', NO: 'NOK', DK: 'DKK', IS: 'ISK', FO: 'DKK', GL: 'DKK' };
const RE_KRONE = /(?:^|[^A-Za-z])kr\.?\s?(?=-?\d)|\d\s?kr\b|(?:^|[^A-Za-z])kr\.?(?=\s*$)/gim;

// Currencies named in words, in the languages we read; a bare "dollar" is the library's dollar.
const CURRENCY_WORDS = [
  ['USD', 'u\\.?s\\.?[ -]?dollars?|us-dollars?|dollars?\\s+(?:us|am[ée]ricains?)|american\\s+dollars?|amerikaanse\\s+dollars?'],
  ['AUD', 'australian\\s+dollars?|australische\\s+dollars?|dollars?\\s+australiens?'],
  ['NZD', 'new\\s+zealand\\s+dollars?|neuseeland-dollars?|dollars?\\s+n[ée]o-z[ée]landais'],
  ['CAD', 'canadian\\s+dollars?|kanadische\\s+dollars?|dollars?\\s+canadiens?'],
  ['SGD', 'singapore\\s+dollars?'],
  ['HKD', 'hong\\s+kong\\s+dollars?'],
  ['GBP', 'pounds?\\s+sterling|british\\s+pounds?|pfund\\s+sterling|britische\\s+pfund|livres?\\s+sterling|britse\\s+ponden?'],
  ['CHF', 'swiss\\s+francs?|schweizer\\s+franken|francs?\\s+suisses?|zwitserse\\s+franken?'],
  ['EUR', 'euros?'],
  ['$', 'dollars?'],
];
const CURRENCY_WORD = CURRENCY_WORDS.map(function (w) { return w[1]; }).join('|');
// A currency the document states outright: "Rechnungswährung: GBP", "Currency NZD", "All prices are in US
// dollars", "Alle Beträge in EUR", "Montants en euros", "Alle bedragen in euro".
const STATED_VALUE = '([A-Z]{3}(?![A-Za-z])|' + CURRENCY_WORD + ')';
const RE_STATED_CURRENCY = [
  new RegExp('(?:^|[^a-zäöü])(?:rechnungs|abrechnungs|zahlungs)?(?:währung|waehrung)|\\bcurrency(?:\\s+code)?|\\bdevise|\\bvaluta|\\bmunteenheid|\\bmoneda', 'i'),
  new RegExp('\\b(?:prices|amounts|figures|totals|values|preise|beträge|betraege|summen|prix|montants|tarifs|bedragen|prijzen)\\b' +
    '(?:\\s+(?:are|sind|verstehen\\s+sich|sont|exprim[ée]s|indiqu[ée]s|zijn|shown|quoted|stated|given|listed|alle|all))*\\s+(?:in|en)\\s+', 'i'),
];
const RE_STATED_AFTER = new RegExp('^\\s*(?:\\(?in\\)?|en|:|-|=)?\\s*[:\\-]?\\s*' + STATED_VALUE, 'i');

function currencyOfWord(word, fallback) {
  const w = word.trim();
  if (/^[A-Za-z]{3}$/.test(w) && CURRENCY_CODES.has(w.toUpperCase())) return w.toUpperCase();
  for (const entry of CURRENCY_WORDS) {
    if (new RegExp('^(?:' + entry[1] + ')$', 'i').test(w)) return entry[0] === '$' ? dollarOf(fallback) : entry[0];
  }
  return undefined;
}

function dollarOf(fallback) {
  return DOLLAR_CURRENCIES.has(fallback) ? fallback : 'USD';
}

// The currency a line states outright, undefined when it states none.
export function statedCurrency(text, fallback) {
  const lines = text.split(/\r?\n/);
  for (let l = 0; l < lines.length; l++) {
    const line = lines[l];
    for (let r = 0; r < RE_STATED_CURRENCY.length; r++) {
      const re = RE_STATED_CURRENCY[r];
      const m = re.exec(line);
      if (!m) continue;
      const after = RE_STATED_AFTER.exec(line.slice(m.index + m[0].length));
      const code = after ? currencyOfWord(after[1], fallback) : undefined;
      if (code) return code;
    }
  }
  return undefined;
}

// The document's currency: the one it states outright, else the one its signs and codes name most often;
// undefined when it names none. `iban` and `fallback` (the library's currency) decide what "kr", "$" and "¥"
// are. In recognised text (`ocr`) a sign is weak: a currency other than the library's then needs a code, or
// its sign written more often than the library's and at least three times.
export function findCurrency(text, iban, fallback, ocr) {
  const stated = statedCurrency(text, fallback);
  if (stated) return stated;
  const counts = {}, strong = {};
  const add = function (code, n, weak) {
    if (!n) return;
    counts[code] = (counts[code] || 0) + n;
    if (!weak) strong[code] = (strong[code] || 0) + n;
  };
  for (const entry of CURRENCIES) {
    const hits = text.match(entry[1]);
    const code = entry[0] === '$' ? dollarOf(fallback) : entry[0] === '¥' ? (YEN_CURRENCIES.has(fallback) ? fallback : 'JPY') : entry[0];
    add(code, hits ? hits.length : 0, !!entry[2]);
  }
  let m;
  RE_CODE_BESIDE_AMOUNT.lastIndex = 0;
  while ((m = RE_CODE_BESIDE_AMOUNT.exec(text))) {
    const code = m[1] || m[2];
    if (CURRENCY_CODES.has(code) && !CURRENCIES.some(function (e) { return e[0] === code; })) add(code, 1);
  }
  const kroner = text.match(RE_KRONE);
  if (kroner) {
    const krone = KRONE_OF_COUNTRY[typeof iban === 'string' ? iban.slice(0, 2) : ''] ||
      (['SEK', 'NOK', 'DKK', 'ISK'].indexOf(fallback) >= 0 ? fallback : undefined);
    if (krone) add(krone, kroner.length);
  }
  let best, bestCount = 0;
  for (const code of Object.keys(counts)) {
    if (counts[code] > bestCount) { best = code; bestCount = counts[code]; }
  }
  if (ocr && best !== undefined && best !== fallback && typeof fallback === 'string' && fallback.length === 3 && !strong[best] &&
      (bestCount < 3 || (counts[fallback] || 0) > 0))
    return fallback;
  return best;
}
