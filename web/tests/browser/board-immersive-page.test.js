'use strict';
// The vertical scope, ceiling and orbis cards on the full page in Chromium: following the main
// scope's look, a crowded strip that keeps drawing while its minimum grows, the ceiling's rings
// switch (pixel probes), the orbis surfaces and phase bezel from short generated 5.1 files, the
// motion trail, and the resource limits.
const test = require('node:test');
const assert = require('node:assert/strict');
const { openBrowser, browserMissing } = require('../helpers/browser.js');
const { noise } = require('../helpers/signals.js');
const A = require('../helpers/audio-files.js');
const { HANG_MS } = require('../helpers/page-snippets.js');

const missing = browserMissing();
if (missing) console.log(`skipping the immersive card page tests: ${missing}`);

const RATE = 48000;
const VIEWPORT = { width: 1280, height: 800 };

function card(id, kind, rect, settings = {}) {
  return { id, kind, base: true, enabled: true, sourceId: 'own', settings, layouts: { landscape: rect, portrait: null }, z: 1 };
}

function boardDoc(cards) {
  return { schema: 'kirvo-meter-board', version: 1, role: 'analyzer', cards, shared: {}, activePreset: 'Default', orientations: { landscape: { width: 1, height: 1 }, portrait: null }, currentOrientation: 'landscape' };
}

/** A WAV of `channels` channels: `seconds` of what `make(c, n)` gives each channel (null: silence). */
function wav(channels, seconds, make) {
  const n = Math.round(seconds * RATE);
  const planar = Array.from({ length: channels }, (_, c) => make(c, n) || new Float32Array(n));
  return A.wavFile({ channels, rate: RATE, bits: 16, planar }).toString('base64');
}

test('the vertical scope, ceiling and orbis cards in Chromium', { skip: missing || false, timeout: 720000 }, async (t) => {
  const browser = await openBrowser();
  t.after(() => browser.close());
  const stored = JSON.stringify(boardDoc([
    card('sc', 'scope', { x: 0.01, y: 0.01, width: 0.3, height: 0.45 }, { tint: 10 }),
    card('v1', 'verticalScope', { x: 0.33, y: 0.01, width: 0.32, height: 0.45 }),
    card('c1', 'ceiling', { x: 0.01, y: 0.5, width: 0.45, height: 0.48 }, { overlayMainScope: false, rings: false, markers: false, blur: 0, decaySeconds: 0.05 }),
    card('o1', 'orbis', { x: 0.5, y: 0.5, width: 0.45, height: 0.48 }, { glow: 0, motionTrail: 0 })
  ]));
  const page = await browser.page('/__harness__.html', { viewport: VIEWPORT });
  await page.addInitScript((doc) => localStorage.setItem('kirvo-meter-board-v1', doc), stored);
  await page.goto(browser.url + '/');
  await page.waitForFunction(() => !!(window.KM && window.KM.ui));
  await page.evaluate(() => KM.ui.setWorkspace('board', false));
  const until = (fn, arg) => page.waitForFunction(fn, arg, { timeout: 60000, polling: 50 });
  const play = (b64) => page.evaluate(async (data) => {
    await KM.audio.loadFile(new File([Uint8Array.from(atob(data), (c) => c.charCodeAt(0))], 'signal.wav'));
  }, b64);
  const frames = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  const vertical = () => page.evaluate(() => KM.verticalScopeDiagnostics.cards().find((c) => c.cardId === 'v1'));

  await t.test('following the main scope: its tint recolours the strip; unfollowing keeps the colours and frees the controls', async () => {
    assert.ok(await page.evaluate(() => KM.audio.toggleDemo()));
    await until(() => { const v = KM.verticalScopeDiagnostics.cards().find((c) => c.cardId === 'v1'); return v && v.particles > 0; });
    assert.equal((await vertical()).settings.tint, 10);
    await page.evaluate(() => KM.ws.board._model().setSettings('sc', { tint: 90 }));
    await until(() => KM.verticalScopeDiagnostics.cards().find((c) => c.cardId === 'v1').settings.tint === 90);
    const controls = () => page.evaluate(() => Object.fromEntries(['overlayMainScope', 'tint', 'density', 'frame'].map((k) => {
      const el = document.querySelector(`#gear-controls [data-key="${k}"]`);
      return [k, el ? { disabled: el.disabled, value: el.type === 'checkbox' ? el.checked : el.value } : null];
    })));
    assert.ok(await page.evaluate(() => KM.boardGear.open('v1')));
    const before = await controls();
    assert.deepEqual(before.overlayMainScope, { disabled: false, value: true });
    assert.deepEqual(before.tint, { disabled: true, value: '90' }, 'the dialog shows the main scope look');
    assert.equal(before.frame.disabled, true);
    await page.click('#gear-controls [data-key="overlayMainScope"]');
    const after = await controls();
    assert.deepEqual(after.tint, { disabled: false, value: '90' });
    assert.equal(after.density.disabled, false);
    await page.evaluate(() => KM.boardGear.accept());
    const saved = await page.evaluate(() => KM.ws.board._model().get('v1').settings);
    assert.equal(saved.overlayMainScope, false);
    assert.equal(saved.tint, 90);
    // The main scope moves on; the strip keeps its own copy.
    await page.evaluate(() => {
      KM.ws.board._model().setSettings('sc', { tint: 20, density: 4 });
      KM.ws.board._sync();
    });
    await frames();
    await frames();
    const v = await vertical();
    assert.equal(v.settings.tint, 90);
    assert.equal(v.settings.density, 1.28);
  });

  await t.test('a 150 px high 7.1.4 strip keeps drawing while a larger minimum reaches the Board', async () => {
    const got = await page.evaluate(async () => {
      const def = KM.boardViews.get('verticalScope');
      const canvas = document.createElement('canvas');
      canvas.style.cssText = 'position:fixed;left:0;top:0;width:230px;height:150px';
      document.body.appendChild(canvas);
      const c = { id: 'v-small', kind: 'verticalScope', enabled: true, sourceId: 'own', base: false, settings: {} };
      const state = {};
      let result = null;
      for (const end = performance.now() + 60000; performance.now() < end;) {
        result = def.draw(canvas, c, state);
        if (result && result.ok && result.particles > 0) break;
        await new Promise((r) => requestAnimationFrame(r));
      }
      const meta = def.minimumMetadata(c, { cardState: state, c: canvas.getContext('2d') });
      def.dispose(state);
      canvas.remove();
      return { ok: result.ok, fits: result.fits, particles: result.particles, labels: KM.live.labels.length, status: meta.status, body: meta.body[0] };
    });
    assert.equal(got.labels, 12);
    assert.equal(got.ok, true);
    assert.equal(got.fits, false);
    assert.ok(got.particles > 0);
    assert.equal(got.status, 'known');
    assert.ok(got.body.minW > 230 || got.body.minH > 150, JSON.stringify(got.body));
  });

  await t.test('a fourth card of each kind shows its resource-limit text', async () => {
    const got = await page.evaluate(() => {
      const answers = {};
      const states = [];
      for (const kind of ['verticalScope', 'ceiling', 'orbis']) {
        const def = KM.boardViews.get(kind);
        answers[kind] = [1, 2, 3].map((i) => {
          const canvas = document.createElement('canvas');
          canvas.style.cssText = 'position:fixed;left:0;top:0;width:300px;height:240px';
          document.body.appendChild(canvas);
          const state = {};
          states.push([def, state]);
          const r = def.draw(canvas, { id: kind + '-x' + i, kind, enabled: true, sourceId: 'own', base: false, settings: {} }, state);
          return r && r.message ? r.message : 'drawn';
        });
      }
      states.forEach(([def, state]) => def.dispose(state));
      return { answers, after: [KM.verticalScopeDiagnostics.family().retained, KM.ceilingDiagnostics.family().retained, KM.orbisDiagnostics.family().retained] };
    });
    assert.deepEqual(got.answers.verticalScope.map((m) => m.endsWith('resource limit')), [false, false, true]);
    assert.equal(got.answers.verticalScope[2], 'Vertical Scope resource limit');
    assert.equal(got.answers.ceiling[2], 'Ceiling resource limit');
    assert.equal(got.answers.orbis[2], 'Orbis resource limit');
    assert.deepEqual(got.after, [1, 1, 1]);
  });

  await t.test('ceiling: a hard-left signal on the right half; rings off hide the rings while particles draw', async () => {
    await play(wav(2, 3, (c, n) => (c === 0 ? noise(n, 3, 0.1) : null)));
    await until(() => KM.ceilingDiagnostics.cards().some((c) => c.cardId === 'c1' && c.particles > 0));
    const probe = () => page.evaluate(() => {
      const canvas = document.querySelector('.board-card[data-id="c1"] .board-canvas-plot');
      const c = canvas.getContext('2d');
      const g = KirvoCeilingRenderer.geometry(canvas.clientWidth, canvas.clientHeight);
      const dpr = canvas.width / canvas.clientWidth;
      const lit = (deg, share, half, floor) => {
        const a = deg * Math.PI / 180;
        const x = Math.round((g.cx + share * g.radius * Math.sin(a)) * dpr);
        const y = Math.round((g.cy - share * g.radius * Math.cos(a)) * dpr);
        const h = Math.max(1, Math.round(half * dpr));
        const img = c.getImageData(x - h, y - h, 2 * h, 2 * h);
        let n = 0;
        for (let i = 0; i < img.data.length; i += 4) if (img.data[i + 3] > floor) n += 1;
        return n;
      };
      const card = KM.ceilingDiagnostics.cards().find((k) => k.cardId === 'c1');
      // The rings are faint lines: any paint counts there.
      return {
        drawing: !!card && card.message === null && card.particles > 0,
        mirrored: lit(30, 1, 10, 40), unmirrored: lit(-30, 1, 10, 40), rim: lit(180, 1, 2, 0), inner: lit(180, 0.58, 2, 0)
      };
    });
    /** Probes drawn frames (not a text shown meanwhile) until `ready` holds, or gives the last. */
    const settle = async (ready) => {
      let got = null;
      for (const end = Date.now() + HANG_MS; Date.now() < end;) {
        await frames();
        got = await probe();
        if (got.drawing && ready(got)) break;
      }
      return got;
    };
    const off = await settle((p) => p.mirrored > 20);
    assert.ok(off.drawing && off.mirrored > 20 && off.unmirrored === 0, JSON.stringify(off));
    assert.equal(off.rim + off.inner, 0, JSON.stringify(off));
    await page.evaluate(() => {
      KM.ws.board._model().setSettings('c1', { rings: true });
      KM.ws.board._sync();
    });
    const on = await settle((p) => p.rim > 0 && p.inner > 0 && p.mirrored > 20);
    assert.ok(on.drawing && on.rim > 0 && on.inner > 0 && on.mirrored > 20, JSON.stringify(on));
  });

  await t.test('orbis on 5.1 with only L and R: a two-vertex bed surface; the front arc full in phase, empty inverted', async () => {
    for (const [sign, share] of [[1, 1], [-1, 0]]) {
      await play(wav(6, 3, (c, n) => {
        if (c > 1) return null;
        const x = noise(n, 7, 0.1);
        if (c === 1 && sign < 0) for (let i = 0; i < n; i++) x[i] = -x[i];
        return x;
      }));
      const seen = await until((want) => {
        const o = KM.orbisDiagnostics.cards().find((c) => c.cardId === 'o1');
        return KM.live.labels.length === 6 && o && o.arcs && o.arcs[0].known && (want ? o.arcs[0].share > 0.99 : o.arcs[0].share < 0.01) && o;
      }, share);
      const o = await seen.jsonValue();
      assert.deepEqual(o.vertices, { bed: 2, height: 0 });
      assert.equal(o.arcs[0].sign, sign > 0 ? 'pass' : 'fail');
      assert.deepEqual(o.arcs.slice(1).map((a) => a.share), [0, 0, 0], 'side, rear and heights empty');
      // Motion trail 0: only the newest frame is drawn.
      assert.equal(o.drawnFrames, 1);
      assert.equal(o.frames, 1);
    }
  });
});
