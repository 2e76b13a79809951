'use strict';
// The overlay utilities renderer in Chromium, on the engine page with a generated file playing:
// the canvas refuses a colour the grammar lets through, and a frame of masks, clock and a
// watermark hanging over the right edge matches its stored picture at an injected instant.
const test = require('node:test');
const assert = require('node:assert/strict');
const { openBrowser, browserMissing } = require('../helpers/browser.js');
const { compareScreenshot } = require('../helpers/screenshots.js');
const A = require('../helpers/audio-files.js');

const missing = browserMissing();
if (missing) console.log(`skipping the overlay utilities page test: ${missing}`);

const FIXTURE = '/tests/fixtures/engine.html';
const RATE = 48000;
const THEME = { ink: '#f0f0f0', recess: '#102030' };
// 2 January 2024, 03:04:05 UTC.
const EPOCH_MS = Date.UTC(2024, 0, 2, 3, 4, 5);

function toneWav() {
  const tone = Float32Array.from({ length: RATE }, (_, i) => 0.5 * Math.sin((2 * Math.PI * 440 * i) / RATE));
  return A.wavFile({ channels: 2, rate: RATE, bits: 16, planar: [tone, tone] }).toString('base64');
}

test('the overlay utilities frame in Chromium', { skip: missing || false, timeout: 360000 }, async (t) => {
  const browser = await openBrowser();
  t.after(() => browser.close());
  const page = await browser.page(FIXTURE);
  await page.addScriptTag({ url: '/ui/draw.js' });

  const got = await page.evaluate(async ({ b64, theme, epochMs }) => {
    KM.theme = { T: theme };
    const file = new File([Uint8Array.from(atob(b64), (c) => c.charCodeAt(0))], 'tone.wav');
    await KM.audio.loadFile(file);
    const end = performance.now() + 60000;
    while (!(KM.live.source.kind === 'file' && !KM.live.image.silent)) {
      if (performance.now() > end) return { timeout: true };
      await new Promise((r) => setTimeout(r, 20));
    }

    const W = window.KirvoOverlayWorkspace;
    const utilities = KirvoOverlayUtilities.create({ draw: KM.draw, theme: KM.theme });
    const size = { width: 480, height: 270 };
    const ratio = 2;
    const canvas = document.createElement('canvas');
    canvas.width = size.width * ratio;
    canvas.height = size.height * ratio;
    document.body.appendChild(canvas);
    const ctx = canvas.getContext('2d');

    // A 200 × 100 picture: red left half, green right half.
    const picture = document.createElement('canvas');
    picture.width = 200;
    picture.height = 100;
    const pg = picture.getContext('2d');
    pg.fillStyle = '#ff0000';
    pg.fillRect(0, 0, 100, 100);
    pg.fillStyle = '#00ff00';
    pg.fillRect(100, 0, 100, 100);

    const scene = W.defaultScene();
    scene.masks[0] = { enabled: true, rect: { left: 0, top: 80, width: 100, height: 20 }, color: '', opacity: 0.8 };
    scene.masks[1] = { enabled: true, rect: { left: 0, top: 0, width: 20, height: 100 }, color: '#2040c0', opacity: 0.5 };
    scene.masks[2] = { enabled: true, rect: { left: 50, top: 0, width: 10, height: 10 }, color: 'rgb(1, 2%, 3)', opacity: 1 };
    scene.clockDate = { ...scene.clockDate, rect: { left: 4, top: 4, width: 50, height: 30 }, hour24: false, dateFormat: 'us', fontSize: 28 };
    scene.watermark = { ...scene.watermark, kind: 'image', align: 'left', valign: 'top', rect: { left: 80, top: 40, width: 40, height: 30 }, image: { assetId: 'watermark-image' } };
    const renderScene = W.toRenderScene(scene, { epochMs, timeZone: 'UTC' }, null);
    const hookSizes = [];
    utilities.clear(ctx, size);
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    const report = utilities.render(ctx, size, renderScene, {
      assets: new Map([['watermark-image', picture]]),
      drawInstruments: (c, s) => hookSizes.push(s)
    });
    const px = (x, y) => Array.from(ctx.getImageData(x * ratio, y * ratio, 1, 1).data);
    return {
      probe: utilities.resolveColor('rgb(1, 2%, 3)', 'ink', ctx),
      clock: report.layers.clockDate.text,
      masks: report.layers.masks.map((m) => [m.status, m.reason]),
      watermark: { status: report.layers.watermark.status, rect: report.layers.watermark.rect, visible: report.layers.watermark.visibleRect, clipped: report.layers.watermark.clipped, drawn: report.layers.watermark.drawn },
      hookSizes,
      pixels: { red: px(390, 120), green: px(478, 120), mask: px(300, 260), blueMask: px(20, 150), refusedMask: px(260, 10) },
      png: canvas.toDataURL('image/png').slice('data:image/png;base64,'.length)
    };
  }, { b64: toneWav(), theme: THEME, epochMs: EPOCH_MS });

  assert.ok(!got.timeout, 'the generated file plays');
  assert.deepEqual(got.probe, { ok: false, reason: 'color-invalid', token: null }, 'the canvas refuses a colour the grammar lets through');
  assert.equal(got.clock, '3:04:05 AM\n01/02/2024');
  assert.deepEqual(got.masks, [['rendered', null], ['rendered', null], ['invalid', 'color-invalid'], ['skipped-disabled', 'disabled']]);
  assert.deepEqual(got.hookSizes, [{ width: 480, height: 270 }]);
  // The watermark keeps its logical rectangle (384..576 × 108..189) and is cut at the frame edge.
  assert.deepEqual(got.watermark, {
    status: 'rendered', rect: { x: 384, y: 108, w: 192, h: 81 }, visible: { x: 384, y: 108, w: 96, h: 81 }, clipped: true,
    drawn: { x: 384, y: 108, w: 162, h: 81 }
  });
  assert.deepEqual(got.pixels.red, [255, 0, 0, 255]);
  assert.deepEqual(got.pixels.green, [0, 255, 0, 255], 'the green half starts inside the frame');
  // Premultiplied storage rounds a colour channel by one at partial alpha.
  assert.ok([16, 32, 48].every((v, i) => Math.abs(got.pixels.mask[i] - v) <= 1) && got.pixels.mask[3] === 204, `the first mask in the recess token at 0.8: ${got.pixels.mask}`);
  assert.equal(got.pixels.blueMask[3], 128);
  assert.deepEqual(got.pixels.refusedMask, [0, 0, 0, 0], 'a refused mask paints nothing');
  const cmp = compareScreenshot(Buffer.from(got.png, 'base64'), 'overlay-utilities-frame', { maxDiffShare: 0.01 });
  assert.ok(cmp.written || !cmp.diffPath, `the frame differs from its stored picture in ${(cmp.diffShare * 100).toFixed(2)} % of pixels (${cmp.diffPath})`);
  assert.deepEqual(page.errors, []);
});
