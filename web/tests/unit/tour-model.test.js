'use strict';
// The tutorial's placement rules and stored progress, on small synthetic windows and records.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('../helpers/load-script.js');

const { KM } = loadScripts(['ui/tour-model.js']);
const M = KM.tourModel;
const plain = (v) => JSON.parse(JSON.stringify(v));
const rect = (left, top, width, height) => ({ left, top, right: left + width, bottom: top + height });

test('placement of the card, hand and hole', () => {
  const cases = [
    ['centred step', { width: 1000, height: 600, hole: null, cardHeight: 180 },
      { mode: 'centred', hand: null, card: { left: 320, top: 210 } }],
    ['centred, not yet measured, narrow window', { width: 300, height: 300, hole: null, cardHeight: 0 },
      { mode: 'centred', hand: null, card: { left: 16, top: 50 } }],
    ['hand and card below a small target', { width: 1000, height: 800, hole: rect(100, 50, 40, 20), cardHeight: 200 },
      { hand: { side: 'below', left: 94, top: 82 }, card: { left: 16, top: 150 } }],
    ['a hole too tall keeps the card inside, no hand', { width: 1000, height: 600, hole: rect(0, 60, 1000, 500), cardHeight: 200 },
      { hand: null, card: { left: 320, top: 344 } }],
    ['card above a target near the bottom', { width: 1000, height: 800, hole: rect(400, 700, 200, 40), cardHeight: 200 },
      { hand: { side: 'above', left: 474, top: 628 }, card: { left: 320, top: 414 } }],
    ['card beside when above would leave the window', { width: 1000, height: 400, hole: rect(600, 150, 100, 104), cardHeight: 150 },
      { hand: { side: 'below', left: 624, top: 266 }, card: { left: 208, top: 16 } }],
    ['beside on the right when the left has no room', { width: 1000, height: 400, hole: rect(100, 150, 100, 104), cardHeight: 150 },
      { hand: { side: 'below', left: 124, top: 266 }, card: { left: 232, top: 16 } }]
  ];
  for (const [name, view, want] of cases) {
    const got = plain(M.place(view));
    for (const k of Object.keys(want)) assert.deepEqual(got[k], want[k], `${name}: ${k}`);
  }
  const clipped = M.place({ width: 500, height: 400, hole: rect(2, 2, 30, 20), cardHeight: 100 }).hole;
  assert.deepEqual([clipped.left, clipped.top, clipped.right, clipped.bottom], [0, 0, 40, 30], 'grown by 8 and clipped');
});

test('stored progress: v2 records, the v1 record and unreadable text', () => {
  const cases = [
    ['v2 record', '{"done":{"basics":true},"chapter":"board","index":"3"}', null, { done: { basics: true }, chapter: 'board', index: 3 }],
    ['v2 without done, fractional index', '{"chapter":"basics","index":2.7}', '{"done":true}', { done: {}, chapter: 'basics', index: 2 }],
    ['v1 finished walk', null, '{"done":true,"step":4}', { done: { basics: true }, chapter: 'basics', index: 0 }],
    ['v1 unfinished', null, '{"done":false}', { done: {}, chapter: null, index: 0 }],
    ['v2 not an object falls back to v1', '[1]', '{"done":true}', { done: { basics: true }, chapter: 'basics', index: 0 }],
    ['unreadable', 'not json', 'nor this', { done: {}, chapter: null, index: 0 }]
  ];
  for (const [name, v2, v1, want] of cases) assert.deepEqual(plain(M.readProgress(v2, v1)), want, name);
});

test('progress writes merge into the stored record', () => {
  const stored = '{"done":{"basics":true},"chapter":"basics","index":4,"extra":1}';
  assert.deepEqual(plain(M.mergeProgress(stored, { done: { board: true }, chapter: 'board', index: 0 })),
    { done: { basics: true, board: true }, chapter: 'board', index: 0, extra: 1 });
  assert.deepEqual(plain(M.mergeProgress('garbage', { chapter: 'daw', index: 2 })), { chapter: 'daw', index: 2 });
});

test('every chapter ends with one closing step and the tutorial counts twenty modules', () => {
  for (const name of M.ORDER) {
    const steps = M.CHAPTERS[name].steps;
    assert.deepEqual(steps.map((s) => !!s.done), steps.map((_, i) => i === steps.length - 1), name);
  }
  assert.match(M.CHAPTERS.board.steps.find((s) => s.id === 'add').body, /^Module lists all 20\./);
});
