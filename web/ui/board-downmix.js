/*
 * The Board's "Downmix" card (kind "downmix"): folds the page's own PCM to Lo/Ro
 * (`KirvoDownmixView.fold`), meters the pair with a peak meter core and paints it with
 * `KirvoDownmixRenderer`. Every downmix card shares one raw PCM subscription of 4,096 frames; at
 * most three cards own a core and a renderer.
 *
 * Settings: includeLFE, followMainMeterSettings (the meter settings are the Board's base peak meter
 * card's, its candidate values while that card's settings window is open) and meterSettings (the
 * card's own, null while following). Card state: cardId, main and preview ({renderer, core, lfe,
 * meterKey, serial, key, snapshot, reason}), committed (the settings the main canvas keeps while
 * the card's settings window is open), admitted.
 *
 * `KM.downmixDiagnostics.family()` → {active, subscribed, ready, reason}.
 * Load order: core/downmix-view.js, ui/meter-view-renderer.js, ui/board-meter-view.js,
 * ui/downmix-renderer.js, then this script.
 */
(function kmBoardDownmixModule(scope) {
  'use strict';

  var KM = (scope.KM = scope.KM || {});
  var Views = KM.boardViews;
  var M01 = KM.meterViewBoard;
  var MV = scope.KirvoMeterView;
  var DV = scope.KirvoDownmixView;
  var Renderer = scope.KirvoDownmixRenderer;
  if (!Views || !M01 || !MV || !DV || !Renderer) throw new Error('Downmix card: board views, the peak meter card, the downmix core and renderer must load first');

  var KIND = 'downmix';
  var FRAMES = 4096;
  var MAX_ADMITTED = 3;
  var OVERLAY_CARD = 'overlay-instrument-downmix';
  var PREVIEW_ID = 'gear-canvas';
  var OWN_KEYS = ['includeLFE', 'followMainMeterSettings', 'meterSettings'];
  var hasOwn = Object.prototype.hasOwnProperty;
  var DOWNMIX_CONTROLS = [
    { key: 'includeLFE', label: 'Include LFE', type: 'boolean' },
    { key: 'followMainMeterSettings', label: 'Follow main meter settings', type: 'boolean' }
  ];
  var CONTROLS = Object.freeze(DOWNMIX_CONTROLS.concat(M01.CONTROLS));

  function isObject(v) {
    return v !== null && typeof v === 'object' && !Array.isArray(v);
  }

  function plain(v) {
    return isObject(v) ? Object.assign({}, v) : {};
  }

  function following(settings) {
    return !isObject(settings) || settings.followMainMeterSettings !== false;
  }

  // ---- settings -------------------------------------------------------------------------------------

  /** The meter settings the card meters with (validated by the peak meter rules); throws. */
  function effectiveMeterSettings(settings) {
    if (following(settings)) return M01.validateM01(M01.baseSettings());
    if (!isObject(settings.meterSettings)) throw new Error('An independent Downmix needs its own meter settings');
    return M01.validateM01(settings.meterSettings);
  }

  /** The controls offered for a card: the peak meter's follow only when the card does not follow. */
  function controlsFor(card) {
    return following(card && card.settings) ? DOWNMIX_CONTROLS.slice() : CONTROLS.slice();
  }

  function normalizeSettings(card, patch) {
    if (!isObject(patch)) throw new Error('Invalid Downmix patch');
    var meterKeys = [];
    Object.keys(patch).forEach(function (key) {
      if (OWN_KEYS.indexOf(key) >= 0) return;
      if (!hasOwn.call(MV.SETTINGS_BY_ID, key)) throw new Error('Unknown Downmix setting');
      meterKeys.push(key);
    });
    var current = plain(card && card.settings);
    var out = {};
    OWN_KEYS.forEach(function (k) { if (hasOwn.call(patch, k)) out[k] = patch[k]; });
    if (meterKeys.length) {
      var follows = hasOwn.call(patch, 'followMainMeterSettings') ? patch.followMainMeterSettings !== false : following(current);
      if (follows) throw new Error('Downmix follows main meter');
      var own = Object.assign({}, M01.DEFAULTS, isObject(current.meterSettings) ? current.meterSettings : {});
      var m01 = {};
      meterKeys.forEach(function (k) { m01[k] = patch[k]; });
      if (hasOwn.call(m01, 'scalePreset') && !hasOwn.call(MV.PRESETS, m01.scalePreset)) throw new Error('Unknown Downmix scale preset');
      out.meterSettings = M01.validateM01(Object.assign(own, M01.normalizeM01Patch(own, m01)));
      return out;
    }
    if (out.followMainMeterSettings === false && following(current)) out.meterSettings = M01.validateM01(M01.baseSettings());
    return out;
  }

  function validateSettings(card, patch) {
    var merged = Object.assign(plain(card && card.settings), plain(patch));
    DV.settings(merged);
    if (merged.meterSettings !== null && merged.meterSettings !== undefined) M01.validateM01(merged.meterSettings);
    if (merged.followMainMeterSettings === false && !isObject(merged.meterSettings)) throw new Error('An independent Downmix needs its own meter settings');
  }

  function displaySettings(card) {
    var s = plain(card && card.settings);
    try {
      return Object.assign({}, effectiveMeterSettings(s), s);
    } catch (err) {
      return Object.assign({}, M01.DEFAULTS, s);
    }
  }

  // ---- family -------------------------------------------------------------------------------------

  var family = { unsubscribe: null, active: [], packet: null, serial: 0, reason: 'Waiting for input', admitted: 0 };

  function onPcm(packet, status) {
    if (packet && packet.ok === true && packet.ready === true && !(status && status.ok === false)) {
      family.packet = M01.relabelOwn(packet);
      family.serial += 1;
      family.reason = '';
    } else {
      family.packet = null;
      family.reason = (status && status.reason) || (packet && packet.reason) || 'PCM unavailable';
    }
    family.active.slice().forEach(function (state) {
      if (state.main) process(state.main, state.committed || state.settings);
    });
  }

  function subscribe() {
    if (family.unsubscribe) return true;
    if (!KM.analysis || typeof KM.analysis.listenPcm !== 'function') return false;
    try {
      family.unsubscribe = KM.analysis.listenPcm(onPcm, { frames: FRAMES });
    } catch (err) {
      return false;
    }
    return true;
  }

  function leave(state) {
    var at = family.active.indexOf(state);
    if (at >= 0) family.active.splice(at, 1);
    if (family.active.length === 0 && family.unsubscribe) {
      var off = family.unsubscribe;
      family.unsubscribe = null;
      family.packet = null;
      family.reason = 'Waiting for input';
      off();
    }
  }

  // ---- processing ---------------------------------------------------------------------------------

  function freshPart() {
    return { renderer: null, core: null, lfe: null, meterKey: null, serial: -1, key: null, snapshot: null, reason: '' };
  }

  function fail(part, reason) {
    part.snapshot = null;
    part.reason = reason;
  }

  /** Folds and meters the family's last packet for one part with the downmix settings `s`. */
  function process(part, s) {
    var packet = family.packet;
    if (!packet) return fail(part, family.reason || 'PCM unavailable');
    var meterSettings;
    try {
      meterSettings = effectiveMeterSettings(s);
    } catch (err) {
      return fail(part, err && err.message ? err.message : 'Downmix unavailable');
    }
    var lfe = s.includeLFE === true;
    var meterKey = M01.settingsKey(meterSettings);
    var key = JSON.stringify([lfe, meterKey]);
    if (part.serial === family.serial && part.key === key) return;
    part.serial = family.serial;
    part.key = key;
    try {
      var folded = DV.fold(packet, { includeLFE: lfe });
      if (!folded.ok) return fail(part, folded.reason);
      // A new LFE choice is a new signal: the core (its holds and counters) starts again.
      if (!part.core || part.lfe !== lfe) {
        if (part.core) part.core.dispose();
        part.core = new MV.MeterView(folded.sampleRate, 2, ['Lo', 'Ro'], meterSettings);
        part.lfe = lfe;
        part.meterKey = meterKey;
      } else if (part.meterKey !== meterKey) {
        part.core.configure(meterSettings, { restore: true });
        part.meterKey = meterKey;
      }
      var r = part.core.process(folded.pcm);
      if (!r.ok) throw new Error(r.reason || 'Downmix meter refused');
      var meter = part.core.snapshot();
      if (!meter) return fail(part, 'Meter waiting for PCM');
      part.snapshot = Object.assign({}, folded, { meter: meter });
      part.reason = '';
    } catch (err) {
      fail(part, err && err.message ? err.message : 'Downmix meter unavailable');
    }
  }

  function disposePart(part) {
    if (!part) return;
    if (part.core) part.core.dispose();
    if (part.renderer) part.renderer.dispose();
  }

  function dispose(state) {
    if (!isObject(state)) return;
    leave(state);
    disposePart(state.main);
    disposePart(state.preview);
    if (state.admitted) family.admitted -= 1;
    Object.keys(state).forEach(function (k) { delete state[k]; });
  }

  function hide(state) {
    if (isObject(state)) leave(state);
  }

  // ---- drawing -----------------------------------------------------------------------------------

  function admit(state) {
    if (state.admitted) return true;
    if (family.admitted >= MAX_ADMITTED) return false;
    state.admitted = true;
    family.admitted += 1;
    return true;
  }

  function paint(canvas, part, snapshot, reason) {
    var T = M01.theme();
    var D = M01.drawHelpers();
    if (!T || !D || !snapshot) return Views.paintWaiting(canvas, reason || 'Downmix unavailable');
    try {
      if (!part.renderer) part.renderer = Renderer.create({ draw: D });
      var r = part.renderer.render(canvas, snapshot, T);
      if (!r || !r.ok) Views.paintWaiting(canvas, reason || (r && r.reason) || 'Downmix unavailable');
      return r;
    } catch (err) {
      Views.paintWaiting(canvas, err && err.message ? err.message : 'Render error');
      return null;
    }
  }

  function draw(canvas, card, state) {
    var st = isObject(state) ? state : {};
    if (st.cardId !== undefined && (!card || st.cardId !== card.id)) dispose(st);
    if (!card || card.enabled === false || card.sourceId !== 'own') {
      dispose(st);
      return Views.paintWaiting(canvas, card && card.sourceId !== 'own' && card.enabled !== false ? 'Source unavailable' : 'Downmix disabled');
    }
    if (st.cardId === undefined) Object.assign(st, { cardId: card.id, main: freshPart(), preview: null, committed: null, settings: null, admitted: false });
    if (!admit(st)) return Views.paintWaiting(canvas, 'Downmix resource limit');
    var port = KM.externalOverlayDownmix;
    if (card.id === OVERLAY_CARD && port) return paint(canvas, st.main, port.latest || null, port.reason);
    if (!subscribe()) return Views.paintWaiting(canvas, 'PCM broker unavailable');
    if (family.active.indexOf(st) < 0) family.active.push(st);
    var open = M01.gearOpen();
    if (!open) {
      st.committed = null;
      if (st.preview) disposePart(st.preview);
      st.preview = null;
    }
    st.settings = plain(card.settings);
    if (canvas && canvas.id === PREVIEW_ID) {
      st.preview = st.preview || freshPart();
      process(st.preview, st.settings);
      return paint(canvas, st.preview, st.preview.snapshot, st.preview.reason);
    }
    process(st.main, st.committed || st.settings);
    return paint(canvas, st.main, st.main.snapshot, st.main.reason);
  }

  function minimumMetadata(card, context) {
    var state = context && context.cardState;
    var snapshot = state && state.main ? state.main.snapshot : null;
    return M01.metadataOf(Renderer.minimumGeometry(snapshot, { draw: M01.drawHelpers(), c: context && context.c }));
  }

  Views.register(KIND, {
    label: 'Downmix',
    defaults: { includeLFE: DV.DEFAULTS.includeLFE, followMainMeterSettings: DV.DEFAULTS.followMainMeterSettings, meterSettings: null },
    settingsControls: CONTROLS,
    controlsFor: controlsFor,
    // While the card follows the base peak meter card its meter controls are shown but fixed.
    controlDisabled: function (card, c) { return following(card && card.settings) && DOWNMIX_CONTROLS.every(function (d) { return d.key !== c.key; }); },
    rerenderOnSettings: ['followMainMeterSettings', 'scalePreset'],
    normalizeSettings: normalizeSettings,
    validateSettings: validateSettings,
    displaySettings: displaySettings,
    sourceProviders: function () { return [{ id: 'own', label: 'Own input' }]; },
    gearState: M01.COMMITTED_GEAR_STATE,
    minimumMetadata: minimumMetadata,
    draw: draw,
    hide: hide,
    dispose: dispose
  });

  KM.downmixDiagnostics = Object.freeze({
    family: function () {
      return { active: family.active.length, subscribed: !!family.unsubscribe, ready: !!family.packet, reason: family.reason };
    }
  });
})(typeof window !== 'undefined' ? window : globalThis);
