'use strict';
// The Timeline and Loudness clock cards on the full page in Chromium, over an injected history:
// panning stops at the oldest second, LIVE returns and hides, the overview's ends, the divider's
// keys; the clock's trace where the angle rule puts it, a curve change emptying the dial and the
// gear's Cancel bringing it back; on the plug-in host, the selected 100 ms rows on the dial and
// "Clear clock history" cutting at their capture frontier.
const test = require('node:test');
const assert = require('node:assert/strict');
const { openBrowser, browserMissing } = require('../helpers/browser.js');
const { installPluginHost } = require('../helpers/fake-plugin-host.js');
const { holdClock } = require('../helpers/page-snippets.js');

const missing = browserMissing();
if (missing) console.log(`skipping the Timeline and clock card page tests: ${missing}`);

const VIEWPORT = { width: 1400, height: 900 };
const HISTORY_S = 600;

function card(id, kind, rect, settings = {}) {
  return { id, kind, base: true, enabled: true, sourceId: 'own', settings, layouts: { landscape: rect, portrait: null }, z: 1 };
}

function stored(cards = [card('t', 'timeline', { x: 0, y: 0, width: 0.55, height: 0.7 }), card('k', 'loudnessClock', { x: 0.56, y: 0, width: 0.44, height: 0.9 })]) {
  return JSON.stringify({
    schema: 'kirvo-meter-board', version: 1, role: 'analyzer', activePreset: 'Default', shared: {}, currentOrientation: 'landscape',
    orientations: { landscape: { width: 1, height: 1 }, portrait: null }, cards
  });
}

// Pixels of the clock's trace (the pass colour) in card `id`, and whether the trace passes near
// each probe [phase of a turn from 12 o'clock, LUFS] (the default range: −60 at the centre, −17 on the rim).
function clockProbe(page, id, probes) {
  return page.evaluate(([cardId, list]) => {
    const canvas = document.querySelector(`.board-card[data-id="${cardId}"] .board-canvas-plot`);
    const c = canvas.getContext('2d');
    const dpr = canvas.width / canvas.clientWidth;
    const lay = KM.boardClock.layout(canvas.clientWidth, canvas.clientHeight, KM.boardClock.measurer(c), { target: -23, headroom: 6, floor: -60 }, { revolution: 60 });
    const data = c.getImageData(0, 0, canvas.width, canvas.height).data;
    const magenta = (i) => data[i] > 120 && data[i + 1] < 90 && data[i + 2] > 120;
    const traced = (x, y) => {
      for (let dx = -2; dx <= 2; dx++) {
        for (let dy = -2; dy <= 2; dy++) {
          if (magenta((Math.round((y + dy) * dpr) * canvas.width + Math.round((x + dx) * dpr)) * 4)) return true;
        }
      }
      return false;
    };
    let count = 0;
    for (let i = 0; i < data.length; i += 4) if (magenta(i)) count++;
    const hits = list.map(([phase, v]) => {
      const r = lay.R * (Math.min(-17, Math.max(-60, v)) + 60) / 43;
      const a = -Math.PI / 2 + phase * 2 * Math.PI;
      return traced(lay.cx + Math.cos(a) * r, lay.cy + Math.sin(a) * r);
    });
    return { count, hits };
  }, [id, probes]);
}

// In the page: the engine idle, a live state of its own with 600 s in the 1 Hz ring and 30 s of
// 10 Hz values rising from −50 to −14 LUFS; the theme's pass colour made unmistakable.
function inject(seconds) {
  const cap = 86400;
  const sMax = new Float64Array(cap).fill(NaN);
  const mMax = new Float64Array(cap).fill(NaN);
  for (let i = 0; i < seconds; i++) { sMax[i] = -30 + 10 * Math.sin(i / 40); mMax[i] = sMax[i]; }
  const rising = Array.from({ length: 300 }, (_, i) => -50 + 36 * i / 299);
  KM.live = Object.assign({}, KM.live, {
    engine: 'audioworklet', source: { kind: 'file', name: 'rising.wav' }, labels: ['L', 'R'], measureChannels: 2, sr: 48000,
    target: Object.assign({}, KM.live.target, { lufs: -23 }), meteringClockMode: 'free-run', res: Object.assign({}, KM.live.res, { m: -20, s: -20 }),
    long: { n: seconds, cap, head: seconds, sMax, mMax }, hist: { s: rising, m: rising.map((v) => v - 1), lv: null, flags: [], total: rising.length }
  });
  KM.theme.T.pass = '#ff00ff';
}

test('the Timeline and Loudness clock cards in Chromium', { skip: missing || false, timeout: 540000 }, async (t) => {
  const browser = await openBrowser();
  t.after(() => browser.close());
  const page = await browser.page('/__harness__.html', { viewport: VIEWPORT });
  await page.addInitScript((doc) => localStorage.setItem('kirvo-meter-board-v1', doc), stored());
  await page.goto(browser.url + '/');
  await page.waitForFunction(() => !!(window.KM && window.KM.ui && KM.ws && KM.ws.board));
  await page.evaluate(inject, HISTORY_S);
  await page.evaluate(() => KM.ui.setWorkspace('board', false));
  // The idle page draws seldom: a frame of the Board on demand.
  const frame = () => page.evaluate(() => KM.ws.board.draw(performance.now()));
  await frame();
  const offset = () => page.evaluate(() => KM.boardTimelineGestures._offset('t'));
  const live = page.locator('.board-card[data-id="t"] [data-timeline-live]');
  const state = () => page.evaluate(() => {
    const el = document.querySelector('.board-card[data-id="t"]');
    return { live: !el.querySelector('[data-timeline-live]').hidden, dist: el.getAttribute('data-timeline-distribution'), history: el.getAttribute('data-timeline-history'), width: el.style.getPropertyValue('--timeline-dist-width') };
  });

  await t.test('dragging pans back to the oldest second and stops; LIVE returns to now and hides', async () => {
    assert.deepEqual(await state(), { live: false, dist: 'on', history: 'on', width: '24%' });
    const plot = await page.locator('.board-card[data-id="t"] .card-plot').boundingBox();
    const y = plot.y + plot.height / 2;
    await page.mouse.move(plot.x + 20, y);
    await page.mouse.down();
    await page.mouse.move(plot.x + plot.width - 20, y, { steps: 4 });
    await page.mouse.up();
    await frame();
    assert.equal((await state()).live, true);
    // Far past the oldest second (one plot width is a window; 540 s is the most): more drags stop there.
    for (let k = 0; k < 12; k++) {
      await page.mouse.move(plot.x + 20, y);
      await page.mouse.down();
      await page.mouse.move(plot.x + plot.width - 20, y, { steps: 2 });
      await page.mouse.up();
    }
    await frame();
    assert.equal(await offset(), HISTORY_S - 60);
    await live.click();
    await frame();
    assert.equal((await state()).live, false);
    assert.equal(await offset(), 0);
  });

  await t.test('a press at the overview\'s left end selects the oldest window, at its right end the newest', async () => {
    const ov = await page.locator('.board-card[data-id="t"] .board-overview').boundingBox();
    await page.mouse.click(ov.x + 10, ov.y + ov.height / 2);
    await frame();
    assert.equal(await offset(), HISTORY_S - 60);
    await page.mouse.click(ov.x + ov.width - 2, ov.y + ov.height / 2);
    await frame();
    assert.equal(await offset(), 0);
    assert.equal((await state()).live, false, JSON.stringify(await state()));
  });

  await t.test('the divider: arrow keys step the width and save it', async () => {
    await page.locator('.board-card[data-id="t"] [data-timeline-divider]').focus();
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.press('ArrowLeft');
    await frame();
    const saved = await page.evaluate(() => KM.ws.board._model().get('t').settings.distributionWidth);
    assert.equal(saved, 0.26);
    assert.equal((await state()).width, '26%');
    assert.equal(await page.evaluate(() => document.activeElement.hasAttribute('data-timeline-divider')), true);
    assert.equal(await page.evaluate(() => KM.ws.board._model().get('t').rect.x), 0, 'the card did not move');
  });

  // Index i of 600 per turn at (i mod 600) / 600 of a turn from 12 o'clock; −23 LUFS (pass) is index 224.
  const v = (i) => -50 + 36 * i / 299;
  const probe = async () => {
    const p = await clockProbe(page, 'k', [[224 / 600, v(224)], [1 - 224 / 600, v(224)], [224 / 600, -40]]);
    return { count: p.count, atPass: p.hits[0], mirrored: p.hits[1], otherRadius: p.hits[2] };
  };

  await t.test('the dial paints each value where the angle rule puts it', async () => {
    await frame();
    const p = await probe();
    assert.ok(p.count > 20, `trace pixels ${p.count}`);
    assert.deepEqual([p.atPass, p.mirrored, p.otherRadius], [true, false, false]);
  });

  await t.test('a curve change empties the dial; Cancel in the gear brings the history back', async () => {
    await page.locator('.board-card[data-id="k"] [data-action="gear"]').click();
    await page.locator('.gear-modal select[data-key="curve"]').selectOption('m');
    await frame();
    assert.equal((await probe()).count, 0);
    await page.keyboard.press('Escape');
    await frame();
    const back = await probe();
    assert.ok(back.count > 20 && back.atPass, `trace pixels ${back.count}`);
    assert.deepEqual(page.errors, []);
  });
});

// In the plug-in page (no programme editor answers, so no host clock context): the selected 100 ms
// rows of live generation "9" from capture 0, rising from −50 to −14 LUFS over 300 rows and then
// at −23 LUFS (pass).
function injectSelected(hops) {
  const HOP = 4800;
  const rows = [];
  for (let k = 0; k < hops; k++) {
    const v = k < 300 ? -50 + 36 * k / 299 : -23;
    rows.push({
      ordinal: String(k), epoch: '1', sequence: String(k), captureBegin: String(k * HOP), captureEnd: String((k + 1) * HOP), m: v - 1, s: v, tp: null, rms: null,
      hasM: true, hasS: true, hasTp: false, hasRms: false, hasRun: true, hasHold: false, gap: false, deleted: false
    });
  }
  const source = 'kirvo:plugin:1';
  Object.assign(KM.live, {
    measureChannels: 2, target: Object.assign({}, KM.live.target, { lufs: -23 }), res: Object.assign({}, KM.live.res, { m: -20 }),
    programmeArchive: { sourceId: source, archiveEpoch: '4', liveGeneration: '9', segments: [] },
    programmeSelectedShort: { scope: 'selected-short', sourceId: source, archiveEpoch: '4', liveGeneration: '9', sampleRate: 48000, captureLast: String(hops * HOP), rows, n: hops }
  });
  KM.theme.T.pass = '#ff00ff';
}

test('the Loudness clock on the plug-in host: the selected 100 ms rows and a clear at their frontier', { skip: missing || false, timeout: 360000 }, async () => {
  const browser = await openBrowser();
  try {
    const page = await browser.page('/__harness__.html', { viewport: VIEWPORT });
    await installPluginHost(page, { host: { labels: ['L', 'R'], channels: 2, sampleRate: 48000, wrapper: 'VST3', host: 'Test' } });
    await page.addInitScript((doc) => localStorage.setItem('kirvo-meter-board-v1', doc), stored([card('k', 'loudnessClock', { x: 0, y: 0, width: 0.5, height: 0.9 })]));
    // The page's time stands still once it is up: its unanswered archive requests never time out
    // over the injected state, and its own frames never come between the test's, however slow
    // the machine.
    await page.clock.install();
    await page.goto(browser.url + '/');
    await page.waitForFunction(() => !!(window.KM && window.KM.ui && KM.ws && KM.ws.board && KM.live.engine === 'host'));
    await holdClock(page);
    await page.evaluate(() => KM.ui.setWorkspace('board', false));
    const frame = (hops) => page.evaluate((n) => { injectSelected(n); KM.ws.board.draw(performance.now()); }, hops);
    await page.evaluate(`window.injectSelected = ${injectSelected.toString()}`);
    await frame(300);
    // Row k ends at (k + 1) hops: (k + 1) / 600 of a turn; −23 LUFS is row 224.
    const rising = await clockProbe(page, 'k', [[225 / 600, -50 + 36 * 224 / 299], [1 - 225 / 600, -50 + 36 * 224 / 299]]);
    assert.ok(rising.count > 20, `trace pixels ${rising.count}`);
    assert.deepEqual(rising.hits, [true, false]);

    await page.locator('.board-card[data-id="k"] [data-action="gear"]').click();
    await page.locator('.gear-modal button[data-action="clearClock"]').click();
    await page.keyboard.press('Escape');
    await frame(300);
    assert.equal((await clockProbe(page, 'k', [])).count, 0, 'cleared: nothing before the frontier');
    // 30 rows later the dial paints them from 12 o'clock, at −23 LUFS.
    await frame(330);
    const after = await clockProbe(page, 'k', [[15 / 600, -23], [255 / 600, -23], [225 / 600, -50 + 36 * 224 / 299]]);
    assert.ok(after.count > 5, `trace pixels ${after.count}`);
    assert.deepEqual(after.hits, [true, false, false]);
    // The fake host serves no resources: only those refusals may show.
    assert.deepEqual(page.errors.filter((e) => !e.startsWith('Failed to load resource')), []);
  } finally {
    await browser.close();
  }
});
