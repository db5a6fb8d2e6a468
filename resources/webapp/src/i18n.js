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
  },
}

export function t(env, key) {
  const lang = env && texts[env.language] ? env.language : 'en'
  return texts[lang][key] ?? texts.en[key] ?? key
}
