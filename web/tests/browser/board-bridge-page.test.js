'use strict';
// The multi-meter bridge card on the full page in Chromium: demo stems added from its toolbar,
// reordering and removing columns, the settings window while following the main meter, and room
// sources behind the fake application host (a full card, a source that stops advancing).
const test = require('node:test');
const assert = require('node:assert/strict');
const { openBrowser, browserMissing } = require('../helpers/browser.js');
const { HANG_MS, holdClock } = require('../helpers/page-snippets.js');
const { installAppHost, stepClock } = require('../helpers/fake-app-host.js');
const { krav } = require('../helpers/krav.js');

const missing = browserMissing();
if (missing) console.log(`skipping the bridge card page tests: ${missing}`);

const VIEWPORT = { width: 1400, height: 900 };
const STEMS = ['kirvo:demo:dialog', 'kirvo:demo:music', 'kirvo:demo:fx'];
const shared = (id) => `kirvo:connect:shared|s|${id}`;

function card(id, kind, rect, extra = {}) {
  return { id, kind, base: true, enabled: true, sourceId: 'own', settings: {}, layouts: { landscape: rect, portrait: null }, z: 1, ...extra };
}

function boardDoc(cards) {
  return { schema: 'kirvo-meter-board', version: 1, role: 'analyzer', cards, shared: {}, activePreset: 'Default', orientations: { landscape: { width: 1, height: 1 }, portrait: null }, currentOrientation: 'landscape' };
}

const row = (uid, extra = {}) => ({ uid, label: '', clps: false, scale: 'AUTO', colour: 'Theme', m01: {}, ...extra });

/** uid, class, name text, name child elements and status of every column. */
const columns = (page) => page.evaluate(() => [...document.querySelectorAll('.board-card[data-id="b1"] .bridge-column')].map((c) => ({
  uid: c.getAttribute('data-bridge-uid'),
  offline: c.classList.contains('is-offline'),
  name: c.querySelector('.bridge-name').textContent,
  nameElements: c.querySelector('.bridge-name').children.length,
  status: c.querySelector('.bridge-status').textContent
})));

const settings = (page) => page.evaluate(() => JSON.parse(JSON.stringify(KM.ws.board._model().get('b1').settings)));

async function until(what, fn, timeoutMs = HANG_MS) {
  const end = Date.now() + timeoutMs;
  let last;
  while (Date.now() < end) {
    last = await fn();
    if (last.ok) return last;
    await new Promise((r) => setTimeout(r, 50));
  }
  assert.fail(`${what}: ${JSON.stringify(last)}`);
}

test('the bridge card in Chromium', { skip: missing || false, timeout: 540000 }, async (t) => {
  const browser = await openBrowser();
  t.after(() => browser.close());

  await t.test('with the demo playing: three stems added become moving DEMO columns; reorder, remove, follow and text-only labels', async () => {
    const page = await browser.page('/__harness__.html', { viewport: VIEWPORT });
    const stored = JSON.stringify(boardDoc([
      card('m1', 'meterView', { x: 0.01, y: 0.72, width: 0.3, height: 0.27 }),
      card('b1', 'bridge', { x: 0.01, y: 0.01, width: 0.98, height: 0.7 })
    ]));
    await page.addInitScript((doc) => localStorage.setItem('kirvo-meter-board-v1', doc), stored);
    await page.goto(browser.url + '/');
    await page.waitForFunction(() => !!(window.KM && window.KM.ui));
    await page.evaluate(() => KM.ui.setWorkspace('board', false));
    const empty = await page.locator('.board-card[data-id="b1"] .bridge-empty').textContent();
    assert.equal(empty, 'Choose a live Zadudiv source, then Add it to this Bridge.');
    assert.equal(await page.evaluate(() => KM.audio.toggleDemo()), true);
    for (const uid of STEMS) {
      await page.locator('.board-card[data-id="b1"] [data-bridge-select]').selectOption(uid);
      await page.locator('.board-card[data-id="b1"] [data-bridge-action="add"]').click();
    }
    const live = await until('three DEMO columns', async () => {
      const c = await columns(page);
      return { ok: c.length === 3 && c.every((x) => x.status === 'DEMO' && !x.offline), c };
    });
    assert.deepEqual(live.c.map((x) => x.uid), STEMS);
    assert.equal((await settings(page)).selectedSource, STEMS[2], 'the last added source is selected');
    const pixels = () => page.evaluate(() => {
      const cv = document.querySelector('.bridge-column[data-bridge-uid="kirvo:demo:music"] canvas');
      const d = cv.getContext('2d').getImageData(0, 0, cv.width, cv.height).data;
      let h = 0;
      for (let i = 0; i < d.length; i += 7) h = (h * 31 + d[i]) >>> 0;
      return h;
    });
    const first = await pixels();
    await until('the meter moves', async () => ({ ok: (await pixels()) !== first }));

    // Labels are text; ← → and dragging reorder.
    await page.evaluate(() => {
      const s = JSON.parse(JSON.stringify(KM.ws.board._model().get('b1').settings));
      s.sources[0].label = '<b>x</b>';
      KM.ws.board.updateCardSettings('b1', { sources: s.sources });
    });
    const named = await until('the label shows', async () => {
      const c = await columns(page);
      return { ok: c[0] && c[0].name === '<b>x</b>', c };
    });
    assert.equal(named.c[0].nameElements, 0, 'no markup is parsed');
    const order = async () => (await settings(page)).sources.map((r) => r.uid);
    await page.locator(`.bridge-column[data-bridge-uid="${STEMS[0]}"] [data-bridge-action="right"]`).click();
    assert.deepEqual(await order(), [STEMS[1], STEMS[0], STEMS[2]]);
    await page.locator(`.bridge-column[data-bridge-uid="${STEMS[0]}"] [data-bridge-action="left"]`).click();
    assert.deepEqual(await order(), STEMS);
    assert.equal(await page.locator(`.bridge-column[data-bridge-uid="${STEMS[0]}"] [data-bridge-action="left"]`).isDisabled(), true);
    await page.locator(`.bridge-column[data-bridge-uid="${STEMS[2]}"] .bridge-name`).dragTo(page.locator(`.bridge-column[data-bridge-uid="${STEMS[0]}"] .bridge-name`));
    assert.deepEqual(await order(), [STEMS[2], STEMS[0], STEMS[1]]);

    // Removing the selected source selects the first remaining one.
    await page.locator(`.bridge-column[data-bridge-uid="${STEMS[2]}"] [data-bridge-action="remove"]`).click();
    const after = await settings(page);
    assert.deepEqual(after.sources.map((r) => r.uid), [STEMS[0], STEMS[1]]);
    assert.equal(after.selectedSource, STEMS[0]);
    await until('two columns', async () => ({ ok: (await columns(page)).length === 2 }));

    // Following the main meter disables every peak meter control in the settings window.
    await page.evaluate(() => KM.ws.board.updateCardSettings('b1', { followMain: true }));
    await page.locator('.board-card[data-id="b1"] [data-action="gear"]').click();
    const gear = await page.evaluate(() => {
      const keys = ['scaleFloor', 'reference', 'kSystem', 'scalePreset', 'orientation', 'rmsColour'];
      return { m01: keys.map((k) => document.querySelector(`[data-key="${k}"]`)).map((e) => e && e.disabled), follow: document.querySelector('[data-key="followMain"]').disabled, label: !!document.querySelector('[data-key="label"]') };
    });
    assert.deepEqual(gear, { m01: [true, true, true, true, true, true], follow: false, label: true });
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  await t.test('room sources: Add is disabled at 16 rows; a source that repeats one packet turns OFFLINE and grey after 3 s', async () => {
    const page = await browser.page('/__harness__.html', { viewport: VIEWPORT });
    await page.clock.install({ time: 0 });
    await installAppHost(page);
    const rows = Array.from({ length: 16 }, (_, i) => row(shared('src' + i)));
    rows[0].label = 'Kick';
    const stored = JSON.stringify(boardDoc([card('b1', 'bridge', { x: 0.01, y: 0.01, width: 0.98, height: 0.98 }, { settings: { sources: rows } })]));
    await page.addInitScript((doc) => localStorage.setItem('kirvo-meter-board-v1', doc), stored);
    const url = `kirvo-connect://pcm/analysis-4096.bin?uid=${encodeURIComponent(shared('src0'))}`;
    const bytes = Array.from(krav({ Uint8Array, DataView }, { actualFrames: 4096, sampleStart: 1000, labels: ['L', 'R'], samples: new Array(8192).fill(0.25) }));
    await page.goto(browser.url + '/');
    await page.waitForFunction(() => !!(window.KM && window.KM.ui));
    // From here the page's time moves only with the test's steps, however slow the machine.
    await holdClock(page);
    await page.evaluate(({ u, b }) => {
      __fakeApp.serve(u, b);
      const inventory = Array.from({ length: 17 }, (_, i) => ({ deviceId: `kirvo:connect:shared|s|src${i}`, label: `Source ${i} \u00b7 2 ch`, channels: 2, kind: 'rerovev' }));
      KM.audio.listRerovevSources = () => Promise.resolve(inventory);
      KM.ui.setWorkspace('board', false);
    }, { u: url, b: bytes });
    await stepClock(page, 2000, 50);
    const early = await columns(page);
    assert.equal(early.length, 16);
    assert.equal(early[0].status, 'LIVE');
    assert.equal(early[0].name, 'Kick');
    assert.equal(early[1].status, 'SOURCE UNAVAILABLE', 'an unserved source');
    const toolbar = await page.evaluate(() => ({
      options: [...document.querySelectorAll('[data-bridge-select] option')].map((o) => o.textContent),
      add: document.querySelector('[data-bridge-action="add"]').disabled
    }));
    assert.deepEqual(toolbar, { options: ['Choose Zadudiv source\u2026', '1. Source 16 \u00b7 2 ch'], add: true });
    await stepClock(page, 2000, 50);
    const late = await columns(page);
    assert.equal(late[0].status, 'OFFLINE');
    assert.equal(late[0].offline, true);
    // Never more than one read in flight per row, at least 100 ms apart.
    const gaps = await page.evaluate((u) => {
      const at = __fakeApp.fetched.filter((f) => f.url === u).map((f) => f.at);
      return at.slice(1).map((v, i) => v - at[i]);
    }, url);
    assert.ok(gaps.length >= 10 && gaps.every((g) => g >= 99), JSON.stringify(gaps));
    await page.close();
  });
});
