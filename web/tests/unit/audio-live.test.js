'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('../helpers/load-script.js');

const BASE = ['core/meter-core.js', 'core/frequency.js', 'core/analysis-wire.js', 'core/analysis-provider.js', 'core/live-targets.js'];
const QC = ['core/qc-preset-table.js', 'core/qc-presets.js'];
const HUB = ['ui/audio.js', 'ui/audio-feed.js', 'ui/audio-plugin.js', 'ui/audio-live.js'];

/** A page on the browser path at 48 kHz; `feed(o)` passes one record through the intake. */
function page({ qc = true } = {}) {
  const box = loadScripts([...BASE, ...(qc ? QC : []), ...HUB]);
  const { KM } = box;
  const feed = (o = {}) => KM.audio.hub.onSnapshot(record(o), 'external');
  return { box, KM, live: KM.live, audio: KM.audio, feed };
}

/** One 100 ms stereo record (4800 frames at 48 kHz) of a steady programme. */
function record(o) {
  return Object.assign({
    type: 'meter', samples: 4800, since: 4800, seconds: 0.1, running: true, m: -23, s: -23, i: -23, iG8: -22, leq: -25,
    mMax: -20, sMax: -22, lra: 3, lraLow: -26, lraHigh: -21, tpMaxDb: -6, tpMax: [-6, -7], peakMax: [-6, -7],
    peak: [0.3, 0.3], tp: [0.1, 0.1], rms: [0.1, 0.1], loudK: [-26, -26], corr: 1, msL: 0.01, msR: 0.01, xy: 0.01,
    plainRms: { epoch: '1', captureEnd: '4800', recorded: true, valid: true, db: -20 }, lv: null, spl: null
  }, o);
}

/** Feeds a timeline [[fromSeconds, toSeconds, fields]] of 100 ms records (t = end of each record). */
function timeline(feed, rows) {
  for (const [from, to, o] of rows) {
    for (let k = Math.round(from * 10); k <= Math.round(to * 10); k++) feed({ seconds: k / 10, ...o });
  }
}

test('gate choice in the intake', () => {
  const { live, audio, feed } = page();
  const rows = [
    ['agcom', 'auto', -22], ['agcom', 'g10', -23], ['ebu', 'auto', -23], ['ebu', 'ungated', -25], ['bs1770-1', 'auto', -25],
    ['qc-ebu-r128', 'g8', -23], ['qc-ebu-r128', 'ungated', -23], ['ebu', 'nonsense', -23]
  ];
  for (const [key, gate, i] of rows) {
    assert.equal(audio.setTarget(key), true);
    audio.setGate(gate);
    feed();
    assert.equal(live.res.i, i, `${key} ${gate}`);
    assert.equal(live.res.iG10, -23);
    assert.equal(live.res.plr, -6 - i, `${key} ${gate}: PLR`);
  }
  assert.equal(live.gate, 'auto', 'an unknown gate word becomes auto');
});

test('incidents on a timeline of records', async (t) => {
  await t.test('a true-peak overshoot extends within 1 s, opens anew after more, alerts for 2 s', () => {
    const { live, audio, feed } = page();
    audio.setTarget('ebu');
    const over = { tp: [1.0, 0.1] }; // 0 dBTP over a -1 dBTP ceiling
    timeline(feed, [[3.0, 3.0, over], [3.1, 3.9, {}], [4.0, 4.0, over]]);
    let tps = Array.from(live.events).filter((e) => e.type === 'tp');
    assert.equal(tps.length, 1, 'a pause of exactly 1 s extends');
    assert.equal(tps[0].t, 3.0);
    assert.equal(tps[0].end, 4.0);
    assert.equal(tps[0].channel, 'L');
    assert.equal(tps[0].threshold, -1);
    timeline(feed, [[4.1, 6.0, {}]]);
    assert.equal(live.alert.tp, true, 'still on 2 s after the last overshoot');
    timeline(feed, [[6.1, 6.1, {}]]);
    assert.equal(live.alert.tp, false);
    timeline(feed, [[6.2, 6.2, { tp: [0.1, 1.2] }]]);
    tps = Array.from(live.events).filter((e) => e.type === 'tp');
    assert.equal(tps.length, 2, 'a pause over 1 s opens a new incident');
    assert.equal(tps[1].channel, 'R');
    assert.ok(Math.abs(tps[1].value - 20 * Math.log10(1.2)) < 1e-9);
  });

  await t.test('a quiet run logs one event stamped at its start once it lasts lowSeconds', () => {
    const { live, audio, feed } = page();
    audio.setTarget('ebu');
    audio.setAlerts({ sLow: 10, lowSeconds: 2 }); // quiet below -33 LUFS
    timeline(feed, [[0.1, 2.9, { s: -40 }], [3.0, 4.5, { s: -40 }], [4.6, 5.9, {}]]);
    assert.equal(Array.from(live.events).filter((e) => e.type === 'quiet').length, 0, 'a 1.5 s run logs nothing; before 3 s nothing counts');
    const v0 = live.eventsVersion;
    timeline(feed, [[6.0, 7.9, { s: -40 }], [8.0, 8.0, { s: -Infinity }], [8.1, 9.0, { s: -45 }]]);
    const quiet = Array.from(live.events).filter((e) => e.type === 'quiet');
    assert.equal(quiet.length, 1);
    assert.equal(quiet[0].t, 6.0);
    assert.equal(quiet[0].end, 9.0);
    assert.equal(quiet[0].value, -Infinity, 'a missing S counts as quiet and is the smallest');
    assert.equal(live.alert.sLow, true);
    assert.ok(live.eventsVersion > v0 + 1, 'extensions count as changes');
    timeline(feed, [[9.1, 9.1, {}]]);
    assert.equal(live.alert.sLow, false);
  });

  await t.test('loud incidents use the target sMax when it has one; markers and the log cap', () => {
    const { live, audio, feed } = page();
    audio.setTarget('ebu-s1');
    timeline(feed, [[2.5, 2.9, { s: -17 }], [3.0, 3.4, { s: -17 }], [3.5, 3.6, { s: -16 }], [3.7, 3.7, {}]]);
    const loud = Array.from(live.events).filter((e) => e.type === 'loud');
    assert.equal(loud.length, 1);
    assert.deepEqual([loud[0].t, loud[0].end, loud[0].value, loud[0].threshold], [3.0, 3.6, -16, -18]);
    assert.equal(audio.addMarker().label, 'Marker 1');
    assert.equal(audio.addMarker('Take 2').label, 'Take 2');
    for (let k = 0; k < 2100; k++) audio.addMarker();
    assert.equal(live.events.length, 2000);
    assert.equal(live.events[1999].label, 'Marker 2102');
    audio.clearEvents();
    assert.equal(live.events.length, 0);
    assert.equal(audio.addMarker().label, 'Marker 1', 'the count restarts after a clear');
  });
});

test('histories', async (t) => {
  await t.test('the 6001st 10 Hz entry drops the first and shifts the flag indices', () => {
    const { live, audio, feed } = page();
    audio.setTarget('ebu');
    feed({ m: -30, tp: [1.0, 1.0] });
    for (let k = 1; k < 10; k++) feed({ tp: [1.0, 1.0] });
    assert.deepEqual(Array.from(live.hist.flags), [9]);
    assert.equal(live.stats.tpOver, 1);
    for (let k = 10; k < 6000; k++) feed();
    assert.equal(live.hist.m.length, 6000);
    assert.equal(live.hist.m[0], -30);
    feed();
    assert.equal(live.hist.total, 6001);
    assert.equal(live.hist.m.length, 6000);
    assert.equal(live.hist.lv.length, 6000);
    assert.equal(live.hist.m[0], -23, 'the first entry dropped');
    assert.deepEqual(Array.from(live.hist.flags), [8]);
    const lv = live.hist.lv[5999];
    assert.ok(Math.abs(lv.rmsAll - 0.1) < 1e-12 && Math.abs(lv.tpL - 0.1) < 1e-12);
    assert.equal(live.dist.s[Math.floor((-23 + 70) / 0.5)], 6001);
  });

  await t.test('compliance counts seconds within the tolerance; a LeqM QC preset keeps the previous loudness', () => {
    const { live, audio, feed } = page();
    assert.equal(live.target.key, 'apple');
    assert.equal(audio.setTarget('qc-leqm-tasa-trailers'), true);
    assert.equal(live.target.lufs, -16, 'the default loudness when none was valid before');
    audio.setTarget('ebu');
    timeline(feed, [[0.1, 1.0, { i: -23.4 }]]);
    assert.deepEqual({ ...live.stats }, { secIn: 1, secOut: 0, tpOver: 0 });
    assert.equal(audio.setTarget('qc-leqm-tasa-trailers'), true);
    assert.equal(live.target.lufs, -23);
    assert.equal(live.target.ceiling, -2);
    assert.equal(live.target.tol, null);
    assert.equal(live.stats.secIn, 1, 'counters keep counting');
    timeline(feed, [[1.1, 2.0, { i: -22 }], [2.1, 3.0, { i: -21.9 }]]);
    assert.deepEqual([live.stats.secIn, live.stats.secOut], [2, 1], 'a null tolerance counts within ±1 LU');
    audio.setTarget('ebu');
    assert.deepEqual([live.stats.secIn, live.stats.secOut], [0, 0], 'a generic target restarts the counters');
  });

  await t.test('the 1 Hz ring wraps with total still counting; the raw ring stays empty for the programme client', () => {
    const { live, audio, feed } = page();
    audio.setTarget('ebu');
    timeline(feed, [[0.1, 1.0, { s: -20, m: -19, tp: [0.5, 0.25] }]]);
    const L = live.long;
    assert.deepEqual([L.n, L.head, L.total, L.sMax[0], L.sMin[0], L.mMax[0], L.i[0]], [1, 1, 1, -20, -20, -19, -23]);
    assert.ok(Math.abs(L.tp[0] - 20 * Math.log10(0.5)) < 1e-5 && Math.abs(L.rms[0] + 20) < 1e-5);
    assert.ok(L.sMax instanceof live.long.sMax.constructor && L.sMax.length === 86400);
    L.n = 86399;
    L.head = 86399;
    L.total = 86399;
    timeline(feed, [[1.1, 3.0, {}]]);
    assert.deepEqual([L.n, L.head, L.total], [86400, 1, 86401]);

    const other = page();
    other.KM.audio.hub.hooks.programmeClientActive = () => true;
    timeline(other.feed, [[0.1, 2.0, {}]]);
    assert.deepEqual([other.live.long.n, other.live.long.head, other.live.long.total], [0, 2, 2]);
  });
});

test('targets refuse bad input and change nothing', () => {
  const { live, audio } = page();
  audio.setTarget('ebu');
  const before = live.target;
  const refused = [
    () => audio.setCustomTarget(-40, -1), () => audio.setCustomTarget(-23, 0.5), () => audio.setCustomTarget(NaN, -1),
    () => audio.setCustomTarget('-23', -1), () => audio.setTarget('nope'), () => audio.setTarget(undefined),
    () => audio.setTarget('qc-leqm-tasa-trailers', { loudnessTarget: -40 }), () => audio.setTarget('qc-leqm-tasa-trailers', { loudnessTpLimit: 1 })
  ];
  for (const f of refused) {
    assert.equal(f(), false, f.toString());
    assert.equal(live.target, before, f.toString());
  }
  assert.equal(audio.setCustomTarget(-20, -2, { commit: false }), true);
  assert.equal(audio.TARGETS.at(-1).lufs, -23, 'not committed');
  assert.equal(audio.setCustomTarget(-20, -2), true);
  assert.deepEqual([audio.TARGETS.at(-1).lufs, live.target.ceiling], [-20, -2]);
  assert.equal(audio.setTarget('qc-leqm-tasa-trailers', { loudnessTarget: -31 }), true);
  assert.equal(live.target.lufs, -31, 'a supplied loudness wins over the previous one');
});

test('QC input and evaluation', async (t) => {
  await t.test('local programme values, and none in the plug-in while its archive may hold history', () => {
    const { live, audio, feed } = page();
    audio.setTarget('qc-ebu-r128');
    feed();
    live.measureChannels = 2;
    live.sr = 48000;
    const local = audio.qcInput();
    assert.deepEqual({ ...local }, { programmeIntegratedLufs: -23, maxTruePeakDbtp: -6, maxShortTermLufs: -22, layoutChannelCount: 2, observedSampleRateHz: 48000, analysedSampleCount: 4800 });
    assert.equal(audio.evaluateQc().status, 'pass');
    live.engine = 'host';
    const pending = audio.qcInput();
    assert.equal('programmeIntegratedLufs' in pending || 'maxTruePeakDbtp' in pending || 'maxShortTermLufs' in pending, false);
    assert.equal(audio.evaluateQc().status, 'pending');
    live.programmeArchive = { status: 'ok', total: 0, complete: true, truncated: false, sourceId: 's', archiveEpoch: '1', liveGeneration: '1' };
    assert.equal(audio.qcInput().programmeIntegratedLufs, -23, 'a known-empty archive lets local values count');
    live.programmeArchive = null;
    audio.hub.hooks.freshSessionSummary = () => ({ g10: -24, tpMaxDb: null, sMax: -20 });
    const summary = audio.qcInput();
    assert.equal(summary.programmeIntegratedLufs, -24);
    assert.equal('maxTruePeakDbtp' in summary, false);
  });
  await t.test('without the QC module the frozen unavailable result', () => {
    const { audio } = page({ qc: false });
    const r = audio.evaluateQc('ebu-r128');
    assert.equal(r.selection, 'unavailable');
    assert.ok(Object.isFrozen(r) && Object.isFrozen(r.reasons));
    assert.deepEqual(Array.from(r.mustNotFallbackTo), [0, 'first-row', 'ebu-r128']);
    assert.equal(audio.TARGETS.length, 19);
  });
});

test('plain RMS: the intake keeps only well-formed readings', () => {
  const { live, feed, audio } = page();
  live.engine = 'audioworklet';
  const ok = { epoch: '1', captureEnd: '960', recorded: true, valid: true, db: -20 };
  for (const [name, p] of [['extra key', { ...ok, extra: 1 }], ['recorded without capture end', { ...ok, captureEnd: '0' }], ['valid without recorded', { ...ok, recorded: false }], ['db -143', { ...ok, db: -143 }]]) {
    feed({ plainRms: p });
    assert.equal(live.plainRms, null, name);
  }
  feed({ plainRms: ok });
  assert.equal(live.plainRms.db, -20);
  assert.equal(audio.browserPlainRms(), null, 'no open source');
  live.source = { kind: 'file', name: 'a', meta: '' };
  live.measureChannels = 2;
  assert.deepEqual({ ...audio.browserPlainRms() }, ok);
});

test('frame: display values and the true-peak hold', () => {
  const { live, audio, feed } = page();
  live.ctx = { sampleRate: 48000 };
  feed({ tp: [1.0, 0.5], peak: [0.9, 0.4], rms: [0.3, 0.1] });
  feed({ tp: [0.5, 0.5], peak: [0.5, 0.4], rms: [0.1, 0.1] });
  audio.frame(0);
  const L = live.chan[0];
  assert.deepEqual([L.peak, L.tp, L.hold, L.holdAt], [0.9, 1.0, 0, 0]);
  assert.ok(Math.abs(L.rms - Math.sqrt(0.05)) < 1e-12);
  feed({ tp: [0.1, 0.1] });
  const holds = [];
  for (const now of [1000, 1500, 2000, 2500, 4000]) {
    audio.frame(now);
    holds.push(Math.round(L.hold * 1000) / 1000);
  }
  assert.deepEqual(holds, [0, 0, -10, -20, -20], 'held 1500 ms, then 20 dB/s, never below the live value');
  audio.reset();
  assert.equal(L.hold, -Infinity);
  assert.equal(live.hist.total, 0);
  assert.equal(live.events.length, 0);
});

test('hold and the measurement rate', async (t) => {
  await t.test('on hold the distributions and compliance counters stand still', () => {
    const { live, audio, feed } = page();
    audio.setTarget('ebu');
    audio.setHold(true);
    assert.deepEqual([live.measuring, live.res.running], [false, false]);
    timeline(feed, [[0.1, 1.0, { running: false }]]);
    assert.deepEqual([live.stats.secIn, live.hist.total, live.dist.s.reduce((a, b) => a + b, 0)], [0, 10, 0]);
    assert.deepEqual([live.prog.sMax, live.chanStats.length], [-Infinity, 0], 'no programme statistics on hold');
    audio.setHold(false);
    timeline(feed, [[1.1, 2.0, {}]]);
    assert.deepEqual([live.stats.secIn, live.dist.s.reduce((a, b) => a + b, 0)], [1, 10]);
    audio.reset();
    assert.equal(live.res.running, true);
    audio.setHold(true);
    audio.reset();
    assert.equal(live.res.running, false, 'a reset keeps the hold');
  });
  await t.test('histories run on the measurement rate', () => {
    const { live, feed } = page();
    live.sr = 44100;
    for (let k = 0; k < 10; k++) feed({ samples: 4410 });
    assert.deepEqual([live.hist.total, live.long.total], [10, 1]);
    for (let k = 0; k < 30; k++) feed({ samples: 3000 });
    assert.equal(live.hist.total, 10 + Math.floor(90000 / 4410), 'the remainder carries over');
  });
});

test('stereo image over 200 ms and per-channel loudness over 400 ms', () => {
  const { live, feed } = page();
  feed({ msL: 0.01, msR: 0.0025, xy: 0, loudK: [-20, -Infinity] });
  assert.equal(live.image.silent, true, 'not before 200 ms');
  feed({ msL: 0.01, msR: 0.0025, xy: 0, loudK: [-30, -Infinity] });
  assert.deepEqual([live.image.corr, live.image.silent], [0, false]);
  assert.ok(Math.abs(live.image.balDb - 10 * Math.log10(0.25)) < 1e-9);
  assert.ok(Math.abs(live.image.widthDb) < 1e-6, 'uncorrelated: side as loud as mid');
  assert.ok(Math.abs(live.chanLoud[0] - (-0.691 + 10 * Math.log10((10 ** ((-20 + 0.691) / 10) + 10 ** ((-30 + 0.691) / 10)) / 2))) < 1e-9);
  assert.equal(live.chanLoud[1], -Infinity);
  for (let k = 0; k < 6; k++) feed({ msL: 0, msR: 0, xy: 0, loudK: [-30, -30] });
  assert.deepEqual([live.image.silent, live.image.corr, live.image.balDb, live.image.widthDb], [true, 0, 0, 0]);
  assert.ok(Math.abs(live.chanLoud[0] + 30) < 1e-9, 'older records leave the 400 ms window');
  feed({ tp: [0.1], rms: [0.1], loudK: [-26], peak: [0.1] });
  assert.equal(live.chanLoud.length, 1);
  assert.ok(Math.abs(live.chanLoud[0] + 26) < 1e-9, 'a new channel count restarts the window');
});
