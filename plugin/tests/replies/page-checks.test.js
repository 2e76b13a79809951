'use strict';
// The golden reply texts through the page's own checks: a client over a fake backend that answers
// each request with the golden text (its requestId set to the request's) must resolve.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { loadScripts } = require('../../../web/tests/helpers/load-script.js');
const F = require('../../../web/tests/unit/programme-fixture.js');

const sandbox = loadScripts(['core/programme-timecode.js', 'core/programme-bridge.js']);
Object.assign(sandbox, { setTimeout, clearTimeout });
const B = sandbox.KirvoProgrammeBridge;
const golden = (name) => JSON.parse(fs.readFileSync(path.join(__dirname, 'golden', name + '.json'), 'utf8'));

const answeredWith = (text) => B.create(F.fakeBackend((request) => ({ ...text, requestId: request.requestId })));

// The restriction's "erasedRanges" is the number of erased ranges, a decimal string.
test('live-snapshot golden replies pass the page checks', async () => {
  const cases = [
    ['live-snapshot', {}],
    ['live-snapshot-empty', { ingesterFloor: '18446744073709551615', selectionExact: '4' }]
  ];
  for (const [name, pins] of cases) {
    const text = golden(name);
    const identity = { sourceId: text.sourceId, archiveEpoch: text.archiveEpoch, liveGeneration: text.liveGeneration };
    const reply = await answeredWith(text).openLiveSnapshot(identity, pins);
    assert.equal(reply.snapshotId, text.snapshotId, name);
  }
});

test('the page refuses a golden reply with a fixed false turned true', async () => {
  const text = { ...golden('live-snapshot'), producerTailComplete: true };
  const identity = { sourceId: text.sourceId, archiveEpoch: text.archiveEpoch, liveGeneration: text.liveGeneration };
  await assert.rejects(answeredWith(text).openLiveSnapshot(identity, {}));
});

const snapshotHandle = (text) => ({
  sourceId: text.sourceId, snapshotId: text.snapshotId, archiveEpoch: text.archiveEpoch,
  liveGeneration: text.liveGeneration, revision: text.revision, selectionRevision: text.selectionRevision
});

const snapshotPages = async (cases) => {
  for (const [name, read] of cases) {
    const text = golden(name);
    const reply = await read(answeredWith(text), snapshotHandle(text));
    assert.equal(reply.rows.length, text.rows.length, name);
  }
};

test('snapshot page golden replies pass the page checks', () => snapshotPages([
  ['snapshot-overview-empty', (client, handle) => client.snapshotOverview(handle, 0, 256)],
  ['snapshot-transport', (client, handle) => client.snapshotTransport(handle, 0, 256)]
]));

// An overview row's "second" is a decimal string like every other 64-bit counter.
test('snapshot overview rows pass the page checks',
  () => snapshotPages([['snapshot-overview', (client, handle) => client.snapshotOverview(handle, 1, 2)]]));

test('a timeline page golden reply passes the page checks', async () => {
  const text = golden('timeline-page');
  const snapshot = { sourceId: text.sourceId, snapshotId: text.snapshotId, archiveEpoch: text.archiveEpoch,
    liveGeneration: text.liveGeneration, revision: text.prefixRevision, selectionRevision: text.prefixSelectionRevision };
  const reply = await answeredWith(text).timelinePage(snapshot, { selectionPin: '5', offsetSeconds: '1', limitSeconds: '2' });
  assert.equal(reply.rows.length, 2);
});

test('an endpoints page golden reply passes the page checks', async () => {
  const text = golden('endpoints-page');
  const snapshot = { sourceId: text.sourceId, snapshotId: text.snapshotId, archiveEpoch: text.archiveEpoch,
    liveGeneration: text.liveGeneration, revision: text.prefixRevision, selectionRevision: text.prefixSelectionRevision };
  const reply = await answeredWith(text).endpointsPage(snapshot, { selectionPin: '5', offsetHops: '3', limitHops: '2' });
  assert.equal(reply.actualEndpointPage.rows.length, 2);
});
