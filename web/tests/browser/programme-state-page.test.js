'use strict';
// The plug-in's programme state of the engine hub in Chromium, against the scripted fake editor
// (helpers/fake-programme-editor.js) on a manual clock. Snapshots carry raw values of -99 so any raw
// value that leaks into a programme value shows.
const test = require('node:test');
const assert = require('node:assert/strict');
const { openBrowser, browserMissing } = require('../helpers/browser.js');
const { holdClock } = require('../helpers/page-snippets.js');
const { installPluginHost } = require('../helpers/fake-plugin-host.js');
const { installProgrammeEditor } = require('../helpers/fake-programme-editor.js');

const missing = browserMissing();
if (missing) console.log(`skipping the programme state page tests: ${missing}`);

const SCRIPTS = [
  'core/meter-core.js', 'core/frequency.js', 'core/analysis-wire.js', 'core/analysis-provider.js', 'core/live-targets.js',
  'core/qc-preset-table.js', 'core/qc-presets.js', 'core/programme-timecode.js', 'core/programme-bridge.js',
  'core/programme-session-axis.js', 'core/programme-history.js', 'ui/audio.js', 'ui/audio-feed.js', 'ui/audio-plugin.js',
  'ui/audio-live.js', 'ui/audio-programme.js', 'ui/audio-programme-reads.js', 'ui/audio-programme-heal.js', 'ui/timeline-heal.js'
].join(',');
const HOST = { labels: ['L', 'R'], channels: 2, sampleRate: 48000, wrapper: 'VST3', host: 'Test' };

// The fixture's live hop values (helpers/fake-programme-editor.js).
const liveM = (k) => -20 - (k % 7) / 2;
const liveS = (k) => -23 - (k % 5) / 4;

async function open(browser, world) {
  const page = await browser.page('/__harness__.html');
  await page.clock.install({ time: 0 });
  await installPluginHost(page, { host: HOST });
  await installProgrammeEditor(page, world);
  await page.goto(browser.url + '/__harness__.html?scripts=' + SCRIPTS);
  // Held still from here: the page's time moves only with the steps, however slow the machine.
  await holdClock(page);
  await page.evaluate(() => {
    window.__snap = (grow) => {
      if (grow) __editor.grow(grow);
      __fakePlugin.deliver('snapshot', {
        type: 'meter', samples: 4800, since: 4800, seconds: 0.1, running: true, m: -99, s: -99, i: -99, iG8: -99, leq: -99,
        mMax: -99, sMax: -99, mMaxInterval: -99, sMaxInterval: -99, lra: 1, lraLow: -99, lraHigh: -98, tpMaxDb: -99,
        tpMax: [-99, -99], peakMax: [-99, -99], peak: [0.01, 0.01], tp: [0.01, 0.01], rms: [0.01, 0.01], loudK: [-99, -99],
        corr: 1, msL: 0.0001, msR: 0.0001, xy: 0.0001, plainRms: { epoch: '1', captureEnd: '4800', recorded: true, valid: true, db: -99 },
        lv: null, spl: null
      });
    };
    window.__transport = (playing) => __fakePlugin.deliver('programmeTransport', {
      captureBegin: String(__editor.world.hops * 4800), frames: 4800, hostSample: String(__editor.world.hops * 4800), playing,
      frameRateBase: 25, frameRatePulldown: false, frameRateDrop: false, editOriginSeconds: 0, hasSessionTimecode: true, boundary: 0,
      hasClockObservation: false, sourceId: 'kirvo:plugin:1', archiveEpoch: '4', liveGeneration: '9', clockEpoch: '1',
      clockSecondsAvailable: false, clockSeconds: null
    });
  });
  await page.clock.runFor(1);
  return page;
}

/** `n` steps of 100 ms: the clock moves, the live generation grows by `grow` hops, a snapshot and a frame follow. */
async function steps(page, n, grow = 1) {
  for (let i = 0; i < n; i++) {
    await page.clock.runFor(100);
    await page.evaluate((g) => { __snap(g); KM.audio.frame(performance.now()); }, grow);
  }
}

const state = (page) => page.evaluate(() => {
  const L = KM.live;
  const ctx = KM.audio.healContext();
  return {
    archive: L.programmeArchive && L.programmeArchive.status, serial: L.programmeSession ? L.programmeSession.serial : null,
    selectedStatus: L.programmeSelectedStatus, prefix: L.programmeSelectedPrefix && L.programmeSelectedPrefix.selectionRevision,
    short: L.programmeSelectedShort && L.programmeSelectedShort.n, heal: ctx.reason, available: ctx.available,
    i: L.res.i, m: L.res.m, s: L.res.s, tpShort: L.res.tpShort, psr: L.res.psr, readout: L.programmeCurrentReadout !== null
  };
});

test('the plug-in programme state in Chromium', { skip: missing || false, timeout: 540000 }, async (t) => {
  const browser = await openBrowser();
  t.after(() => browser.close());

  await t.test('a full cycle: archive, summary, live prefix, 3 s of current reads, HEAL and the re-read', async () => {
    const page = await open(browser, { hops: 300 });
    let got = await page.evaluate(() => {
      const L = KM.live;
      const h = L.programmeArchiveLong;
      return {
        archive: L.programmeArchive.status, total: L.programmeArchive.total, n: h.n, from: h.selectedFrom,
        sMax: Array.from(h.sMax.slice(0, h.n)), gap: Array.from(h.gap.slice(0, h.n)),
        i: L.res.i, tp: L.res.tp, lra: L.res.lra, plr: L.res.plr, dist: L.programmeDistribution && L.programmeDistribution.s[94]
      };
    });
    assert.deepEqual([got.archive, got.total, got.n, got.from], ['ok', 2, 50, 'live-prefix'], 'gen 2 (10 s), gen 5 (8 s) and 30 s live, two separators');
    const expected = [];
    for (let j = 0; j < 10; j++) expected.push(-31 + (j % 2) / 2);
    expected.push(-Infinity);
    for (let j = 0; j < 8; j++) expected.push(-28 + (j % 2) / 2);
    expected.push(-Infinity);
    for (let j = 0; j < 30; j++) expected.push(-23); // the loudest S of each live second (k % 5 = 0)
    assert.deepEqual(got.sMax, expected);
    assert.deepEqual([got.gap[10], got.gap[19], got.gap[0]], [1, 1, 0]);
    assert.deepEqual([got.i, got.tp, got.lra, got.plr, got.dist], [-23.5, -2.5, 5, 21, 7], 'programme values from the session summary');

    await page.evaluate(() => __transport(true));
    await steps(page, 30);
    got = await page.evaluate(() => {
      const L = KM.live;
      const model = L.programmeSelectedShort;
      const last = model.rows[model.rows.length - 1];
      const offsets = __editor.requests.filter((r) => r.kind === 'endpoints-page').map((r) => Number(r.offsetHops));
      return {
        hops: __editor.world.hops, lastOrdinal: Number(last.ordinal), status: L.programmeSelectedShortStatus.status, n: model.n,
        m: L.res.m, s: L.res.s, tpShort: L.res.tpShort, psr: L.res.psr, readoutM: L.programmeCurrentReadout.m, offsets,
        long: L.programmeArchiveLong.n, i: L.res.i, summaries: __editor.count('session-summary-live')
      };
    });
    assert.ok(got.offsets.length >= 15, `current reads on the 100 ms cadence (${got.offsets.length})`);
    assert.ok(got.offsets.every((o, k) => k === 0 || o >= got.offsets[k - 1]), 'the cursor never goes back');
    assert.ok(got.lastOrdinal >= got.hops - 1, `the short model follows the worker (${got.lastOrdinal} of ${got.hops})`);
    const k = got.lastOrdinal - 1;
    assert.deepEqual([got.m, got.s, got.tpShort], [liveM(k), liveS(k), -6], 'the public readout is the newest hop, never the raw -99');
    assert.equal(got.psr, -6 - liveS(k));
    assert.equal(got.readoutM, got.m);
    assert.equal(got.i, -23.5);
    assert.ok(got.summaries >= 3 && got.summaries <= 5, `the summary follows the 1 s cadence (${got.summaries})`);
    assert.ok(got.long > 50, `the composition follows the re-opened prefix (${got.long})`);

    const ctx = await page.evaluate(() => KM.audio.healContext());
    assert.deepEqual([ctx.available, ctx.rateLabel, ctx.earlierRuns, ctx.nativeClock], [true, '25 fps', 2, false]);
    const outcome = await page.evaluate(() => KM.audio.heal('00:00:05:00', '00:00:20:00'));
    assert.deepEqual([outcome.state, outcome.in, outcome.out, outcome.keptHops, outcome.keptSeconds], ['ok', '00:00:05:00', '00:00:20:00', 150, 15]);
    got = await page.evaluate(() => {
      const L = KM.live;
      const h = L.programmeArchiveLong;
      const ctx = KM.audio.healContext();
      return {
        reason: ctx.reason, window: ctx.window, prefixSel: L.programmeSelectedPrefix.selectionRevision,
        deleted: Array.from(h.deleted.slice(20, h.n)), m: L.res.m, readout: L.programmeCurrentReadout, heal: L.programmeHeal.last.state
      };
    });
    assert.equal(got.reason, null, 'the forced re-read opened the context again');
    assert.deepEqual(got.window, { in: '00:00:05:00', out: '00:00:20:00' });
    assert.equal(got.prefixSel, '2', 'the prefix of the new selection');
    const deleted = got.deleted.map((d, j) => (d ? j : -1)).filter((j) => j >= 0);
    assert.deepEqual(deleted, [0, 1, 2, 3, 4].concat(Array.from({ length: 13 }, (_, j) => 20 + j)), 'only seconds 5..19 stay');
    assert.equal(got.m, -Infinity, 'the newest hop was erased: no M, and never an older one');
    // The legacy PCM feed's fetches find no host resources here; nothing else may fail.
    assert.deepEqual(page.errors.filter((e) => !e.startsWith('Failed to load resource')), []);
    await page.close();
  });

  await t.test('a late summary reply of an older archive object is ignored after a reload of the same source', async () => {
    const page = await open(browser, { hops: 300 });
    await page.evaluate(() => {
      __editor.hold('session-summary-live');
      KM.programme.refresh();
    });
    await page.evaluate(() => KM.programme.refresh());
    assert.equal(await page.evaluate(() => __editor.count('session-summary-live')), 3, 'each archive object reads its own summary');
    await page.evaluate(() => { __editor.world.summary.g10 = -40; __editor.releaseOne('session-summary-live'); });
    await page.clock.runFor(1);
    let got = await state(page);
    assert.deepEqual([got.archive, got.serial, got.i], ['ok', null, -Infinity], 'still pending: the reply belonged to the older archive');
    await page.evaluate(() => { __editor.world.summary.g10 = -23.5; __editor.release('session-summary-live'); });
    await page.clock.runFor(1);
    got = await state(page);
    assert.equal(got.i, -23.5);
    assert.ok(got.serial > 1);
    await page.close();
  });

  await t.test('after a heal the context stays loading until a summary read started after the outcome arrives', async () => {
    const page = await open(browser, { hops: 300 });
    await page.evaluate(() => __transport(true));
    await page.evaluate(() => __editor.hold('session-summary-live'));
    await steps(page, 10, 0); // the 1 s cadence starts a read that stays in flight
    assert.equal(await page.evaluate(() => __editor.count('session-summary-live')), 2);
    const outcome = await page.evaluate(() => KM.audio.heal('00:00:02:00', '00:00:08:00'));
    assert.equal(outcome.state, 'ok');
    assert.equal((await state(page)).heal, 'loading');
    await page.evaluate(() => __editor.releaseOne('session-summary-live'));
    await page.clock.runFor(1);
    let got = await state(page);
    assert.equal(got.heal, 'loading', 'the read that started before the outcome does not serve');
    assert.equal(await page.evaluate(() => __editor.count('session-summary-live')), 3, 'the forced re-read ran when the older read settled');
    await page.evaluate(() => __editor.release('session-summary-live'));
    await page.clock.runFor(1);
    got = await state(page);
    assert.deepEqual([got.heal, got.available], [null, true]);
    await page.close();
  });

  await t.test('a selection change while a prefix read is in flight clears the old prefix at once', async () => {
    const page = await open(browser, { hops: 300 });
    await page.evaluate(() => __editor.hold('live-snapshot'));
    await steps(page, 10, 0); // a summary re-opens the prefix; the open stays in flight
    await page.evaluate(() => { __editor.world.selection = 2; });
    await steps(page, 10, 0); // the next summary reports selection 2
    let got = await state(page);
    assert.deepEqual([got.prefix, got.short, got.selectedStatus], [null, null, 'selection-changed']);
    assert.equal(got.m, -Infinity, 'no readout from the old selection');
    await page.evaluate(() => __editor.releaseOne('live-snapshot')); // pinned to selection 1: refused as stale
    await page.clock.runFor(1);
    got = await state(page);
    assert.deepEqual([got.prefix, got.selectedStatus], [null, 'selection-changed']);
    await page.evaluate(() => __editor.release('live-snapshot'));
    await page.clock.runFor(1);
    got = await state(page);
    assert.deepEqual([got.prefix, got.selectedStatus, got.short], ['2', 'ok', 300]);
    await page.close();
  });

  await t.test('current reads: nothing new keeps the model; busy waits for the cadence', async () => {
    const page = await open(browser, { hops: 300 });
    const before = await page.evaluate(() => {
      window.__model = KM.live.programmeSelectedShort;
      window.__status = KM.live.programmeSelectedShortStatus;
      KM.audio.frame(performance.now());
      return __editor.count('endpoints-page');
    });
    await page.clock.runFor(1);
    let got = await page.evaluate(() => ({
      same: KM.live.programmeSelectedShort === __model, status: KM.live.programmeSelectedShortStatus === __status,
      offset: __editor.requests.filter((r) => r.kind === 'endpoints-page').pop().offsetHops
    }));
    assert.equal(before, 1);
    assert.deepEqual(got, { same: true, status: true, offset: '300' }, 'offset-out-of-range changes nothing');
    await page.evaluate(() => { __editor.refuse('endpoints-page', 'busy'); __editor.grow(5); });
    await page.clock.runFor(100);
    await page.evaluate(() => KM.audio.frame(performance.now()));
    await page.clock.runFor(1);
    await page.evaluate(() => KM.audio.frame(performance.now()));
    assert.equal(await page.evaluate(() => __editor.count('endpoints-page')), 2, 'no immediate retry after busy');
    got = await page.evaluate(() => KM.live.programmeSelectedShort === __model);
    assert.equal(got, true, 'busy keeps the model');
    await page.clock.runFor(100);
    await page.evaluate(() => KM.audio.frame(performance.now()));
    await page.clock.runFor(1);
    got = await page.evaluate(() => ({ n: KM.live.programmeSelectedShort.n, count: __editor.count('endpoints-page') }));
    assert.deepEqual(got, { n: 305, count: 3 });
    await page.evaluate(() => { __editor.refuse('endpoints-page', 'faulted'); __editor.grow(1); });
    await page.clock.runFor(100);
    await page.evaluate(() => KM.audio.frame(performance.now()));
    await page.clock.runFor(1);
    got = await page.evaluate(() => ({ model: KM.live.programmeSelectedShort, status: KM.live.programmeSelectedShortStatus.status, m: KM.live.res.m }));
    assert.deepEqual(got, { model: null, status: 'faulted', m: -Infinity }, 'any other error drops the model');
    await page.close();
  });

  await t.test('nothing live: the newest archived generation as short history and no public readout', async () => {
    const page = await open(browser, { liveGeneration: '0' });
    await steps(page, 3, 0);
    const got = await page.evaluate(() => {
      const L = KM.live;
      return {
        status: L.programmeSelectedShortStatus, n: L.programmeSelectedShort.n, archived: L.programmeSelectedShort.archived,
        m: L.res.m, readout: L.programmeCurrentReadout, heal: KM.audio.healContext().reason,
        clock: KM.audio.hostArchivedClockContext().key, current: KM.audio.hostClockContext()
      };
    });
    assert.deepEqual([got.status.status, got.status.archived, got.status.generation, got.n, got.archived], ['ok', true, '5', 80, true]);
    assert.deepEqual([got.m, got.readout, got.heal], [-Infinity, null, 'no-live']);
    assert.equal(got.clock, 'host-frozen-clock:kirvo:plugin:1:4:5:6:1');
    assert.equal(got.current, null);
    const detail = await page.evaluate(async () => {
      const before = __editor.requests.length;
      __transport(true);
      const L = KM.live;
      const playing = await KM.audio.archivedTimelineDetail(L.programmeArchive, L.programmeArchiveLong, {}, () => true);
      return { playing, sent: __editor.requests.length - before };
    });
    assert.deepEqual(detail, { playing: null, sent: 0 }, 'no archived detail while the transport plays');
    await page.close();
  });

  await t.test('before the first summary the QC input has no programme values when earlier history exists', async () => {
    const page = await open(browser, { hops: 300 });
    await page.evaluate(() => { __editor.hold('session-summary-live'); KM.programme.refresh(); });
    await steps(page, 2, 0);
    const got = await page.evaluate(() => ({ qc: KM.audio.qcInput(), i: KM.live.res.i, tp: KM.live.res.tp, seconds: KM.live.res.seconds }));
    assert.equal(got.qc.programmeIntegratedLufs, undefined);
    assert.equal(got.qc.maxTruePeakDbtp, undefined);
    assert.equal(got.qc.maxShortTermLufs, undefined);
    assert.deepEqual([got.i, got.tp, got.seconds], [-Infinity, -Infinity, 0], 'pending, never the raw -99');
    await page.close();
  });

  await t.test('a heal whose reply times out reports unknown and forgets the active window', async () => {
    const page = await open(browser, { hops: 300 });
    await page.evaluate(() => __transport(true));
    let outcome = await page.evaluate(() => KM.audio.heal('00:00:02:00', '00:00:08:00'));
    assert.equal(outcome.state, 'ok');
    assert.deepEqual(await page.evaluate(() => KM.audio.healContext().window), { in: '00:00:02:00', out: '00:00:08:00' });
    await page.evaluate(() => {
      __editor.drop('heal-live');
      window.__healed = null;
      KM.audio.heal('00:00:03:00', '00:00:07:00').then((o) => { window.__healed = o; });
    });
    assert.equal(await page.evaluate(() => KM.audio.healContext().reason), 'busy');
    await page.clock.runFor(5001);
    outcome = await page.evaluate(() => window.__healed);
    assert.deepEqual([outcome.state, outcome.reason], ['unknown', 'timeout']);
    const got = await page.evaluate(() => ({ ctx: KM.audio.healContext(), heal: KM.live.programmeHeal, sent: __editor.count('heal-live') }));
    assert.deepEqual([got.ctx.window, got.heal.activeWindow, got.ctx.reason], [null, null, null]);
    assert.equal(got.sent, 2, 'an unknown outcome is never resent');
    await page.close();
  });

  await t.test('heal refusals: the worker keeps the window; a bad entry sends nothing', async () => {
    const page = await open(browser, { hops: 300 });
    await page.evaluate(() => __transport(true));
    await page.evaluate(() => KM.audio.heal('00:00:02:00', '00:00:08:00'));
    const got = await page.evaluate(async () => {
      __editor.refuse('heal-live', 'stale', 1, { planStatus: 'NoOverlap' });
      const refused = await KM.audio.heal('00:00:03:00', '00:00:07:00');
      const reversed = await KM.audio.heal('00:00:07:00', '00:00:03:00');
      const bad = await KM.audio.heal('00:00:99:00', '00:00:07:00');
      return { refused, reversed, bad, window: KM.live.programmeHeal.activeWindow.in, sent: __editor.count('heal-live') };
    });
    assert.deepEqual([got.refused.state, got.refused.reason, got.window], ['refused', 'NoOverlap', '00:00:02:00']);
    assert.deepEqual([got.reversed.reason, got.bad.reason, got.sent], ['out-not-after-in', 'in-invalid', 2]);
    await page.close();
  });

  await t.test('transport observations and the hold display', async () => {
    const page = await open(browser, { hops: 300 });
    const got = await page.evaluate(() => {
      const base = {
        captureBegin: '480000', frames: 4800, hostSample: '9007199254740993', playing: true, frameRateBase: 25, frameRatePulldown: false,
        frameRateDrop: false, editOriginSeconds: 0, hasSessionTimecode: true, boundary: 0, hasClockObservation: true,
        sourceId: 'kirvo:plugin:1', archiveEpoch: '4', liveGeneration: '9', clockEpoch: '3', clockSecondsAvailable: true, clockSeconds: 12.5
      };
      __fakePlugin.deliver('programmeTransport', base);
      const kept = KM.live.programmeTransport;
      __fakePlugin.deliver('programmeTransport', Object.assign({}, base, { captureBegin: '-4800' }));
      const negative = KM.live.programmeTransport === kept;
      __fakePlugin.deliver('programmeTransport', Object.assign({}, base, { liveGeneration: '8' }));
      const foreignClock = KM.live.programmeTransport.directClock;
      KM.audio.setHold(true);
      const held = (running) => {
        __fakePlugin.deliver('snapshot', {
          type: 'meter', samples: 4800, since: 0, seconds: 0, running, m: -30, s: -31, i: null, iG8: null, leq: null, mMax: null, sMax: null,
          mMaxInterval: null, sMaxInterval: null, lra: null, lraLow: null, lraHigh: null, tpMaxDb: null, tpMax: [null, null],
          peakMax: [null, null], peak: [0, 0], tp: [0, 0], rms: [0, 0], loudK: [null, null], corr: 0, msL: 0, msR: 0, xy: 0,
          plainRms: { epoch: '1', captureEnd: '4800', recorded: true, valid: false, db: null }, lv: null, spl: null
        });
        const d = KM.live.programmeHoldDisplay;
        return d && [d.m, d.s];
      };
      const onHold = held(false);
      __fakePlugin.deliver('programmeTransport', Object.assign({}, base, { playing: false }));
      const stopped = held(false);
      return { hostSample: kept.hostSample, clock: kept.directClock, negative, foreignClock, onHold, stopped };
    });
    assert.equal(got.hostSample, '9007199254740993', 'host samples stay exact decimal strings');
    assert.deepEqual(got.clock, { seconds: 12.5, playing: true, epoch: '3' });
    assert.equal(got.negative, true, 'a negative capture position is dropped');
    assert.equal(got.foreignClock, null, 'a clock of another run is not kept');
    assert.deepEqual(got.onHold, [-30, -31], 'on hold the live meters show the instantaneous windows');
    assert.equal(got.stopped, null);
    await page.close();
  });

  await t.test('the HEAL panel drives the plug-in heal and shows what was kept', async () => {
    const page = await open(browser, { hops: 300 });
    await page.evaluate(() => {
      __transport(false);
      window.__panel = KM.timelineHeal.create(document, { audio: KM.audio, win: window });
      document.body.appendChild(__panel.el);
    });
    assert.equal(await page.evaluate(() => __panel.status.textContent), 'Session TC · 25 fps · now 00:00:30:00');
    await page.fill('.km-heal-in input', '00:00:05:00');
    await page.fill('.km-heal-out input', '00:00:20:00');
    await page.click('.km-heal-run');
    await page.click('.km-heal-run');
    await page.clock.runFor(1);
    const got = await page.evaluate(() => ({
      result: __panel.result.textContent, status: __panel.status.textContent,
      invalid: KM.timelineHeal.resultView({ state: 'invalid', reason: 'bad-window', action: 'HEAL' })
    }));
    assert.equal(got.result, 'HEAL done · kept 00:00:05:00 → 00:00:20:00: 15.0 s kept, 15.0 s erased. 2 earlier stopped runs are unchanged.');
    assert.equal(got.status, 'Session TC · 25 fps · now 00:00:30:00 · kept 00:00:05:00 → 00:00:20:00');
    assert.deepEqual(got.invalid, { tone: 'fail', text: 'That IN–OUT window cannot be used. Nothing was erased.' }, 'refused before sending is no unknown outcome');
    await page.close();
  });

  await t.test('clock, statistics and plain-RMS reads share the slot and follow their rules', async () => {
    const page = await open(browser, { hops: 300 });
    await page.evaluate(() => __editor.refuse('current-history-statistics', 'stale-clock-epoch', 1, { scope: 'current-computed-ms-history', clockEpochKnown: true, clockEpochUsed: '7' }));
    let got = await page.evaluate(async () => {
      const ctx = KM.audio.hostClockContext();
      const clock = await KM.audio.readHostClock(ctx, { clockEpoch: '1', afterCounter: '0', revolution: 60, curve: 's' });
      const statsCtx = KM.audio.hostHistoryStatisticsContext();
      return { key: ctx.key, ready: ctx.ready, scope: clock.scope, statsKind: statsCtx.kind, first: KM.audio.hostHistoryStatistics() };
    });
    assert.deepEqual(got, { key: 'host-clock:kirvo:plugin:1:4:9', ready: true, scope: 'source-candidates', statsKind: 'current', first: null });
    await page.clock.runFor(1);
    got = await page.evaluate(() => ({
      epochs: __editor.requests.filter((r) => r.kind === 'current-history-statistics').map((r) => r.clockEpoch),
      reply: KM.audio.hostHistoryStatistics()
    }));
    assert.deepEqual(got.epochs, ['0', '7'], 'a stale clock epoch is adopted and read again at once');
    assert.equal(got.reply.clockEpoch, '7');
    await page.clock.runFor(5001);
    assert.equal(await page.evaluate(() => KM.audio.hostHistoryStatistics()), null, 'a reply older than 5 s is not shown');

    got = await page.evaluate(() => {
      const push = (end, db) => __fakePlugin.deliver('capturePlainRms', {
        kind: 'capture-plain-rms', sourceId: 'kirvo:plugin:1', archiveEpoch: '4', liveGeneration: '9', clockEpoch: '1',
        sourceCaptureEnd: String(end), recorded: true, valid: true, db
      });
      push(96000, -18);
      const first = KM.audio.hostPlainRms().db;
      push(48000, -30); // the capture end went back: ignored
      return { first, second: KM.audio.hostPlainRms().db };
    });
    assert.deepEqual(got, { first: -18, second: -18 });
    await page.clock.runFor(600);
    assert.equal(await page.evaluate(() => KM.audio.hostPlainRms()), null, 'a pushed value older than 500 ms is not shown');
    await page.close();
  });
});
