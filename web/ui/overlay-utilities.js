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
  var Rules = scope.KirvoOverlayRules || (typeof require === 'function' ? require('./overlay-rules.js') : null);

  var STATUS = Object.freeze({
    rendered: 'rendered', disabled: 'skipped-disabled', invisible: 'skipped-invisible', outside: 'skipped-outside',
    pending: 'pending', invalid: 'invalid', tooSmall: 'layout-too-small'
  });
  var LIMITS = Object.freeze({
    masks: 4, textChars: 4096, lines: 32, fontSizePx: Object.freeze([1, 512]), lineHeight: Rules.TEXT.lineHeight,
    dateFormatChars: Formats.DATE_FORMAT_CHARS, imagePixels: 16777216, imageBytes: 67108864, outlineWidthPx: Object.freeze([0, 512]), fitMinPx: 10,
    defaultFontPx: Rules.TEXT.defaultFontPx, fitSlackPx: Rules.TEXT.fitSlackPx, antiAliasPx: Rules.TEXT.antiAliasPx
  });
  var SCENE_DEPTH = 4;
  var REQUIRE_DRAW = 'KirvoOverlayUtilities: an injected draw helper (ui/draw.js) is required';
  var REQUIRE_THEME = 'KirvoOverlayUtilities: an injected theme ({ T }) is required';

  var isFiniteNumber = Rules.isFiniteNumber;
  var clamp = Rules.clamp;
  var isObject = Rules.isObject;
  var own = Rules.own;
  var enabledOf = Rules.enabledOf;
  var normalizeRect = Rules.normalizeRect;
  var resolveOpacity = Rules.resolveOpacity;
  var resolveColor = Rules.resolveColor;
  var layoutText = Rules.layoutText;
  var placeText = Rules.placeText;
  var alignedStart = Rules.alignedStart;
  var finiteOr = Rules.finiteOr;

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
    fontPx: Rules.fontPx
  });
  scope.KirvoOverlayUtilities = api;
  if (typeof module !== 'undefined' && module.exports) module.exports = api;
})(typeof window !== 'undefined' ? window : globalThis);
