/*
 * The Board's "verticalScope" card: the room unrolled into a frontal strip (azimuth across,
 * elevation up) with the scope card's band particles, halo and speaker markers, from the same
 * scope projection (KirvoScopeView), painted by KirvoVerticalScopeRenderer. By default it follows
 * the look of the Board's main scope card (the first enabled own-source "scope" card).
 *
 * The card is built by `KM.boardVerticalScope.makeCard(spec)`, which the ceiling card uses too
 * with its own kind, texts, look keys, switch and renderer:
 * - spec: {kind, label, name (the texts' card name), overlayCard, lookKeys (projection keys taken
 *   from the main scope while following), switchKey/switchLabel (the frame or rings switch, also
 *   the projection's `axesRings`), arcWarpLabel (adds the look key `arcWarp`), Renderer,
 *   fitText (a text written when a render does not fit, else it is drawn anyway),
 *   withholdDuringEdit (no presentation summary while the card's settings dialog is open),
 *   diagnostics (the `KM.…Diagnostics` name)}.
 * - answers {register(), defaults, check(settings, patch), effective(settings), mainScope()}.
 *
 * Texts in place of the strip: "<name> disabled", "Source unavailable", "Invalid <name>
 * settings", "<name> resource limit" (a fourth admitted card), "Zadudiv source unavailable",
 * "Analysis configuration unavailable", "Analysis listener unavailable", "Layout unavailable" or
 * the reason of the last field. Settings errors: "Invalid <name> settings", "Unknown <name>
 * setting: <key>", "Invalid <name> switch" or the projection's "Invalid Scope <key>".
 *
 * Load order: core/scope-view.js, ui/board-views.js, ui/board-analysis.js, ui/board-spatial.js,
 * ui/particle-halo.js, ui/vertical-scope-renderer.js, then this script.
 */
(function kmBoardVerticalScopeModule(scope) {
  'use strict';

  var KM = (scope.KM = scope.KM || {});
  var Views = KM.boardViews;
  var BA = KM.boardAnalysis;
  var BS = KM.boardSpatial;
  var View = scope.KirvoScopeView;
  var Renderer = scope.KirvoVerticalScopeRenderer;
  if (!Views || !BA || !BS || !View || !Renderer) throw new Error('Vertical Scope card dependencies unavailable');

  var MAX_CARDS = 3;
  var FOLLOW = 'overlayMainScope';
  var LOOK = ['thresholdDb', 'decaySeconds', 'density', 'speed', 'blur', 'white', 'tint', 'colour', 'mode', 'trayLength'];
  var hasOwn = Object.prototype.hasOwnProperty;

  function pick(from, keys) {
    var out = {};
    keys.forEach(function (k) { if (from && hasOwn.call(from, k)) out[k] = from[k]; });
    return out;
  }

  function boardModel() {
    try {
      var board = KM.ws && KM.ws.board;
      return board && typeof board._model === 'function' ? board._model() : null;
    } catch (err) {
      return null;
    }
  }

  /** The projection settings of the first enabled own-source scope card, else the defaults. */
  function mainScope() {
    var model = boardModel();
    var cards = model && typeof model.list === 'function' ? model.list() : [];
    for (var i = 0; i < cards.length; i++) {
      var c = cards[i];
      var own = c.sourceId === undefined || c.sourceId === null || c.sourceId === 'own';
      if (c.kind !== 'scope' || c.enabled === false || !own) continue;
      try {
        return View.settings(pick(c.settings, Object.keys(View.DEFAULTS)));
      } catch (err) {
        return View.DEFAULTS;
      }
    }
    return View.DEFAULTS;
  }

  function range(key, label, min, max, step) {
    return { key: key, label: label, type: 'range', min: min, max: max, step: step };
  }

  function flag(key, label) {
    return { key: key, label: label, type: 'boolean' };
  }

  function lookControls(arcWarpLabel) {
    var list = [
      range('thresholdDb', 'Threshold (dB)', -99, -30, 1),
      range('decaySeconds', 'Decay (s)', 0.05, 2, 0.01),
      range('density', 'Density', 0.25, 4, 0.01),
      range('speed', 'Speed', 0.5, 2.5, 0.01),
      range('blur', 'Blur (px)', 0, 8, 0.1),
      range('white', 'White', 0, 100, 1),
      range('tint', 'Tint', 0, 100, 1),
      { key: 'colour', label: 'Colour', type: 'select', options: [['frequency', 'Frequency'], ['layer', 'Layer'], ['threeBand', '3-Band']] },
      { key: 'mode', label: 'Particles', type: 'select', options: [['drops', 'Drops'], ['tray', 'Tray']] },
      range('trayLength', 'Tray length', 1, 10, 1)
    ];
    if (arcWarpLabel) list.push(range('arcWarp', arcWarpLabel, 0, 1, 0.01));
    return list;
  }

  function makeCard(spec) {
    var name = spec.name;
    var R = spec.Renderer;
    var look = spec.lookKeys;
    var switches = [FOLLOW, 'markers', spec.switchKey];
    var defaults = {};
    defaults[FOLLOW] = true;
    look.forEach(function (k) { defaults[k] = View.DEFAULTS[k]; });
    defaults.markers = true;
    defaults[spec.switchKey] = true;
    defaults = Object.freeze(defaults);

    var fam = BS.family(function (members, field, reason) {
      members.forEach(function (st) { feed(st, field, reason); });
    });
    var pool = BS.admission(MAX_CARDS);

    // ---- settings -------------------------------------------------------------------------------

    /** {ok, value} with the card's full settings, or {ok: false, text} with the error text. */
    function check(settings, patch) {
      if (patch === null || typeof patch !== 'object' || Array.isArray(patch)) return { ok: false, text: 'Invalid ' + name + ' settings' };
      var keys = Object.keys(patch);
      for (var i = 0; i < keys.length; i++) if (!hasOwn.call(defaults, keys[i])) return { ok: false, text: 'Unknown ' + name + ' setting: ' + keys[i] };
      var merged = Object.assign({}, defaults, pick(settings, Object.keys(defaults)), patch);
      for (var j = 0; j < switches.length; j++) if (typeof merged[switches[j]] !== 'boolean') return { ok: false, text: 'Invalid ' + name + ' switch' };
      try {
        View.settings(pick(merged, look));
      } catch (err) {
        return { ok: false, text: String(err.message) };
      }
      return { ok: true, value: Object.freeze(merged) };
    }

    function following(card) {
      return !(card && card.settings && card.settings[FOLLOW] === false);
    }

    /** The projection settings the card draws with: the look of the main scope while following. */
    function effective(settings) {
      var from = settings[FOLLOW] ? mainScope() : settings;
      var s = pick(from, look);
      s.includeLfe = false;
      if (look.indexOf('arcWarp') < 0) s.arcWarp = 0;
      s.speakers = settings.markers;
      s.axesRings = settings[spec.switchKey];
      s.gridCell = View.DEFAULTS.gridCell;
      s.gridDepth = View.DEFAULTS.gridDepth;
      return View.settings(s);
    }

    function validateSettings(card, patch) {
      var r = check(card && card.settings, patch);
      if (!r.ok) throw new RangeError(r.text);
    }

    function displaySettings(card) {
      var s = card && card.settings ? card.settings : {};
      return following(card) ? Object.assign({}, s, pick(mainScope(), look)) : s;
    }

    function controlDisabled(card, control) {
      return following(card) && !!control && control.key !== FOLLOW;
    }

    /** Turning following off first copies the main scope's look, so the picture does not jump. */
    function normalizeSettings(card, patch) {
      if (!patch || patch[FOLLOW] !== false || !following(card)) return patch;
      return Object.assign(pick(mainScope(), look), patch);
    }

    // ---- feeding ---------------------------------------------------------------------------------

    /** Appends a field to a card's core; a null or non-"field" field resets the card with the reason. */
    var feed = BS.feedScope;

    function dispose(st) {
      if (st && typeof st === 'object') BS.disposeState(st, fam, pool);
    }

    function message(canvas, st, text) {
      return BA.paintMessage(canvas, st, text);
    }

    function activate(st, card, route) {
      if (card.id === spec.overlayCard) {
        BS.followOverlay(st, feed);
        return null;
      }
      if (route.kind !== 'rerovev') return BS.activateOwn(st, fam, function () { feed(st, null, 'Analysis configuration unavailable'); });
      if (!st.lease) {
        var A = KM.analysis;
        st.lease = A && typeof A.openRerovevSpatial === 'function' ? A.openRerovevSpatial(route.uid, function (field, why) { feed(st, field, why); }) : null;
        if (!st.lease) return 'Zadudiv source unavailable';
      }
      st.lease.syncFft();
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
      if (!st.preview) st.preview = { core: View.create(), renderer: R.create({ draw: KM.draw }), settingsKey: null, lastField: null };
      var p = st.preview;
      p.lastField = st.lastField;
      configure(p, s);
      if (st.lastField) p.core.append(st.lastField);
      return p;
    }

    function editing(card) {
      var model = boardModel();
      var tx = model ? model.transaction_ : null;
      return !!tx && tx.id === card.id;
    }

    function draw(canvas, card, drawState) {
      var st = drawState && typeof drawState === 'object' ? drawState : {};
      if (!card || typeof card.id !== 'string' || card.id === '') return message(canvas, st, name + ' disabled');
      var route = BA.routeOf(card);
      if (st.cardId !== undefined && (st.cardId !== card.id || (route && st.routeKey && st.routeKey !== route.key))) dispose(st);
      if (card.enabled === false || !route) {
        dispose(st);
        return message(canvas, st, card.enabled === false ? name + ' disabled' : 'Source unavailable');
      }
      var preview = BS.isPreview(canvas);
      if (!preview && st.preview && BS.gearClosed()) BS.disposePreview(st);
      var checked = check(preview ? card.settings : BS.committedSettings(card), {});
      if (!checked.ok) return message(canvas, st, 'Invalid ' + name + ' settings');
      var s = effective(checked.value);
      st.effective = s;
      if (!st.core) {
        if (!pool.admit(st)) return message(canvas, st, name + ' resource limit');
        st.core = View.create();
        st.renderer = R.create({ draw: KM.draw });
        st.cardId = card.id;
        st.routeKey = route.key;
        st.settingsKey = null;
      }
      var part = st;
      if (preview) part = previewPart(st, s);
      else {
        configure(st, s);
        var down = activate(st, card, route);
        if (down) return message(canvas, st, down);
      }
      var snap = part.core.snapshot();
      var result;
      try {
        result = part.renderer.render(canvas, snap, BA.cardTheme(false));
      } catch (err) {
        return message(canvas, st, err && err.message ? String(err.message) : 'Render error');
      }
      var tight = !result.ok && result.reason === 'presentation-does-not-fit';
      if (!result.ok && result.reason !== 'waiting' && !tight) return message(canvas, st, name + ' unavailable');
      if (!result.ok && !tight && st.reason) return message(canvas, st, st.reason === 'layout-unresolved' ? 'Layout unavailable' : st.reason);
      st.lastMessage = tight ? spec.fitText : null;
      if (!preview && (result.ok || tight) && !(spec.withholdDuringEdit && editing(card))) {
        var summary = {
          cardId: card.id, sourceId: card.sourceId, settingsKey: JSON.stringify(card.settings), font: KM.draw.mono(11), labelFont: KM.draw.mono(10),
          epoch: KM.draw.typographyEpoch || 0, markers: s.speakers,
          speakers: snap.speakers.map(function (sp) { return { role: sp.role, x: sp.x, y: sp.y, z: sp.z, isHeight: sp.isHeight }; })
        };
        summary[spec.switchKey] = s.axesRings;
        BA.publishSummary(st, summary);
      }
      return tight ? { ok: false, message: spec.fitText } : result;
    }

    function minimumMetadata(card, context) {
      return BA.minimumFromSummary(spec.kind, card, context || {});
    }

    function register() {
      var controls = [flag(FOLLOW, 'Overlay main Scope settings')].concat(lookControls(spec.arcWarpLabel), [flag('markers', 'Markers'), flag(spec.switchKey, spec.switchLabel)]);
      Views.register(spec.kind, {
        label: spec.label,
        defaults: defaults,
        rerovevRoute: true,
        settingsControls: controls,
        rerenderOnSettings: [FOLLOW],
        displaySettings: displaySettings,
        controlDisabled: controlDisabled,
        normalizeSettings: normalizeSettings,
        validateSettings: validateSettings,
        sourceProviders: function () { return [['own', 'Own input']]; },
        minimumMetadata: minimumMetadata,
        draw: draw,
        dispose: dispose,
        hide: dispose
      });
      KM[spec.diagnostics] = Object.freeze({
        family: function () {
          return { active: fam.members.size, retained: pool.states.size, subscribed: fam.subscribed, lastFieldKind: fam.lastKind };
        },
        /** Per admitted card: its id, the settings it last drew with, particles of the newest snapshot, frames held. */
        cards: function () {
          return Array.from(pool.states).map(function (st) {
            var snap = st.core ? st.core.snapshot() : null;
            return {
              cardId: st.cardId, settings: st.effective || null, particles: snap && snap.ok ? snap.particles.length : 0,
              frames: st.renderer ? st.renderer.state.frames : 0, reason: st.reason, message: st.lastMessage || null
            };
          });
        }
      });
    }

    return { register: register, defaults: defaults, check: check, effective: effective, mainScope: mainScope };
  }

  KM.boardVerticalScope = Object.freeze({ makeCard: makeCard, LOOK: Object.freeze(LOOK.slice()) });

  makeCard({
    kind: 'verticalScope', label: 'Vertical Scope', name: 'Vertical Scope', overlayCard: 'overlay-instrument-verticalScope',
    lookKeys: LOOK, switchKey: 'frame', switchLabel: 'Frame', arcWarpLabel: null, Renderer: Renderer, fitText: null,
    withholdDuringEdit: false, diagnostics: 'verticalScopeDiagnostics'
  }).register();
})(typeof window !== 'undefined' ? window : globalThis);
