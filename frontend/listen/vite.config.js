import fs from 'node:fs';
import path from 'node:path';
import { defineConfig } from 'vite';

// The listener pages: three templates, their scripts and one stylesheet with
// fixed names, served by the listening server under /assets/. The Opus
// decoder is the package's own browser build, copied unchanged.
const decoder = {
  name: 'opus-decoder-file',
  generateBundle() {
    const file = path.resolve('node_modules/opus-decoder/dist/opus-decoder.min.js');
    this.emitFile({ type: 'asset', fileName: 'opus-decoder.min.js', source: fs.readFileSync(file) });
  },
};

export default defineConfig({
  root: 'listen',
  base: '/assets/',
  plugins: [decoder],
  // The live player's audio worklet, bundled with what it imports.
  worker: { rollupOptions: { output: { entryFileNames: '[name].js' } } },
  build: {
    outDir: '../dist-listen',
    emptyOutDir: true,
    assetsDir: '',
    cssCodeSplit: false,
    modulePreload: false,
    sourcemap: false,
    rollupOptions: {
      input: { code: 'listen/code.html', index: 'listen/index.html', player: 'listen/player.html' },
      output: {
        entryFileNames: '[name].js',
        chunkFileNames: '[name].js',
        assetFileNames: (a) => (a.names?.[0] ?? a.name ?? '').endsWith('.css') ? 'listen.css' : '[name][extname]',
      },
    },
  },
});
