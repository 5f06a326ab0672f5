// Every page in both colour schemes: axe finds nothing serious, no page
// scrolls sideways on a narrow phone, and a screenshot at desktop and phone
// width is kept for people to look at.
import { checkAccessibility, expect, screenshot, test } from './support/fixtures';
import { openTab, pages } from './support/pages';

// Read-only and independent: spread over all workers.
test.describe.configure({ mode: 'parallel' });

for (const p of pages) {
  for (const scheme of ['light', 'dark'] as const) {
    const name = `${p.role}-${p.tab.replace(/[^a-z]+/gi, '-').toLowerCase()}-${scheme}`;
    test(`${p.role} ${p.tab} (${scheme})`, async ({ page, openAs }) => {
      await page.emulateMedia({ colorScheme: scheme, reducedMotion: 'reduce' });
      await openAs(p.role);
      await openTab(page, p.tab, p.heading);
      await expect(page.locator('html')).toHaveAttribute('data-theme', scheme);
      await checkAccessibility(page, name);
      await screenshot(page, `${name}-1280`);
      await page.setViewportSize({ width: 375, height: 800 });
      await screenshot(page, `${name}-375`);
      await page.setViewportSize({ width: 360, height: 800 });
      const sideways = await page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
      expect(sideways, 'page-wide sideways scroll at 360 px').toBeLessThanOrEqual(0);
    });
  }
}
