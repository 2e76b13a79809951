'use strict';
// Overlay page tests: the engine fixture in the external overlay branch of the fake plug-in host,
// and the lit pixels of the overlay output child's stage.
const { installPluginHost } = require('./fake-plugin-host.js');

/**
 * Opens the engine fixture with the fake plug-in host announcing an external overlay, the draw
 * helpers and a minimal theme, then adds `scripts` (paths under /ui/) in order.
 */
async function externalOverlayPage(browser, scripts) {
  const page = await browser.page('/tests/fixtures/engine.html');
  await installPluginHost(page);
  await page.addInitScript(() => {
    window.__JUCE__.initialisationData.kirvoExternalOverlay = [{ visible: true, document: null }];
  });
  await page.reload();
  await page.addScriptTag({ url: '/ui/draw.js' });
  await page.evaluate(() => { KM.theme = KM.theme || { T: { ink: '#ffffff' } }; });
  for (const s of scripts) await page.addScriptTag({ url: '/ui/' + s });
  return page;
}

/** Counts the stage pixels with any alpha in each region [x0, y0, x1, y1] (fractions of the stage). */
function litStagePixels(child, regions) {
  return child.evaluate((list) => {
    const st = document.getElementById('stage');
    const probe = document.createElement('canvas');
    probe.width = st.width;
    probe.height = st.height;
    const g = probe.getContext('2d');
    g.drawImage(st, 0, 0);
    return list.map(([x0, y0, x1, y1]) => {
      const w = Math.max(1, Math.round(st.width * (x1 - x0)));
      const h = Math.max(1, Math.round(st.height * (y1 - y0)));
      const d = g.getImageData(Math.round(st.width * x0), Math.round(st.height * y0), w, h).data;
      let n = 0;
      for (let i = 3; i < d.length; i += 4) if (d[i] > 0) n++;
      return n;
    });
  }, regions);
}

module.exports = { externalOverlayPage, litStagePixels };
