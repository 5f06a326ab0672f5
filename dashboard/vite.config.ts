import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';

// One script and one style sheet under /assets/ with content-hashed names:
// the daemon embeds the output and serves /assets/* as immutable. The CMake
// build writes into its own build tree (WARDLET_DASHBOARD_OUT).
const outDir = process.env.WARDLET_DASHBOARD_OUT || 'dist';
// `npm run dev` (and `vite preview`) against a running daemon:
// WARDLET_API=http://127.0.0.1:8553 npm run dev
const api = process.env.WARDLET_API;
const proxy = api ? { '/api': { target: api, changeOrigin: true } } : undefined;

export default defineConfig({
  base: '/',
  plugins: [react()],
  server: { proxy },
  preview: { proxy },
  build: {
    outDir,
    emptyOutDir: true,
    target: ['chrome102', 'safari15'],
    cssTarget: ['chrome102', 'safari15'],
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    assetsDir: 'assets',
    assetsInlineLimit: 8192,
    sourcemap: false,
    reportCompressedSize: false,
    rolldownOptions: {
      output: {
        entryFileNames: 'assets/index-[hash].js',
        assetFileNames: 'assets/[name]-[hash][extname]',
        codeSplitting: false,
      },
    },
  },
  test: {
    environment: 'happy-dom',
    include: ['src/**/*.test.{ts,tsx}'],
    setupFiles: ['src/test/setup.ts'],
    restoreMocks: true,
  },
});
