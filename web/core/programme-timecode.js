/*
 * KirvoProgrammeTimecode: puts capture samples and host positions on the workstation's clock.
 * SMPTE timecode needs a host frame rate and an edit origin; DAW TIME needs only a host position;
 * the native clock label is the meter's own clock. Nothing is ever invented: missing or doubtful
 * data gives null. Sample positions stay decimal strings or BigInts until the final, bounded
 * conversion to seconds.
 *
 * Classic script without a document; sets `KirvoProgrammeTimecode` and its own source text as
 * `KirvoProgrammeTimecodeSource`. Readouts are frozen records {text, seconds, …}; negative times
 * carry a leading U+2212.
 */
(function kirvoProgrammeTimecodeModule(scope) {
  'use strict';

  var MINUS = '\u2212';
  var SMPTE_BASES = [24, 25, 30, 50, 60];
  var EPSILON_FRAMES = 1e-9;
  var FREE_RUN_BASE = 30;
  var DAY_SECONDS = 86400;
  var MAX_NATIVE_BASE = 255;
  var SIGNED_DECIMAL = /^(0|-?[1-9][0-9]{0,18})$/;

  function isFiniteNumber(v) {
    return typeof v === 'number' && isFinite(v);
  }

  function pad(n, width) {
    var s = String(n);
    while (s.length < (width || 2)) s = '0' + s;
    return s;
  }

  function validSmpteRate(base, pulldown, drop) {
    if (SMPTE_BASES.indexOf(base) < 0) return false;
    if (pulldown === true && base !== 24 && base !== 30 && base !== 60) return false;
    if (drop === true && base !== 30 && base !== 60) return false;
    return true;
  }

  function effectiveRate(base, pulldown) {
    return pulldown ? base / 1.001 : base;
  }

  /** Frames skipped per minute by drop-frame labelling. */
  function dropSkip(base, drop) {
    return drop ? (base === 30 ? 2 : 4) : 0;
  }

  /** The meter's own clock: single-precision rate within 1..120 and its whole frame count. */
  function nativeRate(base, pulldown) {
    if (!Number.isInteger(base) || base < 1 || base > MAX_NATIVE_BASE) return null;
    var fps = Math.min(120, Math.max(1, Math.fround(pulldown === true ? base / 1.001 : base)));
    return { fps: fps, nominal: Math.round(fps) };
  }

  /** A signed decimal sample position as a BigInt, or null. */
  function sampleOf(v) {
    if (typeof v === 'bigint') return v;
    if (typeof v === 'number') return Number.isSafeInteger(v) ? BigInt(v) : null;
    if (typeof v === 'string' && SIGNED_DECIMAL.test(v)) {
      var b = BigInt(v);
      return b >= BigInt('-9223372036854775808') && b <= BigInt('9223372036854775807') ? b : null;
    }
    return null;
  }

  function safeSample(v) {
    var b = sampleOf(v);
    if (b === null) return null;
    var n = Number(b);
    return Number.isSafeInteger(n) ? n : null;
  }

  function positiveRate(rate) {
    return isFiniteNumber(rate) && rate > 0;
  }

  // ---- SMPTE entries ---------------------------------------------------------------------------

  /** Typing aid: the first eight digits, joined in pairs by ":". */
  function formatEntry(raw) {
    var digits = String(raw === undefined || raw === null ? '' : raw).replace(/[^0-9]/g, '').slice(0, 8);
    var parts = [];
    for (var i = 0; i < digits.length; i += 2) parts.push(digits.slice(i, i + 2));
    return parts.join(':');
  }

  function labelText(hh, mm, ss, ff, drop, sign) {
    return (sign ? MINUS : '') + pad(hh) + ':' + pad(mm) + ':' + pad(ss) + (drop ? ';' : ':') + pad(ff);
  }

  /** One IN or OUT entry: {text, frameNumber, seconds, base, pulldown, drop}, or null. */
  function parseEntry(raw, base, pulldown, drop) {
    pulldown = pulldown === true;
    drop = drop === true;
    if (typeof raw !== 'string' || !validSmpteRate(base, pulldown, drop)) return null;
    var m = /^([0-9]{2})([0-9]{2})([0-9]{2})([0-9]{2})$/.exec(raw) ||
      /^([0-9]{2}):([0-9]{2}):([0-9]{2})[:;]([0-9]{2})$/.exec(raw);
    if (!m) return null;
    var hh = Number(m[1]);
    var mm = Number(m[2]);
    var ss = Number(m[3]);
    var ff = Number(m[4]);
    if (hh > 23 || mm > 59 || ss > 59 || ff >= base) return null;
    var skip = dropSkip(base, drop);
    if (skip && ss === 0 && mm % 10 !== 0 && ff < skip) return null;
    var minutes = hh * 60 + mm;
    var frameNumber = (hh * 3600 + mm * 60 + ss) * base + ff - skip * (minutes - Math.floor(minutes / 10));
    return Object.freeze({
      text: labelText(hh, mm, ss, ff, drop, false), frameNumber: frameNumber,
      seconds: frameNumber / effectiveRate(base, pulldown), base: base, pulldown: pulldown, drop: drop
    });
  }

  /** IN and OUT together; a reversed or invalid range is refused (null), never repaired. */
  function parseRange(inRaw, outRaw, base, pulldown, drop) {
    var a = parseEntry(inRaw, base, pulldown, drop);
    var b = parseEntry(outRaw, base, pulldown, drop);
    if (!a || !b || b.frameNumber < a.frameNumber) return null;
    return Object.freeze({ in: a, out: b, keptSeconds: b.seconds - a.seconds });
  }

  /** The label of a frame count (drop frame re-inserts the skipped labels), wrapped at 24 hours. */
  function formatFrames(frameNumber, base, drop) {
    drop = drop === true;
    if (!Number.isSafeInteger(frameNumber) || frameNumber < 0 || !validSmpteRate(base, false, drop)) return null;
    var skip = dropSkip(base, drop);
    var label = frameNumber;
    if (skip) {
      var perMinute = 60 * base - skip;
      var perTen = 600 * base - 9 * skip;
      label = frameNumber % (perTen * 144);
      var tens = Math.floor(label / perTen);
      var within = label % perTen;
      label += 9 * skip * tens + (within >= skip ? skip * Math.floor((within - skip) / perMinute) : 0);
    }
    label %= DAY_SECONDS * base;
    var ff = label % base;
    var total = (label - ff) / base;
    return labelText(Math.floor(total / 3600), Math.floor(total / 60) % 60, total % 60, ff, drop, false);
  }

  // ---- native clock entries --------------------------------------------------------------------

  function nativeText(frameNumber, nominal, sign) {
    var ff = frameNumber % nominal;
    var whole = Math.trunc(frameNumber / nominal);
    return (sign ? MINUS : '') + pad(Math.floor(whole / 3600) % 100) + ':' + pad(Math.floor(whole / 60) % 60) + ':' +
      pad(whole % 60) + ':' + pad(ff);
  }

  var PULLDOWN_LABELS = Object.freeze({ 24: '23.976', 30: '29.97', 60: '59.94' });

  /** The frame rate as the heal panels name it: "25 fps", "29.97 DF fps", a native clock's own rate. */
  function rateLabel(base, pulldown, drop, nativeClock) {
    var text;
    if (nativeClock) text = String(+nativeRate(base, pulldown).fps.toFixed(3));
    else if (pulldown) text = PULLDOWN_LABELS[base] || String(+(base / 1.001).toFixed(3));
    else text = String(base);
    return text + (drop ? ' DF' : '') + ' fps';
  }

  /** "HH:MM:SS:FF" of the meter's own clock, hours modulo 100. */
  function formatNativeFrames(frameNumber, base, pulldown) {
    var r = nativeRate(base, pulldown);
    if (!r || !Number.isSafeInteger(frameNumber) || frameNumber < 0) return null;
    return nativeText(frameNumber, r.nominal, false);
  }

  function parseNativeEntry(raw, base, pulldown) {
    var r = nativeRate(base, pulldown);
    if (!r || typeof raw !== 'string') return null;
    var text = raw.replace(/[ \t]/g, '');
    var hh = 0;
    var groups;
    var plain = /^([0-9]{2})([0-9]{2})([0-9]{2})([0-9]{2,3})$/.exec(text);
    if (plain) {
      groups = plain.slice(1).map(Number);
    } else {
      if (!/^[0-9]{1,3}([:;.][0-9]{1,3}){2,3}$/.test(text)) return null;
      groups = text.split(/[:;.]/).map(Number);
      if (groups.length === 3) groups.unshift(0);
    }
    hh = groups[0];
    var mm = groups[1];
    var ss = groups[2];
    var ff = groups[3];
    if (hh > 99 || mm > 59 || ss > 59 || ff >= r.nominal) return null;
    var frameNumber = ((hh * 60 + mm) * 60 + ss) * r.nominal + ff;
    return Object.freeze({
      text: nativeText(frameNumber, r.nominal, false), frameNumber: frameNumber, seconds: frameNumber / r.fps,
      base: base, pulldown: pulldown === true, drop: false, nativeClock: true, fps: r.fps, nominal: r.nominal
    });
  }

  /** Typing aid for the native clock: 8 digits (9 above 100 frames a second) grouped 2, 2, 2, rest. */
  function formatNativeEntry(raw, base, pulldown) {
    var r = nativeRate(base, pulldown);
    var max = r && r.nominal > 100 ? 9 : 8;
    var digits = String(raw === undefined || raw === null ? '' : raw).replace(/[^0-9]/g, '').slice(0, max);
    var parts = [];
    for (var i = 0; i < digits.length && parts.length < 3; i += 2) parts.push(digits.slice(i, i + 2));
    if (digits.length > 6) parts.push(digits.slice(6));
    return parts.join(':');
  }

  // ---- readouts --------------------------------------------------------------------------------

  function fromHostSample(hostSample, rate, base, pulldown, drop, originSeconds) {
    var sample = safeSample(hostSample);
    pulldown = pulldown === true;
    drop = drop === true;
    if (sample === null || !positiveRate(rate) || !validSmpteRate(base, pulldown, drop) || !isFiniteNumber(originSeconds)) return null;
    var seconds = sample / rate + originSeconds;
    var frame = Math.floor(Math.abs(seconds) * effectiveRate(base, pulldown) + EPSILON_FRAMES);
    var text = formatFrames(frame, base, drop);
    if (text === null) return null;
    return Object.freeze({
      text: (seconds < 0 ? MINUS : '') + text, seconds: seconds, hostSample: String(sample),
      base: base, pulldown: pulldown, drop: drop, nativeClock: false, dawTime: false
    });
  }

  /** "HH:MM:SS.mmm" from seconds, robust against floating-point rounding just below a millisecond. */
  function formatDawSeconds(s) {
    if (!isFiniteNumber(s)) return null;
    var ms = Math.abs(s) * 1000;
    var whole = Math.floor(ms + Math.max(1e-9, 2 * Number.EPSILON * ms));
    var millis = whole % 1000;
    var secs = (whole - millis) / 1000;
    return (s < 0 && whole > 0 ? MINUS : '') + pad(Math.floor(secs / 3600)) + ':' + pad(Math.floor(secs / 60) % 60) + ':' +
      pad(secs % 60) + '.' + pad(millis, 3);
  }

  function fromDawPosition(hostSample, rate) {
    var sample = safeSample(hostSample);
    if (sample === null || !positiveRate(rate)) return null;
    var seconds = sample / rate;
    return Object.freeze({ text: formatDawSeconds(seconds), seconds: seconds, hostSample: String(sample), dawTime: true });
  }

  /** The playhead of a transport observation: its exclusive end while playing. */
  function blockPosition(block) {
    var sample = sampleOf(block.hostSample);
    if (sample === null || !Number.isSafeInteger(block.frames) || block.frames <= 0) return null;
    if (block.playing === true && block.hostSampleIsEnd !== true) sample += BigInt(block.frames);
    return sample;
  }

  function fromLiveBlock(block, rate) {
    if (!block || block.hasSessionTimecode !== true) return null;
    var position = blockPosition(block);
    if (position === null) return null;
    return fromHostSample(position, rate, block.frameRateBase, block.frameRatePulldown, block.frameRateDrop, block.editOriginSeconds);
  }

  function fromLiveBlockOrDaw(block, rate) {
    if (!block) return null;
    var tc = fromLiveBlock(block, rate);
    if (tc) return tc;
    var position = blockPosition(block);
    return position === null ? null : fromDawPosition(position, rate);
  }

  /** The meter's own clock when the host gives one, else the block's timecode or DAW TIME. */
  function meteringClockReadout(block, rate) {
    if (!block) return null;
    var base = block.frameRateBase;
    if (Number.isInteger(base) && base >= 1 && isFiniteNumber(block.editOriginSeconds) && block.directClock) {
      var r = nativeRate(base, block.frameRatePulldown);
      var seconds = block.directClock.seconds;
      if (!r || !isFiniteNumber(seconds)) return null;
      var frame = Math.round(Math.max(0, seconds) * r.fps);
      if (!Number.isSafeInteger(frame)) return null;
      return Object.freeze({
        text: nativeText(frame, r.nominal, false), seconds: seconds, base: base,
        pulldown: block.frameRatePulldown === true, drop: false, nativeClock: true, dawTime: false
      });
    }
    return fromLiveBlockOrDaw(block, rate);
  }

  /** Transport rows from a row list or a list of spans that carry `transport` or `rows`. */
  function rowsOf(spans) {
    if (!Array.isArray(spans)) return [];
    if (spans.length && spans[0] && (Array.isArray(spans[0].transport) || Array.isArray(spans[0].rows))) {
      var all = [];
      for (var i = 0; i < spans.length; i++) {
        var list = Array.isArray(spans[i].transport) ? spans[i].transport : spans[i].rows || [];
        for (var j = 0; j < list.length; j++) all.push(list[j]);
      }
      return all;
    }
    return spans;
  }

  /** The row that holds a capture sample and its host sample, or null. */
  function locate(spans, captureSample) {
    var capture = sampleOf(captureSample);
    var rows = rowsOf(spans);
    if (capture === null || !rows.length) return null;
    var lo = 0;
    var hi = rows.length - 1;
    var found = -1;
    while (lo <= hi) {
      var mid = (lo + hi) >> 1;
      var begin = sampleOf(rows[mid] && rows[mid].captureBegin);
      if (begin === null) return null;
      if (begin <= capture) { found = mid; lo = mid + 1; } else { hi = mid - 1; }
    }
    if (found < 0) return null;
    var row = rows[found];
    var end = sampleOf(row.captureEnd);
    if (end === null || capture >= end || row.gap === true || row.hasHostSample === false) return null;
    var host = sampleOf(row.hostSampleBegin);
    if (host === null) return null;
    if (row.playing === true) host += capture - sampleOf(row.captureBegin);
    return { row: row, hostSample: host };
  }

  function fromCapture(spans, captureSample, rate) {
    var at = locate(spans, captureSample);
    if (!at) return null;
    var r = at.row;
    return fromHostSample(at.hostSample, rate, r.frameRateBase, r.frameRatePulldown, r.frameRateDrop, r.editOriginSeconds);
  }

  function fromCaptureOrDaw(spans, captureSample, rate) {
    var at = locate(spans, captureSample);
    if (!at) return null;
    var r = at.row;
    var hasClock = Number.isInteger(r.frameRateBase) && r.frameRateBase > 0 && isFiniteNumber(r.editOriginSeconds);
    if (hasClock) return fromHostSample(at.hostSample, rate, r.frameRateBase, r.frameRatePulldown, r.frameRateDrop, r.editOriginSeconds);
    return fromDawPosition(at.hostSample, rate);
  }

  /** A 30 fps non-drop label of elapsed seconds, when no host clock exists at all. */
  function freeRun(seconds) {
    if (!isFiniteNumber(seconds)) return null;
    var frame = Math.floor(Math.abs(seconds) * FREE_RUN_BASE + EPSILON_FRAMES);
    var text = formatFrames(frame, FREE_RUN_BASE, false);
    if (text === null) return null;
    return Object.freeze({ text: (seconds < 0 ? MINUS : '') + text, seconds: seconds, base: FREE_RUN_BASE, pulldown: false, drop: false, freeRun: true });
  }

  function freeRunSamples(captureBegin, frames, rate) {
    var begin = sampleOf(captureBegin);
    var n = sampleOf(frames);
    if (begin === null || n === null || !positiveRate(rate)) return null;
    var end = begin + n;
    // Whole seconds in BigInt first, so a large capture clock keeps its sub-second part.
    var r = BigInt(Math.round(rate));
    if (Number(r) !== rate) return freeRun(Number(end) / rate);
    var whole = end / r;
    return freeRun(Number(whole) + Number(end - whole * r) / rate);
  }

  scope.KirvoProgrammeTimecode = Object.freeze({
    formatEntry: formatEntry,
    parseEntry: parseEntry,
    parseRange: parseRange,
    formatFrames: formatFrames,
    formatNativeFrames: formatNativeFrames,
    parseNativeEntry: parseNativeEntry,
    formatNativeEntry: formatNativeEntry,
    fromHostSample: fromHostSample,
    fromLiveBlock: fromLiveBlock,
    fromLiveBlockOrDaw: fromLiveBlockOrDaw,
    meteringClockReadout: meteringClockReadout,
    fromDawPosition: fromDawPosition,
    formatDawSeconds: formatDawSeconds,
    fromCapture: fromCapture,
    fromCaptureOrDaw: fromCaptureOrDaw,
    freeRun: freeRun,
    freeRunSamples: freeRunSamples,
    nativeRate: nativeRate,
    rateLabel: rateLabel,
    validSmpteRate: validSmpteRate
  });
  scope.KirvoProgrammeTimecodeSource = '(' + kirvoProgrammeTimecodeModule.toString() + ')(globalThis);';
})(typeof globalThis !== 'undefined' ? globalThis : this);
