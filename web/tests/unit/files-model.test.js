'use strict';
// The Files workspace's evaluation and exports, from seeded analysis results.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('../helpers/load-script.js');

const sandbox = loadScripts([
  'core/qc-preset-table.js', 'core/qc-presets.js', 'core/qc-presentation.js', 'core/live-targets.js',
  'ui/export-builders.js', 'ui/files-model.js'
]);
const M = sandbox.KM.filesModel;
const Q = sandbox.KirvoQcPresets;
const P = sandbox.KirvoQcPresentation;
const NOW = new Date(Date.UTC(2026, 11, 16, 15, 4, 5));
const GENERIC = { key: 'custom', label: 'Custom', lufs: -23, tol: 1, ceiling: -1, gate: 'g10' };

function result(over) {
  return Object.assign({
    name: 'a.wav', size: 1000, container: 'wav', decoded: false, nativeRate: true, fileRate: 48000, sampleRate: 48000,
    bits: 24, float: false, channels: 2, labels: ['L', 'R'], layoutFrom: 'channel count', adm: false, bext: null,
    frames: 480000, seconds: 10, i: -23, iG8: -22.5, ungated: -24, lra: 5.25, lraLow: -30, lraHigh: -20,
    mMax: -18, mMaxAt: 3.25, sMax: -20, sMaxAt: 4, tpMax: -2, tpMaxAt: 5.55, tpMaxChannel: 'R',
    tpPerChannel: [-3, -2], peakPerChannel: [-3.1, -2.1], plr: 21, tpOverSeconds: 0,
    curve: { hz: 10, m: new Float32Array(2), s: new Float32Array(2), tp: new Float32Array(2) },
    analysisSeconds: 0.5, speed: 20
  }, over);
}

const ctx = (over) => Object.assign({ target: GENERIC, gate: 'auto', qcId: null, qc: Q, presentation: P }, over);

test('the generic check: loudness within tolerance + 2 and true peak within 0.5 dB warn, beyond fail', () => {
  const cases = [
    // [i, tpMax, state, iState, tpState]
    [-23.5, -1.2, 'pass', 'pass', 'pass'],
    [-25.5, -2, 'warn', 'warn', 'pass'],
    [-20.5, -2, 'warn', 'warn', 'pass'],
    [-26.5, -2, 'fail', 'fail', 'pass'],
    [-23, -0.7, 'warn', 'pass', 'warn'],
    [-23, -0.4, 'fail', 'pass', 'fail'],
    [-25.5, -0.4, 'fail', 'warn', 'fail'],
    [-Infinity, -2, 'pending', 'pending', 'pass'],
    [-23, null, 'pending', 'pass', 'pending']
  ];
  for (const [i, tp, state, iState, tpState] of cases) {
    const e = M.evaluate(result({ i, tpMax: tp }), ctx());
    assert.deepEqual([e.state, e.iState, e.tpState], [state, iState, tpState], `I ${i}, TP ${tp}`);
    assert.equal(e.label, state.toUpperCase());
  }
  const e = M.evaluate(result({ i: -25, tpMax: -0.5 }), ctx());
  assert.equal(e.title, 'Target: Custom \u00b7 \u221223.0 LUFS \u00b11 \u00b7 ceiling \u22121.0 dBTP');
  assert.equal(e.gain, 2);
  assert.equal(e.headroom, -0.5);
  assert.equal(e.limited, true, 'a gain larger than the true-peak room needs a limiter');
  assert.equal(M.evaluate(result({ i: -24, tpMax: -3 }), ctx()).limited, false);
});

test('the generic check uses the chosen gate and tolerance 1 when the target has none', () => {
  const r = result({ i: -30, iG8: -23, ungated: -27 });
  assert.equal(M.evaluate(r, ctx({ gate: 'g8' })).state, 'pass');
  assert.equal(M.evaluate(r, ctx({ gate: 'g8' })).integrated, -23);
  assert.equal(M.evaluate(r, ctx({ gate: 'ungated' })).state, 'fail');
  assert.equal(M.evaluate(r, ctx({ target: Object.assign({}, GENERIC, { gate: 'ungated' }) })).integrated, -27, 'auto takes the target gate');
  const zeroTol = ctx({ target: Object.assign({}, GENERIC, { tol: 0 }) });
  assert.equal(M.evaluate(result({ i: -24 }), zeroTol).state, 'pass');
  assert.equal(M.evaluate(result({ i: -24.5 }), zeroTol).state, 'warn');
});

test('a QC id evaluates through the engine and its presentation, or reports the missing module', () => {
  const id = 'ebu-r128';
  assert.ok(Q.get(id), 'the preset exists');
  const pass = M.evaluate(result({ i: -23.1, tpMax: -2 }), ctx({ qcId: id }));
  assert.equal(pass.kind, 'qc');
  assert.equal(pass.label, 'QC PASS');
  assert.equal(pass.gate, 'g10');
  assert.ok(Math.abs(pass.gain - 0.1) < 1e-9);
  const fromTarget = M.evaluate(result({ i: -30, tpMax: -2 }), ctx({ qcId: undefined, target: { label: 'x', qcId: id } }));
  assert.equal(fromTarget.label, 'QC FAIL');
  const pending = M.evaluate(result({ i: -23, tpMax: -Infinity }), ctx({ qcId: id }));
  assert.equal(pending.state, 'pending');
  assert.deepEqual(M.qcInput(result({ tpMax: -Infinity, i: '-23' })).maxTruePeakDbtp, undefined);

  const noEngine = M.evaluate(result(), ctx({ qcId: id, qc: null }));
  assert.equal(noEngine.label, 'QC UNAVAILABLE');
  assert.match(noEngine.title, /QC evaluator module is unavailable/);
  const noPresentation = M.evaluate(result(), ctx({ qcId: id, presentation: null }));
  assert.equal(noPresentation.state, 'unavailable');
  assert.match(noPresentation.title, /QC presentation module is unavailable/);
});

test('tolerances show without single-precision noise', () => {
  const cases = [[0, '0'], [0.0000004, '<0.000001'], [0.20000000298023224, '0.2'], [1, '1'], [0.1234567, '0.123457'], [2.5, '2.5']];
  for (const [v, text] of cases) assert.equal(M.tolText(v), text, String(v));
});

test('accepted files: audio types and the known extensions', () => {
  const cases = [
    [{ name: 'x.bin', type: 'audio/x-whatever' }, true], [{ name: 'X.WAV', type: '' }, true],
    [{ name: 'a.opus', type: '' }, true], [{ name: 'a.caf', type: '' }, true], [{ name: 'notes.txt', type: 'text/plain' }, false],
    [{ name: 'wav', type: '' }, false], [{ name: 'clip.mp4', type: 'video/mp4' }, false]
  ];
  for (const [file, ok] of cases) assert.equal(M.accepts(file), ok, file.name);
});

test('texts: format, gain, note line', () => {
  assert.equal(M.formatText(result()), 'WAV PCM 24-bit \u00b7 48 kHz \u00b7 2 ch');
  assert.equal(M.formatText(result({ container: 'rf64', float: true, bits: 32, sampleRate: 96000, channels: 6 })), 'RF64 float 32-bit \u00b7 96 kHz \u00b7 6 ch');
  assert.equal(M.formatText(result({ container: 'flac', decoded: true, bits: 16, sampleRate: 44100 })), 'FLAC 16-bit \u00b7 44.1 kHz \u00b7 2 ch');
  assert.equal(M.formatText(result({ container: 'mp3', decoded: true, bits: null })), 'MP3 decoded \u00b7 48 kHz \u00b7 2 ch');
  assert.equal(M.gainText({ gain: 3, headroom: 1, limited: true }), '+3.0 dB (TP room +1.0)');
  assert.equal(M.gainText({ gain: -2.04, headroom: 1, limited: false }), '\u22122.0 dB');
  const items = [{ status: 'done' }, { status: 'done' }, { status: 'error' }, { status: 'running' }, { status: 'queued' }];
  const evals = [{ state: 'warn' }, { state: 'pass' }, null, null, null];
  assert.equal(M.noteLine(items, evals), '5 files \u00b7 1 pass \u00b7 1 warn \u00b7 1 analysing');
  assert.equal(M.noteLine([], []), 'No files');
});

test('detail rows: decoded origin, ADM, BWF loudness difference and time reference', () => {
  const r = result({
    decoded: true, nativeRate: false, adm: true, fileRate: 48000, i: -23,
    bext: { timeReference: 48000 * 3723, loudness: { integrated: -22.8, range: 5, maxTruePeak: -1, maxMomentary: null, maxShortTerm: null } }
  });
  const rows = new Map(M.detailRows({ result: r }, M.evaluate(r, ctx()), ctx()));
  assert.match(rows.get('Format'), /decoded at 48 kHz \u2014 the file's own rate was not read, true peak may differ slightly$/);
  assert.equal(rows.get('ADM'), 'ADM BWF: channels metered as delivered, objects are not rendered');
  assert.match(rows.get('BWF loudness'), /differs by more than 0\.1 LU$/);
  assert.equal(rows.get('Time reference'), '01:02:03 from the BWF bext chunk');
  const close = result({ bext: { timeReference: 0, loudness: { integrated: -23.1 } } });
  assert.doesNotMatch(new Map(M.detailRows({ result: close }, M.evaluate(close, ctx()), ctx())).get('BWF loudness'), /differs/);
  const limited = result({ i: -30, tpMax: -3 });
  assert.match(new Map(M.detailRows({ result: limited }, M.evaluate(limited, ctx()), ctx())).get('Gain to target'), /a limiter is needed for the rest$/);
});

test('curve columns hold the min and max of their points', () => {
  const plain = (v) => JSON.parse(JSON.stringify(v));
  assert.deepEqual(plain(M.columnBars([1, 5, 3, 2, NaN, -Infinity], 3)), [[1, 5], [2, 3], null]);
  assert.deepEqual(plain(M.columnBars([4, 6], 4)), [[4, 4], null, [6, 6], null]);
});

test('the CSV of two files matches byte for byte', () => {
  const items = [
    { status: 'done', result: result({ name: 'mix, "final".wav', bext: { loudness: { integrated: -23.4 } } }) },
    { status: 'error', error: 'broken' },
    { status: 'done', result: result({ name: 'b.flac', container: 'flac', decoded: true, bits: 16, sampleRate: 44100, channels: 1, labels: ['C'],
      seconds: 1.23456, i: -Infinity, iG8: -Infinity, ungated: -Infinity, lra: 0, lraLow: null, lraHigh: null, mMax: -Infinity, mMaxAt: null,
      sMax: -Infinity, sMaxAt: null, tpMax: -Infinity, tpMaxAt: null, tpMaxChannel: null, plr: null, tpOverSeconds: 0.3 }) }
  ];
  const expected = M.CSV_HEADER + '\n' +
    '"mix, ""final"".wav","WAV PCM 24-bit \u00b7 48 kHz \u00b7 2 ch",48000,2,"L R",10.000,"Custom","g10",-23.00,-23.00,-22.50,-24.00,5.25,-30.00,-20.00,' +
    '-20.00,4.0,-18.00,3.3,-2.00,5.5,"R",21.00,0.0,0.00,1.00,"PASS",-23.40,,,,,,,,,,,,,\n' +
    '"b.flac","FLAC 16-bit \u00b7 44.1 kHz \u00b7 1 ch",44100,1,"C",1.235,"Custom","g10",,,,,0.00,,,,,,,,,,,0.3,,,"PENDING",,,,,,,,,,,,,,';
  assert.equal(M.csv(items, ctx()), expected);
  assert.equal(M.CSV_HEADER.split(',').length, 41);
  const qcLine = M.csv([items[0]], ctx({ qcId: 'ebu-r128' })).split('\n')[1];
  assert.match(qcLine, /,"QC PASS",-23\.40,"ebu-r128","pass","programmeIntegratedLufs","programme integrated loudness input","LUFS",-23.00,-23.00,0.00,/);
  assert.match(qcLine, /"\{""/, 'the margins are JSON with doubled quotes');
});

test('the JSON export holds null for every non-finite number and leaves the curve out', () => {
  const items = [{ status: 'done', result: result({ i: -Infinity, plr: Infinity, tpPerChannel: [NaN, -1] }), comparison: { result: { rows: [] } } }];
  const doc = JSON.parse(M.json(items, ctx({ qcId: 'ebu-r128' }), NOW));
  assert.equal(doc.tool, 'KIRVO Meter');
  assert.equal(doc.exportedAt, '2026-12-16T15:04:05.000Z');
  assert.equal(doc.standards, 'ITU-R BS.1770-5; EBU Tech 3341 v4; EBU Tech 3342; true peak per BS.1770-5 Annex 2');
  assert.deepEqual(doc.target, { name: 'Custom', integratedLufs: -23, toleranceLu: 1, truePeakCeilingDbtp: -1 });
  assert.equal(doc.selectedQc.id, 'ebu-r128');
  assert.ok(doc.selectedQc.provenance && typeof doc.selectedQc.provenance === 'object');
  const f = doc.files[0];
  assert.equal(f.plr, null);
  assert.equal(f.i, null);
  assert.deepEqual(f.tpPerChannel, [null, -1]);
  assert.equal(f.curve, undefined);
  assert.equal(f.integratedForTarget, null);
  assert.equal(f.result, 'QC PENDING');
  assert.deepEqual(f.pcmComparison, { rows: [] });
  assert.deepEqual({ ...M.fileNames(NOW) }, { csv: 'KIRVO Meter file analysis 2026-12-16T15-04-05.csv', json: 'KIRVO Meter file analysis 2026-12-16T15-04-05.json' });
});

test('a PCM reference names the application version and build when there is one, else Web', () => {
  const cases = [
    [undefined, 'Web', 'Files analysis'],
    [{ version: 1, appVersion: '2.4.1', appBuild: '731' }, '2.4.1', 'Files analysis \u00b7 build 731'],
    [{ version: 1, appVersion: '2.4.1', appBuild: 'unknown' }, '2.4.1', 'Files analysis']
  ];
  for (const [identity, version, evidence] of cases) {
    assert.deepEqual({ ...M.referenceSource(identity) }, { tool: 'KIRVO Meter', version, evidence });
  }
});
