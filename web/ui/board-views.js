/*
 * KM.boardViews: the registry of Board card views. Each card kind is drawn by a view definition
 * registered under its kind name; the Board workspace asks the registry for defaults, controls,
 * validation, drawing and the card's minimum size, never a kind's internals. A later
 * registration of a kind replaces the earlier one (the full card scripts load after this one and
 * replace the basic vectorscope and correlation views registered here).
 *
 * Also here: the Board's one registered source ("own"), the engine availability rules
 * (`isIdle`, `stereoAvailable`, `unknownSource`), the provisional minimum sizes of kinds without
 * their own measurement, and the shared loudness presentation and zone settings that the
 * loudness kinds keep in the Board's shared data (defaults from the page's preferences, strict
 * validators that throw, lenient readers that fall back on the defaults).
 *
 * Load order: the engine hub (ui/audio.js, ui/audio-live.js), ui/draw-vectorscope.js, this
 * script. Reads `KM.live`, `KM.audio`, `KM.prefs`, `KM.theme.T` and `KirvoLiveTargets` when they
 * exist; draws with theme tokens only and paints nothing when a token is missing.
 */
(function kmBoardViewsModule(scope) {
  'use strict';

  var KM = (scope.KM = scope.KM || {});
  var MINUS = '\u2212';
  var NONE = '\u2014';
  var CLOSED_KINDS = ['none', 'loading', 'stopped', 'error'];
  var SOURCES = Object.freeze([Object.freeze({ id: 'own', label: 'OWN', chip: 'OWN', stereoChip: 'L / R' })]);
  var WAITING_FONT_PX = 12;
  var VALUE_FONT_PX = 13;
  var FACE = 'ui-rounded, system-ui, sans-serif';

  // ---- registry ----------------------------------------------------------------------------------

  var views = Object.create(null);

  /** Registers (or replaces) the view of a kind; the stored definition is a frozen copy. */
  function register(kind, definition) {
    if (typeof kind !== 'string' || kind === '') throw new Error('view kind required');
    if (!definition || typeof definition !== 'object' || typeof definition.draw !== 'function') throw new Error('view definition required');
    var def = Object.assign({}, definition, { kind: kind, label: typeof definition.label === 'string' && definition.label !== '' ? definition.label : kind });
    views[kind] = Object.freeze(def);
    return views[kind];
  }

  function get(kind) {
    return typeof kind === 'string' && Object.prototype.hasOwnProperty.call(views, kind) ? views[kind] : null;
  }

  function kinds() {
    return Object.keys(views);
  }

  // ---- sources and availability -------------------------------------------------------------------

  function listSources() {
    return SOURCES.map(function (s) { return Object.assign({}, s); });
  }

  function live() {
    return KM.live || null;
  }

  function channelCount(L) {
    return L && L.measureChannels > 0 ? L.measureChannels : 0;
  }

  /** The engine is off, its source is closed (none, loading, stopped, error) or has no channels. */
  function isIdle() {
    var L = live();
    if (!L || !L.engine || L.engine === 'none') return true;
    if (!L.source || CLOSED_KINDS.indexOf(L.source.kind) >= 0) return true;
    return channelCount(L) === 0;
  }

  function stereoAvailable() {
    var L = live();
    return !!L && Array.isArray(L.labels) && L.labels.length >= 2 && channelCount(L) >= 2;
  }

  /** A source the card's kind cannot show: not "own", for a view without a Zadudiv route. */
  function unknownSource(card) {
    if (!card || card.sourceId === undefined || card.sourceId === null) return false;
    var known = SOURCES.some(function (s) { return s.id === card.sourceId; });
    if (known) return false;
    var def = get(card.kind);
    return !(def && def.rerovevRoute);
  }

  // ---- provisional minimum sizes --------------------------------------------------------------------

  // Floors in CSS pixels (width, height) and the text rows whose height grows with the label scale.
  var FLOORS = Object.freeze({
    meters: [96, 96, 2], loudness: [96, 160, 2], vectorscope: [202, 226, 2], timeline: [96, 96, 2],
    loudnessBars: [200, 160, 2], loudnessClock: [96, 96, 2], correlation: [200, 226, 3], rta: [200, 176, 2],
    spectrogram: [200, 176, 2], space: [200, 226, 2], meterView: [202, 226, 3], bridge: [260, 320, 3],
    goniometer: [200, 226, 2], vu: [200, 226, 2], scope: [200, 160, 1], verticalScope: [200, 176, 2],
    ceiling: [200, 160, 1], orbis: [200, 226, 2], health: [220, 226, 10]
  });
  var FLOOR_OTHER = [96, 96, 2];
  var ROW_PX = 15;
  var HEADER_PX = 66;
  var GEOMETRY_FALLBACK = { minW: 200, minH: 160 };

  function labelScale(context) {
    var eff = context && context.effectiveTypography;
    var s = eff && typeof eff.labels === 'number' && isFinite(eff.labels) ? eff.labels : 1;
    return s > 0 ? s : 1;
  }

  function provisional(kind, floor, body, s, extra) {
    var missing = ['kind-provider-stage2'];
    var h = floor[1] + (s > 1 ? Math.ceil((s - 1) * ROW_PX * floor[2]) : 0);
    return {
      status: 'provisional',
      missing: missing.slice(),
      baseMinPx: { w: floor[0], h: h },
      body: body,
      metadata: Object.assign({ status: 'provisional', missing: missing.slice(), revision: [kind, s, floor[0], h].join('|') }, extra || {})
    };
  }

  /** The floor table's provisional result for a kind (any unknown kind takes 96 × 96). */
  function legacyProvisionalMetadata(kind, card, context) {
    var floor = Object.prototype.hasOwnProperty.call(FLOORS, kind) ? FLOORS[kind] : FLOOR_OTHER;
    var body = [{ id: 'legacy-provisional', minW: floor[0], minH: Math.max(0, floor[1] - HEADER_PX), aspect: null, orientation: null }];
    return provisional(kind, floor, body, labelScale(context));
  }

  /** The renderer geometry of the meter-view and downmix kinds, else a provisional vertical body. */
  function rendererMetadata(kind, card, context) {
    var renderer = context && context.draw ? context.draw[kind] : null;
    var geometry = renderer && typeof renderer.minimumGeometry === 'function' ? renderer.minimumGeometry(card, context) : null;
    var floor = [GEOMETRY_FALLBACK.minW, GEOMETRY_FALLBACK.minH, kind === 'meterView' ? 3 : 2];
    if (geometry && typeof geometry === 'object') return geometry;
    return provisional(kind, floor, [{ id: 'vertical', minW: floor[0], minH: Math.max(0, floor[1] - HEADER_PX), aspect: null, orientation: 'vertical' }], labelScale(context));
  }

  /** The content alternatives of a card: the view's own function, else the provisional floors. */
  function minimumMetadata(kind, card, context) {
    var def = get(kind);
    if (def && typeof def.minimumMetadata === 'function') return def.minimumMetadata(card, context || {});
    if (kind === 'meterView' || kind === 'downmix') return rendererMetadata(kind, card, context);
    return legacyProvisionalMetadata(kind, card, context);
  }

  // ---- shared loudness presentation and zones ------------------------------------------------------

  var Targets = scope.KirvoLiveTargets || null;
  var SHARED_RANGES = Object.freeze({
    loudnessTarget: [-36, -9, 'Invalid shared Loudness target'],
    loudnessTpLimit: [-3, 0, 'Invalid shared True peak limit'],
    loudnessIntensity: [0.5, 2, 'Invalid shared Loudness intensity'],
    workZone: [0, 6, 'Invalid shared Work zone'],
    redOver: [0.5, 9, 'Invalid shared Red over']
  });
  var UNITS = ['abs', 'rel'];
  var FALLBACK_TARGET = { key: 'apple', lufs: -16, ceiling: -1 };
  var CUSTOM_FALLBACK = { lufs: -23, ceiling: -1 };
  var SHARED_LOUDNESS_CONTROLS = Object.freeze([
    { key: 'loudnessTarget', label: 'Target · LUFS', type: 'range', min: -36, max: -9, step: 1, scope: 'board' },
    { key: 'loudnessTpLimit', label: 'True peak limit · dBTP', type: 'range', min: -3, max: 0, step: 0.1, scope: 'board' },
    { key: 'loudnessUnits', label: 'Units', type: 'select', options: [['abs', 'LUFS'], ['rel', 'LU vs target']], scope: 'board' },
    { key: 'loudnessIntensity', label: 'Colour intensity', type: 'range', min: 0.5, max: 2, step: 0.05, scope: 'board' },
    { key: 'workZone', label: 'Work zone · ±LU', type: 'range', min: 0, max: 6, step: 0.1, scope: 'board' },
    { key: 'redOver', label: 'Red over target · LU', type: 'range', min: 0.5, max: 9, step: 0.1, scope: 'board' }
  ].map(Object.freeze));
  var NO_TP_LIMIT = ['timeline', 'loudnessBars', 'loudnessClock'];

  function inRange(v, range) {
    return typeof v === 'number' && isFinite(v) && v >= range[0] && v <= range[1];
  }

  function targetList() {
    if (KM.audio && Array.isArray(KM.audio.TARGETS)) return KM.audio.TARGETS;
    return Targets ? Targets.buildTargets([]).TARGETS : [];
  }

  function targetFor(key) {
    var list = targetList();
    for (var i = 0; i < list.length; i++) if (list[i].key === key) return list[i];
    return null;
  }

  function defaultTargetKey() {
    if (KM.audio && typeof KM.audio.DEFAULT_TARGET_KEY === 'string') return KM.audio.DEFAULT_TARGET_KEY;
    return Targets ? Targets.DEFAULT_TARGET_KEY : FALLBACK_TARGET.key;
  }

  function knownPresetKey(key) {
    return typeof key === 'string' && (targetFor(key) !== null || (key.indexOf('qc-') === 0 && key.length > 3));
  }

  function preferences() {
    try {
      return KM.prefs && typeof KM.prefs.load === 'function' ? KM.prefs.load() || {} : {};
    } catch (err) {
      return {};
    }
  }

  /** The shared defaults, read from the page's preferences and its target table. */
  function sharedLoudnessDefaults() {
    var p = preferences();
    var key = knownPresetKey(p.target) ? p.target : defaultTargetKey();
    var t = targetFor(key);
    var fallback = targetFor(defaultTargetKey()) || FALLBACK_TARGET;
    var custom = key === 'custom' || !t;
    function pick(field, prefField, range, customValue, defaultValue) {
      if (!custom && inRange(t[field], range)) return t[field];
      if (inRange(p[prefField], range)) return p[prefField];
      return key === 'custom' ? customValue : defaultValue;
    }
    return {
      loudnessTarget: pick('lufs', 'customTarget', SHARED_RANGES.loudnessTarget, CUSTOM_FALLBACK.lufs, inRange(fallback.lufs, SHARED_RANGES.loudnessTarget) ? fallback.lufs : FALLBACK_TARGET.lufs),
      loudnessTpLimit: pick('ceiling', 'customCeiling', SHARED_RANGES.loudnessTpLimit, CUSTOM_FALLBACK.ceiling, inRange(fallback.ceiling, SHARED_RANGES.loudnessTpLimit) ? fallback.ceiling : FALLBACK_TARGET.ceiling),
      loudnessUnits: UNITS.indexOf(p.units) >= 0 ? p.units : 'abs',
      loudnessIntensity: inRange(p.colourIntensity, SHARED_RANGES.loudnessIntensity) ? p.colourIntensity : 1.25,
      loudnessPresetKey: key,
      workZone: 1,
      redOver: 3
    };
  }

  function validShared(key, value) {
    if (key === 'loudnessUnits') return UNITS.indexOf(value) >= 0;
    if (key === 'loudnessPresetKey') return knownPresetKey(value);
    return inRange(value, SHARED_RANGES[key]);
  }

  var SHARED_MESSAGES = Object.freeze({ loudnessUnits: 'Invalid shared Loudness units', loudnessPresetKey: 'Invalid shared Loudness preset' });

  /** Throws the message of the first bad shared loudness value of a patch; other keys pass. */
  function validateSharedLoudness(patch) {
    if (!patch || typeof patch !== 'object') return;
    Object.keys(SHARED_RANGES).concat(Object.keys(SHARED_MESSAGES)).forEach(function (key) {
      if (!Object.prototype.hasOwnProperty.call(patch, key)) return;
      if (!validShared(key, patch[key])) throw new RangeError(SHARED_MESSAGES[key] || SHARED_RANGES[key][2]);
    });
  }

  /** The shared presentation to draw with: each missing or out-of-range value takes its default. */
  function readSharedLoudness(shared) {
    var d = sharedLoudnessDefaults();
    var src = shared && typeof shared === 'object' ? shared : {};
    Object.keys(d).forEach(function (key) {
      if (Object.prototype.hasOwnProperty.call(src, key) && validShared(key, src[key])) d[key] = src[key];
    });
    return d;
  }

  /** The shared controls a loudness kind offers (the timeline, bars and clock have no TP limit). */
  function sharedLoudnessControls(kind) {
    return SHARED_LOUDNESS_CONTROLS.filter(function (c) { return c.key !== 'loudnessTpLimit' || NO_TP_LIMIT.indexOf(kind) < 0; });
  }

  // ---- loudness card slots and the master receiver --------------------------------------------------

  // Box kinds of the loudness card: value, option text, short label, unit.
  var BOX_KINDS = Object.freeze([
    ['off', 'Empty', '', ''], ['m', 'Momentary', 'M', 'LUFS'], ['s', 'Short-term', 'S', 'LUFS'],
    ['i', 'Integrated', 'I', 'LUFS'], ['mMax', 'Max M', 'MAX M', 'LUFS'], ['sMax', 'Max S', 'MAX S', 'LUFS'],
    ['lra', 'LRA', 'LRA', 'LU']
  ].map(Object.freeze));
  var BOX_DEFAULTS = Object.freeze(['m', 's', 'i', 'lra', 'off', 'off']);
  var MASTER_PREFIXES = ['kirvo:connect:shared|m|', 'kirvo:connect:lan|m|'];

  function boxKind(value) {
    for (var i = 0; i < BOX_KINDS.length; i++) if (BOX_KINDS[i][0] === value) return BOX_KINDS[i];
    return null;
  }

  /** The six box slots {slot, kind, label, shortLabel, unit}; a missing or unknown kind takes the slot's default. */
  function loudnessSlots(settings) {
    var src = settings && typeof settings === 'object' ? settings : {};
    return BOX_DEFAULTS.map(function (fallback, k) {
      var row = boxKind(src['box' + (k + 1)]) || boxKind(fallback);
      return { slot: k + 1, kind: row[0], label: row[1], shortLabel: row[2], unit: row[3] };
    });
  }

  /** The page's physical input uid while the application meters a Zadudiv Master, else "". */
  function masterReceiverUid() {
    var native = KM.audio && KM.audio.native;
    var uid = native && typeof native.physicalUID === 'string' ? native.physicalUID : '';
    return MASTER_PREFIXES.some(function (p) { return uid.indexOf(p) === 0; }) ? uid : '';
  }

  // ---- painting ------------------------------------------------------------------------------------

  function theme() {
    var T = KM.theme && KM.theme.T;
    return T && typeof T.glass === 'string' && T.glass && typeof T.ink === 'string' && T.ink && typeof T.muted === 'string' && T.muted ? T : null;
  }

  function setup(canvas) {
    return KM.draw && typeof KM.draw.setup === 'function' ? KM.draw.setup(canvas) : null;
  }

  function clearTo(s, T) {
    s.c.globalAlpha = 1;
    s.c.fillStyle = T.glass;
    s.c.fillRect(0, 0, s.W, s.H);
  }

  function text(c, value, x, y, px, colour, weight) {
    c.fillStyle = colour;
    c.font = (weight || 500) + ' ' + px + 'px ' + FACE;
    c.textAlign = 'center';
    c.textBaseline = 'middle';
    c.fillText(value, x, y);
  }

  /** A centred 12 px muted message in place of the drawing ("" means "No input"). */
  function paintWaiting(canvas, message) {
    var T = theme();
    var s = T && setup(canvas);
    if (!s) return;
    clearTo(s, T);
    text(s.c, message || 'No input', s.W / 2, s.H / 2, WAITING_FONT_PX, T.muted);
  }

  // ---- basic vectorscope and correlation views -----------------------------------------------------

  function drawBasicVectorscope(canvas, card, state) {
    if (!card || card.enabled === false) return;
    var own = state && typeof state === 'object' ? state : {};
    var waiting = unknownSource(card) ? 'No input' : !stereoAvailable() || isIdle() ? 'No stereo source' : null;
    if (waiting) {
      own.basicVectorscope = null; // the persistent picture starts afresh when the signal returns
      paintWaiting(canvas, waiting);
      return;
    }
    var T = theme();
    if (!T || !KM.draw || typeof KM.draw.vectorscope !== 'function') return;
    own.basicVectorscope = own.basicVectorscope || {};
    KM.draw.vectorscope(canvas, live(), T, own.basicVectorscope);
  }

  /** The small status line of the correlation view, or null when there is a value to show. */
  function correlationStatus(card) {
    if (card.enabled === false) return 'Card off';
    if (unknownSource(card)) return 'No input';
    var L = live();
    var kind = L && L.source ? L.source.kind : 'none';
    if (kind === 'loading') return 'Loading';
    if (kind === 'error') return 'Source error';
    if (isIdle()) return 'No input';
    if (!stereoAvailable()) return 'No stereo source';
    var image = L.image;
    if (!image || image.silent || typeof image.corr !== 'number' || !isFinite(image.corr)) return 'Waiting for signal';
    return null;
  }

  /** A correlation with its sign and two decimals: "+1.00", "−0.42". */
  function formatCorrelation(v) {
    var t = Math.abs(v).toFixed(2);
    return (v < 0 && t !== '0.00' ? MINUS : '+') + t;
  }

  function drawBasicCorrelation(canvas, card) {
    if (!card) return;
    var T = theme();
    var s = T && setup(canvas);
    if (!s) return;
    clearTo(s, T);
    var status = correlationStatus(card);
    if (status) {
      text(s.c, NONE, s.W / 2, s.H / 2 - 8, VALUE_FONT_PX, T.ink, 600);
      text(s.c, status, s.W / 2, s.H / 2 + 10, WAITING_FONT_PX, T.muted);
      return;
    }
    text(s.c, formatCorrelation(live().image.corr), s.W / 2, s.H / 2, VALUE_FONT_PX, T.ink, 600);
  }

  register('vectorscope', { label: 'Vectorscope', defaults: {}, stereoView: true, draw: drawBasicVectorscope });
  register('correlation', { label: 'Correlation', defaults: {}, stereoView: true, draw: drawBasicCorrelation });

  KM.boardViews = {
    register: register,
    get: get,
    kinds: kinds,
    SOURCES: SOURCES,
    listSources: listSources,
    isIdle: isIdle,
    unknownSource: unknownSource,
    stereoAvailable: stereoAvailable,
    minimumMetadata: minimumMetadata,
    legacyProvisionalMetadata: legacyProvisionalMetadata,
    paintWaiting: paintWaiting,
    formatCorrelation: formatCorrelation,
    SHARED_LOUDNESS_CONTROLS: SHARED_LOUDNESS_CONTROLS,
    sharedLoudnessControls: sharedLoudnessControls,
    sharedLoudnessDefaults: sharedLoudnessDefaults,
    validateSharedLoudness: validateSharedLoudness,
    readSharedLoudness: readSharedLoudness,
    BOX_KINDS: BOX_KINDS,
    loudnessSlots: loudnessSlots,
    masterReceiverUid: masterReceiverUid
  };
})(typeof window !== 'undefined' ? window : globalThis);
