/*
 * KirvoAnalysisWorker: the analysis worker's entry. Each "analyse" job is validated again (its
 * settings, its packet and the keys it carries must agree, else "job-identity-mismatch"), the
 * spectral core analyses the window, and the reply is { type: "analysisResult", jobId, version,
 * configKey, sourceKey, result, bands, channelBands, coherentBands, sourceBands, projections } or
 * { type: "analysisError", ..., reason } with every typed-array buffer transferred back. A
 * { type: "warm", settings } message runs one job of a generated two-channel window through the
 * same path and answers { type: "warmed" }: the first real window then finds the code compiled.
 *
 * Loaded as a classic Worker from this file (it imports its neighbours when they are missing), or
 * as the last text of a Blob bundle (`KirvoAnalysisWorkerSource`). On the page or in tests it only
 * defines `KirvoAnalysisWorker.handle(message)`, which returns { message, transfer } or null for a
 * message that is not a job, and `KirvoAnalysisWorker.warm(settings)`, true when the warm-up job
 * ran.
 */
(function kirvoAnalysisWorkerModule(scope) {
  'use strict';

  var MAX_KEY_CHARS = 8192;
  var MAX_REASON_CHARS = 256;
  var PROJECTION_MODES = ['lr', 'centre', 'lcr', 'downmix'];
  var MAX_IDENTITY_CHARS = 16384;

  function isJob(m) {
    return m !== null && typeof m === 'object' && m.type === 'analyse' &&
      Number.isSafeInteger(m.jobId) && m.jobId >= 1 && Number.isSafeInteger(m.version) && m.version >= 0 &&
      typeof m.configKey === 'string' && m.configKey.length <= MAX_KEY_CHARS &&
      typeof m.sourceKey === 'string' && m.sourceKey.length <= MAX_KEY_CHARS;
  }

  function cut(reason) {
    var text = String(reason);
    return text.length > MAX_REASON_CHARS ? text.slice(0, MAX_REASON_CHARS) : text;
  }

  /** Every distinct buffer of the typed arrays inside a reply. */
  function transfersOf(value) {
    var seen = new Set();
    (function walk(v, depth) {
      if (v === null || typeof v !== 'object' || depth > 6) return;
      if (ArrayBuffer.isView(v)) {
        seen.add(v.buffer);
        return;
      }
      var keys = Object.keys(v);
      for (var i = 0; i < keys.length; i++) walk(v[keys[i]], depth + 1);
    })(value, 0);
    return Array.from(seen);
  }

  function sourceBandsOf(S, result, sources, bands) {
    var out = Object.create(null);
    sources.forEach(function (key) { out[key] = S.sourceBandPowers(result, key, bands); });
    return out;
  }

  /** One auxiliary projection of the window, or its mode-local failure. */
  function project(S, mode, plan, packet, channels, raw, bands) {
    var P = scope.KirvoChannelProjection;
    if (PROJECTION_MODES.indexOf(mode) < 0 || !plan || plan.mode !== mode) return { ok: false, mode: mode, reason: 'channels-invalid-plan' };
    if (plan.ok !== true) return { ok: false, mode: mode, reason: cut(plan.reason || 'channels-invalid-plan') || 'channels-invalid-plan' };
    if (!P) return { ok: false, mode: mode, reason: 'channels-invalid-plan' };
    try {
      var applied = P.apply({ channels: channels, labels: packet.labels }, plan);
      if (!applied.ok) return applied;
      var analysed = S.analyse(
        { channels: applied.channels, labels: applied.labels, sampleRate: packet.sampleRate, sourceId: packet.sourceId, generation: packet.generation },
        { fftSize: raw.fftSize, window: raw.window, includeLfe: raw.includeLfe, downmix: plan.sourceDownmix, sources: raw.sources });
      var identity = P.projectionIdentity({
        mode: mode, sourceLabels: plan.sourceLabels, plan: P.planShapeOf(plan), targetLabels: plan.targetLabels,
        clock: [packet.sourceId, packet.generation, packet.continuityEpoch, packet.sampleRate], base: analysed.identity
      });
      if (identity.length > MAX_IDENTITY_CHARS) return { ok: false, mode: mode, reason: 'channels-identity-too-long' };
      var result = {};
      Object.keys(analysed).forEach(function (k) { if (k !== 'channelPowers') result[k] = analysed[k]; });
      result.identity = identity;
      return { ok: true, mode: mode, result: result, sourceBands: sourceBandsOf(S, analysed, raw.sources, bands), provenance: applied.provenance };
    } catch (err) {
      return { ok: false, mode: mode, reason: cut(err && err.message ? err.message : err) };
    }
  }

  function analyseJob(m) {
    var S = scope.KirvoSpectrum;
    var service = scope.KirvoAnalysisService;
    var s = service.settings(m.settings);
    var raw = service.rawSettings(s);
    var key = service.validatePacket(m.packet, s);
    if (key !== m.sourceKey || JSON.stringify(raw) !== m.configKey) throw new Error('job-identity-mismatch');
    var p = m.packet;
    var n = p.actualFrames;
    var channels = [];
    for (var c = 0; c < p.channels; c++) channels.push(p.data.subarray(c * n, (c + 1) * n));
    var result = S.analyse(
      { channels: channels, labels: p.labels, sampleRate: p.sampleRate, sourceId: p.sourceId, generation: p.generation },
      { fftSize: raw.fftSize, window: raw.window, includeLfe: raw.includeLfe, downmix: raw.downmix, sources: raw.sources });
    var bands = S.pickBands(result, { fraction: raw.fraction, lattice: raw.lattice, lo: raw.lo, hi: Math.min(raw.hi, p.sampleRate / 2) });
    var projections = Object.create(null);
    if (m.plans !== null && typeof m.plans === 'object') {
      Object.keys(m.plans).forEach(function (mode) { projections[mode] = project(S, mode, m.plans[mode], p, channels, raw, bands); });
    }
    return {
      type: 'analysisResult', jobId: m.jobId, version: m.version, configKey: m.configKey, sourceKey: m.sourceKey,
      result: result, bands: bands,
      channelBands: result.channelPowers.map(function (pw) { return S.integrateBands(result.freq, pw, bands); }),
      coherentBands: result.coherentPower ? S.integrateBands(result.freq, result.coherentPower, bands) : null,
      sourceBands: sourceBandsOf(S, result, raw.sources, bands),
      projections: projections
    };
  }

  var WARM_LABELS = ['L', 'R'];

  /**
   * One job of a generated window (a sine per channel) with the given analysis settings, the
   * downmix left out as it needs the real width; true when it ran. Never throws.
   */
  function warm(settings) {
    try {
      var service = scope.KirvoAnalysisService;
      var raw = service.rawSettings(service.settings(Object.assign({}, settings, { downmix: null })));
      var n = raw.fftSize;
      var data = new Float32Array(WARM_LABELS.length * n);
      for (var i = 0; i < data.length; i++) data[i] = 0.25 * Math.sin(i * 0.05);
      var packet = {
        ok: true, ready: true, sourceId: 'warm', generation: 0, continuityEpoch: 0, channels: WARM_LABELS.length,
        labels: WARM_LABELS.slice(), sampleRate: 48000, sampleStart: 0, sampleEnd: n, actualFrames: n, requestedFrames: n,
        availability: new Uint8Array(WARM_LABELS.length).fill(1), data: data
      };
      var job = {
        type: 'analyse', jobId: 1, version: 0, configKey: JSON.stringify(raw), sourceKey: service.validatePacket(packet, raw),
        settings: raw, packet: packet, plans: null
      };
      return analyseJob(job).type === 'analysisResult';
    } catch (err) {
      return false;
    }
  }

  function handle(m) {
    if (!isJob(m)) return null;
    var message;
    try {
      message = analyseJob(m);
    } catch (err) {
      message = {
        type: 'analysisError', jobId: m.jobId, version: m.version, configKey: m.configKey, sourceKey: m.sourceKey,
        reason: cut(err && err.message ? err.message : err)
      };
    }
    return { message: message, transfer: transfersOf(message) };
  }

  scope.KirvoAnalysisWorker = Object.freeze({ handle: handle, warm: warm });
  scope.KirvoAnalysisWorkerSource = '(' + kirvoAnalysisWorkerModule.toString() + ')(globalThis);';

  if (typeof scope.importScripts === 'function' && typeof scope.document === 'undefined' && typeof scope.postMessage === 'function') {
    if (!scope.KirvoSpectrum) scope.importScripts('frequency.js');
    if (!scope.KirvoAnalysisService) scope.importScripts('analysis-service.js');
    if (!scope.KirvoChannelProjection) {
      try {
        scope.importScripts('channel-projection.js');
      } catch (err) {
        // Projections answer with mode-local failures without it.
      }
    }
    scope.onmessage = function (e) {
      if (e.data !== null && typeof e.data === 'object' && e.data.type === 'warm') {
        warm(e.data.settings);
        scope.postMessage({ type: 'warmed' });
        return;
      }
      var out = handle(e.data);
      if (out !== null) scope.postMessage(out.message, out.transfer);
    };
  }
})(typeof globalThis !== 'undefined' ? globalThis : this);

