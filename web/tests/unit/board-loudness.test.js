'use strict';
// The Board's level and loudness cards without a page: box slots, readings and leases, readout
// values and states, the compact scale's bands and labels, and the bars' settings, layout and holds.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('../helpers/load-script.js');
const { fakeContext, canvasOf } = require('../helpers/fake-context.js');

const THEME = { glass: '#000', ink: '#fff', muted: '#888', line: '#00f', accent: '#0f0', pass: '#0f0', warn: '#ff0', fail: '#f00', recess: '#111' };
const FILES = [
  'core/live-targets.js', 'core/palette-16.js', 'core/qc-presentation.js', 'ui/draw.js', 'ui/draw-helpers.js', 'ui/draw-channels.js',
  'ui/draw-hero.js', 'ui/draw-panorama.js', 'ui/draw-timeline-data.js', 'ui/draw-timeline.js', 'ui/draw-vectorscope.js', 'ui/board-views.js',
  'ui/board-meters.js', 'ui/board-loudness-reading.js', 'ui/board-loudness-scale.js', 'ui/board-loudness.js', 'ui/board-loudness-bars.js'
];

function page(live) {
  const sb = loadScripts(FILES);
  sb.KM.theme = { T: THEME };
  sb.KM.live = live === undefined ? stateOf({}) : live;
  return sb;
}

function stateOf(res, extra) {
  return {
    engine: 'audioworklet', source: { kind: 'file', name: 'x.wav' }, labels: ['L', 'R'], measureChannels: 2, target: { lufs: -23, tol: 1 },
    view: { units: 'abs' }, res: { m: -20, s: -21, i: -23, lra: 5, tp: -1, seconds: 100, lraSettled: true, ...res }, chan: [{ rms: 0.1 }, { rms: 0.05 }], ...extra
  };
}

const own = (settings = {}) => ({ id: 'c1', kind: 'loudness', base: true, enabled: true, sourceId: 'own', settings });
const plain = (x) => JSON.parse(JSON.stringify(x));
const texts = (c) => c.calls.filter((x) => x.op === 'fillText').map((x) => x.args[0]);

test('loudness slots take their defaults for missing or unknown kinds; the master receiver uid', () => {
  const { KM } = page();
  const V = KM.boardViews;
  const slots = V.loudnessSlots({ box1: 'lra', box2: 'nonsense', box5: 'sMax' });
  assert.deepEqual(plain(slots.map((s) => s.kind)), ['lra', 's', 'i', 'lra', 'sMax', 'off']);
  assert.deepEqual(plain(slots[4]), { slot: 5, kind: 'sMax', label: 'Max S', shortLabel: 'MAX S', unit: 'LUFS' });
  for (const [uid, want] of [['kirvo:connect:shared|m|abc', true], ['kirvo:connect:lan|m|x', true], ['kirvo:connect:shared|s|abc', false], ['', false]]) {
    KM.audio = { native: { physicalUID: uid } };
    assert.equal(V.masterReceiverUid(), want ? uid : '', uid);
  }
});

test('a master receiver reads the master record; a routed copy holds one lease until its source changes', () => {
  const { KM } = page(stateOf({ i: -30 }));
  const R = KM.boardLoudnessReading;
  const released = [];
  let opened = 0;
  const record = { sourceId: 'abc', m: -18, s: -19, i: -20, lra: 4, truePeakDb: -2, seconds: 30, sessionSerial: '7' };
  KM.audio = {
    native: { physicalUID: 'kirvo:connect:shared|m|abc' }, rerovevSourcePicker: true,
    isRerovevPcmSource: (uid) => uid.startsWith('kirvo:connect:'),
    rerovevClockReadout: () => ({ i: -21, lra: -Infinity, lraSettled: false }),
    openRerovevLoudness: (uid) => { opened += 1; return { latest: uid.endsWith('gone') ? null : record, plainRms: null, release: () => released.push(uid) }; }
  };
  KM.live.rerovevMaster = { available: true, ...record };
  const r = R.ownReading();
  assert.deepEqual([r.res.i, r.res.lra, r.res.tp, r.res.plr, r.measurement.sourceId], [-21, 4, -2, 19, 'abc'], 'clock first, then the record');
  KM.live.rerovevMaster = { available: false };
  assert.equal(R.ownReading(), null);

  const state = {};
  const copy = { id: 'c2', kind: 'loudness', base: false, enabled: true, sourceId: 'kirvo:connect:shared|s|one' };
  assert.equal(R.readingFor(copy, state).reading.source.name, 'abc');
  R.readingFor(copy, state);
  assert.equal(opened, 1, 'one lease per source');
  copy.sourceId = 'kirvo:connect:shared|s|gone';
  assert.deepEqual(plain(R.readingFor(copy, state)), { reading: null, routed: true });
  assert.deepEqual(plain(released), ['kirvo:connect:shared|s|one']);
  copy.enabled = false;
  R.readingFor(copy, state);
  assert.deepEqual(plain(released), ['kirvo:connect:shared|s|one', 'kirvo:connect:shared|s|gone']);
  assert.equal(R.readingFor({ ...copy, enabled: true, base: true }, state).reading, null, 'a base card never routes');
});

test('box values and states: verdicts, relative units, the settling range and the −99 floor', () => {
  const { KM } = page();
  const L = KM.boardLoudness;
  const cases = [
    [{ i: -24.5 }, 'abs', 'i', '\u221224.5', 'warn'],
    [{ i: -26.5 }, 'abs', 'i', '\u221226.5', 'fail'],
    [{ i: -23.4 }, 'abs', 'i', '\u221223.4', 'pass'],
    [{ i: -Infinity }, 'abs', 'i', '\u2014', 'idle'],
    [{ i: -20 }, 'rel', 'i', '+3.0', 'warn'],
    [{ i: -19.5 }, 'rel', 'i', '+3.5', 'fail'],
    [{ m: -25 }, 'rel', 'm', '\u22122.0', null],
    [{ sMax: -99.0000001 }, 'abs', 'sMax', '\u221299.0', null],
    [{ sMax: -99.04 }, 'abs', 'sMax', '\u2014', 'idle'],
    [{ lra: 6 }, 'rel', 'lra', '6.0', null],
    [{ lra: 6, seconds: 40, lraSettled: false }, 'abs', 'lra', '6.0', 'unstable']
  ];
  for (const [res, units, key, text, state] of cases) {
    const reading = stateOf(res);
    reading.view.units = units;
    const v = L.boxValues(reading)[key];
    assert.deepEqual([v.text, v.state], [text, state], JSON.stringify(res) + ' ' + units);
  }
  const noTarget = stateOf({ i: -20 });
  noTarget.target = {};
  assert.equal(L.boxValues(noTarget).i.state, 'unrated');
  assert.equal(L.boxValues(stateOf({ lra: 6, seconds: 40, lraSettled: false })).lra.settling, 20);
});

test('settings validation names the bad key; stored boxes read per slot', () => {
  const { KM } = page();
  const L = KM.boardLoudness;
  for (const [patch, message] of [
    [{ box3: 'x' }, 'Invalid Loudness box: box3'], [{ plrPsr: 1 }, 'Invalid PLR / PSR row'], [{ boxLayout: 'grid' }, 'Invalid Box layout'],
    [{ fontSize: 2 }, 'Invalid Font size'], [{ boxColour: 'Pink' }, 'Invalid Box colour']
  ]) assert.throws(() => L.validateSettings(own(), patch), { message });
  L.validateSettings(own(), { box1: 'off', fontSize: 1.8, boxColour: 'Teal', boxLayout: 'vertical' });
  const set = L.readSettings({ box1: 'bad', box2: 'lra', fontSize: 9, boxColour: 'Pink' });
  assert.deepEqual([set.slots[0].kind, set.slots[1].kind, set.fontSize, set.boxColour], ['m', 'lra', 1, 'Default']);
});

test('the RMS footer: the engine plain RMS, the routed lease, or the highest channel RMS', () => {
  const { KM } = page();
  const L = KM.boardLoudness;
  const card = own();
  const rec = { valid: true, recorded: true, db: -23.04 };
  KM.audio = { browserPlainRms: () => rec };
  assert.deepEqual({ ...L.rmsItem(card, {}, KM.live, false) }, { label: 'RMS', value: '\u221223.0', title: 'Current RMS across all measurement channels', state: null });
  KM.audio = { browserPlainRms: () => ({ ...rec, recorded: false }) };
  assert.equal(L.rmsItem(card, {}, KM.live, false).title, 'RMS unavailable: source continuity is unverified');
  KM.live.engine = 'none';
  KM.audio = {};
  const max = L.rmsItem(card, {}, KM.live, false);
  assert.deepEqual([max.label, max.value, max.title], ['RMS MAX', '\u221220.0', 'Highest current measurement-channel RMS']);
  const copy = { ...card, base: false, sourceId: 'kirvo:connect:shared|s|a' };
  const state = { route: copy.sourceId, loudnessLease: { plainRms: { valid: true, recorded: true, db: -30 } } };
  assert.deepEqual([L.rmsItem(copy, state, null, true).label, L.rmsItem(copy, state, null, true).value], ['RMS', '\u221230.0']);
});

test('the QC chip: gate reasons, the fallback reason and no preset', () => {
  const { KM } = page();
  const L = KM.boardLoudness;
  KM.ui = { selectedQcId: 'ebu' };
  KM.audio = { evaluateQc: () => ({ status: 'pass', selection: 'ok' }) };
  const copy = { ...own(), base: false, sourceId: 'kirvo:connect:shared|s|a' };
  assert.match(L.qcChip(copy, null, true).title, /the Loudness source route is unavailable/);
  assert.match(L.qcChip(own(), null, false).title, /the audio engine is idle or stopped/);
  assert.match(L.qcChip({ ...own(), enabled: false }, null, false).title, /the Loudness card is disabled/);
  KM.audio = {};
  assert.match(L.qcChip(own(), KM.live, false).title, /QC assessment is unavailable/);
  KM.ui = {};
  KM.live.target = { lufs: -23 };
  assert.equal(L.qcChip(own(), KM.live, false), null, 'no preset hides the chip');
});

test('the loudness card draws the compact scale with two, one or no label bands by inner height', () => {
  const { KM } = page();
  const S = KM.boardLoudnessScale;
  for (const [h, bands] of [[100, 2], [62, 2], [61, 1], [30, 1], [29, 0], [12, 0]]) {
    assert.equal(S.compactLayout(250, h, KM.live, fakeContext()).bands, bands, `height ${h}`);
  }
  const c = fakeContext();
  KM.boardViews.get('loudness').draw(canvasOf(c, 250, 100), own(), {});
  const shown = texts(c);
  assert.equal(shown.filter((t) => t === '\u221223').length, 2, 'the target on both bands: ' + shown.join(' '));
  const lay = S.compactLayout(250, 100, KM.live, fakeContext());
  for (let k = 1; k < lay.labels.length; k++) assert.ok(lay.xOf(lay.labels[k]) - lay.xOf(lay.labels[k - 1]) >= 24, 'labels 24 px apart');
  assert.equal(lay.labels[lay.labels.length - 1], lay.range.hi, 'the top end is labelled');
  const integrated = c.calls.filter((x) => x.op === 'fillRect' && x.fill === THEME.pass && x.args[2] === 3);
  assert.equal(integrated.length, 1, 'the integrated marker in the verdict colour');
});

test('the loudness card: no input, a routed copy without reading, and the panorama minimum', () => {
  const { KM } = page(stateOf({}, { engine: 'none' }));
  const draw = (card, w = 400, h = 300) => {
    const c = fakeContext();
    KM.boardViews.get('loudness').draw(canvasOf(c, w, h), card, {});
    return texts(c);
  };
  assert.deepEqual(draw(own()), ['No input']);
  KM.audio = { rerovevSourcePicker: true, isRerovevPcmSource: () => true, openRerovevLoudness: () => ({ latest: null, release() {} }) };
  assert.deepEqual(draw({ ...own(), base: false, sourceId: 'kirvo:connect:shared|s|a' }), ['Zadudiv Loudness unavailable']);
  const S = KM.boardLoudnessScale;
  assert.deepEqual(plain(S.panoramaMinimum(fakeContext())), { minW: 260, minH: 120 });
  assert.equal(S.panoramaFits(259, 200, 34), false);
  assert.equal(S.panoramaFits(260, 119, 34), false);
  assert.equal(S.panoramaFits(260, 120, 34), true);
  const md = KM.boardViews.minimumMetadata('loudness', own(), { cardState: {}, c: fakeContext() });
  assert.deepEqual([md.status, md.missing[0]], ['provisional', 'loudness-normal-draw-summary']);
});

test('the meters card: its minimum from the channel rows with a revision that follows the labels', () => {
  const { KM } = page();
  const ctx = { c: fakeContext(), epoch: 3 };
  const card = { id: 'm', kind: 'meters', sourceId: 'own', settings: { scale: 'rms' } };
  const a = KM.boardViews.minimumMetadata('meters', card, ctx);
  assert.equal(a.status, 'ok');
  assert.ok(a.body[0].minW >= 96 && a.body[0].minH >= 96);
  KM.live.labels = ['Left', 'R'];
  const b = KM.boardViews.minimumMetadata('meters', card, ctx);
  assert.notEqual(a.metadata.revision, b.metadata.revision);
  KM.live.engine = 'none';
  const idle = KM.boardViews.minimumMetadata('meters', card, ctx);
  assert.deepEqual([idle.status, idle.missing[0], idle.baseMinPx.w, idle.baseMinPx.h], ['provisional', 'display-data', 96, 96]);
});

test('loudness bars: lenient settings, orientation, fit messages and the minimum', () => {
  const { KM } = page();
  const B = KM.boardLoudnessBars;
  assert.deepEqual(plain(B.readSettings({ top: -50, design: 'continuous' })), plain(B.DEFAULTS), 'one bad value makes the whole set the defaults');
  assert.throws(() => B.validateSettings({ settings: {} }, { top: -40, bottom: -40 }), { message: 'Invalid Loudness Bars settings' });
  const info = { units: 'abs', target: -23, top: 0, bottom: -45, following: false, values: { m: -20, s: -21, i: -23 } };
  const noReadout = { ...B.DEFAULTS, readout: false };
  assert.equal(B.barsLayout(150, 300, noReadout, info, fakeContext()).vertical, true);
  assert.equal(B.barsLayout(300, 150, noReadout, info, fakeContext()).vertical, false);
  assert.equal(B.barsLayout(80, 60, B.DEFAULTS, info, fakeContext()).message, 'Need more room');
  assert.equal(B.barsLayout(300, 200, { ...B.DEFAULTS, showM: false, showS: false, showI: false }, info, fakeContext()).message, 'Enable M, S or I');
  const min = B.solveMinimum(B.DEFAULTS, info, fakeContext());
  assert.ok(B.barsLayout(min.w, min.h, B.DEFAULTS, info, fakeContext()).fits);
  assert.equal(B.barsLayout(min.w - 1, min.h, B.DEFAULTS, info, fakeContext()).fits && min.w > 200, false, 'the width is the smallest that fits');
  assert.deepEqual([B.scaleText(-20, { units: 'rel', target: -23 }), B.scaleText(-23, { units: 'rel', target: -23 }), B.scaleText(-45, info)], ['+3.0', '0.0', '\u221245.0']);
});

test('loudness bars: editing a custom value while following switches to custom with the timeline scale', () => {
  const { KM } = page();
  const model = {
    shared: { workZone: 2, redOver: 4 },
    list: () => [{ kind: 'timeline', settings: { top: -6, bottom: -60, customColours: 'on', zoneColour1: 'Blue', zoneColour3: 'Lime', zoneColour5: 'Magenta' } }]
  };
  KM.ws = { board: { _model: () => model } };
  const p = KM.boardLoudnessBars.normalizeSettings({ settings: { source: 'follow' } }, { target: -18 });
  assert.deepEqual(plain(p), {
    source: 'custom', target: -18, top: -6, bottom: -60, workZone: 2, redOver: 4, normalColour: 'Blue', workColour: 'Lime', overColour: 'Magenta'
  });
  const same = { design: 'continuous' };
  assert.equal(KM.boardLoudnessBars.normalizeSettings({ settings: { source: 'follow' } }, same), same, 'other keys pass');
});

test('loudness bars: a hold lasts its seconds, a hold of 0 draws no mark, no palette fails the draw', () => {
  const { KM } = page();
  KM.live = stateOf({ m: -10 });
  const card = { id: 'b', kind: 'loudnessBars', base: true, enabled: true, sourceId: 'own', settings: { peakHold: 2, source: 'custom', showS: false, showI: false } };
  const state = {};
  const draw = (settings) => {
    const c = fakeContext();
    KM.boardViews.get('loudnessBars').draw(canvasOf(c, 400, 300), { ...card, settings: { ...card.settings, ...settings } }, state);
    return c.calls.filter((x) => x.op === 'fillRect' && x.fill === '#F2EAD3');
  };
  assert.equal(draw().length, 1, 'the hold mark in the Cream hold colour');
  KM.live.res.m = -30;
  assert.equal(draw().length, 1, 'a falling value leaves the hold');
  assert.equal(draw({ peakHold: 0 }).length, 0);
  const sb = page();
  sb.KirvoPalette16 = undefined;
  assert.throws(() => sb.KM.boardViews.get('loudnessBars').draw(canvasOf(fakeContext(), 400, 300), card, {}), { message: 'Loudness Bars 16-colour palette is not loaded' });
});
