/*
 * The Board's "VU" card (kind `vu`): one needle dial per shown channel, fed by raw PCM. The cards
 * of the page's own source share one family subscription of 32,768 frames; a card on a Zadudiv
 * source subscribes alone (16,384 frames). At most 32 cards hold a detector core and a renderer;
 * admission is all or nothing and an admitted card is never evicted by another.
 *
 * Settings (exactly these keys): referenceDb −24..−9 (−20), restThresholdDb −80..−30 (−60),
 * channels "all" | "lr" | "lcr" | "bed" | "heights" | "downmix", face "dark" | "cream", needleColour
 * one of the 16 needle palette names. A stored string where a number belongs is refused.
 *
 * A refused packet marks the card failed (its reason is shown) without touching the core; the
 * next accepted packet clears the mark. The snapshot is read fresh on every draw, so display
 * settings show at once while no PCM arrives. Diagnostics: `KM.vuDiagnostics`.
 *
 * Load order: core/pairs.js, core/vu-view.js, ui/theme-tokens.js, ui/vu-renderer.js,
 * ui/board-views.js, ui/board-pcm-cards.js, then this script.
 */
(function kmBoardVuModule(scope) {
  'use strict';

  var KM = (scope.KM = scope.KM || {});
  var Views = KM.boardViews;
  var Kit = KM.boardPcmCards;
  var Core = scope.KirvoVuView;
  var Renderer = scope.KirvoVuRenderer;
  if (!Views || !Kit || !Core || !Renderer) throw new Error('VU card dependencies unavailable');

  var KIND = 'vu';
  var MAX_CARDS = 32;
  var MAX_VIEW_IDS = 64;
  var FAMILY_FRAMES = 32768;
  var ROUTE_FRAMES = 16384;
  var OVERLAY_CARD = 'overlay-instrument-vu';
  var FONT_PX = 11;
  // The needle settles to within 0.2 % in 400 ms: older frames of a packet change nothing shown.
  var SETTLE_SECONDS = 0.4;
  var LIMIT_TEXT = 'VU family limit reached (' + MAX_CARDS + ' active)';
  var DEFAULTS = Object.freeze({ referenceDb: -20, restThresholdDb: -60, channels: 'all', face: 'dark', needleColour: 'cream' });
  var NUMBERS = Object.freeze({ referenceDb: [-24, -9], restThresholdDb: [-80, -30] });
  var CHOICES = Object.freeze({ channels: Core.CHANNEL_MODES, face: Core.FACE_MODES, needleColour: Core.NEEDLE_PALETTE });
  var hasOwn = Object.prototype.hasOwnProperty;

  function capitalised(name) {
    return name.charAt(0).toUpperCase() + name.slice(1);
  }

  var CONTROLS = Object.freeze([
    { key: 'referenceDb', label: '0 VU reference (dBFS)', type: 'range', min: -24, max: -9, step: 1 },
    { key: 'restThresholdDb', label: 'Rest threshold (dBFS)', type: 'range', min: -80, max: -30, step: 1 },
    { key: 'channels', label: 'Channels', type: 'select', options: [['all', 'All'], ['lr', 'L / R'], ['lcr', 'L / C / R'], ['bed', 'Bed only'], ['heights', 'Heights only'], ['downmix', 'Lo-Ro']] },
    { key: 'face', label: 'Face', type: 'select', options: [['dark', 'Dark'], ['cream', 'Cream']] },
    { key: 'needleColour', label: 'Needle colour', type: 'select', options: Core.NEEDLE_PALETTE.map(function (n) { return [n, capitalised(n)]; }) }
  ].map(Object.freeze));

  // ---- settings ------------------------------------------------------------------------------------

  /** Throws the message of the first bad key of a patch. */
  function validateSettings(card, patch) {
    if (!patch || typeof patch !== 'object' || Array.isArray(patch)) throw new RangeError('invalid-settings-input');
    Object.keys(patch).forEach(function (key) {
      var v = patch[key];
      if (!hasOwn.call(DEFAULTS, key)) throw new RangeError('Invalid VU setting key: ' + key);
      if (hasOwn.call(NUMBERS, key)) {
        if (typeof v !== 'number' || !isFinite(v)) throw new RangeError('Invalid VU ' + key);
        if (v < NUMBERS[key][0] || v > NUMBERS[key][1]) throw new RangeError('Invalid VU ' + key);
      } else if (CHOICES[key].indexOf(v) < 0) {
        throw new RangeError('Invalid VU ' + key);
      }
    });
  }

  /** The card's stored settings over the defaults, or null when any is invalid. */
  function storedSettings(card) {
    return Kit.storedSettings(card, DEFAULTS, validateSettings);
  }

  // ---- family --------------------------------------------------------------------------------------

  var ids = Kit.viewIds('vu-', MAX_VIEW_IDS);
  var states = new Set();
  var admitted = 0;
  var lastReason = null;
  var family = Kit.family(FAMILY_FRAMES, function (st, packet, reason) {
    return st.admitted && st.active ? feed(st, packet, reason) : false;
  }, function (packet) {
    family.last = {
      source: packet.sourceId, generation: packet.generation, epoch: packet.continuityEpoch,
      end: packet.sampleEnd, rate: packet.sampleRate, labels: Array.isArray(packet.labels) ? packet.labels.slice() : []
    };
  });

  /** Appends one packet; true when the core accepted it. */
  function feed(st, packet, reason) {
    if (!packet || packet.ok !== true || packet.ready !== true) {
      st.core.clear();
      st.reason = reason || 'unavailable';
      st.refused = false;
      return false;
    }
    var r;
    try {
      r = st.core.append(packet);
    } catch (err) {
      st.refused = true;
      st.reason = 'vu-append-failed';
      lastReason = st.reason;
      return false;
    }
    if (!r || r.accepted !== true) {
      st.refused = true;
      st.reason = r && typeof r.reason === 'string' ? r.reason : 'vu-append-rejected';
      lastReason = st.reason;
      return false;
    }
    st.refused = false;
    st.reason = null;
    return true;
  }

  function newState() {
    var st = {
      cardId: null, route: null, sourceKey: null, viewId: null, core: null, renderer: null, settingsKey: null,
      admitted: false, active: false, unsubscribe: null, joined: false, reason: null, refused: false,
      summary: null, summaryPrint: null, drawn: null,
      keepFrames: function (rate) { return Math.ceil(rate * SETTLE_SECONDS); }
    };
    states.add(st);
    return st;
  }

  /** Frees everything the state holds; the state itself can be bound again. */
  function release(st) {
    Kit.unsubscribe(st, family);
    if (st.renderer) st.renderer.dispose();
    if (st.overlayRenderer) st.overlayRenderer.dispose();
    if (st.core) Kit.disposeCore(st.core);
    st.overlayRenderer = null;
    if (st.admitted) admitted -= 1;
    if (st.viewId) ids.free(st.viewId);
    st.core = null;
    st.renderer = null;
    st.viewId = null;
    st.admitted = false;
    st.active = false;
    st.settingsKey = null;
    st.refused = false;
    st.reason = null;
    st.summary = null;
    st.summaryPrint = null;
    st.drawn = null;
  }

  /** Builds the core and renderer, or nothing: returns null or the refusal reason. */
  function admit(st, settings) {
    if (admitted >= MAX_CARDS) return LIMIT_TEXT;
    var viewId = ids.take();
    if (viewId === null) return 'vu view limit reached';
    var core;
    try {
      core = Core.create();
    } catch (err) {
      ids.free(viewId);
      return 'vu-create-failed';
    }
    try {
      core.configure(settings);
    } catch (err) {
      core.dispose();
      ids.free(viewId);
      return 'vu-configure-failed';
    }
    var renderer;
    try {
      renderer = Renderer.create({ draw: Kit.drawHelper });
    } catch (err) {
      core.dispose();
      ids.free(viewId);
      return 'vu-renderer-failed';
    }
    st.viewId = viewId;
    st.core = core;
    st.renderer = renderer;
    st.settingsKey = JSON.stringify(settings);
    st.admitted = true;
    admitted += 1;
    return null;
  }

  function subscribe(st, source) {
    if (source.own) {
      if (!st.joined) st.joined = family.join(st);
      return st.joined;
    }
    if (!st.unsubscribe) {
      st.unsubscribe = Kit.listenRoute(source.route, ROUTE_FRAMES, function (packet, reason) {
        if (st.admitted && st.active) feed(st, packet, reason);
      });
    }
    return st.unsubscribe !== null;
  }

  function stateFor(drawState, preview) {
    var key = preview ? 'vuPreview' : 'vu';
    if (!drawState[key]) drawState[key] = newState();
    states.add(drawState[key]);
    return drawState[key];
  }

  // ---- drawing -------------------------------------------------------------------------------------

  function fonts() {
    return [KM.draw.font(FONT_PX, 700), KM.draw.mono(FONT_PX)];
  }

  function summaryOf(st, card, settings, snap, status) {
    return {
      labels: snap && snap.channels ? Array.prototype.slice.call(snap.channels.labels) : [],
      settings: settings,
      status: status,
      cardId: card.id,
      source: st.sourceKey,
      channelMode: snap && snap.state ? snap.state.channelMode + '|' + snap.state.identityKey : null,
      fonts: fonts(),
      epoch: Kit.drawHelper.typographyEpoch
    };
  }

  /** The overlay host's VU layer: the port's reading for these settings, no PCM and no core. */
  function renderOverlay(st, canvas, settings) {
    if (!st.overlayRenderer) st.overlayRenderer = Renderer.create({ draw: Kit.drawHelper });
    return st.overlayRenderer.render(canvas, KM.externalOverlayVu.read(settings), Kit.theme());
  }

  function draw(canvas, card, drawState) {
    var preview = Kit.isPreview(canvas);
    var own = drawState || {};
    if (!preview) Kit.dropClosedPreview(own, 'vuPreview', release);
    var st = stateFor(own, preview);
    if (!card || card.enabled === false) {
      release(st);
      Kit.waiting(canvas, 'VU disabled');
      return { ok: false, reason: 'VU disabled' };
    }
    var source = Kit.sourceOf(card);
    if (!source) {
      release(st);
      Kit.waiting(canvas, 'Source unavailable');
      return { ok: false, reason: 'Source unavailable' };
    }
    if (st.cardId !== card.id || st.sourceKey !== source.key) {
      release(st);
      st.cardId = card.id;
      st.sourceKey = source.key;
      st.route = source.route;
    }
    var settings = storedSettings(card);
    if (!settings) {
      release(st);
      Kit.waiting(canvas, 'Invalid VU settings');
      return { ok: false, reason: 'Invalid VU settings' };
    }
    if (card.id === OVERLAY_CARD && !card.copy && KM.externalOverlayVu && typeof KM.externalOverlayVu.read === 'function') {
      return renderOverlay(st, canvas, settings);
    }
    if (!st.admitted) {
      var refusal = admit(st, settings);
      if (refusal) {
        lastReason = refusal;
        Kit.waiting(canvas, refusal || 'Waiting for input');
        return { ok: false, reason: refusal };
      }
    }
    if (!subscribe(st, source)) st.reason = 'broker-unavailable';
    var key = JSON.stringify(settings);
    if (key !== st.settingsKey) {
      try {
        st.core.configure(settings);
        st.settingsKey = key;
        Kit.resync(st); // a new channel mode restarts the detector from a whole packet
      } catch (err) {
        var why = Kit.message(err, 'vu-configure-failed');
        Kit.waiting(canvas, why);
        return { ok: false, reason: why };
      }
    }
    st.active = true;
    var snap = st.core.snapshot();
    var shown = snap;
    if (st.refused || (st.reason && !(snap.state && snap.state.available))) shown = { ok: false, reason: st.reason };
    var result;
    try {
      result = st.renderer.render(canvas, shown, Kit.theme());
    } catch (err) {
      result = { ok: false, reason: Kit.message(err, 'Render error') };
      Kit.waiting(canvas, result.reason);
    }
    st.drawn = { settings: key, fonts: fonts(), epoch: Kit.drawHelper.typographyEpoch };
    if (!preview) Kit.publishSummary(st, summaryOf(st, card, settings, snap, result && result.ok ? 'ok' : result && result.reason));
    else Kit.publishSummary(st, null);
    return result;
  }

  function dispose(drawState) {
    Kit.disposeStates(drawState, ['vu', 'vuPreview'], release, states);
  }

  // ---- minimum size --------------------------------------------------------------------------------

  function provisional(reason) {
    return Kit.provisional(KIND, reason);
  }

  function minimumMetadata(card, context) {
    var ctx = context || {};
    var st = ctx.cardState ? ctx.cardState.vu : null;
    if (!Kit.sourceOf(card)) return provisional('vu-source-unavailable');
    if (!st || !st.renderer || !st.drawn) return provisional('vu-normal-draw-state');
    if (!st.summary) return provisional('vu-normal-draw-summary');
    if (st.summary.cardId !== card.id) return provisional('vu-card-identity');
    var settings = storedSettings(card);
    if (!settings || JSON.stringify(settings) !== st.drawn.settings) return provisional('vu-settings-pending-draw');
    if (!ctx.c || typeof ctx.c.measureText !== 'function' || !KM.draw) return provisional('vu-font-unavailable');
    var epoch = ctx.epoch !== undefined ? ctx.epoch : Kit.drawHelper.typographyEpoch;
    if (JSON.stringify(st.drawn.fonts) !== JSON.stringify(fonts()) || st.drawn.epoch !== epoch) return provisional('vu-font-pending-draw');
    return st.renderer.minimumGeometry(st.summary, { c: ctx.c });
  }

  Views.register(KIND, {
    label: 'VU',
    rerovevRoute: true,
    defaults: DEFAULTS,
    settingsControls: CONTROLS,
    sharedControls: [],
    validateShared: function () {},
    validateSettings: validateSettings,
    draw: draw,
    dispose: dispose,
    hide: dispose,
    minimumMetadata: minimumMetadata
  });

  KM.vuDiagnostics = Object.freeze({
    _family: function () {
      var bank = 0;
      var active = 0;
      states.forEach(function (st) {
        if (st.active) active += 1;
        if (st.core) bank += st.core.snapshot().memory.bankBytes;
      });
      var last = family.last;
      return {
        active: active,
        admitted: admitted,
        subscribed: family.subscribed,
        routed: family.members.size,
        lastReason: lastReason,
        source: last ? last.source : null,
        generation: last ? last.generation : null,
        epoch: last ? last.epoch : null,
        end: last ? last.end : null,
        rate: last ? last.rate : null,
        labels: last ? last.labels.slice() : [],
        bankBytes: bank
      };
    },
    _cardCount: function () { return admitted; },
    _resetFamily: function () {
      states.forEach(function (st) { release(st); });
      states.clear();
      lastReason = null;
    }
  });
})(typeof window !== 'undefined' ? window : globalThis);
