'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { openBrowser, browserMissing } = require('../helpers/browser.js');
const { installAppHost } = require('../helpers/fake-app-host.js');
const { krav } = require('../helpers/krav.js');

const missing = browserMissing();
if (missing) console.log(`skipping the native session page tests: ${missing}`);

const SCRIPTS = [
  'core/meter-core.js', 'core/frequency.js', 'core/analysis-wire.js', 'core/analysis-provider.js',
  'core/live-targets.js', 'ui/audio.js', 'ui/audio-feed.js', 'ui/audio-live.js', 'ui/audio-native.js',
  'ui/audio-native-readings.js', 'ui/audio-native-rerovev.js'
].join(',');
const HARNESS = '/__harness__.html?scripts=' + SCRIPTS;

/** Page helpers: the application's answers and the page's last commands. */
function helpers() {
  const app = window.__fakeApp;
  window.N = {
    starts: () => app.natives('start'),
    stops: () => app.natives('stop'),
    lastStart: () => app.natives('start').at(-1),
    lastReset: () => {
      const r = app.natives('meter').filter((m) => m.msg.type === 'reset').at(-1);
      return r ? r.msg.meterResetToken : '0';
    },
    started: (o = {}) => app.dispatch('started', Object.assign({
      token: N.lastStart().token, name: 'Interface', kind: 'input', sampleRate: 48000, measurementChannels: 2,
      captureChannels: 2, captureSessionID: '1', physicalSourceUID: 'dev-1', captureRoleOrigin: 'unknown'
    }, o)),
    record: (o = {}) => Object.assign({
      type: 'meter', samples: 960, since: 960, seconds: 0.02, running: true, m: -23, s: -23.5, i: null,
      tpMaxDb: -3, peak: [0.5, 0.4], tp: [0.6, 0.5], rms: [0.1, 0.1],
      plainRms: { epoch: '1', captureEnd: '96000', recorded: true, valid: true, db: -20 }
    }, o),
    snapshot: (o = {}) => app.dispatch('snapshot', Object.assign({
      session: KM.audio.native.sessionID, meterResetToken: N.lastReset(), rerovevResetEpoch: '0', s: N.record()
    }, o)),
    tick: (ms = 0) => new Promise((r) => setTimeout(r, ms)),
    /** Waits until fn() is truthy; a bound only a hang reaches. */
    until: async (fn) => {
      const end = performance.now() + 60000;
      while (!fn() && performance.now() < end) await new Promise((r) => setTimeout(r, 20));
    }
  };
}

async function nativePage(browser) {
  const page = await browser.page('/__harness__.html');
  await installAppHost(page);
  await page.goto(browser.url + HARNESS);
  await page.evaluate(helpers);
  return page;
}

test('the native input session in Chromium', { skip: missing || false, timeout: 540000 }, async (t) => {
  const browser = await openBrowser();
  t.after(() => browser.close());

  await t.test('outside the application there is no native session', async () => {
    const page = await browser.page(HARNESS);
    const got = await page.evaluate(() => ({ native: KM.audio.native, stats: KM.audio.nativeHistoryStatistics(), rms: KM.audio.nativePlainRms() }));
    assert.deepEqual(got, { native: null, stats: null, rms: null });
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  await t.test('handshake: a second toggle stops, late and stale replies are ignored', async () => {
    const page = await nativePage(browser);
    const got = await page.evaluate(async () => {
      const a = KM.audio;
      const first = a.toggleInput();
      const loading = KM.live.source;
      const second = await a.toggleInput();
      const late = N.started({ token: '1' });
      const afterLate = { on: a.native.on, kind: KM.live.source.kind, starts: N.starts().length, stops: N.stops().map((m) => m.token) };
      const firstResult = await first;

      // A stop echo of an earlier stop does not detach the newer source.
      a.toggleInput();
      N.started({ captureSessionID: '2' });
      a.toggleInput();
      const oldStop = N.stops().at(-1).token;
      a.toggleInput();
      N.started({ captureSessionID: '3' });
      const echo = __fakeApp.dispatch('stopped', { token: oldStop, captureSessionID: '2' });
      const afterEcho = { on: a.native.on, active: a.hub.ext.active, session: a.native.sessionID, engine: KM.live.engine };
      const stale = [
        __fakeApp.dispatch('started', { token: N.lastStart().token, captureSessionID: '9' }),
        __fakeApp.dispatch('error', { token: N.lastStart().token, code: 'x', message: 'gone' }),
        __fakeApp.dispatch('started', { token: 99 })
      ];
      return { loading, second, late, afterLate, firstResult, echo, afterEcho, stale, session: a.native.sessionID };
    });
    assert.deepEqual(got.loading, { kind: 'loading', name: 'System output', meta: 'Opening…' });
    assert.equal(got.second, false);
    assert.equal(got.late, false);
    assert.deepEqual(got.afterLate, { on: false, kind: 'stopped', starts: 1, stops: ['2'] });
    assert.equal(got.firstResult, false);
    assert.equal(got.echo, false);
    assert.deepEqual(got.afterEcho, { on: true, active: true, session: '3', engine: 'native' });
    assert.deepEqual(got.stale, [false, false, false]);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  await t.test('no reply in 2000 ms times out with a stop; an unanswered list gives no devices', async () => {
    const page = await nativePage(browser);
    const got = await page.evaluate(async () => {
      const a = KM.audio;
      const started = a.toggleInput();
      const list = a.nativeList();
      const same = a.nativeList() === list;
      const t0 = performance.now();
      const [ok, rows] = await Promise.all([started, list]);
      const waited = performance.now() - t0;
      const after = {
        source: KM.live.source, on: a.native.on, engine: KM.live.engine, active: a.hub.ext.active,
        stops: N.stops().map((m) => m.token), lists: __fakeApp.natives('list').length, reason: a.hub.provider.reason
      };
      const late = N.started({ token: '1' });
      return { ok, rows, same, waited, after, late };
    });
    assert.equal(got.ok, false);
    assert.deepEqual(got.rows, []);
    assert.equal(got.same, true, 'one list request at a time');
    assert.ok(got.waited >= 1900, `waited ${got.waited} ms`);
    assert.deepEqual(got.after, {
      source: { kind: 'error', name: 'Native start timed out', meta: 'No response from native engine' },
      on: false, engine: 'none', active: false, stops: ['2'], lists: 1, reason: 'source-changed'
    });
    assert.equal(got.late, false);
    await page.close();
  });

  await t.test('an error reply shows the message and the next toggle starts again', async () => {
    const page = await nativePage(browser);
    const got = await page.evaluate(async () => {
      const a = KM.audio;
      a.setInputDevice('dev-9');
      const noStart = N.starts().length;
      const p = a.toggleInput();
      const wrong = __fakeApp.dispatch('error', { token: '7', code: 'nope', message: 'x' });
      const took = __fakeApp.dispatch('error', { token: N.lastStart().token, code: 'device-busy', message: 'The device is in use' });
      const result = await p;
      const shown = { source: KM.live.source, code: a.native.lastErrorCode, liveCode: KM.live.lastNativeErrorCode, on: a.native.on };
      a.toggleInput();
      return { noStart, wrong, took, result, shown, starts: N.starts().map((m) => m.uid), stops: N.stops().length };
    });
    assert.equal(got.noStart, 0, 'choosing a device while idle only remembers it');
    assert.equal(got.wrong, false);
    assert.equal(got.took, true);
    assert.equal(got.result, false);
    assert.deepEqual(got.shown, { source: { kind: 'error', name: 'Source unavailable', meta: 'The device is in use' }, code: 'device-busy', liveCode: 'device-busy', on: false });
    assert.deepEqual(got.starts, ['dev-9', 'dev-9']);
    assert.equal(got.stops, 0);
    await page.close();
  });

  await t.test('started: widths, labels, engine words, source and the analysis provider', async () => {
    const page = await nativePage(browser);
    const cases = [
      { name: 'narrowed input', p: { measurementChannels: 3, captureChannels: 8, captureSessionID: '4', sampleRate: 44100, audioSystem: 'ALSA' },
        want: { labels: ['Ch1', 'Ch2', 'Ch3'], capture: 8, module: 'ALSA', meta: '3 of 8 ch · 44.1 kHz · not monitored', fp: 'native|kirvo-feed://analysis/|native:4' } },
      { name: 'tap with old width field', p: { measurementChannels: undefined, channels: 3, captureChannels: undefined, kind: 'tap', captureSessionID: '5', name: '', audioSystem: 'PulseAudio' },
        want: { labels: ['Ch1', 'Ch2', 'Ch3'], capture: 3, module: 'PulseAudio', meta: '3 ch · 48 kHz · what this computer is playing', fp: 'native|kirvo-feed://analysis/|native:5', source: 'Input' } },
      { name: 'Zadudiv stem with labels', p: { kind: 'rerovev', name: 'Dialog', measurementChannels: 2, captureChannels: 2, measurementLabels: ['L', 'R'], captureLabels: ['L', 'R', 'C'], captureSessionID: '' },
        want: { labels: ['L', 'R'], capture: 2, module: 'Zadudiv', meta: '2 ch · 48 kHz · DAW Zadudiv source', fp: 'native|kirvo-feed://analysis/|native:page-3', captureLabels: ['Ch1', 'Ch2'] } },
      { name: 'widths out of range', p: { kind: 'rerovev', measurementChannels: 0, channels: 40, captureChannels: 64, captureSessionID: '6' },
        want: { labels: ['Ch1', 'Ch2'], capture: 2, module: 'Zadudiv', meta: '2 ch · 48 kHz · DAW Zadudiv source', fp: 'native|kirvo-feed://analysis/|native:6' } }
    ];
    for (const c of cases) {
      const got = await page.evaluate((p) => {
        if (KM.audio.hub.hooks.nativeBusy()) KM.audio.toggleInput();
        KM.audio.toggleInput();
        N.started(p);
        const prov = KM.audio.hub.provider;
        return {
          labels: KM.live.labels, capture: KM.audio.native.captureChannels, module: KM.live.module, engine: KM.live.engine,
          meta: KM.live.source.meta, source: KM.live.source.name, kind: KM.live.source.kind, fp: prov.attach && prov.attach.fingerprint,
          captureLabels: KM.audio.native.captureLabels, feed: KM.audio.hub.ext.feed && KM.audio.hub.ext.feed.root
        };
      }, c.p);
      assert.deepEqual(got.labels, c.want.labels, c.name);
      assert.equal(got.capture, c.want.capture, c.name);
      assert.equal(got.module, c.want.module, c.name);
      assert.equal(got.engine, 'native', c.name);
      assert.equal(got.kind, 'native', c.name);
      assert.equal(got.meta, c.want.meta, c.name);
      assert.equal(got.fp, c.want.fp, c.name);
      assert.equal(got.feed, 'kirvo-feed://audio/', c.name);
      if (c.want.source) assert.equal(got.source, c.want.source, c.name);
      if (c.want.captureLabels) assert.deepEqual(got.captureLabels, c.want.captureLabels, c.name);
    }
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  await t.test('six generic channels are assumed 5.1 once; ten stay generic', async () => {
    const page = await nativePage(browser);
    const got = await page.evaluate(async () => {
      const a = KM.audio;
      a.toggleInput();
      N.started({ measurementChannels: 6, captureChannels: 6, physicalSourceUID: 'six' });
      const first = { labels: KM.live.labels.slice(), meta: KM.live.source.meta, starts: N.starts().length };
      await N.tick(10);
      const restart = N.lastStart();
      N.started({ measurementChannels: 6, captureChannels: 6, physicalSourceUID: 'six', captureRoleOrigin: 'user-layout', measurementLabels: restart.measurementLabels, captureLabels: restart.measurementLabels, captureSessionID: '2' });
      const second = { labels: KM.live.labels.slice(), meta: KM.live.source.meta, role: a.native.roleOrigin };
      a.setInputChannels(6);
      N.started({ measurementChannels: 6, captureChannels: 6, physicalSourceUID: 'six', captureSessionID: '3' });
      await N.tick(10);
      const again = { starts: N.starts().length, labels: KM.live.labels.slice() };

      a.setInputDevice('ten', 10);
      N.started({ measurementChannels: 10, captureChannels: 10, physicalSourceUID: 'ten', captureSessionID: '4' });
      await N.tick(10);
      const ten = { starts: N.starts().length, labels: KM.live.labels.slice(), meta: KM.live.source.meta };
      return { first, restart, second, again, ten, layouts: a.native.outbox.layout };
    });
    assert.deepEqual(got.first.labels, ['Ch1', 'Ch2', 'Ch3', 'Ch4', 'Ch5', 'Ch6']);
    assert.equal(got.first.meta, '6 ch · 48 kHz · not monitored · 5.1 assumed — change under Channels');
    assert.equal(got.first.starts, 1);
    assert.equal(got.restart.measurementChannels, 6);
    assert.deepEqual(got.restart.measurementLabels, ['L', 'R', 'C', 'LFE', 'Ls', 'Rs']);
    assert.deepEqual(got.restart.labels, got.restart.measurementLabels, 'the older field carries the same labels');
    assert.deepEqual(got.second.labels, ['L', 'R', 'C', 'LFE', 'Ls', 'Rs']);
    assert.equal(got.second.role, 'user-layout');
    assert.match(got.second.meta, /5\.1 assumed/);
    assert.equal(got.again.starts, 3, 'the same device is not assumed twice');
    assert.deepEqual(got.again.labels, ['Ch1', 'Ch2', 'Ch3', 'Ch4', 'Ch5', 'Ch6']);
    assert.equal(got.ten.starts, 4);
    assert.deepEqual(got.ten.labels, Array.from({ length: 10 }, (_, i) => 'Ch' + (i + 1)));
    assert.equal(got.ten.meta, '10 ch · 48 kHz · not monitored');
    assert.equal(got.layouts, 0, 'roles change by a restart, never by a layout command');
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  await t.test('channel count: stored, reset by a narrower source, storage failures ignored', async () => {
    const page = await nativePage(browser);
    const got = await page.evaluate(() => {
      const a = KM.audio;
      a.setInputDevice('wide', 12);
      a.toggleInput();
      N.started({ measurementChannels: 12, captureChannels: 12, physicalSourceUID: 'wide' });
      a.setInputChannels(12);
      const stored = localStorage.getItem('kirvo-meter-input-channels');
      const restart = N.lastStart();
      a.setInputDevice('kirvo:connect:shared|s|dialog', 2);
      const zadudiv = { channels: a.native.channels, stored: localStorage.getItem('kirvo-meter-input-channels'), start: N.lastStart(), name: KM.live.source.name };
      const realSet = Storage.prototype.setItem;
      Storage.prototype.setItem = () => { throw new Error('quota'); };
      let threw = false;
      try { a.setInputChannels(-3); } catch (err) { threw = true; }
      Storage.prototype.setItem = realSet;
      return { stored, restart, zadudiv, threw, negative: a.native.channels };
    });
    assert.equal(got.stored, '12');
    assert.equal(got.restart.measurementChannels, 12);
    assert.equal(got.zadudiv.channels, 0);
    assert.equal(got.zadudiv.stored, '0');
    assert.equal(got.zadudiv.start.uid, 'kirvo:connect:shared|s|dialog');
    assert.equal(got.zadudiv.start.measurementChannels, 0);
    assert.equal(got.zadudiv.name, 'Zadudiv');
    assert.equal(got.threw, false);
    assert.equal(got.negative, 0);
    await page.close();
  });

  await t.test('snapshot envelopes: session, reset token and Zadudiv reset epoch', async () => {
    const page = await nativePage(browser);
    const got = await page.evaluate(() => {
      const a = KM.audio;
      a.setInputDevice('kirvo:connect:shared|s|a');
      a.toggleInput();
      N.started({ kind: 'rerovev', captureSessionID: '7', physicalSourceUID: 'kirvo:connect:shared|s|a' });
      const rows = [
        ['taken', {}],
        ['another session', { session: '8' }],
        ['no session', { session: undefined }],
        ['a number session', { session: 7 }],
        ['no record', { s: 'x' }],
        ['an earlier reset token', { meterResetToken: String(Number(N.lastReset()) - 1) }],
        ['no reset token', { meterResetToken: undefined }],
        ['an epoch not canonical', { rerovevResetEpoch: '05' }],
        ['an epoch past 64 bits', { rerovevResetEpoch: '18446744073709551616' }]
      ].map(([name, o]) => [name, N.snapshot(o)]);
      N.snapshot({ s: N.record({ m: -30, samples: 48000 }) });
      const before = KM.live.analysisSamples;
      const higher = N.snapshot({ rerovevResetEpoch: '5', s: N.record({ m: -12 }) });
      const afterHigher = { samples: KM.live.analysisSamples, m: KM.live.snap.m };
      const lower = N.snapshot({ rerovevResetEpoch: '4', s: N.record({ m: -40 }) });
      const resetEvent = [
        __fakeApp.dispatch('rerovevReset', { uid: 'kirvo:connect:shared|s|a', session: '7', resetEpoch: '0' }),
        __fakeApp.dispatch('rerovevReset', { uid: 'kirvo:connect:shared|s|a', session: '6', resetEpoch: '9' }),
        __fakeApp.dispatch('rerovevReset', { uid: 'kirvo:connect:shared|s|a', session: '7', resetEpoch: '9' })
      ];
      const afterReset = N.snapshot({ rerovevResetEpoch: '5' });

      a.setInputDevice('dev-2');
      N.started({ captureSessionID: '8' });
      const device = [N.snapshot({ rerovevResetEpoch: '1' }), N.snapshot({ rerovevResetEpoch: undefined })];
      return { rows, before, higher, afterHigher, lower, m: KM.live.snap.m, resetEvent, afterReset, device };
    });
    for (const [name, ok] of got.rows) assert.equal(ok, name === 'taken', name);
    assert.equal(got.higher, true);
    assert.equal(got.afterHigher.samples, 960, 'a higher epoch resets the local readings first');
    assert.equal(got.afterHigher.m, -12);
    assert.equal(got.lower, false);
    assert.deepEqual(got.resetEvent, [false, false, true]);
    assert.equal(got.afterReset, false, 'the reset event raised the epoch');
    assert.deepEqual(got.device, [false, true]);
    await page.close();
  });

  await t.test('a lost capture silences the readouts, shows why and takes nothing more', async () => {
    const page = await nativePage(browser);
    const got = await page.evaluate(() => {
      const a = KM.audio;
      a.setInputDevice('kirvo:tap:default');
      a.toggleInput();
      N.started({ kind: 'tap', captureSessionID: '9', physicalSourceUID: 'kirvo:tap:default' });
      N.snapshot({ s: N.record({ m: -14, tp: [1.2, 1.1], tpMaxDb: 1 }) });
      const stops = N.stops().length;
      const ignored = [
        __fakeApp.dispatch('sourceLost', { session: '8', message: 'x' }),
        __fakeApp.dispatch('sourceLost', { message: 'x' })
      ];
      const logs = __fakeApp.posted.length;
      const taken = __fakeApp.dispatch('sourceLost', { session: '9', message: 'the sound server stopped the system output capture (-5)' });
      const shown = { source: KM.live.source, on: a.native.on, snap: KM.live.snap, m: KM.live.res.m, peaks: KM.live.channels.map((c) => c.tp) };
      const after = N.snapshot({ session: '9', s: N.record({ m: -3 }) });
      const again = __fakeApp.dispatch('sourceLost', { session: '9', message: 'x' });
      const log = __fakeApp.posted.slice(logs).filter((m) => m.type === 'log').map((m) => m.msg);
      a.toggleInput();
      return { ignored, taken, shown, after, again, log, stopsAfter: N.stops().length - stops, restarted: N.starts().length };
    });
    assert.deepEqual(got.ignored, [false, false], 'another session or none is not this capture');
    assert.equal(got.taken, true);
    assert.deepEqual(got.shown.source, { kind: 'error', name: 'Source lost', meta: 'the sound server stopped the system output capture (-5)' });
    assert.equal(got.shown.on, false);
    assert.equal(got.shown.snap, null);
    assert.equal(got.shown.m, -Infinity, 'momentary loudness shows nothing');
    assert.deepEqual(got.shown.peaks, [0, 0]);
    assert.equal(got.after, false, 'a snapshot of the lost session is refused');
    assert.equal(got.again, false);
    assert.deepEqual(got.log, ['source lost: the sound server stopped the system output capture (-5)']);
    assert.equal(got.stopsAfter, 0, 'the application stopped the capture itself');
    assert.equal(got.restarted, 2, 'Live starts again');
    await page.close();
  });

  await t.test('history statistics: exact keys, canonical decimals, frontier and order', async () => {
    const page = await nativePage(browser);
    const got = await page.evaluate(() => {
      const a = KM.audio;
      a.setInputDevice('dev-1');
      a.toggleInput();
      N.started({ captureSessionID: '3' });
      N.snapshot();
      const base = () => ({
        uid: 'dev-1', session: '3', meterResetToken: N.lastReset(), rerovevResetEpoch: '0', generation: '2', epoch: '1',
        sequence: '10', resetSerial: '1', captureEnd: '48000', integrated: -23.1, lraValid: true, lra: 4.5, lraLow: -28, lraHigh: -23.5
      });
      const send = (o, drop) => {
        const p = Object.assign(base(), o);
        for (const k of drop || []) delete p[k];
        return __fakeApp.dispatch('nativeHistoryStatistics', p);
      };
      const refused = [
        ['an extra key', { extra: 1 }],
        ['a missing key', {}, ['lraHigh']],
        ['sequence 3', { sequence: '3' }],
        ['capture end past the frontier', { captureEnd: '96001' }],
        ['another epoch than the frontier', { epoch: '2' }],
        ['generation 0', { generation: '0' }],
        ['a leading zero', { resetSerial: '01' }],
        ['a number counter', { sequence: 10 }],
        ['capture end 0', { captureEnd: '0' }],
        ['not finite', { integrated: null }],
        ['range fields while invalid', { lraValid: false }],
        ['low above high', { lraLow: -20 }],
        ['negative range', { lra: -1 }],
        ['another session', { session: '4' }],
        ['another uid', { uid: 'dev-2' }],
        ['another reset token', { meterResetToken: '0' }]
      ].map(([name, o, drop]) => [name, send(o, drop)]);
      const none = a.nativeHistoryStatistics();
      const first = send({});
      const kept = a.nativeHistoryStatistics();
      const older = [
        ['an older sequence', send({ sequence: '9' })],
        ['an older capture end', send({ sequence: '11', captureEnd: '47999' })],
        ['an older generation', send({ generation: '1', sequence: '50' })]
      ];
      const still = a.nativeHistoryStatistics().sequence;
      const invalidRange = send({ sequence: '12', lraValid: false, lra: null, lraLow: null, lraHigh: null });
      const newer = send({ generation: '3', sequence: '4', captureEnd: '1' });
      const latest = a.nativeHistoryStatistics();
      const plain = a.nativePlainRms();
      a.stop();
      const stopped = a.nativeHistoryStatistics();
      return { refused, none, first, kept, older, still, invalidRange, newer, latest, plain, stopped, kind: KM.live.source.kind };
    });
    for (const [name, ok] of got.refused) assert.equal(ok, false, name);
    assert.equal(got.none, null);
    assert.equal(got.first, true);
    assert.equal(got.kept.integrated, -23.1);
    for (const [name, ok] of got.older) assert.equal(ok, false, name);
    assert.equal(got.still, '10', 'a refused reading leaves the kept one');
    assert.equal(got.invalidRange, true);
    assert.equal(got.newer, true);
    assert.equal(got.latest.generation, '3');
    assert.deepEqual(got.plain, { epoch: '1', captureEnd: '96000', recorded: true, valid: true, db: -20 });
    assert.equal(got.kind, 'stopped');
    assert.deepEqual(got.stopped, got.latest, 'the stopped display keeps the reading');
    await page.close();
  });

  await t.test('an idle Zadudiv stem shows silence and returns by name without a restart', async () => {
    const page = await nativePage(browser);
    const got = await page.evaluate(() => {
      const a = KM.audio;
      const uid = 'kirvo:connect:shared|s|fx';
      a.setInputDevice(uid);
      a.toggleInput();
      N.started({ kind: 'rerovev', name: 'FX stem', captureSessionID: '11', physicalSourceUID: uid });
      N.snapshot();
      KM.live.channels.forEach((ch) => { ch.peak = 0.5; ch.tp = 0.5; ch.rms = 0.2; });
      const ev = (event, o) => __fakeApp.dispatch(event, Object.assign({ uid, session: '11' }, o));
      const stale = [ev('rerovevStatus', { status: 'idle', session: '10' }), ev('rerovevStatus', { status: 'sleepy' }), ev('rerovevStatus', { status: 'online' })];
      const idle = ev('rerovevStatus', { status: 'idle' });
      const shown = {
        source: KM.live.source, snap: KM.live.snap, m: KM.live.res.m, meters: KM.live.channels.map((c) => [c.peak, c.tp, c.rms]),
        image: KM.live.image, offline: a.hub.hooks.rerovevOffline(), snapshot: N.snapshot()
      };
      const renamed = ev('rerovevName', { name: 'FX bus' });
      const sourceName = KM.live.source.name;
      const online = ev('rerovevStatus', { status: 'online' });
      return { stale, idle, shown, renamed, sourceName, online, back: KM.live.source, starts: N.starts().length, snapshot: N.snapshot() };
    });
    assert.deepEqual(got.stale, [false, false, false]);
    assert.equal(got.idle, true);
    assert.deepEqual(got.shown.source, { kind: 'error', name: 'REROVEV SOURCE IDLE', meta: 'Waiting for PCM from the selected Zadudiv source' });
    assert.equal(got.shown.snap, null);
    assert.equal(got.shown.m, -Infinity);
    assert.deepEqual(got.shown.meters, [[0, 0, 0], [0, 0, 0]]);
    assert.deepEqual(got.shown.image, { corr: 0, balDb: 0, widthDb: -40, silent: true });
    assert.equal(got.shown.offline, true);
    assert.equal(got.shown.snapshot, false);
    assert.equal(got.renamed, true);
    assert.equal(got.sourceName, 'REROVEV SOURCE IDLE', 'an idle source keeps its idle words');
    assert.equal(got.online, true);
    assert.deepEqual(got.back, { kind: 'native', name: 'FX bus', meta: '2 ch · 48 kHz · DAW Zadudiv source' });
    assert.equal(got.starts, 1);
    assert.equal(got.snapshot, true);
    await page.close();
  });

  await t.test('room events: format change, room reset, transport sync and the direct clock', async () => {
    const page = await nativePage(browser);
    const got = await page.evaluate(() => {
      const a = KM.audio;
      const uid = 'kirvo:connect:shared|m|main';
      a.setInputDevice(uid);
      a.toggleInput();
      N.started({ kind: 'rerovev', name: 'Main', captureSessionID: '21', physicalSourceUID: uid });
      const master = KM.live.rerovevMaster;
      const ev = (event, o) => __fakeApp.dispatch(event, Object.assign({ uid, session: '21' }, o));
      const failed = ev('roomReset', { ok: false });
      const failedMeta = KM.live.source.meta;
      ev('roomReset', { ok: true });
      const okMeta = KM.live.source.meta;
      const sync = [ev('rerovevTransportSync', { mode: 'pause' }), ev('rerovevTransportSync', { mode: 'pause' }), ev('rerovevTransportSync', { mode: 'stop' })];
      const syncMode = KM.live.rerovevTransportSync;
      const clock = { version: 1, generation: 2, epoch: '3', localStart: '1000', localEnd: '2000', originSample: '0', seconds: 1.5, playing: true };
      ev('rerovevTransport', { hostSample: '-480', frameRateBase: 25, frameRatePulldown: false, frameRateDrop: 1, editOriginSeconds: 3600, playing: true, directClock: clock });
      const good = KM.live.rerovevTransport;
      const badClocks = [
        Object.assign({}, clock, { extra: 1 }), Object.assign({}, clock, { localEnd: '1000' }), Object.assign({}, clock, { originSample: '1001' }),
        Object.assign({}, clock, { epoch: '4294967296' }), Object.assign({}, clock, { version: 2 }), Object.assign({}, clock, { generation: 0 })
      ].map((c) => {
        ev('rerovevTransport', { hostSample: '12345678901234567890', frameRateBase: 300, directClock: c });
        return KM.live.rerovevTransport.directClock;
      });
      const loose = KM.live.rerovevTransport;
      const formatRefused = [ev('rerovevFormatChange', { channels: 33 }), ev('rerovevFormatChange', { channels: 4, session: '20' })];
      const format = ev('rerovevFormatChange', { channels: 6 });
      return { master, failed, failedMeta, okMeta, sync, syncMode, good, badClocks, loose, formatRefused, format, start: N.lastStart(), starts: N.starts().length, logs: __fakeApp.posted.filter((m) => m.type === 'log').map((m) => m.msg) };
    });
    assert.deepEqual(got.master, { available: false, measured: false });
    assert.equal(got.failed, true);
    assert.equal(got.failedMeta, '2 ch · 48 kHz · DAW Zadudiv source · Room RESET unavailable');
    assert.equal(got.okMeta, '2 ch · 48 kHz · DAW Zadudiv source');
    assert.ok(got.logs.includes('Zadudiv room RESET failed'));
    assert.deepEqual(got.sync, [true, false, false]);
    assert.equal(got.syncMode, 'pause');
    assert.deepEqual(got.good, {
      hostSample: '-480', hostSampleIsEnd: true, frames: 1, playing: true, frameRateBase: 25, frameRatePulldown: false,
      frameRateDrop: false, editOriginSeconds: 3600, hasSessionTimecode: true,
      directClock: { version: 1, generation: 2, epoch: '3', localStart: '1000', localEnd: '2000', originSample: '0', seconds: 1.5, playing: true }
    });
    assert.deepEqual(got.badClocks, [null, null, null, null, null, null]);
    assert.equal(got.loose.hostSample, null);
    assert.equal(got.loose.frameRateBase, 0);
    assert.equal(got.loose.hasSessionTimecode, false);
    assert.deepEqual(got.formatRefused, [false, false]);
    assert.equal(got.format, true);
    assert.equal(got.starts, 2);
    assert.equal(got.start.uid, 'kirvo:connect:shared|m|main');
    await page.close();
  });

  await t.test('devices, the auto-local wait, the master follow, meter messages and LAN events', async () => {
    const page = await nativePage(browser);
    const got = await page.evaluate(async () => {
      const a = KM.audio;
      const rows = [
        { uid: 'in-1', name: 'Interface', channels: 8, sampleRate: 48000, kind: 'input' },
        { uid: 'kirvo:connect:shared|m|r1', name: 'Room master', channels: 6, sampleRate: 48000, kind: 'rerovev', labels: ['L', 'R', 'C', 'LFE', 'Ls', 'Rs'], roomId: 'local', groupId: '', stemName: '' },
        { uid: 'kirvo:connect:lan|g|x', name: 'LAN group', channels: 2, sampleRate: 48000, kind: 'rerovev', labels: ['L', 'R'], roomId: 'lan-1', canBusFormat: true, groupId: 'g1', stemName: 'Music' }
      ];
      const listed = a.nativeList();
      __fakeApp.dispatch('devices', rows);
      const devices = await listed;

      // The automatic local choice waits for a master of the local room.
      __fakeApp.onPost = (m) => {
        if (m.type === 'native' && m.cmd === 'list') setTimeout(() => __fakeApp.dispatch('devices', rows), 0);
      };
      a.setInputDevice('kirvo:connect:auto|local');
      __fakeApp.dispatch('error', { token: N.lastStart().token, code: 'rerovev-local-waiting', message: 'No local room yet' });
      const waiting = { source: KM.live.source, waiting: a.native.waitingForLocal };
      // The wait asks for the list once a second; the start follows its answer.
      await N.until(() => N.starts().length >= 2);
      const resumed = { start: N.lastStart(), waiting: a.native.waitingForLocal, starts: N.starts().length };
      N.started({ kind: 'rerovev', captureSessionID: '31', physicalSourceUID: 'kirvo:connect:shared|m|r0', measurementChannels: 6, captureChannels: 6 });

      // The master went away: the one master listed is followed, and the choice stays automatic.
      __fakeApp.dispatch('rerovevStatus', { uid: 'kirvo:connect:shared|m|r0', session: '31', status: 'master-missing' });
      const missing = KM.live.source;
      await N.until(() => N.starts().length >= 3);
      const followed = { start: N.lastStart(), starts: N.starts().length, deviceId: a.native.deviceId };
      __fakeApp.onPost = null;
      N.started({ kind: 'rerovev', captureSessionID: '32', physicalSourceUID: 'kirvo:connect:shared|m|r1', measurementChannels: 6, captureChannels: 6 });

      const before = a.native.outbox;
      a.command({ type: 'features', levels: true });
      a.reset();
      const after = a.native.outbox;
      const reset = N.lastReset();
      const envelope = N.snapshot();

      let lan = null;
      addEventListener('km:lanShareState', (e) => { lan = e.detail; });
      __fakeApp.dispatch('lanShareState', { state: 'sharing', port: 4100 });
      return { devices, waiting, resumed, missing, followed, before, after, reset, envelope, lan, seqs: __fakeApp.posted.filter((m) => m.type === 'native').length };
    });
    assert.deepEqual(got.devices, [
      { deviceId: 'in-1', label: 'Interface · 8 ch', channels: 8, sampleRate: 48000, kind: 'input' },
      { deviceId: 'kirvo:connect:shared|m|r1', label: 'Room master · 6 ch', channels: 6, sampleRate: 48000, kind: 'rerovev', channelLabels: ['L', 'R', 'C', 'LFE', 'Ls', 'Rs'], roomId: 'local', canBusFormat: false },
      { deviceId: 'kirvo:connect:lan|g|x', label: 'LAN group · 2 ch', channels: 2, sampleRate: 48000, kind: 'rerovev', channelLabels: ['L', 'R'], roomId: 'lan-1', canBusFormat: true, groupId: 'g1', stemName: 'Music' }
    ]);
    assert.deepEqual(got.waiting, { source: { kind: 'error', name: 'WAITING FOR THE LOCAL ROOM', meta: 'No local room yet' }, waiting: true });
    assert.equal(got.resumed.starts, 2);
    assert.equal(got.resumed.start.uid, 'kirvo:connect:auto|local');
    assert.equal(got.resumed.waiting, false);
    assert.deepEqual(got.missing, { kind: 'error', name: 'MASTER REROVEV NOT FOUND', meta: 'Waiting for a Zadudiv Master in this room' });
    assert.equal(got.followed.starts, 3);
    assert.equal(got.followed.start.uid, 'kirvo:connect:auto|local');
    assert.equal(got.followed.deviceId, 'kirvo:connect:auto|local');
    assert.equal(got.after.meter - got.before.meter, 2);
    assert.equal(got.after.seq, got.seqs, 'every native command is counted');
    assert.equal(got.envelope, true, 'the page reset token becomes the expected one');
    assert.deepEqual(got.lan, { state: 'sharing', port: 4100 });
    await page.close();
  });

  await t.test('an 8-channel capture narrowed to 2 keeps capturing 8 in a new session', async () => {
    const page = await nativePage(browser);
    const packet = (labels) => Array.from(krav({ Uint8Array, DataView }, { labels, actualFrames: 2048, requestedFrames: 2048 }));
    const generic = Array.from({ length: 8 }, (_, i) => 'Ch' + (i + 1));
    await page.evaluate((bytes) => {
      __fakeApp.serve('kirvo-feed://analysis/analysis-2048.bin', bytes);
      let session = 40;
      // The application's synthetic source: 8 channels captured whatever the measurement width.
      __fakeApp.onPost = (m) => {
        if (m.type !== 'native') return;
        if (m.cmd === 'start') {
          session += 1;
          const meas = m.measurementChannels || 8;
          setTimeout(() => __fakeApp.dispatch('started', {
            token: m.token, name: 'Synthetic', kind: 'synthetic', sampleRate: 48000, measurementChannels: meas, captureChannels: 8,
            captureSessionID: String(session), physicalSourceUID: 'kirvo:synthetic', captureRoleOrigin: 'unknown',
            captureLabels: Array.from({ length: 8 }, (_, i) => 'Ch' + (i + 1)), measurementLabels: Array.from({ length: meas }, (_, i) => 'Ch' + (i + 1))
          }), 5);
        }
        if (m.cmd === 'stop') setTimeout(() => __fakeApp.dispatch('stopped', { token: m.token, captureSessionID: '' }), 5);
      };
    }, packet(generic));
    const got = await page.evaluate(async () => {
      const a = KM.audio;
      const ok = await a.toggleInput();
      const readPacket = async () => {
        for (const end = performance.now() + 60000; performance.now() < end;) {
          const p = a.analysis.refresh(performance.now(), 2048);
          if (p && p.ready) return { channels: p.channels, sourceId: p.sourceId, frames: p.actualFrames };
          await N.tick(20);
        }
        return null;
      };
      const first = { packet: await readPacket(), session: a.native.sessionID, capture: a.native.captureChannels, labels: KM.live.labels.length };
      a.setInputChannels(2);
      // The narrower measurement restarts the capture: a stop, then a start, each answered later.
      await N.until(() => a.native.sessionID !== first.session && a.native.sessionID !== '');
      const second = { packet: await readPacket(), session: a.native.sessionID, capture: a.native.captureChannels, labels: KM.live.labels.slice(), physical: a.native.physicalUID };
      const stale = N.snapshot({ session: first.session });
      const fresh = N.snapshot();
      return { ok, first, second, stale, fresh, out: a.native.outbox };
    });
    assert.equal(got.ok, true);
    assert.deepEqual(got.first.packet, { channels: 8, sourceId: 'native:41', frames: 2048 });
    assert.equal(got.first.capture, 8);
    assert.equal(got.first.labels, 8);
    assert.equal(got.second.session, '42');
    assert.deepEqual(got.second.packet, { channels: 8, sourceId: 'native:42', frames: 2048 });
    assert.equal(got.second.capture, 8);
    assert.deepEqual(got.second.labels, ['Ch1', 'Ch2'], 'no roles are inferred for the synthetic source');
    assert.equal(got.second.physical, 'kirvo:synthetic');
    assert.equal(got.stale, false);
    assert.equal(got.fresh, true);
    assert.equal(got.out.start, 2);
    assert.equal(got.out.layout, 0);
    assert.equal(got.out.lastStartRequest.measurementChannels, 2);
  });
});
