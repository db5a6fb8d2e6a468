import { createApp } from 'vue'
import App from './App.vue'
import * as bridge from './bridge.js'
import { start } from './store.js'
import './style.css'

bridge.install(window)
createApp(App).mount('#app')
start(bridge)
