import { createApp, nextTick } from 'vue'

export async function mount(component, props = {}) {
  const el = document.createElement('div')
  document.body.appendChild(el)
  createApp(component, props).mount(el)
  await nextTick()
  return el
}

export async function flushPromises() {
  for (let i = 0; i < 5; i++) {
    await new Promise((r) => setTimeout(r, 0))
    await nextTick()
  }
}
