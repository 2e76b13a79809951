'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('../helpers/load-script.js');

const T = loadScripts(['core/programme-timecode.js']).KirvoProgrammeTimecode;
const plain = (v) => (v === null ? null : { ...v });

test('SMPTE entries: drop-frame labels, pulldown seconds and refusals', () => {
  assert.equal(T.parseEntry('00:01:00;00', 30, true, true), null);
  assert.equal(T.parseEntry('00:01:00;01', 30, true, true), null);
  assert.equal(T.parseEntry('00:01:00;02', 30, true, true).frameNumber, 1800);
  const ten = T.parseEntry('00:10:00:00', 30, true, true);
  assert.deepEqual([ten.frameNumber, ten.text], [17982, '00:10:00;00']);
  assert.equal(T.parseEntry('01:00:00;00', 60, true, true).frameNumber, 215784);
  const film = T.parseEntry('00000100', 24, true, false);
  assert.deepEqual([film.frameNumber, film.text, film.seconds], [24, '00:00:01:00', 24 / (24 / 1.001)]);
  assert.equal(T.parseEntry('00:00:01:00', 24, false, false).seconds, 1);
  for (const [raw, base, pulldown, drop] of [
    ['24:00:00:00', 25, false, false], ['00:60:00:00', 25, false, false], ['00:00:60:00', 25, false, false],
    ['00:00:00:25', 25, false, false], ['00:00:00:00', 25, true, false], ['00:00:00:00', 24, false, true],
    ['00:00:00:00', 48, false, false], ['0:00:00:00', 25, false, false], ['00-00-00-00', 25, false, false], [1, 25, false, false]
  ]) assert.equal(T.parseEntry(raw, base, pulldown, drop), null, raw + ' @' + base);
  assert.equal(T.formatEntry('1a23456789'), '12:34:56:78');
  assert.equal(T.formatEntry('123'), '12:3');
});

test('ranges are refused when reversed, never repaired', () => {
  const r = T.parseRange('00:00:10:00', '00:00:12:12', 25, false, false);
  assert.ok(Math.abs(r.keptSeconds - 2.48) < 1e-12);
  assert.equal(T.parseRange('00:00:12:00', '00:00:10:00', 25, false, false), null);
  assert.equal(T.parseRange('00:00:10:00', '00:01:00;00', 30, false, true), null);
  assert.equal(T.parseRange('00:00:10:00', '00:00:10:00', 25, false, false).keptSeconds, 0);
});

test('frame labels round-trip through drop frame and wrap at 24 hours', () => {
  for (const [base, drop] of [[30, true], [60, true], [25, false], [24, false]]) {
    for (const raw of ['00:00:00:00', '00:00:59:29', '00:01:00:04', '00:09:59:29', '00:10:00:00', '12:34:56:20', '23:59:59:23']) {
      const e = T.parseEntry(raw, base, false, drop);
      if (!e) continue;
      assert.equal(T.formatFrames(e.frameNumber, base, drop), e.text, raw + ' @' + base);
    }
  }
  assert.equal(T.formatFrames(24 * 3600 * 25 + 1, 25, false), '00:00:00:01');
  assert.equal(T.formatFrames(-1, 25, false), null);
});

test('host samples: the frame that holds the sample, pulldown labels and negative times', () => {
  assert.equal(T.fromHostSample('1919', 48000, 25, false, false, 0).text, '00:00:00:00');
  assert.equal(T.fromHostSample('1920', 48000, 25, false, false, 0).text, '00:00:00:01');
  // 23.976: one labelled second takes 1.001 s of samples.
  assert.equal(T.fromHostSample('48047', 48000, 24, true, false, 0).text, '00:00:00:23');
  assert.equal(T.fromHostSample('48048', 48000, 24, true, false, 0).text, '00:00:01:00');
  const at = T.fromHostSample('48000', 48000, 25, false, false, 3600);
  assert.deepEqual(plain(at), { text: '01:00:01:00', seconds: 3601, hostSample: '48000', base: 25, pulldown: false, drop: false, nativeClock: false, dawTime: false });
  assert.equal(T.fromHostSample('-48000', 48000, 25, false, false, 0).text, '\u221200:00:01:00');
  for (const args of [['1.5', 48000, 25, false, false, 0], ['9007199254740993', 48000, 25, false, false, 0], ['0', 0, 25, false, false, 0],
    ['0', 48000, 25, true, false, 0], ['0', 48000, 25, false, false, null], [null, 48000, 25, false, false, 0]]) {
    assert.equal(T.fromHostSample(...args), null, JSON.stringify(args));
  }
});

test('DAW TIME: sample 72000 at 48 kHz without a frame rate', () => {
  assert.equal(T.fromDawPosition('72000', 48000).text, '00:00:01.500');
  assert.equal(T.fromDawPosition(72000, 48000).dawTime, true);
  assert.equal(T.formatDawSeconds(0.0285), '00:00:00.028');
  assert.equal(T.formatDawSeconds(1.001 * 3), '00:00:03.003');
  assert.equal(T.formatDawSeconds(3723.5), '01:02:03.500');
  assert.equal(T.formatDawSeconds(-0.5), '\u221200:00:00.500');
  assert.equal(T.formatDawSeconds(NaN), null);
  assert.equal(T.fromDawPosition('x', 48000), null);
});

test('live blocks: the playhead, DAW fallback and the metering clock', () => {
  const block = { hostSample: '47000', frames: 1000, playing: true, frameRateBase: 25, frameRatePulldown: false, frameRateDrop: false, editOriginSeconds: 0, hasSessionTimecode: true };
  assert.equal(T.fromLiveBlock(block, 48000).text, '00:00:01:00');
  assert.equal(T.fromLiveBlock({ ...block, playing: false }, 48000).text, '00:00:00:24');
  assert.equal(T.fromLiveBlock({ ...block, hostSampleIsEnd: true }, 48000).text, '00:00:00:24');
  assert.equal(T.fromLiveBlock({ ...block, hasSessionTimecode: false }, 48000), null);
  assert.equal(T.fromLiveBlock({ ...block, frames: 0 }, 48000), null);
  assert.equal(T.fromLiveBlockOrDaw({ ...block, hasSessionTimecode: false }, 48000).text, '00:00:01.000');
  assert.equal(T.fromLiveBlockOrDaw({ ...block, hostSample: null, hasSessionTimecode: false }, 48000), null);
  const clocked = { ...block, frameRateBase: 30, frameRatePulldown: true, directClock: { seconds: 2, playing: true, epoch: '1' } };
  const m = T.meteringClockReadout(clocked, 48000);
  assert.deepEqual([m.text, m.nativeClock], ['00:00:02:00', true]);
  assert.equal(T.meteringClockReadout({ ...clocked, directClock: { seconds: -4 } }, 48000).text, '00:00:00:00');
  assert.equal(T.meteringClockReadout({ ...clocked, directClock: { seconds: null } }, 48000), null);
  assert.equal(T.meteringClockReadout({ ...clocked, frameRateBase: 256 }, 48000), null);
  assert.equal(T.meteringClockReadout({ ...block, directClock: null }, 48000).text, '00:00:01:00');
});

test('native clock: single-precision rate and entries', () => {
  const r = T.nativeRate(30, true);
  assert.equal(r.fps, Math.fround(30 / 1.001));
  assert.equal(r.fps.toFixed(5), '29.97003');
  assert.equal(r.nominal, 30);
  assert.deepEqual({ ...T.nativeRate(240, false) }, { fps: 120, nominal: 120 });
  assert.equal(T.nativeRate(0, false), null);
  const e = T.parseNativeEntry(' 01:02:03.04 ', 30, true);
  assert.deepEqual([e.frameNumber, e.text, e.seconds], [111694, '01:02:03:04', 111694 / r.fps]);
  assert.equal(T.parseNativeEntry('02:03:04', 30, false).frameNumber, (2 * 60 + 3) * 30 + 4);
  assert.equal(T.parseNativeEntry('010203045', 120, false).frameNumber, 3723 * 120 + 45);
  for (const raw of ['00:00:00:30', '00:60:00:00', '100:00:00:00', '00:00', '1:2:3:4:5', '0102030', 'a']) {
    assert.equal(T.parseNativeEntry(raw, 30, false), null, raw);
  }
  assert.equal(T.formatNativeFrames(30 * 3600 * 101 + 31, 30, false), '01:00:01:01');
  assert.equal(T.formatNativeEntry('123456789', 30, false), '12:34:56:78');
  assert.equal(T.formatNativeEntry('123456789', 120, false), '12:34:56:789');
});

test('capture samples through transport rows', () => {
  const rows = [
    { captureBegin: '0', captureEnd: '48000', hostSampleBegin: '96000', playing: true, gap: false, frameRateBase: 25, frameRatePulldown: false, frameRateDrop: false, editOriginSeconds: 0 },
    { captureBegin: '48000', captureEnd: '96000', hostSampleBegin: '480000', playing: false, gap: false, frameRateBase: 25, frameRatePulldown: false, frameRateDrop: false, editOriginSeconds: 0 },
    { captureBegin: '96000', captureEnd: '144000', hostSampleBegin: '0', playing: true, gap: true, frameRateBase: 25, frameRatePulldown: false, frameRateDrop: false, editOriginSeconds: 0 },
    { captureBegin: '144000', captureEnd: '192000', hostSampleBegin: '24000', playing: true, gap: false, frameRateBase: 0, frameRatePulldown: false, frameRateDrop: false, editOriginSeconds: null },
    { captureBegin: '192000', captureEnd: '240000', hostSampleBegin: null, playing: true, gap: false, frameRateBase: 25, frameRatePulldown: false, frameRateDrop: false, editOriginSeconds: 0 }
  ];
  assert.equal(T.fromCapture(rows, '24000', 48000).text, '00:00:02:12');
  assert.equal(T.fromCapture(rows, '60000', 48000).text, '00:00:10:00');
  assert.equal(T.fromCapture(rows, '100000', 48000), null);
  assert.equal(T.fromCapture(rows, '150000', 48000), null);
  assert.equal(T.fromCaptureOrDaw(rows, '150000', 48000).text, '00:00:00.625');
  assert.equal(T.fromCaptureOrDaw(rows, '200000', 48000), null);
  // A reported but unsupported rate is not silently replaced by DAW TIME.
  assert.equal(T.fromCaptureOrDaw([{ ...rows[0], frameRateDrop: true }], '24000', 48000), null);
  assert.equal(T.fromCaptureOrDaw(rows, '24000', 48000).text, '00:00:02:12');
  assert.equal(T.fromCapture(rows, '240000', 48000), null);
  assert.equal(T.fromCapture(rows, '-1', 48000), null);
  assert.equal(T.fromCapture([{ transport: rows }], '24000', 48000).text, '00:00:02:12');
});

test('free run labels', () => {
  assert.equal(T.freeRun(1.5).text, '00:00:01:15');
  assert.equal(T.freeRun(NaN), null);
  assert.equal(T.freeRunSamples('9007199254740993', '0', 48000).text, T.freeRun(9007199254740993 / 48000).text);
  assert.equal(T.freeRunSamples('47000', 1000, 48000).text, '00:00:01:00');
});
