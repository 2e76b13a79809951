/*
 * KirvoMeterViewScale: the pure arithmetic of the peak meter picture, shared by its renderer
 * (ui/meter-view-renderer.js): the dBFS scale and its ticks, readout and tick texts, zone colours
 * with feathered boundaries, the snapshot values a bar shows, the channel display order, how many
 * channel slots fit, and the text measurements of the layout. No state but a one-entry cache of
 * the last channel order.
 *
 * Levels are dBFS; fractions run 0 at the scale floor to 1 at 0 dBFS. Classic script; sets
 * `KirvoMeterViewScale` and, where `module` exists, exports it. Needs `KirvoPalette16`; uses
 * `KirvoLayouts` when it is loaded.
 */
(function kirvoMeterViewScaleModule(scope) {
  'use strict';

  var Palette = scope.KirvoPalette16;
  if (!Palette || !Palette.hex) throw new Error('M01 requires the shared 16-colour palette');
  var Draw = scope.KM && scope.KM.draw;
  if (!Draw || typeof Draw.shorten !== 'function') throw new Error('M01 requires ui/draw.js');
  var shorten = Draw.shorten;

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

  var api = Object.freeze({
    MINUS: MINUS,
    ELLIPSIS: ELLIPSIS,
    NONE: NONE,
    MINUS_INF: MINUS_INF,
    MAX_CHANNELS: MAX_CHANNELS,
    MIN_W: MIN_W,
    MIN_H: MIN_H,
    MIN_SLOT_PX: MIN_SLOT_PX,
    SPACING: SPACING,
    LED_SEGMENTS: LED_SEGMENTS,
    ZONE_STEPS: ZONE_STEPS,
    LOG_TICKS: LOG_TICKS,
    REQUIRED_TOKENS: REQUIRED_TOKENS,
    STATUS_VALUES: STATUS_VALUES,
    PALETTE_16_HEX: PALETTE_16_HEX,
    SILENCE_DB: SILENCE_DB,
    LINEAR_FLOOR: LINEAR_FLOOR,
    HOLD_S: HOLD_S,
    STALE_S: STALE_S,
    FALL: FALL,
    SLOW_FALL: SLOW_FALL,
    AXIS_PX: AXIS_PX,
    ROW_LABEL_PX: ROW_LABEL_PX,
    finite: finite,
    clamp: clamp,
    dbToFrac: dbToFrac,
    oneDecimal: oneDecimal,
    signed: signed,
    fmtDb: fmtDb,
    dbrLabel: dbrLabel,
    ticksFor: ticksFor,
    validColour: validColour,
    parseColour: parseColour,
    hex2: hex2,
    mixHex: mixHex,
    featherBetween: featherBetween,
    paletteHex: paletteHex,
    zonesOf: zonesOf,
    zoneColourFor: zoneColourFor,
    isTruePeakType: isTruePeakType,
    ppmValueDb: ppmValueDb,
    rmsValueDb: rmsValueDb,
    toDb32: toDb32,
    readoutValueDb: readoutValueDb,
    arrayOf: arrayOf,
    validSnapshot: validSnapshot,
    available: available,
    natural: natural,
    isPermutation: isPermutation,
    channelOrder: channelOrder,
    visiblePlan: visiblePlan,
    textHeightOf: textHeightOf,
    widest: widest,
    headerBand: headerBand,
    footerOf: footerOf,
    guttersOf: guttersOf,
    readoutMode: readoutMode,
    minSlots: minSlots,
    orientationOf: orientationOf,
    tickLabelsOf: tickLabelsOf,
    minimumGeometry: minimumGeometry,
    shorten: shorten,
    wrap: wrap,
    put: put,
    tokenProblems: tokenProblems,
    statusMessage: statusMessage
  });
  scope.KirvoMeterViewScale = api;
  if (typeof module !== 'undefined' && module.exports) module.exports = api;
})(typeof window !== 'undefined' ? window : globalThis);
