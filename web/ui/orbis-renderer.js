/*
 * KirvoOrbisRenderer: paints the orbis card from the orbis projection (KirvoOrbisView): a filled
 * surround surface for the bed speakers and one for the height speakers (each vertex at a
 * speaker's direction, its distance from the speaker's level), the energy centroid, speaker markers
 * with labels, and a bezel of four signed phase meters (front, side, rear, heights).
 *
 * `create({ draw, palette })` (draw: `setup(canvas)` or `prep(canvas)`, `mono(px)`, `font(px)`;
 * palette: the 16-colour palette, `colour(name)`) → `{ render(canvas, projection, theme), reset(),
 * dispose(), minimumGeometry(summary, context), state }`; `render` answers {ok: true, frames,
 * fits, layout} (a layout that does not fit is drawn anyway) or {ok: false, reason} ("waiting",
 * "no-canvas", "disposed").
 * Module: `presentationLayout(projection, W, H, context, draw, settings)` → {fits, why, legend,
 * centre, radius, markers, labels}; `vertexDistance(shape, level, angle)` (in radii, before the
 * 0.67 height scale and the 1.1 cap); `bezelArcs(cx, cy, radius, pairs)` → the four arcs with
 * the coloured share (c + 1) / 2; `minimumGeometry(summary, context)`.
 *
 * Load order: ui/particle-halo.js, ui/vertical-scope-renderer.js, then this script.
 */
(function kirvoOrbisRendererModule(scope) {
  'use strict';

  var Halo = scope.KirvoParticleHalo;
  var V = scope.KirvoVerticalScopeRenderer;
  var LABEL_PX = 10;
  var LINE_PX = V.LINE_PX;
  var LEGEND = [['front', 'FRONT'], ['side', 'SIDE'], ['rear', 'REAR'], ['heights', 'HEIGHTS']];
  var LEGEND_GAP = 8;
  var BED = 1.01;
  var HEIGHT = 0.67;
  var BEZEL = 1.11;
  var FIXED_RADIUS = 110;
  var INSET = 0.08;
  var MIN_BODY = { w: 200, h: 100 };

  function clamp(v, lo, hi) {
    return v < lo ? lo : v > hi ? hi : v;
  }

  function overlaps(a, b, gap) {
    return a.x < b.x + b.w + gap && b.x < a.x + a.w + gap && a.y < b.y + b.h + gap && b.y < a.y + a.h + gap;
  }

  /** A vertex's distance in radii: the level ("polar"), its root ("gemCircle") or on a square ("gemSquare"). */
  function vertexDistance(shape, level, angle) {
    if (shape === 'gemCircle') return Math.sqrt(level);
    if (shape === 'gemSquare') return level / Math.max(Math.abs(Math.sin(angle)), Math.abs(Math.cos(angle)), 0.001);
    return level;
  }

  function speakersOf(projection) {
    var L = projection && projection.layers ? projection.layers : { bed: [], height: [] };
    return L.bed.map(function (sp) { return { sp: sp, height: false }; }).concat(L.height.map(function (sp) { return { sp: sp, height: true }; }));
  }

  /**
   * Where everything goes: the phase legend in a row at the top, the plot centred below it, the
   * markers on their rings and each label 4 px beyond its marker on the outer side (else the other
   * side), moved up or down by 1.2 lines at a time until it keeps clear of everything placed.
   */
  function presentationLayout(projection, W, H, context, draw, settings) {
    var s = settings || (projection && projection.settings) || {};
    var c = context;
    var metrics = !!c && typeof c.measureText === 'function';
    if (metrics && draw && typeof draw.mono === 'function') c.font = draw.mono(LABEL_PX);
    var why = metrics ? null : 'canvas-text-metrics';
    var legend = [];
    var top = 0;
    if (s.phaseMeters > 0) {
      var widths = LEGEND.map(function (l) { return V.textWidth(c, l[1]); });
      var total = widths.reduce(function (a, b) { return a + b; }, 0) + LEGEND_GAP * (LEGEND.length - 1);
      var x = (W - total) / 2;
      LEGEND.forEach(function (l, i) {
        legend.push({ key: l[0], text: l[1], x: x, y: 4, w: widths[i], h: LINE_PX });
        x += widths[i] + LEGEND_GAP;
      });
      top = LINE_PX + 8;
      if (!why && total > W - 4) why = 'orbis-legend-width';
    }
    var plotH = H - top;
    var cx = W / 2;
    var cy = top + plotH / 2;
    var radius = s.autoScale === false ? FIXED_RADIUS : Math.max(10, 0.38 * Math.min(W, plotH));
    if (!why && (cx - BEZEL * radius < 0 || cx + BEZEL * radius > W || cy - BEZEL * radius < top || cy + BEZEL * radius > H)) why = 'orbis-bezel-bounds';
    var mr = Math.max(2, 0.026 * radius);
    var markers = speakersOf(projection).map(function (m) {
      var d = (m.height ? HEIGHT : BED) * radius;
      var x = cx + d * Math.sin(m.sp.angle);
      var y = cy - d * Math.cos(m.sp.angle);
      return { role: m.sp.role, level: m.sp.level, height: m.height, x: x, y: y, box: { x: x - mr, y: y - mr, w: 2 * mr, h: 2 * mr } };
    });
    var labels = [];
    if (s.speakers > 0) {
      if (!why && markers.length === 0) why = 'orbis-directional-roles';
      var step = Math.max(10, 1.2 * LINE_PX);
      var reach = Math.ceil(H / step);
      markers.forEach(function (m) {
        var w = V.textWidth(c, m.role);
        var right = m.x >= cx;
        var sides = right ? [m.x + mr + 4, m.x - mr - 4 - w] : [m.x - mr - 4 - w, m.x + mr + 4];
        var placed = null;
        for (var k = 0; k <= reach && !placed; k++) {
          var dys = k === 0 ? [0] : [k * step, -k * step];
          for (var o = 0; o < dys.length && !placed; o++) {
            for (var sd = 0; sd < 2 && !placed; sd++) {
              var box = { x: sides[sd], y: m.y - LINE_PX / 2 + dys[o], w: w, h: LINE_PX };
              if (box.x < 2 || box.x + w > W - 2 || box.y < top + 2 || box.y + LINE_PX > H - 2) continue;
              if (legend.some(function (b) { return overlaps(box, b, 3); }) || labels.some(function (b) { return overlaps(box, b, 3); })) continue;
              if (markers.some(function (other) { return other !== m && overlaps(box, other.box, 3); })) continue;
              placed = box;
            }
          }
        }
        if (!placed && !why) why = 'orbis-label-placement';
        var lb = placed || { x: sides[0], y: m.y - LINE_PX / 2, w: w, h: LINE_PX };
        labels.push({ role: m.role, x: lb.x, y: lb.y, w: lb.w, h: lb.h, sx: m.x, sy: m.y, placed: !!placed });
      });
    }
    return { fits: why === null, why: why, legend: legend, top: top, centre: { x: cx, y: cy }, radius: radius, markerRadius: mr, markers: markers, labels: labels };
  }

  /** The four bezel arcs (front at the top, then side, rear, heights clockwise) with their coloured share. */
  function bezelArcs(cx, cy, radius, pairs) {
    return LEGEND.map(function (l, i) {
      var start = -3 * Math.PI / 4 + i * Math.PI / 2 + INSET;
      var end = start + Math.PI / 2 - 2 * INSET;
      var v = pairs ? pairs[l[0]] : null;
      var known = typeof v === 'number' && isFinite(v);
      var share = known ? (clamp(v, -1, 1) + 1) / 2 : 0;
      return { key: l[0], cx: cx, cy: cy, radius: BEZEL * radius, start: start, end: end, known: known, value: known ? v : null, share: share, to: start + share * (end - start), sign: known && v < 0 ? 'fail' : 'pass' };
    });
  }

  /** A projection standing in for a summary's speakers, for measuring. */
  function summaryProjection(summary) {
    var layer = function (list) { return (list || []).map(function (sp) { return { role: sp.role, angle: sp.angle, level: 0 }; }); };
    return { ok: true, layers: { bed: layer(summary.bed), height: layer(summary.height) } };
  }

  /**
   * The smallest body: the lowest height at the base width (at least 200 px and the legend), else
   * the narrowest width up to one that holds all labels beside the bezel.
   */
  function minimumGeometry(summary, context) {
    var c = context && context.c;
    if (!c || typeof c.measureText !== 'function') return { status: 'provisional', missing: ['canvas-text-metrics'] };
    if (!summary || !summary.labelFont) return { status: 'provisional', missing: ['orbis-normal-draw-summary'] };
    var draw = { mono: function () { return summary.labelFont; } };
    var settings = { speakers: summary.speakers, phaseMeters: summary.phaseMeters, autoScale: summary.autoScale };
    var projection = summaryProjection(summary);
    var probe = presentationLayout(projection, 4096, 4096, c, draw, settings);
    if (probe.why === 'orbis-directional-roles') return { status: 'provisional', missing: ['orbis-directional-roles'] };
    var legendW = probe.legend.length ? probe.legend[probe.legend.length - 1].x + probe.legend[probe.legend.length - 1].w - probe.legend[0].x + 4 : 0;
    var base = Math.max(MIN_BODY.w, Math.ceil(legendW));
    var labelsW = probe.labels.reduce(function (sum, lb) { return sum + lb.w + 12; }, 0);
    var wide = base + 2 * Math.ceil(labelsW) + (settings.autoScale === false ? 2 * BEZEL * FIXED_RADIUS : 0);
    var fits = function (w, h) { return presentationLayout(projection, w, h, c, draw, settings).fits; };
    var body = V.smallestBody(fits, base, wide, MIN_BODY.h);
    if (!body) return { status: 'provisional', missing: ['orbis-layout-bound-unresolved'] };
    return { status: 'known', missing: [], body: [{ id: 'orbis-plot', minW: Math.ceil(body.w), minH: body.h, aspect: null, orientation: null }] };
  }

  function create(options) {
    var draw = options && options.draw;
    var palette = options && options.palette;
    if (!draw || typeof draw.mono !== 'function') throw new Error('KirvoOrbisRenderer: draw.mono required');
    var hist = V.history(trailSpan);
    var disposed = false;

    function trailSpan(p) {
      return p.settings.motionTrail > 0 ? 0.1 + 2 * p.settings.motionTrail : 0;
    }

    function colours(s, T) {
      var bed;
      if (s.fillColour === 'White') bed = V.colourOf(T, 'ink');
      else if (s.fillColour === 'Theme') bed = V.colourOf(T, 'accent');
      else {
        try {
          bed = palette && typeof palette.colour === 'function' ? palette.colour(s.fillColour) : V.colourOf(T, 'accent');
        } catch (err) {
          bed = V.colourOf(T, 'accent');
        }
      }
      var warn = V.colourOf(T, 'warn');
      return { bed: bed, height: bed === warn ? V.colourOf(T, 'accent') : warn };
    }

    function paintLines(c, lay, s, T) {
      if (!(s.layoutLines > 0)) return;
      var o = lay.centre;
      var r = lay.radius;
      c.save();
      c.globalAlpha = s.layoutLines;
      c.strokeStyle = V.colourOf(T, 'line');
      c.lineWidth = 1;
      [0.32, 0.67, 1].forEach(function (k) {
        c.beginPath();
        c.arc(o.x, o.y, k * r, 0, 2 * Math.PI);
        c.stroke();
      });
      c.beginPath();
      c.moveTo(o.x - r, o.y);
      c.lineTo(o.x + r, o.y);
      c.moveTo(o.x, o.y - r);
      c.lineTo(o.x, o.y + r);
      c.stroke();
      c.restore();
    }

    /** One layer's surface of one frame; answers the number of vertices. */
    function paintSurface(c, lay, list, height, s, fade, colour) {
      var o = lay.centre;
      var R = lay.radius;
      var pts = [];
      list.forEach(function (sp) {
        if (!(sp.level > 0)) return;
        var d = Math.min(1.1 * R, vertexDistance(s.shape, sp.level, sp.angle) * R * (height ? HEIGHT : 1));
        pts.push([o.x + d * Math.sin(sp.angle), o.y - d * Math.cos(sp.angle)]);
      });
      if (pts.length === 0) return 0;
      var path = function () {
        c.beginPath();
        c.moveTo(o.x, o.y);
        pts.forEach(function (p) { c.lineTo(p[0], p[1]); });
        c.closePath();
      };
      c.save();
      c.fillStyle = colour;
      c.strokeStyle = colour;
      c.lineJoin = 'round';
      if (s.glow > 0) {
        c.globalAlpha = clamp(s.fill * s.glow / 8 * 0.11 * fade, 0, 1);
        [3, 2, 1].forEach(function (k) {
          c.lineWidth = 1.4 + 0.62 * s.glow * k;
          path();
          c.stroke();
        });
      }
      path();
      c.globalAlpha = clamp(s.fill * fade * (height ? 0.8 : 1), 0, 1);
      c.fill();
      c.globalAlpha = clamp(fade, 0, 1);
      c.lineWidth = 1.4;
      c.stroke();
      if (pts.length === 1) {
        c.beginPath();
        c.arc(pts[0][0], pts[0][1], Math.max(2, 0.025 * R), 0, 2 * Math.PI);
        c.fill();
      }
      c.restore();
      return pts.length;
    }

    function paintMarkers(c, lay, s, cols, T) {
      if (!(s.speakers > 0)) return;
      c.save();
      lay.markers.forEach(function (m) {
        c.globalAlpha = clamp(s.speakers * (0.4 + 0.6 * m.level), 0, 1);
        c.strokeStyle = m.height ? cols.height : cols.bed;
        c.lineWidth = 1.5;
        c.setLineDash(m.height ? [2, 2] : []);
        c.beginPath();
        c.arc(m.x, m.y, lay.markerRadius, 0, 2 * Math.PI);
        c.stroke();
      });
      c.setLineDash([]);
      c.font = draw.mono(LABEL_PX);
      c.textAlign = 'left';
      c.textBaseline = 'middle';
      var muted = V.colourOf(T, 'muted');
      lay.labels.forEach(function (lb) {
        c.globalAlpha = clamp(s.speakers, 0, 1);
        c.strokeStyle = muted;
        c.lineWidth = 0.75;
        c.beginPath();
        c.moveTo(lb.sx, lb.sy);
        c.lineTo(clamp(lb.sx, lb.x, lb.x + lb.w), clamp(lb.sy, lb.y, lb.y + lb.h));
        c.stroke();
        c.fillStyle = muted;
        c.fillText(lb.role, lb.x, lb.y + lb.h / 2);
      });
      c.restore();
    }

    function paintCentroid(c, lay, p, cols) {
      var k = p.centroid;
      if (!k) return;
      var half = Math.max(3, 0.045 * lay.radius);
      var x = lay.centre.x + 0.78 * lay.radius * clamp(k.x, -1, 1);
      var y = lay.centre.y - 0.78 * lay.radius * clamp(k.y, -1, 1);
      c.save();
      c.strokeStyle = k.z > 0.1 ? cols.height : cols.bed;
      c.lineWidth = 1.5;
      c.beginPath();
      c.moveTo(x - half, y);
      c.lineTo(x + half, y);
      c.moveTo(x, y - half);
      c.lineTo(x, y + half);
      c.stroke();
      c.restore();
    }

    function paintBezel(c, lay, p, s, T) {
      if (!(s.phaseMeters > 0)) return;
      var arcs = bezelArcs(lay.centre.x, lay.centre.y, lay.radius, p.phasePairs);
      c.save();
      c.globalAlpha = clamp(s.phaseMeters, 0, 1);
      c.lineWidth = Math.max(2, 0.035 * lay.radius);
      c.lineCap = 'butt';
      arcs.forEach(function (a) {
        c.strokeStyle = V.colourOf(T, 'line');
        c.beginPath();
        c.arc(a.cx, a.cy, a.radius, a.start, a.end);
        c.stroke();
        if (a.share > 0) {
          c.strokeStyle = V.colourOf(T, a.sign);
          c.beginPath();
          c.arc(a.cx, a.cy, a.radius, a.start, a.to);
          c.stroke();
        }
      });
      c.font = draw.mono(LABEL_PX);
      c.textAlign = 'left';
      c.textBaseline = 'middle';
      lay.legend.forEach(function (l, i) {
        c.fillStyle = V.colourOf(T, arcs[i].known ? 'ink' : 'muted');
        c.fillText(l.text, l.x, l.y + l.h / 2);
      });
      c.restore();
      return arcs;
    }

    function render(canvas, projection, theme) {
      if (disposed) return { ok: false, reason: 'disposed' };
      var g = V.prep(draw, canvas);
      if (!g) return { ok: false, reason: 'no-canvas' };
      var c = g.c;
      c.clearRect(0, 0, g.W, g.H);
      if (!projection || projection.ok !== true) {
        hist.reset();
        V.waiting(c, g, draw, theme, 'Waiting for spatial input');
        return { ok: false, reason: 'waiting' };
      }
      var now = hist.accept(projection);
      var s = projection.settings;
      var lay = presentationLayout(projection, g.W, g.H, c, draw, s);
      var cols = colours(s, theme);
      paintLines(c, lay, s, theme);
      var span = trailSpan(projection);
      var frames = Halo.pickFrames(hist.frames);
      var vertices = { bed: 0, height: 0 };
      frames.forEach(function (f) {
        var age = Halo.frameAge(f, now);
        var fade = span > 0 ? Math.pow(Math.max(0, 1 - age / span), 1.4) : 1;
        if (!(fade > 0)) return;
        var newest = f === projection || f === hist.frames[hist.frames.length - 1];
        var nb = paintSurface(c, lay, f.layers.bed, false, s, fade, cols.bed);
        var nh = paintSurface(c, lay, f.layers.height, true, s, fade, cols.height);
        if (newest) vertices = { bed: nb, height: nh };
      });
      paintMarkers(c, lay, s, cols, theme);
      paintCentroid(c, lay, projection, cols);
      var arcs = paintBezel(c, lay, projection, s, theme);
      return { ok: true, frames: hist.frames.length, drawnFrames: frames.length, vertices: vertices, arcs: arcs || null, fits: lay.fits, layout: lay };
    }

    return {
      render: render,
      reset: function () { hist.reset(); },
      dispose: function () {
        disposed = true;
        hist.reset();
      },
      minimumGeometry: minimumGeometry,
      get state() {
        return { frames: hist.frames.length, identity: hist.identity, disposed: disposed };
      }
    };
  }

  scope.KirvoOrbisRenderer = Object.freeze({
    create: create,
    presentationLayout: presentationLayout,
    vertexDistance: vertexDistance,
    bezelArcs: bezelArcs,
    minimumGeometry: minimumGeometry
  });
})(typeof window !== 'undefined' ? window : globalThis);
