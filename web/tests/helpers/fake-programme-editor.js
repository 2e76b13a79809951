'use strict';
const { statisticsOk } = require('../unit/programme-fixture.js');

// A scripted stand-in for the plug-in editor's programme dispatcher in page tests: it answers every
// "programme" event of the page with one "programmeReply" (on a microtask) from a small programme
// world: an archive of stopped generations and one live generation that grows hop by hop, with
// heal and clear. Install with `await installProgrammeEditor(page, world)` after the plug-in host
// (helpers/fake-plugin-host.js) and before navigating.
//
// In the page, `__editor`:
//   world          the programme (mutable): sourceId, archiveEpoch, liveGeneration ("0" = nothing
//                  live), archived [{generation, seconds, revision, selectionRevision}], hops (live
//                  hops retained), selection (live selection revision), edits, summary (live)
//   requests       every request received, in order
//   hold(kind)     keep requests of that kind unanswered until release(kind) (answered from the
//                  world as it is then); drop(kind) never answers them (the page's time-out ends them)
//   releaseOne(kind)  answers only the oldest held request of that kind
//   refuse(kind, status, n = 1, extra)  answer the next n requests of that kind with that status
//                  (and the fields of `extra`)
//   grow(n)        the live generation meters n more hops
// Values: live hop k has M = -20 - (k % 7) / 2, S = -23 - (k % 5) / 4, true peak -6 - (k % 4) / 2;
// second j of archived generation g has M max = -30 + g + (j % 3), S max = -33 + g + (j % 2) / 2.

function editorScript(options) {
  const STEP = 4800;
  const RATE = 48000;
  const FRAME = 1920; // samples per frame at 25 fps
  const world = Object.assign({
    sourceId: 'kirvo:plugin:1', archiveEpoch: '4', liveGeneration: '9',
    archived: [{ generation: '2', seconds: 10, revision: '3', selectionRevision: '1' }, { generation: '5', seconds: 8, revision: '6', selectionRevision: '1' }],
    hops: 0, selection: 1, edits: 0, erased: [], restriction: null,
    summary: { g10: -23.5, g8: -23.2, leq: -22, lra: 5, lraLow: -28, lraHigh: -23, mMax: -15, sMax: -18, tpMaxDb: -2.5 }
  }, options || {});
  const requests = [];
  const held = Object.create(null);
  const dropped = new Set();
  const refusals = Object.create(null);
  const snapshots = new Map();
  let nextSnapshot = 1;

  const liveM = (k) => -20 - (k % 7) / 2;
  const liveS = (k) => -23 - (k % 5) / 4;
  const liveTp = (k) => -6 - (k % 4) / 2;
  const erased = (k, copy) => copy.erased.some(([a, b]) => k >= a && k < b);
  const revision = () => String(100 + world.hops + world.edits);

  function echo(req, extra) {
    const out = { kind: req.kind, requestId: req.requestId, status: 'ok' };
    for (const key of ['sourceId', 'archiveEpoch', 'liveGeneration', 'generation', 'revision', 'selectionRevision']) {
      if (key in req) out[key] = req[key];
    }
    return Object.assign(out, extra || {});
  }

  function summaryRecord(seconds) {
    const s = world.summary;
    return {
      seconds, measuredHops: String(Math.round(seconds * 10)), g10: s.g10, g8: s.g8, leq: s.leq, lra: s.lra, lraLow: s.lraLow,
      lraHigh: s.lraHigh, mMax: s.mMax, sMax: s.sMax, tpMaxDb: s.tpMaxDb, rms: 0.05,
      distribution: { lo: -70, step: 0.5, m: new Array(160).fill(0), s: new Array(160).fill(0).map((_, i) => (i === 94 ? 7 : 0)) }
    };
  }

  function restrictionOf() {
    const r = world.restriction;
    if (!r) return { active: false, firstFrame: '0', endFrame: '0', erasedRanges: '0', base: 0, pulldown: false, drop: false };
    return { active: true, firstFrame: r.firstFrame, endFrame: r.endFrame, erasedRanges: '0', base: r.base, pulldown: r.pulldown, drop: r.drop };
  }

  function transportRow(hops, firstOrdinal) {
    return {
      captureBegin: '0', captureEnd: String(hops * STEP), firstOrdinal: String(firstOrdinal), lastOrdinal: String(firstOrdinal + hops - 1),
      hostSampleBegin: '0', playing: true, gap: false, frameRateBase: 25, frameRatePulldown: false, frameRateDrop: false,
      boundary: 0, editOriginSeconds: 0
    };
  }

  // ---- archived generations -------------------------------------------------------------------

  const archivedOf = (generation) => world.archived.find((g) => g.generation === generation);

  function segment(g) {
    return {
      sourceId: world.sourceId, generation: g.generation, revision: g.revision, selectionRevision: g.selectionRevision,
      captureWholeSeconds: String(g.seconds), captureFirst: '0', captureLast: String(g.seconds * RATE), transportSpans: '1'
    };
  }

  function archivedSecond(g, j) {
    const n = Number(g.generation);
    return {
      second: String(j), mMax: -30 + n + (j % 3), sMax: -33 + n + (j % 2) / 2, tpMaxDb: -10 + j / 10, rmsDb: -40,
      hasRun: true, hasHold: false, gap: false, deleted: false, inputIncomplete: false
    };
  }

  function archivedHop(g, k) {
    const n = Number(g.generation);
    return hopRow(k, -31 + n, -34 + n, -11, false);
  }

  // ---- endpoint pages -------------------------------------------------------------------------

  function hopRow(k, m, s, tp, deleted) {
    return {
      ordinal: String(k + 1), epoch: '1', sequence: String(k + 1), captureBegin: String(k * STEP), captureEnd: String((k + 1) * STEP),
      mEndpoint: deleted ? null : m, hasM: !deleted, sEndpoint: deleted ? null : s, hasS: !deleted,
      tpMaxDb: deleted ? null : tp, hasTp: !deleted, rmsDb: deleted ? null : -26, hasRms: !deleted,
      hasRun: true, hasHold: false, gap: false, deleted, inputIncomplete: false, tpZero: false
    };
  }

  function liveHop(k, copy) {
    return hopRow(k, liveM(k), liveS(k), liveTp(k), erased(k, copy));
  }

  /** An endpoint page: header, basis and rows of `total` hops from `offset`. */
  function endpointPage(total, offset, limit, rev, selection, rowOf) {
    const header = { totalHops: String(total), firstCapture: '0', lastCapture: String(total * STEP), sampleRate: RATE, actualStep: STEP };
    if (total === 0) Object.assign(header, { lastCapture: '0' });
    const basis = Object.assign({}, header, {
      revision: rev, selectionRevision: selection, nextExpectedOrdinal: String(total + 1), lastHopOrdinal: String(total),
      oldestOrdinal: '1', hopsRetained: String(total), hopsEvicted: '0', hopsDropped: '0', mappingsRetained: '1', mappingsEvicted: '0',
      mappingsDropped: '0', lossesRetained: '0', lossesEvicted: '0', boundariesRetained: '0', boundariesEvicted: '0', retainedLowOrdinal: '1',
      hasHops: total > 0, captureBoundsValid: total > 0, lastHopOrdinalValid: total > 0, oldestValid: true, retainedLowValid: true
    });
    if (total === 0) return Object.assign({ pageStatus: 1, rows: [], basis }, header);
    if (offset >= total) return Object.assign({ pageStatus: 2, basis }, header);
    const rows = [];
    for (let k = offset; k < Math.min(total, offset + limit); k++) rows.push(rowOf(k));
    return Object.assign({ pageStatus: 0, rows, basis }, header);
  }

  function pageStatusWord(page) {
    return page.pageStatus === 2 ? 'offset-out-of-range' : 'ok';
  }

  // ---- the live prefix ------------------------------------------------------------------------

  function openSnapshot(req) {
    const copy = { id: String(nextSnapshot++), hops: world.hops, selection: String(world.selection), revision: revision(), erased: world.erased.map((r) => r.slice()) };
    snapshots.set(copy.id, copy);
    const hasHops = copy.hops > 0;
    return echo(req, {
      scope: 'live-prefix', ingesterFloor: req.ingesterFloor, selectionExact: req.selectionExact, snapshotId: copy.id,
      revision: copy.revision, selectionRevision: copy.selection, nextOrdinal: String(copy.hops + 1), retainedHops: String(copy.hops),
      captureWholeSeconds: String(Math.floor(copy.hops / 10)), transportSpans: hasHops ? '1' : '0', faultOrdinal: '0', evictedHops: '0',
      droppedHops: '0', droppedMappings: '0', oldestRetainedOrdinal: '1', acceptedSlots: '0', evictedThroughValid: false,
      oldestRetainedValid: true, truncated: false, complete: true, hasHops, livePrefix: true, transportIncomplete: false, compacted: false,
      faulted: false, unflushedLoss: false, producerTailComplete: false, captureFrontierExact: false, sampleRate: RATE,
      restriction: restrictionOf(), captureFirst: '0', captureLast: String(copy.hops * STEP)
    });
  }

  function liveSecond(copy, j) {
    let m = -Infinity;
    let s = -Infinity;
    let tp = -Infinity;
    for (let k = j * 10; k < j * 10 + 10; k++) {
      m = Math.max(m, liveM(k));
      s = Math.max(s, liveS(k));
      tp = Math.max(tp, liveTp(k));
    }
    const deleted = erased(j * 10, copy);
    return {
      second: String(j), mMax: deleted ? null : m, sMax: deleted ? null : s, tpMaxDb: deleted ? null : tp, rmsDb: deleted ? null : -26,
      hasRun: true, hasHold: false, gap: false, deleted, inputIncomplete: false
    };
  }

  function prefixEcho(req) {
    const out = {};
    for (const k of ['snapshotId', 'prefixRevision', 'prefixSelectionRevision', 'selectionPin']) if (k in req) out[k] = req[k];
    return out;
  }

  // ---- heal -----------------------------------------------------------------------------------

  function heal(req) {
    const base = echo(req, { scope: 'live-generation', ingesterFloor: req.ingesterFloor, selectionExact: req.selectionExact });
    if (req.selectionExact !== String(world.selection) || BigInt(req.ingesterFloor) > BigInt(revision())) {
      return Object.assign(base, { status: 'stale', committed: false, planStatus: 'StaleIdentity' });
    }
    // A hop is kept when it lies wholly inside IN..OUT (host sample = capture, edit origin 0).
    const first = Number(req.firstFrame) * FRAME;
    const end = Number(req.endFrame) * FRAME;
    let a = Math.ceil(first / STEP);
    let b = Math.floor(end / STEP);
    a = Math.min(a, world.hops);
    b = Math.max(a, Math.min(b, world.hops));
    world.erased.push([0, a], [b, world.hops]);
    world.edits += 1;
    world.selection += 1;
    world.restriction = { firstFrame: req.firstFrame, endFrame: req.endFrame, base: req.base, pulldown: req.pulldown, drop: req.drop };
    return Object.assign(base, {
      committed: true, exec: 'executed', ingesterRevision: revision(), selectionRevision: String(world.selection), payload: 'summary',
      healAttempted: true, healCommitted: true, planStatus: 'Ok', restoreResult: 'ok', restriction: restrictionOf(),
      summary: summaryRecord(world.hops / 10), newKeptHops: String(b - a), newDroppedHops: String(world.hops - (b - a))
    });
  }

  function clearHeal(req) {
    const base = echo(req, { scope: 'live-generation', ingesterFloor: req.ingesterFloor, selectionExact: req.selectionExact });
    if (req.selectionExact !== String(world.selection)) return Object.assign(base, { status: 'stale', committed: false });
    world.edits += 1;
    world.selection += 1;
    world.restriction = null;
    return Object.assign(base, {
      committed: true, exec: 'executed', ingesterRevision: revision(), selectionRevision: String(world.selection), payload: 'selection',
      selResult: 'ok', restriction: restrictionOf()
    });
  }

  // ---- clocks, statistics and plain RMS -------------------------------------------------------

  // A transport radar's cells carry no "interpolated"; the stream radars' do.
  function clockCells(total, stream) {
    return Array.from({ length: 600 }, (_, c) => {
      const cell = c < total ? { expected: 1, observed: 1, value: -20 - c } : { expected: 0, observed: 0, value: null };
      if (stream) cell.interpolated = 0;
      return cell;
    });
  }

  function clockReply(req, scope, counters) {
    const stream = (req.kind === 'archived-clock' ? counters.projection : scope) !== 'transport-candidates';
    const out = echo(req, Object.assign({ scope, total: '5', group: 1, writeIndex: 5, partial: 0, cells: clockCells(5, stream) }, counters));
    for (const k of ['snapshotId', 'prefixRevision', 'prefixSelectionRevision', 'selectionPin', 'clockEpoch', 'cutActive', 'afterCounter', 'revolution', 'curve']) {
      if (k in req) out[k] = req[k];
    }
    return out;
  }

  function epochPair(req) {
    return { clockEpoch: req.clockEpoch, clockEpochKnown: true, clockEpochUsed: req.clockEpoch };
  }

  function statistics(req, scope) {
    const out = echo(req, Object.assign({}, world.statisticsTemplate, { scope }, epochPair(req), prefixEcho(req)));
    if (req.selectionPin) out.actualSelectionRevision = req.selectionPin;
    return out;
  }

  function plainRms(req) {
    const out = echo(req, Object.assign({ scope: req.kind, sourceSequence: '40', sourceCaptureEnd: '192000', valid: true, db: -20.5 }, epochPair(req), prefixEcho(req)));
    if (req.selectionPin) out.actualSelectionRevision = req.selectionPin;
    return out;
  }

  // ---- the dispatcher -------------------------------------------------------------------------

  const ANSWERS = {
    index(req) {
      const segs = world.archived.map(segment);
      return echo(req, {
        total: segs.length, segments: segs.slice(req.offset, req.offset + req.limit), sourceId: world.sourceId,
        archiveEpoch: world.archiveEpoch, liveGeneration: world.liveGeneration, complete: true, truncated: false
      });
    },
    'session-summary-live': (req) => echo(req, { summary: summaryRecord(world.hops / 10), ingesterRevision: revision(), selectionRevision: String(world.selection) }),
    'session-summary': (req) => echo(req, { summary: summaryRecord(18) }),
    overview(req) {
      const g = archivedOf(req.generation);
      const rows = [];
      for (let j = req.offset; j < Math.min(g.seconds, req.offset + req.limit); j++) rows.push(archivedSecond(g, j));
      return echo(req, { pageStatus: 0, totalSeconds: String(g.seconds), firstCapture: '0', lastCapture: String(g.seconds * RATE), sampleRate: RATE, rows });
    },
    transport: (req) => echo(req, { rows: [transportRow(archivedOf(req.generation).seconds * 10, 1)].slice(req.offset, req.offset + req.limit) }),
    'archived-endpoints'(req) {
      const g = archivedOf(req.generation);
      const page = endpointPage(g.seconds * 10, Number(req.offset), Number(req.limit), g.revision, g.selectionRevision, (k) => archivedHop(g, k));
      return echo(req, Object.assign({ offset: req.offset, limit: req.limit, status: pageStatusWord(page) }, page));
    },
    'live-snapshot': openSnapshot,
    'snapshot-overview'(req) {
      const copy = snapshots.get(req.snapshotId);
      const total = Math.floor(copy.hops / 10);
      const rows = [];
      for (let j = req.offset; j < Math.min(total, req.offset + req.limit); j++) rows.push(liveSecond(copy, j));
      return echo(req, { snapshotId: req.snapshotId, pageStatus: rows.length ? 0 : 1, totalSeconds: String(total), firstCapture: '0', lastCapture: String(copy.hops * STEP), rows });
    },
    'snapshot-transport'(req) {
      const copy = snapshots.get(req.snapshotId);
      return echo(req, { snapshotId: req.snapshotId, rows: [transportRow(copy.hops, 1)].slice(req.offset, req.offset + req.limit) });
    },
    'snapshot-endpoints'(req) {
      const copy = snapshots.get(req.snapshotId);
      const page = endpointPage(copy.hops, Number(req.offset), Number(req.limit), copy.revision, copy.selection, (k) => liveHop(k, copy));
      return echo(req, Object.assign({ snapshotId: req.snapshotId, offset: req.offset, limit: req.limit, status: pageStatusWord(page) }, page));
    },
    'endpoints-page'(req) {
      const out = echo(req, Object.assign(prefixEcho(req), { offsetHops: req.offsetHops, limitHops: req.limitHops }));
      if (req.selectionPin !== String(world.selection)) return Object.assign(out, { status: 'stale' });
      const copy = { erased: world.erased };
      const page = endpointPage(world.hops, Number(req.offsetHops), Number(req.limitHops), revision(), String(world.selection), (k) => liveHop(k, copy));
      const basis = page.basis;
      delete page.basis;
      return Object.assign(out, {
        status: pageStatusWord(page), actualPageRevision: revision(), actualSelectionRevision: req.selectionPin,
        actualEndpointPage: Object.assign({ basisChanged: false }, page), actualBasis: basis
      });
    },
    'heal-live': heal,
    'clear-heal-live': clearHeal,
    'current-edited-clock': (req) => echo(req, Object.assign(prefixEcho(req), {
      scope: 'edited-clock-stream', status: 'no-edited-clock', clockEpoch: req.clockEpoch, cutActive: req.cutActive,
      afterCounter: req.afterCounter, revolution: req.revolution, curve: req.curve
    })),
    'current-source-clock': (req) => clockReply(req, 'source-candidates', { sourceDisplayCounter: '5' }),
    'archived-clock': (req) => clockReply(req, 'archived-clock-stream', { projection: 'source-candidates', sourceDisplayCounter: '5' }),
    'current-history-statistics': (req) => statistics(req, 'current-computed-ms-history'),
    'archived-history-statistics': (req) => statistics(req, 'archived-computed-ms-history'),
    'current-plain-rms': plainRms,
    'archived-plain-rms': plainRms
  };

  function refusal(req, status, extra) {
    const out = Object.assign({}, req, { status }, extra || {});
    if (req.kind === 'heal-live' || req.kind === 'clear-heal-live') Object.assign(out, { scope: 'live-generation', committed: false });
    return out;
  }

  function answer(req) {
    const queue = refusals[req.kind];
    if (queue && queue.length) {
      const r = queue.shift();
      return refusal(req, r.status, r.extra);
    }
    const fn = ANSWERS[req.kind];
    return fn ? fn(req) : Object.assign({}, req, { status: 'bad-argument' });
  }

  function deliver(req) {
    const reply = answer(req);
    window.__fakePlugin.deliver('programmeReply', JSON.parse(JSON.stringify(reply)));
  }

  const backend = window.__JUCE__.backend;
  const emitEvent = backend.emitEvent.bind(backend);
  backend.emitEvent = function (name, payload) {
    emitEvent(name, payload);
    if (name !== 'programme') return;
    const req = JSON.parse(JSON.stringify(payload));
    requests.push(req);
    if (dropped.has(req.kind)) return;
    if (held[req.kind]) {
      held[req.kind].push(req);
      return;
    }
    queueMicrotask(() => deliver(req));
  };

  window.__editor = {
    world, requests,
    hold(kind) { held[kind] = held[kind] || []; },
    release(kind) {
      const list = held[kind] || [];
      delete held[kind];
      list.forEach((req) => queueMicrotask(() => deliver(req)));
      return list.length;
    },
    releaseOne(kind) {
      const req = (held[kind] || []).shift();
      if (req) queueMicrotask(() => deliver(req));
      return !!req;
    },
    drop(kind) { dropped.add(kind); },
    undrop(kind) { dropped.delete(kind); },
    refuse(kind, status, n = 1, extra = null) {
      for (let i = 0; i < n; i++) (refusals[kind] = refusals[kind] || []).push({ status, extra });
    },
    grow(n) { world.hops += n; },
    count(kind) { return requests.filter((r) => r.kind === kind).length; }
  };
}

/** Adds the fake editor to `page` (after the fake plug-in host, before navigating). */
async function installProgrammeEditor(page, world) {
  // The statistics payload is the unit tests' valid one, without its envelope.
  const { kind, requestId, status, ...statisticsTemplate } = statisticsOk({ kind: 'x', requestId: '0', clockEpoch: '0' });
  await page.addInitScript(editorScript, Object.assign({ statisticsTemplate }, world || {}));
}

module.exports = { installProgrammeEditor, editorScript };
