'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { openBrowser, browserMissing } = require('../helpers/browser.js');

const missing = browserMissing();
if (missing) console.log(`skipping the page tests: ${missing}`);

const MODULES = ['core/layouts.js', 'core/pairs.js'];
const LABELS = 'L R C LFE Lrs Rrs Lss Rss Ltf Rtf Ltr Rtr'.split(' ');

test('layouts and pairs load without a document: in a Worker and in the AudioWorklet scope', { skip: missing || false, timeout: 360000 }, async (t) => {
  const browser = await openBrowser();
  t.after(() => browser.close());

  const page = await browser.page('/__harness__.html?scripts=' + MODULES.join(','));
  const result = await page.evaluate(async (labels) => {
    // Runs where it is loaded: resolves the label set and folds a small window.
    const probe = `
      function kirvoScopeProbe(labels) {
        const r = KirvoLayouts.resolve({ channelCount: labels.length, labels: labels });
        const fold = KirvoPairs.downmixPlan({ sampleRate: 48000, channels: labels.map(function (label) {
          return { label: label, samples: new Float32Array(16) };
        }) });
        return { hasDocument: typeof document !== 'undefined', status: r.status, layoutKey: r.layoutKey,
          roles: r.roles.map(function (x) { return x.role; }), foldAvailable: fold.available };
      }`;
    const sources = window.KirvoLayoutsSource + '\n' + window.KirvoPairsSource + '\n' + probe;

    const workerText = sources + '\nself.onmessage = function (e) { self.postMessage(kirvoScopeProbe(e.data)); };';
    const worker = new Worker(URL.createObjectURL(new Blob([workerText], { type: 'text/javascript' })));
    const inWorker = await new Promise((resolve, reject) => {
      worker.onmessage = (e) => resolve(e.data);
      worker.onerror = (e) => reject(new Error(e.message));
      worker.postMessage(labels);
    });
    worker.terminate();

    const ctx = new OfflineAudioContext(1, 128, 48000);
    const workletText = sources + `
      registerProcessor('kirvo-scope-probe', class extends AudioWorkletProcessor {
        constructor(options) {
          super();
          this.port.postMessage(kirvoScopeProbe(options.processorOptions.labels));
        }
        process() { return false; }
      });`;
    await ctx.audioWorklet.addModule(URL.createObjectURL(new Blob([workletText], { type: 'text/javascript' })));
    const node = new AudioWorkletNode(ctx, 'kirvo-scope-probe', { processorOptions: { labels } });
    const inWorklet = await new Promise((resolve) => { node.port.onmessage = (e) => resolve(e.data); });

    // On the page itself the shared memo keeps one analysis (structured cloning exists here).
    const input = { channels: [{ label: 'L', samples: new Float32Array([0.5, -0.25, 0.1]) }, { label: 'R', samples: new Float32Array([-0.5, 0.25, -0.1]) }], sampleRate: 48000 };
    const first = KirvoPairs.sharedAnalyse(input);
    const second = KirvoPairs.sharedAnalyse(input);
    return {
      inWorker, inWorklet,
      memo: KirvoPairs.sharedAnalyse.stats(),
      separate: first !== second && first.pairs.front.left !== second.pairs.front.left,
      correlation: second.pairs.front.correlation
    };
  }, LABELS);

  for (const where of ['inWorker', 'inWorklet']) {
    assert.deepEqual(result[where], { hasDocument: false, status: 'resolved', layoutKey: '7.1.4', roles: LABELS, foldAvailable: true }, where);
  }
  assert.deepEqual(result.memo, { hits: 1, misses: 1, bypass: 0 });
  assert.equal(result.separate, true);
  assert.equal(result.correlation, -1);
  assert.deepEqual(page.errors, []);
});
