'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { openBrowser, browserMissing } = require('../helpers/browser.js');

const missing = browserMissing();
if (missing) console.log(`skipping the page tests: ${missing}`);

const MODULES = ['core/analysis-buffer.js', 'core/levels.js', 'core/spl.js', 'core/processors.js', 'core/meter-core.js'];

test('the worklet meter with level and sound-level meters in Chromium', { skip: missing || false, timeout: 360000 }, async (t) => {
  const browser = await openBrowser();
  t.after(() => browser.close());

  const page = await browser.page('/__harness__.html?scripts=' + MODULES.join(','));
  const result = await page.evaluate(async () => {
    const fs = 48000;
    const ctx = new OfflineAudioContext(2, 2 * fs, fs);
    // The data-URL way: one module built from the scripts' own source texts.
    const text = [window.KirvoAnalysisBufferSource, window.KirvoLevelsSource, window.KirvoSplSource,
      window.KirvoProcessorsSource, window.KirvoMeterCoreSource].join('\n');
    await ctx.audioWorklet.addModule('data:text/javascript;charset=utf-8,' + encodeURIComponent(text));
    const osc = new OscillatorNode(ctx, { frequency: 1000 });
    const gain = new GainNode(ctx, { gain: 0.1 });
    const node = new AudioWorkletNode(ctx, 'kirvo-meter', {
      numberOfInputs: 1, numberOfOutputs: 1, outputChannelCount: [1],
      channelCount: 2, channelCountMode: 'explicit', channelInterpretation: 'speakers',
      processorOptions: { channels: 2, weights: [1, 1], reportHz: 50 }
    });
    const reports = [];
    let acknowledged = null;
    node.port.onmessage = (ev) => {
      if (ev.data && ev.data.type === 'meter') reports.push(ev.data);
      if (ev.data && ev.data.type === 'analysisFrame' && acknowledged) acknowledged();
    };
    osc.connect(gain).connect(node).connect(ctx.destination);
    osc.start();
    // Offline rendering runs ahead of the port: switch the meters on while rendering is held
    // after the first record, as the page does once a workspace asks for them. The answer to an
    // analysis request sent after it shows the processor has taken the message.
    ctx.suspend(1024 / fs).then(async () => {
      node.port.postMessage({ type: 'features', levels: true, spl: true });
      node.port.postMessage({ type: 'analysisConfigure', sourceToken: 1,
        config: { sourceId: 'levels-test', channelCount: 2, sampleRate: fs, labels: ['L', 'R'], generation: 1 } });
      const ack = new Promise((resolve) => { acknowledged = resolve; });
      node.port.postMessage({ type: 'analysisRequest', requestId: 1, sourceToken: 1, requestedFrames: 128 });
      await ack;
      ctx.resume();
    });
    await ctx.startRendering();
    for (const end = performance.now() + 60000; reports.length < 99 && performance.now() < end;) await new Promise((r) => setTimeout(r, 20));
    return reports.map((r) => ({ lv: r.lv, spl: r.spl && { seconds: r.spl.seconds, channels: r.spl.channels.length, aLeq: r.spl.channels[0].A.leq } }));
  });

  assert.ok(result.length >= 99, `reports: ${result.length}`);
  const first = result.findIndex((r) => r.lv !== null);
  assert.equal(first, 1, 'lv from the first record after the features message');
  assert.equal(result[0].spl, null);
  const on = result.slice(first);
  for (const r of on) {
    for (const field of ['peak', 'rms', 'vu', 'ppm1', 'ppm2', 'kRms', 'kPeak', 'crest']) assert.equal(r.lv[field].length, 2, field);
    assert.equal(r.spl.channels, 2);
  }
  const fresh = [];
  on.forEach((r, k) => { if (k === 0 || r.spl.seconds !== on[k - 1].spl.seconds) fresh.push(k); });
  assert.ok(fresh.length >= 19, `fresh spl readings: ${fresh.length}`);
  // The first reading comes at once; then one on every fifth record of the meter's count.
  assert.ok(fresh[1] - fresh[0] <= 5, `fresh spl readings at ${fresh}`);
  for (let k = 2; k < fresh.length; k++) assert.equal(fresh[k] - fresh[k - 1], 5, `fresh spl readings at ${fresh}`);
  const last = on.at(-1);
  assert.ok(Math.abs(last.lv.ppm2[0] + 20) < 0.05, `ppm2 ${last.lv.ppm2[0]}`);
  assert.ok(Math.abs(last.lv.rms[1] + 23.01) < 0.05, `rms ${last.lv.rms[1]}`);
  assert.ok(Math.abs(last.spl.aLeq + 23.01) < 0.2, `A Leq ${last.spl.aLeq}`);
  assert.deepEqual(page.errors, []);
});
