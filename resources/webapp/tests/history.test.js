import { describe, expect, it, beforeEach } from 'vitest'
import { mount, flushPromises } from './mount.js'
import history from './fixtures/history.json'
import records from './fixtures/records.json'
import { historyRows } from '../src/history.js'
import History from '../src/components/History.vue'
import Dashboard from '../src/components/Dashboard.vue'
import { state } from '../src/store.js'

describe('history', () => {
  beforeEach(() => {
    state.env = { locale: 'en_US', language: 'en', currencyCode: 'EUR', uses24HourClock: true, did: 'dev1' }
    state.records = {}
    state.loaded = true
    state.selection = null
  })
  it('lists transactions newest first with old and new values', () => {
    const rows = historyRows(history)
    expect(rows.map((r) => r.idx)).toEqual([2, 4, 1])
    expect(rows[2].kind).toBe('created')
    expect(rows[2].device).toBe('anna@laptop')
    const gross = rows[1].changes.find((c) => c.key === 'gross')
    expect(gross).toEqual({ key: 'gross', oldValue: '100', newValue: '119' })
    expect(rows[1].device).toBe('ben@desktop')
  })
  it('shows markup in records as text and sends links and files to the native side', async () => {
    const sent = []
    const api = { get: async () => history, send: (name, value) => sent.push([name, value]) }
    state.historyId = 'd1'
    const el = await mount(History, { api })
    await flushPromises()
    expect(el.querySelector('img')).toBeNull()
    expect(el.textContent).toContain('<img src=x onerror=alert(1)>')
    const buttons = [...el.querySelectorAll('button.link')]
    buttons.find((b) => b.textContent.includes('example.com')).click()
    buttons.find((b) => b.textContent.includes('Open file')).click()
    expect(sent.map((s) => s[0])).toEqual(['openUrl', 'openAsset'])
    expect(sent[0][1].url).toBe('https://example.com/invoice')
  })
  it('shows record titles on the dashboard as text', async () => {
    for (const r of records) state.records[r._id] = r
    const el = await mount(Dashboard)
    expect(el.querySelector('b')).toBeNull()
    expect(el.textContent).toContain('ACME <b>GmbH</b>')
    expect(el.querySelector('[data-key="income"] .value').textContent).toContain('226')
  })
  it('says how many documents the amounts leave out for want of an exchange rate', async () => {
    for (const r of records) state.records[r._id] = r
    const el = await mount(Dashboard)
    expect(el.querySelector('.unconverted').textContent).toContain('without an exchange rate (1)')
  })
  it('shows no figures on the dashboard before the records arrive', async () => {
    state.loaded = false
    const el = await mount(Dashboard)
    expect(el.querySelector('.loading').textContent).toBe('Loading…')
    expect(el.querySelector('.cards')).toBeNull()
    expect(el.textContent).not.toContain('No documents')
    for (const r of records) state.records[r._id] = r
    state.loaded = true
    await flushPromises()
    expect(el.querySelector('.loading')).toBeNull()
    expect(el.querySelector('[data-key="income"] .value').textContent).toContain('226')
  })
})
