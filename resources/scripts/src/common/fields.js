// Finding values in document text: dates, amounts, IBANs, VAT ids, invoice numbers. Pure functions of a
// text (one line at a time for positioned values) so they serve both the whole document and one page.
import { isValidIBAN, electronicFormatIBAN } from 'ibantools';
import { checkVAT, countries } from 'jsvat';

const FIRST_YEAR = 1990;

// Month names of the languages we read (lower case, with and without accents and common abbreviations).
const MONTHS = [
  ['januar', 'jan', 'january', 'janvier', 'janv', 'jänner'],
  ['februar', 'feb', 'february', 'février', 'fevrier', 'févr', 'fevr'],
  ['märz', 'maerz', 'mär', 'mrz', 'march', 'mar', 'mars'],
  ['april', 'apr', 'avril', 'avr'],
  ['mai', 'may'],
  ['juni', 'jun', 'june', 'juin'],
  ['juli', 'jul', 'july', 'juillet', 'juil'],
  ['august', 'aug', 'août', 'aout'],
  ['september', 'sep', 'sept', 'septembre'],
  ['oktober', 'okt', 'october', 'oct', 'octobre'],
  ['november', 'nov', 'novembre'],
  ['dezember', 'dez', 'december', 'dec', 'décembre', 'decembre', 'déc'],
];
const MONTH_OF = {};
MONTHS.forEach(function (names, index) { names.forEach(function (n) { MONTH_OF[n] = index + 1; }); });
const MONTH_ALTERNATIVES = Object.keys(MONTH_OF).sort(function (a, b) { return b.length - a.length; }).join('|');
const LETTER = 'a-zA-Zà-ÿÀ-ß';

const RE_ISO = /(^|[^\d])(\d{4})-(\d{2})-(\d{2})(?![\d])/g;
const RE_NUMERIC = /(^|[^\d.\/-])(\d{1,2})([.\/-])(\d{1,2})\3(\d{4}|\d{2})(?![\d])/g;
const RE_DAY_MONTH_NAME = new RegExp('(^|[^\\d])(\\d{1,2})(?:\\.|er|st|nd|rd|th)?\\s*(' + MONTH_ALTERNATIVES + ')\\.?,?\\s+(\\d{4})(?![\\d])', 'gi');
const RE_MONTH_NAME_DAY = new RegExp('(^|[^' + LETTER + '])(' + MONTH_ALTERNATIVES + ')\\.?\\s+(\\d{1,2})(?:st|nd|rd|th)?,?\\s+(\\d{4})(?![\\d])', 'gi');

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
    if (m[5].length === 2) year += year < 70 ? 2000 : 1900;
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
  out.sort(function (x, y) { return x.index - y.index; });
  return out;
}

// Amounts with exactly two decimals, in either convention: 1.234,56 / 1234,56 / 1,234.56 / 1234.56, also
// with a non-breaking space, thin space or apostrophe between thousands. A plain space is not taken as a
// thousands separator: "2 12,50" is a quantity and a price far more often than 212.50.
const RE_AMOUNT = /(^|[^\d.,])(-?)(\d{1,3}(?:([.,'\u00a0\u202f])\d{3})+|\d+)([.,])(\d{2})(?![\d]|[.,]\d)/g;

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
    if (found) { out.push(found); RE_VAT_START.lastIndex = start + found.length; }
    else RE_VAT_START.lastIndex = start + 2;
  }
  return out;
}

// The invoice number after its label.
const RE_IDENTIFIER = /(rechnungs?[- ]?(?:nummer|nr\.?)|rechnung\s+nr\.?|beleg[- ]?(?:nummer|nr\.?)|invoice\s*(?:no\.?|number|#)|num[ée]ro\s+de\s+facture|facture\s*(?:n[°o]\.?|num[ée]ro))\s*[:#]?\s*([A-Za-z0-9][A-Za-z0-9\-\/.]{0,30}[A-Za-z0-9]|[0-9])/gi;

export function findIdentifiers(line) {
  const out = [];
  let m;
  RE_IDENTIFIER.lastIndex = 0;
  while ((m = RE_IDENTIFIER.exec(line))) {
    if (!/\d/.test(m[2])) continue;
    out.push({ index: m.index + m[0].length - m[2].length, length: m[2].length, value: m[2] });
  }
  return out;
}

export const DATE_KEYWORDS = /(datum|date|issued|du\s|le\s)/i;
export const DUE_KEYWORDS = /(fällig|faellig|zahlbar|due|échéance|echeance|liefer|delivery|livraison|leistung|geburt|birth|naissance)/i;
export const GROSS_KEYWORDS = /(summe|gesamt|total|brutto|endbetrag|rechnungsbetrag|zahlbetrag|amount\s+due|balance\s+due|ttc|à\s+payer|a\s+payer|montant)/i;

const CURRENCIES = [
  ['EUR', /(€|\bEUR\b|\bEuro\b)/gi],
  ['USD', /(US\$|\bUSD\b|\$)/g],
  ['GBP', /(£|\bGBP\b)/g],
  ['CHF', /(\bCHF\b|\bSFr\.?)/g],
  ['JPY', /(¥|\bJPY\b)/g],
  ['SEK', /\bSEK\b/g],
  ['DKK', /\bDKK\b/g],
  ['NOK', /\bNOK\b/g],
  ['PLN', /\bPLN\b|\bzł/g],
  ['CZK', /\bCZK\b|\bKč/g],
  ['CAD', /\bCAD\b/g],
  ['AUD', /\bAUD\b/g],
];

// The currency the text names most often; undefined when it names none.
export function findCurrency(text) {
  let best, bestCount = 0;
  for (const entry of CURRENCIES) {
    const hits = text.match(entry[1]);
    const count = hits ? hits.length : 0;
    if (count > bestCount) { best = entry[0]; bestCount = count; }
  }
  return best;
}
