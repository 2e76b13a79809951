/*
 * KirvoOverlayScene: the overlay's scene document (JSON version 1) — its defaults, the
 * normaliser that repairs any input into a clean scene and lists every repair, the fail-closed
 * text form, its web-storage slot, and the render scene handed to the utilities renderer.
 *
 * Problem records are {field, reason}; fields are dotted paths ("clockDate.rect.left",
 * "masks[2].opacity"). `normalizeScene` answers {ok, scene, problems}: ok is false only for an
 * input that is not a plain object ("scene-invalid"). `deserializeScene` refuses any text whose
 * document needed a repair ("scene-not-as-saved"), so a stored scene is used as saved or not at
 * all. The audio-layer block goes as one unit to `KirvoOverlayInstruments.normalizeInstruments`
 * when that module is loaded; without it the block is replaced by eighteen layers that are off
 * ("instruments-module-unavailable" when a block was present).
 *
 * DOM-free classic script; sets `KirvoOverlayScene` and, where `module` exists, exports it.
 */
(function kirvoOverlaySceneModule(scope) {
  'use strict';

  var Board = scope.KirvoBoard || (typeof require === 'function' ? require('../core/board.js') : null);
  var Palettes = scope.KirvoGlobalSignalPalettes || (typeof require === 'function' ? require('./global-signal-palettes.js') : null);

  var SCHEMA_VERSION = 1;
  var STORAGE_KEY = 'kirvo.overlay.scene.v1';
  var COLORS = Object.freeze({ white: '#ffffff', black: '#000000', amber: '#ffb000' });
  var LIMITS = Object.freeze({
    schemaVersion: SCHEMA_VERSION,
    storageKey: STORAGE_KEY,
    textChars: 4096,
    sceneChars: 1048576,
    imageChars: 524288,
    imagePixels: 16777216,
    masks: 4,
    labelChars: 128,
    colorChars: 64,
    dateFormatChars: 32,
    fontSizePx: Object.freeze([1, 512]),
    outlineWidthPx: Object.freeze([0, 512]),
    layerRect: Object.freeze({ left: [0, 98], top: [0, 98], width: [2, 100], height: [2, 100] }),
    windowFrame: Object.freeze({ left: [0, 100], top: [0, 100], width: [5, 100], height: [5, 100] }),
    colors: COLORS
  });
  var RECT_KEYS = ['left', 'top', 'width', 'height'];
  var BUS_FORMATS = Object.freeze({ 8: ['7.1', '5.1.2'], 10: ['5.1.4', '7.1.2'], 12: ['7.1.4'], 14: ['9.1.4', '7.1.6'] });
  var FFT_SIZES = [2048, 4096, 8192, 16384];
  var WINDOWS = ['hann', 'hamming', 'blackman', 'blackman-harris'];
  var ANALYSIS_DEFAULT = Object.freeze({ fftSize: 4096, window: 'blackman-harris' });
  var METERING_CLOCKS = ['tc-lock', 'free-run'];
  var CHANNEL_ORDERS = ['film', 'smpte'];
  var ALIGNS = ['left', 'center', 'right'];
  var VALIGNS = ['top', 'middle', 'bottom'];
  var CLOCK_MODES = ['time', 'date', 'both'];
  var WATERMARK_KINDS = ['text', 'image'];
  var IMAGE_ASSET_ID = 'watermark-image';
  var DATA_URL = /^data:image\/(png|jpg|jpeg);base64,[A-Za-z0-9+/]+={0,2}$/;
  var TOP_LEVEL = ['version', 'masterOpacity', 'typography', 'signalPalette', 'meteringClock', 'channelOrder',
    'busFormats', 'analysis', 'windowFrame', 'clockDate', 'timecode', 'watermark', 'masks', 'instruments'];
  // The eighteen audio layers in drawing order, with the editor's label and a new scene's rectangle.
  var INSTRUMENTS = Object.freeze([
    ['meters', 'Meters'], ['rta', 'RTA'], ['scope', 'Scope'], ['goniometer', 'Goniometer'], ['vu', 'VU'],
    ['correlation', 'Correlation'], ['loudnessBars', 'Loudness bars'], ['loudnessClock', 'Loudness clock'],
    ['orbis', 'Orbis'], ['vectorscope', 'Vectorscope'], ['space', 'SPACE'], ['downmix', 'Downmix'],
    ['verticalScope', 'Vertical Scope'], ['ceiling', 'Ceiling'], ['loudness', 'Loudness', [4, 4, 46, 52]],
    ['spectrogram', 'Spectrogram'], ['timeline', 'Timeline', [4, 4, 52, 46]], ['bridge', 'Bridge', [4, 4, 60, 46]]
  ].map(function (r) {
    var g = r[2] || [4, 4, 28, 34];
    return Object.freeze({ kind: r[0], label: r[1], rect: Object.freeze({ left: g[0], top: g[1], width: g[2], height: g[3] }) });
  }));
  var INSTRUMENT_KINDS = Object.freeze(INSTRUMENTS.map(function (i) { return i.kind; }));
  var STORED_LAYER_RECT = Object.freeze({ left: 0, top: 0, width: 30, height: 30 });

  // ---- helpers -------------------------------------------------------------------------------

  function own(o, k) {
    return Object.prototype.hasOwnProperty.call(o, k);
  }

  function isObject(v) {
    return v !== null && typeof v === 'object' && !Array.isArray(v);
  }

  function isPlainObject(v) {
    if (!isObject(v)) return false;
    var p = Object.getPrototypeOf(v);
    return p === Object.prototype || p === null;
  }

  function isFiniteNumber(v) {
    return typeof v === 'number' && isFinite(v);
  }

  function clamp(v, lo, hi) {
    return v < lo ? lo : v > hi ? hi : v;
  }

  function copy(v) {
    return v === undefined ? undefined : JSON.parse(JSON.stringify(v));
  }

  function rect(l, t, w, h) {
    return { left: l, top: t, width: w, height: h };
  }

  function defaultTypography() {
    return { titles: 1, labels: 1, controls: 1 };
  }

  function instrumentsModule() {
    var m = scope.KirvoOverlayInstruments;
    return m && typeof m.normalizeInstruments === 'function' ? m : null;
  }

  // ---- defaults ------------------------------------------------------------------------------

  function defaultClockDate() {
    return {
      enabled: true, rect: rect(4, 4, 40, 22), mode: 'both', hour24: true, showSeconds: true, dateFormat: 'eu',
      fontSize: 28, font: 'mono', color: 'ink', opacity: 1, align: 'left', valign: 'top'
    };
  }

  function defaultTimecode() {
    return {
      enabled: false, rect: rect(4, 80, 34, 12), showFrames: true, showLabel: false, label: 'TC', fontSize: 24,
      font: 'mono', color: COLORS.amber, opacity: 1, align: 'left', valign: 'top'
    };
  }

  function defaultWatermark() {
    return {
      enabled: true, kind: 'text', text: 'KIRVO', rect: rect(60, 84, 34, 12), fontSize: 24, font: null, color: COLORS.white,
      outline: { enabled: true, width: 2, color: COLORS.black }, opacity: 1, align: 'right', valign: 'bottom'
    };
  }

  function defaultMask() {
    return { enabled: false, rect: rect(0, 0, 100, 100), color: COLORS.black, opacity: 0.4 };
  }

  function layerSlot(kind, r, settings) {
    return {
      enabled: false, rect: { left: r.left, top: r.top, width: r.width, height: r.height }, opacity: 1,
      settings: settings, typography: { followGlobal: true, titles: 1, labels: 1 }
    };
  }

  function moduleDefaults(m, kind) {
    var d = m && typeof m.defaultsFor === 'function' ? m.defaultsFor(kind) : null;
    return isObject(d) ? copy(d) : {};
  }

  /** A new scene's layers: the table's rectangles and the views' default settings. */
  function defaultInstruments() {
    var m = instrumentsModule();
    var out = {};
    INSTRUMENTS.forEach(function (i) { out[i.kind] = layerSlot(i.kind, i.rect, moduleDefaults(m, i.kind)); });
    return out;
  }

  /** The layers of a stored document without a usable block: all off at {0, 0, 30, 30}. */
  function storedInstruments() {
    var m = instrumentsModule();
    var out = {};
    INSTRUMENTS.forEach(function (i) { out[i.kind] = layerSlot(i.kind, STORED_LAYER_RECT, moduleDefaults(m, i.kind)); });
    return out;
  }

  /** A new scene (fresh objects every call). */
  function defaultScene() {
    return {
      version: SCHEMA_VERSION, masterOpacity: 1, typography: defaultTypography(), signalPalette: 'rainbow',
      meteringClock: 'tc-lock', channelOrder: 'film', busFormats: {}, windowFrame: rect(62, 62, 30, 30),
      clockDate: defaultClockDate(), timecode: defaultTimecode(), watermark: defaultWatermark(),
      masks: [defaultMask(), defaultMask(), defaultMask(), defaultMask()], instruments: defaultInstruments()
    };
  }

  // ---- field readers -------------------------------------------------------------------------
  // Each reader gets the stored value (present), the default and a `report(reason)`; it answers
  // the value to keep. A wrong type keeps the default: nothing is coerced.

  function oneOf(list) {
    return function (v, d, report) {
      if (list.indexOf(v) >= 0) return v;
      report();
      return d;
    };
  }

  function bool(v, d, report) {
    if (typeof v === 'boolean') return v;
    report();
    return d;
  }

  function text(max, nonEmpty) {
    return function (v, d, report) {
      if (typeof v === 'string' && v.length <= max && (!nonEmpty || v.length > 0)) return v;
      report();
      return d;
    };
  }

  function bounded(lo, hi) {
    return function (v, d, report) {
      if (!isFiniteNumber(v)) {
        report();
        return d;
      }
      if (v < lo || v > hi) report();
      return clamp(v, lo, hi);
    };
  }

  var fontSize = bounded(LIMITS.fontSizePx[0], LIMITS.fontSizePx[1]);
  var unit = bounded(0, 1);

  function fontFace(v, d, report) {
    if (v === null || v === 'mono') return v;
    report();
    return d;
  }

  /** Reads a rectangle key by key: non-finite keys keep the default, others are clamped. */
  function readRect(v, d, field, bounds, problems) {
    if (!isObject(v)) {
      problems.push({ field: field, reason: 'rect-invalid' });
      return d;
    }
    var out = {};
    RECT_KEYS.forEach(function (k) {
      if (!own(v, k)) {
        out[k] = d[k];
        return;
      }
      if (!isFiniteNumber(v[k])) {
        problems.push({ field: field + '.' + k, reason: 'geometry-nonfinite' });
        out[k] = d[k];
        return;
      }
      var b = bounds[k];
      if (v[k] < b[0] || v[k] > b[1]) problems.push({ field: field + '.' + k, reason: 'geometry-clamped' });
      out[k] = clamp(v[k], b[0], b[1]);
    });
    return out;
  }

  /**
   * Applies the fields of `spec` ([key, reader, reason]) present in `src` onto `dst`. A reader
   * of null means a layer rectangle. Unknown keys are ignored.
   */
  function readFields(src, dst, spec, path, problems) {
    spec.forEach(function (row) {
      var key = row[0];
      if (!own(src, key)) return;
      if (row[1] === null) {
        dst[key] = readRect(src[key], dst[key], path + '.' + key, LIMITS.layerRect, problems);
        return;
      }
      var v = row[1](src[key], dst[key], function () { problems.push({ field: path + '.' + key, reason: row[2] }); });
      // An optional field that is refused stays absent.
      if (v === undefined) delete dst[key];
      else dst[key] = v;
    });
  }

  var COMMON_TEXT_FIELDS = [
    ['fontSize', fontSize, 'font-size-invalid'], ['font', fontFace, 'font-invalid'],
    ['color', text(LIMITS.colorChars), 'color-invalid'], ['opacity', unit, 'opacity-invalid'],
    ['align', oneOf(ALIGNS), 'align-invalid'], ['valign', oneOf(VALIGNS), 'valign-invalid']
  ];
  var CLOCK_FIELDS = [
    ['enabled', bool, 'enabled-invalid'], ['rect', null], ['mode', oneOf(CLOCK_MODES), 'mode-invalid'],
    ['hour24', bool, 'hour24-invalid'], ['showSeconds', bool, 'showSeconds-invalid'],
    ['dateFormat', text(LIMITS.dateFormatChars, true), 'date-format-invalid']
  ].concat(COMMON_TEXT_FIELDS);
  var TIMECODE_FIELDS = [
    ['enabled', bool, 'enabled-invalid'], ['rect', null], ['showFrames', bool, 'showFrames-invalid'],
    ['showLabel', bool, 'showLabel-invalid'], ['label', text(LIMITS.labelChars), 'label-invalid']
  ].concat(COMMON_TEXT_FIELDS, [['fitToRect', bool, 'fitToRect-invalid']]);
  var WATERMARK_FIELDS = [
    ['enabled', bool, 'enabled-invalid'], ['kind', oneOf(WATERMARK_KINDS), 'kind-invalid'],
    ['text', text(LIMITS.textChars), 'text-too-long'], ['rect', null]
  ].concat(COMMON_TEXT_FIELDS);
  var OUTLINE_FIELDS = [
    ['enabled', bool, 'outline-enabled-invalid'], ['width', bounded(LIMITS.outlineWidthPx[0], LIMITS.outlineWidthPx[1]), 'outline-width-invalid'],
    ['color', text(LIMITS.colorChars), 'outline-color-invalid']
  ];
  var MASK_FIELDS = [['enabled', bool, 'enabled-invalid'], ['rect', null], ['color', text(LIMITS.colorChars), 'color-invalid'], ['opacity', unit, 'opacity-invalid']];

  function readUtility(src, d, spec, path, problems) {
    if (!isObject(src)) {
      problems.push({ field: path, reason: 'enabled-invalid' });
      return d;
    }
    readFields(src, d, spec, path, problems);
    return d;
  }

  function readWatermark(src, problems) {
    var w = readUtility(src, defaultWatermark(), WATERMARK_FIELDS, 'watermark', problems);
    if (!isObject(src)) return w;
    if (own(src, 'outline')) {
      if (isObject(src.outline)) readFields(src.outline, w.outline, OUTLINE_FIELDS, 'watermark.outline', problems);
      else problems.push({ field: 'watermark.outline', reason: 'outline-invalid' });
    }
    if (own(src, 'image')) {
      var img = src.image;
      if (!isObject(img) || img.assetId !== IMAGE_ASSET_ID) {
        problems.push({ field: 'watermark.image', reason: 'image-invalid' });
      } else {
        w.image = { assetId: IMAGE_ASSET_ID };
        if (own(img, 'dataUrl')) {
          if (typeof img.dataUrl === 'string' && img.dataUrl.length <= LIMITS.imageChars && DATA_URL.test(img.dataUrl)) w.image.dataUrl = img.dataUrl;
          else problems.push({ field: 'watermark.image.dataUrl', reason: 'image-data-url-invalid' });
        }
      }
    }
    return w;
  }

  function readMasks(src, problems) {
    var masks = [defaultMask(), defaultMask(), defaultMask(), defaultMask()];
    if (!Array.isArray(src)) {
      problems.push({ field: 'masks', reason: 'masks-invalid' });
      return masks;
    }
    if (src.length > LIMITS.masks) problems.push({ field: 'masks', reason: 'too-many-masks' });
    else if (src.length < LIMITS.masks) problems.push({ field: 'masks', reason: 'masks-invalid' });
    for (var i = 0; i < Math.min(src.length, LIMITS.masks); i++) {
      var path = 'masks[' + i + ']';
      if (!isObject(src[i])) problems.push({ field: path, reason: 'mask-invalid' });
      else readFields(src[i], masks[i], MASK_FIELDS, path, problems);
    }
    return masks;
  }

  function readBusFormats(src, problems) {
    var out = {};
    if (!isObject(src)) {
      problems.push({ field: 'busFormats', reason: 'bus-format-invalid' });
      return out;
    }
    Object.keys(src).forEach(function (k) {
      var allowed = own(BUS_FORMATS, k) ? BUS_FORMATS[k] : null;
      if (allowed && allowed.indexOf(src[k]) >= 0) out[k] = src[k];
      else problems.push({ field: 'busFormats.' + k, reason: 'bus-format-invalid' });
    });
    return out;
  }

  function readAnalysis(src, problems) {
    var out = { fftSize: ANALYSIS_DEFAULT.fftSize, window: ANALYSIS_DEFAULT.window };
    var bad = !isObject(src);
    if (!bad && own(src, 'fftSize')) {
      if (FFT_SIZES.indexOf(src.fftSize) >= 0) out.fftSize = src.fftSize;
      else bad = true;
    }
    if (!bad && own(src, 'window')) {
      if (WINDOWS.indexOf(src.window) >= 0) out.window = src.window;
      else bad = true;
    }
    if (bad) problems.push({ field: 'analysis', reason: 'analysis-invalid' });
    return bad ? undefined : out;
  }

  function readTypography(src, problems) {
    try {
      var t = Board.normalizeSharedTypography(src);
      return { titles: t.titles, labels: t.labels, controls: t.controls };
    } catch (err) {
      problems.push({ field: 'typography', reason: 'typography-invalid' });
      return defaultTypography();
    }
  }

  function readInstruments(input, problems) {
    var m = instrumentsModule();
    if (!own(input, 'instruments')) return storedInstruments();
    if (!m) {
      problems.push({ field: 'instruments', reason: 'instruments-module-unavailable' });
      return storedInstruments();
    }
    var found = [];
    var block = m.normalizeInstruments(input.instruments, found);
    found.forEach(function (p) { problems.push(p); });
    return block;
  }

  // ---- normaliser ----------------------------------------------------------------------------

  /**
   * Repairs any input into a clean scene.
   * @param {*} input a stored or edited scene document
   * @returns {{ok: boolean, scene: object, problems: Array<{field: string, reason: string}>}}
   *   ok false only with "scene-invalid" (not a plain object), the scene then being the default
   */
  function normalizeScene(input) {
    var problems = [];
    if (!isObject(input)) return { ok: false, scene: defaultScene(), problems: [{ field: '', reason: 'scene-invalid' }] };
    if (!isPlainObject(input)) problems.push({ field: '', reason: 'prototype-rejected' });
    var s = defaultScene();
    function note(field, reason) {
      return function () { problems.push({ field: field, reason: reason }); };
    }
    if (own(input, 'version') && input.version !== SCHEMA_VERSION) problems.push({ field: 'version', reason: 'version-mismatch' });
    Object.keys(input).forEach(function (k) {
      if (TOP_LEVEL.indexOf(k) < 0) problems.push({ field: k, reason: 'unknown-field-dropped' });
    });
    if (own(input, 'masterOpacity')) s.masterOpacity = unit(input.masterOpacity, 1, note('masterOpacity', 'master-opacity-invalid'));
    if (own(input, 'typography')) s.typography = readTypography(input.typography, problems);
    if (own(input, 'signalPalette')) s.signalPalette = oneOf(Palettes.PALETTE_IDS)(input.signalPalette, s.signalPalette, note('signalPalette', 'signal-palette-invalid'));
    if (own(input, 'meteringClock')) s.meteringClock = oneOf(METERING_CLOCKS)(input.meteringClock, s.meteringClock, note('meteringClock', 'metering-clock-invalid'));
    if (own(input, 'channelOrder')) s.channelOrder = oneOf(CHANNEL_ORDERS)(input.channelOrder, s.channelOrder, note('channelOrder', 'channel-order-invalid'));
    if (own(input, 'busFormats')) s.busFormats = readBusFormats(input.busFormats, problems);
    var analysis = own(input, 'analysis') && input.analysis !== undefined ? readAnalysis(input.analysis, problems) : undefined;
    if (own(input, 'windowFrame')) s.windowFrame = readRect(input.windowFrame, s.windowFrame, 'windowFrame', LIMITS.windowFrame, problems);
    if (own(input, 'clockDate')) s.clockDate = readUtility(input.clockDate, s.clockDate, CLOCK_FIELDS, 'clockDate', problems);
    if (own(input, 'timecode')) s.timecode = readUtility(input.timecode, s.timecode, TIMECODE_FIELDS, 'timecode', problems);
    if (own(input, 'watermark')) s.watermark = readWatermark(input.watermark, problems);
    if (own(input, 'masks')) s.masks = readMasks(input.masks, problems);
    s.instruments = readInstruments(input, problems);
    return { ok: true, scene: ordered(s, analysis), problems: problems };
  }

  /** The scene with its fields in document order (`analysis` after `busFormats` when present). */
  function ordered(s, analysis) {
    var out = {};
    TOP_LEVEL.forEach(function (k) {
      if (k === 'analysis') {
        if (analysis) out.analysis = analysis;
      } else {
        out[k] = s[k];
      }
    });
    return out;
  }

  // ---- text form and storage -----------------------------------------------------------------

  /** {ok: true, text} or {ok: false, reason: "scene-too-large"}; writes the normalised scene. */
  function serializeScene(scene) {
    var text = JSON.stringify(normalizeScene(scene).scene);
    if (text.length > LIMITS.sceneChars) return { ok: false, reason: 'scene-too-large' };
    return { ok: true, text: text };
  }

  /**
   * Reads a stored scene, failing closed. Reasons "scene-empty", "scene-too-large",
   * "scene-not-json", "scene-invalid" and "scene-not-as-saved" (any repair; with `problems`).
   * @returns {{ok: true, scene: object}|{ok: false, reason: string, problems?: Array}}
   */
  function deserializeScene(text) {
    if (typeof text !== 'string' || text.length === 0) return { ok: false, reason: 'scene-empty' };
    if (text.length > LIMITS.sceneChars) return { ok: false, reason: 'scene-too-large' };
    var doc;
    try {
      doc = JSON.parse(text);
    } catch (err) {
      return { ok: false, reason: 'scene-not-json' };
    }
    var n = normalizeScene(doc);
    if (!n.ok) return { ok: false, reason: n.problems[0].reason, problems: n.problems };
    if (n.problems.length) return { ok: false, reason: 'scene-not-as-saved', problems: n.problems };
    return { ok: true, scene: n.scene };
  }

  /**
   * Reads the scene stored under `key` (default STORAGE_KEY). Always answers a scene: on failure
   * the default one with `recovered` true. Reasons "storage-unavailable", "scene-absent" (ok) and
   * those of deserializeScene.
   */
  function loadScene(storage, key) {
    var raw;
    try {
      if (!storage || typeof storage.getItem !== 'function') throw new Error('no storage');
      raw = storage.getItem(key || STORAGE_KEY);
    } catch (err) {
      return { ok: false, scene: defaultScene(), reason: 'storage-unavailable', recovered: true };
    }
    if (raw === null || raw === undefined || raw === '') return { ok: true, scene: defaultScene(), reason: 'scene-absent' };
    var d = deserializeScene(raw);
    if (!d.ok) return { ok: false, scene: defaultScene(), reason: d.reason, problems: d.problems, recovered: true };
    return { ok: true, scene: d.scene, reason: null };
  }

  /** Writes the scene: {ok: true, text} or reasons "storage-unavailable", "scene-too-large", "storage-write-failed". */
  function saveScene(storage, scene, key) {
    if (!storage || typeof storage.setItem !== 'function') return { ok: false, reason: 'storage-unavailable' };
    var s = serializeScene(scene);
    if (!s.ok) return s;
    try {
      storage.setItem(key || STORAGE_KEY, s.text);
    } catch (err) {
      return { ok: false, reason: 'storage-write-failed' };
    }
    return { ok: true, text: s.text };
  }

  // ---- render scene --------------------------------------------------------------------------

  function fractionRect(r) {
    return { x: r.left / 100, y: r.top / 100, w: r.width / 100, h: r.height / 100 };
  }

  /**
   * The scene as the utilities renderer reads it: utility and mask rectangles as fractions
   * {x, y, w, h}; `clockDate.time` {epochMs, timeZone} from a finite clock reading;
   * `timecode.text` the trimmed host text when available; an image watermark carries only its
   * asset id (never the data URL).
   * @param {object} scene any scene (normalised here)
   * @param {{epochMs: number, timeZone?: string}|null} clock
   * @param {{available: boolean, text?: string}|null} hostTimecode
   */
  function toRenderScene(scene, clock, hostTimecode) {
    var s = normalizeScene(scene).scene;
    ['clockDate', 'timecode', 'watermark'].forEach(function (k) { s[k].rect = fractionRect(s[k].rect); });
    s.masks.forEach(function (m) { m.rect = fractionRect(m.rect); });
    if (clock && isFiniteNumber(clock.epochMs)) {
      s.clockDate.time = { epochMs: clock.epochMs, timeZone: typeof clock.timeZone === 'string' && clock.timeZone ? clock.timeZone : 'UTC' };
    }
    if (hostTimecode && hostTimecode.available === true && typeof hostTimecode.text === 'string' && hostTimecode.text.trim()) {
      s.timecode.text = hostTimecode.text.trim();
    }
    if (s.watermark.kind === 'image') s.watermark.image = { assetId: IMAGE_ASSET_ID };
    else delete s.watermark.image;
    return s;
  }

  var api = Object.freeze({
    SCHEMA_VERSION: SCHEMA_VERSION,
    STORAGE_KEY: STORAGE_KEY,
    LIMITS: LIMITS,
    BUS_FORMATS: BUS_FORMATS,
    INSTRUMENTS: INSTRUMENTS,
    INSTRUMENT_KINDS: INSTRUMENT_KINDS,
    IMAGE_ASSET_ID: IMAGE_ASSET_ID,
    defaultScene: defaultScene,
    normalizeScene: normalizeScene,
    serializeScene: serializeScene,
    deserializeScene: deserializeScene,
    loadScene: loadScene,
    saveScene: saveScene,
    toRenderScene: toRenderScene,
    isPlainObject: isPlainObject
  });
  scope.KirvoOverlayScene = api;
  if (typeof module !== 'undefined' && module.exports) module.exports = api;
})(typeof window !== 'undefined' ? window : globalThis);
