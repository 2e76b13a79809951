'use strict';
// The overlay editor panel on the page: one preview heartbeat while open and none while closed
// or hidden, focus kept through rebuilds, the narrow layout left alone, factory names refused as
// saved layouts, the bus format selector of the external branch, and the Loudness readouts
// formatted by the Board card and read back without rebuilding their DOM.
const test = require('node:test');
const assert = require('node:assert/strict');
const { openBrowser, browserMissing } = require('../helpers/browser.js');
const { externalOverlayPage, litStagePixels } = require('../helpers/overlay-pages.js');
const { recordCanvasText } = require('../helpers/canvas-text.js');
const A = require('../helpers/audio-files.js');

const missing = browserMissing();
if (missing) console.log(`skipping the overlay editor page test: ${missing}`);

/** Counts the editor's heartbeat frames against the page's own frames for `frames` frames. */
function heartbeatRate(frames) {
  return new Promise((resolve) => {
    const raf = window.requestAnimationFrame;
    let ticks = 0;
    window.requestAnimationFrame = function (cb) {
      if (cb && cb.name === 'tick') ticks += 1;
      return raf.call(window, cb);
    };
    let n = 0;
    raf.call(window, function count() {
      n += 1;
      if (n < frames) return raf.call(window, count);
      window.requestAnimationFrame = raf;
      return resolve(ticks / frames);
    });
  });
}

test('the overlay editor panel in Chromium', { skip: missing || false, timeout: 360000 }, async (t) => {
  const browser = await openBrowser();
  t.after(() => browser.close());
  const page = await browser.page('/', { viewport: { width: 1440, height: 900 } });
  await recordCanvasText(page);
  await page.reload();
  await page.waitForFunction(() => window.KM && KM.overlay && KM.overlay.editor, null, { timeout: 60000 });
  assert.equal(await page.evaluate(() => KM.audio.toggleDemo()), true);
  await page.click('#btn-settings');
  await page.click('#btn-overlay');

  await t.test('one heartbeat while open, none while closed or hidden', async () => {
    const got = await page.evaluate(async (rateFn) => {
      const rate = eval(`(${rateFn})`);
      const ed = KM.overlay.editor;
      const out = {};
      ed.close();
      ed.open(document.getElementById('btn-overlay'));
      ed.open(document.getElementById('btn-overlay'));
      ed.close();
      ed.open(document.getElementById('btn-overlay'));
      out.open = [ed.heartbeatActive(), await rate(12)];
      ed.close();
      out.closed = [ed.heartbeatActive(), await rate(6)];
      ed.open(document.getElementById('btn-overlay'));
      Object.defineProperty(document, 'hidden', { configurable: true, get: () => true });
      Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'hidden' });
      document.dispatchEvent(new Event('visibilitychange'));
      out.hidden = [ed.heartbeatActive(), await rate(6)];
      delete document.hidden;
      delete document.visibilityState;
      document.dispatchEvent(new Event('visibilitychange'));
      out.shown = [ed.heartbeatActive(), await rate(12)];
      return out;
    }, heartbeatRate.toString());
    assert.equal(got.open[0], true);
    assert.ok(Math.abs(got.open[1] - 1) < 0.2, `one tick a frame while open, got ${got.open[1]}`);
    assert.deepEqual(got.closed, [false, 0]);
    assert.deepEqual(got.hidden, [false, 0]);
    assert.equal(got.shown[0], true);
    assert.ok(Math.abs(got.shown[1] - 1) < 0.2, `one tick a frame again, got ${got.shown[1]}`);
  });

  await t.test('focus survives a rebuild unless the control became disabled', async () => {
    const got = await page.evaluate(() => {
      const c = KM.overlay.controller;
      const before = document.getElementById('ovl-rect-left');
      before.focus();
      c.patchLayer('clockDate', { opacity: 0.5 });
      const after = document.activeElement;
      const kept = [after.id, after !== before, document.getElementById('ovl-layer-opacity').value];
      document.getElementById('ovl-layer-meters').click();
      c.patchInstrumentTypography('meters', { followGlobal: false });
      document.getElementById('ovl-typography-meters-titles').focus();
      c.patchInstrumentTypography('meters', { followGlobal: true });
      const field = document.getElementById('ovl-typography-meters-titles');
      const row = document.getElementById('ovl-layer-meters');
      return { kept, disabled: field.disabled, focused: document.activeElement === field, row: [row.getAttribute('aria-selected'), row.classList.contains('is-selected')] };
    });
    assert.deepEqual(got.kept, ['ovl-rect-left', true, '50']);
    assert.deepEqual([got.disabled, got.focused], [true, false]);
    assert.deepEqual(got.row, ['true', true]);
  });

  await t.test('a factory name is refused as a saved layout; a new name is listed', async () => {
    const got = await page.evaluate(async () => {
      const answers = [' Top Radars ', 'Evening'];
      window.prompt = () => answers.shift();
      const c = KM.overlay.controller;
      document.getElementById('ovl-save-layout').click();
      await new Promise((r) => setTimeout(r, 50));
      const refused = [c.getState().status.message, c.listLayouts()];
      document.getElementById('ovl-save-layout').click();
      await new Promise((r) => setTimeout(r, 50));
      const group = document.querySelector('#ovl-factory-layout optgroup');
      return { refused, saved: Array.from(group.children).map((o) => o.value), groupHidden: group.hidden, del: document.getElementById('ovl-delete-layout').disabled };
    });
    assert.deepEqual(got.refused, ['Choose a valid name for the overlay layout.', []]);
    assert.deepEqual(got.saved, ['saved:Evening']);
    assert.deepEqual([got.groupHidden, got.del], [false, false]);
  });

  await t.test('outside the external branch the bus format stays hidden; at 900 px no column width is set', async () => {
    const hidden = await page.evaluate(() => {
      KM.live.labels = Array.from({ length: 14 }, (_, i) => 'C' + i);
      KM.overlay.editor.drawPreview();
      return document.getElementById('ovl-bus-format').closest('.ovl-field').hidden;
    });
    assert.equal(hidden, true);
    await page.setViewportSize({ width: 900, height: 800 });
    const inline = await page.evaluate(async () => {
      await new Promise((r) => setTimeout(r, 50));
      document.getElementById('ovl-layer-watermark').click();
      return document.querySelector('.overlay-editor .ovl-body').style.gridTemplateColumns;
    });
    assert.equal(inline, '');
    await page.setViewportSize({ width: 1440, height: 900 });
  });

  await t.test('an audio-layer control repaints the preview; the Loudness layer paints the formatted values', async () => {
    const got = await page.evaluate(async () => {
      const ed = KM.overlay.editor;
      const c = KM.overlay.controller;
      c.patchLayer('clockDate', { enabled: false });
      document.getElementById('ovl-layer-meters').click();
      ed.stopHeartbeat();
      let paints = 0;
      const render = c.renderPreview;
      c.renderPreview = function (...args) { paints += 1; return render.apply(this, args); };
      const mode = document.getElementById('ovl-inst-meters-scale');
      mode.value = 'rms';
      mode.dispatchEvent(new Event('change'));
      c.renderPreview = render;
      const repaint = [paints, c.getScene().instruments.meters.settings.scale, Array.from(mode.options).map((o) => o.textContent)];

      c.patchLayer('loudness', { enabled: true });
      const staged = () => Array.from(document.querySelectorAll('[data-kirvo-overlay-instrument-staging] canvas'));
      const values = () => Array.from(document.querySelectorAll('[data-kirvo-overlay-loudness-readouts] .card-reading-value')).map((v) => v.textContent);
      let painted = [];
      for (const end = performance.now() + 60000; performance.now() < end;) {
        staged().forEach((cv) => __canvasText.clear(cv));
        ed.drawPreview();
        painted = staged().flatMap((cv) => __canvasText.texts(cv));
        if (values().some((v) => /\d/.test(v))) break;
        await new Promise((r) => setTimeout(r, 50));
      }
      const host = document.querySelector('[data-kirvo-overlay-loudness-readouts]');
      const shown = values();
      await new Promise((r) => setTimeout(r, 300));
      ed.drawPreview();
      const kept = document.querySelector('[data-kirvo-overlay-loudness-readouts]') === host;
      c.patchInstrumentSetting('loudness', 'box4', 'mMax');
      ed.drawPreview();
      const after = document.querySelector('[data-kirvo-overlay-loudness-readouts]');
      const report = (c.instrumentReport() || { layers: [] }).layers.find((l) => l.layer === 'loudness');
      c.patchLayer('loudness', { enabled: false });
      return { repaint, painted, shown, kept, rebuilt: !!after && after !== host, status: report && report.status };
    });
    assert.deepEqual(got.repaint, [1, 'rms', ['PEAK \u00b7 dBFS', 'True peak', 'RMS', 'K-weighted']]);
    assert.equal(got.status, 'rendered');
    assert.ok(got.shown.some((v) => /\d/.test(v)), `numbers from the demo: ${got.shown}`);
    for (const v of got.shown) assert.ok(got.painted.includes(v), `painted ${v} among ${got.painted}`);
    assert.deepEqual([got.kept, got.rebuilt], [true, true]);
  });

  await t.test('the Loudness readouts: Board-formatted values read back, DOM kept for values and rebuilt for a kind', async () => {
    const got = await page.evaluate(async () => {
      const R = KM.overlayLoudnessReadouts;
      const view = KM.boardViews.get('loudness');
      const card = { id: 'overlay-instrument-loudness', kind: 'loudness', enabled: true, sourceId: 'own', settings: { ...view.defaults, plrPsr: true } };
      const a = R.create({ document });
      a.ensure(card);
      a.paintAccepted(view);
      const first = a.collect();
      const host = a.host();
      const node = a.root().querySelector('.card-reading');
      let second = first;
      for (const end = performance.now() + 60000; !second.boxes.some((b) => /\d/.test(b.value)) && performance.now() < end;) {
        await new Promise((r) => setTimeout(r, 50));
        a.ensure(card);
        a.paintAccepted(view);
        second = a.collect();
      }
      const kept = a.host() === host && a.root().querySelector('.card-reading') === node;
      const canvas = document.createElement('canvas');
      const ctx = canvas.getContext('2d');
      const lay = R.layout(second, ctx, { width: 400, height: 240, mode: 'auto', fontScale: 1 });
      const painted = [];
      const fill = ctx.fillText.bind(ctx);
      ctx.fillText = (text, x, y) => { painted.push(text); fill(text, x, y); };
      R.paint(ctx, lay, KM.theme.T);
      a.ensure({ ...card, settings: { ...card.settings, box4: 'mMax' } });
      const rebuilt = a.host() !== host;
      const kinds = a.collect().boxes.map((b) => b.kind);
      a.dispose();
      return { first, second, kept, rebuilt, kinds, painted, ok: lay.ok, gone: !document.querySelector('[data-kirvo-overlay-loudness-readouts]') };
    });
    assert.deepEqual(got.first.boxes.map((b) => [b.slot, b.kind]), [[1, 'm'], [2, 's'], [3, 'i'], [4, 'lra']]);
    assert.deepEqual(got.first.footer.map((f) => f.key), ['tp', 'rms', 'plr', 'psr']);
    assert.ok(got.second.boxes.some((b) => /\d/.test(b.value)), 'the demo gives at least one number');
    assert.equal(got.kept, true);
    assert.equal(got.ok, true);
    for (const b of got.second.boxes) assert.ok(got.painted.includes(b.value), `painted ${b.value}`);
    assert.equal(got.rebuilt, true);
    assert.deepEqual(got.kinds, ['m', 's', 'i', 'mMax']);
    assert.equal(got.gone, true);
    assert.deepEqual(page.errors, []);
  });
});

test('the external branch offers the bus formats of 14 live channels only', { skip: missing || false, timeout: 180000 }, async (t) => {
  const browser = await openBrowser();
  t.after(() => browser.close());
  const page = await externalOverlayPage(browser, ['overlay-editor-dom.js', 'overlay-editor-ask.js', 'overlay-editor-layouts.js',
    'overlay-editor-properties.js', 'overlay-editor-width.js', 'overlay-editor.js', 'overlay-wiring.js']);
  await page.waitForFunction(() => KM.overlay && KM.overlay.editor);
  const got = await page.evaluate(() => {
    const ed = KM.overlay.editor;
    const field = document.getElementById('ovl-bus-format').closest('.ovl-field');
    KM.live.labels = ['L', 'R', 'C', 'LFE', 'Ls', 'Rs'];
    ed.drawPreview();
    const six = field.hidden;
    KM.live.labels = Array.from({ length: 14 }, (_, i) => 'C' + i);
    ed.drawPreview();
    const options = Array.from(document.getElementById('ovl-bus-format').options).map((o) => o.textContent);
    const sel = document.getElementById('ovl-bus-format');
    sel.value = '7.1.6';
    sel.dispatchEvent(new Event('change'));
    return {
      six, fourteen: field.hidden, options, stored: KM.overlay.controller.getScene().busFormats, open: ed.isOpen(),
      head: document.querySelector('#overlay-editor h2').textContent, close: !!document.querySelector('.ovl-close'),
      follow: document.getElementById('ovl-follow-video').disabled, dialog: !!document.getElementById('ovl-layout-dialog')
    };
  });
  assert.deepEqual([got.six, got.fourteen], [true, false]);
  assert.deepEqual(got.options, ['Host', '9.1.4', '7.1.6']);
  assert.deepEqual(got.stored, { 14: '7.1.6' });
  assert.deepEqual([got.open, got.head, got.close, got.follow, got.dialog], [true, 'External Overlay', false, true, true]);

  // The branch asks through its modal dialog: the name input has the focus, Escape cancels.
  const asked = await page.evaluate(async () => {
    const d = document.getElementById('ovl-layout-dialog');
    document.getElementById('ovl-save-layout').click();
    // the host answers the shared layout bank's reads with an empty bank
    for (const e of __fakePlugin.emitted) {
      if (e.name === '__juce__invoke' && e.payload.name === 'readOverlayLayoutBank') __fakePlugin.deliver('__juce__complete', { promiseId: e.payload.resultId, result: { raw: '' } });
    }
    await new Promise((r) => setTimeout(r, 50));
    const open = { shown: !d.hidden, focus: document.activeElement.id, title: document.getElementById('ovl-layout-dialog-title').textContent, accept: document.getElementById('ovl-layout-dialog-accept').textContent };
    document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    await new Promise((r) => setTimeout(r, 50));
    return { open, hidden: d.hidden, editorOpen: KM.overlay.editor.isOpen() };
  });
  assert.deepEqual(asked.open, { shown: true, focus: 'ovl-layout-dialog-name', title: 'Name this overlay layout', accept: 'Save' });
  assert.deepEqual([asked.hidden, asked.editorOpen], [true, true]);
  assert.deepEqual(page.errors, []);
});

test('Settings › Overlay…: the Meters layer in RMS mode is painted by the output child while a file plays', { skip: missing || false, timeout: 270000 }, async (t) => {
  const browser = await openBrowser();
  t.after(() => browser.close());
  const page = await browser.page('/', { viewport: { width: 1440, height: 900 } });
  await page.waitForFunction(() => window.KM && KM.overlay && KM.overlay.editor, null, { timeout: 60000 });
  const rate = 48000;
  const tone = Float32Array.from({ length: 2 * rate }, (_, i) => 0.5 * Math.sin((2 * Math.PI * 440 * i) / rate));
  const wav = A.wavFile({ channels: 2, rate, bits: 16, planar: [tone, tone] }).toString('base64');
  const playing = await page.evaluate(async (b64) => {
    await KM.audio.loadFile(new File([Uint8Array.from(atob(b64), (ch) => ch.charCodeAt(0))], 'tone.wav'));
    const end = performance.now() + 60000;
    while (!(KM.live.source.kind === 'file' && !KM.live.image.silent)) {
      if (performance.now() > end) return false;
      await new Promise((r) => setTimeout(r, 20));
    }
    // only the meters in the frame: the default clock and watermark go off
    KM.overlay.controller.patchLayer('clockDate', { enabled: false });
    KM.overlay.controller.patchLayer('watermark', { enabled: false });
    return true;
  }, wav);
  assert.equal(playing, true);

  await page.click('#btn-settings');
  await page.click('#btn-overlay');
  await page.click('#ovl-layer-meters');
  await page.check('#ovl-layer-enabled');
  await page.selectOption('#ovl-inst-meters-scale', { label: 'RMS' });
  const popup = page.waitForEvent('popup');
  await page.click('#ovl-show');
  const child = await popup;
  await page.waitForFunction(() => KM.overlay.controller.getOutputState().framesSent >= 3, null, { timeout: 60000 });
  const report = await page.evaluate(() => {
    const r = KM.overlay.controller.getOutputState().lastReport;
    const meters = r && r.instruments ? r.instruments.layers.find((l) => l.layer === 'meters') : null;
    return { meters, scale: KM.overlay.controller.getScene().instruments.meters.settings.scale, status: document.getElementById('ovl-status').textContent };
  });
  assert.equal(report.scale, 'rms');
  assert.equal(report.meters && report.meters.status, 'rendered', JSON.stringify(report));
  // the Meters layer's default box is 4 %, 4 %, 28 % × 34 %; nothing else is on
  const [inside, outside] = await litStagePixels(child, [[0.04, 0.04, 0.32, 0.38], [0.5, 0.5, 1, 1]]);
  const lit = { inside, outside };
  assert.ok(lit.inside > 200, `meter pixels ${lit.inside}`);
  assert.equal(lit.outside, 0);
  assert.deepEqual(page.errors, []);
});
