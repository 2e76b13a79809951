'use strict';
// Polling streams of Zadudiv room data in Chromium: byte-exact JSON replies behind the fake
// application host, on a paused clock advanced in short steps.
const test = require('node:test');
const assert = require('node:assert/strict');
const { openBrowser, browserMissing } = require('../helpers/browser.js');
const { installAppHost, stepClock } = require('../helpers/fake-app-host.js');

const missing = browserMissing();
if (missing) console.log(`skipping the room stream page tests: ${missing}`);

const SCRIPTS = [
  'core/meter-core.js', 'core/frequency.js', 'core/analysis-wire.js', 'core/analysis-provider.js', 'core/live-targets.js',
  'ui/audio.js', 'ui/audio-feed.js', 'ui/audio-live.js', 'ui/audio-native.js', 'ui/audio-native-readings.js',
  'ui/audio-native-rerovev.js', 'ui/audio-room.js', 'ui/audio-room-reads.js', 'ui/audio-room-pcm.js', 'ui/audio-room-streams.js'
].join(',');
const STEM = 'kirvo:connect:shared|s|fx';
const PLAIN = { epoch: '3', captureEnd: '192000', sourceSampleEnd: '191000', recorded: true, valid: true, db: -21.5 };
const loudness = (session, o) => Object.assign({ sourceId: 'fx', seconds: 4, sessionSerial: session, generation: 1, m: -20, s: -22, plainRms: PLAIN }, o);

async function step(page, ms) {
  await stepClock(page, ms, 10);
}

async function streamPage(browser) {
  const page = await browser.page('/__harness__.html');
  await page.clock.install({ time: 0 });
  await installAppHost(page);
  await page.goto(browser.url + '/__harness__.html?scripts=' + SCRIPTS);
  await page.clock.pauseAt(10000);
  await page.evaluate(() => {
    window.serveJson = (path, fields, reply) => {
      const q = Object.keys(fields).map((k) => k + '=' + encodeURIComponent(String(fields[k]))).join('&');
      __fakeApp.serve('kirvo-connect://pcm/' + path + '?' + q, reply === null ? null : new TextEncoder().encode(JSON.stringify(reply)), reply === null ? { status: 503 } : {});
    };
    window.reads = (path) => __fakeApp.fetched.filter((f) => f.url.indexOf('kirvo-connect://pcm/' + path) === 0).length;
  });
  return page;
}

test('Zadudiv room streams in Chromium', { skip: missing || false, timeout: 360000 }, async (t) => {
  const browser = await openBrowser();
  t.after(() => browser.close());

  await t.test('loudness: shared by its readers, null on failure while polling goes on, plain RMS fresh for 500 ms', async () => {
    const page = await streamPage(browser);
    await page.evaluate(({ uid, reply }) => {
      serveJson('loudness.json', { uid }, reply);
      serveJson('plain-rms.json', { uid }, { sourceId: 'fx', generation: 1, sessionSerial: '7', plainRms: Object.assign({}, reply.plainRms, { db: -30 }) });
      window.a = KM.audio.openRerovevLoudness(uid);
      window.b = KM.audio.openRerovevLoudness(uid);
    }, { uid: STEM, reply: loudness('7') });
    await step(page, 150);
    const first = await page.evaluate(() => ({ session: a.latest.sessionSerial, revision: a.revision, same: a.identity === b.identity, plain: a.plainRms.db, reads: reads('loudness.json') }));
    assert.deepEqual(first, { session: '7', revision: 1, same: true, plain: -21.5, reads: 2 }, 'one poller every 100 ms; the reply\'s plain RMS before the first plain read');
    await step(page, 20);
    assert.equal(await page.evaluate(() => a.plainRms.db), -30, 'then the plain RMS read');
    await page.evaluate((uid) => serveJson('plain-rms.json', { uid }, null), STEM);
    const stale = [];
    for (let i = 0; i < 7; i++) {
      await step(page, 100);
      stale.push(await page.evaluate(() => (a.plainRms ? a.plainRms.db : null)));
    }
    assert.deepEqual(stale.slice(0, 4), [-30, -30, -30, -30]);
    assert.equal(stale.at(-1), null, 'older than 500 ms gives null');

    await page.evaluate((uid) => serveJson('loudness.json', { uid }, null), STEM);
    await step(page, 120);
    assert.equal(await page.evaluate(() => a.latest), null);
    await page.evaluate(({ uid, reply }) => serveJson('loudness.json', { uid }, reply), { uid: STEM, reply: loudness('8') });
    await step(page, 120);
    assert.deepEqual(await page.evaluate(() => [a.latest.sessionSerial, a.revision]), ['8', 2], 'a new identity starts a new revision');
    await page.evaluate(() => { a.release(); a.release(); });
    const going = await page.evaluate(() => reads('loudness.json'));
    await step(page, 120);
    assert.ok(await page.evaluate(() => reads('loudness.json')) > going, 'one reader left keeps it running');
    await page.evaluate(() => b.release());
    const stopped = await page.evaluate(() => reads('loudness.json'));
    await step(page, 300);
    assert.equal(await page.evaluate(() => reads('loudness.json')), stopped, 'the last release stops it');
    await page.close();
  });

  await t.test('distribution and radar follow the loudness session; radar rows append, an evicted page replaces them', async () => {
    const page = await streamPage(browser);
    const bins = Array(160).fill(0);
    await page.evaluate(({ uid, reply, dist }) => {
      serveJson('loudness.json', { uid }, reply);
      serveJson('distribution.json', { uid, session: '7' }, dist);
      serveJson('radar.json', { uid, session: '7', after: '-', rate: 10 }, { sourceId: 'fx', sessionSerial: '7', total: 2, begin: 0, evicted: false, rows: [['1', -20, -21], ['2', -20, -21]] });
      serveJson('radar.json', { uid, session: '7', after: 2, rate: 10 }, { sourceId: 'fx', sessionSerial: '7', total: 3, begin: 2, evicted: false, rows: [['3', -19, null]] });
      serveJson('radar.json', { uid, session: '7', after: 3, rate: 10 }, { sourceId: 'fx', sessionSerial: '7', total: 3, begin: 3, evicted: false, rows: [] });
      window.d = KM.audio.openRerovevDistribution(uid);
      window.r = KM.audio.openRerovevRadar(uid, 10);
    }, { uid: STEM, reply: loudness('7'), dist: { sourceId: 'fx', sessionSerial: '7', lo: -70, step: 0.5, m: bins, s: bins, i: null, lraLow: null, lraHigh: null } });
    await step(page, 700);
    const got = await page.evaluate(() => ({ dist: !!d.latest, radar: r.latest && r.latest.rows.map((w) => w[0]), total: r.latest && r.latest.total }));
    assert.deepEqual(got, { dist: true, radar: ['1', '2', '3'], total: 3 });
    await page.evaluate((uid) => serveJson('radar.json', { uid, session: '7', after: 3, rate: 10 }, { sourceId: 'fx', sessionSerial: '7', total: 9, begin: 8, evicted: true, rows: [['9', -18, -18]] }), STEM);
    await step(page, 150);
    assert.deepEqual(await page.evaluate(() => r.latest.rows.map((w) => w[0])), ['9']);
    await page.evaluate(({ uid, reply }) => serveJson('loudness.json', { uid }, reply), { uid: STEM, reply: loudness('8') });
    await step(page, 110);
    assert.deepEqual(await page.evaluate(() => [d.latest, r.latest]), [null, null], 'nothing of the previous session is shown');
    assert.equal(await page.evaluate(() => KM.audio.openRerovevRadar('kirvo:connect:shared|m|main', 10)), null, 'no radar for a master');
    await page.close();
  });
  await t.test('timeline: reads at once while behind, a partial last second replaced, an evicted cursor starts a fresh ring', async () => {
    const page = await streamPage(browser);
    const row = (index, partial) => ({ index, gap: false, partial: !!partial, marks: 0, sMax: -20 - (index % 10), sMin: -30, mMax: -18, tp: -3, rms: -22, clock: { host: String(index * 48000), rate: 48000, fps: '25:0:0', origin: 0 } });
    const pageOf = (o, from, to, partial) => Object.assign({ sourceId: 'fx', sessionSerial: '7', revision: 1, generation: 1, incomplete: false, cursorEvicted: false, transport: 'P',
      rows: Array.from({ length: to - from }, (_, k) => row(from + k)).concat(partial ? [row(to, true)] : []) }, o);
    await page.evaluate(({ uid, reply, a, b, c }) => {
      serveJson('loudness.json', { uid }, reply);
      serveJson('timeline.json', { uid, session: '7', after: '-', limit: 1024, rate: 1 }, a);
      serveJson('timeline.json', { uid, session: '7', after: 1023, limit: 1024, rate: 1 }, b);
      serveJson('timeline.json', { uid, session: '7', after: 1499, limit: 1024, rate: 1 }, c);
      window.tl = KM.audio.openRerovevTimeline(uid, 1);
    }, {
      uid: STEM, reply: loudness('7'),
      a: pageOf({ total: 1500, retained: 1500, hasPartial: true }, 0, 1024, false),
      b: pageOf({ total: 1500, retained: 1500, hasPartial: true }, 1024, 1500, true),
      c: pageOf({ total: 1501, retained: 1501, hasPartial: false }, 1500, 1501, false)
    });
    await step(page, 150);
    const first = await page.evaluate(() => {
      const l = tl.latest;
      const times = __fakeApp.fetched.filter((f) => f.url.indexOf('timeline.json') > 0).map((f) => f.at);
      return { end: l.ring.end, first: l.ring.first, ready: l.ready, playing: l.playing, readout: l.readout && l.readout.text, times, last: l.ring.sMax[1499] };
    });
    assert.equal(first.end, 1501);
    assert.equal(first.first, 0);
    assert.equal(first.ready, true);
    assert.equal(first.playing, true);
    assert.equal(first.last, -29);
    assert.ok(first.times.length >= 2 && first.times[1] === first.times[0], 'the second page is read at once');
    await page.evaluate(({ uid, evicted }) => serveJson('timeline.json', { uid, session: '7', after: 1500, limit: 1024, rate: 1 }, evicted),
      { uid: STEM, evicted: pageOf({ total: 2000, retained: 10, hasPartial: false, cursorEvicted: true }, 1990, 2000, false) });
    await step(page, 520);
    assert.deepEqual(await page.evaluate(() => [tl.latest.ring.first, tl.latest.ring.end, Number.isNaN(tl.latest.ring.sMax[1500])]), [1990, 2000, true]);
    await page.close();
  });
});
