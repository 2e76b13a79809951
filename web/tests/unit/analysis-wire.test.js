'use strict';
// The page's "KRAV" reader: golden packets written by the native encoder decode to the native
// reader's samples, and every refusal answers its reason word in the documented order.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { loadScripts, runSource, WEB_ROOT } = require('../helpers/load-script.js');
const { krav, realmOf } = require('../helpers/krav.js');

/** A sandbox running the reader; `decoder` lends it node's TextDecoder, as a page has one. */
function wireRealm(decoder) {
  const sandbox = loadScripts([]);
  if (decoder) sandbox.TextDecoder = TextDecoder;
  runSource(sandbox, fs.readFileSync(path.join(WEB_ROOT, 'core/analysis-wire.js'), 'utf8'), 'analysis-wire.js');
  const realm = realmOf(sandbox);
  realm.W = sandbox.KirvoAnalysisWire;
  return realm;
}
// The page's engine has a fatal TextDecoder; the plug-in's embedded script context has none.
const withDecoder = wireRealm(true);
const bare = wireRealm(false);
const REALMS = [['fatal TextDecoder', withDecoder], ['percent-escape fallback', bare]];

const BIN = process.env.KIRVO_WIRE_GOLDEN_BIN || path.join(WEB_ROOT, '..', 'build', 'web', 'kirvo_web_wire_golden');
const missing = fs.existsSync(BIN) ? null : `the golden packet program ${BIN} is not built (set KIRVO_WIRE_GOLDEN_BIN or build kirvo_web_wire_golden)`;
if (missing) console.log(`skipping the golden packet tests: ${missing}`);

test('golden packets of the native encoder decode to the native samples', { skip: missing || false }, (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kirvo-wire-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const cases = execFileSync(BIN, [dir], { encoding: 'utf8' }).trim().split('\n').map((l) => JSON.parse(l));
  assert.deepEqual(cases.map((c) => c.name), ['stereo-v1', 'stereo-v2', 'wide-v1', 'wide-v2']);
  const W = withDecoder.W;
  for (const c of cases) {
    const file = fs.readFileSync(path.join(dir, c.name + '.bin'));
    const bytes = new withDecoder.Uint8Array(file.length);
    bytes.set(file);
    const expected = new Float32Array(new Uint8Array(fs.readFileSync(path.join(dir, c.name + '.f32'))).buffer);
    const d = W.decodeNetworkAnalysis(c.name === 'stereo-v1' ? bytes.buffer : bytes);
    assert.equal(d.ok, true, c.name + ': ' + d.reason);
    assert.deepEqual(
      [d.version, d.channels, d.requestedFrames, d.actualFrames, d.sampleRate, d.generation, d.sampleStart, d.sampleEnd,
        d.continuityEpoch, d.totalDroppedFrames, d.ready, [...d.labels], Array.from(d.availability)],
      [c.version, c.channels, c.frames, c.frames, c.sampleRate, c.generation, c.sampleStart, c.sampleEnd,
        c.continuityEpoch, c.totalDroppedFrames, true, c.labels, c.availability], c.name);
    assert.equal(d.data.length, expected.length, c.name);
    let mismatches = 0;
    for (let i = 0; i < expected.length; i++) if (!Object.is(d.data[i], expected[i])) mismatches += 1;
    assert.equal(mismatches, 0, c.name + ' samples');
    assert.equal(d.data[0], -1, c.name + ' negative extreme');
    assert.equal(d.data[1], 8388607 / 8388608, c.name + ' positive extreme');
    assert.equal(W.decodeAnalysis(bytes).reason, c.version === 2 ? 'version' : undefined, c.name + ' in the feed reader');
  }
});

test('a good packet decodes to a frozen planar record', () => {
  for (const [name, realm] of REALMS) {
    const W = realm.W;
    const d = W.decodeAnalysis(krav(realm, { channels: 2, actualFrames: 3, samples: [1, 2, 3, -1, -2, -3], labels: ['L', 'Ré'] }));
    assert.equal(d.ok, true, name);
    assert.deepEqual(Array.from(d.data), [1, 2, 3, -1, -2, -3], name);
    assert.deepEqual([...d.labels], ['L', 'Ré'], name);
    assert.equal(Object.isFrozen(d) && Object.isFrozen(d.labels), true, name);
    assert.equal(Object.prototype.toString.call(d.availability), '[object Uint8Array]', name);
    // Labels differing in case only are distinct, and a leading byte-order mark is dropped.
    const bom = [0xEF, 0xBB, 0xBF, 0x4C, 0x78];
    assert.deepEqual([...W.decodeAnalysis(krav(realm, { labels: ['L', 'l', bom] })).labels], ['L', 'l', 'Lx'], name);
    // A view into a larger buffer reads only its own bytes.
    const inner = krav(realm);
    const outer = new realm.Uint8Array(inner.length + 10);
    outer.set(inner, 5);
    assert.equal(W.decodeAnalysis(outer.subarray(5, 5 + inner.length)).ok, true, name);
  }
});

test('version 2 samples are signed 24-bit words over 2^23', () => {
  const W = bare.W;
  const p = krav(bare, { version: 2, channels: 1, actualFrames: 4, samples: [0, 0, 0, 0] });
  const words = [0x800000, 0x7FFFFF, 0xFFFFFF, 0x000001];
  words.forEach((w, i) => { p[p.length - 12 + 3 * i] = w & 0xFF; p[p.length - 11 + 3 * i] = (w >> 8) & 0xFF; p[p.length - 10 + 3 * i] = w >> 16; });
  assert.deepEqual(Array.from(W.decodeNetworkAnalysis(p).data), [-1, 8388607 / 8388608, -1 / 8388608, 1 / 8388608]);
  assert.equal(W.decodeAnalysis(p).reason, 'version');
});

// Each row changes one thing of a good packet; the reader must answer exactly that reason.
const BAD_UTF8 = [[0xC3, 0x28], [0xE0, 0x80, 0x80], [0xED, 0xA0, 0x80], [0xF4, 0x90, 0x80, 0x80], [0xC3]];
const MUTATIONS = [
  ['totalLength disagrees, and the channels are bad too', { totalLength: 999, channels: 0, labels: [], availability: [], samples: [] }, 'totalLength'],
  ['one appended byte', { extra: [0] }, 'sampleTruncated'],
  ['one sample byte missing', { cut: 1 }, 'sampleTruncated'],
  ['magic', { magic: 'KRAW' }, 'magic'],
  ['version 3', { version: 3 }, 'version'],
  ['header length 68', { headerLength: 68 }, 'headerLength'],
  ['channels 0', { channels: 0, labels: [], availability: [], samples: [] }, 'channelsBounds'],
  ['channels 33', { channels: 33, actualFrames: 1 }, 'channelsBounds'],
  ['requested frames -1', { requestedFrames: -1, actualFrames: 0, samples: [] }, 'requestedBounds'],
  ['requested frames 32769', { requestedFrames: 32769, actualFrames: 0, samples: [], ready: 0 }, 'requestedBounds'],
  ['actual above requested', { requestedFrames: 3, actualFrames: 4 }, 'actualBounds'],
  ['actual -1', { actualFrames: -1, requestedFrames: 4, samples: [], sampleEnd: 999 }, 'actualBounds'],
  ['rate 7999', { sampleRate: 7999 }, 'sampleRateBounds'],
  ['rate 192001', { sampleRate: 192001 }, 'sampleRateBounds'],
  ['rate NaN', { sampleRate: NaN }, 'sampleRateBounds'],
  ['sampleStart beyond 2^53', { sampleStart: 2n ** 60n, sampleEnd: 2n ** 60n + 4n }, 'metaOverflow'],
  ['sampleEnd beyond 2^53', { sampleEnd: -(2n ** 62n) }, 'metaOverflow'],
  ['negative sampleStart', { sampleStart: -4, sampleEnd: 0 }, 'metaNegative'],
  ['sampleEnd off by one', { sampleEnd: 1005 }, 'sampleEndShape'],
  ['negative dropped frames', { totalDroppedFrames: -1 }, 'metaNegative'],
  ['ready 2', { ready: 2 }, 'readyValue'],
  ['ready with a short window', { requestedFrames: 8, ready: 1 }, 'readyInconsistent'],
  ['not ready with a full window', { ready: 0 }, 'readyInconsistent'],
  ['labels length past the end', { labelsLength: 100000 }, 'labelsLengthShape'],
  ['labels length one short', { labelsLength: 3 }, 'labelLenBounds'],
  ['labels length one long', { labelsLength: 5 }, 'labelsLengthShape'],
  ['label length 0', { labels: [[], 'R'] }, 'labelLenBounds'],
  ['label length 33', { labels: ['x'.repeat(33), 'R'] }, 'labelLenBounds'],
  ['"L","L"', { labels: ['L', 'L'] }, 'labelDuplicate'],
  ...BAD_UTF8.map((b) => ['bad UTF-8 ' + b.map((x) => x.toString(16)).join(' '), { labels: ['L', b] }, 'labelUtf8']),
  ['availability 2', { availability: [1, 2] }, 'availabilityValue'],
  ['availability missing', { availability: [], samples: [] , actualFrames: 0, requestedFrames: 0 }, 'availabilityShape'],
  ['a NaN sample', { samples: [0, 0, 0, NaN, 0, 0, 0, 0] }, 'sampleNonFinite'],
  ['an infinite sample', { samples: [0, 0, 0, 0, 0, 0, 0, -Infinity] }, 'sampleNonFinite']
];

test('every mutation of a good packet answers its reason', () => {
  for (const [name, realm] of REALMS) {
    const W = realm.W;
    assert.equal(W.decodeAnalysis(krav(realm)).ok, true);
    for (const [what, o, reason] of MUTATIONS) {
      let p = krav(realm, o);
      if (o.cut) p = p.slice(0, p.length - o.cut);
      if (o.cut) new realm.DataView(p.buffer).setUint32(8, p.length, true);
      const d = W.decodeAnalysis(p);
      assert.deepEqual({ ok: d.ok, reason: d.reason }, { ok: false, reason }, `${what} (${name})`);
      assert.equal(Object.isFrozen(d), true);
    }
  }
});

test('input types, sizes and engines without 64-bit reads', () => {
  const W = bare.W;
  const R = bare;
  const cases = [
    [null, 'type'], [undefined, 'type'], [{}, 'type'], ['KRAV', 'type'], [[75, 82, 65, 86], 'type'],
    [new R.Float32Array(20), 'type'], [new R.DataView(new R.ArrayBuffer(80)), 'type'], [new R.Uint8ClampedArray(80), 'type'],
    [{ byteLength: 80, [Symbol.toStringTag]: 'Uint8Array' }, 'type'],
    [new R.Uint8Array(0), 'short'], [new R.ArrayBuffer(66), 'short'],
    [new R.Uint8Array(8 * 1024 * 1024 + 1), 'tooLarge'], [new R.ArrayBuffer(8 * 1024 * 1024 + 1), 'tooLarge']
  ];
  for (const [input, reason] of cases) assert.equal(W.decodeAnalysis(input).reason, reason, String(input && input.constructor && input.constructor.name));
  // A buffer from another realm (node's own) is no refusal.
  assert.equal(W.decodeAnalysis(Uint8Array.from(krav(R))).ok, true);
  // A 67-byte packet with channels 0.
  const header = krav(R, { channels: 0, labels: [], availability: [], samples: [] });
  assert.equal(header.length, 67);
  assert.equal(W.decodeAnalysis(header).reason, 'channelsBounds');

  const old = wireRealm(false);
  const good = krav(old);
  delete old.DataView.prototype.getBigInt64;
  assert.equal(old.W.decodeAnalysis(good).reason, 'int64unsupported');
  assert.equal(old.W.decodeAnalysis(new old.Float32Array(4)).reason, 'type');
});

test('the constants', () => {
  const C = bare.W.constants;
  assert.deepEqual(
    [C.HEADER, C.MAGIC, C.MAX_CH, C.MAX_FRAMES, C.MIN_RATE, C.MAX_RATE, C.MAX_LABEL, C.MAX_PRODUCT, C.MAX_WIRE_BYTES],
    [67, Buffer.from('KRAV').readUInt32LE(0), 32, 32768, 8000, 192000, 32, 1048576, 8388608]);
  assert.equal(Object.isFrozen(C), true);
});
