'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { openBrowser, browserMissing } = require('../helpers/browser.js');

const missing = browserMissing();
if (missing) console.log(`skipping the page tests: ${missing}`);

const SCRIPTS = ['core/layouts.js', 'core/frequency.js', 'core/analysis-service.js', 'core/analysis-worker.js',
  'core/spatial-field.js', 'core/space-view-core.js'];

test('a 1 kHz tone on L of a 5.1 window sits at L through the service, the field and the space core', { skip: missing || false, timeout: 360000 }, async (t) => {
  const browser = await openBrowser();
  t.after(() => browser.close());
  const page = await browser.page('/__harness__.html?scripts=' + SCRIPTS.join(','));
  const out = await page.evaluate(async () => {
    const labels = ['L', 'R', 'C', 'LFE', 'Ls', 'Rs'];
    const n = 4096;
    const data = new Float32Array(labels.length * n);
    for (let i = 0; i < n; i++) data[i] = 0.5 * Math.sin(2 * Math.PI * 1000 * i / 48000);
    const packet = { ok: true, ready: true, sourceId: 'native:1', generation: 1, continuityEpoch: 0, channels: labels.length, labels,
      sampleRate: 48000, sampleStart: 0, sampleEnd: n, actualFrames: n, requestedFrames: n,
      availability: new Uint8Array(labels.length).fill(1), data };
    const S = window.KirvoAnalysisService;
    const service = new S.AnalysisService({ timeoutMs: 10000, createWorker: (route) => S.createWorker(route, '/core/analysis-worker.js') });
    service.configure({ fftSize: n, window: 'blackman-harris', sources: ['fullMix', 'left'] });
    let armed = false;
    const result = new Promise((resolve) => service.listen((l, status) => {
      if (armed && (l || status.state === 'unavailable')) resolve(l);
    }));
    armed = true;
    service.tick(packet, 1);
    const latest = await result;
    const status = service.status;
    service.destroy();
    if (!latest) return { error: 'no result' };
    const layout = window.KirvoLayouts.resolve({ channelCount: labels.length, labels: latest.result.labels });
    const field = window.KirvoSpatialField.spatialField(latest, layout);
    const core = window.KirvoSpaceViewCore.makeSpaceViewCore();
    const snap = core.tick(field, status);
    const centres = Array.from(field.bandCentresHz);
    const power = Array.from(snap.displayEffPower);
    const loudest = power.indexOf(Math.max(...power));
    return {
      kind: field.kind, snapKind: snap.kind, hz: centres[loudest], x: snap.x[loudest], z: snap.z[loudest], valid: snap.directionValid[loudest],
      lx: field.channels[0].position.x, cross: { ...snap.centroidCrossCheck }
    };
  });
  assert.equal(out.kind, 'field', JSON.stringify(out));
  assert.equal(out.snapKind, 'directional-mix');
  assert.equal(out.hz, 1000);
  assert.equal(out.valid, 1);
  assert.ok(Math.abs(out.x - out.lx) < 1e-6 && Math.abs(out.lx + 0.5) < 1e-12, JSON.stringify(out));
  assert.ok(Math.abs(out.z) < 1e-12);
  assert.equal(out.cross.mismatched, 0);
  assert.deepEqual(page.errors, []);
});
