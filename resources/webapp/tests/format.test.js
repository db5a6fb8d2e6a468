import { describe, expect, it } from 'vitest'
import { formatAmount, formatDay, formatNumber, formatTimestamp } from '../src/format.js'

const de = { locale: 'de_DE', language: 'de', currencyCode: 'EUR', uses24HourClock: true }
const us = { locale: 'en_US', language: 'en', currencyCode: 'USD', uses24HourClock: false }

describe('formats from the environment', () => {
  it('writes German amounts, numbers and dates', () => {
    expect(formatAmount(1234.5, de).replace(/\s/g, ' ')).toBe('1.234,50 €')
    expect(formatNumber(1234567, de)).toBe('1.234.567')
    expect(formatDay(20260305, de)).toBe('05.03.2026')
  })
  it('writes US amounts and a 12-hour clock', () => {
    expect(formatAmount(1234.5, us)).toBe('$1,234.50')
    expect(formatTimestamp(1767225600, us)).toMatch(/AM|PM/)
    expect(formatTimestamp(1767225600, de)).not.toMatch(/AM|PM/)
  })
  it('falls back for unknown locales and currencies', () => {
    expect(formatAmount(2, { locale: 'xx_invalid!', currencyCode: 'EUR' })).toContain('2')
    expect(formatAmount(2, { locale: 'en_US', currencyCode: 'NOTACODE' })).toBe('2.00 NOTACODE')
  })
})
