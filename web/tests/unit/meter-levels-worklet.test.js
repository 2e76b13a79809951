'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts, makeProcessor } = require('../helpers/load-script.js');

// The worklet meter with the real level bank and sound level modules loaded before it.
const MODULES = ['core/analysis-buffer.js', 'core/levels.js', 'core/spl.js', 'core/processors.js', 'core/meter-core.js'];
const FS = 48000;

function sineQuanta(meter, count, channels, amp, start = 0) {
  for (let k = 0; k < count; k++) {
    const input = [];
    for (let c = 0; c < channels; c++) {
      const block = new Float32Array(128);
      for (let i = 0; i < 128; i++) block[i] = amp * Math.sin(2 * Math.PI * 1000 * (start + k * 128 + i) / FS);
      input.push(block);
    }
    meter.process([input]);
  }
  return start + count * 128;
}

const reports = (p) => p.posted.map((m) => m.data).filter((d) => d.type === 'meter');

test('kirvo-meter carries lv on every record and a new spl reading on every fifth', () => {
  const meter = makeProcessor(loadScripts(MODULES, { worklet: { sampleRate: FS } }), 'kirvo-meter', { channels: 2 });
  meter.send({ type: 'levels', rmsWindowMs: 100, aes17: true });
  meter.send({ type: 'spl', calDb: 10 });
  meter.send({ type: 'features', levels: true, spl: true });
  sineQuanta(meter, 375, 2, 0.1);                        // 1 s: 50 records
  const recs = reports(meter);
  assert.equal(recs.length, 50);
  for (const rec of recs) {
    for (const field of ['peak', 'rms', 'vu', 'ppm1', 'ppm2', 'kRms', 'kPeak', 'crest']) {
      assert.equal(rec.lv[field].length, 2, field);
    }
    assert.equal(rec.lv.samples, rec.samples, "the bank and the core read the same interval");
    assert.equal(rec.lv.rmsWindowSamples, 4800);
    assert.equal(rec.spl.channels.length, 2);
    assert.equal(rec.spl.calDb, 10);
  }
  const last = recs.at(-1);
  assert.equal(last.lv.aes17, true);
  assert.ok(Math.abs(last.lv.rms[0] + 20) < 0.02, `rms ${last.lv.rms[0]}`);
  assert.ok(Math.abs(last.lv.ppm2[1] + 20) < 0.02, `ppm2 ${last.lv.ppm2[1]}`);
  const changed = recs.map((r, k) => k === 0 || r.spl.seconds !== recs[k - 1].spl.seconds);
  assert.deepEqual(changed, recs.map((r, k) => k % 5 === 0));
  assert.ok(Math.abs(recs[45].spl.channels[0].C.leq - (10 - 23.01)) < 0.1, 'calibrated C Leq');

  meter.send({ type: 'splReset' });
  sineQuanta(meter, 8, 2, 0.1);
  assert.equal(reports(meter).at(-1).spl.seconds, 1024 / FS, 'sound level only was reset');
  meter.send({ type: 'reset', meterResetToken: '3' });
  sineQuanta(meter, 8, 2, 0.1);
  const afterReset = reports(meter).at(-1);
  assert.equal(afterReset.meterResetToken, '3');
  assert.ok(afterReset.lv.ppm2[0] < -20.5, 'the level bank restarted from silence');
});

test('kirvo-meter ignores a non-finite calibration and rebuilds both meters for a new width', () => {
  const meter = makeProcessor(loadScripts(MODULES, { worklet: { sampleRate: FS } }), 'kirvo-meter',
    { channels: 2, levels: true, spl: true });
  let at = sineQuanta(meter, 8 * 6, 2, 0.5);            // six records: the next one is not a fifth
  meter.send({ type: 'spl', calDb: Infinity });
  meter.send({ type: 'layout', channels: 3, weights: null });
  at = sineQuanta(meter, 8, 3, 0.5, at);
  const rec = reports(meter).at(-1);
  assert.equal(rec.lv.peak.length, 3);
  assert.equal(rec.spl.channels.length, 3, 'a fresh reading of the rebuilt meter');
  assert.equal(rec.spl.calDb, 0);
});
