// dump03: sample content for a new library. hostSyncCreateFakeContent(count, language, rates, currency)
// answers {items: change records, pdf: one entry per document that gets a drawn PDF}. Amounts are text
// with two decimals, so no amount passes through a binary fraction on the way to the library.

const UID_ALPHABET = '0123456789abcdefghjkmnpqrtuvwxyz';

// A seeded generator: the same arguments give the same library.
function generator(seed) {
  let state = seed >>> 0 || 1;
  return function () {
    state ^= state << 13; state >>>= 0;
    state ^= state >>> 17;
    state ^= state << 5; state >>>= 0;
    return state / 4294967296;
  };
}

function makeUid(random) {
  let out = '';
  for (let i = 0; i < 26; i++) out += UID_ALPHABET[Math.floor(random() * 32)];
  return out;
}

const TEXTS = {
  en: {
    categories: ['Travel', 'Office', 'Rent', 'Telephone & Internet', 'Insurance', 'Meals', 'Software', 'Fuel'],
    tags: ['Tax return', 'Reimbursable', 'Project Alpha', 'Check'],
    contacts: ['Northern Rail', 'Paper & Co.', 'City Office Rentals', 'Bright Telecom', 'Safeguard Insurance',
      'Corner Bistro', 'Cloudware Ltd', 'Fuel Stop', 'Example Client Ltd', 'Hotel Central'],
    titles: ['Ticket', 'Printer paper', 'Office rent', 'Phone bill', 'Liability insurance', 'Business lunch',
      'Subscription', 'Fuel', 'Invoice', 'Hotel'],
    invoice: 'Invoice',
  },
  de: {
    categories: ['Reisekosten', 'Büromaterial', 'Miete', 'Telefon & Internet', 'Versicherungen', 'Bewirtung', 'Software', 'Kraftstoff'],
    tags: ['Steuererklärung', 'Erstattung', 'Projekt Alpha', 'Prüfen'],
    contacts: ['Nordbahn', 'Papier & Co.', 'Stadtbüro Vermietung', 'Hellcom Telefon', 'Sicher Versicherung',
      'Eckbistro', 'Cloudware GmbH', 'Tankstelle Nord', 'Beispielkunde GmbH', 'Hotel Zentral'],
    titles: ['Fahrkarte', 'Druckerpapier', 'Büromiete', 'Telefonrechnung', 'Haftpflichtversicherung', 'Geschäftsessen',
      'Abonnement', 'Tanken', 'Rechnung', 'Hotel'],
    invoice: 'Rechnung',
  },
};

// The contact, category and typical amount of each kind of document.
const KINDS = [
  { contact: 0, category: 0, low: 12, high: 140 },
  { contact: 1, category: 1, low: 8, high: 60 },
  { contact: 2, category: 2, low: 600, high: 1400 },
  { contact: 3, category: 3, low: 25, high: 80 },
  { contact: 4, category: 4, low: 90, high: 400 },
  { contact: 5, category: 5, low: 20, high: 120 },
  { contact: 6, category: 6, low: 5, high: 50 },
  { contact: 7, category: 7, low: 40, high: 95 },
  { contact: 8, category: -1, low: 400, high: 4000, credit: true },
  { contact: 9, category: 0, low: 80, high: 260 },
];

function cents(value) { return Math.round(value * 100); }
function text(centsValue) {
  const negative = centsValue < 0;
  const v = Math.abs(centsValue);
  return (negative ? '-' : '') + Math.floor(v / 100) + '.' + String(v % 100).padStart(2, '0');
}

function hostSyncCreateFakeContent(count, language, rates, currency) {
  const n = Math.max(0, Math.min(5000, Math.floor(Number(count) || 0)));
  const words = TEXTS[language] || TEXTS.en;
  const taxRates = (Array.isArray(rates) ? rates : []).map(Number).filter(function (r) { return r > 0 && r <= 100; })
    .sort(function (a, b) { return b - a; });
  const code = typeof currency === 'string' && currency.length === 3 ? currency : 'USD';
  const random = generator(n * 7919 + code.charCodeAt(0));
  const items = [];
  const pdf = [];

  const categories = words.categories.map(function (title) {
    const uid = makeUid(random);
    items.push({ _type: 'category', _id: uid, title: title });
    return uid;
  });
  const tags = words.tags.map(function (title) {
    const uid = makeUid(random);
    items.push({ _type: 'tag', _id: uid, title: title });
    return uid;
  });
  const contacts = words.contacts.map(function (title) {
    const uid = makeUid(random);
    items.push({ _type: 'contact', _id: uid, title: title });
    return uid;
  });

  const today = Math.floor(Date.now() / 86400000);
  const nowSeconds = Math.floor(Date.now() / 1000);
  for (let i = 0; i < n; i++) {
    const kindIndex = Math.floor(random() * KINDS.length);
    const kind = KINDS[kindIndex];
    const uid = makeUid(random);
    const grossCents = cents(kind.low + random() * (kind.high - kind.low));
    const rate = taxRates.length ? taxRates[Math.floor(random() * taxRates.length)] : 0;
    const taxCents = rate ? Math.round(grossCents * rate / (100 + rate)) : 0;
    const day = today - Math.floor(random() * 730);
    const title = kind.credit ? words.invoice + ' ' + (2000 + i) : words.titles[kindIndex];
    const record = {
      _type: 'doc', _id: uid, title: title, gross: text(grossCents), tax: text(taxCents), currency: code,
      credit: !!kind.credit, date: day, importGroupDate: day, created: nowSeconds - (today - day) * 86400,
      contact: contacts[kind.contact], confirmed: random() < 0.7, tags: {}, taxDetails: {},
    };
    if (kind.category >= 0) record.category = categories[kind.category];
    if (random() < 0.25) record.tags[tags[Math.floor(random() * tags.length)]] = true;
    if (rate) record.taxDetails[String(rate)] = text(taxCents);
    if (!kind.credit && random() < 0.6) record.paymentDate = day + Math.floor(random() * 20);
    items.push(record);
    pdf.push({
      _id: uid, title: title, seller: words.contacts[kind.contact], buyer: kind.credit ? words.contacts[8] : '',
      date: day, currency: code, gross: text(grossCents), tax: text(taxCents), rate: rate, number: String(1000 + i),
      language: TEXTS[language] ? language : 'en',
    });
  }
  return { items: items, pdf: pdf };
}

globalThis.hostSyncCreateFakeContent = hostSyncCreateFakeContent;
