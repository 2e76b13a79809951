/*
 * KirvoVectorscopeRenderer: paints a vectorscope snapshot (core/vectorscope-view.js) as
 * connected polylines in a disc, on the mid/side axes or as an L/R X-Y plot, with an optional
 * glow. DOM-free apart from the canvas handed in: node tests drive it with a fake context.
 *
 * create({draw}) needs `draw.prep(canvas)` → {c, W, H}, `draw.font`, `draw.mono` and `draw.alpha`
 * (else a RangeError) and offers:
 * - render(canvas, snapshot, theme) → {ok, drawn, reason?, minimum?, layout?}. The snapshot is the
 *   core's, with `settings` (source, axis, traceColour, traceWeight, glow) and an optional
 *   `reason` (a status the card shows). Answers {ok: false, reason: "disposed"}, a missing or
 *   invalid theme token ("vectorscope-renderer missing tokens: …" / "… invalid colours: …"), or
 *   "too-small" with the minimum {w, h} (nothing drawn).
 * - minimumGeometry(snapshot, context) → {status: "known", w, h} for a 1,200 × 1,200 canvas, or
 *   {status: "provisional", missing: ["font-metrics" | "settings"]}.
 * - dispose() (later renders answer "disposed"), reset().
 * Module: traceColour(setting, theme), isValidColor(value), PALETTE_HEX, REQUIRED_TOKENS.
 * Loads after ui/goniometer-renderer.js (the disc path).
 */
(function kirvoVectorscopeRendererModule(scope) {
  'use strict';

  var PREFIX = 'KirvoVectorscopeRenderer: ';
  var Disc = scope.KirvoGoniometerRenderer; // the L/R/M/S disc path the two cards share
  if (!Disc) throw new Error(PREFIX + 'KirvoGoniometerRenderer required');
  var Draw = scope.KM && scope.KM.draw;
  if (!Draw || typeof Draw.shorten !== 'function') throw new Error(PREFIX + 'ui/draw.js required');
  var shorten = Draw.shorten;
  var MIN_W = 200;
  var MIN_H = 160;
  var MIN_RADIUS = 47;
  var FONT_PX = 11;
  var CENTRE_PX = 12;
  var SIDE = 6;
  var ELLIPSIS = '\u2026';
  var MINUS = '\u2212';
  var CLASSIC = '#D4AF37';
  var PALETTE_HEX = Object.freeze({
    blue: '#5AC8FA', cyan: '#4FD1C5', green: '#7ED957', yellow: '#F4D35E', amber: '#F0B429', orange: '#FF8C42',
    red: '#FF5C5C', violet: '#A78BFA', cream: '#F2EAD3', teal: '#2DD4BF', lime: '#A3E635', gold: '#D4AF37',
    coral: '#FF7F50', magenta: '#EC4899', ice: '#A8DADC', slate: '#94A3B8'
  });
  var REQUIRED_TOKENS = Object.freeze(['ink', 'muted', 'line', 'line-strong', 'recess', 'accent', 'pass', 'warn', 'fail', 'glass']);
  var SOURCE_NAMES = Object.freeze({ front: 'L / R', rear: 'Rear', downmix: 'Downmix', centreLfe: 'Centre / LFE', ltRt: 'Lt / Rt' });
  var AXES = ['ms', 'xy'];
  var SQRT1_2 = Math.SQRT1_2;
  var TRACE_ALPHA = 0.85;
  var REFUSED_ALPHA = 0.7;
  var GLOW_ALPHA = 0.25;
  var ROOM = 1200;

  function clamp(v, lo, hi) {
    return v < lo ? lo : v > hi ? hi : v;
  }

  /** A CSS colour the page's tokens use: hex (3, 4, 6 or 8 digits), rgb[a]() or hsl[a](). */
  function isValidColor(v) {
    if (typeof v !== 'string') return false;
    var s = v.trim();
    return /^#([0-9a-f]{3,4}|[0-9a-f]{6}|[0-9a-f]{8})$/i.test(s) || /^(rgb|rgba|hsl|hsla)\([^()]*\)$/i.test(s);
  }

  /** The trace colour of a setting: "classic", "theme" (the accent) or a palette name. */
  function traceColour(setting, theme) {
    if (setting === 'classic') return CLASSIC;
    if (setting === 'theme') {
      if (!theme || typeof theme.accent !== 'string' || theme.accent === '') throw new RangeError(PREFIX + 'theme traceColour needs an accent');
      return theme.accent;
    }
    if (typeof setting === 'string' && Object.prototype.hasOwnProperty.call(PALETTE_HEX, setting)) return PALETTE_HEX[setting];
    throw new RangeError(PREFIX + 'unknown traceColour token: ' + setting);
  }

  function validSettings(s) {
    return !!s && typeof s === 'object' && Object.prototype.hasOwnProperty.call(SOURCE_NAMES, s.source) && AXES.indexOf(s.axis) >= 0 &&
      typeof s.traceWeight === 'number' && isFinite(s.traceWeight) && typeof s.glow === 'number' && isFinite(s.glow) && s.glow >= 0;
  }

  /** Word wrap within `width`; a word longer than the line is split at the character. */
  function wrap(c, text, width) {
    var lines = [];
    var line = '';
    String(text).split(/\s+/).filter(Boolean).forEach(function (word) {
      var next = line === '' ? word : line + ' ' + word;
      if (c.measureText(next).width <= width) {
        line = next;
        return;
      }
      if (line !== '') lines.push(line);
      line = '';
      var rest = word;
      while (c.measureText(rest).width > width && rest.length > 1) {
        var n = rest.length - 1;
        while (n > 1 && c.measureText(rest.slice(0, n)).width > width) n -= 1;
        lines.push(rest.slice(0, n));
        rest = rest.slice(n);
      }
      line = rest;
    });
    if (line !== '') lines.push(line);
    return lines;
  }

  function metrics(c, text) {
    var m = c.measureText(text);
    var up = typeof m.actualBoundingBoxAscent === 'number' ? m.actualBoundingBoxAscent : FONT_PX * 0.75;
    var down = typeof m.actualBoundingBoxDescent === 'number' ? m.actualBoundingBoxDescent : FONT_PX * 0.25;
    return { w: m.width, up: up, down: down };
  }

  function widest(c, lines) {
    return lines.reduce(function (w, l) { return Math.max(w, c.measureText(l).width); }, 0);
  }

  /** The refusal of a snapshot, or null. */
  function refusalOf(snapshot) {
    var st = snapshot && snapshot.state;
    return st && st.refused && typeof st.refused === 'object' ? st.refused : null;
  }

  /** The status parts: the reason (or the refusal's) and the refused packet's details. */
  function statusParts(snapshot) {
    var refused = refusalOf(snapshot);
    var reason = snapshot && typeof snapshot.reason === 'string' && snapshot.reason !== '' ? snapshot.reason : refused ? refused.reason : '';
    var parts = reason ? [reason] : [];
    var p = refused && refused.packetMeta;
    if (p) parts.push(p.sourceId + ' gen' + p.generation + ' ' + p.sampleStart + ELLIPSIS + p.sampleEnd);
    return parts;
  }

  function create(options) {
    var D = options && options.draw;
    if (!D || typeof D.prep !== 'function' || typeof D.font !== 'function' || typeof D.mono !== 'function' || typeof D.alpha !== 'function') {
      throw new RangeError(PREFIX + 'draw helper with prep/font/mono/alpha required');
    }
    var disposed = false;

    function boldMono() {
      return D.mono(FONT_PX, 700);
    }

    function labelsOf(axis) {
      return axis === 'ms'
        ? { right: '+S', left: MINUS + 'S', top: 'Mid', bottom: null, high: 'Mid', low: 'Mid' }
        : { right: 'L', left: MINUS + 'L', top: 'R', bottom: MINUS + 'R', high: 'R', low: MINUS + 'R' };
    }

    /** The measured layout of a W × H canvas. */
    function layout(c, W, H, snapshot) {
      var s = snapshot.settings;
      var weight = clamp(s.traceWeight, 0.5, 4);
      var glowPad = s.glow + weight / 2 + 2;
      c.font = boldMono();
      var title = 'Vectorscope \u2014 ' + SOURCE_NAMES[s.source] + ' / ' + (s.axis === 'ms' ? 'M/S' : 'X/Y');
      var titleLines = wrap(c, title, W - 2 * SIDE);
      var titleW = widest(c, titleLines);
      var labels = labelsOf(s.axis);
      var sideW = Math.max(c.measureText(labels.right).width, c.measureText(labels.left).width);
      var top = metrics(c, labels.high).up + 6 + glowPad;
      var bottom = metrics(c, labels.low).down + 14 + glowPad;
      c.font = D.mono(FONT_PX);
      var statusLines = [];
      statusParts(snapshot).forEach(function (part) { statusLines = statusLines.concat(wrap(c, part, W - 2 * SIDE)); });
      var tallest = statusLines.reduce(function (h, l) { var m = metrics(c, l); return Math.max(h, m.up + m.down); }, 0);
      var lineH = Math.max(Math.round(FONT_PX * 1.35), tallest + 3);
      var titleH = titleLines.length * lineH + 4;
      var statusH = statusLines.length * lineH + (statusLines.length > 0 ? 4 : 0);
      var sidePad = sideW / 2 + 10 + glowPad;
      var usableW = W - 2 * sidePad;
      var usableH = H - titleH - statusH - top - bottom;
      var R = Math.min(usableW, usableH) / 2 - glowPad;
      var minW = Math.max(MIN_W, titleW + 2 * SIDE, widest(c, statusLines) + 2 * SIDE, 2 * (sidePad + MIN_RADIUS + glowPad));
      var minH = Math.max(MIN_H, titleH + statusH + top + bottom + 2 * (MIN_RADIUS + glowPad));
      return {
        W: W, H: H, title: titleLines, status: statusLines, lineH: lineH, titleH: titleH, statusH: statusH,
        cx: W / 2, cy: titleH + top + usableH / 2, R: R, weight: weight, glow: s.glow, labels: labels,
        minW: Math.ceil(minW), minH: Math.ceil(minH), fits: W >= minW && H >= minH && R >= MIN_RADIUS
      };
    }

    function themeProblem(T) {
      if (!T || typeof T !== 'object') return 'vectorscope-renderer missing tokens: ' + REQUIRED_TOKENS.join(', ');
      var missing = REQUIRED_TOKENS.filter(function (k) { return typeof T[k] !== 'string' || T[k] === ''; });
      if (missing.length > 0) return 'vectorscope-renderer missing tokens: ' + missing.join(', ');
      var invalid = REQUIRED_TOKENS.filter(function (k) { return !isValidColor(T[k]); });
      return invalid.length > 0 ? 'vectorscope-renderer invalid colours: ' + invalid.join(', ') : null;
    }

    function paintAxes(c, L, T) {
      var cx = L.cx;
      var cy = L.cy;
      var R = L.R;
      c.globalAlpha = 1;
      c.lineWidth = 1;
      c.strokeStyle = T.muted;
      if (L.labels.top === 'Mid') {
        Disc.discPath(c, cx, cy, R);
        c.stroke();
        c.globalAlpha = 0.6;
        c.beginPath();
        c.moveTo(cx - R, cy);
        c.lineTo(cx + R, cy);
      } else {
        c.beginPath();
        c.arc(cx, cy, R, 0, 2 * Math.PI);
        c.moveTo(cx - R, cy);
        c.lineTo(cx + R, cy);
        c.moveTo(cx, cy - R);
        c.lineTo(cx, cy + R);
      }
      c.stroke();
      c.globalAlpha = 1;
    }

    function paintLabels(c, L, T) {
      var cx = L.cx;
      var cy = L.cy;
      var R = L.R;
      c.font = boldMono();
      c.fillStyle = T.muted;
      c.globalAlpha = 1;
      c.textBaseline = 'middle';
      if (L.labels.top === 'Mid') {
        var d = R * SQRT1_2;
        c.textAlign = 'right';
        c.fillText('L', cx - d - 8, cy - d - 4);
        c.textAlign = 'left';
        c.fillText('R', cx + d + 8, cy - d - 4);
        c.textAlign = 'center';
        c.textBaseline = 'bottom';
        c.fillText('Mid', cx, cy - R - 4);
        c.textBaseline = 'middle';
        c.textAlign = 'left';
        c.fillText('+S', cx + R + 8, cy);
        c.textAlign = 'right';
        c.fillText(MINUS + 'S', cx - R - 8, cy);
        return;
      }
      c.textAlign = 'left';
      c.fillText('L', cx + R + 8, cy);
      c.textAlign = 'right';
      c.fillText(MINUS + 'L', cx - R - 8, cy);
      c.textAlign = 'center';
      c.textBaseline = 'bottom';
      c.fillText('R', cx, cy - R - 4);
      c.textBaseline = 'top';
      c.fillText(MINUS + 'R', cx, cy + R + 4);
    }

    /** Strokes each segment of 2 points or more; answers whether a point reached the rim. */
    function strokeSegments(c, L, snapshot) {
      var p = snapshot.points;
      var n = p.x.length;
      var starts = snapshot.segments || p.segments || [0];
      var tol = Math.max(1, 0.001 * L.R);
      var rim = (L.R - tol) * (L.R - tol);
      var onRim = false;
      c.beginPath();
      for (var s = 0; s < starts.length; s++) {
        var from = starts[s];
        var to = s + 1 < starts.length ? starts[s + 1] : n;
        if (to - from < 2) continue;
        for (var i = from; i < to; i++) {
          var x = p.x[i] * L.R;
          var y = p.y[i] * L.R;
          if (x * x + y * y >= rim) onRim = true;
          if (i === from) c.moveTo(L.cx + x, L.cy - y);
          else c.lineTo(L.cx + x, L.cy - y);
        }
      }
      return onRim;
    }

    function paintTrace(c, L, snapshot, colour, refused) {
      c.save();
      c.beginPath();
      c.arc(L.cx, L.cy, L.R, 0, 2 * Math.PI);
      c.clip();
      c.lineCap = 'round';
      c.lineJoin = 'round';
      c.strokeStyle = colour;
      if (!refused && L.glow > 0) {
        c.globalAlpha = GLOW_ALPHA;
        c.lineWidth = L.weight + 2 * L.glow;
        strokeSegments(c, L, snapshot);
        c.stroke();
      }
      c.globalAlpha = refused ? REFUSED_ALPHA : TRACE_ALPHA;
      c.lineWidth = L.weight;
      var onRim = strokeSegments(c, L, snapshot);
      c.stroke();
      c.restore();
      return onRim;
    }

    function paintRim(c, L, T) {
      c.globalAlpha = TRACE_ALPHA;
      c.strokeStyle = T.warn;
      c.lineWidth = 1.5;
      c.beginPath();
      c.arc(L.cx, L.cy, L.R, 0, 2 * Math.PI);
      c.stroke();
      c.globalAlpha = 1;
    }

    function paintTitle(c, L, T) {
      c.font = boldMono();
      c.fillStyle = T.muted;
      c.textAlign = 'left';
      c.textBaseline = 'middle';
      L.title.forEach(function (line, i) { c.fillText(line, SIDE, 4 + (i + 0.5) * L.lineH); });
    }

    function paintStatus(c, L, colour) {
      c.font = D.mono(FONT_PX);
      c.fillStyle = colour;
      c.textAlign = 'left';
      c.textBaseline = 'middle';
      var top = L.H - L.statusH;
      L.status.forEach(function (line, i) { c.fillText(line, SIDE, top + (i + 0.5) * L.lineH); });
    }

    /** A centred message: wrapped, as many lines as fit, each shortened with "…" when too long. */
    function paintCentre(c, L, text, colour, px) {
      c.font = D.mono(px);
      c.fillStyle = colour;
      c.textAlign = 'center';
      c.textBaseline = 'middle';
      var width = Math.max(40, L.W - 16);
      var lineH = Math.round(px * 1.35);
      var room = Math.max(1, Math.floor((L.H - L.titleH - L.statusH) / lineH));
      var lines = wrap(c, text, width).slice(0, room).map(function (l) { return shorten(c, l, width); });
      var y0 = L.cy - ((lines.length - 1) * lineH) / 2;
      lines.forEach(function (l, i) { c.fillText(l, L.cx, y0 + i * lineH); });
    }

    function render(canvas, snapshot, theme) {
      if (disposed) return { ok: false, drawn: false, reason: 'disposed' };
      var problem = themeProblem(theme);
      if (problem) return { ok: false, drawn: false, reason: problem };
      if (!snapshot || !validSettings(snapshot.settings)) return { ok: false, drawn: false, reason: 'settings' };
      var colour = traceColour(snapshot.settings.traceColour, theme);
      var s = D.prep(canvas);
      if (!s) return { ok: false, drawn: false, reason: 'no-canvas' };
      var c = s.c;
      c.save();
      var L = layout(c, s.W, s.H, snapshot);
      if (!L.fits) {
        c.restore();
        return { ok: false, drawn: false, reason: 'too-small', minimum: { w: L.minW, h: L.minH } };
      }
      var T = theme;
      c.globalAlpha = 1;
      // The glass token may be translucent: the last frame must not show through it.
      c.clearRect(0, 0, s.W, s.H);
      c.fillStyle = T.glass;
      c.fillRect(0, 0, s.W, s.H);
      paintTitle(c, L, T);
      var refused = refusalOf(snapshot) !== null;
      var n = snapshot.points && snapshot.points.x ? snapshot.points.x.length : 0;
      var onRim = false;
      if (refused && n === 0) {
        paintCentre(c, L, statusParts(snapshot)[0] || '', T.warn, CENTRE_PX);
      } else if (n === 0) {
        paintCentre(c, L, typeof snapshot.reason === 'string' && snapshot.reason ? snapshot.reason : 'Waiting for signal', T.muted, FONT_PX);
      } else {
        paintAxes(c, L, T);
        onRim = paintTrace(c, L, snapshot, colour, refused);
        paintLabels(c, L, T);
      }
      paintStatus(c, L, refused ? T.warn : T.muted);
      if (onRim && !refused) paintRim(c, L, T);
      c.restore();
      return { ok: true, drawn: true, refused: refused, rim: onRim, layout: { cx: L.cx, cy: L.cy, R: L.R, status: L.status.slice(), minW: L.minW, minH: L.minH } };
    }

    function minimumGeometry(snapshot, context) {
      var c = context && context.c;
      if (!c || typeof c.measureText !== 'function') return { status: 'provisional', missing: ['font-metrics'] };
      if (!snapshot || !validSettings(snapshot.settings)) return { status: 'provisional', missing: ['settings'] };
      c.save();
      try {
        var L = layout(c, ROOM, ROOM, snapshot);
        return { status: 'known', w: L.minW, h: L.minH };
      } finally {
        c.restore();
      }
    }

    return Object.freeze({
      render: render,
      minimumGeometry: minimumGeometry,
      dispose: function () { disposed = true; },
      // Nothing is cached between frames: every render measures its layout afresh.
      reset: function () {}
    });
  }

  scope.KirvoVectorscopeRenderer = Object.freeze({
    create: create,
    traceColour: traceColour,
    isValidColor: isValidColor,
    PALETTE_HEX: PALETTE_HEX,
    REQUIRED_TOKENS: REQUIRED_TOKENS,
    SOURCE_NAMES: SOURCE_NAMES
  });
})(typeof window !== 'undefined' ? window : globalThis);
