'use strict';
// The overlay Timeline and Bridge panel adapters without a document: the Timeline's glyph
// requirement and axis label texts, the text fit it measures, and the Bridge's row admission,
// line grouping and text fit.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('../helpers/load-script.js');
const { fakeContext } = require('../helpers/fake-context.js');

const sandbox = loadScripts(['ui/draw.js', 'ui/draw-helpers.js', 'ui/draw-timeline-data.js', 'ui/draw-timeline.js', 'ui/overlay-timeline-panels.js', 'ui/overlay-bridge-panels.js']);
const TP = sandbox.KM.overlayTimelinePanels;
const BP = sandbox.KM.overlayBridgePanels;
const M = '\u2212';

test('timeline glyph requirement: each pane over its share of the card, the shares clamped', () => {
  const plot = { w: 200, h: 53 };
  const dist = { w: 40, h: 26 };
  const over = { w: 116, h: 12 };
  const cases = [
    // [fit, settings, want, why]
    [{ plot }, { distributionWidth: 0.24, historyHeight: 0.15 }, { w: 202, h: 55 }, 'graph alone: + 2 border px'],
    [{ plot, distribution: dist }, { distributionWidth: 0.3, historyHeight: 0.15 }, { w: Math.ceil(206 / 0.7 + 2), h: 55 }, 'graph and divider share 1 − d'],
    [{ plot: { w: 10, h: 10 }, distribution: dist }, { distributionWidth: 0.3 }, { w: Math.ceil(40 / 0.3 + 2), h: 28 }, 'the caption needs its share d'],
    [{ plot, overview: over }, { historyHeight: 0.2 }, { w: 202, h: Math.ceil(Math.max(13 / 0.2, 55 / 0.8)) }, 'graph over 1 − k, overview (h + 1) / k'],
    [{ plot: { w: 10, h: 10 }, overview: over }, { historyHeight: 0.1 }, { w: 118, h: 130 }, 'the overview caption and track'],
    [{ plot: { w: 10, h: 10 }, distribution: dist }, { distributionWidth: 0.05 }, { w: Math.ceil(40 / 0.15 + 2), h: 28 }, 'd below 0.15 counts as 0.15'],
    [{ plot, distribution: dist }, { distributionWidth: 0.9 }, { w: Math.ceil(206 / 0.55 + 2), h: 55 }, 'd above 0.45 counts as 0.45'],
    [{ plot: { w: 10, h: 10 }, overview: over }, { historyHeight: 0.01 }, { w: 118, h: 260 }, 'k below 0.05 counts as 0.05'],
    [{ plot, overview: over }, { historyHeight: 0.9 }, { w: 202, h: 110 }, 'k above 0.5 counts as 0.5']
  ];
  for (const [fit, settings, want, why] of cases) assert.deepEqual({ ...TP.glyphRequirement(fit, settings) }, want, why);
});

test('timeline axis labels: both windows at 10 and 1 points a second, spans in s, min and h', () => {
  assert.deepEqual([...TP.spanLabels(60, 0)], [M + '1 min', M + '30 s', 'now']);
  assert.deepEqual([...TP.spanLabels(86400, 7200)], [M + '26 h', M + '14 h', M + '2 h']);
  // One minute with 300 held 10 Hz points: short window 300 points, long window 60 s.
  assert.deepEqual([...TP.axisLabelTexts(1, 300, 0)], [
    M + '30 s', M + '15 s', 'now', M + '5 min', M + '2.5 min', 'now',
    M + '6 s', M + '3 s', 'now', M + '1 min', M + '30 s', 'now'
  ]);
  const day = TP.axisLabelTexts(1440, 0, 0);
  assert.deepEqual([...day.slice(0, 3)], [M + '10 s', M + '5 s', 'now'], 'an empty history still spans 100 points');
  assert.deepEqual([...day.slice(6, 12)], [M + '2.4 h', M + '1.2 h', 'now', M + '24 h', M + '12 h', 'now'], 'the long window stops at a day');
});

test('timeline text fit: badge with the free-run clock, captions of both companions', () => {
  const c = fakeContext();
  const L = { meteringClockMode: 'free-run', meteringClockReadout: { text: '00:01:02:03' }, view: { units: 'abs' }, target: { lufs: -23 } };
  const all = { window: 1, top: 0, bottom: -45, distributionPanel: true, fullHistory: true, distributionWidth: 0.24, historyHeight: 0.15 };
  const fit = TP.measureTexts(c, L, {}, all, 'abs');
  assert.equal(fit.badge, 'FREE \u00b7 00:01:02:03');
  assert.equal(fit.plot.w, 6 * fit.badge.length + 12, 'the badge is wider than any axis label');
  assert.deepEqual({ ...fit.distribution }, { w: 8 + 24 + 8, h: 26 });
  assert.deepEqual({ ...fit.overview }, { w: 44 + 72, h: 12 });
  const bare = TP.measureTexts(c, { meteringClockReadout: { text: '', dawTime: true } }, {}, { ...all, distributionPanel: false, fullHistory: false }, 'rel');
  assert.equal(bare.badge, 'DAW TIME \u00b7 --:--:--:--');
  assert.equal(bare.distribution, undefined);
  assert.equal(bare.overview, undefined);
  assert.equal(TP.badgeText(null), 'TC LOCK \u00b7 --:--:--:--');
});

test('bridge admission: axis, row and total budgets decided on the backings', () => {
  const cases = [
    // [sizes, dpr, budget, reason]
    [[{ w: 220, h: 300 }], 2, {}, ''],
    [[{ w: 2049, h: 300 }], 2, {}, 'bridge-too-large'],
    [[{ w: 2048, h: 1025 }], 2, {}, 'bridge-memory-budget-exceeded'],
    [Array.from({ length: 8 }, () => ({ w: 1000, h: 600 })), 2, { ownedPixels: 0, stagePixels: 0 }, 'bridge-memory-budget-exceeded'],
    [Array.from({ length: 8 }, () => ({ w: 1000, h: 500 })), 2, { ownedPixels: 0, stagePixels: 0 }, ''],
    [Array.from({ length: 8 }, () => ({ w: 1000, h: 500 })), 2, { ownedPixels: 777217, stagePixels: 0 }, 'bridge-memory-budget-exceeded'],
    [[{ w: 0.2, h: 0 }], 1, {}, '']
  ];
  for (const [sizes, dpr, budget, reason] of cases) {
    const a = BP.admit(sizes, dpr, budget);
    assert.equal(a.reason, reason, JSON.stringify(sizes[0]) + ' × ' + sizes.length);
    assert.equal(a.ok, reason === '');
  }
  assert.deepEqual(BP.admit([{ w: 0.2, h: 0 }], 1, {}).rows.map((r) => ({ ...r })), [{ w: 1, h: 1, pixels: 1 }], 'a backing is at least 1 × 1');
});

test('bridge line boxes: characters grouped by top, spaces and boxless characters join the line', () => {
  const ch = (c, x, y) => ({ ch: c, box: c === '?' ? null : { x, y, w: 6, h: 12 } });
  const chars = [ch('A', 0, 10), ch('b', 6, 10.5), ch(' ', 12, 10), ch('C', 0, 24), ch('?', 0, 0), ch('d', 6, 24.5), ch('E', 0, 40)];
  const lines = JSON.parse(JSON.stringify(BP.groupLines(chars)));
  assert.deepEqual(lines, [
    { text: 'Ab', x: 0, y: 10, w: 12, h: 12.5 },
    { text: 'C?d', x: 0, y: 24, w: 12, h: 12.5 },
    { text: 'E', x: 0, y: 40, w: 6, h: 12 }
  ]);
  assert.equal(BP.groupLines([{ ch: 'x', box: null }]).length, 0, 'no box at all: the caller measures the element');
});

test('bridge text fit: the re-measured line may pass its box by 1 px, not 2', () => {
  const box = { x: 10, y: 5, w: 50, h: 30 };
  const line = { text: 'Name', x: 10, y: 5, w: 40, h: 12 };
  const cases = [[50, true], [51, true], [52, false], [30, true]];
  for (const [measured, fits] of cases) assert.equal(BP.textFit([line], box, () => measured).fits, fits, String(measured));
  const three = [0, 1, 2].map((k) => ({ text: 'w' + k, x: 10, y: 5 + 12 * k, w: 20, h: 12 }));
  assert.equal(BP.textFit(three, box, () => 20).fits, false, 'three lines of 12 px in 30 px');
  assert.equal(BP.textFit(three, { ...box, h: 36 }, () => 20).fits, true);
  assert.deepEqual([BP.fillFraction('37.5%'), BP.fillFraction('140%'), BP.fillFraction(''), BP.fillFraction('-3%')], [0.375, 1, 0, 0]);
});
