/*
 * The Board's peak meter card "PEAK · dBFS" (kind "meterView"): feeds one `KirvoMeterView` core per
 * card from raw PCM and paints its snapshot with `KirvoMeterViewRenderer`. Cards on the page's own
 * source share one raw PCM subscription (32,768 frames); a card on a Zadudiv source subscribes
 * alone (8,192 frames). At most three cards own a core and a renderer at once.
 *
 * Card state (the Board's per-card draw state): cardId, route, active, subscription, admitted,
 * renderer, previewRenderer, core, settings and settingsKey, snapshot, status ("waiting",
 * "available", "unavailable", "refused"), reason, order, disposed; while the card's settings
 * window is open, `committed` holds the settings the main canvas keeps measuring with.
 *
 * Also publishes `KM.meterViewBoard`, the pieces the downmix card shares: the settings controls,
 * `normalizeM01Patch`, `validateM01`, `drawHelpers`, `theme`, `board` and `baseSettings`.
 *
 * Load order: core/palette-16.js, core/layouts.js, core/meter-view.js, ui/draw.js,
 * ui/board-views.js, ui/meter-view-scale.js, ui/meter-view-renderer.js, then this script.
 */
(function kmBoardMeterViewModule(scope) {
  'use strict';

  var KM = (scope.KM = scope.KM || {});
  var Views = KM.boardViews;
  var MV = scope.KirvoMeterView;
  var Renderer = scope.KirvoMeterViewRenderer;
  if (!Views || !MV || !Renderer) throw new Error('Peak meter card: board views, meter core and renderer must load first');

  var KIND = 'meterView';
  var OWN_FRAMES = 32768;
  var ROUTE_FRAMES = 8192;
  var MAX_ADMITTED = 3;
  var LIMIT_REASON = 'M01 resource limit (3 retained cards)';
  var OVERLAY_CARD = 'overlay-instrument-meters';
  var PREVIEW_ID = 'gear-canvas';
  var hasOwn = Object.prototype.hasOwnProperty;

  var LABELS = {
    scaleFloor: 'Scale floor (dB)', reference: 'Reference (dBFS)', logMultipleTicks: 'Log multiple ticks',
    kSystem: 'K-System', scalePreset: 'Broadcast scale preset', ppmType: 'PPM type', release: 'Release (dB/s)',
    rmsWindow: 'RMS window', rmsAes17: 'RMS AES-17', rmsWeighting: 'RMS weighting', rmsMaxMarker: 'RMS maximum marker',
    peakHold: 'Peak hold', overSamples: 'Over samples', clipHold: 'Clip hold', overCounter: 'Over counter',
    customColours: 'Custom colours', zoneFeather: 'Zone feather (dB)', valueReadout: 'Value readout',
    truePeakReadout: 'True Peak readout', peakType: 'Peak type', showRms: 'Show RMS', rmsColour: 'RMS colour',
    segments: 'Segments', barSpacing: 'Bar spacing', gridlines: 'Gridlines', orientation: 'Orientation'
  };
  [2, 3, 4, 5].forEach(function (i) { LABELS['zoneFrom' + i] = 'Zone ' + i + ' from (dBFS)'; });
  [1, 2, 3, 4, 5].forEach(function (i) { LABELS['zoneColour' + i] = 'Zone ' + i + ' colour'; });

  function controlOf(m) {
    var c = { key: m.id, label: LABELS[m.id] || m.id };
    if (m.type === 'boolean') c.type = 'boolean';
    else if (m.type === 'enum') {
      c.type = 'select';
      c.options = m.values.map(function (v) { return [v, v]; });
    } else {
      c.type = 'range';
      c.min = m.min;
      c.max = m.max;
      c.step = m.type === 'integer' ? 1 : 'any';
    }
    return Object.freeze(c);
  }

  var CONTROLS = Object.freeze(MV.SETTINGS_META.map(controlOf));
  var DEFAULTS = Object.freeze(MV.SETTINGS_META.reduce(function (o, m) { o[m.id] = m.def; return o; }, {}));
  var SHARED_CONTROLS = Object.freeze([Object.freeze({ key: 'meterChannelOrder', label: 'Channel order', type: 'select', options: [['film', 'Film'], ['smpte', 'SMPTE']] })]);
  var ACTIONS = Object.freeze([Object.freeze({ key: 'clearReadings', label: 'Clear clips, holds and over count' })]);

  // ---- settings -------------------------------------------------------------------------------------

  function isObject(v) {
    return v !== null && typeof v === 'object' && !Array.isArray(v);
  }

  function plain(v) {
    var out = {};
    if (isObject(v)) Object.keys(v).forEach(function (k) { out[k] = v[k]; });
    return out;
  }

  /**
   * An interactive patch over `current`: a K-System change also sets the reference, RMS window and
   * AES-17; a scale preset change writes its floor, colour mode and zone starts. Unknown presets
   * pass for the validator to refuse.
   */
  function normalizeM01Patch(current, patch) {
    if (!isObject(patch)) return patch;
    var cur = isObject(current) ? current : DEFAULTS;
    var out = plain(patch);
    var k = out.kSystem;
    if (hasOwn.call(out, 'kSystem') && k !== cur.kSystem && hasOwn.call(MV.K_TO_OFFSET, k)) {
      out.reference = -MV.K_TO_OFFSET[k];
      out.rmsWindow = '160 ms';
      out.rmsAes17 = '+3 dB';
    }
    if (hasOwn.call(out, 'scalePreset') && out.scalePreset !== cur.scalePreset && hasOwn.call(MV.PRESETS, out.scalePreset)) {
      var p = MV.PRESETS[out.scalePreset];
      Object.keys(p).forEach(function (key) { out[key] = p[key]; });
    }
    return out;
  }

  /** The full M01 settings of `settings` (legacy colours renamed); throws the core's refusal. */
  function validateM01(settings) {
    var s = plain(settings);
    Object.keys(s).forEach(function (key) {
      if (!hasOwn.call(MV.SETTINGS_BY_ID, key)) throw new Error('Unknown M01 setting: ' + key);
    });
    return plain(MV.validateAll(MV.migrateLegacyColours(s)));
  }

  function settingsKey(s) {
    return JSON.stringify(MV.SETTINGS_META.map(function (m) { return s[m.id]; }));
  }

  function validateSettings(card, patch) {
    return validateM01(Object.assign(plain(card && card.settings), plain(patch)));
  }

  function normalizeSettings(card, patch) {
    return normalizeM01Patch(card && card.settings, patch);
  }

  function sharedKeysOfOthers() {
    var keys = [];
    Views.kinds().forEach(function (kind) {
      if (kind === KIND) return;
      var def = Views.get(kind);
      (def.sharedControls || []).forEach(function (c) { keys.push(c.key); });
      var d = typeof def.sharedDefaults === 'function' ? null : def.sharedDefaults;
      if (d && isObject(d.analysis)) keys = keys.concat(Object.keys(d.analysis));
    });
    return keys;
  }

  /** The shared analysis patch: `meterChannelOrder` "film" or "smpte" (other kinds' keys pass). */
  function validateShared(patch) {
    if (!isObject(patch)) throw new Error('Invalid channel order setting');
    var others = null;
    Object.keys(patch).forEach(function (key) {
      if (key === 'meterChannelOrder') {
        if (patch[key] !== 'film' && patch[key] !== 'smpte') throw new Error('Invalid channel order');
        return;
      }
      others = others || sharedKeysOfOthers();
      if (others.indexOf(key) < 0) throw new Error('Unknown shared M01 setting: ' + key);
    });
  }

  // ---- the page -------------------------------------------------------------------------------------

  var helpers = null;

  /** The page's drawing helpers in the renderer's shape. */
  function drawHelpers() {
    var D = KM.draw;
    if (!D) return null;
    if (!helpers || helpers.source !== D) {
      helpers = { source: D, prep: D.setup, font: D.font, mono: D.mono, alpha: D.alpha, textHeight: D.textHeight };
    }
    return helpers;
  }

  function theme() {
    return KM.theme && KM.theme.T ? KM.theme.T : null;
  }

  function board() {
    var ws = KM.ws && KM.ws.board;
    try {
      return ws && typeof ws._model === 'function' ? ws._model() : null;
    } catch (err) {
      return null;
    }
  }

  function channelOrderSetting(card) {
    if (card && (card.overlayChannelOrder === 'film' || card.overlayChannelOrder === 'smpte')) return card.overlayChannelOrder;
    var m = board();
    var a = m && m.shared && m.shared.analysis;
    return a && a.meterChannelOrder === 'smpte' ? 'smpte' : 'film';
  }

  /** The settings of the Board's base peak meter card (the candidate values while it is edited). */
  function baseSettings() {
    var m = board();
    var list = m ? m.list() : [];
    for (var i = 0; i < list.length; i++) if (list[i].kind === KIND && list[i].base) return plain(list[i].settings);
    return plain(DEFAULTS);
  }

  function gearOpen() {
    return !!KM.boardGear && typeof KM.boardGear.isOpen === 'function' && KM.boardGear.isOpen();
  }

  // ---- family and admission -------------------------------------------------------------------------

  var family = { unsubscribe: null, active: [], admitted: 0 };

  function setStatus(state, status, reason) {
    state.status = status;
    state.reason = reason || '';
  }

  function onFamilyPcm(packet, status) {
    family.active.slice().forEach(function (state) { onPacket(state, packet, status); });
  }

  function packetProblem(packet, status) {
    if (status && status.ok === false) return status.reason || 'pcm-unavailable';
    if (!packet) return (status && status.reason) || 'pcm-unavailable';
    if (packet.ok !== true || packet.ready !== true) return packet.reason || 'pcm-unavailable';
    return null;
  }

  var GENERIC = /^Ch[0-9]+$/;

  /**
   * The packet an own-source card meters. The browser path names its channels "Ch1" … by width
   * only; such a packet takes the page's labels of the same width, so the bars carry the roles.
   */
  function relabelOwn(packet) {
    var labels = packet.labels;
    var live = KM.live && Array.isArray(KM.live.labels) ? KM.live.labels : null;
    if (!Array.isArray(labels) || !live || live.length !== labels.length) return packet;
    if (!labels.every(function (l) { return GENERIC.test(l); })) return packet;
    if (!live.every(function (l) { return typeof l === 'string' && l !== '' && l.length <= 32; })) return packet;
    return Object.assign({}, packet, { labels: live.slice() });
  }

  /** One packet into a card's core; every outcome is a status, nothing throws. */
  function onPacket(state, packet, status) {
    if (!state.admitted || state.disposed) return;
    var problem = packetProblem(packet, status);
    if (problem) return setStatus(state, 'unavailable', problem);
    try {
      var feed = state.route === 'own' ? relabelOwn(packet) : packet;
      if (!state.core) state.core = new MV.MeterView(feed.sampleRate, feed.labels.length, feed.labels.slice(), state.settings);
      var r = state.core.process(feed);
      if (!r.ok) return setStatus(state, 'refused', r.reason || 'pcm-refused');
    } catch (err) {
      return setStatus(state, 'refused', err && err.reason ? err.reason : 'meter-process-failed');
    }
    state.snapshot = state.core.snapshot();
    setStatus(state, state.snapshot ? 'available' : 'waiting', state.snapshot ? '' : 'awaiting-pcm');
  }

  function activate(state) {
    if (state.active) return true;
    if (state.route === 'own') {
      if (!family.unsubscribe) {
        if (!KM.analysis || typeof KM.analysis.listenPcm !== 'function') {
          setStatus(state, 'unavailable', 'pcm-broker-unavailable');
          return false;
        }
        try {
          family.unsubscribe = KM.analysis.listenPcm(onFamilyPcm, { frames: OWN_FRAMES });
        } catch (err) {
          setStatus(state, 'unavailable', 'pcm-broker-unavailable');
          return false;
        }
      }
      family.active.push(state);
    } else {
      var sub = null;
      try {
        sub = KM.audio.listenRerovevPcm(state.route, function (packet, reason) { onPacket(state, packet, reason || (packet ? null : { ok: false })); }, ROUTE_FRAMES);
      } catch (err) {
        sub = null;
      }
      if (typeof sub !== 'function') {
        setStatus(state, 'unavailable', 'Zadudiv source unavailable');
        return false;
      }
      state.subscription = sub;
    }
    state.active = true;
    setStatus(state, 'waiting', 'awaiting-pcm');
    return true;
  }

  function deactivate(state) {
    if (!state.active) return;
    state.active = false;
    var at = family.active.indexOf(state);
    if (at >= 0) family.active.splice(at, 1);
    if (family.active.length === 0 && family.unsubscribe) {
      var off = family.unsubscribe;
      family.unsubscribe = null;
      off();
    }
    if (typeof state.subscription === 'function') state.subscription();
    state.subscription = null;
    setStatus(state, 'waiting', 'awaiting-pcm');
  }

  function admit(state) {
    if (state.admitted) return true;
    if (family.admitted >= MAX_ADMITTED) {
      setStatus(state, 'unavailable', LIMIT_REASON);
      return false;
    }
    try {
      state.renderer = Renderer.create({ draw: drawHelpers() });
    } catch (err) {
      setStatus(state, 'unavailable', err && err.message ? err.message : 'renderer-create-failed');
      return false;
    }
    state.admitted = true;
    family.admitted += 1;
    return true;
  }

  function dispose(state) {
    if (!state || typeof state !== 'object') return;
    deactivate(state);
    if (state.core) state.core.dispose();
    if (state.renderer) state.renderer.dispose();
    if (state.previewRenderer) state.previewRenderer.dispose();
    if (state.admitted) family.admitted -= 1;
    Object.keys(state).forEach(function (k) { delete state[k]; });
  }

  function bind(state, card) {
    if (state.cardId !== undefined && (state.cardId !== card.id || state.route !== card.sourceId)) dispose(state);
    if (state.cardId === undefined) {
      Object.assign(state, {
        cardId: card.id, route: card.sourceId, active: false, subscription: null, admitted: false, renderer: null,
        previewRenderer: null, core: null, settings: null, settingsKey: null, snapshot: null, status: 'waiting',
        reason: 'awaiting-pcm', order: 'film', disposed: false, committed: null
      });
    }
  }

  // ---- drawing --------------------------------------------------------------------------------------

  var notice = null;

  /** Paints a status with a renderer that keeps no card's history (for cards without their own). */
  function paintStatus(canvas, status, reason) {
    var T = theme();
    var D = drawHelpers();
    if (!T || !D) return Views.paintWaiting(canvas, reason);
    try {
      notice = notice || Renderer.create({ draw: D });
      var r = notice.render(canvas, { status: status, snapshot: null, reason: reason }, T, {});
      if (!r.ok) Views.paintWaiting(canvas, reason);
    } catch (err) {
      Views.paintWaiting(canvas, reason);
    }
  }

  function sourceRefused(card) {
    if (card.sourceId === 'own') return false;
    var audio = KM.audio;
    if (card.base || !audio || audio.rerovevSourcePicker !== true) return true;
    return typeof audio.isRerovevPcmSource !== 'function' || !audio.isRerovevPcmSource(card.sourceId);
  }

  function renderWith(renderer, canvas, state, status, snapshot, reason, layoutMode) {
    var live = KM.live;
    var layout = {
      layoutKey: state.route === 'own' && live && typeof live.layoutKey === 'string' ? live.layoutKey : null,
      roles: snapshot && Array.isArray(snapshot.labels) ? snapshot.labels : null,
      mode: layoutMode
    };
    try {
      var T = theme();
      if (!T) return Views.paintWaiting(canvas, 'Render error');
      return renderer.render(canvas, { status: status, snapshot: snapshot, reason: reason }, T, { layout: layout });
    } catch (err) {
      Views.paintWaiting(canvas, err && err.message ? err.message : 'Render error');
      return null;
    }
  }

  /** Applies the settings the main canvas measures with (reconfiguring the core on a change). */
  function applySettings(state, settings) {
    var key = settingsKey(settings);
    if (key === state.settingsKey) return true;
    if (state.core) {
      try {
        state.core.configure(settings, { restore: true });
      } catch (err) {
        setStatus(state, 'refused', err && err.reason ? err.reason : 'settings-refused');
        state.settings = settings;
        state.settingsKey = key;
        return false;
      }
      state.snapshot = state.core.snapshot();
    }
    state.settings = settings;
    state.settingsKey = key;
    return true;
  }

  function drawOverlay(canvas, state, port, order) {
    if (!admit(state)) return paintStatus(canvas, 'unavailable', state.reason);
    var latest = port.latest || null;
    return renderWith(state.renderer, canvas, state, latest ? 'available' : 'waiting', latest, latest ? '' : port.reason || '', order);
  }

  function draw(canvas, card, state) {
    var st = isObject(state) ? state : {};
    if (!card) return paintStatus(canvas, 'unavailable', 'M01 unavailable');
    bind(st, card);
    if (card.enabled === false) {
      dispose(st);
      return Views.paintWaiting(canvas, 'Meter disabled');
    }
    if (sourceRefused(card)) {
      dispose(st);
      return Views.paintWaiting(canvas, 'Source unavailable');
    }
    st.order = channelOrderSetting(card);
    var port = KM.externalOverlayMeterView;
    if (card.id === OVERLAY_CARD && port) return drawOverlay(canvas, st, port, st.order);
    var preview = canvas && canvas.id === PREVIEW_ID;
    if (!gearOpen()) st.committed = null;
    var candidate;
    try {
      candidate = validateM01(card.settings);
    } catch (err) {
      dispose(st);
      return Views.paintWaiting(canvas, err && err.message ? err.message : 'Invalid settings');
    }
    if (!admit(st)) return paintStatus(canvas, 'unavailable', st.reason);
    if (preview) return drawPreview(canvas, st, candidate);
    if (!applySettings(st, st.committed || candidate)) return renderWith(st.renderer, canvas, st, st.status, st.snapshot, st.reason, st.order);
    if (!st.active && !activate(st)) return renderWith(st.renderer, canvas, st, st.status, null, st.reason, st.order);
    return renderWith(st.renderer, canvas, st, st.status, st.snapshot, st.reason, st.order);
  }

  function drawPreview(canvas, st, candidate) {
    if (!st.previewRenderer) st.previewRenderer = Renderer.create({ draw: drawHelpers() });
    var snap = st.snapshot;
    var shown = snap && (st.route === 'own' || st.status === 'available');
    var display = shown ? Object.assign({}, snap, { settings: candidate }) : null;
    return renderWith(st.previewRenderer, canvas, st, display ? 'available' : st.status, display, st.reason, st.order);
  }

  function hide(state) {
    if (isObject(state)) deactivate(state);
  }

  function clearReadings(card, state) {
    if (!isObject(state) || !state.core) return false;
    state.core.reset();
    state.snapshot = state.core.snapshot();
    return true;
  }

  // The settings window opens: the main canvas keeps the settings it drew with until now
  // (`state.settings`) as `state.committed` until the window closes.
  var COMMITTED_GEAR_STATE = Object.freeze({
    save: function (state) {
      if (isObject(state)) state.committed = state.settings || null;
      return null;
    },
    restore: function (state) {
      if (isObject(state)) state.committed = null;
    }
  });

  /** A renderer's minimum geometry as the Board's content metadata. */
  function metadataOf(geometry) {
    var body = geometry.alternatives.map(function (a) {
      return { id: a.orientation, minW: a.minW, minH: a.minH, aspect: null, orientation: a.orientation };
    });
    return {
      status: geometry.status === 'measured' ? 'known' : 'provisional',
      missing: geometry.missing.slice(),
      baseMinPx: { w: 200, h: 160 },
      body: body,
      metadata: { status: geometry.status, missing: geometry.missing.slice(), revision: JSON.stringify(body) }
    };
  }

  function minimumMetadata(card, context) {
    var state = context && context.cardState;
    return metadataOf(Renderer.minimumGeometry(state && state.snapshot, { draw: drawHelpers(), c: context && context.c }));
  }

  Views.register(KIND, {
    label: 'PEAK \u00b7 dBFS',
    rerovevRoute: true,
    defaults: DEFAULTS,
    settingsControls: CONTROLS,
    sharedControls: SHARED_CONTROLS,
    sharedDefaults: { analysis: { meterChannelOrder: 'film' } },
    actions: ACTIONS,
    rerenderOnSettings: ['scalePreset', 'kSystem'],
    validateSettings: validateSettings,
    normalizeSettings: normalizeSettings,
    validateShared: validateShared,
    gearState: COMMITTED_GEAR_STATE,
    minimumMetadata: minimumMetadata,
    draw: draw,
    hide: hide,
    dispose: dispose,
    actionHandlers: { clearReadings: clearReadings, resetReadings: clearReadings, clear: clearReadings }
  });

  KM.meterViewBoard = Object.freeze({
    CONTROLS: CONTROLS,
    DEFAULTS: DEFAULTS,
    normalizeM01Patch: normalizeM01Patch,
    validateM01: validateM01,
    settingsKey: settingsKey,
    drawHelpers: drawHelpers,
    theme: theme,
    board: board,
    baseSettings: baseSettings,
    gearOpen: gearOpen,
    relabelOwn: relabelOwn,
    metadataOf: metadataOf,
    COMMITTED_GEAR_STATE: COMMITTED_GEAR_STATE,
    family: function () { return { active: family.active.length, subscribed: !!family.unsubscribe, admitted: family.admitted }; }
  });
})(typeof window !== 'undefined' ? window : globalThis);
