// The dashboard's figures from the records: plain functions, so they are tested without a page.
// Amounts are in the library currency: a document in another currency counts with its converted
// amount ("amount"), its net and tax scaled by the same rate; one without conversion is left out
// of the sums and counted as unconverted.

function num(v) {
  const n = Number(v)
  return isFinite(n) ? n : 0
}

export function converted(doc, libraryCurrency) {
  const gross = num(doc.gross)
  const foreign = doc.currency && libraryCurrency && doc.currency !== libraryCurrency
  let factor = 1
  if (foreign) {
    if (doc.amount === null || doc.amount === undefined || !gross) return null
    factor = num(doc.amount) / gross
  }
  const net = doc.net === null || doc.net === undefined ? gross : num(doc.net)
  const tax = doc.tax === null || doc.tax === undefined ? gross - net : num(doc.tax)
  const taxDetails = {}
  for (const [rate, value] of Object.entries(doc.taxDetails || {})) taxDetails[rate] = num(value) * factor
  return { gross: gross * factor, net: net * factor, tax: tax * factor, taxDetails }
}

const round2 = (x) => Math.round(x * 100) / 100

export function figures(docs, { libraryCurrency, amountsNet = false } = {}) {
  const f = {
    income: 0, expenses: 0, result: 0, taxIn: 0, taxOut: 0, taxBalance: 0, taxByRate: {},
    count: 0, unconfirmed: 0, unconfirmedAmount: 0, unpaid: 0, unpaidAmount: 0, unconverted: 0,
  }
  for (const doc of docs) {
    if (doc._type !== 'doc' || doc._deleted) continue
    f.count++
    // Counted as the sidebar counts them; only their sums need a converted amount.
    const unconfirmed = !doc.confirmed
    const unpaid = !doc.paymentDate && !doc.doctype
    if (unconfirmed) f.unconfirmed++
    if (unpaid) f.unpaid++
    const c = converted(doc, libraryCurrency)
    if (!c) {
      f.unconverted++
      continue
    }
    const amount = amountsNet ? c.net : c.gross
    if (doc.credit) {
      f.income += amount
      f.taxOut += c.tax
    } else {
      f.expenses += amount
      f.taxIn += c.tax
    }
    for (const [rate, value] of Object.entries(c.taxDetails)) {
      const r = (f.taxByRate[rate] ||= { rate, income: 0, expenses: 0 })
      if (doc.credit) r.income += value
      else r.expenses += value
    }
    if (unconfirmed) f.unconfirmedAmount += c.gross
    if (unpaid) f.unpaidAmount += c.gross
  }
  f.result = f.income - f.expenses
  f.taxBalance = f.taxOut - f.taxIn
  for (const k of ['income', 'expenses', 'result', 'taxIn', 'taxOut', 'taxBalance', 'unconfirmedAmount', 'unpaidAmount'])
    f[k] = round2(f[k])
  for (const r of Object.values(f.taxByRate)) {
    r.income = round2(r.income)
    r.expenses = round2(r.expenses)
  }
  return f
}

// The change against the previous period: a ratio (0.1 = +10 %), or null without a base.
export function delta(current, previous) {
  if (previous === undefined || previous === null || previous === 0) return null
  return (current - previous) / Math.abs(previous)
}

// Income and expenses per month, or per day when all documents lie in one month.
export function series(docs, { libraryCurrency, amountsNet = false } = {}) {
  const live = docs.filter((d) => d._type === 'doc' && !d._deleted && d.date)
  const months = new Set(live.map((d) => Math.floor(d.date / 100)))
  const byDay = months.size === 1
  const buckets = new Map()
  for (const doc of live) {
    const c = converted(doc, libraryCurrency)
    if (!c) continue
    const key = byDay ? doc.date : Math.floor(doc.date / 100)
    const b = buckets.get(key) || { key, income: 0, expenses: 0 }
    const amount = amountsNet ? c.net : c.gross
    if (doc.credit) b.income += amount
    else b.expenses += amount
    buckets.set(key, b)
  }
  const list = [...buckets.values()].sort((a, b) => a.key - b.key)
  for (const b of list) {
    b.income = round2(b.income)
    b.expenses = round2(b.expenses)
  }
  return { byDay, buckets: list }
}

// The five contacts or categories with the largest sums, with their titles from the records.
export function top(docs, records, key, { libraryCurrency, amountsNet = false, limit = 5 } = {}) {
  const titles = new Map(records.filter((r) => r._id).map((r) => [r._id, r.title]))
  const sums = new Map()
  for (const doc of docs) {
    if (doc._type !== 'doc' || doc._deleted || !doc[key]) continue
    const c = converted(doc, libraryCurrency)
    if (!c) continue
    sums.set(doc[key], (sums.get(doc[key]) || 0) + Math.abs(amountsNet ? c.net : c.gross))
  }
  return [...sums.entries()]
    .map(([id, sum]) => ({ id, title: titles.get(id) || id, sum: round2(sum) }))
    .sort((a, b) => b.sum - a.sum || String(a.title).localeCompare(String(b.title)))
    .slice(0, limit)
}
