/*
 * KirvoChannelProjection: auxiliary channel projections of the shared analysis. A spectral card
 * may look at a selection ("lr", "centre", "lcr") or a Lo/Ro fold ("downmix") of the source's
 * channels; "all" is the source itself and is never projected.
 *
 * `plan` and `plansFor` run on the main thread (the fold comes from `KirvoPairs.makeDownmixMatrix`);
 * `apply` runs in the analysis worker and needs nothing else; `acceptProjections` is the service's
 * check of the worker's projections against the plans it dispatched. Plans and results are frozen;
 * a refusal is { ok: false, mode, reason } with a "channels-…" word and never throws.
 *
 * Folded legs keep the target labels L and R (so the spectral core's selectors find them) while
 * their roles read Lo and Ro: a fold is never presented as a native L or R.
 *
 * Classic script; the worker bundle receives it as `KirvoChannelProjectionSource`.
 */
(function kirvoChannelProjectionModule(scope) {
  'use strict';

  var MODES = Object.freeze(['all', 'lr', 'centre', 'lcr', 'downmix']);
  var DISPLAY = Object.freeze({ all: 'All', lr: 'L+R', centre: 'Centre', lcr: 'L+C+R', downmix: 'Downmix (Lo/Ro)' });
  var POLICY_VERSION = 'kirvo-chproj-1';
  var MAX_IDENTITY_CHARS = 16384;
  var SAFE_COEFFICIENT = 64;
  var MAX_CHANNELS = 32;
  var MAX_LABEL_CHARS = 32;
  var MAX_REASON_CHARS = 256;
  var SELECTIONS = Object.freeze({ lr: Object.freeze(['L', 'R']), centre: Object.freeze(['C']), lcr: Object.freeze(['L', 'C', 'R']) });
  var FOLD_TARGETS = Object.freeze(['L', 'R']);
  var FOLD_ROLES = Object.freeze(['Lo', 'Ro']);
  // Only the descriptors matter when the service derives the expected sources; the smallest size does.
  var DESCRIPTOR_FFT = 2048;

  var hasOwn = Object.prototype.hasOwnProperty;
  var typedArrayTag = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(Uint8Array.prototype), Symbol.toStringTag).get;

  function tagOf(x) {
    return ArrayBuffer.isView(x) ? typedArrayTag.call(x) : undefined;
  }

  function refusal(mode, reason) {
    return Object.freeze({ ok: false, mode: mode, reason: reason });
  }

  function isProjectedMode(mode) {
    return typeof mode === 'string' && mode !== 'all' && MODES.indexOf(mode) >= 0;
  }

  function sameList(a, b) {
    if (!Array.isArray(a) || !Array.isArray(b) || a.length !== b.length) return false;
    for (var i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
    return true;
  }

  function validLabels(labels) {
    if (!Array.isArray(labels) || labels.length < 1 || labels.length > MAX_CHANNELS) return false;
    var seen = Object.create(null);
    for (var i = 0; i < labels.length; i++) {
      var l = labels[i];
      if (typeof l !== 'string' || l.length < 1 || l.length > MAX_LABEL_CHARS) return false;
      var up = l.toUpperCase();
      if (seen[up]) return false;
      seen[up] = true;
    }
    return true;
  }

  /** Two rows of one finite coefficient of magnitude ≤ 64 per channel, as frozen plain arrays; else null. */
  function safeMatrix(m, width) {
    if (m === null || typeof m !== 'object' || m.length !== 2) return null;
    var rows = [];
    for (var r = 0; r < 2; r++) {
      var row = m[r];
      if (!row || (!Array.isArray(row) && !ArrayBuffer.isView(row)) || row.length !== width) return null;
      var out = [];
      for (var c = 0; c < width; c++) {
        var x = row[c];
        if (typeof x !== 'number' || !isFinite(x) || Math.abs(x) > SAFE_COEFFICIENT) return null;
        out.push(x);
      }
      rows.push(Object.freeze(out));
    }
    return Object.freeze(rows);
  }

  // ---- Modes and plans -----------------------------------------------------------------------

  /** 1..5 distinct known modes including "all", in canonical order (frozen); anything else null. */
  function canonicalModes(modes) {
    if (!Array.isArray(modes) || modes.length < 1 || modes.length > MODES.length) return null;
    var seen = Object.create(null);
    for (var i = 0; i < modes.length; i++) {
      var m = modes[i];
      if (typeof m !== 'string' || MODES.indexOf(m) < 0 || seen[m]) return null;
      seen[m] = true;
    }
    if (!seen.all) return null;
    return Object.freeze(MODES.filter(function (m) { return seen[m] === true; }));
  }

  function isPairsError(err) {
    return !!err && typeof err.message === 'string' && err.message.indexOf('KirvoPairs:') === 0;
  }

  /**
   * The plan of one mode over the source labels (main thread). `makeDownmixMatrix` is the pairs
   * module's; with `hasDownmix` the projected analysis also gets a fold of its own target labels.
   */
  function plan(labels, mode, makeDownmixMatrix, hasDownmix) {
    if (typeof mode !== 'string' || MODES.indexOf(mode) < 0) return refusal(mode, 'channels-invalid-mode');
    if (!validLabels(labels)) return refusal(mode, 'channels-invalid-labels');
    var sourceLabels = Object.freeze(labels.slice());
    if (mode === 'all') {
      return Object.freeze({ ok: true, mode: mode, passThrough: true, sourceLabels: sourceLabels, targetLabels: sourceLabels, roles: Object.freeze([]), sourceDownmix: null });
    }
    if (typeof makeDownmixMatrix !== 'function') return refusal(mode, 'channels-pairs-unavailable');
    var out = { ok: true, mode: mode, sourceLabels: sourceLabels };
    if (mode === 'downmix') {
      var raw;
      try {
        raw = makeDownmixMatrix(sourceLabels.slice(), { includeLFE: false });
      } catch (err) {
        return refusal(mode, isPairsError(err) ? 'channels-downmix-unknown-role' : 'channels-plan-failed');
      }
      var matrix = safeMatrix(raw, sourceLabels.length);
      if (matrix === null) return refusal(mode, 'channels-downmix-unknown-role');
      out.targetLabels = FOLD_TARGETS;
      out.roles = FOLD_ROLES;
      out.matrix = matrix;
    } else {
      var index = Object.create(null);
      sourceLabels.forEach(function (l, i) { index[l.toUpperCase()] = i; });
      var wanted = SELECTIONS[mode];
      var indices = [];
      for (var w = 0; w < wanted.length; w++) {
        if (index[wanted[w]] === undefined) return refusal(mode, 'channels-role-missing:' + wanted[w]);
        indices.push(index[wanted[w]]);
      }
      out.targetLabels = wanted;
      out.roles = wanted;
      out.indices = Object.freeze(indices);
    }
    out.sourceDownmix = null;
    if (hasDownmix === undefined || hasDownmix === true) {
      var own;
      try {
        own = safeMatrix(makeDownmixMatrix(out.targetLabels.slice(), { includeLFE: false }), out.targetLabels.length);
      } catch (err) {
        own = null;
      }
      if (own === null) return refusal(mode, 'channels-plan-failed');
      out.sourceDownmix = own;
    }
    return Object.freeze(out);
  }

  /** One plan per requested mode except "all" (a frozen map), or null for non-canonical modes. */
  function plansFor(labels, modes, makeDownmixMatrix, hasDownmix) {
    var canonical = canonicalModes(modes);
    if (canonical === null) return null;
    var out = Object.create(null);
    canonical.forEach(function (mode) {
      if (mode !== 'all') out[mode] = plan(labels, mode, makeDownmixMatrix, hasDownmix);
    });
    return Object.freeze(out);
  }

  /** `{ indices }` or `{ matrix }` of a plan, as plain arrays. */
  function planShapeOf(p) {
    if (p && p.matrix) return { matrix: [Array.from(p.matrix[0]), Array.from(p.matrix[1])] };
    return { indices: p && p.indices ? Array.from(p.indices) : [] };
  }

  /** The projection identity: one JSON text, byte-identical for identical parts. */
  function projectionIdentity(parts) {
    return JSON.stringify({
      v: POLICY_VERSION, mode: parts.mode, sourceLabels: parts.sourceLabels, plan: parts.plan,
      targetLabels: parts.targetLabels, clock: parts.clock, base: parts.base
    });
  }

  // ---- Applying (worker) ---------------------------------------------------------------------

  function provenanceOf(p) {
    var out = { mode: p.mode, roles: p.roles.slice(), sourceLabels: p.sourceLabels.slice(), targetLabels: p.targetLabels.slice() };
    var shape = planShapeOf(p);
    if (shape.matrix) out.matrix = shape.matrix;
    else out.indices = shape.indices;
    return out;
  }

  function applyChecked(packet, p) {
    var mode = p.mode;
    if (!packet || !Array.isArray(packet.channels) || !Array.isArray(packet.labels)) return refusal(mode, 'channels-invalid-packet');
    var channels = packet.channels;
    var n = p.sourceLabels.length;
    if (channels.length !== n || !sameList(packet.labels, p.sourceLabels)) return refusal(mode, 'channels-plan-label-mismatch');
    var frames = channels[0] && channels[0].length;
    if (!Number.isInteger(frames) || frames < 1) return refusal(mode, 'channels-invalid-packet');
    for (var c = 0; c < n; c++) {
      if (tagOf(channels[c]) === undefined || channels[c].length !== frames) return refusal(mode, 'channels-invalid-packet');
    }
    var out = [];
    if (mode !== 'downmix') {
      var indices = p.indices;
      if (!Array.isArray(indices) || indices.length !== p.targetLabels.length) return refusal(mode, 'channels-invalid-plan');
      for (var i = 0; i < indices.length; i++) {
        if (!Number.isInteger(indices[i]) || indices[i] < 0 || indices[i] >= n) return refusal(mode, 'channels-invalid-plan');
        out.push(new Float32Array(channels[indices[i]]));
      }
    } else {
      var matrix = safeMatrix(p.matrix, n);
      if (matrix === null || p.targetLabels.length !== 2) return refusal(mode, 'channels-invalid-plan');
      for (var r = 0; r < 2; r++) {
        var row = matrix[r];
        var leg = new Float32Array(frames);
        for (var k = 0; k < frames; k++) {
          var sum = 0;
          for (var ch = 0; ch < n; ch++) if (row[ch] !== 0) sum += row[ch] * channels[ch][k];
          var rounded = Math.fround(sum);
          // Infinity would read as silence in the spectral core: refuse the fold instead.
          if (!isFinite(rounded)) return refusal(mode, 'channels-fold-overflow');
          leg[k] = rounded;
        }
        out.push(leg);
      }
    }
    return Object.freeze({ ok: true, mode: mode, channels: out, labels: p.targetLabels.slice(), provenance: provenanceOf(p) });
  }

  /** Projects the channels of one window (worker side). */
  function apply(packet, p) {
    var mode = p && typeof p === 'object' ? p.mode : undefined;
    if (!p || typeof p !== 'object' || p.ok !== true || p.passThrough === true || !isProjectedMode(mode) ||
        !Array.isArray(p.sourceLabels) || !Array.isArray(p.targetLabels) || !Array.isArray(p.roles) || p.targetLabels.length < 1) {
      return refusal(mode, 'channels-invalid-plan');
    }
    try {
      return applyChecked(packet, p);
    } catch (err) {
      return refusal(mode, 'channels-apply-failed');
    }
  }

  // ---- Acceptance (main thread) --------------------------------------------------------------

  function isPlainObject(x) {
    if (x === null || typeof x !== 'object' || Array.isArray(x)) return false;
    var proto = Object.getPrototypeOf(x);
    return proto === null || proto === Object.prototype || Object.getPrototypeOf(proto) === null;
  }

  function isPowerArray(x, length) {
    if (tagOf(x) !== 'Float64Array' || x.length !== length) return false;
    for (var i = 0; i < x.length; i++) if (!(x[i] >= 0) || x[i] === Infinity) return false;
    return true;
  }

  function sameF64(a, b) {
    if (tagOf(a) !== 'Float64Array' || a.length !== b.length) return false;
    for (var i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
    return true;
  }

  function sameShape(a, b) {
    return JSON.stringify(a) === JSON.stringify(b);
  }

  /**
   * What the projected analysis must say about its sources: the spectral core's own descriptors of
   * a silent window over the target labels (availability, reasons and identities do not depend on
   * the samples or the FFT size), and its identity for the job's clock and settings.
   */
  function expectedAnalysis(job, s, p) {
    var S = scope.KirvoSpectrum;
    var silent = p.targetLabels.map(function () { return new Float32Array(DESCRIPTOR_FFT); });
    var downmix = s.sources.indexOf('downmix') >= 0 ? p.sourceDownmix : null;
    var probe = S.analyse(
      { channels: silent, labels: p.targetLabels.slice(), sampleRate: job.sampleRate, sourceId: job.sourceId, generation: job.generation },
      { fftSize: DESCRIPTOR_FFT, window: s.window, includeLfe: s.includeLfe, downmix: downmix, sources: s.sources.slice() });
    var base = JSON.stringify({
      sourceId: job.sourceId, generation: job.generation, sampleRate: job.sampleRate, fftSize: s.fftSize, window: s.window,
      includeLfe: s.includeLfe === true, labels: p.targetLabels.slice(), sourcesRequested: s.sources.slice(),
      sourcesAvailable: probe.sources.map(function (d) { return [d.source, d.available]; }),
      downmix: downmix === null ? null : [Array.from(downmix[0]), Array.from(downmix[1])]
    });
    var identity = projectionIdentity({
      mode: p.mode, sourceLabels: job.labels.slice(), plan: planShapeOf(p), targetLabels: p.targetLabels.slice(),
      clock: [job.sourceId, job.generation, job.epoch, job.sampleRate], base: base
    });
    return { sources: probe.sources, identity: identity };
  }

  function descriptorMatches(d, e, bins) {
    if (d === null || typeof d !== 'object' || d.source !== e.source || d.available !== e.available) return false;
    if (!e.available) {
      return d.reason === e.reason && d.identity === e.identity && d.channels === undefined &&
        d.powerPerBin === undefined && d.lo === undefined && d.ro === undefined;
    }
    if (d.identity !== e.identity || !sameList(d.channels, e.channels)) return false;
    if (e.source === 'downmix') return isPowerArray(d.lo, bins) && isPowerArray(d.ro, bins) && d.powerPerBin === undefined;
    return isPowerArray(d.powerPerBin, bins) && d.lo === undefined && d.ro === undefined;
  }

  function provenanceMatches(v, p, job) {
    if (!isPlainObject(v) || v.mode !== p.mode || !sameList(v.targetLabels, p.targetLabels) ||
        !sameList(v.sourceLabels, job.labels) || !sameList(v.roles, p.roles)) return false;
    var hasIndices = hasOwn.call(v, 'indices');
    var hasMatrix = hasOwn.call(v, 'matrix');
    if (hasIndices === hasMatrix) return false;
    if (hasIndices) {
      if (!p.indices || !Array.isArray(v.indices) || v.indices.length !== p.targetLabels.length) return false;
      for (var i = 0; i < v.indices.length; i++) if (!Number.isInteger(v.indices[i]) || v.indices[i] < 0 || v.indices[i] >= job.channels) return false;
      return sameShape(v.indices, Array.from(p.indices));
    }
    return !!p.matrix && safeMatrix(v.matrix, job.channels) !== null && sameShape(planShapeOf(v).matrix, planShapeOf(p).matrix);
  }

  function entryAccepted(entry, p, job, s, base) {
    if (!isPlainObject(entry)) return false;
    if (p.ok !== true) return entry.ok === false && entry.reason === String(p.reason).slice(0, MAX_REASON_CHARS);
    if (entry.ok === false) return typeof entry.reason === 'string' && entry.reason.length >= 1 && entry.reason.length <= MAX_REASON_CHARS;
    if (entry.ok !== true || entry.mode !== p.mode) return false;
    var r = entry.result;
    var bins = s.fftSize / 2 + 1;
    if (!isPlainObject(r) || r.sampleRate !== job.sampleRate || r.fftSize !== s.fftSize || !sameF64(r.freq, base.freq)) return false;
    var targets = p.targetLabels;
    if (targets.length < 1 || targets.length > MAX_CHANNELS || !sameList(r.labels, targets)) return false;
    if (r.channelPowers !== undefined) {
      if (!Array.isArray(r.channelPowers) || r.channelPowers.length !== targets.length) return false;
      for (var c = 0; c < targets.length; c++) if (!isPowerArray(r.channelPowers[c], bins)) return false;
    }
    if (!provenanceMatches(entry.provenance, p, job)) return false;
    if (typeof r.identity !== 'string' || r.identity.length > MAX_IDENTITY_CHARS) return false;
    var expected = expectedAnalysis(job, s, p);
    if (r.identity !== expected.identity) return false;
    if (!Array.isArray(r.sources) || r.sources.length !== expected.sources.length) return false;
    for (var i = 0; i < expected.sources.length; i++) if (!descriptorMatches(r.sources[i], expected.sources[i], bins)) return false;
    var sb = entry.sourceBands;
    if (!isPlainObject(sb) || !sameList(Object.keys(sb).sort(), s.sources.slice().sort())) return false;
    for (var k = 0; k < expected.sources.length; k++) {
      var d = expected.sources[k];
      if (s.sources.indexOf(d.source) < 0) continue;
      if (d.available ? !isPowerArray(sb[d.source], base.bandCount) : sb[d.source] !== null) return false;
    }
    return true;
  }

  /**
   * The service's check of a worker's projections against the job it dispatched: `job` carries
   * its frozen modes and plans, labels, channel count and clock; `s` the configured settings;
   * `base` the base result's `freq` and `bandCount`. True only when every mode passes.
   */
  function acceptProjections(projections, job, s, base) {
    var expected = Array.isArray(job.modes) ? job.modes.filter(function (m) { return m !== 'all'; }) : [];
    if (expected.length === 0) {
      return projections === undefined || projections === null || (isPlainObject(projections) && Object.keys(projections).length === 0);
    }
    if (!isPlainObject(projections) || !scope.KirvoSpectrum || !job.plans) return false;
    if (!sameList(Object.keys(projections).sort(), expected.slice().sort())) return false;
    try {
      for (var i = 0; i < expected.length; i++) {
        var mode = expected[i];
        if (!hasOwn.call(job.plans, mode) || !job.plans[mode] || job.plans[mode].mode !== mode) return false;
        if (!entryAccepted(projections[mode], job.plans[mode], job, s, base)) return false;
      }
    } catch (err) {
      return false;
    }
    return true;
  }

  scope.KirvoChannelProjection = Object.freeze({
    MODES: MODES,
    DISPLAY: DISPLAY,
    POLICY_VERSION: POLICY_VERSION,
    MAX_IDENTITY_CHARS: MAX_IDENTITY_CHARS,
    SAFE_COEFFICIENT: SAFE_COEFFICIENT,
    canonicalModes: canonicalModes,
    plan: plan,
    plansFor: plansFor,
    apply: apply,
    projectionIdentity: projectionIdentity,
    planShapeOf: planShapeOf,
    acceptProjections: acceptProjections
  });
  scope.KirvoChannelProjectionSource = '(' + kirvoChannelProjectionModule.toString() + ')(globalThis);';
})(typeof globalThis !== 'undefined' ? globalThis : this);
