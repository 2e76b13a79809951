'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('../helpers/load-script.js');
const { endpointsOk, SOURCE } = require('./programme-fixture.js');

const sandbox = loadScripts(['core/programme-timecode.js', 'core/programme-bridge.js', 'core/programme-session-axis.js', 'core/programme-history.js']);
const H = sandbox.KirvoProgrammeHistory;

const RATE = 48000;
const plain = (v) => JSON.parse(JSON.stringify(v));

function segment(generation, seconds, extra) {
  return Object.assign({
    sourceId: SOURCE, generation: String(generation), revision: '3', selectionRevision: '1',
    captureWholeSeconds: String(seconds), captureFirst: '0', captureLast: String(seconds * RATE), sampleRate: RATE
  }, extra || {});
}

function indexOf(segments, liveGeneration = '99') {
  return { sourceId: SOURCE, archiveEpoch: '4', liveGeneration, total: segments.length, segments };
}

function secondRows(offset, limit, value = -20) {
  return Array.from({ length: limit }, (_, i) => ({
    second: String(offset + i), mMax: value, sMax: value - 1, tpMaxDb: null, rmsDb: -30,
    hasRun: true, hasHold: false, gap: false, deleted: false, inputIncomplete: false
  }));
}

/** A scripted archive client; `tweak(kind, reply, call)` may change a page. */
function archiveClient(tweak) {
  const calls = [];
  const client = {
    calls,
    overview(seg, offset, limit) {
      calls.push(['overview', seg.generation, offset, limit]);
      const reply = { sourceId: seg.sourceId, generation: seg.generation, totalSeconds: seg.captureWholeSeconds,
        firstCapture: seg.captureFirst, lastCapture: seg.captureLast, rows: secondRows(offset, limit) };
      return Promise.resolve(tweak ? tweak('overview', reply, calls.length) : reply);
    },
    transport(seg, offset, limit) {
      calls.push(['transport', seg.generation, offset, limit]);
      const rows = Array.from({ length: limit }, (_, i) => transportRow(offset + i, RATE));
      const reply = { sourceId: seg.sourceId, generation: seg.generation, revision: seg.revision, rows };
      return Promise.resolve(tweak ? tweak('transport', reply, calls.length) : reply);
    }
  };
  return client;
}

/** Transport row k: ten playing seconds at 25 fps, host = capture + one hour. */
function transportRow(k, rate) {
  return {
    captureBegin: String(k * 10 * rate), captureEnd: String((k + 1) * 10 * rate), firstOrdinal: String(k * 100 + 1),
    lastOrdinal: String(k * 100 + 100), hostSampleBegin: String(k * 10 * rate + 3600 * rate), playing: true, gap: false,
    frameRateBase: 25, frameRatePulldown: false, frameRateDrop: false, boundary: 0, editOriginSeconds: 0
  };
}

async function rejectsWith(promise, code) {
  await assert.rejects(promise, (err) => {
    assert.equal(err.code, code);
    assert.equal(err.message, 'Programme history: ' + code);
    return true;
  });
}

test('archives of 50,000, 30,000 and 20,000 s keep the newest 86,400 points with two separators', async () => {
  const client = archiveClient();
  const index = indexOf([segment(1, 50000), segment(2, 30000), segment(3, 20000), segment(99, 500)]);
  const h = await H.load(client, index);
  assert.equal(h.n, 86400);
  assert.deepEqual(plain(h.segments.map((s) => [s.generation, s.begin, s.end, s.offsetSeconds])), [
    ['1', 0, 36398, 13602], ['2', 36399, 66399, 0], ['3', 66400, 86400, 0]
  ]);
  assert.deepEqual([h.gap[36398], h.gap[66399], h.gap[36397], h.gap[36399]], [1, 1, 0, 0]);
  assert.equal(h.sMax[36398], -Infinity);
  assert.equal(h.mMax[0], -20);
  // The live generation is never read as an archive, and no page exceeds 256 seconds.
  assert.ok(client.calls.every((c) => c[1] !== '99' && c[3] <= 256));
  assert.deepEqual(client.calls[0], ['overview', '1', 13602, 256]);
  assert.ok(Object.isFrozen(h));
});

test('archived points are placed on the session clock through the transport rows', async () => {
  const client = archiveClient();
  const h = await H.load(client, indexOf([segment(1, 30, { transportSpans: '3' })]));
  assert.equal(h.segments[0].transport.length, 3);
  // Second 12 of the capture is host second 3612, 25 fps from origin 0.
  assert.equal(h.timecodeAt(12).seconds, 3612);
  assert.equal(h.timecodeAt(30), null);
  assert.equal(h.sessionAxis.uniqueSeconds, 30);
});

test('archive loads refuse any page that does not echo what was asked', async () => {
  const cases = [
    ['changed-page', [segment(1, 600)], (kind, reply, n) => (kind === 'overview' && n === 2 ? Object.assign(reply, { lastCapture: '1' }) : reply)],
    ['changed-page', [segment(1, 600)], (kind, reply) => (kind === 'overview' ? Object.assign(reply, { rows: reply.rows.slice(1) }) : reply)],
    ['missing-second', [segment(1, 600)], (kind, reply) => { if (kind === 'overview') reply.rows[3].second += 1; return reply; }],
    ['mixed-source', [segment(1, 600), segment(2, 10, { sourceId: 'other' })], null],
    ['invalid-index', null, null],
    ['transport-too-large', [segment(1, 10, { transportSpans: '65537' })], null],
    ['changed-transport', [segment(1, 10, { transportSpans: '300' })], (kind, reply, n) => (kind === 'transport' && n > 2 ? Object.assign(reply, { rows: reply.rows.map((r) => Object.assign({}, r, { firstOrdinal: '1', lastOrdinal: '2' })) }) : reply)],
    ['changed-transport', [segment(1, 10, { transportSpans: '5' })], (kind, reply) => (kind === 'transport' ? Object.assign(reply, { revision: '4' }) : reply)]
  ];
  for (const [code, segments, tweak] of cases) {
    const index = segments ? indexOf(segments) : { sourceId: SOURCE, archiveEpoch: '4', total: 2, segments: [segment(1, 5)] };
    await rejectsWith(H.load(archiveClient(tweak), index), code);
  }
  await rejectsWith(H.load(archiveClient(), indexOf([segment(1, 5)]), { maxSeconds: 86401 }), 'invalid-cap');
  assert.equal(await H.load(archiveClient(), indexOf([segment(9, 5), segment(99, 50)])).then((h) => h.n), 5);
  assert.equal(await H.load(archiveClient(), indexOf([segment(99, 50)])), null);
});

const SNAP = Object.freeze({
  sourceId: SOURCE, snapshotId: '5', archiveEpoch: '4', liveGeneration: '9', revision: '20', selectionRevision: '6',
  hasHops: true, captureWholeSeconds: '300', captureFirst: '0', captureLast: String(300 * RATE), sampleRate: RATE,
  transportSpans: '2', retainedHops: '3000', nextOrdinal: '3001', truncated: false, complete: true
});

function liveClient(tweak) {
  const calls = [];
  return {
    calls,
    snapshotOverview(s, offset, limit) {
      calls.push(['overview', offset, limit]);
      const reply = { sourceId: s.sourceId, snapshotId: s.snapshotId, archiveEpoch: s.archiveEpoch, liveGeneration: s.liveGeneration,
        revision: s.revision, selectionRevision: s.selectionRevision, totalSeconds: s.captureWholeSeconds,
        firstCapture: s.captureFirst, lastCapture: s.captureLast, rows: secondRows(offset, limit, -10) };
      return Promise.resolve(tweak ? tweak(reply) : reply);
    },
    snapshotTransport(s, offset, limit) {
      calls.push(['transport', offset, limit]);
      return Promise.resolve({ sourceId: s.sourceId, snapshotId: s.snapshotId, archiveEpoch: s.archiveEpoch, liveGeneration: s.liveGeneration,
        revision: s.revision, selectionRevision: s.selectionRevision, rows: [transportRow(0, RATE), transportRow(1, RATE)].slice(offset, offset + limit) });
    }
  };
}

test('the live prefix reads its newest seconds; without hops it is empty rather than older data', async () => {
  const client = liveClient();
  const h = await H.loadLiveSnapshot(client, SNAP, { maxSeconds: 100 });
  assert.deepEqual([h.n, h.windowOffsetSeconds, h.scope, h.segments[0].scope, h.segments[0].transport.length], [100, 200, 'live-prefix', 'live-prefix', 2]);
  assert.deepEqual(client.calls[0], ['overview', 200, 100]);

  const empty = liveClient();
  const none = await H.loadLiveSnapshot(empty, Object.assign({}, SNAP, { hasHops: false, captureWholeSeconds: '0', captureFirst: '0', captureLast: '0', retainedHops: '0' }));
  assert.deepEqual([none.n, none.segments.length, empty.calls.length], [0, 0, 0]);

  await rejectsWith(H.loadLiveSnapshot(liveClient((r) => Object.assign(r, { snapshotId: '6' })), SNAP), 'changed-page');
  await rejectsWith(H.loadLiveSnapshot(liveClient(), Object.assign({}, SNAP, { captureLast: '0' })), 'invalid-snapshot');
});

test('composition keeps the newest slots and refuses mixed or duplicated inputs', async () => {
  const archive = await H.load(archiveClient(), indexOf([segment(1, 86400)]));
  const prefix = await H.loadLiveSnapshot(liveClient(), SNAP, { maxSeconds: 100 });
  const c = H.composeSelectedProgramme(archive, prefix);
  assert.deepEqual([c.n, c.archiveRows, c.separator, c.prefixRows, c.trimmedRows, c.truncated, c.selectedFrom],
    [86400, 86299, true, 100, 101, true, 'live-prefix']);
  assert.equal(c.gap[86299], 1);
  assert.equal(c.mMax[86300], -10);
  assert.deepEqual(plain(c.segments.map((s) => [s.generation, s.begin, s.end, s.offsetSeconds])), [['1', 0, 86299, 101], ['9', 86300, 86400, 200]]);

  const dup = await H.load(archiveClient(), indexOf([segment(9, 10)], '12'));
  const cases = [
    ['duplicate-generation', dup, prefix],
    ['mixed-source', Object.assign({}, archive, { sourceId: 'other' }), prefix],
    ['mixed-epoch', Object.assign({}, archive, { archiveEpoch: '5' }), prefix]
  ];
  for (const [code, a, p] of cases) assert.throws(() => H.composeSelectedProgramme(a, p), (e) => e.code === code);
  assert.equal(H.composeSelectedProgramme(null, null).selectedFrom, 'empty');
});

// ---- the short history ------------------------------------------------------------------------

const SHORT_SNAP = Object.freeze(Object.assign({}, SNAP, { retainedHops: '6000', captureWholeSeconds: '600', captureLast: String(6000 * 4800) }));

function endpointsClient(total, tweak) {
  const calls = [];
  function page(kind, ident, offset, limit) {
    calls.push([offset, limit]);
    const req = { kind, requestId: '1', sourceId: ident.sourceId, revision: ident.revision, selectionRevision: ident.selectionRevision,
      snapshotId: ident.snapshotId, offset: String(offset), limit: String(limit) };
    const reply = endpointsOk(req, total);
    if (offset >= total && total === 0) Object.assign(reply, { pageStatus: 1, rows: [], firstCapture: '0', lastCapture: '0' });
    return Promise.resolve(tweak ? tweak(reply, offset) : reply);
  }
  return {
    calls,
    snapshotEndpoints: (s, offset, limit) => page('snapshot-endpoints', s, offset, limit),
    archivedEndpoints: (s, offset, limit) => page('archived-endpoints', s, offset, limit)
  };
}

function mergeRequest(model, offset) {
  return { sourceId: model.sourceId, snapshotId: model.snapshotId, archiveEpoch: model.archiveEpoch, liveGeneration: model.liveGeneration,
    prefixRevision: model.revision, prefixSelectionRevision: model.selectionRevision, selectionPin: model.selectionRevision,
    offsetHops: String(offset), limitHops: '256' };
}

function mergeReply(request, total, tweakBasis) {
  const raw = endpointsOk({ kind: 'endpoints-page', requestId: '2', offset: request.offsetHops, limit: request.limitHops,
    revision: '20', selectionRevision: '6' }, total);
  const basis = Object.assign({}, raw.basis, tweakBasis || {});
  const page = { basisChanged: false, pageStatus: raw.pageStatus, totalHops: raw.totalHops, firstCapture: raw.firstCapture,
    lastCapture: raw.lastCapture, sampleRate: raw.sampleRate, actualStep: raw.actualStep, rows: raw.rows };
  return Object.assign({}, request, { actualSelectionRevision: request.selectionPin, actualPageRevision: '21',
    actualEndpointPage: page, actualBasis: basis });
}

test('the held short copy is read in pages and merged with fresh current rows without touching the old model', async () => {
  const client = endpointsClient(6000);
  const model = await H.loadShortSnapshot(client, SHORT_SNAP);
  assert.deepEqual([model.n, model.physicalCursor, model.actualStep, model.scope], [6000, 6000, '4800', 'selected-short']);
  assert.equal(client.calls.length, Math.ceil(6000 / 256));

  const request = mergeRequest(model, 6000);
  const merged = H.mergeShortCurrent(model, mergeReply(request, 6010), request);
  assert.deepEqual([merged.n, merged.baseRows, merged.physicalStartOffset, merged.physicalCursor, merged.tailPending, merged.currentRevision],
    [6000, 5990, 10, 6010, false, '21']);
  assert.equal(merged.rows[5999].ordinal, '6010');
  assert.deepEqual([model.n, model.rows[0].ordinal, model.physicalCursor, model.currentBase], [6000, '1', 6000, undefined]);

  const refused = [
    ['another evicted count', mergeReply(request, 6010, { hopsEvicted: '3' }), request],
    ['another selection', Object.assign(mergeReply(request, 6010), { actualSelectionRevision: '7' }), request],
    ['cursor moved', mergeReply(mergeRequest(model, 5990), 6010), mergeRequest(model, 5990)],
    ['no fresh rows', mergeReply(Object.assign({}, request, { offsetHops: '6000' }), 6000), request],
    ['older page revision', Object.assign(mergeReply(request, 6010), { actualPageRevision: '19' }), request]
  ];
  for (const [name, reply, req] of refused) assert.equal(H.mergeShortCurrent(model, reply, req), null, name);
});

test('short loads refuse pages that change or break order', async () => {
  const cases = [
    ['changed-page', (r, offset) => (offset > 0 ? Object.assign(r, { actualStep: 4801, basis: Object.assign({}, r.basis, { actualStep: 4801 }) }) : r)],
    ['invalid-page', (r) => Object.assign(r, { status: 'busy' })],
    ['invalid-page', (r) => { r.rows[2] = Object.assign({}, r.rows[2], { ordinal: r.rows[1].ordinal }); return r; }]
  ];
  for (const [code, tweak] of cases) await rejectsWith(H.loadShortSnapshot(endpointsClient(600, tweak), Object.assign({}, SHORT_SNAP, { retainedHops: '600' })), code);
  await rejectsWith(H.loadShortSnapshot(endpointsClient(600), SHORT_SNAP, { limit: 257 }), 'invalid-limit');
  await rejectsWith(H.loadShortSnapshot(endpointsClient(600), Object.assign({}, SHORT_SNAP, { retainedHops: '600' }), { physicalOffset: 600 }), 'invalid-physical-offset');
  const empty = await H.loadShortSnapshot(endpointsClient(0), Object.assign({}, SHORT_SNAP, { retainedHops: '0' }));
  assert.deepEqual([empty.n, empty.actualStep], [0, '4800']);
});

test('an archived capture range is found by binary search; a detail read that goes stale fails', async () => {
  const seg = segment(2, 100, { captureLast: String(1000 * 4800) });
  const client = endpointsClient(1000);
  const model = await H.loadArchivedShort(client, seg, { archiveEpoch: '4', captureRange: { first: String(100 * 4800 + 10), end: String(200 * 4800) } });
  assert.deepEqual([model.n, model.rows[0].ordinal, model.rows[model.n - 1].ordinal, model.archived, model.snapshotId],
    [100, '101', '200', true, '']);
  assert.equal(await H.loadArchivedShort(endpointsClient(1000), seg, { captureRange: { first: '0', end: String(1000 * 4800 + 1) } }), null);
  let reads = 0;
  await rejectsWith(H.loadArchivedShort(endpointsClient(1000), seg, { isCurrent: () => ++reads < 4, captureRange: { first: '0', end: '48000' } }), 'stale-detail');
  await rejectsWith(H.loadArchivedShort(endpointsClient(1000), Object.assign({}, seg, { captureLast: '5' }), { captureRange: { first: '0', end: '48000' } }), 'changed-detail-page');
});

function cleanRows(n, over) {
  return Array.from({ length: n }, (_, i) => Object.assign({
    ordinal: String(i + 1), epoch: '1', sequence: String(i + 1), captureBegin: String(i * 4800), captureEnd: String((i + 1) * 4800),
    m: -18, s: -20, tp: -3 - i / 10, rms: -25, hasM: true, hasS: true, hasTp: true, hasRms: true,
    hasRun: true, hasHold: false, gap: false, deleted: false, inputIncomplete: false, tpZero: false
  }, over ? over(i) : {}));
}

test('the short true peak and PSR need one clean 30-hop window', () => {
  const model = (rows) => ({ sourceId: SOURCE, revision: '20', selectionRevision: '6', actualStep: '4800', rows });
  const good = H.currentShortReadout(model(cleanRows(40)));
  assert.deepEqual([good.available, good.m, good.s, good.tpShort, good.psr, good.windowHops, good.windowFirstCapture],
    [true, -18, -20, -4, 16, 30, String(10 * 4800)]);
  const silent = H.currentShortReadout(model(cleanRows(30, () => ({ tp: null, hasTp: false, tpZero: true }))));
  assert.equal(silent.tpShort, -Infinity);
  const none = [
    ['a hold hop of exactly one step', cleanRows(30, (i) => (i === 12 ? { hasHold: true } : {}))],
    ['29 rows', cleanRows(29)],
    ['a gap after the first row', cleanRows(30, (i) => (i === 5 ? { gap: true } : {}))],
    ['a skipped sequence', cleanRows(30, (i) => (i >= 20 ? { sequence: String(i + 2) } : {}))],
    ['a peak and a known zero together', cleanRows(30, (i) => (i === 3 ? { tpZero: true } : {}))],
    ['incomplete input', cleanRows(30, (i) => (i === 29 ? { inputIncomplete: true } : {}))]
  ];
  for (const [name, rows] of none) {
    const r = H.currentShortReadout(model(rows));
    assert.deepEqual([r.hasTpShort, r.tpShort, r.psr, r.windowHops], [false, null, null, 0], name);
  }
  const heldLonger = H.currentShortReadout(model(cleanRows(30, (i) => (i >= 12 ? { hasHold: i === 12, captureBegin: String(i * 4800 + (i > 12 ? 100 : 0)), captureEnd: String((i + 1) * 4800 + 100) } : {}))));
  assert.equal(heldLonger.hasTpShort, true);
  const deleted = H.currentShortReadout(model(cleanRows(3, (i) => (i === 2 ? { deleted: true } : {}))));
  assert.deepEqual([deleted.available, deleted.m, deleted.s], [true, null, null]);
  assert.equal(H.currentShortReadout(model([])).available, false);
});

test('the circular short projection ages rows from the frontier and breaks on discontinuities', () => {
  const rows = cleanRows(20, (i) => (i === 10 ? { hasHold: true } : i === 15 ? { deleted: true, m: null, hasM: false } : {}));
  const short = { rows, sampleRate: 48000, captureLast: String(20 * 4800) };
  const p = H.projectShort(short, 1, '0');
  assert.equal(p.age[19], 0);
  assert.equal(p.age[8], Infinity);
  assert.ok(Math.abs(p.age[9] - 1) < 1e-9);
  assert.ok(Math.abs(p.age[11] - 0.8) < 1e-9);
  assert.equal(p.firstIndex, 9);
  assert.ok(Math.abs(p.phase[4] - 0.5) < 1e-9);
  assert.deepEqual([p.breakBefore[0], p.breakBefore[1], p.breakBefore[10], p.breakBefore[15], p.m[15]], [1, 0, 1, 1, -Infinity]);
  assert.equal(H.projectShort(short, 1, '0'), p);
  assert.equal(H.projectShort(Object.assign({}, short, { captureLast: '4800' }), 1), null);
  assert.equal(H.projectShort(Object.assign({}, short, { sampleRate: 0 }), 1), null);
});

test('archived timeline detail needs authority and picks the capture range of the archived run', async () => {
  const client = archiveClient((kind, reply) => (kind === 'overview' ? Object.assign(reply, { sampleRate: RATE }) : reply));
  const seg = segment(1, 30, { transportSpans: '3', sampleRate: undefined });
  const archived = indexOf([seg], '0');
  const h = await H.load(client, archived);
  assert.equal(h.segments[0].sampleRate, RATE);
  assert.equal(H.hasArchivedTimelineAuthority(archived, h), true);
  assert.equal(H.hasArchivedTimelineAuthority(Object.assign({}, archived, { archiveEpoch: '5' }), h), false);
  // A live generation in the index needs a history composed from its untruncated live prefix.
  const withLive = indexOf([seg, segment(9, 5)], '9');
  assert.equal(H.hasArchivedTimelineAuthority(withLive, h), false);
  const prefix = await H.loadLiveSnapshot(liveClient(), Object.assign({}, SNAP, { hasHops: false, captureWholeSeconds: '0', captureFirst: '0', captureLast: '0', retainedHops: '0' }));
  const composed = H.composeSelectedProgramme(h, prefix);
  assert.equal(H.hasArchivedTimelineAuthority(withLive, composed), true);
  assert.equal(H.hasArchivedTimelineAuthority(withLive, Object.assign({}, composed, { prefixTruncated: true })), false);

  // Capture second k sits at host second 3600 + k: a window of 3612..3615 is capture seconds 12..15.
  const viewport = { axis: h.sessionAxis, offset: 1, first: 3612, anchor: 3615, dawTime: false };
  const range = H.selectArchivedTimelineRange(archived, h, viewport);
  assert.deepEqual(plain(range.sections), [{ generation: '1', first: String(12 * RATE), end: String(15 * RATE) }]);
  assert.equal(H.selectArchivedTimelineRange(archived, h, Object.assign({}, viewport, { anchor: 3612 + 601 })), null);
  assert.equal(H.selectArchivedTimelineRange(archived, h, Object.assign({}, viewport, { axis: null })), null);
});

test('a detail window over two archived generations is read as one section of each', async () => {
  // Generation 1 plays host seconds 3600..3610, generation 2 continues at 3610..3620.
  const row = (hostSecond) => Object.assign(transportRow(0, RATE), { hostSampleBegin: String(hostSecond * RATE) });
  const client = archiveClient((kind, reply) => {
    if (kind === 'transport') reply.rows = [row(reply.generation === '1' ? 3600 : 3610)];
    return reply;
  });
  const index = indexOf([segment(1, 10, { transportSpans: '1' }), segment(2, 10, { transportSpans: '1' })], '0');
  const h = await H.load(client, index);
  const range = H.selectArchivedTimelineRange(index, h, { axis: h.sessionAxis, offset: 1, first: 3605, anchor: 3613, dawTime: false });
  assert.deepEqual(plain(range.sections), [
    { generation: '1', first: String(5 * RATE), end: String(10 * RATE) },
    { generation: '2', first: '0', end: String(3 * RATE) }
  ]);
  // The newest run must reach the anchor.
  assert.equal(H.selectArchivedTimelineRange(index, h, { axis: h.sessionAxis, offset: 1, first: 3605, anchor: 3621, dawTime: false }), null);
  // An earlier generation that overlaps the later one is not in time order.
  const swapped = archiveClient((kind, reply) => {
    if (kind === 'transport') reply.rows = [row(reply.generation === '1' ? 3601 : 3610)];
    return reply;
  });
  const h2 = await H.load(swapped, index);
  assert.equal(H.selectArchivedTimelineRange(index, h2, { axis: h2.sessionAxis, offset: 1, first: 3605, anchor: 3613, dawTime: false }), null);
});
