/*
 * The Board's "space" card (SPACE · Spatial): per frequency band, where the chosen analysis source
 * sits between left and right and how widely it spreads, coloured by the band's energy on the
 * global signal palette. Each card owns one space view core (KirvoSpaceViewCore) and one renderer
 * (KirvoSpaceRenderer); own-source cards share one listener on `KM.analysis`, a Zadudiv card has
 * its own spatial route. At most 3 cards hold a core at once, since each may keep a 60-record
 * trail ("SPACE resource limit").
 *
 * Texts in place of the plot: "SPACE unavailable" (no card id), "SPACE disabled", "Source
 * unavailable", "Invalid SPACE settings" / "Unknown SPACE setting: <key>" / "Invalid SPACE
 * setting: <reason>", "SPACE resource limit", "Zadudiv source unavailable", "Analysis
 * configuration unavailable", "Analysis listener unavailable".
 *
 * Load order: core/spatial-field.js, core/space-view-core.js, ui/global-signal-palettes.js,
 * ui/board-views.js, ui/board-analysis.js, ui/board-spatial.js, ui/space-renderer.js, then this.
 */
(function kmBoardSpaceModule(scope) {
  'use strict';

  var KM = (scope.KM = scope.KM || {});
  var Views = KM.boardViews;
  var BA = KM.boardAnalysis;
  var BS = KM.boardSpatial;
  var Core = scope.KirvoSpaceViewCore;
  var Renderer = scope.KirvoSpaceRenderer;
  var Palettes = scope.KirvoGlobalSignalPalettes;
  if (!Views || !BA || !BS || !Core || !Renderer || !Palettes) throw new Error('SPACE card dependencies unavailable');

  var MAX_CARDS = 3;
  var OVERLAY_CARD = 'overlay-instrument-space';
  var PALETTE_KEY = 'signalPalette';
  var SOURCES = [['fullMix', 'Full Mix'], ['mid', 'Mid'], ['left', 'Left'], ['right', 'Right'], ['center', 'Center'], ['side', 'Side'], ['downmix', 'Downmix'], ['maxLR', 'Max L/R']];
  var DEFAULTS = Object.freeze({ sourceKey: 'fullMix', floorGate: -60, energy: 1, halo: 4, trail: 0 });
  var hasOwn = Object.prototype.hasOwnProperty;

  var fam = BS.family(function (members, field, reason) {
    members.forEach(function (st) { feed(st, field, reason); });
  });
  var pool = BS.admission(MAX_CARDS);

  // ---- settings ---------------------------------------------------------------------------------

  function activePaletteId() {
    var store = KM.signalPalettes;
    if (store && typeof store.activeId === 'function' && Palettes.isPaletteId(store.activeId())) return store.activeId();
    var model = null;
    try {
      model = KM.ws && KM.ws.board && typeof KM.ws.board._model === 'function' ? KM.ws.board._model() : null;
    } catch (err) {
      model = null;
    }
    var shared = model && model.shared ? model.shared[PALETTE_KEY] : undefined;
    return Palettes.isPaletteId(shared) ? shared : Palettes.DEFAULT_PALETTE_ID;
  }

  /** {ok, value} with the core's settings, or {ok: false, text} with the card's error text. */
  function check(settings, patch) {
    if (patch === null || typeof patch !== 'object' || Array.isArray(patch)) return { ok: false, text: 'Invalid SPACE settings' };
    var keys = Object.keys(patch);
    for (var i = 0; i < keys.length; i++) if (!hasOwn.call(DEFAULTS, keys[i])) return { ok: false, text: 'Unknown SPACE setting: ' + keys[i] };
    var merged = Object.assign({}, DEFAULTS);
    var base = settings && typeof settings === 'object' ? settings : {};
    Object.keys(DEFAULTS).forEach(function (k) {
      if (hasOwn.call(base, k)) merged[k] = base[k];
      if (hasOwn.call(patch, k)) merged[k] = patch[k];
    });
    merged.colourTheme = activePaletteId();
    var r = Core.validateSettings(merged);
    return r.ok ? { ok: true, value: r.value } : { ok: false, text: 'Invalid SPACE setting: ' + r.reason };
  }

  function validateSettings(card, patch) {
    var r = check(card && card.settings, patch);
    if (!r.ok) throw new RangeError(r.text);
  }

  function validateShared(patch) {
    if (patch === null || typeof patch !== 'object' || Array.isArray(patch)) throw new RangeError('Invalid SPACE shared setting');
    Object.keys(patch).forEach(function (k) {
      if (k !== PALETTE_KEY) throw new RangeError('Invalid SPACE shared setting');
      if (!Palettes.isPaletteId(patch[k])) throw new RangeError('Invalid SPACE signal palette');
    });
  }

  function sourceLabel(key) {
    for (var i = 0; i < SOURCES.length; i++) if (SOURCES[i][0] === key) return SOURCES[i][1];
    return key;
  }

  // ---- feeding ----------------------------------------------------------------------------------

  /** Ticks a card's core with a field; a null field or a failure resets it with the reason. */
  function feed(st, field, reason) {
    if (!st.core) return;
    if (!field) {
      st.core.reset();
      st.reason = reason || 'Analysis unavailable';
      st.lastField = null;
      return;
    }
    try {
      st.core.tick(field);
      st.lastField = field;
      st.reason = null;
    } catch (err) {
      st.core.reset();
      st.reason = err && err.message ? String(err.message) : 'Spatial analysis unavailable';
    }
  }

  function dispose(st) {
    if (st && typeof st === 'object') BS.disposeState(st, fam, pool);
  }

  function message(canvas, st, text) {
    return BA.paintMessage(canvas, st, text);
  }

  function activate(st, card, route) {
    if (card.id === OVERLAY_CARD && KM.externalOverlaySpatial) {
      BS.followOverlay(st, feed);
      return null;
    }
    if (route.kind !== 'rerovev') return BS.activateOwn(st, fam, function () { st.core.reset(); });
    if (!st.lease) {
      var A = KM.analysis;
      st.lease = A && typeof A.openRerovevSpatial === 'function' ? A.openRerovevSpatial(route.uid, function (field, reason) {
        feed(st, field, field ? null : reason);
      }) : null;
      if (!st.lease) return 'Zadudiv source unavailable';
    }
    st.lease.syncFft();
    return null;
  }

  function previewPart(st, value) {
    if (!st.preview) st.preview = { core: Core.makeSpaceViewCore({ schemaVersion: scope.KirvoSpatialField.SCHEMA_VERSION }), renderer: Renderer.create({ draw: KM.draw }), key: null };
    var key = JSON.stringify(value);
    if (st.preview.key !== key) {
      var r = st.preview.core.setSettings(value);
      if (!r.ok) return 'Invalid SPACE setting: ' + r.reason;
      st.preview.key = key;
    }
    if (st.lastField) st.preview.core.tick(st.lastField);
    return null;
  }

  // ---- drawing ----------------------------------------------------------------------------------

  function draw(canvas, card, drawState) {
    var st = drawState && typeof drawState === 'object' ? drawState : {};
    if (!card || typeof card.id !== 'string' || card.id === '') return message(canvas, st, 'SPACE unavailable');
    var route = BA.routeOf(card);
    if (st.cardId !== undefined && (st.cardId !== card.id || (route && st.routeKey !== null && st.routeKey !== route.key))) dispose(st);
    if (card.enabled === false) {
      dispose(st);
      return message(canvas, st, 'SPACE disabled');
    }
    if (!route) {
      BS.deactivate(st, fam);
      return message(canvas, st, 'Source unavailable');
    }
    var preview = BS.isPreview(canvas);
    if (!preview && st.preview && BS.gearClosed()) BS.disposePreview(st);
    var checked = check(preview ? card.settings : BS.committedSettings(card), {});
    if (!checked.ok) return message(canvas, st, checked.text);
    if (!st.core) {
      if (!pool.admit(st)) return message(canvas, st, 'SPACE resource limit');
      st.core = Core.makeSpaceViewCore({ schemaVersion: scope.KirvoSpatialField.SCHEMA_VERSION });
      st.renderer = Renderer.create({ draw: KM.draw });
      st.cardId = card.id;
      st.routeKey = route.key;
      st.settingsKey = null;
    }
    var s = checked.value;
    var part = { core: st.core, renderer: st.renderer };
    if (preview) {
      var why = previewPart(st, s);
      if (why) return message(canvas, st, why);
      part = st.preview;
    } else {
      var key = JSON.stringify(s);
      if (st.settingsKey !== key) {
        var r = st.core.setSettings(s);
        if (!r.ok) return message(canvas, st, 'Invalid SPACE setting: ' + r.reason);
        st.settingsKey = key;
        if (st.lastField) feed(st, st.lastField, null);
      }
      var down = activate(st, card, route);
      if (down) return message(canvas, st, down);
    }
    var snap = part.core.viewSnapshot();
    var palette = Palettes.getPalette(s.colourTheme);
    var result;
    try {
      result = part.renderer.render(canvas, snap, s, s.trail > 0 ? part.core.readTrail() : [], BA.cardTheme(false), palette, { sourceLabel: sourceLabel(s.sourceKey) });
    } catch (err) {
      return message(canvas, st, err && err.message ? String(err.message) : 'Render error');
    }
    if (result.reason === 'no-canvas' || result.reason === 'disposed') return message(canvas, st, 'SPACE unavailable');
    st.lastMessage = null;
    if (!preview && result.summary) {
      BA.publishSummary(st, {
        cardId: card.id, sourceId: card.sourceId, settingsKey: JSON.stringify(card.settings), font: KM.draw.mono(Renderer.FONT_FLOOR_PX),
        bodyFont: KM.draw.font(Renderer.FONT_FLOOR_PX), epoch: KM.draw.typographyEpoch || 0, sourceLabel: result.summary.sourceLabel,
        sourceKey: snap.sourceKey, kind: snap.kind, reason: snap.reason, refusal: snap.refusal ? snap.refusal.code : null,
        paletteName: palette.displayName, bandRange: result.summary.bandRange, settings: s
      });
    }
    return result;
  }

  function minimumMetadata(card, context) {
    var st = context && context.cardState;
    return BA.minimumFromSummary('space', card, context || {}, st ? st.summary : null, Renderer.minimumGeometry);
  }

  function range(key, label, min, max, step) {
    return { key: key, label: label, type: 'range', min: min, max: max, step: step };
  }

  Views.register('space', {
    label: 'SPACE \u00b7 Spatial',
    defaults: DEFAULTS,
    rerovevRoute: true,
    settingsControls: [
      { key: 'sourceKey', label: 'Analysis source', type: 'select', options: SOURCES },
      range('floorGate', 'Floor gate (dB)', -99, -30, 1),
      range('energy', 'Energy', 0.25, 4, 0.01),
      range('halo', 'Halo', 0, 8, 0.1),
      range('trail', 'Trail', 0, 1, 0.01)
    ],
    sharedControls: [{
      key: PALETTE_KEY, label: 'Global signal theme', type: 'select', scope: 'board',
      options: Palettes.PALETTES.map(function (p) { return [p.name, p.displayName]; })
    }],
    sharedDefaults: function () {
      var d = {};
      d[PALETTE_KEY] = Palettes.DEFAULT_PALETTE_ID;
      d.analysis = Object.assign({}, BA.SHARED_DEFAULTS.analysis);
      return d;
    },
    validateSettings: validateSettings,
    validateShared: validateShared,
    sourceProviders: function () { return [['own', 'Own input']]; },
    minimumMetadata: minimumMetadata,
    draw: draw,
    dispose: dispose,
    hide: dispose
  });

  KM.spaceDiagnostics = Object.freeze({
    family: function () {
      return { active: fam.members.size, retained: pool.states.size, subscribed: fam.subscribed, lastFieldKind: fam.lastKind };
    },
    activePaletteId: activePaletteId,
    /** Per admitted card: its id, the live core's settings and snapshot kind, the preview's settings. */
    cards: function () {
      return Array.from(pool.states).map(function (st) {
        return {
          cardId: st.cardId, settings: st.core ? st.core.settings : null, kind: st.core ? st.core.snapshot.kind : null,
          preview: st.preview ? st.preview.core.settings : null
        };
      });
    }
  });
})(typeof window !== 'undefined' ? window : globalThis);
