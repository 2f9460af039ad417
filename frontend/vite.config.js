import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';

// One index page, one script and one stylesheet with fixed names: the program
// embeds exactly these three files.
export default defineConfig({
  plugins: [react()],
  base: './',
  build: {
    outDir: 'dist',
    assetsDir: '',
    cssCodeSplit: false,
    modulePreload: false,
    sourcemap: false,
    assetsInlineLimit: 100000000,
    rollupOptions: {
      output: {
        entryFileNames: 'app.js',
        assetFileNames: 'app.css',
        inlineDynamicImports: true,
      },
    },
  },
  test: {
    include: ['src/**/*.test.{js,jsx}'],
  },
});
