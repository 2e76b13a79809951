'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts, runSource } = require('../helpers/load-script.js');
const { countAllocations } = require('../helpers/allocations.js');

const FILES = ['core/levels.js', 'core/meter-core.js', 'core/meter-view.js'];
const sandbox = loadScripts(FILES);
const MV = sandbox.KirvoMeterView;
const { MeterView } = MV;

/**
 * A provider packet. `samples` is planar (channel after channel) or a function (c, i) → sample.
 */
function packet(o = {}) {
  const channels = o.channels ?? 2;
  const frames = o.frames ?? 64;
  const start = o.start ?? 0;
  const data = new Float32Array(channels * frames);
  const fill = o.samples ?? ((c, i) => 0.25 * Math.sin(0.05 * (c + 1) * (start + i)));
  for (let c = 0; c < channels; c++) for (let i = 0; i < frames; i++) data[c * frames + i] = fill(c, i);
  return {
    ok: true, ready: true, sourceId: o.sourceId ?? 'src', generation: o.generation ?? 1, continuityEpoch: 0,
    channels, labels: o.labels ?? ['L', 'R', 'C', 'LFE'].slice(0, channels), sampleRate: o.sampleRate ?? 48000,
    sampleStart: start, sampleEnd: start + frames, actualFrames: frames, requestedFrames: frames,
    availability: Uint8Array.from(o.availability ?? new Array(channels).fill(1)), data
  };
}

const text = (v) => JSON.stringify(v, (k, x) => (typeof x === 'number' && !Number.isFinite(x) ? String(x) : x));
// Records of the sandbox's realm compare by value.
const same = (actual, expected, message) => assert.deepEqual(JSON.parse(text(actual)), JSON.parse(text(expected)), message);

/** Everything the oracles show of a card, as one comparable text. */
function cardState(view) {
  const events = [], runs = [], latches = [];
  const channels = view.getChannelState().events.length;
  for (let c = 0; c < channels; c++) {
    events.push(view.getEvents(c)); runs.push([view.getInRun(c), view.getRunLen(c)]); latches.push(view.getLatchAt(c));
  }
  return text({
    snapshot: view.snapshot(), channels: view.getChannelState(), filter: view.getFilterState(),
    identity: view.getIdentityKey(), lastEnd: view.getLastEnd(), first: view.isFirstSample(), events, runs, latches
  });
}

/** A card with some history: a weighting, a clip event, a hold and a filter delay. */
function usedView(settings = {}) {
  const view = new MeterView(48000, 2, ['L', 'R'], { rmsWeighting: 'RLB', rmsMaxMarker: 'Hold', truePeakReadout: true, ...settings });
  assert.equal(view.process(packet({ frames: 64, samples: (c, i) => (i >= 10 && i < 14 ? 0.9995 : 0.3 * Math.sin(0.2 * i)) })).ok, true);
  assert.equal(view.process(packet({ start: 64, frames: 64 })).ok, true);
  assert.equal(view.getEvents(0), 1);
  return view;
}

const BIG = Math.fround(1.84e19);  // its square still fits a float; a little more does not

test('every refusal leaves the whole card exactly as it was', () => {
  const next = (o) => packet({ start: 128, frames: 32, ...o });
  const spoof = Object.create({ constructor: { name: 'Float32Array' } });
  const cases = [
    ['a NaN in an available channel', (v) => v.process(next({ samples: (c, i) => (c === 1 && i === 5 ? NaN : 0.1) })), 'data-nonfinite'],
    ['an infinite sample', (v) => v.process(next({ samples: (c, i) => (i === 3 ? -Infinity : 0.1) })), 'data-nonfinite'],
    ['a sample whose square overflows', (v) => v.process(next({ samples: (c, i) => (i === 7 ? 2e19 : 0.1) })), 'data-overflow'],
    ['a weighted output whose square overflows', (v) => v.process(next({ samples: (c, i) => (i % 2 ? -BIG : BIG) })), 'filter-overflow'],
    ['a bad packet field', (v) => v.process({ ...next(), sampleEnd: 999 }), 'sampleRange'],
    ['samples in a Float64Array', (v) => v.process({ ...next(), data: new Float64Array(64) }), 'data-not-f32'],
    ['samples on a shared buffer', (v) => v.process({ ...next(), data: new Float32Array(new SharedArrayBuffer(256)) }), 'data-not-f32'],
    ['a spoofed sample array', (v) => v.process({ ...next(), data: spoof }), 'data-not-f32'],
    ['availability in a plain array', (v) => v.process({ ...next(), availability: [1, 1] }), 'availability-not-u8'],
    ['a new shape that cannot be built', (v) => {
      const real = runSource(sandbox, 'Float32Array');
      sandbox.Float32Array = new Proxy(real, { construct() { throw new RangeError('out of memory'); } });
      try { return v.process(next({ channels: 3 })); } finally { delete sandbox.Float32Array; }
    }, 'allocate-failed'],
    ['zones out of order', (v) => v.configure({ zoneFrom3: -40 }), 'zones-not-nondecreasing'],
    ['an unknown setting', (v) => v.configure({ colour: 'red' }), 'unknown-setting:colour'],
    ['a setting out of range', (v) => v.configure({ rmsWindow: 'VU 300 ms', release: 61 }), 'out-of-range:release']
  ];
  for (const [name, act, reason] of cases) {
    const view = usedView();
    const before = cardState(view);
    let got;
    try {
      const r = act(view);
      assert.equal(r.ok, false, name);
      got = r.reason;
    } catch (e) {
      assert.equal(e.code, 'invalid-setting', name);
      got = e.reason;
      assert.equal(e.message, 'KirvoMeterView: ' + got, name);
    }
    assert.equal(got, reason, name);
    assert.equal(cardState(view), before, name);
  }
});

test('an unavailable channel is never read; a NaN there is accepted', () => {
  const view = usedView();
  const r = view.process(packet({ start: 128, frames: 32, availability: [1, 0], samples: (c) => (c === 1 ? NaN : 0.5) }));
  same({ ...r }, { ok: true, reason: 'fresh', frames: 32 });
  const snap = view.snapshot();
  same(snap.availability, [1, 0]);
  assert.equal(snap.rmsDisplay[1], -Infinity);
  assert.equal(snap.truePeak[1], -Infinity);
  assert.ok(snap.digitalPeak[0] > -7);
});

test('a full-scale run of overSamples samples is one clip event; the 2 s hold drops the LED', () => {
  const rate = 8000;
  const view = new MeterView(rate, 1, ['M'], { overSamples: 3, clipHold: '2 s' });
  const feed = (start, values) => view.process(packet({ channels: 1, labels: ['M'], sampleRate: rate, start, frames: values.length, samples: (c, i) => values[i] }));
  feed(0, [0.9995, 0.9995, 0.5, 0.9995, 0.9995, 0.1]);
  assert.equal(view.getEvents(0), 0);
  assert.equal(view.snapshot().clipLed[0], false);
  feed(6, [0.1, 0.9995, -0.9995, 0.9995, 0.9995, 0.2]);
  assert.equal(view.getEvents(0), 1, 'a four-sample run is still one event');
  assert.equal(view.getLatchAt(0), 9);
  assert.equal(view.getInRun(0), false);
  assert.equal(view.snapshot().clipLed[0], true);
  // The LED stays lit until the cursor is 2 s of audio past the latch.
  feed(12, new Array(9 + 2 * rate - 1 - 12).fill(0));
  assert.equal(view.snapshot().clipLed[0], true);
  feed(9 + 2 * rate - 1, [0]);
  assert.equal(view.snapshot().clipLed[0], false);
  assert.equal(view.getEvents(0), 1);

  const sticky = new MeterView(rate, 1, ['M'], { overSamples: 1 });
  sticky.process(packet({ channels: 1, labels: ['M'], sampleRate: rate, frames: 30000, samples: (c, i) => (i === 0 ? 1 : 0) }));
  assert.equal(sticky.snapshot().clipLed[0], true, '"Until click" keeps it lit');
  sticky.reset();
  assert.equal(sticky.snapshot().clipLed[0], false);
  assert.equal(sticky.getEvents(0), 0);
});

test('presets write the scale, later scale edits mark the badge, K-systems write their reference', () => {
  const view = new MeterView(48000, 2);
  view.process(packet());
  view.configure({ scalePreset: 'ARD +9' });
  let snap = view.snapshot();
  assert.ok(snap, 'a display-only change keeps the measurement');
  assert.equal(snap.settings.scaleFloor, -50);
  same(snap.zones, [-25, -18, -13.5, -9]);
  assert.equal(snap.settings.customColours, 'On zones');
  assert.equal(snap.badge, 'ARD +9');
  view.configure({ scaleFloor: -55 });
  assert.equal(view.snapshot().badge, 'ARD +9 \u00b7 modified');
  view.configure({ scalePreset: 'NORDIC' });
  assert.equal(view.snapshot().badge, 'NORDIC');

  view.configure({ kSystem: 'K-14' });
  assert.equal(view.snapshot(), null, 'the RMS rebuild withholds the snapshot until the next packet');
  view.process(packet({ start: 64 }));
  snap = view.snapshot();
  assert.equal(snap.settings.reference, -14);
  assert.equal(snap.settings.rmsWindow, '160 ms');
  assert.equal(snap.settings.rmsAes17, '+3 dB');
  assert.equal(snap.readoutLabel, 'dB (K-14)');
  assert.equal(snap.badge, 'NORDIC', 'the K-system writes are not an edit');

  const saved = { ...snap.rawSettings, reference: -10 };
  const restored = new MeterView(48000, 2);
  restored.configure(saved, { restore: true });
  restored.process(packet());
  assert.equal(restored.snapshot().settings.reference, -10);
  const replayed = new MeterView(48000, 2);
  replayed.configure(saved);
  replayed.process(packet());
  assert.equal(replayed.snapshot().settings.reference, -14);
});

test('settings validation words, defaults and legacy colours', () => {
  const cases = [
    ['nope', 1, 'unknown-setting:nope'],
    ['scaleFloor', NaN, 'not-finite:scaleFloor'],
    ['scaleFloor', '-60', 'not-finite:scaleFloor'],
    ['scaleFloor', -81, 'out-of-range:scaleFloor'],
    ['overSamples', 2.5, 'not-integer:overSamples'],
    ['showRms', 1, 'not-boolean:showRms'],
    ['rmsColour', 'White', 'bad-enum:rmsColour']
  ];
  for (const [id, value, reason] of cases) {
    assert.throws(() => MV.validateOne(id, value), (e) => e.reason === reason && e.code === 'invalid-setting', id);
  }
  assert.equal(MV.validateOne('overSamples', 9), 9);
  assert.equal(MV.SETTINGS_META.length, 35);
  const all = MV.validateAll({ release: 30 });
  assert.equal(all.release, 30);
  assert.equal(all.zoneFrom5, -3);
  assert.equal(all.rmsColour, 'Cream');
  assert.ok(Object.isFrozen(all));
  assert.throws(() => MV.validateAll({ zoneFrom4: -2 }), (e) => e.reason === 'zones-not-nondecreasing');
  const migrated = MV.migrateLegacyColours({ rmsColour: 'White', zoneColour2: 'Olive', zoneColour5: 'Red', segments: 'Grey' });
  same({ ...migrated }, { rmsColour: 'Ice', zoneColour2: 'Lime', zoneColour5: 'Red', segments: 'Grey' });
  assert.throws(() => new MeterView(4000, 2), (e) => e.reason === 'bad-sampleRate');
  assert.throws(() => new MeterView(48000, 33), (e) => e.reason === 'bad-channels');
  assert.throws(() => new MeterView(48000, 2, ['L']), (e) => e.reason === 'bad-labels');
  same(new MeterView(48000, 2).shape.labels.slice(), ['Ch1', 'Ch2']);
});

test('the cursor: duplicate, overlap suffix, gap and identity change', () => {
  const view = usedView();
  const last = packet({ start: 64, frames: 64 });
  const before = cardState(view);
  same({ ...view.process(last) }, { ok: true, reason: 'duplicate', frames: 0 });
  assert.equal(cardState(view), before);

  same({ ...view.process(packet({ start: 100, frames: 64 })) }, { ok: true, reason: 'overlap', frames: 36 });
  assert.equal(view.getLastEnd(), 164);

  // Continuous silence keeps the window's energy; silence after a gap starts from nothing.
  const silent = (start) => packet({ start, frames: 32, samples: () => 0 });
  const twin = usedView();
  twin.process(packet({ start: 100, frames: 64 }));
  twin.process(silent(164));
  assert.ok(twin.getChannelState().bank.rms[0] > -40);
  const revision = view.snapshot().sourceRevision;
  assert.equal(view.process(silent(1000)).reason, 'fresh');
  const snap = view.snapshot();
  assert.equal(snap.evidence, 'gap');
  assert.equal(view.getChannelState().bank.rms[0], -Infinity);
  assert.equal(snap.events[0], 1, 'a gap keeps the events');
  assert.equal(snap.sourceRevision, revision + 1);
  view.process(silent(1032));
  assert.equal(view.snapshot().evidence, '');

  assert.equal(view.process(packet({ generation: 2, start: 5, frames: 16 })).reason, 'fresh');
  assert.equal(view.getEvents(0), 0, 'an identity change zeroes the events');
  assert.equal(view.getLastEnd(), 21);
});

test('turning a true-peak view on before any true peak was measured withholds the snapshot', () => {
  const view = new MeterView(48000, 1, ['M']);
  view.process(packet({ channels: 1, labels: ['M'] }));
  assert.equal(view.snapshot().truePeakRecorded, false);
  view.configure({ truePeakReadout: true });
  assert.equal(view.snapshot(), null);
  view.process(packet({ channels: 1, labels: ['M'], start: 64 }));
  assert.equal(view.snapshot().truePeakRecorded, true);
  view.configure({ truePeakReadout: false });
  view.configure({ peakType: 'True Peak' });
  assert.ok(view.snapshot(), 'a recorded true peak keeps it');
});

test('a new shape is built when its packet commits', () => {
  const view = new MeterView(48000, 3, ['L', 'R', 'C']);
  assert.equal(view.snapshot(), null);
  assert.equal(view.isFirstSample(), true);
  view.process(packet({ channels: 3 }));
  assert.equal(view.snapshot().channels, 3);
  const bad = packet({ channels: 4, start: 64, samples: (c, i) => (c === 3 && i === 1 ? NaN : 0) });
  assert.equal(view.process(bad).reason, 'data-nonfinite');
  assert.equal(view.snapshot().channels, 3);
  assert.equal(view.process(packet({ channels: 4, start: 64 })).reason, 'fresh');
  const snap = view.snapshot();
  assert.equal(snap.channels, 4);
  same(snap.labels, ['L', 'R', 'C', 'LFE']);
  assert.equal(snap.main.peak.length, 4);
});

test('true peak, PPM, digital peak and selectable RMS', () => {
  // A quarter-rate sine at 45 degrees: samples at 0.707 of a full-scale peak between them.
  const quarter = (c, i) => Math.sin(Math.PI / 2 * i + Math.PI / 4);
  const view = new MeterView(48000, 1, ['M'], { truePeakReadout: true, rmsAes17: '+3 dB', rmsWindow: 'DIN 10 ms' });
  view.process(packet({ channels: 1, labels: ['M'], frames: 4800, samples: quarter }));
  let snap = view.snapshot();
  assert.ok(Math.abs(snap.truePeak[0]) < 0.2, 'true peak ' + snap.truePeak[0]);
  assert.ok(Math.abs(snap.digitalPeak[0] + 3.01) < 0.01);
  assert.ok(Math.abs(snap.rmsDisplay[0]) < 0.05, 'AES17 RMS of a sine ' + snap.rmsDisplay[0]);
  assert.ok(Math.abs(snap.ppmDisplay[0] + 3.01) < 0.05, 'digital PPM ' + snap.ppmDisplay[0]);
  assert.equal(snap.readoutLabel, 'dBTP');

  // The digital peak falls at `release` dB/s.
  view.process(packet({ channels: 1, labels: ['M'], start: 4800, frames: 4800, samples: () => 0 }));
  snap = view.snapshot();
  assert.ok(Math.abs(snap.digitalPeak[0] - (-3.0103 - 2)) < 0.01, 'released ' + snap.digitalPeak[0]);

  const fast = new MeterView(192000, 1, ['M'], { peakType: 'True Peak' });
  fast.process(packet({ channels: 1, labels: ['M'], sampleRate: 192000, frames: 4800, samples: quarter }));
  assert.ok(Math.abs(fast.snapshot().truePeak[0] + 3.01) < 0.01, 'from 192 kHz on the sample peak');
});

test('weighting filters read unity at 1 kHz and the weighting curves elsewhere', () => {
  const rate = 48000;
  const levelAt = (weighting, hz) => {
    const view = new MeterView(rate, 1, ['M'], { rmsWeighting: weighting, rmsWindow: 'VU 300 ms' });
    view.process(packet({ channels: 1, labels: ['M'], sampleRate: rate, frames: 32768, samples: (c, i) => Math.sin(2 * Math.PI * hz * i / rate) }));
    return view.snapshot().weighted.rms[0] + 3.0103;
  };
  const cases = [['A', 1000, 0], ['A', 100, -19.1], ['C', 1000, 0], ['C', 100, -0.3], ['RLB', 1000, 0], ['RLB', 20, -13]];
  for (const [w, hz, db] of cases) {
    const got = levelAt(w, hz);
    assert.ok(Math.abs(got - db) < 0.6, `${w} at ${hz} Hz: ${got}`);
  }
});

test('the weighting filter carries its delays from packet to packet', () => {
  const tone = (c, i) => 0.5 * Math.sin(0.3 * i) + 0.2 * Math.sin(0.011 * i);
  const whole = new MeterView(48000, 1, ['M'], { rmsWeighting: 'C' });
  whole.process(packet({ channels: 1, labels: ['M'], frames: 2000, samples: tone }));
  const split = new MeterView(48000, 1, ['M'], { rmsWeighting: 'C' });
  split.process(packet({ channels: 1, labels: ['M'], frames: 1200, samples: tone }));
  split.process(packet({ channels: 1, labels: ['M'], start: 1200, frames: 800, samples: (c, i) => tone(c, i + 1200) }));
  assert.ok(whole.getFilterState().delays.some((d) => d !== 0));
  same(split.getFilterState(), whole.getFilterState());
  assert.equal(split.snapshot().rmsDisplay[0], whole.snapshot().rmsDisplay[0]);

  // After a gap the filter starts from zero and carries on from that packet.
  const later = (start, frames) => packet({ channels: 1, labels: ['M'], start, frames, samples: (c, i) => tone(c, i + start) });
  split.process(later(5000, 700));
  split.process(later(5700, 300));
  const afresh = new MeterView(48000, 1, ['M'], { rmsWeighting: 'C' });
  afresh.process(later(5000, 700));
  afresh.process(later(5700, 300));
  same(split.getFilterState(), afresh.getFilterState());
});

test('metering a packet allocates no arrays', () => {
  const view = new MeterView(48000, 8, null, { rmsWeighting: 'A', truePeakReadout: true, rmsMaxMarker: 'Slow' });
  const SandboxF32 = runSource(sandbox, 'Float32Array');
  const SandboxU8 = runSource(sandbox, 'Uint8Array');
  const packets = [0, 1, 2, 3].map((k) => {
    const p = packet({ channels: 8, labels: ['1', '2', '3', '4', '5', '6', '7', '8'], start: 512 * k, frames: 512 });
    return { ...p, data: SandboxF32.from(p.data), availability: SandboxU8.from(p.availability) };
  });
  view.process(packets[0]);
  const made = countAllocations(sandbox, () => { for (const p of packets.slice(1)) assert.equal(view.process(p).ok, true); });
  assert.equal(made, 0);
});

test('the published source text builds the same module in another scope', () => {
  const other = loadScripts(['core/levels.js', 'core/meter-core.js']);
  runSource(other, sandbox.KirvoMeterViewSource);
  assert.equal(typeof other.KirvoMeterView.MeterView, 'function');
  assert.equal(other.KirvoMeterView.MeterView.estimate(48000, 2, 300, 600, true), MV.estimateMemory(48000, 2, 300, 600, true));
});
