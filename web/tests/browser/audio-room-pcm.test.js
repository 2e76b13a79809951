'use strict';
// PCM of Zadudiv room sources in Chromium: "KRAV" packets served behind the fake application host
// on a manual clock, through the shared pollers of `KM.audio.listenRerovevPcm`.
const test = require('node:test');
const assert = require('node:assert/strict');
const { openBrowser, browserMissing } = require('../helpers/browser.js');
const { installAppHost, stepClock } = require('../helpers/fake-app-host.js');
const { krav } = require('../helpers/krav.js');

const missing = browserMissing();
if (missing) console.log(`skipping the room PCM page tests: ${missing}`);

const SCRIPTS = [
  'core/meter-core.js', 'core/frequency.js', 'core/analysis-wire.js', 'core/analysis-provider.js', 'core/live-targets.js',
  'ui/audio.js', 'ui/audio-feed.js', 'ui/audio-live.js', 'ui/audio-native.js', 'ui/audio-native-readings.js',
  'ui/audio-native-rerovev.js', 'ui/audio-room.js', 'ui/audio-room-reads.js', 'ui/audio-room-pcm.js'
].join(',');
const STEM = 'kirvo:connect:shared|s|fx';
const MASTER = 'kirvo:connect:shared|m|main';
const FRAMES = 4;
const url = (uid, delay) => `kirvo-connect://pcm/analysis-${FRAMES}.bin?uid=${encodeURIComponent(uid)}${delay ? '&delay=' + delay : ''}`;
const packet = (o) => Array.from(krav({ Uint8Array, DataView }, Object.assign({ actualFrames: FRAMES }, o)));

/** Advances the paused clock in short steps, so the body reads (real tasks) settle between takes. */
async function step(page, ms) {
  await stepClock(page, ms, 10);
}

async function pcmPage(browser) {
  const page = await browser.page('/__harness__.html');
  await page.clock.install({ time: 0 });
  await installAppHost(page);
  await page.goto(browser.url + '/__harness__.html?scripts=' + SCRIPTS);
  await page.clock.pauseAt(10000);
  await page.evaluate(() => {
    window.got = [];
    window.listen = (uid, frames) => KM.audio.listenRerovevPcm(uid, (p, why) => got.push(p ? { end: p.sampleEnd, epoch: p.continuityEpoch, sourceId: p.sourceId, at: performance.now() } : { reason: why.reason, at: performance.now() }), frames);
  });
  return page;
}

test('Zadudiv room PCM in Chromium', { skip: missing || false, timeout: 360000 }, async (t) => {
  const browser = await openBrowser();
  t.after(() => browser.close());

  await t.test('a packet that does not advance for 3 s reports the source offline on every take, until it advances', async () => {
    const page = await pcmPage(browser);
    await page.evaluate(({ u, bytes }) => { __fakeApp.serve(u, bytes); window.stop = listen('kirvo:connect:shared|m|main', 4); }, { u: url(MASTER), bytes: packet({ sampleStart: 1000 }) });
    await step(page, 2900);
    const early = await page.evaluate(() => got.slice());
    assert.deepEqual(early, [{ end: 1004, epoch: 0, sourceId: 'main', at: early[0].at }], 'a repeated packet is delivered once');
    const since = early[0].at;
    await step(page, 600);
    await page.evaluate(({ u, bytes }) => __fakeApp.serve(u, bytes), { u: url(MASTER), bytes: packet({ sampleStart: 1004 }) });
    await step(page, 100);
    const got = await page.evaluate(() => ({ got: got.slice(), takes: __fakeApp.fetched.length }));
    const offline = got.got.filter((g) => g.reason === 'Zadudiv source offline');
    assert.ok(offline.length >= 5, 'every take after 3 s reports');
    assert.ok(offline.every((g) => g.at > since + 3000));
    assert.equal(got.got.at(-1).end, 1008, 'the advance is delivered');
    // Once per take: never more reports than reads.
    assert.ok(offline.length < got.takes);
    await page.evaluate(() => stop());
    const takes = await page.evaluate(() => __fakeApp.fetched.length);
    await step(page, 500);
    assert.equal(await page.evaluate(() => __fakeApp.fetched.length), takes, 'the last unsubscribe stops the poller');
    await page.close();
  });

  await t.test('a stem delay change raises the continuity epoch by serial × 2^32 and drops reads made before it', async () => {
    const page = await pcmPage(browser);
    await page.evaluate(({ a, b }) => {
      __fakeApp.serve(a.u, a.bytes, { delayMs: 30 });
      __fakeApp.serve(b.u, b.bytes);
      window.stop = listen('kirvo:connect:shared|s|fx', 4);
    }, { a: { u: url(STEM), bytes: packet({ continuityEpoch: 7 }) }, b: { u: url(STEM, 5), bytes: packet({ continuityEpoch: 7, sampleStart: 2000 }) } });
    await step(page, 10);
    // The first read is still in flight when the delay changes: its packet must not show.
    const serial = await page.evaluate(() => { KM.audio.setStemDelay('kirvo:connect:shared|s|fx', 5); return KM.audio.stemDelaySerial('kirvo:connect:shared|s|fx'); });
    await step(page, 200);
    const got = await page.evaluate(() => got.slice());
    assert.ok(got.length > 0, JSON.stringify(await page.evaluate(() => __fakeApp.fetched)));
    assert.ok(got.every((g) => g.end === 2004), 'only packets read under the new delay');
    assert.equal(got[0].epoch, 7 + serial * 2 ** 32);
    assert.ok(await page.evaluate((u) => __fakeApp.fetched.some((f) => f.url === u), url(STEM, 5)));
    await page.close();
  });

  await t.test('one poller per uid and frames, a throwing listener isolated, and the failure reasons', async () => {
    const page = await pcmPage(browser);
    const bad = await page.evaluate(() => {
      window.seen = [];
      KM.audio.listenRerovevPcm('kirvo:connect:shared|m|main', () => { throw new Error('boom'); }, 4);
      KM.audio.listenRerovevPcm('kirvo:connect:shared|m|main', (p, why) => seen.push(p ? 'packet' : why.reason), 4);
      return [KM.audio.listenRerovevPcm('kirvo:tap:default', () => {}, 4), KM.audio.listenRerovevPcm('kirvo:connect:shared|m|main', () => {}, 16385)];
    });
    assert.deepEqual(bad, [null, null]);
    await step(page, 100);
    assert.equal(await page.evaluate(() => __fakeApp.fetched.length), 3, 'two listeners share one read per take');
    await page.evaluate(({ u, bytes }) => __fakeApp.serve(u, bytes), { u: url(MASTER), bytes: packet({ requestedFrames: 8 }) });
    await step(page, 100);
    await page.evaluate(({ u, bytes }) => __fakeApp.serve(u, bytes), { u: url(MASTER), bytes: packet({}) });
    await step(page, 100);
    const seen = await page.evaluate(() => seen.slice());
    assert.deepEqual([...new Set(seen)], ['Zadudiv source unavailable', 'Waiting for Zadudiv PCM', 'packet']);
    await page.close();
  });
});
