'use strict';
// The VU and correlation cards on the full page in Chromium: real PCM from generated files and
// the demo through the page's PCM broker, read back through the canvas text recorder and pixels.
const test = require('node:test');
const assert = require('node:assert/strict');
const { openBrowser, browserMissing } = require('../helpers/browser.js');
const { recordCanvasText } = require('../helpers/canvas-text.js');
const A = require('../helpers/audio-files.js');
const { until } = require('../helpers/page-snippets.js');

const missing = browserMissing();
if (missing) console.log(`skipping the VU and correlation card page tests: ${missing}`);

const RATE = 48000;
const THEME = {
  glass: '#000000', ink: '#ffffff', muted: '#808080', line: '#404040', 'line-strong': '#606060', recess: '#101010',
  accent: '#0000ff', pass: '#00ff00', warn: '#ffff00', fail: '#ff0000'
};

/** A float WAV; `mask` 3 names the pair L and R, no mask leaves them Ch1 and Ch2. */
function wav(seconds, amplitude, mask) {
  const tone = Float32Array.from({ length: seconds * RATE }, (_, i) => amplitude * Math.sin((2 * Math.PI * 997 * i) / RATE));
  const o = { channels: 2, rate: RATE, bits: 32, float: true, planar: [tone, tone] };
  if (mask) Object.assign(o, { format: 0xFFFE, code: 3, mask });
  return A.wavFile(o).toString('base64');
}

// In the page: draws a card of `kind` on canvas `id` (w × h) until `until(texts)` holds or 8 s pass.
function drawUntil(page, o) {
  return page.evaluate(async ({ kind, id, w, h, settings, until, stateKey }) => {
    window.__states = window.__states || {};
    const state = (window.__states[stateKey || id] = window.__states[stateKey || id] || {});
    let canvas = document.getElementById(id);
    if (!canvas) {
      canvas = document.createElement('canvas');
      canvas.id = id;
      document.body.appendChild(canvas);
    }
    canvas.style.cssText = `display:block;position:fixed;left:0;top:0;z-index:99;width:${w}px;height:${h}px`;
    const test = new Function('texts', 'return ' + until);
    const card = { id: stateKey || id, kind, enabled: true, sourceId: 'own', settings };
    const end = performance.now() + 60000;
    let texts = [];
    let result = null;
    for (;;) {
      __canvasText.clear(canvas);
      result = KM.boardViews.get(kind).draw(canvas, card, state, {});
      texts = __canvasText.texts(canvas);
      if (test(texts) || performance.now() > end) break;
      await new Promise((r) => setTimeout(r, 40));
    }
    return { texts, result, timeout: !test(texts) };
  }, o);
}

function loadFile(page, b64, name) {
  return page.evaluate(async ({ b64, name }) => {
    const file = new File([Uint8Array.from(atob(b64), (c) => c.charCodeAt(0))], name);
    await KM.audio.loadFile(file);
    return true;
  }, { b64, name });
}

test('the VU and correlation cards in Chromium', { skip: missing || false, timeout: 540000 }, async (t) => {
  const browser = await openBrowser();
  t.after(() => browser.close());
  const page = await browser.page('/__harness__.html', { viewport: { width: 1200, height: 800 } });
  await recordCanvasText(page);
  await page.goto(browser.url + '/');
  await page.waitForFunction(() => !!(window.KM && window.KM.ui && KM.boardViews.get('vu')));
  await page.evaluate((theme) => { KM.theme.T = Object.assign({}, KM.theme.T, theme); }, THEME);

  await t.test('the 12-channel demo reads "Need more room" in a small VU card and shows every dial in a large one', async () => {
    assert.equal(await page.evaluate(() => KM.audio.toggleDemo()), true);
    const small = await drawUntil(page, { kind: 'vu', id: 'vu-small', w: 300, h: 240, settings: {}, until: "texts.includes('Need more room')" });
    assert.ok(!small.timeout, small.texts.join(' | '));
    assert.deepEqual(small.texts, ['Need more room']);
    const large = await drawUntil(page, { kind: 'vu', id: 'vu-large', w: 1150, h: 700, settings: {}, until: "texts.filter((t) => / VU$/.test(t)).length === 12" });
    assert.ok(!large.timeout, large.texts.join(' | '));
    assert.equal(large.result.shown, 12);
    await page.evaluate(() => KM.audio.toggleDemo());
  });

  await t.test('a stereo file labelled Ch1, Ch2 reads "No stereo content" on the correlation card', async () => {
    await loadFile(page, wav(2, 0.3, 0), 'plain.wav');
    const got = await drawUntil(page, { kind: 'correlation', id: 'corr-plain', w: 640, h: 360, settings: {}, until: "texts.includes('No stereo content')" });
    assert.ok(!got.timeout, got.texts.join(' | '));
  });

  await t.test('a sine at −18 dBFS reads +0.0 VU against that reference; a fifth correlation card is refused', async () => {
    // The VU detector reads the rectified average: a peak of π/2 × −18 dBFS puts it at −18 dBFS.
    await loadFile(page, wav(3, 10 ** (-18 / 20) * Math.PI / 2, 3), 'sine.wav');
    const vu = await drawUntil(page, { kind: 'vu', id: 'vu-sine', w: 420, h: 240, settings: { referenceDb: -18 }, until: "texts.filter((t) => t === '+0.0 VU').length === 2" });
    assert.ok(!vu.timeout, vu.texts.join(' | '));
    assert.ok(vu.texts.includes('0 VU = \u221218 dBFS'), vu.texts.join(' | '));
    const corr = await drawUntil(page, { kind: 'correlation', id: 'corr-sine', w: 640, h: 360, settings: {}, until: "texts.includes('+1.00')" });
    assert.ok(!corr.timeout, corr.texts.join(' | '));
    assert.ok(corr.texts.includes('L / R'));
    for (const id of ['corr-2', 'corr-3']) await drawUntil(page, { kind: 'correlation', id, w: 300, h: 300, settings: {}, until: 'true' });
    const fifth = await drawUntil(page, { kind: 'correlation', id: 'corr-5', w: 300, h: 300, settings: {}, until: 'true' });
    assert.deepEqual(fifth.texts, ['Resource limit']);
    assert.equal(await page.evaluate(() => KM.correlationDiagnostics._resourceState().active), 4);
  });

  await t.test('once the file has ended, turning the face cream repaints at once', async () => {
    // The 3 s file has played through once the meter has measured more than its length.
    await until(page, () => KM.live.res && KM.live.res.seconds > 3.2);
    const probe = (settings) => drawUntil(page, { kind: 'vu', id: 'vu-sine', w: 420, h: 240, settings, until: 'true' }).then(() => page.evaluate(() => {
      const canvas = document.getElementById('vu-sine');
      const d = canvas.getContext('2d').getImageData(Math.round(canvas.width * 0.25), Math.round(canvas.height * 0.3), 1, 1).data;
      return Array.from(d.slice(0, 3));
    }));
    const dark = await probe({ referenceDb: -18, face: 'dark' });
    const cream = await probe({ referenceDb: -18, face: 'cream' });
    const near = (px) => [0xF1, 0xE6, 0xC8].every((v, i) => Math.abs(px[i] - v) <= 3);
    assert.ok(!near(dark), String(dark));
    assert.ok(near(cream), String(cream));
    assert.deepEqual(page.errors, []);
  });
});
