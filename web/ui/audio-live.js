/*
 * KM.live derivations: everything the snapshot intake derives from an accepted meter record
 * (gated integrated loudness, PLR, PSR, statistics, incidents, per-channel display values and
 * loudness, stereo image, the 10 Hz and 1 Hz histories, the distributions and the compliance
 * counters), the per-frame display step with its true-peak hold, the local reset and the
 * loudness targets. Extends `KM.audio` and installs the hub hooks "derive", "resetLocal",
 * "frame" and "logEvent".
 *
 * Programme time is the record's `seconds`; history clocks run on audio frames, never on redraws.
 * The 1 Hz ring and the distributions are preallocated; the intake allocates only queue entries.
 * Hooks this script calls when a later script installs them: "applySessionSummary" (may overwrite
 * the programme values), "requestSessionSummary", "programmeClientActive" (true while the
 * plug-in's programme client owns the 1 Hz history), "freshSessionSummary" (the plug-in's matching
 * fresh session summary or null), "pluginShortHistory" (per frame) and "resetProgrammeLocal".
 *
 * Load order: core/live-targets.js, (core/qc-preset-table.js, core/qc-presets.js,) ui/audio.js,
 * then this script.
 */
(function kmAudioLiveModule(scope) {
  'use strict';

  var KM = scope.KM;
  var T = scope.KirvoLiveTargets;
  if (!KM || !KM.audio || !KM.audio.hub || !T) throw new Error('KM.audio live: KM.audio and KirvoLiveTargets must load first');
  var hub = KM.audio.hub;
  var live = KM.live;
  var Q = scope.KirvoQcPresets || null;

  var MAX_CHANNELS = 32;
  var HIST_CAP = 6000;
  var LONG_CAP = 86400;
  var DIST_BINS = 160;
  var DIST_LO = -70;
  var DIST_STEP = 0.5;
  var EVENTS_CAP = 2000;
  var HOLD_MS = 1500;
  var HOLD_FALL_DB_PER_S = 20;
  var BROWSER_ENGINES = ['audioworklet', 'scriptprocessor'];
  var CLOSED_KINDS = ['none', 'loading', 'stopped', 'error'];
  var UNAVAILABLE_REASONS = ['unknown stable ID is visible unavailable or rejected', 'no fabricated QC result'];
  var UNAVAILABLE = Q && Q.UNAVAILABLE ? Q.UNAVAILABLE : deepFreeze({
    selection: 'unavailable', status: null, rawStatus: null, ruleCode: null,
    mustNotFallbackTo: [0, 'first-row', 'ebu-r128'], actualMetric: null, source: null, unit: null,
    measured: null, target: null, delta: null, margin: null,
    reasonRequirements: UNAVAILABLE_REASONS.slice(), reasons: UNAVAILABLE_REASONS.slice(),
    missingRequirements: [], layoutRestriction: null, rerenderNote: null
  });

  function deepFreeze(o) {
    Object.keys(o).forEach(function (k) { if (o[k] && typeof o[k] === 'object') deepFreeze(o[k]); });
    return Object.freeze(o);
  }

  function finite(v) {
    return typeof v === 'number' && isFinite(v);
  }

  function db(lin) {
    return lin > 0 ? 20 * Math.log10(lin) : -Infinity;
  }

  function hook(name, a) {
    var fn = hub.hooks[name];
    if (typeof fn !== 'function') return undefined;
    try {
      return fn(a);
    } catch (err) {
      KM.audio.log('error', 'KM.audio live: ' + name + ': ' + (err && err.message ? err.message : String(err)));
      return undefined;
    }
  }

  var built = T.buildTargets(Q ? Q.PRESETS : []);
  var TARGETS = built.TARGETS;
  var BY_KEY = built.byKey;
  var DEFAULT_TARGET = BY_KEY[T.DEFAULT_TARGET_KEY];

  // ---- live state ---------------------------------------------------------------------------

  function freshRes() {
    return {
      m: -Infinity, s: -Infinity, i: -Infinity, iG10: -Infinity, iG8: -Infinity, ungated: -Infinity,
      lra: -Infinity, lraLow: -Infinity, lraHigh: -Infinity, mMax: -Infinity, sMax: -Infinity,
      tp: -Infinity, tpShort: -Infinity, plr: -Infinity, psr: -Infinity, leq: -Infinity,
      seconds: 0, running: live.measuring !== false
    };
  }

  function freshLong() {
    return {
      cap: LONG_CAP, n: 0, head: 0, total: 0,
      sMax: new Float32Array(LONG_CAP), sMin: new Float32Array(LONG_CAP), mMax: new Float32Array(LONG_CAP),
      tp: new Float32Array(LONG_CAP), rms: new Float32Array(LONG_CAP), i: new Float32Array(LONG_CAP)
    };
  }

  function freshProg() {
    return { sMax: -Infinity, sMaxAt: 0, mMax: -Infinity, mMaxAt: 0, tpMax: -Infinity, tpMaxAt: 0, tpMaxCh: '' };
  }

  function freshChanStat() {
    return {
      peak: -Infinity, peakAt: 0, tp: -Infinity, tpAt: 0, ms: 0, n: 0,
      rmsMin: Infinity, rmsMinAt: 0, rmsMax: -Infinity, rmsMaxAt: 0, overN: 0,
      win: [], winSum: 0, winFrames: 0
    };
  }

  live.ctx = live.ctx === undefined ? null : live.ctx;
  live.sr = live.sr === undefined ? null : live.sr;
  live.lastNativeErrorCode = '';
  live.measuring = true;
  if (live.meteringClockMode === undefined) live.meteringClockMode = null;
  // `chan` and `sourceChannels` name the hub's display channels and measurement width.
  Object.defineProperty(live, 'chan', { enumerable: true, configurable: true, get: function () { return live.channels; } });
  Object.defineProperty(live, 'sourceChannels', { enumerable: true, configurable: true, get: function () { return live.measureChannels; } });
  live.target = DEFAULT_TARGET;
  live.gate = 'auto';
  live.gateUsed = 'g10';
  live.alerts = { tp: null, sHigh: 5, sLow: null, lowSeconds: 10 };
  live.alert = { tp: false, sHigh: false, sLow: false };
  live.res = freshRes();
  live.chanLoud = [];
  live.image = { corr: 0, balDb: 0, widthDb: -40, silent: true };
  live.bufL = new Float32Array(2048);
  live.bufR = new Float32Array(2048);
  live.hist = { m: [], s: [], lv: [], flags: [], total: 0, cap: HIST_CAP };
  live.long = freshLong();
  live.dist = { m: new Float64Array(DIST_BINS), s: new Float64Array(DIST_BINS), lo: DIST_LO, step: DIST_STEP };
  live.clock0 = Date.now();
  live.stats = { secIn: 0, secOut: 0, tpOver: 0 };
  live.prog = freshProg();
  live.chanStats = [];
  live.events = [];
  live.eventsVersion = 0;
  // Filled by the native session, room and plug-in programme scripts.
  ['programmeArchive', 'programmeArchiveLong', 'programmeArchiveHistory', 'programmeSelectedPrefix',
    'programmeSelectedStatus', 'programmeSelectedShort', 'programmeSelectedShortStatus', 'programmeCurrentReadout',
    'programmeHoldDisplay', 'programmePrefixPending', 'programmeLoadingOwner', 'programmeSession',
    'programmeDistribution', 'programmeTransport', 'programmeHeal', 'rerovevMaster', 'rerovevTransport',
    'rerovevMasterDistribution', 'rerovevMasterRadar', 'rerovevMasterTimeline'
  ].forEach(function (k) { if (live[k] === undefined) live[k] = null; });
  if (live.rerovevTransportSync === undefined) live.rerovevTransportSync = null;
  if (live.transportHeld === undefined) live.transportHeld = false;

  // ---- accumulators (cleared by the local reset) ----------------------------------------------

  var psrQ = [];
  var psrFrames = 0;
  var disp = { n: 0, frames: 0, peak: new Float64Array(MAX_CHANNELS), tp: new Float64Array(MAX_CHANNELS), e: new Float64Array(MAX_CHANNELS) };
  var loudQ = [];
  var loudFrames = 0;
  var loudN = 0;
  var img = { xy: 0, ll: 0, rr: 0, frames: 0 };
  var tenth = { tpL: 0, tpR: 0, msL: 0, msR: 0, all: 0, allFrames: 0, frames: 0 };
  var sec = { sMax: -Infinity, sMin: Infinity, mMax: -Infinity, tp: 0, rms: 0, rmsFrames: 0 };
  var tenthCount = 0;
  var secCount = 0;
  var open = { tp: null, loud: null, quiet: null };
  var quietStart = null;
  var markerCount = 0;
  var lastFrameNow = null;

  function clearDisplay() {
    disp.frames = 0;
    disp.peak.fill(0);
    disp.tp.fill(0);
    disp.e.fill(0);
  }

  function clearAccumulators() {
    psrQ.length = 0;
    psrFrames = 0;
    disp.n = 0;
    clearDisplay();
    loudQ.length = 0;
    loudFrames = 0;
    loudN = 0;
    img.xy = img.ll = img.rr = img.frames = 0;
    clearTenth();
    clearSecond();
    tenthCount = 0;
    secCount = 0;
    lastFrameNow = null;
  }

  function clearTenth() {
    tenth.tpL = tenth.tpR = tenth.msL = tenth.msR = tenth.all = tenth.allFrames = tenth.frames = 0;
  }

  function clearSecond() {
    sec.sMax = -Infinity;
    sec.sMin = Infinity;
    sec.mMax = -Infinity;
    sec.tp = 0;
    sec.rms = 0;
    sec.rmsFrames = 0;
  }

  function contextOf() {
    if (live.ctx) return live.ctx;
    var g = KM.audio.graph;
    return g && g.ctx ? g.ctx : null;
  }

  function positive(v) {
    return typeof v === 'number' && isFinite(v) && v > 0 ? v : 0;
  }

  /** The measurement rate in Hz (live.sr, else the context's, else the external engine's), or 0. */
  function measurementRate() {
    var ctx = contextOf();
    return positive(live.sr) || (ctx && positive(ctx.sampleRate)) || (hub.ext.active && positive(hub.ext.sampleRate)) || 0;
  }

  function sampleRate() {
    return measurementRate() || 48000;
  }

  function num(list, c) {
    return Array.isArray(list) && finite(list[c]) ? list[c] : 0;
  }

  // ---- incident log -------------------------------------------------------------------------

  function mediaPosition() {
    if (typeof KM.audio.mediaPosition !== 'function') return null;
    var p = KM.audio.mediaPosition();
    return finite(p) ? p : null;
  }

  function logEvent(type, t, fields) {
    var e = { type: type, t: t, end: t, wall: Date.now(), media: mediaPosition(), hist: live.hist.total, long: live.long.total };
    Object.keys(fields).forEach(function (k) { e[k] = fields[k]; });
    live.events.push(e);
    if (live.events.length > EVENTS_CAP) live.events.shift();
    live.eventsVersion += 1;
    return e;
  }

  function closeIncidents() {
    open.tp = open.loud = open.quiet = null;
    quietStart = null;
    live.alert.tp = live.alert.sHigh = live.alert.sLow = false;
  }

  function incidents(s, t, tpLin, tpCh) {
    var res = live.res;
    var target = live.target;
    var tpLimit = finite(live.alerts.tp) ? live.alerts.tp : target.ceiling;
    var tpDb = db(tpLin);
    if (finite(tpLimit) && tpDb > tpLimit) {
      var label = live.labels[tpCh] || 'Ch' + (tpCh + 1);
      if (open.tp && t - open.tp.end <= 1) {
        open.tp.end = t;
        if (tpDb > open.tp.value) {
          open.tp.value = tpDb;
          open.tp.channel = label;
        }
        live.eventsVersion += 1;
      } else {
        open.tp = logEvent('tp', t, { value: tpDb, channel: label, threshold: tpLimit });
      }
    }
    live.alert.tp = open.tp !== null && t - open.tp.end <= 2;

    var S = res.s;
    var loudLimit = finite(target.sMax) ? target.sMax : finite(live.alerts.sHigh) && finite(target.lufs) ? target.lufs + live.alerts.sHigh : null;
    if (loudLimit !== null && t >= 3 && finite(S) && S > loudLimit) {
      if (open.loud) {
        open.loud.end = t;
        if (S > open.loud.value) open.loud.value = S;
        live.eventsVersion += 1;
      } else {
        open.loud = logEvent('loud', t, { value: S, threshold: loudLimit });
      }
    } else {
      open.loud = null;
    }
    live.alert.sHigh = open.loud !== null;

    var quietLimit = finite(live.alerts.sLow) && finite(target.lufs) ? target.lufs - live.alerts.sLow : null;
    var Sq = finite(S) ? S : -Infinity;
    if (quietLimit !== null && t >= 3 && !(S >= quietLimit)) {
      if (quietStart === null) quietStart = t;
      if (open.quiet) {
        open.quiet.end = t;
        if (Sq < open.quiet.value) open.quiet.value = Sq;
        live.eventsVersion += 1;
      } else if (t - quietStart >= live.alerts.lowSeconds) {
        open.quiet = logEvent('quiet', quietStart, { value: Sq, threshold: quietLimit });
        open.quiet.end = t;
      }
    } else {
      quietStart = null;
      open.quiet = null;
    }
    live.alert.sLow = open.quiet !== null;
  }

  // ---- statistics -----------------------------------------------------------------------------

  function statistics(s, n, frames, sr, t) {
    var res = live.res;
    if (finite(res.s)) {
      if (res.s > sec.sMax) sec.sMax = res.s;
      if (res.s < sec.sMin) sec.sMin = res.s;
    }
    if (finite(res.m) && res.m > sec.mMax) sec.mMax = res.m;
    if (!res.running) return;
    var ceiling = live.target.ceiling;
    var stats = live.chanStats;
    if (stats.length !== n) {
      stats.length = 0;
      for (var k = 0; k < n; k++) stats.push(freshChanStat());
    }
    var tpLin = 0;
    var tpCh = 0;
    for (var c = 0; c < n; c++) {
      var cs = stats[c];
      var pk = db(num(s.peak, c));
      var tp = num(s.tp, c);
      if (tp > tpLin) {
        tpLin = tp;
        tpCh = c;
      }
      var tpDb = db(tp);
      if (pk > cs.peak) {
        cs.peak = pk;
        cs.peakAt = t;
      }
      if (tpDb > cs.tp) {
        cs.tp = tpDb;
        cs.tpAt = t;
      }
      var rms = num(s.rms, c);
      var e = rms * rms * frames;
      cs.ms += e;
      cs.n += frames;
      if (finite(ceiling) && tpDb > ceiling) cs.overN += frames;
      cs.win.push({ frames: frames, e: e });
      cs.winSum += e;
      cs.winFrames += frames;
      while (cs.win.length > 1 && cs.winFrames - cs.win[0].frames >= 0.3 * sr) {
        var old = cs.win.shift();
        cs.winSum -= old.e;
        cs.winFrames -= old.frames;
      }
      if (cs.winFrames >= 0.3 * sr) {
        var w = Math.sqrt(Math.max(0, cs.winSum) / cs.winFrames);
        if (w > cs.rmsMax) {
          cs.rmsMax = w;
          cs.rmsMaxAt = t;
        }
        if (w > 1e-6 && w < cs.rmsMin) {
          cs.rmsMin = w;
          cs.rmsMinAt = t;
        }
      }
    }
    var prog = live.prog;
    if (finite(s.sMax) && s.sMax > prog.sMax + 1e-9) {
      prog.sMax = s.sMax;
      prog.sMaxAt = t;
    }
    if (finite(s.mMax) && s.mMax > prog.mMax + 1e-9) {
      prog.mMax = s.mMax;
      prog.mMaxAt = t;
    }
    if (finite(s.tpMaxDb) && s.tpMaxDb > prog.tpMax + 1e-9) {
      prog.tpMax = s.tpMaxDb;
      prog.tpMaxAt = t;
    }
    if (Array.isArray(s.tpMax)) {
      var best = -Infinity;
      var bestCh = -1;
      for (var j = 0; j < s.tpMax.length; j++) {
        if (finite(s.tpMax[j]) && s.tpMax[j] > best) {
          best = s.tpMax[j];
          bestCh = j;
        }
      }
      if (bestCh >= 0) prog.tpMaxCh = live.labels[bestCh] || 'Ch' + (bestCh + 1);
    }
    incidents(s, t, tpLin, tpCh);
  }

  // ---- histories ------------------------------------------------------------------------------

  function distBin(v) {
    return Math.min(DIST_BINS - 1, Math.floor((v - DIST_LO) / DIST_STEP));
  }

  function pushTenth() {
    var res = live.res;
    var hist = live.hist;
    hist.m.push(res.m);
    hist.s.push(res.s);
    if (live.measuring) {
      if (finite(res.s) && res.s > DIST_LO) live.dist.s[distBin(res.s)] += 1;
      if (finite(res.m) && res.m > DIST_LO) live.dist.m[distBin(res.m)] += 1;
    }
    var f = tenth.frames;
    hist.lv.push({
      tpL: tenth.tpL, tpR: tenth.tpR,
      rmsL: f > 0 ? Math.sqrt(tenth.msL / f) : 0,
      rmsR: f > 0 ? Math.sqrt(tenth.msR / f) : 0,
      rmsAll: tenth.allFrames > 0 ? Math.sqrt(tenth.all / tenth.allFrames) : 0
    });
    clearTenth();
    hist.total += 1;
    if (hist.m.length > HIST_CAP) {
      hist.m.shift();
      hist.s.shift();
      hist.lv.shift();
      var kept = 0;
      for (var k = 0; k < hist.flags.length; k++) {
        var idx = hist.flags[k] - 1;
        if (idx >= 0) hist.flags[kept++] = idx;
      }
      hist.flags.length = kept;
    }
  }

  function tickSecond() {
    var L = live.long;
    if (hook('programmeClientActive') !== true) {
      var h = L.head;
      L.sMax[h] = sec.sMax;
      L.sMin[h] = finite(sec.sMin) ? sec.sMin : -Infinity;
      L.mMax[h] = sec.mMax;
      L.tp[h] = db(sec.tp);
      L.i[h] = live.res.i;
      L.rms[h] = sec.rmsFrames > 0 ? db(Math.sqrt(sec.rms / sec.rmsFrames)) : -Infinity;
      if (L.n < L.cap) L.n += 1;
    }
    L.head = (L.head + 1) % L.cap;
    L.total += 1;
    var secondTp = sec.tp;
    clearSecond();
    if (live.measuring) {
      var target = live.target;
      if (finite(target.ceiling) && db(secondTp) > target.ceiling) {
        live.stats.tpOver += 1;
        if (live.hist.m.length > 0) live.hist.flags.push(live.hist.m.length - 1);
      }
      if (finite(live.res.i) && finite(target.lufs)) {
        if (Math.abs(live.res.i - target.lufs) <= T.complianceTolerance(target.tol)) live.stats.secIn += 1;
        else live.stats.secOut += 1;
      }
    }
    hub.emit('stats', live.stats);
  }

  // ---- the intake ---------------------------------------------------------------------------

  function applyGate() {
    var res = live.res;
    live.gateUsed = T.gateFor(live.target, live.gate);
    res.i = T.integratedFor(live.gateUsed, res.iG10, res.iG8, res.ungated);
  }

  function derive(s) {
    var res = live.res;
    var sr = sampleRate();
    var frames = Number.isSafeInteger(s.samples) && s.samples > 0 ? s.samples : 0;
    var n = Math.min(MAX_CHANNELS, Array.isArray(s.tp) ? s.tp.length : Array.isArray(s.rms) ? s.rms.length : 0);
    var t = finite(s.seconds) ? s.seconds : 0;

    res.iG10 = finite(s.i) ? s.i : -Infinity;
    res.iG8 = finite(s.iG8) ? s.iG8 : -Infinity;
    res.ungated = finite(s.leq) ? s.leq : -Infinity;
    applyGate();
    hook('applySessionSummary', s);
    res.plr = finite(res.tp) && finite(res.i) ? res.tp - res.i : -Infinity;

    var recTp = 0;
    for (var c = 0; c < n; c++) if (num(s.tp, c) > recTp) recTp = num(s.tp, c);
    psrQ.push({ frames: frames, v: recTp });
    psrFrames += frames;
    while (psrQ.length > 1 && psrFrames - psrQ[0].frames >= 3 * sr) psrFrames -= psrQ.shift().frames;
    var short = 0;
    for (var q = 0; q < psrQ.length; q++) if (psrQ[q].v > short) short = psrQ[q].v;
    res.tpShort = db(short);
    res.psr = finite(res.tpShort) && finite(res.s) ? res.tpShort - res.s : -Infinity;

    statistics(s, n, frames, sr, t);

    if (disp.n !== n) {
      clearDisplay();
      disp.n = n;
    }
    for (c = 0; c < n; c++) {
      if (num(s.peak, c) > disp.peak[c]) disp.peak[c] = num(s.peak, c);
      if (num(s.tp, c) > disp.tp[c]) disp.tp[c] = num(s.tp, c);
      disp.e[c] += num(s.rms, c) * num(s.rms, c) * frames;
    }
    disp.frames += frames;

    if (loudN !== n) {
      loudQ.length = 0;
      loudFrames = 0;
      loudN = n;
    }
    var e = new Float64Array(n);
    for (c = 0; c < n; c++) e[c] = finite(s.loudK && s.loudK[c]) ? Math.pow(10, (s.loudK[c] + 0.691) / 10) * frames : 0;
    loudQ.push({ frames: frames, e: e });
    loudFrames += frames;
    while (loudQ.length > 1 && loudFrames - loudQ[0].frames >= 0.4 * sr) loudFrames -= loudQ.shift().frames;
    live.chanLoud.length = n;
    for (c = 0; c < n; c++) {
      var sum = 0;
      for (q = 0; q < loudQ.length; q++) sum += loudQ[q].e[c];
      live.chanLoud[c] = sum > 1e-12 && loudFrames > 0 ? -0.691 + 10 * Math.log10(sum / loudFrames) : -Infinity;
    }

    img.xy += (finite(s.xy) ? s.xy : 0) * frames;
    img.ll += (finite(s.msL) ? s.msL : 0) * frames;
    img.rr += (finite(s.msR) ? s.msR : 0) * frames;
    img.frames += frames;
    if (img.frames >= 0.2 * sr) {
      var root = Math.sqrt(img.ll * img.rr);
      var mid = (img.ll + img.rr + 2 * img.xy) / 4;
      var side = Math.max(0, (img.ll + img.rr - 2 * img.xy) / 4);
      var image = live.image;
      image.corr = root > 1e-20 ? img.xy / root : 0;
      image.balDb = img.ll > 1e-20 && img.rr > 1e-20 ? 10 * Math.log10(img.rr / img.ll) : 0;
      image.widthDb = Math.max(-40, Math.min(40, 10 * Math.log10((side + 1e-12) / (mid + 1e-12))));
      image.silent = root <= 1e-20;
      img.xy = img.ll = img.rr = img.frames = 0;
    }

    if (n > 0) {
      var t1 = num(s.tp, 0);
      var t2 = n > 1 ? num(s.tp, 1) : t1;
      var r1 = num(s.rms, 0);
      var r2 = n > 1 ? num(s.rms, 1) : r1;
      if (t1 > tenth.tpL) tenth.tpL = t1;
      if (t2 > tenth.tpR) tenth.tpR = t2;
      tenth.msL += r1 * r1 * frames;
      tenth.msR += r2 * r2 * frames;
    }
    tenth.frames += frames;
    var pw = 0;
    var pn = 0;
    for (c = 0; c < n; c++) {
      if (Array.isArray(s.rms) && finite(s.rms[c])) {
        pw += s.rms[c] * s.rms[c];
        pn += 1;
      }
    }
    if (pn > 0) {
      tenth.all += (pw / pn) * frames;
      tenth.allFrames += frames;
      sec.rms += (pw / pn) * frames;
      sec.rmsFrames += frames;
    }
    if (recTp > sec.tp) sec.tp = recTp;

    tenthCount += frames;
    secCount += frames;
    while (tenthCount >= sr / 10) {
      tenthCount -= sr / 10;
      pushTenth();
    }
    while (secCount >= sr) {
      secCount -= sr;
      tickSecond();
    }

    if (hub.ext.active) hook('requestSessionSummary');
  }

  // ---- local reset, hold and frame ----------------------------------------------------------

  function resetLocal() {
    live.res = freshRes();
    live.stats = { secIn: 0, secOut: 0, tpOver: 0 };
    live.hist = { m: [], s: [], lv: [], flags: [], total: 0, cap: HIST_CAP };
    live.dist.m.fill(0);
    live.dist.s.fill(0);
    live.programmeDistribution = null;
    live.programmeHoldDisplay = null;
    clearAccumulators();
    live.channels.forEach(function (ch) {
      ch.hold = -Infinity;
      ch.holdAt = 0;
    });
    live.prog = freshProg();
    live.chanStats = [];
    live.chanLoud = [];
    live.long = freshLong();
    live.clock0 = Date.now();
    hook('resetProgrammeLocal');
    live.events.length = 0;
    markerCount = 0;
    live.eventsVersion += 1;
    closeIncidents();
    hub.emit('stats', live.stats);
  }

  var hubSetHold = KM.audio.setHold;
  function setHold(on) {
    live.programmeHoldDisplay = null;
    live.measuring = !on;
    var sent = hubSetHold(on);
    hub.emit('status', { measuring: live.measuring });
    return sent;
  }

  function frame(now) {
    hook('pluginShortHistory', now);
    if (!contextOf() && !hub.ext.active) return;
    var stereo = KM.audio.stereo;
    if (Array.isArray(stereo)) {
      if (stereo[0] && typeof stereo[0].getFloatTimeDomainData === 'function') stereo[0].getFloatTimeDomainData(live.bufL);
      if (stereo[1] && typeof stereo[1].getFloatTimeDomainData === 'function') stereo[1].getFloatTimeDomainData(live.bufR);
    }
    var chans = live.channels;
    var fresh = disp.frames > 0;
    for (var c = 0; c < chans.length; c++) {
      var ch = chans[c];
      if (fresh && c < disp.n) {
        ch.peak = disp.peak[c];
        ch.tp = disp.tp[c];
        ch.rms = Math.sqrt(disp.e[c] / disp.frames);
      }
      var v = ch.tp > 1e-9 ? 20 * Math.log10(ch.tp) : -Infinity;
      if (!(ch.hold > -Infinity) || v >= ch.hold) {
        ch.hold = v;
        ch.holdAt = now;
      } else {
        var fallFrom = Math.max(lastFrameNow === null ? now : lastFrameNow, (ch.holdAt || 0) + HOLD_MS);
        if (now > fallFrom) ch.hold = Math.max(v, ch.hold - (HOLD_FALL_DB_PER_S * (now - fallFrom)) / 1000);
      }
    }
    lastFrameNow = now;
    clearDisplay();
  }

  // ---- gate, alerts, markers ----------------------------------------------------------------

  function setGate(g) {
    live.gate = T.GATES.indexOf(g) >= 0 ? g : 'auto';
    applyGate();
    hub.emit('target', live.target);
    return live.gate;
  }

  function setAlerts(a) {
    if (a !== null && typeof a === 'object') {
      ['tp', 'sHigh', 'sLow'].forEach(function (k) {
        if (a[k] === null || finite(a[k])) live.alerts[k] = a[k];
      });
      if (finite(a.lowSeconds) && a.lowSeconds >= 0) live.alerts.lowSeconds = a.lowSeconds;
    }
    closeIncidents();
    hub.emit('alerts', live.alerts);
    return true;
  }

  function addMarker(label) {
    markerCount += 1;
    var text = typeof label === 'string' && label !== '' ? label : 'Marker ' + markerCount;
    return logEvent('marker', live.res.seconds, { label: text });
  }

  function clearEvents() {
    live.events.length = 0;
    markerCount = 0;
    closeIncidents();
    live.eventsVersion += 1;
    return true;
  }

  // ---- targets ------------------------------------------------------------------------------

  function resetCompliance(options) {
    if (options && options.resetStats === false) return;
    live.stats.secIn = 0;
    live.stats.secOut = 0;
  }

  function setTarget(key, options) {
    var entry = typeof key === 'string' ? BY_KEY[key] : undefined;
    if (!entry) return false;
    var o = options !== null && typeof options === 'object' ? options : {};
    if (typeof entry.qcId === 'string') {
      if (o.loudnessTarget !== undefined && !T.validLoudness(o.loudnessTarget)) return false;
      if (o.loudnessTpLimit !== undefined && !T.validCeiling(o.loudnessTpLimit)) return false;
      var prev = live.target;
      var lufs = T.validLoudness(entry.lufs) ? entry.lufs
        : o.loudnessTarget !== undefined ? o.loudnessTarget
          : T.validLoudness(prev.lufs) ? prev.lufs : DEFAULT_TARGET.lufs;
      var ceiling = T.validCeiling(entry.ceiling) ? entry.ceiling
        : o.loudnessTpLimit !== undefined ? o.loudnessTpLimit
          : T.validCeiling(prev.ceiling) ? prev.ceiling : DEFAULT_TARGET.ceiling;
      var copy = Object.assign({}, entry);
      copy.lufs = lufs;
      copy.ceiling = ceiling;
      live.target = Object.freeze(copy);
      live.gateUsed = 'g10';
      if (live.snap) live.res.i = live.res.iG10;
    } else {
      live.target = entry;
      applyGate();
      resetCompliance(o);
    }
    hub.emit('target', live.target);
    return true;
  }

  function setCustomTarget(lufs, ceiling, options) {
    if (!T.validLoudness(lufs) || !T.validCeiling(ceiling)) return false;
    var o = options !== null && typeof options === 'object' ? options : {};
    var custom = BY_KEY.custom;
    var copy = Object.assign({}, custom);
    copy.lufs = lufs;
    copy.ceiling = ceiling;
    if (o.commit !== false) {
      custom.lufs = lufs;
      custom.ceiling = ceiling;
    }
    live.target = Object.freeze(copy);
    applyGate();
    resetCompliance(o);
    hub.emit('target', live.target);
    return true;
  }

  function targetGroups(selectedKey) {
    return T.targetGroups(TARGETS, selectedKey === undefined ? live.target.key : selectedKey);
  }

  // ---- QC input -----------------------------------------------------------------------------

  function nonEmpty(v) {
    return typeof v === 'string' && v !== '';
  }

  /** Whether the plug-in's archive may hold programme history the page never saw. */
  function archiveOwnsProgramme() {
    if (live.engine !== 'host') return false;
    var a = live.programmeArchive;
    var knownEmpty = a !== null && typeof a === 'object' && a.status === 'ok' && a.total === 0 && a.complete === true &&
      a.truncated === false && nonEmpty(a.sourceId) && nonEmpty(a.archiveEpoch) && nonEmpty(a.liveGeneration);
    return !knownEmpty;
  }

  function firstFinite() {
    for (var k = 0; k < arguments.length; k++) if (finite(arguments[k])) return arguments[k];
    return undefined;
  }

  function qcInput() {
    var out = {};
    var res = live.res;
    var snap = live.snap || {};
    var v;
    if (archiveOwnsProgramme()) {
      var summary = hook('freshSessionSummary');
      if (summary && typeof summary === 'object') {
        if (finite(summary.g10)) out.programmeIntegratedLufs = summary.g10;
        if (finite(summary.tpMaxDb)) out.maxTruePeakDbtp = summary.tpMaxDb;
        if (finite(summary.sMax)) out.maxShortTermLufs = summary.sMax;
      }
    } else {
      v = firstFinite(res.iG10, live.gateUsed === 'g10' ? res.i : undefined, snap.i);
      if (v !== undefined) out.programmeIntegratedLufs = v;
      v = firstFinite(res.tp, live.prog.tpMax, snap.tpMaxDb);
      if (v !== undefined) out.maxTruePeakDbtp = v;
      v = firstFinite(res.sMax, live.prog.sMax, snap.sMax);
      if (v !== undefined) out.maxShortTermLufs = v;
    }
    var width = live.measureChannels;
    out.layoutChannelCount = Number.isInteger(width) && width > 0 ? width : live.labels.length;
    var rate = measurementRate();
    if (Number.isInteger(rate) && rate > 0) out.observedSampleRateHz = rate;
    if (Number.isSafeInteger(live.analysisSamples) && live.analysisSamples > 0) out.analysedSampleCount = live.analysisSamples;
    return out;
  }

  function evaluateQc(id) {
    var qcId = id === undefined ? live.target.qcId : id;
    if (!Q || typeof Q.evaluate !== 'function') return UNAVAILABLE;
    try {
      return Q.evaluate(qcId, qcInput());
    } catch (err) {
      return UNAVAILABLE;
    }
  }

  // ---- plain RMS of the browser engines ------------------------------------------------------

  function plainCopy(p) {
    return Object.freeze({ epoch: p.epoch, captureEnd: p.captureEnd, recorded: p.recorded, valid: p.valid, db: p.db });
  }

  function browserPlainRms() {
    if (BROWSER_ENGINES.indexOf(live.engine) < 0) return null;
    if (CLOSED_KINDS.indexOf(live.source.kind) >= 0 || !(live.measureChannels > 0)) return null;
    if (live.snap) return T.validPlainRms(live.snap.plainRms) ? plainCopy(live.snap.plainRms) : null;
    var kept = live.plainRms;
    if (!kept || kept.operation !== KM.audio.operation || kept.engine !== live.engine || kept.owner !== hub.meterNode) return null;
    return plainCopy(kept);
  }

  // ---- installation ---------------------------------------------------------------------------

  hub.hooks.derive = derive;
  hub.hooks.resetLocal = resetLocal;
  hub.hooks.frame = frame;
  // A source that stops sending shows a silent image, not the last one.
  hub.hooks.clearImage = function () {
    img.xy = img.ll = img.rr = img.frames = 0;
    live.image = { corr: 0, balDb: 0, widthDb: -40, silent: true };
  };
  hub.hooks.logEvent = function (type, label) {
    return logEvent(type, live.res.seconds, { label: String(label) });
  };

  Object.assign(KM.audio, {
    setHold: setHold,
    setGate: setGate,
    setAlerts: setAlerts,
    addMarker: addMarker,
    clearEvents: clearEvents,
    setTarget: setTarget,
    setCustomTarget: setCustomTarget,
    TARGETS: TARGETS,
    DEFAULT_TARGET_KEY: T.DEFAULT_TARGET_KEY,
    targetGroups: targetGroups,
    qcInput: qcInput,
    evaluateQc: evaluateQc,
    browserPlainRms: browserPlainRms,
    measurementRate: measurementRate,
    resetLocal: hub.resetLocal
  });
})(typeof window !== 'undefined' ? window : globalThis);
