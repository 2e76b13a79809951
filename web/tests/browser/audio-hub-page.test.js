'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { openBrowser, browserMissing } = require('../helpers/browser.js');
const { installAppHost } = require('../helpers/fake-app-host.js');
const { installPluginHost } = require('../helpers/fake-plugin-host.js');
const { krav } = require('../helpers/krav.js');
const { until } = require('../helpers/page-snippets.js');

const missing = browserMissing();
if (missing) console.log(`skipping the hub page tests: ${missing}`);

const SCRIPTS = [
  'core/meter-core.js', 'core/frequency.js', 'core/analysis-wire.js', 'core/analysis-provider.js',
  'core/analysis-demand.js', 'core/analysis-service.js', 'ui/audio.js', 'ui/audio-feed.js',
  'ui/audio-plugin.js', 'ui/analysis.js'
].join(',');
const HARNESS = '/__harness__.html?scripts=' + SCRIPTS;

/** A fresh page on the hub scripts, after `install(page)` set up its host. */
async function hubPage(browser, install) {
  const page = await browser.page('/__harness__.html');
  const extra = install ? await install(page) : null;
  await page.goto(browser.url + HARNESS);
  return { page, extra };
}

/** A meter record in the native JSON shape. */
function record(o = {}) {
  return Object.assign({
    type: 'meter', samples: 960, since: 960, seconds: 0.02, running: true, m: -23, s: -23.5, i: null, iG8: null,
    mMax: -20, sMax: null, mMaxInterval: null, sMaxInterval: null, lra: null, lraLow: null, lraHigh: null, leq: null,
    tpMaxDb: -3, tpMax: [null, -3], peakMax: [-4, null], peak: [0.5, 0.4], tp: [0.6, 0.5], rms: [0.1, 0.1],
    loudK: [null, -30], corr: 0.5, msL: 0.01, msR: 0.01, xy: 0.005,
    plainRms: { epoch: '1', captureEnd: '960', recorded: true, valid: true, db: -20 }, lv: null, spl: null
  }, o);
}

test('the engine hub in Chromium', { skip: missing || false, timeout: 360000 }, async (t) => {
  const browser = await openBrowser();
  t.after(() => browser.close());

  await t.test('the engine path is chosen from the hosts present at load', async () => {
    const cases = [
      { name: 'plain browser', install: null, path: 'browser' },
      { name: 'application', install: installAppHost, path: 'native' },
      { name: 'plug-in', install: (p) => installPluginHost(p), path: 'plugin' },
      { name: 'identity without a handler', install: (p) => p.addInitScript(() => { window.__kirvoNative = { version: 1 }; }), path: 'browser' },
      { name: 'handler without identity', install: (p) => p.addInitScript(() => { window.webkit = { messageHandlers: { kirvo: { postMessage() {} } } }; }), path: 'browser' },
      { name: 'framework without a backend', install: (p) => p.addInitScript(() => { window.__JUCE__ = {}; }), path: 'browser' },
      { name: 'both hosts', install: async (p) => { await installAppHost(p); await installPluginHost(p); }, path: 'plugin' }
    ];
    for (const c of cases) {
      const { page } = await hubPage(browser, c.install);
      const got = await page.evaluate(() => ({ path: KM.audio.path, active: KM.audio.hub.ext.active }));
      assert.equal(got.path, c.path, c.name);
      assert.equal(got.active, c.path === 'plugin', c.name);
      assert.deepEqual(page.errors, [], c.name);
      await page.close();
    }
  });

  await t.test('worklet reports: the previous reset token is ignored, the new one shown', async () => {
    const { page } = await hubPage(browser, null);
    const got = await page.evaluate(() => {
      const hub = KM.audio.hub;
      const posted = [];
      const node = { engine: 'audioworklet', port: { postMessage: (m) => posted.push(m) } };
      hub.setMeterNode(node);
      KM.live.engine = 'audioworklet';
      const rec = (o) => Object.assign({ type: 'meter', samples: 128, since: 128, m: -20, meterResetToken: null }, o);
      const before = hub.workletReport(node, rec({ m: -30 }));
      KM.audio.reset();
      const token = posted.find((m) => m.type === 'reset').meterResetToken;
      const stale = hub.workletReport(node, rec({ m: -31, since: 10, samples: 128 }));
      const other = hub.workletReport({ engine: 'audioworklet', resetToken: token }, rec({ m: -32, meterResetToken: token }));
      const shownAfterStale = KM.live.snap;
      const fresh = hub.workletReport(node, rec({ m: -33, meterResetToken: token }));
      return { before, token, stale, other, shownAfterStale, fresh, m: KM.live.snap.m, res: KM.live.res.m };
    });
    assert.equal(got.before, true);
    assert.match(got.token, /^[1-9][0-9]*$/);
    assert.equal(got.stale, false);
    assert.equal(got.other, false, 'a report from a replaced node');
    assert.equal(got.shownAfterStale, null);
    assert.equal(got.fresh, true);
    assert.equal(got.m, -33);
    assert.equal(got.res, -33);
    await page.close();
  });

  await t.test('after a reset browser reports still carrying programme time are dropped', async () => {
    const { page } = await hubPage(browser, null);
    const got = await page.evaluate(() => {
      const hub = KM.audio.hub;
      const calls = [];
      const node = { engine: 'scriptprocessor', core: { reset: () => calls.push('reset'), running: true } };
      hub.setMeterNode(node);
      KM.audio.reset();
      const out = [];
      for (const [since, samples] of [[48000, 1024], [1025, 1024], [1024, 1024], [5000, 1024]]) {
        out.push(hub.processorReport(node, { type: 'meter', since, samples, m: -since }));
      }
      return { out, calls, m: KM.live.snap.m };
    });
    // Once the first post-reset report was taken the flag is gone and later ones pass.
    assert.deepEqual(got.out, [false, false, true, true]);
    assert.deepEqual(got.calls, ['reset']);
    assert.equal(got.m, -5000);
    await page.close();
  });

  await t.test('application records: nulls read as minus infinity, the first after a reset is taken', async () => {
    const { page } = await hubPage(browser, installAppHost);
    const got = await page.evaluate((rec) => {
      const hub = KM.audio.hub;
      hub.ext.active = true;
      KM.live.engine = 'native';
      KM.audio.reset();
      const accepted = hub.extSnapshot(structuredClone(rec), 'session-1');
      const s = KM.live.snap;
      const reset = __fakeApp.posted.find((m) => m.type === 'native' && m.msg.type === 'reset');
      return {
        accepted, awaiting: hub.awaitingReset, i: s.i, sMax: s.sMax, tpMax: s.tpMax, peakMax: s.peakMax, loudK: s.loudK,
        plain: KM.live.plainRms, resI: KM.live.res.i, tp: KM.live.res.tp, reset,
        bad: [hub.extSnapshot(null), hub.extSnapshot({ type: 'other' }), hub.extSnapshot([1])]
      };
    }, record({ since: 48000, samples: 960 }));
    assert.equal(got.accepted, true, 'an external record clears the wait whatever its since');
    assert.equal(got.awaiting, false);
    for (const v of [got.i, got.sMax, got.tpMax[0], got.peakMax[1], got.loudK[0], got.resI]) assert.equal(v, -Infinity);
    assert.equal(got.tp, -3);
    assert.deepEqual(got.plain, { epoch: '1', captureEnd: '960', recorded: true, valid: true, db: -20, operation: 0, engine: 'native', owner: 'session-1' });
    assert.match(got.reset.msg.meterResetToken, /^[1-9][0-9]*$/);
    assert.deepEqual(got.bad, [false, false, false]);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  await t.test('labels: keys, defaults, refusals and kept display records', async () => {
    const { page } = await hubPage(browser, null);
    const got = await page.evaluate(() => {
      const a = KM.audio;
      const wide = ['L', 'R', 'C', 'LFE', 'Lrs', 'Rrs', 'Lss', 'Rss', 'Ltf', 'Rtf', 'Ltr', 'Rtr'];
      a.beginSource(12, 'file', 'wide.wav', '', wide);
      const explicit = { key: KM.live.layoutKey, labels: KM.live.labels.slice(), src: a.hub.browserSource.labels.slice() };
      a.beginSource(11, 'file', 'eleven.wav', '');
      const eleven = { key: KM.live.layoutKey, labels: KM.live.labels.slice(), src: a.hub.browserSource.labels.slice(), core: Array.from(KirvoMeterCore.defaultLayout(11)) };
      a.beginSource(6, 'file', 'six.wav', '', null, 8);
      const six = KM.live.channels;
      const tooWide = a.setLayout('7.1.2');
      const unknown = a.setLayout('4.0');
      const fits = a.setLayout('5.1.2');
      const after = KM.live.channels;
      const relabel = a.applyLabels(['L', 'R', 'C', 'LFE', 'Ls', 'Rs', 'Ltm', 'Rtm'], '5.1.2', 'user');
      return {
        explicit, eleven, tooWide, unknown, fits, relabel, key: KM.live.layoutKey,
        kept: [0, 1, 2, 3, 4, 5].map((c) => after[c] === six[c]), fresh: after[6] !== undefined && after[6].hold === -Infinity,
        sameAfterNoop: KM.live.channels[0] === after[0]
      };
    });
    assert.equal(got.explicit.key, '7.1.4', 'rears before sides is still 7.1.4');
    assert.deepEqual(got.explicit.labels, ['L', 'R', 'C', 'LFE', 'Lrs', 'Rrs', 'Lss', 'Rss', 'Ltf', 'Rtf', 'Ltr', 'Rtr'], 'explicit order kept');
    assert.equal(got.eleven.key, '11ch');
    assert.equal(got.eleven.labels.length, 11);
    assert.deepEqual(got.eleven.labels, got.eleven.core);
    assert.deepEqual(got.eleven.src, Array.from({ length: 11 }, (_, i) => 'Ch' + (i + 1)));
    assert.equal(got.tooWide, false, 'ten channels from an eight-channel capture');
    assert.equal(got.unknown, false);
    assert.equal(got.fits, true);
    assert.equal(got.key, '5.1.2');
    assert.deepEqual(got.kept, [true, true, true, true, true, true], 'unchanged labels keep their display records');
    assert.equal(got.fresh, true);
    assert.equal(got.relabel, false);
    assert.equal(got.sameAfterNoop, true);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  await t.test('the plug-in attaches from kirvoHost and raises "ready" once', async () => {
    const host = { labels: ['L', 'R', 'C', 'LFE', 'Ls', 'Rs'], channels: 6, sampleRate: 44100, wrapper: 'VST3', host: 'Workstation' };
    const feedBody = Buffer.from(new Float32Array(2048 + 4096).fill(0.5).buffer);
    const packet = Buffer.from(krav({ Uint8Array, DataView }, { labels: host.labels, actualFrames: 2048, requestedFrames: 2048, sampleRate: 44100 }));
    const { page, extra } = await hubPage(browser, (p) => installPluginHost(p, {
      host, serve: (url) => (url.endsWith('/analysis-2048.bin') ? packet : url.endsWith('/audio-2048.bin') ? feedBody : null)
    }));
    const first = await page.evaluate(() => ({
      source: KM.live.source, engine: KM.live.engine, module: KM.live.module, key: KM.live.layoutKey,
      attach: KM.audio.hub.provider.attach, rate: KM.audio.graph.ctx.sampleRate, dataHost: document.documentElement.dataset.host
    }));
    assert.deepEqual(first.source, { kind: 'host', name: 'Workstation', meta: 'VST3 · 6 ch · 44.1 kHz' });
    assert.equal(first.engine, 'host');
    assert.equal(first.module, 'VST3');
    assert.equal(first.key, '5.1');
    assert.equal(first.attach.root, 'https://juce.backend/');
    assert.equal(first.attach.fingerprint, 'host|https://juce.backend/|host:1');
    assert.equal(first.rate, 44100);
    assert.equal(first.dataHost, 'plugin');

    // The provider reads the packet from the https root.
    const latest = await page.evaluate(async () => {
      const a = KM.audio.analysis;
      const end = performance.now() + 60000;
      while (!a.latest && performance.now() < end) {
        a.refresh(performance.now(), 2048);
        await new Promise((r) => setTimeout(r, 20));
      }
      return a.latest && { sourceId: a.latest.sourceId, frames: a.latest.actualFrames };
    });
    assert.deepEqual(latest, { sourceId: 'host:1', frames: 2048 });
    assert.ok(extra.requests.some((u) => u === 'https://juce.backend/analysis-2048.bin'));

    await page.evaluate(() => KM.audio.frame(performance.now()));
    const readLeft = () => {
      const out = new Float32Array(4);
      KM.audio.stereo[0].getFloatTimeDomainData(out);
      return Array.from(out);
    };
    // The frame's fetch has landed once the analysers read its samples.
    await until(page, (read) => eval(read)()[0] !== 0, readLeft.toString());
    assert.ok(extra.requests.includes('https://juce.backend/audio-2048.bin'), 'the frame step polls the legacy feed');
    const feedLeft = await page.evaluate(readLeft);
    assert.deepEqual(feedLeft, [0.5, 0.5, 0.5, 0.5], 'the substitute analysers read the feed');

    const later = await page.evaluate(() => {
      const events = [];
      window.addEventListener('km:rerovevTransportSync', (e) => events.push(e.detail));
      __fakePlugin.deliver('layout', { labels: ['L', 'R'], sampleRate: 48000 });
      const deliver = (p) => __fakePlugin.deliver('transportSync', p);
      deliver({ mode: 'pause', held: false });
      deliver({ mode: 'pause', held: false });
      deliver({ mode: 'bogus' });
      deliver({ mode: 'pause', held: true });
      const sent = [KM.audio.setTransportSync('pause-reset'), KM.audio.setTransportSync('stop'), KM.audio.setLayout('stereo')];
      KM.audio.command({ type: 'boardExport', json: '{}' });
      return {
        events, sent, meta: KM.live.source.meta, attach: KM.audio.hub.provider.attach.fingerprint,
        emitted: __fakePlugin.emitted.map((e) => e.name), meters: __fakePlugin.emitted.filter((e) => e.name === 'meter').map((e) => e.payload)
      };
    });
    assert.deepEqual(later.events, [{ mode: 'pause', held: false }, { mode: 'pause', held: true }]);
    assert.deepEqual(later.sent, [true, false, false]);
    assert.equal(later.meta, 'Plugin · 2 ch · 48 kHz');
    assert.equal(later.attach, 'host|https://juce.backend/|host:2');
    assert.equal(later.emitted.filter((n) => n === 'ready').length, 1);
    assert.deepEqual(later.meters, [{ type: 'transportSync', mode: 'pause-reset' }, { type: 'boardExport', json: '{}' }]);

    const visible = await page.evaluate(() => {
      const calls = [];
      KM.audio.hub.hooks.programmeReload = () => calls.push('reload');
      KM.audio.hub.hooks.programmeInvalidate = () => calls.push('invalidate');
      const op = KM.audio.operation;
      document.dispatchEvent(new Event('visibilitychange'));
      return { step: KM.audio.operation - op, calls };
    });
    assert.deepEqual(visible, { step: 1, calls: ['invalidate', 'reload'] }, 'visible again: new operation, archive reloaded');
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  await t.test('the legacy feed: one fetch in flight, 30 ms apart, short bodies refused', async () => {
    const { page } = await hubPage(browser, installAppHost);
    const got = await page.evaluate(async () => {
      // Each body the feed reads is kept, so the test waits until the feed has had it.
      const bodies = [];
      const fetchFn = (u) => window.fetch(u).then((r) => ({ ok: r.ok, arrayBuffer: () => { const b = r.arrayBuffer(); bodies.push(b); return b; } }));
      const handled = async (n) => {
        const end = performance.now() + 60000;
        while (bodies.length < n && performance.now() < end) await new Promise((r) => setTimeout(r, 10));
        await bodies[n - 1];
        await new Promise((r) => setTimeout(r, 0));
      };
      const feed = KM.audio.legacyFeed.create({ root: 'kirvo-feed://audio/', fetch: fetchFn });
      const url = 'kirvo-feed://audio/audio-2048.bin';
      const floats = (count, fill) => new Uint8Array(new Float32Array(count).fill(fill).buffer);
      __fakeApp.serve(url, floats(2048 + 4095, 0.5), { delayMs: 40 });
      const starts = [feed.refresh(0, 2048), feed.refresh(100, 2048)];
      await handled(1);
      const shortVersion = feed.version;
      __fakeApp.serve(url, floats(2048 + 4096, 0.25));
      starts.push(feed.refresh(29, 2048), feed.refresh(30, 2048), feed.refresh(100, 2048));
      await handled(2);
      return { starts, shortVersion, version: feed.version, mono: feed.window('mono').length, left: feed.window('left')[0], fetched: __fakeApp.fetched.length };
    });
    assert.deepEqual(got.starts, [true, false, false, true, false], 'in flight, too soon, 30 ms later, in flight');
    assert.equal(got.shortVersion, 0, 'a body one value short is not taken');
    assert.equal(got.version, 1);
    assert.equal(got.mono, 2048);
    assert.equal(got.left, 0.25);
    assert.equal(got.fetched, 2);
    await page.close();
  });

  await t.test('post, log and saveFile through the application handler', async () => {
    const { page } = await hubPage(browser, installAppHost);
    const text = Array.from({ length: 100 * 1024 / 16 }, (_, i) => 'Zeile ' + i + ' äöü — ').join('').slice(0, 100 * 1024);
    const got = await page.evaluate((text) => {
      KM.audio.post({ type: 'x', a: NaN, b: [Infinity, 1, -Infinity], c: { d: NaN } });
      KM.audio.log('warn', 'hello');
      KM.audio.saveFile('big.txt', 'text/plain', text);
      const save = __fakeApp.posted.find((m) => m.type === 'save');
      const bytes = Uint8Array.from(atob(save.base64), (ch) => ch.charCodeAt(0));
      return { first: __fakeApp.posted[0], log: __fakeApp.posted[1], name: save.name, mime: save.mime, back: new TextDecoder().decode(bytes) };
    }, text);
    assert.deepEqual(got.first, { type: 'x', a: null, b: [null, 1, null], c: { d: null } });
    assert.deepEqual(got.log, { type: 'log', level: 'warn', msg: 'hello' });
    assert.equal(got.name, 'big.txt');
    assert.equal(got.mime, 'text/plain');
    assert.equal(got.back, text);
    await page.close();
  });

  await t.test('kirvoOpenURL loads fetched files, logs failures and drops an abandoned fetch', async () => {
    const { page } = await hubPage(browser, installAppHost);
    const got = await page.evaluate(async () => {
      const loaded = [];
      KM.audio.loadFile = async (file) => { loaded.push(file.name + ':' + file.size); return true; };
      const ok = await kirvoOpenURL('/ui/audio.js', 'a.js');
      const missing = await kirvoOpenURL('/nope.wav', 'nope.wav');
      const late = kirvoOpenURL('/ui/audio-feed.js', 'late.js');
      KM.audio.hub.nextOperation();
      const abandoned = await late;
      const events = [];
      window.addEventListener('km:lanShareState', (e) => events.push(e.detail));
      __fakeApp.dispatch('lanShareState', { on: true });
      __fakeApp.dispatch('noSuchEvent', {});
      return { ok, missing, abandoned, loaded, events, logs: __fakeApp.posted.filter((m) => m.type === 'log').map((m) => m.msg) };
    });
    assert.deepEqual([got.ok, got.missing, got.abandoned], [true, false, false]);
    assert.equal(got.loaded.length, 1);
    assert.match(got.loaded[0], /^a\.js:\d+$/);
    assert.deepEqual(got.logs, ['open nope.wav: fetch 404']);
    assert.deepEqual(got.events, [{ on: true }]);
    await page.close();
  });

  await t.test('kirvoAddFiles lists the fetched files in Files and logs the others; kirvoPageRecovered shows why once idle', async () => {
    const { page } = await hubPage(browser, installAppHost);
    const got = await page.evaluate(async () => {
      const added = [];
      KM.ws = { files: { add: (files) => added.push(Array.from(files, (f) => f.name)) } };
      const count = await kirvoAddFiles([['/ui/audio.js', 'a.js'], ['/nope.wav', 'nope.wav'], 'not a pair', ['/ui/audio-feed.js', 'b.js']]);
      const none = await kirvoAddFiles([['/nope.wav', 'gone.wav']]);
      const shown = kirvoPageRecovered('The page stopped (its web process crashed) and was reloaded.');
      const source = KM.live.source;
      KM.audio.hub.setSource('demo', 'Demo', '');
      const overDemo = kirvoPageRecovered('again');
      return { count, none, added, shown, source, overDemo, kept: KM.live.source.name, logs: __fakeApp.posted.filter((m) => m.type === 'log').map((m) => m.msg) };
    });
    assert.equal(got.count, 2);
    assert.equal(got.none, 0);
    assert.deepEqual(got.added, [['a.js', 'b.js']], 'one call for the files that came, in order');
    assert.equal(got.shown, true);
    assert.deepEqual(got.source, { kind: 'error', name: 'Page reloaded', meta: 'The page stopped (its web process crashed) and was reloaded.' });
    assert.equal(got.overDemo, false, 'a source started meanwhile stays');
    assert.equal(got.kept, 'Demo');
    assert.deepEqual(got.logs, ['open nope.wav: fetch 404', 'open gone.wav: fetch 404',
      'page recovered: The page stopped (its web process crashed) and was reloaded.', 'page recovered: again']);
    await page.close();
  });

  await t.test('kirvoSelfTest starts the context first, plays the file once and posts the readings, or the failure', async () => {
    const { page } = await hubPage(browser, installAppHost);
    const got = await page.evaluate(async (rec) => {
      const a = KM.audio;
      const steps = [];
      a.setMonitorLevel = (v) => steps.push('monitor ' + v);
      a.ensureRunning = async () => steps.push('ctx');
      a.ensureMeter = async () => steps.push('meter');
      a.loadFile = async (file, o) => {
        steps.push('load ' + file.name + ' loop ' + o.loop);
        KM.live.engine = 'audioworklet';
        a.hub.onSnapshot(rec, 'browser', null);
        return true;
      };
      const ok = await kirvoSelfTest('/ui/audio.js', 'tone.wav', 0);
      a.loadFile = async () => false;
      const bad = await kirvoSelfTest('/ui/audio.js', 'bad.wav', 0);
      return { ok, bad, steps, noTour: window.__kirvoNoTour, posts: __fakeApp.posted.filter((m) => m.type === 'selftest') };
    }, record({ i: -23.1, lra: 4, tpMaxDb: -1.5, seconds: 10 }));
    assert.deepEqual([got.ok, got.bad, got.noTour], [true, false, true]);
    assert.deepEqual(got.steps.slice(0, 4), ['monitor 0', 'ctx', 'meter', 'load tone.wav loop false']);
    const [done, failed] = got.posts;
    assert.equal(done.file, 'tone.wav');
    assert.equal(done.engine, 'audioworklet');
    assert.deepEqual([done.i, done.lra, done.tpMaxDb, done.measuredSeconds, done.channels], [-23.1, 4, -1.5, 10, 2]);
    assert.deepEqual(failed, { type: 'selftest', file: 'bad.wav', error: 'decode failed' });
    await page.close();
  });

  await t.test('outside the application post does nothing and errors are logged to the app', async () => {
    const plain = (await hubPage(browser, null)).page;
    assert.equal(await plain.evaluate(() => KM.audio.post({ type: 'x' })), false);
    await plain.close();
    const { page } = await hubPage(browser, installAppHost);
    const logs = await page.evaluate(async () => {
      setTimeout(() => { throw new Error('boom'); }, 0);
      Promise.reject(new Error('nope'));
      await new Promise((r) => setTimeout(r, 30));
      return __fakeApp.posted.filter((m) => m.type === 'log').map((m) => m.msg);
    });
    assert.ok(logs.some((m) => /Error: boom @ .*:\d+$/.test(m)), JSON.stringify(logs));
    assert.ok(logs.includes('unhandled rejection: nope'), JSON.stringify(logs));
    await page.close();
  });
});
