/*
 * KirvoOverlayInstruments (also KM.overlayInstruments): the overlay's eighteen audio layers. Each
 * layer is a Board card drawn by the Board view registry's own view for its kind ("meters" by
 * KM.overlayMeterView) on the page's own source, on a stage canvas owned here, and composited into
 * the overlay frame at the layer's rectangle and opacity.
 *
 * Contract (what the editor, the panels adapters and the host page code against):
 * - Constants: KINDS (drawing order), LABELS (kind → label), GEOMETRY (rect bounds in percent),
 *   MAX_AXIS_PX 4,096 and MAX_SURFACE_PIXELS 4,194,304 (physical pixels of one surface),
 *   MAX_TOTAL_PIXELS 16,777,216 (all owned surfaces), MAX_STAGE_INSTANCES 18.
 * - Registry readers (read at call time): available, defOf, defaultsFor, cardFor, controlsFor,
 *   controlDisabledFor, displaySettingsFor, sharedControlsFor, actionsFor, actionHandlerFor,
 *   sharedState, signalThemeState, isLoudnessKind, isRawKind, isSpatialKind.
 * - Editor texts: sourceLabel(kind, settings) (the text after "Measured from"), sharedNoteFor(kind,
 *   settings, paletteId), ownNoteFor(kind) ('' when none), optionLabel(kind, key, value).
 * - normalizeSettings(kind, raw) → {settings, problems [{field "settings[.key]", reason}]};
 *   normalizeInstruments(raw, problems) → the eighteen slots {enabled, rect, opacity, settings,
 *   typography[, presentation]}, problems pushed as {field "instruments.<kind>…", reason}.
 * - create({document, window, onSettings, readLayer}) → renderer:
 *   drawInstruments(ctx, size {width, height}, layers (the scene's `instruments`), extra
 *   {masterOpacity, channelOrder, typography, force}) → report; report() (the last one):
 *   {layers: [{layer, status, reason, rect {x, y, w, h}, opacity, backing {width, height, pixels,
 *   dpr}, …}], totals {stamp (s), demand, ownedPixels}} (plus `disposed` true once disposed).
 *   Layer status "rendered", "skipped-disabled", "unavailable" or "invalid" with a reason
 *   ("view-not-registered", "instrument-too-large", "instrument-memory-budget-exceeded",
 *   "instrument-unavailable", "draw-failed", "bridge-panels-unavailable" or an adapter's reason).
 *   setDemand(active), demand(), releaseAll(), state() ({slots, totals}), card(kind),
 *   handleOf(kind) (the live view state), dispose() (final).
 * - The Loudness, Timeline and Bridge layers use KM.overlayLoudnessReadouts,
 *   KM.overlayTimelinePanels and KM.overlayBridgePanels when loaded ("instrument-unavailable"
 *   without them).
 *
 * Load after ui/board-views.js, the Board card scripts, ui/overlay-meter-view.js, core/board.js
 * and ui/overlay-scene.js. Nothing is allocated for a layer that is off, refused or without demand.
 */
(function kirvoOverlayInstrumentsModule(scope) {
  'use strict';

  var KM = (scope.KM = scope.KM || {});
  var Board = scope.KirvoBoard || (typeof require === 'function' ? require('../core/board.js') : null);
  var Scene = scope.KirvoOverlayScene || (typeof require === 'function' ? require('./overlay-scene.js') : null);

  var KINDS = Scene.INSTRUMENT_KINDS;
  var LABELS = Object.freeze(Scene.INSTRUMENTS.reduce(function (o, i) { o[i.kind] = i.label; return o; }, {}));
  var GEOMETRY = Scene.LIMITS.layerRect;
  var MAX_AXIS_PX = 4096;
  var MAX_SURFACE_PIXELS = 4194304;
  var MAX_TOTAL_PIXELS = 16777216;
  var MAX_STAGE_INSTANCES = 18;
  var TEXT_CHARS = 256;
  var RECT_KEYS = ['left', 'top', 'width', 'height'];
  var STORED_RECT = Object.freeze({ left: 0, top: 0, width: 30, height: 30 });
  var LOUDNESS_KINDS = ['loudnessBars', 'loudnessClock', 'loudness'];
  var RAW_KINDS = ['meters', 'goniometer', 'vu', 'correlation', 'vectorscope'];
  var SPATIAL_KINDS = ['orbis', 'space'];
  var COMPACT_KINDS = ['timeline', 'loudness'];
  var BRIDGE_KEYS = ['followMain', 'selectedSource', 'sources'];
  var BRIDGE_CARD_ID = 'overlay-instrument-bridge';
  var DISTRIBUTION_CONTROL = Object.freeze({ key: 'distributionWidth', label: 'Distribution width', type: 'range', min: 0.15, max: 0.45, step: 0.01 });
  var NOT_YET = 'not available yet';
  var hasOwn = Object.prototype.hasOwnProperty;

  // ---- helpers -------------------------------------------------------------------------------

  function isObject(v) {
    return v !== null && typeof v === 'object' && !Array.isArray(v);
  }

  function isFiniteNumber(v) {
    return typeof v === 'number' && isFinite(v);
  }

  function copy(v) {
    return v === undefined ? undefined : JSON.parse(JSON.stringify(v));
  }

  function clamp(v, lo, hi) {
    return v < lo ? lo : v > hi ? hi : v;
  }

  function isKind(kind) {
    return typeof kind === 'string' && KINDS.indexOf(kind) >= 0;
  }

  function isLoudnessKind(kind) {
    return LOUDNESS_KINDS.indexOf(kind) >= 0;
  }

  function isRawKind(kind) {
    return RAW_KINDS.indexOf(kind) >= 0;
  }

  function isSpatialKind(kind) {
    return SPATIAL_KINDS.indexOf(kind) >= 0;
  }

  // ---- registry readers ----------------------------------------------------------------------

  /** The view that draws a layer kind: the Meters adapter for "meters", else the Board's. */
  function defOf(kind) {
    if (!isKind(kind)) return null;
    if (kind === 'meters') return KM.overlayMeterView || null;
    var Views = KM.boardViews;
    return Views && typeof Views.get === 'function' ? Views.get(kind) || null : null;
  }

  function available(kind) {
    return defOf(kind) !== null;
  }

  function defaultsFor(kind) {
    var def = defOf(kind);
    if (!def) return {};
    var d = isObject(def.defaults) ? copy(def.defaults) : {};
    if (kind === 'loudness') delete d.boxColour;
    return d;
  }

  function cardFor(kind, settings) {
    var card = {
      id: 'overlay-instrument-' + kind, kind: kind, enabled: true, sourceId: 'own',
      settings: isObject(settings) ? copy(settings) : defaultsFor(kind)
    };
    if (kind === 'loudnessClock') card.overlayClock = true;
    return card;
  }

  function safe(fn, fallback) {
    try {
      return fn();
    } catch (err) {
      return fallback;
    }
  }

  function controlsFor(kind, card) {
    var def = defOf(kind);
    if (!def) return [];
    var c = card || cardFor(kind);
    var list = safe(function () {
      if (typeof def.controlsFor === 'function') return def.controlsFor(c);
      if (typeof def.settingsControls === 'function') return def.settingsControls(c);
      return def.settingsControls;
    }, null);
    var out = Array.isArray(list) ? list.slice() : [];
    if (kind === 'timeline' && !out.some(function (x) { return x && x.key === 'distributionWidth'; })) out.push(DISTRIBUTION_CONTROL);
    if (kind === 'loudness') out = out.filter(function (x) { return !x || x.key !== 'boxColour'; });
    return out;
  }

  function controlDisabledFor(kind, card, control) {
    var def = defOf(kind);
    if (!def || typeof def.controlDisabled !== 'function') return false;
    return safe(function () { return def.controlDisabled(card, control, false) === true; }, false);
  }

  function displaySettingsFor(kind, card) {
    var def = defOf(kind);
    var settings = card && card.settings;
    if (!def || typeof def.displaySettings !== 'function') return settings;
    return safe(function () { return def.displaySettings(card) || settings; }, settings);
  }

  function sharedControlsFor(kind) {
    var def = defOf(kind);
    return def && Array.isArray(def.sharedControls) ? def.sharedControls.slice() : [];
  }

  function actionsFor(kind) {
    var def = defOf(kind);
    return def && Array.isArray(def.actions) ? def.actions.slice() : [];
  }

  function actionHandlerFor(kind, key) {
    var def = defOf(kind);
    var h = def && def.actionHandlers;
    return h && typeof h[key] === 'function' ? h[key] : null;
  }

  function boardModel() {
    var ws = KM.ws && KM.ws.board;
    return safe(function () { return ws && typeof ws._model === 'function' ? ws._model() : null; }, null);
  }

  /** Read-only shared Board state a layer follows; null where unknown. */
  function sharedState(kind) {
    var model = boardModel();
    if (!model) return null;
    var shared = isObject(model.shared) ? model.shared : null;
    if (isLoudnessKind(kind) || kind === 'timeline') {
      var Views = KM.boardViews;
      if (!Views || typeof Views.readSharedLoudness !== 'function') return null;
      var s = safe(function () { return Views.readSharedLoudness(shared); }, null);
      return s ? { loudnessTarget: s.loudnessTarget, loudnessUnits: s.loudnessUnits, workZone: s.workZone, redOver: s.redOver } : null;
    }
    var a = shared && isObject(shared.analysis) ? shared.analysis : null;
    if (!a || !isFiniteNumber(a.fftSize) || typeof a.window !== 'string') return null;
    return { fftSize: a.fftSize, window: a.window };
  }

  /** {id, displayName} of the given palette, else of the live store, else the Board's; null without palettes. */
  function signalThemeState(paletteId) {
    var P = scope.KirvoGlobalSignalPalettes;
    if (!P || typeof P.getPalette !== 'function') return null;
    var id = paletteId;
    if (id === undefined || id === null) {
      var store = KM.signalPaletteStore;
      id = safe(function () { return store && typeof store.activeId === 'function' ? store.activeId() : undefined; }, undefined);
      if (id === undefined || id === null) {
        var model = boardModel();
        id = model && isObject(model.shared) ? model.shared.signalPalette : undefined;
      }
    }
    var p = P.getPalette(id);
    return { id: p.name, displayName: p.displayName };
  }

  // ---- editor texts --------------------------------------------------------------------------

  function optionText(option) {
    if (Array.isArray(option)) return [option[0], option.length > 1 ? option[1] : option[0]];
    if (isObject(option)) return [option.value, option.label !== undefined ? option.label : option.text];
    return [option, option];
  }

  /** The text of a select option of a layer's control; the value itself when unknown. */
  function optionLabel(kind, key, value, settings) {
    var list = controlsFor(kind, cardFor(kind, settings));
    for (var i = 0; i < list.length; i++) {
      var c = list[i];
      if (!c || c.key !== key || !Array.isArray(c.options)) continue;
      for (var j = 0; j < c.options.length; j++) {
        var o = optionText(c.options[j]);
        if (String(o[0]) === String(value)) return String(o[1]);
      }
    }
    return String(value);
  }

  function settingOr(settings, key, fallback) {
    return isObject(settings) && settings[key] !== undefined && settings[key] !== null ? settings[key] : fallback;
  }

  /** What a layer is measured from (the editor prefixes "Measured from "). */
  function sourceLabel(kind, settings) {
    var own = 'OWN \u00b7 ';
    switch (kind) {
      case 'bridge': {
        var list = isObject(settings) && Array.isArray(settings.sources) ? settings.sources : [];
        return 'REROVEV sources (' + list.length + (list.length === 1 ? ' route)' : ' routes)');
      }
      case 'loudness':
        return own + 'shared Board Loudness target';
      case 'rta':
        return own + optionLabel(kind, 'analysisSource', settingOr(settings, 'analysisSource', 'fullMix'), settings);
      case 'vectorscope':
        return own + optionLabel(kind, 'source', settingOr(settings, 'source', 'front'), settings);
      case 'space':
        return own + optionLabel(kind, 'sourceKey', settingOr(settings, 'sourceKey', 'fullMix'), settings);
      case 'spectrogram':
        return own + optionLabel(kind, 'analysisSource', settingOr(settings, 'analysisSource', 'fullMix'), settings) + ' \u00b7 ' +
          optionLabel(kind, 'channels', settingOr(settings, 'channels', 'all'), settings);
      case 'timeline':
        return own + 'shared session measurement history';
      case 'loudnessBars':
      case 'loudnessClock':
        return own + (settingOr(settings, 'source', null) === 'custom' ? 'custom target' : 'shared Timeline target');
      default:
        return 'OWN';
    }
  }

  function loudnessTexts(kind) {
    var s = sharedState(kind) || {};
    return {
      target: isFiniteNumber(s.loudnessTarget) ? s.loudnessTarget + ' LUFS' : NOT_YET,
      units: s.loudnessUnits === 'rel' ? 'LU vs target' : s.loudnessUnits === 'abs' ? 'LUFS' : NOT_YET,
      zone: isFiniteNumber(s.workZone) && isFiniteNumber(s.redOver) ? '\u00b1' + s.workZone + ' LU, over +' + s.redOver + ' LU' : NOT_YET
    };
  }

  /** "<FFT size>, <window>" of the shared analysis, or null when unknown. */
  function fftText(kind) {
    var s = sharedState(isLoudnessKind(kind) || kind === 'timeline' ? 'rta' : kind);
    return s ? s.fftSize + ', ' + s.window : null;
  }

  var DOWNMIX_NOTE = "Downmix folds this app's own raw PCM to Lo/Ro and runs the meter engine on that pair. It is not driven by a shared FFT.";

  /** The note on the shared settings a layer follows. */
  function sharedNoteFor(kind, settings, paletteId) {
    var fft = fftText(kind);
    var fftOr = fft || NOT_YET;
    if (kind === 'loudness' || kind === 'timeline' || kind === 'loudnessBars' || kind === 'loudnessClock') {
      var t = loudnessTexts(kind);
      if (kind === 'loudness') {
        return 'The six boxes, the TP / RMS footer and the optional PLR / PSR row follow the accepted Board Loudness card. ' +
          'The shared target (' + t.target + '), units (' + t.units + ') and work zone (' + t.zone + ') are read-only here.';
      }
      if (kind === 'timeline') {
        return 'Timeline uses the shared target (' + t.target + '), units (' + t.units + ') and work zone (' + t.zone + '). Change its window, curves and companions here.';
      }
      var lead = settingOr(settings, 'source', null) === 'custom' ? 'This layer uses its own target, scale and zone. '
        : 'Target source \u201cFollow Timeline\u201d uses the shared Board Loudness target, scale and zone. ';
      return lead + 'The shared settings are read-only here (target ' + t.target + ', units ' + t.units + ', zone ' + t.zone + ').';
    }
    if (isRawKind(kind)) {
      return "Measured from this app's own input. The " + LABELS[kind] + ' controls on this layer are its own and do not change any other layer.';
    }
    switch (kind) {
      case 'space': {
        var theme = signalThemeState(paletteId);
        return 'The colours follow the shared Global signal theme: ' + (theme ? theme.displayName : NOT_YET) + ' \u2014 read-only here. ' +
          'FFT size and window follow the shared analysis settings' + ' (' + fftOr + '), also read-only.';
      }
      case 'orbis':
        return 'The spatial field is the shared analysis (FFT size ' + fftOr + "). The phase meters read this layer's own raw PCM, not a shared phase.";
      case 'downmix':
        return DOWNMIX_NOTE;
      case 'spectrogram':
        return "This layer plots the shared analysis history of this app's own source (FFT size " + fftOr + '). The shared FFT size and window are read-only here.';
      case 'verticalScope':
      case 'ceiling':
        return 'The picture is the shared spatial analysis (FFT size ' + fftOr + '). The shared analysis settings are read-only here.';
      default:
        return 'FFT size and window follow the shared analysis settings' + (fft ? ' (' + fft + ').' : ' (' + NOT_YET + ').');
    }
  }

  /** The note on a layer's own settings; '' when there is none. */
  function ownNoteFor(kind) {
    var fftOr = fftText(kind) || NOT_YET;
    switch (kind) {
      case 'bridge':
        return 'Add, remove and reorder Zadudiv sources below. Each column shows its source\u2019s meter and connection status.';
      case 'downmix':
        return DOWNMIX_NOTE;
      case 'verticalScope':
      case 'ceiling':
        return (kind === 'ceiling' ? 'Ceiling' : 'Vertical Scope') + ' draws the shared spatial analysis (FFT size ' + fftOr + ') and keeps its own look settings. It reads no raw PCM of its own.';
      case 'spectrogram':
        return "Spectrogram draws this layer's own history of the shared analysis. The CHANNELS mode is an auxiliary projection demand on the same shared analysis. It runs no new analysis and reads no raw PCM of its own.";
      case 'timeline':
        return 'Timeline shows the shared session history. Turning a companion off gives its space to the main graph. Reset session measurement affects the whole app.';
      case 'orbis':
        return 'Orbis reads the shared spatial analysis (FFT size ' + fftOr + "). The phase meters read this layer's own raw PCM, so they show this layer's own source.";
      default:
        return '';
    }
  }

  // ---- settings normalisation (the persistence path) -----------------------------------------

  function problem(list, field, reason) {
    list.push({ field: field, reason: reason });
  }

  function controlOf(list, key) {
    for (var i = 0; i < list.length; i++) if (list[i] && list[i].key === key) return list[i];
    return null;
  }

  function isShortText(v) {
    return typeof v === 'string' && v.length <= TEXT_CHARS;
  }

  /** Reads one value against its control: {ok, value} or {ok: false, reason}. */
  function readControlled(control, v) {
    var type = control.type;
    if (type === 'boolean') return typeof v === 'boolean' ? { ok: true, value: v } : { ok: false, reason: 'setting-invalid' };
    if (type === 'select') {
      var options = Array.isArray(control.options) ? control.options : [];
      for (var i = 0; i < options.length; i++) {
        var o = optionText(options[i])[0];
        if (String(o) === String(v) && (typeof v === 'string' || isFiniteNumber(v))) return { ok: true, value: typeof o === 'number' || control.valueType === 'number' ? Number(o) : o };
      }
      return { ok: false, reason: 'setting-value-rejected' };
    }
    if (type === 'range' || type === 'number') {
      if (!isFiniteNumber(v)) return { ok: false, reason: 'setting-invalid' };
      if ((isFiniteNumber(control.min) && v < control.min) || (isFiniteNumber(control.max) && v > control.max)) return { ok: false, reason: 'setting-out-of-range' };
      return { ok: true, value: v };
    }
    if (type === 'text') return isShortText(v) ? { ok: true, value: v } : { ok: false, reason: 'setting-invalid' };
    return null;
  }

  /** Reads one value of a key without a control by the default's type. */
  function readByDefault(kind, key, d, v, nestedKeys, problems) {
    if (d === null || isObject(d)) {
      if (v === null) return { ok: true, value: null };
      if (!isObject(v)) return { ok: false, reason: 'setting-invalid' };
      var out = {};
      Object.keys(v).forEach(function (k) {
        if (nestedKeys.indexOf(k) >= 0) out[k] = copy(v[k]);
        else problem(problems, 'settings.' + key + '.' + k, 'unknown-setting-dropped');
      });
      return { ok: true, value: out };
    }
    if (Array.isArray(d)) return Array.isArray(v) ? { ok: true, value: copy(v) } : { ok: false, reason: 'setting-invalid' };
    if (typeof d === 'boolean') return typeof v === 'boolean' ? { ok: true, value: v } : { ok: false, reason: 'setting-invalid' };
    if (typeof d === 'number') return isFiniteNumber(v) ? { ok: true, value: v } : { ok: false, reason: 'setting-invalid' };
    if (typeof d === 'string') return isShortText(v) ? { ok: true, value: v } : { ok: false, reason: 'setting-invalid' };
    return { ok: false, reason: 'setting-invalid' };
  }

  /** The view's validator on a whole settings set; false when it refuses. */
  function accepted(def, kind, settings) {
    if (typeof def.validateSettings !== 'function') return true;
    try {
      var r = def.validateSettings(cardFor(kind, settings), settings);
      return !(r && r.ok === false);
    } catch (err) {
      return false;
    }
  }

  function normalizeBridge(def, raw, problems) {
    var candidate = defaultsFor('bridge');
    Object.keys(raw).forEach(function (k) {
      if (BRIDGE_KEYS.indexOf(k) < 0) return problem(problems, 'settings.' + k, 'unknown-setting-dropped');
      var v = raw[k];
      var ok = k === 'followMain' ? typeof v === 'boolean' : k === 'selectedSource' ? isShortText(v) : Array.isArray(v);
      if (ok) candidate[k] = copy(v);
      else problem(problems, 'settings.' + k, 'setting-invalid');
    });
    if (accepted(def, 'bridge', candidate)) return candidate;
    problem(problems, 'settings', 'settings-rejected');
    return defaultsFor('bridge');
  }

  /**
   * A layer's stored settings made safe: unknown keys dropped, wrong types and rejected values
   * back to the default, and a set the view's validator refuses replaced by the whole defaults.
   * Never calls the view's interactive `normalizeSettings`.
   * @returns {{settings: object, problems: Array<{field: string, reason: string}>}}
   */
  function normalizeSettings(kind, raw) {
    // The render path normalises the scene every frame: a settings set already read for the same
    // view gives the same answer, so the validators run once per distinct set.
    var def = defOf(kind);
    var key = null;
    try {
      key = kind + '\u0000' + JSON.stringify(raw);
    } catch (err) {
      key = null;
    }
    var hit = key !== null ? memo.get(key) : null;
    if (hit && hit.def === def) return copy(hit.result);
    var result = readSettings(kind, def, raw);
    if (key !== null) {
      if (memo.size >= MEMO_ENTRIES) memo.clear();
      memo.set(key, { def: def, result: copy(result) });
    }
    return result;
  }

  var memo = new Map();
  var MEMO_ENTRIES = 128;

  function readSettings(kind, def, raw) {
    var problems = [];
    if (!def) {
      // Nothing to keep without the view; empty settings lose nothing, so a page that lacks a
      // card script still reads a stored scene as saved.
      if (!isObject(raw) || Object.keys(raw).length) problem(problems, 'settings', 'view-not-registered');
      return { settings: {}, problems: problems };
    }
    if (!isObject(raw)) {
      problem(problems, 'settings', 'settings-invalid');
      return { settings: defaultsFor(kind), problems: problems };
    }
    if (kind === 'bridge') return { settings: normalizeBridge(def, raw, problems), problems: problems };
    var defaults = defaultsFor(kind);
    var out = copy(defaults);
    var controls = controlsFor(kind, cardFor(kind, defaults));
    var nestedKeys = null;
    Object.keys(raw).forEach(function (key) {
      var field = 'settings.' + key;
      if (!hasOwn.call(defaults, key)) return problem(problems, field, 'unknown-setting-dropped');
      var control = controlOf(controls, key);
      var r = control ? readControlled(control, raw[key]) : null;
      if (!r) {
        if (nestedKeys === null) {
          var shown = displaySettingsFor(kind, cardFor(kind, defaults));
          nestedKeys = isObject(shown) ? Object.keys(shown) : [];
        }
        r = readByDefault(kind, key, defaults[key], raw[key], nestedKeys, problems);
      }
      if (r.ok) out[key] = r.value;
      else problem(problems, field, r.reason);
    });
    if (accepted(def, kind, out)) return { settings: out, problems: problems };
    problem(problems, 'settings', 'settings-rejected');
    return { settings: defaultsFor(kind), problems: problems };
  }

  function defaultTypography() {
    return { followGlobal: true, titles: 1, labels: 1 };
  }

  function readRect(v, field, problems) {
    var out = { left: STORED_RECT.left, top: STORED_RECT.top, width: STORED_RECT.width, height: STORED_RECT.height };
    if (!isObject(v)) {
      problem(problems, field, 'rect-invalid');
      return out;
    }
    RECT_KEYS.forEach(function (k) {
      if (!hasOwn.call(v, k)) return;
      if (!isFiniteNumber(v[k])) return problem(problems, field + '.' + k, 'geometry-nonfinite');
      var b = GEOMETRY[k];
      if (v[k] < b[0] || v[k] > b[1]) problem(problems, field + '.' + k, 'geometry-clamped');
      out[k] = clamp(v[k], b[0], b[1]);
    });
    return out;
  }

  function readLayer(kind, src, problems) {
    var path = 'instruments.' + kind;
    var slot = { enabled: false, rect: copy(STORED_RECT), opacity: 1, settings: null, typography: defaultTypography() };
    if (src === undefined || !isObject(src) || !hasOwn.call(src, 'settings')) slot.settings = defaultsFor(kind);
    if (src === undefined) return slot;
    if (!isObject(src)) {
      problem(problems, path, 'layer-invalid');
      return slot;
    }
    if (hasOwn.call(src, 'enabled')) {
      if (typeof src.enabled === 'boolean') slot.enabled = src.enabled;
      else problem(problems, path + '.enabled', 'enabled-invalid');
    }
    if (hasOwn.call(src, 'rect')) slot.rect = readRect(src.rect, path + '.rect', problems);
    if (hasOwn.call(src, 'opacity')) {
      if (!isFiniteNumber(src.opacity) || src.opacity < 0 || src.opacity > 1) problem(problems, path + '.opacity', 'opacity-invalid');
      if (isFiniteNumber(src.opacity)) slot.opacity = clamp(src.opacity, 0, 1);
    }
    if (hasOwn.call(src, 'settings')) {
      var n = normalizeSettings(kind, src.settings);
      slot.settings = n.settings;
      n.problems.forEach(function (p) { problem(problems, path + '.' + p.field, p.reason); });
    }
    if (hasOwn.call(src, 'typography')) {
      try {
        slot.typography = Board.normalizeTypography(src.typography);
      } catch (err) {
        problem(problems, path + '.typography', 'typography-invalid');
      }
    }
    if (src.presentation === 'compact' && COMPACT_KINDS.indexOf(kind) >= 0) slot.presentation = 'compact';
    return slot;
  }

  /**
   * The audio-layer block of a scene: every one of the eighteen slots, repaired.
   * @param {*} raw the stored block (undefined: all defaults)
   * @param {Array} problems receives {field, reason} records
   */
  function normalizeInstruments(raw, problems) {
    var list = Array.isArray(problems) ? problems : [];
    var src = raw;
    if (raw !== undefined && !isObject(raw)) {
      problem(list, 'instruments', 'instruments-invalid');
      src = undefined;
    }
    if (src) {
      Object.keys(src).forEach(function (k) {
        if (!isKind(k)) problem(list, 'instruments.' + k, 'unknown-layer-dropped');
      });
    }
    var out = {};
    KINDS.forEach(function (kind) { out[kind] = readLayer(kind, src ? src[kind] : undefined, list); });
    return out;
  }

  // ---- the renderer --------------------------------------------------------------------------

  function now() {
    var p = scope.performance;
    return p && typeof p.now === 'function' ? p.now() : Date.now();
  }

  function emptyReport(demand, owned, stamp) {
    return { layers: [], totals: { stamp: stamp, demand: demand, ownedPixels: owned } };
  }

  /** The typography a layer's view draws in. */
  function typographyScope(layer, shared) {
    if (isObject(shared)) {
      var r = Board.resolveTypography(layer && layer.typography, shared);
      return { titles: r.titles, labels: r.labels };
    }
    var ws = KM.ws && KM.ws.board;
    var g = safe(function () { return ws && typeof ws.globalTypography === 'function' ? ws.globalTypography() : null; }, null) || {};
    return { titles: g.titles > 0 ? g.titles : 1, labels: g.labels > 0 ? g.labels : 1 };
  }

  function inScope(typo, fn) {
    var D = KM.draw;
    return D && typeof D.withTypography === 'function' ? D.withTypography(typo, fn) : fn();
  }

  function create(options) {
    var o = options || {};
    var win = o.window || (typeof window !== 'undefined' ? window : scope);
    var doc = o.document || (win && win.document) || null;
    var onSettings = typeof o.onSettings === 'function' ? o.onSettings : null;
    var readSceneLayer = typeof o.readLayer === 'function' ? o.readLayer : function () { return null; };
    var slots = new Map();
    var host = null;
    var wantDemand = false;
    var disposed = false;
    var last = emptyReport(false, 0, 0);
    var bridgeCard = { id: BRIDGE_CARD_ID, kind: 'bridge', enabled: false, sourceId: 'own', settings: defaultsFor('bridge') };

    function dpr() {
      var r = win && win.devicePixelRatio;
      return isFiniteNumber(r) && r > 0 ? r : 1;
    }

    function ownedPixels(except) {
      var total = 0;
      slots.forEach(function (s) { if (s !== except) total += s.pixels; });
      return total;
    }

    // -- staging DOM --

    function ensureHost() {
      if (host) return host;
      host = doc.createElement('div');
      var st = host.style;
      st.position = 'absolute';
      st.left = '-20000px';
      st.top = '0px';
      st.width = '1px';
      st.height = '1px';
      st.overflow = 'hidden';
      st.pointerEvents = 'none';
      st.opacity = '0';
      host.setAttribute('aria-hidden', 'true');
      host.setAttribute('data-kirvo-overlay-instrument-staging', '1');
      doc.body.appendChild(host);
      return host;
    }

    function canvas() {
      var c = doc.createElement('canvas');
      c.width = 0;
      c.height = 0;
      c.style.display = 'block';
      c.style.width = '100%';
      c.style.height = '100%';
      return c;
    }

    function wrapperDiv() {
      var w = doc.createElement('div');
      w.style.position = 'absolute';
      w.style.left = '0px';
      w.style.top = '0px';
      return w;
    }

    function sizeBox(el, w, h) {
      var ws = w + 'px';
      var hs = h + 'px';
      if (el.style.width !== ws) el.style.width = ws;
      if (el.style.height !== hs) el.style.height = hs;
    }

    function sizeCanvas(c, w, h) {
      if (c.width !== w || c.height !== h) {
        c.width = w;
        c.height = h;
        return true;
      }
      return false;
    }

    function clearCanvas(c) {
      if (!c.width || !c.height) return;
      var x = c.getContext('2d');
      if (!x) return;
      x.setTransform(1, 0, 0, 1, 0, 0);
      x.clearRect(0, 0, c.width, c.height);
    }

    // -- slots --

    function acquire(kind, def) {
      var slot = slots.get(kind);
      if (slot) return slot;
      if (slots.size >= MAX_STAGE_INSTANCES || !doc || !doc.body) return null;
      ensureHost();
      var wrapper = wrapperDiv();
      var stage = canvas();
      wrapper.appendChild(stage);
      host.appendChild(wrapper);
      slot = {
        kind: kind, view: def, wrapper: wrapper, stage: stage, card: cardFor(kind), settingsKey: null, state: {}, released: false,
        pixels: 0, plot: null, plotWrap: null, readouts: null, panels: null, bridgePanels: null
      };
      slots.set(kind, slot);
      return slot;
    }

    function release(slot) {
      if (!slot || slot.released) return;
      slot.released = true;
      slots.delete(slot.kind);
      if (slot.view && typeof slot.view.dispose === 'function') safe(function () { slot.view.dispose(slot.state, slot.card.id); });
      [slot.readouts, slot.panels, slot.bridgePanels].forEach(function (a) {
        if (a && typeof a.dispose === 'function') safe(function () { a.dispose(); });
      });
      slot.pixels = 0;
      sizeCanvas(slot.stage, 0, 0);
      if (slot.plot) sizeCanvas(slot.plot, 0, 0);
      if (slot.wrapper.parentNode) slot.wrapper.parentNode.removeChild(slot.wrapper);
      if (slot.plotWrap && slot.plotWrap.parentNode) slot.plotWrap.parentNode.removeChild(slot.plotWrap);
      if (slot.kind === 'bridge') {
        bridgeCard.enabled = false;
        var B = scope.KirvoBoardBridge;
        if (B && typeof B.clearContextEnvelope === 'function') safe(function () { B.clearContextEnvelope(BRIDGE_CARD_ID); });
      }
      if (slots.size === 0 && host) {
        if (host.parentNode) host.parentNode.removeChild(host);
        host = null;
      }
    }

    function releaseKind(kind) {
      release(slots.get(kind));
    }

    function releaseAll() {
      Array.from(slots.values()).forEach(release);
      return { ok: true };
    }

    /** Refreshes the slot's card from the layer (the settings object is kept while unchanged). */
    function refreshCard(slot, layer, extra) {
      var card = slot.card;
      card.enabled = true;
      card.sourceId = 'own';
      card.overlayChannelOrder = extra.channelOrder === 'smpte' ? 'smpte' : 'film';
      card.typography = copy(layer.typography) || defaultTypography();
      if (slot.kind === 'loudnessClock') card.overlayClock = true;
      if (layer.presentation === 'compact') card.presentation = 'compact';
      else delete card.presentation;
      var key = JSON.stringify(layer.settings || null);
      if (key !== slot.settingsKey) {
        slot.settingsKey = key;
        card.settings = Object.assign(defaultsFor(slot.kind), copy(layer.settings) || {});
      }
      return card;
    }

    // -- drawing --

    function entry(kind, status, reason, box, opacity, extraFields) {
      var e = { layer: kind, status: status, reason: reason || null, rect: box ? { x: box.x, y: box.y, w: box.w, h: box.h } : null, opacity: opacity };
      e.backing = box ? { width: box.bw, height: box.bh, pixels: box.area, dpr: box.dpr } : null;
      if (extraFields) Object.keys(extraFields).forEach(function (k) { e[k] = extraFields[k]; });
      return e;
    }

    function boxOf(layer, W, H, ratio) {
      var r = layer.rect || STORED_RECT;
      var w = Math.max(1, Math.round(W * r.width / 100));
      var h = Math.max(1, Math.round(H * r.height / 100));
      var bw = Math.max(1, Math.round(w * ratio));
      var bh = Math.max(1, Math.round(h * ratio));
      return { x: Math.round(W * r.left / 100), y: Math.round(H * r.top / 100), w: w, h: h, bw: bw, bh: bh, area: bw * bh, dpr: ratio };
    }

    function tooLarge(bw, bh, area) {
      return bw > MAX_AXIS_PX || bh > MAX_AXIS_PX || area > MAX_SURFACE_PIXELS;
    }

    function composite(ctx, slot, box, alpha) {
      if (!slot.stage.width || !slot.stage.height) return;
      ctx.save();
      ctx.globalAlpha = alpha;
      ctx.drawImage(slot.stage, box.x, box.y, box.w, box.h);
      ctx.restore();
    }

    function drawPlain(slot, card, box, typo, stamp) {
      var stage = slot.stage;
      sizeBox(slot.wrapper, box.w, box.h);
      if (!sizeCanvas(stage, box.bw, box.bh)) clearCanvas(stage);
      slot.pixels = box.area;
      try {
        inScope(typo, function () {
          if (slot.kind === 'rta') slot.view.draw(stage, card, slot.state, stamp);
          else slot.view.draw(stage, card, slot.state);
        });
      } catch (err) {
        return { status: 'invalid', reason: 'draw-failed' };
      }
      // A view that sized its own backing differently still owns what it holds.
      slot.pixels = stage.width * stage.height;
      return { status: 'rendered', reason: null };
    }

    function drawLayer(ctx, kind, layer, W, H, ratio, extra, stamp) {
      var opacity = isFiniteNumber(layer && layer.opacity) ? clamp(layer.opacity, 0, 1) : 1;
      if (!layer || layer.enabled !== true) {
        releaseKind(kind);
        return entry(kind, 'skipped-disabled', null, null, opacity);
      }
      var def = defOf(kind);
      if (!def) {
        releaseKind(kind);
        return entry(kind, 'unavailable', 'view-not-registered', null, opacity);
      }
      var box = boxOf(layer, W, H, ratio);
      var existing = slots.get(kind);
      var owned = ownedPixels(existing);
      if (tooLarge(box.bw, box.bh, box.area)) {
        releaseKind(kind);
        return entry(kind, 'invalid', 'instrument-too-large', box, opacity);
      }
      if (owned + box.area > MAX_TOTAL_PIXELS) {
        releaseKind(kind);
        return entry(kind, 'invalid', 'instrument-memory-budget-exceeded', box, opacity);
      }
      var slot = acquire(kind, def);
      if (!slot) return entry(kind, 'invalid', 'instrument-unavailable', box, opacity);
      if (slot.view !== def) {
        // The registry replaced the view: the old one's state goes with its slot.
        release(slot);
        slot = acquire(kind, def);
      }
      var card = refreshCard(slot, layer, extra);
      var typo = typographyScope(layer, extra.typography);
      var r;
      if (kind === 'loudness') r = drawLoudness(slot, card, box, typo, owned, layer);
      else if (kind === 'timeline') r = drawTimeline(slot, card, box, typo, owned, layer);
      else if (kind === 'bridge') r = drawBridge(slot, card, box, typo, owned, layer, extra);
      else r = drawPlain(slot, card, box, typo, stamp);
      if (r.release) {
        release(slot);
      } else if (r.composite !== false) {
        composite(ctx, slot, box, opacity * extra.masterOpacity);
      }
      return entry(kind, r.status, r.reason, box, opacity, r.fields);
    }

    // -- Loudness: the card's picture on a plot canvas under the readout boxes --

    function drawLoudness(slot, card, box, typo, owned, layer) {
      var R = KM.overlayLoudnessReadouts || scope.KirvoOverlayLoudnessReadouts;
      if (!R || typeof R.create !== 'function') return { status: 'invalid', reason: 'instrument-unavailable', release: true };
      if (!slot.readouts) slot.readouts = safe(function () { return R.create({ document: doc }); }, null);
      if (!slot.plot) {
        slot.plotWrap = wrapperDiv();
        slot.plot = canvas();
        slot.plotWrap.appendChild(slot.plot);
        host.appendChild(slot.plotWrap);
      }
      if (!slot.readouts) return { status: 'invalid', reason: 'instrument-unavailable', release: true };
      var ad = slot.readouts;
      var view = slot.view;
      var stage = slot.stage;
      var sctx = null;
      var mode = R.layoutMode(card.settings);
      var scale = R.fontScale(card.settings);
      var runs;
      try {
        ad.ensure(card);
        ad.paintAccepted(view);
        runs = ad.collect();
      } catch (err) {
        return { status: 'invalid', reason: 'instrument-unavailable', release: true };
      }
      var T = KM.theme && KM.theme.T;
      var slotsList = R.slotsFor(card);
      var compact = layer.presentation === 'compact' && card.settings.plrPsr !== true && slotsList.length === 3 &&
        slotsList[0].kind === 'm' && slotsList[1].kind === 's' && slotsList[2].kind === 'i';
      sizeBox(slot.wrapper, box.w, box.h);
      if (compact) {
        sizeCanvas(stage, box.bw, box.bh);
        sizeCanvas(slot.plot, 0, 0);
        slot.pixels = box.area;
        sctx = stage.getContext('2d');
        sctx.setTransform(1, 0, 0, 1, 0, 0);
        sctx.clearRect(0, 0, box.bw, box.bh);
        sctx.setTransform(box.dpr, 0, 0, box.dpr, 0, 0);
        var lay = inScope(typo, function () { return R.compactLayout(runs.boxes, sctx, box.w, box.h, scale); });
        if (lay && lay.ok) R.paint(sctx, lay, T);
        else R.paintNeedMoreSpace(sctx, lay || { available: { w: box.w, h: box.h } }, T);
        return { status: 'rendered', reason: lay && lay.ok ? null : 'need-more-space' };
      }
      sizeCanvas(stage, 0, 0);
      var mctx = stage.getContext('2d');
      var layout = function () {
        return inScope(typo, function () { return R.layout(runs, mctx, { width: box.w, height: box.h, mode: mode, fontScale: scale, plotMinHeight: 0 }); });
      };
      var lay2 = layout();
      var readoutH = lay2 && isFiniteNumber(lay2.readoutH) ? lay2.readoutH : 0;
      var plotted = plotPass(slot, card, box, typo, owned, readoutH);
      if (plotted.refused) return plotted.refused;
      // The card state now holds what the formatter needs: format and lay out again.
      try {
        ad.paintAccepted(view);
        runs = ad.collect();
      } catch (err) { /* the first runs stay */ }
      lay2 = layout();
      var readoutH2 = lay2 && isFiniteNumber(lay2.readoutH) ? lay2.readoutH : 0;
      if (readoutH2 !== readoutH) {
        plotted = plotPass(slot, card, box, typo, owned, readoutH2);
        if (plotted.refused) return plotted.refused;
        readoutH = readoutH2;
      }
      var minimum = null;
      if (typeof view.minimumMetadata === 'function') {
        minimum = safe(function () {
          return inScope(typo, function () { return view.minimumMetadata(card, { cardState: slot.state, c: mctx, draw: KM.draw, effectiveTypography: typo }); });
        }, null);
      }
      sizeCanvas(stage, box.bw, box.bh);
      slot.pixels = box.area + plotted.area;
      var c = stage.getContext('2d');
      c.setTransform(1, 0, 0, 1, 0, 0);
      c.clearRect(0, 0, box.bw, box.bh);
      c.setTransform(box.dpr, 0, 0, box.dpr, 0, 0);
      var plotH = Math.max(0, box.h - readoutH);
      if (slot.plot.width && slot.plot.height && plotH > 0) c.drawImage(slot.plot, 0, readoutH, box.w, plotH);
      var reason = plotted.failed ? 'draw-failed' : null;
      if (lay2 && lay2.ok) R.paint(c, lay2, T);
      else {
        R.paintNeedMoreSpace(c, lay2 || { available: { w: box.w, h: box.h } }, T);
        reason = reason || 'need-more-space';
      }
      var minW = minimumOf(minimum, 'w');
      var minH = minimumOf(minimum, 'h');
      if (!reason && minimum && minimum.status !== 'provisional' && (minW > box.w || minH > box.h)) reason = 'need-more-space';
      return { status: plotted.failed ? 'invalid' : 'rendered', reason: reason, fields: { readoutHeight: readoutH } };
    }

    function minimumOf(meta, axis) {
      if (!meta || !isObject(meta.baseMinPx)) return 0;
      var base = meta.baseMinPx[axis] || 0;
      var body = Array.isArray(meta.body) ? meta.body : [];
      var best = body.length ? Infinity : 0;
      body.forEach(function (b) { best = Math.min(best, axis === 'w' ? b.minW || 0 : b.minH || 0); });
      return Math.max(base, best === Infinity ? 0 : best);
    }

    /** Admits and draws the Loudness plot under a readout of height `readoutH`. */
    function plotPass(slot, card, box, typo, owned, readoutH) {
      var plotH = Math.max(0, box.h - readoutH);
      var pbh = plotH > 0 ? Math.max(1, Math.round(plotH * box.dpr)) : 0;
      var parea = plotH > 0 ? box.bw * pbh : 0;
      if (owned + box.area + parea > MAX_TOTAL_PIXELS) return { refused: { status: 'invalid', reason: 'instrument-memory-budget-exceeded', release: true } };
      if (tooLarge(box.bw, box.bh, box.area) || (parea && tooLarge(box.bw, pbh, parea))) return { refused: { status: 'invalid', reason: 'instrument-too-large', release: true } };
      sizeBox(slot.plotWrap, box.w, plotH);
      if (!plotH) {
        sizeCanvas(slot.plot, 0, 0);
        return { area: 0, failed: false };
      }
      if (!sizeCanvas(slot.plot, box.bw, pbh)) clearCanvas(slot.plot);
      var failed = false;
      try {
        inScope(typo, function () { slot.view.draw(slot.plot, card, slot.state); });
      } catch (err) {
        failed = true;
      }
      return { area: slot.plot.width * slot.plot.height, failed: failed };
    }

    // -- Timeline: main graph and companions through the panels adapter --

    function drawTimeline(slot, card, box, typo, owned, layer) {
      var P = KM.overlayTimelinePanels || scope.KirvoOverlayTimelinePanels;
      if (!P || typeof P.create !== 'function') return { status: 'invalid', reason: 'instrument-unavailable', release: true };
      if (!slot.panels) slot.panels = safe(function () { return P.create({ document: doc, window: win }); }, null);
      if (!slot.panels) return { status: 'invalid', reason: 'instrument-unavailable', release: true };
      sizeBox(slot.wrapper, box.w, box.h);
      var shared = sharedState('timeline');
      var plan = safe(function () {
        return slot.panels.prepare({
          card: card, st: slot.state, width: box.w, height: box.h, scope: typo,
          units: shared && shared.loudnessUnits === 'rel' ? 'rel' : 'abs', compact: layer.presentation === 'compact'
        });
      }, { ok: false, reason: 'instrument-unavailable' });
      if (!plan || plan.ok === false) return { status: 'invalid', reason: (plan && plan.reason) || 'instrument-unavailable', release: true };
      var predicted = isFiniteNumber(plan.pixels) ? plan.pixels : 0;
      var surfaces = Array.isArray(plan.surfaces) ? plan.surfaces : [];
      if (owned + box.area + predicted > MAX_TOTAL_PIXELS) return { status: 'invalid', reason: 'instrument-memory-budget-exceeded', release: true };
      var overSurface = plan.overAxis === true || plan.overArea === true || surfaces.some(function (s) { return s && (s.overAxis || s.overArea); });
      if (tooLarge(box.bw, box.bh, box.area) || overSurface) return { status: 'invalid', reason: 'instrument-too-large', release: true };
      sizeCanvas(slot.stage, box.bw, box.bh);
      var sctx = slot.stage.getContext('2d');
      var r = safe(function () {
        return slot.panels.render({ card: card, st: slot.state, stage: slot.stage, ctx: sctx, width: box.w, height: box.h, dpr: box.dpr, plan: plan, scope: typo });
      }, { status: 'invalid', reason: 'draw-failed', pixels: 0 });
      slot.pixels = box.area + (r && isFiniteNumber(r.pixels) ? r.pixels : 0);
      var fields = {};
      ['required', 'missing', 'available'].forEach(function (k) { if (r && r[k] !== undefined) fields[k] = r[k]; });
      return { status: (r && r.status) || 'invalid', reason: (r && r.reason) || null, fields: fields };
    }

    // -- Bridge: the bridge card's panel of source columns through the panels adapter --

    function drawBridge(slot, card, box, typo, owned, layer, extra) {
      bridgeCard.enabled = true;
      bridgeCard.overlayChannelOrder = card.overlayChannelOrder;
      bridgeCard.settings = copy(card.settings);
      var P = KM.overlayBridgePanels || scope.KirvoOverlayBridgePanels;
      if (!P || typeof P.create !== 'function') return { status: 'invalid', reason: 'instrument-unavailable', release: true };
      if (!slot.bridgePanels) slot.bridgePanels = safe(function () { return P.create({ document: doc, window: win }); }, null);
      if (!slot.bridgePanels) return { status: 'invalid', reason: 'bridge-panels-unavailable', release: true };
      var ad = slot.bridgePanels;
      var retained = safe(function () { var s = ad.state(); return s && isFiniteNumber(s.pixels) ? s.pixels : 0; }, 0);
      if (owned + box.area + retained > MAX_TOTAL_PIXELS) return { status: 'invalid', reason: 'instrument-memory-budget-exceeded', release: true };
      sizeBox(slot.wrapper, box.w, box.h);
      sizeCanvas(slot.stage, 0, 0);
      safe(function () { ad.setTypography(typo); });
      var mctx = slot.stage.getContext('2d');
      var composed = safe(function () {
        return inScope(typo, function () {
          return ad.compose({
            def: slot.view, card: bridgeCard, st: slot.state, width: box.w, height: box.h, dpr: box.dpr,
            budget: { ownedPixels: owned, stagePixels: box.area }, ctx: mctx, effectiveTypography: typo, epoch: 0
          });
        });
      }, { status: 'invalid', reason: 'bridge-panel-failed' });
      composed = composed || { status: 'invalid', reason: 'bridge-panel-failed' };
      var fields = {};
      ['required', 'available', 'missing', 'text'].forEach(function (k) { if (composed[k] !== undefined) fields[k] = composed[k]; });
      if (composed.reason === 'bridge-memory-budget-exceeded' || composed.reason === 'bridge-too-large') {
        return { status: 'invalid', reason: composed.reason, release: true, fields: fields };
      }
      var rows = isFiniteNumber(composed.pixels) ? composed.pixels : 0;
      var drawn = false;
      if (composed.status === 'rendered') {
        sizeCanvas(slot.stage, box.bw, box.bh);
        clearCanvas(slot.stage);
        drawn = safe(function () { return inScope(typo, function () { return ad.draw(slot.stage.getContext('2d'), composed, { dpr: box.dpr }) !== false; }); }, false);
      }
      slot.pixels = slot.stage.width * slot.stage.height + rows;
      var status = composed.status === 'rendered' ? 'rendered' : composed.status === 'waiting' || composed.status === 'empty' ? composed.status : 'invalid';
      return { status: status, reason: composed.reason || null, composite: drawn, fields: fields };
    }

    // -- the frame --

    function drawInstruments(ctx, size, layers, extra) {
      if (disposed) {
        last = emptyReport(false, 0, 0);
        last.disposed = true;
        return last;
      }
      var x = isObject(extra) ? extra : {};
      var W = size && size.width;
      var H = size && size.height;
      var stamp = now() / 1000;
      if (!ctx || !isFiniteNumber(W) || !isFiniteNumber(H) || W <= 0 || H <= 0) {
        last = emptyReport(wantDemand, ownedPixels(null), stamp);
        return last;
      }
      if (!wantDemand && x.force !== true) {
        releaseAll();
        last = emptyReport(false, 0, stamp);
        return last;
      }
      var master = isFiniteNumber(x.masterOpacity) ? clamp(x.masterOpacity, 0, 1) : 1;
      var frameExtra = { masterOpacity: master, channelOrder: x.channelOrder, typography: isObject(x.typography) ? x.typography : null };
      var ratio = dpr();
      var all = isObject(layers) ? layers : {};
      var entries = KINDS.map(function (kind) {
        return drawLayer(ctx, kind, isObject(all[kind]) ? all[kind] : null, W, H, ratio, frameExtra, stamp);
      });
      last = { layers: entries, totals: { stamp: stamp, demand: wantDemand, ownedPixels: ownedPixels(null) } };
      return last;
    }

    function setDemand(active) {
      wantDemand = active === true && !disposed;
      if (!wantDemand) releaseAll();
      return { ok: true, demand: wantDemand };
    }

    // -- inspection --

    /** Whether `st` (or an object it holds, `depth` levels down) has one of `keys` set. */
    function holds(st, keys, depth) {
      if (!isObject(st)) return false;
      if (keys.some(function (k) { return !!st[k]; })) return true;
      return depth > 0 && Object.keys(st).some(function (k) { return isObject(st[k]) && holds(st[k], keys, depth - 1); });
    }

    function state() {
      var out = {};
      var canvases = 0;
      slots.forEach(function (s, kind) {
        var extra = (s.plot ? 1 : 0) + safe(function () {
          var p = s.panels ? s.panels.state() : s.bridgePanels ? s.bridgePanels.state() : null;
          return p && isFiniteNumber(p.canvases) ? p.canvases : 0;
        }, 0);
        canvases += 1 + extra;
        out[kind] = {
          hasViewState: isObject(s.state) && Object.keys(s.state).length > 0, hasHandle: holds(s.state, ['handle', 'subscription', 'unsubscribe', 'lease', 'active'], 1), hasCore: holds(s.state, ['core'], 2),
          cardId: s.card.id, sourceId: s.card.sourceId, stage: { width: s.stage.width, height: s.stage.height }, pixels: s.pixels, extraCanvases: extra
        };
      });
      var px = ownedPixels(null);
      return {
        slots: out,
        totals: { slots: slots.size, ownedCanvases: canvases, hostAttached: !!(host && host.parentNode), demand: wantDemand, ownedPixels: px, ownedBytes: px * 4 }
      };
    }

    function card(kind) {
      if (kind === 'bridge') return copy(bridgeCard);
      var s = slots.get(kind);
      return s ? copy(s.card) : null;
    }

    function handleOf(kind) {
      var s = slots.get(kind);
      return s ? s.state : null;
    }

    // -- the Bridge card's context with the bridge card module --

    var Bridge = scope.KirvoBoardBridge;
    var bridgeContext = {
      resolve: function () { return !disposed && bridgeCard.enabled ? bridgeCard : null; },
      resolveEditable: function () {
        var layer = readSceneLayer('bridge');
        var c = copy(bridgeCard);
        if (isObject(layer)) {
          c.enabled = layer.enabled === true;
          if (isObject(layer.settings)) c.settings = copy(layer.settings);
        }
        return c;
      },
      updateSettings: function (id, change) {
        if (disposed) return false;
        if (onSettings) {
          var r = safe(function () { return onSettings('bridge', change); }, null);
          if (!r || r.ok !== true) return false;
          var layer = readSceneLayer('bridge');
          bridgeCard.settings = copy(r.settings || (layer && layer.settings) || bridgeCard.settings);
          return true;
        }
        var def = defOf('bridge');
        var merged = Object.assign(copy(bridgeCard.settings) || {}, copy(change));
        if (!def || !accepted(def, 'bridge', merged)) return false;
        bridgeCard.settings = merged;
        return true;
      },
      accept: function (uid) {
        if (disposed || !bridgeCard.enabled) return false;
        var layer = readSceneLayer('bridge');
        if (!isObject(layer) || layer.enabled !== true) return false;
        var sources = isObject(layer.settings) && Array.isArray(layer.settings.sources) ? layer.settings.sources : [];
        return sources.some(function (s) { return isObject(s) && s.uid === uid; });
      }
    };
    if (Bridge && typeof Bridge.registerContext === 'function') safe(function () { Bridge.registerContext(BRIDGE_CARD_ID, bridgeContext); });

    function dispose() {
      if (disposed) return { ok: true };
      releaseAll();
      disposed = true;
      wantDemand = false;
      bridgeCard.enabled = false;
      if (Bridge && typeof Bridge.releaseContext === 'function') safe(function () { Bridge.releaseContext(BRIDGE_CARD_ID); });
      return { ok: true };
    }

    return {
      drawInstruments: drawInstruments,
      setDemand: setDemand,
      demand: function () { return wantDemand; },
      releaseAll: releaseAll,
      report: function () { return copy(last); },
      state: state,
      card: card,
      handleOf: handleOf,
      dispose: dispose
    };
  }

  var api = Object.freeze({
    KINDS: KINDS,
    LABELS: LABELS,
    GEOMETRY: GEOMETRY,
    MAX_AXIS_PX: MAX_AXIS_PX,
    MAX_SURFACE_PIXELS: MAX_SURFACE_PIXELS,
    MAX_TOTAL_PIXELS: MAX_TOTAL_PIXELS,
    MAX_STAGE_INSTANCES: MAX_STAGE_INSTANCES,
    available: available,
    defOf: defOf,
    defaultsFor: defaultsFor,
    cardFor: cardFor,
    controlsFor: controlsFor,
    controlDisabledFor: controlDisabledFor,
    displaySettingsFor: displaySettingsFor,
    sharedControlsFor: sharedControlsFor,
    actionsFor: actionsFor,
    actionHandlerFor: actionHandlerFor,
    sharedState: sharedState,
    signalThemeState: signalThemeState,
    sharedNoteFor: sharedNoteFor,
    ownNoteFor: ownNoteFor,
    sourceLabel: sourceLabel,
    optionLabel: optionLabel,
    isLoudnessKind: isLoudnessKind,
    isRawKind: isRawKind,
    isSpatialKind: isSpatialKind,
    normalizeSettings: normalizeSettings,
    normalizeInstruments: normalizeInstruments,
    create: create
  });
  scope.KirvoOverlayInstruments = api;
  KM.overlayInstruments = api;
  if (typeof module !== 'undefined' && module.exports) module.exports = api;
})(typeof window !== 'undefined' ? window : globalThis);
