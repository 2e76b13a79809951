/*
 * The Board's "Correlation" card (kind `correlation`): the phase correlation of up to six channel
 * groups as signed bars, fed by raw PCM. It replaces the registry's basic correlation view.
 *
 * Each admitted card reserves 72 MiB (its core's per-instance cap); at most 4 cards hold one at
 * once, the settings preview included ("Resource limit"). Cards of the page's own source share one
 * family subscription of 32,768 frames; a Zadudiv card subscribes alone (16,384 frames). Packets
 * reach a core only from the subscription callback, never from drawing. Every draw re-applies the
 * card's settings, because a core's clear puts its settings back to the defaults.
 *
 * Settings (exactly these keys, defaults and ranges from the core): integrationSeconds,
 * minLevelDb, orientation, barSize, msTriangle. Action "Reset" (`resetHistory`). Diagnostics:
 * `KM.correlationDiagnostics`.
 *
 * Load order: core/pairs.js, core/correlation-view.js, ui/theme-tokens.js,
 * ui/correlation-renderer.js, ui/board-views.js, ui/board-pcm-cards.js, then this script.
 */
(function kmBoardCorrelationModule(scope) {
  'use strict';

  var KM = (scope.KM = scope.KM || {});
  var Views = KM.boardViews;
  var Kit = KM.boardPcmCards;
  var Core = scope.KirvoCorrelationView;
  var Renderer = scope.KirvoCorrelationRenderer;
  if (!Views || !Kit || !Core || !Renderer) throw new Error('Correlation card dependencies unavailable');

  var KIND = 'correlation';
  var CARD_BYTES = 72 * 1024 * 1024;
  var MAX_CARDS = 4;
  var MAX_VIEW_IDS = 64;
  var FAMILY_FRAMES = 32768;
  var ROUTE_FRAMES = 16384;
  var FONT_PX = 11;
  var KEYS = ['integrationSeconds', 'minLevelDb', 'orientation', 'barSize', 'msTriangle'];
  var QUIET = ['waiting-for-input', 'no-stereo-content', 'presentation-does-not-fit'];
  var DEFAULTS = Object.freeze(Object.assign({}, Core.defaultSettings()));
  var CONTROLS = Object.freeze([
    { key: 'integrationSeconds', label: 'Integration', type: 'range', min: 0.05, max: 1, step: 0.01 },
    { key: 'minLevelDb', label: 'Min level', type: 'range', min: -99, max: -30, step: 1 },
    { key: 'orientation', label: 'Orientation', type: 'select', options: [['auto', 'Auto'], ['horizontal', 'Horizontal'], ['vertical', 'Vertical']] },
    { key: 'barSize', label: 'Bar size', type: 'select', options: [['slim', 'Slim'], ['regular', 'Regular'], ['bold', 'Bold']] },
    { key: 'msTriangle', label: 'M/S triangle', type: 'boolean' }
  ].map(Object.freeze));
  var ACTIONS = Object.freeze([Object.freeze({ key: 'resetHistory', label: 'Reset' })]);

  // ---- settings ------------------------------------------------------------------------------------

  /** Throws for an unknown key, then as the core's validation does. */
  function validateSettings(card, patch) {
    if (patch && typeof patch === 'object') {
      Object.keys(patch).forEach(function (key) {
        if (KEYS.indexOf(key) < 0) throw new RangeError('Unknown correlation setting: ' + key);
      });
    }
    Core.validateSettings(patch);
  }

  /** The card's stored settings over the defaults (empty ones take the defaults), or null. */
  function storedSettings(card) {
    return Kit.storedSettings(card, DEFAULTS, validateSettings);
  }

  // ---- resources and family ------------------------------------------------------------------------

  var ids = Kit.viewIds('corr-', MAX_VIEW_IDS);
  var states = new Set();
  var reserved = 0;
  var lastRefusal = null;
  var family = Kit.family(FAMILY_FRAMES, function (st, packet, reason) {
    return st.admitted ? feed(st, packet, reason) : false;
  });

  /** Appends one packet (a missing one clears the core and re-applies the settings); true when taken. */
  function feed(st, packet, reason) {
    if (!packet) {
      st.core.clear();
      st.core.configure(st.settings);
      st.reason = reason || 'unavailable';
      return false;
    }
    var r = st.core.append(packet);
    st.reason = r && r.ok ? null : (r && r.reason) || 'invalid';
    return !!(r && r.ok);
  }

  function newState() {
    var st = {
      cardId: null, route: null, sourceKey: null, viewId: null, core: null, renderer: null, settings: null,
      reason: null, admitted: false, unsubscribe: null, joined: false, summary: null, summaryPrint: null, drawn: null
    };
    // The windows hold the integration time: older frames of a packet change nothing shown.
    st.keepFrames = function (rate) { return st.settings ? Math.ceil(rate * st.settings.integrationSeconds) + 1 : 0; };
    return st;
  }

  function release(st) {
    Kit.unsubscribe(st, family);
    if (st.renderer) st.renderer.dispose();
    if (st.overlayRenderer) st.overlayRenderer.dispose();
    if (st.core) Kit.disposeCore(st.core);
    st.overlayRenderer = null;
    if (st.admitted) reserved -= CARD_BYTES;
    if (st.viewId) ids.free(st.viewId);
    st.core = null;
    st.renderer = null;
    st.viewId = null;
    st.admitted = false;
    st.reason = null;
    st.summary = null;
    st.summaryPrint = null;
    st.drawn = null;
  }

  /** Reserves a slot, builds the core and renderer; null, or the refusal (the slot is released). */
  function admit(st, settings) {
    if (reserved + CARD_BYTES > MAX_CARDS * CARD_BYTES) {
      lastRefusal = 'Resource limit';
      return lastRefusal;
    }
    var viewId = ids.take();
    if (viewId === null) {
      lastRefusal = 'correlation view limit reached';
      return lastRefusal;
    }
    reserved += CARD_BYTES;
    try {
      st.core = Core.create();
      st.core.configure(settings);
      st.renderer = Renderer.create({ draw: Kit.drawHelper });
    } catch (err) {
      if (st.core) st.core.dispose();
      st.core = null;
      st.renderer = null;
      reserved -= CARD_BYTES;
      ids.free(viewId);
      lastRefusal = Kit.message(err, 'correlation-create-failed');
      return lastRefusal;
    }
    st.viewId = viewId;
    st.admitted = true;
    return null;
  }

  function stateFor(drawState, preview) {
    var key = preview ? 'correlationPreview' : 'correlation';
    if (!drawState[key]) drawState[key] = newState();
    states.add(drawState[key]);
    return drawState[key];
  }

  // ---- drawing -------------------------------------------------------------------------------------

  function summaryOf(st, card, settings, snap) {
    var groups = snap && snap.ok && Array.isArray(snap.groups) ? snap.groups : [];
    return {
      groups: groups.map(function (g) { return { name: g.name, available: g.available }; }),
      settings: { orientation: settings.orientation, barSize: settings.barSize, msTriangle: settings.msTriangle },
      cardId: card.id,
      source: st.sourceKey,
      font: KM.draw.mono(FONT_PX, 700),
      epoch: Kit.drawHelper.typographyEpoch
    };
  }

  function stop(canvas, st, text) {
    release(st);
    Kit.waiting(canvas, text);
    return { ok: false, reason: text };
  }

  function overlayPort() {
    var port = KM.externalOverlayCorrelation;
    var inHost = KM.live && KM.live.engine === 'external-overlay';
    return inHost && port && typeof port.read === 'function' ? port : null;
  }

  /** The overlay host: every card draws the port's reading for its settings and takes no PCM. */
  function renderOverlay(st, canvas, port, settings) {
    if (!st.overlayRenderer) st.overlayRenderer = Renderer.create({ draw: Kit.drawHelper });
    return st.overlayRenderer.render(canvas, port.read(settings), Kit.theme());
  }

  function subscribe(st, source) {
    if (source.own) {
      if (!st.joined) st.joined = family.join(st);
      return st.joined ? null : 'Waiting for input';
    }
    if (!st.unsubscribe) {
      st.unsubscribe = Kit.listenRoute(source.route, ROUTE_FRAMES, function (packet, reason) {
        if (st.admitted) feed(st, packet, reason);
      });
    }
    return st.unsubscribe ? null : 'Source unavailable';
  }

  function draw(canvas, card, drawState) {
    var preview = Kit.isPreview(canvas);
    var own = drawState || {};
    if (!preview) Kit.dropClosedPreview(own, 'correlationPreview', release);
    var st = stateFor(own, preview);
    if (!card || card.enabled === false) return stop(canvas, st, 'Card off');
    var source = Kit.sourceOf(card);
    if (!source) return stop(canvas, st, 'Source unavailable');
    var settings = storedSettings(card);
    if (!settings) return stop(canvas, st, 'Invalid correlation settings');
    var port = overlayPort();
    if (port) return renderOverlay(st, canvas, port, settings);
    if (st.cardId !== card.id || st.sourceKey !== source.key) {
      release(st);
      st.cardId = card.id;
      st.sourceKey = source.key;
      st.route = source.route;
    }
    if (!st.admitted) {
      var refusal = admit(st, settings);
      if (refusal) {
        Kit.waiting(canvas, refusal);
        return { ok: false, reason: refusal };
      }
    }
    var missing = subscribe(st, source);
    if (missing) {
      Kit.waiting(canvas, missing);
      return { ok: false, reason: missing };
    }
    var before = st.core.state().settings;
    if (before.integrationSeconds !== settings.integrationSeconds || before.minLevelDb !== settings.minLevelDb) Kit.resync(st);
    st.settings = settings;
    st.core.configure(settings);
    var snap = st.core.snapshot();
    var result = st.renderer.render(canvas, snap, Kit.theme());
    if (!result.ok && QUIET.indexOf(result.reason) < 0) Kit.waiting(canvas, 'Waiting for input');
    st.drawn = { settings: JSON.stringify(settings), font: KM.draw.mono(FONT_PX, 700), epoch: Kit.drawHelper.typographyEpoch };
    Kit.publishSummary(st, preview ? null : summaryOf(st, card, settings, snap));
    return result;
  }

  function dispose(drawState) {
    Kit.disposeStates(drawState, ['correlation', 'correlationPreview'], release, states);
  }

  /** Empties the windows at once and keeps the card's settings (not undone by Cancel). */
  function resetHistory(card, drawState) {
    var settings = storedSettings(card);
    [drawState && drawState.correlation, drawState && drawState.correlationPreview].forEach(function (st) {
      if (!st || !st.core) return;
      Kit.resync(st);
      st.core.clear();
      st.core.configure(settings || st.settings || DEFAULTS);
    });
    return true;
  }

  // ---- minimum size --------------------------------------------------------------------------------

  function provisional(reason, body) {
    return Kit.provisional(KIND, reason, body);
  }

  function minimumMetadata(card, context) {
    var ctx = context || {};
    var st = ctx.cardState ? ctx.cardState.correlation : null;
    var body = null;
    if (st && st.renderer && ctx.c) {
      var g = st.renderer.minimumGeometry(null, { c: ctx.c });
      body = g.baseMinPx;
    }
    if (!ctx.c || typeof ctx.c.measureText !== 'function' || !KM.draw) return provisional('correlation-font-unavailable', body);
    if (!Kit.sourceOf(card)) return provisional('correlation-source-unavailable', body);
    if (!st || !st.admitted || !st.drawn || !st.summary) return provisional('correlation-normal-draw-summary', body);
    var epoch = ctx.epoch !== undefined ? ctx.epoch : Kit.drawHelper.typographyEpoch;
    if (st.drawn.font !== KM.draw.mono(FONT_PX, 700) || st.drawn.epoch !== epoch) return provisional('correlation-font-pending-normal-draw', body);
    var source = Kit.sourceOf(card);
    if (st.summary.cardId !== card.id || st.summary.source !== source.key) return provisional('correlation-source-identity-pending-draw', body);
    var settings = storedSettings(card);
    if (!settings) return provisional('correlation-settings-invalid', body);
    if (JSON.stringify(settings) !== st.drawn.settings) return provisional('correlation-settings-pending-normal-draw', body);
    return st.renderer.minimumGeometry(st.summary, { c: ctx.c });
  }

  Views.register(KIND, {
    label: 'Correlation',
    rerovevRoute: true,
    stereoView: false,
    defaults: DEFAULTS,
    settingsControls: CONTROLS,
    actions: ACTIONS,
    actionHandlers: { resetHistory: resetHistory },
    validateSettings: validateSettings,
    draw: draw,
    dispose: dispose,
    hide: dispose,
    minimumMetadata: minimumMetadata
  });

  KM.correlationDiagnostics = Object.freeze({
    _resourceState: function () {
      var active = 0;
      states.forEach(function (st) { if (st.admitted) active += 1; });
      return { reservedBytes: reserved, active: active, lastRefusal: lastRefusal, maxCards: MAX_CARDS, capBytes: MAX_CARDS * CARD_BYTES };
    },
    _idMapSize: function () { return ids.size; },
    _sharedActive: function () { return family.subscribed; },
    _activeCardIds: function () {
      var out = [];
      states.forEach(function (st) { if (st.admitted) out.push(st.cardId); });
      return out;
    }
  });
})(typeof window !== 'undefined' ? window : globalThis);
