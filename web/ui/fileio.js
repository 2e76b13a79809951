/*
 * KirvoFileIo: reads audio files offline and measures them with the page's meter core.
 *
 * WAV, BWF, RF64, BW64, AIFF and AIFF-C are read directly, in slices, at the file's own rate;
 * anything else (and FLAC, at its STREAMINFO rate) goes to a decoder the caller supplies.
 * Channels are named from the WAVE_FORMAT_EXTENSIBLE mask, the BWF `bext` chunk is read, and
 * an optional PCM fingerprint binds the result to the exact samples measured.
 *
 * Classic script without a document, for a window, a Worker and plain script hosts; needs
 * core/meter-core.js loaded first (at call time). Sets `KirvoFileIo` and publishes its own source
 * text as `KirvoFileIoSource`. A file is anything with a numeric `size`, an optional `name` and
 * `slice(start, end)` giving an object with `arrayBuffer()` (a Blob or File).
 *
 * Refusals: a header whose channel count lies outside 1..32 or whose rate lies outside
 * 8,000..384,000 Hz makes `probe` (and so `analyze`) reject with "unsupported channel count <n>"
 * or "unsupported sample rate <r> Hz" before anything is sized from it; an empty file, a WAV or
 * AIFF header without its format or data chunk, and a file named .wav/.aif… without that header
 * are refused with the reason, never handed to a decoder. Decoding is bounded in time
 * (`decodeBytes`), and `readFrames` reads a direct file whole for live playback. Units: rates Hz,
 * times seconds, loudness LUFS, ranges LU, peaks dB(TP); unmeasured loudness is -Infinity.
 */
(function kirvoFileIoModule(scope) {
  'use strict';

  var MIN_CHANNELS = 1;
  var MAX_CHANNELS = 32;
  var MIN_RATE_HZ = 8000;
  var MAX_RATE_HZ = 384000;
  var HEAD_BYTES = 64;
  var MIN_HEAD_BYTES = 12;
  var MAX_CHUNKS = 4096;            // a walk over a file of empty chunks must end
  var FMT_READ_BYTES = 40;
  var EXTENSIBLE_FMT_BYTES = 40;
  var DS64_READ_BYTES = 16;
  var BEXT_MIN_BYTES = 348;
  var BEXT_MAX_BYTES = 602;
  var BEXT_LOUDNESS_BYTES = 422;
  var BEXT_NOT_SET = 0x7fff;
  var PIECES_PER_SECOND = 10;
  var PIECES_PER_SLICE = 40;        // 4 s per read
  var SLICE_BYTE_BUDGET = 64 * 1024 * 1024; // very wide, fast files read fewer pieces at a time
  var CHECKPOINT_MS = 40;
  var DIGEST_BYTES = 32;
  var SHORT_TERM_PIECES = 30;       // the short-term maximum counts from 3 s on
  var FORMAT_PCM = 1;
  var FORMAT_FLOAT = 3;
  var FORMAT_EXTENSIBLE = 0xFFFE;
  // KSDATAFORMAT_SUBTYPE_* after its leading format code: bytes 4..15 of the GUID.
  var SUBFORMAT_TAIL = [0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71];
  var WAVE_CONTAINERS = { wav: true, rf64: true, bw64: true };
  var PCM_ALGORITHM = 'f32le-interleaved-10hz-sha256-v1';
  var LAYOUT_FROM_MASK = 'channel mask';
  var LAYOUT_FROM_COUNT = 'channel count';
  var LAYOUT_FROM_GIVEN = 'given labels';

  var MSG = {
    cancelled: 'Analysis cancelled',
    needsDecoder: 'This format needs the browser decoder, which is not available here',
    needsCrypto: 'PCM comparison needs Web Crypto',
    nonFinite: 'PCM contains a non-finite sample',
    partial: 'PCM did not contain the full interval',
    empty: 'the file is empty',
    noFormat: 'the header is damaged or cut short (no complete format chunk)',
    noData: 'the file holds no audio data chunk',
    noAudio: 'the file holds no audio',
    undecodable: 'the browser could not decode this file'
  };

  // Names that promise a container read here: without its header the file is refused with the
  // reason, never handed to a decoder that may not answer.
  var NAMED_CONTAINERS = { wav: 'WAV', bwf: 'WAV', rf64: 'WAV', bw64: 'WAV', aif: 'AIFF', aiff: 'AIFF', aifc: 'AIFF' };
  var CONTAINER_HEADERS = { WAV: 'RIFF', AIFF: 'FORM' };
  // The browser decoder gets this long plus a share per byte before its silence is a failure.
  var DECODE_BASE_MS = 8000;
  var DECODE_BYTES_PER_MS = 4096;

  // Speaker bits of the channel mask in file order.
  var MASK_LABELS = ['L', 'R', 'C', 'LFE', 'BL', 'BR', 'Lc', 'Rc', 'Cs', 'SL', 'SR', 'Tc',
    'Ltf', 'Tfc', 'Rtf', 'Ltr', 'Tbc', 'Rtr'];
  var MASK_BL = 0x10;
  var MASK_SL = 0x200;

  // AIFF-C compression codes read directly; bits, when given, override the COMM sample size.
  var AIFC_CODES = {
    NONE: { bigEndian: true, float: false, bits: 0 },
    twos: { bigEndian: true, float: false, bits: 0 },
    sowt: { bigEndian: false, float: false, bits: 0 },
    in24: { bigEndian: true, float: false, bits: 24 },
    in32: { bigEndian: true, float: false, bits: 32 },
    fl32: { bigEndian: true, float: true, bits: 32 },
    FL32: { bigEndian: true, float: true, bits: 32 },
    fl64: { bigEndian: true, float: true, bits: 64 },
    FL64: { bigEndian: true, float: true, bits: 64 }
  };

  var hasOwn = Object.prototype.hasOwnProperty;
  var log10 = Math.log10;

  // ---- bytes ------------------------------------------------------------------------------------

  function toBytes(bytes) {
    if (bytes instanceof Uint8Array) return bytes;
    if (ArrayBuffer.isView(bytes)) return new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    return new Uint8Array(bytes);
  }

  function ascii(b, at, n) {
    var s = '';
    for (var i = 0; i < n; i++) s += String.fromCharCode(b[at + i]);
    return s;
  }

  function u16le(b, at) { return b[at] | (b[at + 1] << 8); }
  function u32le(b, at) { return (b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (b[at + 3] << 24)) >>> 0; }
  function u64le(b, at) { return u32le(b, at) + u32le(b, at + 4) * 4294967296; }
  function s16le(b, at) { return (u16le(b, at) << 16) >> 16; }
  function u16be(b, at) { return (b[at] << 8) | b[at + 1]; }
  function u32be(b, at) { return ((b[at] << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3]) >>> 0; }

  function checkFile(file) {
    if (!file || typeof file.slice !== 'function' || !(Number(file.size) >= 0)) {
      throw new TypeError('KirvoFileIo: not a readable file');
    }
  }

  /** Up to `length` bytes from `start`; fewer at the end of the file. */
  async function readBytes(file, start, length) {
    var end = Math.min(Number(file.size), start + length);
    if (!(end > start)) return new Uint8Array(0);
    var buf = await file.slice(start, end).arrayBuffer();
    return new Uint8Array(buf);
  }

  // ---- headers ----------------------------------------------------------------------------------

  /** The one gate for channel counts and rates taken from outside. */
  function checkFormat(channels, sampleRate) {
    if (!(Number.isInteger(channels) && channels >= MIN_CHANNELS && channels <= MAX_CHANNELS)) {
      throw new Error('unsupported channel count ' + channels);
    }
    if (!(sampleRate >= MIN_RATE_HZ && sampleRate <= MAX_RATE_HZ)) {
      throw new Error('unsupported sample rate ' + sampleRate + ' Hz');
    }
  }

  function acceptedBits(bits, isFloat) {
    if (isFloat) return bits === 32 || bits === 64;
    return bits === 8 || bits === 16 || bits === 24 || bits === 32 || bits === 64;
  }

  /**
   * @param {number} mask WAVE_FORMAT_EXTENSIBLE channel mask
   * @param {number} channels
   * @returns {string[]|null} labels in file order, or null when the set bits do not match the count
   */
  function labelsFromMask(mask, channels) {
    var m = Number(mask);
    if (!Number.isInteger(m) || m <= 0) return null;
    var sevenOne = (m & MASK_BL) !== 0 && (m & MASK_SL) !== 0;
    var out = [];
    for (var bit = 0; bit < MASK_LABELS.length; bit++) {
      if ((m & (1 << bit)) === 0) continue;
      var label = MASK_LABELS[bit];
      if (label === 'BL') label = sevenOne ? 'Lrs' : 'Ls';
      else if (label === 'BR') label = sevenOne ? 'Rrs' : 'Rs';
      else if (label === 'SL') label = sevenOne ? 'Lss' : 'Ls';
      else if (label === 'SR') label = sevenOne ? 'Rss' : 'Rs';
      out.push(label);
    }
    return out.length === channels ? out : null;
  }

  /** ASCII field cut at its first NUL; control bytes read as spaces; trimmed. */
  function bextText(b, at, n) {
    var s = '';
    for (var i = 0; i < n; i++) {
      var c = b[at + i];
      if (c === 0) break;
      s += c < 0x20 || c === 0x7f ? ' ' : String.fromCharCode(c);
    }
    return s.trim();
  }

  function bextLoudness(b, at) {
    var v = s16le(b, at);
    return v === BEXT_NOT_SET ? null : v / 100;
  }

  /**
   * @param {Uint8Array|ArrayBuffer} bytes body of a `bext` chunk
   * @returns {object|null} null when shorter than a version 0 chunk; `loudness` only from version 2
   */
  function parseBext(bytes) {
    var b = toBytes(bytes);
    if (b.length < BEXT_MIN_BYTES) return null;
    var version = u16le(b, 346);
    var loudness = null;
    if (version >= 2 && b.length >= BEXT_LOUDNESS_BYTES) {
      loudness = {
        integrated: bextLoudness(b, 412),
        range: bextLoudness(b, 414),
        maxTruePeak: bextLoudness(b, 416),
        maxMomentary: bextLoudness(b, 418),
        maxShortTerm: bextLoudness(b, 420)
      };
    }
    return {
      description: bextText(b, 0, 256),
      originator: bextText(b, 256, 32),
      originationDate: bextText(b, 320, 10),
      originationTime: bextText(b, 330, 8),
      timeReference: u64le(b, 338),
      version: version,
      loudness: loudness
    };
  }

  /** IEEE 754 80-bit extended value (AIFF sample rates), big-endian at `offset`. */
  function extended80(bytes, offset) {
    var b = toBytes(bytes);
    var at = offset || 0;
    var exponent = ((b[at] & 0x7f) << 8) | b[at + 1];
    var mantissa = u32be(b, at + 2) * 4294967296 + u32be(b, at + 6);
    var value = mantissa === 0 ? 0 : mantissa * Math.pow(2, exponent - 16383 - 63);
    return b[at] & 0x80 ? -value : value;
  }

  function parseFmt(b) {
    if (b.length < 16) return null;
    var fmt = { format: u16le(b, 0), channels: u16le(b, 2), sampleRate: u32le(b, 4), bits: u16le(b, 14),
      validBits: 0, mask: 0, code: u16le(b, 0) };
    if (fmt.format === FORMAT_EXTENSIBLE) {
      fmt.code = 0;
      if (b.length >= EXTENSIBLE_FMT_BYTES) {
        fmt.validBits = u16le(b, 18);
        fmt.mask = u32le(b, 20);
        var tailOk = u16le(b, 26) === 0;
        for (var i = 0; i < SUBFORMAT_TAIL.length && tailOk; i++) tailOk = b[28 + i] === SUBFORMAT_TAIL[i];
        if (tailOk) fmt.code = u16le(b, 24);
      }
    }
    return fmt;
  }

  function probeResult(fields) {
    var labels = fields.labels || null;
    return {
      container: fields.container,
      decode: !!fields.decode,
      sampleRate: fields.sampleRate,
      channels: fields.channels,
      bits: fields.bits,
      validBits: fields.validBits || fields.bits,
      float: !!fields.float,
      bigEndian: !!fields.bigEndian,
      frames: fields.frames,
      labels: labels,
      layoutFrom: labels ? LAYOUT_FROM_MASK : LAYOUT_FROM_COUNT,
      bext: fields.bext || null,
      adm: !!fields.adm,
      mask: fields.mask || null,
      dataOffset: fields.dataOffset,
      dataBytes: fields.dataBytes,
      // The header promised more audio than the file holds.
      truncated: !!fields.truncated
    };
  }

  /**
   * Walks the chunks from offset 12 (8-byte headers, odd sizes padded by one). `visit(id, bytes,
   * body)` may answer a different size for the chunk it was shown (the RF64 data size).
   */
  async function walkChunks(file, bigEndian, visit) {
    var size = Number(file.size);
    var pos = 12;
    for (var count = 0; count < MAX_CHUNKS && pos + 8 <= size; count++) {
      var hdr = await readBytes(file, pos, 8);
      if (hdr.length < 8) break;
      var chunkBytes = bigEndian ? u32be(hdr, 4) : u32le(hdr, 4);
      var replaced = await visit(ascii(hdr, 0, 4), chunkBytes, pos + 8);
      if (typeof replaced === 'number') chunkBytes = replaced;
      pos += 8 + chunkBytes + (chunkBytes % 2);
    }
  }

  async function probeWave(file, id) {
    var size = Number(file.size);
    var fmt = null;
    var ds64Bytes = null;
    var bext = null;
    var adm = false;
    var dataOffset = -1;
    var declared = 0;
    // Audio may be followed by bext or chna: the walk goes on past the data.
    await walkChunks(file, false, async function visit(cid, chunkBytes, body) {
      if (cid === 'ds64') {
        var ds = await readBytes(file, body, Math.min(chunkBytes, DS64_READ_BYTES));
        if (ds.length >= DS64_READ_BYTES) ds64Bytes = u64le(ds, 8);
      } else if (cid === 'fmt ') {
        fmt = parseFmt(await readBytes(file, body, Math.min(chunkBytes, FMT_READ_BYTES)));
      } else if (cid === 'bext') {
        bext = parseBext(await readBytes(file, body, Math.min(chunkBytes, BEXT_MAX_BYTES)));
      } else if (cid === 'chna' || cid === 'axml') {
        adm = true;
      } else if (cid === 'data') {
        dataOffset = body;
        declared = chunkBytes === 0xFFFFFFFF && ds64Bytes !== null ? ds64Bytes : chunkBytes;
        return declared;
      }
      return null;
    });
    if (!fmt) throw new Error(MSG.noFormat);
    checkFormat(fmt.channels, fmt.sampleRate);
    if (dataOffset < 0) throw new Error(MSG.noData);
    var isFloat = fmt.code === FORMAT_FLOAT;
    if (fmt.code !== FORMAT_PCM && !isFloat) return null;
    if (!acceptedBits(fmt.bits, isFloat)) return null;
    var available = Math.max(0, size - dataOffset);
    var dataBytes = Math.min(declared, available);
    var labels = fmt.mask ? labelsFromMask(fmt.mask, fmt.channels) : null;
    return probeResult({
      container: id === 'RIFF' ? 'wav' : id.toLowerCase(), sampleRate: fmt.sampleRate,
      channels: fmt.channels, bits: fmt.bits, validBits: fmt.validBits, float: isFloat,
      frames: Math.floor(dataBytes / (fmt.bits / 8 * fmt.channels)), labels: labels, bext: bext,
      adm: adm, mask: fmt.mask, dataOffset: dataOffset, dataBytes: dataBytes, truncated: declared > available
    });
  }

  async function probeAiff(file, form) {
    var size = Number(file.size);
    var comm = null;
    var dataOffset = -1;
    var declared = 0;
    await walkChunks(file, true, async function visit(cid, chunkBytes, body) {
      if (cid === 'COMM') {
        var c = await readBytes(file, body, Math.min(chunkBytes, 22));
        if (c.length >= 18) {
          comm = { channels: u16be(c, 0), frames: u32be(c, 2), bits: u16be(c, 6), sampleRate: extended80(c, 8),
            compression: form === 'AIFC' ? (c.length >= 22 ? ascii(c, 18, 4) : '') : 'NONE' };
        }
      } else if (cid === 'SSND') {
        var s = await readBytes(file, body, 8);
        if (s.length >= 8) {
          dataOffset = body + 8 + u32be(s, 0);
          declared = Math.max(0, chunkBytes - 8 - u32be(s, 0));
        }
      }
      return null;
    });
    if (!comm) throw new Error(MSG.noFormat);
    checkFormat(comm.channels, comm.sampleRate);
    if (dataOffset < 0) throw new Error(MSG.noData);
    if (!hasOwn.call(AIFC_CODES, comm.compression)) return null;
    var code = AIFC_CODES[comm.compression];
    var bits = code.bits || comm.bits;
    if (!acceptedBits(bits, code.float)) return null;
    var available = Math.max(0, size - dataOffset);
    var dataBytes = Math.min(declared, available);
    var held = Math.floor(dataBytes / (bits / 8 * comm.channels));
    return probeResult({
      container: form.toLowerCase(), sampleRate: comm.sampleRate, channels: comm.channels, bits: bits,
      float: code.float, bigEndian: code.bigEndian, frames: Math.min(comm.frames, held),
      dataOffset: dataOffset, dataBytes: dataBytes, truncated: comm.frames > held
    });
  }

  function probeFlac(h) {
    // STREAMINFO is the first metadata block: its rate, channels and bits start at byte 18.
    if (h.length < 42 || (h[4] & 0x7f) !== 0) return null;
    var rate = (h[18] << 12) | (h[19] << 4) | (h[20] >> 4);
    var channels = ((h[20] >> 1) & 7) + 1;
    var bits = (((h[20] & 1) << 4) | (h[21] >> 4)) + 1;
    checkFormat(channels, rate);
    return probeResult({
      container: 'flac', decode: true, sampleRate: rate, channels: channels, bits: bits,
      bigEndian: true, frames: (h[21] & 0x0f) * 4294967296 + u32be(h, 22), dataOffset: null, dataBytes: null
    });
  }

  function notContainer(kind) {
    return (kind === 'AIFF' ? 'not an ' : 'not a ') + kind + ' file (no ' + CONTAINER_HEADERS[kind] + ' header)';
  }

  /**
   * Reads the file's header. Rejects an empty file, a WAV or AIFF header without its format or
   * data, and a file named as one of those containers that is not one.
   * @returns {Promise<object|null>} the probe result, or null when the browser must decode the file
   */
  async function probe(file) {
    checkFile(file);
    if (Number(file.size) === 0) throw new Error(MSG.empty);
    var ext = containerFromName(file.name);
    var named = ext !== null && hasOwn.call(NAMED_CONTAINERS, ext) ? NAMED_CONTAINERS[ext] : null;
    var head = await readBytes(file, 0, HEAD_BYTES);
    if (head.length < MIN_HEAD_BYTES) {
      if (named) throw new Error(MSG.noFormat);
      return null;
    }
    var id = ascii(head, 0, 4);
    var form = ascii(head, 8, 4);
    if ((id === 'RIFF' || id === 'RF64' || id === 'BW64') && form === 'WAVE') return probeWave(file, id);
    if (id === 'FORM' && (form === 'AIFF' || form === 'AIFC')) return probeAiff(file, form);
    if (id === 'fLaC') return probeFlac(head);
    if (named) throw new Error(notContainer(named));
    return null;
  }

  /**
   * The browser's decoding of whole-file bytes with `ctx` (an AudioContext or OfflineAudioContext),
   * bounded in time: a decoder that fails without a reason or never answers ends as an error.
   * @returns {Promise<AudioBuffer>}
   */
  function decodeBytes(ctx, bytes) {
    var limitMs = DECODE_BASE_MS + Math.round(bytes.byteLength / DECODE_BYTES_PER_MS);
    return new Promise(function (resolve, reject) {
      var settled = false;
      var timer = null;
      function settle(fn, value) {
        if (settled) return;
        settled = true;
        fn(value);
        if (timer !== null && typeof scope.clearTimeout === 'function') scope.clearTimeout(timer);
      }
      function fail(err) {
        settle(reject, new Error(err && err.message ? err.message : MSG.undecodable));
      }
      if (typeof scope.setTimeout === 'function') {
        timer = scope.setTimeout(function () {
          fail(new Error('the browser decoder did not answer within ' + Math.round(limitMs / 1000) + ' s'));
        }, limitMs);
      }
      try {
        var p = ctx.decodeAudioData(bytes, function (b) { settle(resolve, b); }, fail);
        if (p && typeof p.then === 'function') p.then(function (b) { settle(resolve, b); }, fail);
      } catch (err) {
        fail(err);
      }
    });
  }

  /**
   * Reads every frame of a directly readable file (a probe result without `decode`) into `out`,
   * one array per channel of at least `info.frames` floats. @returns {Promise<number>} frames read
   */
  async function readFrames(file, info, out) {
    var frameBytes = info.bits / 8 * info.channels;
    var sliceFrames = Math.max(1, Math.floor(SLICE_BYTE_BUDGET / frameBytes));
    var views = new Array(info.channels);
    var done = 0;
    while (done < info.frames) {
      var want = Math.min(sliceFrames, info.frames - done);
      var bytes = await readBytes(file, info.dataOffset + done * frameBytes, want * frameBytes);
      for (var c = 0; c < info.channels; c++) views[c] = out[c].subarray(done);
      var got = convert(bytes, info, want, views);
      done += got;
      if (got < want) break;
    }
    return done;
  }

  // ---- samples ----------------------------------------------------------------------------------

  function sampleReader(b, info) {
    var dv = new DataView(b.buffer, b.byteOffset, b.byteLength);
    var le = !info.bigEndian;
    if (info.float) {
      if (info.bits === 32) return function f32(p) { return dv.getFloat32(p, le); };
      if (info.bits === 64) return function f64(p) { return dv.getFloat64(p, le); };
      return null;
    }
    switch (info.bits) {
      case 8:
        if (hasOwn.call(WAVE_CONTAINERS, info.container)) return function u8(p) { return (b[p] - 128) / 128; };
        return function s8(p) { return ((b[p] << 24) >> 24) / 128; };
      case 16: return function i16(p) { return dv.getInt16(p, le) / 32768; };
      case 24:
        if (le) return function i24le(p) { return (((b[p] | (b[p + 1] << 8) | (b[p + 2] << 16)) << 8) >> 8) / 8388608; };
        return function i24be(p) { return ((((b[p] << 16) | (b[p + 1] << 8) | b[p + 2]) << 8) >> 8) / 8388608; };
      case 32: return function i32(p) { return dv.getInt32(p, le) / 2147483648; };
      default: return null;
    }
  }

  /**
   * Interleaved file samples to planar floats.
   * @param {Uint8Array|ArrayBuffer} bytes interleaved frames
   * @param {{bits:number, float:boolean, bigEndian:boolean, channels:number, container:string}} info
   * @param {number} frames wanted; only whole frames present in `bytes` are converted
   * @param {Float32Array[]} out one array per channel, each at least `frames` long
   * @returns {number} frames converted; throws "unsupported sample size <bits>" for other sizes
   */
  function convert(bytes, info, frames, out) {
    var b = toBytes(bytes);
    var read = sampleReader(b, info);
    if (!read) throw new Error('unsupported sample size ' + info.bits);
    var channels = info.channels;
    var width = info.bits / 8;
    var n = Math.max(0, Math.min(Math.floor(frames) || 0, Math.floor(b.length / (width * channels))));
    var p = 0;
    for (var i = 0; i < n; i++) {
      for (var c = 0; c < channels; c++) {
        out[c][i] = read(p);
        p += width;
      }
    }
    return n;
  }

  // ---- sources of audio -------------------------------------------------------------------------

  /**
   * Direct reading: one reused slice of up to 40 pieces, converted in place. The next slice is
   * read from the file while this one is measured (at most two slices of bytes are held).
   */
  function directSource(file, info) {
    var step = Math.round(info.sampleRate / PIECES_PER_SECOND);
    var frameBytes = info.bits / 8 * info.channels;
    var pieces = Math.max(1, Math.min(PIECES_PER_SLICE, Math.floor(SLICE_BYTE_BUDGET / (step * frameBytes))));
    var sliceFrames = pieces * step;
    var planes = [];
    for (var c = 0; c < info.channels; c++) planes.push(new Float32Array(Math.min(sliceFrames, info.frames)));
    var requested = 0;
    var next = null;
    function request() {
      var want = Math.min(sliceFrames, info.frames - requested);
      if (want <= 0) return null;
      var at = requested;
      requested += want;
      var pending = readBytes(file, info.dataOffset + at * frameBytes, want * frameBytes).then(function (bytes) {
        return { bytes: bytes, want: want };
      });
      // A read left behind by a cancelled analysis must not surface as an unhandled rejection.
      pending.catch(function () {});
      return pending;
    }
    var source = {
      sampleRate: info.sampleRate, channels: info.channels, frames: info.frames, planes: planes, ended: false,
      complete: !info.truncated,
      read: async function read() {
        var pending = next || request();
        next = null;
        if (!pending) return 0;
        var slice = await pending;
        var got = convert(slice.bytes, info, slice.want, planes);
        if (got < slice.want) {
          // The file ended early: what was read is measured, the rest is not there.
          source.ended = true;
          source.complete = false;
          return got;
        }
        next = request();
        return got;
      }
    };
    return source;
  }

  function containerFromName(name) {
    var m = /\.([A-Za-z0-9]{1,8})$/.exec(String(name || ''));
    return m ? m[1].toLowerCase() : null;
  }

  async function decodedSource(file, info, opts) {
    if (typeof opts.decode !== 'function') throw new Error(MSG.needsDecoder);
    var rate = info && info.container === 'flac' ? info.sampleRate : null;
    var audio = await opts.decode(file, rate);
    var chans = audio && audio.channels && typeof audio.channels.length === 'number' ? audio.channels : [];
    checkFormat(chans.length, audio ? Number(audio.sampleRate) : NaN);
    var data = [];
    var frames = Infinity;
    for (var c = 0; c < chans.length; c++) {
      var ch = chans[c] instanceof Float32Array ? chans[c] : Float32Array.from(chans[c] || []);
      data.push(ch);
      frames = Math.min(frames, ch.length);
    }
    var fs = Number(audio.sampleRate);
    var sliceFrames = PIECES_PER_SLICE * Math.round(fs / PIECES_PER_SECOND);
    var done = 0;
    var planes = data.slice();
    var nativeRate = !!info && info.sampleRate === fs;
    return {
      sampleRate: fs, channels: data.length, frames: frames, planes: planes, ended: false, nativeRate: nativeRate,
      // A decoded FLAC must hold every frame its STREAMINFO announces (0 there means unknown).
      complete: !(nativeRate && info.frames > 0 && info.frames !== frames),
      read: async function read() {
        var want = Math.min(sliceFrames, frames - done);
        if (want <= 0) return 0;
        for (var k = 0; k < data.length; k++) planes[k] = data[k].subarray(done, done + want);
        done += want;
        return want;
      }
    };
  }

  // ---- PCM fingerprint --------------------------------------------------------------------------

  function subtleCrypto() {
    var c = scope.crypto;
    return c && c.subtle && typeof c.subtle.digest === 'function' ? c.subtle : null;
  }

  /** SHA-256 per 100 ms piece of interleaved little-endian floats, then over the piece digests. */
  function Fingerprint(subtle, channels, step, pieces) {
    this.subtle = subtle;
    this.channels = channels;
    this.bytes = new Uint8Array(step * channels * 4);
    this.view = new DataView(this.bytes.buffer);
    this.digests = new Uint8Array(pieces * DIGEST_BYTES);
    this.pending = [];
    this.count = 0;
  }

  Fingerprint.prototype.add = function add(views, frames) {
    var n = this.channels;
    var view = this.view;
    var p = 0;
    for (var i = 0; i < frames; i++) {
      for (var c = 0; c < n; c++) {
        var x = views[c][i];
        if (x - x !== 0) throw new Error(MSG.nonFinite);
        view.setFloat32(p, x, true);
        p += 4;
      }
    }
    // An owned copy per piece: not every digest implementation copies its input before it resolves.
    this.pending.push(this.subtle.digest('SHA-256', this.bytes.slice(0, p)));
  };

  Fingerprint.prototype.settle = async function settle() {
    var done = await Promise.all(this.pending);
    this.pending = [];
    for (var k = 0; k < done.length; k++) {
      this.digests.set(new Uint8Array(done[k]), this.count * DIGEST_BYTES);
      this.count += 1;
    }
  };

  Fingerprint.prototype.finish = async function finish() {
    await this.settle();
    var total = await this.subtle.digest('SHA-256', this.digests.subarray(0, this.count * DIGEST_BYTES));
    var b = new Uint8Array(total);
    var hex = '';
    for (var i = 0; i < b.length; i++) hex += (b[i] < 16 ? '0' : '') + b[i].toString(16);
    return hex;
  };

  // ---- analysis ---------------------------------------------------------------------------------

  function now() {
    var perf = scope.performance;
    return perf && typeof perf.now === 'function' ? perf.now() : Date.now();
  }

  // A message to a fresh channel comes back as the next task; setTimeout(0) is held back 4 ms or
  // more once nested (a tenth of each 40 ms of work) and far longer in a hidden page.
  function yieldToLoop() {
    if (typeof scope.MessageChannel === 'function') {
      return new Promise(function (done) {
        var channel = new scope.MessageChannel();
        channel.port1.onmessage = function () {
          channel.port1.close();
          done();
        };
        channel.port2.postMessage(null);
      });
    }
    if (typeof scope.setTimeout === 'function') return new Promise(function (done) { scope.setTimeout(done, 0); });
    return Promise.resolve();
  }

  function checkAbort(signal) {
    if (signal && signal.aborted) throw new Error(MSG.cancelled);
  }

  function isLabelList(labels, n) {
    if (!labels || typeof labels.length !== 'number' || labels.length !== n) return false;
    for (var i = 0; i < n; i++) if (typeof labels[i] !== 'string' || !labels[i]) return false;
    return true;
  }

  function chooseLabels(opts, info, n, meter) {
    if (isLabelList(opts.labels, n)) return { labels: Array.prototype.slice.call(opts.labels), from: LAYOUT_FROM_GIVEN };
    if (info && isLabelList(info.labels, n)) return { labels: info.labels.slice(), from: LAYOUT_FROM_MASK };
    var given = typeof opts.defaultLabels === 'function' ? opts.defaultLabels(n) : null;
    var labels = isLabelList(given, n) ? Array.prototype.slice.call(given) : meter.defaultLayout(n);
    return { labels: labels, from: LAYOUT_FROM_COUNT };
  }

  function chooseWeights(opts, labels, meter) {
    var w = typeof opts.weightsFor === 'function' ? opts.weightsFor(labels) : null;
    if (w && w.length === labels.length) {
      var ok = true;
      for (var i = 0; i < w.length && ok; i++) ok = typeof w[i] === 'number' && isFinite(w[i]);
      if (ok) return Array.prototype.slice.call(w);
    }
    return meter.weightsFor(labels);
  }

  function dB(a) {
    return a > 0 ? 20 * log10(a) : -Infinity;
  }

  /** Per-piece tracking: the 10 Hz curve, the maxima with their times, the pieces over the ceiling. */
  function Tracker(pieces, ceiling) {
    this.m = new Float32Array(pieces);
    this.s = new Float32Array(pieces);
    this.tp = new Float32Array(pieces);
    this.count = 0;
    this.ceiling = typeof ceiling === 'number' && isFinite(ceiling) ? ceiling : null;
    this.over = 0;
    this.mMax = -Infinity;
    this.mMaxAt = null;
    this.sMax = -Infinity;
    this.sMaxAt = null;
    this.tpMax = 0;
    this.tpMaxAt = null;
    this.tpMaxChannel = null;
  }

  Tracker.prototype.add = function add(snap, labels) {
    var k = this.count;
    var at = (k + 1) / PIECES_PER_SECOND;
    var peak = 0;
    var loudest = -1;
    for (var c = 0; c < snap.tp.length; c++) {
      if (snap.tp[c] > peak) { peak = snap.tp[c]; loudest = c; }
    }
    var peakDb = dB(peak);
    if (k < this.m.length) {
      this.m[k] = snap.m;
      this.s[k] = snap.s;
      this.tp[k] = peakDb;
    }
    if (snap.m > this.mMax) { this.mMax = snap.m; this.mMaxAt = at; }
    if (k + 1 >= SHORT_TERM_PIECES && snap.s > this.sMax) { this.sMax = snap.s; this.sMaxAt = at; }
    if (peak > this.tpMax) { this.tpMax = peak; this.tpMaxAt = at; this.tpMaxChannel = labels[loudest]; }
    if (this.ceiling !== null && peakDb > this.ceiling) this.over += 1;
    this.count = k + 1;
  };

  Tracker.prototype.curve = function curve() {
    var n = this.count;
    var trim = function trim(a) { return n < a.length ? a.slice(0, n) : a; };
    return { hz: PIECES_PER_SECOND, m: trim(this.m), s: trim(this.s), tp: trim(this.tp) };
  };

  function progressReporter(opts) {
    var fn = typeof opts.onProgress === 'function' ? opts.onProgress : null;
    return function report(fraction) {
      if (fn) fn(Math.max(0, Math.min(1, fraction)));
    };
  }

  /**
   * Measures a whole file.
   * @param {Blob} file
   * @param {{labels?: string[], weightsFor?: function, defaultLabels?: function,
   *   decode?: function(Blob, number|null): Promise<{sampleRate:number, channels:Float32Array[]}>,
   *   onProgress?: function(number), signal?: AbortSignal, ceiling?: number, comparePCM?: boolean}} [options]
   * @returns {Promise<object>} the analysis result; rejects with the failure's message
   */
  async function analyze(file, options) {
    var opts = options || {};
    var meter = scope.KirvoMeterCore;
    if (!meter) throw new Error('KirvoFileIo: core/meter-core.js is not loaded');
    checkFile(file);
    var started = now();
    var signal = opts.signal || null;
    var subtle = null;
    if (opts.comparePCM) {
      subtle = subtleCrypto();
      if (!subtle) throw new Error(MSG.needsCrypto);
    }
    checkAbort(signal);
    var info = await probe(file);
    checkAbort(signal);
    var direct = !!info && !info.decode;
    var source = direct ? directSource(file, info) : await decodedSource(file, info, opts);
    checkAbort(signal);

    var n = source.channels;
    var fs = source.sampleRate;
    var step = Math.round(fs / PIECES_PER_SECOND);
    var pieces = Math.ceil(source.frames / step);
    var layout = chooseLabels(opts, info, n, meter);
    var core = new meter.MeterCore(fs, n, chooseWeights(opts, layout.labels, meter));
    var tracker = new Tracker(pieces, opts.ceiling);
    var print = subtle ? new Fingerprint(subtle, n, step, pieces) : null;
    var report = progressReporter(opts);
    var views = new Array(n);
    var done = 0;
    var lastCheckpoint = now();

    for (;;) {
      var got = await source.read();
      checkAbort(signal);
      for (var off = 0; off < got; off += step) {
        var len = Math.min(step, got - off);
        for (var c = 0; c < n; c++) views[c] = source.planes[c].subarray(off, off + len);
        core.process(views, len);
        tracker.add(core.snapshot(), layout.labels);
        if (print) print.add(views, len);
        done += len;
        if (now() - lastCheckpoint >= CHECKPOINT_MS) {
          checkAbort(signal);
          report(source.frames > 0 ? done / source.frames : 0);
          await yieldToLoop();
          checkAbort(signal);
          lastCheckpoint = now();
        }
      }
      if (print) await print.settle();
      if (got === 0 || source.ended) break;
    }

    var pcm = null;
    if (print) {
      var digest = await print.finish();
      if (!source.complete || done !== source.frames) throw new Error(MSG.partial);
      pcm = { algorithm: PCM_ALGORITHM, digest: digest, sampleRate: fs, frames: done,
        labels: layout.labels.slice(), interval: 'full' };
    }
    checkAbort(signal);
    report(1);

    var last = core.snapshot();
    var seconds = done / fs;
    var analysisSeconds = (now() - started) / 1000;
    var result = {
      name: String(file.name || ''),
      size: Number(file.size),
      container: info ? info.container : containerFromName(file.name),
      decoded: !direct,
      nativeRate: direct || !!source.nativeRate,
      fileRate: info ? info.sampleRate : null,
      sampleRate: fs,
      bits: info ? info.bits : null,
      float: info ? info.float : null,
      channels: n,
      labels: layout.labels,
      layoutFrom: layout.from,
      adm: info ? info.adm : false,
      bext: info ? info.bext : null,
      frames: done,
      seconds: seconds,
      i: last.i,
      iG8: last.iG8,
      ungated: last.leq,
      lra: last.lra,
      lraLow: last.lraLow,
      lraHigh: last.lraHigh,
      mMax: last.mMax,
      mMaxAt: tracker.mMaxAt,
      sMax: last.sMax,
      sMaxAt: tracker.sMaxAt,
      tpMax: last.tpMaxDb,
      tpMaxAt: tracker.tpMaxAt,
      tpMaxChannel: tracker.tpMaxChannel,
      tpPerChannel: last.tpMax,
      peakPerChannel: last.peakMax,
      plr: isFinite(last.tpMaxDb) && isFinite(last.i) ? last.tpMaxDb - last.i : null,
      tpOverSeconds: tracker.ceiling === null ? null : tracker.over / PIECES_PER_SECOND,
      curve: tracker.curve(),
      analysisSeconds: analysisSeconds,
      speed: analysisSeconds > 0 ? seconds / analysisSeconds : null
    };
    if (pcm) result.pcm = pcm;
    return result;
  }

  scope.KirvoFileIo = Object.freeze({
    MESSAGES: Object.freeze(MSG),
    PCM_ALGORITHM: PCM_ALGORITHM,
    PIECES_PER_SLICE: PIECES_PER_SLICE,
    probe: probe,
    readFrames: readFrames,
    decodeBytes: decodeBytes,
    analyze: analyze,
    labelsFromMask: labelsFromMask,
    parseBext: parseBext,
    convert: convert,
    extended80: extended80
  });
  scope.KirvoFileIoSource = '(' + kirvoFileIoModule.toString() + ')(globalThis);';
})(typeof globalThis !== 'undefined' ? globalThis : this);
