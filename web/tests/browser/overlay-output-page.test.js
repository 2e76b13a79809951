'use strict';
// The overlay controller and its output window in Chromium: the child page paints the scene's
// clock while a generated file plays, the native panel commands go out through the application
// bridge, the child refuses an old session's nonce and draws only newer sequences, and a
// second watermark picked while the first decodes is the only one kept.
const test = require('node:test');
const assert = require('node:assert/strict');
const { openBrowser, browserMissing } = require('../helpers/browser.js');
const { installAppHost } = require('../helpers/fake-app-host.js');
const A = require('../helpers/audio-files.js');
const { litStagePixels } = require('../helpers/overlay-pages.js');

const missing = browserMissing();
if (missing) console.log(`skipping the overlay output page test: ${missing}`);

const FIXTURE = '/tests/fixtures/engine.html';
const RATE = 48000;

function toneWav() {
  const tone = Float32Array.from({ length: RATE }, (_, i) => 0.5 * Math.sin((2 * Math.PI * 440 * i) / RATE));
  return A.wavFile({ channels: 2, rate: RATE, bits: 16, planar: [tone, tone] }).toString('base64');
}

async function wire(page) {
  await page.addScriptTag({ url: '/ui/draw.js' });
  await page.evaluate(() => { KM.theme = KM.theme || { T: { ink: '#ffffff', recess: '#102030' } }; });
  await page.addScriptTag({ url: '/ui/overlay-wiring.js' });
  await page.waitForFunction(() => KM.overlay && KM.overlay.controller);
}

test('the overlay output window in Chromium', { skip: missing || false, timeout: 360000 }, async (t) => {
  const browser = await openBrowser();
  t.after(() => browser.close());

  await t.test('the child paints the clock while a file plays; native commands are posted', async () => {
    const ctx = await browser.page(FIXTURE);
    await installAppHost(ctx);
    await ctx.reload();
    await wire(ctx);
    const playing = await ctx.evaluate(async (b64) => {
      const file = new File([Uint8Array.from(atob(b64), (c) => c.charCodeAt(0))], 'tone.wav');
      await KM.audio.loadFile(file);
      const end = performance.now() + 60000;
      while (!(KM.live.source.kind === 'file' && !KM.live.image.silent)) {
        if (performance.now() > end) return false;
        await new Promise((r) => setTimeout(r, 20));
      }
      const c = KM.overlay.controller;
      c.patchLayer('watermark', { enabled: false });
      c.patchLayer('clockDate', { color: '#ffffff' });
      return true;
    }, toneWav());
    assert.equal(playing, true);

    const popupWait = ctx.waitForEvent('popup');
    const opened = await ctx.evaluate(() => KM.overlay.controller.openOutput());
    assert.equal(opened.ok, true);
    const child = await popupWait;
    await ctx.waitForFunction(() => KM.overlay.controller.getOutputState().framesSent >= 3, null, { timeout: 60000 });
    // The clock sits in the top-left quarter; the rest of the default scene is off or empty.
    const [lit] = await litStagePixels(child, [[0, 0, 0.44, 0.26]]);
    const painted = { lit, state: await child.evaluate(() => window.__kirvoOverlayOutput.state()) };
    const report = await ctx.evaluate(() => JSON.stringify(KM.overlay.controller.getOutputState().lastReport.layers.clockDate));
    assert.ok(painted.lit > 50, `clock pixels ${painted.lit} ${report}`);
    assert.ok(painted.state.frames >= 1);
    assert.deepEqual([painted.state.hasKM, painted.state.wrongNonce], [false, 0]);
    assert.equal(painted.state.closedBitmaps, painted.state.frames);

    const cmds = await ctx.evaluate(() => {
      const c = KM.overlay.controller;
      c.showWindow();
      c.setLocked(false);
      c.setFrame({ left: 10, top: 20, width: 30, height: 40 });
      c.hideWindow();
      c.showWindow();
      window.__kirvoOverlayEvent({ event: 'closed' });
      return { posted: __fakeApp.posted.filter((m) => m.type === 'native'), state: c.getState(), out: c.getOutputState() };
    });
    assert.deepEqual(cmds.posted, [
      { type: 'native', cmd: 'overlayShow' },
      { type: 'native', cmd: 'overlayLock', locked: false },
      { type: 'native', cmd: 'overlayFrame', left: 10, top: 20, width: 30, height: 40 },
      { type: 'native', cmd: 'overlayHide' },
      { type: 'native', cmd: 'overlayShow' }
    ]);
    assert.deepEqual([cmds.state.outputOpen, cmds.state.outputVisible, cmds.out.open], [false, false, false]);
    await ctx.close();
  });

  await t.test('without a native handler Show still opens the child; an old nonce is refused', async () => {
    const page = await browser.page(FIXTURE);
    await wire(page);
    const first = await page.evaluate(() => {
      const c = KM.overlay.controller;
      const shown = c.showWindow();
      const failed = c.getState().status.message;
      c.openOutput();
      return { shown, failed, opened: c.getState().status.message, nonce: c.getOutputState().nonce };
    });
    assert.equal(first.shown.reason, 'native-unavailable');
    assert.equal(first.failed, 'The overlay window could not be shown.');
    assert.equal(first.opened, 'Overlay window opened.');

    const second = await page.evaluate(() => {
      const c = KM.overlay.controller;
      c.closeOutput();
      c.openOutput();
      return c.getOutputState().nonce;
    });
    assert.notEqual(second, first.nonce);
    await page.waitForFunction(() => KM.overlay.controller.getOutputState().framesSent >= 1);
    const refused = await page.evaluate(async (oldNonce) => {
      const c = KM.overlay.controller;
      const w = c.getOutputWindow();
      const parentSide = c.handleOutputMessage({ source: w, data: { type: 'tick', nonce: oldNonce } });
      const bitmap = await createImageBitmap(new ImageData(2, 2));
      w.postMessage({ type: 'frame', nonce: oldNonce, sequence: 1e9, bitmap }, '*', [bitmap]);
      const stale = await createImageBitmap(new ImageData(2, 2));
      w.postMessage({ type: 'frame', nonce: c.getOutputState().nonce, sequence: 0, bitmap: stale }, '*', [stale]);
      // Until the child has taken both posted frames.
      const took = () => { const st = w.__kirvoOverlayOutput.state(); return st.wrongNonce >= 1 && st.staleSequence >= 1; };
      for (const end = performance.now() + 60000; !took() && performance.now() < end;) await new Promise((r) => setTimeout(r, 20));
      return { parentSide, child: w.__kirvoOverlayOutput.state() };
    }, first.nonce);
    assert.equal(refused.parentSide.reason, 'wrong-nonce');
    assert.equal(refused.child.wrongNonce, 1);
    assert.equal(refused.child.staleSequence, 1);
    assert.equal(refused.child.closedBitmaps, refused.child.frames + 2);
    await page.close();
  });

  await t.test('a second picture picked while the first decodes is the only one kept', async () => {
    const page = await browser.page(FIXTURE);
    await wire(page);
    const got = await page.evaluate(async () => {
      async function pngFile(w, h, name) {
        const c = new OffscreenCanvas(w, h);
        c.getContext('2d').fillRect(0, 0, w, h);
        const blob = await c.convertToBlob({ type: 'image/png' });
        return new File([blob], name, { type: 'image/png' });
      }
      const c = KM.overlay.controller;
      const fa = await pngFile(30, 20, 'a.png');
      const fb = await pngFile(40, 10, 'b.png');
      const a = c.setWatermarkImage(fa);
      const b = c.setWatermarkImage(fb);
      const [ra, rb] = await Promise.all([a, b]);
      const asset = c.getAsset('watermark-image');
      return { ra, rb, size: [asset.width, asset.height], status: c.getState().status.message, kind: c.getScene().watermark.kind };
    });
    assert.equal(got.ra.reason, 'image-superseded');
    assert.equal(got.rb.ok, true);
    assert.deepEqual(got.size, [40, 10]);
    assert.equal(got.status, 'Image loaded (40\u00d710).');
    assert.equal(got.kind, 'image');
    await page.close();
  });
});
