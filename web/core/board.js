/*
 * KirvoBoard: the Board model. Cards (kind, role, source, settings, typography, one rectangle per
 * orientation, stacking order), the Board's shared settings, orientations and active preset; the
 * limits and the placement, copy and routing rules; settings transactions; the versioned document
 * with its validation; the preset store; and (from core/board-minimum.js, which loads first) the
 * content-minimum solver of a card.
 *
 * Pure: no page, audio, storage or other module. Classic script that sets `KirvoBoard` and, where
 * `module` exists, exports it. Rectangles are fractions of the Board (0..1). Every failing call
 * throws an Error with a `code` (see `ERROR_CODES`) and leaves the model and the store unchanged.
 * Free-form data (settings, shared values) is copied into prototype-free objects.
 */
(function kirvoBoardModule(scope) {
  'use strict';

  var Minimum = scope.KirvoBoardMinimum || (typeof require === 'function' ? require('./board-minimum.js') : null);
  if (!Minimum) throw new Error('KirvoBoard: core/board-minimum.js must load first');

  var KINDS = Object.freeze([
    'meters', 'meterView', 'vu', 'downmix', 'bridge', 'loudness', 'timeline', 'loudnessBars',
    'loudnessClock', 'rta', 'spectrogram', 'space', 'scope', 'verticalScope', 'ceiling', 'orbis',
    'vectorscope', 'goniometer', 'correlation', 'health'
  ]);
  var LIMITS = Object.freeze({
    MAX_CARDS: 64,
    MAX_PRESETS: 64,
    MAX_JSON: 1048576,
    MAX_ID: 96,
    MAX_SOURCE: 160,
    MAX_NODES: 2048,
    MAX_DEPTH: 8,
    MAX_STRING_BYTES: 4096,
    MAX_KEY_BYTES: 256,
    MAX_PRESET_NAME: 80
  });
  var SCHEMA = 'kirvo-meter-board';
  var VERSION = 1;
  var ROLES = ['analyzer', 'receiver'];
  var ORIENTATIONS = ['landscape', 'portrait'];
  var EDGES = ['left', 'right', 'top', 'bottom'];
  var DROPPED_KEYS = ['__proto__', 'prototype', 'constructor'];
  var RECEIVER_MASTER_KINDS = ['loudness', 'scope', 'downmix'];
  var NO_COPY = { analyzer: ['scope', 'downmix', 'bridge'], receiver: ['loudness', 'scope', 'downmix', 'bridge'] };
  var TYPOGRAPHY_BOUNDS = Object.freeze({
    titles: Object.freeze([0.8, 1.6]),
    labels: Object.freeze([0.8, 1.8]),
    controls: Object.freeze([0.8, 1.8])
  });
  var TYPOGRAPHY_DEFAULT = Object.freeze({ titles: 1, labels: 1, controls: 1 });
  var DEFAULT_RECT = Object.freeze({ x: 0, y: 0, width: 0.3, height: 0.3 });
  var GEOMETRY_EPSILON = 1e-9; // sums of fractions such as 0.7 + 0.3 may land a hair above 1
  var GENERATED_ID = /^card-([0-9a-z]+)$/;
  var GENERATED_ID_CEILING = 1e9;
  var CONTROL_CHARS = /[\u0000-\u001f\u007f-\u009f]/;
  var ERROR_CODES = Object.freeze([
    'INVALID_VALUE', 'INVALID_GEOMETRY', 'LIMIT', 'INVALID_ORIENTATION', 'INVALID_ROLE', 'INVALID_ROUTE',
    'UNKNOWN_KIND', 'NOT_FOUND', 'DUPLICATE_RESTRICTED', 'DUPLICATE_BASE', 'DUPLICATE_ID', 'TRANSACTION_ACTIVE',
    'STALE_TRANSACTION', 'INVALID_SNAP', 'INVALID_IMPORT', 'UNKNOWN_COMMAND', 'INVALID_PRESET', 'PRESET_EXISTS',
    'DELETE_CONFIRMATION'
  ]);

  // ---- errors and small readers ----------------------------------------------------------------

  function fail(code, message) {
    var err = new Error(message);
    err.name = 'KirvoBoardError';
    err.code = code;
    throw err;
  }

  function isPlainObject(v) {
    if (v === null || typeof v !== 'object' || Array.isArray(v)) return false;
    var proto = Object.getPrototypeOf(v);
    return proto === null || proto === Object.prototype;
  }

  function own(obj, key) {
    return Object.prototype.hasOwnProperty.call(obj, key);
  }

  function isFiniteNumber(v) {
    return typeof v === 'number' && isFinite(v);
  }

  /** UTF-8 length of a string (lone surrogates count as the three bytes of U+FFFD). */
  function utf8Length(s) {
    var n = 0;
    for (var i = 0; i < s.length; i++) {
      var c = s.charCodeAt(i);
      if (c < 0x80) n += 1;
      else if (c < 0x800) n += 2;
      else if (c >= 0xd800 && c <= 0xdbff && i + 1 < s.length && (s.charCodeAt(i + 1) & 0xfc00) === 0xdc00) {
        n += 4;
        i += 1;
      } else n += 3;
    }
    return n;
  }

  /** A non-empty string without control characters, at most `max` characters long. */
  function validName(v, max) {
    return typeof v === 'string' && v.length > 0 && v.length <= max && !CONTROL_CHARS.test(v);
  }

  function isKind(kind) {
    return typeof kind === 'string' && KINDS.indexOf(kind) >= 0;
  }

  // ---- bounded free-form data --------------------------------------------------------------------

  /**
   * A prototype-free copy of JSON-like data within the limits: null, strings, booleans, finite
   * numbers, arrays and plain objects; "__proto__", "prototype" and "constructor" keys dropped.
   * `budget` ({nodes, bytes}) is shared by every call that belongs to one document.
   */
  function copyData(value, budget, depth) {
    budget.nodes += 1;
    if (budget.nodes > LIMITS.MAX_NODES || depth > LIMITS.MAX_DEPTH) fail('LIMIT', 'nested data limit exceeded');
    if (value === null || typeof value === 'boolean') return value;
    if (typeof value === 'number') {
      if (!isFinite(value)) fail('INVALID_VALUE', 'nonfinite data');
      return value;
    }
    if (typeof value === 'string') {
      var bytes = utf8Length(value);
      budget.bytes += bytes;
      if (bytes > LIMITS.MAX_STRING_BYTES || budget.bytes > LIMITS.MAX_JSON) fail('LIMIT', 'string data too large');
      return value;
    }
    if (Array.isArray(value)) {
      var list = [];
      for (var i = 0; i < value.length; i++) list.push(copyData(value[i], budget, depth + 1));
      return list;
    }
    if (!isPlainObject(value)) fail('INVALID_VALUE', 'unsupported data');
    var out = Object.create(null);
    var keys = Object.keys(value);
    for (var k = 0; k < keys.length; k++) {
      var key = keys[k];
      if (DROPPED_KEYS.indexOf(key) >= 0) continue;
      var keyBytes = utf8Length(key);
      budget.bytes += keyBytes;
      if (keyBytes > LIMITS.MAX_KEY_BYTES) fail('LIMIT', 'object key too large');
      if (budget.bytes > LIMITS.MAX_JSON) fail('LIMIT', 'string data too large');
      out[key] = copyData(value[key], budget, depth + 1);
    }
    return out;
  }

  function freshBudget() {
    return { nodes: 0, bytes: 0 };
  }

  /** A copy of a settings-like object (a plain object at the top). */
  function copyObject(value, name) {
    if (!isPlainObject(value)) fail('INVALID_VALUE', name + ' is invalid');
    return copyData(value, freshBudget(), 1);
  }

  /** Shallow overlay of prototype-free objects into a new one. */
  function overlay(base, patch) {
    var out = Object.create(null);
    Object.keys(base).forEach(function (k) { out[k] = base[k]; });
    Object.keys(patch).forEach(function (k) { out[k] = patch[k]; });
    return out;
  }

  /** A prototype-free deep copy of data that already passed `copyData`. */
  function clone(data) {
    if (data === null || typeof data !== 'object') return data;
    if (Array.isArray(data)) return data.map(clone);
    var out = Object.create(null);
    Object.keys(data).forEach(function (k) { out[k] = clone(data[k]); });
    return out;
  }

  // ---- geometry ----------------------------------------------------------------------------------

  function finiteField(obj, key) {
    var v = obj[key];
    if (!isFiniteNumber(v)) fail('INVALID_VALUE', key + ' must be finite');
    return v;
  }

  /** A valid Board rectangle copied from `r`, or a coded failure. */
  function readRect(r) {
    if (!isPlainObject(r)) fail('INVALID_GEOMETRY', 'rectangle required');
    var x = finiteField(r, 'x');
    var y = finiteField(r, 'y');
    var width = finiteField(r, 'width');
    var height = finiteField(r, 'height');
    if (!(width > 0)) fail('INVALID_VALUE', 'width must be positive');
    if (!(height > 0)) fail('INVALID_VALUE', 'height must be positive');
    if (x < 0 || y < 0 || x + width > 1 + GEOMETRY_EPSILON || y + height > 1 + GEOMETRY_EPSILON) {
      fail('INVALID_GEOMETRY', 'rectangle outside normalized board');
    }
    return { x: x, y: y, width: width, height: height };
  }

  function copyRect(r) {
    return r ? { x: r.x, y: r.y, width: r.width, height: r.height } : null;
  }

  function positiveSize(v, name) {
    if (!isPlainObject(v)) return null;
    if (!isFiniteNumber(v.width) || !isFiniteNumber(v.height)) fail('INVALID_VALUE', name + ' must be finite');
    if (!(v.width > 0) || !(v.height > 0)) fail('INVALID_VALUE', name + ' must be positive');
    return { width: v.width, height: v.height };
  }

  function readWindowSize(v) {
    var size = positiveSize(v, 'windowSize');
    if (!size) fail('INVALID_VALUE', 'windowSize required');
    return size;
  }

  function orientationSize(v) {
    if (!isPlainObject(v) || !isFiniteNumber(v.width) || !isFiniteNumber(v.height) || !(v.width > 0) || !(v.height > 0)) {
      fail('INVALID_ORIENTATION', 'invalid orientation metadata');
    }
    return { width: v.width, height: v.height };
  }

  function readOrientations(v) {
    if (v === undefined) return { landscape: { width: 1, height: 1 }, portrait: null };
    if (!isPlainObject(v)) fail('INVALID_ORIENTATION', 'orientations must be an object');
    if (v.landscape === undefined || v.landscape === null) fail('INVALID_ORIENTATION', 'landscape required');
    return {
      landscape: orientationSize(v.landscape),
      portrait: v.portrait === undefined || v.portrait === null ? null : orientationSize(v.portrait)
    };
  }

  function readOrientation(v) {
    if (v === undefined) return 'landscape';
    if (ORIENTATIONS.indexOf(v) < 0) fail('INVALID_ORIENTATION', 'unknown orientation');
    return v;
  }

  // ---- typography --------------------------------------------------------------------------------

  function strictFactor(container, key) {
    if (!own(container, key) || container[key] === undefined) return TYPOGRAPHY_DEFAULT[key];
    var v = container[key];
    if (!isFiniteNumber(v)) fail('INVALID_VALUE', 'typography ' + key + ' must be a finite number');
    var b = TYPOGRAPHY_BOUNDS[key];
    if (v < b[0] || v > b[1]) fail('INVALID_VALUE', 'typography ' + key + ' must be ' + b[0] + '..' + b[1]);
    return v;
  }

  /** A card's typography read strictly: {followGlobal, titles, labels}; missing parts default. */
  function normalizeTypography(value) {
    if (value === undefined) return { followGlobal: true, titles: 1, labels: 1 };
    if (!isPlainObject(value)) fail('INVALID_VALUE', 'typography must be an object');
    var follow = value.followGlobal;
    if (follow !== undefined && typeof follow !== 'boolean') fail('INVALID_VALUE', 'typography followGlobal must be a boolean');
    return { followGlobal: follow === undefined ? true : follow, titles: strictFactor(value, 'titles'), labels: strictFactor(value, 'labels') };
  }

  /** The Board's shared typography read strictly: {titles, labels, controls}. */
  function normalizeSharedTypography(value) {
    if (value === undefined) return { titles: 1, labels: 1, controls: 1 };
    if (!isPlainObject(value)) fail('INVALID_VALUE', 'shared typography must be an object');
    return { titles: strictFactor(value, 'titles'), labels: strictFactor(value, 'labels'), controls: strictFactor(value, 'controls') };
  }

  function lenientFactor(container, key) {
    var v = container && typeof container === 'object' ? container[key] : undefined;
    var b = TYPOGRAPHY_BOUNDS[key];
    return isFiniteNumber(v) && v >= b[0] && v <= b[1] ? v : 1;
  }

  /** The typography to paint with; any bad factor counts as 1 (never throws). */
  function resolveTypography(local, shared) {
    var follow = local && typeof local === 'object' && typeof local.followGlobal === 'boolean' ? local.followGlobal : true;
    var loc = { titles: lenientFactor(local, 'titles'), labels: lenientFactor(local, 'labels') };
    var glob = { titles: lenientFactor(shared, 'titles'), labels: lenientFactor(shared, 'labels'), controls: lenientFactor(shared, 'controls') };
    var eff = follow ? glob : loc;
    return { followGlobal: follow, titles: eff.titles, labels: eff.labels, controls: glob.controls, local: loc, global: glob };
  }

  /** Shared data copied within the limits, its typography (when present) read strictly. */
  function readShared(value) {
    if (value === undefined || value === null) return Object.create(null);
    var out = copyObject(value, 'shared');
    if (own(value, 'typography')) {
      var t = normalizeSharedTypography(value.typography);
      out.typography = Object.assign(Object.create(null), t);
    }
    return out;
  }

  // ---- roles, routes and copies ------------------------------------------------------------------

  function readRole(role) {
    if (role === undefined) return 'analyzer';
    if (ROLES.indexOf(role) < 0) fail('INVALID_ROLE', 'role must be analyzer or receiver');
    return role;
  }

  /** The source a receiver forces on a kind, or null. */
  function forcedSource(role, kind) {
    if (role !== 'receiver') return null;
    if (RECEIVER_MASTER_KINDS.indexOf(kind) >= 0) return 'master';
    return kind === 'bridge' ? 'own' : null;
  }

  /** Why a source breaks the routing rules, or null. */
  function routeError(role, kind, source) {
    var forced = forcedSource(role, kind);
    if (forced === null || forced === source) return null;
    return kind === 'bridge' ? 'bridge source is in settings' : 'receiver module must use master';
  }

  function copyForbidden(role, kind) {
    return NO_COPY[role].indexOf(kind) >= 0;
  }

  // ---- document validation ------------------------------------------------------------------------

  function importFail(message) {
    fail('INVALID_IMPORT', message);
  }

  function validRectOrNull(r) {
    try {
      return readRect(r);
    } catch (err) {
      return null;
    }
  }

  function checkCard(card, role, seenIds, baseKinds) {
    if (!isPlainObject(card)) importFail('invalid board snapshot');
    if (!validName(card.id, LIMITS.MAX_ID) || seenIds[card.id]) importFail('duplicate or invalid card id');
    seenIds[card.id] = true;
    if (!isKind(card.kind)) importFail('unknown kind');
    if (card.role !== undefined && card.role !== role) importFail('conflicting card role');
    if (typeof card.base !== 'boolean' || typeof card.enabled !== 'boolean') importFail('invalid card flags');
    if (card.base) {
      if (baseKinds[card.kind]) importFail('duplicate base kind');
      baseKinds[card.kind] = true;
    } else if (copyForbidden(role, card.kind)) importFail('forbidden copy');
    var layouts = card.layouts;
    if (!isPlainObject(layouts) || !validRectOrNull(layouts.landscape)) importFail('missing layouts');
    if (layouts.portrait !== undefined && layouts.portrait !== null && !validRectOrNull(layouts.portrait)) importFail('missing layouts');
    if (!Number.isSafeInteger(card.z)) importFail('invalid z');
    if (!validName(card.sourceId, LIMITS.MAX_SOURCE) || routeError(role, card.kind, card.sourceId)) importFail('invalid source');
    if (card.settings !== undefined) copyObject(card.settings, 'settings');
    normalizeTypography(card.typography);
  }

  /**
   * Checks a Board document before anything uses it; throws its coded error, else returns the
   * document's role.
   */
  function validateSnapshot(doc) {
    if (!isPlainObject(doc) || doc.schema !== SCHEMA || doc.version !== VERSION || !Array.isArray(doc.cards)) {
      importFail('invalid board snapshot');
    }
    var text;
    try {
      text = JSON.stringify(doc);
    } catch (err) {
      importFail('invalid board snapshot');
    }
    if (utf8Length(text) > LIMITS.MAX_JSON) fail('LIMIT', 'snapshot too large');
    if (doc.cards.length > LIMITS.MAX_CARDS) fail('LIMIT', 'card limit exceeded');
    var role = readRole(doc.role);
    var seenIds = Object.create(null);
    var baseKinds = Object.create(null);
    doc.cards.forEach(function (card) { checkCard(card, role, seenIds, baseKinds); });
    if (doc.windowSize !== undefined) readWindowSize(doc.windowSize);
    readOrientation(doc.currentOrientation);
    readOrientations(doc.orientations);
    if (doc.shared !== undefined) readShared(doc.shared);
    if (doc.activePreset !== undefined && !validName(doc.activePreset, LIMITS.MAX_PRESET_NAME)) importFail('invalid board snapshot');
    return role;
  }

  // ---- the model -----------------------------------------------------------------------------------

  /** Kind defaults: per kind `{settings, copyOnly}` or the settings object itself. */
  function readKindDefaults(table) {
    var out = Object.create(null);
    if (!isPlainObject(table)) return out;
    KINDS.forEach(function (kind) {
      var entry = table[kind];
      if (!isPlainObject(entry)) return;
      var wrapped = isPlainObject(entry.settings);
      out[kind] = {
        settings: copyObject(wrapped ? entry.settings : entry, 'kind defaults'),
        copyOnly: wrapped && isPlainObject(entry.copyOnly) ? copyObject(entry.copyOnly, 'kind defaults') : null
      };
    });
    return out;
  }

  function withoutTypography(settings) {
    delete settings.typography;
    return settings;
  }

  /**
   * @param {object} [options] kindDefaults, role, orientations, shared, activePreset, windowSize,
   *   currentOrientation (all optional)
   */
  function BoardModel(options) {
    var o = options === undefined ? {} : options;
    if (!isPlainObject(o)) fail('INVALID_VALUE', 'options is invalid');
    this.kindDefaults_ = readKindDefaults(o.kindDefaults);
    this.role_ = readRole(o.role);
    this.orientations_ = readOrientations(o.orientations);
    this.currentOrientation_ = readOrientation(o.currentOrientation);
    this.shared_ = readShared(o.shared);
    if (o.activePreset !== undefined && !validName(o.activePreset, LIMITS.MAX_PRESET_NAME)) fail('INVALID_VALUE', 'activePreset is invalid');
    this.activePreset_ = o.activePreset === undefined ? 'Default' : o.activePreset;
    this.windowSize_ = o.windowSize === undefined || o.windowSize === null ? null : readWindowSize(o.windowSize);
    this.cards_ = []; // insertion order; `list` sorts by z
    this.nextId_ = 0;
    this.topZ_ = 0;
    this.transaction_ = null;
    this.nextToken_ = 0;
  }

  var P = BoardModel.prototype;

  Object.defineProperties(P, {
    role: { get: function () { return this.role_; } },
    currentOrientation: { get: function () { return this.currentOrientation_; } },
    activePreset: { get: function () { return this.activePreset_; } },
    windowSize: { get: function () { return this.windowSize_ ? { width: this.windowSize_.width, height: this.windowSize_.height } : null; } },
    orientations: { get: function () { return clone(this.orientations_); } },
    shared: { get: function () { return clone(this.shared_); } }
  });

  P.find_ = function (id) {
    for (var i = 0; i < this.cards_.length; i++) if (this.cards_[i].id === id) return this.cards_[i];
    return null;
  };

  P.require_ = function (id) {
    var card = this.find_(id);
    if (!card) fail('NOT_FOUND', 'card not found: ' + id);
    return card;
  };

  P.view_ = function (card) {
    var rect = card.layouts[this.currentOrientation_];
    return {
      id: card.id,
      kind: card.kind,
      role: card.role,
      base: card.base,
      copy: !card.base,
      enabled: card.enabled,
      sourceId: card.sourceId,
      settings: clone(card.settings),
      typography: { followGlobal: card.typography.followGlobal, titles: card.typography.titles, labels: card.typography.labels },
      rect: copyRect(rect),
      layouts: { landscape: copyRect(card.layouts.landscape), portrait: copyRect(card.layouts.portrait) },
      z: card.z
    };
  };

  P.generateId_ = function () {
    var id;
    do {
      id = 'card-' + this.nextId_.toString(36);
      this.nextId_ += 1;
    } while (this.find_(id));
    return id;
  };

  P.noteId_ = function (id) {
    var m = GENERATED_ID.exec(id);
    if (!m) return;
    var n = parseInt(m[1], 36);
    if (n < GENERATED_ID_CEILING && n >= this.nextId_) this.nextId_ = n + 1;
  };

  /** Adds a card; options id, base, enabled, sourceId, settings, typography, landscape (or rect), portrait, z. */
  P.add = function (kind, options) {
    var o = options === undefined ? {} : options;
    if (!isKind(kind)) fail('UNKNOWN_KIND', 'unknown module kind: ' + kind);
    if (!isPlainObject(o)) fail('INVALID_VALUE', 'options is invalid');
    if (this.cards_.length >= LIMITS.MAX_CARDS) fail('LIMIT', 'card limit exceeded');
    var forced = forcedSource(this.role_, kind);
    var sourceId = forced !== null ? forced : o.sourceId === undefined ? 'own' : o.sourceId;
    var base = o.base === undefined ? true : o.base;
    if (typeof base !== 'boolean') fail('INVALID_VALUE', 'base is invalid');
    if (!base && copyForbidden(this.role_, kind)) fail('DUPLICATE_RESTRICTED', 'module copy prohibited for this host role');
    if (base && this.cards_.some(function (c) { return c.base && c.kind === kind; })) {
      fail('DUPLICATE_BASE', 'base module already present');
    }
    if (o.id !== undefined) {
      if (!validName(o.id, LIMITS.MAX_ID)) fail('INVALID_VALUE', 'id is invalid');
      if (this.find_(o.id)) fail('DUPLICATE_ID', 'card id already exists');
    }
    if (!validName(sourceId, LIMITS.MAX_SOURCE)) fail('INVALID_VALUE', 'sourceId is invalid');
    var route = routeError(this.role_, kind, sourceId);
    if (route) fail('INVALID_ROUTE', route);
    var enabled = o.enabled === undefined ? true : o.enabled;
    if (typeof enabled !== 'boolean') fail('INVALID_VALUE', 'enabled is invalid');
    var defaults = this.kindDefaults_[kind];
    var settings = defaults ? clone(defaults.settings) : Object.create(null);
    if (defaults && defaults.copyOnly && !base) settings = overlay(settings, defaults.copyOnly);
    if (o.settings !== undefined) settings = overlay(settings, copyObject(o.settings, 'settings'));
    withoutTypography(settings);
    var typography = normalizeTypography(o.typography);
    var landscapeIn = o.landscape !== undefined ? o.landscape : o.rect;
    var landscape = landscapeIn === undefined ? copyRect(DEFAULT_RECT) : readRect(landscapeIn);
    var portrait = o.portrait === undefined || o.portrait === null ? null : readRect(o.portrait);
    if (o.z !== undefined && !Number.isSafeInteger(o.z)) fail('INVALID_VALUE', 'z is invalid');
    if (o.z === undefined && !Number.isSafeInteger(this.topZ_ + 1)) fail('LIMIT', 'card limit exceeded');

    var id = o.id === undefined ? this.generateId_() : o.id;
    this.noteId_(id);
    var z = o.z === undefined ? this.topZ_ + 1 : o.z;
    if (z > this.topZ_) this.topZ_ = z;
    var card = {
      id: id, kind: kind, role: this.role_, base: base, enabled: enabled, sourceId: sourceId,
      settings: settings, typography: typography, layouts: { landscape: landscape, portrait: portrait }, z: z
    };
    this.cards_.push(card);
    return this.view_(card);
  };

  P.get = function (id) {
    var card = this.find_(id);
    return card ? this.view_(card) : null;
  };

  /** The cards by stacking order (lowest z first; equal z in insertion order). */
  P.list = function () {
    var self = this;
    return this.cards_
      .map(function (c, i) { return { c: c, i: i }; })
      .sort(function (a, b) { return a.c.z - b.c.z || a.i - b.i; })
      .map(function (e) { return self.view_(e.c); });
  };

  /** The card with that id, else the first card of that kind, else null. */
  P.presence = function (idOrKind) {
    var card = this.find_(idOrKind);
    if (!card) {
      for (var i = 0; i < this.cards_.length && !card; i++) if (this.cards_[i].kind === idOrKind) card = this.cards_[i];
    }
    return card ? this.view_(card) : null;
  };

  P.hasKind = function (kind) {
    return this.cards_.some(function (c) { return c.kind === kind; });
  };

  P.remove = function (id) {
    var card = this.require_(id);
    if (this.transaction_ && this.transaction_.id === id) this.cancel();
    this.cards_.splice(this.cards_.indexOf(card), 1);
    return true;
  };

  P.clear = function () {
    this.transaction_ = null;
    this.cards_ = [];
  };

  P.clearBoard = function () {
    this.clear();
    return [];
  };

  /** A copy (base false) with the same source, settings, typography, rectangles and enabled state. */
  P.duplicate = function (id, options) {
    var card = this.require_(id);
    var o = isPlainObject(options) ? options : {};
    var copy = this.add(card.kind, {
      id: o.id,
      base: false,
      enabled: card.enabled,
      sourceId: card.sourceId,
      settings: clone(card.settings),
      typography: card.typography,
      landscape: card.layouts.landscape,
      portrait: card.layouts.portrait
    });
    // The copy carries the card's own settings, not the defaults a fresh copy would get.
    var added = this.find_(copy.id);
    added.settings = clone(card.settings);
    return this.view_(added);
  };

  P.enable = function (id, flag) {
    var card = this.require_(id);
    if (typeof flag !== 'boolean') fail('INVALID_VALUE', 'enabled is invalid');
    card.enabled = flag;
    return this.view_(card);
  };

  P.setSettings = function (id, patch) {
    var card = this.require_(id);
    if (this.transaction_) fail('TRANSACTION_ACTIVE', 'finish the active transaction first');
    card.settings = withoutTypography(overlay(card.settings, copyObject(patch, 'settings')));
    return this.view_(card);
  };

  P.bringToFront = function (id) {
    var card = this.require_(id);
    if (!Number.isSafeInteger(this.topZ_ + 1)) fail('LIMIT', 'card limit exceeded');
    this.topZ_ += 1;
    card.z = this.topZ_;
    return this.view_(card);
  };

  P.checkSource_ = function (card, source) {
    if (!validName(source, LIMITS.MAX_SOURCE)) fail('INVALID_VALUE', 'sourceId is invalid');
    var route = routeError(this.role_, card.kind, source);
    if (route) fail('INVALID_ROUTE', route);
    return source;
  };

  P.setSource = function (id, source) {
    var card = this.require_(id);
    card.sourceId = this.checkSource_(card, source);
    return this.view_(card);
  };

  P.setShared = function (patch) {
    var next = readShared(overlay(this.shared_, copyObject(patch, 'shared')));
    this.shared_ = next;
    return clone(next);
  };

  P.setActivePreset = function (name) {
    if (!validName(name, LIMITS.MAX_PRESET_NAME)) fail('INVALID_VALUE', 'activePreset is invalid');
    this.activePreset_ = name;
  };

  P.setWindowSize = function (size) {
    this.windowSize_ = size === null ? null : readWindowSize(size);
  };

  P.switchOrientation = function (orientation) {
    if (ORIENTATIONS.indexOf(orientation) < 0) fail('INVALID_ORIENTATION', 'unknown orientation');
    this.currentOrientation_ = orientation;
    return this.list();
  };

  /** Replaces the current orientation's rectangle of a card with `change(rect)` when valid. */
  P.place_ = function (id, change) {
    var card = this.require_(id);
    var from = card.layouts[this.currentOrientation_] || card.layouts.landscape;
    card.layouts[this.currentOrientation_] = readRect(change(copyRect(from)));
    return this.view_(card);
  };

  P.move = function (id, x, y) {
    return this.place_(id, function (r) { return { x: x, y: y, width: r.width, height: r.height }; });
  };

  P.resize = function (id, width, height) {
    return this.place_(id, function (r) { return { x: r.x, y: r.y, width: width, height: height }; });
  };

  /**
   * Places a card beside `target` (a rectangle or a card with `rect`) on `edge`, `gap` pixels
   * away on a Board of boardWidth × boardHeight pixels, then clamps it inside the Board.
   */
  P.snap = function (id, target, options) {
    var o = isPlainObject(options) ? options : {};
    var gap = o.gap === undefined ? 8 : o.gap;
    var edge = o.edge === undefined ? 'right' : o.edge;
    var bw = o.boardWidth === undefined ? 1000 : o.boardWidth;
    var bh = o.boardHeight === undefined ? 1000 : o.boardHeight;
    if (!isFiniteNumber(gap) || gap < 0) fail('INVALID_SNAP', 'gap must be nonnegative');
    if (EDGES.indexOf(edge) < 0) fail('INVALID_SNAP', 'edge must be left/right/top/bottom');
    if (!isFiniteNumber(bw) || !(bw > 0)) fail('INVALID_VALUE', 'boardWidth must be positive');
    if (!isFiniteNumber(bh) || !(bh > 0)) fail('INVALID_VALUE', 'boardHeight must be positive');
    var t = target && typeof target === 'object' && target.rect !== undefined ? target.rect : target;
    if (!isPlainObject(t)) fail('INVALID_GEOMETRY', 'rectangle required');
    ['x', 'y', 'width', 'height'].forEach(function (k) { finiteField(t, k); });
    var gx = gap / bw;
    var gy = gap / bh;
    return this.place_(id, function (r) {
      var x = t.x;
      var y = t.y;
      if (edge === 'right') x = t.x + t.width + gx;
      else if (edge === 'left') x = t.x - gx - r.width;
      else if (edge === 'bottom') y = t.y + t.height + gy;
      else y = t.y - gy - r.height;
      return {
        x: Math.min(Math.max(x, 0), Math.max(0, 1 - r.width)),
        y: Math.min(Math.max(y, 0), Math.max(0, 1 - r.height)),
        width: r.width,
        height: r.height
      };
    });
  };

  // ---- transactions ------------------------------------------------------------------------------

  P.begin = function (id) {
    var card = this.require_(id);
    if (this.transaction_) fail('TRANSACTION_ACTIVE', 'finish the active transaction first');
    this.nextToken_ += 1;
    var token = 'tx-' + this.nextToken_;
    this.transaction_ = {
      id: id,
      token: token,
      settings: clone(card.settings),
      sourceId: card.sourceId,
      typography: { followGlobal: card.typography.followGlobal, titles: card.typography.titles, labels: card.typography.labels }
    };
    return Object.freeze({ id: id, token: token });
  };

  P.activeTransaction_ = function (handle) {
    var tx = this.transaction_;
    if (!tx || !handle || typeof handle !== 'object' || handle.token !== tx.token || handle.id !== tx.id) {
      fail('STALE_TRANSACTION', 'stale transaction handle');
    }
    return tx;
  };

  /** Applies the present fields of {settings, sourceId, typography} live; all or nothing. */
  P.preview = function (handle, patch) {
    var tx = this.activeTransaction_(handle);
    var card = this.require_(tx.id);
    var p = patch === undefined ? {} : patch;
    if (!isPlainObject(p)) fail('INVALID_VALUE', 'patch is invalid');
    var settings = p.settings === undefined ? null : withoutTypography(overlay(card.settings, copyObject(p.settings, 'settings')));
    var source = p.sourceId === undefined ? null : this.checkSource_(card, p.sourceId);
    var typography = null;
    if (p.typography !== undefined) {
      if (!isPlainObject(p.typography)) fail('INVALID_VALUE', 'typography must be an object');
      typography = normalizeTypography(Object.assign(Object.create(null), card.typography, p.typography));
    }
    if (settings) card.settings = settings;
    if (source !== null) card.sourceId = source;
    if (typography) card.typography = typography;
    return this.view_(card);
  };

  P.accept = function (handle) {
    var tx = this.activeTransaction_(handle);
    this.transaction_ = null;
    return this.view_(this.require_(tx.id));
  };

  /** Puts back what `begin` saved; without a handle cancels any open transaction (false when none). */
  P.cancel = function (handle) {
    if (handle === undefined && !this.transaction_) return false;
    var tx = handle === undefined ? this.transaction_ : this.activeTransaction_(handle);
    var card = this.find_(tx.id);
    if (card) {
      card.settings = tx.settings;
      card.sourceId = tx.sourceId;
      card.typography = tx.typography;
    }
    this.transaction_ = null;
    return true;
  };

  // ---- document --------------------------------------------------------------------------------

  P.needsArrangement_ = function () {
    return this.orientations_.portrait === null || this.cards_.some(function (c) { return c.layouts.portrait === null; });
  };

  /** The Board document (plain JSON data); the window size only with `includeWindowSize`. */
  P.snapshot = function (options) {
    var o = isPlainObject(options) ? options : {};
    var self = this;
    var doc = {
      schema: SCHEMA,
      version: VERSION,
      role: this.role_,
      cards: this.list().map(function (c) {
        return {
          id: c.id, kind: c.kind, role: c.role, base: c.base, enabled: c.enabled, sourceId: c.sourceId,
          settings: c.settings, typography: c.typography, layouts: c.layouts, z: c.z
        };
      }),
      shared: this.shared_,
      activePreset: this.activePreset_,
      orientations: this.orientations_,
      currentOrientation: this.currentOrientation_
    };
    if (this.needsArrangement_()) doc.needsArrangement = true;
    if (o.includeWindowSize === true && self.windowSize_) doc.windowSize = this.windowSize_;
    return JSON.parse(JSON.stringify(doc));
  };

  /**
   * Replaces the Board with a document: every card goes through `add` on a fresh model and the
   * model takes the result over only when all succeed. Returns the new document with its window
   * size.
   */
  P.restore = function (doc, options) {
    var o = isPlainObject(options) ? options : {};
    var role = validateSnapshot(doc);
    if (role !== this.role_) fail('INVALID_ROLE', 'snapshot role conflicts with host');
    var next = new BoardModel({
      role: this.role_,
      orientations: doc.orientations,
      currentOrientation: doc.currentOrientation,
      shared: doc.shared,
      activePreset: doc.activePreset
    });
    next.kindDefaults_ = this.kindDefaults_;
    doc.cards.forEach(function (c) {
      next.add(c.kind, {
        id: c.id, base: c.base, enabled: c.enabled, sourceId: c.sourceId, settings: c.settings,
        typography: c.typography, landscape: c.layouts.landscape, portrait: c.layouts.portrait, z: c.z
      });
    });
    var windowSize = o.keepWindowSize === true || doc.windowSize === undefined ? this.windowSize_ : readWindowSize(doc.windowSize);
    this.cards_ = next.cards_;
    this.nextId_ = Math.max(this.nextId_, next.nextId_);
    this.topZ_ = next.topZ_;
    this.shared_ = next.shared_;
    this.activePreset_ = next.activePreset_;
    this.orientations_ = next.orientations_;
    this.currentOrientation_ = next.currentOrientation_;
    this.windowSize_ = windowSize;
    this.transaction_ = null;
    return this.snapshot({ includeWindowSize: true });
  };

  P.command = function (name, args) {
    if (name === 'reset') {
      var id = args && typeof args === 'object' && typeof args.id === 'string' ? args.id : null;
      return { command: 'reset', id: id };
    }
    fail('UNKNOWN_COMMAND', String(name));
  };

  // ---- presets -----------------------------------------------------------------------------------

  function presetName(name) {
    if (typeof name !== 'string' || name.length < 1 || name.length > LIMITS.MAX_PRESET_NAME) fail('INVALID_PRESET', 'invalid preset name');
    return name;
  }

  function documentCopy(doc) {
    validateSnapshot(doc);
    return JSON.parse(JSON.stringify(doc));
  }

  /** The Board's presets: the factory document, its override, user presets and built-ins. */
  function PresetStore(factoryDocument) {
    var hasSchema = isPlainObject(factoryDocument) && own(factoryDocument, 'schema');
    this.factory_ = hasSchema ? documentCopy(factoryDocument) : null;
    this.override_ = null;
    this.user_ = new Map();
    this.builtins_ = new Map();
    this.hidden_ = new Set();
  }

  var S = PresetStore.prototype;

  S.setBuiltin = function (name, doc) {
    this.builtins_.set(presetName(name), documentCopy(doc));
  };

  S.isBuiltin = function (name) {
    return this.builtins_.has(name);
  };

  S.visibleBuiltin_ = function (name) {
    return this.builtins_.has(name) && !this.hidden_.has(name);
  };

  S.has = function (name) {
    return this.user_.has(name) || this.visibleBuiltin_(name);
  };

  S.save = function (name, doc, options) {
    presetName(name);
    var copy = documentCopy(doc);
    if (this.has(name) && !(options && options.overwrite === true)) fail('PRESET_EXISTS', 'overwrite must be explicit');
    if (!this.user_.has(name) && this.user_.size >= LIMITS.MAX_PRESETS) fail('LIMIT', 'preset limit exceeded');
    this.user_.set(name, copy);
    this.hidden_.delete(name);
  };

  S.delete = function (name, options) {
    if (!(options && options.confirm === true)) fail('DELETE_CONFIRMATION', 'delete must be explicit');
    if (!this.has(name)) fail('NOT_FOUND', 'preset not found');
    this.user_.delete(name);
    if (this.builtins_.has(name)) this.hidden_.add(name);
  };

  S.restoreBuiltin = function (name) {
    if (!this.builtins_.has(name) || !this.user_.has(name)) fail('NOT_FOUND', 'No built-in override to restore');
    this.user_.delete(name);
    this.hidden_.delete(name);
  };

  S.setFactoryOverride = function (doc) {
    this.override_ = documentCopy(doc);
  };

  S.clearFactoryOverride = function () {
    this.override_ = null;
  };

  S.factorySnapshot = function () {
    var doc = this.override_ || this.factory_;
    return doc ? JSON.parse(JSON.stringify(doc)) : null;
  };

  S.get = function (name) {
    var doc = this.user_.get(name) || (this.visibleBuiltin_(name) ? this.builtins_.get(name) : null);
    return doc ? JSON.parse(JSON.stringify(doc)) : null;
  };

  S.names = function () {
    return Array.from(this.user_.keys());
  };

  /** The stepping order: user presets that shadow no built-in, then the visible built-ins. */
  S.allNames = function () {
    var self = this;
    var out = this.names().filter(function (n) { return !self.builtins_.has(n); });
    this.builtins_.forEach(function (doc, n) { if (!self.hidden_.has(n)) out.push(n); });
    return out;
  };

  /** The next (direction ≥ 0) or previous name, wrapping; null when there are none. */
  S.select = function (current, direction) {
    var names = this.allNames();
    if (names.length === 0) return null;
    var back = direction === 'previous' || direction === 'prev' || (typeof direction === 'number' && direction < 0);
    var i = names.indexOf(current);
    if (i < 0) return back ? names[names.length - 1] : names[0];
    return names[(i + (back ? names.length - 1 : 1)) % names.length];
  };

  S.recall = function (name, board, options) {
    var doc = name === 'Factory' ? this.factorySnapshot() : this.get(name);
    if (!doc) fail('NOT_FOUND', 'preset not found');
    doc.activePreset = name;
    var keep = (options && options.keepWindowSize === true) || name === 'Default' || name === 'Factory';
    return board.restore(doc, { keepWindowSize: keep });
  };

  S.session = function (board, label) {
    var doc = board.snapshot({ includeWindowSize: true });
    if (label !== undefined && label !== null) doc.activePreset = String(label);
    return doc;
  };

  var api = Object.freeze({
    KINDS: KINDS,
    LIMITS: LIMITS,
    SCHEMA: SCHEMA,
    VERSION: VERSION,
    ERROR_CODES: ERROR_CODES,
    BoardModel: BoardModel,
    PresetStore: PresetStore,
    validateSnapshot: validateSnapshot,
    TYPOGRAPHY_BOUNDS: TYPOGRAPHY_BOUNDS,
    TYPOGRAPHY_DEFAULT: TYPOGRAPHY_DEFAULT,
    normalizeTypography: normalizeTypography,
    normalizeSharedTypography: normalizeSharedTypography,
    resolveTypography: resolveTypography,
    contentMinimum: Minimum.contentMinimum,
    utf8Length: utf8Length
  });
  scope.KirvoBoard = api;
  if (typeof module !== 'undefined' && module.exports) module.exports = api;
})(typeof window !== 'undefined' ? window : globalThis);
