/*
 * KM.overlayMeterView: the overlay's Meters layer as one view over two Board views. Its `scale`
 * picks the mode: "meterView" draws the peak meter card (kind "meterView") with the layer's own
 * M01 settings (`meterSettings`); "peak", "rms" and "loud" draw the Board's classic channel meters
 * (kind "meters") in that mode.
 *
 * Settings {scale, meterSettings}. `validateSettings(card, patch)` throws "Invalid Overlay meter
 * settings" (a key other than the two, or an unknown mode) or "Invalid Overlay meterSettings
 * object" (not an object, or a key that is no M01 setting), or the M01 validator's own message.
 * `normalizeSettings(card, patch)` turns a one-key patch of an M01 setting into a `meterSettings`
 * patch (a scale preset brings its floor, colour mode and zone starts; an unknown preset throws
 * "Unknown meter scale preset").
 *
 * Draw state: {mode, m01 (the peak meter card's own state)}. When the mode changes, the M01 state
 * is disposed before anything else draws, so its PCM subscription and core end at once.
 *
 * Load order: core/meter-view.js, ui/board-views.js, ui/board-meters.js, ui/board-meter-view.js,
 * then this script; without them the adapter is not built ("Overlay Meters dependencies
 * unavailable") and KM.overlayMeterView is null, so the Meters layer stays unavailable.
 */
(function kmOverlayMeterViewModule(scope) {
  'use strict';

  var KM = (scope.KM = scope.KM || {});
  var Views = KM.boardViews;
  var MV = scope.KirvoMeterView;
  var M01 = KM.meterViewBoard;
  var DEPENDENCIES = 'Overlay Meters dependencies unavailable';

  var MODES = ['meterView', 'peak', 'rms', 'loud'];
  var INVALID = 'Invalid Overlay meter settings';
  var INVALID_M01 = 'Invalid Overlay meterSettings object';
  var UNKNOWN_PRESET = 'Unknown meter scale preset';
  var hasOwn = Object.prototype.hasOwnProperty;
  var MODE_CONTROL = Object.freeze({
    key: 'scale', label: 'Mode', type: 'select',
    options: [['meterView', 'PEAK \u00b7 dBFS'], ['peak', 'True peak'], ['rms', 'RMS'], ['loud', 'K-weighted']]
  });

  function meterView() {
    return Views.get('meterView');
  }

  function classic() {
    return Views.get('meters');
  }

  function isObject(v) {
    return v !== null && typeof v === 'object' && !Array.isArray(v);
  }

  function plain(v) {
    var out = {};
    if (isObject(v)) Object.keys(v).forEach(function (k) { out[k] = v[k]; });
    return out;
  }

  function isM01Key(key) {
    return hasOwn.call(MV.SETTINGS_BY_ID, key);
  }

  function modeOf(settings) {
    var s = isObject(settings) ? settings.scale : null;
    return MODES.indexOf(s) >= 0 ? s : 'meterView';
  }

  /** The layer's M01 settings, validated; the M01 defaults when they are not valid. */
  function m01Of(settings) {
    try {
      return M01.validateM01(isObject(settings) ? settings.meterSettings : null);
    } catch (err) {
      return plain(M01.DEFAULTS);
    }
  }

  function defaults() {
    return { scale: 'meterView', meterSettings: plain(M01.DEFAULTS) };
  }

  function controls(card) {
    if (modeOf(card && card.settings) !== 'meterView') return [MODE_CONTROL];
    return [MODE_CONTROL].concat(M01.CONTROLS);
  }

  function displaySettings(card) {
    var s = plain(card && card.settings);
    return Object.assign(s, m01Of(s));
  }

  function checkSettings(settings) {
    Object.keys(settings).forEach(function (k) {
      if (k !== 'scale' && k !== 'meterSettings') throw new Error(INVALID);
    });
    if (hasOwn.call(settings, 'scale') && MODES.indexOf(settings.scale) < 0) throw new Error(INVALID);
    if (!hasOwn.call(settings, 'meterSettings')) return settings;
    var m = settings.meterSettings;
    if (!isObject(m) || Object.keys(m).some(function (k) { return !isM01Key(k); })) throw new Error(INVALID_M01);
    M01.validateM01(m);
    return settings;
  }

  function validateSettings(card, patch) {
    return checkSettings(Object.assign(plain(card && card.settings), plain(patch)));
  }

  /** A one-key M01 patch becomes a whole `meterSettings` patch; other patches pass unchanged. */
  function normalizeSettings(card, patch) {
    if (!isObject(patch)) return patch;
    var keys = Object.keys(patch);
    if (keys.length !== 1 || !isM01Key(keys[0])) return patch;
    if (keys[0] === 'scalePreset' && !hasOwn.call(MV.PRESETS, patch.scalePreset)) throw new Error(UNKNOWN_PRESET);
    var current = m01Of(card && card.settings);
    var change = keys[0] === 'scalePreset' ? Object.assign({ scalePreset: patch.scalePreset }, MV.PRESETS[patch.scalePreset]) : M01.normalizeM01Patch(current, patch);
    return { meterSettings: M01.validateM01(Object.assign(current, MV.migrateLegacyColours(plain(change)))) };
  }

  function m01State(state) {
    if (!isObject(state.m01)) state.m01 = {};
    return state.m01;
  }

  function disposeM01(state) {
    if (!isObject(state) || !isObject(state.m01)) return;
    var def = meterView();
    if (def && typeof def.dispose === 'function') def.dispose(state.m01);
    state.m01 = {};
  }

  function m01Card(card) {
    return Object.assign({}, card, { kind: 'meterView', settings: m01Of(card && card.settings) });
  }

  function classicCard(card, mode) {
    return Object.assign({}, card, { kind: 'meters', settings: { scale: mode } });
  }

  function draw(canvas, card, state, options) {
    var st = isObject(state) ? state : {};
    var mode = modeOf(card && card.settings);
    if (st.mode !== undefined && st.mode !== mode) disposeM01(st);
    st.mode = mode;
    if (mode === 'meterView') return meterView().draw(canvas, m01Card(card), m01State(st), options);
    return classic().draw(canvas, classicCard(card, mode), m01State(st), options);
  }

  function dispose(state) {
    disposeM01(state);
    if (isObject(state)) delete state.mode;
  }

  function hide(state) {
    var def = meterView();
    if (isObject(state) && isObject(state.m01) && def && typeof def.hide === 'function') def.hide(state.m01);
  }

  function clearReadings(card, state) {
    if (modeOf(card && card.settings) !== 'meterView' || !isObject(state) || !isObject(state.m01)) return false;
    var handler = meterView().actionHandlers && meterView().actionHandlers.clearReadings;
    return typeof handler === 'function' ? handler(m01Card(card), state.m01) : false;
  }

  function minimumMetadata(card, context) {
    var mode = modeOf(card && card.settings);
    var ctx = Object.assign({}, context || {});
    var st = ctx.cardState;
    if (mode === 'meterView') {
      ctx.cardState = isObject(st) && isObject(st.m01) ? st.m01 : null;
      return Views.minimumMetadata('meterView', m01Card(card), ctx);
    }
    return Views.minimumMetadata('meters', classicCard(card, mode), ctx);
  }

  function build() {
    if (!Views || !MV || !M01 || !Views.get('meterView') || !Views.get('meters')) throw new Error(DEPENDENCIES);
    return Object.freeze({
      kind: 'meters',
      label: 'Meters',
      MODES: MODES,
      get defaults() { return defaults(); },
      settingsControls: controls,
      displaySettings: displaySettings,
      validateSettings: validateSettings,
      normalizeSettings: normalizeSettings,
      actions: meterView().actions || [],
      actionHandlers: Object.freeze({ clearReadings: clearReadings, resetReadings: clearReadings }),
      draw: draw,
      dispose: dispose,
      hide: hide,
      minimumMetadata: minimumMetadata
    });
  }

  // A page without the peak meter or channel meter cards leaves the Meters layer unavailable.
  try {
    KM.overlayMeterView = build();
  } catch (err) {
    KM.overlayMeterView = null;
  }
})(typeof window !== 'undefined' ? window : globalThis);
