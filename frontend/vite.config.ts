/// <reference types="vitest/config" />
import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';

// The built page runs under a policy that allows scripts only from the page's own files
// ("script-src 'self'"): the build must emit external module scripts and nothing inline.
export default defineConfig({
  plugins: [react()],
  base: '/',
  server: { port: 1421, strictPort: true },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // The preload polyfill is not needed by the web view and would only add code.
    modulePreload: { polyfill: false },
    chunkSizeWarningLimit: 4096,
  },
  // The graph's layout worker is a module of the page's own files, so the page's script policy
  // admits it as it stands.
  worker: { format: 'es' },
  test: {
    include: ['src/**/*.test.ts'],
    environment: 'node',
  },
});
