import { reactive } from 'vue'
import * as bridge from './bridge.js'

// The page's state: the environment, the records by id (GET_/dashboard on the dashboard, only
// what it sums and names; GET_/all elsewhere; then GET_/updates on "updatesAvailable"), the
// dashboard's selection and the history's record.
export const state = reactive({
  env: null,
  native: null,
  records: {},
  loaded: false,
  selection: null, // {items, itemsPrevious, title}
  historyId: null,
  error: null,
})

function merge(list) {
  for (const r of list || []) if (r && r._id) state.records[r._id] = r
}

// What the page asks for at start: the dashboard (the default route) asks only for its records.
export function recordsPath(hash) {
  return String(hash || '').startsWith('#/history') ? '/all' : '/dashboard'
}

export async function loadAll(api = bridge, path = '/all') {
  try {
    const all = await api.get(path)
    state.records = {}
    merge(all)
    state.loaded = true
  } catch (e) {
    state.error = String(e)
  }
}

export async function loadUpdates(api = bridge) {
  try {
    merge(await api.get('/updates'))
  } catch (e) {
    state.error = String(e)
  }
}

export async function loadEnv(api = bridge) {
  try {
    state.env = await api.get('/env')
  } catch (e) {
    state.error = String(e)
  }
}

export function start(api = bridge) {
  api.on('ready', (info) => {
    state.native = info
  })
  api.on('updateEnv', (env) => {
    state.env = env
  })
  api.on('updatesAvailable', () => loadUpdates(api))
  api.on('dashboardSelectionChanged', (selection) => {
    state.selection = selection
  })
  api.on('updateHistory', (info) => {
    state.historyId = info && info.id
  })
  loadEnv(api)
  loadAll(api, recordsPath(globalThis.location && globalThis.location.hash))
  api.send('ready', { version: 1, app: 'belvora-webapp' })
}

export function recordsOf(ids) {
  return (ids || []).map((id) => state.records[id]).filter(Boolean)
}
