'use strict';
// The overlay Loudness readouts: the full layout in its three modes, the compact M / S / I row,
// the font scale, and painting by state, on a context that measures text from its font size.
const test = require('node:test');
const assert = require('node:assert/strict');
const R = require('../../ui/overlay-loudness-readouts.js');

/** Text is 0.5 × the font size per character wide, with an ink box of 0.7 + 0.2 × the size. */
function measuringContext() {
  const ops = [];
  let state = { font: '10px sans-serif', fillStyle: '#000', textAlign: 'start', textBaseline: 'alphabetic' };
  const stack = [];
  const ctx = {
    ops,
    save() { stack.push({ ...state }); },
    restore() { state = stack.pop() || state; },
    measureText(text) {
      const px = Number(/(\d+(?:\.\d+)?)px/.exec(state.font)[1]);
      return { width: String(text).length * 0.5 * px, actualBoundingBoxAscent: 0.7 * px, actualBoundingBoxDescent: 0.2 * px };
    },
    fillText(text, x, y) { ops.push({ text, x, y, ...state }); }
  };
  for (const k of Object.keys(state)) Object.defineProperty(ctx, k, { get: () => state[k], set: (v) => { state[k] = v; } });
  return ctx;
}

const TOKENS = { ink: 'INK', muted: 'MUTED', pass: 'PASS', warn: 'WARN', fail: 'FAIL' };
const box = (kind, value, state = 'pass', unit = 'LUFS') => ({ slot: 1, kind, label: kind.toUpperCase(), value, unit, state });
const SIX = { boxes: ['m', 's', 'i', 'lra', 'mMax', 'sMax'].map((k) => box(k, '-23.0')), footer: [] };
const FOOTER = [
  { key: 'tp', label: 'TP MAX', value: '-1.0', unit: 'dBTP', state: '' },
  { key: 'rms', label: 'RMS MAX', value: '\u2014', unit: 'dBFS', state: 'idle' }
];

test('the layout modes: rows, required size and need-more-space', () => {
  const ctx = measuringContext();
  const rows = (lay) => new Set(lay.boxes.map((b) => b.y)).size;
  const cases = [
    // [name, runs, options, expect]
    ['six off boxes: the footer alone', { boxes: [], footer: FOOTER }, { width: 400, height: 100, mode: 'auto' }, (l) => {
      assert.equal(l.ok, true);
      assert.equal(l.boxes.length, 0);
      // footer font 11 px: "TP MAX" 33 + gap 4 + "-1.0" 22 + 4 + "dBTP" 22 = 85, items 8 apart
      const tp = 33 + 4 + 22 + 4 + 22;
      const rms = 38.5 + 4 + 5.5 + 4 + 22;
      assert.equal(l.required.w, Math.ceil(tp + 7 + rms));
      assert.equal(l.readoutH, Math.ceil(0.9 * 11));
      assert.equal(l.plotH, Math.floor(100 - l.readoutH));
    }],
    ['auto wraps six boxes in a narrow layer', SIX, { width: 140, height: 400, mode: 'auto' }, (l) => {
      assert.equal(l.ok, true);
      assert.ok(rows(l) >= 2, 'several rows');
      for (const b of l.boxes) assert.ok(b.x >= 0 && b.x + b.w <= 140 + 1e-9, 'inside the width');
    }],
    ['horizontal refuses the same layer', SIX, { width: 140, height: 400, mode: 'horizontal' }, (l) => {
      assert.equal(l.ok, false);
      assert.equal(l.reason, 'need-more-space');
      assert.equal(l.detail, 'readout-width');
      assert.ok(l.required.w > 140);
    }],
    ['vertical puts one box per row', SIX, { width: 140, height: 400, mode: 'vertical' }, (l) => {
      assert.equal(l.ok, true);
      assert.equal(rows(l), 6);
    }],
    ['a plot minimum that does not fit', SIX, { width: 400, height: 80, mode: 'horizontal', plotMinHeight: 40 }, (l) => {
      assert.equal(l.reason, 'need-more-space');
      assert.equal(l.detail, 'readout-height');
    }],
    ['no geometry', SIX, { width: 0, height: 80 }, (l) => assert.equal(l.reason, 'no-geometry')]
  ];
  for (const [name, runs, opts, check] of cases) {
    const lay = R.layout(runs, ctx, opts);
    assert.doesNotThrow(() => check(lay), name);
  }
});

test('horizontal rows start at the left, other modes are centred; vertical boxes align label left and unit right', () => {
  const ctx = measuringContext();
  const one = { boxes: [box('m', '-23.0')], footer: [] };
  assert.equal(R.layout(one, ctx, { width: 300, height: 200, mode: 'horizontal' }).boxes[0].x, 0);
  const auto = R.layout(one, ctx, { width: 300, height: 200, mode: 'auto' }).boxes[0];
  assert.equal(auto.x, Math.floor((300 - auto.w) / 2));
  const v = R.layout(one, ctx, { width: 300, height: 200, mode: 'vertical' }).boxes[0];
  const [label, value, unit] = v.parts;
  assert.deepEqual([label.align, value.align, unit.align], ['left', 'right', 'right']);
  assert.equal(unit.x, v.x + v.w - R.SIZES.padding);
  assert.ok(value.x <= unit.x - unit.w, 'the value ends before the unit');
});

test('the font scale: 2 counts as 1, 0.6 stays and the value never drops below 11 px', () => {
  assert.equal(R.fontScale({ fontSize: 2 }), 1);
  assert.equal(R.fontScale({ fontSize: 0.6 }), 0.6);
  assert.equal(R.fontScale({ fontSize: '1.2' }), 1);
  const ctx = measuringContext();
  const valueFont = (scale, kind = 'm') => R.layout({ boxes: [box(kind, '-23.0')], footer: [] }, ctx, { width: 400, height: 300, fontScale: scale }).boxes[0].parts[1].font;
  assert.equal(valueFont(2), valueFont(1));
  assert.match(valueFont(1), / 18px /);
  assert.match(valueFont(1, 'i'), / 22px /);
  assert.match(valueFont(0.6), / 11px /);
  assert.match(valueFont(0.6, 'i'), / 13\.2px /);
  assert.equal(R.layoutMode({ boxLayout: 'diagonal' }), 'auto');
});

test('painting colours values by state and needs the theme tokens', () => {
  const ctx = measuringContext();
  const runs = { boxes: [box('m', '-23.0', 'pass'), box('s', '-30.0', 'warn'), box('i', '\u2014', 'idle'), box('lra', '5.0', '')], footer: FOOTER };
  const lay = R.layout(runs, ctx, { width: 600, height: 300, mode: 'horizontal' });
  assert.equal(R.paint(ctx, lay, { ...TOKENS, fail: '' }), false);
  assert.equal(ctx.ops.length, 0);
  assert.equal(R.paint(ctx, lay, TOKENS), true);
  const colour = (text) => ctx.ops.filter((o) => o.text === text).map((o) => o.fillStyle);
  assert.deepEqual(colour('-23.0'), ['PASS']);
  assert.deepEqual(colour('-30.0'), ['WARN']);
  assert.deepEqual(colour('5.0'), ['INK']);
  assert.deepEqual(colour('\u2014'), ['MUTED', 'MUTED'], 'an idle box value and an idle footer value');
  assert.deepEqual(colour('-1.0'), ['INK']);
  assert.deepEqual(colour('TP MAX'), ['MUTED']);
  assert.deepEqual(colour('LUFS'), ['MUTED', 'MUTED', 'MUTED', 'MUTED']);
});

test('"Need more space" is centred at the smaller of half the height and the text height', () => {
  const ctx = measuringContext();
  const lay = R.layout(SIX, ctx, { width: 60, height: 200, mode: 'horizontal' });
  assert.equal(R.paintNeedMoreSpace(ctx, lay, { muted: 'MUTED' }), true);
  const op = ctx.ops[0];
  assert.deepEqual([op.text, op.x, op.fillStyle, op.textAlign, op.textBaseline], ['Need more space', 30, 'MUTED', 'center', 'middle']);
  assert.ok(Math.abs(op.y - 0.9 * 12) < 1e-9);
  assert.equal(R.paintNeedMoreSpace(ctx, lay, {}), false);
});

test('the compact M / S / I row: size, placement and refusal', () => {
  const ctx = measuringContext();
  const msi = [box('m', '-23.0'), box('s', '-22.5'), box('i', '-24.1')];
  assert.equal(R.isCompactSet(msi), true);
  assert.equal(R.isCompactSet([msi[1], msi[0], msi[2]]), false);
  const lay = R.compactLayout(msi, ctx, 120, 40, 1);
  assert.equal(lay.ok, true);
  // widest part "-23.0" at 8 px: 20 + 2 = 22 → 66; three rows of 7.2 px, each + 1, plus 1
  assert.deepEqual(lay.required, { w: 66, h: Math.ceil(1 + 3 * (7.2 + 1)) });
  assert.deepEqual(lay.boxes.map((b) => b.parts[1].x), [20, 60, 100]);
  assert.equal(lay.boxes[0].parts[0].y, Math.floor((40 - lay.required.h) / 2) + 1 + 0.7 * 8);
  assert.match(lay.boxes[0].parts[1].font, /monospace/);
  const tight = R.compactLayout(msi, ctx, 60, 40, 1);
  assert.deepEqual([tight.ok, tight.reason], [false, 'need-more-space']);
});
