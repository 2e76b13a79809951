'use strict';
// The SPACE and Scope cards on the full page in Chromium with short generated stereo files: where
// the marks land (pixel probes), how long particles last, the resource limits and the settings
// preview that leaves the live card alone until Accept.
const test = require('node:test');
const assert = require('node:assert/strict');
const { openBrowser, browserMissing } = require('../helpers/browser.js');
const { noise } = require('../helpers/signals.js');
const A = require('../helpers/audio-files.js');
const { HANG_MS } = require('../helpers/page-snippets.js');

const missing = browserMissing();
if (missing) console.log(`skipping the spatial card page tests: ${missing}`);

const RATE = 48000;
const VIEWPORT = { width: 1280, height: 800 };

function card(id, kind, rect, extra = {}) {
  return { id, kind, base: true, enabled: true, sourceId: 'own', settings: {}, layouts: { landscape: rect, portrait: null }, z: 1, ...extra };
}

function boardDoc(cards) {
  return { schema: 'kirvo-meter-board', version: 1, role: 'analyzer', cards, shared: {}, activePreset: 'Default', orientations: { landscape: { width: 1, height: 1 }, portrait: null }, currentOrientation: 'landscape' };
}

/** A stereo WAV: `seconds` of noise on the channels `left(n)` / `right(n)` make, then `silence` s. */
function wav(seconds, left, right, silence = 0) {
  const n = Math.round(seconds * RATE);
  const total = n + Math.round(silence * RATE);
  const a = new Float32Array(total);
  const b = new Float32Array(total);
  a.set(left(n));
  b.set(right(n));
  return A.wavFile({ channels: 2, rate: RATE, bits: 16, planar: [a, b] }).toString('base64');
}

const quiet = (seed) => (n) => noise(n, seed, 0.1);
const none = (n) => new Float32Array(n);

test('the SPACE and Scope cards in Chromium', { skip: missing || false, timeout: 720000 }, async (t) => {
  const browser = await openBrowser();
  t.after(() => browser.close());
  const stored = JSON.stringify(boardDoc([
    card('s1', 'space', { x: 0.01, y: 0.01, width: 0.48, height: 0.9 }, { settings: { halo: 0 } }),
    card('c1', 'scope', { x: 0.51, y: 0.01, width: 0.48, height: 0.9 }, { settings: { speakers: false, axesRings: false, decaySeconds: 0.05, blur: 0 } })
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

  /** Lit pixels of the SPACE plot in the centre column and away from it (by canvas pixels). */
  const spaceColumns = () => page.evaluate(() => {
    const canvas = document.querySelector('.board-card[data-id="s1"] .board-canvas-plot');
    const c = canvas.getContext('2d');
    const W = canvas.clientWidth;
    const H = canvas.clientHeight;
    const lay = KirvoSpaceRenderer.presentationLayout({ sourceLabel: 'Full Mix', paletteName: 'x', kind: 'directional-mix', bandRange: [20, 20000] }, W, H, c, KM.draw);
    const P = lay.plot;
    const dpr = canvas.width / W;
    const img = c.getImageData(Math.round(P.x * dpr), Math.round(P.y * dpr), Math.round(P.w * dpr), Math.round(P.h * dpr));
    const mid = img.width / 2;
    let centre = 0;
    let away = 0;
    for (let y = 0; y < img.height; y++) {
      for (let x = 0; x < img.width; x++) {
        const i = 4 * (y * img.width + x);
        if (Math.max(img.data[i], img.data[i + 1], img.data[i + 2]) < 90) continue;
        if (Math.abs(x - mid) <= 8 * dpr) centre += 1;
        else if (Math.abs(x - mid) > 0.15 * img.width) away += 1;
      }
    }
    return { centre, away };
  });

  await t.test('identical L and R draw every band in the centre column; independent noise draws bars across the spread', async () => {
    await play(wav(3, quiet(1), quiet(1)));
    await until(() => KM.spaceDiagnostics.cards().some((c) => c.cardId === 's1' && c.kind === 'directional-mix'));
    await frames();
    const same = await spaceColumns();
    assert.ok(same.centre > 20 && same.away === 0, JSON.stringify(same));
    await play(wav(3, quiet(1), quiet(2)));
    await until(() => KM.analysis.latest && KM.spaceDiagnostics.cards().some((c) => c.cardId === 's1' && c.kind === 'directional-mix'));
    let apart = null;
    for (const end = Date.now() + HANG_MS; Date.now() < end;) {
      await frames();
      apart = await spaceColumns();
      if (apart.away > 200) break;
    }
    assert.ok(apart.away > 200, JSON.stringify(apart));
  });

  await t.test('a hard-left signal puts particles on the rim at -30 degrees; with a 0.05 s decay they go with the signal', async () => {
    await play(wav(1.5, quiet(3), none, 2));
    await until(() => KM.scopeDiagnostics.cards().some((c) => c.cardId === 'c1' && c.particles > 10));
    await frames();
    const probe = () => page.evaluate(() => {
      const canvas = document.querySelector('.board-card[data-id="c1"] .board-canvas-plot');
      const c = canvas.getContext('2d');
      const g = KirvoScopeRenderer.geometry(canvas.clientWidth, canvas.clientHeight);
      const dpr = canvas.width / canvas.clientWidth;
      const lit = (deg) => {
        const a = deg * Math.PI / 180;
        const x = Math.round((g.cx + g.radius * Math.sin(a)) * dpr);
        const y = Math.round((g.cy - g.radius * Math.cos(a)) * dpr);
        const half = Math.round(10 * dpr);
        const img = c.getImageData(x - half, y - half, 2 * half, 2 * half);
        let n = 0;
        for (let i = 0; i < img.data.length; i += 4) if (Math.max(img.data[i], img.data[i + 1], img.data[i + 2]) > 90) n += 1;
        return n;
      };
      return { left: lit(-30), right: lit(30), front: lit(0) };
    });
    const on = await probe();
    assert.ok(on.left > 20 && on.right === 0 && on.front === 0, JSON.stringify(on));
    await until(() => KM.scopeDiagnostics.cards().some((c) => c.cardId === 'c1' && c.particles === 0 && c.frames > 0));
    // A frame of the signal younger than the decay may still fade out; well within the silence
    // (a 2 s decay would still show them) the rim is dark.
    let off = null;
    for (let i = 0; i < 20; i++) {
      await frames();
      off = await probe();
      if (off.left === 0) break;
    }
    assert.equal(off.left, 0, JSON.stringify(off));
  });

  await t.test('a fourth card of each kind shows its resource-limit text', async () => {
    const got = await page.evaluate(() => {
      const answers = {};
      const states = [];
      for (const kind of ['space', 'scope']) {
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
      return { answers, after: [KM.spaceDiagnostics.family().retained, KM.scopeDiagnostics.family().retained] };
    });
    assert.deepEqual(got.answers.space.slice(0, 2).includes('SPACE resource limit'), false);
    assert.equal(got.answers.space[2], 'SPACE resource limit');
    assert.equal(got.answers.scope[2], 'Scope resource limit');
    assert.deepEqual(got.after, [1, 1]);
  });

  await t.test('previewing a floor gate leaves the live card alone until Accept', async () => {
    await play(wav(3, quiet(1), quiet(1)));
    const opened = await page.evaluate(() => {
      if (!KM.boardGear.open('s1')) return false;
      const model = KM.ws.board._model();
      const tx = model.transaction_;
      model.preview({ id: tx.id, token: tx.token }, { settings: { floorGate: -40 } });
      // The Board re-reads its cards (as any layout change would): the live card now carries the preview.
      KM.ws.board._sync();
      return true;
    });
    assert.ok(opened);
    await until(() => KM.spaceDiagnostics.cards().some((c) => c.cardId === 's1' && c.preview && c.preview.floorGate === -40));
    await frames();
    const live = await page.evaluate(() => KM.spaceDiagnostics.cards().find((c) => c.cardId === 's1').settings.floorGate);
    assert.equal(live, -60);
    await page.evaluate(() => KM.boardGear.accept());
    await until(() => KM.spaceDiagnostics.cards().some((c) => c.cardId === 's1' && c.settings.floorGate === -40 && c.preview === null));
  });
});
