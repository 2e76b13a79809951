/*
 * The Board's "goniometer" card: a channel pair as a particle cloud on the L/R/M/S disc. The
 * history, the pair and the gain live in a KirvoGoniometer core per card; this adapter feeds it
 * raw PCM, chooses the status text and hands snapshots to KirvoGoniometerRenderer.
 *
 * Packets: every active own-source card shares one raw PCM subscription of 32,768 frames
 * (`KM.analysis.listenPcm`); a card routed to a Zadudiv source subscribes alone
 * (`KM.audio.listenRerovevPcm(route, fn, 16384)`). Cores are appended to only from those
 * callbacks; drawing never invents a packet.
 *
 * Also `KM.boardPairCards`, the helpers the vectorscope card shares: which sources a routed card
 * can read, the palette-recoloured theme, the renderers' draw helper and the relayout request.
 * Diagnostics: `KM.goniometerDiagnostics` (_family(), _cardCount(), _resetFamily()).
 *
 * Load order: core/pairs.js, core/goniometer.js, ui/draw.js, ui/global-signal-palettes.js,
 * ui/board-views.js, ui/goniometer-renderer.js, then this script (before ui/ws-board.js).
 */
(function kmBoardGoniometerModule(scope) {
  'use strict';

  var KM = (scope.KM = scope.KM || {});
  var Views = KM.boardViews;
  var Core = scope.KirvoGoniometer;
  var Renderer = scope.KirvoGoniometerRenderer;
  if (!Views || !Core || !Renderer) throw new Error('Goniometer card dependencies unavailable');

  var KIND = 'goniometer';
  var OVERLAY_ID = 'overlay-instrument-goniometer';
  var FAMILY_FRAMES = 32768;
  var ROUTE_FRAMES = 16384;
  var MAX_VIEWS = 64;
  var FONT_PX = 11;
  var POINT_BYTES = Core.constants.POINT_BYTES;
  var DEFAULTS = Object.freeze({ input: 'front', inputGainDb: 0, autoGain: true, pointSize: 1, density: 60, persistenceSec: 0.35, brightness: 1, grid: true, colour: 'phosphor' });
  var INPUTS = [['front', 'Front (L/R)'], ['rear', 'Rear (Ls/Rs)'], ['downmix', 'Downmix (Lo/Ro)'], ['centreLfe', 'Centre / LFE'], ['ltRt', 'Lt / Rt']];
  var COLOURS = [['phosphor', 'Phosphor Green'], ['theme', 'Theme'], ['white', 'White']];
  var CONTROLS = Object.freeze([
    { key: 'input', label: 'Input', type: 'select', options: INPUTS },
    { key: 'inputGainDb', label: 'Input gain (dB)', type: 'range', min: -36, max: 36, step: 0.5 },
    { key: 'autoGain', label: 'Auto gain', type: 'boolean' },
    { key: 'pointSize', label: 'Point size', type: 'range', min: 0.5, max: 4, step: 0.1 },
    { key: 'density', label: 'Density %', type: 'range', min: 5, max: 100, step: 1 },
    { key: 'persistenceSec', label: 'Persistence (s)', type: 'range', min: 0.05, max: 1.5, step: 0.01 },
    { key: 'brightness', label: 'Brightness', type: 'range', min: 0.1, max: 4, step: 0.1 },
    { key: 'grid', label: 'Grid', type: 'boolean' },
    { key: 'colour', label: 'Colour', type: 'select', options: COLOURS }
  ].map(Object.freeze));

  // ---- helpers shared with the vectorscope card ---------------------------------------------------

  function message(err, fallback) {
    return err && typeof err.message === 'string' && err.message !== '' ? err.message : fallback;
  }

  function pickerPresent() {
    return !!KM.audio && KM.audio.rerovevSourcePicker === true;
  }

  function isRerovevRoute(card) {
    return !card.base && pickerPresent() && typeof KM.audio.isRerovevPcmSource === 'function' && KM.audio.isRerovevPcmSource(card.sourceId) === true;
  }

  /** "own", a Zadudiv PCM route, or null for a source the card cannot read. */
  function routeOf(card) {
    if (card.sourceId === 'own') return 'own';
    return isRerovevRoute(card) ? 'rerovev' : null;
  }

  /** The page theme, recoloured through the active global signal palette when asked. */
  function paletteTheme(recolour) {
    var T = KM.theme && KM.theme.T ? KM.theme.T : null;
    var P = scope.KirvoGlobalSignalPalettes;
    if (!recolour || !T || !P || typeof P.signalTheme !== 'function') return T;
    return P.signalTheme(T, KM.signalPaletteStore || KM.signalPalettes || null);
  }

  /** The renderers' draw helper: the page's font helpers and its canvas set-up as `prep`. */
  function drawHelper() {
    var D = KM.draw || {};
    return { prep: D.prep || D.setup, font: D.font, mono: D.mono, display: D.display, alpha: D.alpha };
  }

  function askRelayout() {
    if (typeof scope.dispatchEvent === 'function' && typeof scope.CustomEvent === 'function') scope.dispatchEvent(new scope.CustomEvent('km:board-relayout'));
  }

  function isPreview(canvas) {
    return !!canvas && canvas.id === 'gear-canvas';
  }

  /**
   * A centred message in place of the picture. The canvas is cleared first: the glass token may
   * be translucent, and the last picture must not show through the message.
   */
  function paintReason(canvas, text) {
    var s = KM.draw && typeof KM.draw.setup === 'function' ? KM.draw.setup(canvas) : null;
    if (s) s.c.clearRect(0, 0, s.W, s.H);
    Views.paintWaiting(canvas, text);
  }

  /** Provisional minimum metadata with one reason. */
  function provisional(kind, base, reason) {
    return {
      status: 'provisional',
      missing: [reason],
      baseMinPx: { w: base[0], h: base[1] },
      body: [{ id: kind + '-provisional', minW: base[2], minH: base[3], aspect: null, orientation: null }],
      metadata: { status: 'provisional', missing: [reason], revision: kind + '|' + reason }
    };
  }

  /**
   * The packet family of a card kind: one raw PCM subscription of 32,768 frames for all active
   * own-source card states, and a subscription of 16,384 frames of its own for a card state routed
   * to a Zadudiv source (`cs.route` "own" or "rerovev", `cs.routeId` the source). Packets reach
   * `onPacket(cs, packet, status)` synchronously; `onFan(packet, status)` sees each family packet
   * first. `activate(cs)` answers null, "broker" (no PCM broker) or "route" (the route refused).
   */
  function pcmFamily(onPacket, onFan) {
    var active = new Set();
    var off = null;
    function fan(packet, status) {
      if (onFan) onFan(packet, status);
      Array.from(active).forEach(function (cs) { onPacket(cs, packet, status); });
    }
    function activate(cs) {
      if (cs.active) return null;
      if (cs.route === 'own') {
        if (!off) {
          var A = KM.analysis;
          if (!A || typeof A.listenPcm !== 'function') return 'broker';
          off = A.listenPcm(fan, { frames: FAMILY_FRAMES });
        }
        active.add(cs);
      } else {
        if (!KM.audio || typeof KM.audio.listenRerovevPcm !== 'function') return 'broker';
        var stop = KM.audio.listenRerovevPcm(cs.routeId, function (p, st) { onPacket(cs, p, st); }, ROUTE_FRAMES);
        if (typeof stop !== 'function') return 'route';
        cs.off = stop;
      }
      cs.active = true;
      return null;
    }
    function deactivate(cs) {
      if (!cs.active) return;
      cs.active = false;
      if (cs.off) {
        var stop = cs.off;
        cs.off = null;
        stop();
      }
      active.delete(cs);
      if (active.size === 0 && off) {
        var last = off;
        off = null;
        last();
      }
    }
    return {
      activate: activate,
      deactivate: deactivate,
      deactivateAll: function () { Array.from(active).forEach(deactivate); },
      get size() { return active.size; },
      get subscribed() { return off !== null; },
      each: function (fn) { active.forEach(fn); }
    };
  }

  /**
   * A card's settings check built on the core's rules (without the core-only `pointCap`):
   * `check(patch)` throws `text(kind, key)` for kind "object", "key" (unknown), "choice", "type"
   * (boolean) or "number".
   */
  function settingsCheck(coreRules, text) {
    var rules = {};
    Object.keys(coreRules).forEach(function (k) { if (k !== 'pointCap') rules[k] = coreRules[k]; });
    function thrower(m) {
      if (m === 'settings must be an object') throw new RangeError(text('object', null));
      if (m.indexOf('unknown setting key ') === 0) throw new RangeError(text('key', m.slice(20)));
      var at = m.indexOf(' ');
      var kind = /unknown$/.test(m) ? 'choice' : /type$/.test(m) ? 'type' : 'number';
      throw new RangeError(text(kind, m.slice(0, at)));
    }
    return function check(patch) {
      Core.pairInput.mergeSettings({}, patch, rules, thrower);
      return true;
    };
  }

  KM.boardPairCards = Object.freeze({
    pcmFamily: pcmFamily,
    settingsCheck: settingsCheck,
    routeOf: routeOf,
    paletteTheme: paletteTheme,
    drawHelper: drawHelper,
    askRelayout: askRelayout,
    isPreview: isPreview,
    paintReason: paintReason,
    provisional: provisional,
    message: message
  });

  // ---- settings ---------------------------------------------------------------------------------

  var check = settingsCheck(Core.RULES, function (kind, key) {
    if (kind === 'object') return 'invalid-settings-input';
    return kind === 'key' ? 'Invalid goniometer setting key: ' + key : 'Invalid goniometer ' + key;
  });

  function validateSettings(card, patch) {
    return check(patch);
  }

  /** The card's settings over the defaults, or null when any stored value is invalid. */
  function settingsOf(card) {
    var s = Object.assign({}, DEFAULTS, card.settings && typeof card.settings === 'object' ? card.settings : {});
    try {
      validateSettings(card, s);
    } catch (err) {
      return null;
    }
    return s;
  }

  // ---- family and card states --------------------------------------------------------------------

  var last = { reason: null, packet: null };
  var family = pcmFamily(onPacket, function (packet, status) {
    last.packet = packetFields(packet);
    last.reason = packet ? null : (status && status.reason) || 'unavailable';
  });
  var viewIds = new Set();
  var serial = 0;

  function packetFields(p) {
    if (!p || typeof p !== 'object') return null;
    return { sourceId: p.sourceId, generation: p.generation, continuityEpoch: p.continuityEpoch, sampleStart: p.sampleStart, sampleEnd: p.sampleEnd, sampleRate: p.sampleRate };
  }

  function onPacket(cs, packet, status) {
    if (!cs.core) return;
    if (!packet || packet.ok !== true || packet.ready !== true) {
      cs.snapshot = null;
      cs.core.clear();
      cs.resolved = false;
      cs.rejection = null;
      cs.unavailable = (status && typeof status.reason === 'string' && status.reason) || 'unavailable';
      return;
    }
    cs.unavailable = null;
    try {
      var r = cs.core.append(packet);
      if (r.accepted) {
        cs.resolved = true;
        cs.rejection = null;
      } else {
        cs.rejection = r.reason;
        if (r.available === false) cs.resolved = false;
      }
    } catch (err) {
      cs.rejection = message(err, 'goniometer-append-failed');
    }
    cs.snapshot = cs.core.snapshot();
  }

  function activate(cs) {
    if (family.activate(cs) === null) return true;
    cs.unavailable = 'broker-unavailable';
    return false;
  }

  function disposeState(state) {
    var cs = state && state.goniometer;
    if (!cs) return;
    state.goniometer = null;
    family.deactivate(cs);
    if (cs.core) cs.core.dispose();
    cs.core = null;
    viewIds.delete(cs.viewId);
  }

  function newState(card, route) {
    if (viewIds.size >= MAX_VIEWS) throw new Error('goniometer view limit reached');
    serial += 1;
    var viewId = 'gon-' + serial.toString(36);
    viewIds.add(viewId);
    return {
      cardId: card.id, route: route, routeId: card.sourceId, viewId: viewId, core: null, renderer: null,
      settingsKey: null, settings: null, snapshot: null, unavailable: null, resolved: false, rejection: null,
      admitted: true, active: false, off: null, summary: null
    };
  }

  /** Creates the core and renderer on first need; passes changed settings to the core. */
  function prepare(cs, settings) {
    if (!cs.core) {
      try {
        cs.core = Core.create({ pairs: scope.KirvoPairs });
      } catch (err) {
        throw new Error('goniometer-create-failed');
      }
    }
    var changed = {};
    var any = false;
    Object.keys(settings).forEach(function (k) {
      if (!cs.settings || cs.settings[k] !== settings[k]) {
        changed[k] = settings[k];
        any = true;
      }
    });
    if (any) {
      try {
        cs.core.configure(changed);
      } catch (err) {
        throw new Error('goniometer-configure-failed');
      }
      cs.settings = settings;
      cs.settingsKey = JSON.stringify(settings);
      cs.snapshot = null;
    }
    if (!cs.renderer) {
      try {
        cs.renderer = Renderer.create({ draw: drawHelper(), pairs: scope.KirvoPairs });
      } catch (err) {
        throw new Error('goniometer-renderer-failed');
      }
    }
  }

  /** The status text of one draw: rejection, standing reason, nothing, silence or "Unavailable". */
  function statusOf(cs, snapshot) {
    if (cs.rejection) return cs.rejection;
    var standing = cs.unavailable || (snapshot && snapshot.state ? snapshot.state.unavailableReason : null);
    if (standing) return standing;
    if (snapshot && snapshot.points && snapshot.points.x.length > 0) return '';
    return cs.resolved ? 'Waiting for signal' : 'Unavailable';
  }

  function publishSummary(cs, card, settings, snapshot, status) {
    var st = snapshot && snapshot.state ? snapshot.state : {};
    var D = KM.draw || {};
    var summary = {
      settings: { grid: settings.grid },
      statusLines: status ? [status] : [],
      cardId: card.id,
      route: card.sourceId,
      source: { identityKey: st.identityKey || null, sampleRate: st.sampleRate || 0, input: settings.input },
      fonts: [D.mono ? D.mono(FONT_PX) : '', D.font ? D.font(FONT_PX) : ''],
      epoch: D.typographyEpoch || 0
    };
    var print = JSON.stringify([summary.settings, summary.statusLines, summary.cardId, summary.route, summary.source.input, summary.fonts, summary.epoch]);
    cs.summary = summary;
    if (print !== cs.summaryPrint) {
      cs.summaryPrint = print;
      askRelayout();
    }
  }

  function paintOverlay(canvas, card, settings) {
    var port = KM.externalOverlayGoniometer;
    var R = Renderer.create({ draw: drawHelper() });
    var snapshot = port && typeof port.read === 'function' ? port.read(settings) : null;
    R.render(canvas, snapshot, paletteTheme(settings.colour === 'theme'), { statusText: snapshot ? '' : 'Unavailable' });
  }

  function draw(canvas, card, state) {
    var own = state && typeof state === 'object' ? state : {};
    if (!card || card.enabled === false) {
      disposeState(own);
      paintReason(canvas, 'Goniometer disabled');
      return;
    }
    var route = routeOf(card);
    if (route === null) {
      disposeState(own);
      paintReason(canvas, 'Source unavailable');
      return;
    }
    var cs = own.goniometer;
    if (cs && (cs.cardId !== card.id || cs.routeId !== card.sourceId)) {
      disposeState(own);
      cs = null;
    }
    var settings = settingsOf(card);
    if (!settings) {
      paintReason(canvas, 'Invalid goniometer settings');
      return;
    }
    if (card.id === OVERLAY_ID && KM.externalOverlayGoniometer) {
      paintOverlay(canvas, card, settings);
      return;
    }
    try {
      if (!cs) cs = own.goniometer = newState(card, route);
      prepare(cs, settings);
    } catch (err) {
      paintReason(canvas, message(err, 'goniometer-create-failed'));
      return;
    }
    activate(cs);
    var snapshot = cs.snapshot || cs.core.snapshot();
    var status = statusOf(cs, snapshot);
    if (isPreview(canvas)) cs.summary = null;
    else publishSummary(cs, card, settings, snapshot, status);
    try {
      cs.renderer.render(canvas, snapshot, paletteTheme(settings.colour === 'theme'), { statusText: status });
    } catch (err) {
      paintReason(canvas, message(err, 'Render error'));
    }
  }

  function resetHistory(card, state) {
    var cs = state && state.goniometer;
    if (!cs || !cs.core) return;
    cs.resolved = false;
    cs.rejection = null;
    cs.core.clear();
    cs.snapshot = cs.core.snapshot();
  }

  var BASE = [200, 226, 200, 160];

  function minimumMetadata(card, context) {
    var cs = context && context.cardState ? context.cardState.goniometer : null;
    if (!card || routeOf(card) === null) return provisional(KIND, BASE, 'goniometer-source-unavailable');
    if (!cs || !cs.renderer) return provisional(KIND, BASE, 'goniometer-normal-draw-state');
    var summary = cs.summary;
    if (!summary) return provisional(KIND, BASE, 'goniometer-normal-draw-summary');
    if (summary.cardId !== card.id || summary.route !== card.sourceId) return provisional(KIND, BASE, 'goniometer-card-identity');
    var settings = settingsOf(card);
    if (!settings || settings.grid !== summary.settings.grid) return provisional(KIND, BASE, 'goniometer-settings-pending-draw');
    if (!context.c || typeof context.c.measureText !== 'function') return provisional(KIND, BASE, 'goniometer-font-unavailable');
    var epoch = typeof context.epoch === 'number' ? context.epoch : KM.draw ? KM.draw.typographyEpoch : 0;
    if (summary.epoch !== epoch) return provisional(KIND, BASE, 'goniometer-font-pending-draw');
    return cs.renderer.minimumGeometry(summary, context);
  }

  Views.register(KIND, {
    label: 'Goniometer',
    rerovevRoute: true,
    defaults: DEFAULTS,
    settingsControls: CONTROLS,
    actions: [{ key: 'resetHistory', label: 'Reset' }],
    actionHandlers: { resetHistory: resetHistory },
    sourceProviders: function () { return [{ id: 'own', label: 'Own input' }]; },
    validateSettings: validateSettings,
    draw: draw,
    dispose: disposeState,
    hide: disposeState,
    minimumMetadata: minimumMetadata
  });

  KM.goniometerDiagnostics = Object.freeze({
    _family: function () {
      var bytes = 0;
      family.each(function (cs) { if (cs.core) bytes += cs.core._historyCap * POINT_BYTES; });
      return { active: family.size, subscribed: family.subscribed, lastReason: last.reason, lastPacket: last.packet, retainedBytes: bytes };
    },
    _cardCount: function () { return viewIds.size; },
    _resetFamily: function () {
      family.deactivateAll();
      last.reason = null;
      last.packet = null;
    }
  });
})(typeof window !== 'undefined' ? window : globalThis);
