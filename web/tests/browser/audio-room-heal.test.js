'use strict';
// HEAL of a Zadudiv master in Chromium: the application's "rerovevHeal" command answered by the
// test as the room would (byte-exact JSON), on a paused clock advanced in short steps.
const test = require('node:test');
const assert = require('node:assert/strict');
const { openBrowser, browserMissing } = require('../helpers/browser.js');
const { installAppHost } = require('../helpers/fake-app-host.js');

const missing = browserMissing();
if (missing) console.log(`skipping the room heal page tests: ${missing}`);

const SCRIPTS = [
  'core/meter-core.js', 'core/frequency.js', 'core/analysis-wire.js', 'core/analysis-provider.js', 'core/live-targets.js',
  'core/programme-timecode.js', 'core/programme-bridge.js', 'core/programme-session-axis.js', 'core/programme-history.js',
  'ui/audio.js', 'ui/audio-feed.js', 'ui/audio-live.js', 'ui/audio-native.js', 'ui/audio-native-readings.js',
  'ui/audio-native-rerovev.js', 'ui/audio-room.js', 'ui/audio-room-reads.js', 'ui/audio-room-heal.js', 'ui/timeline-heal.js'
].join(',');
const MASTER = 'kirvo:connect:shared|m|main';
const STEM = 'kirvo:connect:shared|s|fx';
const LOUDNESS = { sourceId: 'main', seconds: 30, sessionSerial: '7', generation: 2, resetAuthorityEpoch: '3', m: -20, s: -22 };
const PINS = { sourceId: 'main', sessionSerial: '7', resetAuthorityEpoch: '3', generation: 2 };
// 25 fps on the meter's own clock, 10 minutes in.
const INFO = Object.assign({}, PINS, {
  clockStatus: 'Ok', nativeClock: true, originalSeconds: 600, coordinateOffset: 0, ingesterRevision: '40', selectionRevision: '1',
  earlierRuns: 1, host: '28800000', sampleRate: 48000, base: 25, pulldown: false, drop: false, origin: 0,
  activeWindow: { firstFrame: '250', endFrame: '500', base: 25, pulldown: false, drop: false, nativeClock: true }
});
const APPLY_OK = Object.assign({}, PINS, {
  ingesterRevision: '40', selectionRevision: '1', nativeClock: true, planStatus: 'Ok', keptHops: '600', droppedHops: '5400',
  committed: true, newSessionSerial: '8', appendedDuringPlanHops: '0', newSelectionRevision: '2',
  clockWindow: { firstSeconds: 10, lastSeconds: 70, firstClamped: false, lastClamped: false }
});

async function step(page, ms) {
  for (let done = 0; done < ms; done += 50) await page.clock.runFor(50);
}

/**
 * A page running MASTER, whose room answers "info" with `window.info` and "apply"/"clear" with
 * `window.answers[action]` (undefined: no answer). `window.sent` records every heal request.
 */
async function healPage(browser) {
  const page = await browser.page('/__harness__.html');
  await page.clock.install({ time: 0 });
  await installAppHost(page);
  await page.goto(browser.url + '/__harness__.html?scripts=' + SCRIPTS);
  await page.clock.pauseAt(10000);
  await page.evaluate(({ uid, loudness, info }) => {
    __fakeApp.serve('kirvo-connect://pcm/loudness.json?uid=' + encodeURIComponent(uid), new TextEncoder().encode(JSON.stringify(loudness)));
    window.info = info;
    window.answers = {};
    window.sent = [];
    __fakeApp.onPost = (m) => {
      if (!m || m.cmd !== 'rerovevHeal') return;
      sent.push(m.params);
      const action = m.params[1];
      const result = action === 'info' ? window.info : window.answers[action];
      if (result !== undefined) setTimeout(() => __fakeApp.dispatch('rerovevHealReply', { requestId: m.requestId, result }), 5);
    };
    KM.audio.setInputDevice(uid);
    KM.audio.toggleInput();
    const start = __fakeApp.natives('start').at(-1);
    __fakeApp.dispatch('started', { token: start.token, name: 'Master', kind: 'rerovev', sampleRate: 48000, measurementChannels: 2, captureChannels: 2, captureSessionID: '5', physicalSourceUID: uid });
    window.handle = KM.audio.openRerovevHeal(uid, true);
  }, { uid: MASTER, loudness: LOUDNESS, info: INFO });
  await step(page, 400);
  return page;
}

test('Zadudiv master heal in Chromium', { skip: missing || false, timeout: 540000 }, async (t) => {
  const browser = await openBrowser();
  t.after(() => browser.close());

  await t.test('context from the info; an apply echoing the identity and committed gives "ok" with its clock window', async () => {
    const page = await healPage(browser);
    const ctx = await page.evaluate(() => {
      const c = handle.healContext();
      const panel = KM.timelineHeal.render();
      return {
        available: c.available, rateLabel: c.rateLabel, now: c.now && c.now.text, active: c.active, earlierRuns: c.earlierRuns, info: sent[0],
        status: KM.timelineHeal.statusText(c), panel: !!panel
      };
    });
    assert.match(ctx.status, /now 00:10:00:00 · kept 00:00:10:00 → 00:00:20:00/);
    delete ctx.status;
    assert.deepEqual(ctx, {
      available: true, rateLabel: '25 fps', now: '00:10:00:00', active: { inText: '00:00:10:00', outText: '00:00:20:00' }, earlierRuns: 1,
      info: [MASTER, 'info', '7', '3', 'C'], panel: true
    });
    await page.evaluate((reply) => {
      answers.apply = reply;
      window.result = null;
      handle.heal('00:00:10:00', '00:01:10:00').then((o) => { window.result = o; });
    }, APPLY_OK);
    await step(page, 100);
    const got = await page.evaluate(() => ({ result, apply: sent.find((p) => p[1] === 'apply') }));
    assert.equal(got.result.state, 'ok');
    assert.deepEqual(got.result.clockWindow, APPLY_OK.clockWindow);
    assert.equal(got.result.keptSeconds, 60);
    assert.equal(got.result.erasedSeconds, 540);
    assert.equal(got.result.earlierRuns, 1);
    assert.deepEqual(got.apply, [MASTER, 'apply', '7', '3', '2', '40', '250', '1750', '25:0:0:0:-', '1', 'C']);
  });

  await t.test('outcomes: no echo, plan refusals, a bad clock window, clear, no answer within 16 s', async () => {
    const page = await healPage(browser);
    const cases = [
      ['apply without the echo', 'apply', Object.assign({}, APPLY_OK, { generation: 3 }), 'unknown', 'unknown'],
      ['apply without nativeClock', 'apply', Object.assign({}, APPLY_OK, { nativeClock: undefined }), 'unknown', 'unknown'],
      ['apply refused by the plan', 'apply', Object.assign({}, PINS, { nativeClock: true, planStatus: 'NoOverlap' }), 'refused', 'NoOverlap'],
      ['apply committed without a new serial', 'apply', Object.assign({}, APPLY_OK, { newSessionSerial: undefined }), 'unknown', 'unknown'],
      ['apply with a clock window off its frames', 'apply', Object.assign({}, APPLY_OK, { clockWindow: { firstSeconds: 11, lastSeconds: 70, firstClamped: false, lastClamped: false } }), 'unknown', 'invalid-clock-window'],
      ['clear', 'clear', Object.assign({}, PINS, { selectionRevision: '2', planStatus: 'Ok', cleared: true }), 'cleared', null],
      ['clear refused', 'clear', Object.assign({}, PINS, { selectionRevision: '2', planStatus: 'StaleIdentity', cleared: false }), 'refused', 'StaleIdentity']
    ];
    for (const [name, action, reply, state, reason] of cases) {
      await page.evaluate(({ action, reply }) => {
        answers[action] = JSON.parse(JSON.stringify(reply));
        window.result = null;
        (action === 'apply' ? handle.heal('00:00:10:00', '00:01:10:00') : handle.clearHeal()).then((o) => { window.result = o; });
      }, { action, reply });
      await step(page, 400);
      const r = await page.evaluate(() => result);
      assert.equal(r && r.state, state, name);
      assert.equal(r.reason, reason, name);
    }
    await page.evaluate(() => {
      delete answers.apply;
      window.result = null;
      handle.heal('00:00:10:00', '00:01:10:00').then((o) => { window.result = o; });
    });
    await step(page, 15800);
    assert.equal(await page.evaluate(() => result), null, 'still waiting before 16 s');
    await step(page, 400);
    assert.equal(await page.evaluate(() => result && result.state), 'unknown');
  });

  await t.test('refusals: bad entries, an identity changed by a running read, a stale primary handle, non-master routes', async () => {
    const page = await healPage(browser);
    const early = await page.evaluate(async (stem) => {
      const bad = await handle.heal('00:00:70:00', '00:01:00:00');
      const backwards = await handle.heal('00:01:00:00', '00:00:10:00');
      return { bad: bad.state + '/' + bad.reason, backwards: backwards.state + '/' + backwards.reason, stem: KM.audio.openRerovevHeal(stem, false) };
    }, STEM);
    assert.deepEqual(early, { bad: 'invalid/bad-window', backwards: 'invalid/bad-window', stem: null });

    // The next info is slow and names another selection revision: an apply asked while it runs
    // waits for it, sees the identity moved on and is never sent.
    await page.evaluate(() => {
      window.infos = sent.filter((p) => p[1] === 'info').length;
      window.info = Object.assign({}, window.info, { selectionRevision: '9' });
      const post = __fakeApp.onPost;
      __fakeApp.onPost = (m) => {
        if (m && m.cmd === 'rerovevHeal' && m.params[1] === 'info') {
          sent.push(m.params);
          setTimeout(() => __fakeApp.dispatch('rerovevHealReply', { requestId: m.requestId, result: window.info }), 1000);
          return;
        }
        post(m);
      };
    });
    for (let i = 0; i < 20 && await page.evaluate(() => sent.filter((p) => p[1] === 'info').length === infos); i++) await step(page, 50);
    await page.evaluate(() => {
      answers.apply = null;
      window.result = null;
      handle.heal('00:00:10:00', '00:01:10:00').then((o) => { window.result = o; });
    });
    await step(page, 1200);
    assert.deepEqual(await page.evaluate(() => [result && result.state, result && result.reason, sent.filter((p) => p[1] === 'apply').length]), ['refused', 'StaleIdentity', 0]);

    const after = await page.evaluate(async () => {
      KM.audio.toggleInput();
      const stop = __fakeApp.natives('stop').at(-1);
      if (stop) __fakeApp.dispatch('stopped', { token: stop.token });
      return { ctx: handle.healContext().reason, refused: (await handle.clearHeal()).reason, reopened: KM.audio.openRerovevHeal('kirvo:connect:shared|m|main', true) };
    });
    assert.deepEqual(after, { ctx: 'stale', refused: 'stale', reopened: null });
  });
});
