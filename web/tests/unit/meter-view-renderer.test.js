'use strict';
// The peak meter renderer against a recording 2-D context: scale, texts, zone colours, channel
// order and the statuses, with snapshots taken from the real meter core on generated PCM.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('../helpers/load-script.js');
const { fakeContext, canvasOf } = require('../helpers/fake-context.js');
const { pcmPacket } = require('../helpers/pcm-packet.js');

const sandbox = loadScripts(['core/palette-16.js', 'core/layouts.js', 'core/levels.js', 'core/meter-core.js', 'core/meter-view.js', 'ui/draw.js', 'ui/meter-view-scale.js', 'ui/meter-view-renderer.js']);
const R = sandbox.KirvoMeterViewRenderer;
const MV = sandbox.KirvoMeterView;
const MINUS = '\u2212';

const THEME = {
  ink: '#ffffff', muted: '#808080', line: '#333333', 'line-strong': '#444444', recess: '#111111', accent: '#00ffff',
  pass: '#00ff00', warn: '#ffff00', fail: '#ff0000', glass: '#000000', 'meter-ok': '#00aa00', 'meter-hot': '#aaaa00', 'meter-over': '#aa0000'
};
const DRAW = {
  prep: (canvas) => ({ c: canvas.getContext('2d'), W: canvas.clientWidth, H: canvas.clientHeight }),
  font: (px, w) => `${w ?? 500} ${px}px ui`,
  mono: (px, w) => `${w ?? 500} ${px}px mono`,
  alpha: (colour, a) => `alpha(${colour},${a})`
};

/** A snapshot of the real core after `packets` windows of a sine at `amp` on every channel. */
function snapshotOf({ labels = ['L', 'R'], amp = 0.5, settings = {}, packets = 4, frames = 4800 } = {}) {
  const view = new MV.MeterView(48000, labels.length, labels, settings);
  for (let p = 0; p < packets; p++) {
    const got = view.process(pcmPacket({ labels, frames, sampleStart: p * frames, fill: (c, i) => amp * Math.sin((2 * Math.PI * 1000 * i) / 48000) }));
    assert.equal(got.ok, true, got.reason);
  }
  return view.snapshot();
}

function paint(input, { w = 400, h = 300, options = { nowSeconds: 1 }, renderer } = {}) {
  const c = fakeContext();
  const r = renderer || R.create({ draw: DRAW });
  const result = r.render(canvasOf(c, w, h), input, THEME, options);
  const texts = c.calls.filter((k) => k.op === 'fillText').map((k) => k.args[0]);
  return { result, texts, calls: c.calls };
}

test('scale: fractions, ticks and their labels', () => {
  for (const [db, floor, frac] of [[-30, -60, 0.5], [0, -60, 1], [6, -60, 1], [-70, -60, 0], [-Infinity, -60, 0], [NaN, -60, 0], [-12, -48, 0.75]]) {
    assert.equal(R.dbToFrac(db, floor), frac, `${db} on ${floor}`);
  }
  assert.deepEqual(Array.from(R.ticksFor(-60, 0, false)), [0, -10, -20, -30, -40, -50, -60]);
  assert.deepEqual(Array.from(R.ticksFor(-42, -14, true)), [0, -1, -2, -3, -4, -5, -6, -8, -10, -14, -18, -24, -30, -36, -42]);
  assert.deepEqual(Array.from(R.ticksFor(-50, -12, false)), [0, -10, -12, -20, -30, -40, -50]);
  assert.deepEqual(Array.from(R.ticksFor(-40, -60, false)), [0, -10, -20, -30, -40], 'a reference below the floor is clamped to it');
  for (const [dbfs, ref, text] of [[-14, -14, '0.0'], [0, -14, '+14.0'], [-20, -14, MINUS + '6.0'], [-Infinity, 0, '-\u221e']]) {
    assert.equal(R.dbrLabel(dbfs, ref), text);
  }
});

test('readout text: one decimal, .25 cut rather than rounded, dashes and infinities', () => {
  const cases = [[-3.25, MINUS + '3.2'], [3.25, '3.2'], [-3.35, MINUS + '3.4'], [-6.02, MINUS + '6.0'], [-0.04, '0.0'],
    [-99, MINUS + '99.0'], [-99.5, '\u2014'], [-Infinity, '-\u221e'], [NaN, '-\u221e'], [1.75, '1.8']];
  for (const [v, text] of cases) assert.equal(R.fmtDb(v), text, String(v));
});

test('zone colours: feathered boundaries mix linearly; theme zones; the first colour for no level', () => {
  const zones = { customColours: 'On zones', zoneFrom2: -30, zoneFrom3: -20, zoneFrom4: -9, zoneFrom5: -3, zoneFeather: 2,
    zoneColour1: 'Blue', zoneColour2: 'Green', zoneColour3: 'Amber', zoneColour4: 'Orange', zoneColour5: 'Red' };
  const amber = R.PALETTE_16_HEX.Amber;
  const orange = R.PALETTE_16_HEX.Orange;
  // 0.5 dB below the −9 boundary with a 2 dB feather: a quarter of the way from Amber to Orange.
  assert.equal(R.zoneColourFor(-9.5, zones, THEME), R.mixHex(amber, orange, 0.25));
  assert.equal(R.mixHex('#000000', '#ffffff', 0.25), '#404040');
  assert.equal(R.zoneColourFor(-15, zones, THEME), amber);
  assert.equal(R.zoneColourFor(-8.5, zones, THEME), R.mixHex(amber, orange, 0.75));
  assert.equal(R.zoneColourFor(-5, zones, THEME), orange);
  assert.equal(R.zoneColourFor(-Infinity, zones, THEME), R.PALETTE_16_HEX.Blue);
  assert.equal(R.zoneColourFor(-9.5, { ...zones, zoneFeather: 0 }, THEME), amber, 'no feather: a hard edge');
  const theme = { ...zones, customColours: 'Off theme' };
  assert.deepEqual([-20, -5, -1].map((db) => R.zoneColourFor(db, { ...theme, zoneFeather: 0 }, THEME)), ['#00aa00', '#aaaa00', '#aa0000']);
  assert.equal(R.zoneColourFor(-6, { ...zones, zoneColour4: 'Nope' }, THEME), '#ffffff', 'an unknown colour name is ink');
});

test('channel order: 5.1 in film and SMPTE order; unusable roles keep the natural order', () => {
  const labels = ['L', 'R', 'C', 'LFE', 'Ls', 'Rs'];
  assert.deepEqual(Array.from(R.channelOrder(labels, '5.1', 'film')), [0, 2, 1, 4, 5, 3]);
  assert.deepEqual(Array.from(R.channelOrder(labels, '5.1', 'smpte')), [0, 1, 2, 3, 4, 5]);
  assert.deepEqual(Array.from(R.channelOrder(['x', 'y', 'z'], null, 'film')), [0, 1, 2]);
});

test('renderer refuses bad helpers and themes and draws nothing then', () => {
  assert.throws(() => R.create({ draw: { prep() {} } }), /draw helper with prep\/font\/mono\/alpha required/);
  const c = fakeContext();
  const r = R.create({ draw: DRAW });
  const missing = r.render(canvasOf(c), { status: 'waiting' }, { ...THEME, 'meter-hot': undefined }, {});
  assert.deepEqual([missing.ok, missing.reason], [false, 'meter-view-renderer missing tokens: meter-hot']);
  const bad = r.render(canvasOf(c), { status: 'waiting' }, { ...THEME, glass: 'nothing' }, {});
  assert.equal(bad.reason, 'meter-view-renderer invalid colours: glass');
  assert.equal(c.calls.length, 0);
  r.dispose();
  assert.equal(r.render(canvasOf(c), { status: 'waiting' }, THEME, {}).reason, 'disposed');
});

test('statuses: messages in place of bars, never bars from a stale snapshot; "Meter" when small', () => {
  const snapshot = snapshotOf();
  const cases = [
    [{ status: 'refused', reason: 'data-nonfinite', snapshot }, 'Refused: data-nonfinite', '#ffff00'],
    [{ status: 'unavailable', reason: 'pcm-unavailable', snapshot }, 'No input', '#808080'],
    [{ status: 'unavailable', reason: 'M01 resource limit (3 retained cards)' }, 'Unavailable: M01 resource limit (3 retained cards)', '#808080'],
    [{ status: 'waiting', snapshot }, 'Waiting for signal', '#808080'],
    [{ status: 'bogus', snapshot }, 'Waiting for signal', '#808080'],
    [{ status: 'available', snapshot: { ...snapshot, labels: [] } }, 'No signal', '#808080']
  ];
  for (const [input, text, colour] of cases) {
    const { texts, calls } = paint(input, { w: 600 });
    assert.deepEqual(texts, [text]);
    assert.equal(calls.find((k) => k.op === 'fillText').fill, colour);
    assert.equal(calls.filter((k) => k.op === 'fillRect').length, 1, 'only the background');
  }
  const small = paint({ status: 'available', snapshot }, { w: 199, h: 300 });
  assert.deepEqual([small.texts, small.result.reason], [['Meter'], 'too-small']);
  const wrapped = paint({ status: 'refused', reason: 'a very long refusal reason that cannot fit on a single line of this card' }, { w: 200, h: 160 });
  assert.ok(wrapped.texts.length > 1 && wrapped.texts.length <= 4, wrapped.texts.join('|'));
});

test('a −6 dBFS sine lights its bar to its fraction in its zone colour; the readout reads it', () => {
  const snapshot = snapshotOf({ labels: ['L'], amp: 0.5, settings: { customColours: 'On zones', zoneFeather: 0, valueReadout: 'Peak', orientation: 'Vertical', peakHold: 'Off', showRms: false } });
  const { result, calls, texts } = paint({ status: 'available', snapshot }, { w: 300, h: 300 });
  assert.equal(result.ok, true);
  const ch = result.channels[0];
  assert.ok(Math.abs(ch.peakDb + 6.02) < 0.1, String(ch.peakDb));
  assert.equal(ch.colour, R.PALETTE_16_HEX.Orange, 'between −9 and −3: zone 4');
  assert.equal(ch.readout, MINUS + '6.0');
  assert.ok(texts.includes(MINUS + '6.0'));
  const top = result.plot.y + result.plot.h - R.dbToFrac(ch.peakDb, -60) * result.plot.h;
  const bars = calls.filter((k) => k.op === 'fillRect' && k.fill === R.PALETTE_16_HEX.Orange);
  assert.ok(bars.some((k) => Math.abs(k.args[1] - top) < 0.01), 'the bar reaches the −6 dB height');
  const highest = Math.min(...calls.filter((k) => k.op === 'fillRect' && Object.values(R.PALETTE_16_HEX).includes(k.fill)).map((k) => k.args[1]));
  assert.ok(Math.abs(highest - top) < 0.01, 'nothing above it');
});

test('K-14 puts the axis 0 at −14 dBFS; the unit reads dB (K-14)', () => {
  const view = new MV.MeterView(48000, 2, ['L', 'R'], {});
  view.configure({ kSystem: 'K-14' });
  assert.deepEqual([view.settings.reference, view.settings.rmsWindow, view.settings.rmsAes17], [-14, '160 ms', '+3 dB']);
  view.process(pcmPacket({ labels: ['L', 'R'], frames: 4800, fill: (c, i) => 0.3 * Math.sin(i / 7) }));
  const { result, calls } = paint({ status: 'available', snapshot: view.snapshot() }, { w: 400, h: 300 });
  const zero = calls.find((k) => k.op === 'fillText' && k.args[0] === '0.0');
  const y = result.plot.y + result.plot.h - R.dbToFrac(-14, -60) * result.plot.h;
  assert.ok(zero && Math.abs(zero.args[2] - y) < 0.01, 'the 0 label sits at −14 dBFS');
  assert.ok(calls.some((k) => k.op === 'fillText' && k.args[0] === 'dB (K-14)'));
  assert.ok(calls.some((k) => k.op === 'fillText' && k.args[0] === '+14.0'));
});

test('sixteen channels in a 300 px vertical card: as many as fit, "+n more" and the accessible name', () => {
  const labels = Array.from({ length: 16 }, (_, i) => 'Ch' + (i + 1));
  const snapshot = snapshotOf({ labels, packets: 1, frames: 480, settings: { orientation: 'Vertical' } });
  const c = fakeContext();
  const canvas = { ...canvasOf(c, 300, 240), attrs: {}, setAttribute(k, v) { this.attrs[k] = v; }, getAttribute(k) { return this.attrs[k]; } };
  const result = R.create({ draw: DRAW }).render(canvas, { status: 'available', snapshot }, THEME, { nowSeconds: 1 });
  assert.ok(result.visible >= 1 && result.visible < 16);
  assert.equal(result.visible + result.overflow, 16);
  const more = c.calls.find((k) => k.op === 'fillText' && k.args[0] === '+' + result.overflow + ' more');
  assert.equal(more && more.fill, '#ffff00');
  assert.match(canvas.attrs['aria-label'], new RegExp(`^Meter available; ${result.visible} of 16 channels visible; ${result.overflow} more channels available\\. Visible: Ch1, `));
  const scrolled = R.create({ draw: DRAW }).render(canvasOf(fakeContext(), 300, 240), { status: 'available', snapshot }, THEME, { nowSeconds: 1, scrollOffset: 99 });
  assert.equal(scrolled.offset, 16 - scrolled.visible, 'the offset stops at the last page');
});

test('presentation: holds and visible levels restart with a new source; stale frames decay', () => {
  const settings = { peakHold: 'Infinite', orientation: 'Vertical' };
  const loud = snapshotOf({ amp: 0.9, settings });
  const r = R.create({ draw: DRAW });
  const first = paint({ status: 'available', snapshot: loud }, { renderer: r, options: { nowSeconds: 1 } }).result;
  assert.ok(first.channels[0].holdDb > -1.5);
  const quiet = snapshotOf({ amp: 0.05, settings });
  const afterIdentity = paint({ status: 'available', snapshot: { ...quiet, identity: 'another' } }, { renderer: r, options: { nowSeconds: 1.1 } }).result;
  assert.ok(afterIdentity.channels[0].holdDb < -20, 'the hold of the earlier source is gone');
  const stale = paint({ status: 'available', snapshot: { ...quiet, identity: 'another' } }, { renderer: r, options: { nowSeconds: 1.6 } }).result;
  assert.ok(stale.channels[0].peakDb < afterIdentity.channels[0].peakDb - 10, 'no fresh PCM: the bar falls');
});

test('minimum geometry: provisional without a snapshot; width grows with the channels', () => {
  const none = R.minimumGeometry(null, { draw: DRAW, c: fakeContext(), callerInset: 10 });
  assert.deepEqual([none.status, Array.from(none.missing), none.alternatives[0].minW, none.alternatives[0].minH], ['provisional', ['snapshot'], 200, 170]);
  const two = R.minimumGeometry(snapshotOf({ packets: 1, frames: 480 }), { draw: DRAW, c: fakeContext() });
  const eight = R.minimumGeometry(snapshotOf({ labels: ['L', 'R', 'C', 'LFE', 'Ls', 'Rs', 'Lb', 'Rb'], packets: 1, frames: 480 }), { draw: DRAW, c: fakeContext() });
  assert.equal(two.alternatives.length, 2, 'Auto offers both orientations');
  assert.ok(eight.alternatives[0].minW > two.alternatives[0].minW);
  assert.ok(eight.alternatives[1].minH > two.alternatives[1].minH);
});
