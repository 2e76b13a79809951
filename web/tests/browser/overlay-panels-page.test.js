'use strict';
// The overlay Timeline and Bridge panel adapters on the full page in Chromium with the demo
// playing: the compact graph and the "Need more room" refusal of a small Timeline layer, a
// companion turned off giving its width to the graph; Bridge layers without sources or columns,
// names that fit or pass their box, eight columns refused before any row gets a bitmap, and a
// hidden CLPS block.
const test = require('node:test');
const assert = require('node:assert/strict');
const { openBrowser, browserMissing } = require('../helpers/browser.js');
const { recordCanvasText } = require('../helpers/canvas-text.js');

const missing = browserMissing();
if (missing) console.log(`skipping the overlay panels page test: ${missing}`);

const STEMS = ['kirvo:demo:dialog', 'kirvo:demo:music', 'kirvo:demo:fx'];
const row = (uid, extra = {}) => ({ uid, label: '', clps: false, scale: 'AUTO', colour: 'Theme', m01: {}, ...extra });

/** Runs in the page: the demo, a stage maker, a lit-pixel counter and a Bridge card with its context. */
async function setUp(page) {
  await page.goto(page.__url + '/');
  await page.waitForFunction(() => !!(window.KM && window.KM.ui && KM.overlayTimelinePanels && KM.overlayBridgePanels));
  const ok = await page.evaluate(async () => {
    const started = await KM.audio.toggleDemo();
    window.__stage = (w, h) => {
      const c = document.createElement('canvas');
      c.style.cssText = `position:fixed;left:0;top:0;width:${w}px;height:${h}px;pointer-events:none`;
      document.body.appendChild(c);
      c.width = Math.round(w * devicePixelRatio);
      c.height = Math.round(h * devicePixelRatio);
      return c;
    };
    window.__lit = (canvas, x = 0, y = 0, w = canvas.width, h = canvas.height) => {
      if (w < 1 || h < 1) return 0;
      const d = canvas.getContext('2d').getImageData(x, y, w, h).data;
      let n = 0;
      for (let i = 3; i < d.length; i += 4) if (d[i] > 0) n++;
      return n;
    };
    window.__bridgeCard = { id: 'test-overlay-bridge', kind: 'bridge', enabled: true, sourceId: 'own', settings: { followMain: false, selectedSource: '', sources: [] } };
    window.KirvoBoardBridge.registerContext(__bridgeCard.id, {
      resolve: () => __bridgeCard, resolveEditable: () => __bridgeCard, updateSettings: () => true, accept: () => true
    });
    return started;
  });
  assert.equal(ok, true, 'the demo plays');
}

test('the overlay panels in Chromium', { skip: missing || false, timeout: 540000 }, async (t) => {
  const browser = await openBrowser();
  t.after(() => browser.close());

  await t.test('timeline: compact 90 × 90 without companions, "Need more room" in full, a companion off gives its width', async () => {
    const page = await browser.page('/__harness__.html', { viewport: { width: 1280, height: 800 } });
    await recordCanvasText(page);
    page.__url = browser.url;
    await setUp(page);
    await page.waitForFunction(() => KM.live && KM.live.hist && KM.live.hist.s.length > 20, null, { timeout: 60000 });
    const got = await page.evaluate(() => {
      const P = KM.overlayTimelinePanels;
      const A = P.create({ document, window });
      const card = (settings) => ({ id: 'overlay-instrument-timeline', kind: 'timeline', enabled: true, sourceId: 'own', settings });
      const st = {};
      const run = (settings, w, h, compact) => {
        const stage = __stage(w, h);
        const c = card(settings);
        const plan = A.prepare({ card: c, st, width: w, height: h, compact, units: 'abs' });
        const out = A.render({ card: c, st, stage, ctx: stage.getContext('2d'), width: w, height: h, dpr: devicePixelRatio, plan });
        const canvases = ['plot', 'distribution', 'overview'].map((n) => A.canvasOf(n)).map((c) => (c ? [c.width, c.height] : [0, 0]));
        const res = { plan: JSON.parse(JSON.stringify(plan)), out: JSON.parse(JSON.stringify(out)), lit: __lit(stage), texts: __canvasText.texts(stage), canvases, state: A.state() };
        stage.remove();
        return res;
      };
      const off = { distributionPanel: false, fullHistory: false };
      const compact = run(off, 90, 90, true);
      const full = run({}, 90, 90, false);
      const both = run({ window: 1 }, 640, 360, false);
      const noDist = run({ window: 1, distributionPanel: false }, 640, 360, false);
      const staging = !!document.querySelector('[data-kirvo-overlay-timeline-staging="1"] .board-card[data-kind="timeline"]');
      A.dispose();
      return { compact, full, both, noDist, staging, after: A.state(), hostLeft: !!document.querySelector('[data-kirvo-overlay-timeline-staging]') };
    });
    // Compact: the graph drawn straight on the stage, no companion surface owned.
    assert.equal(got.compact.plan.compact, true);
    assert.deepEqual([got.compact.out.status, got.compact.out.pixels, got.compact.state.pixels], ['rendered', 0, 0]);
    assert.ok(got.compact.lit > 200, `compact graph pixels ${got.compact.lit}`);
    assert.deepEqual(got.compact.canvases, [[0, 0], [0, 0], [0, 0]]);
    // Full presentation at 90 × 90: refused with its requirement, the notice painted.
    assert.equal(got.full.plan.tooSmall, true);
    assert.deepEqual([got.full.out.status, got.full.out.reason], ['invalid', 'need-more-space']);
    assert.ok(got.full.out.required.w >= 96 && got.full.out.required.h >= 96, JSON.stringify(got.full.out.required));
    assert.deepEqual(got.full.out.available, { w: 90, h: 90 });
    assert.equal(got.full.out.missing.w, got.full.out.required.w - 90);
    assert.deepEqual(got.full.texts, ['Need more room']);
    assert.deepEqual([got.full.out.pixels, got.full.canvases.flat().every((v) => v === 0)], [0, true], 'a refusal owns no surface');
    // 640 × 360 with both companions: three surfaces at their predicted sizes, all painted.
    assert.equal(got.both.out.status, 'rendered', JSON.stringify(got.both.out));
    const s = got.both.plan.surfaces;
    assert.deepEqual(s.map((x) => x.name), ['plot', 'distribution', 'overview']);
    assert.deepEqual(got.both.canvases, s.map((x) => [x.backing.w, x.backing.h]));
    assert.equal(got.both.out.pixels, got.both.plan.pixels);
    assert.ok(got.both.texts.length === 0, 'the panes are copied as images');
    assert.equal(got.staging, true);
    // The distribution off: its canvas 0 × 0, its width and the divider's to the graph.
    assert.equal(got.noDist.out.status, 'rendered');
    assert.deepEqual(got.noDist.canvases[1], [0, 0]);
    const p0 = got.both.plan.layout.panes;
    const p1 = got.noDist.plan.layout.panes;
    assert.equal(p1.distribution, undefined);
    assert.ok(Math.abs(p1.plot.w - (p0.plot.w + 6 + p0.distribution.w)) <= 1, `${p1.plot.w} vs ${p0.plot.w} + 6 + ${p0.distribution.w}`);
    assert.deepEqual([got.after.disposed, got.after.pixels, got.hostLeft], [true, 0, false]);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  await t.test('bridge: empty, waiting, names that fit or pass their box, a hidden CLPS block', async () => {
    const page = await browser.page('/__harness__.html', { viewport: { width: 1280, height: 800 } });
    page.__url = browser.url;
    await setUp(page);
    const compose = (settings, w, h, style) => page.evaluate(async ({ settings, w, h, style }) => {
      const B = KM.overlayBridgePanels;
      window.__bridge = window.__bridge || B.create({ document, window });
      window.__bridgeState = window.__bridgeState || {};
      const css = document.getElementById('test-style') || document.head.appendChild(Object.assign(document.createElement('style'), { id: 'test-style' }));
      css.textContent = style || '';
      __bridgeCard.settings = settings;
      const stage = __stage(w, h);
      const ctx = stage.getContext('2d');
      const def = KM.boardViews.get('bridge');
      const once = () => __bridge.compose({ def, card: __bridgeCard, st: __bridgeState, width: w, height: h, dpr: devicePixelRatio, budget: { ownedPixels: 0, stagePixels: stage.width * stage.height }, ctx, epoch: 1 });
      let out = once();
      // The demo columns read their first packets: compose again once every meter has one.
      const live = () => settings.sources.every((r) => !r.uid.startsWith('kirvo:demo:') || (__bridgeState.rows && __bridgeState.rows.get(r.uid) && __bridgeState.rows.get(r.uid).status === 'available'));
      const end = performance.now() + 60000;
      while (!live() && performance.now() < end) {
        await new Promise((r) => setTimeout(r, 100));
        once();
      }
      out = once();
      const calls = [];
      const rec = new Proxy(ctx, { get: (o, k) => (k === 'fillRect' ? (...a) => { calls.push(a); return o.fillRect(...a); } : typeof o[k] === 'function' ? o[k].bind(o) : o[k]), set: (o, k, v) => { o[k] = v; return true; } });
      const drawn = __bridge.draw(rec, out, { dpr: devicePixelRatio });
      const rows = out.rows ? out.rows.map((r) => ({ uid: r.uid, box: r.box, clpsHidden: r.clps ? r.clps.hidden : null, name: r.texts.name.lines.map((l) => l.text), status: r.texts.status.text, canvas: [r.canvas.width, r.canvas.height], canvasBox: r.canvasBox })) : null;
      const res = { status: out.status, reason: out.reason, detail: out.detail, text: out.text, required: out.required, rows, drawn, fills: calls.map((a) => a[0]), lit: __lit(stage), state: __bridge.state() };
      stage.remove();
      return JSON.parse(JSON.stringify(res));
    }, { settings, w, h, style });

    const empty = await compose({ followMain: false, selectedSource: '', sources: [] }, 400, 300);
    assert.deepEqual([empty.status, empty.reason, empty.drawn], ['empty', 'no-sources', false]);
    const waiting = await compose({ followMain: false, selectedSource: '', sources: [row('no such source')] }, 400, 300);
    assert.deepEqual([waiting.status, waiting.reason], ['waiting', 'Waiting for source'], 'sources whose columns are not there yet');

    // Three demo stems, the middle one without CLPS: columns copied, two CLPS bars drawn.
    const three = await compose({ followMain: false, selectedSource: '', sources: [row(STEMS[0], { clps: true }), row(STEMS[1]), row(STEMS[2], { clps: true })] }, 1800, 400);
    assert.equal(three.status, 'rendered', JSON.stringify(three));
    assert.deepEqual(three.rows.map((r) => [r.uid, r.status, r.clpsHidden]), [[STEMS[0], 'DEMO', false], [STEMS[1], 'DEMO', true], [STEMS[2], 'DEMO', false]]);
    assert.equal(three.fills.length, 4, 'track and fill of the two shown CLPS blocks only');
    const mid = three.rows[1].box;
    assert.ok(three.fills.every((x) => x < mid.x || x >= mid.x + mid.w), 'nothing drawn for the hidden block');
    assert.ok(three.lit > 2000, `stage pixels ${three.lit}`);
    assert.equal(three.state.pixels, three.rows.reduce((s, r) => s + r.canvas[0] * r.canvas[1], 0));

    // A name wrapping to three lines in a narrow name box fits a tall column; one 2 px short refuses.
    const wrap = '[data-kirvo-overlay-bridge-staging] .bridge-name { white-space: normal; flex: none; width: min-content; overflow: visible; }';
    const named = { followMain: false, selectedSource: '', sources: [row(STEMS[0], { label: 'Alpha Bravo Delta' })] };
    const tall = await compose(named, 700, 500, wrap);
    assert.equal(tall.status, 'rendered', JSON.stringify(tall));
    assert.deepEqual(tall.rows[0].name, ['Alpha', 'Bravo', 'Delta']);
    const width = await page.evaluate(() => {
      const n = document.querySelector('[data-kirvo-overlay-bridge-staging] .bridge-name');
      const c = document.createElement('canvas').getContext('2d');
      const s = getComputedStyle(n);
      c.font = `${s.fontWeight} ${s.fontSize} ${s.fontFamily}`;
      return c.measureText('Kick drum').width;
    });
    const tight = `[data-kirvo-overlay-bridge-staging] .bridge-name { flex: none; width: ${Math.floor(width) - 2}px; }`;
    const over = await compose({ followMain: false, selectedSource: '', sources: [row(STEMS[0], { label: 'Kick drum' })] }, 700, 500, tight);
    assert.deepEqual([over.status, over.detail, over.text.field, over.text.text], ['need-more-space', 'bridge-text-space', 'name', 'Kick drum']);
    const small = await compose({ followMain: false, selectedSource: '', sources: [row(STEMS[0])] }, 120, 500);
    assert.equal(small.status, 'need-more-space', 'a column wider than the layer');
    assert.ok(small.required.w > 120);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  await t.test('output: a half-frame Timeline layer and a Bridge layer of three demo stems painted in the child', async () => {
    const page = await browser.page('/__harness__.html', { viewport: { width: 1920, height: 1080 } });
    page.__url = browser.url;
    await setUp(page);
    await page.waitForFunction(() => KM.overlay && KM.overlay.controller && KM.live && KM.live.hist && KM.live.hist.s.length > 20, null, { timeout: 60000 });
    const set = await page.evaluate((stems) => {
      const c = KM.overlay.controller;
      ['watermark', 'clockDate', 'timecode'].forEach((k) => c.patchLayer(k, { enabled: false }));
      const a = c.patchLayer('timeline', { enabled: true, rect: { left: 0, top: 0, width: 100, height: 50 } });
      const b = c.patchLayer('bridge', { enabled: true, rect: { left: 0, top: 50, width: 100, height: 50 } });
      const sources = stems.map((uid) => ({ uid, label: '', clps: true, scale: 'AUTO', colour: 'Theme', m01: {} }));
      const s = c.patchInstrumentSettings('bridge', { sources });
      return [a.ok, b.ok, s.ok, JSON.stringify(s)];
    }, STEMS);
    assert.deepEqual(set.slice(0, 3), [true, true, true], set[3]);
    const popupWait = page.waitForEvent('popup');
    assert.equal((await page.evaluate(() => KM.overlay.controller.openOutput())).ok, true);
    const child = await popupWait;
    // The popup opens at 640 × 360, too narrow for three 12-channel columns: the child grows and
    // reports its new size the way it reports it when it is ready.
    await child.setViewportSize({ width: 1920, height: 1080 });
    const nonce = await page.evaluate(() => KM.overlay.controller.getOutputState().nonce);
    await child.evaluate((n) => window.opener.postMessage({ type: 'ready', width: innerWidth, height: innerHeight, dpr: devicePixelRatio || 1, nonce: n }, '*'), nonce);
    // Wait until both layers render with three live columns, then read what the child shows.
    const layers = () => page.evaluate(() => {
      const out = KM.overlay.controller.getOutputState();
      const r = out.lastReport && out.lastReport.instruments;
      const pick = (k) => (r ? r.layers.find((l) => l.layer === k) : null);
      const statuses = [...document.querySelectorAll('[data-kirvo-overlay-bridge-staging] .bridge-status')].map((e) => e.textContent);
      return JSON.parse(JSON.stringify({ timeline: pick('timeline'), bridge: pick('bridge'), statuses, frames: out.framesSent }));
    });
    const end = Date.now() + 60000;
    let st = await layers();
    while (Date.now() < end && !(st.timeline && st.timeline.status === 'rendered' && st.bridge && st.bridge.status === 'rendered' && st.statuses.join() === 'DEMO,DEMO,DEMO')) {
      await new Promise((r) => setTimeout(r, 100));
      st = await layers();
    }
    assert.equal(st.timeline && st.timeline.status, 'rendered', JSON.stringify(st.timeline));
    assert.equal(st.bridge && st.bridge.status, 'rendered', JSON.stringify(st.bridge));
    assert.deepEqual(st.statuses, ['DEMO', 'DEMO', 'DEMO']);
    const frames = st.frames;
    await page.waitForFunction((n) => KM.overlay.controller.getOutputState().framesSent >= n + 3, frames, { timeout: 60000 });
    const boxes = await page.evaluate(() => {
      const rel = (e, o) => { const r = e.getBoundingClientRect(); return { x: r.left - o.left + e.clientLeft, y: r.top - o.top + e.clientTop, w: e.clientWidth, h: e.clientHeight }; };
      const card = document.querySelector('[data-kirvo-overlay-timeline-card]');
      const cb = card.getBoundingClientRect();
      const panes = ['.board-canvas-plot', '.board-distribution', '.board-overview'].map((q) => rel(card.querySelector(q), cb));
      const cont = document.querySelector('[data-kirvo-overlay-bridge-container]').getBoundingClientRect();
      const columns = [...document.querySelectorAll('[data-kirvo-overlay-bridge-staging] canvas.bridge-meter')].map((c) => rel(c, cont));
      return { panes, columns };
    });
    const lit = await child.evaluate(({ panes, columns }) => {
      const st = document.getElementById('stage');
      const probe = document.createElement('canvas');
      probe.width = st.width;
      probe.height = st.height;
      const g = probe.getContext('2d');
      g.drawImage(st, 0, 0);
      const k = st.width / window.innerWidth;
      const count = (b, dy) => {
        const d = g.getImageData(Math.round(b.x * k), Math.round((b.y + dy) * k), Math.max(1, Math.round(b.w * k)), Math.max(1, Math.round(b.h * k))).data;
        let n = 0;
        for (let i = 3; i < d.length; i += 4) if (d[i] > 0) n++;
        return n;
      };
      return { size: [window.innerWidth, window.innerHeight], panes: panes.map((b) => count(b, 0)), columns: columns.map((b) => count(b, window.innerHeight / 2)) };
    }, boxes);
    assert.equal(boxes.columns.length, 3);
    assert.ok(lit.panes.every((n) => n > 100), `graph, distribution and overview pixels ${lit.panes} at ${lit.size}`);
    assert.ok(lit.columns.every((n) => n > 1000), `column pixels ${lit.columns}`);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  await t.test('bridge: eight columns at ratio 2 over the budget are refused before any row gets a bitmap', async () => {
    const page = await browser.page('/__harness__.html', { viewport: { width: 1280, height: 800 }, deviceScaleFactor: 2 });
    page.__url = browser.url;
    await setUp(page);
    const got = await page.evaluate(() => {
      const d = Object.getOwnPropertyDescriptor(HTMLCanvasElement.prototype, 'width');
      let allocated = 0;
      Object.defineProperty(HTMLCanvasElement.prototype, 'width', { configurable: true, get: d.get, set(v) { if (v > 0 && this.classList.contains('bridge-meter')) allocated++; d.set.call(this, v); } });
      const B = KM.overlayBridgePanels.create({ document, window });
      const sources = Array.from({ length: 8 }, (_, i) => ({ uid: `kirvo:connect:shared|s|row${i}`, label: '', clps: false, scale: 'AUTO', colour: 'Theme', m01: {} }));
      __bridgeCard.settings = { followMain: false, selectedSource: '', sources };
      const out = B.compose({ def: KM.boardViews.get('bridge'), card: __bridgeCard, st: {}, width: 2000, height: 1000, dpr: 2, budget: { ownedPixels: 4000000, stagePixels: 8000000 }, ctx: document.createElement('canvas').getContext('2d'), epoch: 1 });
      const rows = [...document.querySelectorAll('[data-kirvo-overlay-bridge-staging] canvas.bridge-meter')].map((c) => [c.width, c.height]);
      Object.defineProperty(HTMLCanvasElement.prototype, 'width', d);
      return { status: out.status, reason: out.reason, pixels: out.pixels, allocated, rows, state: B.state() };
    });
    assert.deepEqual([got.status, got.reason, got.pixels], ['invalid', 'bridge-memory-budget-exceeded', 0]);
    assert.equal(got.rows.length, 8);
    assert.equal(got.allocated, 0, 'no row canvas was given a bitmap');
    assert.ok(got.rows.every(([w, h]) => w === 0 && h === 0));
    assert.deepEqual(page.errors, []);
    await page.close();
  });
});
