'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { openBrowser, browserMissing } = require('../helpers/browser.js');

const missing = browserMissing();
if (missing) console.log(`skipping the page tests: ${missing}`);

test('the page meter core in Chromium', { skip: missing || false, timeout: 360000 }, async (t) => {
  const browser = await openBrowser();
  t.after(() => browser.close());

  await t.test('loads in a page and analyses a buffer', async () => {
    const page = await browser.page('/__harness__.html?scripts=core/meter-core.js');
    const result = await page.evaluate(() => {
      const fs = 48000;
      const amp = Math.pow(10, -23 / 20);
      const sig = new Float32Array(10 * fs);
      for (let i = 0; i < sig.length; i++) sig[i] = amp * Math.sin(2 * Math.PI * 1000 * i / fs);
      const snap = window.KirvoMeterCore.MeterCore.analyze([sig, sig], fs, null);
      return { i: snap.i, m: snap.m, source: typeof window.KirvoMeterCoreSource };
    });
    assert.ok(Math.abs(result.i + 23) <= 0.1, `integrated ${result.i}`);
    assert.ok(Math.abs(result.m + 23) <= 0.1, `momentary ${result.m}`);
    assert.equal(result.source, 'string');
    assert.deepEqual(page.errors, []);
  });

  await t.test('the worklet meter measures a rendered signal, modules offered twice', async () => {
    const page = await browser.page('/__harness__.html?scripts=core/analysis-buffer.js,core/processors.js,core/meter-core.js');
    const result = await page.evaluate(async () => {
      const fs = 48000;
      const ctx = new OfflineAudioContext(1, 2 * fs, fs);
      for (const file of ['core/analysis-buffer.js', 'core/processors.js', 'core/meter-core.js']) {
        await ctx.audioWorklet.addModule('/' + file);
      }
      const text = [window.KirvoAnalysisBufferSource, window.KirvoProcessorsSource, window.KirvoMeterCoreSource].join('\n');
      await ctx.audioWorklet.addModule('data:text/javascript;charset=utf-8,' + encodeURIComponent(text));
      const osc = new OscillatorNode(ctx, { frequency: 1000 });
      const gain = new GainNode(ctx, { gain: Math.pow(10, -23 / 20) });
      const node = new AudioWorkletNode(ctx, 'kirvo-meter', {
        numberOfInputs: 1, numberOfOutputs: 1, outputChannelCount: [1],
        channelCount: 2, channelCountMode: 'explicit', channelInterpretation: 'speakers',
        processorOptions: { channels: 2, weights: [1, 1], reportHz: 50 }
      });
      const reports = [];
      node.port.onmessage = (ev) => { if (ev.data && ev.data.type === 'meter') reports.push(ev.data); };
      osc.connect(gain).connect(node).connect(ctx.destination);
      osc.start();
      await ctx.startRendering();
      for (const end = performance.now() + 60000; reports.length < 99 && performance.now() < end;) await new Promise((r) => setTimeout(r, 20));
      const last = reports[reports.length - 1];
      return { count: reports.length, m: last && last.m, since: last && last.since, tp: last && last.tpMaxDb };
    });
    assert.ok(result.count >= 99, `reports: ${result.count}`);
    assert.ok(Math.abs(result.m + 23) <= 0.1, `momentary ${result.m}`);
    assert.ok(result.since > 1.9 * 48000);
    assert.ok(Math.abs(result.tp + 23) <= 0.1, `true peak ${result.tp}`);
    assert.deepEqual(page.errors, []);
  });
});
