'use strict';
// The programme channel of a real processor (kirvo-programme-replies) through the page's own
// client: every request resolves, or rejects with a status word the page knows; no reply is ever
// refused as malformed. Usage: node --test contract.test.js with KIRVO_PROGRAMME_REPLIES set.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const readline = require('node:readline');
const { loadScripts } = require('../../../web/tests/helpers/load-script.js');

const TOOL = process.env.KIRVO_PROGRAMME_REPLIES;
const sandbox = loadScripts(['core/programme-timecode.js', 'core/programme-bridge.js']);
Object.assign(sandbox, { setTimeout, clearTimeout });
const B = sandbox.KirvoProgrammeBridge;

// The status words of the page's reply records, and the refusal of a mutation.
const STATUS_WORDS = new Set(['ok', 'stale', 'busy', 'not-running', 'bad-argument', 'allocation-failed', 'not-found',
  'cancelled', 'faulted', 'closed', 'timeout', 'clock-unavailable', 'empty-clock', 'stale-clock-epoch',
  'unattested-clock', 'incomplete-clock', 'invalid-clock-history', 'future-cut', 'stale-clock-cut', 'counter-overflow',
  'no-edited-clock', 'edited-clock-available', 'page-status', 'query-status', 'refused', 'unknown']);

/** The tool as a page backend: requests and control lines in, reply events out. */
function startTool() {
  const child = spawn(TOOL, [], { stdio: ['pipe', 'pipe', 'inherit'] });
  const listeners = [];
  const controls = [];
  const replies = [];
  readline.createInterface({ input: child.stdout }).on('line', (line) => {
    if (line.startsWith('#')) {
      controls.shift()(line);
      return;
    }
    const reply = JSON.parse(line);
    replies.push(reply);
    for (const fn of listeners) fn(reply);
  });
  const backend = {
    addEventListener(name, fn) {
      assert.equal(name, 'programmeReply');
      listeners.push(fn);
    },
    emitEvent(name, payload) {
      assert.equal(name, 'programme');
      child.stdin.write(JSON.stringify(payload) + '\n');
    }
  };
  return {
    backend,
    replies,
    control: (line) => new Promise((resolve) => {
      controls.push(resolve);
      child.stdin.write(line + '\n');
    }),
    stop: () => new Promise((resolve) => {
      child.on('exit', resolve);
      child.stdin.end();
    })
  };
}

/** Resolves with the value, or with the rejection's code (which must be a status word). */
async function outcome(promise) {
  try {
    return { ok: true, value: await promise };
  } catch (err) {
    assert.ok(err.code !== undefined, 'an argument fault: ' + err.message);
    assert.ok(STATUS_WORDS.has(err.code), 'rejected with ' + err.code);
    return { ok: false, code: err.code };
  }
}

test('the served kinds through the page client', { skip: !TOOL && 'KIRVO_PROGRAMME_REPLIES not set' }, async () => {
  const tool = startTool();
  const client = B.create(tool.backend);
  try {
    await tool.control('hops 40');
    const index = await client.index();
    assert.equal(index.total, 0);
    assert.equal(index.liveGeneration, '1');

    const live = await client.sessionSummaryLive(index);
    assert.equal(live.summary.measuredHops, '40');

    const snapshot = await client.openLiveSnapshot(index, {});
    assert.equal(snapshot.retainedHops, '40');
    const handle = { sourceId: snapshot.sourceId, snapshotId: snapshot.snapshotId, archiveEpoch: snapshot.archiveEpoch,
      liveGeneration: snapshot.liveGeneration, revision: snapshot.revision, selectionRevision: snapshot.selectionRevision };
    const overview = await client.snapshotOverview(handle, 0, 256);
    assert.deepEqual(overview.rows.map((r) => r.second), ['0', '1', '2', '3']);
    await client.snapshotTransport(handle, 0, 256);
    const timeline = await client.timelinePage(handle, { selectionPin: snapshot.selectionRevision });
    assert.deepEqual(timeline.rows.map((r) => r.second), ['0', '1', '2', '3']);
    const endpoints = await client.endpointsPage(handle, { selectionPin: snapshot.selectionRevision, offsetHops: '30' });
    assert.equal(endpoints.actualEndpointPage.rows.length, 10);
    const rms = await client.currentPlainRms(handle, { selectionPin: snapshot.selectionRevision, clockEpoch: '1' });
    assert.equal(rms.sourceSequence, '40');
    for (const read of [() => client.currentClock(handle, { selectionPin: snapshot.selectionRevision, clockEpoch: '1' }),
      () => client.currentSourceClock(handle, { selectionPin: snapshot.selectionRevision, clockEpoch: '1' }),
      () => client.currentEditedClock(handle, { selectionPin: snapshot.selectionRevision, clockEpoch: '1' })]) {
      const settled = await outcome(read());
      assert.ok(settled.ok || STATUS_WORDS.has(settled.code));
    }
    assert.equal((await outcome(client.snapshotOverview(handle, 0, 256))).ok, true);

    const pins = { sourceId: index.sourceId, archiveEpoch: index.archiveEpoch, liveGeneration: index.liveGeneration,
      ingesterFloor: snapshot.revision, selectionExact: snapshot.selectionRevision };
    const cleared = await client.clearHealLive(pins);
    assert.equal(cleared.committed, true);
    // The tone carries no timecode, so the worker refuses the heal: a known no-commit.
    const heal = await outcome(client.healLive({ ...pins, selectionExact: cleared.selectionRevision },
      { firstFrame: '0', endFrame: '25', base: 25, pulldown: false, drop: false }));
    assert.equal(heal.ok, false);

    await tool.control('stop');
    const archived = await client.index();
    assert.equal(archived.total, 1);
    const seg = archived.segments[0];
    await client.sessionSummary(archived);
    await client.selection(seg);
    await client.transport(seg, 0, 256);
    assert.equal((await client.hops(seg, 0, 256)).rows.length, 40);
    assert.equal((await client.overview(seg, 0, 256)).rows.length, 4);
    await client.summary(seg);
    assert.equal((await outcome(client.snapshotOverview(handle, 0, 256))).code, 'stale');
    assert.equal((await outcome(client.sessionSummaryLive(index))).code, 'stale');
  } finally {
    await tool.stop();
  }
});

test('kinds not served yet still get one reply each', { skip: !TOOL && 'KIRVO_PROGRAMME_REPLIES not set' }, async () => {
  const tool = startTool();
  const client = B.create(tool.backend);
  try {
    await tool.control('hops 10');
    const index = await client.index();
    const seg = { sourceId: index.sourceId, generation: '1', revision: '1', selectionRevision: '1' };
    const snapshot = { sourceId: index.sourceId, snapshotId: '1', archiveEpoch: index.archiveEpoch,
      liveGeneration: index.liveGeneration, revision: '1', selectionRevision: '1' };
    const asks = [
      () => client.timelinePage(snapshot, { selectionPin: '1' }),
      () => client.currentClock(snapshot, { selectionPin: '1', clockEpoch: '1' }),
      () => client.archivedClock(seg, { archiveEpoch: index.archiveEpoch, clockEpoch: '1' }),
      () => client.snapshotEndpoints(snapshot, '0', '16')
    ];
    for (const ask of asks) {
      const before = tool.replies.length;
      const settled = await ask().then(() => 'resolved', (err) => err.code || err.message);
      assert.notEqual(settled, 'timeout');
      assert.notEqual(settled, 'invalid-reply');
      assert.equal(tool.replies.length, before + 1, settled);
    }
  } finally {
    await tool.stop();
  }
});

test('current history statistics through the page client', { skip: !TOOL && 'KIRVO_PROGRAMME_REPLIES not set' }, async () => {
  const tool = startTool();
  const client = B.create(tool.backend);
  try {
    await tool.control('hops 40');
    const index = await client.index();
    const snapshot = await client.openLiveSnapshot(index, {});
    const handle = { sourceId: snapshot.sourceId, snapshotId: snapshot.snapshotId, archiveEpoch: snapshot.archiveEpoch,
      liveGeneration: snapshot.liveGeneration, revision: snapshot.revision, selectionRevision: snapshot.selectionRevision };
    const statistics = await client.currentHistoryStatistics(handle, { selectionPin: snapshot.selectionRevision, clockEpoch: '1' });
    assert.equal(statistics.rawStatistics.measurementCounter, '40');
  } finally {
    await tool.stop();
  }
});

test('nothing is sent while hidden', { skip: !TOOL && 'KIRVO_PROGRAMME_REPLIES not set' }, async () => {
  const tool = startTool();
  const client = B.create(tool.backend, { timeoutMs: 300 });
  try {
    await tool.control('hide');
    assert.equal((await outcome(client.index())).code, 'timeout');
    await tool.control('show');
    assert.equal((await client.index()).total, 0);
    assert.equal(tool.replies.length, 1);
  } finally {
    await tool.stop();
  }
});
