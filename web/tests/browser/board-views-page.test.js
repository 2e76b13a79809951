'use strict';
// The basic vectorscope and correlation views of the Board registry in Chromium, drawing from a
// generated WAV that plays through the browser audio path.
const test = require('node:test');
const assert = require('node:assert/strict');
const { openBrowser, browserMissing } = require('../helpers/browser.js');
const { recordCanvasText } = require('../helpers/canvas-text.js');
const A = require('../helpers/audio-files.js');

const missing = browserMissing();
if (missing) console.log(`skipping the Board view page tests: ${missing}`);

// The engine fixture plus the Board view scripts, two canvases and a theme of plain, distinct
// colours (glass black, grid blue, muted green, ink red), so trace dots are the only red pixels.
const FIXTURE = '/tests/fixtures/engine.html';
const VIEW_SCRIPTS = ['/ui/draw.js', '/ui/draw-vectorscope.js', '/ui/board-views.js'];
const THEME = { glass: '#000000', line: '#0000ff', muted: '#00ff00', ink: '#ff0000', trace: { mode: 'auto', base: '#ff0000' }, colorKey: 'fixture' };
const RATE = 48000;

function wav(planar) {
  return A.wavFile({ channels: planar.length, rate: RATE, bits: 16, planar }).toString('base64');
}

function tone(sign = 1) {
  return Float32Array.from({ length: 2 * RATE }, (_, i) => sign * 0.5 * Math.sin((2 * Math.PI * 440 * i) / RATE));
}

/**
 * In the page: plays a file, waits until `ready(KM.live)` holds, fills the engine's time buffers
 * and draws the registry's view of `kind` once on the canvas `canvasId`; answers the texts the
 * canvas wrote and where its red (trace) pixels lie.
 */
async function drawAfterPlaying(page, b64, name, ready, kind, canvasId) {
  return page.evaluate(async ({ b64, name, ready, kind, canvasId }) => {
    const isReady = eval(ready);
    const file = new File([Uint8Array.from(atob(b64), (c) => c.charCodeAt(0))], name);
    await KM.audio.loadFile(file);
    const end = performance.now() + 60000;
    while (!isReady(KM.live)) {
      if (performance.now() > end) return { timeout: true, live: { kind: KM.live.source.kind, n: KM.live.measureChannels, image: KM.live.image } };
      await new Promise((r) => setTimeout(r, 20));
    }
    // The two channels' analysers are read one after the other, so under load the audio thread
    // may move on between them; take a frame whose buffers were read from the same audio.
    const L = KM.live;
    for (const end = performance.now() + 60000; performance.now() < end;) {
      KM.audio.frame(performance.now());
      if (L.labels.length < 2 || L.bufL.every((v, i) => v === L.bufR[i] || v === -L.bufR[i])) break;
      await new Promise((r) => setTimeout(r, 5));
    }
    const canvas = document.getElementById(canvasId);
    __canvasText.clear(canvas);
    KM.boardViews.get(kind).draw(canvas, { id: 'c', kind, enabled: true, sourceId: 'own' }, {}, {});
    const { width, height } = canvas;
    const px = canvas.getContext('2d').getImageData(0, 0, width, height).data;
    const red = [];
    for (let y = 0; y < height; y++) {
      for (let x = 0; x < width; x++) {
        const i = 4 * (y * width + x);
        if (px[i] > 40) red.push([x, y]);
      }
    }
    return { texts: __canvasText.texts(canvas), red, width, height };
  }, { b64, name, ready: ready.toString(), kind, canvasId });
}

test('the basic Board views in Chromium', { skip: missing || false, timeout: 360000 }, async (t) => {
  const browser = await openBrowser();
  t.after(() => browser.close());

  async function fixture() {
    const page = await browser.page('/__harness__.html');
    await recordCanvasText(page);
    await page.goto(browser.url + FIXTURE);
    for (const url of VIEW_SCRIPTS) await page.addScriptTag({ url });
    await page.evaluate((theme) => {
      KM.theme = { T: theme };
      for (const [id, w, h] of [['view', 240, 240], ['corr', 200, 120]]) {
        const canvas = document.createElement('canvas');
        canvas.id = id;
        canvas.style.cssText = `display:block;width:${w}px;height:${h}px`;
        document.body.appendChild(canvas);
      }
    }, THEME);
    return page;
  }

  await t.test('identical channels light the vectorscope only on the M axis; a mono file has no stereo source', async () => {
    const page = await fixture();
    const same = tone();
    const got = await drawAfterPlaying(page, wav([same, same]), 'same.wav', (L) => L.measureChannels === 2 && !L.image.silent && L.image.corr > 0.995, 'vectorscope', 'view');
    assert.ok(!got.timeout, JSON.stringify(got));
    assert.deepEqual(got.texts.filter((s) => s.length > 1), [], 'no waiting text');
    assert.ok(got.red.length > 50, `trace pixels: ${got.red.length}`);
    const centre = got.width / 2;
    const off = got.red.filter(([x]) => Math.abs(x + 0.5 - centre) > 2);
    assert.deepEqual(off.slice(0, 5), [], 'every trace pixel lies on the vertical M axis');
    const ys = got.red.map(([, y]) => y);
    assert.ok(Math.max(...ys) - Math.min(...ys) > 60, 'the trace spans the axis');

    const mono = await drawAfterPlaying(page, wav([tone()]), 'mono.wav', (L) => L.measureChannels === 1 && L.source.kind === 'file', 'vectorscope', 'view');
    assert.ok(!mono.timeout, JSON.stringify(mono));
    assert.deepEqual(mono.texts, ['No stereo source']);
    assert.deepEqual(mono.red, [], 'no trace drawn');
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  await t.test('the correlation view writes +1.00 for identical and −1.00 for inverted channels', async () => {
    const page = await fixture();
    const same = await drawAfterPlaying(page, wav([tone(), tone()]), 'same.wav', (L) => !L.image.silent && L.image.corr > 0.995, 'correlation', 'corr');
    assert.ok(!same.timeout, JSON.stringify(same));
    assert.deepEqual(same.texts, ['+1.00']);
    const inverted = await drawAfterPlaying(page, wav([tone(), tone(-1)]), 'inverted.wav', (L) => !L.image.silent && L.image.corr < -0.995, 'correlation', 'corr');
    assert.ok(!inverted.timeout, JSON.stringify(inverted));
    assert.deepEqual(inverted.texts, ['\u22121.00']);
    const off = await page.evaluate(() => {
      const canvas = document.getElementById('corr');
      __canvasText.clear(canvas);
      KM.boardViews.get('correlation').draw(canvas, { id: 'c', kind: 'correlation', enabled: false, sourceId: 'own' }, {}, {});
      return __canvasText.texts(canvas);
    });
    assert.deepEqual(off, ['\u2014', 'Card off']);
    assert.deepEqual(page.errors, []);
    await page.close();
  });
});
