'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { openBrowser, browserMissing } = require('../helpers/browser.js');

const missing = browserMissing();
if (missing) console.log(`skipping the page tests: ${missing}`);

const MODULES = ['core/levels.js', 'core/meter-core.js', 'core/meter-view.js', 'core/pairs.js', 'core/downmix-view.js'];

test('the meter and downmix views run from their source texts in a Worker and take arrays of another frame', { skip: missing || false, timeout: 360000 }, async (t) => {
  const browser = await openBrowser();
  t.after(() => browser.close());

  const page = await browser.page('/__harness__.html?scripts=' + MODULES.join(','));
  const result = await page.evaluate(async () => {
    function packet(F32, U8, labels, start) {
      const n = 480;
      const data = new F32(labels.length * n);
      for (let c = 0; c < labels.length; c++) for (let i = 0; i < n; i++) data[c * n + i] = 0.5 * Math.sin(2 * Math.PI * 1000 * (start + i) / 48000);
      return { ok: true, ready: true, sourceId: 'page', generation: 1, continuityEpoch: 0, channels: labels.length, labels,
        sampleRate: 48000, sampleStart: start, sampleEnd: start + n, actualFrames: n, requestedFrames: n,
        availability: new U8(labels.length).fill(1), data };
    }
    // Folds a 5.1 window and meters the fold, wherever it is loaded.
    const probe = `
      function kirvoViewProbe(p) {
        var folded = KirvoDownmixView.fold(p, { includeLFE: true });
        var view = new KirvoMeterView.MeterView(48000, 2, ['Lo', 'Ro'], { rmsWeighting: 'A', truePeakReadout: true });
        var r = view.process(folded.pcm);
        var s = view.snapshot();
        return { hasDocument: typeof document !== 'undefined', reason: r.reason, frames: r.frames, badge: folded.badge,
          peak: s.main.peak[0], foldPeak: folded.peak[0] };
      }`;
    const sources = [window.KirvoLevelsSource, window.KirvoMeterCoreSource, window.KirvoMeterViewSource,
      window.KirvoPairsSource, window.KirvoDownmixViewSource, probe].join('\n');
    const worker = new Worker(URL.createObjectURL(new Blob([sources + '\nself.onmessage = function (e) { self.postMessage(kirvoViewProbe(e.data)); };'],
      { type: 'text/javascript' })));
    const labels = ['L', 'R', 'C', 'LFE', 'Ls', 'Rs'];
    const inWorker = await new Promise((resolve, reject) => {
      worker.onmessage = (e) => resolve(e.data);
      worker.onerror = (e) => reject(new Error(e.message));
      worker.postMessage(packet(Float32Array, Uint8Array, labels, 0));
    });
    worker.terminate();

    // Arrays made in another frame are the same kind of array to the meter view.
    const frame = document.createElement('iframe');
    document.body.appendChild(frame);
    const other = frame.contentWindow;
    const view = new KirvoMeterView.MeterView(48000, 2, ['L', 'R']);
    const foreign = view.process(packet(other.Float32Array, other.Uint8Array, ['L', 'R'], 0));
    const wrongKind = view.process({ ...packet(other.Float32Array, other.Uint8Array, ['L', 'R'], 480), data: new other.Float64Array(960) });
    return { inWorker, foreign: foreign.reason, wrongKind: wrongKind.reason };
  });

  assert.equal(result.inWorker.hasDocument, false);
  assert.equal(result.inWorker.reason, 'fresh');
  assert.equal(result.inWorker.frames, 480);
  assert.equal(result.inWorker.badge, 'RECOVERY LOCK \u00b7 ITU + LFE');
  assert.ok(Math.abs(result.inWorker.peak - result.inWorker.foldPeak) < 1e-9);
  assert.equal(result.foreign, 'fresh');
  assert.equal(result.wrongKind, 'data-not-f32');
  assert.deepEqual(page.errors, []);
});
