'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { openBrowser, browserMissing } = require('../helpers/browser.js');
const { recordCanvasText } = require('../helpers/canvas-text.js');
const { compareScreenshot } = require('../helpers/screenshots.js');

const missing = browserMissing();
if (missing) console.log(`skipping the loudness meter tests: ${missing}`);

const M = '\u2212';

/** A stand-in for the Board workspace, in place before the page's scripts run. */
function fakeBoard() {
  window.KM = { ws: { board: {
    shared: { loudnessTarget: -18, loudnessTpLimit: -2, loudnessPresetKey: 'custom', loudnessUnits: 'rel', loudnessIntensity: 0.75 },
    typo: { titles: 1.2, labels: 1.4, controls: 1 },
    calls: [],
    refuse: false,
    _model() { return { shared: this.shared }; },
    globalTypography() { return Object.assign({}, this.typo); },
    setGlobalTypography(p) {
      this.calls.push(p);
      if (this.refuse) return false;
      Object.assign(this.typo, p);
      return true;
    },
    setLoudnessPresentation(p) { this.calls.push(['presentation', p]); },
    setLoudnessReference(p) { this.calls.push(['reference', p]); return false; }
  } } };
}

/** Puts the stand-in Board in place of the page's own Board workspace. */
async function standInBoard(p) {
  await p.addInitScript(fakeBoard);
  await p.route('**/ui/ws-board.js', (r) => r.fulfill({ body: '', contentType: 'application/javascript' }));
}

async function open(browser, query = '', init = null) {
  const p = await browser.page('/manual.html', { viewport: { width: 1280, height: 900 } });
  await p.evaluate(() => localStorage.clear());
  if (init === fakeBoard) await standInBoard(p);
  else if (init) await p.addInitScript(init);
  await p.goto(browser.url + '/' + query);
  await p.waitForFunction(() => !!(window.KM && window.KM.ui));
  return p;
}

/** Programme values on a custom −23 LUFS / −1 dBTP target with no engine running. */
function setProgramme(values) {
  KM.audio.setCustomTarget(-23, -1);
  KM.ui.setPref('target', 'custom', false);
  Object.assign(KM.live.res, values);
  KM.live.snap = {};
  KM.ui.markDirty();
}

function frames(p, n = 2) {
  return p.evaluate((k) => new Promise((resolve) => {
    const step = (left) => (left === 0 ? resolve() : requestAnimationFrame(() => step(left - 1)));
    step(k);
  }), n);
}

test('loudness meters in Chromium', { skip: missing || false, timeout: 720000 }, async (t) => {
  const browser = await openBrowser();
  t.after(() => browser.close());

  await t.test('pixel probes: the target scale\'s integrated marker and the hero radar ring in their verdict colours', async () => {
    const p = await open(browser, '?skin=panel');
    const scale = [];
    for (const [i, verdict] of [[-20.5, 'warn'], [-23.3, 'pass'], [-27, 'fail']]) {
      await p.evaluate(setProgramme, { i, s: -30, m: -31 });
      await frames(p);
      scale.push(await p.evaluate((v) => {
        const hex = (d) => '#' + Array.from(d.slice(0, 3), (x) => x.toString(16).padStart(2, '0')).join('');
        const cv = document.getElementById('cv-scale');
        const c = cv.getContext('2d');
        const lay = KM.draw.targetScaleLayout(cv.clientWidth, cv.clientHeight, KM.live, c);
        const dpr = window.devicePixelRatio || 1;
        // Above the bar only the integrated marker reaches (the short-term line is far away).
        const x = Math.round(lay.x(KM.live.res.i)) + 0.5;
        const got = hex(c.getImageData(Math.floor(x * dpr), Math.floor((lay.barTop - 3) * dpr), 1, 1).data);
        return [got, KM.theme.T[v].toLowerCase()];
      }, verdict));
    }
    for (const [got, want] of scale) assert.equal(got, want);
    await p.close();

    const r = await open(browser, '?skin=radar');
    await r.evaluate(setProgramme, { i: -20.5, s: -30, m: -31 });
    await frames(r);
    const ring = await r.evaluate(() => {
      const hex = (d) => '#' + Array.from(d.slice(0, 3), (x) => x.toString(16).padStart(2, '0')).join('');
      const cv = document.getElementById('cv-scale');
      const c = cv.getContext('2d');
      const dpr = window.devicePixelRatio || 1;
      const W = cv.clientWidth;
      const H = cv.clientHeight;
      const R = Math.max(40, Math.min(W, H) / 2 - 34);
      const r0 = Math.max(30, 0.55 * R);
      const range = KM.draw.loudRange(KM.live);
      const radius = r0 + (KM.live.res.i - range.lo) / (range.hi - range.lo) * (R - r0);
      const seen = new Set();
      for (let k = 0; k < 360; k++) {
        const a = (k / 360) * 2 * Math.PI;
        const x = W / 2 + Math.cos(a) * radius;
        const y = H / 2 + Math.sin(a) * radius;
        seen.add(hex(c.getImageData(Math.floor(x * dpr), Math.floor(y * dpr), 1, 1).data));
      }
      const T = KM.theme.T;
      return { warn: seen.has(T.warn.toLowerCase()), pass: seen.has(T.pass.toLowerCase()), fail: seen.has(T.fail.toLowerCase()) };
    });
    assert.deepEqual(ring, { warn: true, pass: false, fail: false });
    assert.deepEqual(r.errors, []);
    await r.close();
  });

  await t.test('the three hero forms at frozen time against the stored screenshots', async () => {
    for (const skin of ['panel', 'bars', 'radar']) {
      const p = await browser.page('/manual.html', { viewport: { width: 1280, height: 900 }, reducedMotion: 'reduce' });
      await p.evaluate(() => localStorage.clear());
      await p.clock.install({ time: new Date('2026-01-05T10:00:00Z') });
      await p.goto(`${browser.url}/?skin=${skin}&theme=dark`);
      await p.waitForFunction(() => !!(window.KM && window.KM.ui));
      await p.evaluate(() => document.fonts.ready);
      await p.evaluate(() => {
        KM.audio.setCustomTarget(-23, -1);
        KM.ui.setPref('target', 'custom', false);
        const n = 450;
        const s = Array.from({ length: n }, (_, k) => -23 + 4 * Math.sin(k / 40));
        const m = s.map((v, k) => v + 2 * Math.sin(k / 7));
        KM.live.hist = { m, s, lv: [], flags: [], total: n, cap: 6000 };
        Object.assign(KM.live.res, { i: -22.4, s: s[n - 1], m: m[n - 1], sMax: -19.1, mMax: -17.2, tp: -1.4, lra: 6.1, seconds: 45 });
        KM.live.chan.forEach((ch, k) => { ch.tp = Math.pow(10, (-6 - 4 * k) / 20); ch.hold = -5 - 4 * k; });
        KM.live.snap = {};
        KM.ui.markDirty();
      });
      await p.clock.runFor(500);
      const shot = await p.locator('.card.loudness').screenshot();
      const r = compareScreenshot(shot, `hero-${skin}-dark`, { maxDiffShare: 0.003 });
      assert.ok(r.diffShare <= 0.003, `${skin}: ${(r.diffShare * 100).toFixed(2)} % of pixels differ (${r.diffPath})`);
      assert.deepEqual(p.errors, []);
      await p.close();
    }
  });

  await t.test('start-up takes the Board\'s shared reference and presentation', async () => {
    const p = await open(browser, '', fakeBoard);
    const got = await p.evaluate(() => ({
      target: KM.ui.prefs.target, lufs: KM.live.target.lufs, ceiling: KM.live.target.ceiling, units: KM.live.view.units,
      intensity: KM.live.loudnessIntensity, picker: document.getElementById('target-sel').value
    }));
    assert.deepEqual(got, { target: 'custom', lufs: -18, ceiling: -2, units: 'rel', intensity: 0.75, picker: 'custom' });
    await p.close();
  });

  await t.test('classic typography: the Board\'s values scope the drawing and the style variables; sliders ask the Board', async () => {
    const p = await browser.page('/manual.html', { viewport: { width: 1280, height: 900 } });
    await p.evaluate(() => localStorage.clear());
    await recordCanvasText(p);
    await standInBoard(p);
    await p.goto(browser.url + '/');
    await p.waitForFunction(() => !!(window.KM && window.KM.ui));
    await frames(p, 3);
    const vars = () => p.evaluate(() => {
      const v = (el, name) => el.style.getPropertyValue(name);
      const ws = document.getElementById('ws-loudness');
      const sliders = ['titles', 'labels', 'controls'].map((k) => [document.getElementById('typo-' + k).value, document.getElementById('typo-' + k + '-value').textContent]);
      return {
        loudness: [v(ws, '--ki-title-scale'), v(ws, '--ki-label-scale'), v(ws, '--ki-control-scale')],
        board: v(document.getElementById('ws-board'), '--ki-label-scale'),
        root: v(document.documentElement, '--ki-control-scale'),
        sliders
      };
    });
    assert.deepEqual(await vars(), {
      loudness: ['1.2', '1.4', '1'], board: '', root: '1',
      sliders: [['120', '120%'], ['140', '140%'], ['100', '100%']]
    });
    const fonts = await p.evaluate(() => window.__canvasText.entries(document.getElementById('cv-channels')).map((e) => e.font));
    assert.ok(fonts.some((f) => / 14px /.test(f)) && !fonts.some((f) => / 10px /.test(f)), `channel rows drawn at 1.4 × their size: ${[...new Set(fonts)]}`);
    const minimum = await p.evaluate(() => document.documentElement.style.getPropertyValue('--ki-channels-min-height'));
    assert.match(minimum, /^\d+px$/);

    await p.evaluate(() => {
      const el = document.getElementById('typo-titles');
      el.value = '150';
      el.dispatchEvent(new Event('input'));
    });
    await frames(p);
    const moved = await vars();
    assert.deepEqual(moved.loudness, ['1.5', '1.4', '1']);
    assert.deepEqual(moved.sliders[0], ['150', '150%']);
    const refused = await p.evaluate(() => {
      KM.ws.board.refuse = true;
      const el = document.getElementById('typo-labels');
      el.value = '90';
      el.dispatchEvent(new Event('input'));
      return ['titles', 'labels', 'controls'].map((k) => document.getElementById('typo-' + k).value);
    });
    assert.deepEqual(refused, ['150', '140', '100'], 'a refusal puts all three back');
    const reset = await p.evaluate(() => {
      KM.ws.board.refuse = false;
      document.getElementById('typo-reset').click();
      return [KM.ws.board.calls.at(-1), ['titles', 'labels', 'controls'].map((k) => document.getElementById('typo-' + k).value)];
    });
    assert.deepEqual(reset, [{ titles: 1, labels: 1, controls: 1 }, ['100', '100', '100']]);

    const meta = await p.evaluate(() => [KM.ui.classicLayoutMetadata('loudness'), KM.ui.classicLayoutMetadata('nope')]);
    assert.equal(meta[1], null);
    assert.equal(meta[0].cards.length, 5);
    const hero = meta[0].cards[0];
    assert.match(hero.className, /\bloudness\b/);
    assert.ok(hero.headHeight > 0 && hero.canvasWidth > 0 && hero.readoutHeight > 0 && hero.readoutRect.width > 0);
    assert.ok(meta[0].headerHeight > 0 && meta[0].statusBarHeight > 0 && meta[0].clientHeight > 0);
    assert.equal(typeof meta[0].gridTemplateColumns, 'string');
    await p.close();
  });

  await t.test('the Zadudiv Master line', async () => {
    const p = await open(browser);
    const got = await p.evaluate(() => {
      const read = () => ({
        hidden: document.getElementById('rerovev-master-thumb').hidden,
        scope: document.getElementById('rerovev-master-scope').textContent,
        title: document.getElementById('rerovev-master-scope').title,
        values: ['i', 'm', 's', 'lra', 'tp'].map((k) => document.getElementById('rerovev-master-' + k).textContent)
      });
      const out = [read()];
      KM.live.rerovevMaster = {
        available: true, measured: true, seconds: 125.4, paused: true, historyIncomplete: true, historyAvailable: true,
        retainedHops: 4096, i: -23.04, m: -20, s: -21.3, lra: 5.25, truePeakDb: -1.2
      };
      KM.ui.readouts();
      out.push(read());
      KM.live.rerovevMaster = { available: true, measured: true, seconds: 9, paused: false, historyIncomplete: false, historyAvailable: false, i: null, m: -20, s: null, lra: null, truePeakDb: null };
      KM.ui.readouts();
      out.push(read());
      KM.live.rerovevMaster = { available: false, measured: false };
      KM.ui.readouts();
      out.push(read());
      return out;
    });
    const full = '2:05 measured · PAUSED · HISTORY PARTIAL · session I/LRA/TP, live M/S · 4096 retained hops';
    assert.equal(got[0].hidden, true);
    assert.deepEqual(got[1], { hidden: false, scope: full, title: full, values: [M + '23.0', M + '20.0', M + '21.3', '5.2', M + '1.2'] });
    assert.deepEqual(got[2].scope, '0:09 measured · session I/LRA/TP, live M/S');
    assert.deepEqual(got[2].values, ['—', M + '20.0', '—', '—', '—']);
    assert.deepEqual([got[3].scope, got[3].values], ['NO MEASUREMENT', ['—', '—', '—', '—', '—']]);
    await p.close();
  });

  await t.test('Freeze keeps or drops the reference curve; the transport-sync and Listen buttons follow the engine', async () => {
    const p = await open(browser);
    const got = await p.evaluate(() => {
      KM.draw.capture = () => ({ key: 'fft', vals: [1, 2, 3] });
      const freeze = document.getElementById('btn-freeze');
      const pressed = () => freeze.getAttribute('aria-pressed');
      const out = { freeze: [pressed()] };
      freeze.click();
      out.freeze.push(pressed());
      freeze.click();
      out.freeze.push(pressed());
      freeze.click();
      document.querySelector('.seg[data-pref="specView"] button[data-v="rta"]').click();
      out.freeze.push(pressed());
      const buttons = [...document.querySelectorAll('#transport-sync button')];
      const state = () => buttons.map((b) => [b.getAttribute('data-v'), b.disabled, b.getAttribute('aria-pressed')]);
      out.none = state();
      const sent = [];
      KM.audio.setTransportSync = (mode) => { sent.push(mode); return true; };
      KM.live.rerovevTransportSync = 'pause';
      window.dispatchEvent(new CustomEvent('km:rerovevTransportSync', { detail: { mode: 'pause' } }));
      out.pause = state();
      buttons[0].click();
      out.sent = sent;
      const listen = document.getElementById('btn-connect-listen');
      const listenState = () => [listen.hidden, listen.disabled, listen.getAttribute('aria-pressed')];
      out.listen = [listenState()];
      let st = { visible: true, available: false, active: false };
      Object.defineProperty(KM.audio, 'rerovevListen', { configurable: true, get: () => st });
      window.dispatchEvent(new CustomEvent('km:rerovevListen'));
      out.listen.push(listenState());
      st = { visible: true, available: true, active: true };
      window.dispatchEvent(new CustomEvent('km:rerovevListen'));
      out.listen.push(listenState());
      return out;
    });
    assert.deepEqual(got.freeze, ['false', 'true', 'false', 'false']);
    assert.deepEqual(got.none.map((b) => b[1]), [true, true, true]);
    assert.deepEqual(got.pause, [['continuous', false, 'false'], ['pause', false, 'true'], ['pause-reset', false, 'false']]);
    assert.deepEqual(got.sent, ['continuous']);
    assert.deepEqual(got.listen, [[true, true, 'false'], [false, true, 'false'], [false, false, 'true']]);
    await p.close();
  });
});
