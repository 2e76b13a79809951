/*
 * KirvoOverlayUtilities: the canvas renderer of the overlay's utilities — up to four masks
 * beneath everything, a hook that draws the audio layers, and on top the clock and date, the
 * host timecode and the watermark (text or image).
 *
 * It keeps no state, opens nothing and reads no clock: the caller injects the instant, the host
 * timecode and the decoded image, so any frame can be replayed exactly. Every layer answers a
 * report {layer, status, reason, opacity, rect, visibleRect, clipped, text, measuredMinimum,
 * available, …}; status is one of STATUS. A layer that does not fit paints nothing.
 *
 * Render scene rectangles are fractions of the frame {x, y, w, h}; the frame is {width, height}
 * in CSS pixels (or {W, H}) and the context is already scaled for the device pixel ratio.
 *
 * Classic script; sets `KirvoOverlayUtilities` and, where `module` exists, exports it.
 */
(function kirvoOverlayUtilitiesModule(scope) {
  'use strict';

  var Formats = scope.KirvoOverlayFormats || (typeof require === 'function' ? require('./overlay-formats.js') : null);

  var STATUS = Object.freeze({
    rendered: 'rendered', disabled: 'skipped-disabled', invisible: 'skipped-invisible', outside: 'skipped-outside',
    pending: 'pending', invalid: 'invalid', tooSmall: 'layout-too-small'
  });
  var LIMITS = Object.freeze({
    masks: 4, textChars: 4096, lines: 32, fontSizePx: Object.freeze([1, 512]), lineHeight: 1.25, dateFormatChars: 32,
    imagePixels: 16777216, imageBytes: 67108864, outlineWidthPx: Object.freeze([0, 512]), fitMinPx: 10,
    defaultFontPx: 16, fitSlackPx: 0.5, antiAliasPx: 2
  });
  var PROBES = ['#010203', '#040506'];
  var SCENE_DEPTH = 4;
  var REQUIRE_DRAW = 'KirvoOverlayUtilities: an injected draw helper (ui/draw.js) is required';
  var REQUIRE_THEME = 'KirvoOverlayUtilities: an injected theme ({ T }) is required';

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
    return m ? Number(m[1]) : LIMITS.defaultFontPx;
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
    var padding = outline / 2 + LIMITS.antiAliasPx;
    var inkHeight = Math.max(size, ascent + descent);
    var lineHeight = LIMITS.lineHeight * size;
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
      fits: layout.width <= rect.w + LIMITS.fitSlackPx && layout.height <= rect.h + LIMITS.fitSlackPx
    };
  }

  // ---- reports -------------------------------------------------------------------------------

  function report(name) {
    return {
      layer: name, status: STATUS.invalid, reason: null, opacity: null, rect: null, visibleRect: null, clipped: false,
      text: null, measuredMinimum: null, available: false
    };
  }

  function settle(r, status, reason) {
    r.status = status;
    r.reason = reason;
    return r;
  }

  function emptyFrameReport(size, master) {
    return {
      ok: true, frame: size, masterOpacity: master, order: [], layers: { masks: [] }, rendered: [], pending: [], invalid: [],
      layoutTooSmall: []
    };
  }

  function collect(frame, r) {
    if (r.status === STATUS.rendered) frame.rendered.push(r.layer);
    else if (r.status === STATUS.pending) frame.pending.push({ layer: r.layer, reason: r.reason });
    else if (r.status === STATUS.invalid) frame.invalid.push({ layer: r.layer, reason: r.reason });
    else if (r.status === STATUS.tooSmall) {
      frame.layoutTooSmall.push({
        layer: r.layer, reason: r.reason, measuredMinimum: r.measuredMinimum,
        availableWidth: r.rect ? r.rect.w : null, availableHeight: r.rect ? r.rect.h : null
      });
    }
    if (r.status === STATUS.pending || r.status === STATUS.invalid || r.status === STATUS.tooSmall) frame.ok = false;
  }

  // ---- frame checks --------------------------------------------------------------------------

  function frameSize(frame) {
    if (!isObject(frame)) return null;
    var w = own(frame, 'width') ? frame.width : frame.W;
    var h = own(frame, 'height') ? frame.height : frame.H;
    return isFiniteNumber(w) && isFiniteNumber(h) && w > 0 && h > 0 ? { width: w, height: h } : null;
  }

  function holdsFunction(v, depth) {
    if (typeof v === 'function') return true;
    if (!isObject(v) || depth >= SCENE_DEPTH) return false;
    return Object.keys(v).some(function (k) { return holdsFunction(v[k], depth + 1); });
  }

  /** {size, master} or a frame report refusing the whole frame. */
  function checkFrame(frame, scene) {
    var size = frameSize(frame);
    var reason = !size ? 'frame-invalid' : !isObject(scene) || Array.isArray(scene) ? 'scene-invalid'
      : holdsFunction(scene, 0) ? 'scene-not-serializable' : null;
    var master = reason ? null : own(scene, 'masterOpacity') && scene.masterOpacity !== undefined ? scene.masterOpacity : 1;
    if (!reason && !isFiniteNumber(master)) reason = 'master-opacity-invalid';
    if (!reason) return { size: size, master: clamp(master, 0, 1) };
    var out = emptyFrameReport(size, null);
    out.ok = false;
    out.reason = reason;
    out.invalid.push({ layer: 'frame', reason: reason });
    return { refused: out };
  }

  function clipTo(ctx, size) {
    ctx.beginPath();
    ctx.rect(0, 0, size.width, size.height);
    ctx.clip();
  }

  // ---- the renderer --------------------------------------------------------------------------

  /**
   * @param {{draw: {font: Function, mono: Function}, theme: {T: object}, timecode?: object}} deps
   *   `timecode` is the programme timecode formatter (default the page's KirvoProgrammeTimecode)
   */
  function create(deps) {
    var d = deps || {};
    var draw = d.draw;
    if (!draw || typeof draw.font !== 'function' || typeof draw.mono !== 'function') throw new RangeError(REQUIRE_DRAW);
    var theme = d.theme;
    if (!isObject(theme) || !isObject(theme.T)) throw new RangeError(REQUIRE_THEME);

    function formatter() {
      var f = d.timecode || scope.KirvoProgrammeTimecode;
      return f && typeof f.formatFrames === 'function' ? f : null;
    }

    /** {ok, font} for a layer: size default 16 within 1..512, "mono" or the display face. */
    function fontFor(layer, sizeOverride) {
      var px = sizeOverride !== undefined ? sizeOverride : own(layer, 'fontSize') ? layer.fontSize : LIMITS.defaultFontPx;
      if (!isFiniteNumber(px)) return { ok: false, reason: 'font-size-invalid' };
      if (px < LIMITS.fontSizePx[0] || px > LIMITS.fontSizePx[1]) return { ok: false, reason: 'font-size-out-of-range' };
      if (layer.font === 'mono') return { ok: true, font: draw.mono(px) };
      var weight = isFiniteNumber(layer.weight) ? clamp(Math.round(layer.weight / 100) * 100, 100, 900) : 500;
      return { ok: true, font: draw.font(px, weight) };
    }

    /** The checks shared by the foreground utilities; answers the colour and alpha to paint with. */
    function prologue(name, layer, size, master, ctx, fallbackToken) {
      var r = report(name);
      if (!enabledOf(layer)) return { report: settle(r, STATUS.disabled, 'disabled') };
      var g = normalizeRect(layer.rect, size);
      if (!g.ok) return { report: settle(r, STATUS.invalid, g.reason) };
      r.rect = g.rect;
      r.visibleRect = g.visible;
      r.clipped = g.clipped;
      if (!g.visible) return { report: settle(r, STATUS.outside, 'outside-frame') };
      var c = resolveColor(layer.color, fallbackToken, theme.T, ctx);
      r.colorToken = c.token || null;
      if (!c.ok) return { report: settle(r, STATUS.invalid, c.reason) };
      r.color = c.color;
      var o = resolveOpacity(master, layer.opacity);
      if (!o.ok) return { report: settle(r, STATUS.invalid, o.reason) };
      r.opacity = o.value;
      if (o.value === 0) return { report: settle(r, STATUS.invisible, 'opacity-zero') };
      return { report: r, go: true, color: c.color, rect: g.rect, alpha: o.value };
    }

    function paintText(ctx, layout, place, color, alpha, outline) {
      ctx.save();
      ctx.globalAlpha = alpha;
      ctx.font = layout.font;
      ctx.textAlign = 'left';
      ctx.textBaseline = 'alphabetic';
      if (outline) {
        ctx.lineJoin = 'round';
        ctx.miterLimit = 2;
        ctx.lineWidth = outline.width;
        ctx.strokeStyle = outline.color;
        layout.lines.forEach(function (line, i) { ctx.strokeText(line, place.penX, place.baselines[i]); });
      }
      ctx.fillStyle = color;
      layout.lines.forEach(function (line, i) { ctx.fillText(line, place.penX, place.baselines[i]); });
      ctx.restore();
    }

    /** Lays out, fits and paints a text layer; a block that does not fit is reported, not drawn. */
    function textLayer(ctx, p, layer, text, options) {
      var r = p.report;
      r.text = text;
      var f = fontFor(layer);
      if (!f.ok) return settle(r, STATUS.invalid, f.reason);
      var outlineWidth = options.outline ? options.outline.width : 0;
      var layout = layoutText(ctx, text, f.font, outlineWidth);
      var place = placeText(layout, p.rect, layer.align, layer.valign);
      if (!place.fits && options.fit) {
        var pad2 = 2 * layout.padding;
        var scale = Math.min((p.rect.w - pad2) / (layout.width - pad2), (p.rect.h - pad2) / (layout.height - pad2));
        var px = Math.floor(clamp(layout.fontPx * scale, 0, LIMITS.fontSizePx[1]));
        if (px >= LIMITS.fitMinPx) {
          f = fontFor(layer, px);
          layout = layoutText(ctx, text, f.font, outlineWidth);
          place = placeText(layout, p.rect, layer.align, layer.valign);
        }
      }
      r.font = f.font;
      r.measuredMinimum = { width: layout.width, height: layout.height };
      if (!place.fits) return settle(r, STATUS.tooSmall, 'text-does-not-fit');
      paintText(ctx, layout, place, p.color, p.alpha, options.outline);
      r.available = true;
      return settle(r, STATUS.rendered, null);
    }

    function clockText(layer) {
      var t = layer.time;
      var instant;
      if (isObject(t) && own(t, 'wall')) instant = Formats.wallParts(t.wall);
      else if (isObject(t) && own(t, 'epochMs')) instant = Formats.partsFromEpoch(t.epochMs, own(t, 'timeZone') ? t.timeZone : 'UTC');
      else return { status: STATUS.pending, reason: 'clock-unavailable' };
      if (!instant.ok) return { status: STATUS.invalid, reason: instant.reason };
      var mode = layer.mode === undefined ? 'time' : layer.mode;
      if (['time', 'date', 'both'].indexOf(mode) < 0) return { status: STATUS.invalid, reason: 'clock-mode-invalid', timeZone: instant.timeZone };
      var time = Formats.formatClockTime(instant.parts, layer.hour24 !== false, layer.showSeconds === true);
      var date = mode === 'time' ? null : Formats.formatDate(instant.parts, layer.dateFormat);
      if (date && !date.ok) return { status: STATUS.invalid, reason: date.reason, timeZone: instant.timeZone };
      var text = mode === 'time' ? time : mode === 'date' ? date.text : time + '\n' + date.text;
      return { text: text, timeZone: instant.timeZone };
    }

    function renderClock(ctx, size, master, layer) {
      var p = prologue('clockDate', layer, size, master, ctx, 'ink');
      if (!p.go) return p.report;
      var c = clockText(layer);
      if (c.timeZone) p.report.timeZone = c.timeZone;
      if (!c.text) return settle(p.report, c.status, c.reason);
      return textLayer(ctx, p, layer, c.text, {});
    }

    function timecodeText(layer) {
      if (typeof layer.text === 'string' && layer.text.trim()) return { text: layer.text.trim(), source: 'host-text' };
      if (!isFiniteNumber(layer.frames)) return { status: STATUS.pending, reason: 'timecode-unavailable' };
      var f = formatter();
      if (!f) return { status: STATUS.pending, reason: 'timecode-formatter-unavailable' };
      if (layer.base === undefined || layer.base === null) return { status: STATUS.pending, reason: 'timebase-unavailable' };
      var drop = layer.drop === true;
      if (typeof f.formatFrames(0, layer.base, drop) !== 'string') return { status: STATUS.invalid, reason: 'timebase-invalid' };
      var text = f.formatFrames(layer.frames, layer.base, drop);
      if (typeof text !== 'string') return { status: STATUS.invalid, reason: 'timecode-invalid' };
      return { text: text, source: 'host-frames' };
    }

    function renderTimecode(ctx, size, master, layer) {
      var p = prologue('timecode', layer, size, master, ctx, 'ink');
      if (!p.go) return p.report;
      var t = timecodeText(layer);
      if (!t.text) return settle(p.report, t.status, t.reason);
      p.report.timecodeSource = t.source;
      var text = layer.showFrames === false ? Formats.withoutFrames(t.text) : t.text;
      if (text.length > LIMITS.textChars) return settle(p.report, STATUS.invalid, 'timecode-too-long');
      if (layer.showLabel === true && typeof layer.label === 'string' && layer.label.trim()) {
        p.report.label = layer.label;
        text = layer.label + ' ' + text;
        if (text.length > LIMITS.textChars) return settle(p.report, STATUS.invalid, 'label-too-long');
      }
      return textLayer(ctx, p, layer, text, { fit: layer.fitToRect === true });
    }

    function imageSource(image, hooks) {
      if (!isObject(image)) return null;
      if (image.source) return image.source;
      var assets = hooks && hooks.assets;
      if (!assets || typeof image.assetId !== 'string') return null;
      return typeof assets.get === 'function' ? assets.get(image.assetId) || null : own(assets, image.assetId) ? assets[image.assetId] : null;
    }

    function renderImage(ctx, p, layer, hooks) {
      var r = p.report;
      r.kind = 'image';
      var src = imageSource(layer.image, hooks);
      if (!src) return settle(r, STATUS.pending, 'asset-missing');
      if (src.complete === false) return settle(r, STATUS.pending, 'asset-not-decoded');
      var iw = finiteOr(src.naturalWidth, 0) || finiteOr(src.width, 0);
      var ih = finiteOr(src.naturalHeight, 0) || finiteOr(src.height, 0);
      if (!(iw > 0 && ih > 0)) return settle(r, STATUS.invalid, 'asset-invalid');
      r.assetSize = { width: iw, height: ih };
      if (iw * ih > LIMITS.imagePixels || iw * ih * 4 > LIMITS.imageBytes) return settle(r, STATUS.invalid, 'asset-oversize');
      var s = Math.min(p.rect.w / iw, p.rect.h / ih);
      var dw = iw * s;
      var dh = ih * s;
      if (!(dw > 0 && dh > 0)) return settle(r, STATUS.outside, 'asset-outside-frame');
      var x = alignedStart(p.rect.x, p.rect.w, dw, layer.align, 'center', 'right');
      var y = alignedStart(p.rect.y, p.rect.h, dh, layer.valign, 'middle', 'bottom');
      ctx.save();
      ctx.globalAlpha = p.alpha;
      ctx.drawImage(src, x, y, dw, dh);
      ctx.restore();
      r.drawn = { x: x, y: y, w: dw, h: dh };
      r.available = true;
      return settle(r, STATUS.rendered, null);
    }

    /** The outline to stroke: {width, color} or null, or {reason} when refused. */
    function outlineOf(layer, ctx) {
      var o = layer.outline;
      if (!isObject(o) || o.enabled === false) return null;
      var width = own(o, 'width') ? o.width : 1;
      if (!isFiniteNumber(width) || width < LIMITS.outlineWidthPx[0] || width > LIMITS.outlineWidthPx[1]) return { reason: 'outline-width-invalid' };
      var c = resolveColor(o.color, 'ink', theme.T, ctx);
      return c.ok ? { width: width, color: c.color } : { reason: c.reason };
    }

    function renderWatermark(ctx, size, master, layer, hooks) {
      var p = prologue('watermark', layer, size, master, ctx, 'ink');
      if (!p.go) return p.report;
      if (layer.kind === 'image') return renderImage(ctx, p, layer, hooks);
      var r = p.report;
      r.kind = 'text';
      var text = typeof layer.text === 'string' ? layer.text : '';
      if (!text.trim()) return settle(r, STATUS.invalid, 'text-missing');
      if (text.length > LIMITS.textChars) return settle(r, STATUS.invalid, 'text-too-long');
      if (text.split('\n').length > LIMITS.lines) return settle(r, STATUS.invalid, 'too-many-lines');
      var outline = outlineOf(layer, ctx);
      if (outline && outline.reason) return settle(r, STATUS.invalid, outline.reason);
      r.outline = outline;
      return textLayer(ctx, p, layer, text, { outline: outline });
    }

    function renderMask(ctx, size, master, mask, index) {
      var p = prologue('mask' + index, mask, size, master, ctx, 'recess');
      if (!p.go) return p.report;
      var v = p.report.visibleRect;
      ctx.save();
      ctx.globalAlpha = p.alpha;
      ctx.fillStyle = p.color;
      ctx.fillRect(v.x, v.y, v.w, v.h);
      ctx.restore();
      p.report.available = true;
      return settle(p.report, STATUS.rendered, null);
    }

    /** The masks, clipped to the frame. */
    function renderUnderlay(ctx, frame, scene) {
      var c = checkFrame(frame, scene);
      if (c.refused) return c.refused;
      var out = emptyFrameReport(c.size, c.master);
      var masks = Array.isArray(scene.masks) ? scene.masks : [];
      if (masks.length > LIMITS.masks) {
        out.invalid.push({ layer: 'masks', reason: 'too-many-masks' });
        out.ok = false;
      }
      ctx.save();
      clipTo(ctx, c.size);
      masks.slice(0, LIMITS.masks).forEach(function (m, i) {
        var r = renderMask(ctx, c.size, c.master, m, i);
        out.order.push(r.layer);
        out.layers.masks.push(r);
        collect(out, r);
      });
      ctx.restore();
      return out;
    }

    /** The clock and date, the timecode and the watermark, clipped to the frame. */
    function renderForeground(ctx, frame, scene, hooks) {
      var c = checkFrame(frame, scene);
      if (c.refused) return c.refused;
      var out = emptyFrameReport(c.size, c.master);
      delete out.layers.masks;
      ctx.save();
      clipTo(ctx, c.size);
      [
        ['clockDate', function () { return renderClock(ctx, c.size, c.master, scene.clockDate); }],
        ['timecode', function () { return renderTimecode(ctx, c.size, c.master, scene.timecode); }],
        ['watermark', function () { return renderWatermark(ctx, c.size, c.master, scene.watermark, hooks); }]
      ].forEach(function (row) {
        var r = row[1]();
        out.order.push(row[0]);
        out.layers[row[0]] = r;
        collect(out, r);
      });
      ctx.restore();
      return out;
    }

    /** Masks, then `hooks.drawInstruments(ctx, size)` in its own context state, then the utilities. */
    function render(ctx, frame, scene, hooks) {
      var under = renderUnderlay(ctx, frame, scene);
      if (under.reason) return under;
      var size = under.frame;
      var instrumentsError = null;
      if (hooks && typeof hooks.drawInstruments === 'function') {
        ctx.save();
        try {
          hooks.drawInstruments(ctx, { width: size.width, height: size.height });
        } catch (err) {
          instrumentsError = 'instruments-threw';
        } finally {
          ctx.restore();
        }
      }
      var fore = renderForeground(ctx, frame, scene, hooks);
      var out = under;
      out.order = under.order.concat(['instruments'], fore.order);
      ['clockDate', 'timecode', 'watermark'].forEach(function (k) { out.layers[k] = fore.layers[k]; });
      ['rendered', 'pending', 'invalid', 'layoutTooSmall'].forEach(function (k) { out[k] = out[k].concat(fore[k]); });
      if (instrumentsError) out.invalid.push({ layer: 'instruments', reason: instrumentsError });
      out.ok = under.ok && fore.ok && !instrumentsError;
      return out;
    }

    /** Wipes the whole canvas in device pixels. */
    function clear(ctx, frame) {
      ctx.save();
      ctx.setTransform(1, 0, 0, 1, 0, 0);
      var cv = ctx.canvas;
      var size = frameSize(frame);
      ctx.clearRect(0, 0, cv ? cv.width : size ? size.width : 0, cv ? cv.height : size ? size.height : 0);
      ctx.restore();
    }

    return Object.freeze({
      STATUS: STATUS,
      LIMITS: LIMITS,
      render: render,
      renderUnderlay: renderUnderlay,
      renderForeground: renderForeground,
      clear: clear,
      dispose: function () {},
      normalizeRect: normalizeRect,
      // The instance resolves against the injected theme's current tokens.
      resolveColor: function (value, fallbackToken, ctx) { return resolveColor(value, fallbackToken, theme.T, ctx); },
      resolveOpacity: resolveOpacity,
      layoutText: layoutText,
      placeText: placeText,
      formatDate: Formats.formatDate,
      formatClockTime: Formats.formatClockTime,
      partsFromEpoch: Formats.partsFromEpoch,
      enabledOf: enabledOf
    });
  }

  var api = Object.freeze({
    STATUS: STATUS,
    LIMITS: LIMITS,
    create: create,
    normalizeRect: normalizeRect,
    resolveColor: resolveColor,
    resolveOpacity: resolveOpacity,
    layoutText: layoutText,
    placeText: placeText,
    enabledOf: enabledOf,
    fontPx: fontPx
  });
  scope.KirvoOverlayUtilities = api;
  if (typeof module !== 'undefined' && module.exports) module.exports = api;
})(typeof window !== 'undefined' ? window : globalThis);
