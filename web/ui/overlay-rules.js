/*
 * KirvoOverlayRules: the pure rules every layer of the overlay utilities renderer shares — its
 * switch, its rectangle on the frame, its opacity, its colour (CSS grammar, theme token and the
 * canvas's own acceptance) and the text layout that one measurement feeds to both the fit test
 * and the painting. No state; the only context use is measuring text and probing colours.
 *
 * Classic script; sets `KirvoOverlayRules` and, where `module` exists, exports it.
 */
(function kirvoOverlayRulesModule(scope) {
  'use strict';

  var Formats = scope.KirvoOverlayFormats || (typeof require === 'function' ? require('./overlay-formats.js') : null);

  // Text block metrics: line height and fallback size, anti-aliasing allowance, fit slack (px).
  var TEXT = Object.freeze({ lineHeight: 1.25, defaultFontPx: 16, antiAliasPx: 2, fitSlackPx: 0.5 });
  // A canvas keeps its previous fill style for a colour it cannot parse; two probes tell a
  // refusal from a colour equal to the first probe.
  var PROBES = ['#010203', '#040506'];

  function isFiniteNumber(v) {
    return typeof v === 'number' && isFinite(v);
  }

  function clamp(v, lo, hi) {
    return v < lo ? lo : v > hi ? hi : v;
  }

  function isObject(v) {
    return v !== null && typeof v === 'object';
  }

  function own(o, k) {
    return isObject(o) && Object.prototype.hasOwnProperty.call(o, k);
  }

  // ---- pure rules ----------------------------------------------------------------------------

  /** On when `enabled` is true; without it `showInExternalFrame`, else `power`. */
  function enabledOf(layer) {
    if (!isObject(layer)) return false;
    if (own(layer, 'enabled')) return layer.enabled === true;
    if (own(layer, 'showInExternalFrame')) return layer.showInExternalFrame === true;
    return layer.power === true;
  }

  /**
   * The logical rectangle (fraction × frame) and its part inside the frame.
   * @returns {{ok: true, rect, visible: object|null, clipped: boolean}|{ok: false, reason: string}}
   */
  function normalizeRect(r, size) {
    var f = r === undefined || r === null ? {} : r;
    if (!isObject(f) || Array.isArray(f)) return { ok: false, reason: 'rect-invalid' };
    var v = {
      x: own(f, 'x') ? f.x : 0, y: own(f, 'y') ? f.y : 0, w: own(f, 'w') ? f.w : 1, h: own(f, 'h') ? f.h : 1
    };
    if (!isFiniteNumber(v.x) || !isFiniteNumber(v.y) || !isFiniteNumber(v.w) || !isFiniteNumber(v.h)) return { ok: false, reason: 'rect-nonfinite' };
    if (v.w <= 0 || v.h <= 0) return { ok: false, reason: 'rect-empty' };
    var rect = { x: v.x * size.width, y: v.y * size.height, w: v.w * size.width, h: v.h * size.height };
    var x0 = Math.max(0, rect.x);
    var y0 = Math.max(0, rect.y);
    var x1 = Math.min(size.width, rect.x + rect.w);
    var y1 = Math.min(size.height, rect.y + rect.h);
    var visible = x1 > x0 && y1 > y0 ? { x: x0, y: y0, w: x1 - x0, h: y1 - y0 } : null;
    var clipped = !visible || visible.w !== rect.w || visible.h !== rect.h;
    return { ok: true, rect: rect, visible: visible, clipped: clipped };
  }

  /** Master × layer opacity, each clamped to 0..1: {ok, value} or a reason. */
  function resolveOpacity(master, layerOpacity) {
    var m = master === undefined ? 1 : master;
    if (!isFiniteNumber(m)) return { ok: false, reason: 'master-opacity-invalid' };
    m = clamp(m, 0, 1);
    if (layerOpacity === undefined) return { ok: true, value: m };
    if (!isFiniteNumber(layerOpacity)) return { ok: false, reason: 'opacity-invalid' };
    return { ok: true, value: m * clamp(layerOpacity, 0, 1) };
  }

  /** True when the canvas takes the colour (an invalid colour leaves the previous style). */
  function canvasAccepts(ctx, color) {
    if (!ctx) return true;
    var before = ctx.fillStyle;
    var refused = PROBES.every(function (probe) {
      ctx.fillStyle = probe;
      var set = ctx.fillStyle;
      ctx.fillStyle = color;
      return ctx.fillStyle === set;
    });
    ctx.fillStyle = before;
    return !refused;
  }

  /**
   * A layer colour: a CSS colour or the name of a theme token (T read now); empty takes the
   * fallback token. The colour goes to the canvas as given.
   * @returns {{ok: true, color: string, token: string|null}|{ok: false, reason: string, token?: string}}
   */
  function resolveColor(value, fallbackToken, T, ctx) {
    var color;
    var token = null;
    var tokens = isObject(T) ? T : {};
    if (value === undefined || value === null || value === '') {
      if (!fallbackToken) return { ok: false, reason: 'color-missing' };
      token = fallbackToken;
      if (!own(tokens, token) || typeof tokens[token] !== 'string' || !tokens[token]) return { ok: false, reason: 'theme-token-missing', token: token };
      color = tokens[token];
      if (!Formats.isCssColor(color)) return { ok: false, reason: 'theme-token-invalid', token: token };
    } else if (typeof value !== 'string') {
      return { ok: false, reason: 'color-invalid' };
    } else if (own(tokens, value) && typeof tokens[value] === 'string' && tokens[value]) {
      token = value;
      color = tokens[value];
      if (!Formats.isCssColor(color)) return { ok: false, reason: 'theme-token-invalid', token: token };
    } else if (Formats.isCssColor(value)) {
      color = value;
    } else {
      return { ok: false, reason: Formats.looksLikeColor(value) ? 'color-invalid' : 'color-unknown-token' };
    }
    if (!canvasAccepts(ctx, color)) return { ok: false, reason: 'color-invalid', token: token };
    return { ok: true, color: color, token: token };
  }

  /** The pixel size of a font text: its first number followed by "px". */
  function fontPx(font) {
    var m = /(\d+(?:\.\d+)?|\.\d+)px/.exec(String(font));
    return m ? Number(m[1]) : TEXT.defaultFontPx;
  }

  function finiteOr(v, d) {
    return isFiniteNumber(v) ? v : d;
  }

  /**
   * Measures a text (lines split at line feeds) once, for both the fit test and the painting.
   * @param {number} outlineWidth 0 without an outline
   */
  function layoutText(ctx, text, font, outlineWidth) {
    ctx.font = font;
    var size = fontPx(font);
    var lines = String(text).split('\n');
    var inkLeft = Infinity;
    var inkRight = -Infinity;
    var ascent = 0;
    var descent = 0;
    lines.forEach(function (line) {
      var m = ctx.measureText(line);
      var adv = finiteOr(m.width, 0);
      inkLeft = Math.min(inkLeft, -finiteOr(m.actualBoundingBoxLeft, 0));
      inkRight = Math.max(inkRight, finiteOr(m.actualBoundingBoxRight, adv));
      if (line) {
        ascent = Math.max(ascent, finiteOr(m.actualBoundingBoxAscent, 0.8 * size));
        descent = Math.max(descent, finiteOr(m.actualBoundingBoxDescent, 0.2 * size));
      }
    });
    var outline = outlineWidth > 0 ? outlineWidth : 0;
    var padding = outline / 2 + TEXT.antiAliasPx;
    var inkHeight = Math.max(size, ascent + descent);
    var lineHeight = TEXT.lineHeight * size;
    return {
      lines: lines, font: font, fontPx: size, inkLeft: inkLeft, inkRight: inkRight, ascent: ascent, descent: descent,
      inkHeight: inkHeight, lineHeight: lineHeight, padding: padding, outlineWidth: outline,
      width: inkRight - inkLeft + 2 * padding, height: (lines.length - 1) * lineHeight + inkHeight + 2 * padding
    };
  }

  /** Where a block of `size` starts in a span: at the start, centred, or ending with the span. */
  function alignedStart(start, span, size, how, middle, end) {
    if (how === middle) return start + (span - size) / 2;
    if (how === end) return start + span - size;
    return start;
  }

  /** Places a laid-out block in a rectangle: block origin, pen x, baselines and the fit test. */
  function placeText(layout, rect, align, valign) {
    var x = alignedStart(rect.x, rect.w, layout.width, align, 'center', 'right');
    var y = alignedStart(rect.y, rect.h, layout.height, valign, 'middle', 'bottom');
    var first = y + layout.padding + layout.ascent;
    return {
      x: x, y: y, penX: x + layout.padding - layout.inkLeft,
      baselines: layout.lines.map(function (_, i) { return first + i * layout.lineHeight; }),
      fits: layout.width <= rect.w + TEXT.fitSlackPx && layout.height <= rect.h + TEXT.fitSlackPx
    };
  }

  var api = Object.freeze({
    TEXT: TEXT,
    isFiniteNumber: isFiniteNumber,
    clamp: clamp,
    isObject: isObject,
    own: own,
    finiteOr: finiteOr,
    enabledOf: enabledOf,
    normalizeRect: normalizeRect,
    resolveOpacity: resolveOpacity,
    canvasAccepts: canvasAccepts,
    resolveColor: resolveColor,
    fontPx: fontPx,
    layoutText: layoutText,
    alignedStart: alignedStart,
    placeText: placeText
  });
  scope.KirvoOverlayRules = api;
  if (typeof module !== 'undefined' && module.exports) module.exports = api;
})(typeof window !== 'undefined' ? window : globalThis);
