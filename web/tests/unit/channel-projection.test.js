'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('../helpers/load-script.js');

const sandbox = loadScripts(['core/pairs.js', 'core/frequency.js', 'core/analysis-service.js', 'core/channel-projection.js', 'core/analysis-worker.js']);
const P = sandbox.KirvoChannelProjection;
const { AnalysisService } = sandbox.KirvoAnalysisService;
const entry = sandbox.KirvoAnalysisWorker;
const mk = sandbox.KirvoPairs.makeDownmixMatrix;
const N = 2048;
const SURROUND = ['L', 'R', 'C', 'LFE', 'Ls', 'Rs'];

function packet(labels, end) {
  const data = new Float32Array(labels.length * N);
  for (let c = 0; c < labels.length; c++) {
    for (let i = 0; i < N; i++) data[c * N + i] = (0.1 + 0.1 * c) * Math.sin((2 * Math.PI * (20 + 7 * c) * i) / N);
  }
  return {
    ok: true, ready: true, sourceId: 'native:1', generation: 2, continuityEpoch: 3, channels: labels.length, labels,
    sampleRate: 48000, sampleStart: end - N, sampleEnd: end, actualFrames: N, requestedFrames: N,
    availability: new Uint8Array(labels.map(() => 1)), data
  };
}

/** A service whose worker runs the real worker entry in-process; `tamper` may edit a reply. */
function harness(labels, tamper) {
  const h = { t: 0, seen: [] };
  h.service = new AnalysisService({
    now: () => h.t,
    setTimer: () => ({}),
    clearTimer: () => {},
    createWorker: () => {
      const w = { posted: [], onmessage: null, postMessage(m) { this.posted.push(m); }, terminate() {} };
      h.worker = w;
      return w;
    }
  });
  h.service.configure({ fftSize: N, sources: ['fullMix', 'left', 'center', 'downmix'], downmix: mk(labels, {}) });
  h.service.listen((latest, status) => h.seen.push({ latest, reason: status.reason }));
  h.run = (end) => {
    h.t += 100;
    h.service.tick(packet(labels, end), h.t);
    const out = entry.handle(h.worker.posted.shift());
    if (tamper) tamper(out.message);
    h.worker.onmessage({ data: out.message });
    return h.service.latest;
  };
  return h;
}

test('plans: selections, the Lo/Ro fold and the refusals answer their words', () => {
  assert.deepEqual({ ...P.plan(['L', 'R'], 'centre', mk) }, { ok: false, mode: 'centre', reason: 'channels-role-missing:C' });
  const lr = P.plan(['R', 'l'], 'lr', mk);
  assert.equal(lr.ok, true);
  assert.deepEqual(Array.from(lr.indices), [1, 0]); // matched upper-cased, in target order
  assert.deepEqual(Array.from(lr.sourceDownmix[0]), [1, 0]);
  assert.ok(Object.isFrozen(lr));

  const fold = P.plan(SURROUND, 'downmix', mk);
  assert.deepEqual(Array.from(fold.roles), ['Lo', 'Ro']);
  assert.deepEqual(Array.from(fold.targetLabels), ['L', 'R']);
  assert.deepEqual(Array.from(fold.matrix[0]), Array.from(mk(SURROUND, { includeLFE: false })[0]));
  assert.equal(fold.matrix[0][3], 0); // the LFE stays out
  assert.equal(JSON.stringify(fold.sourceDownmix), "[[1,0],[0,1]]"); // the identity pair: no second attenuation
  assert.equal(P.plan(SURROUND, 'downmix', mk, false).sourceDownmix, null);

  const refusals = [
    [['L', 'R'], 'surround', mk, 'channels-invalid-mode'],
    [['L', 'l'], 'lr', mk, 'channels-invalid-labels'],
    [[], 'lr', mk, 'channels-invalid-labels'],
    [['L', 'R'], 'lr', undefined, 'channels-pairs-unavailable'],
    [['L', 'R', 'Q'], 'downmix', mk, 'channels-downmix-unknown-role'],
    [['L', 'R'], 'downmix', () => { throw new Error('boom'); }, 'channels-plan-failed'],
    [['L', 'R'], 'downmix', () => [[100, 0], [0, 1]], 'channels-downmix-unknown-role'],
    [['L', 'C', 'R'], 'lcr', (labels) => { if (labels.length === 3 && labels[1] === 'C' && labels[0] === 'L') throw new RangeError('x'); }, 'channels-plan-failed']
  ];
  for (const [labels, mode, fn, word] of refusals) assert.equal(P.plan(labels, mode, fn).reason, word, `${mode} ${labels}`);
  assert.equal(P.plan(['L', 'R'], 'all', undefined).passThrough, true);
});

test('canonical modes include "all" and come in the fixed order', () => {
  assert.deepEqual(Array.from(P.canonicalModes(['lr', 'all'])), ['all', 'lr']);
  assert.deepEqual(Array.from(P.canonicalModes(['downmix', 'lcr', 'all', 'centre', 'lr'])), ['all', 'lr', 'centre', 'lcr', 'downmix']);
  for (const bad of [['lr'], [], ['all', 'all'], ['all', 'mono'], 'all', null]) assert.equal(P.canonicalModes(bad), null, JSON.stringify(bad));
  assert.equal(P.plansFor(['L', 'R'], ['lr'], mk), null);
  assert.deepEqual(Object.keys(P.plansFor(['L', 'R'], ['all', 'centre', 'lr'], mk)), ['lr', 'centre']);
});

test('apply selects owned copies and folds in 32 bits, refusing an overflow', () => {
  const a = new Float32Array([1, 2, 3]);
  const b = new Float32Array([4, 5, 6]);
  const sel = P.apply({ channels: [a, b], labels: ['L', 'R'] }, P.plan(['L', 'R'], 'lr', mk));
  assert.equal(sel.ok, true);
  assert.notEqual(sel.channels[0], a);
  assert.deepEqual(Array.from(sel.channels[1]), [4, 5, 6]);

  const sum = { ok: true, mode: 'downmix', sourceLabels: ['A', 'B'], targetLabels: ['L', 'R'], roles: ['Lo', 'Ro'], matrix: [[1, 1], [1, -1]] };
  const huge = new Float32Array([3e38, 3e38]);
  assert.equal(P.apply({ channels: [huge, huge], labels: ['A', 'B'] }, sum).reason, 'channels-fold-overflow');
  const full = new Float32Array([1, -1, 1, -1]);
  const folded = P.apply({ channels: [full, full], labels: ['A', 'B'] }, sum);
  assert.equal(folded.ok, true);
  assert.deepEqual(Array.from(folded.channels[0]), [2, -2, 2, -2]);
  assert.deepEqual(folded.provenance.roles, ['Lo', 'Ro']);

  const cases = [
    [{ channels: [a, b], labels: ['L', 'R'] }, { ...sum, ok: false }, 'channels-invalid-plan'],
    [{ channels: [a, b], labels: ['L', 'R'] }, P.plan(['L', 'R'], 'all'), 'channels-invalid-plan'],
    [{ channels: [a, b], labels: ['A', 'B'] }, { ...sum, matrix: [[65, 0], [0, 1]] }, 'channels-invalid-plan'],
    [{ channels: a, labels: ['A', 'B'] }, sum, 'channels-invalid-packet'],
    [{ channels: [a, b], labels: ['A', 'C'] }, sum, 'channels-plan-label-mismatch'],
    [{ channels: [a], labels: ['A'] }, sum, 'channels-plan-label-mismatch'],
    [{ channels: [a, new Float32Array(2)], labels: ['A', 'B'] }, sum, 'channels-invalid-packet'],
    [{ channels: [[1, 2, 3], b], labels: ['A', 'B'] }, sum, 'channels-invalid-packet'],
    [{ channels: [a, b], labels: ['L', 'R'] }, { ...P.plan(['L', 'R'], 'lr', mk), indices: [0, 2] }, 'channels-invalid-plan']
  ];
  for (const [pk, plan, word] of cases) assert.equal(P.apply(pk, plan).reason, word, word);
});

test('projection identities are byte-identical for identical parts', () => {
  const plan = P.plan(SURROUND, 'downmix', mk);
  const parts = { mode: 'downmix', sourceLabels: SURROUND, plan: P.planShapeOf(plan), targetLabels: ['L', 'R'], clock: ['s', 1, 0, 48000], base: '{}' };
  const text = P.projectionIdentity(parts);
  assert.equal(text, P.projectionIdentity(JSON.parse(JSON.stringify(parts))));
  assert.deepEqual(Object.keys(JSON.parse(text)), ['v', 'mode', 'sourceLabels', 'plan', 'targetLabels', 'clock', 'base']);
  assert.equal(JSON.parse(text).v, 'kirvo-chproj-1');
});

test('the service runs one projection per mode in the job and keeps its result and history across mode changes', () => {
  const h = harness(SURROUND);
  h.run(10 * N);
  const first = h.service.latest;
  assert.deepEqual(Object.keys(first.projections), []);
  const notified = h.seen.length;
  assert.equal(h.service.requestProjections(['lr']), false);
  assert.equal(h.service.requestProjections(['downmix', 'centre', 'all']), true);
  assert.equal(h.service.latest, first); // requesting never clears nor notifies
  assert.equal(h.seen.length, notified);

  const second = h.run(11 * N);
  assert.deepEqual(Object.keys(second.projections), ['centre', 'downmix']);
  const fold = second.projections.downmix;
  assert.equal(fold.ok, true, fold.reason);
  assert.deepEqual(Array.from(fold.provenance.roles), ['Lo', 'Ro']);
  assert.deepEqual(Array.from(fold.result.labels), ['L', 'R']);
  assert.equal(fold.result.channelPowers, undefined);
  const identity = JSON.parse(fold.result.identity);
  assert.deepEqual(identity.clock, ['native:1', 2, 3, 48000]);
  assert.deepEqual(JSON.parse(identity.base).downmix, [[1, 0], [0, 1]]);
  assert.equal(fold.result.sources.find((d) => d.source === 'downmix').identity, 'downmix:role=lfe-1:coefs=L=1,0;R=0,1');
  assert.equal(fold.sourceBands.center, null);
  assert.equal(second.projections.centre.ok, true);
  assert.equal(second.history.sources.fullMix.frames, 2); // the base history went on counting
  assert.equal(second.result.identity, first.result.identity); // the base result is untouched

  assert.equal(h.service.requestProjections(['all']), true);
  assert.equal(h.service.latest, second);
  const third = h.run(12 * N);
  assert.deepEqual(Object.keys(third.projections), []);
  assert.equal(third.history.sources.fullMix.frames, 3);
  assert.deepEqual(h.seen.slice(notified).map((s) => s.latest === null), [false, false]);
});

test('a mode-local failure stays with its mode; a tampered projection rejects the whole result', () => {
  const ok = harness(['L', 'R']);
  ok.service.requestProjections(['all', 'centre', 'lr']);
  const latest = ok.run(10 * N);
  assert.equal(latest.projections.centre.reason, 'channels-role-missing:C');
  assert.equal(latest.projections.lr.ok, true);
  const changed = harness(['L', 'R'], (m) => { m.projections.centre.reason = 'channels-apply-failed'; });
  changed.service.requestProjections(['all', 'centre']);
  assert.equal(changed.run(10 * N), null); // a plan's failure must come back word for word

  const tampers = [
    ['fold roles read L/R', (m) => { m.projections.downmix.provenance.roles = ['L', 'R']; }],
    ['a missing mode', (m) => { delete m.projections.downmix; }],
    ['an extra mode', (m) => { m.projections.lcr = { ok: false, mode: 'lcr', reason: 'x' }; }],
    ['an empty failure reason', (m) => { m.projections.centre = { ok: false, mode: 'centre', reason: '' }; }],
    ['another clock', (m) => { const r = m.projections.downmix.result; r.identity = r.identity.replace('"clock":["native:1",2,3', '"clock":["native:1",2,4'); }],
    ['negative power', (m) => { m.projections.downmix.sourceBands.fullMix[0] = -1; }],
    ['another source identity', (m) => { const r = m.projections.downmix.result; r.sources = r.sources.map((d) => d.source === 'left' ? { ...d, identity: 'right' } : d); }],
    ['negative bin power', (m) => { const r = m.projections.downmix.result; r.sources = r.sources.map((d) => d.source === 'fullMix' ? { ...d, powerPerBin: d.powerPerBin.map((x, i) => i === 0 ? -1 : x) } : d); }],
    ['a swapped matrix', (m) => { const v = m.projections.downmix.provenance; v.matrix = [v.matrix[1], v.matrix[0]]; }]
  ];
  for (const [name, tamper] of tampers) {
    const h = harness(SURROUND, tamper);
    h.service.requestProjections(['all', 'centre', 'downmix']);
    assert.equal(h.run(10 * N), null, name);
    assert.equal(h.service.reason, 'invalid-worker-result', name);
  }
  const clean = harness(SURROUND);
  clean.service.requestProjections(['all', 'centre', 'downmix']);
  assert.equal(clean.run(10 * N).projections.downmix.ok, true);
});

test('the Blob worker bundle carries the projection module and refuses to start without it', () => {
  const stubs = (box) => {
    box.Worker = function Worker(url) { this.url = url; this.postMessage = () => {}; };
    box.Blob = function Blob(parts) { this.text = parts.join(''); };
    box.URL = { createObjectURL: (blob) => { box.bundle = blob.text; return 'blob:1'; }, revokeObjectURL: () => {} };
  };
  stubs(sandbox);
  const made = sandbox.KirvoAnalysisService.createWorker('blob');
  assert.ok(sandbox.bundle.includes(sandbox.KirvoChannelProjectionSource));
  made.dispose();
  const without = loadScripts(['core/frequency.js', 'core/analysis-service.js', 'core/analysis-worker.js']);
  stubs(without);
  assert.throws(() => without.KirvoAnalysisService.createWorker('blob'), (e) => e.code === 'worker-bundle-unavailable');
});
