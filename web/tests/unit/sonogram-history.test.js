'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('../helpers/load-script.js');

const sandbox = loadScripts(['core/sonogram-history.js']);
const H = sandbox.KirvoSpectrogramHistory;
const RATE = 48000;

/** An analysis state like the service's `latest`, ending at `end`, for one FFT size. */
function state(end, o = {}) {
  const n = o.fftSize ?? 2048;
  const bins = n / 2 + 1;
  const freq = Float64Array.from({ length: bins }, (_, k) => (k * RATE) / n);
  const Type = o.Type ?? Float64Array;
  const power = o.power ?? Type.from({ length: bins }, (_, k) => (k + end) % 7);
  const sources = [{ source: 'fullMix', available: true, powerPerBin: power },
    { source: 'downmix', available: true, lo: o.lo ?? new Float64Array(bins).fill(1), ro: new Float64Array(bins).fill(3) },
    { source: 'center', available: false, reason: 'no C' }];
  return {
    result: { fftSize: n, freq, identity: o.identity ?? '{"labels":["L","R"]}', sampleRate: RATE, window: 'hann', sourceId: 'native:1', generation: 1, sources },
    sampleStart: end - n, sampleEnd: end, continuityEpoch: o.epoch ?? 0
  };
}

test('300 advancing windows keep the newest 256 with revision 300; columns are owned copies', () => {
  const h = H.create();
  let last;
  for (let i = 1; i <= 300; i++) last = h.append(state(i * 2048));
  assert.deepEqual({ ...last }, { accepted: true, reason: 'accepted', revision: 300, count: 256, status: 'accepted' });
  const snap = h.snapshot();
  assert.equal(snap.columns[0].sampleEnd, 45 * 2048); // oldest evicted first
  assert.equal(snap.columns[255].sampleEnd, 300 * 2048);
  assert.equal(snap.byteBytes, 257 * 1025 * 8); // 256 columns and the frequency array
  assert.ok(snap.columns[1].serial > snap.columns[0].serial);
  snap.columns[0].power[0] = 99;
  snap.freq[1] = 99;
  assert.notEqual(h.snapshot().columns[0].power[0], 99);
  assert.notEqual(h.snapshot().freq[1], 99);
  const view = h.view(); // the same record over the history's own arrays
  assert.deepEqual(JSON.stringify(view), JSON.stringify(h.snapshot()));
  assert.equal(view.columns[3].power, h.view().columns[3].power);
  const input = state(301 * 2048);
  h.append(input);
  input.result.sources[0].powerPerBin[0] = 1234;
  assert.notEqual(h.snapshot().columns[255].power[0], 1234);
  const restart = state(2048, { epoch: 5 });
  h.append(restart);
  restart.result.freq[1] = 1234;
  assert.equal(h.snapshot().freq[1], RATE / 2048);
});

test('supportedStart follows the previous column; duplicates are preserved; a new epoch restarts', () => {
  const h = H.create({ capacity: 8 });
  h.append(state(2048));
  h.append(state(3072)); // ends 1.5 windows after the first began: overlaps by half
  const cols = h.snapshot().columns;
  assert.equal(cols[0].supportedStart, 0);
  assert.equal(cols[1].supportedStart, 2048); // the first column's end, not its own start
  const gap = h.append(state(8192)); // after a gap: its own window
  assert.equal(gap.status, 'accepted');
  assert.equal(h.snapshot().columns[2].supportedStart, 6144);

  const again = h.append(state(8192));
  assert.deepEqual({ ...again }, { accepted: false, reason: 'duplicate-or-backward', revision: 3, count: 3, status: 'preserved' });
  assert.equal(h.append(state(4096)).status, 'preserved'); // backward
  assert.equal(h.state().lastReason, 'duplicate-or-backward');

  const fresh = h.append(state(2048, { epoch: 1 }));
  assert.equal(fresh.status, 'accepted');
  assert.equal(fresh.count, 1);
  assert.equal(fresh.revision, 4);
  assert.match(h.state().identity, /\|native:1\|1\|1$/);
  assert.equal(h.snapshot().columns[0].supportedStart, 0);
});

test('refusals answer their words and leave the columns as they were', () => {
  const h = H.create({ capacity: 4, maxBins: 1025 });
  h.append(state(4096));
  const before = JSON.stringify(h.snapshot());
  const bad = (edit, o) => { const s = state(8192, o); edit(s); return s; };
  const cases = [
    [null, 'invalid-envelope'],
    [{ result: state(8192).result, sampleStart: 1 }, 'invalid-envelope'],
    [bad((s) => { s.sampleStart = -1; }), 'invalid-start'],
    [bad((s) => { s.sampleEnd = 1.5; }), 'invalid-end'],
    [bad((s) => { s.sampleStart -= 1; }), 'packet-not-aligned'],
    [bad((s) => { s.sampleRate = NaN; }), 'invalid-sample-rate'],
    [bad((s) => { s.sampleRate = 4000; }), 'sample-rate-out-of-range'],
    [bad((s) => { s.sourceId = 5; }), 'invalid-source-id'],
    [bad((s) => { s.generation = -1; }), 'invalid-generation'],
    [bad((s) => { s.continuityEpoch = 0.5; }), 'invalid-epoch'],
    [state(32768 * 2, { fftSize: 32768 }), 'invalid-fft-size'],
    [{ result: state(8192).result, packet: { sourceId: 's', generation: 0, continuityEpoch: 0, sampleStart: 0, sampleEnd: 4096, sampleRate: RATE, actualFrames: 4096 } }, 'fft-mismatch'],
    [bad((s) => { s.result.freq = [0, 1]; }), 'invalid-freq'],
    [bad((s) => { s.result.identity = ''; }), 'invalid-identity'],
    [bad((s) => { s.result.window = null; }), 'invalid-result-window'],
    [bad((s) => { s.result.sources = null; }), 'invalid-sources'],
    [bad((s) => { s.sampleRate = 44100; }), 'envelope-result-sample-rate-mismatch'],
    [bad((s) => { s.result.sources[0].powerPerBin = new Int16Array(1025); }), 'invalid-powerperbin-type'],
    [bad((s) => { s.result.sources[0].powerPerBin = [1, 2]; }), 'invalid-powerperbin'],
    [bad((s) => { s.result.sources[0].powerPerBin = new Float64Array(1026); }), 'invalid-powerperbin-length'],
    [bad((s) => { s.result.sources[0].powerPerBin[3] = -1; }), 'invalid-power'],
    [bad((s) => { s.result.sources[0].powerPerBin[3] = Infinity; }), 'invalid-power'],
    [bad((s) => { s.result.sources[0] = { source: 'fullMix', available: false }; }), 'source-unavailable']
  ];
  for (const [input, word] of cases) {
    const out = h.append(input);
    assert.equal(out.reason, word, word);
    assert.equal(out.status, 'rejected', word);
  }
  assert.equal(JSON.stringify(h.snapshot()), before);

  const downmix = H.create({ analysisSource: 'downmix' });
  assert.equal(downmix.append(state(2048)).status, 'accepted');
  assert.deepEqual(Array.from(downmix.snapshot().columns[0].power.slice(0, 2)), [2, 2]);
  assert.equal(downmix.append(state(4096, { lo: new Float32Array(1025) })).reason, 'invalid-downmix-type');
  assert.equal(downmix.append(state(4096, { lo: new Float64Array(1024) })).reason, 'invalid-downmix-length');
  assert.equal(downmix.append(state(4096, { lo: new Float64Array(1025).fill(NaN) })).reason, 'invalid-downmix-power');
  const f32 = H.create();
  f32.append(state(2048, { Type: Float32Array }));
  assert.equal(f32.snapshot().columns[0].dtype, 'float32');
  assert.equal(f32.snapshot().columns[0].bytes, 1025 * 4);
});

test('the byte budget evicts old columns and refuses a column that can never fit', () => {
  const big = H.create({ byteBudget: 40000 });
  for (let i = 1; i <= 3; i++) {
    const out = big.append(state(i * 16384, { fftSize: 16384 }));
    assert.deepEqual([out.reason, out.count, out.revision], ['column-oversize', 0, 0]);
  }
  assert.equal(big.state().identity, null); // the identity change was rolled back too
  assert.equal(big.state().lastReason, 'empty');

  const tight = H.create({ byteBudget: 1025 * 8 * 3 }); // the frequency array and two columns
  for (let i = 1; i <= 4; i++) assert.equal(tight.append(state(i * 2048)).status, 'accepted');
  assert.equal(tight.state().count, 2);
  assert.equal(tight.state().byteBytes, 1025 * 8 * 3);
  const other = tight.append(state(5 * 2048, { identity: 'another' }));
  assert.equal(other.count, 1);
});

test('settings fall back or refuse; clear and dispose', () => {
  const s = H.settings({ capacity: 2.5, maxBins: 'x', viewWindowSec: 'y', byteBudget: null });
  assert.deepEqual([s.capacity, s.maxBins, s.viewWindowSec, s.byteBudget], [256, 8193, 10, 33554432]);
  const refusals = [[{ capacity: 513 }, 'invalid-capacity'], [{ maxBins: 8194 }, 'invalid-max-bins'], [{ viewWindowSec: 0 }, 'invalid-view-window'],
    [{ minFreq: 0.5 }, 'invalid-min-freq'], [{ maxFreq: 10 }, 'invalid-max-freq'], [{ byteBudget: 33554433 }, 'invalid-byte-budget'],
    [{ analysisSource: 'lfe' }, 'invalid-analysis-source']];
  for (const [input, word] of refusals) assert.throws(() => H.create(input), (e) => e.code === word, word);

  const h = H.create();
  h.append(state(2048));
  const cleared = h.clear();
  assert.deepEqual([cleared.count, cleared.identity, cleared.lastReason, cleared.revision, cleared.byteBytes], [0, null, 'cleared', 1, 0]);
  assert.equal(h.clear('source-changed').lastReason, 'source-changed');
  h.dispose();
  assert.equal(h.disposed, true);
  assert.equal(h.state().disposed, true);
  for (const call of [() => h.append(state(4096)), () => h.snapshot(), () => h.clear()]) assert.throws(call, (e) => e.code === 'disposed');
});
