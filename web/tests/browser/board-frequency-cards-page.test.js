'use strict';
// The RTA and spectrogram cards on the full page in Chromium with a generated stereo pink noise
// file: real analysis results, the badges, the room rule, the page-wide spectrogram budget and the
// per-card channel modes.
const test = require('node:test');
const assert = require('node:assert/strict');
const { openBrowser, browserMissing } = require('../helpers/browser.js');
const { recordCanvasText } = require('../helpers/canvas-text.js');
const { noise } = require('../helpers/signals.js');
const A = require('../helpers/audio-files.js');

const missing = browserMissing();
if (missing) console.log(`skipping the spectral card page tests: ${missing}`);

const RATE = 48000;

/** Ten seconds of stereo pink noise at −20 dBFS RMS (white noise through a pinking filter). */
function pinkWav() {
  const white = noise(10 * RATE, 7);
  const pink = new Float32Array(white.length);
  let b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0;
  for (let i = 0; i < white.length; i++) {
    const w = white[i];
    b0 = 0.99886 * b0 + w * 0.0555179; b1 = 0.99332 * b1 + w * 0.0750759; b2 = 0.969 * b2 + w * 0.153852;
    b3 = 0.8665 * b3 + w * 0.3104856; b4 = 0.55 * b4 + w * 0.5329522; b5 = -0.7616 * b5 - w * 0.016898;
    pink[i] = b0 + b1 + b2 + b3 + b4 + b5 + b6 + w * 0.5362;
    b6 = w * 0.115926;
  }
  const rms = Math.sqrt(pink.reduce((a, x) => a + x * x, 0) / pink.length);
  for (let i = 0; i < pink.length; i++) pink[i] *= 0.1 / rms;
  return A.wavFile({ channels: 2, rate: RATE, bits: 16, planar: [pink, pink] }).toString('base64');
}

// In the page: draws a card kind on its own canvas with its own state; answers the message or
// the renderer's result.
const DRAW = () => {
  window.__spectral = { states: {}, canvases: {} };
  window.__drawCard = (id, kind, settings, w = 480, h = 260, enabled = true) => {
    const S = window.__spectral;
    let canvas = S.canvases[id];
    if (!canvas) {
      canvas = S.canvases[id] = document.createElement('canvas');
      document.body.appendChild(canvas);
    }
    canvas.style.cssText = `position:fixed;left:0;top:0;display:block;width:${w}px;height:${h}px`;
    const state = (S.states[id] = S.states[id] || {});
    const card = { id, kind, enabled, sourceId: 'own', base: false, settings };
    const r = KM.boardViews.get(kind).draw(canvas, card, state);
    return r && r.message ? r.message : r && r.ok ? 'ok' : 'other:' + (r && r.reason);
  };
};

test('the spectral cards in Chromium', { skip: missing || false, timeout: 540000 }, async (t) => {
  const browser = await openBrowser();
  t.after(() => browser.close());
  const page = await browser.page('/__harness__.html');
  await recordCanvasText(page);
  await page.goto(browser.url + '/?present=1');
  const loaded = await page.evaluate(async (b64) => {
    const file = new File([Uint8Array.from(atob(b64), (c) => c.charCodeAt(0))], 'pink.wav');
    await KM.audio.loadFile(file);
    return true;
  }, pinkWav());
  assert.ok(loaded);
  await page.evaluate(DRAW);
  const until = (fn, arg) => page.waitForFunction(fn, arg, { timeout: 60000, polling: 100 });

  await t.test('−20 dBFS pink noise with A weighting shows "A-WT"; normalised, "NORM" and the loudest band at 0 dB', async () => {
    const settings = { weighting: 'A', normalize: true, riseMs: 0 };
    await until((s) => window.__drawCard('p', 'rta', s) === 'ok', settings);
    const got = await page.evaluate((s) => {
      const canvas = window.__spectral.canvases.p;
      __canvasText.clear(canvas);
      window.__drawCard('p', 'rta', s);
      const snap = window.__spectral.states.p.handle.latest;
      return { texts: __canvasText.texts(canvas), top: Math.max(...snap.displayDb) };
    }, settings);
    assert.ok(got.texts.includes('A-WT') && got.texts.includes('NORM'), got.texts.join(' | '));
    assert.ok(got.texts.some((t) => /^DOM \S+ \u2212\d+dB$/.test(t)), got.texts.join(' | '));
    assert.equal(got.top, 0);
    await page.evaluate(() => window.__drawCard('p', 'rta', {}, 480, 260, false));
  });

  await t.test('an RTA card reads "Waiting for room" at 190 px and "Invalid RTA settings" for a bad value', async () => {
    await until(() => window.__drawCard('r1', 'rta', { weighting: 'A' }, 190, 260) === 'Waiting for room');
    assert.equal(await page.evaluate(() => window.__drawCard('r1', 'rta', { fraction: 5 })), 'Invalid RTA settings');
    await page.evaluate(() => window.__drawCard('r1', 'rta', {}, 480, 260, false));
  });

  await t.test('the 17th spectrogram reads "Resource budget unavailable" until one is switched off', async () => {
    const answers = await page.evaluate(() => Array.from({ length: 17 }, (_, i) => window.__drawCard('s' + i, 'spectrogram', {}, 240, 160)));
    assert.ok(answers.slice(0, 16).every((a) => a !== 'Resource budget unavailable'), answers.join(' | '));
    assert.equal(answers[16], 'Resource budget unavailable');
    const after = await page.evaluate(() => {
      window.__drawCard('s3', 'spectrogram', {}, 240, 160, false);
      window.__drawCard('s3', 'spectrogram', {}, 240, 160, false); // a second disposal releases nothing more
      return { next: window.__drawCard('s16', 'spectrogram', {}, 240, 160), d: KM.spectrogramDiagnostics() };
    });
    assert.notEqual(after.next, 'Resource budget unavailable');
    assert.equal(after.d.active, 16);
    await page.evaluate(() => { for (let i = 0; i < 17; i++) window.__drawCard('s' + i, 'spectrogram', {}, 240, 160, false); });
    assert.equal(await page.evaluate(() => KM.spectrogramDiagnostics().active), 0);
  });

  await t.test('switching one card from "all" to "centre" clears only its own columns; a stereo source has no centre', async () => {
    await until(() => window.__drawCard('a', 'spectrogram', {}) === 'ok' && window.__drawCard('b', 'spectrogram', {}) === 'ok');
    const counts = await page.evaluate(() => {
      window.__drawCard('b', 'spectrogram', { channels: 'centre' });
      const S = window.__spectral.states;
      return { a: S.a.history.state().count, b: S.b.history.state().count, reason: S.b.history.state().lastReason };
    });
    assert.ok(counts.a > 0);
    assert.deepEqual([counts.b, counts.reason], [0, 'mode-changed']);
    await until(() => window.__drawCard('b', 'spectrogram', { channels: 'centre' }) === 'Source unavailable');
    const seen = await page.evaluate(() => ({ union: KM.boardAnalysis.diagnostics().projectionUnionKey, reason: KM.analysis.latest.projections.centre.reason }));
    assert.deepEqual(seen, { union: '["all","centre"]', reason: 'channels-role-missing:C' });
    await page.evaluate(() => ['a', 'b'].forEach((id) => window.__drawCard(id, 'spectrogram', {}, 480, 260, false)));
    assert.equal(await page.evaluate(() => KM.boardAnalysis.diagnostics().projectionUnionKey), '["all"]');
  });

  assert.deepEqual(page.errors, []);
});
