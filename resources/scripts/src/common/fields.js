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
export const DUE_KEYWORDS = /(fällig|faellig|zahlbar|due|échéance|echeance|liefer|delivery|livraison|leistung|geburt|birth|naissance|order\s*date|orderdatum|bestell|besteldatum|auftragsdatum|auftrag\s+vom|date\s+de\s+commande|commande\s+du|data\s+(?:dell['’])?ordine|fecha\s+(?:de\s+)?pedido|vervaldatum|leverdatum|scadenza|consegna|vencimiento|entrega|check[- ]?(?:in|out)|ship(?:ping|ped)?\s+date|date\s+shipped|versanddatum|expir|valid\s+(?:until|till|to|from)|gültig|period|zeitraum|version)/i;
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

// Signs and codes in the text; a code outside this table counts only written beside an amount.
const CURRENCIES = [
  ['EUR', /(€|\bEUR\b|\bEuro\b)/gi],
  ['SEK', /\bSEK\b/g],
  ['DKK', /\bDKK\b/g],
  ['NOK', /\bNOK\b/g],
  ['CAD', /\bCAD\b|C\$/g],
  ['AUD', /\bAUD\b|A\$/g],
  ['USD', /(US\$|\bUSD\b|\$)/g],
  ['GBP', /(£|\bGBP\b)/g],
  // "Fr. 12.03.2024" is a Friday.
  ['CHF', /(\bCHF\b|\bSFr\.?|(?:^|[^A-Za-z])Fr\.\s?(?=-?\d)(?!\d{1,2}\.\d{1,2}\.)|\d\s?Fr\.(?![A-Za-z]))/g],
  ['JPY', /(¥|\bJPY\b)/g],
  ['INR', /(₹|\bINR\b|(?:^|[^A-Za-z])Rs\.?\s?(?=\d))/g],
  ['PLN', /\bPLN\b|zł/g],
  ['CZK', /\bCZK\b|Kč/g],
  ['BRL', /R\$/g],
  ['RUB', /₽/g],
  ['TRY', /₺|\bTRY\b(?=\s?\d)|\d\s?TRY\b/g],
  ['KRW', /₩/g],
  ['ILS', /₪/g],
  ['UAH', /₴/g],
  ['THB', /฿/g],
];
const RE_CODE_BESIDE_AMOUNT = /(?:^|[^A-Za-z])([A-Z]{3})\s?(?=-?\d)|\d\s?([A-Z]{3})(?![A-Za-z])/g;
// "kr" is the krona or krone of the country the document's IBAN or the library's currency names.
const KRONE_OF_COUNTRY = { SE: 'SEK', NO: 'NOK', DK: 'DKK', IS: 'ISK', FO: 'DKK', GL: 'DKK' };
const RE_KRONE = /(?:^|[^A-Za-z])kr\.?\s?(?=-?\d)|\d\s?kr\b|(?:^|[^A-Za-z])kr\.?(?=\s*$)/gim;

// The currency the text names most often; undefined when it names none. `iban` and `fallback` decide what "kr" is.
export function findCurrency(text, iban, fallback) {
  const counts = {};
  const add = function (code, n) { if (n) counts[code] = (counts[code] || 0) + n; };
  for (const entry of CURRENCIES) {
    const hits = text.match(entry[1]);
    add(entry[0], hits ? hits.length : 0);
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
  return best;
}
