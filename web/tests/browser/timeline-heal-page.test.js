'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const os = require('node:os');
const { openBrowser, browserMissing } = require('../helpers/browser.js');

const missing = browserMissing();
if (missing) console.log(`skipping the page tests: ${missing}`);

const SCRIPTS = ['core/programme-timecode.js', 'ui/timeline-heal.js'];
const SHOTS = process.env.KIRVO_SHOTS || os.tmpdir();

// A fake heal provider with a manual clock; heal and clear stay pending until the test settles them.
function installFake(opts) {
  const clock = { t: 1000 };
  const sent = [];
  let ctx = Object.assign({
    available: true, busy: false, reason: null, rate: { base: 25, pulldown: false, drop: false }, nativeClock: false,
    run: 'run-1', playhead: '01:00:12:03', window: null, earlierRuns: 1, lastOutcome: null
  }, opts || {});
  let settle = null;
  const pend = (kind) => new Promise((resolve, reject) => { settle = { resolve, reject }; });
  const provider = {
    context: () => ctx,
    heal: (a, b) => { sent.push(['heal', a, b]); return pend(); },
    clearHeal: () => { sent.push(['clear']); return pend(); }
  };
  document.body.textContent = '';
  const panel = KM.timelineHeal.create(document, { audio: provider, TC: KirvoProgrammeTimecode, win: window, now: () => clock.t });
  document.body.appendChild(panel.el);
  window.fake = {
    panel, clock, sent,
    setCtx(patch) { ctx = Object.assign({}, ctx, patch); window.dispatchEvent(new Event('km:transport')); },
    settle(value) { settle.resolve(value); },
    fail(message) { settle.reject(new Error(message)); }
  };
}

async function view(page) {
  return page.evaluate(() => {
    const p = window.fake.panel;
    return {
      state: p.el.getAttribute('data-state'), run: p.run.textContent, result: p.result.textContent,
      tone: p.result.getAttribute('data-tone'), status: p.status.textContent, in: p.inField.value, out: p.outField.value,
      sent: window.fake.sent.slice(), disabled: p.inField.disabled
    };
  });
}

const advance = (page, ms) => page.evaluate((d) => { window.fake.clock.t += d; }, ms);

async function fresh(browser, opts) {
  const page = await browser.page('/__harness__.html?scripts=' + SCRIPTS.join(','));
  await page.evaluate(installFake, opts || null);
  return page;
}

async function fill(page, a, b) {
  await page.fill('.km-heal-in input', a);
  await page.fill('.km-heal-out input', b);
}

test('the HEAL panel in Chromium', { skip: missing || false, timeout: 360000 }, async (t) => {
  const browser = await openBrowser();
  t.after(() => browser.close());

  await t.test('a full HEAL arms with the kept duration, confirms, works and reports what was kept', async () => {
    const page = await fresh(browser);
    let v = await view(page);
    assert.deepEqual([v.state, v.run, v.status], ['ready', 'HEAL · keep IN–OUT only', 'Session TC · 25 fps · now 01:00:12:03']);
    await page.locator('.km-heal-in input').pressSequentially('01000000');
    await page.locator('.km-heal-out input').pressSequentially('0100100012');
    v = await view(page);
    assert.deepEqual([v.in, v.out], ['01:00:00:00', '01:00:10:00']);
    await page.click('.km-heal-run');
    v = await view(page);
    assert.equal(v.result, 'Keep only 01:00:00:00 → 01:00:10:00 (10.0 s) of this run. Everything else in this run is erased for good. ' +
      '1 earlier stopped run is not changed. Click again to confirm.');
    assert.deepEqual([v.state, v.run, v.tone, v.sent.length], ['armed', 'Confirm HEAL', 'arm', 0]);
    await page.locator('.km-heal').screenshot({ path: path.join(SHOTS, 'heal-armed.png') });
    await advance(page, 5999);
    await page.click('.km-heal-run');
    v = await view(page);
    assert.deepEqual(v.sent, [['heal', '01:00:00:00', '01:00:10:00']]);
    assert.deepEqual([v.state, v.run, v.disabled], ['busy', 'Working…', true]);
    await page.evaluate(() => window.fake.settle({ state: 'ok', action: 'HEAL', run: 'run-1', in: '01:00:00:00', out: '01:00:09:24', keptHops: 99, erasedHops: 1234, earlierRuns: 2 }));
    v = await view(page);
    assert.equal(v.result, 'HEAL done · kept 01:00:00:00 → 01:00:09:24: 9.9 s kept, 2:03.4 erased. 2 earlier stopped runs are unchanged.');
    assert.deepEqual([v.tone, v.state, v.in, v.out], ['ok', 'ready', '01:00:00:00', '01:00:09:24']);
    await page.locator('.km-heal').screenshot({ path: path.join(SHOTS, 'heal-done.png') });
    assert.deepEqual(page.errors, []);
  });

  await t.test('two clicks more than 6 s apart arm twice and send nothing', async () => {
    const page = await fresh(browser);
    await fill(page, '00:00:01:00', '00:00:02:00');
    await page.click('.km-heal-run');
    await advance(page, 6001);
    await page.click('.km-heal-run');
    let v = await view(page);
    assert.deepEqual([v.state, v.tone, v.sent], ['armed', 'arm', []]);
    // An expired arm is dropped on the next paint, too.
    await advance(page, 6001);
    await page.evaluate(() => window.fake.panel.paint());
    v = await view(page);
    assert.deepEqual([v.state, v.result], ['ready', '']);
  });

  await t.test('editing a field after arming disarms; the next click arms again', async () => {
    const page = await fresh(browser);
    await fill(page, '00:00:01:00', '00:00:02:00');
    await page.click('.km-heal-run');
    await page.fill('.km-heal-out input', '00:00:02:00');
    let v = await view(page);
    assert.deepEqual([v.state, v.run, v.result], ['ready', 'HEAL · keep IN–OUT only', '']);
    await page.click('.km-heal-run');
    v = await view(page);
    assert.deepEqual([v.state, v.sent], ['armed', []]);
  });

  await t.test('a run change while armed disarms and empties the fields', async () => {
    const page = await fresh(browser);
    await fill(page, '00:00:01:00', '00:00:02:00');
    await page.click('.km-heal-run');
    await page.evaluate(() => window.fake.setCtx({ run: 'run-2' }));
    let v = await view(page);
    assert.deepEqual([v.state, v.in, v.out, v.result], ['ready', '', '', '']);
    await page.click('.km-heal-run');
    v = await view(page);
    assert.deepEqual([v.result, v.sent], ['TC IN is not a valid timecode at this frame rate.', []]);
  });

  await t.test('OUT equal to IN is refused in timecode mode and accepted with the meter clock', async () => {
    const cases = [
      [{}, '00:00:05:00', 'fail', 'TC OUT must be after TC IN. Nothing was swapped or erased.'],
      [{}, '00:00:04:24', 'fail', 'TC OUT must be after TC IN. Nothing was swapped or erased.'],
      [{ nativeClock: true, rate: { base: 30, pulldown: true, drop: false } }, '00:00:05:00', 'arm', null],
      [{ nativeClock: true, rate: { base: 30, pulldown: true, drop: false } }, '00:00:04:29', 'fail', 'TC OUT must not be before TC IN. Nothing was swapped or erased.'],
      [{}, '00:00:05:25', 'fail', 'TC OUT is not a valid timecode at this frame rate.']
    ];
    for (const [ctx, out, tone, text] of cases) {
      const page = await fresh(browser, ctx);
      await fill(page, '00:00:05:00', out);
      await page.click('.km-heal-run');
      const v = await view(page);
      assert.deepEqual([v.tone, v.sent], [tone, []], out);
      if (text) assert.equal(v.result, text);
      else assert.match(v.result, /^Keep only 00:00:05:00 → 00:00:05:00 \(0\.0 s\)/);
    }
  });

  await t.test('a heal that never answers shows the unknown outcome, never "nothing changed"', async () => {
    const page = await fresh(browser);
    await fill(page, '00:00:01:00', '00:00:02:00');
    await page.click('.km-heal-run');
    await page.click('.km-heal-run');
    await page.evaluate(() => window.fake.fail('Programme archive: timeout'));
    const v = await view(page);
    assert.equal(v.result, 'No answer in time — the outcome is unknown. The history was re-read; check it before trying again.');
    assert.equal(v.tone, 'warn');
    assert.doesNotMatch(v.result, /nothing was erased/i);
    assert.deepEqual([v.in, v.out], ['00:00:01:00', '00:00:02:00']);
  });

  await t.test('CLEAR sends at once; another run\'s outcome is marked and leaves the fields alone', async () => {
    const page = await fresh(browser, { window: { in: '00:00:01:00', out: '00:00:03:00' } });
    let v = await view(page);
    assert.deepEqual([v.in, v.out, v.status], ['00:00:01:00', '00:00:03:00', 'Session TC · 25 fps · now 01:00:12:03 · kept 00:00:01:00 → 00:00:03:00']);
    await page.click('.km-heal-clear');
    await page.evaluate(() => window.fake.settle({ state: 'cleared', action: 'CLEAR', run: 'run-1' }));
    v = await view(page);
    assert.deepEqual([v.sent, v.result, v.in, v.out], [[['clear']], 'IN–OUT cleared. Erased history stays erased.', '', '']);
    await fill(page, '00:00:07:00', '00:00:08:00');
    await page.evaluate(() => window.dispatchEvent(new CustomEvent('km:heal', { detail: { outcome: { state: 'refused', action: 'HEAL', run: 'run-0', reason: 'MissingClock' } } })));
    v = await view(page);
    assert.deepEqual([v.result, v.tone, v.in], ['Previous run · Part of this run has no session timecode — nothing was erased.', 'fail', '00:00:07:00']);
  });

  await t.test('outside texts are shown as text and an unavailable provider disables the actions', async () => {
    const page = await fresh(browser, { available: false, reason: 'no-live', playhead: '<img src=x onerror=alert(1)>' });
    const v = await view(page);
    assert.equal(v.status, 'Session TC · 25 fps · now <img src=x onerror=alert(1)> · Nothing has been measured in this run yet.');
    assert.equal(v.state, 'unavailable');
    assert.equal(await page.locator('.km-heal img').count(), 0);
    assert.equal(await page.locator('.km-heal-run').isDisabled(), true);
  });
  await t.test('render picks the route handle for a uid or a running master, else the plug-in heal', async () => {
    const page = await browser.page('/__harness__.html?scripts=' + SCRIPTS.join(','));
    const out = await page.evaluate(() => {
      const calls = [];
      const handle = (name) => ({
        context: () => ({ available: true, rate: { base: 25, pulldown: false, drop: false }, run: name }),
        heal: () => Promise.resolve(null), clearHeal: () => Promise.resolve(null),
        onChange: () => () => {}, release: () => calls.push(['release', name])
      });
      let master = null;
      KM.audio = {
        healContext: () => null, heal: () => Promise.resolve(null), clearHeal: () => Promise.resolve(null),
        runningRerovevMaster: () => master,
        openRerovevHeal: (route, primary) => { calls.push(['open', route, primary]); return route === 'refused' ? null : handle(route); }
      };
      const plugin = KM.timelineHeal.render();
      const routed = KM.timelineHeal.render('route-a');
      const refused = KM.timelineHeal.render('refused');
      master = 'route-m';
      const primary = KM.timelineHeal.render();
      return {
        plugin: plugin.querySelector('.km-heal-status').textContent,
        routed: routed.getAttribute('data-state'), refused, primary: primary.getAttribute('data-state'), calls
      };
    });
    assert.equal(out.plugin, 'HEAL needs the plug-in in a DAW session with session timecode.');
    assert.deepEqual([out.routed, out.refused, out.primary], ['ready', null, 'ready']);
    assert.deepEqual(out.calls, [['open', 'route-a', false], ['open', 'refused', false], ['open', 'route-m', true]]);
  });
});
