'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { loadScripts, runSource, WEB_ROOT } = require('../helpers/load-script.js');

const CORE = ['core/pairs.js', 'core/layouts.js', 'core/frequency.js', 'core/analysis-demand.js', 'core/analysis-service.js',
  'core/analysis-worker.js', 'core/spatial-field.js'];
const FACADE = fs.readFileSync(path.join(WEB_ROOT, 'ui/analysis.js'), 'utf8');
const UID = 'kirvo:connect:shared|s|1';
const N = 4096;

/** The facade against a fake hub with one Zadudiv stream and in-process workers run by `deliver`. */
function page() {
  const sandbox = loadScripts(CORE);
  const workers = [];
  let t = 0;
  sandbox.performance = { now: () => (t += 100) }; // every reading a little later, past the dispatch spacing
  sandbox.setTimeout = () => 0;
  sandbox.clearTimeout = () => {};
  sandbox.Worker = class {
    constructor() { this.posted = []; workers.push(this); }
    postMessage(m) { this.posted.push(m); }
    terminate() {}
  };
  const streams = [];
  sandbox.KM = {
    audio: {
      rerovevSourcePicker: true,
      isRerovevPcmSource: (uid) => uid === UID,
      listenRerovevPcm(uid, listener, frames) {
        const s = { listener, frames, ended: false };
        streams.push(s);
        return () => { s.ended = true; };
      }
    }
  };
  runSource(sandbox, FACADE, 'ui/analysis.js');
  const deliver = () => {
    const w = workers[workers.length - 1];
    while (w.posted[0] && w.posted[0].type === 'warm') {
      w.posted.shift();
      w.onmessage({ data: { type: 'warmed' } }); // jobs wait for this answer
    }
    w.onmessage({ data: sandbox.KirvoAnalysisWorker.handle(w.posted.shift()).message });
  };
  return { A: sandbox.KM.analysis, streams, deliver, sandbox };
}

function packet(labels, end) {
  const data = new Float32Array(labels.length * N);
  for (let i = 0; i < N; i++) data[i] = 0.5 * Math.sin((2 * Math.PI * 1000 * i) / 48000); // L only
  return {
    ok: true, ready: true, sourceId: 'zadudiv:1', generation: 1, continuityEpoch: 0, channels: labels.length, labels,
    sampleRate: 48000, sampleStart: end - N, sampleEnd: end, actualFrames: N, requestedFrames: N,
    availability: new Uint8Array(labels.length).fill(1), data
  };
}

test('a Zadudiv spatial route turns each result into one field over the layout of its labels', () => {
  const { A, streams, deliver } = page();
  assert.equal(A.openRerovevSpatial('other', () => {}), null);
  assert.equal(A.openRerovevSpatial(UID, null), null);
  const heard = [];
  const route = A.openRerovevSpatial(UID, (field, reason) => heard.push([field, reason]));
  assert.equal(heard[0][0], null);
  assert.equal(typeof heard[0][1], 'string');
  route.syncFft();
  assert.deepEqual([streams.length, streams[0].frames], [1, 4096]);

  const second = [];
  const other = A.openRerovevSpatial(UID, (field) => second.push(field));
  streams[0].listener(packet(['L', 'R', 'C', 'LFE', 'Ls', 'Rs'], 8192), null);
  deliver();
  const [field, reason] = heard[heard.length - 1];
  assert.deepEqual([field.kind, reason], ['field', null]);
  assert.equal(second[second.length - 1], field, 'one field per result object');

  streams[0].listener(packet(['1', '2', '3', '4', '5', '6'], 12288), null);
  deliver();
  const [generic, why] = heard[heard.length - 1];
  assert.deepEqual([generic.kind, why], ['unresolved', 'Layout unavailable']);

  streams[0].listener(null, 'stream-ended');
  assert.deepEqual(heard[heard.length - 1], [null, 'stream-ended']);
  route.release();
  route.release();
  const before = heard.length;
  other.release();
  assert.equal(heard.length, before, 'a released route hears nothing more');
  assert.equal(streams[0].ended, true);
});

test('a result the field cannot be made from reports the spatial analysis unavailable', () => {
  const { A, streams, deliver, sandbox } = page();
  const heard = [];
  const route = A.openRerovevSpatial(UID, (field, reason) => heard.push([field, reason]));
  route.syncFft();
  sandbox.KirvoSpatialField = undefined;
  streams[0].listener(packet(['L', 'R'], 8192), null);
  deliver();
  assert.deepEqual(heard[heard.length - 1], [null, 'Spatial analysis unavailable']);
  route.release();
});
