'use strict';
// The Board workspace's geometry without a page: head alternatives, snapping of moves and
// resizes, the logical canvas and where the Module menu puts a new card.
const test = require('node:test');
const assert = require('node:assert/strict');
const L = require('../../ui/ws-board-layout.js');

const CANVAS = { w: 1000, h: 800 };
const px = (r) => ({ left: r.x * CANVAS.w, top: r.y * CANVAS.h, right: (r.x + r.width) * CANVAS.w, bottom: (r.y + r.height) * CANVAS.h });
const rect = (leftPx, topPx, wPx, hPx) => ({ x: leftPx / CANVAS.w, y: topPx / CANVAS.h, width: wPx / CANVAS.w, height: hPx / CANVAS.h });
const near = (a, b, msg) => assert.ok(Math.abs(a - b) < 1e-6, `${msg}: ${a} vs ${b}`);

test('the head alternatives grow with the title and control scales and the number of buttons', () => {
  const [normal, compact] = L.headerAlternatives({ titles: 1, controls: 1 }, 4);
  assert.deepEqual([normal.id, normal.h, normal.minW, normal.rows], ['normal', 36, 172, 1]);
  assert.deepEqual([compact.id, compact.h, compact.minW, compact.rows], ['compact', 64, 96, 2]);
  assert.equal(normal.allowedOuterWidth[0], 240);
  assert.equal(compact.allowedOuterWidth[1], 240);
  const [big, bigCompact] = L.headerAlternatives({ titles: 1.6, controls: 1.8 }, 3);
  assert.equal(big.h, Math.max(32, Math.ceil(18 * 1.6 + 14), Math.ceil(24 * 1.8 + 12)));
  assert.equal(big.minW, Math.max(120, 3 * (Math.ceil(24 * 1.8) + 4) + 60));
  assert.equal(bigCompact.h, Math.max(64, Math.ceil(36 * 1.6 + 28), Math.ceil(18 * 1.6 + 24 * 1.8 + 10)));
});

test('a move snaps to the Board, then to the nearest neighbour edge, else to the grid', () => {
  const other = rect(500, 300, 200, 200); // left 500, right 700, top 300, bottom 500
  const cases = [
    // [name, moved card (px), expected left, expected top]
    ['5 px from the left edge sticks to it', rect(5, 97, 100, 100), 0, 100],
    ['near the right edge sticks to it', rect(893, 97, 100, 100), 900, 100],
    ['right edge 7 px left of a neighbour keeps the 8 px gap', rect(293, 325, 200, 100), 292, 325],
    ['left edge near the neighbour\'s right gets the gap', rect(711, 330, 100, 100), 708, 325],
    ['left to left within 12 px', rect(510, 77, 100, 100), 500, 75],
    ['right to right within 12 px', rect(595, 630, 100, 100), 600, 625],
    ['nothing near: the 48 × 32 grid', rect(130, 130, 100, 100), 125, 125]
  ];
  for (const [name, moved, left, top] of cases) {
    const got = px(L.snapMove(moved, [other], CANVAS));
    near(got.left, left, name + ' (left)');
    near(got.top, top, name + ' (top)');
  }
  const inside = L.snapMove(rect(0, 0, 300, 300), [], CANVAS);
  assert.ok(inside.x + inside.width <= 1 && inside.y + inside.height <= 1);
});

test('a resize stops at the minimum, snaps its far edges and keeps its size when the minimum cannot fit', () => {
  const other = rect(600, 0, 200, 200);
  const start = rect(100, 100, 300, 300);
  const minFrac = { w: 0.2, h: 0.2 }; // 200 × 160 px
  const cases = [
    // [name, pointer's width and height (px), expected right, expected bottom]
    ['below the minimum stops at it', [50, 40], 300, 260],
    ['right edge 6 px from a neighbour snaps to its left less the gap', [486, 300], 592, 400 - 8],
    ['right edge near the Board\'s edge sticks to it', [893, 300], 1000, 400 - 8],
    ['nothing near: the grid line less the gap', [327, 327], (1000 * 20) / 48 - 8, 425 - 8]
  ];
  for (const [name, [w, h], right, bottom] of cases) {
    const got = px(L.snapResize({ ...start, width: w / CANVAS.w, height: h / CANVAS.h }, start, [other], CANVAS, minFrac));
    near(got.right, right, name + ' (right)');
    near(got.bottom, bottom, name + ' (bottom)');
  }
  const tight = rect(900, 100, 80, 100);
  const kept = L.snapResize({ ...tight, width: 0.5 }, tight, [], CANVAS, { w: 0.15, h: 0.1 });
  near(kept.width, tight.width, 'a minimum wider than the room left keeps the starting width');
});

test('the logical canvas grows for a card larger than its slot and stops at 8,192 px', () => {
  const fit = L.canvasFloorPx([{ id: 'a', rect: { x: 0, y: 0, width: 0.5, height: 0.5 }, minPx: { w: 200, h: 160 } }], 800, 600);
  assert.deepEqual([fit.w, fit.h, fit.status, fit.converged, fit.unmetCards], [800, 600, 'fit', true, []]);

  const grown = L.canvasFloorPx([
    { id: 'a', rect: { x: 0, y: 0, width: 0.25, height: 0.5 }, minPx: { w: 400, h: 100 } },
    { id: 'b', rect: { x: 0.3, y: 0, width: 0.25, height: 0.5 }, minPx: { w: 50, h: 50 } }
  ], 800, 600);
  assert.equal(grown.status, 'fit');
  assert.ok(grown.w >= 1600 && grown.h === 600, `canvas ${grown.w} × ${grown.h}`);

  const exhausted = L.canvasFloorPx([{ id: 'tiny', rect: { x: 0, y: 0, width: 0.01, height: 0.5 }, minPx: { w: 220, h: 100 } }], 800, 600);
  assert.deepEqual([exhausted.w, exhausted.status, exhausted.unmetCards], [L.CANVAS_MAX_PX, 'exhausted', ['tiny']]);

  const box = L.placeCard({ x: 0.95, y: 0, width: 0.1 - 0.05, height: 0.5 }, { w: 300, h: 50 }, { w: 1000, h: 600 });
  assert.deepEqual([box.x, box.w], [700, 300], 'a grown card is pushed back onto the canvas');
});

test('a new card goes to the first free spot, else into the cascade', () => {
  assert.deepEqual(L.firstFreeSpot([]), { x: 0.02, y: 0.02, width: 0.24, height: 0.24 });
  const second = L.firstFreeSpot([{ x: 0.02, y: 0.02, width: 0.24, height: 0.24 }]);
  near(second.x, 0.28, 'the next free spot across keeps 0.01 clear');
  near(second.y, 0.02, 'on the same row');
  const full = [{ x: 0, y: 0, width: 1, height: 1 }, { x: 0, y: 0, width: 0.5, height: 0.5 }, { x: 0, y: 0, width: 0.2, height: 0.2 }];
  const cascade = L.firstFreeSpot(full);
  near(cascade.x, 0.02 + 3 * 0.03, 'cascade x');
  near(cascade.y, 0.04 + 3 * 0.03, 'cascade y');
});
