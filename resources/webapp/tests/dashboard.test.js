import { beforeEach, describe, expect, it } from 'vitest'
import records from './fixtures/records.json'
import { mount, flushPromises } from './mount.js'
import Dashboard from '../src/components/Dashboard.vue'
import { delta, figures, series, top } from '../src/dashboard.js'
import { recordsPath, setRecords, start, state } from '../src/store.js'

const docs = records.filter((r) => r._type === 'doc')
const options = { libraryCurrency: 'EUR' }

describe('dashboard figures', () => {
  it('sums income, expenses and tax in the library currency', () => {
    const f = figures(docs, options)
    expect(f.count).toBe(5) // the deleted document is not counted
    expect(f.unconverted).toBe(1) // CHF without a converted amount
    expect(f.income).toBe(226)
    expect(f.expenses).toBe(151.5) // 59.50 + 92 (USD converted)
    expect(f.result).toBe(74.5)
    expect(f.taxOut).toBe(26)
    expect(f.taxIn).toBe(9.5)
    expect(f.taxBalance).toBe(16.5)
    expect(f.taxByRate['19']).toEqual({ rate: '19', income: 19, expenses: 9.5 })
    expect(f.taxByRate['7']).toEqual({ rate: '7', income: 7, expenses: 0 })
    expect(f.unconfirmed).toBe(1)
    expect(f.unconfirmedAmount).toBe(107)
    expect(f.unpaid).toBe(1)
  })
  it('counts an unconfirmed, unpaid document without a rate, and leaves it out of the sums', () => {
    const rupees = { _id: 'd7', _type: 'doc', currency: 'INR', gross: 1939, confirmed: false, date: 20260423 }
    const f = figures([...docs, rupees], options)
    expect(f.unconverted).toBe(2)
    expect([f.unconfirmed, f.unconfirmedAmount]).toEqual([2, 107])
    expect([f.unpaid, f.unpaidAmount]).toEqual([2, 107])
  })
  it('uses net amounts when asked', () => {
    const f = figures(docs, { ...options, amountsNet: true })
    expect(f.income).toBe(200)
    expect(f.expenses).toBe(142) // 50 + 92
  })
  it('compares with the previous period', () => {
    const now = figures(docs.filter((d) => d.date >= 20260401), options)
    const before = figures(docs.filter((d) => d.date < 20260401), options)
    expect(delta(now.count, before.count)).toBe(0.5) // 3 against 2
    expect(delta(5, 0)).toBeNull()
    expect(delta(-50, -100)).toBe(0.5)
  })
  it('groups by month, and by day within one month', () => {
    expect(series(docs, options).byDay).toBe(false)
    expect(series(docs, options).buckets.map((b) => b.key)).toEqual([202603, 202604])
    const march = series(docs.filter((d) => Math.floor(d.date / 100) === 202603), options)
    expect(march.byDay).toBe(true)
    expect(march.buckets.map((b) => b.key)).toEqual([20260305, 20260312])
  })
  it('lists the top contacts and categories by sum', () => {
    const contacts = top(docs, records, 'contact', options)
    expect(contacts.map((c) => c.id)).toEqual(['c1', 'c2', 'c3'])
    expect(contacts[0].sum).toBe(178.5)
    expect(top(docs, records, 'category', options).map((c) => c.title)).toEqual(['Sales', 'Office'])
  })
})

describe('dashboard records', () => {
  // What GET_/dashboard holds of each record (src/web/PluginBridge.cpp).
  const docMembers = ['_id', '_type', '_deleted', 'amount', 'category', 'confirmed', 'contact', 'credit', 'currency',
    'date', 'doctype', 'gross', 'net', 'paymentDate', 'tax', 'taxDetails']
  const pick = (r, keys) => Object.fromEntries(keys.filter((k) => k in r).map((k) => [k, r[k]]))
  const lean = records.map((r) => (r._type === 'doc' ? pick(r, docMembers) : pick(r, ['_id', '_type', '_deleted', 'title'])))

  beforeEach(() => {
    state.env = { locale: 'en_US', language: 'en', currencyCode: 'EUR', uses24HourClock: true, did: 'dev1' }
    setRecords([])
    state.loaded = false
    state.selection = null
  })
  it('asks for its own records on the dashboard and for none on the history', () => {
    expect(recordsPath('')).toBe('/dashboard')
    expect(recordsPath('#/dashboard')).toBe('/dashboard')
    expect(recordsPath('#/history')).toBeNull()
  })
  it('shows the same sums from its own records as from all records', async () => {
    const asked = []
    const api = { get: async (path) => { asked.push(path); return path === '/env' ? state.env : lean }, send: () => {}, on: () => {} }
    location.hash = '#/dashboard'
    start(api)
    await flushPromises()
    expect(asked).toContain('/dashboard')
    expect(asked).not.toContain('/all')
    const el = await mount(Dashboard)
    const value = (key) => el.querySelector(`[data-key="${key}"] .value`).textContent
    expect(value('income')).toContain('226')
    expect(value('expenses')).toContain('151.50')
    expect(value('taxBalance')).toContain('16.50')
    expect(el.textContent).toContain('ACME <b>GmbH</b>')
    expect(el.querySelector('.tax').textContent).toContain('19 %')
  })
})
