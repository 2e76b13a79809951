/*
 * KirvoMeterViewRenderer: paints one peak meter snapshot (a `KirvoMeterView` reading) on a canvas:
 * a dBFS axis relative to the reference, one bar per channel with RMS, peak hold, RMS maximum,
 * clip indicator, label, readout and over counter. Pure painter: it never measures; it keeps only
 * a small presentation state per renderer (visible peak and RMS ballistics on display time, holds,
 * markers) in fixed arrays of 32 channels, never written back to the snapshot. The peak meter
 * card, the downmix card, the bridge card and the overlay all draw through it.
 *
 * create({draw}) → {render(canvas, {status, snapshot, reason}, theme, options), dispose(), reset()}
 *   draw: the page's drawing helpers {prep(canvas) → {c, W, H}, font(px, weight), mono(px, weight),
 *   alpha(colour, a)} (`textHeight(c, px)` optional). theme: the page tokens (REQUIRED_TOKENS).
 *   options: {layout: {layoutKey, roles, mode "film"|"smpte"}, scrollOffset, nowSeconds,
 *   viewport: {bottom (CSS px kept free at the bottom)}}.
 *   render answers {ok: false, reason} when nothing was drawn ("disposed", "meter-view-renderer
 *   missing tokens: …", "meter-view-renderer invalid colours: …", "canvas-unavailable"), else
 *   {ok: true, status, reason?, …geometry} — see `render` below.
 *
 * Levels are dBFS; fractions run 0 at the scale floor to 1 at 0 dBFS. Classic script; sets
 * `KirvoMeterViewRenderer` and, where `module` exists, exports it. Needs `KirvoPalette16`.
 */
(function kirvoMeterViewRendererModule(scope) {
  'use strict';

  var Palette = scope.KirvoPalette16;
  if (!Palette || !Palette.hex) throw new Error('M01 requires the shared 16-colour palette');

  var MINUS = '\u2212';
  var ELLIPSIS = '\u2026';
  var NONE = '\u2014';
  var MINUS_INF = '-\u221e';
  var MAX_CHANNELS = 32;
  var MIN_W = 200;
  var MIN_H = 160;
  var MIN_SLOT_PX = 22;
  var SPACING = Object.freeze({ Tight: 0.82, Normal: 0.92, Wide: 1.0 });
  var LED_SEGMENTS = 24;
  var ZONE_STEPS = 40;
  var LOG_TICKS = Object.freeze([0, -1, -2, -3, -4, -5, -6, -8, -10, -14, -18, -24, -30, -36, -42, -48, -54, -60, -70, -80]);
  var REQUIRED_TOKENS = Object.freeze(['ink', 'muted', 'line', 'line-strong', 'recess', 'accent', 'pass', 'warn', 'fail', 'glass', 'meter-ok', 'meter-hot', 'meter-over']);
  var STATUS_VALUES = Object.freeze(['waiting', 'available', 'unavailable', 'refused']);
  var PALETTE_16_HEX = Palette.hex;
  var SILENCE_DB = -144;
  var LINEAR_FLOOR = 1e-5;
  var HOLD_S = 1.5;
  var STALE_S = 0.15;
  var FALL = 0.85;
  var SLOW_FALL = 0.99;
  var AXIS_PX = 11;
  var ROW_LABEL_PX = 12;

  // ---- numbers and texts ---------------------------------------------------------------------------

  function finite(v) {
    return typeof v === 'number' && isFinite(v);
  }

  function clamp(v, lo, hi) {
    return v < lo ? lo : v > hi ? hi : v;
  }

  /** The fraction of a level on a scale from `floor` (0) to 0 dBFS (1); 0 for anything not finite. */
  function dbToFrac(db, floor) {
    if (!finite(db) || !finite(floor) || floor >= 0) return 0;
    return clamp((db - floor) / (0 - floor), 0, 1);
  }

  // One decimal; a value whose fraction is exactly .25 is cut to .2 rather than rounded up.
  function oneDecimal(a) {
    var tenths = a * 10;
    if (a * 100 - Math.floor(a) * 100 === 25) return (Math.floor(tenths) / 10).toFixed(1);
    return a.toFixed(1);
  }

  function signed(v, plus) {
    var t = oneDecimal(Math.abs(v));
    if (t === '0.0') return t;
    return (v < 0 ? MINUS : plus ? '+' : '') + t;
  }

  /** A readout: "-∞" when not finite, "—" below −99 dB, else one decimal with "−" for negatives. */
  function fmtDb(v) {
    if (!finite(v)) return MINUS_INF;
    if (v < -99) return NONE;
    return signed(v, false);
  }

  /** A tick label: the level relative to the reference with one decimal and its sign. */
  function dbrLabel(dbfs, reference) {
    var rel = dbfs - (finite(reference) ? reference : 0);
    if (!finite(rel)) return MINUS_INF;
    return signed(rel, true);
  }

  /** The scale's ticks, descending: 0, the floor, the log set or every 10 dB, the reference. */
  function ticksFor(floor, reference, logMultiple) {
    var out = [0, floor];
    if (logMultiple) {
      LOG_TICKS.forEach(function (t) { if (t >= floor && t <= 0) out.push(t); });
    } else {
      for (var t = -10; t > floor; t -= 10) out.push(t);
    }
    if (finite(reference)) out.push(clamp(reference, floor, 0));
    out.sort(function (a, b) { return b - a; });
    return out.filter(function (v, i) { return i === 0 || v !== out[i - 1]; });
  }

  // ---- colours -------------------------------------------------------------------------------------

  var HEX = /^#([0-9a-f]{3}|[0-9a-f]{6})$/i;
  var RGB = /^rgba?\(([^)]*\d[^)]*)\)$/i;

  function validColour(v) {
    return typeof v === 'string' && (HEX.test(v.trim()) || RGB.test(v.trim()));
  }

  function parseColour(v) {
    var s = String(v).trim();
    var m = HEX.exec(s);
    if (m) {
      var h = m[1].length === 3 ? m[1].replace(/./g, '$&$&') : m[1];
      return [parseInt(h.slice(0, 2), 16), parseInt(h.slice(2, 4), 16), parseInt(h.slice(4, 6), 16)];
    }
    m = RGB.exec(s);
    if (!m) return [0, 0, 0];
    var parts = m[1].split(/[\s,/]+/).filter(Boolean).map(Number);
    return [parts[0] || 0, parts[1] || 0, parts[2] || 0];
  }

  function hex2(n) {
    var v = clamp(Math.round(n), 0, 255).toString(16);
    return v.length < 2 ? '0' + v : v;
  }

  /** The colour `t` (0..1) of the way from `a` to `b`, as "#rrggbb" with rounded channels. */
  function mixHex(a, b, t) {
    var p = parseColour(a);
    var q = parseColour(b);
    var k = clamp(finite(t) ? t : 0, 0, 1);
    return '#' + hex2(p[0] + (q[0] - p[0]) * k) + hex2(p[1] + (q[1] - p[1]) * k) + hex2(p[2] + (q[2] - p[2]) * k);
  }

  /** How far (0..1) a level lies across the feather band of a boundary, or -1 outside the band. */
  function featherBetween(db, boundary, feather) {
    var f = clamp(finite(feather) ? feather : 0, 0, 12);
    if (f <= 0 || !finite(db) || Math.abs(db - boundary) >= f / 2) return -1;
    return (db - (boundary - f / 2)) / f;
  }

  function paletteHex(name, fallback) {
    return typeof name === 'string' && Object.prototype.hasOwnProperty.call(PALETTE_16_HEX, name) ? PALETTE_16_HEX[name] : fallback;
  }

  /** The zone boundaries and colours of the settings ("Off theme": theme meter tokens). */
  function zonesOf(settings, theme) {
    if (settings.customColours === 'On zones') {
      return {
        bounds: [settings.zoneFrom2, settings.zoneFrom3, settings.zoneFrom4, settings.zoneFrom5],
        colours: [1, 2, 3, 4, 5].map(function (i) { return paletteHex(settings['zoneColour' + i], theme.ink); })
      };
    }
    return { bounds: [settings.zoneFrom4, settings.zoneFrom5], colours: [theme['meter-ok'], theme['meter-hot'], theme['meter-over']] };
  }

  /** The colour of a level: its zone's, mixed linearly with the neighbour within the feather. */
  function zoneColourFor(db, settings, theme) {
    var z = zonesOf(settings, theme);
    if (!finite(db)) return z.colours[0];
    var zone = 0;
    for (var i = 0; i < z.bounds.length; i++) if (db >= z.bounds[i]) zone = i + 1;
    for (var b = 0; b < z.bounds.length; b++) {
      var t = featherBetween(db, z.bounds[b], settings.zoneFeather);
      if (t >= 0) return mixHex(z.colours[b], z.colours[b + 1], t);
    }
    return z.colours[zone];
  }

  // ---- snapshot values -------------------------------------------------------------------------------

  function isTruePeakType(s) {
    return s.peakType === 'True Peak';
  }

  /** The bar's peak source in dB: the PPM display, or the true peak with the True Peak type. */
  function ppmValueDb(snapshot, c) {
    var v = isTruePeakType(snapshot.settings) ? snapshot.truePeak[c] : snapshot.ppmDisplay[c];
    return finite(v) ? v : SILENCE_DB;
  }

  function rmsValueDb(snapshot, c) {
    var v = Array.isArray(snapshot.rmsDisplay) ? snapshot.rmsDisplay[c] : -Infinity;
    return finite(v) ? v : SILENCE_DB;
  }

  function toDb32(linear) {
    if (!(linear > 0)) return SILENCE_DB;
    return Math.fround(20 * Math.fround(Math.log10(Math.fround(linear))));
  }

  /**
   * The readout value in dB: with the true-peak readout the snapshot's true peak, else the visible
   * bar's (peak or RMS, linear) in 32-bit arithmetic; −144 for silence.
   */
  function readoutValueDb(snapshot, c, visibleLinear) {
    if (snapshot.settings.truePeakReadout === true) {
      var tp = snapshot.truePeak[c];
      return finite(tp) && Math.pow(10, tp / 20) > LINEAR_FLOOR ? tp : SILENCE_DB;
    }
    return toDb32(visibleLinear);
  }

  function arrayOf(v, n) {
    return Array.isArray(v) && v.length === n;
  }

  /** True for a snapshot the renderer can draw (see the module comment of the core for fields). */
  function validSnapshot(s) {
    if (!s || typeof s !== 'object') return false;
    var n = Array.isArray(s.labels) ? s.labels.length : 0;
    if (n < 1 || n > MAX_CHANNELS) return false;
    if (!s.main || !arrayOf(s.main.peak, n) || !arrayOf(s.availability, n) || !arrayOf(s.ppmDisplay, n)) return false;
    if (!s.settings || typeof s.settings !== 'object') return false;
    if (typeof s.identity !== 'string' || s.identity === '') return false;
    if (!Number.isSafeInteger(s.lastEnd) || !Number.isSafeInteger(s.sourceRevision)) return false;
    if (s.settings.truePeakReadout === true || isTruePeakType(s.settings)) {
      if (!arrayOf(s.truePeak, n)) return false;
      var anyAvailable = s.availability.some(function (a) { return a === 1 || a === true; });
      if (anyAvailable && s.truePeakRecorded !== true) return false;
    }
    return true;
  }

  function available(s, c) {
    return s.availability[c] === 1 || s.availability[c] === true;
  }

  // ---- channel order and slots ---------------------------------------------------------------------

  var orderCache = { key: null, permutation: null };

  function natural(n) {
    var out = [];
    for (var i = 0; i < n; i++) out.push(i);
    return out;
  }

  function isPermutation(p, n) {
    if (!Array.isArray(p) || p.length !== n) return false;
    var seen = [];
    for (var i = 0; i < n; i++) {
      var v = p[i];
      if (!Number.isInteger(v) || v < 0 || v >= n || seen[v]) return false;
      seen[v] = true;
    }
    return true;
  }

  /** The display permutation of the channels by speaker role; the natural order when unusable. */
  function channelOrder(roles, layoutKey, mode) {
    var n = Array.isArray(roles) ? roles.length : 0;
    var L = scope.KirvoLayouts;
    var order = mode === 'smpte' ? 'smpte' : 'film';
    var key = order + '|' + (layoutKey || '') + '|' + (n ? roles.join('\u0000') : '');
    if (orderCache.key === key) return orderCache.permutation;
    var perm = null;
    try {
      if (n && L && typeof L.displayOrder === 'function') {
        var resolved = typeof L.resolve === 'function' ? L.resolve({ channelCount: n, labels: roles, selectedLayoutKey: layoutKey || null }) : null;
        perm = L.displayOrder(layoutKey || null, resolved ? resolved.roles : roles, order).permutation;
      }
    } catch (err) {
      perm = null;
    }
    perm = isPermutation(perm, n) ? perm.slice() : natural(n);
    orderCache = { key: key, permutation: perm };
    return perm;
  }

  /** How many channels fit a track: {visible, overflow, slot}. */
  function visiblePlan(n, trackPx, minSlotPx) {
    var min = Math.max(MIN_SLOT_PX, minSlotPx);
    var visible = Math.min(n, Math.max(1, Math.floor(trackPx / min)));
    return { visible: visible, overflow: n - visible, slot: trackPx / visible };
  }

  // ---- measurements --------------------------------------------------------------------------------

  function textHeightOf(draw, c, px) {
    if (typeof draw.textHeight === 'function') return draw.textHeight(c, px);
    var m = c.measureText('Mg');
    var ink = (m.actualBoundingBoxAscent || 0) + (m.actualBoundingBoxDescent || 0);
    return Math.max(px, ink);
  }

  function widest(c, texts) {
    var w = 0;
    for (var i = 0; i < texts.length; i++) w = Math.max(w, c.measureText(texts[i]).width);
    return w;
  }

  function headerBand(draw, c) {
    c.font = draw.font(11, 600);
    return Math.max(44, Math.ceil(textHeightOf(draw, c, 11)) + 12);
  }

  /** The footer band from the bold 11 px monospaced ink of "Mg". */
  function footerOf(draw, c) {
    c.font = draw.mono(11, 700);
    var m = c.measureText('Mg');
    var ascent = m.actualBoundingBoxAscent || 11 * 0.75;
    var descent = m.actualBoundingBoxDescent || 11 * 0.25;
    var height = ascent + descent;
    var offset = Math.max(12, Math.ceil(ascent) + 2);
    var gap = Math.max(13, Math.ceil(height) + 2);
    return {
      offset: offset,
      gap: gap,
      vertical: Math.max(46, offset + 2 * gap + Math.ceil(descent) + 2),
      horizontal: Math.max(26, Math.ceil(height) + 5)
    };
  }

  function guttersOf(draw, c, tickLabels) {
    c.font = draw.mono(AXIS_PX);
    var w = widest(c, tickLabels);
    return { vertical: Math.max(42, Math.ceil(w + 14)), horizontal: Math.max(20, Math.ceil(w / 2 + 4)) };
  }

  function readoutMode(s) {
    return s.truePeakReadout === true ? 'True Peak' : s.valueReadout;
  }

  /** The minimum channel slot: vertical from labels, readouts and the counter; horizontal 30. */
  function minSlots(draw, c, labels, readouts, counter) {
    c.font = draw.mono(11, 700);
    var labelW = widest(c, labels);
    c.font = draw.mono(11);
    var readW = readouts.length ? widest(c, readouts) : 0;
    var counterW = counter ? c.measureText('0000').width + 8 : 0;
    return { vertical: Math.max(38, Math.min(78, labelW) + 8, readW + 4, counterW), horizontal: 30, labelW: labelW, readW: readW };
  }

  function orientationOf(s, W, H) {
    if (s.orientation === 'Vertical' || s.orientation === 'Horizontal') return s.orientation;
    return W >= 1.1 * H ? 'Vertical' : 'Horizontal';
  }

  function tickLabelsOf(s) {
    return ticksFor(s.scaleFloor, s.reference, s.logMultipleTicks === true).map(function (t) { return dbrLabel(t, s.reference); });
  }

  /**
   * The smallest canvas sizes the snapshot can be drawn at.
   * @param {object} snapshot a meter snapshot (anything else answers "provisional")
   * @param {{draw: object, c: CanvasRenderingContext2D, callerInset?: number}} env
   */
  function minimumGeometry(snapshot, env) {
    var inset = env && finite(env.callerInset) ? Math.max(0, env.callerInset) : 0;
    if (!validSnapshot(snapshot) || !env || !env.draw || !env.c) {
      return { status: 'provisional', missing: ['snapshot'], alternatives: [{ orientation: 'vertical', minW: MIN_W, minH: MIN_H + inset }] };
    }
    var draw = env.draw;
    var c = env.c;
    var s = snapshot.settings;
    var n = snapshot.labels.length;
    var header = headerBand(draw, c);
    var footer = footerOf(draw, c);
    var gutter = guttersOf(draw, c, tickLabelsOf(s));
    var readouts = readoutMode(s) === 'Off' ? [] : ['-00.0'];
    var slots = minSlots(draw, c, snapshot.labels, readouts, s.overCounter === 'On');
    var vertical = { orientation: 'vertical', aspect: '>=1.1', minW: Math.ceil(gutter.vertical + n * slots.vertical + 8), minH: Math.ceil(header + 20 + footer.vertical + inset) };
    var horizontal = {
      orientation: 'horizontal', aspect: '<=1.1',
      minW: Math.ceil(2 * gutter.horizontal + Math.max(80, slots.labelW + slots.readW + 40)),
      minH: Math.ceil(header + n * 30 + footer.horizontal + inset)
    };
    var list = s.orientation === 'Vertical' ? [vertical] : s.orientation === 'Horizontal' ? [horizontal] : [vertical, horizontal];
    return { status: 'measured', missing: [], alternatives: list };
  }

  // ---- text helpers ----------------------------------------------------------------------------------

  function shorten(c, text, width) {
    if (c.measureText(text).width <= width) return text;
    var lo = 0;
    var hi = text.length;
    while (lo < hi) {
      var mid = Math.ceil((lo + hi) / 2);
      if (c.measureText(text.slice(0, mid) + ELLIPSIS).width <= width) lo = mid;
      else hi = mid - 1;
    }
    return lo === 0 ? '' : text.slice(0, lo) + ELLIPSIS;
  }

  /** Greedy word wrap into at most `maxLines` lines; the last line ends with "…" when cut. */
  function wrap(c, text, width, maxLines) {
    var words = String(text).split(/\s+/).filter(Boolean);
    var lines = [];
    var line = '';
    for (var i = 0; i < words.length; i++) {
      var next = line ? line + ' ' + words[i] : words[i];
      if (c.measureText(next).width <= width || !line) {
        line = next;
      } else {
        lines.push(line);
        line = words[i];
      }
    }
    if (line) lines.push(line);
    var cut = lines.length > maxLines;
    lines = lines.slice(0, maxLines).map(function (l) { return shorten(c, l, width); });
    if (cut && lines.length) lines[lines.length - 1] = shorten(c, lines[lines.length - 1] + ELLIPSIS, width);
    return lines;
  }

  function put(c, text, x, y, font, colour, align, baseline) {
    c.font = font;
    c.fillStyle = colour;
    c.textAlign = align || 'left';
    c.textBaseline = baseline || 'alphabetic';
    c.fillText(text, x, y);
  }

  function tokenProblems(theme) {
    var T = theme && typeof theme === 'object' ? theme : {};
    var missing = REQUIRED_TOKENS.filter(function (k) { return typeof T[k] !== 'string' || T[k] === ''; });
    if (missing.length) return 'meter-view-renderer missing tokens: ' + missing.join(', ');
    var bad = REQUIRED_TOKENS.filter(function (k) { return !validColour(T[k]); });
    return bad.length ? 'meter-view-renderer invalid colours: ' + bad.join(', ') : null;
  }

  function statusMessage(status, reason) {
    if (status === 'refused') return reason ? 'Refused: ' + reason : 'Refused';
    if (status === 'unavailable') return !reason || reason === 'pcm-unavailable' || reason === 'stopped' ? 'No input' : 'Unavailable: ' + reason;
    return 'Waiting for signal';
  }

  // ---- the renderer ----------------------------------------------------------------------------------

  function Presentation() {
    this.peak = new Float64Array(MAX_CHANNELS);
    this.rms = new Float64Array(MAX_CHANNELS);
    this.hold = new Float64Array(MAX_CHANNELS);
    this.holdUntil = new Float64Array(MAX_CHANNELS);
    this.marker = new Float64Array(MAX_CHANNELS);
    this.clear();
  }

  Presentation.prototype.clear = function () {
    this.peak.fill(0);
    this.rms.fill(0);
    this.hold.fill(0);
    this.holdUntil.fill(0);
    this.marker.fill(0);
    this.identity = null;
    this.sourceRevision = null;
    this.markerRevision = null;
    this.lastEnd = null;
    this.freshAt = 0;
    this.prevT = null;
  };

  /** Advances the visible peak, RMS, holds and markers to display time t (seconds). */
  Presentation.prototype.update = function (s, t) {
    var st = s.settings;
    var n = s.labels.length;
    var dt = this.prevT === null ? 0 : clamp(t - this.prevT, 0, 1);
    this.prevT = t;
    if (s.identity !== this.identity || s.sourceRevision !== this.sourceRevision) {
      this.peak.fill(0);
      this.rms.fill(0);
      this.hold.fill(0);
      this.holdUntil.fill(0);
      this.marker.fill(0);
      this.identity = s.identity;
      this.sourceRevision = s.sourceRevision;
      this.lastEnd = null;
    }
    if (s.rmsMarkerRevision !== this.markerRevision) {
      this.hold.fill(0);
      this.holdUntil.fill(0);
      this.marker.fill(0);
      this.markerRevision = s.rmsMarkerRevision;
    }
    var fresh = s.lastEnd !== this.lastEnd;
    this.lastEnd = s.lastEnd;
    if (fresh) this.freshAt = t;
    var release = clamp(finite(st.release) ? st.release : 20, 8, 60);
    var fall = Math.pow(FALL, 30 * dt);
    for (var c = 0; c < n; c++) {
      if (!available(s, c)) {
        this.peak[c] = 0;
        this.rms[c] = 0;
        continue;
      }
      if (fresh) {
        var p = Math.pow(10, ppmValueDb(s, c) / 20);
        if (isTruePeakType(st)) p = Math.max(p, this.peak[c] * Math.pow(10, (-release * dt) / 20));
        this.peak[c] = p;
        this.rms[c] = Math.pow(10, rmsValueDb(s, c) / 20);
      } else if (t - this.freshAt > STALE_S) {
        this.peak[c] *= fall;
        this.rms[c] *= fall;
      }
      if (this.peak[c] < LINEAR_FLOOR) this.peak[c] = 0;
      if (this.rms[c] < LINEAR_FLOOR) this.rms[c] = 0;
      this.updateHold(st, c, fresh, t, fall);
      this.updateMarker(st, c, dt);
    }
  };

  Presentation.prototype.updateHold = function (st, c, fresh, t, fall) {
    if (st.peakHold === 'Off') {
      this.hold[c] = 0;
      return;
    }
    if (fresh && this.peak[c] > 0 && this.peak[c] >= this.hold[c]) {
      this.hold[c] = this.peak[c];
      this.holdUntil[c] = t + HOLD_S;
    } else if (t > this.holdUntil[c] && st.peakHold === '1.5 s') {
      this.hold[c] *= fall;
      if (this.hold[c] < LINEAR_FLOOR) this.hold[c] = 0;
    }
  };

  Presentation.prototype.updateMarker = function (st, c, dt) {
    if (st.rmsMaxMarker === 'Off') {
      this.marker[c] = 0;
      return;
    }
    if (this.rms[c] >= this.marker[c]) this.marker[c] = this.rms[c];
    else if (st.rmsMaxMarker === 'Slow') this.marker[c] *= Math.pow(SLOW_FALL, 30 * dt);
    if (this.marker[c] < LINEAR_FLOOR) this.marker[c] = 0;
  };

  function linDb(v) {
    return v > 0 ? 20 * Math.log10(v) : SILENCE_DB;
  }

  function create(options) {
    var draw = options && options.draw;
    var ok = draw && ['prep', 'font', 'mono', 'alpha'].every(function (k) { return typeof draw[k] === 'function'; });
    if (!ok) throw new RangeError('KirvoMeterViewRenderer: draw helper with prep/font/mono/alpha required');
    var pres = new Presentation();
    var disposed = false;

    function statusOnly(c, W, H, T, status, reason) {
      var refused = status === 'refused';
      var msg = statusMessage(status, reason);
      c.font = draw.font(12);
      var maxLines = Math.max(1, Math.min(4, Math.floor((H - 64) / 16)));
      var lines = wrap(c, msg, Math.max(80, W - 24), maxLines);
      var y0 = H / 2 + 8 - ((lines.length - 1) * 16) / 2;
      for (var i = 0; i < lines.length; i++) put(c, lines[i], W / 2, y0 + i * 16, draw.font(12), refused ? T.warn : T.muted, 'center', 'middle');
      return msg;
    }

    function render(canvas, input, theme, opts) {
      if (disposed) return { ok: false, reason: 'disposed' };
      var problem = tokenProblems(theme);
      if (problem) return { ok: false, reason: problem };
      var T = theme;
      var o = opts || {};
      var inp = input || {};
      var status = STATUS_VALUES.indexOf(inp.status) >= 0 ? inp.status : 'waiting';
      var reason = typeof inp.reason === 'string' ? inp.reason : '';
      var s = draw.prep(canvas);
      if (!s || !s.c) return { ok: false, reason: 'canvas-unavailable' };
      var c = s.c;
      var W = s.W;
      var H = s.H;
      c.globalAlpha = 1;
      c.clearRect(0, 0, W, H);
      if (W < MIN_W || H < MIN_H) {
        put(c, 'Meter', W / 2, H / 2, draw.font(11, 600), T.muted, 'center', 'middle');
        return { ok: true, status: status, reason: 'too-small' };
      }
      c.fillStyle = T.glass;
      c.fillRect(0, 0, W, H);
      var snap = inp.snapshot;
      if (status !== 'available') {
        var msg = statusOnly(c, W, H, T, status, reason);
        name(canvas, 'Meter ' + status + '; ' + msg);
        return { ok: true, status: status, reason: reason, message: msg };
      }
      if (!validSnapshot(snap)) {
        put(c, 'No signal', W / 2, H / 2 + 8, draw.font(12), T.muted, 'center', 'middle');
        name(canvas, 'Meter ' + status + '; No signal');
        return { ok: true, status: status, reason: 'invalid-snapshot', message: 'No signal' };
      }
      var now = finite(o.nowSeconds) ? o.nowSeconds : clock();
      pres.update(snap, now);
      return paintMeter(canvas, c, W, H, T, snap, o, status);
    }

    function paintMeter(canvas, c, W, H, T, snap, o, status) {
      var st = snap.settings;
      var n = snap.labels.length;
      var floor = finite(st.scaleFloor) && st.scaleFloor < 0 ? st.scaleFloor : -60;
      var reference = finite(st.reference) ? st.reference : 0;
      var orientation = orientationOf(st, W, H);
      var vertical = orientation === 'Vertical';
      var layout = o.layout || {};
      var perm = channelOrder(Array.isArray(layout.roles) && layout.roles.length === n ? layout.roles : snap.labels, layout.layoutKey, layout.mode);
      var inset = o.viewport && finite(o.viewport.bottom) ? Math.max(0, o.viewport.bottom) : 0;

      var header = headerBand(draw, c);
      var footer = footerOf(draw, c);
      var ticks = ticksFor(floor, reference, st.logMultipleTicks === true);
      var tickLabels = ticks.map(function (t) { return dbrLabel(t, reference); });
      var gutter = guttersOf(draw, c, tickLabels);
      var mode = readoutMode(st);
      var values = [];
      for (var i = 0; i < n; i++) values.push(readoutText(snap, i, mode));
      var slots = minSlots(draw, c, snap.labels, mode === 'Off' ? [] : values, st.overCounter === 'On');

      var plot;
      if (vertical) {
        var bottomV = H - footer.vertical - inset;
        plot = { x: gutter.vertical, y: header, w: W - 8 - gutter.vertical, h: Math.max(20, bottomV - header) };
      } else {
        var bottomH = H - footer.horizontal - inset;
        plot = { x: gutter.horizontal, y: header, w: W - 2 * gutter.horizontal, h: Math.max(20, bottomH - header) };
      }
      var track = vertical ? plot.w : plot.h;
      var plan = visiblePlan(n, track, vertical ? slots.vertical : slots.horizontal);
      var offset = clamp(Math.floor(finite(o.scrollOffset) ? o.scrollOffset : 0), 0, n - plan.visible);
      var footprint = plan.slot * (SPACING[st.barSpacing] || SPACING.Normal);
      var thick = vertical ? Math.max(6, footprint * 0.28) : Math.max(6, Math.min(24, footprint * 0.3, plan.slot - ROW_LABEL_PX - 2));

      var axis = paintAxis(c, T, plot, vertical, ticks, tickLabels, floor, reference);
      put(c, snap.readoutLabel || 'dBFS', 6, 16, draw.mono(11), T.muted);
      var unitW = c.measureText(snap.readoutLabel || 'dBFS').width;
      var badge = typeof snap.badge === 'string' && snap.badge !== snap.readoutLabel ? snap.badge : '';
      if (badge) {
        c.font = draw.mono(11, 700);
        badge = shorten(c, badge, Math.max(28, W - unitW - 30));
        put(c, badge, W - 6, 16, draw.mono(11, 700), T.muted, 'right');
      }
      if (plan.overflow > 0) put(c, '+' + plan.overflow + ' more', W - 8, 31, draw.mono(11, 600), T.warn, 'right');

      var shown = [];
      var channels = [];
      for (var k = 0; k < plan.visible; k++) {
        var ch = perm[offset + k];
        shown.push(snap.labels[ch]);
        channels.push(paintChannel(c, T, snap, ch, k, plan, plot, vertical, footprint, thick, floor, footer, slots, values[ch], mode));
      }
      var allLabels = perm.map(function (p) { return snap.labels[p]; });
      var label = 'Meter ' + status + '; ' + plan.visible + ' of ' + n + ' channels visible' +
        (plan.overflow > 0 ? '; ' + plan.overflow + ' more channels available' : '') +
        '. Visible: ' + shown.join(', ') + '. All channels: ' + allLabels.join(', ') + '.';
      name(canvas, label);
      return {
        ok: true, status: status, orientation: orientation, permutation: perm.slice(), visible: plan.visible,
        overflow: plan.overflow, offset: offset, footprint: footprint, barThickness: thick, ticks: ticks,
        badge: badge, channels: channels, axis: axis, footer: vertical ? footer.vertical : footer.horizontal,
        plot: plot, accessibleName: label
      };
    }

    function readoutText(snap, ch, mode) {
      if (mode === 'Off') return '';
      if (!available(snap, ch)) return 'N/A';
      var visible = mode === 'RMS' ? pres.rms[ch] : pres.peak[ch];
      return fmtDb(readoutValueDb(snap, ch, visible));
    }

    function paintAxis(c, T, plot, vertical, ticks, labels, floor, reference) {
      c.fillStyle = T.line;
      var pos = function (db) {
        var f = dbToFrac(db, floor);
        return vertical ? plot.y + plot.h - f * plot.h : plot.x + f * plot.w;
      };
      ticks.forEach(function (t) {
        var p = Math.round(pos(t));
        if (vertical) c.fillRect(plot.x, p, plot.w, 1);
        else c.fillRect(p, plot.y, 1, plot.h);
      });
      c.font = draw.mono(AXIS_PX);
      var inkH = textHeightOf(draw, c, AXIS_PX);
      var half = Math.max(6, inkH / 2);
      // The floor and 0 first, then the reference, then the rest in order.
      var order = [ticks.length - 1, 0];
      var refIndex = ticks.indexOf(clamp(reference, floor, 0));
      if (order.indexOf(refIndex) < 0) order.push(refIndex);
      var kept = [];
      var dropped = [];
      var candidates = order.concat(ticks.map(function (t, i) { return i; }).filter(function (i) { return order.indexOf(i) < 0; }));
      candidates.forEach(function (i) {
        var p = pos(ticks[i]);
        var w = c.measureText(labels[i]).width;
        var box;
        var align = 'center';
        var x = p;
        if (vertical) {
          box = [p - half, p + half];
        } else {
          if (i === ticks.length - 1) { align = 'left'; box = [p, p + w]; }
          else if (i === 0) { align = 'right'; box = [p - w, p]; }
          else box = [p - w / 2, p + w / 2];
        }
        var clash = kept.some(function (b) { return box[0] < b[1] + (vertical ? 0 : 3) && b[0] < box[1] + (vertical ? 0 : 3); });
        if (clash) {
          dropped.push(labels[i]);
          return;
        }
        kept.push(box);
        if (vertical) put(c, labels[i], plot.x - 6, p, draw.mono(AXIS_PX), T.muted, 'right', 'middle');
        else put(c, labels[i], x, plot.y + plot.h + 3, draw.mono(AXIS_PX), T.muted, align, 'top');
      });
      var range = -floor;
      var need = 0;
      for (var j = 1; j < ticks.length; j++) {
        var gapDb = ticks[j - 1] - ticks[j];
        var size = vertical ? 2 * half : (c.measureText(labels[j - 1]).width + c.measureText(labels[j]).width) / 2 + 3;
        if (gapDb > 0) need = Math.max(need, (size * range) / gapDb);
      }
      return { dropped: dropped, minPlotPx: Math.ceil(need) };
    }

    function paintChannel(c, T, snap, ch, k, plan, plot, vertical, footprint, thick, floor, footer, slots, readout, mode) {
      var st = snap.settings;
      var ok = available(snap, ch);
      var len = vertical ? plot.h : plot.w;
      var slotStart = (vertical ? plot.x : plot.y) + k * plan.slot;
      // Horizontal rows carry their label above the bar.
      var centre = vertical ? slotStart + plan.slot / 2 : slotStart + ROW_LABEL_PX + (plan.slot - ROW_LABEL_PX) / 2;
      var peakDb = linDb(pres.peak[ch]);
      var rmsDb = linDb(pres.rms[ch]);
      var peakFrac = dbToFrac(peakDb, floor);
      var rmsFrac = dbToFrac(rmsDb, floor);
      // A bar along the level axis from the floor to `frac`, `w` thick, centred on the slot.
      function bar(from, to, w) {
        var a = from * len;
        var b = to * len;
        if (vertical) c.fillRect(centre - w / 2, plot.y + plot.h - b, w, b - a);
        else c.fillRect(plot.x + a, centre - w / 2, b - a, w);
      }
      function across(frac, w) {
        var p = frac * len;
        if (vertical) c.fillRect(centre - thick / 2 - 1, plot.y + plot.h - p - w / 2, thick + 2, w);
        else c.fillRect(plot.x + p - w / 2, centre - thick / 2 - 1, w, thick + 2);
      }
      function grid() {
        c.globalAlpha = 0.5;
        c.fillStyle = T.line;
        for (var q = 1; q <= 3; q++) {
          var p = (q / 4) * len;
          if (vertical) c.fillRect(slotStart, Math.round(plot.y + plot.h - p), plan.slot, 1);
          else c.fillRect(Math.round(plot.x + p), slotStart, 1, plan.slot);
        }
        c.globalAlpha = 1;
      }
      var levelAt = function (frac) { return floor + frac * -floor; };
      if (st.gridlines === 'Behind') grid();
      var colour = ok ? zoneColourFor(peakDb, st, T) : draw.alpha(T.muted, 0.4);
      if (st.segments === 'LED') {
        var lit = Math.round(peakFrac * LED_SEGMENTS);
        for (var g = 0; g < LED_SEGMENTS; g++) {
          var f0 = g / LED_SEGMENTS;
          var f1 = (g + 1) / LED_SEGMENTS;
          c.fillStyle = g < lit && ok ? zoneColourFor(levelAt((f0 + f1) / 2), st, T) : draw.alpha(T.muted, 0.15);
          bar(f0 + 1 / len, f1 - 1 / len, thick);
        }
      } else if (peakFrac > 0) {
        c.fillStyle = colour;
        bar(0, peakFrac, thick);
        if (ok && peakFrac * len > 2) {
          for (var z = 0; z < ZONE_STEPS; z++) {
            var s0 = z / ZONE_STEPS;
            if (s0 >= peakFrac) break;
            c.fillStyle = zoneColourFor(levelAt(s0 + 0.5 / ZONE_STEPS), st, T);
            bar(s0, Math.min(peakFrac, (z + 1) / ZONE_STEPS), thick);
          }
        }
      }
      if (st.showRms !== false && ok && rmsFrac > 0) {
        c.globalAlpha = 0.85;
        c.fillStyle = paletteHex(st.rmsColour, T.muted);
        bar(0, rmsFrac, Math.max(3, thick / 3));
        c.globalAlpha = 1;
      }
      var holdDb = linDb(pres.hold[ch]);
      if (pres.hold[ch] > 0) {
        c.fillStyle = T.ink;
        across(dbToFrac(holdDb, floor), 2);
      }
      if (pres.marker[ch] > 0) {
        c.fillStyle = T.accent;
        across(dbToFrac(linDb(pres.marker[ch]), floor), 1.5);
      }
      var lit2 = ok && (snap.clipLed && snap.clipLed[ch] === true || (isTruePeakType(st) && finite(snap.truePeak[ch]) && snap.truePeak[ch] >= 0));
      c.fillStyle = lit2 ? T.fail : draw.alpha(T.muted, ok ? 0.3 : 0.15);
      if (vertical) c.fillRect(centre - thick / 2, plot.y - 6, thick, 4);
      else c.fillRect(plot.x + plot.w + 2, centre - thick / 2, 5, thick);
      var counter = st.overCounter === 'On' && Array.isArray(snap.events) ? String(snap.events[ch] || 0) : null;
      var labelText = snap.labels[ch] + (ok ? '' : ' (N/A)');
      c.font = draw.mono(11, 700);
      if (vertical) {
        var ly = plot.y + plot.h + footer.offset;
        put(c, shorten(c, labelText, plan.slot - 4), centre, ly, draw.mono(11, 700), ok ? T.ink : T.muted, 'center');
        if (mode !== 'Off') put(c, readout, centre, ly + footer.gap, draw.mono(11), T.ink, 'center');
        if (counter !== null) put(c, counter, centre, ly + 2 * footer.gap, draw.mono(11), T.warn, 'center');
      } else {
        var rowTop = slotStart + ROW_LABEL_PX - 2;
        var text = labelText + (counter !== null ? ' \u00b7 ' + counter : '');
        var room = len - (mode === 'Off' ? 0 : slots.readW) - 12;
        put(c, shorten(c, text, room), plot.x, rowTop, draw.mono(11, 700), ok ? T.ink : T.muted, 'left');
        if (mode !== 'Off') put(c, readout, plot.x + plot.w, rowTop, draw.mono(11), T.ink, 'right');
      }
      if (st.gridlines === 'Across') grid();
      return { index: ch, label: snap.labels[ch], peakDb: peakDb, rmsDb: rmsDb, holdDb: holdDb, readout: readout, colour: colour, clip: lit2 };
    }

    function name(canvas, text) {
      if (canvas && typeof canvas.setAttribute === 'function' && canvas.getAttribute('aria-label') !== text) canvas.setAttribute('aria-label', text);
    }

    return {
      render: render,
      reset: function () { pres.clear(); },
      dispose: function () {
        disposed = true;
        pres.clear();
      }
    };
  }

  function clock() {
    var p = scope.performance;
    return (p && typeof p.now === 'function' ? p.now() : Date.now()) / 1000;
  }

  (function publish() {
    var api = Object.freeze({
      create: create,
      minimumGeometry: minimumGeometry,
      dbToFrac: dbToFrac,
      dbrLabel: dbrLabel,
      fmtDb: fmtDb,
      ticksFor: ticksFor,
      zoneColourFor: zoneColourFor,
      featherBetween: featherBetween,
      mixHex: mixHex,
      ppmValueDb: ppmValueDb,
      rmsValueDb: rmsValueDb,
      readoutValueDb: readoutValueDb,
      channelOrder: channelOrder,
      visiblePlan: visiblePlan,
      validSnapshot: validSnapshot,
      shorten: shorten,
      wrap: wrap,
      REQUIRED_TOKENS: REQUIRED_TOKENS,
      PALETTE_16_HEX: PALETTE_16_HEX,
      STATUS_VALUES: STATUS_VALUES
    });
    scope.KirvoMeterViewRenderer = api;
    if (typeof module !== 'undefined' && module.exports) module.exports = api;
  })();
})(typeof window !== 'undefined' ? window : globalThis);
