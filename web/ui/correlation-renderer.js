/*
 * KirvoCorrelationRenderer: draws a correlation core snapshot as six signed bars (−1..+1), one per
 * structural channel group, with the group name, the value and an optional M/S balance strip for
 * the front pair. DOM-free: it paints on the context the `prep` helper (or the canvas itself)
 * gives, so node tests run it on a recording context.
 *
 * create({draw}) → {render(canvas, snapshot, theme), minimumGeometry(summary, context), reset(),
 * dispose(), state}. render answers {ok, reason?, orientation, columns, rows, minW, minH}; reasons
 * "disposed", "correlation-renderer missing tokens: …", "correlation-renderer invalid colours: …",
 * "waiting-for-input", "no-stereo-content", "presentation-does-not-fit".
 * Module: REQUIRED_TOKENS, barThickness(size), orientationFor(setting, W, H), GROUP_LABEL,
 * valueColour(value, frozen, theme), valueText(value).
 *
 * Classic script; sets `KirvoCorrelationRenderer`. Needs ui/theme-tokens.js first.
 */
(function kirvoCorrelationRendererModule(scope) {
  'use strict';

  var Tokens = scope.KirvoThemeTokens;
  if (!Tokens) throw new Error('KirvoCorrelationRenderer: KirvoThemeTokens required');

  var MINUS = '\u2212';
  var NONE = '\u2014';
  var GROUPS = ['front', 'sides', 'rears', 'sideRear', 'heights', 'bedTop'];
  var GROUP_LABEL = Object.freeze({
    front: 'L / R', sides: 'SIDE LS / RS', rears: 'REAR LSR / RSR', sideRear: 'SIDE / REAR', heights: 'HEIGHTS', bedTop: 'BED / TOP'
  });
  var BARS = Object.freeze({
    slim: Object.freeze({ bar: 4, gap: 4, tick: 0.6 }),
    regular: Object.freeze({ bar: 8, gap: 6, tick: 0.9 }),
    bold: Object.freeze({ bar: 12, gap: 8, tick: 1.2 })
  });
  var BAND = 14;
  var CELL_GAP = 6;
  var PAD = 6;
  var STRIP_H = 30;
  var STRIP_W = 74;
  var STRIP_MAX_W = 220;
  var LABEL_PX = 11;
  var STATUS_PX = 12;
  var REQUIRED_TOKENS = Object.freeze(['ink', 'muted', 'line', 'line-strong', 'recess', 'accent', 'pass', 'warn', 'fail']);
  var WAITING = 'Waiting for input';
  var NO_STEREO = 'No stereo content';
  var NO_ROOM = 'Need more room';
  var LONGEST_LABEL = 'REAR LSR / RSR';

  function barThickness(size) {
    return BARS[size] || BARS.regular;
  }

  /** "horizontal" or "vertical": the setting, or for "auto" horizontal when the canvas is wide. */
  function orientationFor(setting, W, H) {
    if (setting === 'horizontal' || setting === 'vertical') return setting;
    return W >= H ? 'horizontal' : 'vertical';
  }

  function label(name) {
    return GROUP_LABEL[name] || String(name).toUpperCase();
  }

  function finite(v) {
    return typeof v === 'number' && isFinite(v);
  }

  /** "+0.70", "−0.50", " 0.00" (a space for zero), "—" without a value. */
  function valueText(v) {
    if (!finite(v)) return NONE;
    var t = Math.abs(v).toFixed(2);
    if (Number(t) === 0) return ' ' + t;
    return (v < 0 ? MINUS : '+') + t;
  }

  /** fail ≤ −0.5, warn ≤ −0.2, pass ≥ 0.7, accent between; muted without a value. */
  function valueColour(v, theme) {
    if (!finite(v)) return theme.muted;
    if (v <= -0.5) return theme.fail;
    if (v <= -0.2) return theme.warn;
    if (v >= 0.7) return theme.pass;
    return theme.accent;
  }

  function create(options) {
    var draw = options && options.draw;
    if (!draw || typeof draw.mono !== 'function') throw new RangeError('Correlation renderer requires draw.mono');
    var disposed = false;
    var state = { renders: 0, lastReason: null, lastLayout: null };

    function font(px, weight) {
      return typeof draw.font === 'function' ? draw.font(px, weight) : draw.mono(px, weight);
    }
    function alpha(colour, a) {
      return typeof draw.alpha === 'function' ? draw.alpha(colour, a) : colour;
    }

    /** The page's canvas helper sizes the backing store at the device ratio; `draw.prep` wins. */
    function prep(canvas) {
      if (typeof draw.prep === 'function') return draw.prep(canvas);
      var page = scope.KM && scope.KM.draw;
      return page && typeof page.setup === 'function' ? page.setup(canvas) : null;
    }

    function height(c, text, px) {
      var m = c.measureText(text);
      var ink = (m.actualBoundingBoxAscent || 0) + (m.actualBoundingBoxDescent || 0);
      return ink > 0 ? ink : px;
    }

    /** Bands, cell and card minimums from measured text, for the groups' labels and a bar size. */
    function metrics(c, groups, barSize) {
      var bar = barThickness(barSize);
      c.font = draw.mono(LABEL_PX, 700);
      var title = Math.max(BAND, height(c, LONGEST_LABEL, LABEL_PX) + 4);
      var widest = 0;
      groups.forEach(function (g) { widest = Math.max(widest, c.measureText(label(g.name)).width); });
      c.font = draw.mono(LABEL_PX);
      var value = Math.max(BAND, height(c, MINUS + '1.00', LABEL_PX) + 4);
      var tick = Math.max(BAND, height(c, '0', LABEL_PX) + 4);
      var strip = Math.max(STRIP_H, height(c, 'M', LABEL_PX) + 10);
      var stripW = Math.max(STRIP_W, c.measureText('M').width + c.measureText('S').width + 42);
      [MINUS + '1.00', '+1.00', '0'].forEach(function (t) { widest = Math.max(widest, c.measureText(t).width); });
      c.font = font(STATUS_PX);
      [WAITING, NO_STEREO].forEach(function (t) { widest = Math.max(widest, c.measureText(t).width); });
      var cellW = Math.max(28, widest + 8, bar.bar + 12);
      var cellH = title + 16 + tick + value + 4;
      return {
        bar: bar, title: title, value: value, tick: tick, strip: strip, stripW: stripW, cellW: cellW, cellH: cellH,
        minW: Math.ceil(Math.max(200, 2 * PAD + 3 * cellW + 2 * CELL_GAP, 2 * PAD + 2 * cellW + CELL_GAP)),
        minH: Math.ceil(Math.max(160, 2 * PAD + strip + 2 * cellH + CELL_GAP, 2 * PAD + strip + 3 * cellH + 2 * CELL_GAP))
      };
    }

    function centred(c, text, x, y, px, colour, weight, mono) {
      c.font = mono ? draw.mono(px, weight) : font(px, weight);
      c.fillStyle = colour;
      c.textAlign = 'center';
      c.textBaseline = 'middle';
      c.fillText(text, x, y);
    }

    function grid(c, M, orientation, W, H) {
      var uw = W - 2 * PAD;
      var uh = H - 2 * PAD - M.strip;
      var cols;
      var rows;
      if (orientation === 'horizontal') {
        cols = uw >= 6 * M.cellW + 5 * CELL_GAP ? 6 : 3;
        rows = 6 / cols;
      } else {
        rows = uh >= 6 * M.cellH + 5 * CELL_GAP ? 6 : 3;
        cols = 6 / rows;
      }
      return {
        cols: cols, rows: rows, top: PAD + M.strip,
        cw: (uw - (cols - 1) * CELL_GAP) / cols, ch: (uh - (rows - 1) * CELL_GAP) / rows
      };
    }

    /** The bar of one group in the plot box (x, y, w, h). */
    function bar(c, M, T, g, orientation, x, y, w, h) {
      var t = M.bar.bar;
      var horizontal = orientation === 'horizontal';
      var pos = function (v) { return horizontal ? x + (v + 1) / 2 * w : y + (1 - v) / 2 * h; };
      var mid = horizontal ? y + h / 2 : x + w / 2;
      c.strokeStyle = T.line;
      c.lineWidth = 1;
      [-1, 0, 1].forEach(function (v) {
        var p = pos(v);
        c.beginPath();
        if (horizontal) {
          c.moveTo(p, y);
          c.lineTo(p, y + h);
        } else {
          c.moveTo(mid - t / 2 - 4, p);
          c.lineTo(mid + t / 2 + 4, p);
        }
        c.stroke();
      });
      c.fillStyle = T.recess;
      if (horizontal) c.fillRect(x, mid - t / 2, w, t);
      else c.fillRect(mid - t / 2, y, t, h);
      var v = g.correlation;
      if (!g.available || !finite(v)) return;
      var clamped = Math.max(-1, Math.min(1, v));
      var zero = pos(0);
      var at = pos(clamped);
      var len = Math.max(1, Math.abs(at - zero));
      var start = at < zero ? zero - len : zero;
      var colour = valueColour(v, T);
      var rect = horizontal ? [start, mid - t / 2, len, t] : [mid - t / 2, start, t, len];
      c.fillStyle = g.frozen ? alpha(colour, 0.45) : colour;
      c.fillRect(rect[0], rect[1], rect[2], rect[3]);
      c.strokeStyle = g.frozen ? alpha(T.muted, 0.7) : T.ink;
      c.lineWidth = M.bar.tick;
      c.beginPath();
      if (horizontal) {
        c.moveTo(at, mid - t / 2 - 2);
        c.lineTo(at, mid + t / 2 + 2);
      } else {
        c.moveTo(mid - t / 2 - 2, at);
        c.lineTo(mid + t / 2 + 2, at);
      }
      c.stroke();
      if (g.frozen) {
        c.save();
        c.setLineDash([3, 3]);
        c.lineWidth = 0.6;
        c.strokeStyle = alpha(colour, 0.7);
        c.strokeRect(rect[0], rect[1], rect[2], rect[3]);
        c.restore();
      }
    }

    function cell(c, M, T, g, orientation, x, y, w, h) {
      var plotTop = y + M.title;
      var plotH = h - M.title - M.tick - M.value;
      c.save();
      c.beginPath();
      c.rect(x + 2, plotTop, w - 4, plotH);
      c.clip();
      bar(c, M, T, g, orientation, x + 2, plotTop, w - 4, plotH);
      c.restore();
      var cx = x + w / 2;
      centred(c, label(g.name), cx, y + M.title / 2, LABEL_PX, g.available ? T.ink : T.muted, 700, true);
      centred(c, '0', cx, plotTop + plotH + M.tick / 2, LABEL_PX, T.muted, 500, true);
      centred(c, g.available ? valueText(g.correlation) : NONE, cx, plotTop + plotH + M.tick + M.value / 2, LABEL_PX, g.available ? T.ink : T.muted, 500, true);
    }

    function strip(c, M, T, front, W) {
      var total = front.midPower + front.sidePower;
      if (!(total > 0) || !finite(front.correlation)) return false;
      var w = Math.min(W - 2 * PAD, Math.max(M.stripW, Math.min(STRIP_MAX_W, 0.4 * (W - 2 * PAD))));
      var x = PAD;
      var y = PAD + M.strip / 2;
      c.font = draw.mono(LABEL_PX);
      c.fillStyle = T.muted;
      c.textBaseline = 'middle';
      c.textAlign = 'left';
      c.fillText('M', x, y);
      c.textAlign = 'right';
      c.fillText('S', x + w, y);
      var x0 = x + 16;
      var x1 = x + w - 16;
      c.strokeStyle = T['line-strong'];
      c.lineWidth = 1;
      c.beginPath();
      c.moveTo(x0, y);
      c.lineTo(x1, y);
      c.moveTo((x0 + x1) / 2, y - 3);
      c.lineTo((x0 + x1) / 2, y + 3);
      c.stroke();
      var share = front.sidePower / total;
      var mx = x0 + share * (x1 - x0);
      var colour = valueColour(front.correlation, T);
      c.strokeStyle = alpha(colour, 0.35);
      c.lineWidth = 3;
      c.beginPath();
      c.moveTo(x0, y);
      c.lineTo(mx, y);
      c.stroke();
      c.fillStyle = colour;
      c.fillRect(mx - 1.5, y - 5, 3, 10);
      return true;
    }

    function done(out) {
      state.lastReason = out.reason || null;
      return out;
    }

    function render(canvas, snapshot, theme) {
      if (disposed) return done({ ok: false, reason: 'disposed' });
      var bad = Tokens.check(theme, REQUIRED_TOKENS, 'correlation-renderer');
      if (bad) return done({ ok: false, reason: bad });
      var s = prep(canvas);
      if (!s) return done({ ok: false, reason: 'canvas-unavailable' });
      var c = s.c;
      var W = s.W;
      var H = s.H;
      state.renders += 1;
      c.globalAlpha = 1;
      c.clearRect(0, 0, W, H);
      if (typeof theme.glass === 'string') {
        c.fillStyle = theme.glass;
        c.fillRect(0, 0, W, H);
      }
      if (!snapshot || snapshot.ok !== true || !Array.isArray(snapshot.groups)) {
        centred(c, WAITING, W / 2, H / 2, STATUS_PX, theme.muted);
        return done({ ok: false, reason: 'waiting-for-input' });
      }
      var groups = snapshot.groups;
      if (!groups.some(function (g) { return g.available; })) {
        centred(c, NO_STEREO, W / 2, H / 2, STATUS_PX, theme.muted);
        return done({ ok: false, reason: 'no-stereo-content' });
      }
      var settings = snapshot.settings || {};
      var M = metrics(c, groups, settings.barSize);
      if (W < M.minW || H < M.minH) {
        centred(c, NO_ROOM, W / 2, H / 2, LABEL_PX, theme.muted);
        return done({ ok: false, reason: 'presentation-does-not-fit', minW: M.minW, minH: M.minH });
      }
      var orientation = orientationFor(settings.orientation, W, H);
      var G = grid(c, M, orientation, W, H);
      groups.forEach(function (g, i) {
        var col = orientation === 'horizontal' ? i % G.cols : Math.floor(i / G.rows);
        var row = orientation === 'horizontal' ? Math.floor(i / G.cols) : i % G.rows;
        cell(c, M, theme, g, orientation, PAD + col * (G.cw + CELL_GAP), G.top + row * (G.ch + CELL_GAP), G.cw, G.ch);
      });
      var front = groups.filter(function (g) { return g.name === 'front'; })[0];
      var strips = settings.msTriangle === true && !!front && front.available && strip(c, M, theme, front, W);
      state.lastLayout = { orientation: orientation, columns: G.cols, rows: G.rows, cellW: G.cw, cellH: G.ch, strip: strips };
      return done({ ok: true, orientation: orientation, columns: G.cols, rows: G.rows, minW: M.minW, minH: M.minH, strip: strips });
    }

    function provisional(missing, w, h, revision) {
      return {
        status: 'provisional',
        missing: [missing],
        baseMinPx: { w: w, h: h },
        body: [{ id: 'correlation-provisional', minW: w, minH: h, aspect: null, orientation: null }],
        metadata: { status: 'provisional', missing: [missing], revision: 'correlation|' + missing + '|' + revision }
      };
    }

    /** The minimum canvas for a summary ({groups: [{name, available}], settings}). */
    function minimumGeometry(summary, context) {
      var c = context && context.c;
      var want = draw.mono(LABEL_PX, 700);
      if (!c || typeof c.measureText !== 'function') return provisional('correlation-canvas-font-metrics', 200, 160, want);
      c.font = want;
      var px = /(\d+(?:\.\d+)?)px/.exec(String(c.font));
      var wantPx = /(\d+(?:\.\d+)?)px/.exec(want);
      if (!px || !wantPx || Number(px[1]) !== Number(wantPx[1])) return provisional('correlation-canvas-font-metrics', 200, 160, want);
      var groups = summary && Array.isArray(summary.groups) ? summary.groups : GROUPS.map(function (name) { return { name: name, available: false }; });
      var settings = summary && summary.settings ? summary.settings : {};
      var M = metrics(c, groups, settings.barSize);
      var rev = ['correlation', M.minW, M.minH, want].join('|');
      if (!summary) return provisional('correlation-presentation-summary', M.minW, M.minH, rev);
      return {
        status: 'known',
        missing: [],
        baseMinPx: { w: M.minW, h: M.minH },
        body: [{ id: 'correlation-bars', minW: M.minW, minH: M.minH, aspect: null, orientation: null }],
        metadata: { status: 'known', missing: [], revision: rev }
      };
    }

    return {
      render: render,
      minimumGeometry: minimumGeometry,
      reset: function () { state.lastLayout = null; state.lastReason = null; },
      dispose: function () { disposed = true; },
      get state() { return { renders: state.renders, lastReason: state.lastReason, lastLayout: state.lastLayout, disposed: disposed }; }
    };
  }

  scope.KirvoCorrelationRenderer = Object.freeze({
    create: create,
    REQUIRED_TOKENS: REQUIRED_TOKENS,
    barThickness: barThickness,
    orientationFor: orientationFor,
    GROUP_LABEL: GROUP_LABEL,
    valueColour: valueColour,
    valueText: valueText
  });
})(typeof window !== 'undefined' ? window : globalThis);
