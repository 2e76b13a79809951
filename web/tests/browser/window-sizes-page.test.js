'use strict';
// The page at the window's smallest and at a 4K size, in every skin, with the demo playing: at
// 640 x 400 nothing is cut off sideways (the page scrolls down instead) and the source reads in
// full; at 3840 x 2160 the numerals grow with the window. Pictures land in the temporary folder.
const test = require('node:test');
const assert = require('node:assert/strict');
const os = require('node:os');
const path = require('node:path');
const { openBrowser, browserMissing } = require('../helpers/browser.js');
const { until } = require('../helpers/page-snippets.js');

const missing = browserMissing();
if (missing) console.log(`skipping the window size tests: ${missing}`);

const SKINS = ['panel', 'bars', 'radar', 'navy', 'macos27', 'studio'];

async function demoPage(browser, skin, viewport) {
  const page = await browser.page('/manual.html', { viewport, reducedMotion: 'reduce' });
  // Present mode starts the demo and shows the pinned header, the widest one.
  await page.goto(`${browser.url}/?skin=${skin}&theme=dark&present=1&demo=1`);
  await page.waitForFunction(() => !!(window.KM && window.KM.ui));
  // The readouts show their values (an idle readout takes a smaller type), which on a busy machine
  // comes a few frames after the first measurement.
  const metering = () => KM.live.source.kind === 'demo' && Number.isFinite(KM.live.res.s) &&
    ['v-i', 'v-s'].every((id) => document.getElementById(id).getAttribute('data-state') !== 'idle');
  assert.ok(await until(page, metering), `${skin}: the demo meters`);
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  return page;
}

/** What sticks out sideways, and whether the source's texts are cut. */
function layout() {
  const vw = document.documentElement.clientWidth;
  const out = [];
  const ids = ['source-name', 'source-meta', 'v-i', 'v-s', 'v-m', 'v-tp', 'v-lra', 'v-plr', 'v-leq'];
  for (const id of ids) {
    const el = document.getElementById(id);
    if (!el) continue;
    const r = el.getBoundingClientRect();
    if (r.width === 0) out.push(id + ' hidden');
    else if (r.left < 0 || r.right > vw + 0.5) out.push(`${id} at ${Math.round(r.left)}..${Math.round(r.right)}`);
    if (id.startsWith('source') && el.scrollWidth > el.clientWidth + 1) out.push(id + ' cut');
  }
  return { scrollWidth: document.documentElement.scrollWidth, vw, out };
}

test('window sizes in Chromium', { skip: missing || false, timeout: 720000 }, async (t) => {
  const browser = await openBrowser();
  t.after(() => browser.close());

  await t.test('640 x 400: every readout and the source in reach, nothing cut sideways', async () => {
    for (const skin of SKINS) {
      const page = await demoPage(browser, skin, { width: 640, height: 400 });
      const got = await page.evaluate(layout);
      await page.screenshot({ path: path.join(os.tmpdir(), `kirvo-640x400-${skin}.png`), fullPage: true });
      assert.equal(got.scrollWidth, got.vw, `${skin}: the page is wider than the window`);
      assert.deepEqual(got.out, [], skin);
      await page.close();
    }
  });

  await t.test('3840 x 2160: the numerals grow with the window', async () => {
    for (const skin of ['panel', 'radar']) {
      const sizes = {};
      for (const [name, viewport] of [['hd', { width: 1920, height: 1080 }], ['uhd', { width: 3840, height: 2160 }]]) {
        const page = await demoPage(browser, skin, viewport);
        sizes[name] = await page.evaluate(() => {
          const px = (id) => parseFloat(getComputedStyle(document.getElementById(id)).fontSize);
          return { big: px('v-i'), readout: px('v-s'), name: px('source-meta') };
        });
        if (name === 'uhd') await page.screenshot({ path: path.join(os.tmpdir(), `kirvo-3840x2160-${skin}.png`) });
        await page.close();
      }
      for (const key of ['big', 'readout', 'name']) {
        assert.ok(sizes.uhd[key] >= 1.8 * sizes.hd[key], `${skin} ${key}: ${sizes.hd[key]} px at 1920, ${sizes.uhd[key]} px at 3840`);
      }
    }
  });
});
