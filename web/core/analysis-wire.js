/*
 * KirvoAnalysisWire: the page's reader of the "KRAV" analysis packet, the PCM window that the
 * application's feed, the plug-in's resources and the room's network reads serve.
 *
 * Layout (little-endian, packed): a 67-byte header
 *   0 magic "KRAV" | 4 u16 version (1 float32, 2 signed 24-bit) | 6 u16 headerLength (67)
 *   8 u32 totalLength | 12 u16 channels | 14 i32 requestedFrames | 18 i32 actualFrames
 *   22 f64 sampleRate | 30 u32 generation | 34 i64 sampleStart | 42 i64 sampleEnd
 *   50 u32 continuityEpoch | 54 i64 totalDroppedFrames | 62 u8 ready | 63 u32 labelsLength
 * then per channel a length byte (1..32) and that many UTF-8 bytes of a unique label, one
 * availability byte (0 or 1) per channel, and the samples, planar, nothing after them.
 *
 * Classic script without a document; sets `KirvoAnalysisWire` on the global object and exports it
 * through `module.exports` where that exists. The decoders never throw: a refusal answers a frozen
 * `{ ok: false, reason }` with one of the reason words below, and nothing is allocated before the
 * input passed its type and size checks. A decoded packet is a frozen record whose `labels` array
 * is frozen; `availability` (Uint8Array) and `data` (Float32Array, channel after channel, oldest
 * frame first) are fresh arrays owned by the caller.
 */
(function kirvoAnalysisWireModule(scope) {
  'use strict';

  var HEADER = 67;
  var MAGIC = 0x5641524b; // "KRAV" read as a little-endian 32-bit word
  var MAX_CH = 32;
  var MAX_FRAMES = 32768;
  var MIN_RATE = 8000;
  var MAX_RATE = 192000;
  var MAX_LABEL = 32;
  var MAX_PRODUCT = MAX_CH * MAX_FRAMES;
  var MAX_WIRE_BYTES = 8 * 1024 * 1024;
  var PACKED24_SCALE = 8388608;

  var OFF = Object.freeze({
    version: 4, headerLength: 6, totalLength: 8, channels: 12, requestedFrames: 14,
    actualFrames: 18, sampleRate: 22, generation: 30, sampleStart: 34, sampleEnd: 42,
    continuityEpoch: 50, totalDroppedFrames: 54, ready: 62, labelsLength: 63
  });

  var REASONS = [
    'tooLarge', 'short', 'type', 'magic', 'version', 'headerLength', 'totalLength', 'channelsBounds',
    'requestedBounds', 'actualBounds', 'sampleRateBounds', 'int64unsupported', 'metaNegative',
    'metaOverflow', 'continuityEpoch', 'readyValue', 'readyInconsistent', 'sampleEndShape',
    'labelsLengthShape', 'labelLenBounds', 'labelDuplicate', 'labelUtf8', 'availabilityShape',
    'availabilityValue', 'productBounds', 'sampleTruncated', 'sampleNonFinite'
  ];
  // One frozen refusal per reason, built once, so refusing allocates nothing.
  var REFUSAL = Object.create(null);
  REASONS.forEach(function (word) { REFUSAL[word] = Object.freeze({ ok: false, reason: word }); });

  // Realm-independent type probes: a page, a worker and a test sandbox each have their own
  // constructors, so instanceof would refuse a perfectly good buffer from another realm.
  var typedArrayTag = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(Uint8Array.prototype), Symbol.toStringTag).get;
  var arrayBufferLength = Object.getOwnPropertyDescriptor(ArrayBuffer.prototype, 'byteLength').get;
  var littleEndianHost = new Uint8Array(new Uint16Array([1]).buffer)[0] === 1;

  var utf8Decoder = null;
  try {
    if (typeof scope.TextDecoder === 'function') utf8Decoder = new scope.TextDecoder('utf-8', { fatal: true });
  } catch (err) {
    utf8Decoder = null;
  }

  /** Byte length of an ArrayBuffer or Uint8Array; -1 for anything else. Allocates nothing. */
  function inputLength(input) {
    if (input === null || input === undefined) return -1;
    if (ArrayBuffer.isView(input)) return typedArrayTag.call(input) === 'Uint8Array' ? input.byteLength : -1;
    try {
      return arrayBufferLength.call(input);
    } catch (err) {
      return -1;
    }
  }

  /** A 64-bit field as a number, or NaN when it is beyond the safe integers. */
  function readInt64(view, at) {
    var big = view.getBigInt64(at, true);
    var limit = BigInt(Number.MAX_SAFE_INTEGER);
    if (big > limit || big < -limit) return NaN;
    return Number(big);
  }

  /** Strict UTF-8 text of bytes[from, from + length) with a leading byte-order mark dropped; null when invalid. */
  function decodeLabel(bytes, from, length) {
    var text;
    if (utf8Decoder) {
      try {
        text = utf8Decoder.decode(bytes.subarray(from, from + length));
      } catch (err) {
        return null;
      }
      return text; // the fatal decoder already drops a leading byte-order mark
    }
    // Script engines without TextDecoder: URI decoding applies the same strict UTF-8 rules.
    var escaped = '';
    for (var i = 0; i < length; i++) {
      var b = bytes[from + i];
      escaped += (b < 16 ? '%0' : '%') + b.toString(16);
    }
    try {
      text = decodeURIComponent(escaped);
    } catch (err) {
      return null;
    }
    return text.charCodeAt(0) === 0xFEFF ? text.slice(1) : text;
  }

  function readSamples(bytes, view, at, count, version, out) {
    if (version === 2) {
      for (var i = 0, p = at; i < count; i++, p += 3) {
        var word = bytes[p] | (bytes[p + 1] << 8) | (bytes[p + 2] << 16);
        out[i] = ((word << 8) >> 8) / PACKED24_SCALE;
      }
      return true;
    }
    if (littleEndianHost) {
      new Uint8Array(out.buffer).set(bytes.subarray(at, at + count * 4));
    } else {
      for (var k = 0; k < count; k++) out[k] = view.getFloat32(at + 4 * k, true);
    }
    for (var j = 0; j < count; j++) {
      var x = out[j];
      if (x - x !== 0) return false;
    }
    return true;
  }

  /**
   * Checks one packet completely; the first failing check answers its reason.
   * @param {ArrayBuffer|Uint8Array} input
   * @param {boolean} allowVersion2 accept signed 24-bit samples (network reads only)
   */
  function decodePacket(input, allowVersion2) {
    var size = inputLength(input);
    if (size < 0) return REFUSAL.type;
    if (size > MAX_WIRE_BYTES) return REFUSAL.tooLarge;
    if (typeof BigInt !== 'function' || typeof DataView.prototype.getBigInt64 !== 'function') return REFUSAL.int64unsupported;
    if (size < HEADER) return REFUSAL.short;
    var isView = ArrayBuffer.isView(input);
    var buffer = isView ? input.buffer : input;
    var offset = isView ? input.byteOffset : 0;
    var view = new DataView(buffer, offset, size);
    var bytes = new Uint8Array(buffer, offset, size);

    if (view.getUint32(0, true) !== MAGIC) return REFUSAL.magic;
    var version = view.getUint16(OFF.version, true);
    if (version !== 1 && !(allowVersion2 && version === 2)) return REFUSAL.version;
    if (view.getUint16(OFF.headerLength, true) !== HEADER) return REFUSAL.headerLength;
    if (view.getUint32(OFF.totalLength, true) !== size) return REFUSAL.totalLength;

    var channels = view.getUint16(OFF.channels, true);
    if (channels < 1 || channels > MAX_CH) return REFUSAL.channelsBounds;
    var requestedFrames = view.getInt32(OFF.requestedFrames, true);
    if (requestedFrames < 0 || requestedFrames > MAX_FRAMES) return REFUSAL.requestedBounds;
    var actualFrames = view.getInt32(OFF.actualFrames, true);
    if (actualFrames < 0 || actualFrames > MAX_FRAMES || actualFrames > requestedFrames) return REFUSAL.actualBounds;
    var sampleRate = view.getFloat64(OFF.sampleRate, true);
    if (!isFinite(sampleRate) || sampleRate < MIN_RATE || sampleRate > MAX_RATE) return REFUSAL.sampleRateBounds;

    var generation = view.getUint32(OFF.generation, true);
    if (!Number.isSafeInteger(generation)) return REFUSAL.metaNegative;
    var sampleStart = readInt64(view, OFF.sampleStart);
    var sampleEnd = readInt64(view, OFF.sampleEnd);
    if (!Number.isSafeInteger(sampleStart) || !Number.isSafeInteger(sampleEnd)) return REFUSAL.metaOverflow;
    if (sampleStart < 0 || sampleEnd < 0) return REFUSAL.metaNegative;
    if (sampleEnd - sampleStart !== actualFrames) return REFUSAL.sampleEndShape;
    var continuityEpoch = view.getUint32(OFF.continuityEpoch, true);
    if (!Number.isSafeInteger(continuityEpoch)) return REFUSAL.metaNegative;
    var totalDroppedFrames = readInt64(view, OFF.totalDroppedFrames);
    if (!Number.isSafeInteger(totalDroppedFrames) || totalDroppedFrames < 0) return REFUSAL.metaNegative;

    var ready = bytes[OFF.ready];
    if (ready > 1) return REFUSAL.readyValue;
    if ((ready === 1 && actualFrames < requestedFrames) ||
        (ready === 0 && requestedFrames > 0 && actualFrames >= requestedFrames)) return REFUSAL.readyInconsistent;

    var labelsLength = view.getUint32(OFF.labelsLength, true);
    if (!Number.isSafeInteger(labelsLength) || labelsLength > size - HEADER) return REFUSAL.labelsLengthShape;
    var labelsEnd = HEADER + labelsLength;
    var labels = new Array(channels);
    var pos = HEADER;
    for (var c = 0; c < channels; c++) {
      if (pos >= labelsEnd) return REFUSAL.labelLenBounds;
      var len = bytes[pos];
      if (len < 1 || len > MAX_LABEL || len > labelsEnd - pos - 1) return REFUSAL.labelLenBounds;
      var label = decodeLabel(bytes, pos + 1, len);
      if (label === null) return REFUSAL.labelUtf8;
      for (var k = 0; k < c; k++) if (labels[k] === label) return REFUSAL.labelDuplicate;
      labels[c] = label;
      pos += 1 + len;
    }
    if (pos !== labelsEnd) return REFUSAL.labelsLengthShape;

    if (size - pos < channels) return REFUSAL.availabilityShape;
    for (var a = 0; a < channels; a++) if (bytes[pos + a] > 1) return REFUSAL.availabilityValue;
    var availability = bytes.slice(pos, pos + channels);
    pos += channels;

    var count = channels * actualFrames;
    if (count > MAX_PRODUCT) return REFUSAL.productBounds;
    if (size - pos !== count * (version === 2 ? 3 : 4)) return REFUSAL.sampleTruncated;
    var data = new Float32Array(count);
    if (!readSamples(bytes, view, pos, count, version, data)) return REFUSAL.sampleNonFinite;

    return Object.freeze({
      ok: true,
      magic: MAGIC,
      version: version,
      channels: channels,
      requestedFrames: requestedFrames,
      actualFrames: actualFrames,
      sampleRate: sampleRate,
      generation: generation,
      sampleStart: sampleStart,
      sampleEnd: sampleEnd,
      continuityEpoch: continuityEpoch,
      totalDroppedFrames: totalDroppedFrames,
      ready: ready === 1,
      labels: Object.freeze(labels),
      availability: availability,
      data: data
    });
  }

  /** A version-1 packet of the application's or the plug-in's own feed. */
  function decodeAnalysis(input) {
    return decodePacket(input, false);
  }

  /** A packet that came over the local network: version 1 or 2. */
  function decodeNetworkAnalysis(input) {
    return decodePacket(input, true);
  }

  var api = Object.freeze({
    decodeAnalysis: decodeAnalysis,
    decodeNetworkAnalysis: decodeNetworkAnalysis,
    REASONS: Object.freeze(REASONS.slice()),
    constants: Object.freeze({
      HEADER: HEADER,
      MAGIC: MAGIC,
      MAX_CH: MAX_CH,
      MAX_FRAMES: MAX_FRAMES,
      MIN_RATE: MIN_RATE,
      MAX_RATE: MAX_RATE,
      MAX_LABEL: MAX_LABEL,
      MAX_PRODUCT: MAX_PRODUCT,
      MAX_WIRE_BYTES: MAX_WIRE_BYTES,
      OFFSETS: OFF
    })
  });
  scope.KirvoAnalysisWire = api;
  if (typeof module === 'object' && module && module.exports) module.exports = api;
})(typeof globalThis !== 'undefined' ? globalThis : this);
