'use strict';
// The Loudness clock's local path on the plug-in host and the overlay host page, over short
// generated programme histories: the selected history's logical window, the selected 100 ms series
// with its phase, the capture-frontier cut (pending, taken, dropped with the source), and elsewhere
// the archive's rows ahead of the page's 1 Hz ring.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('../helpers/load-script.js');
const { fakeContext, canvasOf } = require('../helpers/fake-context.js');

const SCRIPTS = ['core/live-targets.js', 'core/palette-16.js', 'core/programme-bridge.js', 'core/programme-history.js', 'ui/draw.js', 'ui/draw-helpers.js',
  'ui/draw-vectorscope.js', 'ui/draw-timeline-data.js', 'ui/draw-timeline.js', 'ui/board-views.js', 'ui/board-loudness-reading.js', 'ui/board-timeline.js',
  'ui/board-clock-layout.js', 'ui/board-clock-history.js', 'ui/board-clock.js'];
const THEME = { glass: '#000000', ink: '#ffffff', muted: '#808080', faint: '#404040', line: '#0000ff', accent: '#00ff00', pass: '#00ff00', warn: '#ffff00', fail: '#ff0000' };
const RATE = 48000;
const HOP = 4800;
const SOURCE = 'kirvo:plugin:1';
const ORIGIN = 1000000; // the live generation's first capture

function load() {
  const w = loadScripts(SCRIPTS);
  w.KM.theme = { T: THEME, rgb: () => [1, 2, 3], alpha: (c) => c };
  return w;
}

/** Per-second rows of one generation as the history module keeps them; `flags(k)` marks gaps, holds and deletions. */
function seconds(n, { generation, offsetSeconds = 0, captureFirst = ORIGIN, value = (k) => -30 + k / 10, flags = () => ({}) }) {
  const cap = Math.max(1, n);
  const h = {
    n, cap, sMax: new Float32Array(cap).fill(-Infinity), mMax: new Float32Array(cap).fill(-Infinity), tp: new Float32Array(cap), rms: new Float32Array(cap),
    gap: new Uint8Array(cap), held: new Uint8Array(cap), deleted: new Uint8Array(cap), sourceId: SOURCE, archiveEpoch: '4', truncated: false
  };
  for (let k = 0; k < n; k++) {
    h.sMax[k] = value(offsetSeconds + k);
    h.mMax[k] = value(offsetSeconds + k) + 5;
    const f = flags(k);
    h.gap[k] = f.gap ? 1 : 0;
    h.held[k] = f.held ? 1 : 0;
    h.deleted[k] = f.deleted ? 1 : 0;
  }
  h.segments = [{ generation, begin: 0, end: n, offsetSeconds, captureFirst: String(captureFirst), captureLast: String(captureFirst + (offsetSeconds + n) * RATE), sampleRate: RATE }];
  return h;
}

/** The held live prefix of generation "9": `whole` seconds captured, the newest `kept` loaded. */
function prefix(whole, kept, more = {}) {
  const p = seconds(kept, { generation: '9', offsetSeconds: whole - kept, ...more });
  return Object.assign(p, { liveGeneration: '9', hasHops: true, captureWholeSeconds: String(whole), captureFirst: String(ORIGIN), captureLast: String(ORIGIN + whole * RATE) });
}

/** `n` selected 100 ms rows of generation "9" from hop `from`. */
function short(from, n, value = (k) => -20 - k / 100) {
  const rows = [];
  for (let k = from; k < from + n; k++) {
    const v = value(k);
    rows.push({
      ordinal: String(k), epoch: '1', sequence: String(k), captureBegin: String(ORIGIN + k * HOP), captureEnd: String(ORIGIN + (k + 1) * HOP),
      m: v + 3, s: v, tp: null, rms: null, hasM: true, hasS: true, hasTp: false, hasRms: false, hasRun: true, hasHold: false, gap: false, deleted: false
    });
  }
  return { scope: 'selected-short', sourceId: SOURCE, archiveEpoch: '4', liveGeneration: '9', sampleRate: RATE, captureLast: rows.at(-1).captureEnd, rows, n };
}

function ownLive(w, fields) {
  w.KM.live = {
    // The overlay host page's live state has no measured channels of its own: its history makes it drawable.
    engine: 'external-overlay', source: { kind: 'overlay' }, labels: ['L', 'R'], target: { lufs: -23 }, res: { m: -20 },
    programmeArchive: { sourceId: SOURCE, archiveEpoch: '4', liveGeneration: '9' }, long: { n: 0, cap: 1, head: 0, sMax: [], mMax: [] }, ...fields
  };
}

function clock(w, settings) {
  const def = w.KM.boardViews.get('loudnessClock');
  const card = { id: 'k', kind: 'loudnessClock', enabled: true, sourceId: 'own', overlayClock: true, settings: { ...def.defaults, ...settings } };
  const own = {};
  const canvas = canvasOf(fakeContext(), 600, 600);
  return { draw: () => def.draw(canvas, card, own, {}), clear: () => def.actionHandlers.clearClock(card, own), own };
}

const finite = (r) => [...r.points].filter((p) => Number.isFinite(p.value));
const indices = (r) => finite(r).map((p) => p.index);

test('the logical window: rows trimmed by the composer plus the prefix\'s own offset, or nothing when it is not exact', () => {
  const w = load();
  const H = w.KirvoProgrammeHistory;
  const win = (h) => JSON.parse(JSON.stringify(w.KM.boardClockHistory.logicalWindow(h)));
  // 30 archived seconds, a separator and a prefix of 100 s of which 40 were loaded, 50 kept: 21 trimmed.
  const both = H.composeSelectedProgramme(seconds(30, { generation: '5' }), prefix(100, 40), { maxSeconds: 50 });
  assert.equal(both.trimmedRows, 21);
  assert.deepEqual(win(both), { start: 81, end: 131 }, 'the end is archive + separator + the whole prefix');
  assert.deepEqual(win(H.composeSelectedProgramme(seconds(30, { generation: '5' }), null, {})), { start: 0, end: 30 });
  const bad = [
    ['a whole-second count with a leading zero', { prefixCaptureWholeSeconds: '0100' }],
    ['a whole-second count beyond a safe integer', { prefixCaptureWholeSeconds: '9007199254740993' }],
    ['a number instead of a decimal', { prefixCaptureWholeSeconds: 100 }],
    ['more rows kept than seconds captured', { prefixTotalRows: 101 }],
    ['no trimmed count', { trimmedRows: undefined }]
  ];
  for (const [name, patch] of bad) assert.equal(w.KM.boardClockHistory.logicalWindow({ ...both, ...patch }), null, name);
});

test('the selected programme history on the dial: its logical index, held, deleted and gap rows without value', () => {
  const w = load();
  const H = w.KirvoProgrammeHistory;
  const flags = (k) => (k === 3 ? { held: true } : k === 4 ? { deleted: true } : k === 5 ? { gap: true } : {});
  ownLive(w, { programmeArchiveLong: H.composeSelectedProgramme(seconds(30, { generation: '5' }), prefix(100, 40, { flags }), { maxSeconds: 50 }) });
  const c = clock(w, { revolution: 900 });
  const r = c.draw();
  assert.equal(r.status, 'ok');
  assert.equal(r.points.length, 50);
  assert.deepEqual([r.points[0].index, r.points[0].phase, r.points.at(-1).phase], [81, 81 / 900, 130 / 900]);
  // Logical 81..89 archive, 90 the separator, 91.. the prefix from its second 60.
  const missing = [...r.points].filter((p) => !Number.isFinite(p.value)).map((p) => p.index);
  assert.deepEqual(missing, [90, 94, 95, 96]);
  assert.equal(r.points[10].value, -30 + 60 / 10, 'the prefix\'s first kept second is its 60th');

  // A window that cannot be derived draws the dial without a trace.
  w.KM.live.programmeArchiveLong = { ...w.KM.live.programmeArchiveLong, prefixCaptureWholeSeconds: '1e2' };
  const none = c.draw();
  assert.deepEqual([none.status, none.points.length], ['ok', 0]);
});

test('a clear on the selected programme history hides every row captured before its frontier', () => {
  const w = load();
  const H = w.KirvoProgrammeHistory;
  // An older generation stays before the cut whatever its captures.
  const older = () => seconds(20, { generation: '5', captureFirst: 1e12 });
  // The 100 ms rows reach 100.3 s into the live generation: the frontier lies within its second 100.
  ownLive(w, { programmeArchiveLong: H.composeSelectedProgramme(older(), prefix(100, 100), {}), programmeSelectedShort: short(0, 1003) });
  const c = clock(w, { revolution: 900 });
  assert.equal(finite(c.draw()).length, 120);
  c.clear();
  assert.equal(finite(c.draw()).length, 0);
  w.KM.live.programmeArchiveLong = H.composeSelectedProgramme(older(), prefix(103, 103), {});
  assert.deepEqual(indices(c.draw()), [122, 123], 'the seconds that start after the frontier');
  // A newer generation lies wholly after the cut.
  const archived = H.composeSelectedProgramme(older(), prefix(103, 103), {});
  const next = Object.assign(seconds(2, { generation: '12', captureFirst: 0 }), { liveGeneration: '12', hasHops: true, captureWholeSeconds: '2' });
  w.KM.live.programmeArchive = { ...w.KM.live.programmeArchive, liveGeneration: '12' };
  w.KM.live.programmeArchiveLong = H.composeSelectedProgramme(Object.assign(seconds(0, { generation: '5' }), archived, { segments: archived.segments.map((s) => ({ ...s })) }), next, {});
  assert.deepEqual(indices(c.draw()), [122, 123, 125, 126]);
});

test('the selected 100 ms rows: projected with their own phase; a clear starts the dial at 12 o\'clock from the frontier', () => {
  const w = load();
  ownLive(w, { programmeSelectedShort: short(0, 50) });
  const c = clock(w, { revolution: 60 });
  const r = c.draw();
  assert.equal(finite(r).length, 50);
  // Row k ends at ORIGIN + (k + 1) hops: phase (end mod 60 s) / 60 s.
  const phase = (k) => ((ORIGIN + (k + 1) * HOP) % (RATE * 60)) / (RATE * 60);
  assert.ok(r.points.every((p, k) => Math.abs(p.phase - phase(k)) < 1e-6));
  assert.ok(Math.abs(r.points.at(-1).fresh - 1) < 1e-9);
  c.clear();
  assert.equal(finite(c.draw()).length, 0);
  w.KM.live.programmeSelectedShort = short(20, 33);
  const after = finite(c.draw());
  assert.equal(after.length, 3, 'only rows captured after the cut');
  assert.deepEqual(after.map((p) => Math.round(p.phase * 600)), [1, 2, 3]);
  // The gear's Cancel brings back the history before the clear.
  const def = w.KM.boardViews.get('loudnessClock');
  const saved = def.gearState.save(c.own);
  c.clear();
  assert.equal(finite(c.draw()).length, 0);
  def.gearState.restore(c.own, saved);
  assert.equal(finite(c.draw()).length, 3);
});

test('a frontier cut waits until a selected history is known and is dropped when the source changes', () => {
  const w = load();
  const hist = { s: [-20, -21, -22], m: [-20, -21, -22], total: 3 };
  ownLive(w, { engine: 'host', source: { kind: 'host', name: 'Host' }, measureChannels: 2, hist });
  const c = clock(w, { revolution: 60 });
  assert.equal(finite(c.draw()).length, 3, 'no selected history: the 10 Hz record');
  c.clear();
  assert.equal(finite(c.draw()).length, 0);
  w.KM.live.programmeSelectedShort = short(0, 40);
  assert.equal(finite(c.draw()).length, 0, 'the first known frontier is the cut');
  w.KM.live.programmeSelectedShort = short(0, 42);
  assert.equal(finite(c.draw()).length, 2);
  c.clear();
  assert.equal(finite(c.draw()).length, 0);
  w.KM.live.programmeSelectedShort = short(0, 45);
  assert.equal(finite(c.draw()).length, 3);
  w.KM.live.programmeArchive = { sourceId: 'kirvo:plugin:2', archiveEpoch: '4', liveGeneration: '9' };
  w.KM.live.programmeSelectedShort = { ...short(0, 45), sourceId: 'kirvo:plugin:2' };
  assert.equal(finite(c.draw()).length, 45, 'another source: the cut is gone');
});

test('off the own programme path: the archive\'s rows ahead of the 1 Hz ring; the host keeps 10 Hz values', () => {
  const w = load();
  const H = w.KirvoProgrammeHistory;
  const archive = H.composeSelectedProgramme(seconds(5, { generation: '5', flags: (k) => (k === 2 ? { gap: true } : {}) }), null, {});
  const ring = { n: 3, cap: 8, head: 3, sMax: [-10, -11, -12, 0, 0, 0, 0, 0], mMax: new Array(8).fill(-9) };
  const hist = { s: new Array(100).fill(-25), m: new Array(100).fill(-25), total: 100 };
  ownLive(w, { engine: 'audioworklet', source: { kind: 'file', name: 'a.wav' }, measureChannels: 2, programmeArchiveLong: archive, long: ring, hist });
  const c = clock(w, { revolution: 60 });
  const values = [...c.draw().points].map((p) => (Number.isFinite(p.value) ? Math.round(p.value * 10) / 10 : null));
  assert.deepEqual(values, [-30, -29.9, null, -29.7, -29.6, -10, -11, -12], 'fewer 10 Hz values than a turn: the archive, then the ring');
  assert.equal(clock(w, { revolution: 300 }).draw().points.length, 8);
  // An archive of another source is not drawn ahead of the ring.
  w.KM.live.programmeArchive = { sourceId: 'other', archiveEpoch: '4' };
  assert.deepEqual([...clock(w, { revolution: 900 }).draw().points].map((p) => p.value), [-10, -11, -12]);
  w.KM.live.programmeArchive = { sourceId: SOURCE, archiveEpoch: '4' };
  w.KM.live.engine = 'host';
  assert.equal(clock(w, { revolution: 60 }).draw().points.length, 100, 'the host draws its 10 Hz values');
});
