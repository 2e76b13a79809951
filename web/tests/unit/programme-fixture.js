'use strict';
// A fake plug-in web-view backend for the programme client, plus valid replies to script it with.
// The backend records every emitted request; `answer(request)` (when set) returns the reply, which
// is delivered asynchronously like the editor's "programmeReply" event.

function fakeBackend(answer) {
  let listener = null;
  const backend = {
    sent: [],
    answer: answer || null,
    failEmit: false,
    emitEvent(name, payload) {
      if (backend.failEmit) throw new Error('web view gone');
      const copy = JSON.parse(JSON.stringify(payload));
      backend.sent.push({ name, payload: copy });
      if (backend.answer) {
        setImmediate(() => {
          const reply = backend.answer(copy);
          if (reply) backend.reply(reply);
        });
      }
    },
    addEventListener(name, fn) {
      if (name === 'programmeReply') listener = fn;
      return [name, 1];
    },
    reply(value) {
      listener(value);
    }
  };
  return backend;
}

const SOURCE = 'kirvo:plugin:1';
const INDEX = Object.freeze({ sourceId: SOURCE, archiveEpoch: '4', liveGeneration: '9' });
const SEGMENT = Object.freeze({ sourceId: SOURCE, generation: '2', revision: '11', selectionRevision: '3' });
const SNAPSHOT = Object.freeze({ sourceId: SOURCE, snapshotId: '5', archiveEpoch: '4', liveGeneration: '9', revision: '20', selectionRevision: '6' });
const PINS = Object.freeze({ sourceId: SOURCE, archiveEpoch: '4', liveGeneration: '9', ingesterFloor: '20', selectionExact: '6' });
const WINDOW = Object.freeze({ firstFrame: '100', endFrame: '400', base: 25, pulldown: false, drop: false });

function summary() {
  return {
    seconds: 12.5, measuredHops: '125', g10: -23, g8: -22.5, leq: -21, lra: 4, lraLow: -27, lraHigh: -23,
    mMax: -14, sMax: -18, tpMaxDb: null, rms: 0.05,
    distribution: { lo: -70, step: 0.5, m: new Array(160).fill(0), s: new Array(160).fill(1) }
  };
}

/** Echo of a request's kind, id and identity, with status ok. */
function echo(request, extra) {
  const out = { kind: request.kind, requestId: request.requestId, status: 'ok' };
  for (const key of ['sourceId', 'archiveEpoch', 'liveGeneration', 'generation', 'revision', 'selectionRevision']) {
    if (key in request) out[key] = request[key];
  }
  return Object.assign(out, extra || {});
}

function healCommitted(request, extra) {
  const restriction = { active: true, firstFrame: request.firstFrame, endFrame: request.endFrame, erasedRanges: '0', base: request.base, pulldown: request.pulldown, drop: request.drop };
  if (request.nativeClock) restriction.nativeClock = true;
  return echo(request, Object.assign({
    scope: 'live-generation', ingesterFloor: request.ingesterFloor, selectionExact: request.selectionExact,
    committed: true, exec: 'executed', ingesterRevision: '21', selectionRevision: '7', payload: 'summary',
    healAttempted: true, healCommitted: true, planStatus: 'Ok', restoreResult: 'ok', restriction, summary: summary()
  }, extra || {}));
}

function segments(from, count, sourceId = SOURCE) {
  return Array.from({ length: count }, (_, i) => ({
    sourceId, generation: String(from + i + 1), revision: '3', selectionRevision: '1',
    captureWholeSeconds: '10', captureFirst: '0', captureLast: '480000'
  }));
}

/** An index answerer over `all` segments (optionally changing the reply per page). */
function indexAnswer(all, tweak) {
  return (request) => {
    const page = all.slice(request.offset, request.offset + request.limit);
    const reply = Object.assign(echo(request), { total: all.length, segments: page }, INDEX);
    return tweak ? tweak(reply, request) : reply;
  };
}

function plainRmsOk(request, extra) {
  const out = echo(request, {
    scope: request.kind, clockEpoch: request.clockEpoch, clockEpochKnown: true, clockEpochUsed: request.clockEpoch,
    sourceSequence: '40', sourceCaptureEnd: '192000', valid: true, db: -20.5
  });
  if (request.kind === 'current-plain-rms') {
    for (const k of ['snapshotId', 'prefixRevision', 'prefixSelectionRevision', 'selectionPin']) out[k] = request[k];
    out.actualSelectionRevision = request.selectionPin;
  }
  return Object.assign(out, extra || {});
}

function clockOk(request, extra) {
  const cells = Array.from({ length: 600 }, (_, c) => (c < 5 ? { expected: 1, observed: 1, value: -20 } : { expected: 0, observed: 0, value: null }));
  const out = echo(request, {
    scope: 'transport-candidates', total: '5', displayCounter: '5', lastSequence: '9', group: 1, writeIndex: 5, partial: 0, cells
  });
  for (const k of ['snapshotId', 'prefixRevision', 'prefixSelectionRevision', 'selectionPin', 'clockEpoch', 'afterCounter', 'revolution', 'curve']) {
    if (k in request) out[k] = request[k];
  }
  return Object.assign(out, extra || {});
}

function statisticsOk(request, extra) {
  return echo(request, Object.assign({
    scope: 'archived-computed-ms-history', clockEpoch: request.clockEpoch, clockEpochKnown: true, clockEpochUsed: request.clockEpoch,
    sourceSequence: '100', sourceDisplayCounter: '50', mappedSequence: '100', mappedDisplayCounter: '50',
    editSelectionRevision: '0', dropped: '0', evicted: '0', integratedAbsoluteCount: '40', integratedGatedCount: '30',
    lraGatedCount: '10', sourceCaptureEnd: '480000', mappedCaptureEnd: '480000',
    shortTermDistribution: new Array(121).fill(0).map((_, i) => (i === 50 ? 40 : 0)),
    integrated: -23, integratedValid: true, lra: 5, lraValid: true, lraLow: -28, lraHigh: -23,
    mMax: -15, mMaxValid: true, sMax: -18, sMaxValid: true, truePeakHistoryComplete: true, tpMaxValid: true, tpMaxDb: -1,
    rawStatistics: { status: 'empty' }, plainRms: { status: 'empty' }
  }, extra || {}));
}

function endpointRows(offset, count) {
  return Array.from({ length: count }, (_, i) => ({
    ordinal: String(offset + i + 1), epoch: '1', sequence: String(offset + i + 1),
    captureBegin: String((offset + i) * 4800), captureEnd: String((offset + i + 1) * 4800),
    mEndpoint: -20, hasM: true, sEndpoint: -21, hasS: true, tpMaxDb: null, hasTp: false, rmsDb: -30, hasRms: true,
    hasRun: true, hasHold: false, gap: false, deleted: false, inputIncomplete: false, tpZero: false
  }));
}

function endpointsOk(request, total, extra) {
  const offset = Number(request.offset);
  const count = Math.max(0, Math.min(Number(request.limit), total - offset));
  const header = { totalHops: String(total), firstCapture: '0', lastCapture: String(total * 4800), sampleRate: 48000, actualStep: 4800 };
  const basis = Object.assign({}, header, {
    revision: request.revision, selectionRevision: request.selectionRevision, nextExpectedOrdinal: String(total + 1),
    lastHopOrdinal: String(total), oldestOrdinal: '1', hopsRetained: String(total), hopsEvicted: '0', hopsDropped: '0',
    mappingsRetained: '1', mappingsEvicted: '0', mappingsDropped: '0', lossesRetained: '0', lossesEvicted: '0',
    boundariesRetained: '0', boundariesEvicted: '0', retainedLowOrdinal: '1',
    hasHops: true, captureBoundsValid: true, lastHopOrdinalValid: true, oldestValid: true, retainedLowValid: true
  });
  return echo(request, Object.assign({
    snapshotId: request.snapshotId, offset: request.offset, limit: request.limit, pageStatus: 0
  }, header, { basis, rows: endpointRows(offset, count) }, extra || {}));
}

module.exports = {
  fakeBackend, echo, healCommitted, segments, indexAnswer, plainRmsOk, clockOk, statisticsOk, endpointsOk, summary,
  SOURCE, INDEX, SEGMENT, SNAPSHOT, PINS, WINDOW
};
