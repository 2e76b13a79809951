/*
 * KirvoScopeRenderer: paints the Scope card, a top-down view of the listening room, from the
 * scope projection's snapshots (KirvoScopeView). It keeps a short history of snapshots so that
 * particles fade over the decay time in audio seconds, not in redraws.
 *
 * `create({ draw })` (draw: `setup(canvas)` or `prep(canvas)`, `mono(px)`, `font(px)`) →
 * `{ render(canvas, snapshot, theme), reset(), dispose(), state }`; `render` answers
 * {ok: true, frames} or {ok: false, reason} ("waiting" for a snapshot that is not ok,
 * "no-canvas", "disposed").
 * Module: `geometry(W, H)` → {cx, cy, radius}; `distance(r, arcWarp, radius)`; `place(p, geo,
 * arcWarp)` → {x, y}; `presentationLayout(speakers, W, H, context, draw, options)` → the role
 * label rows ({fits, labels, rows, offset}); `minimumGeometry(summary, context)` → the smallest
 * card body that holds the labels ("known", or "provisional" with what is missing).
 *
 * Load order: ui/particle-halo.js before this script.
 */
(function kirvoScopeRendererModule(scope) {
  'use strict';

  var Halo = scope.KirvoParticleHalo;
  var MAX_HISTORY = 60;
  var LABEL_PX = 10;
  var LABEL_PAD = 3;
  var LABEL_GAP = 4;
  var ROW_REACH = 0.7;
  var RADIUS_SHARE = 0.43;
  var MIN_BODY = { w: 200, h: 160 };
  var MAX_SIDE = 8192;
  var FALLBACK = { line: '#3a3f48', accent: '#e89a36', warn: '#e0b040', muted: '#9aa0aa', name: 'dark' };

  function colourOf(theme, key) {
    return theme && typeof theme[key] === 'string' && theme[key] !== '' ? theme[key] : FALLBACK[key];
  }

  function geometry(W, H) {
    return { cx: W / 2, cy: H / 2, radius: Math.max(8, RADIUS_SHARE * Math.min(W, H)) };
  }

  function distance(r, arcWarp, radius) {
    var rr = r > 0 ? r : 0;
    return radius * ((1 - arcWarp) * rr + arcWarp * Math.sqrt(rr));
  }

  function place(p, geo, arcWarp) {
    var a = typeof p.angle === 'number' && isFinite(p.angle) ? p.angle : 0;
    var d = distance(p.radius, arcWarp, geo.radius);
    return { x: geo.cx + d * Math.sin(a), y: geo.cy - d * Math.cos(a) };
  }

  function speakerPoint(sp, geo) {
    var a = Math.atan2(sp.x, sp.y);
    var d = (sp.isHeight ? 0.79 : 1.02) * geo.radius;
    return { x: geo.cx + d * Math.sin(a), y: geo.cy - d * Math.cos(a) };
  }

  function textWidth(c, text) {
    return c && typeof c.measureText === 'function' ? c.measureText(text).width : 6 * String(text).length;
  }

  /** The two rows of role labels: front speakers on top, the others below, ties balancing. */
  function presentationLayout(speakers, W, H, context, draw, options) {
    var o = options || {};
    var geo = geometry(W, H);
    var c = context;
    if (c && draw && typeof draw.mono === 'function') c.font = draw.mono(LABEL_PX);
    var boxH = LABEL_PX + 2 * LABEL_PAD;
    var top = [];
    var bottom = [];
    var ties = [];
    (speakers || []).forEach(function (sp) {
      var at = speakerPoint(sp, geo);
      var item = { role: sp.role, isHeight: !!sp.isHeight, sx: at.x, sy: at.y, w: textWidth(c, sp.role) + 2 * LABEL_PAD, h: boxH };
      if (Math.abs(sp.y) < 1e-9) ties.push(item);
      else if (sp.y > 0) top.push(item);
      else bottom.push(item);
    });
    ties.forEach(function (item) { (top.length <= bottom.length ? top : bottom).push(item); });
    var offset = ROW_REACH * geo.radius;
    var need = boxH + LABEL_GAP / 2;
    var fits = o.speakers === false || (offset >= need && geo.cy - offset - boxH / 2 >= 0);
    var labels = [];
    var widest = 0;
    [[top, -1], [bottom, 1]].forEach(function (row) {
      var items = row[0].sort(function (a, b) { return a.sx - b.sx; });
      var total = items.reduce(function (s, it) { return s + it.w; }, 0) + LABEL_GAP * Math.max(0, items.length - 1);
      widest = Math.max(widest, total);
      if (o.speakers !== false && total > W) fits = false;
      var x = geo.cx - total / 2;
      var y = geo.cy + row[1] * offset - boxH / 2;
      items.forEach(function (it) {
        labels.push({ role: it.role, isHeight: it.isHeight, row: row[1] < 0 ? 'top' : 'bottom', x: x, y: y, w: it.w, h: it.h, sx: it.sx, sy: it.sy });
        x += it.w + LABEL_GAP;
      });
    });
    return { fits: fits, labels: labels, top: top.length, bottom: bottom.length, offset: offset, need: need, widest: widest, geometry: geo };
  }

  /** The smallest body that holds the label rows; doubling then bisection up to 8192 px. */
  function minimumGeometry(summary, context) {
    var c = context && context.c;
    if (!c || typeof c.measureText !== 'function') return { status: 'provisional', missing: ['canvas-text-metrics'] };
    if (!summary || !summary.font) return { status: 'provisional', missing: ['scope-font-pending-normal-draw'] };
    var speakers = summary.speakersOn === false ? [] : summary.speakers || [];
    var draw = { mono: function () { return summary.font; } };
    var probe = presentationLayout(speakers, MAX_SIDE, MAX_SIDE, c, draw, {});
    var minW = Math.max(MIN_BODY.w, Math.ceil(probe.widest), Math.ceil(probe.need / (ROW_REACH * RADIUS_SHARE)));
    if (minW > MAX_SIDE) return { status: 'provisional', missing: ['scope-layout-exceeds-bounded-surface'] };
    var fits = function (h) { return presentationLayout(speakers, minW, h, c, draw, {}).fits; };
    var hi = MIN_BODY.h;
    while (!fits(hi) && hi < MAX_SIDE) hi = Math.min(MAX_SIDE, hi * 2);
    if (!fits(hi)) return { status: 'provisional', missing: ['scope-layout-exceeds-bounded-surface'] };
    var lo = MIN_BODY.h;
    while (lo < hi) {
      var m = Math.floor((lo + hi) / 2);
      if (fits(m)) hi = m;
      else lo = m + 1;
    }
    return { status: 'known', missing: [], body: [{ id: 'scope-room', minW: minW, minH: lo, aspect: null, orientation: null }] };
  }

  function create(options) {
    var draw = options && options.draw;
    if (!draw || typeof draw.mono !== 'function') throw new Error('KirvoScopeRenderer: draw.mono required');
    var history = [];
    var identity = null;
    var disposed = false;
    var blur = Halo.blurLayer();

    function reset() {
      history = [];
      identity = null;
    }

    function accept(snap) {
      var last = history.length ? history[history.length - 1] : null;
      if (snap.identityKey !== identity || (last && snap.sampleEnd < last.sampleEnd)) {
        history = [];
        identity = snap.identityKey;
      }
      last = history.length ? history[history.length - 1] : null;
      if (!last || snap.sampleEnd > last.sampleEnd) history.push(snap);
      var newest = history[history.length - 1];
      var oldest = newest.sampleEnd - newest.settings.decaySeconds * newest.sampleRate;
      while (history.length > 1 && history[0].sampleEnd < oldest) history.shift();
      if (history.length > MAX_HISTORY) history = history.slice(history.length - MAX_HISTORY);
    }

    function prep(canvas) {
      if (typeof draw.setup === 'function') return draw.setup(canvas);
      return typeof draw.prep === 'function' ? draw.prep(canvas) : null;
    }

    function paintGrid(c, geo, s, T) {
      c.save();
      c.strokeStyle = colourOf(T, 'line');
      c.globalAlpha = s.gridDepth;
      c.lineWidth = 1;
      for (var i = 1; i <= 3; i++) {
        c.beginPath();
        c.arc(geo.cx, geo.cy, geo.radius * i / 3, 0, 2 * Math.PI);
        c.stroke();
      }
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

    function paintParticles(c, geo, frames, now, s) {
      var picked = Halo.pickFrames(frames);
      var count = Halo.copies(s.density);
      var step = Math.min(3, geo.radius / 80);
      var decay = s.decaySeconds;
      var trayLen = Math.min(1, Math.max(0.1, s.trayLength / 10)) * 0.25 * geo.radius;
      var rings = [];
      c.save();
      for (var f = 0; f < picked.length; f++) {
        var frame = picked[f];
        var fade = Math.pow(Math.max(0, 1 - Halo.frameAge(frame, now) / decay), 1.3);
        if (!(fade > 0)) continue;
        var ps = frame.particles;
        var stride = Halo.stride(ps.length);
        for (var k = 0; k < ps.length; k += stride) {
          var p = ps[k];
          var a = typeof p.angle === 'number' && isFinite(p.angle) ? p.angle : 0;
          var d = distance(p.radius, s.arcWarp, geo.radius);
          var size = Math.min(9, Math.max(0.5, (0.7 + 2.5 * p.intensity) * s.speed));
          var opacity = (0.18 + 0.6 * p.intensity) * fade / Math.sqrt(count);
          var colour = Halo.hsl(p, s).css;
          c.globalAlpha = Math.min(1, opacity);
          c.fillStyle = colour;
          c.strokeStyle = colour;
          c.lineWidth = Math.max(0.5, 0.6 * size);
          c.beginPath();
          for (var j = 0; j < count; j++) {
            // Copies spread along the particle's circle, not radially.
            var off = (j - (count - 1) / 2) * step;
            var aj = d > 0 ? a + off / d : a;
            var x = geo.cx + d * Math.sin(aj);
            var y = geo.cy - d * Math.cos(aj);
            if (s.mode === 'tray') {
              var len = Math.min(trayLen, d);
              c.moveTo(x, y);
              c.lineTo(x - len * Math.sin(aj), y + len * Math.cos(aj));
            } else {
              c.moveTo(x + size, y);
              c.arc(x, y, size, 0, 2 * Math.PI);
            }
          }
          if (s.mode === 'tray') c.stroke();
          else c.fill();
          if (p.heightFraction > 0.01) rings.push([geo.cx + d * Math.sin(a), geo.cy - d * Math.cos(a), size + 2, Math.min(1, opacity * p.heightFraction), colour]);
        }
      }
      c.restore();
      return rings;
    }

    /** The height rings stay sharp: drawn after the (possibly blurred) particles. */
    function paintRings(c, rings) {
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
    }

    /** Particles on a layer blurred once as a whole; the height rings stay sharp on the card. */
    function paintAllParticles(c, g, geo, now, s) {
      paintRings(c, blur.paint(c, g, s.blur, function (lc) { return paintParticles(lc, geo, history, now, s); }));
    }

    function paintSpeakers(c, geo, speakers, T) {
      var glass = T && typeof T.glass === 'string' && T.glass !== '' ? T.glass : null;
      speakers.forEach(function (sp) {
        var at = speakerPoint(sp, geo);
        var r = sp.isHeight ? 4 : 3;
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
        c.arc(at.x, at.y, r, 0, 2 * Math.PI);
        c.stroke();
        c.restore();
      });
    }

    function paintLabels(c, lay, T) {
      var glass = T && typeof T.glass === 'string' && T.glass !== '' ? T.glass : null;
      c.save();
      c.font = draw.mono(LABEL_PX);
      c.textAlign = 'center';
      c.textBaseline = 'middle';
      lay.labels.forEach(function (lb) {
        var colour = colourOf(T, lb.isHeight ? 'warn' : 'accent');
        var nx = Math.max(lb.x, Math.min(lb.sx, lb.x + lb.w));
        var ny = Math.max(lb.y, Math.min(lb.sy, lb.y + lb.h));
        c.globalAlpha = 0.72;
        c.strokeStyle = colour;
        c.lineWidth = 0.75;
        c.setLineDash([]);
        c.beginPath();
        c.moveTo(lb.sx, lb.sy);
        c.lineTo(nx, ny);
        c.stroke();
        c.globalAlpha = 1;
        if (glass) {
          c.fillStyle = glass;
          c.fillRect(lb.x, lb.y, lb.w, lb.h);
        }
        c.fillStyle = colour;
        c.fillText(lb.role, lb.x + lb.w / 2, lb.y + lb.h / 2);
      });
      c.restore();
    }

    function render(canvas, snapshot, theme) {
      if (disposed) return { ok: false, reason: 'disposed' };
      var g = prep(canvas);
      if (!g) return { ok: false, reason: 'no-canvas' };
      var c = g.c;
      c.clearRect(0, 0, g.W, g.H);
      if (!snapshot || snapshot.ok !== true) {
        reset();
        c.save();
        c.fillStyle = colourOf(theme, 'muted');
        c.font = typeof draw.font === 'function' ? draw.font(11) : draw.mono(11);
        c.textAlign = 'center';
        c.textBaseline = 'middle';
        c.fillText('Waiting for spatial input', g.W / 2, g.H / 2);
        c.restore();
        return { ok: false, reason: 'waiting' };
      }
      accept(snapshot);
      var s = snapshot.settings;
      var geo = geometry(g.W, g.H);
      var newest = history[history.length - 1];
      var now = newest.sampleEnd / newest.sampleRate;
      if (s.axesRings) paintGrid(c, geo, s, theme);
      var dark = !(theme && theme.name === 'light');
      Halo.paint(c, Halo.list(history, now, s, geo.radius, function (p) { return place(p, geo, s.arcWarp); }), dark);
      paintAllParticles(c, g, geo, now, s);
      var lay = null;
      if (s.speakers && snapshot.speakers.length > 0) {
        paintSpeakers(c, geo, snapshot.speakers, theme);
        lay = presentationLayout(snapshot.speakers, g.W, g.H, c, draw, {});
        paintLabels(c, lay, theme);
      }
      return { ok: true, frames: history.length, layout: lay };
    }

    return {
      render: render,
      reset: reset,
      dispose: function () {
        disposed = true;
        blur.drop();
        reset();
      },
      get state() {
        return { frames: history.length, identity: identity, disposed: disposed };
      }
    };
  }

  scope.KirvoScopeRenderer = Object.freeze({
    MAX_HISTORY: MAX_HISTORY,
    create: create,
    geometry: geometry,
    distance: distance,
    place: place,
    presentationLayout: presentationLayout,
    minimumGeometry: minimumGeometry
  });
})(typeof window !== 'undefined' ? window : globalThis);
