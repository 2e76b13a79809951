/*
 * KirvoCeilingRenderer: paints the ceiling card, the room seen from below looking up: the scope
 * card's circle, band particles, halo and speaker markers mirrored left to right, with the height
 * speakers on an inner ring at 0.58 of the radius and each particle pulled towards that ring by its
 * height share. Snapshots come from the scope projection (KirvoScopeView).
 *
 * `create({ draw })` (draw: `setup(canvas)` or `prep(canvas)`, `mono(px)`, `font(px)`) →
 * `{ render(canvas, snapshot, theme), reset(), dispose(), minimumGeometry(summary, context), state }`;
 * `render` answers {ok: true, frames, particles, layout}, or {ok: false, reason}: "waiting" (no ok
 * snapshot), "presentation-does-not-fit" (a label found no place: nothing is painted but "Need more
 * room"), "no-canvas", "disposed".
 * Module: `geometry(W, H)` → {cx, cy, radius}; `speakerPoint(sp, geo)`; `particleDistance(p,
 * arcWarp, radius)`; `place(p, geo, arcWarp)` → {x, y}; `presentationLayout(speakers, W, H,
 * context, draw)` → {fits, labels}; `minimumGeometry(summary, context)` (200 × 160 px growing by
 * 16 px; without a summary a 13-speaker probe answers "provisional").
 *
 * Load order: ui/particle-halo.js, ui/vertical-scope-renderer.js, then this script.
 */
(function kirvoCeilingRendererModule(scope) {
  'use strict';

  var Halo = scope.KirvoParticleHalo;
  var V = scope.KirvoVerticalScopeRenderer;
  var LABEL_PX = 10;
  var LINE_PX = V.LINE_PX;
  var RADIUS_SHARE = 0.43;
  var BED = 1.02;
  var HEIGHT = 0.58;
  var MIN_BODY = { w: 200, h: 160 };
  var GROW_PX = 16;
  var MAX_GROWTH = 100;
  var MARKER_CLEAR = 5;
  var PROBE = [
    ['L', 30, 0], ['R', -30, 0], ['C', 0, 0], ['LS', 110, 0], ['RS', -110, 0], ['LRS', 150, 0], ['RRS', -150, 0],
    ['TFL', 45, 45], ['TFR', -45, 45], ['TML', 90, 45], ['TMR', -90, 45], ['TBL', 135, 45], ['TBR', -135, 45]
  ].map(function (r) {
    var az = r[1] * Math.PI / 180;
    var el = r[2] * Math.PI / 180;
    return { role: r[0], x: -Math.sin(az) * Math.cos(el), y: Math.cos(az) * Math.cos(el), z: Math.sin(el), isHeight: r[2] > 0 };
  });

  function clamp(v, lo, hi) {
    return v < lo ? lo : v > hi ? hi : v;
  }

  function geometry(W, H) {
    return { cx: W / 2, cy: H / 2, radius: Math.max(8, RADIUS_SHARE * Math.min(W, H)) };
  }

  /** Seen from below, the listener's left is on the right: the direction is mirrored. */
  function speakerPoint(sp, geo) {
    var a = -Math.atan2(sp.x, sp.y);
    var d = (sp.isHeight ? HEIGHT : BED) * geo.radius;
    return { x: geo.cx + d * Math.sin(a), y: geo.cy - d * Math.cos(a) };
  }

  /** A particle's distance: its radius drawn towards the height ring by its height share, then warped. */
  function particleDistance(p, arcWarp, radius) {
    var h = clamp(p.heightFraction || 0, 0, 1);
    var r = p.radius > 0 ? p.radius : 0;
    var projected = clamp((1 - h) * r + h * HEIGHT, 0, 1);
    return radius * ((1 - arcWarp) * projected + arcWarp * Math.sqrt(projected));
  }

  function angleOf(p) {
    return typeof p.angle === 'number' && isFinite(p.angle) ? -p.angle : 0;
  }

  function place(p, geo, arcWarp) {
    var a = angleOf(p);
    var d = particleDistance(p, arcWarp, geo.radius);
    return { x: geo.cx + d * Math.sin(a), y: geo.cy - d * Math.cos(a) };
  }

  function overlaps(a, b, gapX, gapY) {
    return a.x < b.x + b.w + gapX && b.x < a.x + a.w + gapX && a.y < b.y + b.h + gapY && b.y < a.y + a.h + gapY;
  }

  /** Offsets {dx, dy} (in steps of a line + 3 px and of 8 px) cheapest first: |dy| + 1.5 × |dx|. */
  function offsets(n) {
    var steps = Math.max(12, 2 * n);
    var out = [];
    for (var i = -steps; i <= steps; i++) {
      for (var j = -steps; j <= steps; j++) out.push({ dx: 8 * j, dy: (LINE_PX + 3) * i, cost: Math.abs((LINE_PX + 3) * i) + 1.5 * Math.abs(8 * j) });
    }
    return out.sort(function (a, b) { return a.cost - b.cost || a.dy - b.dy || a.dx - b.dx; });
  }

  var offsetCache = { n: -1, list: null };

  function offsetsFor(n) {
    if (offsetCache.n !== n) offsetCache = { n: n, list: offsets(n) };
    return offsetCache.list;
  }

  /**
   * Every label placed before anything is painted: speakers from top to bottom (then left to
   * right, then by text); each starts 6 px beside its marker on the outer side, 3 px below its
   * centre, and otherwise takes the cheapest offset that keeps it 2 px inside the canvas, 3 px
   * across and 2 px up or down from placed labels and 5 px from every other marker.
   */
  function presentationLayout(speakers, W, H, context, draw) {
    if (context && draw && typeof draw.mono === 'function') context.font = draw.mono(LABEL_PX);
    var geo = geometry(W, H);
    var marks = (speakers || []).map(function (sp) {
      var at = speakerPoint(sp, geo);
      var r = sp.isHeight ? 4.65 : 3.5;
      return { sp: sp, x: at.x, y: at.y, box: { x: at.x - r, y: at.y - r, w: 2 * r, h: 2 * r } };
    });
    var order = marks.slice().sort(function (a, b) {
      return a.y - b.y || a.x - b.x || (a.sp.role < b.sp.role ? -1 : a.sp.role > b.sp.role ? 1 : 0);
    });
    var list = offsetsFor(marks.length);
    var labels = [];
    var fits = true;
    order.forEach(function (m) {
      var w = V.textWidth(context, m.sp.role);
      var right = m.x >= geo.cx;
      var first = { x: right ? m.x + 6 : m.x - 6 - w, y: m.y + 3 - LINE_PX / 2, w: w, h: LINE_PX };
      var placed = null;
      var moved = false;
      for (var i = 0; i < list.length && !placed; i++) {
        var box = { x: first.x + list[i].dx, y: first.y + list[i].dy, w: w, h: LINE_PX };
        if (box.x < 2 || box.y < 2 || box.x + w > W - 2 || box.y + LINE_PX > H - 2) continue;
        if (labels.some(function (lb) { return overlaps(box, lb, 3, 2); })) continue;
        if (marks.some(function (o) { return o !== m && overlaps(box, o.box, MARKER_CLEAR, MARKER_CLEAR); })) continue;
        placed = box;
        moved = list[i].dx !== 0 || list[i].dy !== 0;
      }
      if (!placed) fits = false;
      var lb = placed || first;
      labels.push({ role: m.sp.role, isHeight: !!m.sp.isHeight, x: lb.x, y: lb.y, w: lb.w, h: lb.h, sx: m.x, sy: m.y, moved: moved, placed: !!placed });
    });
    return { fits: fits, labels: labels, geometry: geo };
  }

  /**
   * The smallest body whose labels all fit: from 200 × 160 px both sides grow by 16 px (at most
   * 100 times). Without a summary a 13-speaker set is probed and the answer stays provisional.
   */
  function minimumGeometry(summary, context) {
    var c = context && context.c;
    if (!c || typeof c.measureText !== 'function') return { status: 'provisional', missing: ['canvas-text-metrics'] };
    var probe = !summary || !summary.labelFont;
    var speakers = probe ? PROBE : summary.markers === false ? [] : summary.speakers || [];
    var draw = { mono: function () { return probe ? 'x' : summary.labelFont; } };
    var w = MIN_BODY.w;
    var h = MIN_BODY.h;
    for (var i = 0; i <= MAX_GROWTH; i++) {
      if (presentationLayout(speakers, w, h, c, draw).fits) {
        var body = [{ id: 'ceiling-room', minW: w, minH: h, aspect: null, orientation: null }];
        return probe ? { status: 'provisional', missing: ['ceiling-normal-draw-summary'], body: body } : { status: 'known', missing: [], body: body };
      }
      w += GROW_PX;
      h += GROW_PX;
    }
    return { status: 'provisional', missing: ['ceiling-layout-exceeds-bounded-surface'] };
  }

  function create(options) {
    var draw = options && options.draw;
    if (!draw || typeof draw.mono !== 'function') throw new Error('KirvoCeilingRenderer: draw.mono required');
    var hist = V.history();
    var layer = Halo.blurLayer();
    var disposed = false;
    var cache = { key: null, layout: null };

    function layoutFor(speakers, W, H, c) {
      var key = JSON.stringify([W, H, draw.mono(LABEL_PX), speakers.map(function (sp) { return [sp.role, sp.x, sp.y, sp.isHeight]; })]);
      if (cache.key !== key) cache = { key: key, layout: presentationLayout(speakers, W, H, c, draw) };
      return cache.layout;
    }

    function paintRings(c, geo, s, T) {
      c.save();
      c.strokeStyle = V.colourOf(T, 'line');
      c.globalAlpha = s.gridDepth;
      c.lineWidth = 1;
      [HEIGHT, 1].forEach(function (k) {
        c.beginPath();
        c.arc(geo.cx, geo.cy, k * geo.radius, 0, 2 * Math.PI);
        c.stroke();
      });
      c.beginPath();
      c.moveTo(geo.cx - geo.radius, geo.cy);
      c.lineTo(geo.cx + geo.radius, geo.cy);
      c.moveTo(geo.cx, geo.cy - geo.radius);
      c.lineTo(geo.cx, geo.cy + geo.radius);
      for (var t = 0; t < s.gridCell; t++) {
        var a = 2 * Math.PI * t / s.gridCell;
        c.moveTo(geo.cx + 0.95 * geo.radius * Math.sin(a), geo.cy - 0.95 * geo.radius * Math.cos(a));
        c.lineTo(geo.cx + geo.radius * Math.sin(a), geo.cy - geo.radius * Math.cos(a));
      }
      c.stroke();
      c.restore();
    }

    function needRoom(c, g, theme) {
      V.waiting(c, g, draw, theme, 'Need more room');
      return { ok: false, reason: 'presentation-does-not-fit' };
    }

    function render(canvas, snapshot, theme) {
      if (disposed) return { ok: false, reason: 'disposed' };
      var g = V.prep(draw, canvas);
      if (!g) return { ok: false, reason: 'no-canvas' };
      var c = g.c;
      c.clearRect(0, 0, g.W, g.H);
      if (!snapshot || snapshot.ok !== true) {
        hist.reset();
        V.waiting(c, g, draw, theme, 'Waiting for spatial input');
        return { ok: false, reason: 'waiting' };
      }
      var now = hist.accept(snapshot);
      var s = snapshot.settings;
      var geo = geometry(g.W, g.H);
      var lay = s.speakers ? layoutFor(snapshot.speakers, g.W, g.H, c) : null;
      if (lay && !lay.fits) return needRoom(c, g, theme);
      if (s.axesRings) paintRings(c, geo, s, theme);
      var dark = !(theme && theme.name === 'light');
      Halo.paint(c, Halo.list(hist.frames, now, s, geo.radius, function (p) { return place(p, geo, s.arcWarp); }), dark);
      var step = Math.min(3, geo.radius / 80);
      var trayLen = clamp(s.trayLength / 10, 0.1, 1) * 0.25 * geo.radius;
      var drawn = V.paintParticles(c, g, layer, hist.frames, now, s, function (p, offset) {
        // Copies spread along the particle's circle; a tray runs towards the centre.
        var d = particleDistance(p, s.arcWarp, geo.radius);
        var a = angleOf(p) + (d > 0 ? offset * step / d : 0);
        var len = Math.min(trayLen, d);
        var x = geo.cx + d * Math.sin(a);
        var y = geo.cy - d * Math.cos(a);
        return { x: x, y: y, tx: x - len * Math.sin(a), ty: y + len * Math.cos(a) };
      }, function (p) { return Halo.hsl(p, s).css; });
      if (lay) {
        snapshot.speakers.forEach(function (sp) { V.paintMarker(c, speakerPoint(sp, geo), sp, theme); });
        c.font = draw.mono(LABEL_PX);
        lay.labels.forEach(function (lb) { V.paintLabel(c, lb, theme, lb.moved ? { alpha: 0.58, width: 0.7 } : null); });
      }
      return { ok: true, frames: hist.frames.length, particles: drawn, layout: lay };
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

  scope.KirvoCeilingRenderer = Object.freeze({
    HEIGHT_RING: HEIGHT,
    create: create,
    geometry: geometry,
    speakerPoint: speakerPoint,
    particleDistance: particleDistance,
    place: place,
    presentationLayout: presentationLayout,
    minimumGeometry: minimumGeometry
  });
})(typeof window !== 'undefined' ? window : globalThis);
