// Screenshots of the page in both themes, for looking at (into
// SORV_SCREENSHOTS when the build gives a folder).
import fs from 'node:fs';
import path from 'node:path';

export async function themeShots(page, name) {
  const dir = process.env.SORV_SCREENSHOTS;
  if (!dir) return;
  fs.mkdirSync(dir, { recursive: true });
  for (const theme of ['dark', 'light']) {
    await page.evaluate((th) => document.documentElement.setAttribute('data-theme', th), theme);
    await page.waitForTimeout(150);
    await page.screenshot({ path: path.join(dir, `${name}-chromium-${theme}.png`) });
  }
  await page.evaluate(() => document.documentElement.removeAttribute('data-theme'));
}
