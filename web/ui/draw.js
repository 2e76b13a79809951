/*
 * KM.draw: the canvas foundation shared by every renderer of the page. Number and loudness
 * formats, the loudness and level scales, zone and verdict colours, the colour-intensity factor,
 * font strings inside a typography scope, and the canvas set-up that resizes a backing store only
 * when its size changed. The loudness renderers extend `KM.draw` from later scripts.
 *
 * Renderers are stateless functions of a canvas, the live state `L` (KM.live) and the theme `T`
 * (KM.theme.T); every colour comes from `T`. The number helpers are DOM-free (node tests load
 * them). Texts use the minus sign U+2212 and "—" for a missing value.
 */
(function kmDrawModule(scope) {
  'use strict';

  var KM = (scope.KM = scope.KM || {});
  var MINUS = '\u2212';
  var NONE = '\u2014';
  var FLOOR_DB = -150;
  var DEFAULT_INTENSITY = 1.25;
  var LRA_SETTLE_S = 60;
  var FACE_UI = 'ui-rounded, "SF Pro Rounded", system-ui, -apple-system, "Helvetica Neue", Arial, sans-serif';
  var FACE_DISPLAY = '"KIRVO Display", ui-rounded, "SF Pro Rounded", system-ui, sans-serif';
  var FACE_MONO = 'ui-monospace, "SF Mono", Menlo, "DejaVu Sans Mono", monospace';
  // Loudness scales around the target: span below and above, minor and major steps (LU).
  var SCALES = Object.freeze({
    9: Object.freeze({ below: 18, above: 9, minor: 3, major: 6 }),
    18: Object.freeze({ below: 36, above: 18, minor: 6, major: 12 })
  });

  function clamp(v, lo, hi) {
    return v < lo ? lo : v > hi ? hi : v;
  }

  /** Finite and above the −150 floor. */
  function fin(v) {
    return typeof v === 'number' && Number.isFinite(v) && v > FLOOR_DB;
  }

  /** |v| with d decimals; with one decimal an exact .25 fraction rounds down, as printf does. */
  function magnitude(a, d) {
    if (d === 1 && a - Math.floor(a) === 0.25) return (Math.floor(a) + 0.2).toFixed(1);
    return a.toFixed(d);
  }

  /**
   * A number with d decimals (1 by default) and the minus sign, or "—" unless `fin(v)`. A value
   * that rounds to zero has no sign: "0.0", never "−0.0".
   */
  function num(v, d) {
    var dec = d === undefined ? 1 : d;
    if (!fin(v)) return NONE;
    var text = magnitude(Math.abs(v), dec);
    return v < 0 && Number(text) !== 0 ? MINUS + text : text;
  }

  /**
   * A loudness value: absolute LUFS, or with `L.view.units` "rel" signed LU to the target (−0
   * counts as negative; with d other than 1 a value below half the last place prints 0, unsigned).
   */
  function loud(v, L, d) {
    var dec = d === undefined ? 1 : d;
    if (!fin(v)) return NONE;
    var rel = L && L.view && L.view.units === 'rel' && L.target && typeof L.target.lufs === 'number';
    if (!rel) return num(v, dec);
    var r = v - L.target.lufs;
    var a = Math.abs(r);
    if (dec !== 1 && a < 0.5 * Math.pow(10, -dec)) return (0).toFixed(dec);
    var negative = r < 0 || Object.is(r, -0);
    return (negative ? MINUS : '+') + magnitude(a, dec);
  }

  /** Seconds left before the loudness range settles, or null when it is settled or invalid. */
  function lraSettlingSeconds(value, seconds, settled) {
    if (!fin(value) || settled || !(seconds >= 0) || seconds >= LRA_SETTLE_S) return null;
    return Math.ceil(LRA_SETTLE_S - seconds);
  }

  /** The loudness scale around the target: {lo, hi, minor, major, target}. */
  function loudRange(L) {
    var s = SCALES[L && L.view && String(L.view.scale) === '18' ? 18 : 9];
    var t = L && L.target && typeof L.target.lufs === 'number' && Number.isFinite(L.target.lufs) ? L.target.lufs : -23;
    return { lo: t - s.below, hi: t + s.above, minor: s.minor, major: s.major, target: t };
  }

  /** Position 0..1 of a level in dB: −20..0 the upper half, −40..−20 and −60..−40 a quarter each. */
  function meterPos(db) {
    if (typeof db !== 'number' || !Number.isFinite(db)) return 0;
    var v = clamp(db, -60, 0);
    if (v >= -20) return 0.5 + 0.5 * (v + 20) / 20;
    if (v >= -40) return 0.25 + 0.25 * (v + 40) / 20;
    return 0.25 * (v + 60) / 20;
  }

  function zone(T, v, hot, over) {
    if (v >= over) return T['meter-over'];
    if (v >= hot) return T['meter-hot'];
    return T['meter-ok'];
  }

  function tolerance(L) {
    var tol = L && L.target ? L.target.tol : null;
    return typeof tol === 'number' && tol > 0 ? tol : 1;
  }

  /** "pass", "warn" or "fail" of a loudness against the target window. */
  function verdictState(L, v) {
    var t = L && L.target ? L.target.lufs : NaN;
    var d = Math.abs(v - t);
    var tol = tolerance(L);
    if (!(d <= tol + 2)) return 'fail';
    return d <= tol ? 'pass' : 'warn';
  }

  function verdict(L, T, v) {
    return T[verdictState(L, v)];
  }

  /** Multiplier of the loudness accents: the default intensity gives 1. */
  function intensityFactor(L) {
    var v = L && typeof L.loudnessIntensity === 'number' && Number.isFinite(L.loudnessIntensity) ? L.loudnessIntensity : DEFAULT_INTENSITY;
    return clamp(v, 0.5, 2) / DEFAULT_INTENSITY;
  }

  // ---- typography scope --------------------------------------------------------------------------

  var typo = null;
  var fontEpoch = 0;

  // The style sheet's `--ki-window-scale` (type grows with very large windows), read once per size.
  var windowScale = null;
  if (typeof scope.addEventListener === 'function') scope.addEventListener('resize', function () { windowScale = null; });

  function readWindowScale() {
    var doc = scope.document;
    if (!doc || !doc.documentElement || typeof scope.getComputedStyle !== 'function') return 1;
    var v = parseFloat(scope.getComputedStyle(doc.documentElement).getPropertyValue('--ki-window-scale'));
    return v > 0 ? v : 1;
  }

  function typeScale() {
    if (windowScale === null) windowScale = readWindowScale();
    return (typo && typo.labels > 0 ? typo.labels : 1) * windowScale;
  }

  /** Runs fn with the typography {labels, titles}; nested scopes restore the outer one. */
  function withTypography(effective, fn) {
    var outer = typo;
    typo = { labels: effective && effective.labels > 0 ? effective.labels : 1, titles: effective && effective.titles > 0 ? effective.titles : 1 };
    try {
      return fn();
    } finally {
      typo = outer;
    }
  }

  function typographyActive() {
    return typo ? { labels: typo.labels, titles: typo.titles } : null;
  }

  function px(size) {
    return Math.round(size * typeScale() * 100) / 100 + 'px ';
  }

  function font(size, weight) {
    return (weight === undefined ? 500 : weight) + ' ' + px(size) + FACE_UI;
  }

  function mono(size, weight) {
    return (weight === undefined ? 500 : weight) + ' ' + px(size) + FACE_MONO;
  }

  function display(size) {
    return '400 ' + px(size) + FACE_DISPLAY;
  }

  /** Measured width of a text with the context's font, 6 px a character without a context. */
  function textWidth(c, text) {
    return c && typeof c.measureText === 'function' ? c.measureText(text).width : 6 * String(text).length;
  }

  /** px × the label scale, or the measured ink height of "Mg" when that is larger. */
  function textHeight(c, size) {
    var h = size * typeScale();
    if (c && typeof c.measureText === 'function') {
      var m = c.measureText('Mg');
      var ink = (m.actualBoundingBoxAscent || 0) + (m.actualBoundingBoxDescent || 0);
      if (ink > h) h = ink;
    }
    return h;
  }

  // ---- canvas ------------------------------------------------------------------------------------

  /**
   * Sizes the backing store to the laid-out size × the device pixel ratio (reassigned only on a
   * change, since that clears it) and sets the transform to CSS pixels.
   * @returns {{c: CanvasRenderingContext2D, W: number, H: number, dpr: number, resized: boolean}|null}
   */
  function setup(canvas) {
    if (!canvas || typeof canvas.getContext !== 'function') return null;
    var dpr = scope.devicePixelRatio > 0 ? scope.devicePixelRatio : 1;
    var W = canvas.clientWidth;
    var H = canvas.clientHeight;
    var bw = Math.max(1, Math.round(W * dpr));
    var bh = Math.max(1, Math.round(H * dpr));
    var resized = false;
    if (canvas.width !== bw || canvas.height !== bh) {
      canvas.width = bw;
      canvas.height = bh;
      resized = true;
    }
    var c = canvas.getContext('2d');
    c.setTransform(dpr, 0, 0, dpr, 0, 0);
    return { c: c, W: W, H: H, dpr: dpr, resized: resized };
  }

  /** The longest prefix (by bisection) whose text plus "…" fits `width`; "" when one character does not. */
  function shorten(c, text, width) {
    if (c.measureText(text).width <= width) return text;
    var lo = 0;
    var hi = text.length;
    while (lo < hi) {
      var mid = Math.ceil((lo + hi) / 2);
      if (c.measureText(text.slice(0, mid) + '\u2026').width <= width) lo = mid;
      else hi = mid - 1;
    }
    return lo === 0 ? '' : text.slice(0, lo) + '\u2026';
  }

  KM.draw = Object.assign(KM.draw || {}, {
    MINUS: MINUS,
    NONE: NONE,
    clamp: clamp,
    shorten: shorten,
    fin: fin,
    num: num,
    loud: loud,
    lraSettlingSeconds: lraSettlingSeconds,
    loudRange: loudRange,
    meterPos: meterPos,
    zone: zone,
    verdict: verdict,
    verdictState: verdictState,
    tolerance: tolerance,
    intensityFactor: intensityFactor,
    withTypography: withTypography,
    typographyActive: typographyActive,
    typeScale: typeScale,
    bumpFontEpoch: function () { fontEpoch += 1; return fontEpoch; },
    get typographyEpoch() { return fontEpoch; },
    font: font,
    mono: mono,
    textWidth: textWidth,
    textHeight: textHeight,
    display: display,
    setup: setup,
    alpha: function (colour, a) { return KM.theme ? KM.theme.alpha(colour, a) : colour; }
  });
})(typeof window !== 'undefined' ? window : globalThis);
