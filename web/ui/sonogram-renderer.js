/*
 * KirvoSpectrogramRenderer: draws a spectrogram history snapshot (core/sonogram-history.js) on a
 * canvas: frequency up (log, linear or bass-zoom), time across (the newest column at the right or
 * the left edge), power as one of 64 palette colours. The picture is painted into an off-screen
 * tile cached by everything that changes it (LRU within a byte budget) and scaled into the plot;
 * the axes are drawn over it on every call. No analysis work happens here.
 *
 * create({ draw, imageFactory, cacheByteBudget, trustedFreshCanvas }) → { render, minimumGeometry,
 * palette, reset, dispose, state }. `imageFactory(w, h)` returns an off-screen canvas;
 * `cacheByteBudget` is an integer of 8..32 MiB (default 32 MiB; else the constructor throws);
 * `trustedFreshCanvas` allows the 32-bit pixel path and the reuse of evicted tiles.
 * render(canvas, snapshot, viewSettings, displaySettings, theme) → { ok, rendered ("fresh",
 * "cached" or false), reason, missing, draws, widthPx, heightPx, columns, cacheBytes, factoryCalls,
 * presentation, plot }; reasons "disposed", "factory-unavailable", "canvas-unavailable",
 * "theme-invalid" (`missing` lists the absent tokens), "no-history", "empty", "size-bounds",
 * "presentation-metrics-unavailable", "presentation-too-small", "tile-oversize".
 *
 * Classic script; needs ui/rta-renderer.js first (its frequency label format, tick candidates and text measurer).
 */
(function kirvoSpectrogramRendererModule(scope) {
  'use strict';

  var MiB = 1024 * 1024;
  var CACHE_BYTE_BUDGET = 32 * MiB;
  var MIN_BUDGET = 8 * MiB;
  var HARD_LIMIT_DEFAULT = 2097152;
  var STEPS = 64;
  var BASS_SPLIT_HZ = 200;
  var FONT_PX = 11;
  var MIN_W = 200;
  var MIN_H = 110;
  var MIN_PLOT_W = 80;
  var MIN_PLOT_H = 60;
  var MAX_W = 4096;
  var MAX_H = 2048;
  var PALETTE_NAMES = Object.freeze(['Amber', 'Ember', 'Grey', 'Frequency', 'Duotone', 'Rainbow', 'Theme']);
  var Rta = scope.KirvoRtaRenderer;
  if (!Rta || typeof Rta.freqText !== 'function') throw new Error('KirvoSpectrogramRenderer: ui/rta-renderer.js must load first');
  var freqText = Rta.freqText;
  var measurer = Rta.measurer;
  var LOG_TICKS = Rta.LOG_TICKS;
  var LINEAR_TICKS = Rta.LINEAR_TICKS;

  function finite(x) {
    return typeof x === 'number' && isFinite(x);
  }

  function clamp(v, lo, hi) {
    return v < lo ? lo : v > hi ? hi : v;
  }

  // ---- colours ------------------------------------------------------------------------------------

  function hslRgb(h, s, l) {
    var S = s / 100;
    var L = l / 100;
    var k = function (n) { return (n + h / 30) % 12; };
    var a = S * Math.min(L, 1 - L);
    var f = function (n) { return L - a * Math.max(-1, Math.min(k(n) - 3, 9 - k(n), 1)); };
    return [Math.round(255 * f(0)), Math.round(255 * f(8)), Math.round(255 * f(4))];
  }

  function lerp(a, b, t) {
    return a + (b - a) * t;
  }

  function stopsRgb(stops, u) {
    for (var i = 1; i < stops.length; i++) {
      if (u <= stops[i][0] || i === stops.length - 1) {
        var t = clamp((u - stops[i - 1][0]) / (stops[i][0] - stops[i - 1][0]), 0, 1);
        var a = stops[i - 1][1];
        var b = stops[i][1];
        return [Math.round(lerp(a[0], b[0], t)), Math.round(lerp(a[1], b[1], t)), Math.round(lerp(a[2], b[2], t))];
      }
    }
    return stops[stops.length - 1][1].slice();
  }

  /** [r, g, b, a] of a CSS colour in #rgb, #rrggbb, #rrggbbaa, rgb() or rgba() form, else null. */
  function parseColour(text) {
    if (typeof text !== 'string') return null;
    var t = text.trim();
    var m = /^#([0-9a-f]{3}|[0-9a-f]{6}|[0-9a-f]{8})$/i.exec(t);
    if (m) {
      var h = m[1].length === 3 ? m[1].replace(/./g, '$&$&') : m[1];
      return [parseInt(h.slice(0, 2), 16), parseInt(h.slice(2, 4), 16), parseInt(h.slice(4, 6), 16), h.length === 8 ? parseInt(h.slice(6, 8), 16) / 255 : 1];
    }
    m = /^rgba?\(([^)]*)\)$/i.exec(t);
    if (!m) return null;
    var parts = m[1].split(/[\s,/]+/).filter(Boolean).map(Number);
    if (parts.length < 3 || parts.slice(0, 3).some(function (x) { return !finite(x); })) return null;
    return [parts[0], parts[1], parts[2], parts.length > 3 && finite(parts[3]) ? parts[3] : 1];
  }

  var BUILT_IN = {
    Amber: function (u) { return hslRgb(lerp(35, 38, u), lerp(95, 92, u), clamp(lerp(28, 94, u), 4, 96)); },
    Ember: function (u) { return hslRgb(lerp(8, 24, u), lerp(96, 90, u), clamp(lerp(18, 94, u), 4, 96)); },
    Grey: function (u) { return hslRgb(0, 0, lerp(6, 94, u)); },
    Frequency: function (u) { return stopsRgb([[0, [230, 18, 41]], [0.35, [250, 188, 82]], [0.7, [102, 187, 106]], [1, [75, 130, 220]]], u); },
    Duotone: function (u) { return stopsRgb([[0, [12, 16, 22]], [0.5, [240, 195, 110]], [1, [250, 240, 220]]], u); },
    Rainbow: function (u) { return hslRgb(280 * u, 80, clamp(8 + 50 * u, 6, 62)); }
  };

  function themeRamp(theme) {
    var T = theme || {};
    var sp = T.signalPalette;
    var ramp = sp ? ['lo', 'mid1', 'mid2', 'mid3', 'hi'].map(function (k) { return parseColour(sp[k]); }) : null;
    if (ramp && ramp.every(Boolean)) {
      return function (u) { return stopsRgb(ramp.map(function (c, i) { return [i / 4, c]; }), u); };
    }
    var low = parseColour(T['accent-soft']) || parseColour(T.recess) || parseColour(T.ink) || [0, 0, 0, 1];
    var ink = parseColour(T.ink) || [255, 255, 255, 1];
    var accent = parseColour(T.accent) || ink;
    return function (u) {
      if (u < 0.45) return stopsRgb([[0, low], [0.45, ink]], u);
      if (u < 0.85) return stopsRgb([[0.45, ink], [0.85, accent]], u);
      return accent.slice(0, 3);
    };
  }

  /** 64 colours of a named palette: css texts, packed little-endian RGBA words and opacity. */
  function palette(name, theme) {
    var key = PALETTE_NAMES.indexOf(name) >= 0 ? name : 'Amber';
    var fn = key === 'Theme' ? themeRamp(theme) : BUILT_IN[key];
    var css = [];
    var words = new Uint32Array(STEPS);
    for (var i = 0; i < STEPS; i++) {
      var c = fn(i / (STEPS - 1));
      var r = clamp(Math.round(c[0]), 0, 255);
      var g = clamp(Math.round(c[1]), 0, 255);
      var b = clamp(Math.round(c[2]), 0, 255);
      css.push('rgb(' + r + ',' + g + ',' + b + ')');
      words[i] = ((255 << 24) | (b << 16) | (g << 8) | r) >>> 0;
    }
    return { name: key, css: css, words: words, opaque: true };
  }

  var palettes = {};
  PALETTE_NAMES.forEach(function (n) { if (n !== 'Theme') palettes[n] = palette(n).css; });

  // ---- scales and intensity ---------------------------------------------------------------------

  function bassZoomU(f, fmin, fmax) {
    var lo = finite(fmin) ? fmin : 20;
    var hi = finite(fmax) ? fmax : 20000;
    if (f <= BASS_SPLIT_HZ) return (0.5 * (f - lo)) / (BASS_SPLIT_HZ - lo);
    return 0.5 + (0.5 * Math.log10(f / BASS_SPLIT_HZ)) / Math.log10(hi / BASS_SPLIT_HZ);
  }

  function bassZoomFreq(u, fmin, fmax) {
    var lo = finite(fmin) ? fmin : 20;
    var hi = finite(fmax) ? fmax : 20000;
    if (u <= 0.5) return lo + (u / 0.5) * (BASS_SPLIT_HZ - lo);
    return BASS_SPLIT_HZ * Math.pow(hi / BASS_SPLIT_HZ, (u - 0.5) / 0.5);
  }

  function uOf(f, scale, lo, hi) {
    if (scale === 'linear') return (f - lo) / (hi - lo);
    if (scale === 'bassZoom') return bassZoomU(f, lo, hi);
    return (Math.log10(f) - Math.log10(lo)) / (Math.log10(hi) - Math.log10(lo));
  }

  function freqOf(u, scale, lo, hi) {
    if (scale === 'linear') return lo + u * (hi - lo);
    if (scale === 'bassZoom') return bassZoomFreq(u, lo, hi);
    return Math.pow(10, Math.log10(lo) + u * (Math.log10(hi) - Math.log10(lo)));
  }

  /** 0..1 of a power value: −100 dB → 0, 0 dB → 1, times gain, then the low/high window. */
  function powerToIntensity(power, gain, low, high) {
    if (!(power > 0)) return 0;
    var g = finite(gain) ? gain : 1;
    var lo = finite(low) ? low : 0;
    var hi = finite(high) ? high : 1;
    var base = clamp((10 * Math.log10(power) + 100) / 100, 0, 1);
    var v = clamp(base * g, 0, 1);
    if (lo === hi) return v >= lo ? 1 : 0;
    return clamp((v - lo) / (hi - lo), 0, 1);
  }

  // ---- view settings ----------------------------------------------------------------------------

  function readView(view, display, snapshot) {
    var v = view || {};
    var d = display || {};
    var minFreq = finite(v.minFreq) && v.minFreq >= 1 ? v.minFreq : 20;
    var maxFreq = finite(v.maxFreq) && v.maxFreq <= 200000 ? v.maxFreq : 20000;
    if (snapshot && finite(snapshot.sampleRate)) maxFreq = Math.min(maxFreq, snapshot.sampleRate / 2);
    if (!(maxFreq > minFreq)) return null;
    var pick = function (key, lo, hi, dflt) {
      var x = finite(d[key]) ? d[key] : v[key];
      return finite(x) && x >= lo && x <= hi ? x : dflt;
    };
    return {
      palette: PALETTE_NAMES.indexOf(v.palette) >= 0 ? v.palette : 'Amber',
      direction: v.direction === 'left' ? 'left' : 'right',
      freqScale: v.freqScale === 'linear' || v.freqScale === 'bassZoom' ? v.freqScale : 'log',
      minFreq: minFreq, maxFreq: maxFreq,
      gain: pick('gain', 0.25, 4, 1), low: pick('low', 0, 0.5, 0), high: pick('high', 0.5, 1, 1),
      widthPx: v.widthPx === undefined ? 0 : v.widthPx, heightPx: v.heightPx === undefined ? 0 : v.heightPx
    };
  }

  // ---- layout -----------------------------------------------------------------------------------

  function timeText(sec) {
    if (sec >= 60) return (sec / 60).toFixed(1) + 'm';
    return sec.toFixed(1) + 's';
  }

  /** Geometry of a W × H canvas: margins, plot, frequency and time labels, and whether it fits. */
  function layout(W, H, measure, o) {
    var lo = o.minFreq;
    var hi = o.maxFreq;
    var labelH = measure('0k').h;
    var freqs = [lo, hi];
    (o.freqScale === 'linear' ? LINEAR_TICKS : LOG_TICKS).forEach(function (f) { if (f > lo && f < hi) freqs.push(f); });
    var win = o.viewWindowSec;
    var times = [];
    for (var i = 0; i <= 5; i++) {
      var ago = win * (1 - i / 5);
      times.push({ frac: i / 5, text: ago === 0 ? 'now' : timeText(ago) });
    }
    var texts = freqs.map(function (f) { return { f: f, text: freqText(f) }; });
    var widest = 0;
    texts.forEach(function (t) { t.w = measure(t.text).w; t.h = labelH; if (t.w > widest) widest = t.w; });
    var left = Math.max(Math.min(48, Math.max(34, Math.round(0.18 * W))), widest + 8);
    var right = 8;
    var top = Math.max(8, labelH / 2 + 4);
    var timeH = measure('now').h;
    var bottom = Math.max(Math.min(34, Math.max(20, Math.round(0.18 * H))), timeH + 12);
    var plot = { x: left, y: top, w: W - left - right, h: H - top - bottom };
    var fits = W >= MIN_W && H >= MIN_H && plot.w >= MIN_PLOT_W && plot.h >= MIN_PLOT_H;
    var yOf = function (f) { return plot.y + plot.h * (1 - uOf(f, o.freqScale, lo, hi)); };
    // Ends first, then the candidates that keep clear of every label already placed.
    var placed = [];
    texts.forEach(function (t, k) {
      var y = yOf(t.f);
      var clear = placed.every(function (p) { return Math.abs(p.y - y) >= (p.h + t.h) / 2 + 2; });
      if (k < 2 || clear) placed.push({ f: t.f, text: t.text, y: y, w: t.w, h: t.h });
    });
    for (var a = 0; a < placed.length && fits; a++) {
      var p = placed[a];
      if (p.y - p.h / 2 < 0 || p.y + p.h / 2 > H || plot.x - 6 - p.w < 0) fits = false;
      for (var b = a + 1; b < placed.length && fits; b++) if (Math.abs(placed[b].y - p.y) < (placed[b].h + p.h) / 2 + 2) fits = false;
    }
    placed.sort(function (x, y) { return y.y - x.y; });
    var tl = times.map(function (t, k) {
      var w = measure(t.text).w;
      var frac = o.direction === 'left' ? 1 - t.frac : t.frac;
      var x = plot.x + frac * plot.w;
      var align = 'center';
      var l = x - w / 2;
      if (frac === 0) { align = 'left'; l = x; }
      if (frac === 1) { align = 'right'; l = x - w; }
      return { text: t.text, x: x, align: align, left: l, right: l + w, k: k };
    });
    var sorted = tl.slice().sort(function (x, y) { return x.left - y.left; });
    for (var s = 0; s < sorted.length && fits; s++) {
      if (sorted[s].left < 0 || sorted[s].right > W) fits = false;
      if (s > 0 && sorted[s].left - sorted[s - 1].right < 6) fits = false;
    }
    if (plot.y + plot.h + 8 + timeH > H) fits = false;
    return { W: W, H: H, plot: plot, freqLabels: placed, timeLabels: tl, fits: fits, labelH: labelH };
  }

  // ---- painting ---------------------------------------------------------------------------------

  function lastAtOrBelow(freq, f) {
    var a = 0;
    var b = freq.length - 1;
    if (freq[0] > f) return 0;
    while (a < b) {
      var m = (a + b + 1) >> 1;
      if (freq[m] <= f) a = m;
      else b = m - 1;
    }
    return a;
  }

  function create(options) {
    var o = options || {};
    var D = o.draw || null;
    var budget = o.cacheByteBudget === undefined ? CACHE_BYTE_BUDGET : o.cacheByteBudget;
    if (!Number.isInteger(budget) || budget < MIN_BUDGET || budget > CACHE_BYTE_BUDGET) throw new Error('cacheByteBudget must be an integer in [8 MiB, 32 MiB]');
    var factory = typeof o.imageFactory === 'function' ? o.imageFactory : null;
    var trusted = o.trustedFreshCanvas === true;
    var disposed = false;
    var cache = new Map(); // key → { tile, bytes, w, h }
    var spare = [];
    var bytes = 0;
    var memo = new Map(); // column serial → { rowKey, peaks, colourKey, idx }
    var counters = { draws: 0, paints: 0, factoryCalls: 0, rowScans: 0, memoHits: 0, fastPaths: 0 };

    function font() {
      return D && typeof D.mono === 'function' ? D.mono(FONT_PX) : FONT_PX + 'px monospace';
    }

    function evict() {
      while (bytes > budget && cache.size > 0) {
        var first = cache.keys().next().value;
        var e = cache.get(first);
        cache.delete(first);
        bytes -= e.bytes;
        if (trusted) spare.push(e);
      }
      if (spare.length > 4) spare.splice(0, spare.length - 4);
    }

    /** Moves the cached tiles of one look to the spares (reused when the canvas is trusted). */
    function retire(look) {
      cache.forEach(function (e, k) {
        if (e.look !== look) return;
        cache.delete(k);
        bytes -= e.bytes;
        if (trusted) spare.push(e);
      });
    }

    var lastPalette = { key: null, value: null };
    var pixels = null; // the one pixel buffer of the fast path, kept while the tile size stays

    function paletteFor(name, theme, look) {
      if (lastPalette.key !== look) lastPalette = { key: look, value: palette(name, theme) };
      return lastPalette.value;
    }

    var lastLayout = { key: null, value: null };

    /** The layout of a canvas size and view; measured again only when one of them changes. */
    function layoutFor(W, H, c, f, o) {
      var key = JSON.stringify([W, H, f, o, D && D.typographyEpoch]);
      if (lastLayout.key !== key) lastLayout = { key: key, value: layout(W, H, measurer(c, f), o) };
      return lastLayout.value;
    }

    function newTile(w, h) {
      if (trusted) {
        for (var i = 0; i < spare.length; i++) {
          if (spare[i].w === w && spare[i].h === h) return spare.splice(i, 1)[0].tile;
        }
      }
      counters.factoryCalls += 1;
      return factory(w, h);
    }

    function rowPeaks(col, rows, rowKey, v, freq) {
      var m = memo.get(col.serial);
      if (m && m.rowKey === rowKey) {
        counters.memoHits += 1;
        return m;
      }
      counters.rowScans += 1;
      var peaks = new Float64Array(rows);
      var p = col.power;
      var n = Math.min(p.length, freq.length);
      for (var r = 0; r < rows; r++) {
        var f0 = freqOf(r / rows, v.freqScale, v.minFreq, v.maxFreq);
        var f1 = freqOf((r + 1) / rows, v.freqScale, v.minFreq, v.maxFreq);
        var b0 = lastAtOrBelow(freq, f0);
        var b1 = lastAtOrBelow(freq, f1);
        var best = 0;
        for (var b = b0; b <= b1 && b < n; b++) {
          var x = p[b];
          if (x >= 0 && x !== Infinity && x > best) best = x;
        }
        peaks[r] = best;
      }
      m = { rowKey: rowKey, peaks: peaks, colourKey: null, idx: null };
      memo.set(col.serial, m);
      return m;
    }

    function colourIdx(m, v) {
      var key = v.gain + '|' + v.low + '|' + v.high;
      if (m.colourKey === key) return m.idx;
      var idx = new Uint8Array(m.peaks.length);
      for (var r = 0; r < idx.length; r++) {
        var i = powerToIntensity(m.peaks[r], v.gain, v.low, v.high);
        idx[r] = i > 0 ? Math.round(i * (STEPS - 1)) + 1 : 0; // colour + 1; 0 is an empty cell
      }
      m.colourKey = key;
      m.idx = idx;
      return idx;
    }

    /** Cells of the visible columns: [{x0, x1, idx}], with the memo of hidden columns dropped. */
    function cellsOf(snapshot, v, w, rows) {
      var cols = snapshot.columns;
      var rate = snapshot.sampleRate;
      var win = (finite(snapshot.viewWindowSec) ? snapshot.viewWindowSec : 10) * rate;
      var end = cols[cols.length - 1].sampleEnd;
      var start = end - win;
      var freq = snapshot.freq;
      var rowKey = [rows, v.freqScale, v.minFreq, v.maxFreq, freq.length, snapshot.resultIdentity, freq[1]].join('|');
      var out = [];
      var visible = new Set();
      for (var k = 0; k < cols.length; k++) {
        var col = cols[k];
        if (col.sampleEnd <= start) continue;
        var a = (Math.max(col.supportedStart, start) - start) / win;
        var b = (col.sampleEnd - start) / win;
        if (v.direction === 'left') {
          var t = a;
          a = 1 - b;
          b = 1 - t;
        }
        var x0 = Math.floor(a * w);
        var x1 = Math.max(x0 + 1, Math.ceil(b * w));
        visible.add(col.serial);
        out.push({ x0: x0, x1: Math.min(w, x1), idx: colourIdx(rowPeaks(col, rows, rowKey, v, freq), v) });
      }
      memo.forEach(function (_, serial) { if (!visible.has(serial)) memo.delete(serial); });
      return out;
    }

    function fastContext(c) {
      if (!trusted || typeof c.createImageData !== 'function' || typeof c.putImageData !== 'function') return false;
      var t = typeof c.getTransform === 'function' ? c.getTransform() : null;
      var identity = !t || (t.a === 1 && t.b === 0 && t.c === 0 && t.d === 1 && t.e === 0 && t.f === 0);
      return identity && c.globalAlpha === 1 && (c.globalCompositeOperation === undefined || c.globalCompositeOperation === 'source-over');
    }

    function paint(tile, cells, pal, w, h, rows) {
      var c = tile.getContext('2d');
      if (!c) return false;
      c.clearRect(0, 0, w, h);
      if (fastContext(c) && pal.opaque) {
        try {
          if (!pixels || pixels.w !== w || pixels.h !== h) {
            var made = c.createImageData(w, h);
            pixels = { w: w, h: h, img: made, px: new Uint32Array(made.data.buffer) };
          } else {
            pixels.px.fill(0);
          }
          var img = pixels.img;
          var px = pixels.px;
          for (var py = 0; py < h; py++) {
            var r = Math.min(rows - 1, Math.floor(((h - 1 - py) * rows) / h));
            var line = py * w;
            for (var k = 0; k < cells.length; k++) {
              var i = cells[k].idx[r];
              if (i === 0) continue;
              var word = pal.words[i - 1];
              for (var x = cells[k].x0; x < cells[k].x1; x++) px[line + x] = word;
            }
          }
          c.putImageData(img, 0, 0);
          counters.fastPaths += 1;
          return true;
        } catch (err) {
          c.clearRect(0, 0, w, h); // fall back to rectangles
        }
      }
      var rowH = h / rows;
      for (var k2 = 0; k2 < cells.length; k2++) {
        var cell = cells[k2];
        for (var r2 = 0; r2 < rows; r2++) {
          var j = cell.idx[r2];
          if (j === 0) continue;
          c.fillStyle = pal.css[j - 1];
          c.fillRect(cell.x0, h - (r2 + 1) * rowH, cell.x1 - cell.x0, Math.max(1, rowH));
        }
      }
      return true;
    }

    function answer(ok, rendered, reason, extra) {
      return Object.assign({
        ok: ok, rendered: rendered, reason: reason, draws: counters.draws, widthPx: 0, heightPx: 0, columns: 0, cacheBytes: bytes,
        factoryCalls: counters.factoryCalls, presentation: null, plot: null
      }, extra || {});
    }

    function setupCanvas(canvas) {
      if (D && typeof D.setup === 'function') return D.setup(canvas);
      var c = canvas && typeof canvas.getContext === 'function' ? canvas.getContext('2d') : null;
      return c ? { c: c, W: canvas.clientWidth, H: canvas.clientHeight } : null;
    }

    function render(canvas, snapshot, viewSettings, displaySettings, theme) {
      if (disposed) return answer(false, false, 'disposed');
      if (!factory) return answer(false, false, 'factory-unavailable');
      var T = theme || {};
      var missing = ['muted', 'line-strong'].filter(function (k) { return typeof T[k] !== 'string' || T[k] === ''; });
      if (missing.length) return answer(false, false, 'theme-invalid', { missing: missing });
      if (!snapshot || typeof snapshot !== 'object') return answer(false, false, 'no-history');
      if (!Array.isArray(snapshot.columns) || snapshot.columns.length === 0 || !snapshot.freq || !finite(snapshot.sampleRate)) return answer(false, false, 'empty');
      var v = readView(viewSettings, displaySettings, snapshot);
      if (!v) return answer(false, false, 'size-bounds');
      if (v.widthPx !== 0 && !(Number.isInteger(v.widthPx) && v.widthPx >= 1 && v.widthPx <= 4096)) return answer(false, false, 'size-bounds');
      if (v.heightPx !== 0 && !(Number.isInteger(v.heightPx) && v.heightPx >= 1 && v.heightPx <= 1024)) return answer(false, false, 'size-bounds');
      if (v.widthPx && v.heightPx && v.widthPx * v.heightPx > HARD_LIMIT_DEFAULT) return answer(false, false, 'size-bounds');
      var s = setupCanvas(canvas);
      if (!s || !s.c) return answer(false, false, 'canvas-unavailable');
      var c = s.c;
      var f = font();
      var probe = measurer(c, f)('0k');
      if (!finite(probe.w) || !(probe.h > 0)) return answer(false, false, 'presentation-metrics-unavailable');
      var viewWindowSec = finite(snapshot.viewWindowSec) ? snapshot.viewWindowSec : 10;
      var lay = layoutFor(s.W, s.H, c, f, { minFreq: v.minFreq, maxFreq: v.maxFreq, freqScale: v.freqScale, viewWindowSec: viewWindowSec, direction: v.direction });
      var presentation = { W: s.W, H: s.H, font: f, minFreq: v.minFreq, maxFreq: v.maxFreq, freqScale: v.freqScale, viewWindowSec: viewWindowSec, direction: v.direction };
      if (!lay.fits) return answer(false, false, 'presentation-too-small', { presentation: presentation, plot: lay.plot });
      var P = lay.plot;
      var w = v.widthPx || Math.max(1, Math.round(P.w));
      var h = v.heightPx || Math.max(1, Math.round(P.h));
      var rows = Math.max(8, Math.floor(h));
      var tileBytes = w * h * 4;
      if (tileBytes > budget) return answer(false, false, 'tile-oversize', { widthPx: w, heightPx: h, presentation: presentation, plot: P });
      var sp = T.signalPalette || null;
      var cols = snapshot.columns;
      var look = JSON.stringify([
        snapshot.identity, snapshot.freq.length, v.direction, v.freqScale, v.palette, v.minFreq, v.maxFreq, v.gain, v.low, v.high, w, h, rows,
        v.palette === 'Theme' ? [T.ink, T.accent, T['accent-soft'], T.recess, sp ? [sp.lo, sp.mid1, sp.mid2, sp.mid3, sp.hi] : null] : null
      ]);
      var key = JSON.stringify([snapshot.revision, snapshot.lastEnd, cols.length, look]);
      counters.draws += 1;
      var entry = cache.get(key);
      var rendered = 'cached';
      if (entry) {
        cache.delete(key); // most recently used goes last
        cache.set(key, entry);
      } else {
        // A history only grows newer: the tiles of the same look over older columns never hit again.
        retire(look);
        var tile = newTile(w, h);
        if (!tile || typeof tile.getContext !== 'function') return answer(false, false, 'factory-unavailable');
        if (tile.width !== w) tile.width = w;
        if (tile.height !== h) tile.height = h;
        var pal = paletteFor(v.palette, T, look);
        if (!paint(tile, cellsOf(snapshot, v, w, rows), pal, w, h, rows)) return answer(false, false, 'canvas-unavailable');
        counters.paints += 1;
        entry = { tile: tile, bytes: tileBytes, w: w, h: h, look: look };
        cache.set(key, entry);
        bytes += tileBytes;
        evict();
        rendered = 'fresh';
      }
      c.clearRect(0, 0, s.W, s.H);
      c.imageSmoothingEnabled = true;
      c.drawImage(entry.tile, P.x, P.y, P.w, P.h);
      // Axes over the picture.
      c.font = f;
      c.fillStyle = T.muted;
      c.textAlign = 'right';
      c.textBaseline = 'middle';
      lay.freqLabels.forEach(function (l) { c.fillText(l.text, P.x - 6, l.y); });
      c.textBaseline = 'top';
      lay.timeLabels.forEach(function (l) {
        c.textAlign = l.align;
        c.fillText(l.text, l.x, P.y + P.h + 8);
      });
      c.strokeStyle = T['line-strong'];
      c.lineWidth = 1;
      c.beginPath();
      c.moveTo(P.x + 0.5, P.y);
      c.lineTo(P.x + 0.5, P.y + P.h + 0.5);
      c.lineTo(P.x + P.w, P.y + P.h + 0.5);
      c.stroke();
      return answer(true, rendered, null, { widthPx: w, heightPx: h, columns: cols.length, presentation: presentation, plot: P });
    }

    function minimumGeometry(summary, context) {
      var c = context && context.c;
      if (!c || typeof c.measureText !== 'function') return { status: 'provisional', missing: ['canvas-text-metrics'] };
      if (!summary || !summary.font) return { status: 'provisional', missing: ['spectrogram-font-pending-normal-draw'] };
      c.font = summary.font;
      var m = c.measureText('0k');
      if (!finite(m.actualBoundingBoxAscent) || !finite(m.actualBoundingBoxDescent)) return { status: 'provisional', missing: ['actual-spectrogram-glyph-bounds'] };
      var measure = measurer(c, summary.font);
      var fits = function (W, H) { return layout(W, H, measure, summary).fits; };
      if (!fits(MAX_W, MAX_H)) return { status: 'provisional', missing: ['spectrogram-layout-unresolved'] };
      var a = MIN_W;
      var b = MAX_W;
      while (a < b) {
        var mid = (a + b) >> 1;
        if (fits(mid, MAX_H)) b = mid;
        else a = mid + 1;
      }
      var minW = a;
      a = MIN_H;
      b = MAX_H;
      while (a < b) {
        var mh = (a + b) >> 1;
        if (fits(minW, mh)) b = mh;
        else a = mh + 1;
      }
      return { status: 'known', body: [{ id: 'spectrogram-plot', minW: minW, minH: a, aspect: null, orientation: null }], missing: [] };
    }

    function reset() {
      lastPalette = { key: null, value: null };
      lastLayout = { key: null, value: null };
      pixels = null;
      cache.clear();
      spare = [];
      bytes = 0;
      memo.clear();
    }

    return {
      render: render,
      minimumGeometry: minimumGeometry,
      palette: function (name) { return palette(name).css.slice(); },
      reset: reset,
      dispose: function () {
        reset();
        disposed = true;
      },
      get state() {
        return {
          cacheSize: cache.size, cacheBytes: bytes, budget: budget, draws: counters.draws, paints: counters.paints,
          factoryCalls: counters.factoryCalls, rowScans: counters.rowScans, memoHits: counters.memoHits, memoSize: memo.size,
          fastPaths: counters.fastPaths, disposed: disposed
        };
      }
    };
  }

  scope.KirvoSpectrogramRenderer = Object.freeze({
    create: create,
    palettes: palettes,
    PALETTE_NAMES: PALETTE_NAMES,
    bassZoomU: bassZoomU,
    bassZoomFreq: bassZoomFreq,
    powerToIntensity: powerToIntensity,
    HARD_LIMIT_DEFAULT: HARD_LIMIT_DEFAULT,
    CACHE_BYTE_BUDGET: CACHE_BYTE_BUDGET
  });
})(typeof window !== 'undefined' ? window : globalThis);
