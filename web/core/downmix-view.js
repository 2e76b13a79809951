/*
 * KirvoDownmixView: display-only Lo/Ro facts of one raw PCM window (the analysis provider's packet
 * shape) for the downmix card: the folded stereo PCM as a packet a meter view can ingest, the peak
 * and RMS of Lo and Ro, their correlation and a badge. Stateless: each call folds one window. The
 * fold coefficients come from `KirvoPairs`; the fold itself runs in single-precision steps.
 *
 * Classic script without a document: sets `KirvoDownmixView` and publishes its own source text as
 * `KirvoDownmixViewSource`. Levels are dBFS, minus infinity for silence.
 */
(function kirvoDownmixViewModule(scope) {
  'use strict';

  var PREFIX = 'KirvoDownmixView: ';
  var fround = Math.fround;
  var hasOwn = Object.prototype.hasOwnProperty;
  var toStringTag = Object.prototype.toString;
  var BADGE = 'RECOVERY LOCK \u00b7 ITU';
  var LFE_BADGE = ' + LFE';

  var DEFAULTS = Object.freeze({ includeLFE: false, followMainMeterSettings: true, meterSettings: null });

  function isPlainObject(v) {
    return v !== null && typeof v === 'object' && !Array.isArray(v);
  }

  function optionError() {
    return new TypeError(PREFIX + 'Invalid Downmix option');
  }

  /**
   * The card's settings, merged with the defaults and frozen.
   * @param {{includeLFE?: boolean, followMainMeterSettings?: boolean, meterSettings?: object|null}} [input]
   * @throws TypeError "Invalid Downmix settings" for a non-object, "Invalid Downmix option" for an
   *   unknown key, a value of the wrong type or meter settings the meter view core refuses
   */
  function settings(input) {
    var o = input === undefined || input === null ? {} : input;
    if (!isPlainObject(o)) throw new TypeError(PREFIX + 'Invalid Downmix settings');
    var out = { includeLFE: DEFAULTS.includeLFE, followMainMeterSettings: DEFAULTS.followMainMeterSettings, meterSettings: null };
    var keys = Object.keys(o);
    for (var i = 0; i < keys.length; i++) {
      var k = keys[i];
      var v = o[k];
      if (!hasOwn.call(DEFAULTS, k)) throw optionError();
      if (k === 'meterSettings') {
        out.meterSettings = v === null ? null : meterSettings(v);
      } else {
        if (typeof v !== 'boolean') throw optionError();
        out[k] = v;
      }
    }
    return Object.freeze(out);
  }

  /**
   * The card's own bar settings: a plain object of meter view settings, older colour names
   * renamed, checked by the meter view core when it is loaded. Frozen copy.
   */
  function meterSettings(v) {
    if (!isPlainObject(v)) throw optionError();
    var meter = scope.KirvoMeterView;
    var copy = meter ? meter.migrateLegacyColours(v) : copyPlain(v);
    if (meter) {
      try {
        meter.validateAll(copy);
      } catch (e) {
        throw optionError();
      }
    }
    return Object.freeze(copyPlain(copy));
  }

  function copyPlain(v) {
    var out = {};
    var keys = Object.keys(v);
    for (var i = 0; i < keys.length; i++) out[keys[i]] = v[keys[i]];
    return out;
  }

  function isSafeCount(v) {
    return typeof v === 'number' && Number.isSafeInteger(v) && v >= 0;
  }

  function dB(a) {
    return a > 0 ? 20 * Math.log10(a) : -Infinity;
  }

  /** True when the packet carries a foldable window. */
  function usable(p, pairsApi) {
    if (!isPlainObject(p) || p.ok !== true || p.ready !== true) return false;
    if (!Array.isArray(p.labels) || p.labels.length < 1) return false;
    var n = p.actualFrames;
    if (typeof n !== 'number' || !Number.isInteger(n) || n < 1) return false;
    if (!isSafeCount(p.sampleStart) || p.sampleEnd !== p.sampleStart + n) return false;
    if (toStringTag.call(p.data) !== '[object Float32Array]' || p.data.length !== p.labels.length * n) return false;
    if (!isSafeCount(p.generation) || !isSafeCount(p.continuityEpoch)) return false;
    if (typeof p.sourceId !== 'string' || p.sourceId.length === 0) return false;
    return !!pairsApi && typeof pairsApi.analyse === 'function';
  }

  function unavailable(reason, s) {
    return Object.freeze({ ok: false, reason: reason, settings: s });
  }

  /**
   * Folds one window to Lo/Ro.
   * @param {object} packet provider packet (planar Float32Array data)
   * @param {object} [settingsInput] see `settings` (validated first; throws as it does)
   * @param {object} [pairsApi] the signed pairs module (KirvoPairs by default)
   * @returns {object} frozen; ok false with reason "pcm-unavailable", "layout-unavailable",
   *   "channel-unavailable" or "fold-overflow"
   */
  function fold(packet, settingsInput, pairsApi) {
    var s = settings(settingsInput);
    var api = pairsApi === undefined ? scope.KirvoPairs : pairsApi;
    if (!usable(packet, api)) return unavailable('pcm-unavailable', s);
    var n = packet.actualFrames;
    var labels = packet.labels;
    var av = packet.availability;
    var channels = [];
    for (var c = 0; c < labels.length; c++) {
      channels.push({
        label: labels[c],
        samples: packet.data.subarray(c * n, (c + 1) * n),
        frameCount: n,
        available: av ? av[c] === 1 : true
      });
    }
    var input = {
      channels: channels, sourceId: packet.sourceId, generation: packet.generation,
      sampleStart: packet.sampleStart, sampleRate: packet.sampleRate, includeLFE: s.includeLFE
    };
    var plan;
    try {
      plan = typeof api.downmixPlan === 'function' ? api.downmixPlan(input) : api.analyse(input).downmix;
    } catch (e) {
      return unavailable('layout-unavailable', s);
    }
    if (!plan || plan.available !== true) return unavailable('channel-unavailable', s);
    var lo = plan.coefficients[0], ro = plan.coefficients[1];

    var data = packet.data;
    var out = new Float32Array(2 * n);
    var peakL = 0, peakR = 0, sumL = 0, sumR = 0, sumLR = 0;
    for (var i = 0; i < n; i++) {
      var l = 0, r = 0;
      for (c = 0; c < labels.length; c++) {
        var a = lo[c], b = ro[c];
        if (a === 0 && b === 0) continue;
        var x = data[c * n + i];
        if (x - x !== 0) x = 0;
        l = fround(l + fround(a * x));
        r = fround(r + fround(b * x));
      }
      if (l - l !== 0 || r - r !== 0) return unavailable('fold-overflow', s);
      out[i] = l;
      out[n + i] = r;
      var al = l < 0 ? -l : l, ar = r < 0 ? -r : r;
      if (al > peakL) peakL = al;
      if (ar > peakR) peakR = ar;
      sumL += l * l;
      sumR += r * r;
      sumLR += l * r;
    }
    var correlation = null;
    if (sumL > 0 && sumR > 0) correlation = Math.max(-1, Math.min(1, sumLR / Math.sqrt(sumL * sumR)));
    var pcm = Object.freeze({
      ok: true,
      ready: true,
      sourceId: packet.sourceId,
      generation: packet.generation,
      continuityEpoch: packet.continuityEpoch,
      channels: 2,
      labels: Object.freeze(['Lo', 'Ro']),
      availability: new Uint8Array([1, 1]),
      sampleRate: packet.sampleRate,
      sampleStart: packet.sampleStart,
      sampleEnd: packet.sampleEnd,
      actualFrames: n,
      requestedFrames: n,
      data: out
    });
    return Object.freeze({
      ok: true,
      settings: s,
      sourceId: packet.sourceId,
      generation: packet.generation,
      continuityEpoch: packet.continuityEpoch,
      sampleStart: packet.sampleStart,
      sampleEnd: packet.sampleEnd,
      sampleRate: packet.sampleRate,
      peak: Object.freeze([dB(peakL), dB(peakR)]),
      rms: Object.freeze([dB(Math.sqrt(sumL / n)), dB(Math.sqrt(sumR / n))]),
      correlation: correlation,
      invalidSamples: plan.invalidSamples,
      pcm: pcm,
      badge: s.includeLFE ? BADGE + LFE_BADGE : BADGE
    });
  }

  scope.KirvoDownmixView = Object.freeze({
    DEFAULTS: DEFAULTS,
    BADGE: BADGE,
    settings: settings,
    fold: fold
  });
  scope.KirvoDownmixViewSource = '(' + kirvoDownmixViewModule.toString() + ')(globalThis);';
})(typeof globalThis !== 'undefined' ? globalThis : this);
