'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('../helpers/load-script.js');

const { KM } = loadScripts(['ui/export-builders.js']);
const B = KM.exportBuilders;
const plain = (v) => JSON.parse(JSON.stringify(v));
const NOW = new Date(Date.UTC(2026, 11, 16, 15, 4, 5));

test('the history CSV starts at the oldest retained entry once the 10 Hz record overflowed', () => {
  const L = {
    hist: {
      total: 6005,
      m: [-23.456, -Infinity, -200],
      s: [-24, -150, NaN],
      lv: [{ tpL: 1, tpR: 0.5 }, { tpL: 1e-9, tpR: 0 }, {}]
    }
  };
  const csv = B.historyCsv(L);
  assert.equal(csv, [B.HISTORY_HEADER, '600.3,-23.46,-24.00,0.00,-6.02', '600.4,,,,', '600.5,,,,'].join('\n'));
  assert.ok(!csv.endsWith('\n') && !csv.includes('\r'), 'line feeds between rows only');
  assert.equal(B.historyCsv({ hist: { total: 2, m: [-20, -21], s: [-20, -21], lv: [{}, {}] } }).split('\n')[1].split(',')[0], '0.1');
});

test('snapshot CSV and file names: the full name quoted, the file names sanitised', () => {
  const name = 'a/b:c "best" mix.final.wav';
  const shots = [{ at: NOW, source: name, target: 'EBU R 128 -23', seconds: 65.25, i: -23.04, sMax: -Infinity, mMax: NaN, lra: 5, tp: -200, plr: 10, leq: -22 }];
  assert.equal(B.snapshotCsv(shots), B.SNAPSHOT_HEADER + '\n' +
    '2026-12-16T15:04:05.000Z,"a/b:c ""best"" mix.final.wav","EBU R 128 -23",65.3,-23.04,,,5.00,,10.00,-22.00');
  const names = plain(B.fileNames({ source: { kind: 'file', name } }, NOW));
  assert.deepEqual(names, {
    html: 'KIRVO Meter a_b_c _best_ mix.final 2026-12-16T15-04-05.html',
    json: 'KIRVO Meter a_b_c _best_ mix.final 2026-12-16T15-04-05.json',
    csv: 'KIRVO Meter a_b_c _best_ mix.final 2026-12-16T15-04-05 history.csv',
    snapshots: 'KIRVO Meter snapshots 2026-12-16T15-04-05.csv'
  });
  assert.equal(B.fileNames({ source: { kind: 'none', name: 'No source' } }, NOW).json, 'KIRVO Meter session 2026-12-16T15-04-05.json');
  assert.equal(B.fileLabel('*?<>|\\.wav'), '______');
});

function measuredLive(extra = {}) {
  return Object.assign({
    labels: ['L', 'R'], layoutKey: 'stereo', sr: 48000, engine: 'audioworklet', measuring: true, gateUsed: 'g10',
    source: { kind: 'file', name: 'tone.wav', meta: 'WAV · 48 kHz' },
    target: { label: 'EBU R 128', lufs: -23, ceiling: -1, tol: null },
    res: { i: -20.00049, iG10: -20.00049, iG8: -19.9994, ungated: -Infinity, lra: NaN, seconds: 12.3456, tp: -0.2, sMax: -19, mMax: -18.5, psr: 3.21 },
    prog: { sMax: -19, sMaxAt: 3.14159, mMax: -Infinity, mMaxAt: 0, tpMax: -0.2, tpMaxAt: 1, tpMaxCh: 'R' },
    chanStats: [{ peak: -0.5, peakAt: 1, tp: -0.2, tpAt: 1.0004, ms: 0.01, n: 1, rmsMin: 0.1, rmsMax: 0.2 }],
    stats: { secIn: 0, secOut: 0, tpOver: 1 },
    snap: { tpMax: [-0.3, -Infinity], peakMax: [-0.5, -1] },
    events: [{ type: 'marker', t: 2, end: 2, wall: NOW.getTime(), media: null, label: 'Marker 1' }]
  }, extra);
}

test('the measurement document rounds to 3 decimals and writes null for what was not measured', () => {
  const doc = plain(B.measurement(measuredLive(), { now: NOW, clock: 0, snapshots: [] }));
  assert.equal(doc.integratedLufs, -20);
  assert.equal(doc.integratedG8Lufs, -19.999);
  assert.equal(doc.ungatedLufs, null);
  assert.equal(doc.loudnessRangeLu, null);
  assert.equal(doc.measuredSeconds, 12.346);
  assert.equal(doc.shortTermMaxAtSeconds, 3.142);
  assert.equal(doc.momentaryMaxAtSeconds, null, 'no time for a maximum never reached');
  assert.equal(doc.timeInTargetWindowPercent, null);
  assert.deepEqual(doc.target, { name: 'EBU R 128', integratedLufs: -23, toleranceLu: 1, truePeakCeilingDbtp: -1, gate: 'g10' });
  assert.deepEqual(doc.scope, { programme: 'current measurement', detail: 'current measurement', distribution: 'current measurement', partial: false });
  assert.equal(doc.channelStatistics.length, 2, 'one entry per channel');
  assert.deepEqual(doc.channelStatistics[0], {
    channel: 'L', samplePeakMaxDbfs: -0.5, samplePeakAtSeconds: 1, truePeakMaxDbtp: -0.2, truePeakAtSeconds: 1,
    rmsMeanDbfs: -20, rmsMaxDbfs: -13.979, rmsMinDbfs: -20
  });
  assert.equal(doc.channelStatistics[1].truePeakMaxDbtp, null);
  assert.deepEqual(doc.truePeakMaxDbtpPerChannel, { L: -0.3, R: null });
  assert.deepEqual(doc.events[0], { type: 'marker', elapsedSeconds: 2, durationSeconds: 0, clock: NOW.toISOString(), fileSeconds: null, value: null, channel: null, threshold: null, label: 'Marker 1' });
  assert.equal(doc.source.detail, 'WAV · 48 kHz');
  // Without a rate in the live state, the engine's audio context or external engine has it.
  const rate = (audio) => B.measurement(measuredLive({ sr: null }), { now: NOW, clock: 0, audio }).sampleRate;
  assert.equal(rate({ graph: { ctx: { sampleRate: 44100 } } }), 44100);
  assert.equal(rate({ graph: null, hub: { ext: { active: true, sampleRate: 96000 } } }), 96000);
  assert.equal(rate(undefined), null);
});

test('report scope in the plug-in, and the report chips', () => {
  const archive = { status: 'ok', total: 10, complete: true, truncated: false, sourceId: 's', archiveEpoch: '3', liveGeneration: '2' };
  const session = { sourceId: 's', archiveEpoch: '3', liveGeneration: '2', capturedAt: 1000, ingesterRevision: '7', selectionRevision: '8' };
  // [archive, session, clock, expected {partial, distribution, ingesterRevision}]
  const cases = [
    [archive, session, 5000, { partial: false, distribution: 'DAW programme session', ingesterRevision: '7' }],
    [archive, session, 6001, { partial: true, distribution: 'current generation only', ingesterRevision: null }],
    [Object.assign({}, archive, { liveGeneration: '0' }), Object.assign({}, session, { liveGeneration: '0' }), 60000, { partial: false, ingesterRevision: '7' }],
    [Object.assign({}, archive, { complete: false }), session, 5000, { partial: true }],
    [Object.assign({}, archive, { status: 'timeout' }), session, 5000, { partial: true, ingesterRevision: null }],
    [null, null, 0, { partial: true, liveGeneration: null }]
  ];
  for (const [a, s, clock, want] of cases) {
    const got = plain(B.reportScope({ engine: 'host', programmeArchive: a, programmeSession: s, programmeDistribution: {} }, clock));
    assert.equal(got.programme, 'DAW programme session');
    for (const [k, v] of Object.entries(want)) assert.equal(got[k], v, `${JSON.stringify(a)} at ${clock}: ${k}`);
  }
  // [value, expected chip] against −23 ±1, and the true peak against −1
  for (const [i, chip] of [[-23.9, 'PASS'], [-25.5, 'WARN'], [-26.1, 'FAIL'], [-Infinity, '—']]) assert.equal(B.integratedChip(i, { lufs: -23, tol: 1 }, false), chip);
  for (const [tp, chip] of [[-1, 'PASS'], [-0.5, 'WARN'], [-0.4, 'FAIL']]) assert.equal(B.truePeakChip(tp, -1, false), chip);
  assert.equal(B.integratedChip(-23, { lufs: -23 }, true), 'PARTIAL');
});

test('the report escapes outside text and reads PARTIAL on both chips for a partial scope', () => {
  const L = measuredLive({ source: { kind: 'file', name: '<b>"x"</b>.wav', meta: '<i>&</i>' }, engine: 'host', programmeArchive: { status: 'busy' } });
  const html = B.reportHtml(L, { now: NOW, clock: 0, snapshots: [{ at: NOW, source: '<s>', i: -23 }], T: { bg: '#000', pass: '#0f0', soft: '#444' }, pictures: { timeline: 'data:image/png;base64,AA', distribution: null } });
  assert.ok(!/<b>|<i>|<s>/.test(html), 'no outside markup');
  assert.ok(html.includes('&lt;b&gt;&quot;x&quot;&lt;/b&gt;') && html.includes('&lt;i&gt;&amp;&lt;/i&gt;'));
  assert.equal((html.match(/>PARTIAL</g) || []).length, 2);
  assert.ok(html.includes('incomplete or pending history; QC result is partial'));
  assert.ok(html.includes('<img src="data:image/png;base64,AA"'));
});
