/*
 * KirvoMeterView: the per-card measurement engine of the peak meter bars. One MeterView takes raw
 * PCM packets (the analysis provider's packet shape) and keeps per channel the level bank readings,
 * a selectable RMS with optional frequency weighting, a digital peak with release, peak hold, a PPM
 * envelope, a 4x true peak, full-scale clip events and LEDs and an RMS maximum marker.
 *
 * Classic script without a document: sets `KirvoMeterView` and publishes its own source text as
 * `KirvoMeterViewSource`. Needs `KirvoLevels` and `KirvoMeterCore` in the same scope.
 *
 * Contract: a refused packet or a refused `configure` leaves the whole card as it was. Every check
 * that can refuse runs before the first mutation; what runs after the last check cannot fail.
 * Per-packet work allocates no typed arrays: scratch, filter staging and read records are built
 * at construction or at an accepted change of shape or measurement settings.
 *
 * Levels are dBFS (minus infinity for silence); sample indices are absolute stream positions.
 */
(function kirvoMeterViewModule(scope) {
  'use strict';

  var PREFIX = 'KirvoMeterView: ';
  var abs = Math.abs;
  var fround = Math.fround;
  var sqrt = Math.sqrt;
  var log10 = Math.log10;
  var hasOwn = Object.prototype.hasOwnProperty;
  var toStringTag = Object.prototype.toString;

  // ---- Limits -----------------------------------------------------------------------------------

  var MIN_CHANNELS = 1;
  var MAX_CHANNELS = 32;
  var MIN_FRAMES = 1;
  var MAX_FRAMES = 32768;
  var MIN_SAMPLE_RATE = 8000;
  var MAX_SAMPLE_RATE = 384000;
  var EVENT_CAP = 999999;
  var FULL_SCALE = fround(0.999);
  var CLIP_HOLD_MS = 2000;
  var MIB = 1024 * 1024;
  var STEADY_BUDGET_BYTES = 64 * MIB;
  var PEAK_BUDGET_BYTES = 128 * MIB;
  var FAMILY_BUDGET_BYTES = 256 * MIB;     // published for the Board, not enforced here
  var K_WINDOW_MS = 600;
  var WEIGHTED_K_WINDOW_MS = 1;
  var WORST_RMS_WINDOW_MS = 300;
  var MAX_SOURCE_ID_UNITS = 128;
  var MAX_SOURCE_ID_BYTES = 256;
  var MAX_LABEL_UNITS = 32;
  var MAX_LABEL_BYTES = 64;
  var TRUE_PEAK_MAX_RATE = 192000;         // from here on the sample peak is the true peak
  var TP_TAPS = 12;
  var PPM_FLOOR = 1e-9;
  var PPM_DISPLAY_FLOOR = 1e-5;
  var PPM_DISPLAY_MIN_DB = -144;
  var PEAK_FLOOR = 1e-15;
  var PEAK_HOLD_S = 1.5;
  var MARKER_FALL_DB_PER_S = 20;
  var PPM1_DEFAULT_RELEASE = 11.76;
  var PPM2_DEFAULT_RELEASE = 8.57;
  var TAU_DIN = 0.0031611557185306947;
  var TAU_BBC = 0.006322311437061389;
  var SQRT2 = Math.SQRT2;
  var MIN_RMS_WINDOW_S = 0.0001;
  var MAX_SECTIONS = 3;
  // Bytes of the small per-channel state (detectors, true-peak history, holds, markers).
  var CHANNEL_STATE_BYTES = 2 * TP_TAPS * 8 + 24 * 8;
  var READ_FIELDS = ['peak', 'rms', 'vu', 'ppm1', 'ppm2', 'kRms', 'kPeak', 'crest'];

  // ---- Settings ---------------------------------------------------------------------------------

  var PALETTE_16 = Object.freeze(['Blue', 'Cyan', 'Green', 'Yellow', 'Amber', 'Orange', 'Red', 'Violet',
    'Cream', 'Teal', 'Lime', 'Gold', 'Coral', 'Magenta', 'Ice', 'Slate']);
  var ZONE_PALETTE = Object.freeze(['Blue', 'Green', 'Amber', 'Orange', 'Red']);
  var LEGACY_COLOURS = Object.freeze({
    White: 'Ice', Purple: 'Violet', Pink: 'Magenta', Brown: 'Coral', Grey: 'Slate', Olive: 'Lime'
  });
  var COLOUR_KEYS = Object.freeze(['rmsColour', 'zoneColour1', 'zoneColour2', 'zoneColour3', 'zoneColour4', 'zoneColour5']);
  var ZONE_KEYS = Object.freeze(['zoneFrom2', 'zoneFrom3', 'zoneFrom4', 'zoneFrom5']);
  var ZONE_COLOUR_KEYS = Object.freeze(['zoneColour1', 'zoneColour2', 'zoneColour3', 'zoneColour4', 'zoneColour5']);
  var K_TO_OFFSET = Object.freeze({ 'K-12': 12, 'K-14': 14, 'K-20': 20 });
  var RMS_WINDOW_MS = Object.freeze({ 'VU 300 ms': 300, '160 ms': 160, 'DIN 10 ms': 10, 'BBC': 69.2 });

  function meta(id, type, a, b, def) {
    var m = { id: id, type: type, def: def };
    if (type === 'number' || type === 'integer') { m.min = a; m.max = b; }
    if (type === 'enum') m.values = Object.freeze(a.slice());
    return Object.freeze(m);
  }
  function num(id, min, max, def) { return meta(id, 'number', min, max, def); }
  function oneOf(id, values, def) { return meta(id, 'enum', values, null, def); }
  function flag(id, def) { return meta(id, 'boolean', null, null, def); }

  var SETTINGS_META = Object.freeze([
    num('scaleFloor', -80, -20, -60),
    num('reference', -20, 0, 0),
    flag('logMultipleTicks', false),
    oneOf('kSystem', ['Off', 'K-12', 'K-14', 'K-20'], 'Off'),
    oneOf('scalePreset', ['dBFS', 'EBU DIGITAL', 'DIN +5/-50', 'NORDIC', 'BBC PPM', 'ARD +9'], 'dBFS'),
    oneOf('ppmType', ['Digital IEC', 'DIN Type I', 'BBC Type IIa'], 'Digital IEC'),
    num('release', 8, 60, 20),
    oneOf('rmsWindow', ['VU 300 ms', '160 ms', 'DIN 10 ms', 'BBC'], '160 ms'),
    oneOf('rmsAes17', ['Off', '+3 dB'], 'Off'),
    oneOf('rmsWeighting', ['None', 'RLB', 'A', 'C'], 'None'),
    oneOf('rmsMaxMarker', ['Off', 'Hold', 'Slow'], 'Off'),
    oneOf('peakHold', ['Off', '1.5 s', 'Infinite'], '1.5 s'),
    meta('overSamples', 'integer', 1, 9, 3),
    oneOf('clipHold', ['Until click', '2 s'], 'Until click'),
    oneOf('overCounter', ['Off', 'On'], 'Off'),
    oneOf('customColours', ['Off theme', 'On zones'], 'Off theme'),
    num('zoneFeather', 0, 12, 1.5),
    num('zoneFrom2', -90, 0, -35),
    num('zoneFrom3', -90, 0, -20),
    num('zoneFrom4', -90, 0, -9),
    num('zoneFrom5', -90, 0, -3),
    oneOf('zoneColour1', PALETTE_16, 'Blue'),
    oneOf('zoneColour2', PALETTE_16, 'Green'),
    oneOf('zoneColour3', PALETTE_16, 'Amber'),
    oneOf('zoneColour4', PALETTE_16, 'Orange'),
    oneOf('zoneColour5', PALETTE_16, 'Red'),
    oneOf('peakType', ['Sample Peak', 'True Peak'], 'Sample Peak'),
    oneOf('valueReadout', ['Off', 'Peak', 'RMS'], 'Off'),
    flag('truePeakReadout', false),
    flag('showRms', true),
    oneOf('rmsColour', PALETTE_16, 'Cream'),
    oneOf('segments', ['Continuous', 'LED'], 'Continuous'),
    oneOf('barSpacing', ['Tight', 'Normal', 'Wide'], 'Normal'),
    oneOf('gridlines', ['Off', 'Behind', 'Across'], 'Behind'),
    oneOf('orientation', ['Vertical', 'Horizontal', 'Auto'], 'Auto')
  ]);

  var SETTINGS_BY_ID = Object.create(null);
  SETTINGS_META.forEach(function (m) { SETTINGS_BY_ID[m.id] = m; });
  Object.freeze(SETTINGS_BY_ID);

  function preset(floor, colours, zones) {
    return Object.freeze({ scaleFloor: floor, customColours: colours, zoneFrom2: zones[0], zoneFrom3: zones[1], zoneFrom4: zones[2], zoneFrom5: zones[3] });
  }
  var PRESETS = Object.freeze({
    'dBFS': preset(-60, 'Off theme', [-30, -20, -14.5, -9]),
    'EBU DIGITAL': preset(-60, 'On zones', [-30, -18, -13.5, -9]),
    'DIN +5/-50': preset(-50, 'On zones', [-25, -15, -12, -9]),
    'NORDIC': preset(-42, 'On zones', [-21, -18, -13.5, -9]),
    'BBC PPM': preset(-48, 'On zones', [-24, -14, -12, -10]),
    'ARD +9': preset(-50, 'On zones', [-25, -18, -13.5, -9])
  });
  var PRESET_KEYS = Object.freeze(Object.keys(PRESETS));

  // Edits of these keys mark a preset as modified.
  var SCALE_KEYS = ['scaleFloor', 'reference', 'customColours'].concat(ZONE_KEYS, ZONE_COLOUR_KEYS);
  // Changes of these keys rebuild the measurement; every other key is display only.
  var MEASURE_KEYS = ['rmsWindow', 'rmsAes17', 'rmsWeighting', 'overSamples', 'release', 'ppmType'];

  /** A thrown refusal: message prefixed with the module name, code "invalid-setting", reason word. */
  function settingError(reason) {
    var e = new Error(PREFIX + reason);
    e.code = 'invalid-setting';
    e.reason = reason;
    return e;
  }

  /**
   * Checks one setting value strictly.
   * @returns {*} the value
   * @throws "unknown-setting:", "not-finite:", "out-of-range:", "not-integer:", "not-boolean:",
   *   "bad-enum:" + id
   */
  function validateOne(id, value) {
    var m = typeof id === 'string' && hasOwn.call(SETTINGS_BY_ID, id) ? SETTINGS_BY_ID[id] : null;
    if (!m) throw settingError('unknown-setting:' + id);
    switch (m.type) {
      case 'number':
      case 'integer':
        if (typeof value !== 'number' || !isFinite(value)) throw settingError('not-finite:' + id);
        if (value < m.min || value > m.max) throw settingError('out-of-range:' + id);
        if (m.type === 'integer' && Math.floor(value) !== value) throw settingError('not-integer:' + id);
        return value;
      case 'boolean':
        if (typeof value !== 'boolean') throw settingError('not-boolean:' + id);
        return value;
      default:
        if (typeof value !== 'string' || m.values.indexOf(value) < 0) throw settingError('bad-enum:' + id);
        return value;
    }
  }

  function isPlainObject(v) {
    return v !== null && typeof v === 'object' && !Array.isArray(v);
  }

  /**
   * The whole settings record: defaults for missing keys, every key validated, zones
   * non-decreasing from 2 to 5. Throws "bad-settings", the validateOne words or
   * "zones-not-nondecreasing".
   * @returns {object} a frozen null-prototype record
   */
  function validateAll(settings) {
    var input = settings === undefined || settings === null ? {} : settings;
    if (!isPlainObject(input)) throw settingError('bad-settings');
    var keys = Object.keys(input);
    for (var k = 0; k < keys.length; k++) {
      if (!hasOwn.call(SETTINGS_BY_ID, keys[k])) throw settingError('unknown-setting:' + keys[k]);
    }
    var out = Object.create(null);
    for (var i = 0; i < SETTINGS_META.length; i++) {
      var m = SETTINGS_META[i];
      out[m.id] = hasOwn.call(input, m.id) ? validateOne(m.id, input[m.id]) : m.def;
    }
    for (var z = 1; z < ZONE_KEYS.length; z++) {
      if (out[ZONE_KEYS[z]] < out[ZONE_KEYS[z - 1]]) throw settingError('zones-not-nondecreasing');
    }
    return Object.freeze(out);
  }

  /** A copy of a settings object with the older colour names of the colour keys renamed. */
  function migrateLegacyColours(settings) {
    if (!isPlainObject(settings)) return settings;
    var out = {};
    var keys = Object.keys(settings);
    for (var i = 0; i < keys.length; i++) out[keys[i]] = settings[keys[i]];
    for (var c = 0; c < COLOUR_KEYS.length; c++) {
      var v = out[COLOUR_KEYS[c]];
      if (typeof v === 'string' && hasOwn.call(LEGACY_COLOURS, v)) out[COLOUR_KEYS[c]] = LEGACY_COLOURS[v];
    }
    return out;
  }

  function plainCopy(record) {
    var out = {};
    for (var k in record) out[k] = record[k];
    return out;
  }

  function isTruePeakView(s) {
    return s.peakType === 'True Peak' || s.truePeakReadout === true;
  }

  function measurementChanged(a, b) {
    for (var i = 0; i < MEASURE_KEYS.length; i++) if (a[MEASURE_KEYS[i]] !== b[MEASURE_KEYS[i]]) return true;
    return false;
  }

  /** True when the scale fields differ from what the named preset writes. */
  function differsFromPreset(s) {
    var p = PRESETS[s.scalePreset];
    for (var k in p) if (s[k] !== p[k]) return true;
    return false;
  }

  // ---- Memory -----------------------------------------------------------------------------------

  function windowSamples(ms, fs) {
    return Math.max(1, Math.round(Math.min(3000, Math.max(1, ms)) * fs / 1000));
  }

  function bankBytes(fs, channels, rmsWindowMs, kWindowMs) {
    var rms = windowSamples(rmsWindowMs, fs);
    var k = windowSamples(kWindowMs, fs);
    var block = Math.max(1, Math.round(fs / 1000));
    var perChannel = 20 * 8 + 4 * Math.max(rms, k) + 4 * Math.ceil(rms / block) + 2 * READ_FIELDS.length * 8;
    return channels * perChannel;
  }

  /**
   * Bytes one card holds for a shape: the main bank, the weighted bank, the scratch windows, the
   * filter delays and the per-channel state.
   */
  function estimateMemory(sampleRate, channels, rmsWindowMs, kWindowMs, hasWeightedBank) {
    var bytes = bankBytes(sampleRate, channels, rmsWindowMs, kWindowMs);
    bytes += channels * MAX_FRAMES * 4;
    bytes += channels * CHANNEL_STATE_BYTES;
    if (hasWeightedBank) {
      bytes += bankBytes(sampleRate, channels, rmsWindowMs, WEIGHTED_K_WINDOW_MS);
      bytes += channels * MAX_FRAMES * 4;
      bytes += 2 * channels * MAX_SECTIONS * 2 * 8;
    }
    return bytes;
  }

  // ---- Weighting filters ------------------------------------------------------------------------

  var W1 = 129.42731529303637;
  var W2 = 676.4015487589464;
  var W3 = 4636.125122258764;
  var W4 = 76618.52508695953;

  function section(b0, b1, b2, a1, a2) {
    return { b0: b0, b1: b1, b2: b2, a1: a1, a2: a2 };
  }

  function bandPass(a, b, B) {
    var b0 = B / ((B + a) * (B + b));
    var pa = (B - a) / (B + a);
    var pb = (B - b) / (B + b);
    return section(b0, 0, -b0, -(pa + pb), pa * pb);
  }

  function gainAt(sections, f, fs) {
    var w = 2 * Math.PI * f / fs;
    var c1 = Math.cos(w), s1 = -Math.sin(w), c2 = Math.cos(2 * w), s2 = -Math.sin(2 * w);
    var g = 1;
    for (var i = 0; i < sections.length; i++) {
      var q = sections[i];
      var nr = q.b0 + q.b1 * c1 + q.b2 * c2, ni = q.b1 * s1 + q.b2 * s2;
      var dr = 1 + q.a1 * c1 + q.a2 * c2, di = q.a1 * s1 + q.a2 * s2;
      g *= sqrt((nr * nr + ni * ni) / (dr * dr + di * di));
    }
    return g;
  }

  /** The cascade of a weighting at fs, unity at 1 kHz (RLB keeps its own design); [] for "None". */
  function designWeighting(weighting, fs) {
    if (weighting === 'RLB') {
      var hp = scope.KirvoMeterCore.kWeightingCoefs(fs).hp;
      return [section(hp.b0, hp.b1, hp.b2, hp.a1, hp.a2)];
    }
    if (weighting !== 'A' && weighting !== 'C') return [];
    var B = 2 * fs;
    var list;
    if (weighting === 'A') {
      var p = (B - W1) / (B + W1);
      var g = (B * B) / ((B + W1) * (B + W1));
      list = [section(g, -2 * g, g, -2 * p, p * p), bandPass(W2, W3, B), bandPass(W4, W4, B)];
    } else {
      list = [bandPass(W1, W1, B), bandPass(W4, W4, B)];
    }
    var norm = gainAt(list, 1000, fs);
    var first = list[0];
    list[0] = section(first.b0 / norm, first.b1 / norm, first.b2 / norm, first.a1, first.a2);
    return list;
  }

  // ---- Packets ----------------------------------------------------------------------------------

  function utf8Length(text) {
    var n = 0;
    for (var i = 0; i < text.length; i++) {
      var u = text.charCodeAt(i);
      if (u < 0x80) n += 1;
      else if (u < 0x800) n += 2;
      else if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.length) {
        var next = text.charCodeAt(i + 1);
        if (next >= 0xDC00 && next <= 0xDFFF) { n += 4; i++; } else n += 3;
      } else n += 3;
    }
    return n;
  }

  /**
   * True for a genuine, unshared typed array whose prototype constructor is named `name` with
   * elements of `size` bytes, whichever realm made it.
   */
  function isTypedArray(v, name, size) {
    try {
      if (v === null || typeof v !== 'object' || !ArrayBuffer.isView(v)) return false;
      var proto = Object.getPrototypeOf(v);
      var ctor = proto ? proto.constructor : null;
      if (typeof ctor !== 'function' || ctor.name !== name) return false;
      if (v.BYTES_PER_ELEMENT !== size) return false;
      return toStringTag.call(v.buffer) === '[object ArrayBuffer]';
    } catch (e) {
      return false;
    }
  }

  function isCount(v) {
    return typeof v === 'number' && Number.isSafeInteger(v) && v >= 0;
  }

  /**
   * Why a packet cannot be metered, or null. Words, in order: "not-object", "ok-false",
   * "ready-false", "sourceId-empty", "sourceId-size", "generation", "continuityEpoch", "channels",
   * "sampleRate", "actualFrames", "requestedFrames", "sampleStart", "sampleEnd", "sampleRange",
   * "labels", "label-empty", "label-size", "label-duplicate", "availability-not-u8",
   * "availability-length", "availability-bit", "data-not-f32", "data-length".
   */
  function validatePacket(p) {
    if (p === null || typeof p !== 'object') return 'not-object';
    if (p.ok !== true) return 'ok-false';
    if (p.ready !== true) return 'ready-false';
    var id = p.sourceId;
    if (typeof id !== 'string' || id.length === 0) return 'sourceId-empty';
    if (id.length > MAX_SOURCE_ID_UNITS || utf8Length(id) > MAX_SOURCE_ID_BYTES) return 'sourceId-size';
    if (!isCount(p.generation)) return 'generation';
    if (!isCount(p.continuityEpoch)) return 'continuityEpoch';
    var ch = p.channels;
    if (typeof ch !== 'number' || Math.floor(ch) !== ch || ch < MIN_CHANNELS || ch > MAX_CHANNELS) return 'channels';
    var fs = p.sampleRate;
    if (typeof fs !== 'number' || !(fs >= MIN_SAMPLE_RATE && fs <= MAX_SAMPLE_RATE)) return 'sampleRate';
    var n = p.actualFrames;
    if (typeof n !== 'number' || Math.floor(n) !== n || n < MIN_FRAMES || n > MAX_FRAMES) return 'actualFrames';
    if (p.requestedFrames !== n) return 'requestedFrames';
    if (!isCount(p.sampleStart)) return 'sampleStart';
    if (!isCount(p.sampleEnd)) return 'sampleEnd';
    if (p.sampleEnd - p.sampleStart !== n) return 'sampleRange';
    var labels = p.labels;
    if (!Array.isArray(labels) || labels.length !== ch) return 'labels';
    var seen = Object.create(null);
    for (var c = 0; c < ch; c++) {
      var l = labels[c];
      if (typeof l !== 'string' || l.length === 0) return 'label-empty';
      if (l.length > MAX_LABEL_UNITS || utf8Length(l) > MAX_LABEL_BYTES) return 'label-size';
      var upper = l.toUpperCase();
      if (seen[upper] === true) return 'label-duplicate';
      seen[upper] = true;
    }
    var av = p.availability;
    if (!isTypedArray(av, 'Uint8Array', 1)) return 'availability-not-u8';
    if (av.length !== ch) return 'availability-length';
    for (var a = 0; a < ch; a++) if (av[a] !== 0 && av[a] !== 1) return 'availability-bit';
    if (!isTypedArray(p.data, 'Float32Array', 4)) return 'data-not-f32';
    if (p.data.length !== ch * n) return 'data-length';
    return null;
  }

  function identityKeyOf(p) {
    var av = '[';
    for (var c = 0; c < p.channels; c++) av += (c > 0 ? ',' : '') + p.availability[c];
    return p.sourceId + '|' + p.generation + '|' + p.continuityEpoch + '|' + p.sampleRate + '|' +
      p.channels + '|' + JSON.stringify(p.labels) + '|' + av + ']';
  }

  function sameLabels(a, b) {
    if (a.length !== b.length) return false;
    for (var i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
    return true;
  }

  function dB(a) {
    return a > 0 ? 20 * log10(a) : -Infinity;
  }

  // ---- Resources --------------------------------------------------------------------------------

  function bankOptions(s) {
    return {
      rmsWindowMs: RMS_WINDOW_MS[s.rmsWindow],
      aes17: s.rmsAes17 === '+3 dB',
      kWindowMs: K_WINDOW_MS,
      ballistics: {
        ppm1: { releaseDbPerSec: s.ppmType === 'DIN Type I' ? s.release : PPM1_DEFAULT_RELEASE },
        ppm2: { releaseDbPerSec: s.ppmType === 'BBC Type IIa' ? s.release : PPM2_DEFAULT_RELEASE }
      }
    };
  }

  /** The banks of one shape and settings, with their staging and public read records. */
  function buildBanks(fs, channels, s) {
    var Levels = scope.KirvoLevels;
    var opts = bankOptions(s);
    var main = new Levels.LevelBank(fs, channels).configure(opts);
    var weighted = null;
    if (s.rmsWeighting !== 'None') {
      weighted = new Levels.LevelBank(fs, channels).configure({
        rmsWindowMs: opts.rmsWindowMs, aes17: opts.aes17, kWindowMs: WEIGHTED_K_WINDOW_MS
      });
    }
    return {
      main: main,
      weighted: weighted,
      mainStage: main.newReadRecord(),
      mainPublic: main.newReadRecord(),
      weightedStage: weighted ? weighted.newReadRecord() : null,
      weightedPublic: weighted ? weighted.newReadRecord() : null
    };
  }

  /** A weighting filter with committed and staging delays (two per section and channel). */
  function buildFilter(weighting, fs, channels) {
    var sections = designWeighting(weighting, fs);
    if (sections.length === 0) return null;
    var coefs = new Float64Array(sections.length * 5);
    for (var i = 0; i < sections.length; i++) {
      var q = sections[i];
      coefs[5 * i] = q.b0; coefs[5 * i + 1] = q.b1; coefs[5 * i + 2] = q.b2;
      coefs[5 * i + 3] = q.a1; coefs[5 * i + 4] = q.a2;
    }
    var size = channels * sections.length * 2;
    return { weighting: weighting, sections: sections.length, coefs: coefs,
      delays: new Float64Array(size), staging: new Float64Array(size) };
  }

  function scratchSet(channels) {
    var out = [];
    for (var c = 0; c < channels; c++) out.push(new Float32Array(MAX_FRAMES));
    return out;
  }

  /** Per-channel detector state. */
  function buildChannels(n) {
    return {
      runLen: new Float64Array(n),
      inRun: new Uint8Array(n),
      events: new Float64Array(n),
      latchAt: new Float64Array(n).fill(-1),
      holdValue: new Float64Array(n),
      holdAt: new Float64Array(n),
      markerDb: new Float64Array(n).fill(-Infinity),
      markerAt: new Float64Array(n),
      rmsEnergy: new Float64Array(n),
      rmsDisplay: new Float64Array(n).fill(-Infinity),
      ppmEnv: new Float64Array(n),
      tpHistory: new Float64Array(n * 2 * TP_TAPS),
      tpPos: new Int32Array(n),
      truePeak: new Float64Array(n),
      digitalPeak: new Float64Array(n),
      availability: new Uint8Array(n)
    };
  }

  /** Everything a shape owns; throws when any part cannot be built. */
  function buildShape(fs, channels, labels, s) {
    var banks = buildBanks(fs, channels, s);
    return {
      sampleRate: fs,
      channels: channels,
      labels: Object.freeze(labels.slice()),
      banks: banks,
      filter: buildFilter(s.rmsWeighting, fs, channels),
      raw: scratchSet(channels),
      weightedScratch: s.rmsWeighting !== 'None' ? scratchSet(channels) : null,
      state: buildChannels(channels)
    };
  }

  // ---- MeterView --------------------------------------------------------------------------------

  /**
   * @constructor
   * @param {number} sampleRate 8000..384000 Hz ("bad-sampleRate")
   * @param {number} channels 1..32 ("bad-channels")
   * @param {string[]} [labels] one non-empty text per channel; "Ch1".. by default ("bad-labels")
   * @param {object} [settings] validated with defaults for missing keys
   * @throws Error with code "invalid-setting" (also "steady-budget:<bytes>><cap>")
   */
  function MeterView(sampleRate, channels, labels, settings) {
    if (typeof sampleRate !== 'number' || !(sampleRate >= MIN_SAMPLE_RATE && sampleRate <= MAX_SAMPLE_RATE)) {
      throw settingError('bad-sampleRate');
    }
    if (typeof channels !== 'number' || Math.floor(channels) !== channels || channels < MIN_CHANNELS || channels > MAX_CHANNELS) {
      throw settingError('bad-channels');
    }
    var names = labels;
    if (names === undefined || names === null) {
      names = [];
      for (var c = 0; c < channels; c++) names.push('Ch' + (c + 1));
    }
    if (!Array.isArray(names) || names.length !== channels) throw settingError('bad-labels');
    for (var k = 0; k < names.length; k++) {
      if (typeof names[k] !== 'string' || names[k].length === 0) throw settingError('bad-labels');
    }
    var s = validateAll(settings);
    var worst = estimateMemory(sampleRate, channels, WORST_RMS_WINDOW_MS, K_WINDOW_MS, s.rmsWeighting !== 'None');
    if (worst > STEADY_BUDGET_BYTES) throw settingError('steady-budget:' + worst + '>' + STEADY_BUDGET_BYTES);

    this.shape = buildShape(sampleRate, channels, names, s);
    this.rawSettings = s;
    this.settings = s;
    this.modified = false;
    this.identityKey = null;
    this.lastEnd = null;
    this.evidence = '';
    this.hasSnapshot = false;
    this.truePeakRecorded = false;
    this.rmsMarkerRevision = 0;
    this.sourceRevision = 0;
    this.disposed = false;
    this.deriveCoefficients();
  }

  /** Per-sample coefficients of the current settings and rate (no allocation). */
  MeterView.prototype.deriveCoefficients = function deriveCoefficients() {
    var s = this.settings;
    var fs = this.shape.sampleRate;
    var tau = s.ppmType === 'DIN Type I' ? TAU_DIN : s.ppmType === 'BBC Type IIa' ? TAU_BBC : 0;
    this.ppmAttack = fround(tau > 0 ? 1 - Math.exp(-1 / (tau * fs)) : 1);
    this.ppmRelease = fround(Math.pow(10, -s.release / (20 * fs)));
    this.peakRelease = Math.pow(10, -s.release / 20 / fs);
    var windowS = Math.max(MIN_RMS_WINDOW_S, RMS_WINDOW_MS[s.rmsWindow] / 1000);
    this.rmsAlpha = fround(1 - Math.exp(-1 / (windowS * fs)));
  };

  /** The memory a settings record needs at the current shape. */
  MeterView.prototype.steadyBytes = function steadyBytes(s) {
    return estimateMemory(this.shape.sampleRate, this.shape.channels, RMS_WINDOW_MS[s.rmsWindow], K_WINDOW_MS, s.rmsWeighting !== 'None');
  };

  /**
   * Applies a partial settings patch atomically.
   * @param {object} patch
   * @param {{restore?: boolean}} [options] restore: take the values as saved, without the
   *   K-system and preset writes
   * @throws Error with code "invalid-setting": "bad-settings", "unknown-setting:<key>", the
   *   validateOne words, "zones-not-nondecreasing", "peak-budget:…", "steady-budget:…",
   *   "allocate-failed"; "disposed" after dispose
   */
  MeterView.prototype.configure = function configure(patch, options) {
    if (this.disposed) throw settingError('disposed');
    if (!isPlainObject(patch)) throw settingError('bad-settings');
    var keys = Object.keys(patch);
    for (var i = 0; i < keys.length; i++) {
      if (!hasOwn.call(SETTINGS_BY_ID, keys[i])) throw settingError('unknown-setting:' + keys[i]);
    }
    var restore = !!(options && options.restore === true);
    var old = this.rawSettings;
    var merged = plainCopy(old);
    for (var j = 0; j < keys.length; j++) merged[keys[j]] = patch[keys[j]];
    var modified = this.modified;
    if (restore) {
      modified = false;
    } else {
      var k = merged.kSystem;
      if (hasOwn.call(patch, 'kSystem') && k !== old.kSystem && k !== 'Off' && hasOwn.call(K_TO_OFFSET, k)) {
        merged.reference = -K_TO_OFFSET[k];
        merged.rmsWindow = '160 ms';
        merged.rmsAes17 = '+3 dB';
      }
      if (hasOwn.call(patch, 'scalePreset') && merged.scalePreset !== old.scalePreset && hasOwn.call(PRESETS, merged.scalePreset)) {
        var p = PRESETS[merged.scalePreset];
        for (var pk in p) merged[pk] = p[pk];
        modified = false;
      } else {
        for (var sk = 0; sk < SCALE_KEYS.length; sk++) {
          var key = SCALE_KEYS[sk];
          if (hasOwn.call(patch, key) && patch[key] !== old[key]) modified = true;
        }
      }
    }
    var next = validateAll(merged);
    if (restore) modified = differsFromPreset(next);

    if (!measurementChanged(this.settings, next)) {
      var withhold = isTruePeakView(next) && !isTruePeakView(this.settings) && !this.truePeakRecorded;
      this.rawSettings = next;
      this.settings = next;
      this.modified = modified;
      if (withhold) this.hasSnapshot = false;
      return this;
    }

    var oldBytes = this.steadyBytes(this.settings);
    var newBytes = this.steadyBytes(next);
    if (newBytes > STEADY_BUDGET_BYTES) throw settingError('steady-budget:' + newBytes + '>' + STEADY_BUDGET_BYTES);
    if (oldBytes + newBytes > PEAK_BUDGET_BYTES) throw settingError('peak-budget:' + (oldBytes + newBytes) + '>' + PEAK_BUDGET_BYTES);
    var shape = this.shape;
    var banks, filter, weightedScratch;
    try {
      banks = buildBanks(shape.sampleRate, shape.channels, next);
      var keepFilter = next.rmsWeighting === this.settings.rmsWeighting;
      filter = keepFilter ? shape.filter : buildFilter(next.rmsWeighting, shape.sampleRate, shape.channels);
      weightedScratch = next.rmsWeighting === 'None' ? null
        : shape.weightedScratch || scratchSet(shape.channels);
    } catch (e) {
      throw settingError('allocate-failed');
    }
    shape.banks = banks;
    shape.filter = filter;
    shape.weightedScratch = weightedScratch;
    this.rawSettings = next;
    this.settings = next;
    this.modified = modified;
    this.hasSnapshot = false;
    this.deriveCoefficients();
    return this;
  };

  /**
   * Meters one packet.
   * @returns {{ok: true, reason: string, frames: number}|{ok: false, reason: string, detail?: string}}
   *   reasons: "fresh", "overlap", "duplicate"; refusals: "disposed", the validatePacket words,
   *   "overlap-empty", "data-nonfinite", "data-overflow", "allocate-failed", "read-record-invalid",
   *   "filter-nonfinite", "filter-overflow"
   */
  MeterView.prototype.process = function process(packet) {
    if (this.disposed) return { ok: false, reason: 'disposed' };
    var invalid = validatePacket(packet);
    if (invalid !== null) return { ok: false, reason: invalid };

    // 1. Position against the cursor.
    var key = identityKeyOf(packet);
    var n = packet.actualFrames;
    var start = packet.sampleStart;
    var end = packet.sampleEnd;
    var offset = 0;
    var gap = false;
    var identityChange = false;
    var overlap = false;
    if (this.identityKey !== null) {
      if (key !== this.identityKey) {
        identityChange = true;
      } else if (this.lastEnd !== null) {
        if (end <= this.lastEnd) return { ok: true, reason: 'duplicate', frames: 0 };
        if (start > this.lastEnd) gap = true;
        else if (start < this.lastEnd) { offset = this.lastEnd - start; overlap = true; }
      }
    }
    var frames = n - offset;
    if (frames <= 0) return { ok: false, reason: 'overlap-empty' };

    // 2. Preflight over the samples that will be read.
    var channels = packet.channels;
    var data = packet.data;
    var av = packet.availability;
    for (var c = 0; c < channels; c++) {
      if (av[c] !== 1) continue;
      var base = c * n + offset;
      for (var i = 0; i < frames; i++) {
        var x = data[base + i];
        if (x - x !== 0) return { ok: false, reason: 'data-nonfinite' };
        if (fround(x * x) === Infinity) return { ok: false, reason: 'data-overflow' };
      }
    }

    // 3. A new shape is built beside the current one.
    var shape = this.shape;
    var fresh = null;
    if (packet.sampleRate !== shape.sampleRate || channels !== shape.channels || !sameLabels(packet.labels, shape.labels)) {
      var oldBytes = this.steadyBytes(this.settings);
      var newBytes = estimateMemory(packet.sampleRate, channels, RMS_WINDOW_MS[this.settings.rmsWindow], K_WINDOW_MS,
        this.settings.rmsWeighting !== 'None');
      if (newBytes > STEADY_BUDGET_BYTES) {
        return { ok: false, reason: 'allocate-failed', detail: 'steady-budget:' + newBytes + '>' + STEADY_BUDGET_BYTES };
      }
      if (oldBytes + newBytes > PEAK_BUDGET_BYTES) {
        return { ok: false, reason: 'allocate-failed', detail: 'peak-budget:' + (oldBytes + newBytes) + '>' + PEAK_BUDGET_BYTES };
      }
      try {
        fresh = buildShape(packet.sampleRate, channels, packet.labels, this.settings);
      } catch (e) {
        return { ok: false, reason: 'allocate-failed', detail: String(e && e.message) };
      }
    }
    var target = fresh || shape;
    var clears = fresh !== null || identityChange || gap;

    // 4. Staging: read records, the window in scratch, the weighting filter on staging delays.
    var banks = target.banks;
    try {
      banks.main.validateReadRecord(banks.mainStage);
      if (banks.weighted) banks.weighted.validateReadRecord(banks.weightedStage);
    } catch (e) {
      return { ok: false, reason: 'read-record-invalid' };
    }
    var raw = target.raw;
    for (c = 0; c < channels; c++) {
      var dst = raw[c];
      if (av[c] !== 1) {
        for (i = 0; i < frames; i++) dst[i] = 0;
        continue;
      }
      base = c * n + offset;
      for (i = 0; i < frames; i++) dst[i] = data[base + i];
    }
    var filter = target.filter;
    if (filter !== null) {
      if (clears) filter.staging.fill(0);
      else filter.staging.set(filter.delays);
      var refusal = runFilter(filter, raw, target.weightedScratch, channels, frames);
      if (refusal !== null) return { ok: false, reason: refusal };
    }

    // 5. Commit: nothing below can refuse.
    if (fresh !== null) {
      this.shape = fresh;
      this.deriveCoefficients();
      this.sourceRevision += 1;
      this.rmsMarkerRevision += 1;
    } else if (identityChange) {
      this.clearState(true);
    } else if (gap) {
      this.clearState(false);
    }
    this.evidence = gap ? 'gap' : '';
    var st = target.state;
    for (c = 0; c < channels; c++) st.availability[c] = av[c];
    banks.main.process(raw, frames);
    banks.main.readInto(banks.mainStage);
    banks.main.consumeInterval();
    if (banks.weighted) {
      banks.weighted.process(target.weightedScratch, frames);
      banks.weighted.readInto(banks.weightedStage);
      banks.weighted.consumeInterval();
    }
    if (filter !== null) {
      var d = filter.delays;
      filter.delays = filter.staging;
      filter.staging = d;
    }
    var trueView = isTruePeakView(this.settings);
    this.runDetectors(raw, frames, start + offset, trueView);
    var t = banks.mainStage; banks.mainStage = banks.mainPublic; banks.mainPublic = t;
    if (banks.weighted) { t = banks.weightedStage; banks.weightedStage = banks.weightedPublic; banks.weightedPublic = t; }
    this.lastEnd = end;
    this.identityKey = key;
    this.updateRms(banks.weighted ? target.weightedScratch : raw, frames);
    this.updateMarkers(frames);
    if (trueView) this.truePeakRecorded = true;
    this.hasSnapshot = true;
    return { ok: true, reason: overlap ? 'overlap' : 'fresh', frames: frames };
  };

  /**
   * Runs the weighting cascade over the window on the staging delays, into out. Each section's
   * output is rounded to single precision; the delays stay double.
   * @returns {string|null} "filter-nonfinite", "filter-overflow" or null
   */
  function runFilter(filter, src, out, channels, frames) {
    var S = filter.sections;
    var k = filter.coefs;
    var z = filter.staging;
    for (var c = 0; c < channels; c++) {
      var y = out[c];
      for (var s = 0; s < S; s++) {
        // One section over the whole window: coefficients and delays stay in locals.
        var x = s === 0 ? src[c] : y;
        var q = 5 * s, at = (c * S + s) * 2;
        var b0 = k[q], b1 = k[q + 1], b2 = k[q + 2], a1 = k[q + 3], a2 = k[q + 4];
        var z1 = z[at], z2 = z[at + 1];
        for (var i = 0; i < frames; i++) {
          var v = x[i];
          var r = fround(b0 * v + z1);
          z1 = b1 * v - a1 * r + z2;
          z2 = b2 * v - a2 * r;
          y[i] = r;
        }
        z[at] = z1;
        z[at + 1] = z2;
      }
      for (var j = 0; j < frames; j++) {
        var w = y[j];
        if (w - w !== 0) return 'filter-nonfinite';
        if (fround(w * w) === Infinity) return 'filter-overflow';
      }
    }
    return null;
  }

  /**
   * The window's 4x true peak (linear) of one channel: each sample enters the twelve-sample
   * history (stored twice, so no index wraps) and the four polyphase outputs are summed in 32-bit
   * steps. Without `interpolate` (192 kHz and up) the sample peak.
   */
  function truePeakRun(hist, hb, pos, x, frames, interpolate) {
    var fir = scope.KirvoMeterCore.TP_FIR;
    var tp = 0;
    for (var i = 0; i < frames; i++) {
      var v = x[i];
      var t = v < 0 ? -v : v;
      hist[hb + pos] = v;
      hist[hb + pos + TP_TAPS] = v;
      if (interpolate) {
        var newest = hb + pos + TP_TAPS;
        var p0 = 0, p1 = 0, p2 = 0, p3 = 0;
        for (var j = 0; j < TP_TAPS; j++) {
          var hv = hist[newest - j];
          p0 = fround(p0 + fround(fir[j] * hv));
          p1 = fround(p1 + fround(fir[TP_TAPS + j] * hv));
          p2 = fround(p2 + fround(fir[2 * TP_TAPS + j] * hv));
          p3 = fround(p3 + fround(fir[3 * TP_TAPS + j] * hv));
        }
        if (p0 < 0) p0 = -p0;
        if (p1 < 0) p1 = -p1;
        if (p2 < 0) p2 = -p2;
        if (p3 < 0) p3 = -p3;
        if (p0 > t) t = p0;
        if (p1 > t) t = p1;
        if (p2 > t) t = p2;
        if (p3 > t) t = p3;
      }
      if (t > tp) tp = t;
      if (++pos === TP_TAPS) pos = 0;
    }
    return tp;
  }

  /** Only the history of truePeakRun, so a true-peak view turned on later starts in step. */
  function keepHistory(hist, hb, pos, x, frames) {
    var from = frames > TP_TAPS ? frames - TP_TAPS : 0;
    pos = (pos + from) % TP_TAPS;
    for (var i = from; i < frames; i++) {
      hist[hb + pos] = x[i];
      hist[hb + pos + TP_TAPS] = x[i];
      if (++pos === TP_TAPS) pos = 0;
    }
  }

  /** True peak, PPM, digital peak, hold and clip, per sample, on the raw window. */
  MeterView.prototype.runDetectors = function runDetectors(raw, frames, first, trueView) {
    var st = this.shape.state;
    var s = this.settings;
    var fs = this.shape.sampleRate;
    var interpolate = trueView && fs < TRUE_PEAK_MAX_RATE;
    var attack = this.ppmAttack, ppmRel = this.ppmRelease, peakRel = this.peakRelease;
    var holdMode = s.peakHold === 'Off' ? 0 : s.peakHold === '1.5 s' ? 1 : 2;
    var holdSamples = PEAK_HOLD_S * fs;
    var over = s.overSamples;
    for (var c = 0; c < this.shape.channels; c++) {
      var hist = st.tpHistory, hb = c * 2 * TP_TAPS;
      if (st.availability[c] !== 1) {
        st.ppmEnv[c] = 0;
        st.truePeak[c] = 0;
        for (var h = 0; h < 2 * TP_TAPS; h++) hist[hb + h] = 0;
        st.tpPos[c] = 0;
        continue;
      }
      var x = raw[c];
      var env = st.ppmEnv[c], dp = st.digitalPeak[c];
      var hold = st.holdValue[c], holdAt = st.holdAt[c];
      var run = st.runLen[c], inRun = st.inRun[c], events = st.events[c], latch = st.latchAt[c];
      if (trueView) st.truePeak[c] = truePeakRun(hist, hb, st.tpPos[c] | 0, x, frames, interpolate);
      else keepHistory(hist, hb, st.tpPos[c] | 0, x, frames);
      st.tpPos[c] = (st.tpPos[c] + frames) % TP_TAPS;
      for (var i = 0; i < frames; i++) {
        var v = x[i];
        var a = v < 0 ? -v : v;
        var idx = first + i;
        // PPM envelope in single precision.
        if (a > env) env = fround(env + fround(attack * fround(a - env)));
        else env = fround(env * ppmRel);
        if (env < PPM_FLOOR) env = 0;
        // Digital peak and its hold.
        dp *= peakRel;
        if (a > dp) dp = a;
        if (dp < PEAK_FLOOR) dp = 0;
        if (holdMode === 0) { hold = dp; holdAt = idx; }
        else if (dp > hold) { hold = dp; holdAt = idx; }
        else if (holdMode === 1 && idx - holdAt > holdSamples) { hold = dp; holdAt = idx; }
        // Full-scale clip runs.
        if (a >= FULL_SCALE) {
          run += 1;
          if (run >= over && inRun === 0) {
            if (events < EVENT_CAP) events += 1;
            latch = idx;
            inRun = 1;
          }
        } else {
          run = 0;
          inRun = 0;
        }
      }
      st.ppmEnv[c] = env; st.digitalPeak[c] = dp;
      st.holdValue[c] = hold; st.holdAt[c] = holdAt;
      st.runLen[c] = run; st.inRun[c] = inRun; st.events[c] = events; st.latchAt[c] = latch;
    }
  };

  /** The selectable RMS: exponential mean of the squares in single-precision steps. */
  MeterView.prototype.updateRms = function updateRms(src, frames) {
    var st = this.shape.state;
    var alpha = this.rmsAlpha;
    var gain = this.settings.rmsAes17 === '+3 dB' ? SQRT2 : 1;
    for (var c = 0; c < this.shape.channels; c++) {
      if (st.availability[c] !== 1) {
        st.rmsEnergy[c] = 0;
        st.rmsDisplay[c] = -Infinity;
        continue;
      }
      var e = st.rmsEnergy[c], x = src[c];
      for (var i = 0; i < frames; i++) {
        var v = x[i];
        e = fround(e + fround(alpha * fround(fround(v * v) - e)));
      }
      st.rmsEnergy[c] = e;
      st.rmsDisplay[c] = dB(sqrt(e) * gain);
    }
  };

  /** The RMS maximum marker after a packet of `frames` samples. */
  MeterView.prototype.updateMarkers = function updateMarkers(frames) {
    var st = this.shape.state;
    var mode = this.settings.rmsMaxMarker;
    var useBank = this.settings.kSystem !== 'Off';
    var fall = MARKER_FALL_DB_PER_S * frames / this.shape.sampleRate;
    for (var c = 0; c < this.shape.channels; c++) {
      if (mode === 'Off') { st.markerDb[c] = -Infinity; continue; }
      if (st.availability[c] !== 1) continue;
      var level = useBank ? this.shape.banks.main.value('rms', c) : st.rmsDisplay[c];
      var m = st.markerDb[c];
      if (m === -Infinity || m === 0 || level > m) {
        st.markerDb[c] = level;
        st.markerAt[c] = this.lastEnd;
      } else if (mode === 'Slow' && m > level) {
        st.markerDb[c] = Math.max(level, m - fall);
      }
    }
  };

  /** Clip runs and latches, peak holds and RMS-max markers; the event counts with `events`. */
  function clearClipsAndHolds(st, events) {
    st.runLen.fill(0);
    st.inRun.fill(0);
    st.latchAt.fill(-1);
    st.holdValue.fill(0);
    st.holdAt.fill(0);
    st.markerDb.fill(-Infinity);
    st.markerAt.fill(0);
    if (events) st.events.fill(0);
  }

  /** Gap clear (events kept) or, with `identity`, identity clear (events zeroed, cursor forgotten). */
  MeterView.prototype.clearState = function clearState(identity) {
    var shape = this.shape;
    var st = shape.state;
    this.sourceRevision += 1;
    this.rmsMarkerRevision += 1;
    shape.banks.main.reset();
    if (shape.banks.weighted) shape.banks.weighted.reset();
    if (shape.filter) shape.filter.delays.fill(0);
    st.digitalPeak.fill(0);
    st.rmsEnergy.fill(0);
    st.rmsDisplay.fill(-Infinity);
    st.ppmEnv.fill(0);
    st.tpHistory.fill(0);
    st.tpPos.fill(0);
    st.truePeak.fill(0);
    clearClipsAndHolds(st, identity);
    if (identity) {
      this.identityKey = null;
      this.lastEnd = null;
      this.hasSnapshot = false;
      this.evidence = '';
    }
  };

  MeterView.prototype.gapClear = function gapClear() { this.clearState(false); };
  MeterView.prototype.identityClear = function identityClear() { this.clearState(true); };

  /** The card's own reset: clip runs, events, latches, peak holds and RMS-max markers. */
  MeterView.prototype.reset = function reset() {
    var st = this.shape.state;
    this.rmsMarkerRevision += 1;
    clearClipsAndHolds(st, true);
  };

  MeterView.prototype.dispose = function dispose() {
    this.disposed = true;
    this.hasSnapshot = false;
  };

  function dbList(arr, n) {
    var out = [];
    for (var c = 0; c < n; c++) out.push(dB(arr[c]));
    return out;
  }

  function recordCopy(rec, n) {
    var out = { samples: rec.samples };
    for (var k = 0; k < READ_FIELDS.length; k++) out[READ_FIELDS[k]] = Array.prototype.slice.call(rec[READ_FIELDS[k]], 0, n);
    return out;
  }

  MeterView.prototype.clipLit = function clipLit(c) {
    var st = this.shape.state;
    if (st.inRun[c] === 1) return true;
    if (st.latchAt[c] < 0) return false;
    if (this.settings.clipHold === 'Until click') return true;
    return this.lastEnd !== null && (this.lastEnd - st.latchAt[c]) * 1000 / this.shape.sampleRate < CLIP_HOLD_MS;
  };

  /** The card's reading (a deep copy), or null before the first committed packet. */
  MeterView.prototype.snapshot = function snapshot() {
    if (!this.hasSnapshot || this.disposed) return null;
    var shape = this.shape, st = shape.state, s = this.settings, n = shape.channels;
    var clipLed = [], events = [], zones = [], zoneColours = [];
    for (var c = 0; c < n; c++) { clipLed.push(this.clipLit(c)); events.push(st.events[c]); }
    ZONE_KEYS.forEach(function (k) { zones.push(s[k]); });
    ZONE_COLOUR_KEYS.forEach(function (k) { zoneColours.push(s[k]); });
    var ppm = [];
    for (c = 0; c < n; c++) ppm.push(st.ppmEnv[c] >= PPM_DISPLAY_FLOOR ? 20 * log10(st.ppmEnv[c]) : PPM_DISPLAY_MIN_DB);
    var banks = shape.banks;
    var readout = 'dBFS';
    if (s.truePeakReadout) readout = 'dBTP';
    else if (s.kSystem !== 'Off') readout = 'dB (' + s.kSystem + ')';
    else if (s.reference !== 0) readout = 'dBr';
    return {
      sampleRate: shape.sampleRate,
      channels: n,
      labels: shape.labels.slice(),
      identity: this.identityKey,
      lastEnd: this.lastEnd,
      evidence: this.evidence,
      availability: Array.prototype.slice.call(st.availability),
      rawSettings: plainCopy(this.rawSettings),
      settings: plainCopy(s),
      badge: s.scalePreset + (this.modified ? ' \u00b7 modified' : ''),
      readoutLabel: readout,
      zones: zones,
      zoneColours: zoneColours,
      main: recordCopy(banks.mainPublic, n),
      weighted: banks.weighted ? { rms: Array.prototype.slice.call(banks.weightedPublic.rms, 0, n), samples: banks.weightedPublic.samples } : null,
      digitalPeak: dbList(st.digitalPeak, n),
      peakHold: dbList(st.holdValue, n),
      rmsDisplay: Array.prototype.slice.call(st.rmsDisplay),
      ppmDisplay: ppm,
      truePeak: dbList(st.truePeak, n),
      truePeakRecorded: this.truePeakRecorded,
      rmsMarkerRevision: this.rmsMarkerRevision,
      sourceRevision: this.sourceRevision,
      rmsMaxMarker: Array.prototype.slice.call(st.markerDb),
      clipLed: clipLed,
      events: events,
      overSamples: s.overSamples,
      clipHold: s.clipHold,
      peakHoldMode: s.peakHold,
      rmsMaxMode: s.rmsMaxMarker,
      ppmType: s.ppmType,
      ppmReleaseDbPerSec: s.release,
      aes17: s.rmsAes17 === '+3 dB',
      rmsWindowMs: RMS_WINDOW_MS[s.rmsWindow],
      kWindowMs: K_WINDOW_MS,
      weighting: s.rmsWeighting
    };
  };

  // ---- Oracles ----------------------------------------------------------------------------------

  MeterView.prototype.getIdentityKey = function getIdentityKey() { return this.identityKey; };
  MeterView.prototype.getLastEnd = function getLastEnd() { return this.lastEnd; };
  MeterView.prototype.isFirstSample = function isFirstSample() { return this.lastEnd === null; };
  MeterView.prototype.getEvents = function getEvents(c) { return this.shape.state.events[c]; };
  MeterView.prototype.getInRun = function getInRun(c) { return this.shape.state.inRun[c] === 1; };
  MeterView.prototype.getRunLen = function getRunLen(c) { return this.shape.state.runLen[c]; };
  MeterView.prototype.getLatchAt = function getLatchAt(c) {
    var v = this.shape.state.latchAt[c];
    return v >= 0 ? v : null;
  };

  /** The weighting filter's committed delays (a copy), or null without a weighting. */
  MeterView.prototype.getFilterState = function getFilterState() {
    var f = this.shape.filter;
    if (!f) return null;
    return { weighting: f.weighting, sections: f.sections, delays: Array.prototype.slice.call(f.delays) };
  };

  /** Every per-channel detector value and the banks' current readings (copies). */
  MeterView.prototype.getChannelState = function getChannelState() {
    var st = this.shape.state, n = this.shape.channels, banks = this.shape.banks;
    var out = {};
    for (var k in st) out[k] = Array.prototype.slice.call(st[k]);
    var kinds = scope.KirvoLevels.KINDS;
    out.bank = {};
    out.weightedBank = banks.weighted ? {} : null;
    for (var i = 0; i < kinds.length; i++) {
      out.bank[kinds[i]] = [];
      if (out.weightedBank) out.weightedBank[kinds[i]] = [];
      for (var c = 0; c < n; c++) {
        out.bank[kinds[i]].push(banks.main.value(kinds[i], c));
        if (out.weightedBank) out.weightedBank[kinds[i]].push(banks.weighted.value(kinds[i], c));
      }
    }
    out.bankSamples = banks.main.samples;
    return out;
  };

  MeterView.estimate = estimateMemory;

  scope.KirvoMeterView = Object.freeze({
    MeterView: MeterView,
    validateOne: validateOne,
    validateAll: validateAll,
    validatePacket: validatePacket,
    estimateMemory: estimateMemory,
    migrateLegacyColours: migrateLegacyColours,
    designWeighting: designWeighting,
    PRESETS: PRESETS,
    PRESET_KEYS: PRESET_KEYS,
    SETTINGS_META: SETTINGS_META,
    SETTINGS_BY_ID: SETTINGS_BY_ID,
    MIN_CHANNELS: MIN_CHANNELS,
    MAX_CHANNELS: MAX_CHANNELS,
    MIN_FRAMES: MIN_FRAMES,
    MAX_FRAMES: MAX_FRAMES,
    MIN_SAMPLE_RATE: MIN_SAMPLE_RATE,
    MAX_SAMPLE_RATE: MAX_SAMPLE_RATE,
    EVENT_CAP: EVENT_CAP,
    FULL_SCALE: FULL_SCALE,
    CLIP_HOLD_MS: CLIP_HOLD_MS,
    STEADY_BUDGET_BYTES: STEADY_BUDGET_BYTES,
    PEAK_BUDGET_BYTES: PEAK_BUDGET_BYTES,
    FAMILY_BUDGET_BYTES: FAMILY_BUDGET_BYTES,
    K_WINDOW_MS: K_WINDOW_MS,
    K_TO_OFFSET: K_TO_OFFSET,
    RMS_WINDOW_MS: RMS_WINDOW_MS,
    ZONE_PALETTE: ZONE_PALETTE,
    PALETTE_16: PALETTE_16
  });
  scope.KirvoMeterViewSource = '(' + kirvoMeterViewModule.toString() + ')(globalThis);';
})(typeof globalThis !== 'undefined' ? globalThis : this);
