'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('../helpers/load-script.js');
const { pcmPacket, stream } = require('../helpers/pcm-packet.js');

const sandbox = loadScripts(['core/pairs.js', 'core/correlation-view.js']);
const C = sandbox.KirvoCorrelationView;
const words = (t) => t.split(' ');
const tone = (i, k = 1) => 0.5 * Math.sin(0.01 * k * i);
const byName = (snap) => Object.fromEntries(snap.groups.map((g) => [g.name, g]));

test('groups by layout: 5.1, 7.1 with side and rear pairs, heights, and unavailable sides', () => {
  const table = [
    ['L R C LFE Ls Rs', null, { front: null, sides: null, rears: 'role-missing', sideRear: 'role-missing', heights: 'role-missing', bedTop: 'role-missing' }],
    ['L R', [1, 0], { front: 'signal-unavailable', sides: 'role-missing' }],
    ['L C', null, { front: 'mate-missing' }],
    ['L R Ls Rs Ltf Rtf', [1, 1, 1, 1, 1, 0], { heights: 'signal-unavailable', bedTop: 'signal-unavailable', sides: null }],
    ['FL FR Lss Rss Lrs Rrs Ltf Rtf', null, { front: null, sides: null, rears: null, sideRear: null, heights: null, bedTop: null }]
  ];
  for (const [labels, availability, expected] of table) {
    const groups = C.buildGroups(words(labels), availability ?? words(labels).map(() => 1));
    assert.deepEqual([...groups.map((g) => g.name)], [...C.GROUP_NAMES]);
    for (const [name, reason] of Object.entries(expected)) {
      const g = groups.find((x) => x.name === name);
      assert.equal(g.reason, reason, `${labels}: ${name}`);
      assert.equal(g.available, reason === null);
    }
  }
  const seven = C.buildGroups(words('L R C LFE Ls Rs Lss Rss Lrs Rrs'), new Array(10).fill(1));
  assert.deepEqual([...seven[1].left, ...seven[1].right], [6, 7], 'sides: Lss with Rss once declared');
  assert.deepEqual([[...seven[3].left], [...seven[3].right]], [[6, 7], [8, 9]]);
});

test('7.1 sideRear compares the mean of Lss/Rss with the mean of Lrs/Rrs', () => {
  const view = C.create();
  const labels = words('L R C LFE Lss Rss Lrs Rrs');
  // Lss + Rss = 2·s, Lrs + Rrs = −2·s, while each single pair is uncorrelated.
  const fill = (c, i) => [tone(i), tone(i, 3), 0, 0, tone(i) + tone(i, 7), tone(i) - tone(i, 7), -tone(i) + tone(i, 11), -tone(i) - tone(i, 11)][c];
  assert.equal(view.append(pcmPacket({ labels, fill, frames: 4800 })).ok, true);
  const g = byName(view.snapshot());
  assert.ok(Math.abs(g.sideRear.correlation + 1) < 1e-9, String(g.sideRear.correlation));
  assert.ok(Math.abs(g.sideRear.rmsL - 0.5 * Math.SQRT1_2) < 0.01, 'a side of several members is their mean');
  assert.ok(g.sides.correlation > -0.9 && g.sides.correlation < 0.9);
  assert.equal(g.sides.available, true);
});

test('L = -R reads -1 and stays frozen through silence', () => {
  const view = C.create();
  stream(view, { fill: (c, i) => (c ? -tone(i) : tone(i)) }, 0, 9600, 1024);
  let front = byName(view.snapshot()).front;
  assert.equal(front.correlation, -1);
  assert.equal(front.frozen, false);
  assert.ok(front.sidePower > 0.1 && front.midPower === 0);
  stream(view, {}, 9600, 24000, 1024);
  front = byName(view.snapshot()).front;
  assert.equal(front.correlation, -1);
  assert.equal(front.frozen, true);
  assert.equal(front.count, 7200);
});

test('sample clock: duplicate tail, overlap, gaps and layout changes restart the windows', () => {
  const view = C.create();
  const fill = (c, i) => (c ? -tone(i) : tone(i));
  stream(view, { fill }, 0, 4800, 480);
  assert.deepEqual({ ...view.append(pcmPacket({ fill, sampleStart: 100, frames: 480 })) }, { ok: true, reason: 'duplicate-tail', ingested: 0 });
  assert.deepEqual({ ...view.append(pcmPacket({ fill, sampleStart: 4700, frames: 480 })) }, { ok: true, ingested: 380 });
  assert.equal(byName(view.snapshot()).front.count, 5180);
  view.append(pcmPacket({ fill, sampleStart: 6000, frames: 480 }));
  assert.equal(byName(view.snapshot()).front.count, 480, 'a gap restarts');
  view.append(pcmPacket({ fill, sampleStart: 6480, frames: 480, continuityEpoch: 1 }));
  assert.equal(byName(view.snapshot()).front.count, 480, 'a new continuity epoch restarts');
  view.append(pcmPacket({ fill, sampleStart: 6480, frames: 480, availability: [1, 0] }));
  assert.equal(byName(view.snapshot()).front.reason, 'signal-unavailable');
  view.append(pcmPacket({ fill, sampleStart: 6960, frames: 480 }));
  assert.equal(byName(view.snapshot()).front.count, 480, 'availability change restarts');
  view.configure({ integrationSeconds: 0.5 });
  for (const g of view.snapshot().groups) assert.equal(g.count, 0);
  view.append(pcmPacket({ fill, sampleStart: 7440, frames: 4800 }));
  assert.equal(byName(view.snapshot()).front.count, 4800);
  assert.equal(view.stats().front.capacity, 24000);
});

test('packets are validated whole; refusals keep the state', () => {
  const view = C.create();
  assert.deepEqual({ ...view.snapshot() }, { ok: false, reason: 'no-packet' });
  view.append(pcmPacket({ fill: (c, i) => tone(i) }));
  const before = JSON.stringify(view.snapshot());
  const base = () => pcmPacket({ sampleStart: 480 });
  const cases = [
    [undefined, 'packet required'],
    [{ ...base(), ready: false }, 'packet-not-ready'],
    [{ ...base(), sourceId: 'é'.repeat(81) }, 'sourceId too long'],
    [{ ...base(), sampleRate: 44100.5 }, 'sampleRate out of bounds'],
    [{ ...base(), channels: 33 }, 'channels out of bounds'],
    [{ ...base(), labels: ['L'] }, 'labels mismatch'],
    [pcmPacket({ sampleStart: 480, labels: ['L', 'x'.repeat(33)] }), 'label[1] too long'],
    [pcmPacket({ sampleStart: 480, labels: ['L', 'L'] }), 'duplicate label'],
    [{ ...base(), requestedFrames: 10 }, 'requestedFrames<actualFrames'],
    [{ ...base(), data: new Float32Array(3) }, 'data length mismatch'],
    [pcmPacket({ sampleStart: 480, availability: [1, 7] }), 'availability entry'],
    [{ ...base(), sampleEnd: 480 }, 'sampleEnd out of bounds'],
    [{ ...base(), generation: -1 }, 'generation out of bounds'],
    [pcmPacket({ sampleStart: 480, fill: (c, i) => (i === 500 ? Infinity : 0) }), 'overflow'],
    [pcmPacket({ sampleStart: 480, fill: (c, i) => (i === 500 ? -2e6 : 0) }), 'overflow']
  ];
  for (const [packet, reason] of cases) {
    assert.deepEqual({ ...view.append(packet) }, { ok: false, reason }, reason);
    assert.equal(JSON.stringify(view.snapshot()), before);
  }
  assert.equal(view.append(pcmPacket({ sampleStart: 480, availability: [1, 0], fill: (c) => (c ? NaN : 0) })).ok, true);
});

test('settings, stats, clear and dispose', () => {
  const view = C.create();
  for (const [patch, message] of [[{ integrationSeconds: 2 }, 'integrationSeconds out of bounds'], [{ minLevelDb: -20 }, 'minLevelDb out of bounds'],
    [{ orientation: 'diagonal' }, 'orientation unknown'], [{ msTriangle: 1 }, 'msTriangle out of bounds'], [{ colour: 'red' }, 'unknown setting key colour']]) {
    assert.throws(() => view.configure(patch), { name: 'RangeError', message: 'KirvoCorrelationView: ' + message });
  }
  view.configure({ barSize: 'bold' });
  view.append(pcmPacket({ labels: words('L R C LFE Ls Rs'), frames: 480, fill: (c, i) => tone(i, c + 1) }));
  const s = view.stats();
  assert.equal(s.summary.rollingInstances, 2);
  assert.equal(s.summary.totalCount, 960);
  assert.equal(s.front.bytes, 7200 * 7 * 8);
  assert.equal(s.summary.capacityBytesAt192k, 2 * 28800 * 7 * 8);
  view.clear();
  assert.equal(view.snapshot().reason, 'no-packet');
  assert.equal(view.configure({}).barSize, 'regular');
  view.dispose();
  assert.deepEqual({ ...view.snapshot() }, { ok: false, reason: 'disposed' });
  assert.throws(() => view.append(pcmPacket()), { message: 'KirvoCorrelationView: disposed' });
  assert.throws(() => view.dispose(), { message: 'KirvoCorrelationView: disposed' });
});
