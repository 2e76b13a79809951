/*
 * KirvoRtaRenderer: draws one per-card spectral view snapshot (core/analysis-views.js) as a
 * fractional-octave analyser: bars or a filled line, a peak-hold marker per band, MAX and AVG
 * curves, a reference line, weighting and normalisation badges and the dominant resonance.
 *
 * `create({ draw, spectrum })` (draw: the drawing helpers with `mono(px, weight)`; spectrum: the
 * spectral core, for the weighting curve) → { render, minimumGeometry, reset, dispose, state }.
 * render(canvas, snapshot, viewSettings, displaySettings, theme) answers
 * { ok, rendered, reason, invalidValues, bands, plot, domain, anchor, dominant, dominantLabel,
 * presentation }; reasons "waiting-for-input", "invalid-band-geometry", "presentation-too-small",
 * "canvas-unavailable", "disposed" and "invalid-values-skipped" (drawn, with gaps).
 * displaySettings: the card settings plus `sampleRate` and `presentationTimestamp` (seconds).
 *
 * The only state is the peak-hold markers and the dominant band. Both move on audio or
 * presentation time, never on the number of redraws: the hold runs on the presentation timestamp
 * when one is given (else on the sample clock), the dominant band always on the sample clock.
 *
 * Classic script; DOM-free apart from the canvas it is given.
 */
(function kirvoRtaRendererModule(scope) {
  'use strict';

  var MINUS = '\u2212';
  var FONT_PX = 11;
  var BADGE_H = 15;
  var BADGE_PAD = 5;
  var BADGE_GAP = 4;
  var HEADER_TOP = 4;
  var DOM_LINE_MIN = 18;
  var MIN_W = 200;
  var MIN_H = 110;
  var MIN_PLOT_W = 72;
  var MIN_PLOT_H = 38;
  var X_LABEL_GAP = 5;
  var MAX_SIDE = 4096;
  var LOG_TICKS = Object.freeze([20, 30, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000]);
  var LINEAR_TICKS = Object.freeze([20, 100, 500, 1000, 2000, 5000, 10000, 20000]);
  var DOMINANT_MARGIN_DB = 1;
  var TAKEOVER_DB = 1.5;
  var DWELL_SEC = 0.3;
  var EPS = 1e-9;
  var THEME_KEYS = ['ink', 'muted', 'line', 'line-strong', 'recess', 'accent', 'pass', 'warn', 'fail', 'meter-hot', 'meter-over'];
  var STAND_INS = { 'meter-over': 'alert', 'meter-hot': 'hot' };

  function finite(x) {
    return typeof x === 'number' && isFinite(x);
  }

  function clamp(v, lo, hi) {
    return v < lo ? lo : v > hi ? hi : v;
  }

  /** "20", "500", "1k", "1.5k", "10k": hertz below 1000, else kilohertz (one decimal below 10k). */
  function freqText(f) {
    if (f < 1000) return String(Math.round(f));
    var k = f / 1000;
    if (k >= 10 || Math.abs(k - Math.round(k)) < 1e-9) return Math.round(k) + 'k';
    var t = k.toFixed(1);
    return (t.slice(-2) === '.0' ? t.slice(0, -2) : t) + 'k';
  }

  function dbText(v) {
    var r = Math.round(v);
    return (r < 0 ? MINUS : '') + Math.abs(r);
  }

  function tokens(theme) {
    var T = theme && typeof theme === 'object' ? theme : {};
    var out = {};
    THEME_KEYS.forEach(function (k) {
      var v = T[k];
      if ((typeof v !== 'string' || v === '') && STAND_INS[k]) v = T[STAND_INS[k]];
      out[k] = typeof v === 'string' && v !== '' ? v : null;
    });
    return out;
  }

  function byFrequency(f) {
    var h = 205 - clamp((Math.log10(f / 20) / 3) * 190, 0, 190);
    return 'hsl(' + h.toFixed(1) + ', 78%, 64%)';
  }

  // ---- layout -----------------------------------------------------------------------------------

  /** measure(text) → {w, h} with the font; h from real glyph bounds when the context has them. */
  function measurer(c, font) {
    return function (text) {
      c.font = font;
      var m = c.measureText(text);
      var h = finite(m.actualBoundingBoxAscent) && finite(m.actualBoundingBoxDescent) ? m.actualBoundingBoxAscent + m.actualBoundingBoxDescent : FONT_PX;
      return { w: m.width, h: h };
    };
  }

  function badgesOf(o) {
    var list = [];
    if (o.weighting === 'A' || o.weighting === 'C') list.push({ text: o.weighting + '-WT', colour: 'accent' });
    if (o.normalize === true) list.push({ text: 'NORM', colour: 'warn' });
    return list;
  }

  function xScale(domain, x0, x1, linear) {
    var lo = domain.lo;
    var hi = domain.hi;
    if (linear) return function (f) { return x0 + ((f - lo) / (hi - lo)) * (x1 - x0); };
    var a = Math.log10(lo);
    var b = Math.log10(hi);
    return function (f) { return x0 + ((Math.log10(f) - a) / (b - a)) * (x1 - x0); };
  }

  /**
   * The card's geometry in a W × H box: badges, the dominant label line, the plot, the axis
   * labels, and whether it fits. `o`: { weighting, normalize, domText, scale, floor, domain }.
   */
  function layout(W, H, measure, o) {
    var textH = measure('0k').h;
    var badges = [];
    var right = W - 7;
    var list = badgesOf(o);
    for (var i = list.length - 1; i >= 0; i--) {
      var w = measure(list[i].text).w + 2 * BADGE_PAD;
      var x = right - w;
      if (x < 30) break; // the badges that would pass x = 30 are dropped
      badges.unshift({ text: list[i].text, colour: list[i].colour, x: x, y: HEADER_TOP, w: w, h: BADGE_H });
      right = x - BADGE_GAP;
    }
    var headerBottom = HEADER_TOP + BADGE_H + 4;
    var dom = null;
    if (o.domText) {
      var dw = measure(o.domText).w;
      var badgeLeft = badges.length ? badges[0].x : W;
      if (8 + dw + BADGE_GAP > badgeLeft) {
        var line = Math.max(DOM_LINE_MIN, textH + 4);
        dom = { x: 8, y: headerBottom + line / 2, ownLine: true };
        headerBottom += line;
      } else {
        dom = { x: 8, y: HEADER_TOP + BADGE_H / 2, ownLine: false };
      }
    }
    var x0 = Math.max(28, Math.min(42, 0.16 * W));
    var x1 = W - 7;
    var y0 = headerBottom;
    var y1 = H - Math.max(22, textH + 4);
    var plot = { x0: x0, x1: x1, y0: y0, y1: y1, w: x1 - x0, h: y1 - y0 };
    var floor = o.floor === -80 ? -80 : -60;
    var levels = [floor];
    if (floor === -80) levels.push(-60);
    levels.push(-40, -20, 0);
    var yOf = function (db) { return y1 - ((db - floor) / -floor) * (y1 - y0); };
    var fits = W >= MIN_W && H >= MIN_H && plot.w >= MIN_PLOT_W && plot.h >= MIN_PLOT_H;
    for (var l = 1; l < levels.length && fits; l++) if (yOf(levels[l - 1]) - yOf(levels[l]) < textH) fits = false;
    var xOf = xScale(o.domain, x0, x1, o.scale === 'linear');
    var ticks = [];
    var prevRight = -Infinity;
    (o.scale === 'linear' ? LINEAR_TICKS : LOG_TICKS).forEach(function (f) {
      if (f < o.domain.lo - EPS || f > o.domain.hi + EPS) return;
      var text = freqText(f);
      var tw = measure(text).w;
      // The edge labels lean inwards so the range ends stay readable.
      var cx = clamp(xOf(f), tw / 2 + 1, W - tw / 2 - 1);
      var left = cx - tw / 2;
      if (left < prevRight + X_LABEL_GAP) return;
      ticks.push({ f: f, x: xOf(f), tx: cx, text: text, left: left, right: cx + tw / 2 });
      prevRight = cx + tw / 2;
    });
    if (ticks.length && (ticks[0].left < 0 || ticks[ticks.length - 1].right > W)) fits = false;
    return { W: W, H: H, textH: textH, badges: badges, dom: dom, plot: plot, levels: levels, yOf: yOf, xOf: xOf, ticks: ticks, floor: floor, fits: fits };
  }

  // ---- state rules ----------------------------------------------------------------------------

  function bandShape(bands) {
    return bands.length + ':' + bands[0].lower + ':' + bands[bands.length - 1].upper + ':' + bands[0].center;
  }

  function validGeometry(bands) {
    for (var i = 0; i < bands.length; i++) {
      var b = bands[i];
      if (!b || !finite(b.lower) || !finite(b.center) || !finite(b.upper) || !(b.lower < b.center && b.center <= b.upper)) return false;
    }
    return true;
  }

  /** The weighted and tilted level of a band's raw power (no anchor, no floor). */
  function bandLevel(band, o, S) {
    if (finite(band.tiltedRawDb)) return band.tiltedRawDb;
    if (!(band.power > 0)) return -Infinity;
    var w = S && typeof S.weightDb === 'function' ? S.weightDb(band.center, o.weighting || 'Z') : 0;
    return 10 * Math.log10(band.power) + w + (o.tiltDbPerOct || 0) * Math.log2(band.center / 1000);
  }

  function create(options) {
    var o = options || {};
    var D = o.draw;
    if (!D || typeof D.mono !== 'function') throw new Error('KirvoRtaRenderer: drawing helpers with mono required');
    var S = o.spectrum || null;
    var disposed = false;
    var st;

    function clearState() {
      st = {
        peaks: null, ages: null, identity: null, lastEnd: null, lastTs: null, clock: null,
        dom: null, domIdentity: null, domShape: null, challenger: null, dwell: 0, domEnd: null
      };
    }
    clearState();

    function seedPeaks(values, floor) {
      st.peaks = values.map(function (v) { return finite(v) ? v : floor; });
      st.ages = values.map(function () { return 0; });
    }

    /** Advances the peak markers by one draw; `o` the display settings. */
    function stepPeaks(snap, values, o2, identity, floor) {
      var n = values.length;
      var ts = o2.presentationTimestamp;
      var clock = finite(ts) ? 'presentation' : st.clock === 'presentation' ? 'presentation' : 'sample';
      var dt = 0;
      var reseed = identity !== st.identity || st.peaks === null || st.peaks.length !== n || clock !== st.clock;
      if (!reseed && clock === 'presentation') {
        if (finite(ts)) {
          if (ts < st.lastTs) reseed = true;
          else dt = ts - st.lastTs;
        } // a missing timestamp only raises peaks
      } else if (!reseed) {
        var rate = o2.sampleRate;
        if (finite(snap.sampleEnd) && finite(st.lastEnd) && finite(rate) && rate > 0) {
          if (snap.sampleEnd < st.lastEnd) reseed = true;
          else dt = (snap.sampleEnd - st.lastEnd) / rate;
        }
      }
      st.clock = clock;
      if (finite(ts)) st.lastTs = ts;
      if (finite(snap.sampleEnd)) st.lastEnd = snap.sampleEnd;
      st.identity = identity;
      if (reseed) {
        seedPeaks(values, floor);
        return;
      }
      var hold = finite(o2.holdSec) ? o2.holdSec : 1;
      var fall = finite(o2.fallDbPerSec) ? o2.fallDbPerSec : 33;
      for (var i = 0; i < n; i++) {
        var v = values[i];
        if (!finite(v)) {
          st.peaks[i] = floor;
          st.ages[i] = 0;
          continue;
        }
        if (v >= st.peaks[i]) {
          st.peaks[i] = v;
          st.ages[i] = 0;
          continue;
        }
        var age = st.ages[i] + dt;
        var decaying = Math.max(0, age - Math.max(hold, st.ages[i]));
        st.peaks[i] = Math.max(v, st.peaks[i] - fall * decaying);
        st.ages[i] = age;
      }
    }

    /** The dominant band after this snapshot, or null. */
    function stepDominant(snap, bands, o2, floor) {
      var identity = JSON.stringify([snap.continuityEpoch, snap.generation, snap.sourceId, o2.analysisSource, o2.weighting, o2.tiltDbPerOct, floor]);
      var shape = bandShape(bands);
      var rate = o2.sampleRate;
      var end = snap.sampleEnd;
      var dt = 0;
      if (identity !== st.domIdentity || (finite(st.domEnd) && finite(end) && end < st.domEnd)) {
        st.dom = null;
        st.challenger = null;
        st.dwell = 0;
      } else if (finite(st.domEnd) && finite(end) && finite(rate) && rate > 0) {
        dt = (end - st.domEnd) / rate;
      }
      st.domIdentity = identity;
      st.domEnd = finite(end) ? end : st.domEnd;
      if (shape !== st.domShape) {
        st.dom = null;
        st.challenger = null;
        st.dwell = 0;
        st.domShape = shape;
      }
      var levels = bands.map(function (b) { return bandLevel(b, o2, S); });
      var best = -1;
      for (var i = 0; i < levels.length; i++) {
        if (!(levels[i] > floor + DOMINANT_MARGIN_DB)) continue;
        if (best < 0 || levels[i] > levels[best]) best = i;
      }
      var held = st.dom ? st.dom.index : -1;
      var heldValid = held >= 0 && levels[held] > floor + DOMINANT_MARGIN_DB;
      if (best < 0) {
        st.dom = null;
        st.challenger = null;
        st.dwell = 0;
        return null;
      }
      var take = false;
      if (!heldValid) take = true;
      else if (best !== held) {
        if (levels[best] >= levels[held] + TAKEOVER_DB - EPS) take = true;
        else if (st.challenger === best) {
          st.dwell += dt;
          take = st.dwell >= DWELL_SEC - EPS;
        } else {
          st.challenger = best;
          st.dwell = 0;
        }
      } else {
        st.challenger = null;
        st.dwell = 0;
      }
      if (take) {
        held = best;
        st.challenger = null;
        st.dwell = 0;
      }
      st.dom = { index: held, frequency: bands[held].center, level: levels[held] };
      return st.dom;
    }

    function answer(ok, rendered, reason, extra) {
      return Object.assign({
        ok: ok, rendered: rendered, reason: reason, invalidValues: 0, bands: 0, plot: null, domain: null, anchor: 0,
        dominant: null, dominantLabel: null, presentation: null
      }, extra || {});
    }

    function setupCanvas(canvas) {
      if (D.setup) return D.setup(canvas);
      if (!canvas || typeof canvas.getContext !== 'function') return null;
      var c = canvas.getContext('2d');
      return c ? { c: c, W: canvas.clientWidth, H: canvas.clientHeight } : null;
    }

    function render(canvas, snapshot, viewSettings, displaySettings, theme) {
      if (disposed) return answer(false, false, 'disposed');
      var v = viewSettings || {};
      var o2 = Object.assign({}, v, displaySettings || {});
      var bands = snapshot && Array.isArray(snapshot.bands) ? snapshot.bands : [];
      if (bands.length === 0) {
        clearState();
        return answer(false, false, 'waiting-for-input');
      }
      if (!validGeometry(bands)) {
        clearState();
        return answer(false, false, 'invalid-band-geometry');
      }
      var nyquist = finite(o2.sampleRate) ? o2.sampleRate / 2 : Infinity;
      var domain = {
        lo: Math.max(20, finite(v.lo) ? v.lo : 20, bands[0].lower),
        hi: Math.min(20000, finite(v.hi) ? v.hi : 20000, bands[bands.length - 1].upper, nyquist)
      };
      var floor = o2.floorDb === -80 ? -80 : -60;
      var K = tokens(theme);
      var s = setupCanvas(canvas);
      if (!s || !s.c) return answer(false, false, 'canvas-unavailable');
      var c = s.c;
      var font = D.mono(FONT_PX);
      var badgeFont = D.mono(FONT_PX, 600);
      var measure = measurer(c, font);

      // Current values: smoothed display levels clamped to the plot; a non-finite value is a gap.
      var shown = snapshot.displayDb || [];
      var values = bands.map(function (b, i) { return finite(shown[i]) ? clamp(shown[i], floor, 0) : NaN; });
      var invalid = values.filter(function (x) { return !finite(x); }).length;
      var anchor = -Infinity;
      bands.forEach(function (b) { var l = bandLevel(b, o2, S); if (finite(l) && l > anchor) anchor = l; });
      if (!finite(anchor)) anchor = 0;
      var normAnchor = o2.normalize === true ? anchor : 0;

      var identity = JSON.stringify([snapshot.continuityEpoch, snapshot.generation, snapshot.sourceId, o2.analysisSource, domain.lo, domain.hi, o2.scale, o2.weighting, o2.tiltDbPerOct, o2.normalize, floor, bandShape(bands)]);
      if (o2.peakHold !== false) stepPeaks(snapshot, values, o2, identity, floor);
      var dom = o2.dominant !== false ? stepDominant(snapshot, bands, o2, floor) : null;
      var domText = dom ? 'DOM ' + freqText(dom.frequency) + ' ' + dbText(dom.level) + 'dB' : null;

      var lay = layout(s.W, s.H, measure, { weighting: o2.weighting, normalize: o2.normalize, domText: domText, scale: o2.scale, floor: floor, domain: domain });
      var presentation = { W: s.W, H: s.H, fits: lay.fits, font: font, domain: domain };
      var base = { bands: bands.length, domain: domain, anchor: normAnchor, dominant: dom, dominantLabel: domText, presentation: presentation, plot: lay.plot, invalidValues: invalid };
      if (!lay.fits) return answer(false, false, 'presentation-too-small', base);
      if (!K.ink || !K.muted || !K.line || !K.accent || !K.warn) return answer(false, false, 'canvas-unavailable', base);

      c.clearRect(0, 0, s.W, s.H);
      var P = lay.plot;
      c.save();
      // Grid and axes.
      c.lineWidth = 1;
      c.setLineDash([]);
      c.font = font;
      c.textBaseline = 'middle';
      c.textAlign = 'right';
      lay.levels.forEach(function (db) {
        var y = Math.round(lay.yOf(db)) + 0.5;
        c.strokeStyle = K.line;
        c.beginPath();
        c.moveTo(P.x0, y);
        c.lineTo(P.x1, y);
        c.stroke();
        c.fillStyle = K.muted;
        c.fillText(dbText(db), P.x0 - 4, y);
      });
      c.textAlign = 'center';
      c.textBaseline = 'top';
      lay.ticks.forEach(function (t) {
        var x = Math.round(t.x) + 0.5;
        c.strokeStyle = K.line;
        c.beginPath();
        c.moveTo(x, P.y0);
        c.lineTo(x, P.y1);
        c.stroke();
        c.fillStyle = K.muted;
        c.fillText(t.text, t.tx, P.y1 + 4);
      });
      c.strokeStyle = K['line-strong'] || K.line;
      c.strokeRect(P.x0 + 0.5, P.y0 + 0.5, P.w - 1, P.h - 1);

      // Clip the data to the plot.
      c.beginPath();
      c.rect(P.x0, P.y0, P.w, P.h);
      c.clip();
      var xOf = lay.xOf;
      var colourOf = function (i, value) {
        if (o2.reference !== false && finite(o2.referenceDb) && value > o2.referenceDb && K['meter-over']) return K['meter-over'];
        return o2.colour === 'frequency' ? byFrequency(bands[i].center) : K.accent;
      };
      if (o2.style === 'line') {
        c.lineWidth = 1.6;
        for (var i = 1; i < bands.length; i++) {
          if (!finite(values[i - 1]) || !finite(values[i])) continue;
          var xa = xOf(bands[i - 1].center);
          var xb = xOf(bands[i].center);
          var ya = lay.yOf(values[i - 1]);
          var yb = lay.yOf(values[i]);
          var colour = colourOf(i, Math.max(values[i - 1], values[i]));
          c.globalAlpha = 0.18;
          c.fillStyle = colour;
          c.beginPath();
          c.moveTo(xa, P.y1);
          c.lineTo(xa, ya);
          c.lineTo(xb, yb);
          c.lineTo(xb, P.y1);
          c.closePath();
          c.fill();
          c.globalAlpha = 1;
          c.strokeStyle = colour;
          c.beginPath();
          c.moveTo(xa, ya);
          c.lineTo(xb, yb);
          c.stroke();
        }
      } else {
        c.globalAlpha = 0.86;
        bands.forEach(function (b, k) {
          if (!finite(values[k])) return;
          var xl = xOf(Math.max(b.lower, domain.lo));
          var xr = xOf(Math.min(b.upper, domain.hi));
          var y = lay.yOf(values[k]);
          c.fillStyle = colourOf(k, values[k]);
          c.fillRect(xl + 0.5, y, Math.max(1, xr - xl - 1), P.y1 - y);
        });
        c.globalAlpha = 1;
      }
      if (o2.peakHold !== false && st.peaks) {
        c.strokeStyle = K.ink;
        c.lineWidth = 1;
        c.setLineDash(o2.style === 'line' ? [2, 2] : []);
        bands.forEach(function (b, k) {
          var y = Math.round(lay.yOf(clamp(st.peaks[k], floor, 0))) + 0.5;
          c.beginPath();
          c.moveTo(xOf(Math.max(b.lower, domain.lo)), y);
          c.lineTo(xOf(Math.min(b.upper, domain.hi)), y);
          c.stroke();
        });
        c.setLineDash([]);
      }
      // MAX and AVG curves through the same weighting and tilt, relative to the current anchor.
      function curve(dbList, colour, alpha, dash) {
        if (!dbList) return;
        c.strokeStyle = colour;
        c.globalAlpha = alpha;
        c.lineWidth = 1.15;
        c.setLineDash(dash);
        c.beginPath();
        var open = false;
        bands.forEach(function (b, k) {
          var raw = dbList[k];
          if (!finite(raw)) {
            open = false;
            return;
          }
          var w = S && typeof S.weightDb === 'function' ? S.weightDb(b.center, o2.weighting || 'Z') : finite(b.weightDb) ? b.weightDb : 0;
          var db = clamp(raw + w + (o2.tiltDbPerOct || 0) * Math.log2(b.center / 1000) - normAnchor, floor, 0);
          var x = xOf(b.center);
          var y = lay.yOf(db);
          if (open) c.lineTo(x, y);
          else c.moveTo(x, y);
          open = true;
        });
        c.stroke();
        c.globalAlpha = 1;
        c.setLineDash([]);
      }
      if (o2.max === true) curve(snapshot.maxDb, K.ink, 0.74, [5, 3]);
      if (o2.avg === true && snapshot.avgPower) curve(snapshot.avgPower.map(function (p) { return p > 0 ? 10 * Math.log10(p) : NaN; }), K.accent, 0.72, [2, 2]);
      if (o2.reference !== false && finite(o2.referenceDb)) {
        c.strokeStyle = K.warn;
        c.lineWidth = 1;
        c.setLineDash([4, 3]);
        var yr = Math.round(lay.yOf(clamp(o2.referenceDb, floor, 0))) + 0.5;
        c.beginPath();
        c.moveTo(P.x0, yr);
        c.lineTo(P.x1, yr);
        c.stroke();
        c.setLineDash([]);
      }
      c.restore();

      // Header: badges and the dominant readout.
      c.textBaseline = 'middle';
      lay.badges.forEach(function (b) {
        var colour = K[b.colour];
        c.globalAlpha = 0.16;
        c.fillStyle = colour;
        c.fillRect(b.x, b.y, b.w, b.h);
        c.globalAlpha = 1;
        c.font = badgeFont;
        c.textAlign = 'center';
        c.fillStyle = colour;
        c.fillText(b.text, b.x + b.w / 2, b.y + b.h / 2);
      });
      if (domText && lay.dom) {
        c.font = font;
        c.textAlign = 'left';
        c.fillStyle = K.ink;
        c.fillText(domText, lay.dom.x, lay.dom.y);
      }
      return answer(true, true, invalid > 0 ? 'invalid-values-skipped' : null, base);
    }

    /** The smallest box in which the summary's layout fits, measured with real glyph bounds. */
    function minimumGeometry(summary, context) {
      var ctx = context || {};
      var c = ctx.c;
      if (!c || typeof c.measureText !== 'function') return { status: 'provisional', missing: ['canvas-text-metrics'] };
      if (!summary || !summary.font || !summary.domain) return { status: 'provisional', missing: ['rta-font-pending-normal-draw'] };
      c.font = summary.font;
      var probe = c.measureText('0k');
      if (!finite(probe.actualBoundingBoxAscent) || !finite(probe.actualBoundingBoxDescent)) return { status: 'provisional', missing: ['actual-rta-glyph-bounds'] };
      var measure = measurer(c, summary.font);
      var lo = {
        weighting: summary.weighting, normalize: summary.normalize, domText: summary.widestText || null,
        scale: summary.scale, floor: summary.floor, domain: summary.domain
      };
      var fits = function (w, h) { return layout(w, h, measure, lo).fits; };
      if (!fits(MAX_SIDE, MAX_SIDE)) return { status: 'provisional', missing: ['rta-layout-unresolved'] };
      var a = MIN_W;
      var b = MAX_SIDE;
      while (a < b) {
        var m = Math.floor((a + b) / 2);
        if (fits(m, MAX_SIDE)) b = m;
        else a = m + 1;
      }
      var minW = a;
      a = MIN_H;
      b = MAX_SIDE;
      while (a < b) {
        var mh = Math.floor((a + b) / 2);
        if (fits(minW, mh)) b = mh;
        else a = mh + 1;
      }
      return { status: 'known', body: [{ id: 'rta-plot', minW: minW, minH: a, aspect: null, orientation: null }], missing: [] };
    }

    return {
      render: render,
      minimumGeometry: minimumGeometry,
      reset: function () { clearState(); },
      dispose: function () {
        clearState();
        disposed = true;
      },
      get state() {
        return { peaks: st.peaks ? st.peaks.slice() : null, ages: st.ages ? st.ages.slice() : null, clock: st.clock, dominant: st.dom, challenger: st.challenger, dwell: st.dwell, disposed: disposed };
      }
    };
  }

  scope.KirvoRtaRenderer = Object.freeze({ create: create, freqText: freqText, measurer: measurer, layout: layout, LOG_TICKS: LOG_TICKS, LINEAR_TICKS: LINEAR_TICKS });
})(typeof window !== 'undefined' ? window : globalThis);
