'use strict';
// The application's master programme events in Chromium, behind the fake application host.
const test = require('node:test');
const assert = require('node:assert/strict');
const { openBrowser, browserMissing } = require('../helpers/browser.js');
const { installAppHost } = require('../helpers/fake-app-host.js');

const missing = browserMissing();
if (missing) console.log(`skipping the room master page tests: ${missing}`);

const SCRIPTS = [
  'core/meter-core.js', 'core/frequency.js', 'core/analysis-wire.js', 'core/analysis-provider.js', 'core/live-targets.js',
  'ui/audio.js', 'ui/audio-feed.js', 'ui/audio-live.js', 'ui/audio-native.js', 'ui/audio-native-readings.js',
  'ui/audio-native-rerovev.js', 'ui/audio-room.js', 'ui/audio-room-reads.js', 'ui/audio-room-pcm.js', 'ui/audio-room-streams.js',
  'ui/audio-room-master.js'
].join(',');
const MASTER = 'kirvo:connect:shared|m|main';

const PROGRAMME = {
  uid: MASTER, session: '5', available: true, generation: 2, sessionSerial: '7', seconds: 12, m: -20, s: -21, i: -23, lra: 4, truePeakDb: -1,
  mMax: -15, incomplete: false, measured: true, historyAvailable: true, historyIncomplete: false, retainedHops: 120, evictedHops: '0',
  distribution: { lo: -70, step: 0.5, m: Array(160).fill(1), s: Array(160).fill(2), i: -23, lraLow: -26, lraHigh: -22 },
  radar: { total: 3, m: [-20, null, -19], s: [-21, -22, null] }
};
const row = (index, o) => Object.assign({ index, gap: false, partial: false, marks: 0, sMax: -20, sMin: -30, mMax: -18, tp: -3, rms: -22, clock: { host: null, rate: null, fps: null, origin: null } }, o);
const PAGE = { uid: MASTER, session: '5', sessionSerial: '7', generation: 2, revision: '1', total: 3, retained: 3, hasPartial: true, incomplete: false, cursorEvicted: false, rows: [row(0), row(1), row(2), row(3, { partial: true })] };

async function masterPage(browser) {
  const page = await browser.page('/__harness__.html');
  await installAppHost(page);
  await page.goto(browser.url + '/__harness__.html?scripts=' + SCRIPTS);
  await page.evaluate((uid) => {
    KM.audio.setInputDevice(uid);
    KM.audio.toggleInput();
    const start = __fakeApp.natives('start').at(-1);
    __fakeApp.dispatch('started', { token: start.token, name: 'Master', kind: 'rerovev', sampleRate: 48000, measurementChannels: 2, captureChannels: 2, captureSessionID: '5', physicalSourceUID: uid });
    window.raised = [];
    addEventListener('km:rerovevProgramme', (e) => raised.push(e.detail && e.detail.available));
    addEventListener('km:rerovevTimeline', () => raised.push('timeline'));
  }, MASTER);
  return page;
}

const clone = (o) => JSON.parse(JSON.stringify(o));

test('Zadudiv master programme events in Chromium', { skip: missing || false, timeout: 360000 }, async (t) => {
  const browser = await openBrowser();
  t.after(() => browser.close());

  await t.test('rerovevProgramme: a valid event sets the master; failing ones are dropped and the previous state stays', async () => {
    const page = await masterPage(browser);
    const bad = [
      ['generation 0', (p) => { p.generation = 0; }],
      ['seconds negative', (p) => { p.seconds = -1; }],
      ['m as text', (p) => { p.m = '-20'; }],
      ['evictedHops a number', (p) => { p.evictedHops = 0; }],
      ['measured missing', (p) => { delete p.measured; }],
      ['another session', (p) => { p.session = '6'; }],
      ['another uid', (p) => { p.uid = 'kirvo:connect:shared|m|other'; }]
    ];
    const got = await page.evaluate(({ good, bad }) => {
      const first = __fakeApp.dispatch('rerovevProgramme', good);
      const kept = KM.live.rerovevMaster;
      const results = bad.map((p) => __fakeApp.dispatch('rerovevProgramme', p));
      const m = KM.live.rerovevMaster;
      return {
        first, results, same: m === kept, master: { m: m.m, sMax: m.sMax, paused: m.paused, stats: m.clockStatistics, i: m.i },
        dist: KM.live.rerovevMasterDistribution && KM.live.rerovevMasterDistribution.m.length, radar: KM.live.rerovevMasterRadar && KM.live.rerovevMasterRadar.total
      };
    }, { good: PROGRAMME, bad: bad.map(([, edit]) => { const p = clone(PROGRAMME); edit(p); return p; }) });
    assert.ok(got.first);
    got.results.forEach((r, k) => assert.ok(!r, bad[k][0]));
    assert.equal(got.same, true);
    assert.deepEqual(got.master, { m: -20, sMax: null, paused: false, stats: null, i: -23 });
    assert.equal(got.dist, 160);
    assert.equal(got.radar, 3);
    const off = await page.evaluate(() => {
      __fakeApp.dispatch('rerovevProgramme', { uid: 'kirvo:connect:shared|m|main', session: '5', available: false });
      return [KM.live.rerovevMaster, KM.live.rerovevMasterDistribution, raised.at(-1)];
    });
    assert.deepEqual(off, [{ available: false, measured: false }, null, false]);
    await page.close();
  });

  await t.test('rerovevTimelinePage: rows into the ring, malformed pages dropped, a jump empties the ring as incomplete', async () => {
    const page = await masterPage(browser);
    const bad = [
      ['indices not consecutive', (p) => { p.rows[2].index = 3; p.rows.pop(); }],
      ['partial row without hasPartial', (p) => { p.hasPartial = false; }],
      ['revision 0', (p) => { p.revision = '0'; }],
      ['retained above total', (p) => { p.retained = 4; }],
      ['a gap with a value', (p) => { p.rows[0].gap = true; }],
      ['fps 256', (p) => { p.rows[0].clock = { host: '0', rate: 48000, fps: 256, origin: null }; }],
      ['another session serial', (p) => { p.sessionSerial = '8'; }]
    ];
    const got = await page.evaluate(({ programme, good, bad, jump }) => {
      const before = __fakeApp.dispatch('rerovevTimelinePage', good);
      __fakeApp.dispatch('rerovevProgramme', programme);
      const results = bad.map((p) => __fakeApp.dispatch('rerovevTimelinePage', p));
      const none = KM.live.rerovevMasterTimeline;
      __fakeApp.dispatch('rerovevTimelinePage', good);
      const t1 = KM.live.rerovevMasterTimeline;
      const first = { end: t1.ring.end, ready: t1.ready, incomplete: t1.incomplete, revision: t1.revision, s1: t1.ring.sMax[1] };
      __fakeApp.dispatch('rerovevTimelinePage', jump);
      const t2 = KM.live.rerovevMasterTimeline;
      __fakeApp.dispatch('rerovevProgramme', programme);
      return { before, results, none, first, jumped: { first: t2.ring.first, end: t2.ring.end, incomplete: t2.incomplete, revision: t2.revision }, kept: KM.live.rerovevMasterTimeline === t2 };
    }, {
      programme: PROGRAMME, good: PAGE, bad: bad.map(([, edit]) => { const p = clone(PAGE); edit(p); return p; }),
      jump: Object.assign(clone(PAGE), { total: 10, retained: 10, hasPartial: false, rows: [row(8), row(9)] })
    });
    assert.equal(got.before, false, 'no page before the master is measured');
    got.results.forEach((r, k) => assert.ok(!r, bad[k][0]));
    assert.equal(got.none, null);
    assert.deepEqual(got.first, { end: 4, ready: true, incomplete: false, revision: 1, s1: -20 });
    assert.deepEqual(got.jumped, { first: 8, end: 10, incomplete: true, revision: 2 });
    assert.equal(got.kept, true, 'a programme of the same session keeps the timeline');
    await page.close();
  });
});
