/*
 * The Board's "vectorscope" card: a channel pair as a connected trace in a disc (mid/side or L/R
 * X-Y), with glow and persistence. It replaces the registry's basic vectorscope view. The trace,
 * its segments, the auto gain and the refusal record live in a KirvoVectorscope core per card;
 * this adapter feeds it raw PCM and hands snapshots to KirvoVectorscopeRenderer.
 *
 * Packets: every active own-source card shares one raw PCM subscription of 32,768 frames; a card
 * routed to a Zadudiv source subscribes alone (16,384 frames). At most 4 cards hold a core at a
 * time ("Vectorscope resource limit"). A core keeps 65,536 points when the persistence is above
 * 0.15, else 8,192.
 *
 * While the gear is open for a card its main canvas keeps the committed settings and the gear's
 * preview shows the candidate ones from the stored snapshot (a changed source shows no trace
 * until it is accepted: "Awaiting selected source").
 *
 * Diagnostics: `KM.vectorscopeDiagnostics` (family(), states()).
 * Load order: core/pairs.js, core/goniometer.js, core/vectorscope-view.js, ui/board-views.js,
 * ui/board-goniometer.js (KM.boardPairCards), ui/vectorscope-renderer.js, then this script.
 */
(function kmBoardVectorscopeModule(scope) {
  'use strict';

  var KM = (scope.KM = scope.KM || {});
  var Views = KM.boardViews;
  var Pair = KM.boardPairCards;
  var Core = scope.KirvoVectorscope;
  var Renderer = scope.KirvoVectorscopeRenderer;
  if (!Views || !Pair || !Core || !Renderer) throw new Error('Vectorscope card dependencies unavailable');

  var KIND = 'vectorscope';
  var OVERLAY_ID = 'overlay-instrument-vectorscope';
  var MAX_CORES = 4;
  var FONT_PX = 11;
  var LONG_PERSISTENCE = 0.15;
  var LONG_BUDGET = 65536;
  var SHORT_BUDGET = 8192;
  var LIMIT = 'Vectorscope resource limit';
  var AWAITING = 'Awaiting selected source';
  var BASE = [202, 226, 200, 160];
  var HEADER_PX = 66;
  var BORDER_PX = 2;
  var DEFAULTS = Object.freeze({ source: 'front', traceColour: 'theme', traceWeight: 1, glow: 0, persistence: 0, autoGain: true, axis: 'ms' });
  var SOURCES = [['front', 'L / R'], ['rear', 'Rear'], ['downmix', 'Downmix'], ['centreLfe', 'C / LFE'], ['ltRt', 'Lt / Rt']];
  var COLOURS = ['classic', 'theme'].concat(Object.keys(Renderer.PALETTE_HEX));
  var WORDS = { 'pcm-unavailable': 'No PCM from source', stopped: 'Source stopped', 'too-small': 'Need more space' };
  var CONTROLS = Object.freeze([
    { key: 'source', label: 'Source', type: 'select', options: SOURCES },
    { key: 'traceColour', label: 'Trace colour', type: 'select', options: COLOURS.map(function (c) { return [c, c]; }) },
    { key: 'traceWeight', label: 'Trace weight', type: 'range', min: 0.5, max: 4, step: 0.1 },
    { key: 'glow', label: 'Glow (px)', type: 'range', min: 0, max: 8, step: 0.1 },
    { key: 'persistence', label: 'Persistence', type: 'range', min: 0, max: 1, step: 0.01 },
    { key: 'autoGain', label: 'Auto gain', type: 'boolean' },
    { key: 'axis', label: 'Axis', type: 'select', options: [['ms', 'M / S'], ['xy', 'L / R X-Y']] }
  ].map(Object.freeze));

  function wordFor(reason) {
    return Object.prototype.hasOwnProperty.call(WORDS, reason) ? WORDS[reason] : reason;
  }

  /** The core's retained-point budget for a persistence. */
  function pointBudget(persistence) {
    return persistence > LONG_PERSISTENCE ? LONG_BUDGET : SHORT_BUDGET;
  }

  // ---- settings ---------------------------------------------------------------------------------

  function isObject(v) {
    return !!v && typeof v === 'object' && !Array.isArray(v);
  }

  var checkPatch = Pair.settingsCheck(Core.RULES, function (kind, key) {
    if (kind === 'object') return 'Invalid Vectorscope patch';
    if (kind === 'key') return 'Unknown Vectorscope setting: ' + key;
    return kind === 'choice' ? 'Invalid Vectorscope choice' : 'Invalid Vectorscope ' + key;
  });

  function validateSettings(card, patch) {
    if (!card || !isObject(card.settings)) throw new RangeError('Invalid Vectorscope settings');
    return checkPatch(patch);
  }

  /** Complete settings over the defaults; throws the validation message of a bad stored set. */
  function complete(settings) {
    if (!isObject(settings)) throw new RangeError('Invalid Vectorscope settings');
    var s = Object.assign({}, DEFAULTS, settings);
    checkPatch(s);
    return s;
  }

  // ---- family and card states ----------------------------------------------------------------------

  var family = Pair.pcmFamily(onPacket);
  var admitted = new Set();

  function onPacket(cs, packet, status) {
    if (!cs.core) return;
    if (!packet || packet.ok !== true || packet.ready !== true) {
      if (cs.route === 'own' || !cs.unavailable) {
        cs.core.clear();
        cs.snapshot = cs.core.snapshot();
      }
      var reason = status && typeof status.reason === 'string' && status.reason ? status.reason : packet && typeof packet.reason === 'string' && packet.reason ? packet.reason : 'Source unavailable';
      cs.reason = reason;
      cs.unavailable = true;
      return;
    }
    try {
      var r = cs.core.append(packet);
      cs.snapshot = cs.core.snapshot();
      cs.reason = r.accepted ? null : r.reason;
      cs.unavailable = false;
    } catch (err) {
      cs.reason = Pair.message(err, 'Vectorscope input refused');
    }
  }

  /** Subscribes the card; answers the reason when it cannot. */
  function activate(cs) {
    var failed = family.activate(cs);
    if (failed === null) return null;
    return failed === 'broker' ? 'PCM broker unavailable' : 'Zadudiv source unavailable';
  }

  function disposeState(state) {
    var cs = state && state.vectorscope;
    if (!cs) return;
    state.vectorscope = null;
    family.deactivate(cs);
    if (cs.core) cs.core.dispose();
    if (cs.renderer) cs.renderer.dispose();
    cs.core = null;
    admitted.delete(cs);
  }

  /** Creates and configures the card's core and renderer; throws the reason on failure. */
  function admit(card, route, settings) {
    if (admitted.size >= MAX_CORES) throw new Error(LIMIT);
    var cs = {
      cardId: card.id, route: route, routeId: card.sourceId, core: null, renderer: null, snapshot: null,
      settings: null, settingsKey: null, admitted: false, active: false, off: null, reason: null, unavailable: false,
      summary: null, stamp: null
    };
    try {
      cs.core = Core.create({ pairs: scope.KirvoPairs });
      cs.core.configure(Object.assign({}, settings, { pointCap: pointBudget(settings.persistence) }));
      cs.renderer = Renderer.create({ draw: Pair.drawHelper() });
    } catch (err) {
      if (cs.core) cs.core.dispose();
      throw err;
    }
    cs.settings = settings;
    cs.settingsKey = JSON.stringify(settings);
    cs.snapshot = cs.core.snapshot();
    cs.admitted = true;
    admitted.add(cs);
    return cs;
  }

  function reconfigure(cs, settings) {
    var key = JSON.stringify(settings);
    if (key === cs.settingsKey) return;
    cs.core.configure(Object.assign({}, settings, { pointCap: pointBudget(settings.persistence) }));
    cs.settings = settings;
    cs.settingsKey = key;
    cs.snapshot = cs.core.snapshot();
  }

  // ---- gear transactions ------------------------------------------------------------------------------

  /** The committed settings while the gear is open on this card, else null. */
  function committedDuringGear(state) {
    var open = KM.boardGear && typeof KM.boardGear.isOpen === 'function' && KM.boardGear.isOpen();
    if (!open) state.gearCommitted = null;
    return open ? state.gearCommitted || null : null;
  }

  var gearState = {
    save: function (state) {
      // Called when the gear opens (and again after an action): the main canvas keeps these.
      var cs = state && state.vectorscope;
      if (state) state.gearCommitted = cs ? cs.settings : null;
      return null;
    },
    restore: function (state) {
      if (state) state.gearCommitted = null;
    }
  };

  // ---- drawing -----------------------------------------------------------------------------------

  function publishSummary(cs, settings, result) {
    var st = cs.snapshot && cs.snapshot.state ? cs.snapshot.state : {};
    var D = KM.draw || {};
    var summary = {
      cardId: cs.cardId, route: cs.routeId, source: settings.source, axis: settings.axis, traceWeight: settings.traceWeight, glow: settings.glow,
      identity: st.identityKey || null, reason: cs.reason, refused: !!(result && result.refused),
      font: D.mono ? D.mono(FONT_PX) : '', epoch: D.typographyEpoch || 0
    };
    var stamp = JSON.stringify(summary);
    cs.summary = summary;
    if (stamp !== cs.stamp) {
      cs.stamp = stamp;
      Pair.askRelayout();
    }
  }

  /** The snapshot the preview shows with the candidate settings. */
  function previewSnapshot(cs, candidate) {
    var base = cs.snapshot || cs.core.snapshot();
    if (candidate.source !== cs.settings.source) {
      var empty = { x: new Float32Array(0), y: new Float32Array(0), sampleIdx: new Float64Array(0), segments: new Uint32Array([0]) };
      return { settings: candidate, state: Object.assign({}, base.state, { refused: null }), points: empty, segments: empty.segments, reason: AWAITING };
    }
    var snap = candidate.axis !== cs.settings.axis ? cs.core.snapshot(candidate.axis) : base;
    return Object.assign({}, snap, { settings: candidate });
  }

  function paintResult(canvas, cs, snapshot, settings, main) {
    var theme = Pair.paletteTheme(settings.traceColour === 'theme');
    var result;
    try {
      result = cs.renderer.render(canvas, snapshot, theme);
    } catch (err) {
      Pair.paintReason(canvas, Pair.message(err, 'Render error'));
      return;
    }
    if (main) publishSummary(cs, settings, result);
    if (!result.ok && !result.drawn) Pair.paintReason(canvas, wordFor(result.reason));
  }

  function paintOverlay(canvas, settings) {
    var port = KM.externalOverlayVectorscope;
    var snapshot = port && typeof port.read === 'function' ? port.read(settings) : null;
    if (!snapshot) {
      Pair.paintReason(canvas, 'Source unavailable');
      return;
    }
    var R = Renderer.create({ draw: Pair.drawHelper() });
    var result = R.render(canvas, Object.assign({}, snapshot, { settings: settings }), Pair.paletteTheme(settings.traceColour === 'theme'));
    if (!result.ok && !result.drawn) Pair.paintReason(canvas, wordFor(result.reason));
  }

  function draw(canvas, card, state) {
    var own = state && typeof state === 'object' ? state : {};
    if (!card) {
      Pair.paintReason(canvas, 'Vectorscope unavailable');
      return;
    }
    var cs = own.vectorscope;
    if (cs && (cs.cardId !== card.id || cs.routeId !== card.sourceId)) {
      disposeState(own);
      cs = null;
    }
    var route = Pair.routeOf(card);
    if (card.enabled === false || route === null) {
      disposeState(own);
      Pair.paintReason(canvas, card.enabled === false ? 'Vectorscope disabled' : 'Source unavailable');
      return;
    }
    var preview = Pair.isPreview(canvas);
    var committed = committedDuringGear(own);
    var settings;
    try {
      settings = complete(committed && !preview ? committed : card.settings);
    } catch (err) {
      Pair.paintReason(canvas, Pair.message(err, 'Invalid Vectorscope settings'));
      return;
    }
    if (card.id === OVERLAY_ID && KM.externalOverlayVectorscope) {
      paintOverlay(canvas, settings);
      return;
    }
    if (!cs) {
      try {
        cs = own.vectorscope = admit(card, route, settings);
      } catch (err) {
        Pair.paintReason(canvas, Pair.message(err, LIMIT));
        return;
      }
    }
    if (!preview && !committed) {
      try {
        reconfigure(cs, settings);
      } catch (err) {
        disposeState(own);
        Pair.paintReason(canvas, Pair.message(err, 'Invalid Vectorscope settings'));
        return;
      }
    }
    var failed = activate(cs);
    if (failed) {
      Pair.paintReason(canvas, failed);
      return;
    }
    if (preview) {
      paintResult(canvas, cs, previewSnapshot(cs, settings), settings, false);
      return;
    }
    if (cs.unavailable) {
      Pair.paintReason(canvas, wordFor(cs.reason || 'Source unavailable'));
      return;
    }
    var snapshot = cs.snapshot || cs.core.snapshot();
    paintResult(canvas, cs, Object.assign({}, snapshot, { settings: settings, reason: cs.reason ? wordFor(cs.reason) : undefined }), settings, true);
  }

  function resetTrace(card, state) {
    var cs = state && state.vectorscope;
    if (!cs || !cs.core) return;
    cs.core.clear();
    cs.snapshot = cs.core.snapshot();
  }

  function minimumMetadata(card, context) {
    var cs = context && context.cardState ? context.cardState.vectorscope : null;
    if (!card || Pair.routeOf(card) === null || (cs && cs.routeId !== card.sourceId)) return Pair.provisional(KIND, BASE, 'source');
    var summary = cs ? cs.summary : null;
    if (!summary) return Pair.provisional(KIND, BASE, 'normal-render-summary');
    if (summary.refused) return Pair.provisional(KIND, BASE, 'refused-source-state');
    var D = KM.draw || {};
    var epoch = context && typeof context.epoch === 'number' ? context.epoch : D.typographyEpoch;
    if (summary.epoch !== epoch || (D.mono && summary.font !== D.mono(FONT_PX))) return Pair.provisional(KIND, BASE, 'stale-font-or-epoch');
    var settings;
    try {
      settings = complete(card.settings);
    } catch (err) {
      return Pair.provisional(KIND, BASE, 'settings');
    }
    if (settings.source !== summary.source || settings.axis !== summary.axis || settings.traceWeight !== summary.traceWeight || settings.glow !== summary.glow) {
      return Pair.provisional(KIND, BASE, 'stale-settings');
    }
    var g = cs.renderer.minimumGeometry({ settings: settings, reason: summary.reason ? wordFor(summary.reason) : undefined }, context);
    if (!g || g.status !== 'known') return Pair.provisional(KIND, BASE, g && g.missing ? g.missing[0] : 'renderer-geometry');
    var w = Math.max(BASE[2], g.w);
    var h = Math.max(BASE[3], g.h);
    return {
      status: 'known',
      missing: [],
      baseMinPx: { w: Math.max(BASE[0], w + BORDER_PX), h: Math.max(BASE[1], h + HEADER_PX) },
      body: [{ id: KIND, minW: w, minH: h, aspect: null, orientation: null }],
      metadata: { status: 'known', missing: [], revision: [KIND, w, h, cs.stamp].join('|') }
    };
  }

  Views.register(KIND, {
    label: 'Vectorscope',
    rerovevRoute: true,
    stereoView: true,
    defaults: DEFAULTS,
    settingsControls: CONTROLS,
    actions: [{ key: 'resetTrace', label: 'Clear trace' }],
    actionHandlers: { resetTrace: resetTrace },
    sourceProviders: function () { return [{ id: 'own', label: 'Own input' }]; },
    validateSettings: validateSettings,
    gearState: gearState,
    minimumMetadata: minimumMetadata,
    draw: draw,
    hide: disposeState,
    dispose: disposeState
  });

  KM.vectorscopeDiagnostics = Object.freeze({
    family: function () {
      return { active: family.size, retained: admitted.size, subscribed: family.subscribed };
    },
    states: function () {
      return Array.from(admitted).filter(function (cs) { return cs.active; }).map(function (cs) {
        var st = cs.snapshot ? cs.snapshot.state : null;
        return { cardId: cs.cardId, reason: cs.reason, unavailable: cs.unavailable, points: st ? st.displayedPointCount : 0, state: st };
      });
    },
    pointBudget: pointBudget
  });
})(typeof window !== 'undefined' ? window : globalThis);
