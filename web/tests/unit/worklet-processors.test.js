'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts, runSource, makeProcessor } = require('../helpers/load-script.js');

const MODULES = ['core/analysis-buffer.js', 'core/processors.js', 'core/meter-core.js'];

function worklet(extra = {}) {
  const scope = loadScripts(MODULES, { worklet: { sampleRate: 48000 } });
  Object.assign(scope, extra);
  return scope;
}

function quanta(meter, count, channels = 2, value = 0.25) {
  for (let k = 0; k < count; k++) {
    const input = [];
    for (let c = 0; c < channels; c++) input.push(new Float32Array(128).fill(value));
    meter.process([input]);
  }
}

const reports = (p) => p.posted.map((m) => m.data).filter((d) => d.type === 'meter');

test('processor modules register once and tolerate being offered again', () => {
  const scope = worklet();
  assert.deepEqual(Object.keys(scope.__processors).sort(), ['kirvo-capture', 'kirvo-generator', 'kirvo-meter']);
  for (const name of ['KirvoAnalysisBufferSource', 'KirvoProcessorsSource', 'KirvoMeterCoreSource']) {
    assert.doesNotThrow(() => runSource(scope, scope[name], name));
  }
  // The same texts concatenated, as the page's data-URL way offers them.
  const joined = [scope.KirvoAnalysisBufferSource, scope.KirvoProcessorsSource, scope.KirvoMeterCoreSource].join('\n');
  const fresh = loadScripts([], { worklet: { sampleRate: 44100 } });
  runSource(fresh, joined, 'joined.js');
  assert.equal(typeof fresh.__processors['kirvo-meter'], 'function');
  assert.equal(typeof fresh.KirvoMeterCore.MeterCore, 'function');
});

test('kirvo-meter reports every 960 frames at 48 kHz with the last reset token', () => {
  const meter = makeProcessor(worklet(), 'kirvo-meter', { channels: 2, reportHz: 50 });
  quanta(meter, 7);
  assert.equal(reports(meter).length, 0);
  quanta(meter, 1);
  assert.equal(reports(meter).length, 1);
  const first = reports(meter)[0];
  assert.equal(first.samples, 1024);
  assert.equal(first.meterResetToken, null);
  assert.equal(first.lv, null);
  assert.equal(first.spl, null);

  meter.send({ type: 'reset', meterResetToken: '7' });
  meter.send({ type: 'running', value: false });
  quanta(meter, 8);
  const last = reports(meter).at(-1);
  assert.equal(last.meterResetToken, '7');
  assert.equal(last.running, false);
  assert.equal(last.since, 0, 'held audio is not programme time');
  assert.ok(Number.isFinite(last.m), 'the momentary reading stays live on hold');
});

test('kirvo-meter layout reconfigures the core; unknown messages are ignored', () => {
  const meter = makeProcessor(worklet(), 'kirvo-meter', { channels: 2 });
  meter.send({ type: 'layout', channels: 6, weights: [1, 1, 1, 0, 1.41, 1.41] });
  meter.send({ type: 'nonsense' });
  meter.send(null);
  quanta(meter, 8, 6);
  assert.equal(reports(meter).at(-1).tpMax.length, 6);
});

test('kirvo-meter captures analysis PCM and answers requests for the current token only', () => {
  const meter = makeProcessor(worklet(), 'kirvo-meter', { channels: 2 });
  const config = { sourceId: 'browser-1', channelCount: 2, sampleRate: 48000, labels: ['L', 'R'], generation: 1 };
  meter.send({ type: 'analysisConfigure', sourceToken: 3, config });
  quanta(meter, 4, 2, 0.5);
  meter.send({ type: 'analysisRequest', requestId: 1, sourceToken: 2, requestedFrames: 256 });
  meter.send({ type: 'analysisRequest', requestId: 0, sourceToken: 3, requestedFrames: 256 });
  meter.send({ type: 'analysisRequest', requestId: 2, sourceToken: 3, requestedFrames: 40000 });
  meter.send({ type: 'analysisRequest', requestId: 3, sourceToken: 3, requestedFrames: 256 });
  const frames = meter.posted.filter((m) => m.data.type === 'analysisFrame');
  assert.equal(frames.length, 1);
  const { data, transfer } = frames[0];
  assert.equal(data.requestId, 3);
  assert.equal(data.frame.actualFrames, 256);
  assert.equal(data.frame.ready, true);
  assert.equal(data.frame.data[0], 0.5);
  assert.equal(transfer.length, 2, 'sample and availability buffers are transferred');

  // A different input width: one format notice, then gaps and null frames until reconfigured.
  quanta(meter, 3, 1);
  const notices = meter.posted.filter((m) => m.data.type === 'analysisFormat');
  assert.equal(notices.length, 1);
  assert.equal(notices[0].data.channels, 1);
  assert.equal(notices[0].data.sourceToken, 3);
  meter.send({ type: 'analysisRequest', requestId: 4, sourceToken: 3, requestedFrames: 128 });
  assert.equal(meter.posted.at(-1).data.frame, null);

  meter.send({ type: 'analysisConfigure', sourceToken: 4, config: { ...config, channelCount: 1, labels: ['Ch1'], generation: 2 } });
  quanta(meter, 1, 1);
  meter.send({ type: 'analysisRequest', requestId: 5, sourceToken: 4, requestedFrames: 128 });
  assert.equal(meter.posted.at(-1).data.frame.ready, true);

  // A configuration at another rate clears the buffer.
  meter.send({ type: 'analysisConfigure', sourceToken: 5, config: { ...config, sampleRate: 44100, generation: 3 } });
  meter.send({ type: 'analysisRequest', requestId: 6, sourceToken: 5, requestedFrames: 128 });
  assert.equal(meter.posted.at(-1).data.frame, null);
});

test('kirvo-meter: quanta with no active input are a gap, never a format notice', () => {
  const meter = makeProcessor(worklet(), 'kirvo-meter', { channels: 2 });
  const config = { sourceId: 'browser-1', channelCount: 2, sampleRate: 48000, labels: ['L', 'R'], generation: 1 };
  meter.send({ type: 'analysisConfigure', sourceToken: 1, config });
  quanta(meter, 2, 2, 0.5);
  // While nothing upstream plays (as right after a source is connected) the input has no channels.
  meter.process([[]]);
  meter.process([]);
  assert.equal(meter.posted.filter((m) => m.data.type === 'analysisFormat').length, 0);
  meter.send({ type: 'analysisRequest', requestId: 1, sourceToken: 1, requestedFrames: 256 });
  const gapped = meter.posted.at(-1).data.frame;
  assert.equal(gapped.ready, false, 'the frames before the gap no longer line up');
  assert.equal(gapped.sampleEnd, 512);
  quanta(meter, 2, 2, 0.25);
  meter.send({ type: 'analysisRequest', requestId: 2, sourceToken: 1, requestedFrames: 256 });
  const { frame } = meter.posted.at(-1).data;
  assert.equal(frame.ready, true);
  assert.equal(frame.sampleEnd, 768);
  assert.equal(frame.data[0], 0.25);
});

test('kirvo-capture posts aligned blocks and reuses recycled buffers', () => {
  const cap = makeProcessor(worklet(), 'kirvo-capture', { block: 256 });
  const ref = new Float32Array(128).fill(1);
  cap.process([[ref], []]);
  cap.process([[ref], []]);
  assert.equal(cap.posted.length, 1);
  const first = cap.posted[0];
  assert.equal(first.data.allocated, 1);
  assert.equal(first.data.ref[255], 1);
  assert.equal(first.data.meas[255], 0, 'a missing input contributes zeros');
  assert.equal(first.transfer.length, 2);

  cap.send({ type: 'recycle', ref: new Float32Array(256), meas: new Float32Array(256) });
  cap.send({ type: 'recycle', ref: new Float32Array(100), meas: new Float32Array(100) });
  cap.process([[ref], [ref]]);
  cap.process([[ref], [ref]]);
  assert.equal(cap.posted[1].data.allocated, 1, 'a recycled pair needs no allocation');
  assert.equal(cap.posted[1].data.meas[0], 1);

  cap.send({ type: 'run', value: false });
  cap.process([[ref], [ref]]);
  cap.process([[ref], [ref]]);
  assert.equal(cap.posted.length, 2, 'paused');
});

test('kirvo-generator renders only while running and reports configuration errors', () => {
  class Generator {
    configure(cfg) {
      if (!cfg || cfg.type !== 'sine') throw new Error("Generator: unknown type '" + (cfg && cfg.type) + "'");
      return this;
    }
    render(out, n) { for (let i = 0; i < n; i++) out[i] = 0.5; }
  }
  const scope = worklet();
  scope.KirvoTf = { Generator };
  const gen = makeProcessor(scope, 'kirvo-generator');
  const out = [[new Float32Array(128).fill(9)]];
  gen.process([], out);
  assert.equal(out[0][0][0], 0, 'silence while not running');
  gen.send({ type: 'config', config: { type: 'noise?' } });
  assert.deepEqual({ ...gen.posted[0].data }, { type: 'error', message: "Generator: unknown type 'noise?'" });
  gen.send({ type: 'config', config: { type: 'sine' } });
  gen.send({ type: 'run', value: true });
  gen.process([], out);
  assert.equal(out[0][0][127], 0.5);
  assert.equal(gen.posted.length, 1);
});

test('kirvo-meter switches level and sound-level meters on, never off, and keeps their settings', () => {
  const built = [];
  class LevelBank {
    constructor(rate, channels) { this.channels = channels; this.options = null; this.fed = 0; built.push(this); }
    configure(options) { this.options = options; return this; }
    reset() {}
    process(chans, n) {
      assert.equal(chans.length, this.channels);
      for (const ch of chans) assert.equal(ch.length, n);
      this.fed += n;
    }
    read() { return { samples: this.fed, channels: this.channels }; }
  }
  const meter = makeProcessor(worklet({ KirvoLevels: { LevelBank } }), 'kirvo-meter', { channels: 2 });
  meter.send({ type: 'levels', rmsWindowMs: 600, aes17: true });
  meter.send({ type: 'features', levels: true, spl: false });
  quanta(meter, 8, 1);                       // one input channel: the second is fed silence
  assert.equal(built.length, 1);
  assert.deepEqual({ ...built[0].options }, { rmsWindowMs: 600, aes17: true });
  assert.equal(reports(meter).at(-1).lv.channels, 2);
  assert.equal(reports(meter).at(-1).spl, null, 'no sound-level module loaded');

  meter.send({ type: 'features', levels: false, spl: false });
  meter.send({ type: 'layout', channels: 2, weights: [1, 1] });
  assert.equal(built.length, 1, 'same width: the bank survives');
  meter.send({ type: 'layout', channels: 6, weights: null });
  assert.equal(built.length, 2, 'a new width rebuilds the bank');
  assert.equal(built[1].channels, 6);
  assert.deepEqual({ ...built[1].options }, { rmsWindowMs: 600, aes17: true });
  quanta(meter, 8, 6);
  assert.equal(reports(meter).at(-1).lv.channels, 6);
});

test('the steady state of kirvo-meter and kirvo-capture makes no array views on the audio thread', () => {
  class LevelBank {
    configure() { return this; }
    reset() {}
    process() {}
    read() { return {}; }
  }
  const scope = worklet({ KirvoLevels: { LevelBank } });
  const meter = makeProcessor(scope, 'kirvo-meter', { channels: 2, levels: true });
  const cap = makeProcessor(scope, 'kirvo-capture', { block: 200 });   // blocks split render quanta
  for (let k = 0; k < 4; k++) cap.send({ type: 'recycle', ref: new Float32Array(200), meas: new Float32Array(200) });
  const one = [new Float32Array(128).fill(0.25)];
  meter.process([one]);                      // the second channel is fed silence
  cap.process([one, one]);

  const protos = [Float32Array, runSource(scope, 'Float32Array')].map((T) => Object.getPrototypeOf(T.prototype));
  const originals = protos.map((p) => p.subarray);
  let views = 0;
  protos.forEach((p, k) => { p.subarray = function subarray(...args) { views += 1; return originals[k].apply(this, args); }; });
  try {
    for (let k = 0; k < 6; k++) {
      meter.process([one]);
      cap.process([one, one]);
    }
  } finally {
    protos.forEach((p, k) => { p.subarray = originals[k]; });
  }
  assert.equal(views, 0);
  assert.ok(cap.posted.length >= 4, 'the capture posted blocks meanwhile');
  assert.equal(cap.posted.at(-1).data.allocated, 0, 'every block came from a recycled pair');
  assert.equal(cap.posted.at(-1).data.meas[199], 0.25);
});

test('kirvo-meter resets on the frame the page scheduled, not when the message arrives', () => {
  const scope = worklet();
  const meter = makeProcessor(scope, 'kirvo-meter', { channels: 2, reportHz: 50 });
  const run = (atFrame) => {
    scope.currentFrame = 0;
    meter.send({ type: 'reset', meterResetToken: 'next', atFrame });
    const out = [];
    for (let k = 0; k < 24; k++) {
      // The old source (full scale) plays up to frame 1280, the new one (-40 dBFS) from there.
      const value = scope.currentFrame < 1280 ? 1 : 0.01;
      meter.process([[new Float32Array(128).fill(value), new Float32Array(128).fill(value)]]);
      scope.currentFrame += 128;
      out.push(...reports(meter).splice(0));
    }
    meter.posted.length = 0;
    return out;
  };
  const scheduled = run(1280);
  const fresh = scheduled.filter((r) => r.meterResetToken === 'next');
  assert.ok(fresh.length >= 1 && scheduled.some((r) => r.meterResetToken !== 'next'), 'old-token reports until the frame');
  for (const r of fresh) assert.ok(Math.max(...r.peakMax) < 0.011, `only the new source is counted: ${r.peakMax}`);

  // A message for a frame already played resets at once.
  meter.send({ type: 'reset', meterResetToken: 'late', atFrame: 0 });
  quanta(meter, 8, 2, 0.5);
  assert.equal(reports(meter).at(-1).meterResetToken, 'late');
});
