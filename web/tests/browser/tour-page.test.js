'use strict';
// The tutorial in Chromium: action steps stepped over while a signal runs, centred steps without
// a target, Escape, the automatic starts and where the tour never starts.
const test = require('node:test');
const assert = require('node:assert/strict');
const { openBrowser, browserMissing } = require('../helpers/browser.js');
const { installPluginHost } = require('../helpers/fake-plugin-host.js');

const missing = browserMissing();
if (missing) console.log(`skipping the tutorial tests: ${missing}`);

const VIEWPORT = { width: 1280, height: 800 };

/** The meter page at `query` with `seed` in storage; `clock` installs the fake clock first. */
async function tourPage(browser, { query = '', seed = {}, clock = false, install = null } = {}) {
  const page = await browser.page('/manual.html', { viewport: VIEWPORT, tour: true });
  if (install) await install(page);
  await page.evaluate((s) => {
    localStorage.clear();
    for (const [k, v] of Object.entries(s)) localStorage.setItem(k, v);
  }, seed);
  if (clock) await page.clock.install();
  await page.goto(browser.url + '/' + query);
  await page.waitForFunction(() => !!(window.KM && window.KM.tour && window.KM.ui));
  return page;
}

const tourState = (page) => page.evaluate(() => ({
  active: KM.tour.active, chapter: KM.tour.chapter, step: KM.tour.step,
  mode: document.querySelector('.tour') && document.querySelector('.tour').getAttribute('data-mode'),
  hand: !!document.querySelector('.tour-hand') && getComputedStyle(document.querySelector('.tour-hand')).display !== 'none',
  stored: JSON.parse(localStorage.getItem('kirvo-meter-tour-v2') || 'null')
}));

const DONE_BASICS = { 'kirvo-meter-tour-v2': '{"done":{"basics":true}}' };

test('the tutorial in Chromium', { skip: missing || false, timeout: 720000 }, async (t) => {
  const browser = await openBrowser();
  t.after(() => browser.close());

  await t.test('while a signal plays Quick start skips "Start a signal", forwards and back', async () => {
    const page = await tourPage(browser, { seed: DONE_BASICS });
    const started = await page.evaluate(async () => {
      if (!(await KM.audio.toggleDemo())) return false;
      KM.tour.start('basics', 1);
      return true;
    });
    assert.equal(started, true, 'the demo plays');
    assert.equal((await tourState(page)).step, 'source', 'started on the satisfied step: stepped over');
    await page.keyboard.press('ArrowLeft');
    assert.equal((await tourState(page)).step, 'welcome', 'back from "source" skips it too');
    await page.keyboard.press('ArrowRight');
    assert.equal((await tourState(page)).step, 'source', 'and so does forward');
    assert.deepEqual(page.errors.filter((e) => !/status of 404/.test(e)), []);
    await page.close();
  });

  await t.test('an action step moves on when a signal starts; Escape ends the chapter as done', async () => {
    const page = await tourPage(browser, { seed: DONE_BASICS });
    await page.evaluate(() => KM.tour.start('basics', 1));
    const waiting = await page.evaluate(() => ({ hint: !document.querySelector('.tour-hint').hidden, next: document.querySelector('.tour-next').textContent }));
    assert.deepEqual(waiting, { hint: true, next: 'Skip this step' });
    await page.evaluate(() => KM.audio.toggleDemo());
    await page.waitForFunction(() => KM.tour.step === 'source');
    await page.evaluate(() => { localStorage.setItem('kirvo-meter-tour-v2', '{"done":{},"keep":1}'); });
    await page.keyboard.press('Escape');
    const after = await tourState(page);
    assert.equal(after.active, false);
    assert.deepEqual(after.stored, { done: { basics: true }, keep: 1, chapter: 'basics', index: 0 });
    assert.equal(await page.evaluate(() => document.querySelector('.tour').hidden), true);
    await page.close();
  });

  await t.test('a Board step without its card is centred without a hand', async () => {
    const page = await tourPage(browser, { seed: DONE_BASICS });
    await page.evaluate(() => {
      KM.ws.board._model().clear();
      KM.ws.board._sync();
      KM.tour.start('board', 2);
    });
    const got = await tourState(page);
    assert.deepEqual([got.step, got.mode, got.hand], ['card', 'centred', false]);
    await page.evaluate(() => KM.tour.start('basics', 9));
    const spot = await tourState(page);
    assert.deepEqual([spot.step, spot.mode, spot.hand], ['settings', 'spot', true]);
    const line = await page.evaluate(() => document.querySelector('.tour-step').textContent);
    assert.equal(line, 'Quick start · 10 of 10');
    await page.close();
  });

  await t.test('a v1 record makes the first Board visit start "Your Board"; Quick start starts by itself', async () => {
    const page = await tourPage(browser, { seed: { 'kirvo-meter-tour-v1': '{"done":true}' }, clock: true });
    await page.clock.runFor(2000);
    assert.equal((await tourState(page)).active, false, 'Quick start counts as done');
    await page.evaluate(() => KM.ui.setWorkspace('board', false));
    await page.clock.runFor(500);
    const got = await tourState(page);
    assert.deepEqual([got.active, got.chapter, got.step], [true, 'board', 'board']);
    await page.close();

    const fresh = await tourPage(browser, { clock: true });
    await fresh.clock.runFor(1500);
    assert.deepEqual(Object.values(await fresh.evaluate(() => ({ a: KM.tour.active, c: KM.tour.chapter }))), [true, 'basics']);
    await fresh.close();
  });

  await t.test('no tour in the plug-in or with ?present', async () => {
    for (const options of [{ install: (p) => installPluginHost(p) }, { query: '?present' }]) {
      const page = await tourPage(browser, { clock: true, ...options });
      await page.clock.runFor(3000);
      await page.evaluate(() => KM.ui.setWorkspace('board', false));
      await page.clock.runFor(1000);
      assert.equal((await tourState(page)).active, false, JSON.stringify(Object.keys(options)));
      await page.close();
    }
  });

  await t.test('the chooser offers every chapter and starts the chosen one', async () => {
    const page = await tourPage(browser, { seed: DONE_BASICS });
    await page.evaluate(() => { KM.ui.openPopover('settings'); document.getElementById('btn-tour').click(); });
    const menu = await page.evaluate(() => ({
      line: document.querySelector('.tour-step').textContent,
      choices: [...document.querySelectorAll('.tour-choice')].map((b) => b.textContent),
      back: document.querySelector('.tour-back').hidden,
      next: document.querySelector('.tour-next').textContent
    }));
    assert.deepEqual(menu, { line: 'Tutorial', choices: ['Quick start2 min', 'Your Board2 min', 'Meter your DAW1 min'], back: true, next: 'Close' });
    await page.click('.tour-choice >> nth=2');
    const got = await tourState(page);
    assert.deepEqual([got.chapter, got.step], ['daw', 'connect']);
    await page.close();
  });
});
