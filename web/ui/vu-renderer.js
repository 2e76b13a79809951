/*
 * KirvoVuRenderer: draws a VU core snapshot as one analogue needle dial per channel, with a clip
 * LED, the channel name and the reading relative to the 0 VU reference, plus a footer naming that
 * reference. DOM-free: it draws on whatever 2-D context the `prep` helper hands back, so node
 * tests run it on a recording context.
 *
 * create({draw}) → {render(canvas, snapshot, theme), planCells(c, W, H, n), minimumGeometry(summary,
 * context), reset(), dispose(), state, layout, constants}. `draw` must offer prep(canvas) → {c, W,
 * H}, font(px, weight), mono(px, weight) and alpha(colour, a); it may offer typeScale() and
 * typographyEpoch. render answers {ok, reason?, columns, rows, cellW, cellH, shown}; channels are
 * never silently hidden: when not every channel fits, "Need more room" is written instead.
 *
 * Module functions: dialAngle(vu) (canvas degrees, 32-bit float steps), relativeText, referenceText.
 * Classic script; sets `KirvoVuRenderer`. Needs ui/theme-tokens.js first.
 */
(function kirvoVuRendererModule(scope) {
  'use strict';

  var Tokens = scope.KirvoThemeTokens;
  if (!Tokens) throw new Error('KirvoVuRenderer: KirvoThemeTokens required');

  var f32 = Math.fround;
  var MINUS = '\u2212';
  var NONE = '\u2014';
  var DEG = Math.PI / 180;
  var FONT_PX = 11;
  var PAD_X = 6;
  var PAD_Y = 4;
  var GAP_X = 8;
  var GAP_Y = 8;
  var LED_RADIUS = 3;
  var LED_STRIP = 12;
  var LED_DROP = 5;
  var NEEDLE_BASE = 1.5;
  var NEEDLE_WIDTH = 1.2;
  var NEEDLE_TIP_DROP = 1.0;
  var ARC_INSET = 28;
  var PIVOT_RADIUS = 2.2;
  var VU_MIN = -20;
  var VU_MAX = 3;
  var ANGLE_MIN = 222;
  var ANGLE_MAX = 318;
  var MIN_CELL = 80;
  var MAX_SIDE_SEARCH = 512;
  var FOOTER_ROW = 17;
  var FOOTER_ROWS = 2;
  var MARKS = Object.freeze([-20, -10, -7, -5, -3, -2, -1, 0, 1, 2, 3]);
  var MANDATORY = Object.freeze([-20, 0, 3]);
  var MAJOR = Object.freeze([0, -10, 3]);
  var RED_ZONE = '#D6453C';
  var CREAM = Object.freeze({ fill: '#F1E6C8', ink: '#3A2E14', muted: '#6B5B3A' });
  var RIM = Object.freeze({ dark: ['#DAD7CF', 0.85], cream: ['#7A6B45', 0.65] });
  var OUTLINE_WIDTH = 2.2;
  var OUTLINE_LUMA = 0.28;
  var SILENT_DB = -143;
  var REQUIRED_TOKENS = Object.freeze(['ink', 'muted', 'line', 'line-strong', 'recess', 'pass', 'warn', 'fail', 'glass']);
  var WAITING = 'Waiting for signal';
  var NO_ROOM = 'Need more room';
  var LFE = /^LFE\d*$/;
  var PREFIX = 'KirvoVuRenderer: ';

  // name → [needle, lit LED tint]
  var NEEDLES = Object.freeze({
    cream: ['#E8DEC3', '#D5A453'], amber: ['#E6B264', '#D78F33'], red: ['#E0635A', '#B0433B'],
    magenta: ['#D672B6', '#A8478E'], violet: ['#9C8AE0', '#6B5BB6'], blue: ['#6FA5E6', '#3F75B6'],
    cyan: ['#6BC9D2', '#3FA0AB'], spring: ['#7CC78C', '#4FA361'], green: ['#7BBE6F', '#4E9842'],
    lime: ['#B7D86A', '#8FB23B'], yellow: ['#E2C84C', '#B89A1F'], orange: ['#E29A55', '#B6731F'],
    rose: ['#E89AAB', '#B47283'], wine: ['#A45C7A', '#7E3D5A'], teal: ['#5FA39A', '#3F7F77'],
    graphite: ['#A8AEB6', '#7C828A']
  });

  /** Canvas angle in degrees (0° along +x) of a relative VU; non-finite values rest at 222°. */
  function dialAngle(vu) {
    if (typeof vu !== 'number' || !isFinite(vu)) return ANGLE_MIN;
    var t = f32(f32(f32(vu) - VU_MIN) / f32(VU_MAX - VU_MIN));
    if (!(t > 0)) t = 0;
    if (t > 1) t = 1;
    var p = f32(Math.pow(t, f32(1.35)));
    return f32(270 + f32(f32(p * 96) - 48));
  }

  function signed(v, digits) {
    var t = Math.abs(v).toFixed(digits);
    return (v < 0 && Number(t) !== 0 ? MINUS : '+') + t;
  }

  /** "+0.3 VU", or "—" for a missing level (at or below −143 dBFS). */
  function relativeText(rel, dbfs) {
    if (typeof rel !== 'number' || !isFinite(rel) || !(dbfs > SILENT_DB)) return NONE;
    return signed(rel, 1) + ' VU';
  }

  /** The footer: "0 VU = −18 dBFS" (an integer as it is, else one decimal). */
  function referenceText(ref) {
    var r = Number.isInteger(ref) ? String(Math.abs(ref)) : Math.abs(ref).toFixed(1);
    return '0 VU = ' + (ref < 0 ? MINUS : '') + r + ' dBFS';
  }

  function markText(v) {
    return v > 0 ? '+' + v : v < 0 ? MINUS + -v : '0';
  }

  function luma(hex) {
    var m = /^#([0-9a-f]{6})$/i.exec(hex);
    if (!m) return 0;
    var n = parseInt(m[1], 16);
    return (0.2126 * ((n >> 16) & 255) + 0.7152 * ((n >> 8) & 255) + 0.0722 * (n & 255)) / 255;
  }

  function boxesOverlap(a, b) {
    return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
  }

  function create(options) {
    var draw = options && options.draw;
    if (!draw || typeof draw.prep !== 'function' || typeof draw.font !== 'function' || typeof draw.mono !== 'function' || typeof draw.alpha !== 'function') {
      throw new RangeError(PREFIX + 'draw helper with prep/font/mono/alpha required');
    }
    var fitCache = new Map();
    var disposed = false;
    var state = { renders: 0, lastReason: null, lastPlan: null };
    var layout = { texts: [], elements: [] };

    function scale() {
      var s = typeof draw.typeScale === 'function' ? draw.typeScale() : 1;
      return s > 0 ? s : 1;
    }
    function epoch() {
      return typeof draw.typographyEpoch === 'number' ? draw.typographyEpoch : 0;
    }
    function footerHeight() {
      return FOOTER_ROWS * FOOTER_ROW * scale();
    }

    /** Height of an 11 px line: the measured glyph ink when offered, else the font size. */
    function lineHeight(c) {
      var m = c.measureText('Mg');
      var ink = (m.actualBoundingBoxAscent || 0) + (m.actualBoundingBoxDescent || 0);
      return ink > 0 ? ink : FONT_PX * scale();
    }

    /** True when the mark's label fits above the dial of this side without rising into the LED strip. */
    function markFits(c, side, mark) {
      var font = draw.mono(FONT_PX);
      var key = side + '|' + mark + '|' + font + '|' + epoch();
      if (fitCache.has(key)) return fitCache.get(key);
      var ok = false;
      if (side >= 24) {
        c.font = font;
        var w = c.measureText(markText(mark)).width;
        var h = lineHeight(c);
        var radius = Math.max(10, side / 2 - ARC_INSET);
        var outer = radius + (MAJOR.indexOf(mark) >= 0 ? 4 : 2);
        var a = dialAngle(mark) * DEG;
        var ca = Math.cos(a);
        var sa = Math.sin(a);
        var reach = outer + 1 + Math.abs(ca) * w / 2 + Math.abs(sa) * h / 2;
        var top = sa * reach - h / 2;
        ok = top >= -side / 2 + LED_STRIP + 3;
      }
      if (fitCache.size > 4096) fitCache.clear();
      fitCache.set(key, ok);
      return ok;
    }

    function sideFits(c, side) {
      for (var i = 0; i < MANDATORY.length; i++) if (!markFits(c, Math.floor(side), MANDATORY[i])) return false;
      return true;
    }

    function isBetter(shown, side, best, n) {
      if (best === null) return true;
      if ((shown === n) !== (best.shown === n)) return shown === n;
      if (shown !== best.shown) return shown > best.shown;
      return side > best.side;
    }

    /** The grid of n dials in a W × H canvas: every channel shown beats more shown beats a larger side. */
    function planCells(c, W, H, n) {
      var uw = W - 2 * PAD_X;
      var uh = H - 2 * PAD_Y - footerHeight();
      var best = null;
      for (var cols = 1; cols <= n; cols++) {
        for (var rows = 1; rows <= n; rows++) {
          var cw = (uw - (cols - 1) * GAP_X) / cols;
          var ch = (uh - (rows - 1) * GAP_Y) / rows;
          if (cw < MIN_CELL || ch < MIN_CELL) continue;
          var side = Math.min(cw, ch);
          if (!sideFits(c, side)) continue;
          var shown = Math.min(n, cols * rows);
          if (isBetter(shown, side, best, n)) best = { columns: cols, rows: rows, cellW: cw, cellH: ch, side: side, shown: shown };
          if (cols * rows >= n) break; // more rows only shrink the cells
        }
      }
      return best || { columns: 0, rows: 0, cellW: 0, cellH: 0, side: 0, shown: 0 };
    }

    function provisional(missing, revision) {
      return {
        status: 'provisional',
        missing: [missing],
        baseMinPx: { w: 200, h: 226 },
        body: [{ id: 'vu-provisional', minW: 200, minH: 160, aspect: null, orientation: null }],
        metadata: { status: 'provisional', missing: [missing], revision: 'vu|' + missing + '|' + revision }
      };
    }

    /**
     * The smallest grids that show every channel of `summary` ({labels, settings}); `context.c` is a
     * canvas context with glyph metrics. Provisional when those, the mark fit or the roster are missing.
     */
    function minimumGeometry(summary, context) {
      var c = context && context.c;
      var rev = epoch() + '|' + scale();
      if (!c || typeof c.measureText !== 'function') return provisional('canvas-text-metrics', rev);
      c.font = draw.font(FONT_PX, 700);
      var probe = c.measureText('Mg');
      if (typeof probe.actualBoundingBoxAscent !== 'number') return provisional('actual-glyph-metrics', rev);
      var labels = summary && Array.isArray(summary.labels) ? summary.labels : null;
      if (!labels || labels.length === 0) return provisional('normal-draw-channel-roster', rev);
      var labelW = 0;
      labels.forEach(function (l) { labelW = Math.max(labelW, c.measureText(String(l)).width); });
      c.font = draw.mono(FONT_PX);
      var readingW = 0;
      ['-999.9 VU', '+24.0 VU', NONE].forEach(function (t) { readingW = Math.max(readingW, c.measureText(t).width); });
      var refW = Math.max(c.measureText(referenceText(-24)).width, c.measureText(referenceText(-9)).width);
      var badgeW = c.measureText('+32 channels').width;
      var target = Math.max(MIN_CELL, labelW + 8, readingW + 8);
      var side = 0;
      for (var s = MIN_CELL; s <= MAX_SIDE_SEARCH; s++) {
        if (sideFits(c, s)) { side = s; break; }
      }
      if (side === 0) return provisional('mandatory-vu-label-fit', rev);
      var cellH = Math.max(side, Math.ceil(target / 1.6));
      var cellW = Math.max(target, cellH);
      var n = labels.length;
      var best = null;
      for (var cols = 1; cols <= n; cols++) {
        var rows = Math.ceil(n / cols);
        var w = Math.ceil(Math.max(200, refW + 12, badgeW + 12, 12 + cols * cellW + (cols - 1) * GAP_X));
        var h = Math.ceil(Math.max(160, 8 + rows * cellH + (rows - 1) * GAP_Y + footerHeight()));
        var aspect = Math.max(w, h) / Math.min(w, h);
        var score = w * h * (1 + 0.5 * (aspect - 1));
        if (best === null || score < best.score || (score === best.score && Math.max(w, h) < Math.max(best.w, best.h))) {
          best = { w: w, h: h, cols: cols, rows: rows, score: score };
        }
      }
      return {
        status: 'known',
        missing: [],
        baseMinPx: { w: best.w, h: best.h },
        body: [{ id: 'vu-grid-' + best.cols + 'x' + best.rows, minW: best.w, minH: best.h, aspect: null, orientation: null }],
        metadata: { status: 'known', missing: [], revision: ['vu', best.w, best.h, rev].join('|') },
        grid: { columns: best.cols, rows: best.rows, cellW: cellW, cellH: cellH, side: side }
      };
    }

    // ---- painting ------------------------------------------------------------------------------

    function note(kind, text, box) {
      if (kind === 'text') layout.texts.push({ text: text, x: box.x, y: box.y, w: box.w, h: box.h });
      else layout.elements.push({ kind: text, x: box.x, y: box.y, w: box.w, h: box.h });
    }

    function put(c, text, x, y, align, baseline) {
      c.textAlign = align;
      c.textBaseline = baseline;
      c.fillText(text, x, y);
      var w = c.measureText(text).width;
      var h = FONT_PX * scale();
      var left = align === 'center' ? x - w / 2 : align === 'right' ? x - w : x;
      var top = baseline === 'middle' ? y - h / 2 : baseline === 'bottom' ? y - h : y;
      note('text', text, { x: left, y: top, w: w, h: h });
    }

    /** The message, word-wrapped within W − 12 and centred. */
    function message(c, W, H, text, colour) {
      c.font = draw.font(FONT_PX);
      c.fillStyle = colour;
      var words = String(text).split(/\s+/);
      var lines = [];
      var line = '';
      words.forEach(function (w) {
        var next = line ? line + ' ' + w : w;
        if (line && c.measureText(next).width > W - 12) {
          lines.push(line);
          line = w;
        } else {
          line = next;
        }
      });
      if (line) lines.push(line);
      var lh = Math.max(13, Math.round(FONT_PX * 1.25 * scale()));
      var y0 = H / 2 - (lines.length - 1) * lh / 2;
      lines.forEach(function (l, i) { put(c, l, W / 2, y0 + i * lh, 'center', 'middle'); });
    }

    function palette(T, face, needleName) {
      var cream = face === 'cream';
      var needle = NEEDLES[needleName] || NEEDLES.cream;
      return {
        cream: cream,
        face: cream ? CREAM.fill : T.recess,
        ink: cream ? CREAM.ink : T.ink,
        muted: cream ? CREAM.muted : T.muted,
        rim: draw.alpha(RIM[cream ? 'cream' : 'dark'][0], RIM[cream ? 'cream' : 'dark'][1]),
        needle: needle[0],
        tint: needle[1] || T.fail,
        outline: cream && Math.abs(luma(needle[0]) - luma(CREAM.fill)) < OUTLINE_LUMA
      };
    }

    function arc(c, x, y, r, from, to, colour, width) {
      c.strokeStyle = colour;
      c.lineWidth = width;
      c.beginPath();
      c.arc(x, y, r, from * DEG, to * DEG);
      c.stroke();
    }

    function line(c, x0, y0, x1, y1, colour, width) {
      c.strokeStyle = colour;
      c.lineWidth = width;
      c.beginPath();
      c.moveTo(x0, y0);
      c.lineTo(x1, y1);
      c.stroke();
    }

    /** Label and reading boxes at the bottom of the dial: one shared row when both fit. */
    function textRows(c, dx, dw, bottom, label, reading) {
      c.font = draw.font(FONT_PX, 700);
      var lw = c.measureText(label).width;
      c.font = draw.mono(FONT_PX);
      var rw = c.measureText(reading).width;
      var h = FONT_PX * scale();
      var readingY = bottom - 4 - h;
      if (lw + rw + 8 <= dw - 8) {
        var x0 = dx + (dw - (lw + rw + 8)) / 2;
        return { shared: true, label: { x: x0, y: readingY, w: lw, h: h }, reading: { x: x0 + lw + 8, y: readingY, w: rw, h: h } };
      }
      var labelY = Math.max(bottom - 16 - 2 * h, readingY - 2 - h);
      return {
        shared: false,
        label: { x: dx + (dw - lw) / 2, y: labelY, w: lw, h: h },
        reading: { x: dx + (dw - rw) / 2, y: readingY, w: rw, h: h }
      };
    }

    function tickLabels(c, K, geo, avoid) {
      c.font = draw.mono(FONT_PX);
      c.fillStyle = K.muted;
      var placed = [];
      var h = FONT_PX * scale();
      var order = MANDATORY.concat(MARKS.filter(function (m) { return MANDATORY.indexOf(m) < 0; }));
      order.forEach(function (mark) {
        var text = markText(mark);
        var w = c.measureText(text).width;
        var a = dialAngle(mark) * DEG;
        var ca = Math.cos(a);
        var sa = Math.sin(a);
        var outer = geo.r + (MAJOR.indexOf(mark) >= 0 ? 4 : 2);
        var half = Math.abs(ca) * w / 2 + Math.abs(sa) * h / 2;
        var limit = geo.top + LED_STRIP + 3 + h / 2;
        var r = outer + 7;
        var cy = geo.py + sa * (r + half);
        if (cy < limit && sa < 0) r = Math.max(outer + 1, (geo.py - limit) / -sa - half);
        var x = geo.px + ca * (r + half);
        var y = geo.py + sa * (r + half);
        var box = { x: x - w / 2, y: y - h / 2, w: w, h: h };
        if (box.x < geo.dx || box.x + box.w > geo.dx + geo.dw || box.y < geo.top || box.y + box.h > geo.top + geo.dh) return;
        if (avoid.some(function (b) { return boxesOverlap(b, box); }) || placed.some(function (b) { return boxesOverlap(b, box); })) return;
        placed.push(box);
        put(c, text, x, y, 'center', 'middle');
      });
    }

    function cell(c, K, snap, i, x, y, cw, ch) {
      var ch_ = snap.channels;
      var dw = Math.min(cw, 1.6 * ch);
      var dx = x + (cw - dw) / 2;
      var top = y;
      c.fillStyle = K.face;
      c.beginPath();
      if (typeof c.roundRect === 'function') c.roundRect(dx, top, dw, ch, 4);
      else c.rect(dx, top, dw, ch);
      c.fill();
      note('element', 'face', { x: dx, y: top, w: dw, h: ch });
      var label = String(ch_.labels[i]);
      var available = ch_.available[i] === 1;
      var parked = ch_.parked[i] === 1;
      var reading = available ? relativeText(ch_.relativeVu[i], ch_.dbfs[i]) : NONE;
      var rowsBox = textRows(c, dx, dw, top + ch, label, reading);
      var side = Math.min(cw, ch);
      var px = dx + dw / 2;
      var py = rowsBox.label.y - 8;
      var r = Math.max(10, side / 2 - ARC_INSET, Math.min(py - (top + LED_STRIP) - 20, (dw / 2 - 24) / Math.cos(30 * DEG)));
      var geo = { px: px, py: py, r: r, dx: dx, dw: dw, top: top, dh: ch };
      arc(c, px, py, r, ANGLE_MIN, ANGLE_MAX, K.rim, 1);
      arc(c, px, py, r, dialAngle(0), ANGLE_MAX, RED_ZONE, 1.5);
      var tickColour = draw.alpha(K.muted, 0.9);
      MARKS.forEach(function (m) {
        var a = dialAngle(m) * DEG;
        var outer = r + (MAJOR.indexOf(m) >= 0 ? 4 : 2);
        line(c, px + Math.cos(a) * (r - 3), py + Math.sin(a) * (r - 3), px + Math.cos(a) * outer, py + Math.sin(a) * outer, tickColour, 1);
      });
      tickLabels(c, K, geo, [rowsBox.label, rowsBox.reading]);
      var zero = dialAngle(0) * DEG;
      c.fillStyle = K.needle;
      c.beginPath();
      c.arc(px + Math.cos(zero) * (r + 7), py + Math.sin(zero) * (r + 7), 1.4, 0, 2 * Math.PI);
      c.fill();
      var angle = (parked ? ANGLE_MIN : dialAngle(ch_.relativeVu[i])) * DEG;
      var tipR = r - 2;
      var tx = px + Math.cos(angle) * tipR;
      var ty = py + Math.sin(angle) * tipR;
      var needleColour = parked ? draw.alpha(K.muted, 0.5) : K.needle;
      c.lineCap = 'round';
      if (K.outline && !parked) line(c, px, py, tx, ty, K.ink, OUTLINE_WIDTH);
      line(c, px, py, tx, ty, needleColour, NEEDLE_WIDTH);
      c.lineCap = 'butt';
      note('element', 'needle', { x: Math.min(px, tx), y: Math.min(py, ty), w: Math.abs(tx - px), h: Math.abs(ty - py) });
      c.fillStyle = parked ? draw.alpha(K.muted, 0.5) : K.ink;
      c.beginPath();
      c.arc(px, py, PIVOT_RADIUS, 0, 2 * Math.PI);
      c.fill();
      var ledY = top + LED_DROP + LED_RADIUS;
      c.beginPath();
      c.arc(px, ledY, LED_RADIUS, 0, 2 * Math.PI);
      if (ch_.led[i] === 1) {
        c.fillStyle = K.tint;
        c.fill();
        c.strokeStyle = K.muted;
        c.lineWidth = 1;
        c.stroke();
      } else {
        c.strokeStyle = draw.alpha(K.muted, 0.35);
        c.lineWidth = 1;
        c.stroke();
      }
      note('element', ch_.led[i] === 1 ? 'led-lit' : 'led', { x: px - LED_RADIUS, y: ledY - LED_RADIUS, w: 2 * LED_RADIUS, h: 2 * LED_RADIUS });
      c.font = draw.font(FONT_PX, 700);
      c.fillStyle = !available || LFE.test(label) ? K.muted : K.ink;
      put(c, label, rowsBox.label.x, rowsBox.label.y, 'left', 'top');
      c.font = draw.mono(FONT_PX);
      c.fillStyle = parked || !available ? K.muted : K.ink;
      put(c, reading, rowsBox.reading.x, rowsBox.reading.y, 'left', 'top');
    }

    function footer(c, K, W, H, ref) {
      c.font = draw.mono(FONT_PX);
      c.fillStyle = draw.alpha(K.muted, 0.9);
      put(c, referenceText(ref), PAD_X, H - 4 - FOOTER_ROW * scale(), 'left', 'top');
    }

    function result(ok, reason, plan) {
      state.lastReason = reason || null;
      state.lastPlan = plan || null;
      var out = { ok: ok, columns: plan ? plan.columns : 0, rows: plan ? plan.rows : 0, cellW: plan ? plan.cellW : 0, cellH: plan ? plan.cellH : 0, shown: plan ? plan.shown : 0 };
      if (reason) out.reason = reason;
      return out;
    }

    /** Draws the snapshot; {ok:false, reason} for a disposed renderer or bad theme. */
    function render(canvas, snapshot, theme) {
      if (disposed) return result(false, 'disposed');
      var bad = Tokens.check(theme, REQUIRED_TOKENS, 'vu-renderer');
      if (bad) return result(false, bad);
      var s = draw.prep(canvas);
      if (!s) return result(false, 'canvas-unavailable');
      var c = s.c;
      var W = s.W;
      var H = s.H;
      layout = { texts: [], elements: [] };
      state.renders += 1;
      c.globalAlpha = 1;
      c.clearRect(0, 0, W, H);
      c.fillStyle = theme.glass;
      c.fillRect(0, 0, W, H);
      var usable = snapshot && snapshot.ok === true && snapshot.state && snapshot.state.available === true && snapshot.channels && snapshot.channels.labels.length > 0;
      if (!usable) {
        var why = snapshot && (snapshot.reason || (snapshot.state && snapshot.state.unavailableReason));
        message(c, W, H, why || WAITING, theme.muted);
        return result(false, why || 'waiting-for-signal');
      }
      var settings = snapshot.settings || {};
      var n = snapshot.channels.labels.length;
      var min = minimumGeometry({ labels: snapshot.channels.labels }, { c: c });
      var plan = planCells(c, W, H, n);
      var small = min.status === 'known' && (W < min.baseMinPx.w || H < min.baseMinPx.h);
      if (small || plan.shown < n) {
        message(c, W, H, NO_ROOM, theme.muted);
        return result(false, 'presentation-does-not-fit', plan);
      }
      var K = palette(theme, settings.face, settings.needleColour);
      var gridW = plan.columns * plan.cellW + (plan.columns - 1) * GAP_X;
      var x0 = PAD_X + (W - 2 * PAD_X - gridW) / 2;
      for (var i = 0; i < n; i++) {
        var col = i % plan.columns;
        var row = Math.floor(i / plan.columns);
        cell(c, K, snapshot, i, x0 + col * (plan.cellW + GAP_X), PAD_Y + row * (plan.cellH + GAP_Y), plan.cellW, plan.cellH);
      }
      footer(c, theme, W, H, typeof settings.referenceDb === 'number' ? settings.referenceDb : -20);
      return result(true, null, plan);
    }

    return {
      render: render,
      planCells: planCells,
      minimumGeometry: minimumGeometry,
      reset: function () { fitCache.clear(); },
      dispose: function () { disposed = true; fitCache.clear(); },
      get state() { return { renders: state.renders, lastReason: state.lastReason, lastPlan: state.lastPlan, disposed: disposed, fitCacheSize: fitCache.size }; },
      get layout() { return layout; },
      constants: CONSTANTS
    };
  }

  var CONSTANTS = Object.freeze({
    FONT_PX: FONT_PX, PAD_X: PAD_X, PAD_Y: PAD_Y, GAP_X: GAP_X, GAP_Y: GAP_Y, LED_RADIUS: LED_RADIUS, LED_STRIP: LED_STRIP,
    NEEDLE_BASE: NEEDLE_BASE, NEEDLE_TIP_DROP: NEEDLE_TIP_DROP, ARC_INSET: ARC_INSET, PIVOT_RADIUS: PIVOT_RADIUS,
    VU_MIN: VU_MIN, VU_MAX: VU_MAX, ANGLE_MIN: ANGLE_MIN, ANGLE_MAX: ANGLE_MAX, MIN_CELL: MIN_CELL, FOOTER_ROW: FOOTER_ROW,
    MARKS: MARKS, MANDATORY: MANDATORY, RED_ZONE: RED_ZONE, CREAM: CREAM, NEEDLES: NEEDLES, REQUIRED_TOKENS: REQUIRED_TOKENS
  });

  scope.KirvoVuRenderer = Object.freeze({
    create: create,
    dialAngle: dialAngle,
    relativeText: relativeText,
    referenceText: referenceText,
    NEEDLES: NEEDLES,
    REQUIRED_TOKENS: REQUIRED_TOKENS,
    constants: CONSTANTS
  });
})(typeof window !== 'undefined' ? window : globalThis);
