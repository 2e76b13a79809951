/*
 * KirvoGoniometerRenderer: paints a goniometer snapshot (core/goniometer.js) as a particle cloud
 * on the L/R/M/S disc, each point fading with its age over the persistence. DOM-free apart from
 * the canvas handed in: node tests drive it with a fake context.
 *
 * create({draw, pairs}) needs `draw.prep(canvas)` → {c, W, H}, `draw.font`, `draw.mono` and
 * `draw.alpha` (else a RangeError). The instance offers:
 * - render(canvas, snapshot, theme, presentation) → {ok: true, drawn, layout} or, when the disc
 *   would be smaller than 62 px in radius, {ok: false, reason: "presentation-does-not-fit",
 *   minimum: {w, h}} after painting "Need more room". `presentation.statusText` (a string, shown
 *   under the disc) is chosen by the caller once per draw.
 * - minimumGeometry(summary, context): the smallest canvas (200 wide) whose layout fits, as Board
 *   minimum metadata; provisional with a reason when the summary or the text metrics are missing.
 * One layout calculation serves both, so the painted disc and the reported minimum agree.
 */
(function kirvoGoniometerRendererModule(scope) {
  'use strict';

  var PREFIX = 'KirvoGoniometerRenderer: ';
  var PHOSPHOR = '#5AF09A';
  var MIN_RADIUS = 62;
  var MAX_POINTS = 16384;
  var FONT_PX = 11;
  var RIM_PAD = 18;
  var STATUS_SIDE = 16;
  var STATUS_BAND_PAD = 8;
  var MIN_LINE = 14;
  var M_GAP = 6;
  var S_GAP = 12;
  var LR_OUT = 10;
  var LR_UP = 4;
  var SPOKE_FROM = 0.55;
  var MIN_W = 200;
  var SEARCH_H = [160, 1024];
  var HEADER_PX = 66;
  var BORDER_PX = 2;
  var SQRT1_2 = Math.SQRT1_2;
  var ALPHA_STEPS = 64;

  function clamp(v, lo, hi) {
    return v < lo ? lo : v > hi ? hi : v;
  }

  function num(v, fallback) {
    return typeof v === 'number' && isFinite(v) ? v : fallback;
  }

  /** Greedy word wrap within `width` with the context's current font; "" gives no lines. */
  function wrap(c, text, width) {
    var words = String(text).split(/\s+/).filter(Boolean);
    var lines = [];
    var line = '';
    words.forEach(function (w) {
      var next = line === '' ? w : line + ' ' + w;
      if (line !== '' && c.measureText(next).width > width) {
        lines.push(line);
        line = w;
      } else line = next;
    });
    if (line !== '') lines.push(line);
    return lines;
  }

  /** Ink ascent and descent of a text, or null without real glyph bounds. */
  function ink(c, text) {
    var m = c.measureText(text);
    if (typeof m.actualBoundingBoxAscent !== 'number' || typeof m.actualBoundingBoxDescent !== 'number') return null;
    return { w: m.width, up: m.actualBoundingBoxAscent, down: m.actualBoundingBoxDescent };
  }

  function fallbackInk(c, text) {
    return ink(c, text) || { w: c.measureText(text).width, up: FONT_PX * 0.75, down: FONT_PX * 0.25 };
  }

  /** A new path of the L/R/M/S disc: the rim, both diagonals and the vertical M axis. */
  function discPath(c, cx, cy, R) {
    var d = R * SQRT1_2;
    c.beginPath();
    c.arc(cx, cy, R, 0, 2 * Math.PI);
    c.moveTo(cx - d, cy - d);
    c.lineTo(cx + d, cy + d);
    c.moveTo(cx + d, cy - d);
    c.lineTo(cx - d, cy + d);
    c.moveTo(cx, cy - R);
    c.lineTo(cx, cy + R);
  }

  function create(options) {
    var o = options || {};
    var D = o.draw;
    if (!D || typeof D.prep !== 'function' || typeof D.font !== 'function' || typeof D.mono !== 'function' || typeof D.alpha !== 'function') {
      throw new RangeError(PREFIX + 'draw helper with prep/font/mono/alpha required');
    }

    var level = new Uint8Array(0); // each point's opacity step, reused between frames

    function statusFont() {
      return typeof D.display === 'function' ? D.display(FONT_PX) : D.font(FONT_PX);
    }

    /**
     * The one layout of a W × H canvas: status lines and band, disc centre and radius. `strict`
     * answers {missing} instead of guessing when the context has no real glyph bounds.
     */
    function layout(c, W, H, grid, status, strict) {
      var lines = [];
      var lineH = 0;
      var band = 0;
      if (status) {
        c.font = statusFont();
        lines = wrap(c, status, W - STATUS_SIDE);
        var tallest = 0;
        for (var i = 0; i < lines.length; i++) {
          var m = strict ? ink(c, lines[i]) : fallbackInk(c, lines[i]);
          if (!m) return { missing: 'actual-status-glyph-bounds' };
          tallest = Math.max(tallest, m.up + m.down);
        }
        lineH = Math.max(MIN_LINE, tallest + 2);
        band = lines.length > 0 ? lines.length * lineH + STATUS_BAND_PAD : 0;
      }
      var plotH = H - band;
      var cx = W / 2;
      var cy = plotH / 2;
      var R = Math.min(W, plotH) / 2 - RIM_PAD;
      var letters = null;
      if (grid) {
        c.font = D.mono(FONT_PX);
        var get = strict ? ink : fallbackInk;
        letters = { M: get(c, 'M'), S: get(c, 'S'), L: get(c, 'L'), R: get(c, 'R') };
        if (!letters.M || !letters.S || !letters.L || !letters.R) return { missing: 'actual-glyph-bounds' };
        var side = Math.max(letters.L.w, letters.R.w);
        var up = Math.max(letters.L.up, letters.R.up);
        R = Math.min(R, cy - M_GAP - letters.M.up, plotH - cy - S_GAP - letters.S.down,
          (cx - LR_OUT - side) / SQRT1_2, (cy - LR_UP - up) / SQRT1_2);
      }
      return { W: W, H: H, lines: lines, lineH: lineH, band: band, plotH: plotH, cx: cx, cy: cy, R: R, letters: letters, fits: R >= MIN_RADIUS };
    }

    /** The smallest height (at `width`) whose layout fits, or a {missing} reason. */
    function smallestHeight(c, width, grid, status, strict) {
      for (var h = SEARCH_H[0]; h <= SEARCH_H[1]; h++) {
        var L = layout(c, width, h, grid, status, strict);
        if (L.missing) return L;
        if (L.fits) return { h: h };
      }
      return { missing: 'goniometer-label-envelope' };
    }

    function colours(settings, T) {
      var mode = settings.colour;
      if (mode === 'theme') return { trace: T.trace && T.trace.base ? T.trace.base : T.accent, muted: T.muted };
      if (mode === 'white') return { trace: T.ink, muted: T.muted };
      return { trace: PHOSPHOR, muted: PHOSPHOR };
    }

    function paintStatus(c, L, K) {
      if (L.lines.length === 0) return;
      c.font = statusFont();
      c.fillStyle = K.muted;
      c.globalAlpha = 1;
      c.textAlign = 'center';
      c.textBaseline = 'alphabetic';
      var last = L.H - 4 - 0.2 * L.lineH;
      for (var i = 0; i < L.lines.length; i++) c.fillText(L.lines[i], L.cx, last - (L.lines.length - 1 - i) * L.lineH);
    }

    function paintGrid(c, L, K) {
      var cx = L.cx;
      var cy = L.cy;
      var R = L.R;
      var d = R * SQRT1_2;
      c.save();
      c.beginPath();
      c.arc(cx, cy, R, 0, 2 * Math.PI);
      c.clip();
      c.strokeStyle = K.muted;
      c.lineWidth = 1;
      discPath(c, cx, cy, R);
      c.stroke();
      c.globalAlpha = 0.5;
      c.beginPath();
      for (var k = 0; k < 12; k++) {
        var a = (k * Math.PI) / 6;
        c.moveTo(cx + Math.cos(a) * R * SPOKE_FROM, cy + Math.sin(a) * R * SPOKE_FROM);
        c.lineTo(cx + Math.cos(a) * R, cy + Math.sin(a) * R);
      }
      c.stroke();
      c.restore();
      c.font = D.mono(FONT_PX);
      c.fillStyle = K.muted;
      c.globalAlpha = 1;
      c.textBaseline = 'alphabetic';
      c.textAlign = 'right';
      c.fillText('L', cx - d - LR_OUT, cy - d - LR_UP);
      c.textAlign = 'left';
      c.fillText('R', cx + d + LR_OUT, cy - d - LR_UP);
      c.textAlign = 'center';
      c.fillText('M', cx, cy - R - M_GAP);
      c.fillText('S', cx, cy + R + S_GAP);
    }

    /**
     * Draws the visible points; answers how many were painted. Points are grouped by opacity in
     * 1/64 steps and each group filled as one path: thousands of separate fills with their own
     * opacity would cost a frame on their own.
     */
    function paintPoints(c, L, snapshot, settings, K) {
      var p = snapshot.points;
      var st = snapshot.state || {};
      var n = Math.min(p.x.length, MAX_POINTS);
      var window_ = num(settings.persistenceSec, 0.35) * num(st.sampleRate, 0);
      var end = num(st.sampleEnd, 0);
      var size = clamp(num(settings.pointSize, 1), 0.5, 4);
      var bright = clamp(num(settings.brightness, 1), 0.1, 4);
      var half = size / 2;
      var drawn = 0;
      if (level.length < n) level = new Uint8Array(MAX_POINTS);
      for (var i = 0; i < n; i++) {
        var fade = window_ > 0 ? clamp(1 - (end - p.sampleIdx[i]) / window_, 0, 1) : 0;
        level[i] = Math.round(Math.min(1, bright * fade) * ALPHA_STEPS);
        if (level[i] > 0) drawn += 1;
      }
      c.save();
      c.beginPath();
      c.arc(L.cx, L.cy, L.R, 0, 2 * Math.PI);
      c.clip();
      c.fillStyle = K.trace;
      for (var a = 1; a <= ALPHA_STEPS; a++) {
        var any = false;
        for (i = 0; i < n; i++) {
          if (level[i] !== a) continue;
          if (!any) c.beginPath();
          any = true;
          c.rect(L.cx + p.x[i] * L.R - half, L.cy - p.y[i] * L.R - half, size, size);
        }
        if (!any) continue;
        c.globalAlpha = a / ALPHA_STEPS;
        c.fill();
      }
      c.restore();
      return drawn;
    }

    function render(canvas, snapshot, theme, presentation) {
      var pres = presentation || {};
      if (pres.statusText !== undefined && typeof pres.statusText !== 'string') throw new TypeError(PREFIX + 'presentation.statusText must be a string');
      var T = theme || {};
      var s = D.prep(canvas);
      if (!s) return { ok: false, reason: 'no-canvas' };
      var c = s.c;
      var settings = (snapshot && snapshot.settings) || {};
      var K = colours(settings, T);
      var grid = settings.grid !== false;
      var status = pres.statusText || '';
      c.save();
      c.globalAlpha = 1;
      // The glass token may be translucent: the last frame must not show through it.
      c.clearRect(0, 0, s.W, s.H);
      c.fillStyle = T.glass;
      c.fillRect(0, 0, s.W, s.H);
      var L = layout(c, s.W, s.H, grid, status, false);
      if (!L.fits) {
        c.font = D.font(FONT_PX, 700);
        c.fillStyle = K.muted;
        c.textAlign = 'center';
        c.textBaseline = 'middle';
        c.fillText('Need more room', s.W / 2, s.H / 2);
        c.restore();
        var need = smallestHeight(c, Math.max(MIN_W, s.W), grid, status, false);
        return { ok: false, reason: 'presentation-does-not-fit', minimum: { w: MIN_W, h: need.h || SEARCH_H[1] } };
      }
      if (grid) paintGrid(c, L, K);
      var has = snapshot && snapshot.points && snapshot.points.x && snapshot.points.x.length > 0;
      var drawn = has ? paintPoints(c, L, snapshot, settings, K) : 0;
      paintStatus(c, L, K);
      c.restore();
      return { ok: true, drawn: drawn, layout: { cx: L.cx, cy: L.cy, R: L.R, lines: L.lines.slice(), lineH: L.lineH } };
    }

    function provisional(missing) {
      return { status: 'provisional', missing: [missing], baseMinPx: { w: MIN_W, h: 226 }, body: [{ id: 'goniometer', minW: MIN_W, minH: 160, aspect: null, orientation: null }], metadata: { status: 'provisional', missing: [missing], revision: 'goniometer|' + missing } };
    }

    /**
     * @param {{settings: {grid: boolean}, statusLines: string[]}} summary the last main-canvas draw
     * @param {{c: CanvasRenderingContext2D}} context a context with real text metrics
     */
    function minimumGeometry(summary, context) {
      if (!summary || !summary.settings || !Array.isArray(summary.statusLines)) return provisional('normal-draw-presentation-summary');
      var c = context && context.c;
      if (!c || typeof c.measureText !== 'function') return provisional('font-or-canvas-metrics');
      var grid = summary.settings.grid !== false;
      var status = summary.statusLines.join(' ');
      c.save();
      var need;
      try {
        need = smallestHeight(c, MIN_W, grid, status, true);
      } finally {
        c.restore();
      }
      if (need.missing) return provisional(need.missing);
      return {
        status: 'known',
        missing: [],
        baseMinPx: { w: MIN_W + BORDER_PX, h: need.h + HEADER_PX },
        body: [{ id: 'goniometer', minW: MIN_W, minH: need.h, aspect: null, orientation: null }],
        metadata: { status: 'known', missing: [], revision: ['goniometer', grid, status, need.h].join('|') }
      };
    }

    return Object.freeze({ render: render, minimumGeometry: minimumGeometry, pairs: o.pairs || null });
  }

  scope.KirvoGoniometerRenderer = Object.freeze({
    create: create,
    wrap: wrap,
    discPath: discPath,
    constants: Object.freeze({ PHOSPHOR: PHOSPHOR, MIN_RADIUS: MIN_RADIUS, MAX_POINTS: MAX_POINTS })
  });
})(typeof window !== 'undefined' ? window : globalThis);
