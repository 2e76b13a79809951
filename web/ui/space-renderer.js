/*
 * KirvoSpaceRenderer: paints the SPACE card from a space view core's snapshot (KirvoSpaceViewCore):
 * frequency bands from the bottom (low) to the top (high) on a log axis, each at its left–right
 * position and spread, coloured by its energy on the global signal palette's ramp; energy without
 * a direction goes to the neutral lane at the right.
 *
 * `create({ draw })` (draw: `mono(px)`, `font(px)`, `setup(canvas)` or `prep(canvas)`) →
 * `{ render(canvas, viewSnapshot, settings, trail, theme, palette, options), reset(), dispose(),
 * state }`. `options.sourceLabel` names the analysis source in the title. `render` answers
 * {ok: true, layout} or {ok: false, reason, layout}: "no-canvas", "disposed", "too-small" or the
 * snapshot's kind when it is not ok (its status text is painted then).
 * Module: `presentationLayout(summary, W, H, context, draw)` (summary: {sourceLabel, paletteName,
 * kind, bandRange: [lo, hi] Hz}); `minimumGeometry(summary, context)` (context.c a 2-D context)
 * → {status "known", body} or {status "provisional", missing}; `intensities(snapshot)`;
 * `statusText(kind, reason)`; `rampColour(palette, u)`; `FONT_FLOOR_PX`, `FALLBACK_THEME`,
 * `FALLBACK_PALETTE`.
 */
(function kirvoSpaceRendererModule(scope) {
  'use strict';

  var FONT_FLOOR_PX = 11;
  var LANE = 12;
  var RIGHT_PAD = 6;
  var ROW = 15;
  var TICK = 4;
  var MIN_W = 200;
  var MIN_H = 160;
  var STOPS = ['lo', 'mid1', 'mid2', 'mid3', 'hi'];
  var AXIS_HZ = [20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000];
  var FALLBACK_THEME = Object.freeze({
    name: 'dark', ink: '#e8e6e1', muted: '#9aa0aa', faint: '#6b717c', line: '#3a3f48', 'line-strong': '#5a606b', recess: '#0d0f12', warn: '#e0b040'
  });
  var FALLBACK_PALETTE = Object.freeze({ name: 'ambrel', displayName: 'KIRVO Amber', lo: '#5a2a08', mid1: '#8a3e0d', mid2: '#c46a14', mid3: '#e89a36', hi: '#ffd86a' });
  var STATUS = {
    'no-input': 'Waiting for input', 'waiting-for-input': 'Waiting for input', stopped: 'Transport stopped', 'unresolved-geometry': 'Geometry unresolved',
    'mono-energy': 'Mono energy', 'single-channel': 'Single channel', disposed: 'Disposed'
  };
  var BRACKETED = { invalid: 'Invalid field', incompatible: 'Incompatible layout', 'source-unknown': 'Source not published' };

  function tok(theme, key) {
    return theme && typeof theme[key] === 'string' && theme[key] !== '' ? theme[key] : FALLBACK_THEME[key];
  }

  function statusText(kind, reason) {
    var why = reason === null || reason === undefined || reason === '' ? 'unknown' : String(reason);
    if (kind === 'source-unavailable') return 'Source unavailable' + (reason ? ' \u2014 ' + reason : '');
    if (STATUS[kind]) return STATUS[kind];
    if (BRACKETED[kind]) return BRACKETED[kind] + ' (' + why + ')';
    return String(kind) + ' (' + why + ')';
  }

  function hex(c) {
    var m = /^#([0-9a-f]{6})$/i.exec(String(c || ''));
    if (!m) return [128, 128, 128];
    var v = parseInt(m[1], 16);
    return [(v >> 16) & 255, (v >> 8) & 255, v & 255];
  }

  /** The palette's five stops interpolated in sRGB at u (0..1). */
  function rampColour(palette, u) {
    var p = palette && typeof palette.lo === 'string' ? palette : FALLBACK_PALETTE;
    var t = Math.min(1, Math.max(0, isFinite(u) ? u : 0)) * 4;
    var i = Math.min(3, Math.floor(t));
    var a = hex(p[STOPS[i]]);
    var b = hex(p[STOPS[i + 1]]);
    var k = t - i;
    return 'rgb(' + [0, 1, 2].map(function (j) { return Math.round(a[j] + (b[j] - a[j]) * k); }).join(', ') + ')';
  }

  /** √(display energy / the snapshot's largest display energy) per band (0 without energy). */
  function intensities(snap) {
    var p = snap.displayEffPower;
    var out = new Float64Array(p.length);
    var max = 0;
    for (var k = 0; k < p.length; k++) if (p[k] > max) max = p[k];
    if (max > 0) for (k = 0; k < p.length; k++) out[k] = Math.sqrt(p[k] / max);
    return out;
  }

  function hzText(f) {
    if (f >= 1000) {
      var k = f / 1000;
      return (k >= 10 || Math.abs(k - Math.round(k)) < 0.05 ? String(Math.round(k)) : k.toFixed(1)) + 'k';
    }
    return String(Math.round(f));
  }

  function width(c, text) {
    return c && typeof c.measureText === 'function' ? c.measureText(text).width : 6 * String(text).length;
  }

  function wrap(c, text, max) {
    var words = String(text).split(' ');
    var lines = [];
    var line = '';
    words.forEach(function (w) {
      var next = line === '' ? w : line + ' ' + w;
      if (line !== '' && width(c, next) > max) {
        lines.push(line);
        line = w;
      } else line = next;
    });
    if (line !== '') lines.push(line);
    return lines;
  }

  function titleOf(summary) {
    return 'SPACE \u00b7 ' + (summary.sourceLabel || 'Full Mix') + ' \u00b7 ' + (summary.paletteName || FALLBACK_PALETTE.displayName);
  }

  function kindText(summary) {
    return String(summary.kind || 'no-input').toUpperCase();
  }

  /** The frequency labels: both ends always, then the round values that do not collide. */
  function axisLabels(lo, hi, top, bottom, textH) {
    var span = Math.log(hi / lo);
    var yOf = function (f) { return span > 0 ? bottom - (Math.log(f / lo) / span) * (bottom - top) : (top + bottom) / 2; };
    var placed = [{ hz: lo, y: yOf(lo) }];
    if (hi !== lo) placed.push({ hz: hi, y: yOf(hi) });
    AXIS_HZ.forEach(function (f) {
      var u = span > 0 ? Math.log(f / lo) / span : -1;
      if (!(u > 0.05 && u < 0.95)) return;
      var y = yOf(f);
      if (placed.some(function (q) { return Math.abs(q.y - y) < textH + 2; })) return;
      placed.push({ hz: f, y: y });
    });
    return { yOf: yOf, labels: placed };
  }

  function presentationLayout(summary, W, H, context, draw) {
    var c = context;
    var range = summary.bandRange && summary.bandRange.length === 2 ? summary.bandRange : [20, 20000];
    if (c) c.font = draw.mono(FONT_FLOOR_PX);
    var texts = AXIS_HZ.concat(range).map(hzText);
    var widest = 0;
    texts.forEach(function (t) { widest = Math.max(widest, width(c, t)); });
    var gutter = Math.max(30, Math.ceil(widest) + 8);
    var pan = { L: width(c, 'L'), R: width(c, 'R'), C: width(c, 'C') };
    if (c) c.font = draw.font(FONT_FLOOR_PX);
    var textW = Math.max(1, W - gutter - RIGHT_PAD);
    var title = wrap(c, titleOf(summary), textW);
    var kind = kindText(summary);
    var kindW = width(c, kind);
    var longestWord = 0;
    titleOf(summary).split(' ').forEach(function (w) { longestWord = Math.max(longestWord, width(c, w)); });
    var header = (title.length + 1) * ROW;
    var plot = { x: gutter, y: header + 4, w: W - RIGHT_PAD - LANE - gutter, h: H - header - 4 - 2 * ROW };
    var statusBlock = ROW;
    var fits = plot.w >= 24 && kindW <= textW && plot.h >= Math.max(16, statusBlock);
    return {
      fits: fits, gutter: gutter, title: title, kind: kind, header: header, plot: plot,
      lane: { x: plot.x + plot.w, w: LANE }, panY: plot.y + plot.h + 2, statusY: plot.y + plot.h + ROW + 2, range: range,
      minW: Math.max(MIN_W, gutter + Math.max(48, pan.L + pan.R + pan.C + 16) + LANE + RIGHT_PAD, gutter + kindW + RIGHT_PAD, gutter + longestWord + RIGHT_PAD),
      pan: pan
    };
  }

  function minimumGeometry(summary, context) {
    var c = context && context.c;
    if (!c || typeof c.measureText !== 'function') return { status: 'provisional', missing: ['canvas-text-metrics'] };
    if (!summary || !summary.font) return { status: 'provisional', missing: ['space-font-pending-normal-draw'] };
    var draw = { mono: function () { return summary.font; }, font: function () { return summary.bodyFont || summary.font; } };
    var first = presentationLayout(summary, MIN_W, MIN_H, c, draw);
    var w = Math.ceil(first.minW);
    var lay = presentationLayout(summary, w, MIN_H, c, draw);
    var h = Math.max(MIN_H, Math.ceil(lay.header + 4 + Math.max(64, ROW + 16) + 2 * ROW));
    return { status: 'known', missing: [], body: [{ id: 'space-plot', minW: w, minH: h, aspect: null, orientation: null }] };
  }

  function create(options) {
    var draw = options && options.draw;
    if (!draw || typeof draw.mono !== 'function') throw new Error('KirvoSpaceRenderer: draw.mono required');
    var font = typeof draw.font === 'function' ? draw.font : draw.mono;
    var disposed = false;
    var renders = 0;

    function prep(canvas) {
      if (typeof draw.setup === 'function') return draw.setup(canvas);
      return typeof draw.prep === 'function' ? draw.prep(canvas) : null;
    }

    function glow(c, x, y, r, colour) {
      var g = typeof c.createRadialGradient === 'function' ? c.createRadialGradient(x, y, 0, x, y, r) : null;
      if (!g) return;
      g.addColorStop(0, colour.replace('rgb(', 'rgba(').replace(')', ', 0.45)'));
      g.addColorStop(1, colour.replace('rgb(', 'rgba(').replace(')', ', 0)'));
      c.fillStyle = g;
      c.beginPath();
      c.arc(x, y, r, 0, 2 * Math.PI);
      c.fill();
    }

    function paintFrame(c, lay, T) {
      var P = lay.plot;
      c.fillStyle = tok(T, 'ink');
      c.font = font(FONT_FLOOR_PX);
      c.textAlign = 'left';
      c.textBaseline = 'top';
      lay.title.forEach(function (line, i) { c.fillText(line, lay.gutter, 2 + i * ROW); });
      c.fillStyle = tok(T, 'faint');
      c.fillText(lay.kind, lay.gutter, 2 + lay.title.length * ROW);
      c.strokeStyle = tok(T, 'line');
      c.setLineDash([2, 2]);
      c.beginPath();
      c.moveTo(lay.lane.x + 0.5, P.y);
      c.lineTo(lay.lane.x + 0.5, P.y + P.h);
      c.stroke();
      c.setLineDash([]);
      c.font = draw.mono(FONT_FLOOR_PX);
      c.strokeStyle = tok(T, 'line-strong');
      c.fillStyle = tok(T, 'muted');
      c.textBaseline = 'top';
      var marks = [['L', P.x, 'left'], ['R', P.x + P.w, 'right']];
      var mid = P.x + P.w / 2;
      if (mid - lay.pan.C / 2 >= P.x + lay.pan.L + 4 && mid + lay.pan.C / 2 <= P.x + P.w - lay.pan.R - 4) marks.push(['C', mid, 'center']);
      marks.forEach(function (m) {
        c.beginPath();
        c.moveTo(m[1], P.y + P.h);
        c.lineTo(m[1], P.y + P.h + TICK);
        c.stroke();
        c.textAlign = m[2];
        c.fillText(m[0], m[1], lay.panY + TICK - 2);
      });
    }

    function paintAxis(c, lay, axis, T) {
      c.font = draw.mono(FONT_FLOOR_PX);
      c.textAlign = 'right';
      c.textBaseline = 'middle';
      c.fillStyle = tok(T, 'muted');
      c.strokeStyle = tok(T, 'line-strong');
      axis.labels.forEach(function (q) {
        c.fillText(hzText(q.hz), lay.plot.x - 6, q.y);
        c.beginPath();
        c.moveTo(lay.plot.x - TICK, q.y);
        c.lineTo(lay.plot.x, q.y);
        c.stroke();
      });
    }

    function paintMarks(c, lay, snap, settings, trail, axis, palette) {
      var P = lay.plot;
      var I = intensities(snap);
      var xOf = function (x) { return P.x + (Math.max(-1, Math.min(1, x)) + 1) / 2 * P.w; };
      var halo = settings && settings.halo > 0 ? settings.halo : 0;
      var laneX = lay.lane.x + LANE / 2;
      var B = snap.B;
      if (trail && trail.length >= 2) {
        for (var r = 0; r < trail.length - 1; r++) {
          var rec = trail[r];
          var age = 1 - r / (trail.length - 1);
          var TI = intensities(rec);
          c.globalAlpha = 0.6 * (1 - age);
          for (var t = 0; t < B && t < rec.x.length; t++) {
            if (!(rec.displayEffPower[t] > 0)) continue;
            c.fillStyle = rampColour(palette, 0.85 * TI[t]);
            c.fillRect(xOf(rec.x[t]) - 1, axis.yOf(snap.bandCentresHz[t]) - 1, 2, 2);
          }
        }
        c.globalAlpha = 1;
      }
      for (var k = 0; k < B; k++) {
        if (!(snap.displayEffPower[k] > 0)) continue;
        var colour = rampColour(palette, I[k]);
        var y = axis.yOf(snap.bandCentresHz[k]);
        if (snap.kind === 'mono-energy' || snap.kind === 'unresolved-geometry') {
          c.strokeStyle = colour;
          c.lineWidth = 1.25;
          c.beginPath();
          c.arc(laneX, y, 2 + 2 * I[k], 0, 2 * Math.PI);
          c.stroke();
          continue;
        }
        if (snap.directionValid[k] !== 1 && snap.kind === 'directional-mix') continue;
        var x = xOf(snap.position && snap.kind === 'single-channel' ? snap.position.x : snap.x[k]);
        var half = snap.kind === 'directional-mix' ? Math.min(Math.abs(snap.spreadX[k]), 1) * P.w / 2 : 0;
        if (half <= 1) {
          var dot = snap.kind === 'single-channel' ? 2 + 2.5 * I[k] : 1.6 + 2 * I[k];
          if (halo > 0) glow(c, x, y, 2.5 * (2 + halo), colour);
          c.fillStyle = colour;
          c.beginPath();
          c.arc(x, y, dot, 0, 2 * Math.PI);
          c.fill();
        } else {
          // The spread never leaves the plot.
          var x0 = Math.max(P.x, x - half);
          var x1 = Math.min(P.x + P.w, x + half);
          if (halo > 0) {
            c.globalAlpha = 0.35;
            c.fillStyle = colour;
            c.fillRect(x0, y - 2, x1 - x0, 4);
            c.globalAlpha = 1;
          }
          c.fillStyle = colour;
          c.fillRect(x0, y - 1, x1 - x0, 2);
        }
      }
      c.lineWidth = 1;
    }

    function render(canvas, snap, settings, trail, theme, palette, opts) {
      if (disposed) return { ok: false, reason: 'disposed' };
      var g = prep(canvas);
      if (!g) return { ok: false, reason: 'no-canvas' };
      var c = g.c;
      var T = theme || FALLBACK_THEME;
      var pal = palette && typeof palette.lo === 'string' ? palette : FALLBACK_PALETTE;
      var o = opts || {};
      var range = snap && snap.B > 0 ? [snap.bandCentresHz[0], snap.bandCentresHz[snap.B - 1]] : [20, 20000];
      var summary = { sourceLabel: o.sourceLabel, paletteName: pal.displayName, kind: snap ? snap.kind : 'no-input', bandRange: range };
      c.clearRect(0, 0, g.W, g.H);
      var lay = presentationLayout(summary, g.W, g.H, c, { mono: draw.mono, font: font });
      if (!lay.fits) return { ok: false, reason: 'too-small', layout: lay };
      renders += 1;
      paintFrame(c, lay, T);
      var axis = axisLabels(range[0], range[1], lay.plot.y + 4, lay.plot.y + lay.plot.h - 4, FONT_FLOOR_PX);
      paintAxis(c, lay, axis, T);
      var P = lay.plot;
      var ok = !!snap && snap.ok === true;
      if (!ok) {
        c.fillStyle = tok(T, 'recess');
        c.fillRect(P.x, P.y, P.w, P.h);
        c.fillStyle = tok(T, 'muted');
        c.font = font(FONT_FLOOR_PX + 1);
        c.textAlign = 'center';
        c.textBaseline = 'middle';
        c.fillText(statusText(snap ? snap.kind : 'no-input', snap ? snap.reason : null), P.x + P.w / 2, P.y + P.h / 2);
      } else {
        paintMarks(c, lay, snap, settings, trail, axis, pal);
      }
      if (snap && snap.refusal) {
        c.fillStyle = tok(T, 'warn');
        c.font = font(FONT_FLOOR_PX + 1);
        c.textAlign = 'right';
        c.textBaseline = 'top';
        c.fillText('refused: ' + snap.refusal.code, g.W - RIGHT_PAD, lay.statusY);
      }
      return ok ? { ok: true, layout: lay, summary: summary } : { ok: false, reason: snap ? snap.kind : 'no-input', layout: lay, summary: summary };
    }

    return {
      render: render,
      reset: function () { renders = 0; },
      dispose: function () { disposed = true; },
      get state() { return { renders: renders, disposed: disposed }; }
    };
  }

  scope.KirvoSpaceRenderer = Object.freeze({
    FONT_FLOOR_PX: FONT_FLOOR_PX,
    FALLBACK_THEME: FALLBACK_THEME,
    FALLBACK_PALETTE: FALLBACK_PALETTE,
    create: create,
    presentationLayout: presentationLayout,
    minimumGeometry: minimumGeometry,
    intensities: intensities,
    statusText: statusText,
    rampColour: rampColour
  });
})(typeof window !== 'undefined' ? window : globalThis);
