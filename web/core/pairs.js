/*
 * KirvoPairs: the signed-PCM ground of the page's phase and fold measurements: the Lo/Ro downmix
 * matrix by channel role, validation of a multichannel PCM window, signed left/right pairs and
 * group means with peak, RMS and correlation, a sliding-window correlation with compensated sums,
 * and a one-entry memo that lets several cards share the analysis of a byte-identical window.
 *
 * Classic script without a document; sets `KirvoPairs` and publishes its own source text as
 * `KirvoPairsSource`. Every refusal throws a RangeError whose message starts "KirvoPairs: " and
 * happens before anything changes. Results are owned copies; their records and plain arrays are
 * frozen (the Float64Array sample copies are not).
 */
(function kirvoPairsModule(scope) {
  'use strict';

  var PREFIX = 'KirvoPairs: ';
  var SAFE_SAMPLE = 1e150;          // larger finite samples would overflow the sums
  var SAFE_ROLLING_SAMPLE = 1e6;
  var SAFE_COEFFICIENT = 64;
  var HALF = Math.fround(Math.SQRT1_2);
  var MAX_CHANNELS = 32;
  var MAX_LABEL_CHARS = 32;
  var MAX_LABEL_BYTES = 32;
  var MAX_FRAMES = 32768;
  var MAX_SOURCE_ID = 160;
  var MIN_RATE = 8000;
  var MAX_RATE = 192000;
  var FORBIDDEN_KEYS = ['__proto__', 'constructor', 'prototype'];
  var hasOwn = Object.prototype.hasOwnProperty;
  var toStringTag = Object.prototype.toString;
  var sqrt = Math.sqrt;
  var abs = Math.abs;

  function fail(message) {
    throw new RangeError(PREFIX + message);
  }

  function isObject(value) {
    return value !== null && typeof value === 'object' && !Array.isArray(value);
  }

  function checkKeys(value, what) {
    for (var i = 0; i < FORBIDDEN_KEYS.length; i++) {
      if (hasOwn.call(value, FORBIDDEN_KEYS[i])) fail(what + ' contains forbidden key "' + FORBIDDEN_KEYS[i] + '"');
    }
  }

  function isFloatArray(v) {
    var tag = toStringTag.call(v);
    return tag === '[object Float32Array]' || tag === '[object Float64Array]';
  }

  function isView(v) {
    return typeof ArrayBuffer !== 'undefined' && ArrayBuffer.isView(v);
  }

  function deepFreeze(value) {
    if (value && typeof value === 'object' && !isView(value) && !Object.isFrozen(value)) {
      Object.freeze(value);
      var keys = Object.keys(value);
      for (var i = 0; i < keys.length; i++) deepFreeze(value[keys[i]]);
    }
    return value;
  }

  /** UTF-8 length, or -1 for a lone surrogate. */
  function utf8Length(text) {
    var bytes = 0;
    for (var i = 0; i < text.length; i++) {
      var u = text.charCodeAt(i);
      if (u < 0x80) bytes += 1;
      else if (u < 0x800) bytes += 2;
      else if (u >= 0xD800 && u <= 0xDBFF) {
        var next = i + 1 < text.length ? text.charCodeAt(i + 1) : 0;
        if (next < 0xDC00 || next > 0xDFFF) return -1;
        bytes += 4;
        i += 1;
      } else if (u >= 0xDC00 && u <= 0xDFFF) return -1;
      else bytes += 3;
    }
    return bytes;
  }

  function sanitize(x) {
    return typeof x === 'number' && isFinite(x) ? x : 0;
  }

  // ---- Downmix matrix ---------------------------------------------------------------------------

  // role: [Lo, Ro]; 'lfe' marks the rows that only count with includeLFE.
  var ROLE_ROWS = Object.create(null);
  function rows(names, lo, ro) {
    names.split(' ').forEach(function (n) { ROLE_ROWS[n] = [lo, ro]; });
  }
  rows('L FL', 1, 0);
  rows('Lss Ls Lw', HALF, 0);
  rows('Lrs Ltf Ltm Ltr', 0.5, 0);
  rows('R FR', 0, 1);
  rows('Rss Rs Rw', 0, HALF);
  rows('Rrs Rtf Rtm Rtr', 0, 0.5);
  rows('C M mono', HALF, HALF);
  rows('LFE LFE1 LFE2', 'lfe', 'lfe');
  rows('Lt Rt', 0, 0);
  Object.freeze(ROLE_ROWS);

  function checkLabels(labels) {
    if (!Array.isArray(labels) || labels.length === 0) fail('labels required');
    if (labels.length > MAX_CHANNELS) fail('channel count out of bounds');
    var seen = Object.create(null);
    for (var i = 0; i < labels.length; i++) {
      var label = labels[i];
      if (typeof label !== 'string' || label.length < 1 || label.length > MAX_LABEL_CHARS) fail('label invalid');
      var bytes = utf8Length(label);
      if (bytes < 1 || bytes > MAX_LABEL_BYTES) fail('label invalid');
      if (seen[label]) fail('duplicate label');
      seen[label] = true;
    }
  }

  function checkMatrix(matrix, n) {
    if (!Array.isArray(matrix) || matrix.length !== 2) fail('matrix must be 2xN');
    for (var r = 0; r < 2; r++) {
      var row = matrix[r];
      if (!isFloatArray(row) || row.length !== n) fail('matrix must be Float32Array/Float64Array 2xN');
      for (var i = 0; i < n; i++) {
        if (!isFinite(row[i]) || abs(row[i]) > SAFE_COEFFICIENT) fail('matrix coefficient invalid');
      }
    }
  }

  /**
   * Lo/Ro coefficients per label.
   * @param {string[]} labels 1..32 distinct labels of 1..32 characters (at most 32 UTF-8 bytes)
   * @param {{includeLFE?: boolean, matrix?: Array<Float32Array|Float64Array>}} [options] `matrix`
   *   (two rows, one finite coefficient of magnitude <= 64 per label) replaces the role table
   * @returns {Float64Array[]} [Lo row, Ro row]
   */
  function makeDownmixMatrix(labels, options) {
    var o = options === undefined || options === null ? {} : options;
    if (!isObject(o)) fail('options invalid');
    checkKeys(o, 'options');
    checkLabels(labels);
    var n = labels.length;
    var lo = new Float64Array(n);
    var ro = new Float64Array(n);
    if (o.matrix !== undefined && o.matrix !== null) {
      checkMatrix(o.matrix, n);
      lo.set(o.matrix[0]);
      ro.set(o.matrix[1]);
      return Object.freeze([lo, ro]);
    }
    var lfe = o.includeLFE === true ? HALF : 0;
    for (var i = 0; i < n; i++) {
      var row = ROLE_ROWS[labels[i]];
      if (!row) fail('unknown role ' + labels[i]);
      lo[i] = row[0] === 'lfe' ? lfe : row[0];
      ro[i] = row[1] === 'lfe' ? lfe : row[1];
    }
    return Object.freeze([lo, ro]);
  }

  // ---- Window validation ------------------------------------------------------------------------

  function checkRate(rate) {
    if (typeof rate !== 'number' || !Number.isInteger(rate) || rate < MIN_RATE || rate > MAX_RATE) fail('sampleRate out of bounds');
  }

  function checkSourceId(id) {
    if (typeof id !== 'string' || id.length < 1 || id.length > MAX_SOURCE_ID) fail('sourceId invalid');
    var bytes = utf8Length(id);
    if (bytes < 1 || bytes > MAX_SOURCE_ID) fail('sourceId invalid');
  }

  function checkCount(value, what) {
    if (typeof value !== 'number' || !Number.isSafeInteger(value) || value < 0) fail(what + ' invalid');
  }

  var STREAM_KEYS = ['sourceId', 'generation', 'sampleStart'];

  /** The stream identity of a window: each field from the input, else the first channel that has it. */
  function streamField(input, channels, key) {
    if (input[key] !== undefined) return input[key];
    for (var i = 0; i < channels.length; i++) {
      if (isObject(channels[i]) && channels[i][key] !== undefined) return channels[i][key];
    }
    return undefined;
  }

  /** Counts non-finite samples; refuses finite ones beyond `limit`. */
  function countInvalid(samples, n, limit) {
    var invalid = 0;
    for (var i = 0; i < n; i++) {
      var x = samples[i];
      if (x !== x || x === Infinity || x === -Infinity) invalid += 1;
      else if (x > limit || x < -limit) fail('sample arithmetic overflow');
    }
    return invalid;
  }

  function checkMeta(sourceId, generation, sampleStart, frames) {
    if (sourceId !== undefined) checkSourceId(sourceId);
    if (generation !== undefined) checkCount(generation, 'generation');
    if (sampleStart !== undefined) {
      checkCount(sampleStart, 'sampleStart');
      if (!Number.isSafeInteger(sampleStart + frames)) fail('sample end out of bounds');
    }
  }

  /**
   * Validates a whole window before anything is computed.
   * @returns {{sampleRate, sourceId, generation, sampleStart, matrix, labels,
   *   channels: Array<{label, samples, frameCount, available, invalid}>, invalidSamples}}
   */
  function normalize(input) {
    if (!isObject(input)) fail('input invalid');
    checkKeys(input, 'input');
    var list = input.channels;
    if (!Array.isArray(list) || list.length === 0) fail('channels required');
    if (list.length > MAX_CHANNELS) fail('channel count out of bounds');
    checkRate(input.sampleRate);
    for (var k = 0; k < list.length; k++) {
      if (!isObject(list[k])) fail('channel invalid');
      checkKeys(list[k], 'channel');
    }
    var meta = {
      sourceId: streamField(input, list, 'sourceId'),
      generation: streamField(input, list, 'generation'),
      sampleStart: streamField(input, list, 'sampleStart')
    };
    var channels = [];
    var labels = [];
    var invalidTotal = 0;
    for (var c = 0; c < list.length; c++) {
      var ch = list[c];
      for (var m = 0; m < STREAM_KEYS.length; m++) {
        var key = STREAM_KEYS[m];
        if (ch[key] !== undefined && ch[key] !== meta[key]) fail('incoherent channel metadata');
      }
      if (!isFloatArray(ch.samples)) fail('samples must be Float32Array/Float64Array');
      var frames = ch.frameCount === undefined ? ch.samples.length : ch.frameCount;
      if (typeof frames !== 'number' || !Number.isInteger(frames) || frames < 0 || frames > MAX_FRAMES) fail('frameCount out of bounds');
      if (frames > ch.samples.length) fail('short samples');
      labels.push(ch.label);
      channels.push({ label: ch.label, samples: ch.samples, frameCount: frames, available: ch.available !== false, invalid: 0 });
    }
    checkLabels(labels);
    var maxFrames = 0;
    channels.forEach(function (ch) { if (ch.frameCount > maxFrames) maxFrames = ch.frameCount; });
    checkMeta(meta.sourceId, meta.generation, meta.sampleStart, maxFrames);
    var matrix = makeDownmixMatrix(labels, { includeLFE: input.includeLFE === true, matrix: input.matrix });
    channels.forEach(function (ch) {
      ch.invalid = countInvalid(ch.samples, ch.frameCount, SAFE_SAMPLE);
      invalidTotal += ch.invalid;
    });
    return {
      sampleRate: input.sampleRate, sourceId: meta.sourceId, generation: meta.generation, sampleStart: meta.sampleStart,
      matrix: matrix, labels: labels, channels: channels, invalidSamples: invalidTotal
    };
  }

  // ---- Statistics -------------------------------------------------------------------------------

  /** Peak, RMS and correlation of two equally long sequences; non-finite values count as 0. */
  function stats(x, y, n) {
    if (n === 0) return { rmsL: null, rmsR: null, peakL: null, peakR: null, correlation: null };
    var peakL = 0, peakR = 0, i;
    for (i = 0; i < n; i++) {
      var a = abs(sanitize(x[i])), b = abs(sanitize(y[i]));
      if (a > peakL) peakL = a;
      if (b > peakR) peakR = b;
    }
    // Scaling by the peak first keeps the squares finite for folds far above full scale.
    var sl = peakL > 0 ? 1 / peakL : 0, sr = peakR > 0 ? 1 / peakR : 0;
    var xx = 0, yy = 0, xy = 0;
    for (i = 0; i < n; i++) {
      var p = sanitize(x[i]) * sl, q = sanitize(y[i]) * sr;
      xx += p * p;
      yy += q * q;
      xy += p * q;
    }
    var correlation = null;
    if (peakL > 0 && peakR > 0 && xx > 0 && yy > 0) correlation = Math.max(-1, Math.min(1, xy / sqrt(xx * yy)));
    return { rmsL: sqrt(xx / n) * peakL, rmsR: sqrt(yy / n) * peakR, peakL: peakL, peakR: peakR, correlation: correlation };
  }

  function copyOf(samples, n) {
    var out = new Float64Array(n);
    for (var i = 0; i < n; i++) out[i] = sanitize(samples[i]);
    return out;
  }

  function withStats(record, left, right, n) {
    var s = stats(left, right, n);
    record.correlation = s.correlation;
    record.rmsL = s.rmsL;
    record.rmsR = s.rmsR;
    record.peakL = s.peakL;
    record.peakR = s.peakR;
    return record;
  }

  // ---- Pairs and groups -------------------------------------------------------------------------

  function firstAvailable(win, names) {
    for (var k = 0; k < names.length; k++) {
      for (var i = 0; i < win.channels.length; i++) {
        var ch = win.channels[i];
        if (ch.available && ch.label === names[k]) return i;
      }
    }
    return -1;
  }

  function declared(win, names) {
    return names.filter(function (n) { return win.labels.indexOf(n) >= 0; });
  }

  function pair(win, name, leftNames, rightNames) {
    var li = firstAvailable(win, leftNames);
    var ri = firstAvailable(win, rightNames);
    var l = li >= 0 ? win.channels[li] : null;
    var r = ri >= 0 ? win.channels[ri] : null;
    if (!l || !r || l.frameCount !== r.frameCount || l.frameCount === 0) {
      return { name: name, available: false, reason: 'missing-unavailable-or-empty' };
    }
    var n = l.frameCount;
    var left = copyOf(l.samples, n);
    var right = copyOf(r.samples, n);
    return withStats({
      name: name, available: true, left: left, right: right, leftIndex: li, rightIndex: ri,
      leftLabel: l.label, rightLabel: r.label, coefficients: [1, 1], frameCount: n,
      correlation: null, rmsL: null, rmsR: null, peakL: null, peakR: null,
      invalidSamples: l.invalid + r.invalid
    }, left, right, n);
  }

  function membersOf(win, names) {
    var out = [];
    win.channels.forEach(function (ch, i) { if (names.indexOf(ch.label) >= 0) out.push(i); });
    return out;
  }

  function meanOf(win, indices, n) {
    var out = new Float64Array(n);
    var w = 1 / indices.length;
    indices.forEach(function (i) {
      var s = win.channels[i].samples;
      for (var k = 0; k < n; k++) out[k] += sanitize(s[k]) * w;
    });
    return out;
  }

  /** Per-sample means of each side's members; a declared but unavailable member spoils the group. */
  function meanGroup(win, name, leftNames, rightNames) {
    var li = membersOf(win, leftNames);
    var ri = membersOf(win, rightNames);
    var unavailable = { name: name, available: false, reason: 'missing-unavailable-or-empty-window' };
    if (li.length === 0 || ri.length === 0) return unavailable;
    var n = win.channels[li[0]].frameCount;
    var all = li.concat(ri);
    var invalid = 0;
    for (var k = 0; k < all.length; k++) {
      var ch = win.channels[all[k]];
      if (!ch.available || ch.frameCount !== n) return unavailable;
      invalid += ch.invalid;
    }
    if (n === 0) return unavailable;
    var left = meanOf(win, li, n);
    var right = meanOf(win, ri, n);
    return withStats({
      name: name, available: true, left: left, right: right, frameCount: n,
      leftIndices: li, rightIndices: ri,
      leftCoefficients: li.map(function () { return 1 / li.length; }),
      rightCoefficients: ri.map(function () { return 1 / ri.length; }),
      correlation: null, rmsL: null, rmsR: null, peakL: null, peakR: null, invalidSamples: invalid
    }, left, right, n);
  }

  var BED_LEFT = ['L', 'FL', 'Ls', 'Lss', 'Lrs', 'Lw'];
  var BED_RIGHT = ['R', 'FR', 'Rs', 'Rss', 'Rrs', 'Rw'];
  var TOP_LEFT = ['Ltf', 'Ltm', 'Ltr'];
  var TOP_RIGHT = ['Rtf', 'Rtm', 'Rtr'];
  var BED_ALL = ['L', 'FL', 'R', 'FR', 'C', 'Ls', 'Rs', 'Lss', 'Rss', 'Lrs', 'Rrs', 'Lw', 'Rw'];
  var TOP_ALL = ['Ltf', 'Rtf', 'Ltm', 'Rtm', 'Ltr', 'Rtr'];

  function sideRearGroup(win) {
    var sides = declared(win, ['Lss', 'Rss']).length > 0 ? ['Lss', 'Rss'] : ['Ls', 'Rs'];
    return meanGroup(win, 'sideRear', sides, ['Lrs', 'Rrs']);
  }

  function centreLfePair(win) {
    var lfe = declared(win, ['LFE', 'LFE1']);
    return pair(win, 'centre/LFE', ['C'], lfe.slice(0, 1));
  }

  // ---- Downmix ----------------------------------------------------------------------------------

  /** The channels the fold needs and whether they form one complete window. */
  function downmixBasis(win) {
    var lo = win.matrix[0], ro = win.matrix[1];
    var required = [];
    for (var i = 0; i < lo.length; i++) if (lo[i] !== 0 || ro[i] !== 0) required.push(i);
    var n = required.length > 0 ? win.channels[required[0]].frameCount : 0;
    var available = n > 0;
    var invalid = 0;
    required.forEach(function (i) {
      var ch = win.channels[i];
      if (!ch.available || ch.frameCount !== n) available = false;
      invalid += ch.invalid;
    });
    return {
      name: 'downmix', available: available, frameCount: available ? n : 0,
      coefficients: [Array.from(lo), Array.from(ro)], invalidSamples: invalid, required: required
    };
  }

  function planOf(basis) {
    return {
      name: basis.name, available: basis.available, frameCount: basis.frameCount,
      coefficients: basis.coefficients, invalidSamples: basis.invalidSamples
    };
  }

  function downmixRecord(win) {
    var basis = downmixBasis(win);
    var record = planOf(basis);
    var n = basis.frameCount;
    record.left = new Float64Array(n);
    record.right = new Float64Array(n);
    if (!basis.available) {
      record.correlation = record.rmsL = record.rmsR = record.peakL = record.peakR = null;
      return record;
    }
    var lo = win.matrix[0], ro = win.matrix[1];
    basis.required.forEach(function (i) {
      var s = win.channels[i].samples, a = lo[i], b = ro[i];
      for (var k = 0; k < n; k++) {
        var x = sanitize(s[k]);
        record.left[k] += a * x;
        record.right[k] += b * x;
      }
    });
    return withStats(record, record.left, record.right, n);
  }

  // ---- Entry points -----------------------------------------------------------------------------

  /**
   * Downmix, groups and signed pairs of one validated window.
   * @returns {{sampleRate, channels: string[], invalidSamples, downmix, groups, pairs}}
   */
  function analyse(input) {
    var win = normalize(input);
    var groups = {
      side: meanGroup(win, 'side', ['Lss', 'Ls'], ['Rss', 'Rs']),
      rear: meanGroup(win, 'rear', ['Lrs', 'Ls'], ['Rrs', 'Rs']),
      bed: meanGroup(win, 'bed', BED_LEFT, BED_RIGHT),
      top: meanGroup(win, 'top', TOP_LEFT, TOP_RIGHT),
      sideRear: sideRearGroup(win),
      bedTop: meanGroup(win, 'bedTop', BED_ALL, TOP_ALL)
    };
    var downmix = downmixRecord(win);
    var pairs = {
      front: pair(win, 'front', ['L', 'FL'], ['R', 'FR']),
      rear: pair(win, 'rear', ['Lrs', 'Ls'], ['Rrs', 'Rs']),
      side: pair(win, 'side', ['Lss', 'Ls'], ['Rss', 'Rs']),
      centreLfe: centreLfePair(win),
      centre: pair(win, 'centre', ['C'], ['C']),
      lfe: pair(win, 'lfe', ['LFE', 'LFE1', 'LFE2'], ['LFE', 'LFE1', 'LFE2']),
      ltRt: pair(win, 'Lt/Rt', ['Lt'], ['Rt']),
      heights: groups.top,
      sideRear: groups.sideRear,
      bedTop: groups.bedTop,
      bed: groups.bed,
      downmix: downmix
    };
    return deepFreeze({
      sampleRate: win.sampleRate, channels: win.labels.slice(), invalidSamples: win.invalidSamples,
      downmix: downmix, groups: groups, pairs: pairs
    });
  }

  /** The downmix fields of `analyse` without folding the samples. */
  function downmixPlan(input) {
    return deepFreeze(planOf(downmixBasis(normalize(input))));
  }

  /** {front, side, rear, heights}, each {available, correlation}, as `analyse` gives them. */
  function pairCorrelations(input) {
    var win = normalize(input);
    function brief(record) {
      return { available: record.available, correlation: record.available ? record.correlation : null };
    }
    return deepFreeze({
      front: brief(pair(win, 'front', ['L', 'FL'], ['R', 'FR'])),
      side: brief(pair(win, 'side', ['Lss', 'Ls'], ['Rss', 'Rs'])),
      rear: brief(pair(win, 'rear', ['Lrs', 'Ls'], ['Rrs', 'Rs'])),
      heights: brief(meanGroup(win, 'top', TOP_LEFT, TOP_RIGHT))
    });
  }

  // ---- Rolling correlation ----------------------------------------------------------------------

  var NUM_SUMS = 5; // x², y², x·y, mid², side²

  /**
   * Correlation over the newest `seconds` of a signed pair, per sample, so chunk boundaries never
   * change the result. While either side's RMS is below `minDb` the last active value is kept
   * (reported as frozen). Sums are only ever added to, never subtracted: a window is a queue of
   * two stacks (incoming sums; suffix sums of the older frames), so a loud window that turns quiet
   * leaves no residue. Each sum is Neumaier-compensated.
   * @param {{seconds?: number, minDb?: number}} [options] seconds 0.05..1 (0.15), minDb −99..−30 (−80)
   */
  function RollingCorrelation(options) {
    var o = options === undefined || options === null ? {} : options;
    if (!isObject(o)) fail('options invalid');
    checkKeys(o, 'options');
    var seconds = o.seconds === undefined ? 0.15 : o.seconds;
    var minDb = o.minDb === undefined ? -80 : o.minDb;
    if (typeof seconds !== 'number' || !(seconds >= 0.05 && seconds <= 1)) fail('seconds out of bounds');
    if (typeof minDb !== 'number' || !(minDb >= -99 && minDb <= -30)) fail('minDb out of bounds');
    this.seconds = seconds;
    this.minDb = minDb;
    this.threshold = Math.pow(10, minDb / 20);
    this.sampleRate = 0;
    this.capacity = 0;
    this.ringL_ = new Float64Array(0);
    this.ringR_ = new Float64Array(0);
    this.suffix_ = new Float64Array(0);
    this.inSum_ = new Float64Array(NUM_SUMS);
    this.inComp_ = new Float64Array(NUM_SUMS);
    this.values_ = new Float64Array(NUM_SUMS);
    this.clear();
  }

  /** Sizes the window for `fs` Hz (integer 8000..192000) and clears it. */
  RollingCorrelation.prototype.configure = function configure(fs) {
    checkRate(fs);
    this.sampleRate = fs;
    this.capacity = Math.max(1, Math.floor(fs * this.seconds));
    this.ringL_ = new Float64Array(this.capacity);
    this.ringR_ = new Float64Array(this.capacity);
    this.suffix_ = new Float64Array(this.capacity * NUM_SUMS);
    this.clear();
  };

  /** Empties the window and forgets the stream and the last value. */
  RollingCorrelation.prototype.clear = function clear() {
    this.clearWindow_();
    this.stream_ = null;
  };

  RollingCorrelation.prototype.clearWindow_ = function clearWindow() {
    this.head_ = 0;
    this.count_ = 0;
    this.outRemaining_ = 0;
    this.inSum_.fill(0);
    this.inComp_.fill(0);
    this.correlation_ = null;
    this.active_ = false;
    this.rmsL_ = 0;
    this.rmsR_ = 0;
  };

  /** Turns the whole window into suffix sums, newest to oldest; the incoming stack starts empty. */
  RollingCorrelation.prototype.flip_ = function flip() {
    var cap = this.capacity, suffix = this.suffix_, ringL = this.ringL_, ringR = this.ringR_;
    var v = this.values_;
    var sum0 = 0, sum1 = 0, sum2 = 0, sum3 = 0, sum4 = 0, c0 = 0, c1 = 0, c2 = 0, c3 = 0, c4 = 0, t;
    for (var k = this.count_ - 1; k >= 0; k--) {
      var slot = (this.head_ + k) % cap;
      frameValues(ringL[slot], ringR[slot], v);
      t = sum0 + v[0]; c0 += abs(sum0) >= abs(v[0]) ? (sum0 - t) + v[0] : (v[0] - t) + sum0; sum0 = t;
      t = sum1 + v[1]; c1 += abs(sum1) >= abs(v[1]) ? (sum1 - t) + v[1] : (v[1] - t) + sum1; sum1 = t;
      t = sum2 + v[2]; c2 += abs(sum2) >= abs(v[2]) ? (sum2 - t) + v[2] : (v[2] - t) + sum2; sum2 = t;
      t = sum3 + v[3]; c3 += abs(sum3) >= abs(v[3]) ? (sum3 - t) + v[3] : (v[3] - t) + sum3; sum3 = t;
      t = sum4 + v[4]; c4 += abs(sum4) >= abs(v[4]) ? (sum4 - t) + v[4] : (v[4] - t) + sum4; sum4 = t;
      var at = slot * NUM_SUMS;
      suffix[at] = sum0 + c0;
      suffix[at + 1] = sum1 + c1;
      suffix[at + 2] = sum2 + c2;
      suffix[at + 3] = sum3 + c3;
      suffix[at + 4] = sum4 + c4;
    }
    this.outRemaining_ = this.count_;
    this.inSum_.fill(0);
    this.inComp_.fill(0);
  };

  function frameValues(x, y, out) {
    var mid = (x + y) / 2, side = (x - y) / 2;
    out[0] = x * x;
    out[1] = y * y;
    out[2] = x * y;
    out[3] = mid * mid;
    out[4] = side * side;
  }

  RollingCorrelation.prototype.push_ = function push(x, y) {
    var cap = this.capacity;
    if (this.count_ === cap) {
      if (this.outRemaining_ === 0) this.flip_();
      this.head_ = (this.head_ + 1) % cap;
      this.count_ -= 1;
      this.outRemaining_ -= 1;
    }
    var slot = (this.head_ + this.count_) % cap;
    this.ringL_[slot] = x;
    this.ringR_[slot] = y;
    this.count_ += 1;
    var v = this.values_, sum = this.inSum_, comp = this.inComp_;
    frameValues(x, y, v);
    for (var j = 0; j < NUM_SUMS; j++) {
      var s = sum[j], t = s + v[j];
      comp[j] += abs(s) >= abs(v[j]) ? (s - t) + v[j] : (v[j] - t) + s;
      sum[j] = t;
    }
  };

  /** Sum j over the window: the older frames' suffix plus the incoming stack. */
  RollingCorrelation.prototype.sum_ = function sum(j) {
    var out = this.outRemaining_ > 0 ? this.suffix_[this.head_ * NUM_SUMS + j] : 0;
    return out + (this.inSum_[j] + this.inComp_[j]);
  };

  RollingCorrelation.prototype.update_ = function update() {
    var n = this.count_;
    // Every sum covers exactly the frames in the window, so a side whose samples there are all
    // zero has an energy of exactly 0.
    var xx = Math.max(0, this.sum_(0));
    var yy = Math.max(0, this.sum_(1));
    this.rmsL_ = n > 0 ? sqrt(xx / n) : 0;
    this.rmsR_ = n > 0 ? sqrt(yy / n) : 0;
    this.active_ = n > 0 && this.rmsL_ >= this.threshold && this.rmsR_ >= this.threshold;
    if (this.active_) this.correlation_ = Math.max(-1, Math.min(1, this.sum_(2) / sqrt(xx * yy)));
  };

  RollingCorrelation.prototype.report_ = function report(gap, invalid) {
    var n = this.count_;
    var available = this.correlation_ !== null;
    return deepFreeze({
      available: available,
      frozen: available && !this.active_,
      correlation: this.correlation_,
      count: n,
      rmsL: this.rmsL_,
      rmsR: this.rmsR_,
      midPower: n > 0 ? Math.max(0, this.sum_(3)) / n : 0,
      sidePower: n > 0 ? Math.max(0, this.sum_(4)) / n : 0,
      sampleStart: this.stream_ ? this.stream_.end - n : null,
      gap: gap,
      invalidSamples: invalid
    });
  };

  /**
   * Adds a chunk of a signed pair. `meta`: {sampleRate (defaults to the configured rate),
   * sourceId, generation, sampleStart (defaults to the previous end)}. The same stream (rate,
   * source id, generation) starting before its previous end throws and changes nothing; another
   * stream or a start past the end clears the window first (`gap` true).
   * @returns {{available, frozen, correlation, count, rmsL, rmsR, midPower, sidePower,
   *   sampleStart, gap, invalidSamples}}
   */
  RollingCorrelation.prototype.process = function process(left, right, meta) {
    if (!isFloatArray(left)) fail('left must be Float32Array/Float64Array');
    if (!isFloatArray(right)) fail('right must be Float32Array/Float64Array');
    if (left.length !== right.length) fail('pair length mismatch');
    var n = left.length;
    if (n > MAX_FRAMES) fail('frameCount out of bounds');
    var m = meta === undefined || meta === null ? {} : meta;
    if (!isObject(m)) fail('meta invalid');
    checkKeys(m, 'meta');
    var rate = m.sampleRate === undefined ? this.sampleRate : m.sampleRate;
    checkRate(rate);
    var prev = this.stream_;
    var sourceId = m.sourceId === undefined ? null : m.sourceId;
    var generation = m.generation === undefined ? 0 : m.generation;
    checkMeta(m.sourceId, m.generation, m.sampleStart, n);
    var invalid = countInvalid(left, n, SAFE_ROLLING_SAMPLE) + countInvalid(right, n, SAFE_ROLLING_SAMPLE);
    var same = prev !== null && prev.rate === rate && prev.sourceId === sourceId && prev.generation === generation;
    var start = m.sampleStart === undefined ? (same ? prev.end : 0) : m.sampleStart;
    if (n === 0) return this.report_(false, 0);
    if (same && start < prev.end) fail('repeated or overlapping sample range');
    var gap = false;
    if (rate !== this.sampleRate) {
      this.configure(rate);
      gap = prev !== null;
    } else if (prev !== null && (!same || start !== prev.end)) {
      this.clearWindow_();
      gap = true;
    }
    for (var i = 0; i < n; i++) {
      this.push_(sanitize(left[i]), sanitize(right[i]));
      this.update_();
    }
    this.stream_ = { rate: rate, sourceId: sourceId, generation: generation, end: start + n };
    return this.report_(gap, invalid);
  };

  // ---- Shared analysis memo ---------------------------------------------------------------------

  var MEMO_INPUT_KEYS = ['channels', 'sourceId', 'generation', 'sampleStart', 'sampleRate', 'includeLFE'];
  var MEMO_CHANNEL_KEYS = ['label', 'samples', 'frameCount', 'available'];

  function onlyKeys(value, allowed) {
    return isObject(value) && Object.keys(value).every(function (k) { return allowed.indexOf(k) >= 0; });
  }

  /** The memo key of a plain window of aligned Float32 samples, or null when it cannot be kept. */
  function memoSignature(input) {
    if (typeof structuredClone !== 'function' || !onlyKeys(input, MEMO_INPUT_KEYS) || !Array.isArray(input.channels)) return null;
    var rows = [];
    for (var i = 0; i < input.channels.length; i++) {
      var ch = input.channels[i];
      if (!onlyKeys(ch, MEMO_CHANNEL_KEYS) || toStringTag.call(ch.samples) !== '[object Float32Array]') return null;
      if (ch.samples.byteOffset % 4 !== 0) return null;
      rows.push([ch.label, ch.available === undefined ? 'u' : ch.available,
        ch.frameCount === undefined ? 'u' : ch.frameCount, ch.samples.length]);
    }
    try {
      return JSON.stringify([input.sourceId, input.generation, input.sampleStart, input.sampleRate, input.includeLFE, rows]);
    } catch (err) {
      return null; // a value JSON cannot hold; analyse refuses it
    }
  }

  function sampleWords(input) {
    return input.channels.map(function (ch) {
      return new Uint32Array(ch.samples.buffer, ch.samples.byteOffset, ch.samples.length);
    });
  }

  function sameWords(a, b) {
    for (var c = 0; c < a.length; c++) {
      var x = a[c], y = b[c];
      if (x.length !== y.length) return false;
      for (var i = 0; i < x.length; i++) if (x[i] !== y[i]) return false;
    }
    return true;
  }

  /**
   * One remembered analysis: a byte-identical window answers with a fresh clone of the stored
   * result (never the stored object); any other input replaces or, when it cannot be kept, drops it.
   * @returns {{analyse: Function, clear: Function, stats: Function}}
   */
  function createAnalyseMemo() {
    var entry = null;
    var hits = 0, misses = 0, bypass = 0;
    function memoAnalyse(input) {
      var signature = memoSignature(input);
      if (signature === null) {
        entry = null;
        bypass += 1;
        return analyse(input);
      }
      var words = sampleWords(input);
      if (entry !== null && entry.signature === signature && sameWords(entry.words, words)) {
        hits += 1;
        return deepFreeze(structuredClone(entry.result));
      }
      entry = null;
      var result = analyse(input);
      misses += 1;
      entry = {
        signature: signature,
        words: words.map(function (w) { return new Uint32Array(w); }),
        result: structuredClone(result)
      };
      return result;
    }
    return Object.freeze({
      analyse: memoAnalyse,
      clear: function clear() { entry = null; },
      stats: function stats() { return Object.freeze({ hits: hits, misses: misses, bypass: bypass }); }
    });
  }

  var sharedMemo = createAnalyseMemo();
  /** The page-wide memo: call it like `analyse`; it also carries `analyse`, `clear` and `stats`. */
  function sharedAnalyse(input) {
    return sharedMemo.analyse(input);
  }
  sharedAnalyse.analyse = sharedMemo.analyse;
  sharedAnalyse.clear = sharedMemo.clear;
  sharedAnalyse.stats = sharedMemo.stats;
  Object.freeze(sharedAnalyse);

  scope.KirvoPairs = Object.freeze({
    HALF: HALF,
    SAFE_SAMPLE: SAFE_SAMPLE,
    SAFE_COEFFICIENT: SAFE_COEFFICIENT,
    makeDownmixMatrix: makeDownmixMatrix,
    analyse: analyse,
    downmixPlan: downmixPlan,
    pairCorrelations: pairCorrelations,
    RollingCorrelation: RollingCorrelation,
    sanitize: sanitize,
    createAnalyseMemo: createAnalyseMemo,
    sharedAnalyse: sharedAnalyse
  });
  scope.KirvoPairsSource = '(' + kirvoPairsModule.toString() + ')(globalThis);';
})(typeof globalThis !== 'undefined' ? globalThis : this);
