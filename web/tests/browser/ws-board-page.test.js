'use strict';
// The Board workspace on the full page in Chromium: a stored Board, real mouse gestures with
// snapping, the logical canvas, the gear's transaction and the Module menu.
const test = require('node:test');
const assert = require('node:assert/strict');
const { openBrowser, browserMissing } = require('../helpers/browser.js');
const { boardViewsHookScript } = require('../helpers/board-views-hook.js');

const missing = browserMissing();
if (missing) console.log(`skipping the Board workspace page tests: ${missing}`);

const KEY = 'kirvo-meter-board-v1';
const VIEWPORT = { width: 1400, height: 900 };

function card(id, kind, rect, extra = {}) {
  return { id, kind, base: true, enabled: true, sourceId: 'own', settings: {}, layouts: { landscape: rect, portrait: null }, z: 1, ...extra };
}

function boardDoc(cards, shared = {}) {
  return { schema: 'kirvo-meter-board', version: 1, role: 'analyzer', cards, shared, activePreset: 'Default', orientations: { landscape: { width: 1, height: 1 }, portrait: null }, currentOrientation: 'landscape' };
}

// Before the page's scripts: the stored Board, a count of its writes and, in place of the page's own
// "meters" view, a test kind with a small known minimum, one setting and the shared loudness target
// (without `testKind`, "meters" stays unregistered: the page's own registration is ignored).
function seed({ stored, testKind }) {
  if (stored !== undefined) localStorage.setItem('kirvo-meter-board-v1', stored);
  else localStorage.removeItem('kirvo-meter-board-v1');
  window.__boardWrites = 0;
  const setItem = Storage.prototype.setItem;
  Storage.prototype.setItem = function (key, value) {
    if (key === 'kirvo-meter-board-v1') window.__boardWrites += 1;
    return setItem.call(this, key, value);
  };
  // Registered the moment the registry is published, before the workspace reads the kinds.
  window.__onBoardViews.push((V) => {
    const own = V.register;
    V.register = (kind, definition) => (kind === 'meters' ? V.get('meters') : own(kind, definition));
    V.registerForTest = own;
    if (testKind) own('meters', testDefinition);
  });
  const testDefinition = {
    label: 'Test meters',
    defaults: { gain: 1 },
    settingsControls: [
      { key: 'gain', label: 'Gain', type: 'range', min: 0, max: 4, step: 1 },
      { key: 'loudnessTarget', label: 'Target \u00b7 LUFS', type: 'range', min: -36, max: -9, step: 1, scope: 'board' }
    ],
    sharedDefaults: { loudnessTarget: -23 },
    validateSettings: (c, p) => { if (p.gain !== undefined && p.gain > 3) throw new Error('Gain too high'); },
    minimumMetadata: () => ({ status: 'known', missing: [], baseMinPx: { w: 40, h: 40 }, body: [{ id: 'b', minW: 20, minH: 20 }], metadata: { status: 'known', missing: [], revision: 'fixed' } }),
    draw: () => {}
  };
}

test('the Board workspace in Chromium', { skip: missing || false, timeout: 540000 }, async (t) => {
  const browser = await openBrowser();
  t.after(() => browser.close());

  async function board(options) {
    const page = await browser.page('/__harness__.html', { viewport: VIEWPORT });
    await page.addInitScript(boardViewsHookScript);
    await page.addInitScript(seed, options);
    await page.goto(browser.url + '/');
    await page.waitForFunction(() => !!(window.KM && window.KM.ui));
    await page.evaluate(() => KM.ui.setWorkspace('board', false));
    page.on('dialog', (d) => { page.dialogs = (page.dialogs || []).concat(d.message()); d.accept(); });
    return page;
  }

  const cardsOf = (page) => page.evaluate(() => KM.ws.board._model().list().map((c) => ({ id: c.id, kind: c.kind, rect: c.rect })));
  const canvasBox = (page) => page.evaluate(() => {
    const r = document.querySelector('.board-canvas').getBoundingClientRect();
    const st = KM.ws.board._state();
    return { left: r.left, top: r.top, w: st.canvas.w, h: st.canvas.h };
  });

  async function drag(page, selector, dx, dy, options = {}) {
    await page.locator(selector).scrollIntoViewIfNeeded();
    const box = await page.locator(selector).boundingBox();
    const x = box.x + (options.atX !== undefined ? options.atX : 6);
    const y = box.y + box.height / 2;
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x + dx / 2, y + dy / 2, { steps: 3 });
    await page.mouse.move(x + dx, y + dy, { steps: 3 });
    if (options.escape) await page.keyboard.press('Escape');
    await page.mouse.up();
  }

  // The tests below start from no cards rather than the factory Board.
  async function emptyBoard(page) {
    await page.evaluate(() => {
      KM.ws.board._model().clear();
      KM.ws.board._sync();
    });
  }

  await t.test('a stored card of an unregistered kind is dropped; bad storage gives the factory Board', async () => {
    const stored = JSON.stringify(boardDoc([
      card('h', 'health', { x: 0.1, y: 0.1, width: 0.3, height: 0.5 }),
      card('m', 'meters', { x: 0.5, y: 0.1, width: 0.3, height: 0.5 }, { z: 2 })
    ]));
    const page = await board({ stored });
    assert.deepEqual((await cardsOf(page)).map((c) => c.id), ['h']);
    assert.equal(await page.locator('.board-card[data-kind="health"]').count(), 1);
    assert.equal(await page.locator('.board-empty-note').isHidden(), true);
    // A kind the model does not know fails the whole document: the browser's factory Board is used.
    const other = await board({ stored: JSON.stringify(boardDoc([card('x', 'nope', { x: 0, y: 0, width: 0.5, height: 0.5 }), card('h', 'health', { x: 0.5, y: 0, width: 0.5, height: 0.5 })])) });
    const factoryKinds = await other.evaluate(() => KM.boardPresetsModel.factoryDocument(KM.boardViews, 'browser').cards.map((c) => c.kind));
    assert.ok(factoryKinds.includes('vectorscope') && !factoryKinds.includes('health'));
    assert.deepEqual((await cardsOf(other)).map((c) => c.kind), factoryKinds);
    await other.close();
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  await t.test('moving snaps to the Board edge and keeps the gap to a neighbour; Escape puts the card back; the keyboard', async () => {
    const stored = JSON.stringify(boardDoc([
      card('a', 'meters', { x: 0.3, y: 0.25, width: 0.2, height: 0.3 }),
      card('b', 'vectorscope', { x: 0.6, y: 0.1, width: 0.25, height: 0.5 }, { z: 2 })
    ]));
    const page = await board({ stored, testKind: true });
    const c = await canvasBox(page);
    assert.equal(c.w, await page.evaluate(() => KM.ws.board._state().surface.w), 'the canvas is the surface: nothing grew');
    const a = () => cardsOf(page).then((l) => l.find((e) => e.id === 'a').rect);

    // 5 px from the left edge sticks to it.
    let r = await a();
    await drag(page, '.board-card[data-id="a"] .card-title', -(r.x * c.w - 5), 0);
    assert.equal((await a()).x, 0);

    // Right edge 7 px left of the neighbour: 8 px gap.
    r = await a();
    const bLeft = 0.6 * c.w;
    await drag(page, '.board-card[data-id="a"] .card-title', bLeft - 7 - (r.x + r.width) * c.w, 0);
    r = await a();
    assert.ok(Math.abs((r.x + r.width) * c.w - (bLeft - 8)) < 0.01, `right edge ${(r.x + r.width) * c.w} vs ${bLeft - 8}`);
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute('data-id')), 'a', 'the card keeps the focus');

    const before = await a();
    await drag(page, '.board-card[data-id="a"] .card-title', 200, 100, { escape: true });
    assert.deepEqual(await a(), before);
    const left = await page.locator('.board-card[data-id="a"]').evaluate((e) => parseFloat(e.style.left));
    assert.ok(Math.abs(left - before.x * c.w) < 0.01, 'the element is back where it started');

    // The keyboard: arrows move by 4 px, Shift with an arrow resizes by 16 px, Delete removes.
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('Shift+ArrowDown');
    r = await a();
    assert.ok(Math.abs(r.x * c.w - (before.x * c.w + 4)) < 0.01 && Math.abs(r.height * c.h - (before.height * c.h + 16)) < 0.01, JSON.stringify(r));
    await page.keyboard.press('Delete');
    assert.deepEqual((await cardsOf(page)).map((e) => e.id), ['b']);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  await t.test('resizing stops at the minimum; a minimum wider than the room left keeps the size', async () => {
    const stored = JSON.stringify(boardDoc([
      card('v', 'vectorscope', { x: 0.1, y: 0.1, width: 0.4, height: 0.6 }),
      card('e', 'meters', { x: 0.955, y: 0.1, width: 0.045, height: 0.3 }, { z: 2 })
    ]));
    const page = await board({ stored, testKind: true });
    const c = await canvasBox(page);
    await drag(page, '.board-card[data-id="v"] .board-grip', -2000, -2000, { atX: 7 });
    const got = await page.evaluate(() => ({ rect: KM.ws.board._model().get('v').rect, min: KM.ws.board._minNormalised('v') }));
    const cell = c.w / 48;
    assert.ok(got.rect.width >= got.min.w - 1e-9 && got.rect.width * c.w < got.min.w * c.w + cell, `width ${got.rect.width * c.w} px, minimum ${got.min.w * c.w} px`);
    assert.ok(got.rect.height >= got.min.h - 1e-9, 'the height stops at the minimum too');

    const edge = await page.evaluate(() => KM.ws.board._model().get('e').rect);
    await drag(page, '.board-card[data-id="e"] .board-grip', -30, 0, { atX: 7 });
    assert.equal(await page.evaluate(() => KM.ws.board._model().get('e').rect.width), edge.width);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  await t.test('a card larger than its slot grows the canvas; past 8,192 px the status reads exhausted', async () => {
    const grown = JSON.stringify(boardDoc([card('v', 'vectorscope', { x: 0, y: 0, width: 0.1, height: 0.9 })]));
    const page = await board({ stored: grown });
    const st = await page.evaluate(() => {
      const s = document.getElementById('board-surface');
      return { state: KM.ws.board._state().canvas, scrolls: s.scrollWidth > s.clientWidth, status: s.getAttribute('data-solver-status') };
    });
    assert.ok(st.state.w >= 2020 && st.scrolls, `canvas ${st.state.w} px`);
    assert.equal(st.status, 'fit');
    await page.close();

    const tiny = JSON.stringify(boardDoc([card('v', 'vectorscope', { x: 0, y: 0, width: 0.01, height: 0.9 })]));
    const other = await board({ stored: tiny });
    const ex = await other.evaluate(() => ({
      canvas: KM.ws.board._state().canvas,
      status: document.getElementById('board-surface').getAttribute('data-solver-status'),
      unresolved: document.querySelector('.board-card[data-id="v"]').hasAttribute('data-unresolved-fit')
    }));
    assert.deepEqual([ex.canvas.w, ex.status, ex.unresolved], [8192, 'exhausted', true]);
    await other.close();
  });

  await t.test('gear Cancel restores target, setting and typography; Accept keeps them and saves once; a throwing view', async () => {
    const stored = JSON.stringify(boardDoc([card('m', 'meters', { x: 0.1, y: 0.1, width: 0.3, height: 0.4 }, { settings: { gain: 1 } })], { loudnessTarget: -23 }));
    const page = await board({ stored, testKind: true });
    const snapshot = () => page.evaluate(() => {
      const m = KM.ws.board._model();
      const c = m.get('m');
      return { target: m.shared.loudnessTarget, gain: c.settings.gain, typography: { ...c.typography }, writes: window.__boardWrites, open: KM.ws.board._state().gearOpen };
    });
    async function edit() {
      await page.click('.board-card[data-id="m"] [aria-label="Settings"]');
      assert.equal(await page.locator('#gear-modal').isVisible(), true);
      assert.equal(await page.locator('#gear-title').textContent(), 'Test meters settings');
      await page.locator('#gear-controls input[data-key="gain"]').fill('3');
      await page.locator('#gear-controls input[data-key="loudnessTarget"]').fill('-16');
      await page.locator('#gear-controls input[data-key="followGlobal"]').uncheck();
      await page.locator('#gear-controls input[data-key="labels"]').fill('150');
      const during = await snapshot();
      assert.deepEqual([during.gain, during.target, during.typography.followGlobal, during.typography.labels], [3, -16, false, 1.5], 'previewed live');
      assert.equal(await page.locator('#board-surface').evaluate((e) => e.inert), true, 'the surface is inert while the gear is open');
    }
    const start = await snapshot();
    await edit();
    await page.click('#gear-cancel');
    const cancelled = await snapshot();
    assert.deepEqual({ ...cancelled, writes: 0 }, { ...start, writes: 0 });
    assert.equal(cancelled.writes, start.writes, 'Cancel stores nothing');

    await edit();
    // Tab and Shift+Tab cycle inside the window.
    await page.focus('#gear-accept');
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.closest('#gear-controls') !== null), true, 'Tab from Accept wraps to the first control');
    await page.keyboard.press('Shift+Tab');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'gear-accept');
    await page.keyboard.press('Escape');
    assert.deepEqual({ ...(await snapshot()), writes: 0 }, { ...start, writes: 0 }, 'Escape cancels too');

    await edit();
    await page.click('#gear-accept');
    const accepted = await snapshot();
    assert.deepEqual([accepted.gain, accepted.target, accepted.typography.followGlobal, accepted.typography.labels, accepted.open], [3, -16, false, 1.5, false]);
    assert.equal(accepted.writes - start.writes, 1, 'Accept stores the Board once');
    const storedDoc = await page.evaluate((k) => JSON.parse(localStorage.getItem(k)), KEY);
    assert.equal(storedDoc.cards[0].settings.gain, 3);
    assert.equal(await page.locator('#board-surface').evaluate((e) => e.inert), false);

    // A value the view refuses is reported and changes nothing.
    await page.click('.board-card[data-id="m"] [aria-label="Settings"]');
    await page.locator('#gear-controls input[data-key="gain"]').fill('4');
    assert.deepEqual(page.dialogs, ['Gain too high']);
    assert.equal((await snapshot()).gain, 3);
    await page.click('.gear-backdrop', { position: { x: 5, y: 5 } });
    assert.equal((await snapshot()).open, false, 'a click on the backdrop cancels');
    assert.deepEqual(page.errors, []);

    // A view that throws shows "Render error" for its own card only.
    const failed = await page.evaluate(() => {
      const V = KM.boardViews;
      KM.ws.board.addKind('health');
      V.registerForTest('meters', Object.assign({}, V.get('meters'), { draw: () => { throw new Error('boom'); } }));
      KM.ws.board.draw(performance.now());
      return {
        error: document.querySelector('.board-card[data-id="m"]').getAttribute('data-render-error'),
        other: document.querySelector('.board-card[data-kind="health"]').hasAttribute('data-render-error')
      };
    });
    assert.deepEqual(failed, { error: 'boom', other: false });
    await page.close();
  });

  await t.test('the Module menu adds at the first free spot; a refused add is reported; Empty asks first', async () => {
    const page = await board({});
    await emptyBoard(page);
    await page.click('#board-add');
    await page.click('#board-add-menu [data-kind="health"]');
    await page.click('#board-add');
    await page.click('#board-add-menu [data-kind="health"]');
    let cards = await cardsOf(page);
    assert.equal(cards.length, 2);
    assert.deepEqual([cards[0].rect.x, cards[0].rect.y], [0.02, 0.02]);
    assert.ok(Math.abs(cards[1].rect.x - 0.28) < 1e-9, 'the second lands beside the first');
    await page.click('#board-add');
    await page.click('#board-add-menu [data-kind="vectorscope"]');
    assert.equal((await cardsOf(page)).length, 3);
    await page.click('#board-empty');
    assert.deepEqual(page.dialogs, ['Remove every card?']);
    assert.equal((await cardsOf(page)).length, 0);

    await page.evaluate(() => {
      const m = KM.ws.board._model();
      for (let i = 0; i < 64; i++) m.add('health', { base: i === 0, landscape: { x: 0, y: 0, width: 0.1, height: 0.1 } });
      KM.ws.board._sync();
    });
    const writes = await page.evaluate(() => window.__boardWrites);
    await page.click('#board-add');
    await page.click('#board-add-menu [data-kind="vectorscope"]');
    assert.deepEqual(page.dialogs.slice(1), ['card limit exceeded']);
    assert.equal((await cardsOf(page)).length, 64);
    assert.equal(await page.evaluate(() => window.__boardWrites), writes, 'a refused add stores nothing');
    await page.close();
  });

  await t.test('persisting answers false for a Board over 1 MiB and for a refused write', async () => {
    const page = await board({});
    await emptyBoard(page);
    const got = await page.evaluate(() => {
      const B = KM.ws.board;
      const out = { small: B.persist() };
      const setItem = Storage.prototype.setItem;
      Storage.prototype.setItem = () => { throw new Error('QuotaExceededError'); };
      out.refused = B.persist();
      // A settings update that cannot be stored puts the Board back and says so.
      const id = B._model().add('health').id;
      try {
        B.updateCardSettings(id, { note: 'x' });
        out.update = 'no error';
      } catch (err) {
        out.update = err.message;
      }
      out.kept = B._model().get(id).settings.note === undefined;
      Storage.prototype.setItem = setItem;
      out.updated = B.updateCardSettings(id, { note: 'y' }) && B._model().get(id).settings.note;
      B._model().remove(id);
      const big = {};
      for (let i = 0; i < 200; i++) big['k' + i] = 'x'.repeat(4000);
      B._model().add('health', { settings: big });
      B._model().add('health', { base: false, settings: big });
      out.large = B.persist();
      out.error = B._state().lastPersistError;
      out.stored = JSON.parse(localStorage.getItem(B.STORAGE_KEY)).cards.length;
      return out;
    });
    assert.deepEqual(got, { small: true, refused: false, update: 'Could not save Bridge settings', kept: true, updated: 'y', large: false, error: 'Board snapshot exceeds size bound', stored: 1 });
    await page.close();
  });
});
