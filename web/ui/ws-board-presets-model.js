/*
 * KM.boardPresetsModel: the Board's presets without a page. The shipped layouts of each host (the
 * factory document and the built-in presets, placed on a 12 × 8 grid), preset names, the preset
 * envelope (its strict and lenient readers and its text), the preset store built from factory and
 * envelope, the all-or-nothing plan of every preset change, the merge of a project's presets into
 * the shared bank, and preset files.
 *
 * Hosts: "browser", "application" or "plugin". `views` is the card registry ({kinds(), get(kind)});
 * a kind without a registered view is left out of every shipped layout. Failures throw an Error
 * whose message is the sentence shown to the user; readers answer null instead.
 *
 * Classic script; needs core/board.js first (`KirvoBoard`). Sets `KM.boardPresetsModel` and,
 * where `module` exists, exports it.
 */
(function kmBoardPresetsModelModule(scope) {
  'use strict';

  var Board = scope.KirvoBoard || (typeof require === 'function' ? require('../core/board.js') : null);
  if (!Board) throw new Error('KM.boardPresetsModel: core/board.js must load first');

  var ENVELOPE_SCHEMA = 'kirvo-meter-board-presets';
  var PRESET_FILE_SCHEMA = 'kirvo-meter-board-preset';
  var STORAGE_KEY = 'kirvo-meter-board-presets-v1';
  var MAX_TEXT = 1048576; // bytes when written, characters when read
  var MAX_USER = Board.LIMITS.MAX_PRESETS;
  var MAX_HIDDEN = 64;
  var MAX_NAME = Board.LIMITS.MAX_PRESET_NAME;
  var RESERVED = ['Default', 'Factory', 'Empty', 'default', 'factory', 'empty', '__proto__', 'constructor', 'prototype'];
  var CONTROL = /[\u0000-\u001f\u007f]/;
  var FINGERPRINT = /^[0-9a-f]{64}$/;
  var COLUMNS = 12;
  var ROWS = 8;
  var GAP_X = 0.006;
  var GAP_Y = 0.01;
  var STEMS = ['Dialog', 'PFX', 'Foley', 'Ambience', 'FX', 'Music'];
  var ZONES = { customColours: 'On zones' };

  // ---- geometry and shipped layouts ---------------------------------------------------------------

  /** The rectangle of a card at column c, row r, w × h cells; no gap where it meets the edge. */
  function gridRect(c, r, w, h) {
    var x = c / COLUMNS;
    var y = r / ROWS;
    var right = (c + w) / COLUMNS - (c + w >= COLUMNS ? 0 : GAP_X);
    var bottom = (r + h) / ROWS - (r + h >= ROWS ? 0 : GAP_Y);
    return { x: x, y: y, width: right - x, height: bottom - y };
  }

  function bridgeSource(name) {
    return { uid: 'stem-name:' + name, stemName: name, label: name === 'MASTER' ? 'Master' : name, clps: false, scale: 'AUTO', colour: 'Theme', m01: {} };
  }

  function bridgeSettings(names) {
    return { sources: names.map(bridgeSource) };
  }

  var STEMS_BRIDGE = bridgeSettings(STEMS);

  // A card is [kind, column, row, width, height, settings?].
  function consoleCards() {
    var cards = [['bridge', 0, 0, 5.95, 2.4, bridgeSettings(['MASTER'].concat(STEMS))]];
    [[6, 0, 2.4], [0, 2.4, 1.85], [6, 2.4, 1.85], [0, 4.25, 1.85], [6, 4.25, 1.85], [0, 6.1, 1.85], [6, 6.1, 1.85]].forEach(function (lane) {
      cards.push(['rta', lane[0], lane[1], 1.95, lane[2]], ['orbis', lane[0] + 2, lane[1], 1.95, lane[2]], ['spectrogram', lane[0] + 4, lane[1], 1.95, lane[2]]);
    });
    return cards;
  }

  var STEMS_BRIDGE_CARDS = [['meterView', 0, 0, 3, 7.95, ZONES], ['bridge', 3, 0, 8.95, 7.95, STEMS_BRIDGE]];
  var SIMPLE_CLASSIC = [['meterView', 0, 0, 4.5, 4, ZONES], ['loudness', 4.5, 0, 7.45, 4], ['rta', 0, 4, 6, 3.95], ['orbis', 6, 4, 5.95, 3.95]];

  /** The built-ins in stepping order: name, hosts ("all", "application", "plugin"), window size, cards, copies-only kinds. */
  var BUILTINS = [
    ['Loudness QC', 'all', null, [['loudness', 0, 0, 3, 4], ['loudnessBars', 3, 0, 3, 4], ['meterView', 6, 0, 6, 4, ZONES], ['timeline', 0, 4, 8, 4, { window: 10 }], ['loudnessClock', 8, 4, 4, 4]]],
    ['Immersive 7.1.4', 'all', null, [['meterView', 0, 0, 6, 4, ZONES], ['orbis', 6, 0, 3, 4, { glow: 6, motionTrail: 0.4 }], ['scope', 9, 0, 3, 4, { density: 3, blur: 3, decaySeconds: 1.2, white: 12, tint: 85 }], ['space', 0, 4, 4, 4, { energy: 2, halo: 6, trail: 0.5 }], ['ceiling', 4, 4, 4, 4], ['verticalScope', 8, 4, 4, 4]]],
    ['Stereo mastering', 'all', null, [['meterView', 0, 0, 3, 4, ZONES], ['loudness', 3, 0, 3, 4], ['vectorscope', 6, 0, 3, 4], ['goniometer', 9, 0, 3, 4], ['rta', 0, 4, 4, 4], ['spectrogram', 4, 4, 4, 4], ['correlation', 8, 4, 4, 4]]],
    ['Broadcast', 'all', null, [['vu', 0, 0, 4, 4], ['loudness', 4, 0, 4, 4], ['loudnessBars', 8, 0, 4, 4], ['timeline', 0, 4, 6, 4, { window: 30 }], ['loudnessClock', 6, 4, 3, 4, { revolution: 300 }], ['correlation', 9, 4, 3, 4]]],
    ['DAW stems', 'all', null, [['bridge', 0, 0, 8, 4, STEMS_BRIDGE], ['loudness', 8, 0, 4, 4], ['timeline', 0, 4, 7, 4], ['meterView', 7, 4, 5, 4, ZONES]]],
    ['Compact', 'application', [980, 1091], [['meterView', 0, 0, 3.5, 4, ZONES], ['scope', 3.5, 0, 4, 4], ['loudness', 7.5, 0, 4.45, 4], ['rta', 0, 4, 3.5, 2], ['spectrogram', 3.5, 4, 4.2, 2], ['loudnessClock', 7.7, 4, 4.25, 3.95], ['timeline', 0, 6, 7.7, 1.95]]],
    ['Loudness Only', 'application', [1321, 706], [['meterView', 0, 0, 3, 7.95, ZONES], ['loudness', 3, 0, 5.5, 5.25], ['loudnessBars', 8.5, 0, 3.45, 5.25], ['timeline', 3, 5.25, 8.95, 2.7]]],
    ['Simple Classic', 'application', [1199, 1200], SIMPLE_CLASSIC],
    ['Simple Surround', 'application', [1354, 1028], [['meterView', 0, 0, 3.3, 4, ZONES], ['loudness', 3.3, 0, 5.1, 4], ['rta', 8.4, 0, 3.55, 4], ['spectrogram', 0, 4, 3.1, 3.95], ['orbis', 3.1, 4, 2.4, 3.95], ['vectorscope', 5.5, 4, 3, 3.95], ['correlation', 8.5, 4, 3.45, 3.95]]],
    ['Full & Loudness 1', 'application', [2221, 1388], [['meterView', 0, 0, 2.2, 2.7, ZONES], ['loudness', 2.2, 0, 3.3, 2.7], ['scope', 5.5, 0, 2.2, 2.7], ['loudnessClock', 7.7, 0, 2.5, 2.7], ['loudnessBars', 10.2, 0, 1.75, 2.7], ['rta', 0, 2.7, 2.2, 2.65], ['spectrogram', 2.2, 2.7, 2.2, 2.65], ['timeline', 4.4, 2.7, 3.6, 2.65], ['vu', 8, 2.7, 2, 2.65], ['downmix', 10, 2.7, 1.95, 2.65], ['verticalScope', 0, 5.35, 1.8, 2.6], ['ceiling', 1.8, 5.35, 1.8, 2.6], ['orbis', 3.6, 5.35, 1.9, 2.6], ['vectorscope', 5.5, 5.35, 2, 2.6], ['space', 7.5, 5.35, 2.15, 2.6], ['correlation', 9.65, 5.35, 2.3, 2.6]]],
    ['Full & Loudness 2', 'application', [2221, 1388], [['meterView', 0, 0, 2.5, 2.7, ZONES], ['loudness', 2.5, 0, 3.5, 2.7], ['timeline', 6, 0, 3.7, 2.7], ['loudnessBars', 9.7, 0, 2.25, 2.7], ['scope', 0, 2.7, 2, 2.65], ['rta', 2, 2.7, 2, 2.65], ['spectrogram', 4, 2.7, 2, 2.65], ['loudnessClock', 6, 2.7, 2.2, 2.65], ['vu', 8.2, 2.7, 1.8, 2.65], ['downmix', 10, 2.7, 1.95, 2.65], ['correlation', 0, 5.35, 2.3, 2.6], ['vectorscope', 2.3, 5.35, 2, 2.6], ['orbis', 4.3, 5.35, 1.9, 2.6], ['space', 6.2, 5.35, 2.15, 2.6], ['verticalScope', 8.35, 5.35, 1.8, 2.6], ['ceiling', 10.15, 5.35, 1.8, 2.6]]],
    ['Stems Bridge Console', 'application', [2221, 1388], consoleCards(), ['rta', 'orbis']],
    ['Stems Immersive', 'application', [1762, 1204], [['meterView', 0, 0, 3, 3.5, ZONES], ['loudness', 3, 0, 5, 3.5], ['scope', 8, 0, 3.95, 3.5], ['bridge', 0, 3.5, 4, 4.45, STEMS_BRIDGE], ['verticalScope', 4, 3.5, 2.65, 2.2], ['ceiling', 6.65, 3.5, 2.65, 2.2], ['orbis', 9.3, 3.5, 2.65, 2.2], ['space', 4, 5.7, 3.55, 2.25], ['correlation', 7.55, 5.7, 4.4, 2.25]]],
    ['Stems Total Bridge', 'application', [2221, 1388], [['bridge', 0, 0, 6, 7.95, STEMS_BRIDGE], ['loudness', 6, 0, 3.4, 4], ['loudnessBars', 9.4, 0, 2.55, 4], ['rta', 6, 4, 3, 3.95], ['orbis', 9, 4, 2.95, 3.95]]],
    ['Atmos Compact', 'plugin', [925, 764], [['meterView', 0, 0, 2.7, 3.35, ZONES], ['rta', 0, 3.35, 2.7, 2.6], ['timeline', 0, 5.95, 2.7, 2], ['loudness', 2.7, 0, 3.25, 4.6], ['orbis', 2.7, 4.6, 3.25, 3.35], ['scope', 5.95, 0, 3, 4], ['space', 8.95, 0, 3, 4], ['verticalScope', 5.95, 4, 3, 3.95], ['ceiling', 8.95, 4, 3, 3.95]]],
    ['Full Metering', 'plugin', [1280, 790], [['meterView', 0, 0, 3, 3.25, ZONES], ['rta', 0, 3.25, 3, 2.6], ['timeline', 0, 5.85, 3, 2.1], ['loudness', 3, 0, 4.1, 4.6], ['spectrogram', 3, 4.6, 4.1, 3.35], ['loudnessClock', 7.1, 0, 4.85, 4.65], ['scope', 7.1, 4.65, 2.35, 3.3], ['space', 9.45, 4.65, 2.5, 3.3]]],
    ['Compact Immersive Post', 'plugin', [998, 649], [['meterView', 0, 0, 2.55, 4, ZONES], ['loudnessBars', 0, 4, 2.55, 3.95], ['loudness', 2.55, 0, 3.4, 5.6], ['timeline', 2.55, 5.6, 3.4, 2.35], ['bridge', 5.95, 0, 3.5, 7.95, STEMS_BRIDGE], ['orbis', 9.45, 0, 2.5, 4.6], ['rta', 9.45, 4.6, 2.5, 3.35]]],
    ['Loudness', 'plugin', [1042, 503], [['meterView', 0, 0, 2.6, 7.95, ZONES], ['loudness', 2.6, 0, 5.7, 6], ['timeline', 2.6, 6, 5.7, 1.95], ['loudnessBars', 8.3, 0, 3.65, 7.95]]],
    ['Stems Bridge', 'plugin', [1234, 542], STEMS_BRIDGE_CARDS],
    ['Stems Bridge Post', 'plugin', [870, 606], STEMS_BRIDGE_CARDS]
  ];

  var PLUGIN_FACTORY = [['meterView', 0, 0, 3, 3.3, ZONES], ['rta', 0, 3.3, 3, 2.6], ['timeline', 0, 5.9, 3, 2.05], ['loudness', 3, 0, 4.4, 4.6], ['spectrogram', 3, 4.6, 4.4, 3.35], ['loudnessClock', 7.4, 0, 4.55, 4.9], ['scope', 7.4, 4.9, 4.55, 3.05]];
  // The browser's factory board gives its rectangles directly: [kind, x, y, width, height].
  var BROWSER_FACTORY = [['meters', 0.02, 0.04, 0.30, 0.42], ['loudness', 0.34, 0.04, 0.30, 0.42], ['vectorscope', 0.66, 0.04, 0.32, 0.42], ['timeline', 0.02, 0.48, 0.46, 0.48], ['loudnessClock', 0.50, 0.48, 0.23, 0.48], ['correlation', 0.75, 0.48, 0.23, 0.48]];

  // ---- registry -------------------------------------------------------------------------------------

  function registered(views, kind) {
    return Board.KINDS.indexOf(kind) >= 0 && !!views.get(kind);
  }

  /** The kind defaults table of a Board model: each registered kind's default settings. */
  function kindDefaults(views) {
    var table = {};
    views.kinds().forEach(function (kind) {
      var def = views.get(kind);
      if (registered(views, kind) && def.defaults && typeof def.defaults === 'object') table[kind] = { settings: def.defaults };
    });
    return table;
  }

  function sharedDefaultsOf(def) {
    var d = def.sharedDefaults;
    if (typeof d === 'function') {
      try {
        d = d();
      } catch (err) {
        d = null;
      }
    }
    return d && typeof d === 'object' ? d : null;
  }

  /** Fills the missing (or null) values of `shared` from every registered kind; "analysis" key by key. */
  function sharedDefaultsPatch(views, shared) {
    var patch = {};
    views.kinds().forEach(function (kind) {
      var d = sharedDefaultsOf(views.get(kind));
      if (!d) return;
      Object.keys(d).forEach(function (key) {
        if (key === 'analysis' && d.analysis && typeof d.analysis === 'object') {
          var have = shared.analysis && typeof shared.analysis === 'object' ? shared.analysis : {};
          Object.keys(d.analysis).forEach(function (k) {
            if ((have[k] === undefined || have[k] === null) && !(patch.analysis && k in patch.analysis)) {
              patch.analysis = patch.analysis || {};
              patch.analysis[k] = d.analysis[k];
            }
          });
        } else if ((shared[key] === undefined || shared[key] === null) && patch[key] === undefined) {
          patch[key] = d[key];
        }
      });
    });
    if (patch.analysis && shared.analysis && typeof shared.analysis === 'object') patch.analysis = Object.assign({}, shared.analysis, patch.analysis);
    return patch;
  }

  function defaultSource(views, kind) {
    var id = views.get(kind).defaultSourceId;
    return typeof id === 'string' && id !== '' ? id : 'own';
  }

  /**
   * A Board document of role "analyzer" from shipped cards: the first card of a kind is its base
   * card (unless the kind is copies only), unregistered kinds are left out.
   */
  function layoutDocument(views, name, windowSize, cards, copiesOnly, direct) {
    var model = new Board.BoardModel({
      kindDefaults: kindDefaults(views), role: 'analyzer', activePreset: name,
      windowSize: windowSize ? { width: windowSize[0], height: windowSize[1] } : undefined
    });
    model.setShared(sharedDefaultsPatch(views, {}));
    var only = copiesOnly || [];
    cards.forEach(function (c) {
      var kind = c[0];
      if (!registered(views, kind)) return;
      var rect = direct ? { x: c[1], y: c[2], width: c[3], height: c[4] } : gridRect(c[1], c[2], c[3], c[4]);
      var base = only.indexOf(kind) < 0 && !model.hasKind(kind);
      var options = { base: base, sourceId: defaultSource(views, kind), landscape: rect };
      if (c[5]) options.settings = c[5];
      model.add(kind, options);
    });
    return model.snapshot({ includeWindowSize: true });
  }

  function hostOf(host) {
    return host === 'application' || host === 'plugin' ? host : 'browser';
  }

  /** The host's shipped default board, named "Default", without a window size. */
  function factoryDocument(views, host) {
    var h = hostOf(host);
    if (h === 'application') return layoutDocument(views, 'Default', null, SIMPLE_CLASSIC);
    if (h === 'plugin') return layoutDocument(views, 'Default', null, PLUGIN_FACTORY);
    return layoutDocument(views, 'Default', null, BROWSER_FACTORY, null, true);
  }

  /** The names of this host's built-ins, in stepping order. */
  function builtinNames(host) {
    var h = hostOf(host);
    return BUILTINS.filter(function (b) { return b[1] === 'all' || b[1] === h; }).map(function (b) { return b[0]; });
  }

  /** Seeds this host's built-ins into `store`; one that fails to build is skipped through `warn(name, err)`. */
  function seedBuiltins(store, views, host, warn) {
    var h = hostOf(host);
    BUILTINS.forEach(function (b) {
      if (b[1] !== 'all' && b[1] !== h) return;
      try {
        store.setBuiltin(b[0], layoutDocument(views, b[0], b[2], b[3], b[4]));
      } catch (err) {
        if (typeof warn === 'function') warn(b[0], err);
      }
    });
    return store;
  }

  // ---- names ----------------------------------------------------------------------------------------

  /** Why `name` is no preset name, or null. */
  function nameError(name) {
    if (typeof name !== 'string' || name.length === 0) return 'Preset name is empty';
    if (name.length > MAX_NAME) return 'Preset name is longer than ' + MAX_NAME + ' characters';
    if (CONTROL.test(name)) return 'Preset name contains a control character';
    if (RESERVED.indexOf(name) >= 0) return '"' + name + '" is a reserved name';
    return null;
  }

  /** The preset name of typed text: {name} (trimmed) or {error}. */
  function presetName(text) {
    var name = typeof text === 'string' ? text.trim() : '';
    var error = nameError(name);
    return error ? { error: error } : { name: name };
  }

  function exactName(name) {
    return typeof name === 'string' && name === name.trim() && nameError(name) === null;
  }

  // ---- envelope -------------------------------------------------------------------------------------

  function emptyEnvelope() {
    return { schema: ENVELOPE_SCHEMA, version: 1, factoryOverride: null, user: {} };
  }

  function isPlainObject(v) {
    if (v === null || typeof v !== 'object' || Array.isArray(v)) return false;
    var proto = Object.getPrototypeOf(v);
    return proto === null || proto === Object.prototype;
  }

  function validDocument(doc) {
    try {
      Board.validateSnapshot(doc);
      return true;
    } catch (err) {
      return false;
    }
  }

  function validHidden(list) {
    return Array.isArray(list) && list.length <= MAX_HIDDEN && list.every(exactName);
  }

  /**
   * Reads envelope text; null when it is too long, not JSON or of another schema or version, and
   * (strict) when any part is invalid. Lenient reading drops the invalid parts instead and ignores
   * `migratedProjectBanks`. The result has `factoryOverride`, `user`, and `hiddenBuiltins` and
   * `migratedProjectBanks` when present.
   */
  function readEnvelope(text, strict) {
    if (typeof text !== 'string' || text.length > MAX_TEXT) return null;
    var raw;
    try {
      raw = JSON.parse(text);
    } catch (err) {
      return null;
    }
    if (!isPlainObject(raw) || raw.schema !== ENVELOPE_SCHEMA || raw.version !== 1) return null;
    var env = emptyEnvelope();
    var override = raw.factoryOverride === undefined ? null : raw.factoryOverride;
    if (override !== null) {
      if (isPlainObject(override) && validDocument(override)) env.factoryOverride = override;
      else if (strict) return null;
    }
    var user = raw.user;
    if (!isPlainObject(user)) {
      if (strict) return null;
      user = {};
    }
    var names = Object.keys(user);
    if (strict && names.length > MAX_USER) return null;
    for (var i = 0; i < names.length; i++) {
      var ok = exactName(names[i]) && validDocument(user[names[i]]);
      if (ok) env.user[names[i]] = user[names[i]];
      else if (strict) return null;
    }
    if (raw.hiddenBuiltins !== undefined) {
      if (validHidden(raw.hiddenBuiltins)) {
        env.hiddenBuiltins = raw.hiddenBuiltins.filter(function (n, k, all) { return all.indexOf(n) === k && !Object.prototype.hasOwnProperty.call(env.user, n); });
      } else if (strict) {
        return null;
      }
    }
    if (strict && raw.migratedProjectBanks !== undefined) {
      var fps = raw.migratedProjectBanks;
      if (!Array.isArray(fps) || !fps.every(function (f) { return typeof f === 'string' && FINGERPRINT.test(f); })) return null;
      env.migratedProjectBanks = fps.slice();
    }
    return env;
  }

  /** True when the envelope holds a factory override, a hidden built-in or a user preset. */
  function holdsPresets(env) {
    return !!env && (env.factoryOverride !== null || (env.hiddenBuiltins || []).length > 0 || Object.keys(env.user).length > 0);
  }

  /** The JSON text of an envelope, with the bank's fingerprints when there are any. */
  function envelopeText(env, fingerprints) {
    var out = { schema: ENVELOPE_SCHEMA, version: 1, factoryOverride: env.factoryOverride, user: env.user };
    if (env.hiddenBuiltins && env.hiddenBuiltins.length > 0) out.hiddenBuiltins = env.hiddenBuiltins;
    if (fingerprints && fingerprints.length > 0) out.migratedProjectBanks = fingerprints;
    return JSON.stringify(out);
  }

  function copyEnvelope(env) {
    var out = { schema: ENVELOPE_SCHEMA, version: 1, factoryOverride: env.factoryOverride, user: Object.assign({}, env.user) };
    if (env.hiddenBuiltins) out.hiddenBuiltins = env.hiddenBuiltins.slice();
    return out;
  }

  // ---- the store ------------------------------------------------------------------------------------

  /**
   * The preset store of a factory document and an envelope: this host's built-ins, the hidden ones
   * deleted, the override when it validates, every user preset that validates.
   */
  function buildStore(context, env) {
    var store = new Board.PresetStore(context.factory);
    seedBuiltins(store, context.views, context.host, context.warn);
    (env.hiddenBuiltins || []).forEach(function (name) {
      if (store.isBuiltin(name) && store.has(name)) store.delete(name, { confirm: true });
    });
    if (env.factoryOverride) {
      try {
        store.setFactoryOverride(env.factoryOverride);
      } catch (err) {
        // The shipped default stays in force; the text stays in the envelope.
      }
    }
    Object.keys(env.user).forEach(function (name) {
      try {
        store.save(name, env.user[name], { overwrite: true });
      } catch (err) {
        // Skipped; its text stays in the envelope.
      }
    });
    return store;
  }

  function messageOf(err) {
    return err && err.message ? err.message : String(err);
  }

  var REFUSALS = {
    save: 'Cannot save preset', delete: 'Preset not deleted', restore: 'Preset not restored',
    saveDefault: 'Default not saved', restoreOriginal: 'Restore failed'
  };
  var PREFIXES = {
    save: 'Preset not saved', delete: 'Preset not deleted', restore: 'Preset not restored',
    saveDefault: 'Default not saved', restoreOriginal: 'Restore failed', import: 'Preset not imported'
  };

  /**
   * Tries a change on a candidate store built from `env`: {store, envelope} (the next envelope),
   * or throws "{refusal}: {message}. Previous presets are intact.". Changes: {type "save" or
   * "import", name, doc}, {type "delete" or "restore", name}, {type "saveDefault", doc},
   * {type "restoreOriginal"}.
   */
  function planChange(context, env, change) {
    var store = buildStore(context, env);
    var next = copyEnvelope(env);
    var type = change.type;
    try {
      if (type === 'save' || type === 'import') {
        store.save(change.name, change.doc, { overwrite: true });
        next.user[change.name] = change.doc;
        if (next.hiddenBuiltins) next.hiddenBuiltins = next.hiddenBuiltins.filter(function (n) { return n !== change.name; });
      } else if (type === 'delete') {
        store.delete(change.name, { confirm: true });
        delete next.user[change.name];
        if (store.isBuiltin(change.name)) {
          var hidden = (next.hiddenBuiltins || []).filter(function (n) { return n !== change.name; });
          hidden.push(change.name);
          if (hidden.length > MAX_HIDDEN) throw new Error('Hidden preset limit exceeded');
          next.hiddenBuiltins = hidden;
        }
      } else if (type === 'restore') {
        store.restoreBuiltin(change.name);
        delete next.user[change.name];
      } else if (type === 'saveDefault') {
        store.setFactoryOverride(change.doc);
        next.factoryOverride = change.doc;
      } else if (type === 'restoreOriginal') {
        store.clearFactoryOverride();
        next.factoryOverride = null;
      } else {
        throw new Error('unknown preset change');
      }
    } catch (err) {
      throw new Error((REFUSALS[type] || PREFIXES[type]) + ': ' + messageOf(err) + '. Previous presets are intact.');
    }
    return { store: store, envelope: next };
  }

  // ---- migration ---------------------------------------------------------------------------------------

  function sameJson(a, b) {
    return JSON.stringify(a) === JSON.stringify(b);
  }

  /**
   * The shared bank's envelope with a project's presets merged in, or null when they do not merge:
   * differing factory overrides (over a non-empty bank), one name with two contents, a hidden name
   * that is also a user preset, more than 64 hidden names or user presets, or a text over 1 MiB.
   */
  function mergeProject(bank, bankEmpty, project, fingerprint) {
    if (!bankEmpty && project.factoryOverride !== null && (bank.factoryOverride === null || !sameJson(bank.factoryOverride, project.factoryOverride))) return null;
    var user = Object.assign({}, bank.user);
    var names = Object.keys(project.user);
    for (var i = 0; i < names.length; i++) {
      var n = names[i];
      if (Object.prototype.hasOwnProperty.call(user, n) && !sameJson(user[n], project.user[n])) return null;
      user[n] = project.user[n];
    }
    var hidden = (bank.hiddenBuiltins || []).slice();
    (project.hiddenBuiltins || []).forEach(function (n) { if (hidden.indexOf(n) < 0) hidden.push(n); });
    if (hidden.some(function (n) { return Object.prototype.hasOwnProperty.call(user, n); })) return null;
    if (hidden.length > MAX_HIDDEN || Object.keys(user).length > MAX_USER) return null;
    var merged = { schema: ENVELOPE_SCHEMA, version: 1, factoryOverride: bank.factoryOverride !== null ? bank.factoryOverride : project.factoryOverride, user: user };
    if (hidden.length > 0) merged.hiddenBuiltins = hidden;
    var fingerprints = (bank.migratedProjectBanks || []).concat([fingerprint]);
    var text = envelopeText(merged, fingerprints);
    if (Board.utf8Length(text) > MAX_TEXT) return null;
    return { envelope: merged, fingerprints: fingerprints, text: text };
  }

  // ---- preset files -----------------------------------------------------------------------------------

  function presetFileText(name, doc) {
    return JSON.stringify({ schema: PRESET_FILE_SCHEMA, version: 1, name: name, snapshot: doc });
  }

  /**
   * Reads a parsed preset file: {name (trimmed), doc} or throws its reason. `probe(doc)` restores the
   * document into a probe Board of this Board's role and throws when it does not.
   */
  function readPresetFile(data, probe) {
    if (data.version !== 1) throw new Error('Unsupported preset file version');
    var named = presetName(data.name);
    if (named.error) throw new Error(named.error);
    probe(data.snapshot);
    return { name: named.name, doc: data.snapshot };
  }

  var api = Object.freeze({
    ENVELOPE_SCHEMA: ENVELOPE_SCHEMA,
    PRESET_FILE_SCHEMA: PRESET_FILE_SCHEMA,
    STORAGE_KEY: STORAGE_KEY,
    MAX_TEXT: MAX_TEXT,
    PREFIXES: PREFIXES,
    gridRect: gridRect,
    kindDefaults: kindDefaults,
    sharedDefaultsPatch: sharedDefaultsPatch,
    factoryDocument: factoryDocument,
    builtinNames: builtinNames,
    seedBuiltins: seedBuiltins,
    nameError: nameError,
    presetName: presetName,
    emptyEnvelope: emptyEnvelope,
    readEnvelope: readEnvelope,
    holdsPresets: holdsPresets,
    envelopeText: envelopeText,
    buildStore: buildStore,
    planChange: planChange,
    mergeProject: mergeProject,
    presetFileText: presetFileText,
    readPresetFile: readPresetFile
  });
  var KM = (scope.KM = scope.KM || {});
  KM.boardPresetsModel = api;
  if (typeof module !== 'undefined' && module.exports) module.exports = api;
})(typeof window !== 'undefined' ? window : globalThis);
