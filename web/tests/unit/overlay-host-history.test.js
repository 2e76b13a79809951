'use strict';
// The overlay host page's decoders and history models: packed records at their byte offsets, the
// transport journal's merges and cap, the short history's live and backfill rows, the per-second
// ring's newer and older pages, the archive model and the cached selected-history projection.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('../helpers/load-script.js');
const F = require('../helpers/overlay-host-docs.js');

const sandbox = loadScripts([
  'core/programme-timecode.js', 'core/programme-bridge.js', 'core/programme-session-axis.js', 'core/programme-history.js',
  'ui/overlay-host-decoders.js', 'ui/overlay-host-history.js'
]);
const D = sandbox.KirvoOverlayHostDecoders;
const M = sandbox.KirvoOverlayHostHistory;
// Arrays made in the sandbox's realm, compared as this realm's arrays.
const local = (v) => (Array.isArray(v) ? Array.from(v, local) : v);
const eq = (actual, expected) => assert.deepEqual(local(actual), expected);

test('a 33-byte second keeps its flags and four readings at their offsets; the length must be exact', () => {
  const text = F.packSeconds([{ flags: 5, m: -23.5, s: -22, tp: -1.25, rms: -30 }, { flags: 2, m: NaN, s: 1, tp: 2, rms: 3 }]);
  const r = D.secondRecords(text, 2);
  eq([...r.flags], [5, 2]);
  eq([r.m[0], r.s[0], r.tp[0], r.rms[0]], [-23.5, -22, -1.25, -30]);
  assert.ok(Number.isNaN(r.m[1]));
  assert.equal(D.secondRecords(text, 1), null);
  assert.equal(D.secondRecords(text, 3), null);
  assert.equal(D.secondRecords('not base64!', 1), null);
});

test('a 62-byte step keeps 64-bit integers as decimal text and reads every flag byte', () => {
  const step = {
    begin: '-9223372036854775808', end: '9223372036854775807', host: '-5', first: '18446744073709551615', last: '7',
    boundary: -9, base: 30, pulldown: true, drop: true, origin: 3600.5, playing: true, gap: true
  };
  const [s] = D.transportSteps(F.packSteps([step]), 1);
  assert.equal(s.captureBegin, step.begin);
  assert.equal(s.captureEnd, step.end);
  assert.equal(s.hostSampleBegin, '-5');
  assert.equal(s.firstOrdinal, step.first);
  assert.equal(s.lastOrdinal, '7');
  eq([s.boundary, s.frameRateBase, s.frameRatePulldown, s.frameRateDrop, s.editOriginSeconds, s.playing, s.gap], [-9, 30, true, true, 3600.5, true, true]);
  const [bare] = D.transportSteps(F.packSteps([{ begin: 0, end: 1, playing: false }]), 1);
  assert.equal(bare.hostSampleBegin, null);
  assert.equal(bare.editOriginSeconds, null);
  assert.equal(bare.playing, false);
});

test('a transport page whose bytes do not match its count is ignored', () => {
  const j = M.createTransportJournal();
  const three = F.packSteps(F.runSteps(0, 3));
  // 185 decoded bytes for a count of 3 (186 wanted).
  const short = Buffer.from(three, 'base64').subarray(0, 185).toString('base64');
  for (const bad of [{ packed: short, count: 3 }, { packed: three, count: 2 }, { packed: three, count: 0 }, { packed: three, count: 65537 }]) {
    assert.equal(j.merge(F.transportDoc([], bad), false, F.CTX), false);
  }
  assert.equal(j.steps.length, 0);
});

test('the journal merges newer and older steps without overlap and keeps the newest 65,536', () => {
  const j = M.createTransportJournal();
  assert.ok(j.merge(F.transportDoc(F.runSteps(10 * F.RATE, 3)), false, F.CTX));
  // Newer: an overlapping restatement of the last step replaces it.
  assert.ok(j.merge(F.transportDoc(F.runSteps(12 * F.RATE, 2)), false, F.CTX));
  eq(j.steps.map((s) => Number(s.captureBegin) / F.RATE), [10, 11, 12, 13]);
  // Older: only steps ending at or before the first kept one.
  assert.ok(j.merge(F.transportDoc(F.runSteps(8 * F.RATE, 3)), true, F.CTX));
  eq(j.steps.map((s) => Number(s.captureBegin) / F.RATE), [8, 9, 10, 11, 12, 13]);
  // A base of another generation while a journal exists is ignored.
  assert.equal(j.merge(F.transportDoc(F.runSteps(0, 1), { generation: '6' }), true, F.CTX), false);
  // retainedBegin drops the old steps before it; incomplete sticks.
  assert.ok(j.merge(F.transportDoc(F.runSteps(14 * F.RATE, 1), { retainedBegin: String(11 * F.RATE), incomplete: true }), false, F.CTX));
  eq(j.steps.map((s) => Number(s.captureBegin) / F.RATE), [11, 12, 13, 14]);
  assert.ok(j.merge(F.transportDoc(F.runSteps(15 * F.RATE, 1)), false, F.CTX));
  assert.equal(j.incomplete, true);

  const big = M.createTransportJournal();
  assert.ok(big.merge(F.transportDoc(F.runSteps(0, 65536, 10)), false, F.CTX));
  assert.ok(big.merge(F.transportDoc(F.runSteps(655360, 4, 10)), false, F.CTX));
  assert.equal(big.steps.length, 65536);
  assert.equal(big.steps[0].captureBegin, '40');
  assert.equal(big.steps[65535].captureBegin, String(655360 + 30));
});

test('the short history takes newer live rows and older backfill rows, and keeps the newest 6,000', () => {
  const h = M.createShortHistory();
  assert.ok(h.merge(F.historyDoc(F.historyRows(10, 5)), false, F.CTX));
  assert.ok(h.merge(F.historyDoc(F.historyRows(13, 4)), false, F.CTX));
  eq(h.rows.map((r) => r.sequence), ['10', '11', '12', '13', '14', '15', '16']);
  assert.ok(h.merge(F.historyDoc(F.historyRows(7, 5)), true, F.CTX));
  eq(h.rows.map((r) => r.sequence).slice(0, 4), ['7', '8', '9', '10']);
  // A backfill of another selection is ignored; flags become the row's marks.
  assert.equal(h.merge(F.historyDoc(F.historyRows(0, 2), { selection: '2' }), true, F.CTX), false);
  const flagged = F.historyRows(17, 1);
  flagged[0].flags = 4 | 8 | 16;
  flagged[0].m = null;
  h.merge(F.historyDoc(flagged), false, F.CTX);
  const last = h.rows[h.rows.length - 1];
  eq([last.gap, last.deleted, last.inputIncomplete, last.hasM, last.m, last.hasS], [true, true, true, false, null, true]);
  h.merge(F.historyDoc(F.historyRows(100, 6100)), false, F.CTX);
  assert.equal(h.rows.length, 6000);
  assert.equal(h.rows[0].sequence, '200');
  // An empty live page takes the key and clears the history.
  assert.ok(h.merge(F.historyDoc([], { generation: '9' }), false, F.CTX));
  assert.equal(h.rows.length, 0);
  assert.equal(h.model(), null);
});

test('the seconds ring: newer pages continue, skipped seconds are gaps, a whole-ring jump restarts', () => {
  const ring = M.createSecondsRing();
  assert.ok(ring.merge(F.secondsDoc(100, 10), false, F.CTX));
  assert.equal(ring.first, 100);
  assert.equal(ring.total, 110);
  assert.ok(ring.merge(F.secondsDoc(105, 10), false, F.CTX)); // overlap: only 110.. is new
  assert.equal(ring.at(109).m, -109);
  assert.equal(ring.at(110).m, -110);
  assert.ok(ring.merge(F.secondsDoc(120, 2), false, F.CTX));
  assert.equal(ring.at(117).gap, true);
  assert.equal(ring.at(117).m, -Infinity);
  assert.equal(ring.at(120).gap, false);
  assert.equal(ring.lost, false);
  assert.ok(ring.merge(F.secondsDoc(120 + 86400 + 5, 1), false, F.CTX));
  assert.equal(ring.size(), 1);
  assert.equal(ring.first, 86525);
  assert.equal(ring.lost, true, 'the restart lost the kept seconds');
});

test('a backfilled ring keeps observed seconds and leaves holes as gaps', () => {
  const ring = M.createSecondsRing();
  ring.merge(F.secondsDoc(1000, 10), false, F.CTX);
  // Older page 990..1004 overlaps the observed 1000..1004: those keep their observed values.
  const older = F.secondsDoc(990, 15);
  const recs = Array.from({ length: 15 }, () => ({ flags: 1, m: 99, s: 0, tp: 0, rms: 0 }));
  older.packed = F.packSeconds(recs);
  assert.ok(ring.merge(older, true, F.CTX));
  assert.equal(ring.first, 990);
  assert.equal(ring.at(995).m, 99);
  assert.equal(ring.at(1002).m, -1002);
  // An older page that ends before the kept start leaves a gap between them.
  assert.ok(ring.merge(F.secondsDoc(980, 5), true, F.CTX));
  assert.equal(ring.first, 980);
  assert.equal(ring.at(987).gap, true);
  // A base of another key is ignored; flags 2 held, 8 deleted, no run → gap.
  assert.equal(ring.merge(F.secondsDoc(900, 5, { origin: '7' }), true, F.CTX), false);
  const rows = { epoch: F.EPOCH, generation: '5', selection: '1', sampleRate: F.RATE, origin: '0', rows: [
    { second: '1010', flags: 3, m: -1 }, { second: '1012', flags: 9 }
  ] };
  assert.ok(ring.merge(rows, false, F.CTX));
  eq([ring.at(1010).held, ring.at(1010).gap, ring.at(1011).gap, ring.at(1012).deleted, ring.at(1012).gap], [true, false, true, true, true]);
});

function archiveDoc(extra = {}) {
  const seg = (generation, first, count) => ({
    measurements: F.packSeconds(Array.from({ length: count }, (_, i) => ({ flags: 1, m: -(first + i), s: -20, tp: -2, rms: -30 }))),
    count, transport: F.packSteps(F.runSteps(first * F.RATE, 1, count * F.RATE)), transportCount: 1, generation, revision: '4',
    selection: '1', firstSecond: String(first), origin: String(first * F.RATE), captureLast: String((first + count) * F.RATE),
    sampleRate: F.RATE, hasOriginalOrigin: true, incomplete: false, truncated: false, transportIncomplete: false
  });
  const rows = F.historyRows(0, 10).map((r) => Object.assign(r, { flags: 1 | 32 }));
  return Object.assign({
    epoch: F.EPOCH, serial: '2', sourceId: 'native-src', archiveEpoch: '11', liveGeneration: '0',
    segments: [seg('1', 0, 3), seg('2', 10, 4)],
    short: { history: Object.assign(F.historyDoc(rows, { generation: '2' }), { step: 1 }), revision: '4', transport: '', transportCount: 0 }
  }, extra);
}

test('the archive model: segments in order with one gap second, records decoded, short tails kept', () => {
  const a = M.buildArchive(archiveDoc(), F.CTX);
  const h = a.history;
  assert.equal(h.n, 3 + 1 + 4);
  eq([...h.mMax.slice(0, 8)], [-0, -1, -2, -Infinity, -10, -11, -12, -13]);
  assert.equal(h.gap[3], 1);
  eq(h.segments.map((s) => [s.generation, s.begin, s.end, s.offsetSeconds, s.captureFirst, s.scope]), [
    ['1', 0, 3, 0, '0', 'archive'], ['2', 4, 8, 10, String(10 * F.RATE), 'archive']
  ]);
  assert.equal(h.segments[1].transport[0].captureBegin, String(10 * F.RATE));
  assert.equal(a.retainedShort.generation, '2');
  assert.equal(a.retainedShort.rows[0].tpZero, true);
  assert.equal(a.retainedShort.rows[0].hasRun, true);
  // One bad segment drops the whole document.
  const bad = archiveDoc();
  bad.segments[1].count = 5;
  assert.equal(M.buildArchive(bad, F.CTX), null);
});

test('the projection composes archive and live prefix, is cached, and refreshes only the frontier', () => {
  const ring = M.createSecondsRing();
  ring.merge(F.secondsDoc(0, 20, { generation: '0' }), false, F.CTX);
  const archive = M.buildArchive(archiveDoc(), F.CTX);
  const journal = M.createTransportJournal();
  const p = M.createProjector();
  const input = { source: F.SOURCE, epoch: F.EPOCH, frame: null, ring, journal, archive };
  const a = p.project(input);
  assert.equal(a.history.n, 8 + 1 + 20);
  assert.equal(a.index.scope, 'overlay-selected');
  assert.equal(a.index.nativeSourceId, 'native-src');
  assert.equal(a.index.liveGeneration, '0');
  eq(a.index.segments.map((s) => s.generation), ['1', '2']);
  assert.equal(p.project(input), a);
  // An archive of another live generation does not count.
  const other = M.buildArchive(archiveDoc({ liveGeneration: '8' }), F.CTX);
  assert.equal(p.project(Object.assign({}, input, { archive: other })).history.n, 20);
  // A new second recomputes.
  ring.merge(F.secondsDoc(20, 1, { generation: '0' }), false, F.CTX);
  assert.notEqual(p.project(input), a);
});

test('the archived detail serves a viewport section from the retained short tail', () => {
  const doc = archiveDoc();
  // The tail of generation 2 holds hops 105..124 (capture 10.9 s to 13 s).
  doc.short.history.rows = F.historyRows(105, 20);
  const archive = M.buildArchive(doc, F.CTX);
  const r = M.createProjector().project({ source: F.SOURCE, epoch: F.EPOCH, frame: null, ring: M.createSecondsRing(), journal: M.createTransportJournal(), archive });
  const vp = { axis: r.history.sessionAxis, offset: 1, first: 11, anchor: 12, dawTime: true };
  const detail = M.archivedDetail(archive, r.index, r.history, vp);
  eq(detail.rows.map((row) => row.sequence), Array.from({ length: 11 }, (_, i) => String(109 + i)));
  assert.equal(detail.generation, '2');
  // Any identity miss, or a tail that does not cover the section, returns null.
  assert.equal(M.archivedDetail(archive, Object.assign({}, r.index, { nativeArchiveEpoch: '99' }), r.history, vp), null);
  doc.short.history.rows = F.historyRows(112, 10);
  const late = M.buildArchive(doc, F.CTX);
  const r2 = M.createProjector().project({ source: F.SOURCE, epoch: F.EPOCH, frame: null, ring: M.createSecondsRing(), journal: M.createTransportJournal(), archive: late });
  assert.equal(M.archivedDetail(late, r2.index, r2.history, Object.assign({}, vp, { axis: r2.history.sessionAxis })), null);
});
