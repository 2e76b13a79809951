/*
 * KirvoOverlayClock: what the overlay reads of the page's clocks — the metering clock readout
 * that the audio layers show, and the host timecode that the timecode utility shows. Both read
 * the live state and the programme timecode formatter and never keep anything.
 *
 * DOM-free classic script; sets `KirvoOverlayClock` and, where `module` exists, exports it.
 */
(function kirvoOverlayClockModule(scope) {
  'use strict';

  // Two digits each, ";" before the frames of a drop-frame count, an optional minus sign.
  var SMPTE_TEXT = /^[-\u2212]?\d{2}:\d{2}:\d{2}[:;]\d{2}$/;
  var DEFAULT_RATE_HZ = 48000;

  function formatter(deps) {
    var f = deps && deps.timecode !== undefined ? deps.timecode : scope.KirvoProgrammeTimecode;
    return f && typeof f === 'object' ? f : null;
  }

  function positiveRate(v) {
    return typeof v === 'number' && isFinite(v) && v > 0;
  }

  /** The host transport block of the live state, by engine; null when the engine has none. */
  function hostTransport(live) {
    if (!live || typeof live !== 'object') return null;
    if (live.engine === 'host' || live.engine === 'external-overlay') return live.programmeTransport || null;
    if (live.engine === 'native') return live.rerovevTransport || null;
    return null;
  }

  /**
   * The metering clock readout ({text, …} of the formatter) for mode "tc-lock" or "free-run", or
   * null without a formatter, a positive sample rate or an engine.
   */
  function meteringClockReadout(live, mode, deps) {
    var f = formatter(deps);
    if (!f || !live || !positiveRate(live.sr) || !live.engine || live.engine === 'none') return null;
    var transport = hostTransport(live);
    try {
      if (mode === 'tc-lock') {
        return transport && typeof f.meteringClockReadout === 'function' ? f.meteringClockReadout(transport, live.sr) : null;
      }
      if (mode !== 'free-run') return null;
      if (live.engine === 'host' && transport && typeof f.freeRunSamples === 'function') {
        return f.freeRunSamples(transport.captureBegin, transport.frames, live.sr);
      }
      if (Number.isSafeInteger(live.analysisSamples) && live.analysisSamples >= 0 && typeof f.freeRun === 'function') {
        return f.freeRun(live.analysisSamples / live.sr);
      }
    } catch (err) {
      return null;
    }
    return null;
  }

  function refused(reason, source) {
    return { available: false, text: null, reason: reason, source: source || null };
  }

  /**
   * The host timecode for the timecode utility: {available, text, reason, source}. Reasons
   * "timecode-free-run-not-host", "timecode-no-host-source", "timecode-formatter-unavailable",
   * "timecode-not-smpte"; source "rerovev" for the native engine, else "host".
   * @param {object} live the page's live state (`KM.live`)
   * @param {{meteringClock?: string}} prefs
   * @param {{timecode?: object}} [deps] the formatter (default the page's)
   */
  function readHostTimecode(live, prefs, deps) {
    if (prefs && prefs.meteringClock === 'free-run') return refused('timecode-free-run-not-host', 'free-run');
    var transport = hostTransport(live);
    if (!transport) return refused('timecode-no-host-source');
    var f = formatter(deps);
    if (!f || typeof f.fromLiveBlock !== 'function') return refused('timecode-formatter-unavailable');
    var tc;
    try {
      tc = f.fromLiveBlock(transport, positiveRate(live.sr) ? live.sr : DEFAULT_RATE_HZ);
    } catch (err) {
      return refused('timecode-not-smpte');
    }
    var text = tc && typeof tc.text === 'string' ? tc.text.trim() : '';
    if (!text || tc.dawTime === true || !SMPTE_TEXT.test(text)) return refused('timecode-not-smpte');
    return { available: true, text: text, reason: null, source: live.engine === 'native' ? 'rerovev' : 'host' };
  }

  var api = Object.freeze({
    hostTransport: hostTransport,
    meteringClockReadout: meteringClockReadout,
    readHostTimecode: readHostTimecode
  });
  scope.KirvoOverlayClock = api;
  if (typeof module !== 'undefined' && module.exports) module.exports = api;
})(typeof window !== 'undefined' ? window : globalThis);
