'use strict';
// The stereo listen of a running Zadudiv master in Chromium: "KRAV" packets of a fixture master
// behind the fake application host; the scheduled buffers are recorded from the page's own nodes.
const test = require('node:test');
const assert = require('node:assert/strict');
const { openBrowser, browserMissing } = require('../helpers/browser.js');
const { installAppHost } = require('../helpers/fake-app-host.js');
const { krav } = require('../helpers/krav.js');
const { HANG_MS } = require('../helpers/page-snippets.js');

const missing = browserMissing();
if (missing) console.log(`skipping the room listen page tests: ${missing}`);

const SCRIPTS = [
  'core/meter-core.js', 'core/frequency.js', 'core/analysis-wire.js', 'core/analysis-provider.js', 'core/live-targets.js',
  'core/levels.js', 'core/meter-view.js', 'core/pairs.js', 'core/downmix-view.js',
  'ui/audio.js', 'ui/audio-feed.js', 'ui/audio-live.js', 'ui/audio-native.js', 'ui/audio-native-readings.js',
  'ui/audio-native-rerovev.js', 'ui/audio-room.js', 'ui/audio-room-reads.js', 'ui/audio-room-pcm.js', 'ui/audio-room-listen.js'
].join(',');
const MASTER = 'kirvo:connect:shared|m|main';
const FRAMES = 8192; // max(8192, min(16384, ceil(48000 × 0.17)))
const URL_OF = `kirvo-connect://pcm/analysis-${FRAMES}.bin?uid=${encodeURIComponent(MASTER)}`;
const packet = (o) => Array.from(krav({ Uint8Array, DataView }, Object.assign({
  actualFrames: FRAMES, labels: ['L', 'R', 'C', 'LFE', 'Ls', 'Rs'], samples: new Array(6 * FRAMES).fill(0.01)
}, o)));

test('Zadudiv master listen in Chromium', { skip: missing || false, timeout: 360000 }, async (t) => {
  const browser = await openBrowser();
  t.after(() => browser.close());

  await t.test('the first buffer plays the newest 50 ms 0.10 s ahead, the next continues, a generation change flushes', async () => {
    const page = await browser.page('/__harness__.html');
    await installAppHost(page);
    await page.addInitScript(() => {
      window.starts = [];
      window.stops = 0;
      // The test's own output clock, so the schedule does not race the real one.
      window.fakeNow = 1;
      Object.defineProperty(BaseAudioContext.prototype, 'currentTime', { get() { return window.fakeNow; }, configurable: true });
      // Nothing really plays, so no buffer ends on its own.
      AudioContext.prototype.resume = function () { return this.suspend(); };
      const start = AudioBufferSourceNode.prototype.start;
      AudioBufferSourceNode.prototype.start = function (when) {
        starts.push({ when, now: this.context.currentTime, frames: this.buffer.length, channels: this.buffer.numberOfChannels });
        return start.call(this, when);
      };
      const stop = AudioBufferSourceNode.prototype.stop;
      AudioBufferSourceNode.prototype.stop = function () { stops += 1; return stop.apply(this, arguments); };
    });
    await page.goto(browser.url + '/__harness__.html?scripts=' + SCRIPTS);
    const before = await page.evaluate((uid) => {
      const hidden = KM.audio.rerovevListen;
      KM.audio.setInputDevice(uid);
      KM.audio.toggleInput();
      const start = __fakeApp.natives('start').at(-1);
      __fakeApp.dispatch('started', { token: start.token, name: 'Master', kind: 'rerovev', sampleRate: 48000, measurementChannels: 6, captureChannels: 6, captureSessionID: '5', physicalSourceUID: uid });
      window.events = [];
      addEventListener('km:rerovevListen', (e) => events.push(e.detail.active));
      return { hidden, shown: KM.audio.rerovevListen };
    }, MASTER);
    assert.deepEqual(before.hidden, { visible: false, available: false, active: false });
    assert.deepEqual(before.shown, { visible: true, available: true, active: false });

    const waitStarts = (n) => page.waitForFunction((k) => starts.length >= k, n, { timeout: HANG_MS });
    await page.evaluate(({ u, bytes }) => { __fakeApp.serve(u, bytes); KM.audio.toggleRerovevListen(); }, { u: URL_OF, bytes: packet({ sampleStart: 0 }) });
    await waitStarts(1);
    await page.evaluate(({ u, bytes }) => __fakeApp.serve(u, bytes), { u: URL_OF, bytes: packet({ sampleStart: 2400 }) });
    await waitStarts(2);
    const stopsBefore = await page.evaluate(() => stops);
    await page.evaluate(({ u, bytes }) => __fakeApp.serve(u, bytes), { u: URL_OF, bytes: packet({ sampleStart: 2400, generation: 2 }) });
    await waitStarts(3);
    // A schedule behind the output clock flushes as well.
    await page.evaluate(({ u, bytes }) => { fakeNow = 5; __fakeApp.serve(u, bytes); }, { u: URL_OF, bytes: packet({ sampleStart: 4800, generation: 2 }) });
    await waitStarts(4);
    const got = await page.evaluate(() => ({ starts: starts.slice(0, 4), stops, active: KM.audio.rerovevListen.active }));
    const [first, second, third, fourth] = got.starts;
    assert.equal(first.frames, 2400, 'the newest 50 ms');
    assert.equal(first.channels, 2);
    assert.ok(Math.abs(first.when - first.now - 0.10) < 1e-6, 'scheduled 0.10 s ahead');
    assert.equal(second.frames, 2400, 'only the part after the last end');
    assert.ok(Math.abs(second.when - (first.when + 0.05)) < 1e-9, 'continues where the last buffer ended');
    assert.ok(got.stops >= stopsBefore + 2, 'a generation change flushes the scheduled buffers');
    assert.ok(Math.abs(third.when - third.now - 0.10) < 1e-6, 'and starts afresh');
    assert.equal(fourth.when, 5.1);
    assert.equal(got.active, true);
    const off = await page.evaluate(() => { KM.audio.toggleRerovevListen(); return { state: KM.audio.rerovevListen.active, events: events.slice() }; });
    assert.deepEqual(off, { state: false, events: [true, false] });
    await page.close();
  });
});
