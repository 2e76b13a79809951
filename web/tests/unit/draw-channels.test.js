'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('../helpers/load-script.js');

const { KM } = loadScripts(['ui/storage.js', 'ui/theme.js', 'ui/draw.js', 'ui/draw-channels.js']);
const D = KM.draw;

/** A 2D context that measures 6 px a character and records every filled rectangle. */
function recorder() {
  const rects = [];
  const texts = [];
  return {
    rects, texts, font: '', fillStyle: '', strokeStyle: '', lineWidth: 1, textAlign: '', textBaseline: '',
    measureText: (t) => ({ width: 6 * String(t).length }),
    setTransform() {}, clearRect() {}, beginPath() {}, moveTo() {}, lineTo() {}, stroke() {},
    fillRect(x, y, w, h) { rects.push({ x, y, w, h, fill: this.fillStyle }); },
    fillText(t, x, y) { texts.push({ t, x, y, fill: this.fillStyle }); }
  };
}

function liveWith(labels, tpDb) {
  return {
    labels, view: { units: 'abs' }, target: { lufs: -23, ceiling: -1 },
    chan: labels.map((_, c) => ({ tp: tpDb[c] === undefined ? 0 : Math.pow(10, tpDb[c] / 20), rms: 0, hold: -Infinity })),
    chanStats: labels.map((_, c) => ({ tp: tpDb[c] === undefined ? -Infinity : tpDb[c] }))
  };
}

test('channelsLayout: gaps by channel count, and the reported minimum size', () => {
  const ctx = recorder();
  const labels17 = Array.from({ length: 17 }, (_, i) => 'C' + (i + 1));
  const wide = D.channelsLayout(600, 600, liveWith(labels17, []), 'peak', ctx);
  assert.equal(wide.gap, 3);
  assert.equal(wide.row, 14);
  assert.equal(wide.minHeight, 20 + 6 + 17 * 12 + 16 * 3);
  const stereo = D.channelsLayout(600, 300, liveWith(['L', 'R'], []), 'peak', ctx);
  assert.equal(stereo.gap, 14);
  assert.equal(stereo.row, 18);
  assert.equal(stereo.y0, 20 + Math.floor((300 - 26 - (2 * 18 + 14)) / 2), 'six rows or fewer are centred');
  const cramped = D.channelsLayout(600, 100, liveWith(labels17, []), 'peak', ctx);
  assert.deepEqual([cramped.row, cramped.gap], [12, 3], 'never below the minimum row and gap');
  assert.equal(stereo.minWidth, stereo.left + 20 + stereo.right);
  const scaled = D.withTypography({ labels: 2 }, () => D.channelsLayout(0, 0, liveWith(labels17, []), 'peak', ctx));
  assert.ok(scaled.minHeight > wide.minHeight, 'a larger label scale needs more room');
});

test('channels: segments lit in the ok, hot and over colours; values past the ceiling in fail', () => {
  const T = { ink: 'ink', muted: 'muted', line: 'line', recess: 'recess', fail: 'fail', skin: 'studio', 'seg-off': 'off', 'meter-ok': 'ok', 'meter-hot': 'hot', 'meter-over': 'over' };
  const ctx = recorder();
  const canvas = { clientWidth: 500, clientHeight: 120, width: 0, height: 0, getContext: () => ctx };
  const L = liveWith(['L', 'R'], [-0.5, -20]);
  const lay = D.channels(canvas, L, T, 'peak');
  const posX = (db) => lay.x0 + D.meterPos(db) * (lay.x1 - lay.x0);
  const row0 = ctx.rects.filter((r) => r.y === lay.y0);
  const colourAt = (rows, db) => rows.find((r) => r.x <= posX(db) && r.x + r.w + 2 > posX(db)).fill;
  assert.equal(colourAt(row0, -30), 'ok');
  assert.equal(colourAt(row0, -3), 'hot');
  assert.equal(row0.filter((r) => r.fill === 'over').length >= 1, true, 'a segment past −1 dB is over');
  const row1 = ctx.rects.filter((r) => r.y === lay.y0 + lay.row + lay.gap);
  assert.equal(colourAt(row1, -30), 'ok');
  assert.equal(colourAt(row1, -10), 'off', 'segments above the value stay dark');
  const values = ctx.texts.filter((t) => t.x === 500 - 4 && t.t !== 'MAX');
  assert.deepEqual(values.map((t) => [t.t, t.fill]), [['\u22120.5', 'fail'], ['\u221220.0', 'ink']]);
  const radar = recorder();
  D.channels({ clientWidth: 500, clientHeight: 120, width: 0, height: 0, getContext: () => radar }, L, Object.assign({}, T, { skin: 'radar' }), 'peak');
  assert.ok(radar.rects.some((r) => r.h === 4 && r.fill === 'recess'), 'the radar skin draws a 4 px track');
});
