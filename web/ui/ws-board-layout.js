/*
 * KirvoBoardLayout: the Board workspace's geometry, free of the page so node tests reach it.
 * Rectangles are fractions of the Board ({x, y, width, height}); sizes, gaps and thresholds are
 * CSS pixels of the logical canvas.
 *
 * - `headerAlternatives(typography, numButtons)`: the card head's two shapes ("normal", one row,
 *   from 240 px wide; "compact", two rows, up to 240 px) for the content-minimum solver.
 * - `canvasFloorPx(cards, w, h)`: the logical canvas for cards [{id, rect, minPx: {w, h}}]
 *   offered a w × h surface: {w, h, status "fit" | "exhausted" | "unresolved", converged,
 *   unmetCards (ids whose slot does not hold their minimum or lies outside)}.
 * - `snapMove(rect, others, canvas)` and `snapResize(rect, start, others, canvas, minFrac)`: the
 *   gesture snapping; both answer a new rectangle.
 * - `placeCard(rect, minPx, canvas)`: the card's pixel box on the canvas.
 * - `firstFreeSpot(rects)`: where the Module menu puts a new card.
 * - `minimumFraction(minPx, canvas)`: the card's minimum as fractions, never below 0.06 × 0.08.
 *
 * Classic script; sets `KirvoBoardLayout` and, where `module` exists, exports it.
 */
(function kirvoBoardLayoutModule(scope) {
  'use strict';

  var SNAP_GAP_PX = 8;
  var MOVE_SNAP_PX = 12;
  var RESIZE_SNAP_PX = 10;
  var GRID_COLUMNS = 48;
  var GRID_ROWS = 32;
  var MIN_WIDTH_FRACTION = 0.06;
  var MIN_HEIGHT_FRACTION = 0.08;
  var CANVAS_MAX_PX = 8192;
  var CANVAS_PASSES = 16;
  var NORMAL_FROM_PX = 240;
  var PX_CAP = 16384;
  var NEW_CARD_SIZE = 0.24;
  var NEW_CARD_STEP = 0.02;
  var NEW_CARD_CLEARANCE = 0.01;
  var EPS = 1e-9;

  function clamp(v, lo, hi) {
    return v < lo ? lo : v > hi ? hi : v;
  }

  function scaleOf(typography, key) {
    var v = typography ? typography[key] : undefined;
    return typeof v === 'number' && isFinite(v) && v > 0 ? v : 1;
  }

  /**
   * The head's alternatives: heights grow with the title and control scales, widths with the
   * buttons (3, or 4 where copies are allowed) of ceil(24 × control scale) px.
   */
  function headerAlternatives(typography, numButtons) {
    var t = scaleOf(typography, 'titles');
    var c = scaleOf(typography, 'controls');
    var n = numButtons > 0 ? numButtons : 3;
    var button = Math.ceil(24 * c);
    return [
      {
        id: 'normal',
        rows: 1,
        h: Math.max(32, Math.ceil(18 * t + 14), Math.ceil(24 * c + 12)),
        minW: Math.max(120, n * (button + 4) + 60),
        allowedOuterWidth: [NORMAL_FROM_PX, PX_CAP]
      },
      {
        id: 'compact',
        rows: 2,
        h: Math.max(64, Math.ceil(36 * t + 28), Math.ceil(Math.max(18, 18 * t) + 24 * c + 10)),
        minW: Math.max(90, Math.ceil(n / 2) * (button + 4) + 40),
        allowedOuterWidth: [0, NORMAL_FROM_PX]
      }
    ];
  }

  /** The card's minimum as fractions of the canvas, never below the 0.06 × 0.08 floor. */
  function minimumFraction(minPx, canvas) {
    return {
      w: Math.min(1, Math.max(MIN_WIDTH_FRACTION, (minPx ? minPx.w : 0) / canvas.w)),
      h: Math.min(1, Math.max(MIN_HEIGHT_FRACTION, (minPx ? minPx.h : 0) / canvas.h))
    };
  }

  /** A card's box on a W × H canvas: its slot grown to the minimum, pushed back inside. */
  function boxOf(card, W, H) {
    var r = card.rect;
    var w = Math.max(card.minPx.w, r.width * W);
    var h = Math.max(card.minPx.h, r.height * H);
    return { x: Math.max(0, Math.min(r.x * W, W - w)), y: Math.max(0, Math.min(r.y * H, H - h)), w: w, h: h };
  }

  function overlaps(a, b) {
    return a.x < b.x + b.w - EPS && b.x < a.x + a.w - EPS && a.y < b.y + b.h - EPS && b.y < a.y + a.h - EPS;
  }

  /**
   * What one pass asks of the canvas: every slot at least its minimum (minimum ÷ fraction), every
   * box inside, and a grown card clear of the neighbour it would now overlap on its far side, or
   * (once pushed back) on its near side.
   */
  function canvasNeed(cards, W, H) {
    var needW = W;
    var needH = H;
    var boxes = cards.map(function (c) { return boxOf(c, W, H); });
    cards.forEach(function (c, i) {
      var r = c.rect;
      needW = Math.max(needW, c.minPx.w, c.minPx.w / Math.max(r.width, EPS));
      needH = Math.max(needH, c.minPx.h, c.minPx.h / Math.max(r.height, EPS));
      var grewW = c.minPx.w > r.width * W + EPS;
      var grewH = c.minPx.h > r.height * H + EPS;
      if (!grewW && !grewH) return;
      cards.forEach(function (o, j) {
        if (i === j || !overlaps(boxes[i], boxes[j])) return;
        var q = o.rect;
        if (grewW && q.x >= r.x + r.width - EPS) needW = Math.max(needW, c.minPx.w / Math.max(q.x - r.x, EPS));
        else if (grewW && q.x + q.width <= r.x + EPS) needW = Math.max(needW, c.minPx.w / Math.max(1 - q.x - q.width, EPS));
        if (grewH && q.y >= r.y + r.height - EPS) needH = Math.max(needH, c.minPx.h / Math.max(q.y - r.y, EPS));
        else if (grewH && q.y + q.height <= r.y + EPS) needH = Math.max(needH, c.minPx.h / Math.max(1 - q.y - q.height, EPS));
      });
    });
    return { w: needW, h: needH };
  }

  /** Cards whose slot does not hold their minimum, or whose box leaves the canvas. */
  function unmet(cards, W, H) {
    return cards.filter(function (c) {
      var r = c.rect;
      var b = boxOf(c, W, H);
      return r.width * W + 0.5 < c.minPx.w || r.height * H + 0.5 < c.minPx.h || b.w > W + 0.5 || b.h > H + 0.5;
    }).map(function (c) { return c.id; });
  }

  /**
   * The logical canvas: up to 16 passes from the surface size, never above 8,192 px each way.
   * @param {{id: string, rect: object, minPx: {w: number, h: number}}[]} cards
   */
  function canvasFloorPx(cards, w, h) {
    var W = Math.min(CANVAS_MAX_PX, Math.max(1, w));
    var H = Math.min(CANVAS_MAX_PX, Math.max(1, h));
    var converged = false;
    var capped = false;
    for (var pass = 0; pass < CANVAS_PASSES; pass++) {
      var need = canvasNeed(cards, W, H);
      var nextW = Math.min(CANVAS_MAX_PX, Math.ceil(need.w - EPS));
      var nextH = Math.min(CANVAS_MAX_PX, Math.ceil(need.h - EPS));
      capped = need.w > CANVAS_MAX_PX + EPS || need.h > CANVAS_MAX_PX + EPS;
      if (nextW <= W && nextH <= H) {
        converged = true;
        break;
      }
      W = Math.max(W, nextW);
      H = Math.max(H, nextH);
    }
    var missing = unmet(cards, W, H);
    var status = capped ? 'exhausted' : converged && missing.length === 0 ? 'fit' : 'unresolved';
    return { w: W, h: H, status: status, converged: converged, unmetCards: missing };
  }

  /** The card's pixel box: max(minimum, slot), clamped so the grown card stays on the canvas. */
  function placeCard(rect, minPx, canvas) {
    var w = Math.max(minPx ? minPx.w : 0, rect.width * canvas.w);
    var h = Math.max(minPx ? minPx.h : 0, rect.height * canvas.h);
    return {
      x: Math.max(0, Math.min(rect.x * canvas.w, canvas.w - w)),
      y: Math.max(0, Math.min(rect.y * canvas.h, canvas.h - h)),
      w: w,
      h: h
    };
  }

  /** One axis of a move: the Board's edges first, then the nearest neighbour edge, else the grid. */
  function snapAxis(start, size, extent, others, cells) {
    var end = start + size;
    if (Math.abs(start) <= MOVE_SNAP_PX) return 0;
    if (Math.abs(extent - end) <= MOVE_SNAP_PX) return extent - size;
    var best = null;
    others.forEach(function (o) {
      [
        [o.lo, start, 0], [o.hi + SNAP_GAP_PX, start, 0],
        [o.lo - SNAP_GAP_PX, end, size], [o.hi, end, size]
      ].forEach(function (c) {
        var d = Math.abs(c[0] - c[1]);
        if (d <= MOVE_SNAP_PX && (best === null || d < best.d)) best = { d: d, start: c[0] - c[2] };
      });
    });
    if (best) return best.start;
    var cell = extent / cells;
    return Math.round(start / cell) * cell;
  }

  function spans(others, canvas, axis) {
    return others.map(function (r) {
      return axis === 'x' ? { lo: r.x * canvas.w, hi: (r.x + r.width) * canvas.w } : { lo: r.y * canvas.h, hi: (r.y + r.height) * canvas.h };
    });
  }

  /** A moved rectangle after snapping, clamped inside the Board. */
  function snapMove(rect, others, canvas) {
    var x = snapAxis(rect.x * canvas.w, rect.width * canvas.w, canvas.w, spans(others, canvas, 'x'), GRID_COLUMNS) / canvas.w;
    var y = snapAxis(rect.y * canvas.h, rect.height * canvas.h, canvas.h, spans(others, canvas, 'y'), GRID_ROWS) / canvas.h;
    return {
      x: clamp(x, 0, Math.max(0, 1 - rect.width)),
      y: clamp(y, 0, Math.max(0, 1 - rect.height)),
      width: rect.width,
      height: rect.height
    };
  }

  /** One axis of a resize: the far edge in pixels, or null when the start size must stay. */
  function resizeAxis(lo, far, extent, minPx, others, cells) {
    if (lo + minPx > extent + EPS) return null;
    var edge = clamp(far, lo + minPx, extent);
    var best = null;
    [extent].concat(others.map(function (o) { return o.lo - SNAP_GAP_PX; }), others.map(function (o) { return o.hi; })).forEach(function (c) {
      var d = Math.abs(c - edge);
      if (d <= RESIZE_SNAP_PX && c - lo >= minPx - EPS && c <= extent + EPS && (best === null || d < best.d)) best = { d: d, at: c };
    });
    if (best) return best.at;
    var cell = extent / cells;
    var line = Math.round(edge / cell) * cell;
    var grid = line >= extent - EPS ? extent : line - SNAP_GAP_PX;
    return grid - lo >= minPx - EPS && grid <= extent + EPS && grid > lo ? grid : edge;
  }

  /**
   * A resized rectangle: `rect` carries the pointer's width and height, `start` the size at the
   * press (kept in an axis whose minimum no longer fits before the Board's edge).
   */
  function snapResize(rect, start, others, canvas, minFrac) {
    var out = { x: rect.x, y: rect.y, width: start.width, height: start.height };
    var right = resizeAxis(rect.x * canvas.w, (rect.x + rect.width) * canvas.w, canvas.w, minFrac.w * canvas.w, spans(others, canvas, 'x'), GRID_COLUMNS);
    var bottom = resizeAxis(rect.y * canvas.h, (rect.y + rect.height) * canvas.h, canvas.h, minFrac.h * canvas.h, spans(others, canvas, 'y'), GRID_ROWS);
    if (right !== null) out.width = Math.min(1 - rect.x, right / canvas.w - rect.x);
    if (bottom !== null) out.height = Math.min(1 - rect.y, bottom / canvas.h - rect.y);
    return out;
  }

  function clearOf(a, b) {
    var c = NEW_CARD_CLEARANCE;
    return a.x + a.width + c <= b.x + EPS || b.x + b.width + c <= a.x + EPS || a.y + a.height + c <= b.y + EPS || b.y + b.height + c <= a.y + EPS;
  }

  /**
   * A new card's rectangle: 0.24 × 0.24 tried from (0.02, 0.02) in steps of 0.02 across, then
   * down, 0.01 clear of every card; else a cascade by the number of cards.
   */
  function firstFreeSpot(rects) {
    var list = Array.isArray(rects) ? rects : [];
    var steps = Math.round((1 - NEW_CARD_SIZE - NEW_CARD_STEP) / NEW_CARD_STEP);
    for (var row = 0; row <= steps; row++) {
      for (var col = 0; col <= steps; col++) {
        var r = { x: NEW_CARD_STEP * (col + 1), y: NEW_CARD_STEP * (row + 1), width: NEW_CARD_SIZE, height: NEW_CARD_SIZE };
        r.x = Math.round(r.x * 100) / 100;
        r.y = Math.round(r.y * 100) / 100;
        if (r.x + r.width > 1 || r.y + r.height > 1) continue;
        if (list.every(function (o) { return clearOf(r, o); })) return r;
      }
    }
    var s = (list.length % 8) * 0.03;
    return { x: 0.02 + s, y: 0.04 + s, width: NEW_CARD_SIZE, height: NEW_CARD_SIZE };
  }

  var api = Object.freeze({
    SNAP_GAP_PX: SNAP_GAP_PX,
    MOVE_SNAP_PX: MOVE_SNAP_PX,
    RESIZE_SNAP_PX: RESIZE_SNAP_PX,
    GRID_COLUMNS: GRID_COLUMNS,
    GRID_ROWS: GRID_ROWS,
    MIN_WIDTH_FRACTION: MIN_WIDTH_FRACTION,
    MIN_HEIGHT_FRACTION: MIN_HEIGHT_FRACTION,
    CANVAS_MAX_PX: CANVAS_MAX_PX,
    headerAlternatives: headerAlternatives,
    minimumFraction: minimumFraction,
    canvasFloorPx: canvasFloorPx,
    placeCard: placeCard,
    snapMove: snapMove,
    snapResize: snapResize,
    firstFreeSpot: firstFreeSpot
  });
  scope.KirvoBoardLayout = api;
  if (typeof module !== 'undefined' && module.exports) module.exports = api;
})(typeof window !== 'undefined' ? window : globalThis);
