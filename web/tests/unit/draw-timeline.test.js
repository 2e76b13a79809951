'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('../helpers/load-script.js');
const { fakeContext, canvasOf } = require('../helpers/fake-context.js');

const sandbox = loadScripts(['ui/storage.js', 'ui/theme.js', 'core/palette-16.js', 'core/programme-timecode.js', 'ui/draw.js', 'ui/draw-helpers.js', 'ui/draw-timeline-data.js', 'ui/draw-timeline.js']);
const { KM } = sandbox;
const D = KM.draw;
const M = '\u2212';
const T = {
  ink: '#eeeeee', muted: '#999999', line: '#222222', accent: '#4fc7a6', pass: '#00ff00', warn: '#ffaa00', fail: '#ff0000',
  'meter-low': '#0000ff'
};
const L0 = { view: { scale: '9', units: 'abs' }, target: { lufs: -23, tol: 1 }, res: { i: -23 } };

function texts(calls) {
  return calls.filter((k) => k.op === 'fillText').map((k) => k.args[0]);
}

test('zone colours: bounds around the target and the row colours', () => {
  const spec = D.timelineZoneSpec(L0, T, { customColours: 'off', workZone: 1, redOver: 3 });
  assert.deepEqual(Array.from(spec.bounds, (b) => Math.round(b * 1000) / 1000), [-24, -22, -20]);
  const cases = [[-30, 'rgb(0,0,255)'], [-23, 'rgb(0,255,0)'], [-21, 'rgb(255,170,0)'], [-19.5, 'rgb(255,0,0)']];
  for (const [v, want] of cases) assert.equal(D.timelineZoneColour(spec, v), want, String(v));
  const feathered = D.timelineZoneSpec(L0, T, { customColours: 'off', workZone: 1, redOver: 3, zoneFeather: 2 });
  assert.equal(D.timelineZoneColour(feathered, -22), 'rgb(128,213,0)', 'halfway between pass and warn on the bound');
  assert.equal(D.timelineZoneColour(feathered, -23), 'rgb(0,255,0)', 'a full feather away keeps its own colour');
  assert.equal(D.timelineZoneSpec(L0, T, {}), null, 'no zones: plain fill');
  const tight = D.timelineZoneSpec(L0, T, { customColours: 'off', workZone: 4, redOver: 1 });
  assert.ok(tight.bounds[2] > tight.bounds[1], 'the red bound stays above the work zone');
});

test('collapseSeconds: maxima per column, gap seconds keep the valid readings beside them', () => {
  const src = { n: 4, sMax: [-20, -30, -10, -25], mMax: [-18, -28, -9, -22], tp: [], rms: [], gap: [0, 0, 1, 0] };
  const cols = D.collapseSeconds(D.secondsSeries(src), 4, 2, 0, false);
  // Seconds 0..2 fall in column 0 (the third a gap), second 3 in column 1.
  assert.equal(cols.s[0], -20, 'the gap second adds no value and erases none');
  assert.equal(cols.m[0], -18);
  assert.equal(cols.gap[0], 1);
  assert.equal(cols.s[1], -25);
  assert.equal(cols.gap[1], 0);
});

test('collapseSeconds: a 24-hour window over 30 s fills only the right-hand columns', () => {
  const ring = { cap: 86400, head: 30, n: 30, total: 30, sMax: new Float32Array(86400).fill(-20), mMax: new Float32Array(86400).fill(-20), tp: new Float32Array(86400), rms: new Float32Array(86400) };
  const series = D.secondsSeries(ring);
  const cols = D.collapseSeconds(series, 86400, 800, 86400 - series.n, false);
  const filled = [...cols.s.keys()].filter((c) => Number.isFinite(cols.s[c]));
  assert.deepEqual(filled, [798, 799]);
  const short = D.collapseSeconds(series, 60, 600, 60 - series.n, false);
  const used = [...short.s.keys()].filter((c) => Number.isFinite(short.s[c]));
  assert.equal(used.at(-1), 599);
  assert.equal(used[0], Math.floor(30 * 599 / 59), `30 of 60 s start mid-plot: ${used[0]}`);
  assert.equal(used.length, 600 - used[0], 'short windows spread each second over its columns');
});

/** A session axis of `seconds` (from, count) on workstation time. */
function axis(from, count) {
  const bySecond = new Map();
  for (let k = 0; k < count; k++) bySecond.set(from + k, { second: from + k, captureIndex: k, dawTime: true, sMax: -20, mMax: -20, tpMaxDb: -1, rmsDb: -20, gap: false, held: false, deleted: false, marks: 0 });
  return { bySecond, at: (s) => bySecond.get(s) || null };
}

test('hostSessionViewport: window clamp, live position at 80 %, pan limits', () => {
  KM.audio = { path: 'plugin' };
  const ax = axis(1000, 3600);
  const L = Object.assign({}, L0, { meteringClockMode: 'tc-lock', programmeArchiveLong: { n: 3600, sessionAxis: ax } });
  const opts = { tcAxis: 'absolute', window: 10 };
  const vp = D.hostSessionViewport(L, opts);
  assert.equal(vp.windowSeconds, 600);
  assert.equal(vp.start, 1000);
  assert.equal(vp.end, 4600);
  assert.equal(vp.frontier, 4599);
  assert.ok(Math.abs((4599 - vp.first) / 600 - 0.8) < 1e-9, 'the newest second at 80 %');
  assert.equal(vp.anchor, vp.first + 600);
  const far = D.hostSessionViewport(L, Object.assign({}, opts, { historyOffset: 1e6 }));
  assert.equal(far.offset, far.maxOffset);
  assert.equal(far.first, 1000 - 120, 'panned back to 20 % of a window before the day');
  assert.equal(D.hostSessionViewport(L, Object.assign({}, opts, { window: 5000 })).windowSeconds, 86400);
  const played = Object.assign({}, L, { meteringClockReadout: { seconds: 2000.4, dawTime: true, text: '00:33:20' } });
  const rewound = D.hostSessionViewport(played, opts);
  assert.equal(rewound.playback, 2000);
  assert.ok(Math.abs((2000 - rewound.first) / 600 - 0.8) < 1e-9);
  assert.ok(rewound.minOffset < -2000, 'a rewound playhead can pan forward over the retained material');
  assert.equal(D.hostSessionViewport(L, { tcAxis: 'relative', window: 10 }), undefined);
  assert.equal(D.hostSessionViewport(Object.assign({}, L, { programmeArchiveLong: null }), opts), null);
  assert.equal(D.hostSessionViewport(L, opts).axis, ax);
  delete KM.audio;
});

test('frame layout: pads, required labels and thinning of crowded majors', () => {
  const tall = D.historyFrameLayout(600, 400, L0, {});
  assert.equal(tall.x0, 44);
  assert.equal(tall.every, 1);
  assert.ok(tall.labels.some((l) => l.text === M + '23' && l.required));
  const flat = D.historyFrameLayout(600, 70, Object.assign({}, L0, { view: { scale: '18' } }), {});
  assert.ok(flat.every >= 2, `crowded majors thin out: ${flat.every}`);
  const ys = flat.labels.map((l) => l.y).sort((a, b) => a - b);
  for (let i = 1; i < ys.length; i++) assert.ok(ys[i] - ys[i - 1] >= flat.textH + 2 - 1e-9 || flat.labels.filter((l) => l.required).length > 2);
  const custom = D.historyFrameLayout(600, 400, L0, { bottom: -60, top: 0 });
  assert.deepEqual([custom.lo, custom.hi, custom.minor, custom.major], [-60, 0, 5, 10]);
  assert.equal(D.historyFrameLayout(600, 400, L0, { bottom: -20, top: 0 }).lo, -41, 'a bottom outside −90..−30 is ignored');
});

test('classic 1-minute timeline 4 s in: 10 s span, newest point at the right edge', () => {
  const n = 40;
  const L = Object.assign({}, L0, { hist: { s: Array(n).fill(-23), m: Array(n).fill(-24), lv: [], flags: [], total: n } });
  const c = fakeContext();
  const out = D.timeline(canvasOf(c, 500, 200), L, T, 1);
  assert.equal(out.source, 'hist');
  const dot = c.calls.find((k) => k.op === 'arc' && k.args[2] === 2.5);
  assert.ok(Math.abs(dot.args[0] - out.layout.x1) < 1e-9);
  const t = texts(c.calls);
  assert.ok(t.includes(M + '10 s') && t.includes(M + '5 s') && t.includes('now'), t.join(','));
  const start = c.calls.filter((k) => k.op === 'moveTo' && k.args[1] === out.layout.y1)[0];
  assert.ok(Math.abs(start.args[0] - (out.layout.x1 - 39 / 99 * out.layout.w)) < 1e-9, 'the oldest of 40 entries of a 100-entry window');
});

test('short series close at missing values and never bridge them', () => {
  const s = [-23, -23, -Infinity, -22, -22];
  const L = Object.assign({}, L0, { hist: { s, m: s, lv: [], flags: [], total: 5 } });
  const c = fakeContext();
  D.timeline(canvasOf(c, 500, 200), L, T, 1);
  const ink = c.calls.filter((k) => k.op === 'fill' && k.fill === T.ink);
  assert.equal(ink.length, 1);
  const closes = c.calls.filter((k) => k.op === 'closePath');
  assert.ok(closes.length >= 2, 'two closed areas');
});

test('plug-in without selected rows: "Waiting for signal", never the 10 Hz record', () => {
  sandbox.KM.audio = { path: 'plugin' };
  const L = Object.assign({}, L0, { programmeSelectedShort: null, hist: { s: Array(50).fill(-20), m: Array(50).fill(-20), lv: [], flags: [], total: 50 } });
  const c = fakeContext();
  const out = D.timeline(canvasOf(c, 500, 200), L, T, 1);
  assert.equal(out.source, 'rows-by-age');
  assert.ok(texts(c.calls).includes('Waiting for signal'));
  assert.equal(c.calls.filter((k) => k.op === 'arc' && k.args[2] === 2.5).length, 0, 'no point drawn');
  delete sandbox.KM.audio;
});

test('24-hour window: a gap second adds a warn tick, the ring is collapsed per column', () => {
  const cap = 86400;
  const ring = { cap, head: 30, n: 30, total: 30, sMax: new Float32Array(cap).fill(-20), mMax: new Float32Array(cap).fill(-21), tp: new Float32Array(cap), rms: new Float32Array(cap), gap: new Uint8Array(cap) };
  ring.gap[29] = 1;
  const L = Object.assign({}, L0, { long: ring });
  const c = fakeContext();
  const out = D.timeline(canvasOf(c, 500, 200), L, T, 1440);
  assert.equal(out.source, 'long');
  const lines = c.calls.filter((k) => k.op === 'lineTo').length;
  assert.ok(lines < 5 * Math.ceil(out.layout.w), `at most a few segments per column: ${lines}`);
  const ticks = c.calls.filter((k) => k.op === 'fillRect' && k.fill === T.warn && k.args[3] === 5);
  assert.equal(ticks.length, 1);
  assert.ok(ticks[0].args[0] >= out.layout.x1 - 2, 'the gap tick sits in the right-hand column');
  assert.ok(texts(c.calls).includes(M + '24 h'));
});

test('span texts', () => {
  assert.deepEqual([10, 30, 60, 300, 600, 3600, 86400].map(D.timelineSpan), ['10 s', '30 s', '1 min', '5 min', '10 min', '1 h', '24 h']);
});

test('data source: first match wins', () => {
  const ring = { cap: 10, head: 3, n: 3, total: 3, sMax: new Float32Array(10), mMax: new Float32Array(10) };
  const hist = { s: [-20], m: [-20], lv: [], flags: [] };
  const base = Object.assign({}, L0, { hist, long: ring });
  const master = { available: true, generation: 2, i: -20 };
  const cases = [
    ['classic 10 min', null, base, 10, {}, 'hist'],
    ['24 hours', null, base, 1440, {}, 'long'],
    ['panned', null, base, 10, { historyOffset: 30 }, 'long'],
    ['own page, absolute long', null, base, 60, { tcAxis: 'absolute' }, 'Session TC unavailable'],
    ['own page, free-run long', null, Object.assign({}, base, { meteringClockMode: 'free-run' }), 60, { tcAxis: 'absolute' }, 'long'],
    ['plug-in short', 'plugin', base, 1, {}, 'rows-by-age'],
    ['plug-in session without axis', 'plugin', base, 1, { tcAxis: 'absolute' }, 'Waiting for signal'],
    ['plug-in long session without axis', 'plugin', base, 60, { tcAxis: 'absolute' }, 'Session TC unavailable'],
    ['overlay long', null, Object.assign({}, base, { engine: 'overlay', long: null }), 60, {}, 'Long history unavailable'],
    ['empty long', null, Object.assign({}, base, { long: null }), 60, {}, 'Waiting for signal'],
    ['master, no radar', null, Object.assign({}, base, { rerovevMaster: master }), 1, {}, 'Master timeline unavailable'],
    ['master, stale ring', null, Object.assign({}, base, { rerovevMaster: master, rerovevMasterTimeline: { ring: ring, generation: 1 } }), 10, {}, 'Master timeline unavailable'],
    ['master ring', null, Object.assign({}, base, { rerovevMaster: master, rerovevMasterTimeline: { ring: ring, generation: 2 } }), 10, {}, 'long'],
    ['master radar', null, Object.assign({}, base, { rerovevMaster: master, rerovevMasterRadar: { s: [-20, null], m: [-21, null], total: 2 } }), 1, {}, 'hist']
  ];
  for (const [name, path, L, minutes, options, want] of cases) {
    if (path) KM.audio = { path };
    const src = D.timelineSource(L, minutes, options);
    delete KM.audio;
    assert.equal(src.kind === 'message' ? src.text : src.kind, want, name);
  }
});
