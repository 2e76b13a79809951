/*
 * The Board's "orbis" card: a multichannel source as filled surround surfaces (bed and height),
 * an energy centroid, speaker markers and a bezel of four signed phase meters, from the spatial
 * field and pair facts of raw PCM projected by KirvoOrbisView and painted by KirvoOrbisRenderer.
 *
 * Own-source cards share one field listener on `KM.analysis` and one raw PCM listener of 4,096
 * frames (`KM.analysis.listenPcm`); a Zadudiv card has its own spatial route and PCM stream; the
 * overlay instrument card "overlay-instrument-orbis" reads field, phase and reason from the
 * overlay host's spatial port (`KM.externalOverlaySpatial`: `latest`, `phase`, `reason`). At most
 * 3 cards hold a renderer at once. A projection is made only when the settings, the field or the
 * pair facts changed.
 *
 * Texts in place of the plot: "Orbis disabled", "Source unavailable", "Invalid Orbis settings",
 * "Orbis resource limit", "Zadudiv source unavailable", "Analysis configuration unavailable",
 * "Analysis listener unavailable", "Waiting for input", "Layout unavailable" or the last reason.
 *
 * Load order: core/pairs.js, core/palette-16.js, core/orbis-view.js, ui/board-views.js,
 * ui/board-analysis.js, ui/board-spatial.js, ui/orbis-renderer.js, then this script.
 */
(function kmBoardOrbisModule(scope) {
  'use strict';

  var KM = (scope.KM = scope.KM || {});
  var Views = KM.boardViews;
  var BA = KM.boardAnalysis;
  var BS = KM.boardSpatial;
  var View = scope.KirvoOrbisView;
  var Renderer = scope.KirvoOrbisRenderer;
  if (!Views || !BA || !BS || !View || !Renderer) throw new Error('Orbis card dependencies unavailable');

  var MAX_CARDS = 3;
  var PCM_FRAMES = 4096;
  var OVERLAY_CARD = 'overlay-instrument-orbis';
  var DEFAULTS = View.DEFAULTS;
  var KEYS = Object.keys(DEFAULTS);
  var hasOwn = Object.prototype.hasOwnProperty;

  var KEPT_FACTS = 16; // about 1.4 s of 4,096-frame windows at 48 kHz

  /**
   * The newest pair facts, kept for a while: the field of an analysis that runs behind the raw
   * PCM is paired with the facts of its own window, not with the newest ones.
   */
  function recentFacts() {
    var list = [];
    return {
      get newest() { return list.length ? list[list.length - 1] : null; },
      push: function (facts) {
        if (!facts) return;
        list.push(facts);
        if (list.length > KEPT_FACTS) list.shift();
      },
      clear: function () { list = []; },
      /** The newest facts of the field's stream whose window overlaps the field's, else the newest. */
      forField: function (field) {
        var id = field && field.identity;
        for (var i = list.length - 1; id && i >= 0; i--) {
          var f = list[i];
          if (f.sourceId === id.sourceId && f.generation === id.generation && f.continuityEpoch === id.continuityEpoch &&
              f.sampleStart < id.sampleEnd && f.sampleEnd > id.sampleStart) return f;
        }
        return list.length ? list[list.length - 1] : null;
      }
    };
  }

  var shared = { field: null, phases: recentFacts(), reason: 'Waiting for input', phaseReason: 'PCM unavailable', pcmOff: null };
  var fam = BS.family(function (members, field, reason) {
    if (!field || field.kind !== 'field') {
      shared.field = null;
      if (!field) shared.phases.clear();
      shared.reason = field ? 'Layout unavailable' : reason || 'Analysis unavailable';
      members.forEach(function (st) { if (st.renderer) st.renderer.reset(); });
      return;
    }
    shared.field = field;
    shared.reason = null;
  });
  var pool = BS.admission(MAX_CARDS);

  function palette() {
    return scope.KirvoPalette16 || null;
  }

  function pick(settings) {
    var out = {};
    KEYS.forEach(function (k) { if (settings && hasOwn.call(settings, k)) out[k] = settings[k]; });
    return out;
  }

  /** The card's orbis settings, or null when they are invalid. */
  function read(settings) {
    try {
      return View.settings(pick(settings));
    } catch (err) {
      return null;
    }
  }

  function validateSettings(card, patch) {
    if (patch === null || typeof patch !== 'object' || Array.isArray(patch)) throw new RangeError('Invalid Orbis settings');
    View.settings(Object.assign(pick(card && card.settings), patch));
  }

  function factsOf(packet) {
    return packet ? View.pairFacts(packet, scope.KirvoPairs) : null;
  }

  function generic(labels) {
    return labels.every(function (l, i) { return l === 'Ch' + (i + 1); });
  }

  /**
   * The browser's PCM path only numbers its channels ("Ch1".."ChN"); the engine's labels of the
   * same width name them, so that the pairs can find their roles (as the spatial field does).
   */
  function named(packet) {
    var live = KM.live && Array.isArray(KM.live.labels) ? KM.live.labels : null;
    var labels = packet && Array.isArray(packet.labels) ? packet.labels : null;
    if (!labels || !live || live.length !== labels.length || !generic(labels) || generic(live)) return packet;
    return Object.assign({}, packet, { labels: live.slice() });
  }

  // ---- the family's PCM listener and a card's routes ----------------------------------------------

  function onFamilyPcm(packet, status) {
    var facts = factsOf(named(packet));
    if (facts) shared.phases.push(facts);
    else shared.phases.clear();
    shared.phaseReason = facts ? null : status && status.reason ? String(status.reason) : 'PCM unavailable';
  }

  function startPcm() {
    if (shared.pcmOff) return true;
    var A = KM.analysis;
    try {
      shared.pcmOff = A && typeof A.listenPcm === 'function' ? A.listenPcm(onFamilyPcm, { frames: PCM_FRAMES }) : null;
    } catch (err) {
      shared.pcmOff = null;
    }
    if (typeof shared.pcmOff !== 'function') {
      shared.pcmOff = null;
      shared.phaseReason = 'PCM unavailable';
      return false;
    }
    return true;
  }

  function stopPcmWhenIdle() {
    if (fam.members.size > 0 || !shared.pcmOff) return;
    var off = shared.pcmOff;
    shared.pcmOff = null;
    shared.phases.clear();
    shared.phaseReason = 'PCM unavailable';
    off();
  }

  function deactivate(st) {
    if (st.routePcmOff) {
      var off = st.routePcmOff;
      st.routePcmOff = null;
      off();
    }
    BS.deactivate(st, fam);
    stopPcmWhenIdle();
    st.route = null;
  }

  function dispose(st) {
    if (!st || typeof st !== 'object') return;
    deactivate(st);
    if (st.renderer) st.renderer.dispose();
    if (st.preview) st.preview.renderer.dispose();
    st.renderer = null;
    st.preview = null;
    pool.release(st);
    st.cardId = undefined;
    st.routeKey = null;
    st.proj = null;
    st.lastResult = null;
    BA.publishSummary(st, null);
  }

  function message(canvas, st, text) {
    return BA.paintMessage(canvas, st, text);
  }

  /** The field, pair facts and reason the card draws from, or {down} with its text. */
  function activate(st, card, route) {
    if (card.id === OVERLAY_CARD) {
      var port = KM.externalOverlaySpatial || {};
      var f = BS.overlayField();
      var phases = recentFacts();
      phases.push(port.phase || null);
      return { field: f && f.kind === 'field' ? f : null, phases: phases, reason: f ? typeof port.reason === 'string' ? port.reason : 'Layout unavailable' : 'Waiting for input' };
    }
    if (route.kind === 'rerovev') {
      if (!st.route) {
        st.route = { field: null, phases: recentFacts(), reason: 'Waiting for input' };
        var A = KM.analysis;
        st.lease = A && typeof A.openRerovevSpatial === 'function' ? A.openRerovevSpatial(route.uid, function (field, why) {
          if (!st.route) return;
          st.route.field = field && field.kind === 'field' ? field : null;
          st.route.reason = st.route.field ? null : field ? 'Layout unavailable' : why || 'Analysis unavailable';
          if (!st.route.field && st.renderer) st.renderer.reset();
        }) : null;
        if (!st.lease) {
          st.route = null;
          return { down: 'Zadudiv source unavailable' };
        }
        var audio = KM.audio;
        var off = audio && typeof audio.listenRerovevPcm === 'function' ? audio.listenRerovevPcm(route.uid, function (packet) {
          if (st.route) st.route.phases.push(factsOf(packet));
        }, PCM_FRAMES) : null;
        st.routePcmOff = typeof off === 'function' ? off : null;
      }
      st.lease.syncFft();
      return st.route;
    }
    var down = BS.activateOwn(st, fam, function () {
      stopPcmWhenIdle();
      if (st.renderer) st.renderer.reset();
    });
    if (down) {
      stopPcmWhenIdle();
      return { down: down };
    }
    startPcm();
    return shared;
  }

  /** Projects again only when the settings, the field or the pair facts changed. */
  function projectionOf(part, s, from) {
    var key = JSON.stringify(s);
    var p = part.proj;
    var phase = from.phases.forField(from.field);
    if (p && p.key === key && p.field === from.field && p.phase === phase) return p.projection;
    var projection = View.project(from.field, s, phase);
    part.proj = { key: key, field: from.field, phase: phase, projection: projection };
    return projection;
  }

  function editing(card) {
    try {
      var model = KM.ws && KM.ws.board && typeof KM.ws.board._model === 'function' ? KM.ws.board._model() : null;
      var tx = model ? model.transaction_ : null;
      return !!tx && tx.id === card.id;
    } catch (err) {
      return false;
    }
  }

  function draw(canvas, card, drawState) {
    var st = drawState && typeof drawState === 'object' ? drawState : {};
    if (!card || typeof card.id !== 'string' || card.id === '') return message(canvas, st, 'Orbis disabled');
    var route = BA.routeOf(card);
    if (st.cardId !== undefined && (st.cardId !== card.id || (route && st.routeKey && st.routeKey !== route.key))) dispose(st);
    if (card.enabled === false || !route) {
      dispose(st);
      return message(canvas, st, card.enabled === false ? 'Orbis disabled' : 'Source unavailable');
    }
    if (!st.renderer) {
      if (!pool.admit(st)) return message(canvas, st, 'Orbis resource limit');
      st.renderer = Renderer.create({ draw: KM.draw, palette: palette() });
      st.cardId = card.id;
      st.routeKey = route.key;
      st.proj = null;
    }
    var preview = BS.isPreview(canvas);
    if (!preview && st.preview && BS.gearClosed()) {
      st.preview.renderer.dispose();
      st.preview = null;
    }
    var from = activate(st, card, route);
    if (from.down) return message(canvas, st, from.down);
    var s = read(preview ? card.settings : BS.committedSettings(card));
    if (!s) return message(canvas, st, 'Invalid Orbis settings');
    if (!from.field) return message(canvas, st, from.reason || 'Waiting for input');
    var part = st;
    if (preview) {
      if (!st.preview) st.preview = { renderer: Renderer.create({ draw: KM.draw, palette: palette() }), proj: null };
      part = st.preview;
    }
    var projection;
    var result;
    try {
      projection = projectionOf(part, s, from);
      if (!projection.ok) return message(canvas, st, projection.reason === 'layout-unresolved' ? 'Layout unavailable' : projection.reason);
      result = part.renderer.render(canvas, projection, BA.cardTheme(false));
    } catch (err) {
      return message(canvas, st, err && err.message ? String(err.message) : 'Render error');
    }
    if (!result.ok) return message(canvas, st, result.reason === 'waiting' ? 'Waiting for input' : 'Orbis unavailable');
    st.lastMessage = null;
    if (!preview) {
      st.lastResult = { vertices: result.vertices, drawnFrames: result.drawnFrames, frames: result.frames, fits: result.fits, arcs: result.arcs };
      if (!editing(card)) {
        var roles = function (list) { return list.map(function (sp) { return { role: sp.role, angle: sp.angle }; }); };
        BA.publishSummary(st, {
          cardId: card.id, sourceId: card.sourceId, settingsKey: JSON.stringify(card.settings), font: KM.draw.mono(11), labelFont: KM.draw.mono(10),
          epoch: KM.draw.typographyEpoch || 0, bed: roles(projection.layers.bed), height: roles(projection.layers.height),
          speakers: s.speakers, phaseMeters: s.phaseMeters, autoScale: s.autoScale
        });
      }
    }
    return result;
  }

  function minimumMetadata(card, context) {
    return BA.minimumFromSummary('orbis', card, context || {});
  }

  function range(key, label, min, max, step) {
    return { key: key, label: label, type: 'range', min: min, max: max, step: step };
  }

  Views.register('orbis', {
    label: 'Orbis',
    defaults: DEFAULTS,
    rerovevRoute: true,
    settingsControls: [
      { key: 'shape', label: 'Shape', type: 'select', options: [['gemSquare', 'GEM square'], ['gemCircle', 'GEM circle'], ['polar', 'POLAR lobes']] },
      range('thresholdDb', 'Thresh (dB)', -99, -30, 1),
      range('fill', 'Fill', 0, 1, 0.01),
      { key: 'fillColour', label: 'Fill colour', type: 'select', options: [['Cyan', 'Cyan'], ['Amber', 'Amber'], ['Green', 'Green'], ['White', 'White'], ['Theme', 'Theme']] },
      range('glow', 'Glow (px)', 0, 8, 0.1),
      range('motionTrail', 'Motion trail', 0, 1, 0.01),
      range('layoutLines', 'Visible \u00b7 layout lines', 0, 1, 0.01),
      range('speakers', 'Visible \u00b7 speakers', 0, 1, 0.01),
      range('phaseMeters', 'Visible \u00b7 phase meters', 0, 1, 0.01),
      { key: 'autoScale', label: 'Auto scale', type: 'boolean' }
    ],
    validateSettings: validateSettings,
    sourceProviders: function () { return [['own', 'Own input']]; },
    minimumMetadata: minimumMetadata,
    draw: draw,
    dispose: dispose,
    hide: dispose
  });

  KM.orbisDiagnostics = Object.freeze({
    family: function () {
      return {
        active: fam.members.size, retained: pool.states.size, fieldSubscribed: fam.subscribed, pcmSubscribed: shared.pcmOff !== null,
        fieldKind: fam.lastKind, phaseAvailable: shared.phases.newest !== null, phaseReason: shared.phaseReason
      };
    },
    /** Per admitted card: its id, what its last normal draw painted, and its text when it showed one. */
    cards: function () {
      return Array.from(pool.states).map(function (st) {
        return Object.assign({ cardId: st.cardId, message: st.lastMessage || null }, st.lastResult || {});
      });
    }
  });
})(typeof window !== 'undefined' ? window : globalThis);
