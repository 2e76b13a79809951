'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('../helpers/load-script.js');

/** The hub with the browser analysis intake, a context rate of 48 kHz and a fake worklet node. */
function setUp() {
  const box = loadScripts(['core/meter-core.js', 'core/analysis-buffer.js', 'ui/audio.js', 'ui/audio-browser-analysis.js']);
  const a = box.KM.audio;
  let clock = 1000;
  box.performance = { now: () => clock };
  a.graph = { ctx: { sampleRate: 48000 } };
  const posted = [];
  const node = { engine: 'audioworklet', port: { postMessage: (m) => posted.push(m) } };
  a.hub.setMeterNode(node);
  const intake = a.hub.hooks.browserAnalysis;
  a.beginSource(2, 'file', 'x.wav', '', ['L', 'R']);
  intake.attach(node);
  return { box, a, node, posted, intake, tick: (ms) => { clock += ms; return clock; }, now: () => clock };
}

function lastOf(posted, type) {
  return posted.filter((m) => m.type === type).at(-1);
}

/** The worklet's frame for a request: channels × frames of float32, one availability byte each. */
function frameFor(config, req, o = {}) {
  const channels = o.channels || config.channelCount;
  const actual = o.actual === undefined ? req.requestedFrames : o.actual;
  return Object.assign({
    ok: true, sourceId: config.sourceId, generation: config.generation, channels, requestedFrames: req.requestedFrames,
    actualFrames: actual, data: new Float32Array(channels * actual), availability: new Uint8Array(channels).fill(1)
  }, o.fields || {});
}

test('a frame is taken only for the current node, token, request and configured source', () => {
  const cases = [
    { name: 'matching', ok: true },
    { name: 'another node', node: () => ({ engine: 'audioworklet', port: { postMessage() {} } }), ok: false },
    { name: 'old token', msg: (m) => ({ sourceToken: m.sourceToken - 1 }), ok: false },
    { name: 'other request id', msg: (m) => ({ requestId: m.requestId + 1 }), ok: false },
    { name: 'other frame count', msg: () => ({ requestedFrames: 1024 }), ok: false },
    { name: 'other source id', frame: { fields: { sourceId: 'browser-99' } }, ok: false },
    { name: 'other generation', frame: { fields: { generation: 999 } }, ok: false },
    { name: 'more frames than asked', frame: { actual: 4097 }, ok: false },
    { name: 'short data', frame: { fields: { data: new Float32Array(10) } }, ok: false },
    { name: 'float64 data', frame: { fields: { data: new Float64Array(2 * 4096) } }, ok: false },
    { name: 'missing availability', frame: { fields: { availability: null } }, ok: false },
    { name: 'a late reply', late: 501, ok: false },
    { name: 'fewer frames than asked', frame: { actual: 100 }, ok: true }
  ];
  for (const c of cases) {
    const s = setUp();
    const config = lastOf(s.posted, 'analysisConfigure').config;
    assert.equal(s.intake.refresh(s.now(), 4096), null, c.name);
    const req = lastOf(s.posted, 'analysisRequest');
    assert.equal(req.sourceToken, lastOf(s.posted, 'analysisConfigure').sourceToken);
    const msg = Object.assign({ type: 'analysisFrame', requestId: req.requestId, sourceToken: req.sourceToken, requestedFrames: 4096 }, c.msg ? c.msg(req) : {});
    msg.frame = frameFor(config, req, c.frame);
    if (c.late) s.tick(c.late);
    const took = s.intake.onPortMessage(c.node ? c.node() : s.node, msg);
    assert.equal(took, c.ok, c.name);
    assert.equal(s.a.analysis.latest !== null, c.ok, c.name);
  }
});

test('requests: one in flight, 1/30 s apart, dropped after 500 ms with the latest frame', () => {
  const s = setUp();
  const requests = () => s.posted.filter((m) => m.type === 'analysisRequest').length;
  s.intake.refresh(s.now(), 2048);
  const first = lastOf(s.posted, 'analysisRequest');
  s.intake.refresh(s.tick(100), 2048);
  assert.equal(requests(), 1, 'one in flight');
  const config = lastOf(s.posted, 'analysisConfigure').config;
  s.intake.onPortMessage(s.node, { type: 'analysisFrame', requestId: first.requestId, sourceToken: first.sourceToken, requestedFrames: 2048, frame: frameFor(config, first) });
  s.intake.refresh(s.now(), 2048);
  const second = lastOf(s.posted, 'analysisRequest');
  s.intake.onPortMessage(s.node, { type: 'analysisFrame', requestId: second.requestId, sourceToken: second.sourceToken, requestedFrames: 2048, frame: frameFor(config, second) });
  assert.ok(s.intake.refresh(s.tick(10), 2048), 'too soon: the latest frame');
  assert.equal(requests(), 2);
  s.intake.refresh(s.tick(30), 2048);
  assert.equal(requests(), 3, 'a new request after 1/30 s');
  assert.equal(s.intake.refresh(s.tick(501), 2048), null, 'an unanswered request drops the latest frame');
  assert.equal(s.intake.refresh(-1, 2048), null);
  assert.equal(s.intake.refresh(s.now(), 3), null, 'an invalid frame count');
});

test('a new width from the worklet reconfigures with generic labels, the declared width with its own; an impossible one clears', () => {
  const s = setUp();
  const before = lastOf(s.posted, 'analysisConfigure');
  assert.deepEqual([before.config.channelCount, Array.from(before.config.labels), before.config.sampleRate], [2, ['L', 'R'], 48000]);
  assert.equal(s.intake.onPortMessage(s.node, { type: 'analysisFormat', sourceToken: before.sourceToken + 7, channels: 6 }), false, 'another token');
  assert.equal(s.intake.onPortMessage(s.node, { type: 'analysisFormat', sourceToken: before.sourceToken, channels: 6 }), true);
  const after = lastOf(s.posted, 'analysisConfigure');
  assert.equal(after.sourceToken, before.sourceToken + 1);
  assert.deepEqual(Array.from(after.config.labels), ['Ch1', 'Ch2', 'Ch3', 'Ch4', 'Ch5', 'Ch6']);
  assert.equal(after.config.sourceId, before.config.sourceId);
  assert.ok(after.config.generation > before.config.generation);
  // Back at the declared width the source's own labels return.
  s.intake.onPortMessage(s.node, { type: 'analysisFormat', sourceToken: after.sourceToken, channels: 2 });
  const back = lastOf(s.posted, 'analysisConfigure');
  assert.deepEqual(Array.from(back.config.labels), ['L', 'R']);
  s.intake.onPortMessage(s.node, { type: 'analysisFormat', sourceToken: back.sourceToken, channels: 6 });
  s.intake.onPortMessage(s.node, { type: 'analysisFormat', sourceToken: lastOf(s.posted, 'analysisConfigure').sourceToken, channels: 33 });
  assert.equal(lastOf(s.posted, 'analysisConfigure').config, null, 'cleared');
  s.a.hub.ext.active = true;
  s.intake.attach(s.node);
  assert.equal(lastOf(s.posted, 'analysisConfigure').config, null, 'nothing to capture while an external engine measures');
});

test('the ScriptProcessor path configures its own buffer and takes frames synchronously', () => {
  const s = setUp();
  const B = s.box.KirvoAnalysisBuffer;
  const node = { engine: 'scriptprocessor', core: { reset() {}, running: true }, buffer: new B.AnalysisBuffer() };
  s.a.hub.setMeterNode(node);
  s.intake.attach(node);
  assert.equal(node.buffer.valid, true);
  node.buffer.append([new Float32Array(1024).fill(0.5), new Float32Array(1024).fill(-0.5)], 1024);
  const f = s.intake.refresh(s.tick(100), 1024);
  assert.equal(f.actualFrames, 1024);
  assert.equal(f.data[0], 0.5);
  assert.equal(f.data[1024], -0.5);
});
