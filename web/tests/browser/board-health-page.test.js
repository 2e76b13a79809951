'use strict';
// The measurement health card in Chromium: a generated 44.1 kHz file through the browser audio
// path, then injected live states for the settling bar and the compact layout.
const test = require('node:test');
const assert = require('node:assert/strict');
const { openBrowser, browserMissing } = require('../helpers/browser.js');
const { recordCanvasText } = require('../helpers/canvas-text.js');
const A = require('../helpers/audio-files.js');

const missing = browserMissing();
if (missing) console.log(`skipping the health card page tests: ${missing}`);

const RATE = 44100;
// Plain, distinct colours: the settling state (warn) is yellow and the bar's track (line) blue.
const THEME = { glass: '#000000', ink: '#ffffff', muted: '#808080', line: '#0000ff', accent: '#00ff00', pass: '#00ff00', warn: '#ffff00', fail: '#ff0000' };

function wav() {
  const tone = Float32Array.from({ length: 3 * RATE }, (_, i) => 0.3 * Math.sin((2 * Math.PI * 997 * i) / RATE));
  return A.wavFile({ channels: 2, rate: RATE, bits: 16, planar: [tone, tone] }).toString('base64');
}

/** In the page: draws the card on a w × h canvas; answers its texts, the draw result and pixels. */
function drawCard(page, w, h, live) {
  return page.evaluate(({ w, h, live }) => {
    let canvas = document.getElementById('health');
    if (!canvas) {
      canvas = document.createElement('canvas');
      canvas.id = 'health';
      document.body.appendChild(canvas);
    }
    canvas.style.cssText = `display:block;width:${w}px;height:${h}px`;
    const real = KM.live;
    if (live) KM.live = live;
    __canvasText.clear(canvas);
    const result = KM.boardViews.get('health').draw(canvas, { id: 'h', kind: 'health', enabled: true, sourceId: 'own' }, {}, {});
    KM.live = real;
    const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    return { result, texts: __canvasText.texts(canvas), width: canvas.width, height: canvas.height, pixels: Array.from(data) };
  }, { w, h, live });
}

function injected(res) {
  return { engine: 'audioworklet', sr: 48000, labels: ['L', 'R'], measureChannels: 2, source: { kind: 'file', name: 'inj.wav' }, target: {}, res: { i: -Infinity, tp: -Infinity, lra: -Infinity, seconds: 0, ...res } };
}

test('the measurement health card in Chromium', { skip: missing || false, timeout: 360000 }, async (t) => {
  const browser = await openBrowser();
  t.after(() => browser.close());
  const page = await browser.page('/__harness__.html');
  await recordCanvasText(page);
  await page.goto(browser.url + '/tests/fixtures/engine.html');
  await page.evaluate((theme) => { KM.theme = { T: theme }; }, THEME);

  await t.test('a 44.1 kHz file reads in the header; Integrated goes from PENDING to READY', async () => {
    const first = await drawCard(page, 300, 260, injected({ seconds: 0.2 }));
    assert.ok(first.texts.includes('PENDING'));
    assert.ok(first.texts.includes('Gating \u2014 needs 400 ms above \u221270 LUFS'), first.texts.join(' | '));
    const ok = await page.evaluate(async (b64) => {
      const file = new File([Uint8Array.from(atob(b64), (c) => c.charCodeAt(0))], 'tone.wav');
      await KM.audio.loadFile(file);
      const end = performance.now() + 60000;
      while (!(KM.live.engine !== 'none' && KM.audio.measurementRate() === 44100 && Number.isFinite(KM.live.res.i) && KM.live.res.i > -150)) {
        if (performance.now() > end) return false;
        await new Promise((r) => setTimeout(r, 20));
      }
      return true;
    }, wav());
    assert.ok(ok, 'the file was metered');
    const got = await drawCard(page, 320, 260);
    assert.ok(got.texts[0].startsWith('tone.wav \u00b7 44.1 kHz \u00b7 2 ch \u00b7 '), got.texts[0]);
    const integrated = got.texts.indexOf('Integrated');
    assert.equal(got.texts[integrated + 1], 'READY');
    assert.match(got.texts[integrated + 2], /^\u2212\d+\.\d LUFS$/);
    assert.deepEqual([got.result.ok, got.result.compact, got.result.hidden], [true, false, 0]);
    assert.deepEqual(page.errors, []);
  });

  await t.test('with 20 s of settling left the bar is two-thirds full', async () => {
    const got = await drawCard(page, 300, 300, injected({ i: -23, tp: -2, lra: 5, seconds: 40 }));
    assert.ok(got.texts.includes('SETTLING') && got.texts.includes('5.0 LU \u00b7 settling 20 s'), got.texts.join(' | '));
    const { width, pixels } = got;
    const at = (x, y) => pixels.slice(4 * (y * width + x), 4 * (y * width + x) + 3).join(',');
    let best = { y: -1, yellow: 0, blue: 0 };
    for (let y = 0; y < got.height; y++) {
      let yellow = 0;
      let blue = 0;
      for (let x = 0; x < width; x++) {
        const p = at(x, y);
        if (p === '255,255,0') yellow += 1;
        else if (p === '0,0,255') blue += 1;
      }
      if (blue > 20 && yellow > best.yellow) best = { y, yellow, blue };
    }
    const share = best.yellow / (best.yellow + best.blue);
    assert.ok(Math.abs(share - 2 / 3) < 0.02, `bar row ${best.y}: ${best.yellow} filled of ${best.yellow + best.blue}`);
  });

  await t.test('a short card draws compact rows and says how many did not fit', async () => {
    const live = injected({ i: -23, tp: -2, lra: 5, seconds: 40 });
    const tall = await drawCard(page, 300, 400, live);
    assert.deepEqual([tall.result.compact, tall.result.hidden], [false, 0]);
    let short = null;
    for (let h = 150; h >= 60 && !short; h -= 2) {
      const got = await drawCard(page, 300, h, live);
      if (got.result.compact && got.result.hidden === 1) short = got;
    }
    assert.ok(short, 'some height shows three compact rows');
    assert.deepEqual(short.texts.filter((s) => ['I ', 'TP ', 'LRA ', 'QC '].includes(s)), ['I ', 'TP ', 'LRA ']);
    assert.ok(short.texts[short.texts.length - 1].startsWith('+1 more \u00b7 '), short.texts[short.texts.length - 1]);
    const off = await page.evaluate(() => {
      const canvas = document.getElementById('health');
      __canvasText.clear(canvas);
      KM.boardViews.get('health').draw(canvas, { id: 'h', kind: 'health', enabled: false }, {}, {});
      return __canvasText.texts(canvas);
    });
    assert.deepEqual(off, ['Measurement health disabled']);
    assert.deepEqual(page.errors, []);
  });
});
