'use strict';
// The RTA and spectrogram cards on the full page in Chromium with the demo signal: real analysis
// results, the room rule, the page-wide spectrogram budget and the per-card channel modes.
const test = require('node:test');
const assert = require('node:assert/strict');
const { openBrowser, browserMissing } = require('../helpers/browser.js');

const missing = browserMissing();
if (missing) console.log(`skipping the spectral card page tests: ${missing}`);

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

test('the spectral cards in Chromium', { skip: missing || false, timeout: 180000 }, async (t) => {
  const browser = await openBrowser();
  t.after(() => browser.close());
  const page = await browser.page('/?present=1&demo=1');
  await page.evaluate(DRAW);
  const until = (fn, arg) => page.waitForFunction(fn, arg, { timeout: 30000, polling: 100 });

  await t.test('an RTA card draws the demo and reads "Waiting for room" at 190 px', async () => {
    await until(() => window.__drawCard('r1', 'rta', { weighting: 'A' }) === 'ok');
    assert.equal(await page.evaluate(() => window.__drawCard('r1', 'rta', { weighting: 'A' }, 190, 260)), 'Waiting for room');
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

  await t.test('switching one card from "all" to "lr" clears only its own columns; a missing role reads "Source unavailable"', async () => {
    await until(() => window.__drawCard('a', 'spectrogram', {}) === 'ok' && window.__drawCard('b', 'spectrogram', {}) === 'ok');
    const counts = await page.evaluate(() => {
      window.__drawCard('b', 'spectrogram', { channels: 'lr' });
      const S = window.__spectral.states;
      return { a: S.a.history.state().count, b: S.b.history.state().count, reason: S.b.history.state().lastReason };
    });
    assert.ok(counts.a > 0);
    assert.deepEqual([counts.b, counts.reason], [0, 'mode-changed']);
    // The demo's immersive layout names no plain L: the projection fails and the card says so.
    await until(() => window.__drawCard('b', 'spectrogram', { channels: 'lr' }) === 'Source unavailable');
    const seen = await page.evaluate(() => ({ union: KM.boardAnalysis.diagnostics().projectionUnionKey, reason: KM.analysis.latest.projections.lr.reason }));
    assert.deepEqual(seen, { union: '["all","lr"]', reason: 'channels-role-missing:L' });
    await page.evaluate(() => ['a', 'b'].forEach((id) => window.__drawCard(id, 'spectrogram', {}, 480, 260, false)));
    assert.equal(await page.evaluate(() => KM.boardAnalysis.diagnostics().projectionUnionKey), '["all"]');
  });

  assert.deepEqual(page.errors, []);
});
