/*
 * KirvoOverlayLayouts: saved overlay layouts (a bank of at most 64 named scenes without their
 * window frame), the layout file, and the seven factory layouts.
 *
 * The bank is the JSON text {version: 1, layouts: {name: layout}} of at most 4,194,304
 * characters, kept in web storage under "kirvo.overlay.layouts.v1" or in a shared bank
 * ({read() → {raw}, write(previousRaw, nextRaw) → "" or an error sentence, raw} — both may answer
 * promises; `raw` seeds the cached text). Every operation answers {ok, reason, message, …}; the
 * message is the status text the editor shows (absent for "layout-exists", where the editor asks
 * before overwriting). With a shared bank, the writing operations answer a promise of that
 * result. Applying a layout answers the scene to install; keeping the window frame and the
 * rest of the scene replacement is the caller's.
 *
 * DOM-free classic script; sets `KirvoOverlayLayouts` and, where `module` exists, exports it.
 */
(function kirvoOverlayLayoutsModule(scope) {
  'use strict';

  var Scene = scope.KirvoOverlayScene || (typeof require === 'function' ? require('./overlay-scene.js') : null);
  var Board = scope.KirvoBoard || (typeof require === 'function' ? require('../core/board.js') : null);
  var utf8Length = Board.utf8Length;

  var BANK_KEY = 'kirvo.overlay.layouts.v1';
  var FILE_SCHEMA = 'kirvo-meter-overlay-layout';
  var FILE_NAME = 'kirvo-meter-overlay-layout.json';
  var FILE_TYPE = 'application/json';
  var LIMITS = Object.freeze({ layouts: 64, bankChars: 4194304, fileBytes: 1048576, nameChars: 80 });
  var RESERVED = ['__proto__', 'constructor', 'prototype'];
  var CONTROL = /[\u0000-\u001f\u007f]/;
  var MESSAGES = Object.freeze({
    'layout-bank-unavailable': 'The overlay layout bank could not be read.',
    'layout-bank-busy': 'The overlay layout bank is unavailable.',
    'layout-name-invalid': 'Choose a valid name for the overlay layout.',
    'layout-bank-too-large': 'The overlay layout bank is full.',
    'storage-write-failed': 'The overlay layout bank could not be written.',
    'storage-write-unknown': 'The overlay layout write status is unknown. Reopen the layouts to check.',
    'layout-unknown': 'That saved overlay layout does not exist.',
    'layout-invalid': 'That saved overlay layout could not be read.',
    'layout-file-too-large': 'The overlay layout file is too large.',
    'layout-file-invalid': 'This is not a supported overlay layout file.',
    'layout-import-invalid': 'The overlay layout contains invalid settings.',
    'layouts-cleared': 'All overlay layers turned off.'
  });

  // ---- factory layouts -----------------------------------------------------------------------
  // Rows: [layer, left, top, width, height, opacity, settings]; "mask" is the first mask.

  var STOCK_TIMELINE = Object.freeze({
    tcAxis: 'relative', fillOpacity: 0.19, distributionPanel: false, fullHistory: false, historyHeight: 0.15, tpCurve: false, rmsCurve: false
  });
  var CLEAR_OVERLAY = 'Clear Overlay';
  var FACTORY = Object.freeze([
    ['Big Proyection', [
      ['loudnessClock', 39.2, 87, 6.9, 9.6, 1], ['meters', 44.8, 86.2, 5, 10.8, 1], ['orbis', 50.3, 87.1, 5.4, 9.3, 1],
      ['scope', 55.4, 87.4, 5.5, 8.8, 0.7], ['timecode', 0, 7, 15.5, 8.6, 0.43, { fitToRect: true }]]],
    ['Broadcast Simple', [
      ['meters', 0, 18.3, 7.5, 50, 0.9], ['orbis', 0.9, 70.7, 7.5, 16, 1], ['timeline', 0, 90, 100, 10, 1, STOCK_TIMELINE],
      ['mask', 0, 90, 100, 10, 0.6]]],
    [CLEAR_OVERLAY, []],
    ['Immersive and Downmix Meter', [['downmix', 95.9, 20.5, 3.3, 65.3, 1], ['meters', 0, 20.7, 6, 65.3, 1]]],
    ['Live RTA', [
      ['meters', 34.3, 88.1, 7.1, 11.8, 0.55],
      ['loudness', 55.7, 91.6, 13.4, 7.3, 1, { box1: 'm', box2: 's', box3: 'i', box4: 'off', box5: 'off', box6: 'off', fontSize: 1.05 }],
      ['rta', 42.3, 87.3, 12.6, 12.7, 1]]],
    ['Loudness at Home', [
      ['meters', 0, 28.2, 8.5, 52.4, 0.55], ['orbis', 90, 87.1, 8.6, 11.7, 1], ['timeline', 0, 85.9, 89.5, 14.4, 1, STOCK_TIMELINE],
      ['mask', 0, 84.9, 100, 15.1, 1]]],
    ['Top Radars', [
      ['orbis', 50.7, 0, 7.3, 11.6, 1], ['loudnessClock', 44.7, 0, 6.4, 11.2, 1], ['timecode', 1, 1.7, 13.7, 7.4, 1, { fitToRect: true }],
      ['mask', 0, 0, 100, 11.5, 0.4]]]
  ]);
  var FACTORY_NAMES = Object.freeze(FACTORY.map(function (f) { return f[0]; }));
  var UTILITIES = ['clockDate', 'timecode', 'watermark'];
  var COMPACT = ['timeline', 'loudness'];

  function own(o, k) {
    return Object.prototype.hasOwnProperty.call(o, k);
  }

  function fail(reason, extra) {
    var r = { ok: false, reason: reason };
    if (own(MESSAGES, reason)) r.message = MESSAGES[reason];
    return extra ? Object.assign(r, extra) : r;
  }

  function done(message, extra) {
    return Object.assign({ ok: true, reason: null, message: message }, extra || {});
  }

  /** The trimmed name when it is a valid layout name, else null. */
  function layoutName(name) {
    if (typeof name !== 'string') return null;
    var t = name.trim();
    var chars = Array.from(t).length;
    if (chars < 1 || chars > LIMITS.nameChars || CONTROL.test(t)) return null;
    if (RESERVED.indexOf(t) >= 0 || FACTORY_NAMES.indexOf(t) >= 0) return null;
    return t;
  }

  /** A copy of the scene with every utility, mask and audio layer turned off. */
  function allOff(scene) {
    var s = JSON.parse(JSON.stringify(scene));
    UTILITIES.forEach(function (k) { s[k].enabled = false; });
    s.masks.forEach(function (m) { m.enabled = false; });
    Object.keys(s.instruments).forEach(function (k) { s.instruments[k].enabled = false; });
    return s;
  }

  /** A scene as stored in the bank: normalised, without `windowFrame`. */
  function layoutOf(scene) {
    var s = Scene.normalizeScene(scene).scene;
    delete s.windowFrame;
    return s;
  }

  /** Builds a factory layout from the current scene; null for an unknown name. */
  function factoryScene(name, current) {
    var idx = FACTORY_NAMES.indexOf(name);
    if (idx < 0) return null;
    var cur = Scene.normalizeScene(current).scene;
    if (name === CLEAR_OVERLAY) return allOff(cur);
    var s = allOff(Scene.defaultScene());
    if (cur.analysis) s.analysis = cur.analysis;
    s.busFormats = cur.busFormats;
    FACTORY[idx][1].forEach(function (row) {
      var layer = row[0] === 'mask' ? s.masks[0] : UTILITIES.indexOf(row[0]) >= 0 ? s[row[0]] : s.instruments[row[0]];
      layer.enabled = true;
      layer.rect = { left: row[1], top: row[2], width: row[3], height: row[4] };
      layer.opacity = row[5];
      if (row[6]) {
        var target = row[0] === 'timecode' ? layer : (layer.settings = layer.settings || {});
        Object.keys(row[6]).forEach(function (k) { target[k] = row[6][k]; });
      }
      if (COMPACT.indexOf(row[0]) >= 0) layer.presentation = 'compact';
    });
    // Only the layers' own normaliser can vouch for the merged settings.
    return Scene.normalizeScene(s).scene;
  }

  // ---- the bank text -------------------------------------------------------------------------

  /** Parses bank text: {ok, layouts (a map without prototype, in stored order)} or {ok: false}. */
  function parseBank(raw) {
    var layouts = Object.create(null);
    if (raw === null || raw === undefined || raw === '') return { ok: true, layouts: layouts };
    if (typeof raw !== 'string' || raw.length > LIMITS.bankChars) return { ok: false };
    var doc;
    try {
      doc = JSON.parse(raw);
    } catch (err) {
      return { ok: false };
    }
    if (!Scene.isPlainObject(doc) || doc.version !== 1 || !Scene.isPlainObject(doc.layouts)) return { ok: false };
    var names = Object.keys(doc.layouts);
    if (names.length > LIMITS.layouts) return { ok: false };
    for (var i = 0; i < names.length; i++) {
      var entry = doc.layouts[names[i]];
      if (layoutName(names[i]) !== names[i] || !Scene.isPlainObject(entry)) return { ok: false };
      layouts[names[i]] = entry;
    }
    return { ok: true, layouts: layouts };
  }

  function bankText(layouts) {
    var obj = {};
    Object.keys(layouts).forEach(function (k) { obj[k] = layouts[k]; });
    return JSON.stringify({ version: 1, layouts: obj });
  }

  /** The layout stored under a name, read without repair: {ok, scene} or a failure. */
  function readStored(layouts, name) {
    if (typeof name !== 'string' || !own(layouts, name)) return fail('layout-unknown');
    var d = Scene.deserializeScene(JSON.stringify(layouts[name]));
    return d.ok ? { ok: true, scene: d.scene } : fail('layout-invalid', { problems: d.problems });
  }

  /** The layout file text of a stored layout: {ok, text} or a failure. */
  function fileText(name, layout) {
    var text = JSON.stringify({ schema: FILE_SCHEMA, version: 1, name: name, layout: layout });
    return utf8Length(text) > LIMITS.fileBytes ? fail('layout-file-too-large') : { ok: true, text: text };
  }

  /** Reads a layout file: {ok, name (valid or null), layout} or a failure. */
  function parseFile(text) {
    if (typeof text !== 'string') return fail('layout-file-invalid');
    if (text.length > LIMITS.fileBytes || utf8Length(text) > LIMITS.fileBytes) return fail('layout-file-too-large');
    var doc;
    try {
      doc = JSON.parse(text);
    } catch (err) {
      return fail('layout-file-invalid');
    }
    if (!Scene.isPlainObject(doc) || doc.schema !== FILE_SCHEMA || doc.version !== 1 || !Scene.isPlainObject(doc.layout)) {
      return fail('layout-file-invalid');
    }
    var d = Scene.deserializeScene(JSON.stringify(doc.layout));
    var name = layoutName(doc.name);
    if (!d.ok) return { ok: false, reason: 'layout-invalid', message: MESSAGES['layout-import-invalid'], name: name, problems: d.problems };
    return { ok: true, name: name, layout: layoutOf(d.scene) };
  }

  // ---- the bank ------------------------------------------------------------------------------

  /**
   * @param {{storage?: Storage|null, sharedBank?: object|null, key?: string}} options the shared
   *   bank wins over web storage
   */
  function createLayoutBank(options) {
    var o = options || {};
    var storage = o.storage && typeof o.storage.getItem === 'function' ? o.storage : null;
    var shared = o.sharedBank && typeof o.sharedBank.write === 'function' ? o.sharedBank : null;
    var key = o.key || BANK_KEY;
    var cache = shared ? shared.raw : undefined;
    var writing = false;
    var reading = null;

    /** {ok, layouts, raw} or "layout-bank-unavailable". */
    function read() {
      var raw;
      if (shared) {
        if (typeof cache !== 'string') return fail('layout-bank-unavailable');
        raw = cache;
      } else if (storage) {
        try {
          raw = storage.getItem(key);
        } catch (err) {
          return fail('layout-bank-unavailable');
        }
      } else {
        return fail('layout-bank-unavailable');
      }
      var p = parseBank(raw);
      return p.ok ? { ok: true, layouts: p.layouts, raw: raw === undefined ? null : raw } : fail('layout-bank-unavailable');
    }

    /** Writes `layouts` over the bank read as `previousRaw`; `success` is the result on commit. */
    function write(previousRaw, layouts, success) {
      var next = bankText(layouts);
      if (next.length > LIMITS.bankChars) return fail('layout-bank-too-large');
      if (!shared) {
        try {
          storage.setItem(key, next);
        } catch (err) {
          return fail('storage-write-failed');
        }
        return success;
      }
      if (writing || reading || typeof cache !== 'string') {
        return Promise.resolve({ ok: false, reason: 'layout-bank-unavailable', message: MESSAGES['layout-bank-busy'] });
      }
      writing = true;
      return Promise.resolve()
        .then(function () { return shared.write(previousRaw, next); })
        .then(function (reply) {
          writing = false;
          if (reply === '' || reply === undefined || reply === null) {
            cache = next;
            return success;
          }
          return { ok: false, reason: 'storage-write-failed', message: String(reply) };
        }, function () {
          writing = false;
          cache = undefined;
          return fail('storage-write-unknown');
        });
    }

    function asResult(r) {
      return shared && !(r && typeof r.then === 'function') ? Promise.resolve(r) : r;
    }

    /** Stores `layout` under a valid name (see saveLayout). */
    function store(name, layout, overwrite) {
      var valid = layoutName(name);
      if (!valid) return fail('layout-name-invalid', { name: null });
      var bank = read();
      if (!bank.ok) return bank;
      var exists = own(bank.layouts, valid);
      if (exists && overwrite !== true) return { ok: false, reason: 'layout-exists', name: valid };
      if (!exists && Object.keys(bank.layouts).length >= LIMITS.layouts) return fail('layout-bank-too-large', { name: valid });
      bank.layouts[valid] = layout;
      return write(bank.raw, bank.layouts, done(valid + ' saved.', { name: valid }));
    }

    var api = {
      /** Names in locale order; an unreadable bank lists nothing. */
      listLayouts: function () {
        var bank = read();
        return bank.ok ? Object.keys(bank.layouts).sort(function (a, b) { return a.localeCompare(b); }) : [];
      },

      /** Saves the scene (without its window frame); "layout-exists" asks before overwriting. */
      saveLayout: function (name, scene, overwrite) {
        return asResult(store(name, layoutOf(scene), overwrite));
      },

      exportLayout: function (name) {
        var bank = read();
        if (!bank.ok) return bank;
        var r = readStored(bank.layouts, name);
        if (!r.ok) return r;
        return fileText(name, bank.layouts[name]);
      },

      /** Reads a layout file and stores it under the file's name; the result carries that name. */
      importLayout: function (text, overwrite) {
        var f = parseFile(text);
        if (!f.ok) return asResult(f);
        return asResult(store(f.name === null ? '' : f.name, f.layout, overwrite));
      },

      deleteLayout: function (name) {
        var bank = read();
        if (!bank.ok) return asResult(bank);
        if (typeof name !== 'string' || !own(bank.layouts, name)) return asResult(fail('layout-unknown'));
        delete bank.layouts[name];
        return asResult(write(bank.raw, bank.layouts, done(name + ' deleted.', { name: name })));
      },

      /**
       * The scene of a saved layout with the current bus formats: {ok, scene, message}. The
       * caller keeps its window frame when installing it.
       */
      applySavedLayout: function (name, current) {
        var bank = read();
        if (!bank.ok) return bank;
        var r = readStored(bank.layouts, name);
        if (!r.ok) return r;
        r.scene.busFormats = Scene.normalizeScene(current).scene.busFormats;
        return done(name + ' applied.', { scene: r.scene });
      },

      /** Re-reads a shared bank: true at once with web storage, false while writing, else a promise. */
      refreshLayoutBank: function () {
        if (!shared) return true;
        if (writing) return false;
        if (reading) return reading;
        reading = Promise.resolve()
          .then(function () { return shared.read(); })
          .then(function (reply) {
            var raw = reply && typeof reply.raw === 'string' ? reply.raw : undefined;
            if (raw === undefined || !parseBank(raw).ok) return fail('layout-bank-unavailable');
            cache = raw;
            return { ok: true, reason: null };
          }, function () { return fail('layout-bank-unavailable'); })
          .then(function (r) {
            reading = null;
            return r;
          });
        return reading;
      }
    };
    return api;
  }

  /**
   * A factory layout built on the current scene: {ok, scene, message, silent}. "Clear Overlay"
   * keeps everything but turns every layer off and is installed silently.
   */
  function applyFactoryLayout(name, current) {
    var scene = factoryScene(name, current);
    if (!scene) return fail('layout-unknown');
    if (name === CLEAR_OVERLAY) return done(MESSAGES['layouts-cleared'], { scene: scene, silent: true });
    return done(name + ' applied.', { scene: scene, silent: false });
  }

  var api = Object.freeze({
    BANK_KEY: BANK_KEY,
    FILE_SCHEMA: FILE_SCHEMA,
    FILE_NAME: FILE_NAME,
    FILE_TYPE: FILE_TYPE,
    LIMITS: LIMITS,
    MESSAGES: MESSAGES,
    FACTORY_NAMES: FACTORY_NAMES,
    STOCK_TIMELINE: STOCK_TIMELINE,
    layoutName: layoutName,
    layoutOf: layoutOf,
    parseBank: parseBank,
    factoryScene: factoryScene,
    applyFactoryLayout: applyFactoryLayout,
    createLayoutBank: createLayoutBank
  });
  scope.KirvoOverlayLayouts = api;
  if (typeof module !== 'undefined' && module.exports) module.exports = api;
})(typeof window !== 'undefined' ? window : globalThis);
