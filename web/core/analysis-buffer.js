/*
 * KirvoAnalysisBuffer: the bounded store of the newest browser PCM (32768 frames per channel, up
 * to 32 channels) from which the analysis cards take frames for browser sources.
 *
 * Classic script for a window, the AudioWorklet global scope and plain script hosts; sets
 * `KirvoAnalysisBuffer` and publishes its own source text as `KirvoAnalysisBufferSource`.
 * Nothing here throws on the audio thread and nothing allocates after `configure`, except the
 * frame that `snapshot` hands out (it is transferred to the page).
 */
(function kirvoAnalysisBufferModule(scope) {
  'use strict';

  var CAPACITY = 32768;
  var MAX_CHANNELS = 32;
  var MAX_BLOCK_FRAMES = 1048576;
  var MIN_RATE = 8000;
  var MAX_RATE = 384000;
  var MAX_SOURCE_ID_BYTES = 256;
  var MAX_LABEL_BYTES = 64;
  var toStringTag = Object.prototype.toString;

  /** UTF-8 length of a string, or -1 when it holds a lone surrogate. */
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

  function textWithin(text, maxBytes) {
    if (typeof text !== 'string') return false;
    var n = utf8Length(text);
    return n >= 1 && n <= maxBytes;
  }

  /** @returns {boolean} n is a safe integer frame count 1..32768 */
  function validFrames(n) {
    return typeof n === 'number' && Number.isSafeInteger(n) && n >= 1 && n <= CAPACITY;
  }

  function isFloatArray(v) {
    var tag = toStringTag.call(v);
    return tag === '[object Float32Array]' || tag === '[object Float64Array]';
  }

  /** @constructor */
  function AnalysisBuffer() {
    this.generation = 0;
    this.continuityEpoch = 0;
    this.rings = [];
    this.clear();
  }

  /** Hides all PCM; generation and continuity epoch keep their values (they only grow). */
  AnalysisBuffer.prototype.clear = function clear() {
    this.valid = false;
    this.sourceId = '';
    this.sampleRate = 0;
    this.channelCount = 0;
    this.labels = [];
    this.availability = new Uint8Array(0);
    this.rings = [];
    this.sampleEnd = 0;
    this.retained = 0;
    this.head = 0;
    this.totalDroppedFrames = 0;
    this.invalidSamples = 0;
  };

  /**
   * @param {{sourceId: string, channelCount: number, sampleRate: number, labels: string[],
   *          generation?: number}} config (`channels` is accepted for `channelCount`)
   * @returns {boolean} false (and a cleared buffer) for an invalid configuration
   */
  AnalysisBuffer.prototype.configure = function configure(config) {
    var previousGeneration = this.generation;
    this.clear();
    if (!config || typeof config !== 'object') return false;
    var count = config.channelCount !== undefined ? config.channelCount : config.channels;
    if (!textWithin(config.sourceId, MAX_SOURCE_ID_BYTES)) return false;
    if (!Number.isSafeInteger(count) || count < 1 || count > MAX_CHANNELS) return false;
    var rate = config.sampleRate;
    if (typeof rate !== 'number' || !(rate >= MIN_RATE && rate <= MAX_RATE)) return false;
    var labels = config.labels;
    if (!Array.isArray(labels) || labels.length !== count) return false;
    for (var i = 0; i < count; i++) if (!textWithin(labels[i], MAX_LABEL_BYTES)) return false;
    var generation = previousGeneration + 1;
    if (config.generation !== undefined && config.generation !== null) {
      if (!Number.isSafeInteger(config.generation) || config.generation <= previousGeneration) return false;
      generation = config.generation;
    }
    this.generation = generation;
    this.continuityEpoch += 1;
    this.valid = true;
    this.sourceId = config.sourceId;
    this.sampleRate = rate;
    this.channelCount = count;
    this.labels = labels.slice();
    this.availability = new Uint8Array(count);
    for (var c = 0; c < count; c++) this.rings.push(new Float32Array(CAPACITY));
    return true;
  };

  /** A discontinuity of n frames: they are counted as dropped and the window empties. */
  AnalysisBuffer.prototype.gap = function gap(n) {
    if (!this.valid) return;
    if (!Number.isSafeInteger(n) || n < 0 ||
        !Number.isSafeInteger(this.sampleEnd + n) || !Number.isSafeInteger(this.totalDroppedFrames + n)) {
      this.clear();
      return;
    }
    this.sampleEnd += n;
    this.totalDroppedFrames += n;
    this.retained = 0;
    this.head = 0;
    this.continuityEpoch += 1;
  };

  /**
   * Appends one block; a present channel must be a float array of exactly `frames` values and a
   * missing one (null or undefined) is unavailable. A malformed block is counted as a gap.
   * @param {ArrayLike<Float32Array|Float64Array|null>} channels
   * @param {number} frames
   * @returns {boolean} true when the block was stored
   */
  AnalysisBuffer.prototype.append = function append(channels, frames) {
    if (!this.valid) return false;
    if (typeof frames !== 'number' || !(frames > 0)) {
      this.gap(Number.isSafeInteger(frames) ? 0 : frames);   // NaN or a non-number clears
      return false;
    }
    if (!Number.isSafeInteger(frames) || frames > MAX_BLOCK_FRAMES || !channels ||
        typeof channels.length !== 'number' || channels.length > this.channelCount) {
      this.gap(frames);
      return false;
    }
    var count = this.channelCount;
    var changed = false;
    for (var c = 0; c < count; c++) {
      var src = c < channels.length ? channels[c] : null;
      var present = src !== null && src !== undefined;
      if (present && (!isFloatArray(src) || src.length !== frames)) {
        this.gap(frames);
        return false;
      }
      if ((present ? 1 : 0) !== this.availability[c]) changed = true;
    }
    if (!Number.isSafeInteger(this.sampleEnd + frames)) {
      this.clear();
      return false;
    }
    if (changed) {
      // Which channels carry audio changed: what is retained no longer lines up.
      for (var k = 0; k < count; k++) {
        var s = k < channels.length ? channels[k] : null;
        this.availability[k] = s !== null && s !== undefined ? 1 : 0;
        this.rings[k].fill(0);
      }
      this.retained = 0;
      this.head = 0;
      this.continuityEpoch += 1;
    }
    // An oversize block streams through the ring: only its newest CAPACITY frames stay.
    var skip = frames > CAPACITY ? frames - CAPACITY : 0;
    var keep = frames - skip;
    var invalid = 0;
    for (var ch = 0; ch < count; ch++) {
      var data = ch < channels.length ? channels[ch] : null;
      if (data === null || data === undefined) continue;
      var ring = this.rings[ch];
      for (var i = 0; i < skip; i++) {
        var d = data[i];
        if (d - d !== 0) invalid += 1;
      }
      var at = this.head;
      for (var j = skip; j < frames; j++) {
        var x = data[j];
        if (x - x !== 0) {           // NaN or an infinity
          invalid += 1;
          x = 0;
        }
        ring[at] = x;
        at += 1;
        if (at === CAPACITY) at = 0;
      }
    }
    this.invalidSamples += invalid;
    this.head = (this.head + keep) % CAPACITY;
    this.retained = Math.min(CAPACITY, this.retained + keep);
    this.sampleEnd += frames;
    return true;
  };

  /**
   * The newest frames, planar float32 (channel c at c * actualFrames); unavailable channels are
   * zero. Null unless the buffer is valid and requestedFrames is a valid count.
   */
  AnalysisBuffer.prototype.snapshot = function snapshot(requestedFrames) {
    if (!this.valid || !validFrames(requestedFrames)) return null;
    var count = this.channelCount;
    var actual = Math.min(requestedFrames, this.retained);
    var data = new Float32Array(count * actual);
    var availability = new Uint8Array(count);
    var ready = actual === requestedFrames;
    var start = (this.head - actual + CAPACITY) % CAPACITY;
    for (var c = 0; c < count; c++) {
      availability[c] = this.availability[c];
      if (!availability[c]) { ready = false; continue; }
      var ring = this.rings[c];
      var first = Math.min(actual, CAPACITY - start);
      data.set(ring.subarray(start, start + first), c * actual);
      if (first < actual) data.set(ring.subarray(0, actual - first), c * actual + first);
    }
    return {
      ok: true,
      sourceId: this.sourceId,
      generation: this.generation,
      sampleRate: this.sampleRate,
      channels: count,
      labels: this.labels.slice(),
      availability: availability,
      sampleStart: this.sampleEnd - actual,
      sampleEnd: this.sampleEnd,
      continuityEpoch: this.continuityEpoch,
      totalDroppedFrames: this.totalDroppedFrames,
      invalidSamples: this.invalidSamples,
      actualFrames: actual,
      requestedFrames: requestedFrames,
      ready: ready,
      data: data
    };
  };

  scope.KirvoAnalysisBuffer = {
    AnalysisBuffer: AnalysisBuffer,
    CAPACITY: CAPACITY,
    MAX_CHANNELS: MAX_CHANNELS,
    MAX_BLOCK_FRAMES: MAX_BLOCK_FRAMES,
    validFrames: validFrames
  };
  scope.KirvoAnalysisBufferSource = '(' + kirvoAnalysisBufferModule.toString() + ')(globalThis);';
})(typeof globalThis !== 'undefined' ? globalThis : this);
