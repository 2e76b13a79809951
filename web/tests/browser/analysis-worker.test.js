'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { openBrowser, browserMissing } = require('../helpers/browser.js');

const missing = browserMissing();
if (missing) console.log(`skipping the page tests: ${missing}`);

const CORE = ['core/pairs.js', 'core/frequency.js', 'core/analysis-demand.js', 'core/analysis-service.js', 'core/channel-projection.js', 'core/analysis-worker.js'];

// Defined in the page: a full provider-shaped window of a 1 kHz tone on L and a quieter one on R.
const PACKET = `window.testPacket = function (frames, end) {
  var labels = ['L', 'R'];
  var data = new Float32Array(2 * frames);
  for (var i = 0; i < frames; i++) {
    data[i] = 0.5 * Math.sin(2 * Math.PI * 1000 * (end - frames + i) / 48000);
    data[frames + i] = 0.1 * Math.sin(2 * Math.PI * 250 * (end - frames + i) / 48000);
  }
  return { ok: true, ready: true, sourceId: 'native:1', generation: 1, continuityEpoch: 0, channels: 2, labels: labels,
    sampleRate: 48000, sampleStart: end - frames, sampleEnd: end, actualFrames: frames, requestedFrames: frames,
    availability: new Uint8Array([1, 1]), data: data };
};`;

test('the file Worker and the Blob bundle Worker give the same analysis', { skip: missing || false, timeout: 360000 }, async (t) => {
  const browser = await openBrowser();
  t.after(() => browser.close());
  const page = await browser.page('/__harness__.html?scripts=' + CORE.join(','));
  await page.evaluate(PACKET);
  const out = await page.evaluate(async () => {
    const S = window.KirvoAnalysisService;
    const made = [];
    async function runOn(route) {
      // The longest deadline: a loaded test machine can take seconds to start a worker.
      const service = new S.AnalysisService({
        timeoutMs: 10000,
        createWorker: () => { made.push(route); return S.createWorker(route, '/core/analysis-worker.js'); }
      });
      service.configure({ fftSize: 4096, sources: ['fullMix', 'left', 'mid'] });
      let ticked = false;
      const result = new Promise((resolve) => service.listen((latest, status) => {
        if (ticked && (latest || status.state === 'unavailable')) resolve({ latest, reason: status.reason });
      }));
      ticked = true;
      service.tick(window.testPacket(4096, 48000), 1);
      const { latest, reason } = await result;
      service.destroy();
      if (!latest) return { reason };
      return {
        bands: latest.bands.length,
        channelBands: latest.channelBands.map((b) => Array.from(b)),
        sourceBands: Object.keys(latest.sourceBands).map((k) => [k, Array.from(latest.sourceBands[k])]),
        coherent: Array.from(latest.coherentBands),
        identity: latest.result.identity,
        maxDb: Array.from(latest.history.sources.left.maxDb)
      };
    }
    return { file: await runOn('file'), blob: await runOn('blob'), made };
  });
  assert.deepEqual(out.made, ['file', 'blob']);
  assert.equal(out.file.bands, 30, JSON.stringify(out.file).slice(0, 200));
  assert.deepEqual(out.blob, out.file);
  const at1k = 16; // the 1 kHz third-octave band
  assert.ok(out.file.maxDb[at1k] > -10 && out.file.maxDb[at1k] < -8, String(out.file.maxDb[at1k]));
  assert.deepEqual(page.errors, []);
});

test('"lr" and "downmix" projections come back from both Worker routes with the identity the page computes', { skip: missing || false, timeout: 360000 }, async (t) => {
  const browser = await openBrowser();
  t.after(() => browser.close());
  const page = await browser.page('/__harness__.html?scripts=' + CORE.join(','));
  const out = await page.evaluate(async () => {
    const S = window.KirvoAnalysisService;
    const P = window.KirvoChannelProjection;
    const mk = window.KirvoPairs.makeDownmixMatrix;
    const labels = ['L', 'R', 'C'];
    const frames = 4096;
    function packet() {
      const data = new Float32Array(3 * frames);
      for (let c = 0; c < 3; c++) for (let i = 0; i < frames; i++) data[c * frames + i] = 0.2 * Math.sin(2 * Math.PI * (500 + 300 * c) * i / 48000);
      return { ok: true, ready: true, sourceId: 'native:7', generation: 4, continuityEpoch: 2, channels: 3, labels,
        sampleRate: 48000, sampleStart: 0, sampleEnd: frames, actualFrames: frames, requestedFrames: frames,
        availability: new Uint8Array([1, 1, 1]), data };
    }
    const sources = ['fullMix', 'left', 'downmix'];
    // The identity the page computes on its own for one mode's plan over the same window.
    function expected(mode) {
      const p = packet();
      const plan = P.plan(labels, mode, mk, true);
      const channels = [0, 1, 2].map((c) => p.data.subarray(c * frames, (c + 1) * frames));
      const applied = P.apply({ channels, labels }, plan);
      const analysed = window.KirvoSpectrum.analyse({ channels: applied.channels, labels: applied.labels, sampleRate: 48000, sourceId: 'native:7', generation: 4 },
        { fftSize: frames, window: 'hann', includeLfe: false, downmix: plan.sourceDownmix, sources });
      return P.projectionIdentity({ mode, sourceLabels: labels, plan: P.planShapeOf(plan), targetLabels: plan.targetLabels,
        clock: ['native:7', 4, 2, 48000], base: analysed.identity });
    }
    async function runOn(route) {
      const service = new S.AnalysisService({ timeoutMs: 10000, createWorker: () => S.createWorker(route, '/core/analysis-worker.js') });
      service.configure({ fftSize: frames, sources, downmix: mk(labels, {}) });
      service.requestProjections(['all', 'lr', 'downmix']);
      let ticked = false;
      const result = new Promise((resolve) => service.listen((latest, status) => {
        if (ticked && (latest || status.state === 'unavailable')) resolve({ latest, reason: status.reason });
      }));
      ticked = true;
      service.tick(packet(), 1);
      const { latest, reason } = await result;
      service.destroy();
      if (!latest) return { reason };
      const out = {};
      for (const mode of Object.keys(latest.projections)) {
        const p = latest.projections[mode];
        out[mode] = { ok: p.ok, reason: p.reason, identity: p.result && p.result.identity, roles: p.provenance && p.provenance.roles,
          bands: p.sourceBands && Array.from(p.sourceBands.fullMix) };
      }
      return out;
    }
    return { file: await runOn('file'), blob: await runOn('blob'), lr: expected('lr'), downmix: expected('downmix') };
  });
  assert.deepEqual(Object.keys(out.blob), ['lr', 'downmix'], JSON.stringify(out.blob).slice(0, 300));
  assert.equal(out.blob.lr.identity, out.lr);
  assert.equal(out.blob.downmix.identity, out.downmix);
  assert.deepEqual(out.blob.downmix.roles, ['Lo', 'Ro']);
  assert.deepEqual(out.file, out.blob);
  assert.deepEqual(page.errors, []);
});

test('the facade asks one refresh per frame and pauses the provider when its last listener leaves', { skip: missing || false, timeout: 540000 }, async (t) => {
  const browser = await openBrowser();
  t.after(() => browser.close());
  const page = await browser.page('/__harness__.html?scripts=' + CORE.concat(['ui/analysis.js']).join(','));
  await page.evaluate(PACKET);
  const out = await page.evaluate(async () => {
    const calls = [];
    let pauses = 0;
    let end = 96000;
    window.KM.audio = { analysis: {
      latest: null,
      refresh(now, n) { calls.push(n); end += 1600; this.latest = n > 0 ? window.testPacket(n, end) : null; return this.latest; },
      pause() { pauses += 1; }
    } };
    const A = window.KM.analysis;
    A.configure({ fftSize: 4096 });
    A.frame(0);
    const idleCalls = calls.length;
    let results = 0;
    const offSpectrum = A.listen((latest) => { if (latest) results += 1; });
    const raw = [];
    const offRaw = A.listenPcm((p) => raw.push(p && p.actualFrames), { frames: 8192 });
    let frames = 0;
    const started = performance.now();
    for (let t = 10; results < 1 && performance.now() - started < 60000; t += 40) {
      A.frame(t);
      frames += 1;
      await new Promise((r) => setTimeout(r, 40));
    }
    const perFrame = calls.length - idleCalls === frames;
    offSpectrum();
    const pausedAfterFirst = pauses;
    offRaw();
    const callsBefore = calls.length;
    A.frame(20000);
    return { idleCalls, perFrame, sizes: Array.from(new Set(calls)), results, raw: raw.slice(-1), pausedAfterFirst, pauses,
      framesAfterRelease: calls.length - callsBefore, status: A.status.state, pcm: A.pcmStatus.retainedPackets };
  });
  assert.equal(out.idleCalls, 0);
  assert.equal(out.perFrame, true);
  assert.deepEqual(out.sizes, [8192]);
  // Under load two jobs can finish within one 40 ms wait; what matters is that results came.
  assert.ok(out.results >= 1, `results ${out.results}`);
  assert.deepEqual(out.raw, [8192]);
  assert.equal(out.pausedAfterFirst, 0);
  assert.equal(out.pauses, 1);
  assert.equal(out.framesAfterRelease, 0);
  assert.equal(out.status, 'idle');
  assert.equal(out.pcm, 0);
  assert.deepEqual(page.errors, []);
});
