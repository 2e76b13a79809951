'use strict';
// The page's always-present self-test entry points on the full page in Chromium: each one, called
// while the tutorial runs, sets window.__kirvoNoTour and has stopped the tutorial before it returns.
const test = require('node:test');
const assert = require('node:assert/strict');
const { openBrowser, browserMissing } = require('../helpers/browser.js');

const missing = browserMissing();
if (missing) console.log(`skipping the self-test entry tests: ${missing}`);

test('self-test entry points', { skip: missing || false }, async () => {
  const browser = await openBrowser();
  try {
    const page = await browser.page('/', { viewport: { width: 1280, height: 800 }, tour: true });
    await page.waitForFunction(() => !!(window.KM && KM.tour && KM.ui && window.kirvoMeasureSelfTest));
    const seen = await page.evaluate(() => {
      KM.audio.post = () => true; // the reports stay in the page
      const calls = {
        kirvoSelfTest: () => kirvoSelfTest('/missing.wav', 'missing.wav', 0),
        kirvoAnalyzeSelfTest: () => kirvoAnalyzeSelfTest('/missing.wav', 'missing.wav'),
        kirvoMeasureSelfTest: () => kirvoMeasureSelfTest(0)
      };
      return Object.keys(calls).map((name) => {
        delete window.__kirvoNoTour;
        KM.tour.start();
        const running = KM.tour.active;
        calls[name]();
        return { name, running, noTour: window.__kirvoNoTour === true, active: KM.tour.active };
      });
    });
    for (const s of seen) assert.deepEqual(s, { name: s.name, running: true, noTour: true, active: false });
    assert.deepEqual(page.errors, []);
    await page.close();
  } finally {
    await browser.close();
  }
});
