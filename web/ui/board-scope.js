/*
 * The Board's "scope" card: a top-down view of the listening room with one particle per band at
 * the band's energy-weighted direction (KirvoScopeView), painted by KirvoScopeRenderer. Only the
 * page's own source; all cards share one listener on `KM.analysis`, and at most 3 hold a
 * projection core and renderer at once ("Scope resource limit").
 *
 * Texts in place of the room: "Scope disabled", "Source unavailable", "Invalid Scope settings",
 * "Scope resource limit", "Analysis configuration unavailable", "Analysis listener unavailable",
 * "Layout unavailable" (a field without resolved speaker positions) or the family's reason.
 *
 * Load order: core/scope-view.js, ui/board-views.js, ui/board-analysis.js, ui/board-spatial.js,
 * ui/particle-halo.js, ui/scope-renderer.js, then this script.
 */
(function kmBoardScopeModule(scope) {
  'use strict';

  var KM = (scope.KM = scope.KM || {});
  var Views = KM.boardViews;
  var BA = KM.boardAnalysis;
  var BS = KM.boardSpatial;
  var View = scope.KirvoScopeView;
  var Renderer = scope.KirvoScopeRenderer;
  if (!Views || !BA || !BS || !View || !Renderer) throw new Error('Scope card dependencies unavailable');

  var MAX_CARDS = 3;
  var OVERLAY_CARD = 'overlay-instrument-scope';
  var DEFAULTS = View.DEFAULTS;

  var fam = BS.family(function (members, field, reason) {
    members.forEach(function (st) { feed(st, field, reason); });
  });
  var pool = BS.admission(MAX_CARDS);

  /** The card's projection settings, or null when they are invalid. */
  function read(settings) {
    var s = settings && typeof settings === 'object' ? settings : {};
    var only = {};
    Object.keys(DEFAULTS).forEach(function (k) { if (Object.prototype.hasOwnProperty.call(s, k)) only[k] = s[k]; });
    try {
      return View.settings(only);
    } catch (err) {
      return null;
    }
  }

  function validateSettings(card, patch) {
    View.settings(patch, read(card && card.settings) || DEFAULTS);
  }

  /** Appends a field to a card's core; a null or non-"field" field resets the card with the reason. */
  var feed = BS.feedScope;

  function dispose(st) {
    if (st && typeof st === 'object') BS.disposeState(st, fam, pool);
  }

  function message(canvas, st, text) {
    return BA.paintMessage(canvas, st, text);
  }

  function activate(st, card) {
    if (card.id !== OVERLAY_CARD || !KM.externalOverlaySpatial) return BS.activateOwn(st, fam, function () { feed(st, null, 'Analysis configuration unavailable'); });
    BS.followOverlay(st, feed);
    return null;
  }

  function configure(part, s) {
    var key = JSON.stringify(s);
    if (part.settingsKey === key) return;
    part.core.configure(s);
    part.settingsKey = key;
    part.renderer.reset();
    if (part.lastField) {
      part.core.reset();
      part.core.append(part.lastField);
    }
  }

  function previewPart(st, s) {
    if (!st.preview) st.preview = { core: View.create(), renderer: Renderer.create({ draw: KM.draw }), settingsKey: null, lastField: null };
    var p = st.preview;
    p.lastField = st.lastField;
    configure(p, s);
    if (st.lastField) p.core.append(st.lastField);
    return p;
  }

  function draw(canvas, card, drawState) {
    var st = drawState && typeof drawState === 'object' ? drawState : {};
    var own = !!card && (card.sourceId === undefined || card.sourceId === null || card.sourceId === 'own');
    if (!card || card.enabled === false || !own) {
      dispose(st);
      return message(canvas, st, card && card.enabled !== false ? 'Source unavailable' : 'Scope disabled');
    }
    if (st.cardId !== undefined && st.cardId !== card.id) dispose(st);
    var preview = BS.isPreview(canvas);
    if (!preview && st.preview && BS.gearClosed()) BS.disposePreview(st);
    var s = read(preview ? card.settings : BS.committedSettings(card));
    if (!s) return message(canvas, st, 'Invalid Scope settings');
    if (!st.core) {
      if (!pool.admit(st)) return message(canvas, st, 'Scope resource limit');
      st.core = View.create();
      st.renderer = Renderer.create({ draw: KM.draw });
      st.cardId = card.id;
      st.settingsKey = null;
    }
    var part = st;
    if (preview) part = previewPart(st, s);
    else {
      configure(st, s);
      var down = activate(st, card);
      if (down) return message(canvas, st, down);
    }
    var snap = part.core.snapshot();
    var result;
    try {
      result = part.renderer.render(canvas, snap, BA.cardTheme(false));
    } catch (err) {
      return message(canvas, st, err && err.message ? String(err.message) : 'Render error');
    }
    if (!result.ok && result.reason !== 'waiting') return message(canvas, st, 'Scope unavailable');
    if (!result.ok && st.reason) return message(canvas, st, st.reason === 'layout-unresolved' ? 'Layout unavailable' : st.reason);
    st.lastMessage = null;
    if (!preview && result.ok) {
      BA.publishSummary(st, {
        cardId: card.id, sourceId: card.sourceId, settingsKey: JSON.stringify(card.settings), font: KM.draw.mono(11), epoch: KM.draw.typographyEpoch || 0,
        speakersOn: s.speakers, axesRings: s.axesRings,
        speakers: snap.speakers.map(function (sp) { return { role: sp.role, x: sp.x, y: sp.y, isHeight: sp.isHeight }; })
      });
    }
    return result;
  }

  function minimumMetadata(card, context) {
    var st = context && context.cardState;
    return BA.minimumFromSummary('scope', card, context || {}, st ? st.summary : null, Renderer.minimumGeometry);
  }

  function range(key, label, min, max, step) {
    return { key: key, label: label, type: 'range', min: min, max: max, step: step };
  }

  function flag(key, label) {
    return { key: key, label: label, type: 'boolean' };
  }

  Views.register('scope', {
    label: 'Scope',
    defaults: DEFAULTS,
    settingsControls: [
      flag('includeLfe', 'LFE'),
      range('thresholdDb', 'Threshold (dB)', -99, -30, 1),
      range('decaySeconds', 'Decay (s)', 0.05, 2, 0.01),
      range('density', 'Density', 0.25, 4, 0.01),
      range('speed', 'Speed', 0.5, 2.5, 0.01),
      range('blur', 'Blur (px)', 0, 8, 0.1),
      range('white', 'White', 0, 100, 1),
      range('tint', 'Tint', 0, 100, 1),
      { key: 'colour', label: 'Colour', type: 'select', options: [['frequency', 'Frequency'], ['layer', 'Layer'], ['threeBand', '3-Band']] },
      { key: 'mode', label: 'Particles', type: 'select', options: [['drops', 'Drops'], ['tray', 'Tray']] },
      range('trayLength', 'Tray length', 1, 10, 1),
      range('arcWarp', 'Arc warp', 0, 1, 0.01),
      flag('speakers', 'Speakers'),
      flag('axesRings', 'Axes / rings'),
      range('gridCell', 'Grid cell', 4, 30, 1),
      range('gridDepth', 'Grid depth', 0, 1, 0.01)
    ],
    validateSettings: validateSettings,
    sourceProviders: function () { return [['own', 'Own input']]; },
    minimumMetadata: minimumMetadata,
    draw: draw,
    dispose: dispose,
    hide: dispose
  });

  KM.scopeDiagnostics = Object.freeze({
    family: function () {
      return { active: fam.members.size, retained: pool.states.size, subscribed: fam.subscribed, lastFieldKind: fam.lastKind };
    },
    /** Per admitted card: its id, the particles of the newest snapshot and the frames the renderer holds. */
    cards: function () {
      return Array.from(pool.states).map(function (st) {
        var snap = st.core ? st.core.snapshot() : null;
        return { cardId: st.cardId, particles: snap && snap.ok ? snap.particles.length : 0, frames: st.renderer ? st.renderer.state.frames : 0, reason: st.reason };
      });
    }
  });
})(typeof window !== 'undefined' ? window : globalThis);
