'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('../helpers/load-script.js');

function hub() {
  return loadScripts(['core/meter-core.js', 'core/frequency.js', 'core/analysis-wire.js', 'core/analysis-provider.js', 'ui/audio.js', 'ui/audio-feed.js', 'ui/audio-plugin.js']);
}

/** A feed whose fetches wait until the test answers them. */
function feedWithManualFetch(box) {
  const pending = [];
  const fetch = (url) => new Promise((resolve) => pending.push({ url, answer: (floats) => resolve({ ok: true, arrayBuffer: async () => floats.buffer }) }));
  return { feed: box.KM.audio.legacyFeed.create({ root: 'kirvo-feed://audio/', fetch }), pending };
}

const settle = () => new Promise((r) => setImmediate(r));

/** A feed body: n mono samples of f(i), then 2048 left and 2048 right samples. */
function body(n, f, lr = 0) {
  const out = new Float32Array(n + 4096);
  for (let i = 0; i < n; i++) out[i] = f(i);
  out.fill(lr, n);
  return out;
}

test('substitute analysers over the legacy feed', async (t) => {
  await t.test('a bin-centred sine peaks at its bin, once per feed update', async () => {
    const box = hub();
    const realFft = box.KirvoSpectrum.fft;
    let ffts = 0;
    box.KirvoSpectrum = { fft: (re, im) => { ffts += 1; realFft(re, im); }, SUPPORTED_FFT_SIZES: box.KirvoSpectrum.SUPPORTED_FFT_SIZES };
    const { feed, pending } = feedWithManualFetch(box);
    const a = box.KM.audio.legacyFeed.analyser(feed, 'mono', { sampleRate: 48000 });
    for (const [n, bin] of [[2048, 100], [4096, 333]]) {
      a.fftSize = n;
      const out = new Float32Array(n / 2);
      a.getFloatFrequencyData(out);
      if (n === 2048) assert.ok(out.every((v) => v === -Infinity), 'no full window yet');
      assert.equal(feed.refresh(1000 * n, n), true);
      pending.shift().answer(body(n, (i) => Math.sin(2 * Math.PI * bin * i / n)));
      await settle();
      const before = ffts;
      a.getFloatFrequencyData(out);
      a.getFloatFrequencyData(out);
      assert.equal(ffts - before, 1, 'computed once per update');
      let peak = 0;
      for (let k = 1; k < out.length; k++) if (out[k] > out[peak]) peak = k;
      assert.equal(peak, bin);
      // Amplitude 1 through a Blackman window: |X| / N = 0.42 / 2 at the bin.
      assert.ok(Math.abs(out[bin] - 20 * Math.log10(0.21)) < 0.01, String(out[bin]));
      assert.equal(a.frequencyBinCount, n / 2);
    }
  });

  await t.test('time data is right-aligned with zeros before it', async () => {
    const box = hub();
    const { feed, pending } = feedWithManualFetch(box);
    const left = box.KM.audio.legacyFeed.analyser(feed, 'left', null);
    const out = new Float32Array(4096).fill(9);
    left.getFloatTimeDomainData(out);
    assert.ok(out.every((v) => v === 0));
    feed.refresh(0, 2048);
    const b = body(2048, () => 0);
    for (let i = 0; i < 2048; i++) b[2048 + i] = i + 1;
    pending.shift().answer(b);
    await settle();
    left.getFloatTimeDomainData(out);
    assert.ok(out.subarray(0, 2048).every((v) => v === 0));
    assert.equal(out[2048], 1);
    assert.equal(out[4095], 2048);
    const short = new Float32Array(4);
    left.getFloatTimeDomainData(short);
    assert.deepEqual(Array.from(short), [2045, 2046, 2047, 2048]);
  });

  await t.test('a clear while a fetch is in flight drops its body', async () => {
    const box = hub();
    const { feed, pending } = feedWithManualFetch(box);
    feed.refresh(0, 2048);
    feed.clear();
    pending.shift().answer(body(2048, () => 0.5, 0.5));
    await settle();
    assert.equal(feed.window('mono').length, 0);
    assert.equal(feed.inFlight, false);
    assert.equal(feed.refresh(30, 2048), true);
    assert.equal(pending[0].url, 'kirvo-feed://audio/audio-2048.bin');
  });
});

test('the hub outside a page: refusals answer false and nothing throws', () => {
  const box = hub();
  const a = box.KM.audio;
  assert.equal(a.path, 'browser');
  const refused = [
    () => a.command(null), () => a.command({}), () => a.command({ type: 'reset' }),
    () => a.setLayout(undefined), () => a.setLayout('stereo ', {}), () => a.applyLabels('LR', 'stereo', 'user'),
    () => a.applyLabels(['L', 'L'], 'x', 'user'), () => a.applyLabels(new Array(33).fill(0).map((_, i) => 'c' + i)),
    () => a.post({ type: 'x' }), () => a.saveFile('a.txt', 'text/plain', 'x'), () => a.hostAttach({ channels: 2 }),
    () => a.setTransportSync('pause'), () => a.hub.extSnapshot('x'), () => a.setFftSize(3000)
  ];
  for (const f of refused) assert.equal(f(), false, f.toString());
  // A ScriptProcessor node takes reset and running; other types are not for it.
  const core = { resets: 0, running: true, reset() { this.resets += 1; } };
  assert.equal(a.hub.setMeterNode({ engine: 'scriptprocessor', core }), true);
  assert.deepEqual([a.setHold(true), a.command({ type: 'levels', rmsWindowMs: 300 }), a.reset()], [true, false, true]);
  assert.deepEqual([core.running, core.resets], [false, 1]);
});
