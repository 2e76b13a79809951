'use strict';
// The analysis packet poller against a fake feed and a manual clock: spacing, time-out, size caps,
// publication checks, the regression gate, freshness and attaches.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('../helpers/load-script.js');
const { krav, realmOf } = require('../helpers/krav.js');

const ROOT = 'kirvo-feed://analysis/';
const flush = () => new Promise((resolve) => setImmediate(resolve));

/** A provider in its own realm with a fake fetch, manual timers and a manual clock. */
function rig(options = {}) {
  const sandbox = loadScripts(['core/analysis-wire.js', 'core/analysis-provider.js']);
  if (!options.noAbortController) sandbox.AbortController = AbortController; // the page has one
  const realm = realmOf(sandbox);
  const clock = { t: 0 };
  const timers = [];
  const calls = [];
  const fetch = (url, init) => new Promise((resolve, reject) => {
    calls.push({ url, init, at: clock.t, resolve, reject });
    if (options.reply) options.reply(calls[calls.length - 1]);
  });
  const provider = sandbox.KirvoAnalysisProvider.create({
    fetch,
    now: () => clock.t,
    setTimer: (fn, ms) => { timers.push({ fn, at: clock.t + ms, live: true }); return timers.length - 1; },
    clearTimer: (id) => { timers[id].live = false; }
  });
  const r = {
    sandbox, realm, clock, calls, provider, K: sandbox.KirvoAnalysisProvider,
    /** Moves the clock, firing due timers. */
    advance(to) {
      clock.t = to;
      for (const tm of timers) if (tm.live && tm.at <= to) { tm.live = false; tm.fn(); }
    },
    attach(sourceId = 'native:1', channels = 2) {
      provider.configure({ transport: 'native', ext: { root: ROOT }, source: { sourceId, channelCount: channels, labels: ['L', 'R', 'C'].slice(0, channels), sampleRate: 48000 } });
    },
    packet: (o) => krav(realm, { actualFrames: 2048, ...o }),
    /** Answers the newest fetch with bytes (a realm Uint8Array) as a whole body. */
    async answer(bytes, extra = {}) {
      const call = calls[calls.length - 1];
      call.resolve({ ok: true, status: 200, headers: { get: () => null }, arrayBuffer: async () => bytes.buffer, ...extra });
      await flush();
    },
    /** One poll: refresh at time t, then answer the fetch it started with bytes. */
    async poll(t, bytes) {
      r.advance(t);
      const before = calls.length;
      provider.refresh(t);
      await flush();
      assert.equal(calls.length, before + 1, 'a fetch started at ' + t);
      await r.answer(bytes);
      return provider.latest;
    }
  };
  return r;
}

test('polling at 120 Hz starts at most 30 fetches a second, none without an attach or a request', async () => {
  let end = 1000;
  const r = rig({ reply: (call) => { end += 480; call.resolve({ ok: true, headers: { get: () => null }, arrayBuffer: async () => krav(r.realm, { actualFrames: 2048, sampleEnd: end, sampleStart: end - 2048 }).buffer }); } });
  r.provider.request(2048);
  r.provider.refresh(0);
  assert.equal(r.provider.requested, 0, 'a request without an attach polls nothing');
  r.attach();
  r.provider.refresh(0);
  await flush();
  assert.equal(r.calls.length, 0, 'attached but nothing requested');
  r.provider.request(2048);
  for (let frame = 0; frame < 240; frame++) {
    r.advance(frame * 1000 / 120);
    r.provider.refresh(frame * 1000 / 120);
    await flush();
  }
  const starts = r.calls.map((c) => c.at);
  for (const from of [0, 500, 1000]) {
    const inSecond = starts.filter((t) => t >= from && t < from + 1000).length;
    assert.ok(inSecond <= 30 && inSecond >= 29, `${inSecond} starts in the second from ${from} ms`);
  }
  assert.equal(r.calls[0].url, ROOT + 'analysis-2048.bin');
  assert.equal(r.provider.latest.sampleEnd, end);
  r.provider.pause();
  const paused = r.calls.length;
  r.provider.refresh(5000);
  await flush();
  assert.equal(r.calls.length, paused, 'no fetch while paused');
  assert.equal(r.provider.latest.sampleEnd, end, 'pause keeps latest');
});

test('a reply that never comes clears latest with "fetch-aborted" 500 ms after the start', async () => {
  const r = rig();
  r.attach();
  r.provider.request(2048);
  assert.equal((await r.poll(0, r.packet({ sampleEnd: 5000, sampleStart: 2952 }))).sampleEnd, 5000);
  r.advance(40);
  r.provider.refresh(40);
  await flush();
  const call = r.calls[1];
  assert.equal(r.provider.pendingFftSize, 2048);
  r.advance(539.9);
  assert.equal(r.provider.reason, null);
  r.advance(540);
  assert.equal(r.provider.reason, 'fetch-aborted');
  assert.equal(r.provider.latest, null);
  assert.equal(call.init.signal.aborted, true);
  assert.equal(r.provider.pendingFftSize, 0);
  // The late reply changes nothing; the next refresh starts again.
  call.resolve({ ok: true, headers: { get: () => null }, arrayBuffer: async () => r.packet({ sampleEnd: 6000, sampleStart: 3952 }).buffer });
  await flush();
  assert.equal(r.provider.latest, null);
  r.provider.refresh(540);
  await flush();
  assert.equal(r.calls.length, 3);
});

test('the time-out holds where the engine has no AbortController', async () => {
  const r = rig({ noAbortController: true });
  r.attach();
  r.provider.request(2048);
  r.provider.refresh(0);
  await flush();
  r.advance(500);
  assert.equal(r.provider.reason, 'fetch-aborted');
  await r.answer(r.packet());
  assert.equal(r.provider.latest, null, 'the fetch that ignored its time-out is not published');
});

test('a feed that repeats one window publishes once and goes stale one second after it arrived', async () => {
  const r = rig();
  r.attach();
  r.provider.request(2048);
  const first = await r.poll(100, r.packet());
  assert.equal(first.sampleEnd, 3048);
  assert.equal(r.provider.lastEndAt, 100);
  for (let t = 200; t <= 1100; t += 100) {
    assert.equal(await r.poll(t, r.packet()), first, 'a repeat changes nothing at ' + t);
    assert.equal(r.provider.lastEndAt, 100);
  }
  r.provider.refresh(1100.5);
  assert.equal(r.provider.latest, null);
  assert.equal(r.provider.reason, 'sampleEnd-stale');
  r.provider.refresh(1140);
  await flush();
  await r.answer(r.packet({ sampleStart: 1001, sampleEnd: 3049 }));
  assert.equal(r.provider.latest.sampleEnd, 3049, 'an advancing window publishes again');
});

test('a hold drops the fetch in flight, keeps latest, and its time does not count towards freshness', async () => {
  const r = rig();
  r.attach();
  r.provider.request(2048);
  const first = await r.poll(100, r.packet());
  r.advance(140);
  r.provider.refresh(140);
  await flush();
  const call = r.calls[1];
  r.provider.hold(150);
  assert.equal(call.init.signal.aborted, true);
  assert.equal(r.provider.pendingFftSize, 0);
  await r.answer(r.packet({ sampleStart: 1100, sampleEnd: 3148 }));
  assert.equal(r.provider.latest, first, 'the dropped fetch publishes nothing');
  // Two seconds held, then polled again: still fresh, and the next window is fetched.
  r.advance(2150);
  assert.equal(r.provider.refresh(2150), first);
  assert.equal(r.provider.lastEndAt, 2100);
  await flush();
  assert.equal(r.calls.length, 3);
  await r.answer(r.packet());
  r.advance(3100);
  r.provider.refresh(3100);
  assert.equal(r.provider.latest, first);
  r.provider.refresh(3100.5);
  assert.equal(r.provider.reason, 'sampleEnd-stale', 'a feed that really stops still goes stale');
});

test('publication refusals clear latest with their reason and keep the anchors', async () => {
  const cases = [
    ['2048 asked, 4096 answered', { actualFrames: 4096 }, 'window-shape'],
    ['a short window', { actualFrames: 1024, requestedFrames: 2048 }, 'pcm-unready'],
    ['a ready short window is refused by the reader', { actualFrames: 1024, requestedFrames: 2048, ready: 1 }, 'wire-readyInconsistent'],
    ['an empty window', { actualFrames: 0, requestedFrames: 0, samples: [] }, 'window-shape'],
    ['a channel without input', { availability: [1, 0] }, 'channel-unavailable'],
    ['a NaN sample', { samples: Array.from({ length: 4096 }, (_, i) => (i === 7 ? NaN : 0)) }, 'wire-sampleNonFinite'],
    ['a version 2 packet', { version: 2 }, 'wire-version']
  ];
  for (const [what, o, reason] of cases) {
    const r = rig();
    r.attach();
    r.provider.request(2048);
    await r.poll(0, r.packet());
    assert.equal(await r.poll(40, r.packet({ sampleStart: 2000, ...o, sampleEnd: 2000 + (o.actualFrames ?? 2048) })), null, what);
    assert.equal(r.provider.reason, reason, what);
    assert.equal(r.provider.lastEnd, 3048, what + ': anchors kept');
    assert.equal(r.provider.attach.fingerprint, 'native|' + ROOT + '|native:1', what);
  }
});

test('transport failures: HTTP status, empty body, rejections and sizes over 8 MiB', async () => {
  const big = 8 * 1024 * 1024;
  const cases = [
    ['status 404', (c) => c.resolve({ ok: false, status: 404 }), 'http-error'],
    ['no response object', (c) => c.resolve(null), 'http-error'],
    ['an empty 200 body', (c, r) => c.resolve({ ok: true, headers: { get: () => '0' }, arrayBuffer: async () => new r.realm.ArrayBuffer(0) }), 'wire-short'],
    ['a network error', (c) => c.reject(new TypeError('offline')), 'fetch-error'],
    ['an abort', (c) => c.reject(Object.assign(new Error('x'), { name: 'AbortError' })), 'fetch-aborted'],
    ['a failing body', (c) => c.resolve({ ok: true, headers: { get: () => null }, arrayBuffer: async () => { throw new Error('x'); } }), 'fetch-error'],
    ['a body that cannot be read', (c) => c.resolve({ ok: true, headers: { get: () => null } }), 'fetch-error'],
    ['a stream chunk that is no byte view', (c) => c.resolve({ ok: true, headers: { get: () => null }, body: { getReader: () => ({ read: async () => ({ done: false, value: 'KRAV' }), cancel: async () => {} }) } }), 'fetch-error'],
    ['a stream that fails', (c) => c.resolve({ ok: true, headers: { get: () => null }, body: { getReader: () => ({ read: async () => { throw new Error('reset'); }, cancel: async () => {} }) } }), 'fetch-error'],
    ['a whole body over 8 MiB', (c) => c.resolve({ ok: true, headers: { get: () => null }, arrayBuffer: async () => new ArrayBuffer(big + 1) }), 'too-large']
  ];
  for (const [what, reply, reason] of cases) {
    const r = rig();
    r.attach();
    r.provider.request(2048);
    r.provider.refresh(0);
    await flush();
    reply(r.calls[0], r);
    await flush();
    assert.equal(r.provider.reason, reason, what);
    assert.equal(r.provider.pendingFftSize, 0, what + ': slot freed');
  }

  // A Content-Length over the cap is refused before any body byte is read.
  const r = rig();
  r.attach();
  r.provider.request(2048);
  r.provider.refresh(0);
  await flush();
  let bodyRead = false;
  r.calls[0].resolve({ ok: true, headers: { get: (k) => (k === 'content-length' ? String(big + 1) : null) }, body: { getReader() { bodyRead = true; } } });
  await flush();
  assert.equal(r.provider.reason, 'too-large');
  assert.equal(bodyRead, false);
  assert.equal(r.calls[0].init.signal.aborted, true);

  // A stream whose running total passes the cap is cancelled at once, whatever its header says.
  r.provider.refresh(40);
  await flush();
  let reads = 0;
  let cancelled = false;
  const chunk = new Uint8Array(1024 * 1024);
  r.calls[1].resolve({
    ok: true,
    headers: { get: () => '100' },
    body: { getReader: () => ({ read: async () => { reads += 1; return { done: false, value: chunk }; }, cancel: async () => { cancelled = true; } }) }
  });
  for (let i = 0; i < 20; i++) await flush();
  assert.equal(r.provider.reason, 'too-large');
  assert.equal(cancelled, true);
  assert.equal(reads, 9, 'the ninth MiB passes the cap');
});

test('a streamed body in several chunks is joined and published', async () => {
  const r = rig();
  r.attach();
  r.provider.request(2048);
  r.provider.refresh(0);
  await flush();
  const bytes = r.packet();
  const parts = [bytes.subarray(0, 10), bytes.subarray(10, 5000), bytes.subarray(5000)];
  r.calls[0].resolve({ ok: true, headers: { get: () => null }, body: { getReader: () => ({ read: async () => (parts.length ? { done: false, value: parts.shift() } : { done: true }), cancel: async () => {} }) } });
  for (let i = 0; i < 8; i++) await flush();
  assert.equal(r.provider.reason, null);
  assert.deepEqual(Array.from(r.provider.latest.data.subarray(0, 3)), Array.from(r.sandbox.KirvoAnalysisWire.decodeAnalysis(bytes).data.subarray(0, 3)));
});

test('the regression gate: generations, epochs, replays and repeats after a failure', async () => {
  const r = rig();
  r.attach();
  r.provider.request(2048);
  const at = (end, o = {}) => r.packet({ sampleStart: end - 2048, sampleEnd: end, ...o });
  let t = 0;
  const poll = (bytes) => r.poll((t += 40), bytes);
  const steps = [
    [at(10000, { generation: 5, continuityEpoch: 2 }), 10000, null],
    [at(9000, { generation: 5, continuityEpoch: 2 }), null, 'window-replay'],
    [at(12000, { generation: 4, continuityEpoch: 9 }), null, 'gen-regression'],
    [at(12000, { generation: 5, continuityEpoch: 1 }), null, 'epoch-regression'],
    [at(10000, { generation: 5, continuityEpoch: 2 }), null, 'epoch-regression'], // the same window stays refused
    [at(11000, { generation: 5, continuityEpoch: 2 }), 11000, null],
    [at(3000, { generation: 5, continuityEpoch: 3 }), 3000, null],   // a higher epoch starts a new span
    [at(2500, { generation: 6, continuityEpoch: 0 }), 2500, null]    // a higher generation too
  ];
  for (const [bytes, end, reason] of steps) {
    const latest = await poll(bytes);
    assert.equal(latest && latest.sampleEnd, end);
    assert.equal(r.provider.reason, reason);
  }
  assert.equal(r.provider.lastEnd, 2500);
  // After an HTTP error the last published window is not published again.
  r.advance((t += 40));
  r.provider.refresh(t);
  await flush();
  r.calls[r.calls.length - 1].resolve({ ok: false, status: 500 });
  await flush();
  assert.equal(r.provider.reason, 'http-error');
  assert.equal(await poll(at(2500, { generation: 6 })), null);
  assert.equal(r.provider.reason, 'http-error');
  assert.equal((await poll(at(2980, { generation: 6 }))).sampleEnd, 2980);
});

test('the published packet is a frozen owned copy in the provider shape', async () => {
  const r = rig();
  r.attach('native:7');
  r.provider.request(2048);
  const bytes = r.packet({ generation: 3, continuityEpoch: 4, totalDroppedFrames: 9, sampleRate: 44100 });
  const p = await r.poll(0, bytes);
  assert.deepEqual(Object.keys(p).sort(), ['actualFrames', 'availability', 'channels', 'continuityEpoch', 'data', 'generation',
    'labels', 'ok', 'ready', 'requestedFrames', 'sampleEnd', 'sampleRate', 'sampleStart', 'sourceId'].sort());
  assert.deepEqual([p.ok, p.ready, p.sourceId, p.generation, p.continuityEpoch, p.channels, [...p.labels], p.sampleRate, p.actualFrames],
    [true, true, 'native:7', 3, 4, 2, ['L', 'R'], 44100, 2048]);
  assert.equal(Object.isFrozen(p) && Object.isFrozen(p.labels), true);
  // Overwriting the bytes the feed answered with does not reach the published samples.
  const before = p.data[5];
  new r.realm.Uint8Array(bytes.buffer).fill(0x7F);
  assert.equal(p.data[5], before);
  assert.equal(p.data.length, 4096);
});

test('attaches: the same fingerprint keeps latest, a new source id clears it; late replies do nothing', async () => {
  const r = rig();
  r.attach('native:1');
  assert.equal(r.provider.reason, 'source-changed');
  r.provider.request(2048);
  await r.poll(0, r.packet());
  const attach = r.provider.attach;
  r.provider.configure({ transport: 'native', ext: { root: ROOT }, source: { sourceId: 'native:1', channelCount: 3, labels: ['L', 'R', 'C'], sampleRate: 96000 } });
  assert.notEqual(r.provider.latest, null, 'labels and rate only: latest kept');
  assert.equal(r.provider.attach, attach);
  r.provider.refresh(40);
  await flush();
  const inFlight = r.calls[r.calls.length - 1];
  r.attach('native:2');
  assert.equal(r.provider.latest, null);
  assert.equal(r.provider.reason, 'source-changed');
  assert.equal(inFlight.init.signal.aborted, true);
  assert.equal(r.provider.lastEnd, -1);
  assert.notEqual(r.provider.attach.id, attach.id);
  inFlight.resolve({ ok: true, headers: { get: () => null }, arrayBuffer: async () => r.packet({ sampleStart: 5000, sampleEnd: 7048 }).buffer });
  await flush();
  assert.equal(r.provider.latest, null, 'the reply for the old attach is dropped');
  // The first fetch after a new attach starts at once, with the old packet's end acceptable again.
  r.provider.refresh(41);
  await flush();
  assert.equal(r.calls.length, 3);
  await r.answer(r.packet());
  assert.equal(r.provider.latest.sourceId, 'native:2');

  // A size change aborts the fetch in flight without a reason.
  r.provider.refresh(100);
  await flush();
  const old = r.calls[r.calls.length - 1];
  r.provider.request(4096);
  assert.equal(old.init.signal.aborted, true);
  assert.equal(r.provider.reason, null);
  assert.equal(r.provider.pendingFftSize, 0);
});

test('configure refusals, clear, pause and destroy', () => {
  const r = rig();
  const good = { transport: 'host', ext: { root: 'juce://juce.backend/' }, source: { sourceId: 'host:1', channelCount: 1, labels: ['M'] } };
  const bad = [
    [null, 'invalid-configure'], [[], 'invalid-configure'],
    [{ ...good, transport: 'browser' }, 'invalid-transport'],
    [{ ...good, ext: null }, 'invalid-ext'], [{ ...good, ext: { root: '' } }, 'invalid-ext'],
    [{ ...good, ext: { root: 'https://example.com/' } }, 'invalid-root'], [{ ...good, ext: { root: 'juce://juce.backend' } }, 'invalid-root'],
    [{ ...good, source: 'x' }, 'invalid-source'],
    [{ ...good, source: { ...good.source, sourceId: '' } }, 'invalid-sourceId'],
    [{ ...good, source: { ...good.source, channelCount: 33, labels: new Array(33).fill('x') } }, 'invalid-channelCount'],
    [{ ...good, source: { ...good.source, channelCount: 1.5 } }, 'invalid-channelCount'],
    [{ ...good, source: { ...good.source, labels: ['M', 'S'] } }, 'invalid-labels']
  ];
  for (const [cfg, code] of bad) {
    assert.throws(() => r.provider.configure(cfg), (e) => e.code === code && e.message === 'KirvoAnalysisProvider: ' + code, code);
    assert.equal(r.provider.attach, null, code + ' changed nothing');
  }
  for (const root of r.K.VALID_ROOTS) assert.equal(r.provider.configure({ ...good, ext: { root } }), true);
  assert.deepEqual([...r.K.VALID_ROOTS], ['kirvo-feed://analysis/', 'juce://juce.backend/', 'https://juce.backend/']);
  assert.throws(() => r.provider.request(1000), (e) => e.code === 'invalid-fft-size');
  r.provider.request(8192);
  assert.equal(r.provider.requested, 8192);
  r.provider.pause();
  assert.deepEqual([r.provider.requested, r.provider.transport], [0, 'host']);
  r.provider.clear();
  assert.deepEqual([r.provider.transport, r.provider.attach, r.provider.reason], ['none', null, 'cleared']);
  r.provider.clear('source-changed');
  assert.equal(r.provider.reason, 'source-changed');
  r.provider.destroy();
  assert.deepEqual([r.provider.destroyed, r.provider.reason, r.provider.configure(good), r.provider.refresh(10)], [true, 'destroyed', false, null]);
  r.provider.request(1); // does nothing once destroyed
  assert.throws(() => r.K.create({ fetch: 'nope' }), (e) => e.code === 'invalid-options');
});

test('the provider refuses to load before the packet reader', () => {
  assert.throws(() => loadScripts(['core/analysis-provider.js']), /analysis-wire-missing/);
});
