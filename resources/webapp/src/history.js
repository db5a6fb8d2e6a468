// The change history of one record (GET_/history): transactions newest first, each with its time,
// device, kind and the changed attributes with their values before and after.

const hidden = new Set(['_id', '_v', '_t', 'uid', 'dateUpdated', 'updated'])

function show(value) {
  if (value === undefined) return ''
  if (value === null) return '–'
  if (typeof value === 'object') return JSON.stringify(value)
  return String(value)
}

export function historyRows(history) {
  const list = (history && history.transactions) || []
  const rows = []
  let before = {}
  list.forEach((tr, index) => {
    const change = tr.change || {}
    const kind = index === 0 ? 'created' : change._deleted === true || change.deleted_ === true ? 'deleted' : 'changed'
    const changes = []
    for (const [key, value] of Object.entries(change)) {
      if (hidden.has(key) || key.startsWith('_') && key !== '_deleted') continue
      const old = before[key]
      if (index > 0 && JSON.stringify(old) === JSON.stringify(value)) continue
      changes.push({ key, oldValue: index === 0 ? '' : show(old), newValue: show(value) })
    }
    before = { ...before, ...change }
    rows.push({ ts: tr.ts, device: tr.didTitle || tr.did || tr.cid || '', kind, changes, idx: tr.idx, cid: tr.cid })
  })
  return rows.reverse()
}

export function isAssetUrl(value) {
  return typeof value === 'string' && value.startsWith('asset:')
}

export function isLink(value) {
  return typeof value === 'string' && /^(https?:\/\/|mailto:)/i.test(value)
}
