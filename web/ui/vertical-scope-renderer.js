/*
 * KirvoVerticalScopeRenderer: paints the vertical scope card, the room unrolled into a frontal
 * strip: azimuth across (rear at both edges, front in the middle, the listener's left to the
 * left) and elevation up (floor, ear height, ceiling), from the scope projection's snapshots
 * (KirvoScopeView) with the particles, halo and speaker markers of the scope card.
 *
 * `create({ draw })` (draw: `setup(canvas)` or `prep(canvas)`, `mono(px)`, `font(px)`) →
 * `{ render(canvas, snapshot, theme), reset(), dispose(), minimumGeometry(summary, context), state }`;
 * `render` answers {ok: true, frames, fits, layout} (a layout that does not fit is drawn anyway)
 * or {ok: false, reason} ("waiting" for a snapshot that is not ok, "no-canvas", "disposed").
 * Module: `plotOf(W, H, context, draw, frame)` → the plot rectangle; `project(v, plot)` → {x, y}
 * for a direction {x, y, z}; `presentationLayout(speakers, W, H, context, draw, settings)` →
 * {fits, plot, labels, axis, missing}; `minimumGeometry(summary, context)` → the smallest card
 * body that places every label ("known", or "provisional" with what is missing).
 * Shared with the ceiling and orbis renderers: `history(span)`, `smallestBody`, `paintParticles`, `paintMarker`, `paintLabel`,
 * `colourOf`, `textWidth`, `waiting`.
 *
 * Load order: ui/particle-halo.js before this script.
 */
(function kirvoVerticalScopeRendererModule(scope) {
  'use strict';

  var Halo = scope.KirvoParticleHalo;
  var MAX_HISTORY = 60;
  var LABEL_PX = 10;
  var LINE_PX = 12; // one label line: the 10 px face with its leading
  var SIDE = 26;
  var TOP = 20;
  var AXIS_GAP = 12;
  var LABEL_SIDE = 7;
  var MIN_PLOT = { w: 148, h: 70 };
  var MIN_BODY = { w: 200, h: 110 };
  var MAX_SIDE = 4096;
  var AXIS_TEXTS = ['CEILING', 'EAR HEIGHT', 'FLOOR'];
  var FALLBACK = { line: '#3a3f48', 'line-strong': '#5a606a', accent: '#e89a36', warn: '#e0b040', muted: '#9aa0aa', ink: '#e6e8ec', name: 'dark' };

  function clamp(v, lo, hi) {
    return v < lo ? lo : v > hi ? hi : v;
  }

  function colourOf(theme, key) {
    return theme && typeof theme[key] === 'string' && theme[key] !== '' ? theme[key] : FALLBACK[key];
  }

  function textWidth(c, text) {
    return c && typeof c.measureText === 'function' ? c.measureText(text).width : 6 * String(text).length;
  }

  function setFont(c, draw) {
    if (c && draw && typeof draw.mono === 'function') c.font = draw.mono(LABEL_PX);
  }

  /** The plot inside the margins; with the frame on, the axis-label zone takes its share on the left. */
  function plotOf(W, H, context, draw, frame) {
    setFont(context, draw);
    var zone = 0;
    if (frame) AXIS_TEXTS.forEach(function (t) { zone = Math.max(zone, textWidth(context, t) + AXIS_GAP); });
    var x = SIDE + zone;
    return { x: x, y: TOP, w: W - x - SIDE, h: H - 2 * TOP, zone: zone };
  }

  /**
   * A direction on the strip: its azimuth across the width (front in the middle, rear at both
   * edges) and its elevation angle up from the ear-height line, so a speaker raised by 45° sits
   * halfway to the top.
   */
  function project(v, plot) {
    var az = Math.atan2(v.x, v.y);
    var el = Math.asin(clamp(typeof v.z === 'number' && isFinite(v.z) ? v.z : 0, -1, 1)) / (Math.PI / 2);
    return { x: plot.x + (az + Math.PI) / (2 * Math.PI) * plot.w, y: plot.y + plot.h / 2 - el * plot.h / 2 };
  }

  function overlaps(a, b, gapX, gapY) {
    return a.x < b.x + b.w + gapX && b.x < a.x + a.w + gapX && a.y < b.y + b.h + gapY && b.y < a.y + a.h + gapY;
  }

  function inside(box, W, H, margin) {
    return box.x >= margin && box.y >= margin && box.x + box.w <= W - margin && box.y + box.h <= H - margin;
  }

  /** The axis labels (right-aligned beside the plot) as boxes, when the frame is on. */
  function axisBoxes(plot, context, frame) {
    if (!frame) return [];
    var ys = [plot.y, plot.y + plot.h / 2, plot.y + plot.h];
    return AXIS_TEXTS.map(function (t, i) {
      var w = textWidth(context, t);
      return { text: t, x: plot.x - 6 - w, y: ys[i] - LINE_PX / 2, w: w, h: LINE_PX };
    });
  }

  /**
   * Places each speaker's label 7 px beside its marker (on the right half to the left of it, on
   * the left half to the right), else on the other side, trying vertical offsets of ±1.25 lines
   * in growing steps. A label without a place keeps its preferred spot and counts as missing.
   */
  function presentationLayout(speakers, W, H, context, draw, settings) {
    var s = settings || {};
    var frame = s.frame !== false;
    var plot = plotOf(W, H, context, draw, frame);
    var axis = axisBoxes(plot, context, frame);
    var fits = plot.w >= MIN_PLOT.w && plot.h >= MIN_PLOT.h;
    var labels = [];
    var missing = 0;
    var step = Math.max(10, 1.25 * LINE_PX);
    var reach = Math.ceil(H / step);
    if (s.markers !== false) {
      (speakers || []).forEach(function (sp) {
        var at = project(sp, plot);
        var w = textWidth(context, sp.role);
        var right = at.x >= plot.x + plot.w / 2;
        var sides = right ? [at.x - LABEL_SIDE - w, at.x + LABEL_SIDE] : [at.x + LABEL_SIDE, at.x - LABEL_SIDE - w];
        var placed = null;
        for (var k = 0; k <= reach && !placed; k++) {
          var offsets = k === 0 ? [0] : [-k * step, k * step];
          for (var o = 0; o < offsets.length && !placed; o++) {
            for (var sd = 0; sd < 2 && !placed; sd++) {
              var box = { x: sides[sd], y: at.y - LINE_PX / 2 + offsets[o], w: w, h: LINE_PX };
              if (!inside(box, W, H, 2)) continue;
              var clear = axis.every(function (b) { return !overlaps(box, b, 3, 3); }) && labels.every(function (b) { return !overlaps(box, b, 3, 3); });
              if (clear) placed = box;
            }
          }
        }
        var lb = placed || { x: sides[0], y: at.y - LINE_PX / 2, w: w, h: LINE_PX };
        if (!placed) missing += 1;
        labels.push({ role: sp.role, isHeight: !!sp.isHeight, x: lb.x, y: lb.y, w: lb.w, h: lb.h, sx: at.x, sy: at.y, placed: !!placed });
      });
    }
    return { fits: fits && missing === 0, plotFits: fits, plot: plot, axis: axis, labels: labels, missing: missing };
  }

  /** The smallest height from `floorH` that fits at width `w`, or 0 when none up to the bound does. */
  function lowestHeight(fits, w, floorH) {
    var hi = floorH;
    while (!fits(w, hi) && hi < MAX_SIDE) hi = Math.min(MAX_SIDE, hi * 2);
    if (!fits(w, hi)) return 0;
    var lo = floorH;
    while (lo < hi) {
      var m = Math.floor((lo + hi) / 2);
      if (fits(w, m)) hi = m;
      else lo = m + 1;
    }
    return lo;
  }

  /**
   * The smallest body for which `fits(w, h)`: the lowest height (from `floorH`) at `baseW`; when
   * none fits there, the narrowest width up to `wideW` (bisection), then its lowest height. Null
   * when not even `wideW` fits.
   */
  function smallestBody(fits, baseW, wideW, floorH) {
    var h = lowestHeight(fits, baseW, floorH);
    if (h) return { w: baseW, h: h };
    if (!(wideW > baseW) || !lowestHeight(fits, wideW, floorH)) return null;
    var lo = baseW;
    var hi = wideW;
    while (hi - lo > 1) {
      var m = Math.floor((lo + hi) / 2);
      if (lowestHeight(fits, m, floorH)) hi = m;
      else lo = m;
    }
    return { w: hi, h: lowestHeight(fits, hi, floorH) };
  }

  /**
   * The smallest body holding every label: the lowest height at the base width (at least 200 px
   * and the plot's own floor), else the narrowest width up to one holding all labels side by side.
   */
  function minimumGeometry(summary, context) {
    var c = context && context.c;
    if (!c || typeof c.measureText !== 'function') return { status: 'provisional', missing: ['canvas-text-metrics'] };
    if (!summary || !summary.labelFont) return { status: 'provisional', missing: ['verticalScope-font-pending-normal-draw'] };
    var draw = { mono: function () { return summary.labelFont; } };
    var speakers = summary.speakers || [];
    var settings = { frame: summary.frame !== false, markers: summary.markers !== false };
    var fits = function (w, h) { return presentationLayout(speakers, w, h, c, draw, settings).fits; };
    var zone = plotOf(MAX_SIDE, MAX_SIDE, c, draw, settings.frame).zone;
    var base = Math.max(MIN_BODY.w, 2 * SIDE + zone + MIN_PLOT.w);
    var side = base + speakers.reduce(function (sum, sp) { return sum + textWidth(c, sp.role) + 2 * LABEL_SIDE + 6; }, 0);
    var body = smallestBody(fits, base, side, MIN_BODY.h);
    if (!body) return { status: 'provisional', missing: ['vertical-scope-role-placement'] };
    return { status: 'known', missing: [], body: [{ id: 'vertical-scope-strip', minW: Math.ceil(body.w), minH: body.h, aspect: null, orientation: null }] };
  }

  // ---- pieces the ceiling renderer shares ---------------------------------------------------------

  /**
   * The snapshot history of one identity: up to 60 frames no older than `span(newest)` seconds of
   * audio (by default the snapshot's decay time). `accept` answers the newest frame's end in seconds.
   */
  function history(span) {
    var spanOf = typeof span === 'function' ? span : function (snap) { return snap.settings.decaySeconds; };
    var frames = [];
    var identity = null;
    return {
      get frames() { return frames; },
      get identity() { return identity; },
      reset: function () {
        frames = [];
        identity = null;
      },
      accept: function (snap) {
        var last = frames.length ? frames[frames.length - 1] : null;
        if (snap.identityKey !== identity || (last && snap.sampleEnd < last.sampleEnd)) {
          frames = [];
          identity = snap.identityKey;
          last = null;
        }
        if (!last || snap.sampleEnd > last.sampleEnd) frames.push(snap);
        var newest = frames[frames.length - 1];
        var oldest = newest.sampleEnd - spanOf(newest) * newest.sampleRate;
        while (frames.length > 1 && frames[0].sampleEnd < oldest) frames.shift();
        if (frames.length > MAX_HISTORY) frames = frames.slice(frames.length - MAX_HISTORY);
        return newest.sampleEnd / newest.sampleRate;
      }
    };
  }

  /**
   * Particles of the picked frames as the scope card draws them (copies, sizes, opacities, fade,
   * tray strokes); `spot(p, offset)` gives a copy's {x, y, tx, ty} (tx, ty: the tray's end)
   * displaced by `offset` copy steps, `colour(p)` its CSS colour. The particles go on a layer
   * blurred once (`layer`: a `KirvoParticleHalo.blurLayer()`, g: the prepared canvas); the height
   * rings are drawn sharp on the card afterwards. Answers the number of particles drawn.
   */
  function paintParticles(c, g, layer, frames, now, s, spot, colour) {
    var picked = Halo.pickFrames(frames);
    var count = Halo.copies(s.density);
    var rings = [];
    var drawn = 0;
    layer.paint(c, g, s.blur, function (lc) {
      lc.save();
      for (var f = 0; f < picked.length; f++) {
        var frame = picked[f];
        var fade = Math.pow(Math.max(0, 1 - Halo.frameAge(frame, now) / s.decaySeconds), 1.3);
        if (!(fade > 0)) continue;
        var ps = frame.particles;
        var stride = Halo.stride(ps.length);
        for (var k = 0; k < ps.length; k += stride) {
          var p = ps[k];
          var size = clamp((0.7 + 2.5 * p.intensity) * s.speed, 0.5, 9);
          var opacity = Math.min(1, (0.18 + 0.6 * p.intensity) * fade / Math.sqrt(count));
          var css = colour(p);
          lc.globalAlpha = opacity;
          lc.fillStyle = css;
          lc.strokeStyle = css;
          lc.lineWidth = Math.max(0.5, 0.6 * size);
          lc.beginPath();
          for (var j = 0; j < count; j++) {
            var at = spot(p, j - (count - 1) / 2);
            if (s.mode === 'tray') {
              lc.moveTo(at.x, at.y);
              lc.lineTo(at.tx, at.ty);
            } else {
              lc.moveTo(at.x + size, at.y);
              lc.arc(at.x, at.y, size, 0, 2 * Math.PI);
            }
          }
          if (s.mode === 'tray') lc.stroke();
          else lc.fill();
          drawn += 1;
          if (p.heightFraction > 0.01) {
            var mid = spot(p, 0);
            rings.push([mid.x, mid.y, size + 2, Math.min(1, opacity * p.heightFraction), css]);
          }
        }
      }
      lc.restore();
    });
    c.save();
    c.lineWidth = 0.6;
    rings.forEach(function (r) {
      c.globalAlpha = r[3];
      c.strokeStyle = r[4];
      c.beginPath();
      c.arc(r[0], r[1], r[2], 0, 2 * Math.PI);
      c.stroke();
    });
    c.restore();
    return drawn;
  }

  /** A speaker marker as on the scope card: glass disc, then an accent ring (height: dashed warn). */
  function paintMarker(c, at, sp, T) {
    var glass = T && typeof T.glass === 'string' && T.glass !== '' ? T.glass : null;
    c.save();
    if (glass) {
      c.fillStyle = glass;
      c.beginPath();
      c.arc(at.x, at.y, sp.isHeight ? 4.65 : 3.5, 0, 2 * Math.PI);
      c.fill();
    }
    c.globalAlpha = 0.35 + 0.65 * (sp.intensity || 0);
    c.strokeStyle = colourOf(T, sp.isHeight ? 'warn' : 'accent');
    c.lineWidth = sp.isHeight ? 1.3 : 1;
    c.setLineDash(sp.isHeight ? [2, 2] : []);
    c.beginPath();
    c.arc(at.x, at.y, sp.isHeight ? 4 : 3, 0, 2 * Math.PI);
    c.stroke();
    c.restore();
  }

  /** A role label with its leader from the marker to the nearest point of its box. */
  function paintLabel(c, lb, T, leader) {
    var glass = T && typeof T.glass === 'string' && T.glass !== '' ? T.glass : null;
    var colour = colourOf(T, lb.isHeight ? 'warn' : 'accent');
    c.save();
    if (leader) {
      c.globalAlpha = leader.alpha;
      c.strokeStyle = colour;
      c.lineWidth = leader.width;
      c.setLineDash([]);
      c.beginPath();
      c.moveTo(lb.sx, lb.sy);
      c.lineTo(clamp(lb.sx, lb.x, lb.x + lb.w), clamp(lb.sy, lb.y, lb.y + lb.h));
      c.stroke();
    }
    c.globalAlpha = 1;
    if (glass) {
      c.fillStyle = glass;
      c.fillRect(lb.x - 1, lb.y, lb.w + 2, lb.h);
    }
    c.fillStyle = colour;
    c.textAlign = 'left';
    c.textBaseline = 'middle';
    c.fillText(lb.role, lb.x, lb.y + lb.h / 2);
    c.restore();
  }

  function prepOf(draw, canvas) {
    if (typeof draw.setup === 'function') return draw.setup(canvas);
    return typeof draw.prep === 'function' ? draw.prep(canvas) : null;
  }

  function waiting(c, g, draw, theme, text) {
    c.save();
    c.fillStyle = colourOf(theme, 'muted');
    c.font = typeof draw.font === 'function' ? draw.font(11) : draw.mono(11);
    c.textAlign = 'center';
    c.textBaseline = 'middle';
    c.fillText(text, g.W / 2, g.H / 2);
    c.restore();
  }

  /** Hue as the scope card's, except that "layer" has no LFE case on the strip. */
  function colourFor(s) {
    return function (p) {
      if (s.colour === 'layer' && p.lfeFraction > 0.7) return Halo.hsl({ heightFraction: p.heightFraction, bedFraction: p.bedFraction, lfeFraction: 0 }, s).css;
      return Halo.hsl(p, s).css;
    };
  }

  // ---- the renderer -----------------------------------------------------------------------------

  function create(options) {
    var draw = options && options.draw;
    if (!draw || typeof draw.mono !== 'function') throw new Error('KirvoVerticalScopeRenderer: draw.mono required');
    var hist = history();
    var layer = Halo.blurLayer();
    var disposed = false;
    var cache = { key: null, layout: null };

    function layoutFor(speakers, W, H, c, s) {
      var key = JSON.stringify([W, H, draw.mono(LABEL_PX), s.speakers, s.axesRings, speakers.map(function (sp) { return [sp.role, sp.x, sp.y, sp.z]; })]);
      if (cache.key !== key) cache = { key: key, layout: presentationLayout(speakers, W, H, c, draw, { markers: s.speakers, frame: s.axesRings }) };
      return cache.layout;
    }

    function paintFrame(c, lay, s, T) {
      var P = lay.plot;
      c.save();
      c.globalAlpha = s.gridDepth;
      c.strokeStyle = colourOf(T, 'line');
      c.lineWidth = 1;
      c.strokeRect(P.x, P.y, P.w, P.h);
      c.beginPath();
      for (var i = 1; i < s.gridCell; i++) {
        var x = P.x + P.w * i / s.gridCell;
        c.moveTo(x, P.y);
        c.lineTo(x, P.y + P.h);
      }
      c.stroke();
      c.strokeStyle = colourOf(T, 'line-strong');
      c.beginPath();
      c.moveTo(P.x, P.y + P.h / 2);
      c.lineTo(P.x + P.w, P.y + P.h / 2);
      c.stroke();
      c.restore();
      c.save();
      c.font = draw.mono(LABEL_PX);
      c.fillStyle = colourOf(T, 'muted');
      c.textAlign = 'left';
      c.textBaseline = 'middle';
      lay.axis.forEach(function (b) { c.fillText(b.text, b.x, b.y + b.h / 2); });
      c.restore();
    }

    function render(canvas, snapshot, theme) {
      if (disposed) return { ok: false, reason: 'disposed' };
      var g = prepOf(draw, canvas);
      if (!g) return { ok: false, reason: 'no-canvas' };
      var c = g.c;
      c.clearRect(0, 0, g.W, g.H);
      if (!snapshot || snapshot.ok !== true) {
        hist.reset();
        waiting(c, g, draw, theme, 'Waiting for spatial input');
        return { ok: false, reason: 'waiting' };
      }
      var now = hist.accept(snapshot);
      var s = snapshot.settings;
      var lay = layoutFor(snapshot.speakers, g.W, g.H, c, s);
      var P = lay.plot;
      if (s.axesRings) paintFrame(c, lay, s, theme);
      var place = function (p) { return project(p, P); };
      var dark = !(theme && theme.name === 'light');
      Halo.paint(c, Halo.list(hist.frames, now, s, 0.9 * Math.min(P.w, P.h), place), dark);
      var drift = Math.min(3, g.W / 120);
      var trayLen = s.trayLength * (P.h / 2) / 30;
      var bottom = P.y + P.h;
      var drawn = paintParticles(c, g, layer, hist.frames, now, s, function (p, offset) {
        var at = project(p, P);
        var x = at.x + offset * drift;
        return { x: x, y: at.y, tx: x, ty: Math.min(bottom, at.y + trayLen) };
      }, colourFor(s));
      if (s.speakers) {
        snapshot.speakers.forEach(function (sp) { paintMarker(c, project(sp, P), sp, theme); });
        c.font = draw.mono(LABEL_PX);
        lay.labels.forEach(function (lb) { paintLabel(c, lb, theme, { alpha: 0.72, width: 0.75 }); });
      }
      return { ok: true, frames: hist.frames.length, particles: drawn, fits: lay.fits, layout: lay };
    }

    return {
      render: render,
      reset: function () { hist.reset(); },
      dispose: function () {
        disposed = true;
        layer.drop();
        hist.reset();
      },
      minimumGeometry: minimumGeometry,
      get state() {
        return { frames: hist.frames.length, identity: hist.identity, disposed: disposed };
      }
    };
  }

  scope.KirvoVerticalScopeRenderer = Object.freeze({
    MAX_HISTORY: MAX_HISTORY,
    LABEL_PX: LABEL_PX,
    LINE_PX: LINE_PX,
    create: create,
    plotOf: plotOf,
    project: project,
    presentationLayout: presentationLayout,
    minimumGeometry: minimumGeometry,
    history: history,
    smallestBody: smallestBody,
    paintParticles: paintParticles,
    paintMarker: paintMarker,
    paintLabel: paintLabel,
    colourOf: colourOf,
    colourFor: colourFor,
    textWidth: textWidth,
    prep: prepOf,
    waiting: waiting
  });
})(typeof window !== 'undefined' ? window : globalThis);
