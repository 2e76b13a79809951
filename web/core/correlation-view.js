/*
 * KirvoCorrelationView: per-card state of the correlation card. Six comparison groups of a
 * multichannel layout (front, sides, rears, side versus rear, heights, bed versus top), each
 * integrated by its own `KirvoPairs.RollingCorrelation` over raw PCM provider packets.
 *
 * The whole packet is validated before anything changes; a layout or availability change resets
 * the windows, an overlap ingests only the new tail, and a gap is never filled: the windows
 * restart. Packet refusals are returned as `{ ok: false, reason }`; settings errors are RangeErrors
 * prefixed "KirvoCorrelationView: " and named after the key.
 *
 * Classic script; needs core/pairs.js first. Sets `KirvoCorrelationView`.
 */
(function kirvoCorrelationViewModule(scope) {
  'use strict';

  var PREFIX = 'KirvoCorrelationView: ';
  var Pairs = scope.KirvoPairs;
  if (!Pairs || typeof Pairs.RollingCorrelation !== 'function') throw new Error(PREFIX + 'KirvoPairs required');

  var MAX_SOURCE_BYTES = 160;
  var MAX_LABEL_BYTES = 32;
  var MAX_CHANNELS = 32;
  var MAX_FRAMES = 32768;
  var RATE_MIN = 8000;
  var RATE_MAX = 192000;
  var MAX_SAMPLE = 1e6;
  var STATS_RATE = 192000;
  var SUMS_PER_FRAME = 7; // two ring values and five suffix sums, 8 bytes each
  var GROUP_NAMES = Object.freeze(['front', 'sides', 'rears', 'sideRear', 'heights', 'bedTop']);
  var ORIENTATIONS = ['horizontal', 'vertical', 'auto'];
  var BAR_SIZES = ['slim', 'regular', 'bold'];
  var BED = ['L', 'FL', 'R', 'FR', 'C', 'Ls', 'Rs', 'Lss', 'Rss', 'Lrs', 'Rrs', 'Lw', 'Rw'];
  var TOP = ['Ltf', 'Rtf', 'Ltm', 'Rtm', 'Ltr', 'Rtr'];

  function fail(message) {
    throw new RangeError(message);
  }
  function isObject(v) {
    return v !== null && typeof v === 'object' && !Array.isArray(v);
  }
  function isCount(v, min) {
    return typeof v === 'number' && Number.isSafeInteger(v) && v >= min;
  }
  function utf8Length(text) {
    var n = 0;
    for (var i = 0; i < text.length; i++) {
      var c = text.charCodeAt(i);
      if (c < 0x80) n += 1;
      else if (c < 0x800) n += 2;
      else if (c >= 0xd800 && c <= 0xdbff && i + 1 < text.length) { n += 4; i += 1; } else n += 3;
    }
    return n;
  }

  function defaultSettings() {
    var s = Object.create(null);
    s.integrationSeconds = 0.15;
    s.minLevelDb = -80;
    s.orientation = 'auto';
    s.barSize = 'regular';
    s.msTriangle = true;
    return Object.freeze(s);
  }

  /** Merges a patch onto `base` (the defaults when omitted); throws a RangeError naming the key. */
  function validateSettings(patch, base) {
    if (!isObject(patch)) throw new RangeError(PREFIX + 'settings must be an object');
    var next = Object.assign(Object.create(null), base || defaultSettings());
    Object.keys(patch).forEach(function (k) {
      var v = patch[k];
      var ok;
      if (k === 'integrationSeconds') ok = typeof v === 'number' && v >= 0.05 && v <= 1;
      else if (k === 'minLevelDb') ok = typeof v === 'number' && v >= -99 && v <= -30;
      else if (k === 'orientation') ok = ORIENTATIONS.indexOf(v) >= 0;
      else if (k === 'barSize') ok = BAR_SIZES.indexOf(v) >= 0;
      else if (k === 'msTriangle') ok = typeof v === 'boolean';
      else throw new RangeError(PREFIX + 'unknown setting key ' + k);
      if (!ok) throw new RangeError(PREFIX + k + (typeof v === 'string' ? ' unknown' : ' out of bounds'));
      next[k] = v;
    });
    return Object.freeze(next);
  }

  /** Throws a RangeError whose message is the refusal reason; returns nothing for a good packet. */
  function validatePacket(p) {
    if (!isObject(p)) fail('packet required');
    if (p.ok !== true || p.ready !== true) fail('packet-not-ready');
    if (typeof p.sourceId !== 'string' || p.sourceId.length === 0) fail('sourceId invalid');
    if (utf8Length(p.sourceId) > MAX_SOURCE_BYTES) fail('sourceId too long');
    if (typeof p.sampleRate !== 'number' || !Number.isInteger(p.sampleRate) || p.sampleRate < RATE_MIN || p.sampleRate > RATE_MAX) fail('sampleRate out of bounds');
    if (!isCount(p.channels, 1) || p.channels > MAX_CHANNELS) fail('channels out of bounds');
    if (!Array.isArray(p.labels) || p.labels.length !== p.channels) fail('labels mismatch');
    var seen = Object.create(null);
    for (var i = 0; i < p.labels.length; i++) {
      var l = p.labels[i];
      if (typeof l !== 'string' || l.length === 0) fail('label[' + i + '] invalid');
      if (utf8Length(l) > MAX_LABEL_BYTES) fail('label[' + i + '] too long');
      if (seen[l]) fail('duplicate label');
      seen[l] = true;
    }
    if (!isCount(p.actualFrames, 1) || p.actualFrames > MAX_FRAMES) fail('actualFrames out of bounds');
    if (p.requestedFrames !== undefined) {
      if (!isCount(p.requestedFrames, 1) || p.requestedFrames > MAX_FRAMES) fail('requestedFrames out of bounds');
      if (p.requestedFrames < p.actualFrames) fail('requestedFrames<actualFrames');
    }
    if (!ArrayBuffer.isView(p.data) || Object.prototype.toString.call(p.data) !== '[object Float32Array]') fail('data required');
    if (p.data.length !== p.channels * p.actualFrames) fail('data length mismatch');
    var a = p.availability;
    if ((!Array.isArray(a) && !ArrayBuffer.isView(a)) || a.length !== p.channels) fail('availability required');
    for (i = 0; i < a.length; i++) {
      if (a[i] !== 0 && a[i] !== 1 && a[i] !== false && a[i] !== true) fail('availability entry');
    }
    if (!isCount(p.sampleStart, 0)) fail('sampleStart out of bounds');
    if (!isCount(p.sampleEnd, 0) || p.sampleEnd <= p.sampleStart) fail('sampleEnd out of bounds');
    if (p.sampleEnd - p.sampleStart !== p.actualFrames) fail('end-start mismatch');
    if (!isCount(p.generation, 0)) fail('generation out of bounds');
    if (!isCount(p.continuityEpoch, 0)) fail('continuityEpoch out of bounds');
    var n = p.actualFrames;
    for (var c = 0; c < p.channels; c++) {
      if (!isOn(a[c])) continue;
      for (var k = c * n, end = k + n; k < end; k++) {
        var x = p.data[k];
        if (!(x >= -MAX_SAMPLE && x <= MAX_SAMPLE)) fail('overflow');
      }
    }
  }
  function isOn(bit) {
    return bit === 1 || bit === true;
  }

  function identityOf(p) {
    var bits = '';
    for (var c = 0; c < p.channels; c++) bits += isOn(p.availability[c]) ? '1' : '0';
    return JSON.stringify([p.sourceId, p.generation, p.continuityEpoch, p.sampleRate, p.labels.length]
      .concat(Array.prototype.slice.call(p.labels), [bits]));
  }

  function group(name, left, right, reason) {
    return Object.freeze({ name: name, available: reason === null, reason: reason,
      left: Object.freeze(left), right: Object.freeze(right) });
  }
  function first(labels, names) {
    for (var i = 0; i < names.length; i++) if (labels.indexOf(names[i]) >= 0) return labels.indexOf(names[i]);
    return -1;
  }
  function present(labels, names) {
    var out = [];
    names.forEach(function (n) { var at = labels.indexOf(n); if (at >= 0) out.push(at); });
    return out;
  }
  function pairGroup(name, labels, availability, left, right) {
    var l = first(labels, left), r = first(labels, right);
    if (l < 0 && r < 0) return group(name, [], [], 'role-missing');
    if (l < 0 || r < 0) return group(name, [], [], 'mate-missing');
    if (!isOn(availability[l]) || !isOn(availability[r])) return group(name, [], [], 'signal-unavailable');
    return group(name, [l], [r], null);
  }
  function meanGroup(name, availability, left, right) {
    if (left.length === 0 || right.length === 0) return group(name, [], [], 'role-missing');
    var all = left.concat(right);
    for (var i = 0; i < all.length; i++) if (!isOn(availability[all[i]])) return group(name, [], [], 'signal-unavailable');
    return group(name, left, right, null);
  }

  /**
   * The six comparison groups of a layout in display order: `{ name, available, reason, left,
   * right }` with channel indices per side (a side of several members is their mean).
   */
  function buildGroups(labels, availability) {
    var ls = Array.prototype.slice.call(labels);
    var split = ls.indexOf('Lss') >= 0 || ls.indexOf('Rss') >= 0;
    return Object.freeze([
      pairGroup('front', ls, availability, ['L', 'FL'], ['R', 'FR']),
      pairGroup('sides', ls, availability, split ? ['Lss'] : ['Ls'], split ? ['Rss'] : ['Rs']),
      pairGroup('rears', ls, availability, ['Lrs'], ['Rrs']),
      meanGroup('sideRear', availability, present(ls, split ? ['Lss', 'Rss'] : ['Ls', 'Rs']), present(ls, ['Lrs', 'Rrs'])),
      meanGroup('heights', availability, present(ls, ['Ltf', 'Ltm', 'Ltr']), present(ls, ['Rtf', 'Rtm', 'Rtr'])),
      meanGroup('bedTop', availability, present(ls, BED), present(ls, TOP))
    ]);
  }

  /**
   * A correlation core. `append(packet)` → {ok, ingested} | {ok: true, reason: "duplicate-tail",
   * ingested: 0} | {ok: false, reason}; `configure(patch)` → settings; `snapshot()` → {ok, sourceId,
   * generation, continuityEpoch, sampleRate, sampleEnd, settings, groups} | {ok: false, reason};
   * `clear()`, `dispose()`, `stats()`, `state()`.
   * @returns {object} frozen core
   */
  function create() {
    var settings = defaultSettings();
    var disposed = false;
    var packet = null;        // { sourceId, generation, continuityEpoch, sampleRate, sampleEnd } of the last commit
    var identity = null;
    var groups = null;
    var windows = null;       // per group name: { rolling, report }
    var scratchL = new Float64Array(0), scratchR = new Float64Array(0);

    function alive() {
      if (disposed) throw new RangeError(PREFIX + 'disposed');
    }
    function dropWindows() {
      windows = Object.create(null);
    }
    dropWindows();

    /** Writes the per-sample mean of `members` over the tail into `out`. */
    function side(p, members, skip, n, out) {
      var frames = p.actualFrames, scale = 1 / members.length;
      for (var k = 0; k < n; k++) out[k] = 0;
      for (var m = 0; m < members.length; m++) {
        var at = members[m] * frames + skip;
        for (k = 0; k < n; k++) out[k] += p.data[at + k];
      }
      if (members.length > 1) for (k = 0; k < n; k++) out[k] *= scale;
    }

    function append(p) {
      alive();
      try {
        validatePacket(p);
      } catch (err) {
        return { ok: false, reason: err.message };
      }
      var id = identityOf(p);
      var skip = 0;
      var restart = id !== identity;
      if (!restart && p.sampleStart < packet.sampleEnd) {
        if (p.sampleEnd <= packet.sampleEnd) return { ok: true, reason: 'duplicate-tail', ingested: 0 };
        skip = packet.sampleEnd - p.sampleStart;
      } else if (!restart && p.sampleStart > packet.sampleEnd) {
        restart = true;
      }
      var n = p.actualFrames - skip;
      // Commit.
      if (restart) {
        for (var key in windows) windows[key].rolling.clear();
      }
      if (id !== identity) groups = buildGroups(p.labels, p.availability);
      identity = id;
      if (scratchL.length < n) {
        scratchL = new Float64Array(n);
        scratchR = new Float64Array(n);
      }
      var left = scratchL.subarray(0, n), right = scratchR.subarray(0, n);
      var meta = { sourceId: p.sourceId, generation: p.generation, sampleStart: p.sampleStart + skip, sampleRate: p.sampleRate };
      for (var g = 0; g < groups.length; g++) {
        var gr = groups[g];
        if (!gr.available) continue;
        var w = windows[gr.name];
        if (!w || w.rolling.seconds !== settings.integrationSeconds || w.rolling.minDb !== settings.minLevelDb) {
          w = windows[gr.name] = { rolling: new Pairs.RollingCorrelation({ seconds: settings.integrationSeconds, minDb: settings.minLevelDb }), report: null };
        }
        side(p, gr.left, skip, n, left);
        side(p, gr.right, skip, n, right);
        try {
          w.report = w.rolling.process(left, right, meta);
        } catch (err) {
          if (!(err instanceof RangeError) && !(err && err.name === 'RangeError')) throw err;
          // Overlap or overflow inside the window: the next packet resynchronises it.
          w.rolling.clear();
        }
      }
      packet = { sourceId: p.sourceId, generation: p.generation, continuityEpoch: p.continuityEpoch,
        sampleRate: p.sampleRate, sampleEnd: p.sampleEnd };
      return { ok: true, ingested: n };
    }

    function configure(patch) {
      alive();
      var next = validateSettings(patch, settings);
      if (next.integrationSeconds !== settings.integrationSeconds || next.minLevelDb !== settings.minLevelDb) dropWindows();
      settings = next;
      return settings;
    }

    function groupSnapshot(gr) {
      var w = gr.available ? windows[gr.name] : null;
      var r = w ? w.report : null;
      return Object.freeze({
        name: gr.name,
        available: gr.available,
        reason: gr.reason,
        correlation: r ? r.correlation : null,
        frozen: r ? r.frozen : false,
        count: r ? r.count : 0,
        midPower: r ? r.midPower : 0,
        sidePower: r ? r.sidePower : 0,
        rmsL: r ? r.rmsL : 0,
        rmsR: r ? r.rmsR : 0
      });
    }

    function snapshot() {
      if (disposed) return Object.freeze({ ok: false, reason: 'disposed' });
      if (packet === null) return Object.freeze({ ok: false, reason: 'no-packet' });
      return Object.freeze({
        ok: true,
        sourceId: packet.sourceId,
        generation: packet.generation,
        continuityEpoch: packet.continuityEpoch,
        sampleRate: packet.sampleRate,
        sampleEnd: packet.sampleEnd,
        settings: settings,
        groups: Object.freeze(groups.map(groupSnapshot))
      });
    }

    function clear() {
      alive();
      packet = null;
      identity = null;
      groups = null;
      settings = defaultSettings();
      dropWindows();
    }

    function dispose() {
      alive();
      clear();
      scratchL = scratchR = new Float64Array(0);
      disposed = true;
    }

    function stats() {
      alive();
      var out = Object.create(null);
      var instances = 0, total = 0, bytes = 0;
      GROUP_NAMES.forEach(function (name) {
        var w = windows[name];
        var rc = w ? w.rolling : null;
        var b = rc ? rc.ringL_.byteLength + rc.ringR_.byteLength + rc.suffix_.byteLength : 0;
        var count = w && w.report ? w.report.count : 0;
        if (rc) instances += 1;
        total += count;
        bytes += b;
        out[name] = Object.freeze({ count: count, correlation: w && w.report ? w.report.correlation : null,
          active: !!(w && w.report && w.report.available && !w.report.frozen), capacity: rc ? rc.capacity : 0, bytes: b });
      });
      out.summary = Object.freeze({
        rollingInstances: instances,
        totalCount: total,
        retainedBytes: bytes,
        capacityBytesAt192k: instances * Math.max(1, Math.floor(STATS_RATE * settings.integrationSeconds)) * SUMS_PER_FRAME * 8
      });
      return Object.freeze(out);
    }

    function state() {
      return Object.freeze({ identity: identity, sampleEnd: packet ? packet.sampleEnd : null, disposed: disposed,
        settings: settings });
    }

    return Object.freeze({ append: append, configure: configure, snapshot: snapshot, clear: clear,
      dispose: dispose, stats: stats, state: state });
  }

  scope.KirvoCorrelationView = Object.freeze({
    create: create,
    buildGroups: buildGroups,
    validatePacket: validatePacket,
    validateSettings: validateSettings,
    defaultSettings: defaultSettings,
    identityOf: identityOf,
    GROUP_NAMES: GROUP_NAMES
  });
  scope.KirvoCorrelationViewSource = '(' + kirvoCorrelationViewModule.toString() + ')(globalThis);';
})(typeof globalThis !== 'undefined' ? globalThis : this);
