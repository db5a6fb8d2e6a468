import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'

// The build goes where CMake asks (the build tree's WebContent); relative paths, so the pages load
// from the app-http scheme as well as from the development server.
export default defineConfig({
  plugins: [vue()],
  base: './',
  build: {
    outDir: process.env.WEBAPP_OUT_DIR || 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    sourcemap: false,
    chunkSizeWarningLimit: 1000,
  },
  server: { port: 8080, strictPort: true },
  test: { environment: 'happy-dom', include: ['tests/**/*.test.js'] },
})
