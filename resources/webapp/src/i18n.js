const texts = {
  en: {
    income: 'Income', expenses: 'Expenses', result: 'Result', tax: 'Tax', taxByRate: 'Tax by rate', balance: 'Balance',
    documents: 'Documents', unconfirmed: 'Unconfirmed', unpaid: 'Unpaid', previous: 'Previous period',
    byMonth: 'Income and expenses by month', byDay: 'Income and expenses by day', topContacts: 'Top contacts',
    topCategories: 'Top categories', net: 'net', gross: 'gross', noDocuments: 'No documents', loading: 'Loading…',
    history: 'History', noHistory: 'No changes recorded', device: 'Device', created: 'created', changed: 'changed',
    deleted: 'deleted', attribute: 'Attribute', oldValue: 'Before', newValue: 'After', openFile: 'Open file',
    allDocuments: 'All documents', rate: 'Rate', none: '–',
    unconverted: 'Not in the amounts: documents in another currency without an exchange rate ({n}).',
    yes: 'Yes', no: 'No',
    selectedDocuments: { one: '{n} selected document', other: '{n} selected documents' },
    'field.title': 'Title', 'field.date': 'Date', 'field.gross': 'Gross', 'field.tax': 'Tax',
    'field.amount': 'Converted amount', 'field.currency': 'Currency', 'field.contact': 'Contact',
    'field.category': 'Category', 'field.tags': 'Tags', 'field.notes': 'Notes', 'field.paymentDate': 'Paid on',
    'field.dueDate': 'Due date', 'field.reference': 'Reference', 'field.hide': 'In the trash', 'field.star': 'Starred',
    'field.confirmed': 'Confirmed', 'field.credit': 'Credit', 'field.doctype': 'Document type', 'field.url': 'Link',
    'field.asset': 'File', 'field.assetOriginal': 'Original file', 'field.iban': 'IBAN',
    'field.exchangeRate': 'Exchange rate', 'field.exchangeRateDate': 'Exchange rate date', 'field._deleted': 'Deleted',
    'field.content': 'Text', 'field.created': 'Created', 'field.taxDetails': 'Tax rates', 'field.ocr': 'Text recognized',
    'field.importGroupDate': 'Imported', 'field.via': 'Added by',
  },
  de: {
    income: 'Einnahmen', expenses: 'Ausgaben', result: 'Ergebnis', tax: 'Steuer', taxByRate: 'Steuer nach Satz',
    balance: 'Saldo', documents: 'Belege', unconfirmed: 'Unbestätigt', unpaid: 'Unbezahlt', previous: 'Vorperiode',
    byMonth: 'Einnahmen und Ausgaben nach Monat', byDay: 'Einnahmen und Ausgaben nach Tag', topContacts: 'Top-Kontakte',
    topCategories: 'Top-Kategorien', net: 'netto', gross: 'brutto', noDocuments: 'Keine Belege', loading: 'Wird geladen…',
    history: 'Verlauf', noHistory: 'Keine Änderungen', device: 'Gerät', created: 'angelegt', changed: 'geändert',
    deleted: 'gelöscht', attribute: 'Feld', oldValue: 'Vorher', newValue: 'Nachher', openFile: 'Datei öffnen',
    allDocuments: 'Alle Belege', rate: 'Satz', none: '–',
    unconverted: 'Nicht in den Beträgen: Belege in anderer Währung ohne Wechselkurs ({n}).',
    yes: 'Ja', no: 'Nein',
    selectedDocuments: { one: '{n} ausgewählter Beleg', other: '{n} ausgewählte Belege' },
    'field.title': 'Titel', 'field.date': 'Datum', 'field.gross': 'Brutto', 'field.tax': 'Steuer',
    'field.amount': 'Umgerechneter Betrag', 'field.currency': 'Währung', 'field.contact': 'Kontakt',
    'field.category': 'Kategorie', 'field.tags': 'Schlagwörter', 'field.notes': 'Notizen', 'field.paymentDate': 'Bezahlt am',
    'field.dueDate': 'Fällig am', 'field.reference': 'Referenz', 'field.hide': 'Im Papierkorb', 'field.star': 'Markiert',
    'field.confirmed': 'Bestätigt', 'field.credit': 'Gutschrift', 'field.doctype': 'Belegart', 'field.url': 'Link',
    'field.asset': 'Datei', 'field.assetOriginal': 'Originaldatei', 'field.iban': 'IBAN',
    'field.exchangeRate': 'Wechselkurs', 'field.exchangeRateDate': 'Datum des Wechselkurses', 'field._deleted': 'Gelöscht',
    'field.content': 'Text', 'field.created': 'Angelegt', 'field.taxDetails': 'Steuersätze', 'field.ocr': 'Text erkannt',
    'field.importGroupDate': 'Importiert', 'field.via': 'Angelegt durch',
  },
}

export function t(env, key) {
  const lang = env && texts[env.language] ? env.language : 'en'
  return texts[lang][key] ?? texts.en[key] ?? key
}

// A text with a count, in the plural form the language uses for it ({n}: the count in the locale's digits).
export function tn(env, key, n) {
  const lang = env && texts[env.language] ? env.language : 'en'
  const forms = texts[lang][key] ?? texts.en[key]
  if (!forms) return key
  let form = 'other'
  try {
    form = new Intl.PluralRules(lang).select(n)
  } catch {
    form = n === 1 ? 'one' : 'other'
  }
  const text = typeof forms === 'string' ? forms : forms[form] ?? forms.other
  let digits = String(n)
  try {
    digits = new Intl.NumberFormat((env && env.locale ? env.locale : 'en_US').replace('_', '-')).format(n)
  } catch {
    // the plain digits
  }
  return text.replace('{n}', digits)
}
