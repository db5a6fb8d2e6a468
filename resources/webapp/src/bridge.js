// The native side: events arrive through window.qmAppInterface(name, value); commands go out through
// window.qmAppInterfacePost({name, value}) with the value as JSON text. GET requests go over XHR to
// the same origin's /__rest/ (the app-http scheme hands them to the native router); requests with a
// body or answer headers go through the bridge command "rest", answered by the event "restResult".

const listeners = new Map()
const pending = new Map()
let nextId = 1

export function on(name, fn) {
  if (!listeners.has(name)) listeners.set(name, new Set())
  listeners.get(name).add(fn)
  return () => listeners.get(name).delete(fn)
}

export function dispatch(name, value) {
  if (name === 'restResult' && value && pending.has(value.id)) {
    const { resolve, reject } = pending.get(value.id)
    pending.delete(value.id)
    if (value.status >= 200 && value.status < 300) resolve(value)
    else reject(new Error(value.error || `status ${value.status}`))
    return
  }
  for (const fn of listeners.get(name) || []) {
    try {
      fn(value)
    } catch (e) {
      console.error(e)
    }
  }
}

export function install(target = window) {
  target.qmAppInterface = (name, value) => dispatch(name, value)
}

export function send(name, value) {
  const post = window.qmAppInterfacePost
  const message = { name, value: value === undefined ? undefined : JSON.stringify(value) }
  if (typeof post === 'function') post(message)
  else console.debug('bridge: no native side for', name)
}

export function restBase() {
  return location.protocol === 'app-http:' ? '/__rest' : 'app-rest://localhost'
}

export function get(path) {
  return new Promise((resolve, reject) => {
    const xhr = new XMLHttpRequest()
    xhr.open('GET', restBase() + path)
    xhr.responseType = 'text'
    xhr.onload = () => {
      if (xhr.status && (xhr.status < 200 || xhr.status >= 300)) reject(new Error(`status ${xhr.status}`))
      else {
        try {
          resolve(JSON.parse(xhr.responseText))
        } catch (e) {
          reject(e)
        }
      }
    }
    xhr.onerror = () => reject(new Error(`request failed: ${path}`))
    xhr.send()
  })
}

function toBase64(bytes) {
  let s = ''
  for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000))
  return btoa(s)
}

// method, path with query, optional body (Uint8Array or text); resolves {status, type, fileName, body}.
export function rest(method, path, body) {
  const id = `r${nextId++}`
  let encoded
  if (body !== undefined) encoded = toBase64(typeof body === 'string' ? new TextEncoder().encode(body) : body)
  return new Promise((resolve, reject) => {
    pending.set(id, { resolve, reject })
    send('rest', { id, method, path, body: encoded })
  })
}
