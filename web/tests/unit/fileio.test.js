'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const nodeCrypto = require('node:crypto');
const { loadScripts } = require('../helpers/load-script.js');
const { sineSegments } = require('../helpers/signals.js');
const A = require('../helpers/audio-files.js');

function sandbox({ crypto = true } = {}) {
  const box = loadScripts(['core/meter-core.js', 'ui/fileio.js']);
  box.setTimeout = setTimeout;
  box.performance = performance;
  if (crypto) box.crypto = globalThis.crypto;
  return box;
}
const { KirvoFileIo: F } = sandbox();
const plain = (v) => JSON.parse(JSON.stringify(v));
const FS = 48000;

const MASK_71 = 0x1 | 0x2 | 0x4 | 0x8 | 0x10 | 0x20 | 0x200 | 0x400;
const MASK_714 = MASK_71 | 0x1000 | 0x4000 | 0x8000 | 0x20000;
const silence = (channels, frames) => Array.from({ length: channels }, () => new Float32Array(frames));

test('probe reads each header form', async (t) => {
  const stereo = silence(2, 480);
  const cases = [
    {
      name: '7.1 extensible mask with back and side bits',
      bytes: A.wavFile({ format: 0xFFFE, channels: 8, rate: FS, bits: 24, mask: MASK_71, planar: silence(8, 10) }),
      expect: { container: 'wav', channels: 8, bits: 24, float: false, frames: 10, layoutFrom: 'channel mask',
        labels: ['L', 'R', 'C', 'LFE', 'Lrs', 'Rrs', 'Lss', 'Rss'] }
    },
    {
      name: '5.1 with back bits only',
      bytes: A.wavFile({ format: 0xFFFE, channels: 6, rate: FS, bits: 16, mask: 0x3F, planar: silence(6, 10) }),
      expect: { labels: ['L', 'R', 'C', 'LFE', 'Ls', 'Rs'], mask: 0x3F }
    },
    {
      name: '7.1.4 in mask order',
      bytes: A.wavFile({ format: 0xFFFE, channels: 12, rate: FS, bits: 16, mask: MASK_714, planar: silence(12, 4) }),
      expect: { labels: ['L', 'R', 'C', 'LFE', 'Lrs', 'Rrs', 'Lss', 'Rss', 'Ltf', 'Rtf', 'Ltr', 'Rtr'] }
    },
    {
      name: 'a mask whose bits do not match the count gives no labels',
      bytes: A.wavFile({ format: 0xFFFE, channels: 2, rate: FS, bits: 16, mask: 0x7, planar: stereo }),
      expect: { labels: null, layoutFrom: 'channel count' }
    },
    {
      name: 'extensible IEEE float with 20 valid bits in 32',
      bytes: A.wavFile({ format: 0xFFFE, code: 3, channels: 2, rate: 96000, bits: 32, validBits: 20, mask: 3, planar: stereo, float: true }),
      expect: { float: true, bits: 32, validBits: 20, sampleRate: 96000, labels: ['L', 'R'] }
    },
    {
      name: 'RF64 with a 0xFFFFFFFF data size takes the ds64 size',
      bytes: A.wavFile({ id: 'RF64', channels: 2, rate: FS, bits: 16, planar: stereo, ds64: 400 * 4, dataSize: 0xFFFFFFFF,
        after: [A.chunk('bext', A.bextBody({ version: 1 }))] }),
      expect: { container: 'rf64', frames: 400, dataBytes: 1600, truncated: false, bext: { version: 1, loudness: null } }
    },
    {
      name: 'bext and chna after the data are still read',
      bytes: A.wavFile({ id: 'BW64', channels: 2, rate: FS, bits: 16, planar: stereo,
        after: [A.chunk('bext', A.bextBody({ description: 'Take 3', timeReference: 3600n * 48000n,
          loudness: { integrated: -23.5, range: 6.2, maxTruePeak: null, maxMomentary: -18, maxShortTerm: -20.01 } })),
        A.chunk('chna', Buffer.alloc(4))] }),
      expect: { container: 'bw64', adm: true,
        bext: { description: 'Take 3', timeReference: 172800000, version: 2,
          loudness: { integrated: -23.5, range: 6.2, maxTruePeak: null, maxMomentary: -18, maxShortTerm: -20.01 } } }
    },
    {
      name: 'AIFF at 44,100 Hz',
      bytes: A.aiffFile({ channels: 2, rate: 44100, bits: 16, planar: stereo }),
      expect: { container: 'aiff', sampleRate: 44100, bigEndian: true, frames: 480, labels: null }
    },
    {
      name: 'AIFF-C sowt at 48,000 Hz',
      bytes: A.aiffFile({ form: 'AIFC', compression: 'sowt', channels: 1, rate: 48000, bits: 24, planar: [stereo[0]] }),
      expect: { container: 'aifc', sampleRate: 48000, bigEndian: false, bits: 24, float: false }
    },
    {
      name: 'AIFF-C fl32',
      bytes: A.aiffFile({ form: 'AIFC', compression: 'fl32', channels: 2, rate: 48000, bits: 32, planar: stereo }),
      expect: { float: true, bits: 32, bigEndian: true }
    },
    {
      name: 'AIFF frames are what the data holds when COMM promises more',
      bytes: A.aiffFile({ channels: 2, rate: 48000, bits: 16, planar: stereo, commFrames: 10000 }),
      expect: { frames: 480, truncated: true }
    },
    {
      name: 'FLAC STREAMINFO',
      bytes: A.flacHead({ rate: 44100, channels: 6, bits: 24, frames: 441000 }),
      expect: { container: 'flac', decode: true, sampleRate: 44100, channels: 6, bits: 24, frames: 441000 }
    }
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const info = plain(await F.probe(A.trackedFile(c.bytes)));
      for (const [key, value] of Object.entries(c.expect)) {
        if (key === 'bext') {
          for (const [k, v] of Object.entries(value)) assert.deepEqual(info.bext[k], v, `bext.${k}`);
        } else {
          assert.deepEqual(info[key], value, key);
        }
      }
    });
  }
});

test('probe answers null where the browser must decode', async () => {
  const stereo = silence(2, 10);
  const cases = [
    Buffer.from('ID3\x04\x00\x00\x00\x00\x00\x00 mp3 data here', 'latin1'),
    A.wavFile({ channels: 2, rate: FS, bits: 12, data: Buffer.alloc(40) }),
    A.wavFile({ channels: 2, rate: FS, bits: 16, float: true, data: Buffer.alloc(40) }),
    A.wavFile({ format: 0xFFFE, channels: 2, rate: FS, bits: 16, mask: 3, planar: stereo, guidTail: Buffer.alloc(12) }),
    A.wavFile({ format: 2, channels: 2, rate: FS, bits: 16, data: Buffer.alloc(40) }),
    A.aiffFile({ form: 'AIFC', compression: 'ima4', channels: 2, rate: FS, bits: 16, data: Buffer.alloc(40) })
  ];
  for (const bytes of cases) assert.equal(await F.probe(A.trackedFile(bytes, bytes[0] === 0x49 ? 'clip.mp3' : 'clip.wav')), null);
  // Names that promise nothing read here leave short or foreign heads to the decoder.
  for (const name of ['clip.mp3', 'clip']) assert.equal(await F.probe(A.trackedFile(Buffer.from('RIFF'), name)), null);
});

test('probe refuses with the reason what no decoder should be shown', async (t) => {
  const stereo = silence(2, 10);
  const noData = A.wavFile({ channels: 2, rate: FS, bits: 16, planar: stereo }).subarray(0, 36);
  const aiffNoSound = A.aiffFile({ channels: 2, rate: FS, bits: 16, planar: stereo });
  const cases = [
    { name: 'empty.mp3', bytes: Buffer.alloc(0), message: F.MESSAGES.empty },
    { name: 'short.wav', bytes: Buffer.from('RIFF'), message: F.MESSAGES.noFormat },
    { name: 'cut.wav', bytes: A.wavFile({ channels: 2, rate: FS, bits: 16, planar: stereo }).subarray(0, 30), message: F.MESSAGES.noFormat },
    { name: 'nodata.wav', bytes: noData, message: F.MESSAGES.noData },
    { name: 'nosound.aiff', bytes: aiffNoSound.subarray(0, 12 + 8 + 18), message: F.MESSAGES.noData },
    { name: 'notes.wav', bytes: Buffer.from('These are my notes, not audio at all.\n'), message: 'not a WAV file (no RIFF header)' },
    { name: 'notes.AIF', bytes: Buffer.from('These are my notes, not audio at all.\n'), message: 'not an AIFF file (no FORM header)' }
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      await assert.rejects(F.probe(A.trackedFile(c.bytes, c.name)), { message: c.message });
      await assert.rejects(F.analyze(A.trackedFile(c.bytes, c.name), { decode: () => assert.fail('no decoder for a refused file') }),
        { message: c.message });
    });
  }
});

test('a decoder that never answers or fails without a reason ends with a message', async () => {
  const bytes = new ArrayBuffer(16);
  const silent = { decodeAudioData: () => new Promise(() => {}) };
  const nullError = { decodeAudioData: (b, ok, fail) => { fail(null); } };
  const box = sandbox();
  const timers = [];
  box.setTimeout = (fn, ms) => { timers.push(ms); return setTimeout(fn, 0); };
  box.clearTimeout = clearTimeout;
  await assert.rejects(box.KirvoFileIo.decodeBytes(silent, bytes), /did not answer within 8 s/);
  assert.ok(timers[0] >= 8000 && timers[0] < 10000, `bound ${timers[0]} ms`);
  await assert.rejects(F.decodeBytes(nullError, bytes), { message: F.MESSAGES.undecodable });
});

test('readFrames reads a direct file into the given arrays', async () => {
  const planar = [Float32Array.from([0, 0.5, -0.5]), Float32Array.from([0.25, -1, 0])];
  const file = A.trackedFile(A.wavFile({ channels: 2, rate: FS, bits: 16, planar }), 'two.wav');
  const info = await F.probe(file);
  const out = [new Float32Array(3), new Float32Array(3)];
  assert.equal(await F.readFrames(file, info, out), 3);
  assert.deepEqual(out.map((a) => Array.from(a)), planar.map((a) => Array.from(a)));
});

test('impossible channel counts and rates are refused before any audio is read', async (t) => {
  const cases = [
    { fmt: { channels: 0, rate: FS }, message: 'unsupported channel count 0' },
    { fmt: { channels: 65535, rate: FS }, message: 'unsupported channel count 65535' },
    { fmt: { channels: 33, rate: FS }, message: 'unsupported channel count 33' },
    { fmt: { channels: 2, rate: 0 }, message: 'unsupported sample rate 0 Hz' },
    { fmt: { channels: 2, rate: 4 }, message: 'unsupported sample rate 4 Hz' },
    { fmt: { channels: 2, rate: 400000 }, message: 'unsupported sample rate 400000 Hz' }
  ];
  for (const c of cases) {
    await t.test(c.message, async () => {
      const bytes = A.wavFile({ ...c.fmt, bits: 16, data: Buffer.alloc(4096), fmt: A.fmtBody({ ...c.fmt, bits: 16 }) });
      const file = A.trackedFile(bytes);
      await assert.rejects(F.analyze(file, { decode: () => assert.fail('no decoder for a refused header') }), { message: c.message });
      // Only chunk headers and bodies up to 40 bytes were asked for: nothing sized from the header.
      for (const [start, end] of file.calls) assert.ok(end - start <= 64, `read ${start}..${end}`);
    });
  }
  await t.test('the same gate for AIFF and FLAC headers', async () => {
    await assert.rejects(F.probe(A.trackedFile(A.aiffFile({ channels: 0, rate: FS, bits: 16, data: Buffer.alloc(8), commFrames: 2 }))),
      { message: 'unsupported channel count 0' });
    await assert.rejects(F.probe(A.trackedFile(A.aiffFile({ channels: 2, rate: 0, bits: 16, data: Buffer.alloc(8) }))),
      { message: 'unsupported sample rate 0 Hz' });
    await assert.rejects(F.probe(A.trackedFile(A.flacHead({ rate: 0, channels: 2, bits: 16 }))),
      { message: 'unsupported sample rate 0 Hz' });
  });
});

test('convert turns every accepted sample form into planar floats', () => {
  const values = [0, 0.5, -0.5, -1];
  const forms = [
    { info: { bits: 8, container: 'wav' }, tol: 1 / 128 },
    { info: { bits: 8, container: 'aiff', bigEndian: true }, tol: 1 / 128 },
    { info: { bits: 16 }, tol: 1 / 32768 },
    { info: { bits: 16, bigEndian: true }, tol: 1 / 32768 },
    { info: { bits: 24 }, tol: 1 / 8388608 },
    { info: { bits: 24, bigEndian: true }, tol: 1 / 8388608 },
    { info: { bits: 32 }, tol: 1e-9 },
    { info: { bits: 32, float: true }, tol: 0 },
    { info: { bits: 64, float: true, bigEndian: true }, tol: 0 }
  ];
  for (const { info, tol } of forms) {
    const full = { container: 'wav', float: false, bigEndian: false, channels: 2, ...info };
    const planar = [Float32Array.from(values), Float32Array.from(values.map((v) => -v / 2))];
    const bytes = A.encode(planar, { bits: full.bits, float: full.float, bigEndian: full.bigEndian, unsigned8: full.container === 'wav' });
    const out = [new Float32Array(4), new Float32Array(4)];
    assert.equal(F.convert(bytes, full, 4, out), 4);
    for (let c = 0; c < 2; c++) {
      for (let i = 0; i < 4; i++) assert.ok(Math.abs(out[c][i] - planar[c][i]) <= tol, `${JSON.stringify(info)} ch${c}[${i}] ${out[c][i]}`);
    }
  }
  // The same byte means different things in the two containers: WAV 8-bit is unsigned, AIFF signed.
  const out = [new Float32Array(2)];
  F.convert(Uint8Array.from([0x80, 0x00]), { bits: 8, channels: 1, container: 'wav' }, 2, out);
  assert.deepEqual(Array.from(out[0]), [0, -1]);
  F.convert(Uint8Array.from([0x80, 0x00]), { bits: 8, channels: 1, container: 'aiff', bigEndian: true }, 2, out);
  assert.deepEqual(Array.from(out[0]), [-1, 0]);
  // Only whole frames present are converted.
  assert.equal(F.convert(new Uint8Array(7), { bits: 16, channels: 2, container: 'wav' }, 4, [new Float32Array(4), new Float32Array(4)]), 1);
  assert.throws(() => F.convert(new Uint8Array(16), { bits: 64, channels: 1, container: 'wav' }, 2, out), { message: 'unsupported sample size 64' });
  assert.throws(() => F.convert(new Uint8Array(16), { bits: 16, float: true, channels: 1 }, 2, out), { message: 'unsupported sample size 16' });
});

test('extended80 and labelsFromMask', () => {
  for (const rate of [8000, 44100, 48000, 96000, 352800]) assert.equal(F.extended80(A.ext80(rate), 0), rate);
  assert.equal(F.extended80(Buffer.concat([Buffer.alloc(3), A.ext80(22050)]), 3), 22050);
  assert.equal(F.extended80(Buffer.alloc(10), 0), 0);
  assert.deepEqual(plain(F.labelsFromMask(0x4, 1)), ['C']);
  assert.deepEqual(plain(F.labelsFromMask(0x603, 4)), ['L', 'R', 'Ls', 'Rs']);
  assert.equal(F.labelsFromMask(0, 2), null);
  assert.equal(F.labelsFromMask(MASK_71, 6), null);
  assert.equal(F.parseBext(Buffer.alloc(347)), null);
  const short = F.parseBext(A.bextBody({ version: 2, length: 400, originator: 'Desk\x01A', date: '2026-01-02' }));
  assert.equal(short.loudness, null, 'a version 2 chunk too short for loudness has none');
  assert.equal(short.originator, 'Desk A');
  assert.equal(short.originationDate, '2026-01-02');
});

function sineWav(seconds, dbfs, { channels = 2, bits = 24, rate = FS, ...rest } = {}) {
  const planar = sineSegments(rate, [{ seconds, dbfs }], channels);
  return { planar, bytes: A.wavFile({ channels, rate, bits, planar, ...rest }) };
}

test('analyze measures a file in slices of at most 4 s', async (t) => {
  // EBU Tech 3341 case 1: 1 kHz stereo sine at -23 dBFS (9 s: two full slices and a short one).
  const { bytes } = sineWav(9, -23);
  const progress = [];
  const file = A.trackedFile(bytes, 'case1.wav');
  const r = await F.analyze(file, { onProgress: (f) => progress.push(f), ceiling: -1 });
  await t.test('Tech 3341 case 1 reads -23.0 LUFS', () => {
    assert.ok(Math.abs(r.i + 23) <= 0.1, `I ${r.i}`);
    assert.ok(Math.abs(r.mMax + 23) <= 0.1 && Math.abs(r.sMax + 23) <= 0.1);
    assert.equal(r.frames, 9 * FS);
    assert.equal(r.seconds, 9);
    assert.equal(r.container, 'wav');
    assert.equal(r.decoded, false);
    assert.equal(r.nativeRate, true);
    assert.deepEqual(plain(r.labels), ['L', 'R']);
    assert.equal(r.layoutFrom, 'channel count');
    assert.equal(r.curve.hz, 10);
    assert.equal(r.curve.m.length, 90);
    assert.ok(Math.abs(r.curve.s[89] + 23) <= 0.1);
    assert.ok(Math.abs(r.plr - (r.tpMax - r.i)) < 1e-12);
    assert.equal(r.tpOverSeconds, 0);
    assert.equal(r.sMaxAt >= 3, true);
  });
  await t.test('the audio is read 4 s at a time', () => {
    const info = 44; // 12 + fmt chunk (24) + data header (8)
    const dataReads = file.calls.filter(([start]) => start >= info);
    assert.equal(dataReads.length, 3);
    for (const [start, end] of dataReads) assert.ok(end - start <= 4 * FS * 6, `slice ${end - start} bytes`);
  });
  await t.test('progress rises to 1', () => {
    assert.equal(progress[progress.length - 1], 1);
    for (let k = 1; k < progress.length; k++) assert.ok(progress[k] >= progress[k - 1]);
  });
});

test('analyze tracks maxima, their channel and time, and the pieces over the ceiling', async () => {
  // 6 s of quiet 5.1 with a 1 s loud burst on the right channel from 4 s on.
  const quiet = -40;
  const planar = sineSegments(FS, [{ seconds: 4, dbfs: quiet }, { seconds: 1, dbfs: [quiet, -3, quiet, null, quiet, quiet] },
    { seconds: 1.05, dbfs: quiet }], 6);
  const bytes = A.wavFile({ format: 0xFFFE, mask: 0x3F, channels: 6, rate: FS, bits: 16, planar });
  const r = await F.analyze(A.trackedFile(bytes), { ceiling: -10, labels: ['a', 'b'] });
  assert.deepEqual(plain(r.labels), ['L', 'R', 'C', 'LFE', 'Ls', 'Rs'], 'given labels of the wrong count are not taken');
  assert.equal(r.layoutFrom, 'channel mask');
  assert.equal(r.tpMaxChannel, 'R');
  assert.ok(r.tpMaxAt > 4 && r.tpMaxAt <= 5, `at ${r.tpMaxAt}`);
  assert.ok(Math.abs(r.tpMax + 3) < 0.1);
  // The burst's 10 pieces, and the next one while the interpolation filter still rings.
  assert.equal(r.tpOverSeconds, 1.1);
  assert.ok(r.mMaxAt > 4.3 && r.mMaxAt <= 5.1, `momentary max at ${r.mMaxAt}`);
  assert.equal(r.curve.tp.length, 61, 'a partial last piece gets its own point');
  assert.ok(r.tpPerChannel[1] > r.tpPerChannel[0] + 30);
  assert.ok(Math.abs(r.peakPerChannel[0] - quiet) < 0.1);
  assert.ok(Math.abs(r.tpPerChannel[3] - quiet) < 0.1, 'LFE stayed quiet through the burst');

  // The short-term maximum counts from 3 s on, when the first full window is in.
  const early = sineSegments(FS, [{ seconds: 1, dbfs: -10 }, { seconds: 3, dbfs: null }], 1);
  const first = await F.analyze(A.trackedFile(A.wavFile({ channels: 1, rate: FS, bits: 16, planar: early })));
  assert.equal(first.sMaxAt, 3);
  assert.ok(first.mMaxAt >= 0.4 && first.mMaxAt <= 1.0, `momentary max at ${first.mMaxAt}`);

  const weights = [];
  const given = await F.analyze(A.trackedFile(bytes), {
    labels: ['C', 'L', 'R', 'LFE', 'Ls', 'Rs'], weightsFor: (l) => { weights.push(l.slice()); return [1, 1, 1, 0, 1, 1]; }
  });
  assert.deepEqual(plain(given.labels), ['C', 'L', 'R', 'LFE', 'Ls', 'Rs']);
  assert.deepEqual(plain(weights), [['C', 'L', 'R', 'LFE', 'Ls', 'Rs']]);
  assert.equal(given.tpMaxChannel, 'L');
  assert.equal(given.tpOverSeconds, null, 'no ceiling, no count');
});

test('analyze ends cleanly on a cut file, a short read and an abort', async (t) => {
  await t.test('a header promising 10 s over 3 s of audio is measured to its end', async () => {
    const { planar } = sineWav(3, -23);
    const data = A.encode(planar, { bits: 16 });
    const bytes = A.wavFile({ channels: 2, rate: FS, bits: 16, data, dataSize: 10 * FS * 4 });
    const r = await F.analyze(A.trackedFile(bytes));
    assert.equal(r.frames, 3 * FS);
    assert.ok(Math.abs(r.i + 23) <= 0.1);
    await assert.rejects(F.analyze(A.trackedFile(bytes), { comparePCM: true }), { message: 'PCM did not contain the full interval' });
  });
  await t.test('a read that comes back short ends the loop', async () => {
    const { bytes } = sineWav(7, -23, { bits: 16 });
    const cut = 44 + 6 * FS * 4 + 10; // mid-frame, 6 s in
    const r = await F.analyze(A.trackedFile(bytes, 'x.wav', { shortAfter: cut }));
    assert.equal(r.frames, 6 * FS + 2);
    assert.equal(r.curve.m.length, 61);
    await assert.rejects(F.analyze(A.trackedFile(bytes, 'x.wav', { shortAfter: cut }), { comparePCM: true }),
      { message: 'PCM did not contain the full interval' });
  });
  await t.test('an abort mid-file rejects "Analysis cancelled"', async () => {
    const { bytes } = sineWav(9, -23, { bits: 16 });
    const controller = new AbortController();
    let reads = 0;
    const file = A.trackedFile(bytes, 'x.wav', { onSlice: (start) => { if (start >= 44 && ++reads === 2) controller.abort(); } });
    await assert.rejects(F.analyze(file, { signal: controller.signal }), { message: 'Analysis cancelled' });
    assert.equal(file.calls.filter(([s]) => s >= 44).length, 2, 'nothing is read after the abort');
  });
});

test('analyze hands other formats to the decoder', async (t) => {
  const decoded = sineSegments(44100, [{ seconds: 2, dbfs: -20 }], 2);
  await t.test('FLAC is decoded at its STREAMINFO rate', async () => {
    const asked = [];
    const r = await F.analyze(A.trackedFile(A.flacHead({ rate: 44100, channels: 2, bits: 16, frames: 88200 }), 'a.flac'), {
      decode: async (file, rate) => { asked.push([file.name, rate]); return { sampleRate: 44100, channels: decoded }; }
    });
    assert.deepEqual(asked, [['a.flac', 44100]]);
    assert.equal(r.decoded, true);
    assert.equal(r.nativeRate, true);
    assert.equal(r.fileRate, 44100);
    assert.equal(r.container, 'flac');
    assert.equal(r.frames, 88200);
  });
  await t.test('an unknown file goes at the decoder\'s own rate', async () => {
    const asked = [];
    const r = await F.analyze(A.trackedFile(Buffer.from('ID3\x04'.padEnd(64, '\0'), 'latin1'), 'song.MP3'), {
      decode: async (file, rate) => { asked.push(rate); return { sampleRate: 44100, channels: decoded }; },
      defaultLabels: (n) => Array.from({ length: n }, (_, k) => 'X' + k)
    });
    assert.deepEqual(asked, [null]);
    assert.equal(r.container, 'mp3');
    assert.equal(r.nativeRate, false);
    assert.equal(r.fileRate, null);
    assert.deepEqual(plain(r.labels), ['X0', 'X1']);
    assert.ok(Math.abs(r.ungated + 20 + 3.01 - 3.01) < 0.2);
  });
  await t.test('without a decoder, or with an empty decode', async () => {
    const flac = A.trackedFile(A.flacHead({ rate: 44100, channels: 2, bits: 16 }), 'a.flac');
    await assert.rejects(F.analyze(flac), { message: 'This format needs the browser decoder, which is not available here' });
    await assert.rejects(F.analyze(flac, { decode: async () => ({ sampleRate: 44100, channels: [] }) }), { message: 'unsupported channel count 0' });
    await assert.rejects(F.analyze(flac, { decode: async () => ({ sampleRate: 2, channels: decoded }) }), { message: 'unsupported sample rate 2 Hz' });
  });
});

/** The fingerprint recomputed independently: SHA-256 per 100 ms piece, then over the digests. */
function expectedDigest(planar, rate) {
  const step = Math.round(rate / 10);
  const frames = planar[0].length;
  const parts = [];
  for (let at = 0; at < frames; at += step) {
    const n = Math.min(step, frames - at);
    const buf = Buffer.alloc(n * planar.length * 4);
    for (let i = 0; i < n; i++) for (let c = 0; c < planar.length; c++) buf.writeFloatLE(planar[c][at + i], (i * planar.length + c) * 4);
    parts.push(nodeCrypto.createHash('sha256').update(buf).digest());
  }
  return nodeCrypto.createHash('sha256').update(Buffer.concat(parts)).digest('hex');
}

test('the PCM fingerprint names the exact samples', async (t) => {
  const planar = sineSegments(FS, [{ seconds: 1.25, dbfs: -12 }], 2).map((ch) => Float32Array.from(ch, (x) => Math.round(x * 32767) / 32768 + 0)); // + 0: no -0, as 16-bit PCM has none
  const wav = A.wavFile({ channels: 2, rate: FS, bits: 16, planar });
  const aiff = A.aiffFile({ channels: 2, rate: FS, bits: 16, planar });
  const a = await F.analyze(A.trackedFile(wav), { comparePCM: true });
  await t.test('the identity and its digest', async () => {
    assert.deepEqual(plain(a.pcm), { algorithm: 'f32le-interleaved-10hz-sha256-v1', digest: expectedDigest(planar, FS),
      sampleRate: FS, frames: 60000, labels: ['L', 'R'], interval: 'full' });
  });
  await t.test('the same PCM in another container gives the same digest', async () => {
    const b = await F.analyze(A.trackedFile(aiff), { comparePCM: true });
    assert.equal(b.pcm.digest, a.pcm.digest);
  });
  await t.test('one changed sample changes it', async () => {
    const changed = Buffer.from(wav);
    changed.writeInt16LE(changed.readInt16LE(44 + 4 * 59999) + 1, 44 + 4 * 59999);
    const c = await F.analyze(A.trackedFile(changed), { comparePCM: true });
    assert.notEqual(c.pcm.digest, a.pcm.digest);
  });
  await t.test('a non-finite sample fails', async () => {
    const bad = planar.map((ch) => Float32Array.from(ch));
    bad[1][30000] = NaN;
    const file = A.trackedFile(A.wavFile({ channels: 2, rate: FS, bits: 32, float: true, planar: bad }));
    await assert.rejects(F.analyze(file, { comparePCM: true }), { message: 'PCM contains a non-finite sample' });
    const r = await F.analyze(A.trackedFile(A.wavFile({ channels: 2, rate: FS, bits: 32, float: true, planar: bad })));
    assert.equal(r.pcm, undefined, 'no identity unless asked');
    assert.ok(isFinite(r.i), 'the meter reads a non-finite sample as silence');
  });
  await t.test('without Web Crypto', async () => {
    const { KirvoFileIo } = sandbox({ crypto: false });
    await assert.rejects(KirvoFileIo.analyze(A.trackedFile(wav), { comparePCM: true }), { message: 'PCM comparison needs Web Crypto' });
  });
});
