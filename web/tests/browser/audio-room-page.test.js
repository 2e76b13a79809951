'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { openBrowser, browserMissing } = require('../helpers/browser.js');
const { installAppHost } = require('../helpers/fake-app-host.js');

const missing = browserMissing();
if (missing) console.log(`skipping the room source page tests: ${missing}`);

const SCRIPTS = [
  'core/meter-core.js', 'core/frequency.js', 'core/analysis-wire.js', 'core/analysis-provider.js',
  'core/live-targets.js', 'ui/audio.js', 'ui/audio-feed.js', 'ui/audio-live.js', 'ui/audio-native.js',
  'ui/audio-native-readings.js', 'ui/audio-native-rerovev.js', 'ui/audio-room.js'
].join(',');
const HARNESS = '/__harness__.html?scripts=' + SCRIPTS;
const ROOM = '0123456789abcdef01234567';
const LAN_GROUP = `kirvo:connect:lan|g|${ROOM}-89abcdef0123456789abcdef`;
const LAN_MASTER = `kirvo:connect:lan|m|${ROOM}-master`;

/** A page in the application, with `before(page)` run ahead of its scripts; `R.run(uid, o)` attaches a source. */
async function roomPage(browser, before) {
  const page = await browser.page('/__harness__.html');
  await installAppHost(page);
  if (before) await page.addInitScript(before);
  await page.goto(browser.url + HARNESS);
  await page.evaluate(() => {
    window.R = {
      run(uid, o = {}) {
        KM.audio.setInputDevice(uid);
        if (!KM.audio.hub.hooks.nativeBusy()) KM.audio.toggleInput();
        const start = __fakeApp.natives('start').at(-1);
        __fakeApp.dispatch('started', Object.assign({
          token: start.token, name: 'Room source', kind: 'rerovev', sampleRate: 48000, measurementChannels: 2,
          captureChannels: 2, captureSessionID: '5', physicalSourceUID: uid
        }, o));
        return start;
      },
      sent: (cmd) => __fakeApp.natives(cmd)
    };
  });
  return page;
}

test('Zadudiv room sources in Chromium', { skip: missing || false, timeout: 360000 }, async (t) => {
  const browser = await openBrowser();
  t.after(() => browser.close());

  await t.test('uid grammar of local and LAN room sources', async () => {
    const page = await browser.page(HARNESS);
    const rows = [
      ['kirvo:connect:shared|m|main', true, false],
      ['kirvo:connect:shared|s|Dialog_1.a:b-c', true, false],
      ['kirvo:connect:shared|g|' + 'x'.repeat(128), true, false],
      ['kirvo:connect:shared|g|' + 'x'.repeat(129), false, false],
      ['kirvo:connect:shared|x|main', false, false],
      ['kirvo:connect:shared|s|a b', false, false],
      ['kirvo:connect:shared|s|', false, false],
      [LAN_GROUP, true, true],
      [LAN_MASTER, true, true],
      [`kirvo:connect:lan|s|${ROOM}-master`, false, false],
      [`kirvo:connect:lan|m|${ROOM.toUpperCase()}-master`, false, false],
      [`kirvo:connect:lan|g|${ROOM}-89ab`, false, false],
      ['kirvo:connect:auto|local', false, false],
      ['kirvo:tap:default', false, false],
      [42, false, false]
    ];
    const got = await page.evaluate((list) => list.map(([uid]) => [KM.audio.isRerovevPcmSource(uid), KM.audio.isLanPcmSource(uid)]), rows);
    rows.forEach(([uid, room, lan], i) => assert.deepEqual(got[i], [room, lan], String(uid)));
    assert.equal(await page.evaluate(() => KM.audio.setStemDelay), undefined, 'no room requests outside the application');
    await page.close();
  });

  await t.test('stem delays: stems and allowed LAN routes, steps of 5 ms, saved and sent', async () => {
    const page = await roomPage(browser, () => {
      localStorage.setItem('kirvo-meter-stem-sync', JSON.stringify({ 'kirvo:connect:shared|s|fx': 15, 'kirvo:connect:shared|m|main': 20, 'kirvo:connect:shared|g|bus': 7 }));
    });
    const got = await page.evaluate((lan) => {
      const a = KM.audio;
      const loaded = [a.stemDelay('kirvo:connect:shared|s|fx'), a.stemDelay('kirvo:connect:shared|m|main'), a.stemDelay('kirvo:connect:shared|g|bus')];
      const can = [a.canStemDelay('kirvo:connect:shared|s|fx'), a.canStemDelay('kirvo:connect:shared|m|main'), a.canStemDelay(lan)];
      __fakeApp.dispatch('lanReceiverState', { sources: [{ deviceId: lan, canDelay: true, canReset: true }] });
      const lanCan = a.canStemDelay(lan);
      const refused = [a.setStemDelay('kirvo:connect:shared|s|fx', 7), a.setStemDelay('kirvo:connect:shared|s|fx', 305), a.setStemDelay('kirvo:connect:shared|m|main', 5)];
      const start = R.run('kirvo:connect:shared|s|fx');
      const serial = a.stemDelaySerial('kirvo:connect:shared|s|fx');
      const changed = a.setStemDelay('kirvo:connect:shared|s|fx', 0);
      const other = a.setStemDelay('kirvo:connect:shared|g|bus', 300);
      return {
        loaded, can, lanCan, refused, stemDelay: start.stemDelay, changed, other, serialRose: a.stemDelaySerial('kirvo:connect:shared|s|fx') > serial,
        sent: R.sent('rerovevStemDelay'), saved: JSON.parse(localStorage.getItem('kirvo-meter-stem-sync'))
      };
    }, LAN_GROUP);
    assert.deepEqual(got.loaded, [15, 0, 0], 'a master or an off-step delay is not read back');
    assert.deepEqual(got.can, [true, false, false]);
    assert.equal(got.lanCan, true);
    assert.deepEqual(got.refused, [false, false, false]);
    assert.equal(got.stemDelay, 15, 'a native start of a delayed stem carries its delay');
    assert.equal(got.changed, true);
    assert.equal(got.other, true);
    assert.equal(got.serialRose, true);
    assert.deepEqual(got.sent, [{ type: 'native', cmd: 'rerovevStemDelay', uid: 'kirvo:connect:shared|s|fx', session: '5', delay: 0 }]);
    assert.deepEqual(got.saved, { 'kirvo:connect:shared|g|bus': 300 });
    await page.close();
  });

  await t.test('the master plain RMS pushed by the application: exact keys and checks, 500 ms fresh', async () => {
    const page = await roomPage(browser);
    const got = await page.evaluate(async (lanMaster) => {
      const a = KM.audio;
      const uid = 'kirvo:connect:shared|m|main';
      R.run(uid);
      const rms = { epoch: '2', captureEnd: '48000', sourceSampleEnd: '-960', recorded: true, valid: true, db: -21.5 };
      const event = (o, drop) => {
        const p = Object.assign({ uid, session: '5', available: true, sourceId: 'main', generation: 1, sessionSerial: '3', plainRms: rms }, o);
        for (const k of drop || []) delete p[k];
        return __fakeApp.dispatch('rerovevPlainRms', p);
      };
      const refused = [
        ['an extra key', event({ extra: 1 })],
        ['no generation', event({}, ['generation'])],
        ['another source id', event({ sourceId: 'other' })],
        ['generation 0', event({ generation: 0 })],
        ['serial 0', event({ sessionSerial: '0' })],
        ['an authority epoch on a local room', event({ authorityEpoch: '1' })],
        ['another session', event({ session: '4' })],
        ['a reading without its sample end', event({ plainRms: Object.assign({}, rms, { sourceSampleEnd: undefined }) })],
        ['recorded at capture 0', event({ plainRms: Object.assign({}, rms, { captureEnd: '0' }) })],
        ['a negative capture end', event({ plainRms: Object.assign({}, rms, { captureEnd: '-1' }) })],
        ['valid but not recorded', event({ plainRms: Object.assign({}, rms, { recorded: false }) })],
        ['valid without a level', event({ plainRms: Object.assign({}, rms, { db: null }) })],
        ['unavailable with data', event({ available: false })]
      ];
      const before = { reading: a.nativeMasterPlainRms(), supported: a.native.masterPlainRmsSupported };
      const took = event({});
      const reading = a.nativeMasterPlainRms();
      await new Promise((r) => setTimeout(r, 550));
      const stale = a.nativeMasterPlainRms();
      const unavailable = __fakeApp.dispatch('rerovevPlainRms', { uid, session: '5', available: false });
      const none = a.nativeMasterPlainRms();
      R.run('kirvo:connect:shared|s|fx', { captureSessionID: '6' });
      const stem = __fakeApp.dispatch('rerovevPlainRms', { uid: 'kirvo:connect:shared|s|fx', session: '6', available: false });
      R.run(lanMaster, { captureSessionID: '7' });
      const lan = event({ uid: lanMaster, session: '7', sourceId: `${lanMaster.split('|')[2]}`, authorityEpoch: '9' });
      return { refused, before, took, reading, stale, unavailable, none, stem, lan, supported: a.native.masterPlainRmsSupported };
    }, LAN_MASTER);
    for (const [name, ok] of got.refused) assert.equal(ok, false, name);
    assert.deepEqual(got.before, { reading: null, supported: false });
    assert.equal(got.took, true);
    assert.deepEqual(got.reading, { epoch: '2', captureEnd: '48000', sourceSampleEnd: '-960', recorded: true, valid: true, db: -21.5 });
    assert.equal(got.stale, null);
    assert.equal(got.unavailable, true);
    assert.equal(got.none, null);
    assert.equal(got.stem, false, 'stems have no master plain RMS');
    assert.equal(got.lan, true);
    assert.equal(got.supported, true);
    await page.close();
  });

  await t.test('room reset and bus format: one request at a time, ids, refusals and time-outs', async () => {
    const page = await roomPage(browser);
    const got = await page.evaluate(async (lan) => {
      const a = KM.audio;
      const uid = 'kirvo:connect:shared|m|main';
      const m = { sourceId: 'main', sessionSerial: '3', resetAuthorityEpoch: '4' };
      const refusedReset = await Promise.all([
        a.resetRerovevRoute('kirvo:tap:default', m),
        a.resetRerovevRoute(uid, Object.assign({}, m, { sourceId: 'other' })),
        a.resetRerovevRoute(uid, Object.assign({}, m, { sessionSerial: '0' })),
        a.resetRerovevRoute(uid, Object.assign({}, m, { resetAuthorityEpoch: '1'.repeat(21) })),
        a.resetRerovevRoute(lan, { sourceId: lan.split('|')[2], sessionSerial: '3', resetAuthorityEpoch: '4' })
      ]);
      const sentBefore = R.sent('resetRerovevRoute').length;
      const first = a.resetRerovevRoute(uid, m);
      const second = await a.resetRerovevRoute(uid, m);
      const sent = R.sent('resetRerovevRoute');
      const wrongId = __fakeApp.dispatch('rerovevRouteReset', { requestId: '999', ok: true });
      const answered = __fakeApp.dispatch('rerovevRouteReset', { requestId: sent[0].requestId, ok: true, outcome: 'unknown' });
      const firstResult = await first;

      const refusedFormat = await Promise.all([
        a.requestRerovevBusFormat([uid]),
        a.requestRerovevBusFormat([uid, 'set', 'a', 'b']),
        a.requestRerovevBusFormat([uid, 'get', 'x']),
        a.requestRerovevBusFormat([uid, 5]),
        a.requestRerovevBusFormat([lan, 'get'])
      ]);
      const get = a.requestRerovevBusFormat([uid, 'get']);
      const busy = await a.requestRerovevBusFormat([uid, 'get']);
      const fmt = R.sent('rerovevBusFormat');
      __fakeApp.dispatch('rerovevBusFormatReply', { requestId: fmt[0].requestId, result: { format: '7.1.4' } });
      const reply = await get;

      // Unanswered: the reset gives false after 2000 ms and the format query null after 2500 ms.
      const t0 = performance.now();
      const [lateReset, lateFormat] = await Promise.all([a.resetRerovevRoute(uid, m), a.requestRerovevBusFormat([uid, 'get'])]);
      return {
        refusedReset, sentBefore, second, sent: sent.map((s) => Object.assign({}, s)), wrongId, answered, firstResult,
        refusedFormat, busy, fmt: fmt.length, fmtParams: fmt[0].params, reply, lateReset, lateFormat, waited: performance.now() - t0,
        warnings: __fakeApp.posted.filter((p) => p.type === 'log' && p.level === 'warn').map((p) => p.msg)
      };
    }, LAN_GROUP);
    assert.deepEqual(got.refusedReset, [false, false, false, false, false]);
    assert.equal(got.sentBefore, 0);
    assert.equal(got.second, false, 'a second reset while one runs');
    assert.equal(got.sent.length, 1);
    assert.deepEqual(got.sent[0], { type: 'native', cmd: 'resetRerovevRoute', requestId: got.sent[0].requestId, uid: 'kirvo:connect:shared|m|main', session: '3', epoch: '4' });
    assert.match(got.sent[0].requestId, /^[1-9][0-9]*$/);
    assert.equal(got.wrongId, false);
    assert.equal(got.answered, true);
    assert.equal(got.firstResult, true);
    assert.deepEqual(got.warnings, ['Room RESET outcome unknown']);
    assert.deepEqual(got.refusedFormat, [null, null, null, null, null]);
    assert.equal(got.busy, null, 'a second bus-format request while one runs');
    assert.equal(got.fmt, 1);
    assert.deepEqual(got.fmtParams, ['kirvo:connect:shared|m|main', 'get']);
    assert.deepEqual(got.reply, { format: '7.1.4' });
    assert.equal(got.lateReset, false);
    assert.equal(got.lateFormat, null);
    assert.ok(got.waited >= 2400, `waited ${got.waited} ms`);
    await page.close();
  });

  await t.test('transport sync goes to a running local room source only; LAN routes are re-raised', async () => {
    const page = await roomPage(browser);
    const got = await page.evaluate(() => {
      const a = KM.audio;
      const idle = a.setTransportSync('pause');
      R.run('kirvo:connect:shared|s|fx');
      const ok = a.setTransportSync('pause-reset');
      const bad = a.setTransportSync('stop');
      R.run('dev-1', { kind: 'input', captureSessionID: '6' });
      const device = a.setTransportSync('pause');
      let raised = null;
      addEventListener('km:lanReceiverState', (e) => { raised = e.detail; });
      __fakeApp.dispatch('lanReceiverState', { state: 'joined', sources: [] });
      return { idle, ok, bad, device, sent: R.sent('transportSync'), raised };
    });
    assert.equal(got.idle, false);
    assert.equal(got.ok, true);
    assert.equal(got.bad, false);
    assert.equal(got.device, false, 'not for an input device');
    assert.deepEqual(got.sent, [{ type: 'native', cmd: 'transportSync', uid: 'kirvo:connect:shared|s|fx', mode: 'pause-reset' }]);
    assert.deepEqual(got.raised, { state: 'joined', sources: [] });
    await page.close();
  });
});
