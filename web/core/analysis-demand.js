/*
 * KirvoAnalysisDemand: the raw PCM demand broker. Once per animation frame it chooses how large a
 * window the page asks the engine hub for, so that one provider refresh serves both the spectral
 * service (exactly its FFT size) and every card that wants raw PCM; it validates each packet object
 * once, cuts the FFT-sized tail for the service and hands each raw listener its own owned tail.
 *
 * Packets have the provider shape: { ok, ready, sourceId, generation, continuityEpoch, channels,
 * labels, sampleRate, sampleStart, sampleEnd, actualFrames, requestedFrames, availability
 * (Uint8Array), data (Float32Array, channel after channel) }. The broker holds strongly at most one
 * validated packet and one FFT tail, never a rejected packet, and nothing without demand.
 *
 * Classic script without a document; pure (no worker, fetch, audio graph or DOM). Sets
 * `KirvoAnalysisDemand` on the global object and exports it through `module.exports` where that
 * exists. Refused arguments throw an Error whose message is "KirvoAnalysisDemand: " and the reason
 * word, which is also its `code`.
 */
(function kirvoAnalysisDemandModule(scope) {
  'use strict';

  var PREFIX = 'KirvoAnalysisDemand: ';
  var SIZES = Object.freeze([2048, 4096, 8192, 16384, 32768]);
  var MAX_WINDOW = 32768;
  var MAX_RAW_LISTENERS = 64;
  var MAX_PASSES = MAX_RAW_LISTENERS + 8;
  var MAX_CHANNELS = 32;
  var MIN_RATE = 8000;
  var MAX_RATE = 384000;
  var MAX_LABEL_UNITS = 32;
  var MAX_LABEL_BYTES = 64;
  var MAX_SOURCE_ID_UNITS = 128;
  var MAX_SOURCE_ID_BYTES = 256;
  var RESERVED_LABELS = ['__proto__', 'constructor', 'prototype', 'toString', 'hasOwnProperty', '__defineGetter__', '__defineSetter__'];
  var OK_STATUS = Object.freeze({ ok: true, reason: null });
  var TOLD_NULL = {}; // the key of a listener whose last delivery was null

  var typedArrayTag = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(Uint8Array.prototype), Symbol.toStringTag).get;
  var objectTag = Object.prototype.toString;
  var hasWeakRef = typeof scope.WeakRef === 'function';

  function fail(word) {
    var err = new Error(PREFIX + word);
    err.code = word;
    throw err;
  }

  function isWindow(n) {
    return Number.isInteger(n) && n >= 1 && n <= MAX_WINDOW;
  }

  function isCount(n) {
    return Number.isSafeInteger(n) && n >= 0;
  }

  /** UTF-8 size of a text: 1 byte below U+0080, 2 below U+0800, 3 below U+10000, else 4. */
  function utf8Bytes(text) {
    var n = 0;
    for (var i = 0; i < text.length; i++) {
      var cp = text.codePointAt(i);
      if (cp < 0x80) n += 1;
      else if (cp < 0x800) n += 2;
      else if (cp < 0x10000) n += 3;
      else {
        n += 4;
        i += 1;
      }
    }
    return n;
  }

  function validText(text, maxUnits, maxBytes) {
    return typeof text === 'string' && text.length >= 1 && text.length <= maxUnits && utf8Bytes(text) <= maxBytes;
  }

  function validLabels(labels, channels) {
    if (!Array.isArray(labels) || labels.length !== channels) return false;
    var seen = Object.create(null);
    for (var i = 0; i < channels; i++) {
      var label = labels[i];
      if (!validText(label, MAX_LABEL_UNITS, MAX_LABEL_BYTES) || RESERVED_LABELS.indexOf(label) >= 0) return false;
      var key = label.toUpperCase();
      if (seen[key]) return false;
      seen[key] = true;
    }
    return true;
  }

  /** True when the packet is a full, consistent window of finite samples. */
  function validPacket(p) {
    if (p.ok !== true || p.ready !== true) return false;
    var channels = p.channels;
    var frames = p.actualFrames;
    if (!Number.isInteger(channels) || channels < 1 || channels > MAX_CHANNELS) return false;
    if (!isWindow(frames) || frames !== p.requestedFrames) return false;
    var data = p.data;
    if (!ArrayBuffer.isView(data) || typedArrayTag.call(data) !== 'Float32Array') return false;
    if (objectTag.call(data.buffer) !== '[object ArrayBuffer]' || data.length !== channels * frames) return false;
    var availability = p.availability;
    if (!ArrayBuffer.isView(availability) || typedArrayTag.call(availability) !== 'Uint8Array') return false;
    if (availability.length !== channels) return false;
    for (var c = 0; c < channels; c++) if (availability[c] > 1) return false;
    if (!validLabels(p.labels, channels)) return false;
    if (!validText(p.sourceId, MAX_SOURCE_ID_UNITS, MAX_SOURCE_ID_BYTES)) return false;
    if (typeof p.sampleRate !== 'number' || !(p.sampleRate >= MIN_RATE && p.sampleRate <= MAX_RATE)) return false;
    if (!isCount(p.generation) || !isCount(p.continuityEpoch) || !isCount(p.sampleStart) || !isCount(p.sampleEnd)) return false;
    if (p.sampleEnd - p.sampleStart !== frames) return false;
    for (var i = 0; i < data.length; i++) {
      var x = data[i];
      if (x - x !== 0) return false;
    }
    return true;
  }

  /** Why a packet that failed validation cannot serve. */
  function rejectReason(p) {
    if (p === null || typeof p !== 'object') return 'pcm-unavailable';
    return p.ok !== true || p.ready !== true ? 'pcm-unready' : 'invalid-pcm';
  }

  function identityText(p) {
    return JSON.stringify([p.sourceId, p.generation, p.continuityEpoch, p.sampleRate, p.channels,
      Array.prototype.slice.call(p.labels), Array.prototype.slice.call(p.availability), p.actualFrames]);
  }

  /** An owned packet of the newest `frames` frames of every channel of a validated packet. */
  function cutTail(p, frames) {
    var total = p.actualFrames;
    var data = new Float32Array(p.channels * frames);
    for (var c = 0; c < p.channels; c++) data.set(p.data.subarray((c + 1) * total - frames, (c + 1) * total), c * frames);
    return Object.freeze({
      ok: true,
      ready: true,
      sourceId: p.sourceId,
      generation: p.generation,
      continuityEpoch: p.continuityEpoch,
      channels: p.channels,
      labels: Object.freeze(Array.prototype.slice.call(p.labels)),
      sampleRate: p.sampleRate,
      sampleStart: p.sampleEnd - frames,
      sampleEnd: p.sampleEnd,
      actualFrames: frames,
      requestedFrames: frames,
      availability: new Uint8Array(p.availability),
      data: data
    });
  }

  /** 0 when demand is not > 0; else the smallest of SIZES at least demand; 32768 above that. */
  function chosenSizeFor(demand) {
    if (typeof demand !== 'number' || !(demand > 0)) return 0;
    for (var i = 0; i < SIZES.length; i++) if (SIZES[i] >= demand) return SIZES[i];
    return MAX_WINDOW;
  }

  /** The broker's record of the last packet seen: none. */
  function emptyMaster() {
    return { source: null, valid: null, idKey: null, weakReject: null, rejectReason: null };
  }

  function create() {
    var listeners = [];
    var master = emptyMaster();
    var fftCache = { source: null, fftSize: 0, tail: null };
    var lastAccepted = null;
    var pcmOk = false;
    var pcmReason = 'pcm-unavailable';
    var chosenWindow = 0;
    var fftDemand = 0;
    var revision = 0;
    var notifying = false;
    var pending = null;
    var joinedDuringPass = false;
    var destroyed = false;
    var stats = { validations: 0, fftSlices: 0, rawSlices: 0 };

    function dropFftCache() {
      fftCache = { source: null, fftSize: 0, tail: null };
    }

    function releasePcm(reason) {
      master = emptyMaster();
      dropFftCache();
      lastAccepted = null;
      pcmOk = false;
      pcmReason = reason;
    }

    /** The validated packet, or null; validates each distinct object once. */
    function resolve(packet) {
      if (packet === null || typeof packet !== 'object') {
        if (master.source !== null || master.weakReject !== null) {
          master = emptyMaster();
          dropFftCache();
        }
        return null;
      }
      if (packet === master.source) return master.valid;
      if (master.weakReject !== null && master.weakReject.deref() === packet) return null;
      dropFftCache();
      stats.validations += 1;
      if (validPacket(packet)) {
        master = { source: packet, valid: packet, idKey: identityText(packet), weakReject: null, rejectReason: null };
        return packet;
      }
      master = {
        source: null, valid: null, idKey: null,
        weakReject: hasWeakRef ? new scope.WeakRef(packet) : null,
        rejectReason: rejectReason(packet)
      };
      return null;
    }

    /** The window a tick serves: an explicit `chosen` wins; anything but 1..32768 accepts nothing. */
    function windowFor(chosen) {
      if (chosen === undefined) return chosenWindow;
      return isWindow(chosen) ? chosen : 0;
    }

    function serve(entry, job) {
      if (job.packet === null) {
        if (entry.lastServedKey === TOLD_NULL) return;
        entry.lastServedKey = TOLD_NULL;
        var status = Object.freeze({ ok: false, reason: job.reason });
        try { entry.fn(null, status); } catch (err) { /* a listener's fault stays its own */ }
        return;
      }
      if (entry.lastServedKey === job.key) return;
      if (job.packet.actualFrames < entry.frames) return; // wait for a larger window
      entry.lastServedKey = job.key;
      var tail = cutTail(job.packet, entry.frames);
      stats.rawSlices += 1;
      try { entry.fn(tail, OK_STATUS); } catch (err) { /* a listener's fault stays its own */ }
    }

    /** One pass over a snapshot of the listeners; false once a newer state has replaced the job. */
    function deliver(job) {
      var snapshot = listeners.slice();
      for (var i = 0; i < snapshot.length; i++) {
        if (revision !== job.revision) return false;
        if (!snapshot[i].removed) serve(snapshot[i], job);
      }
      return revision === job.revision;
    }

    function fanout(job) {
      revision += 1;
      job.revision = revision;
      pending = job;
      if (notifying) return;
      notifying = true;
      try {
        for (var passes = 0; pending !== null && passes < MAX_PASSES; passes++) {
          var current = pending;
          pending = null;
          joinedDuringPass = false;
          var complete = deliver(current);
          // Listeners that joined during the pass get the same state once more.
          if (complete && joinedDuringPass && !current.repeated && pending === null) {
            current.repeated = true;
            pending = current;
          }
        }
      } finally {
        pending = null;
        notifying = false;
      }
    }

    function fanoutNull(reason) {
      fanout({ packet: null, key: TOLD_NULL, reason: reason, revision: 0, repeated: false });
    }

    function listenPcm(fn, options) {
      if (destroyed) fail('destroyed');
      if (typeof fn !== 'function') fail('invalid-listener');
      var frames = options !== null && typeof options === 'object' ? options.frames : undefined;
      if (!isWindow(frames)) fail('invalid-frames');
      if (listeners.length >= MAX_RAW_LISTENERS) fail('raw-listener-cap');
      var entry = { fn: fn, frames: frames, lastServedKey: null, removed: false };
      listeners.push(entry);
      if (notifying) joinedDuringPass = true;
      return function unsubscribe() {
        if (entry.removed) return;
        entry.removed = true;
        var at = listeners.indexOf(entry);
        if (at >= 0) listeners.splice(at, 1);
        if (listeners.length === 0 && fftDemand === 0) releasePcm('pcm-idle');
      };
    }

    function chooseSize(activeFftSize) {
      if (destroyed) return 0;
      fftDemand = typeof activeFftSize === 'number' && isFinite(activeFftSize) && activeFftSize > 0 ? activeFftSize : 0;
      var demand = fftDemand;
      for (var i = 0; i < listeners.length; i++) if (listeners[i].frames > demand) demand = listeners[i].frames;
      chosenWindow = chosenSizeFor(demand);
      if (chosenWindow === 0) releasePcm('pcm-idle');
      return chosenWindow;
    }

    function tickFft(packet, fftSize, chosen) {
      if (destroyed) return null;
      var valid = resolve(packet);
      var size = windowFor(chosen);
      if (valid === null || size === 0 || valid.actualFrames !== size) return null;
      if (!isWindow(fftSize) || valid.actualFrames < fftSize) return null;
      if (valid.actualFrames === fftSize) {
        dropFftCache();
        return valid;
      }
      if (fftCache.source === valid && fftCache.fftSize === fftSize) return fftCache.tail;
      var tail = cutTail(valid, fftSize);
      stats.fftSlices += 1;
      fftCache = { source: valid, fftSize: fftSize, tail: tail };
      return tail;
    }

    /** accept, duplicate or refuse, against the last accepted raw state. */
    function gate(p, idKey) {
      var a = lastAccepted;
      if (a === null || a.sourceId !== p.sourceId) return 'accept';
      if (p.generation !== a.generation) return p.generation > a.generation ? 'accept' : 'refuse';
      if (p.continuityEpoch !== a.epoch) return p.continuityEpoch > a.epoch ? 'accept' : 'refuse';
      if (p.sampleEnd !== a.end) return p.sampleEnd > a.end ? 'accept' : 'refuse';
      return idKey === a.idKey ? 'duplicate' : 'accept';
    }

    function tickRaw(packet, chosen) {
      if (destroyed) return;
      var valid = resolve(packet);
      var size = windowFor(chosen);
      if (valid === null || size === 0 || valid.actualFrames !== size) {
        pcmOk = false;
        if (valid !== null) pcmReason = 'pcm-window-pending';
        else if (packet === null || typeof packet !== 'object') pcmReason = 'pcm-unavailable';
        else pcmReason = master.rejectReason || rejectReason(packet);
        fanoutNull(pcmReason);
        return;
      }
      var verdict = gate(valid, master.idKey);
      if (verdict === 'refuse') return;
      if (verdict === 'accept') {
        lastAccepted = { sourceId: valid.sourceId, generation: valid.generation, epoch: valid.continuityEpoch, end: valid.sampleEnd, idKey: master.idKey };
      }
      pcmOk = true;
      pcmReason = null;
      fanout({ packet: valid, key: master.idKey + '#' + valid.sampleEnd, reason: null, revision: 0, repeated: false });
    }

    function reset() {
      if (destroyed) return;
      releasePcm('reset');
      fanoutNull('reset');
    }

    function sourceChanged(reason) {
      if (destroyed) return;
      var why = typeof reason === 'string' && reason !== '' ? reason : 'source-changed';
      releasePcm(why);
      fanoutNull(why);
    }

    function stop() {
      if (destroyed) return;
      for (var i = 0; i < listeners.length; i++) listeners[i].removed = true;
      listeners = [];
      chosenWindow = 0;
      fftDemand = 0;
      releasePcm('stopped');
      fanoutNull('stopped');
    }

    function destroy() {
      stop();
      destroyed = true;
    }

    function release() {
      chosenWindow = 0;
      fftDemand = 0;
      releasePcm('pcm-idle');
    }

    /** The packets held strongly: the validated master and a separate FFT tail. */
    function retained() {
      var out = [];
      if (master.valid !== null) out.push(master.valid);
      if (fftCache.tail !== null && fftCache.tail !== master.valid) out.push(fftCache.tail);
      return Object.freeze(out);
    }

    function pcmStatus() {
      var held = retained();
      var masterBytes = 0;
      var fftTailBytes = 0;
      for (var i = 0; i < held.length; i++) {
        if (held[i] === master.valid) masterBytes += held[i].data.byteLength;
        else fftTailBytes += held[i].data.byteLength;
      }
      return Object.freeze({
        ok: pcmOk,
        reason: pcmReason,
        subscribers: listeners.length,
        lastEnd: lastAccepted !== null ? lastAccepted.end : -1,
        masterBytes: masterBytes,
        fftTailBytes: fftTailBytes,
        retainedPackets: held.length,
        retainedBytes: masterBytes + fftTailBytes,
        chosenWindow: chosenWindow,
        validations: stats.validations,
        fftSlices: stats.fftSlices,
        rawSlices: stats.rawSlices
      });
    }

    return Object.freeze({
      listenPcm: listenPcm,
      chooseSize: chooseSize,
      tickFft: tickFft,
      tickRaw: tickRaw,
      sourceChanged: sourceChanged,
      reset: reset,
      stop: stop,
      destroy: destroy,
      release: release,
      retained: retained,
      get rawCount() { return listeners.length; },
      get destroyed() { return destroyed; },
      get pcmStatus() { return pcmStatus(); }
    });
  }

  var api = Object.freeze({
    SIZES: SIZES,
    MAX_RAW_LISTENERS: MAX_RAW_LISTENERS,
    MAX_WINDOW: MAX_WINDOW,
    MAX_PASSES: MAX_PASSES,
    chosenSizeFor: chosenSizeFor,
    create: create
  });
  scope.KirvoAnalysisDemand = api;
  if (typeof module === 'object' && module && module.exports) module.exports = api;
})(typeof globalThis !== 'undefined' ? globalThis : this);
