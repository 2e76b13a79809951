'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { openBrowser, browserMissing } = require('../helpers/browser.js');
const { sineSegments } = require('../helpers/signals.js');
const { wavFile } = require('../helpers/audio-files.js');

const missing = browserMissing();
if (missing) console.log(`skipping the Loudness card tests: ${missing}`);

async function page(browser) {
  const p = await browser.page('/manual.html', { viewport: { width: 1280, height: 900 } });
  await p.evaluate(() => localStorage.clear());
  await p.goto(browser.url + '/');
  await p.waitForFunction(() => !!(window.KM && window.KM.ui));
  return p;
}

async function play(p, name, wav) {
  const [chooser] = await Promise.all([p.waitForEvent('filechooser'), p.click('#btn-open')]);
  await chooser.setFiles({ name, mimeType: 'audio/wav', buffer: wav });
  await p.waitForFunction(() => KM.live.source && KM.live.source.kind === 'file' && KM.live.engine !== 'none', null, { timeout: 60000 });
}

function frames(p, n = 3) {
  return p.evaluate((k) => new Promise((resolve) => {
    const step = (left) => (left === 0 ? resolve() : requestAnimationFrame(() => step(left - 1)));
    step(k);
  }), n);
}

// In the page: the number of pixels of a canvas whose alpha is above `alpha`, within x0..x1 (CSS px).
const LIT = `window.__lit = (id, x0, x1, alpha) => {
  const cv = document.getElementById(id);
  const dpr = window.devicePixelRatio || 1;
  const img = cv.getContext('2d').getImageData(0, 0, cv.width, cv.height).data;
  let n = 0;
  for (let y = 0; y < cv.height; y++) {
    for (let x = Math.round(x0 * dpr); x < Math.min(cv.width, Math.round(x1 * dpr)); x++) if (img[4 * (y * cv.width + x) + 3] > alpha) n++;
  }
  return n;
};`;

test('the Loudness workspace cards in Chromium', { skip: missing || false, timeout: 720000 }, async (t) => {
  const browser = await openBrowser();
  t.after(() => browser.close());

  await t.test('a 1 kHz tone: spectrogram column changes at the onset, peaks at 1 kHz in FFT and RTA', async () => {
    const p = await page(browser);
    await p.evaluate(() => KM.ui.setPref('specView', 'gram'));
    const wav = wavFile({ planar: sineSegments(48000, [{ seconds: 1.5, dbfs: null }, { seconds: 6, dbfs: -12 }], 2), channels: 2, rate: 48000, bits: 24 });
    await play(p, 'tone.wav', wav);
    // Row of 1 kHz in the newest (right-hand) device-pixel column of the spectrogram.
    const probe = () => p.evaluate(() => {
      const cv = document.getElementById('cv-spectrum');
      const sr = KM.audio.spectrum.context.sampleRate;
      const fmax = Math.min(20000, 0.98 * sr / 2);
      const rows = cv.height;
      const y = Math.round(rows * Math.log(fmax / 1000) / Math.log(fmax / 20));
      const px = cv.getContext('2d').getImageData(cv.width - 1, y - 1, 1, 3).data;
      return { bright: Math.max(px[0] + px[1] + px[2], px[4] + px[5] + px[6], px[8] + px[9] + px[10]), loud: KM.live.res.m };
    });
    await frames(p);
    const before = await probe();
    await p.waitForFunction(() => KM.live.res.m > -30, null, { timeout: 60000 });
    await frames(p, 4);
    const after = await probe();
    if (!(before.loud > -70)) assert.ok(after.bright > before.bright + 150, `column before ${before.bright}, after ${after.bright}`);
    assert.ok(after.bright > 300, `the 1 kHz row is lit: ${after.bright}`);

    // FFT: the column with the highest opaque curve pixel sits at 1 kHz.
    for (const [view, tolerancePx] of [['fft', 4], ['rta', 0]]) {
      await p.evaluate((v) => { KM.ui.setPref('specView', v); KM.ui.setPref('rtaRes', '3'); KM.ui.setPref('avg', 'off'); KM.ui.setPref('weight', 'z'); }, view);
      await frames(p, 4);
      const got = await p.evaluate((v) => {
        const cv = document.getElementById('cv-spectrum');
        const c = cv.getContext('2d');
        const dpr = window.devicePixelRatio || 1;
        const lay = KM.draw.spectrumLayout(cv.clientWidth, cv.clientHeight, { view: v, sampleRate: KM.audio.spectrum.context.sampleRate }, c);
        const img = c.getImageData(0, 0, cv.width, cv.height).data;
        let best = { x: -1, y: Infinity };
        for (let x = Math.ceil(lay.x0 * dpr) + 1; x < Math.floor(lay.x1 * dpr) - 1; x++) {
          for (let y = Math.ceil(lay.y0 * dpr) + 2; y < Math.floor(lay.y1 * dpr); y++) {
            const i = 4 * (y * cv.width + x);
            // Curve and bars are bright; the grid is faint and the slots near black.
            if (img[i + 3] > 150 && img[i] + img[i + 1] + img[i + 2] > 240) {
              if (y < best.y) best = { x: x / dpr, y };
              break;
            }
          }
        }
        const centres = KM.draw.bandCentres(3, lay.fmax);
        const slot = lay.w / centres.length;
        return { x: best.x, x1k: lay.xOf(1000), band: Math.round(centres[Math.floor((best.x - lay.x0) / slot)] || 0) };
      }, view);
      if (view === 'fft') assert.ok(Math.abs(got.x - got.x1k) <= tolerancePx, `FFT peak at ${got.x}, 1 kHz at ${got.x1k}`);
      else assert.equal(got.band, 1000, `tallest RTA band ${got.band}`);
    }
    assert.deepEqual(p.errors, []);
    await p.close();
  });

  await t.test('the History card draws its four views of a playing file', async () => {
    const p = await page(browser);
    const wav = wavFile({ planar: sineSegments(48000, [{ seconds: 8, dbfs: -20 }], 2), channels: 2, rate: 48000, bits: 16 });
    await play(p, 'hist.wav', wav);
    await p.waitForFunction(() => KM.live.hist.s.filter((v) => v > -40).length > 20, null, { timeout: 60000 });
    await p.evaluate(LIT);
    await p.evaluate(() => KM.ui.setPref('histSpan', '10'));
    const renderer = { timeline: 'timeline', levels: 'levels', radar: 'radar', dist: 'distribution' };
    for (const view of Object.keys(renderer)) {
      const present = await p.evaluate((name) => typeof KM.draw[name] === 'function', renderer[view]);
      if (!present) {
        t.diagnostic(`History view ${view}: KM.draw.${renderer[view]} is not loaded`);
        continue;
      }
      await p.evaluate((v) => KM.ui.setPref('histView', v), view);
      await frames(p, 3);
      const lit = await p.evaluate(() => {
        const cv = document.getElementById('cv-history');
        return window.__lit('cv-history', 50, cv.clientWidth - 14, 100);
      });
      assert.ok(lit > 200, `${view}: ${lit} opaque pixels`);
    }
    // The timeline's newest short-term point sits at the right edge of its plot.
    await p.evaluate(() => KM.ui.setPref('histView', 'timeline'));
    await frames(p, 2);
    const edge = await p.evaluate(() => {
      const cv = document.getElementById('cv-history');
      const lay = KM.draw.historyFrameLayout(cv.clientWidth, cv.clientHeight, KM.live, {}, cv.getContext('2d'));
      return [window.__lit('cv-history', lay.x1 - 3, lay.x1, 100), window.__lit('cv-history', lay.x0 + 2, lay.x0 + 60, 100)];
    });
    assert.ok(edge[0] > 0, 'points at the right edge');
    assert.deepEqual(p.errors, []);
    await p.close();
  });

  await t.test('a mono file draws the vectorscope on the M axis only', async () => {
    const p = await page(browser);
    const wav = wavFile({ planar: sineSegments(48000, [{ seconds: 6, dbfs: -6 }], 1, 440), channels: 1, rate: 48000, bits: 16 });
    await play(p, 'mono.wav', wav);
    await p.waitForFunction(() => KM.live.labels.length === 1 && KM.live.res.m > -40, null, { timeout: 60000 });
    await p.click('[data-pref="imageView"] [data-v="scope"]');
    await frames(p, 6);
    const got = await p.evaluate(() => {
      const cv = document.getElementById('cv-image');
      const dpr = window.devicePixelRatio || 1;
      const img = cv.getContext('2d').getImageData(0, 0, cv.width, cv.height).data;
      const cx = cv.width / 2;
      const cy = cv.height / 2;
      const R = Math.max(10, Math.min(cv.clientWidth, cv.clientHeight) / 2 - 18) * dpr;
      let on = 0;
      let off = 0;
      // Inside 0.65 R: clear of the labels and the circle.
      for (let y = Math.round(cy - 0.65 * R); y < cy + 0.65 * R; y++) {
        for (let x = Math.round(cx - 0.65 * R); x < cx + 0.65 * R; x++) {
          if (Math.hypot(x - cx, y - cy) > 0.65 * R) continue;
          const i = 4 * (y * cv.width + x);
          if (img[i] + img[i + 1] + img[i + 2] < 200) continue;
          if (Math.abs(x - cx) <= 3 * dpr) on++;
          else off++;
        }
      }
      return { on, off };
    });
    assert.ok(got.on > 20, `dots on the M axis: ${got.on}`);
    assert.equal(got.off, 0);
    assert.deepEqual(p.errors, []);
    await p.close();
  });

  await t.test('injected histories: a 24-hour window over 30 s lights only the right-hand columns', async () => {
    const p = await page(browser);
    await p.evaluate(LIT);
    const got = await p.evaluate(() => {
      const cv = document.createElement('canvas');
      cv.id = 'probe';
      cv.style.cssText = 'position:fixed;left:0;top:0;width:700px;height:220px';
      document.body.appendChild(cv);
      const cap = 86400;
      const ring = { cap, head: 30, n: 30, total: 30, sMax: new Float32Array(cap).fill(-18), mMax: new Float32Array(cap).fill(-18), tp: new Float32Array(cap), rms: new Float32Array(cap), i: new Float32Array(cap), sMin: new Float32Array(cap) };
      const L = Object.assign({}, KM.live, { long: ring, engine: 'none', programmeArchiveLong: null });
      const out = KM.draw.timeline(cv, L, KM.theme.T, 1440, { fillOpacity: 1 });
      const lay = out.layout;
      // Opaque pixels of the short-term area: everything above the target band's top.
      const yTop = lay.yOf(-18) + 3;
      const img = cv.getContext('2d').getImageData(0, 0, cv.width, cv.height).data;
      const dpr = window.devicePixelRatio || 1;
      const cols = new Set();
      for (let x = Math.ceil(lay.x0 * dpr); x < Math.floor(lay.x1 * dpr); x++) {
        for (let y = Math.ceil(yTop * dpr); y < Math.floor((lay.y1 - 2) * dpr); y++) if (img[4 * (y * cv.width + x) + 3] > 200) { cols.add(Math.floor(x / dpr)); break; }
      }
      return { source: out.source, min: Math.min(...cols), x1: lay.x1 };
    });
    assert.equal(got.source, 'long');
    assert.ok(got.min >= got.x1 - 3, `lit from ${got.min} (plot ends at ${got.x1})`);
    await p.close();
  });
});
