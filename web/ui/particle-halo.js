/*
 * KirvoParticleHalo: the particle colours, frame picking and soft halos that the scope, vertical
 * scope and ceiling renderers share. Pure apart from `paint`, which draws on a 2-D context.
 *
 * - `hsl(particle, settings)` → {h, s, l, css}: hue by `settings.colour` ("frequency" from the
 *   band centre `hz`, "layer" from the height/bed/LFE shares, "threeBand" by 250 Hz and 4 kHz),
 *   saturation from `tint` and lightness from `white` (percent, rounded).
 * - `copies(density)` → how often a particle is drawn (1..8); `stride(n)` the band step that keeps
 *   at most 128 particles a frame; `pickFrames(frames)` at most eight frames, oldest to newest.
 * - `list(frames, now, settings, scale, place)` → halo records {x, y, radius, opacity, h, s, l}
 *   from the last three frames ({sampleEnd, sampleRate, particles}); `now` is the newest frame's
 *   end in seconds of audio; `place(particle)` gives its {x, y} in CSS pixels or null.
 * - `paint(context, list, dark)`: one cached 64 × 64 radial sprite per colour (hue in 6° steps;
 *   the cache is emptied beyond 240 sprites), added with "lighter" on dark themes, drawn over at
 *   60 % opacity on light ones. Without a canvas to make sprites (no document), a flat disc.
 * - `blurLayer()` → {paint(c, g, blur, fn), drop()}: with `blur` > 0 px, `fn(layerContext)` paints
 *   on a layer the size of the card (g: {W, H, dpr}) that is then drawn blurred once as a whole,
 *   far cheaper than a filter per particle; without a document `fn(c)` paints on the card under
 *   the filter. Answers what `fn` answers.
 */
(function kirvoParticleHaloModule(scope) {
  'use strict';

  var SPRITE_PX = 64;
  var MAX_SPRITES = 240;
  var MAX_FRAMES = 8;
  var MAX_PARTICLES = 128;
  var HALO_FRAMES = 3;
  var LIGHT_OPACITY = 0.6;
  var sprites = new Map();

  function clamp(v, lo, hi) {
    return v < lo ? lo : v > hi ? hi : v;
  }

  function hue(p, s) {
    if (s.colour === 'layer') {
      if (p.heightFraction > p.bedFraction) return 274;
      return p.lfeFraction > 0.7 ? 39 : 191;
    }
    if (s.colour === 'threeBand') return p.hz < 250 ? 217 : p.hz < 4000 ? 38 : 350;
    var octaves = clamp(Math.log10(p.hz / 20) / 3, 0, 1);
    return 230 - 220 * (isFinite(octaves) ? octaves : 0);
  }

  function hsl(p, s) {
    var h = hue(p, s);
    var sat = Math.round(clamp(45 + 0.45 * s.tint, 0, 100));
    var light = Math.round(clamp(47 + 0.43 * s.white, 0, 95));
    return { h: h, s: sat, l: light, css: 'hsl(' + h + ', ' + sat + '%, ' + light + '%)' };
  }

  function copies(density) {
    return Math.min(8, Math.max(1, Math.ceil(2 * density)));
  }

  function stride(n) {
    return n > MAX_PARTICLES ? Math.ceil(n / MAX_PARTICLES) : 1;
  }

  function pickFrames(frames) {
    var n = frames.length;
    if (n <= MAX_FRAMES) return frames.slice();
    var out = [];
    for (var i = 0; i < MAX_FRAMES; i++) out.push(frames[Math.round(i * (n - 1) / (MAX_FRAMES - 1))]);
    return out;
  }

  function frameAge(frame, now) {
    return Math.max(0, now - frame.sampleEnd / frame.sampleRate);
  }

  function list(frames, now, settings, scale, place) {
    var out = [];
    var decay = Math.max(0.05, settings.decaySeconds);
    var gain = clamp(0.7 + 0.3 * settings.blur, 0.7, 3);
    for (var f = Math.max(0, frames.length - HALO_FRAMES); f < frames.length; f++) {
      var frame = frames[f];
      var fade = Math.pow(Math.max(0, 1 - frameAge(frame, now) / decay), 1.5);
      if (!(fade > 0)) continue;
      var ps = frame.particles;
      var step = stride(ps.length);
      for (var k = 0; k < ps.length; k += step) {
        var p = ps[k];
        var at = place(p);
        if (!at) continue;
        var c = hsl(p, settings);
        out.push({
          x: at.x, y: at.y, h: c.h, s: c.s, l: c.l,
          radius: scale * (0.08 + 0.3 * p.intensity) * Math.min(1.6, gain),
          opacity: (0.08 + 0.5 * Math.pow(p.intensity, 1.2)) * fade * gain / 3
        });
      }
    }
    return out;
  }

  function makeCanvas() {
    if (typeof scope.OffscreenCanvas === 'function') return new scope.OffscreenCanvas(SPRITE_PX, SPRITE_PX);
    var d = scope.document;
    if (!d || typeof d.createElement !== 'function') return null;
    var c = d.createElement('canvas');
    c.width = SPRITE_PX;
    c.height = SPRITE_PX;
    return c;
  }

  function sprite(h, s, l) {
    var key = Math.round(h / 6) * 6 + '|' + s + '|' + l;
    var hit = sprites.get(key);
    if (hit !== undefined) return hit;
    if (sprites.size >= MAX_SPRITES) sprites.clear();
    var canvas = makeCanvas();
    var c = canvas ? canvas.getContext('2d') : null;
    if (!c || typeof c.createRadialGradient !== 'function') {
      sprites.set(key, null);
      return null;
    }
    var hh = Math.round(h / 6) * 6;
    var colour = function (light, a) { return 'hsla(' + hh + ', ' + s + '%, ' + light + '%, ' + a + ')'; };
    var r = SPRITE_PX / 2;
    var g = c.createRadialGradient(r, r, 0, r, r, r);
    g.addColorStop(0, colour(Math.min(96, l + 22), 1));
    g.addColorStop(0.16, colour(l, 0.8));
    g.addColorStop(0.45, colour(l, 0.28));
    g.addColorStop(1, colour(l, 0));
    c.fillStyle = g;
    c.fillRect(0, 0, SPRITE_PX, SPRITE_PX);
    sprites.set(key, canvas);
    return canvas;
  }

  function paint(context, records, dark) {
    if (!records || records.length === 0) return;
    context.save();
    context.globalCompositeOperation = dark ? 'lighter' : 'source-over';
    var scaleAlpha = dark ? 1 : LIGHT_OPACITY;
    for (var i = 0; i < records.length; i++) {
      var q = records[i];
      if (!(q.radius > 0) || !(q.opacity > 0)) continue;
      context.globalAlpha = clamp(q.opacity * scaleAlpha, 0, 1);
      var img = sprite(q.h, q.s, q.l);
      if (img) {
        context.drawImage(img, q.x - q.radius, q.y - q.radius, 2 * q.radius, 2 * q.radius);
      } else {
        context.fillStyle = 'hsl(' + q.h + ', ' + q.s + '%, ' + q.l + '%)';
        context.beginPath();
        context.arc(q.x, q.y, q.radius * 0.45, 0, 2 * Math.PI);
        context.fill();
      }
    }
    context.restore();
  }

  function blurLayer() {
    var layer = null;

    function contextFor(g) {
      var w = Math.max(1, Math.round(g.W * g.dpr));
      var h = Math.max(1, Math.round(g.H * g.dpr));
      if (!layer) {
        var d = scope.document;
        layer = d && typeof d.createElement === 'function' ? d.createElement('canvas') : null;
        if (!layer) return null;
      }
      if (layer.width !== w || layer.height !== h) {
        layer.width = w;
        layer.height = h;
      }
      var lc = layer.getContext('2d');
      if (!lc) return null;
      lc.setTransform(1, 0, 0, 1, 0, 0);
      lc.clearRect(0, 0, w, h);
      lc.setTransform(g.dpr, 0, 0, g.dpr, 0, 0);
      return lc;
    }

    return {
      paint: function (c, g, blur, fn) {
        var lc = blur > 0 ? contextFor(g) : null;
        if (!lc) {
          if (blur > 0) c.filter = 'blur(' + blur + 'px)';
          var direct = fn(c);
          if (blur > 0) c.filter = 'none';
          return direct;
        }
        var out = fn(lc);
        c.save();
        c.setTransform(1, 0, 0, 1, 0, 0);
        c.filter = 'blur(' + blur * g.dpr + 'px)';
        c.drawImage(layer, 0, 0);
        c.restore();
        return out;
      },
      drop: function () {
        layer = null;
      }
    };
  }

  scope.KirvoParticleHalo = Object.freeze({
    blurLayer: blurLayer,
    SPRITE_PX: SPRITE_PX,
    MAX_SPRITES: MAX_SPRITES,
    MAX_FRAMES: MAX_FRAMES,
    MAX_PARTICLES: MAX_PARTICLES,
    LIGHT_OPACITY: LIGHT_OPACITY,
    hue: hue,
    hsl: hsl,
    copies: copies,
    stride: stride,
    pickFrames: pickFrames,
    frameAge: frameAge,
    list: list,
    paint: paint,
    spriteCount: function () { return sprites.size; }
  });
})(typeof window !== 'undefined' ? window : globalThis);
