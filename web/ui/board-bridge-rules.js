/*
 * KM.bridgeRules: the DOM-free rules of the multi-meter bridge card (kind "bridge"): its settings
 * and their validation, interactive patches, the effective peak meter settings of a column, the
 * settings controls, the available sources and the binding of a row to the route it polls.
 *
 * Settings: {followMain (boolean), selectedSource (a row's uid or ""), sources (at most 16 rows
 * {uid, stemName?, label, clps, scale, colour, m01}, uids unique)}. Validators throw an Error whose
 * message is the user's text ("Invalid Bridge settings", "Invalid Bridge source", …).
 *
 * A binding is {route (the uid to poll) or null, reason ("" when bound, else "OFFLINE",
 * "DEMO STOPPED", "AMBIGUOUS STEM", "WAITING FOR MASTER" or "WAITING FOR STEM"), demo (boolean)}.
 *
 * Load order: core/palette-16.js, core/demo-signal.js (optional), core/meter-view.js,
 * ui/board-meter-view.js, then this script.
 */
(function kmBoardBridgeRulesModule(scope) {
  'use strict';

  var KM = (scope.KM = scope.KM || {});
  var MV = scope.KirvoMeterView;
  var M01 = KM.meterViewBoard;
  var Palette = scope.KirvoPalette16;
  if (!MV || !M01 || !Palette) throw new Error('Bridge card: the peak meter card and the palette must load first');

  var hasOwn = Object.prototype.hasOwnProperty;
  var MAX_ROWS = 16;
  var MAX_TEXT = 80;
  var SETTING_KEYS = ['followMain', 'selectedSource', 'sources'];
  var ROW_KEYS = ['uid', 'stemName', 'label', 'clps', 'scale', 'colour', 'm01'];
  var ROW_FIELDS = ['label', 'clps', 'scale', 'colour'];
  var SCALES = Object.freeze(['AUTO', '-60', '-50', '-40', '-30', '-20']);
  var COLOURS = Object.freeze(['Theme'].concat(Palette.names));
  var STEM_PREFIX = 'stem-name:';
  var MASTER = 'MASTER';
  // Room source uids: the local room's "shared" routes and the LAN routes ("|m|" master, "|g|" group).
  var SHARED_UID = /^kirvo:connect:shared\|[msg]\|[A-Za-z0-9.:_-]{1,128}$/;
  var LAN_UID = /^kirvo:connect:lan\|[mg]\|([0-9a-f]{24})-(master|[0-9a-f]{24})$/;
  var CONTROL_CHAR = /[\u0000-\u001f\u007f-\u009f]/;
  var DEFAULTS = Object.freeze({ followMain: false, selectedSource: '', sources: Object.freeze([]) });

  var MSG = Object.freeze({
    invalid: 'Invalid Bridge settings',
    source: 'Invalid Bridge source',
    selectedMissing: 'Bridge selected source missing',
    selectFirst: 'Select a Bridge source first',
    unknown: 'Unknown Bridge setting: '
  });

  function isObject(v) {
    return v !== null && typeof v === 'object' && !Array.isArray(v);
  }

  function plain(v) {
    var out = {};
    if (isObject(v)) Object.keys(v).forEach(function (k) { out[k] = v[k]; });
    return out;
  }

  // ---- uids and text ---------------------------------------------------------------------------------

  function isDemoUid(uid) {
    var audio = KM.audio;
    if (audio && typeof audio.isDemoBridgeSource === 'function') return audio.isDemoBridgeSource(uid);
    var Demo = scope.KirvoDemoSignal;
    return !!Demo && Demo.STEMS.some(function (s) { return s.uid === uid; });
  }

  function isRoomUid(uid) {
    return typeof uid === 'string' && (SHARED_UID.test(uid) || LAN_UID.test(uid));
  }

  function isLanUid(uid) {
    return typeof uid === 'string' && LAN_UID.test(uid);
  }

  /** 1..80 characters, no surrounding spaces, no control character. */
  function validStemName(name) {
    return typeof name === 'string' && name.length >= 1 && name.length <= MAX_TEXT && name.trim() === name && !CONTROL_CHAR.test(name);
  }

  function validLabel(label) {
    return typeof label === 'string' && label.length <= MAX_TEXT && !CONTROL_CHAR.test(label);
  }

  /** The stem name a row binds by, or null for a row routed by its own uid. */
  function stemOf(row) {
    return typeof row.uid === 'string' && row.uid.indexOf(STEM_PREFIX) === 0 ? row.uid.slice(STEM_PREFIX.length) : null;
  }

  function validUid(uid) {
    if (typeof uid !== 'string') return false;
    if (uid.indexOf(STEM_PREFIX) === 0) return validStemName(uid.slice(STEM_PREFIX.length));
    return isRoomUid(uid) || isDemoUid(uid);
  }

  // ---- validation ------------------------------------------------------------------------------------

  function fail(text) {
    throw new Error(text);
  }

  /** A row's own M01 settings filled with the defaults; throws "Invalid Bridge source". */
  function rowM01(row) {
    try {
      return M01.validateM01(Object.assign({}, M01.DEFAULTS, plain(row.m01)));
    } catch (err) {
      return fail(MSG.source);
    }
  }

  function checkRow(row) {
    if (!isObject(row)) fail(MSG.source);
    Object.keys(row).forEach(function (k) {
      if (ROW_KEYS.indexOf(k) < 0) fail(MSG.source);
    });
    if (!validUid(row.uid)) fail(MSG.source);
    if (row.stemName !== undefined) {
      if (!validStemName(row.stemName)) fail(MSG.source);
      var named = stemOf(row);
      if (named !== null && named !== row.stemName) fail(MSG.source);
    }
    if (!validLabel(row.label) || typeof row.clps !== 'boolean') fail(MSG.source);
    if (SCALES.indexOf(row.scale) < 0 || COLOURS.indexOf(row.colour) < 0) fail(MSG.source);
    if (row.m01 !== undefined && !isObject(row.m01)) fail(MSG.source);
    rowM01(row);
  }

  /** The whole settings (defaults filled); throws the first refusal's message. */
  function checkSettings(settings) {
    var s = Object.assign({}, DEFAULTS, plain(settings));
    Object.keys(s).forEach(function (k) {
      if (SETTING_KEYS.indexOf(k) < 0) fail(MSG.unknown + k);
    });
    if (typeof s.followMain !== 'boolean' || typeof s.selectedSource !== 'string') fail(MSG.invalid);
    if (!Array.isArray(s.sources) || s.sources.length > MAX_ROWS) fail(MSG.invalid);
    var seen = Object.create(null);
    s.sources.forEach(function (row) {
      checkRow(row);
      if (seen[row.uid]) fail(MSG.source);
      seen[row.uid] = true;
    });
    if (s.selectedSource !== '' && !seen[s.selectedSource]) fail(MSG.selectedMissing);
    return s;
  }

  function validateSettings(card, patch) {
    return checkSettings(Object.assign(plain(card && card.settings), plain(patch)));
  }

  /** The settings, or null when they are not valid. */
  function settingsOf(card) {
    try {
      return checkSettings(card && card.settings);
    } catch (err) {
      return null;
    }
  }

  function rowOf(settings, uid) {
    if (!settings || uid === '') return null;
    for (var i = 0; i < settings.sources.length; i++) if (settings.sources[i].uid === uid) return settings.sources[i];
    return null;
  }

  // ---- patches ---------------------------------------------------------------------------------------

  /**
   * An interactive patch: `followMain` and `selectedSource` pass alone; any other key edits the
   * selected row (its label, clps, scale, colour or an M01 id of its `m01`) and answers the whole
   * new `sources` list.
   */
  function normalizeSettings(card, patch) {
    if (!isObject(patch)) return patch;
    var keys = Object.keys(patch);
    var rowKeys = keys.filter(function (k) { return k !== 'followMain' && k !== 'selectedSource' && k !== 'sources'; });
    if (rowKeys.length === 0) return patch;
    var current = Object.assign({}, DEFAULTS, plain(card && card.settings));
    var selected = hasOwn.call(patch, 'selectedSource') ? patch.selectedSource : current.selectedSource;
    var list = Array.isArray(current.sources) ? current.sources : [];
    var at = -1;
    for (var i = 0; i < list.length; i++) if (isObject(list[i]) && list[i].uid === selected) at = i;
    if (selected === '' || at < 0) fail(MSG.selectFirst);
    var row = plain(list[at]);
    var m01Patch = {};
    rowKeys.forEach(function (k) {
      if (ROW_FIELDS.indexOf(k) >= 0) row[k] = patch[k];
      else if (hasOwn.call(MV.SETTINGS_BY_ID, k)) m01Patch[k] = patch[k];
      else fail(MSG.unknown + k);
    });
    if (Object.keys(m01Patch).length > 0) {
      var before = Object.assign({}, M01.DEFAULTS, plain(row.m01));
      row.m01 = Object.assign(plain(row.m01), M01.normalizeM01Patch(before, m01Patch));
    }
    var out = {};
    keys.forEach(function (k) {
      if (k === 'followMain' || k === 'selectedSource') out[k] = patch[k];
    });
    out.sources = list.map(function (r, j) { return j === at ? row : r; });
    return out;
  }

  /** The base M01 settings a column starts from: the Board's base card's when following, else its own. */
  function baseM01(settings, row) {
    if (settings && settings.followMain) return M01.validateM01(Object.assign({}, M01.DEFAULTS, M01.baseSettings()));
    return rowM01(row);
  }

  /** The column's meter settings: the base ones with the row's scale floor and zone colour over them. */
  function effectiveSettings(settings, row) {
    var s = plain(baseM01(settings, row));
    if (row.scale !== 'AUTO') s.scaleFloor = Number(row.scale);
    if (row.colour !== 'Theme') {
      s.customColours = 'On zones';
      [1, 2, 3, 4, 5].forEach(function (i) { s['zoneColour' + i] = row.colour; });
      s.rmsColour = row.colour;
    }
    return s;
  }

  /** The gear's values: the settings with the selected row's fields and effective M01 values. */
  function displaySettings(card) {
    var settings = settingsOf(card);
    if (!settings) return card && card.settings;
    var out = plain(settings);
    var row = rowOf(settings, settings.selectedSource);
    if (!row) return Object.assign(plain(M01.DEFAULTS), out);
    Object.assign(out, effectiveSettings(settings, row));
    ROW_FIELDS.forEach(function (k) { out[k] = row[k]; });
    return out;
  }

  // ---- controls --------------------------------------------------------------------------------------

  /** "scaleFloor" → "Scale Floor". */
  function labelFromId(id) {
    var spaced = String(id).replace(/([A-Z])/g, ' $1');
    return spaced.charAt(0).toUpperCase() + spaced.slice(1);
  }

  var M01_CONTROLS = Object.freeze(M01.CONTROLS.map(function (c) {
    return Object.freeze(Object.assign({}, c, { label: labelFromId(c.key), m01: true }));
  }));

  function pairs(list) {
    return list.map(function (v) { return [v, v]; });
  }

  /** The gear's controls for the card as it stands. */
  function settingsControls(card) {
    var settings = settingsOf(card);
    var out = [{ key: 'followMain', label: 'Follow main meter settings', type: 'boolean' }];
    if (settings && settings.sources.length > 0) {
      out.push({
        key: 'selectedSource', label: 'Edit source', type: 'select',
        options: [['', '\u2014']].concat(settings.sources.map(function (r) { return [r.uid, r.label || r.uid]; }))
      });
    }
    if (settings && rowOf(settings, settings.selectedSource)) {
      out.push({ key: 'label', label: 'Custom label', type: 'text' });
      out.push({ key: 'clps', label: 'CLPS max bar', type: 'boolean' });
      out.push({ key: 'scale', label: 'Source scale', type: 'select', options: pairs(SCALES) });
      out.push({ key: 'colour', label: 'Source colour', type: 'select', options: pairs(COLOURS) });
    }
    return out.map(Object.freeze).concat(M01_CONTROLS);
  }

  /** Every M01 control while the card follows the main meter; without a selected row too. */
  function controlDisabled(card, control) {
    if (!control || !control.m01) return false;
    var settings = settingsOf(card);
    if (!settings) return true;
    return settings.followMain === true || !rowOf(settings, settings.selectedSource);
  }

  // ---- sources and binding -----------------------------------------------------------------------------

  /** The room of a source uid: a LAN route's room id, else "local". */
  function roomOf(uid) {
    var m = typeof uid === 'string' ? LAN_UID.exec(uid) : null;
    return m ? m[1] : 'local';
  }

  /**
   * The sources a row may bind to: the demo stems while any exist; otherwise the inventory's
   * non-LAN rows and the LAN sources, keeping room rows ("rerovev") with a valid uid.
   * @param {{demo: object[], inventory: object[], lan: object[]}} found
   */
  function availableSources(found) {
    var demo = (found && found.demo) || [];
    if (demo.length > 0) return demo.slice();
    var rows = ((found && found.inventory) || []).filter(function (r) { return isObject(r) && !isLanUid(r.deviceId); });
    rows = rows.concat((found && found.lan) || []);
    var seen = Object.create(null);
    return rows.filter(function (r) {
      if (!isObject(r) || (r.kind !== undefined && r.kind !== 'rerovev') || !isRoomUid(r.deviceId) || seen[r.deviceId]) return false;
      seen[r.deviceId] = true;
      return true;
    });
  }

  /**
   * The route of a row among the available sources; named stems bind in `room` ("local" or a LAN
   * room id): "MASTER" the room's master, any other name the group with that stem name.
   */
  function bindRow(row, sources, room) {
    var stem = stemOf(row);
    if (stem === null) {
      var demo = isDemoUid(row.uid);
      var present = sources.some(function (s) { return s.deviceId === row.uid; });
      if (present) return { route: row.uid, reason: '', demo: demo };
      return { route: null, reason: demo ? 'DEMO STOPPED' : 'OFFLINE', demo: demo };
    }
    var master = stem === MASTER;
    var matches = sources.filter(function (s) {
      var uid = s.deviceId;
      if (!isRoomUid(uid) || roomOf(uid) !== room) return false;
      return master ? uid.indexOf('|m|') >= 0 : uid.indexOf('|g|') >= 0 && s.stemName === stem;
    });
    if (matches.length === 1) return { route: matches[0].deviceId, reason: '', demo: false };
    if (matches.length > 1) return { route: null, reason: 'AMBIGUOUS STEM', demo: false };
    return { route: null, reason: master ? 'WAITING FOR MASTER' : 'WAITING FOR STEM', demo: false };
  }

  /** A source row's label without its trailing " · <n> ch". */
  function rowLabel(source) {
    var label = typeof source.label === 'string' ? source.label : source.deviceId;
    return label.replace(/ \u00b7 [0-9]+ ch$/, '').replace(/[\u0000-\u001f\u007f-\u009f]/g, '').slice(0, MAX_TEXT);
  }

  /** The row a chosen source adds (its M01 settings the base card's current ones). */
  function newRow(source) {
    var row = { uid: source.deviceId, label: rowLabel(source), clps: false, scale: 'AUTO', colour: 'Theme', m01: plain(M01.baseSettings()) };
    if (validStemName(source.stemName)) row.stemName = source.stemName;
    return row;
  }

  KM.bridgeRules = Object.freeze({
    MAX_ROWS: MAX_ROWS,
    SCALES: SCALES,
    COLOURS: COLOURS,
    DEFAULTS: DEFAULTS,
    MSG: MSG,
    isRoomUid: isRoomUid,
    isLanUid: isLanUid,
    isDemoUid: isDemoUid,
    validUid: validUid,
    checkSettings: checkSettings,
    validateSettings: validateSettings,
    settingsOf: settingsOf,
    rowOf: rowOf,
    normalizeSettings: normalizeSettings,
    effectiveSettings: effectiveSettings,
    displaySettings: displaySettings,
    labelFromId: labelFromId,
    settingsControls: settingsControls,
    controlDisabled: controlDisabled,
    roomOf: roomOf,
    availableSources: availableSources,
    bindRow: bindRow,
    newRow: newRow
  });
})(typeof window !== 'undefined' ? window : globalThis);
