'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('../helpers/load-script.js');
const F = require('./programme-fixture.js');

const sandbox = loadScripts(['core/programme-timecode.js', 'core/programme-bridge.js']);
Object.assign(sandbox, { setTimeout, clearTimeout });
const B = sandbox.KirvoProgrammeBridge;

const clientOver = (answer, options) => {
  const backend = F.fakeBackend(answer);
  return { backend, client: B.create(backend, options) };
};

/** Resolves to the rejection (or fails when the promise resolves). */
async function refusal(promise) {
  try {
    await promise;
  } catch (err) {
    return err;
  }
  assert.fail('expected a rejection');
}

async function rejectsWith(promise, code, extra) {
  const err = await refusal(promise);
  assert.equal(err.message, 'Programme archive: ' + code, err.message);
  assert.equal(err.code, code);
  for (const [k, v] of Object.entries(extra || {})) assert.equal(err[k], v, k);
  return err;
}

test('create needs an emitting and listening backend, a bounded time-out and the timecode rules', () => {
  const alone = loadScripts(['core/programme-bridge.js']);
  assert.throws(() => alone.KirvoProgrammeBridge.create(F.fakeBackend()), { message: 'KirvoProgrammeBridge: KirvoProgrammeTimecode required' });
  for (const backend of [null, {}, { emitEvent() {} }, { addEventListener() {} }]) {
    assert.throws(() => B.create(backend), { message: 'KirvoProgrammeBridge: JUCE backend required' });
  }
  for (const timeoutMs of [0, 60001, 1.5, '100']) {
    assert.throws(() => B.create(F.fakeBackend(), { timeoutMs }), /timeoutMs must be 1\.\.60000/);
  }
});

test('requests carry decimal ids and every 64-bit value as text', async () => {
  const { backend, client } = clientOver();
  const pending = [
    client.index(),
    client.hops(F.SEGMENT, 5, 10),
    client.healLive(F.PINS, F.WINDOW),
    client.healLive(F.PINS, { firstFrame: 0, endFrame: 30, base: 30, pulldown: true, drop: false, nativeClock: true }),
    client.snapshotEndpoints(F.SNAPSHOT, 7, 16),
    client.currentEditedClock(F.SNAPSHOT, { selectionPin: 6, clockEpoch: '3', cutActive: true, afterCounter: '12', revolution: 300, curve: 'm' }),
    client.openLiveSnapshot(F.INDEX)
  ];
  const sent = backend.sent.map((x) => x.payload);
  assert.deepEqual(backend.sent.map((x) => x.name), new Array(7).fill('programme'));
  assert.deepEqual(sent.map((x) => x.requestId), ['1', '2', '3', '4', '5', '6', '7']);
  assert.deepEqual(sent[0], { kind: 'index', offset: 0, limit: 64, requestId: '1' });
  assert.deepEqual(sent[1], { kind: 'hops', sourceId: F.SOURCE, generation: '2', revision: '11', offset: 5, limit: 10, requestId: '2' });
  assert.equal('nativeClock' in sent[2], false);
  assert.deepEqual([sent[3].firstFrame, sent[3].endFrame, sent[3].nativeClock], ['0', '30', true]);
  assert.deepEqual([sent[4].offset, sent[4].limit, sent[4].selectionRevision], ['7', '16', '6']);
  assert.deepEqual(sent[5], {
    kind: 'current-edited-clock', sourceId: F.SOURCE, archiveEpoch: '4', liveGeneration: '9', snapshotId: '5',
    prefixRevision: '20', prefixSelectionRevision: '6', selectionPin: '6', clockEpoch: '3', cutActive: true,
    afterCounter: '12', revolution: '300', curve: 'm', requestId: '6'
  });
  assert.deepEqual([sent[6].ingesterFloor, sent[6].selectionExact], ['0', '0']);
  assert.equal(client.pendingCount, 7);
  client.invalidate();
  assert.equal(client.pendingCount, 0);
  for (const promise of pending) assert.equal((await refusal(promise)).code, 'source-changed');
});

test('bad arguments are refused before anything is sent', async () => {
  const { backend, client } = clientOver();
  const big = 2 ** 53 + 1;
  const cases = [
    [() => client.hops({ ...F.SEGMENT, generation: big }), 'generation must be a decimal string above 2^53'],
    [() => client.hops({ ...F.SEGMENT, generation: -1 }), 'generation must be uint64 decimal'],
    [() => client.hops({ ...F.SEGMENT, generation: '01' }), 'generation must be uint64 decimal'],
    [() => client.hops({ ...F.SEGMENT, revision: '18446744073709551616' }), 'revision must be uint64 decimal'],
    [() => client.hops({ ...F.SEGMENT, generation: '0' }), 'generation must be positive'],
    [() => client.hops({ ...F.SEGMENT, sourceId: '' }), 'sourceId required'],
    [() => client.hops(F.SEGMENT, 0, 257), 'limit must be an integer 1..256'],
    [() => client.index(0, 65), 'limit must be an integer 1..64'],
    [() => client.snapshotOverview({ ...F.SNAPSHOT, snapshotId: '0' }), 'live snapshot identity must be positive'],
    [() => client.healLive(F.PINS, { ...F.WINDOW, endFrame: '100' }), 'invalid HEAL frame window'],
    [() => client.healLive(F.PINS, { ...F.WINDOW, base: 25, drop: true }), 'invalid HEAL frame window'],
    [() => client.healLive(F.PINS, { ...F.WINDOW, base: 25, pulldown: true }), 'invalid HEAL frame window'],
    [() => client.healLive(F.PINS, { ...F.WINDOW, nativeClock: true, base: 30, pulldown: false, endFrame: '10800000' }), 'invalid HEAL frame window'],
    [() => client.healLive(F.PINS, { ...F.WINDOW, drop: 0 }), 'pulldown/drop must be booleans'],
    [() => client.healLive(F.PINS, { ...F.WINDOW, nativeClock: 1 }), 'nativeClock must be a boolean'],
    [() => client.healLive(F.PINS), 'window required'],
    [() => client.clearHealLive({ ...F.PINS, ingesterFloor: '0' }), 'ingesterFloor must be positive'],
    [() => client.currentClock(F.SNAPSHOT, { selectionPin: 6, clockEpoch: '1', revolution: 120 }), 'Invalid Clock curve or revolution'],
    [() => client.currentClock(F.SNAPSHOT, { selectionPin: 6, clockEpoch: '1', curve: 'i' }), 'Invalid Clock curve or revolution'],
    [() => client.currentEditedClock(F.SNAPSHOT, { selectionPin: 6, clockEpoch: '1', afterCounter: '5' }), 'Invalid edited Clock cut, curve or revolution'],
    [() => client.archivedClock(F.SEGMENT, { archiveEpoch: '4', clockEpoch: '1', afterCounter: '5', cutActive: false }), 'Invalid archived Clock cut, curve or revolution'],
    [() => client.archivedClock(F.SEGMENT, { archiveEpoch: '4', clockEpoch: '1', cutActive: 'yes' }), 'Clock cutActive must be boolean']
  ];
  for (const [call, message] of cases) {
    const err = await refusal(call());
    assert.equal(err.message, 'KirvoProgrammeBridge: ' + message);
  }
  assert.deepEqual(backend.sent, []);
  // The same window is accepted at its boundary: 100 hours of native frames less one.
  const ok = client.healLive(F.PINS, { ...F.WINDOW, nativeClock: true, base: 30, pulldown: false, firstFrame: '0', endFrame: '10799999' });
  assert.equal(backend.sent.length, 1);
  client.invalidate();
  await refusal(ok);
});

test('replies of an earlier epoch are ignored, even with a matching id', async () => {
  const { backend, client } = clientOver();
  const first = client.index();
  const heal = client.healLive(F.PINS, F.WINDOW);
  const staleIndex = backend.sent[0].payload;
  client.invalidate();
  await rejectsWith(first, 'source-changed');
  assert.equal('committed' in (await refusal(first)), false);
  await rejectsWith(heal, 'source-changed', { committed: null });
  const second = client.index();
  let settled = false;
  second.then(() => { settled = true; }, () => { settled = true; });
  backend.reply(F.indexAnswer(F.segments(0, 1))(staleIndex));
  await new Promise(setImmediate);
  assert.equal(settled, false);
  assert.equal(client.pendingCount, 1);
  backend.reply(F.indexAnswer(F.segments(0, 1))(backend.sent[2].payload));
  assert.equal((await second).segments.length, 1);
});

test('time-outs and emit failures: mutations say the outcome is unknown, reads carry no committed', async () => {
  const { backend, client } = clientOver(null, { timeoutMs: 5 });
  const read = await rejectsWith(client.summary(F.SEGMENT), 'timeout');
  assert.equal('committed' in read, false);
  await rejectsWith(client.healLive(F.PINS, F.WINDOW), 'timeout', { committed: null });
  await rejectsWith(client.clearHealLive(F.PINS), 'timeout', { committed: null });
  backend.failEmit = true;
  await rejectsWith(client.healLive(F.PINS, F.WINDOW), 'emit-failed', { committed: null });
  assert.equal(client.pendingCount, 0);
});

test('heal and clear replies: committed, refused and unknown outcomes', async () => {
  const native = { firstFrame: '300', endFrame: '600', base: 30, pulldown: true, drop: false, nativeClock: true };
  const fps = Math.fround(30 / 1.001);
  const cases = [
    ['ok', F.WINDOW, (r) => F.healCommitted(r), null],
    ['ok native', native, (r) => F.healCommitted(r, { clockWindow: { firstSeconds: 300 / fps, lastSeconds: 600 / fps, firstClamped: false, lastClamped: false } }), null],
    ['no healCommitted', F.WINDOW, (r) => { const x = F.healCommitted(r); delete x.healCommitted; return x; }, ['invalid-reply', null]],
    ['restriction differs', F.WINDOW, (r) => F.healCommitted(r, { restriction: { ...F.healCommitted(r).restriction, endFrame: '401' } }), ['invalid-reply', null]],
    ['floor not reached', F.WINDOW, (r) => F.healCommitted(r, { ingesterRevision: '19' }), ['invalid-reply', null]],
    ['bad summary', F.WINDOW, (r) => F.healCommitted(r, { summary: { ...F.summary(), rms: -1 } }), ['invalid-reply', null]],
    ['pins not echoed', F.WINDOW, (r) => F.healCommitted(r, { selectionExact: '7' }), ['invalid-reply', null]],
    ['other generation', F.WINDOW, (r) => F.healCommitted(r, { liveGeneration: '10' }), ['identity-mismatch', null]],
    ['native window off', native, (r) => F.healCommitted(r, { clockWindow: { firstSeconds: 300 / fps, lastSeconds: 601 / fps, firstClamped: false, lastClamped: false } }), ['invalid-clock-window', null]],
    ['native window missing', native, (r) => F.healCommitted(r), ['invalid-clock-window', null]],
    ['refused with verdict', F.WINDOW, (r) => F.echo(r, { status: 'refused', scope: 'live-generation', committed: false, planStatus: 'NoOverlap', ingesterFloor: r.ingesterFloor, selectionExact: r.selectionExact }), ['refused', false, 'NoOverlap']],
    ['refused, unknown verdict dropped', F.WINDOW, (r) => F.echo(r, { status: 'stale', scope: 'live-generation', committed: false, planStatus: 'Maybe', ingesterFloor: r.ingesterFloor, selectionExact: r.selectionExact }), ['stale', false, undefined]],
    ['bad-argument need not echo pins', F.WINDOW, (r) => F.echo(r, { status: 'bad-argument', scope: 'live-generation', committed: false }), ['bad-argument', false]],
    ['false with ok', F.WINDOW, (r) => F.healCommitted(r, { committed: false }), ['invalid-reply', null]],
    ['committed null', F.WINDOW, (r) => F.echo(r, { status: 'busy', scope: 'live-generation', committed: null, ingesterFloor: r.ingesterFloor, selectionExact: r.selectionExact }), ['busy', null]],
    ['committed missing, ok', F.WINDOW, (r) => { const x = F.healCommitted(r); delete x.committed; return x; }, ['unknown', null]],
    ['wrong scope', F.WINDOW, (r) => F.healCommitted(r, { scope: 'live-prefix' }), ['invalid-reply', null]]
  ];
  for (const [name, window, answer, expected] of cases) {
    const { client } = clientOver(answer);
    const promise = client.healLive(F.PINS, window);
    if (!expected) {
      const reply = await promise;
      assert.equal(reply.committed, true, name);
      assert.ok(Object.isFrozen(reply.summary.distribution.m), name);
      continue;
    }
    const err = await rejectsWith(promise, expected[0], { committed: expected[1] });
    if (expected.length > 2) assert.equal(err.planStatus, expected[2], name);
  }
  const clear = (r) => F.echo(r, {
    scope: 'live-generation', ingesterFloor: r.ingesterFloor, selectionExact: r.selectionExact, committed: true,
    exec: 'executed', ingesterRevision: '22', selectionRevision: '8', payload: 'selection', selResult: 'ok',
    restriction: { active: false, firstFrame: '0', endFrame: '0', erasedRanges: '0', base: 0, pulldown: false, drop: false }
  });
  assert.equal((await clientOver(clear).client.clearHealLive(F.PINS)).committed, true);
  const stillActive = (r) => { const x = clear(r); x.restriction = F.healCommitted({ ...r, ...F.WINDOW }).restriction; return x; };
  await rejectsWith(clientOver(stillActive).client.clearHealLive(F.PINS), 'invalid-reply', { committed: null });
});

test('a reply that cannot even be read rejects instead of leaving the request pending', async () => {
  const { client } = clientOver((r) => Object.defineProperty(F.echo(r, { total: 1, ...F.INDEX }), 'segments', { enumerable: true, get() { throw new Error('torn'); } }));
  await rejectsWith(client.index(), 'invalid-reply');
  assert.equal(client.pendingCount, 0);
});

test('allIndex pages through the index and refuses a changing or oversized one', async () => {
  const all = F.segments(0, 130);
  const { backend, client } = clientOver(F.indexAnswer(all));
  const index = await client.allIndex();
  assert.equal(index.segments.length, 130);
  assert.deepEqual(backend.sent.map((x) => x.payload.offset), [0, 64, 128]);
  assert.equal(index.segments[129].generation, '130');
  assert.ok(Object.isFrozen(index.segments));

  await rejectsWith(clientOver(F.indexAnswer(F.segments(0, 8193))).client.allIndex(), 'index-too-large');
  assert.equal((await clientOver(F.indexAnswer(F.segments(0, 8192))).client.allIndex()).segments.length, 8192);
  const growing = F.indexAnswer(all, (reply, request) => (request.offset > 0 ? { ...reply, total: 131 } : reply));
  await rejectsWith(clientOver(growing).client.allIndex(), 'index-changed');
  const otherEpoch = F.indexAnswer(all, (reply, request) => (request.offset > 0 ? { ...reply, archiveEpoch: '5' } : reply));
  await rejectsWith(clientOver(otherEpoch).client.allIndex(), 'index-changed');
  const empty = F.indexAnswer(all, (reply, request) => (request.offset > 64 ? { ...reply, segments: [] } : reply));
  await rejectsWith(clientOver(empty).client.allIndex(), 'index-changed');
  const swapped = all.slice();
  [swapped[70], swapped[71]] = [swapped[71], swapped[70]];
  await rejectsWith(clientOver(F.indexAnswer(swapped)).client.allIndex(), 'index-order');
  const mixed = F.indexAnswer(all, (reply) => ({ ...reply, segments: reply.segments.map((s, i) => (i === 3 ? { ...s, sourceId: 'other' } : s)) }));
  await rejectsWith(clientOver(mixed).client.allIndex(), 'mixed-source');
});

test('endpoint pages: out-of-range answers and malformed pages', async () => {
  const request = (client, offset) => client.snapshotEndpoints(F.SNAPSHOT, offset, 4);
  const ok = await request(clientOver((r) => F.endpointsOk(r, 6)).client, 4);
  assert.equal(ok.rows.length, 2);
  const cases = [
    ['status 2, total 0', 0, (r) => F.endpointsOk(r, 0, { pageStatus: 2, rows: [], totalHops: '0', firstCapture: '0', lastCapture: '0' }), 'invalid-reply'],
    ['status 2, offset past total', 7, (r) => ({ ...F.endpointsOk(r, 6), pageStatus: 2, rows: [] }), 'offset-out-of-range'],
    ['status 3', 0, (r) => ({ ...F.endpointsOk(r, 6), pageStatus: 3, rows: [] }), 'limit-out-of-range'],
    ['status 3 with rows', 0, (r) => ({ ...F.endpointsOk(r, 6), pageStatus: 3 }), 'invalid-reply'],
    ['short page', 0, (r) => { const x = F.endpointsOk(r, 6); x.rows.pop(); return x; }, 'invalid-reply'],
    ['ordinal repeats', 0, (r) => { const x = F.endpointsOk(r, 6); x.rows[1].ordinal = x.rows[0].ordinal; return x; }, 'invalid-reply'],
    ['value without flag', 0, (r) => { const x = F.endpointsOk(r, 6); x.rows[0].tpMaxDb = -3; return x; }, 'invalid-reply'],
    ['tpZero with rms', 0, (r) => { const x = F.endpointsOk(r, 6); x.rows[0].tpZero = true; return x; }, 'invalid-reply'],
    ['basis rate differs', 0, (r) => { const x = F.endpointsOk(r, 6); x.basis.sampleRate = 44100; return x; }, 'invalid-reply'],
    ['refusal with rows', 0, (r) => ({ ...F.endpointsOk(r, 6), status: 'busy' }), 'invalid-reply'],
    ['refusal', 0, (r) => ({ ...F.echo(r), snapshotId: r.snapshotId, offset: r.offset, limit: r.limit, status: 'busy' }), 'busy'],
    ['offset not echoed', 0, (r) => ({ ...F.endpointsOk(r, 6), offset: '1' }), 'invalid-reply'],
    ['status word, total 0', 0, (r) => F.endpointsOk(r, 0, { status: 'offset-out-of-range', pageStatus: 2, rows: [], totalHops: '0', firstCapture: '0', lastCapture: '0' }), 'invalid-reply'],
    ['status word disagrees', 7, (r) => ({ ...F.endpointsOk(r, 6), status: 'limit-out-of-range', pageStatus: 2, rows: [] }), 'invalid-reply']
  ];
  for (const [name, offset, answer, code] of cases) {
    const err = await refusal(request(clientOver(answer).client, offset));
    assert.equal(err.code, code, name);
  }

  // The current worker's page beyond the held copy carries the same page inside.
  const current = (total, patch) => (r) => {
    const inner = F.endpointsOk({ ...r, offset: r.offsetHops, limit: r.limitHops, revision: '21', selectionRevision: '6' }, total);
    const x = F.echo(r, {
      ...pick(r), offsetHops: r.offsetHops, limitHops: r.limitHops, actualPageRevision: '21', actualSelectionRevision: '6',
      actualEndpointPage: { basisChanged: false, pageStatus: inner.pageStatus, totalHops: inner.totalHops, firstCapture: inner.firstCapture,
        lastCapture: inner.lastCapture, sampleRate: inner.sampleRate, actualStep: inner.actualStep, rows: inner.rows },
      actualBasis: inner.basis
    });
    if (patch) patch(x);
    return x;
  };
  const page = (answer) => clientOver(answer).client.endpointsPage(F.SNAPSHOT, { selectionPin: '6', offsetHops: '2', limitHops: '3' });
  assert.equal((await page(current(6))).actualEndpointPage.rows.length, 3);
  const currentCases = [
    ['basis changed', (x) => { x.actualEndpointPage.basisChanged = true; }, 'invalid-reply'],
    ['page revision behind the held copy', (x) => { x.actualPageRevision = '19'; }, 'invalid-reply'],
    ['selection not the pin', (x) => { x.actualSelectionRevision = '5'; }, 'invalid-reply'],
    ['status 2 with total 0', (x) => { Object.assign(x.actualEndpointPage, { pageStatus: 2, rows: [], totalHops: '0', firstCapture: '0', lastCapture: '0' }); Object.assign(x.actualBasis, { totalHops: '0', hopsRetained: '0', firstCapture: '0', lastCapture: '0' }); }, 'invalid-reply'],
    ['refusal with a page', (x) => { x.status = 'busy'; }, 'invalid-reply']
  ];
  for (const [name, patch, code] of currentCases) assert.equal((await refusal(page(current(6, patch)))).code, code, name);
  await rejectsWith(page(current(1, (x) => { Object.assign(x.actualEndpointPage, { pageStatus: 2, rows: [] }); })), 'offset-out-of-range');
});

test('plain RMS and clock reads: the clock-epoch pair and the refusal words', async () => {
  const read = (answer, kind = 'archived') => {
    const { client } = clientOver(answer);
    return kind === 'archived'
      ? client.archivedPlainRms(F.SEGMENT, { archiveEpoch: '4', clockEpoch: '7' })
      : client.currentPlainRms(F.SNAPSHOT, { selectionPin: '6', clockEpoch: '7' });
  };
  const refuse = (r, status, pair) => ({ ...F.echo(r), scope: r.kind, clockEpoch: r.clockEpoch, status, ...pair });
  assert.equal((await read((r) => F.plainRmsOk(r))).db, -20.5);
  assert.equal((await read((r) => F.plainRmsOk(r), 'current')).actualSelectionRevision, '6');
  const cases = [
    ['stale epoch, used = requested', (r) => refuse(r, 'stale-clock-epoch', { clockEpochKnown: true, clockEpochUsed: '7' }), 'invalid-reply'],
    ['stale epoch without pair', (r) => refuse(r, 'stale-clock-epoch', {}), 'invalid-reply'],
    ['half a pair', (r) => refuse(r, 'busy', { clockEpochKnown: false }), 'invalid-reply'],
    ['unknown epoch with a used one', (r) => refuse(r, 'empty-clock', { clockEpochKnown: false, clockEpochUsed: '7' }), 'invalid-reply'],
    ['refusal with a value', (r) => refuse(r, 'empty-clock', { db: -20 }), 'invalid-reply'],
    ['current word on an archived read', (r) => refuse(r, 'not-running', {}), 'invalid-reply'],
    ['not-found', (r) => refuse(r, 'not-found', {}), 'not-found'],
    ['extra key', (r) => F.plainRmsOk(r, { extra: 1 }), 'invalid-reply'],
    ['db at the floor', (r) => F.plainRmsOk(r, { db: -143 }), 'invalid-reply'],
    ['invalid with a db', (r) => F.plainRmsOk(r, { valid: false }), 'invalid-reply'],
    ['capture before sequence', (r) => F.plainRmsOk(r, { sourceCaptureEnd: '39' }), 'invalid-reply'],
    ['other clock epoch', (r) => F.plainRmsOk(r, { clockEpoch: '8' }), 'invalid-reply'],
    ['other revision', (r) => F.plainRmsOk(r, { revision: '12' }), 'identity-mismatch']
  ];
  for (const [name, answer, code] of cases) assert.equal((await refusal(read(answer))).code, code, name);
  const stale = await rejectsWith(read((r) => refuse(r, 'stale-clock-epoch', { clockEpochKnown: true, clockEpochUsed: '8' })), 'stale-clock-epoch');
  assert.deepEqual([stale.clockEpochKnown, stale.clockEpochUsed, 'committed' in stale], [true, '8', false]);
  const notCurrent = await rejectsWith(read((r) => ({ ...refuse(r, 'not-running', {}), ...pick(r) }), 'current'), 'not-running');
  assert.equal(notCurrent.clockEpochKnown, undefined);

  const clock = (answer) => clientOver(answer).client.currentClock(F.SNAPSHOT, { selectionPin: '6', clockEpoch: '7' });
  assert.equal((await clock((r) => F.clockOk(r))).cells.length, 600);
  const clockCases = [
    ['total off', (r) => F.clockOk(r, { displayCounter: '6' })],
    ['write index off', (r) => F.clockOk(r, { writeIndex: 4 })],
    ['transport clock interpolates', (r) => { const x = F.clockOk(r); x.cells[0] = { expected: 1, observed: 0, interpolated: 1, value: -20 }; return x; }],
    ['unexpected cell', (r) => { const x = F.clockOk(r); x.cells[9] = { expected: 1, observed: 0, value: null }; return x; }],
    ['value without observation', (r) => { const x = F.clockOk(r); x.cells[0] = { expected: 1, observed: 0, value: -20 }; return x; }],
    ['observed value not a number', (r) => { const x = F.clockOk(r); x.cells[0] = { expected: 1, observed: 1, value: '-20' }; return x; }],
    ['curve not echoed', (r) => F.clockOk(r, { curve: 'm' })]
  ];
  for (const [name, answer] of clockCases) assert.equal((await refusal(clock(answer))).code, 'invalid-reply', name);
});

function pick(r) {
  const out = {};
  for (const k of ['snapshotId', 'prefixRevision', 'prefixSelectionRevision', 'selectionPin']) out[k] = r[k];
  return out;
}

test('a table of malformed replies per scope', async () => {
  const stats = (answer) => clientOver(answer).client.archivedHistoryStatistics(F.SEGMENT, { archiveEpoch: '4', clockEpoch: '7' });
  assert.equal((await stats((r) => F.statisticsOk(r))).integrated, -23);
  const statCases = [
    ['display above sequence', { sourceDisplayCounter: '101', mappedDisplayCounter: '101' }],
    ['integrated valid without gated counts', { integratedGatedCount: '0' }],
    ['lra not high - low', { lra: 6 }],
    ['true peak valid with an incomplete history', { truePeakHistoryComplete: false }],
    ['distribution too full', { shortTermDistribution: new Array(121).fill(8000) }],
    ['edit revision above the pin', { editSelectionRevision: '4' }],
    ['mapped capture differs while mapped = sequence', { mappedCaptureEnd: '470000' }],
    ['raw statistics with extra fields', { rawStatistics: { status: 'empty', age: 1 } }],
    ['plain RMS of another sequence', { plainRms: { status: 'ok', clockEpoch: '7', sourceSequence: '99', sourceCaptureEnd: '480000', valid: false, db: null } }]
  ];
  for (const [name, patch] of statCases) assert.equal((await refusal(stats((r) => F.statisticsOk(r, patch)))).code, 'invalid-reply', name);

  const row = { captureBegin: '0', captureEnd: '48000', firstOrdinal: '1', lastOrdinal: '10', hostSampleBegin: '96000', playing: true, gap: false, frameRateBase: 25, frameRatePulldown: false, frameRateDrop: false, boundary: 0, editOriginSeconds: 0 };
  const transport = (rows) => clientOver((r) => F.echo(r, { rows })).client.transport(F.SEGMENT, 0, 4);
  assert.equal((await transport([row, { ...row, captureBegin: '48000', captureEnd: '96000', firstOrdinal: '11', lastOrdinal: '20', hostSampleBegin: null }])).rows.length, 2);
  const transportCases = [
    ['overlap', [row, { ...row, firstOrdinal: '11', lastOrdinal: '20' }]],
    ['ordinals repeat', [row, { ...row, captureBegin: '48000', captureEnd: '96000' }]],
    ['end before begin', [{ ...row, captureEnd: '-1' }]],
    ['origin missing', [(() => { const x = { ...row }; delete x.editOriginSeconds; return x; })()]],
    ['host sample as number', [{ ...row, hostSampleBegin: 96000 }]],
    ['over the limit', new Array(5).fill(0).map((_, i) => ({ ...row, captureBegin: String(i * 48000), captureEnd: String((i + 1) * 48000), firstOrdinal: String(i * 10 + 1), lastOrdinal: String(i * 10 + 10) }))]
  ];
  for (const [name, rows] of transportCases) assert.equal((await refusal(transport(rows))).code, 'invalid-transport', name);

  const live = (patch) => clientOver((r) => F.echo(r, { ...liveSnapshot(r), ...patch })).client.openLiveSnapshot(F.INDEX, { ingesterFloor: '20', selectionExact: '6' });
  assert.equal((await live({})).snapshotId, '5');
  const liveCases = [
    ['below the floor', { revision: '19' }, 'stale'],
    ['other selection', { selectionRevision: '7' }, 'stale'],
    ['producer tail claimed', { producerTailComplete: true }, 'invalid-reply'],
    ['hops without bounds', { captureLast: '0' }, 'invalid-reply'],
    ['restriction not zero', { restriction: { active: false, firstFrame: '1', endFrame: '0', erasedRanges: '0', base: 0, pulldown: false, drop: false } }, 'invalid-reply'],
    ['erased ranges not a count', { restriction: { active: false, firstFrame: '0', endFrame: '0', erasedRanges: [], base: 0, pulldown: false, drop: false } }, 'invalid-reply'],
    ['snapshot id zero', { snapshotId: '0' }, 'invalid-reply']
  ];
  for (const [name, patch, code] of liveCases) assert.equal((await refusal(live(patch))).code, code, name);

  const summaryCases = [
    ['summary', { summary: { ...F.summary(), distribution: { lo: -70, step: 0.5, m: [], s: [] } } }, 'invalid-summary'],
    ['summary', { summary: { ...F.summary(), measuredHops: 125 } }, 'invalid-summary'],
    ['summary', { kind: 'selection' }, 'identity-mismatch'],
    ['summary', { sourceId: 'other' }, 'identity-mismatch'],
    ['summary', { status: 'faulted' }, 'faulted']
  ];
  for (const [method, patch, code] of summaryCases) {
    const err = await refusal(clientOver((r) => F.echo(r, { summary: F.summary(), ...patch })).client[method](F.SEGMENT));
    assert.equal(err.code, code, JSON.stringify(patch).slice(0, 40));
  }
  const livePatch = { summary: F.summary(), ingesterRevision: 21 };
  assert.equal((await refusal(clientOver((r) => F.echo(r, livePatch)).client.sessionSummaryLive(F.INDEX))).code, 'invalid-summary');

  const overviewRows = (offset, n) => Array.from({ length: n }, (_, i) => ({ second: String(offset + i), mMax: -20, sMax: null, tpMaxDb: null, rmsDb: -40, hasRun: true, hasHold: false, gap: false, deleted: false, inputIncomplete: false }));
  const overview = (patch) => clientOver((r) => F.echo(r, { snapshotId: r.snapshotId, pageStatus: 0, totalSeconds: '20', firstCapture: '0', lastCapture: '960000', rows: overviewRows(4, 2), ...patch }))
    .client.snapshotOverview(F.SNAPSHOT, 4, 2);
  assert.equal((await overview({})).rows[1].second, '5');
  const overviewCases = [
    ['seconds not from the offset', { rows: overviewRows(3, 2) }],
    ['more rows than asked', { rows: overviewRows(4, 3) }],
    ['empty page with rows', { pageStatus: 1 }],
    ['page status 2', { pageStatus: 2 }],
    ['snapshot not echoed', { snapshotId: '6' }],
    ['value not a number', { rows: [{ ...overviewRows(4, 1)[0], rmsDb: '-40' }] }],
    ['second a number', { rows: [{ ...overviewRows(4, 1)[0], second: 4 }] }]
  ];
  for (const [name, patch] of overviewCases) assert.equal((await refusal(overview(patch))).code, 'invalid-reply', name);

  const timeline = (patch) => clientOver((r) => timelineOk(r, patch)).client.timelinePage(F.SNAPSHOT, { selectionPin: '6', offsetSeconds: '10', limitSeconds: '3' });
  assert.equal((await timeline({})).rows[2].second, '12');
  const timelineCases = [
    ['rows not consecutive', (x) => { x.rows[1].second = '12'; }],
    ['page revision behind', (x) => { x.actualPageRevision = '19'; }],
    ['selection not the pin', (x) => { x.actualSelectionRevision = '7'; }],
    ['basis bounds differ', (x) => { x.basis.lastCapture = '1'; }],
    ['more rows than remain', (x) => { x.totalSeconds = '11'; x.basis.totalSeconds = '11'; }],
    ['prefix key not echoed', (x) => { x.prefixRevision = '21'; }]
  ];
  for (const [name, patch] of timelineCases) assert.equal((await refusal(timeline(patch))).code, 'invalid-reply', name);
});

function liveSnapshot(r) {
  return {
    scope: 'live-prefix', ingesterFloor: r.ingesterFloor, selectionExact: r.selectionExact, snapshotId: '5', revision: '20',
    selectionRevision: '6', nextOrdinal: '101', retainedHops: '100', captureWholeSeconds: '10', transportSpans: '1',
    faultOrdinal: '0', evictedHops: '0', droppedHops: '0', droppedMappings: '0', oldestRetainedOrdinal: '1', acceptedSlots: '0',
    evictedThroughValid: false, oldestRetainedValid: true, truncated: false, complete: true, hasHops: true, livePrefix: true,
    transportIncomplete: false, compacted: false, faulted: false, unflushedLoss: false, producerTailComplete: false,
    captureFrontierExact: false, sampleRate: 48000, captureFirst: '0', captureLast: '480000',
    restriction: { active: false, firstFrame: '0', endFrame: '0', erasedRanges: '0', base: 0, pulldown: false, drop: false }
  };
}

function timelineOk(r, patch) {
  const flags = { hasM: true, hasS: true, hasTp: false, hasRms: true, hasRun: true, hasHold: false, gap: false, deleted: false, inputIncomplete: false };
  const basis = {
    hasHops: true, oldestValid: true, retainedLowValid: true, lastHopOrdinalValid: true, totalSeconds: '20', firstCapture: '0',
    lastCapture: '960000', sampleRate: 48000
  };
  for (const k of ['hopsRetained', 'hopsEvicted', 'hopsDropped', 'mappingsRetained', 'mappingsEvicted', 'mappingsDropped', 'lossesRetained',
    'lossesEvicted', 'boundariesRetained', 'boundariesEvicted', 'oldestOrdinal', 'retainedLowOrdinal', 'nextExpectedOrdinal', 'lastHopOrdinal']) basis[k] = '1';
  const x = F.echo(r, {
    ...pick(r), offsetSeconds: r.offsetSeconds, limitSeconds: r.limitSeconds, actualPageRevision: '20', actualSelectionRevision: '6',
    totalSeconds: '20', firstCapture: '0', lastCapture: '960000', sampleRate: 48000, basis,
    rows: ['10', '11', '12'].map((second) => ({ second, mMax: -20, sMax: -22, tpMaxDb: null, rmsDb: -30, rawPowerSum: 1, rawPowerDenominator: 2, ...flags }))
  });
  patch = patch || {};
  if (typeof patch === 'function') patch(x);
  return x;
}

test('capturePlainRms keeps only a consistent push of the current archive', () => {
  const identity = { sourceId: F.SOURCE, archiveEpoch: '4', liveGeneration: '9' };
  const good = { kind: 'capture-plain-rms', sourceId: F.SOURCE, archiveEpoch: '4', liveGeneration: '9', clockEpoch: '2', sourceCaptureEnd: '4800', recorded: true, valid: true, db: -18 };
  assert.deepEqual({ ...B.capturePlainRms(good, identity) }, good);
  assert.ok(Object.isFrozen(B.capturePlainRms(good, identity)));
  const bad = [
    { kind: 'plain-rms' }, { extra: 1 }, { liveGeneration: '0' }, { sourceCaptureEnd: '-1' }, { sourceCaptureEnd: '0' },
    { recorded: false }, { valid: false }, { db: -143 }, { archiveEpoch: '5' }, { sourceId: 'other' }, { archiveEpoch: 4 }
  ];
  for (const patch of bad) assert.equal(B.capturePlainRms({ ...good, ...patch }, identity), null, JSON.stringify(patch));
  assert.notEqual(B.capturePlainRms({ ...good, recorded: false, valid: false, db: null, sourceCaptureEnd: '0' }, identity), null);
});

test('validNativeClockWindow: exact seconds unless clamped inward', () => {
  const request = { firstFrame: '300', endFrame: '600', base: 30, pulldown: true };
  const fps = Math.fround(30 / 1.001);
  const w = (patch) => ({ firstSeconds: 300 / fps, lastSeconds: 600 / fps, firstClamped: false, lastClamped: false, ...patch });
  const cases = [
    [w({}), true],
    [w({ firstSeconds: 11, firstClamped: true }), true],
    [w({ lastSeconds: 19, lastClamped: true }), true],
    [w({ firstSeconds: 9, firstClamped: true }), false],
    [w({ lastSeconds: 300 / 29.97 }), false],
    [w({ firstSeconds: 25, lastSeconds: 19, firstClamped: true, lastClamped: true }), false],
    [{ ...w({}), extra: 0 }, false],
    [w({ firstClamped: 0 }), false]
  ];
  for (const [value, expected] of cases) assert.equal(B.validNativeClockWindow(value, request), expected, JSON.stringify(value));
});
