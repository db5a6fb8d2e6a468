import { markRaw, reactive } from 'vue'
import * as bridge from './bridge.js'

// The page's state: the environment, the records by id (GET_/dashboard on the dashboard, only
// what it sums and names; none on the history, which reads its record's own history; then
// GET_/updates on "updatesAvailable"), the dashboard's selection and the history's record. The
// records stay plain objects: as reactive proxies, with every field the sums read tracked, a large
// library's hundred thousand records cost the page hundreds of MB; `revision` counts their changes
// instead.
export const state = reactive({
  env: null,
  native: null,
  records: markRaw({}),
  revision: 0,
  loaded: false,
  selection: null, // {items, itemsPrevious, title}
  historyId: null,
  error: null,
})

export function merge(list) {
  for (const r of list || []) if (r && r._id) state.records[r._id] = r
  state.revision++
}

export function setRecords(list) {
  state.records = markRaw({})
  merge(list)
}

// The records by id, read so that the caller follows their changes.
export function records() {
  void state.revision
  return state.records
}

// What the page asks for at start: the dashboard (the default route) asks only for its records;
// the history none, as it follows its record through the updates.
export function recordsPath(hash) {
  return String(hash || '').startsWith('#/history') ? null : '/dashboard'
}

export async function loadAll(api = bridge, path = '/all') {
  try {
    setRecords(path ? await api.get(path) : [])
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
  const byId = records()
  return (ids || []).map((id) => byId[id]).filter(Boolean)
}
