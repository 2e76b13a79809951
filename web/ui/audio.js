/*
 * KM.audio: the page's one audio engine hub. It decides once, when this script loads, where meter
 * snapshots come from (the plug-in host, the application's native input or the browser), owns the
 * current source and its operation counter, routes meter messages to the engine that measures and
 * takes every engine's meter snapshot record through one intake into `KM.live`.
 *
 * Later hub scripts (ui/audio-feed.js, ui/audio-plugin.js and the live-state, native-session,
 * room and browser-path scripts) extend `KM.audio` and plug into `KM.audio.hub`, the shared
 * internals: the external engine record `ext`, `nextOperation`, `emit`, and `hooks`, a map of
 * optional functions the hub calls when a later script has installed them. Nothing throws out of
 * `KM.audio`: refused input answers false and malformed records are dropped silently.
 *
 * Load order: core/meter-core.js, core/analysis-wire.js, core/analysis-provider.js,
 * core/live-targets.js (its plain-RMS check is the intake's), this script, ui/audio-feed.js,
 * ui/audio-plugin.js, ui/audio-live.js.
 */
(function kmAudioModule(scope) {
  'use strict';

  var KM = (scope.KM = scope.KM || {});
  var doc = scope.document || null;
  var MAX_CHANNELS = 32;
  var KEPT_TYPES = ['features', 'levels', 'spl'];
  var OPEN_KINDS = ['file', 'demo', 'input', 'native', 'host'];
  var BROWSER_ENGINES = ['audioworklet', 'scriptprocessor'];
  var PLAIN_RMS_ENGINES = ['native', 'audioworklet', 'scriptprocessor'];
  var NULL_SCALARS = ['m', 's', 'i', 'iG8', 'mMax', 'sMax', 'mMaxInterval', 'sMaxInterval', 'lra', 'lraLow', 'lraHigh', 'leq', 'tpMaxDb'];
  var NULL_ARRAYS = ['tpMax', 'peakMax', 'loudK'];
  var NULL_LV_ARRAYS = ['peak', 'rms', 'vu', 'ppm1', 'ppm2', 'kRms', 'kPeak', 'crest'];
  var RES_FIELDS = ['m', 's', 'i', 'lra', 'lraLow', 'lraHigh', 'mMax', 'sMax', 'leq', 'seconds', 'running'];
  var DECIMAL = /^(0|[1-9][0-9]*)$/;
  var SAVE_CHUNK = 32768;

  function isObject(v) {
    return v !== null && typeof v === 'object' && !Array.isArray(v);
  }

  function clock() {
    return scope.performance && typeof scope.performance.now === 'function' ? scope.performance.now() : Date.now();
  }

  // ---- engine path, chosen once ---------------------------------------------------------------

  function choosePath() {
    var juce = scope.__JUCE__;
    if (juce && juce.backend) return 'plugin';
    var wk = scope.webkit;
    if (scope.__kirvoNative && wk && wk.messageHandlers && wk.messageHandlers.kirvo) return 'native';
    return 'browser';
  }
  var path = choosePath();

  // ---- channel formats ------------------------------------------------------------------------

  var FORMATS = Object.freeze([
    ['mono', 'Mono', 'M'],
    ['stereo', 'Stereo', 'L R'],
    ['5.0', '5.0', 'L R C Ls Rs'],
    ['5.1', '5.1', 'L R C LFE Ls Rs'],
    ['7.1', '7.1', 'L R C LFE Lss Rss Lrs Rrs'],
    ['5.1.2', '5.1.2', 'L R C LFE Ls Rs Ltm Rtm'],
    ['7.1.2', '7.1.2', 'L R C LFE Lss Rss Lrs Rrs Ltm Rtm'],
    ['7.1.4', '7.1.4', 'L R C LFE Lss Rss Lrs Rrs Ltf Rtf Ltr Rtr'],
    ['9.1.6', '9.1.6', 'L R C LFE Lss Rss Lrs Rrs Lw Rw Ltf Rtf Ltm Rtm Ltr Rtr'],
    ['9.2.6', '9.2.6', 'L R C LFE LFE2 Lss Rss Lrs Rrs Lw Rw Ltf Rtf Ltm Rtm Ltr Rtr']
  ].map(function (row) {
    return Object.freeze({ key: row[0], label: row[1], labels: Object.freeze(row[2].split(' ')) });
  }));
  var FORMAT_BY_KEY = Object.create(null);
  FORMATS.forEach(function (f) { FORMAT_BY_KEY[f.key] = f; });

  /** The first table format n channels wide, or null. */
  function formatFor(n) {
    for (var i = 0; i < FORMATS.length; i++) if (FORMATS[i].labels.length === n) return FORMATS[i];
    return null;
  }

  function sameList(a, b) {
    if (!a || !b || a.length !== b.length) return false;
    for (var i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
    return true;
  }

  function sameSet(a, b) {
    return a.length === b.length && sameList(a.slice().sort(), b.slice().sort());
  }

  /** Layout key of explicit labels: the exact format, else one with the same set, else "<n>ch". */
  function layoutKeyFor(labels) {
    var i;
    for (i = 0; i < FORMATS.length; i++) if (sameList(FORMATS[i].labels, labels)) return FORMATS[i].key;
    for (i = 0; i < FORMATS.length; i++) if (sameSet(FORMATS[i].labels, labels)) return FORMATS[i].key;
    return labels.length + 'ch';
  }

  function defaultLabels(n) {
    var f = formatFor(n);
    if (f) return f.labels.slice();
    var core = scope.KirvoMeterCore;
    if (core && typeof core.defaultLayout === 'function') return Array.prototype.slice.call(core.defaultLayout(n));
    var out = [];
    for (var c = 0; c < n; c++) out.push('Ch' + (c + 1));
    return out;
  }

  /** Labels a channel list can use: 1..32 unique non-empty strings, or null. */
  function validLabels(labels) {
    if (!Array.isArray(labels) || labels.length < 1 || labels.length > MAX_CHANNELS) return null;
    var seen = Object.create(null);
    for (var i = 0; i < labels.length; i++) {
      var l = labels[i];
      if (typeof l !== 'string' || l === '' || seen[l]) return null;
      seen[l] = true;
    }
    return labels.slice();
  }

  // ---- live state and shared internals --------------------------------------------------------

  function displayChannel(label) {
    return { label: label, peak: 0, tp: 0, rms: 0, hold: -Infinity };
  }

  function emptyRes() {
    return { m: -Infinity, s: -Infinity, i: -Infinity, lra: -Infinity, lraLow: -Infinity, lraHigh: -Infinity, mMax: -Infinity, sMax: -Infinity, tp: -Infinity, leq: -Infinity, seconds: 0, running: true };
  }

  var live = (KM.live = KM.live || {});
  live.source = Object.freeze({ kind: 'none', name: '', meta: '' });
  live.engine = 'none';
  live.module = 'none';
  live.labels = FORMAT_BY_KEY.stereo.labels.slice();
  live.layoutKey = 'stereo';
  live.channels = live.labels.map(displayChannel);
  live.snap = null;
  live.res = emptyRes();
  live.analysisSamples = 0;
  live.plainRms = null;
  live.measureChannels = 0;
  live.captureChannels = 0;
  live.rerovevTransportSync = null;
  live.transportHeld = false;

  var hooks = Object.create(null);
  var ext = { active: path === 'plugin', sampleRate: 48000, root: path === 'native' ? 'kirvo-feed://audio/' : '', send: function () {}, feed: null };
  var operation = 0;
  var resetCounter = 0;
  var browserSources = 0;
  var meterNode = null; // {engine: "audioworklet"|"scriptprocessor", port?, core?, resetToken}
  var awaitingReset = false;
  var kept = Object.create(null);

  function callHook(name, a, b) {
    var fn = hooks[name];
    if (typeof fn !== 'function') return undefined;
    try {
      return fn(a, b);
    } catch (err) {
      log('error', 'KM.audio: ' + name + ': ' + (err && err.message ? err.message : String(err)));
      return undefined;
    }
  }

  function nextOperation() {
    operation += 1;
    return operation;
  }

  function emit(name, detail) {
    if (name === 'stats' || name === 'programme') callHook('publicReadout');
    if (typeof scope.dispatchEvent !== 'function' || typeof scope.CustomEvent !== 'function') return;
    try {
      scope.dispatchEvent(new scope.CustomEvent('km:' + name, { detail: detail }));
    } catch (err) {
      // A listener's failure is the listener's; the hub goes on.
    }
  }

  function setSource(kind, name, meta) {
    live.source = Object.freeze({ kind: kind, name: String(name), meta: String(meta) });
  }

  function setEngine(engine, module) {
    live.engine = engine;
    live.module = module;
    emit('status', { engine: engine, module: module });
  }

  // ---- bridges: post, log, files --------------------------------------------------------------

  function appHandler() {
    if (path !== 'native') return null;
    var wk = scope.webkit;
    var h = wk && wk.messageHandlers && wk.messageHandlers.kirvo;
    return h && typeof h.postMessage === 'function' ? h : null;
  }

  /** Script message to the application; JSON text writes every non-finite number as null. */
  function post(msg) {
    var h = appHandler();
    if (!h) return false;
    try {
      h.postMessage(JSON.parse(JSON.stringify(msg)));
      return true;
    } catch (err) {
      return false;
    }
  }

  function log(level, msg) {
    var lv = typeof level === 'string' && level !== '' ? level : 'info';
    var text = String(msg);
    post({ type: 'log', level: lv, msg: text });
    try {
      if (scope.console && typeof scope.console.log === 'function') scope.console.log('[KM ' + lv + '] ' + text);
    } catch (err) {
      // No console: nothing more to do.
    }
  }

  function base64Of(text) {
    var bytes = new scope.TextEncoder().encode(text);
    var parts = [];
    for (var i = 0; i < bytes.length; i += SAVE_CHUNK) {
      parts.push(String.fromCharCode.apply(null, bytes.subarray(i, Math.min(bytes.length, i + SAVE_CHUNK))));
    }
    return scope.btoa(parts.join(''));
  }

  function saveFile(name, mime, text) {
    try {
      var body = String(text);
      if (appHandler()) return post({ type: 'save', name: String(name), mime: String(mime), base64: base64Of(body) });
      if (!doc || typeof scope.Blob !== 'function' || !scope.URL || typeof scope.URL.createObjectURL !== 'function') return false;
      var url = scope.URL.createObjectURL(new scope.Blob([body], { type: String(mime) }));
      var a = doc.createElement('a');
      a.href = url;
      a.download = String(name);
      a.style.display = 'none';
      (doc.body || doc.documentElement).appendChild(a);
      a.click();
      a.remove();
      scope.setTimeout(function () { scope.URL.revokeObjectURL(url); }, 5000);
      return true;
    } catch (err) {
      log('error', 'save ' + name + ': ' + (err && err.message ? err.message : String(err)));
      return false;
    }
  }

  if (typeof scope.addEventListener === 'function') {
    scope.addEventListener('error', function (e) {
      log('error', (e && e.message ? e.message : 'error') + ' @ ' + (e && e.filename ? e.filename : '') + ':' + (e && e.lineno ? e.lineno : 0));
    });
    scope.addEventListener('unhandledrejection', function (e) {
      var r = e ? e.reason : undefined;
      log('error', 'unhandled rejection: ' + (r && r.message ? r.message : String(r)));
    });
  }

  // ---- command routing ------------------------------------------------------------------------

  function withToken(msg) {
    resetCounter += 1;
    var out = {};
    Object.keys(msg).forEach(function (k) { out[k] = msg[k]; });
    out.meterResetToken = String(resetCounter);
    return out;
  }

  function command(msg) {
    if (!isObject(msg) || typeof msg.type !== 'string') return false;
    try {
      if (KEPT_TYPES.indexOf(msg.type) >= 0) kept[msg.type] = msg;
      if (ext.active) {
        ext.send(msg.type === 'reset' && path === 'native' ? withToken(msg) : msg);
        return true;
      }
      var node = meterNode;
      if (!node) return false;
      if (node.engine === 'audioworklet') {
        var out = msg;
        if (msg.type === 'reset') {
          out = withToken(msg);
          node.resetToken = out.meterResetToken;
        }
        node.port.postMessage(out);
        return true;
      }
      if (msg.type === 'reset') node.core.reset();
      else if (msg.type === 'running') node.core.running = !!msg.value;
      else return false;
      return true;
    } catch (err) {
      return false;
    }
  }

  // ---- snapshot intake ------------------------------------------------------------------------

  function nullsToMinusInfinity(list) {
    if (!Array.isArray(list)) return;
    for (var i = 0; i < list.length; i++) if (list[i] === null) list[i] = -Infinity;
  }

  /** A plain-RMS reading in the record's shape, or null. */
  function validPlainRms(p) {
    var rules = scope.KirvoLiveTargets;
    if (rules) return rules.validPlainRms(p) ? p : null;
    if (!isObject(p)) return null;
    if (typeof p.epoch !== 'string' || !DECIMAL.test(p.epoch) || typeof p.captureEnd !== 'string' || !DECIMAL.test(p.captureEnd)) return null;
    if (typeof p.recorded !== 'boolean' || typeof p.valid !== 'boolean') return null;
    if (p.db !== null && !(typeof p.db === 'number' && isFinite(p.db) && p.db > -143)) return null;
    return p;
  }

  /**
   * The one intake. `origin` is "external" (plug-in or application) or "browser"; `owner` is what
   * produced the record (the native session or the meter node). Answers whether it was accepted.
   */
  function onSnapshot(s, origin, owner) {
    if (!isObject(s) || s.type !== 'meter') return false;
    if (awaitingReset) {
      if (origin === 'browser' && !(s.since <= s.samples)) return false;
      awaitingReset = false;
    }
    live.snap = s;
    if (PLAIN_RMS_ENGINES.indexOf(live.engine) >= 0) {
      var p = validPlainRms(s.plainRms);
      live.plainRms = p === null ? null : Object.freeze({
        epoch: p.epoch, captureEnd: p.captureEnd, recorded: p.recorded, valid: p.valid, db: p.db,
        operation: operation, engine: live.engine, owner: owner === undefined ? null : owner
      });
    }
    if (Number.isSafeInteger(s.samples) && s.samples > 0) live.analysisSamples += s.samples;
    var res = live.res;
    for (var i = 0; i < RES_FIELDS.length; i++) {
      var f = RES_FIELDS[i];
      if (s[f] !== undefined) res[f] = s[f];
    }
    if (s.tpMaxDb !== undefined) res.tp = s.tpMaxDb;
    callHook('derive', s);
    return true;
  }

  /** External records: null (a non-finite number on the wire) becomes minus infinity. */
  function extSnapshot(s, owner) {
    if (!isObject(s)) return false;
    for (var i = 0; i < NULL_SCALARS.length; i++) if (s[NULL_SCALARS[i]] === null) s[NULL_SCALARS[i]] = -Infinity;
    NULL_ARRAYS.forEach(function (k) { nullsToMinusInfinity(s[k]); });
    if (isObject(s.lv)) NULL_LV_ARRAYS.forEach(function (k) { nullsToMinusInfinity(s.lv[k]); });
    callHook('hostHold', s);
    return onSnapshot(s, 'external', owner);
  }

  /** A worklet port report: only the current node's, and only with its last reset token. */
  function workletReport(node, s) {
    if (!node || node !== meterNode || !isObject(s)) return false;
    var token = s.meterResetToken === undefined ? null : s.meterResetToken;
    if ((node.resetToken || null) !== token) return false;
    return onSnapshot(s, 'browser', node);
  }

  /** A ScriptProcessor callback's record from the current node. */
  function processorReport(node, s) {
    if (!node || node !== meterNode) return false;
    return onSnapshot(s, 'browser', node);
  }

  /** Installs (or with null removes) the browser meter node; used by the browser audio path. */
  function setMeterNode(node) {
    if (node !== null && !(isObject(node) && BROWSER_ENGINES.indexOf(node.engine) >= 0)) return false;
    meterNode = node;
    if (node) {
      node.resetToken = node.resetToken || null;
      // A fresh node measures from its first report: nothing of the old programme can reach it.
      awaitingReset = false;
      command({ type: 'running', value: live.measuring !== false });
      KEPT_TYPES.forEach(function (t) { if (kept[t]) command(kept[t]); });
    }
    return true;
  }

  // ---- reset and hold -------------------------------------------------------------------------

  /** Clears the page's own readings and raises "reset"; nothing is sent to an engine. */
  function resetLocal() {
    live.snap = null;
    live.res = emptyRes();
    live.analysisSamples = 0;
    if (meterNode || ext.active) awaitingReset = true;
    callHook('resetLocal');
    emit('reset', {});
  }

  function reset(roomWide) {
    if (path === 'plugin') nextOperation(); // the workstation's session restarts
    if (meterNode || ext.active) awaitingReset = true;
    command({ type: 'reset' });
    callHook('reset', roomWide === true);
    resetLocal();
    return true;
  }

  /**
   * Resets the browser meter node at a context frame (where the next source starts) instead of
   * whenever its message arrives; reports before that frame carry the old token and are refused.
   */
  function resetAtFrame(frame) {
    var node = meterNode;
    if (ext.active || !node || node.engine !== 'audioworklet' || !Number.isSafeInteger(frame) || frame < 0) return false;
    try {
      var out = withToken({ type: 'reset', atFrame: frame });
      node.resetToken = out.meterResetToken;
      node.port.postMessage(out);
    } catch (err) {
      return false;
    }
    awaitingReset = true;
    return true;
  }

  function setHold(on) {
    live.res.running = !on;
    return command({ type: 'running', value: !on });
  }

  // ---- labels, layouts and sources ------------------------------------------------------------

  var browserSource = null;

  function applyLabels(labels, key, origin) {
    var next = validLabels(labels);
    if (next === null) return false;
    var previous = live.labels;
    var changed = !sameList(previous, next);
    live.labels = next;
    live.layoutKey = typeof key === 'string' && key !== '' ? key : layoutKeyFor(next);
    var old = live.channels;
    live.channels = next.map(function (label, c) {
      return old[c] && old[c].label === label ? old[c] : displayChannel(label);
    });
    var relabelled = false;
    if (origin === 'user' && path !== 'plugin' && browserSource && browserSource.channelCount === next.length && !sameList(browserSource.labels, next)) {
      browserSource = Object.freeze({ sourceId: browserSource.sourceId, channelCount: browserSource.channelCount, labels: Object.freeze(next.slice()) });
      relabelled = true;
    }
    if (changed) callHook('rebuildMeterNode');
    else if (relabelled) callHook('reconfigureAnalysis', browserSource);
    if (origin === 'user' && callHook('nativeRunning') === true) ext.send({ type: 'layout', labels: next.slice() });
    emit('layout', { labels: next.slice(), key: live.layoutKey, origin: origin });
    return changed;
  }

  /** Labels and key for a source: explicit labels win, else the default layout of that width. */
  function labelsFor(channels, sourceLabels) {
    var given = validLabels(sourceLabels);
    if (given !== null) return { labels: given, key: layoutKeyFor(given) };
    var labels = defaultLabels(channels);
    var f = formatFor(channels);
    return { labels: labels, key: f ? f.key : channels + 'ch' };
  }

  function beginSource(channels, kind, name, meta, sourceLabels, captureChannels) {
    var n = Number.isInteger(channels) && channels >= 1 && channels <= MAX_CHANNELS ? channels : 2;
    KM.audio.analysis.clear();
    live.measureChannels = n;
    live.captureChannels = Number.isInteger(captureChannels) && captureChannels >= n ? captureChannels : n;
    var chosen = labelsFor(n, sourceLabels);
    if (path !== 'plugin') {
      browserSources += 1;
      var given = validLabels(sourceLabels);
      var srcLabels = given && given.length === n ? given : [];
      if (srcLabels.length === 0) for (var c = 0; c < n; c++) srcLabels.push('Ch' + (c + 1));
      browserSource = Object.freeze({ sourceId: 'browser-' + browserSources, channelCount: n, labels: Object.freeze(srcLabels) });
      callHook('browserSource', browserSource);
    }
    if (!applyLabels(chosen.labels, chosen.key, 'source')) callHook('rebuildMeterNode');
    setSource(kind, name, meta);
    emit('source', live.source);
    reset();
    callHook('logEvent', 'source', String(name));
    return true;
  }

  function setLayout(key, options) {
    if (path === 'plugin') return false;
    var f = typeof key === 'string' ? FORMAT_BY_KEY[key] : undefined;
    if (!f) return false;
    var width = live.captureChannels || live.measureChannels;
    if (width > 0 && f.labels.length > width) return false;
    var auto = isObject(options) && options.auto === true;
    if (!auto) callHook('endAssumedLayout');
    if (callHook('nativeBusy') === true) {
      callHook('nativeMeasurementChange', Object.freeze({ count: f.labels.length, labels: f.labels.slice(), key: f.key }));
      return true;
    }
    var changed = applyLabels(f.labels.slice(), f.key, 'user');
    if (changed && OPEN_KINDS.indexOf(live.source.kind) >= 0) reset();
    return true;
  }

  // ---- analysis PCM ---------------------------------------------------------------------------

  var Provider = scope.KirvoAnalysisProvider;
  var provider = null;
  try {
    provider = Provider ? Provider.create() : null;
  } catch (err) {
    provider = null;
  }

  function browserAnalysis() {
    var b = hooks.browserAnalysis;
    return b && typeof b === 'object' ? b : null;
  }

  var analysis = Object.freeze({
    get latest() {
      if (ext.active) return provider ? provider.latest : null;
      var b = browserAnalysis();
      return b ? b.latest : null;
    },
    request: function (n) {
      var size = n === undefined ? 32768 : n;
      try {
        if (ext.active) {
          if (provider) provider.request(size);
        } else if (browserAnalysis()) browserAnalysis().request(size);
        return true;
      } catch (err) {
        return false;
      }
    },
    refresh: function (now, n) {
      if (!ext.active) {
        var b = browserAnalysis();
        return b && typeof b.refresh === 'function' ? b.refresh(now, n) : null;
      }
      if (!provider) return null;
      if (Provider.VALID_FFT_SIZES.indexOf(n) >= 0) provider.request(n);
      else provider.pause();
      return provider.refresh(now);
    },
    hold: function (now) {
      if (ext.active && provider) provider.hold(now);
    },
    pause: function () {
      if (provider) provider.pause();
      var b = browserAnalysis();
      if (b && typeof b.pause === 'function') b.pause();
    },
    clear: function () {
      if (provider) provider.clear('cleared');
      var b = browserAnalysis();
      if (b && typeof b.clear === 'function') b.clear();
    }
  });

  // ---- frame step -----------------------------------------------------------------------------

  function frame(now) {
    try {
      if (KM.analysis && typeof KM.analysis.frame === 'function') KM.analysis.frame(now);
      if (ext.active && ext.feed && callHook('rerovevOffline') !== true) ext.feed.refresh(now, KM.audio.fftSize);
      callHook('frame', now);
    } catch (err) {
      log('error', 'frame: ' + (err && err.message ? err.message : String(err)));
    }
  }

  // ---- application globals --------------------------------------------------------------------

  function message(err) {
    return err && err.message ? err.message : String(err);
  }

  function fetchFile(url, name) {
    return scope.fetch(url).then(function (r) {
      if (!r.ok) throw new Error('fetch ' + r.status);
      return r.blob();
    }).then(function (blob) {
      return new scope.File([blob], String(name));
    });
  }

  /**
   * Starts the page's context before a fetched file arrives: WebKitGTK may never start a first
   * context made after a file was fetched.
   */
  function startContext() {
    var audio = KM.audio;
    return Promise.resolve(typeof audio.ensureRunning === 'function' ? audio.ensureRunning() : null);
  }

  function kirvoOpenURL(url, name) {
    var audio = KM.audio;
    var op = operation;
    return startContext().then(function () {
      return fetchFile(url, name);
    }).then(function (file) {
      if (op !== operation) return false; // another source was chosen meanwhile
      if (typeof audio.loadFile !== 'function') throw new Error('no browser audio path');
      return audio.loadFile(file, {});
    }).then(function (ok) {
      return ok === true;
    }, function (err) {
      log('error', 'open ' + name + ': ' + message(err));
      return false;
    });
  }

  /**
   * Files the application hands over beside the one opened live ([url, name] pairs): each one
   * fetched goes to the Files workspace; one that cannot be fetched is logged and the others still
   * go. Answers how many were added.
   */
  function kirvoAddFiles(pairs) {
    var list = Array.isArray(pairs) ? pairs.filter(function (p) { return Array.isArray(p) && p.length === 2; }) : [];
    return Promise.all(list.map(function (pair) {
      return fetchFile(pair[0], pair[1]).then(undefined, function (err) {
        log('error', 'open ' + pair[1] + ': ' + message(err));
        return null;
      });
    })).then(function (files) {
      var found = files.filter(Boolean);
      var ws = KM.ws && KM.ws.files;
      if (!found.length) return 0;
      if (!ws || typeof ws.add !== 'function') {
        log('error', 'open: no Files workspace for ' + found.length + ' file(s)');
        return 0;
      }
      ws.add(found);
      return found.length;
    });
  }

  /**
   * The application reloaded the page after its web process ended: say so where the source is
   * shown, unless a source was started meanwhile. Answers whether it was shown.
   */
  function kirvoPageRecovered(why) {
    var text = typeof why === 'string' && why !== '' ? why : 'The page stopped and was reloaded.';
    log('warn', 'page recovered: ' + text);
    if (live.source.kind !== 'none') return false;
    setSource('error', 'Page reloaded', text);
    emit('source', live.source);
    return true;
  }

  function kirvoSelfTest(url, name, seconds) {
    var audio = KM.audio;
    scope.__kirvoNoTour = true;
    if (KM.tour && typeof KM.tour.stop === 'function') {
      try { KM.tour.stop(); } catch (err) { /* the tour is optional */ }
    }
    function call(fn, arg) {
      return typeof audio[fn] === 'function' ? audio[fn](arg) : undefined;
    }
    return Promise.resolve().then(function () {
      call('setMonitorLevel', 0);
      return startContext();
    }).then(function () {
      return call('ensureMeter');
    }).then(function () {
      return fetchFile(url, name);
    }).then(function (file) {
      if (typeof audio.loadFile !== 'function') throw new Error('decode failed');
      return audio.loadFile(file, { loop: false });
    }).then(function (ok) {
      if (ok !== true) throw new Error(live.source.kind === 'error' ? live.source.meta : 'decode failed');
      var ms = Math.max(0, Number(seconds) || 0) * 1000;
      return new Promise(function (resolve) { scope.setTimeout(resolve, ms); });
    }).then(function () {
      if (live.source.kind === 'error') throw new Error(live.source.meta);
      var s = live.snap || {};
      var ctx = audio.graph && audio.graph.ctx;
      post({
        type: 'selftest', file: String(name), engine: live.engine, module: live.module,
        ctxState: ctx ? ctx.state : 'none', sampleRate: ctx ? ctx.sampleRate : ext.sampleRate,
        channels: live.labels.length, labels: live.labels.slice(), measuredSeconds: s.seconds,
        m: s.m, s: s.s, i: s.i, lra: s.lra, mMax: s.mMax, sMax: s.sMax, tpMaxDb: s.tpMaxDb,
        monitorGain: audio.monitorLevel
      });
      return true;
    }).then(undefined, function (err) {
      post({ type: 'selftest', file: String(name), error: message(err) });
      return false;
    });
  }

  scope.kirvoOpenURL = kirvoOpenURL;
  scope.kirvoAddFiles = kirvoAddFiles;
  scope.kirvoPageRecovered = kirvoPageRecovered;
  scope.kirvoSelfTest = kirvoSelfTest;

  // ---- the hub --------------------------------------------------------------------------------

  var fftSize = 2048;

  KM.audio = {
    FORMATS: FORMATS,
    formatFor: formatFor,
    layoutKeyFor: layoutKeyFor,
    command: command,
    reset: reset,
    setHold: setHold,
    setLayout: setLayout,
    applyLabels: applyLabels,
    beginSource: beginSource,
    analysis: analysis,
    frame: frame,
    post: post,
    log: log,
    saveFile: saveFile,
    get path() { return path; },
    get operation() { return operation; },
    get fftSize() { return fftSize; },
    setFftSize: function (n) {
      if (!Number.isInteger(n) || n < 32 || n > 32768 || (n & (n - 1)) !== 0) return false;
      fftSize = n;
      callHook('fftSize', n);
      return true;
    },
    hub: Object.freeze({
      ext: ext,
      hooks: hooks,
      isObject: isObject,
      callHook: callHook,
      clock: clock,
      emit: emit,
      nextOperation: nextOperation,
      setSource: setSource,
      setEngine: setEngine,
      onSnapshot: onSnapshot,
      extSnapshot: extSnapshot,
      workletReport: workletReport,
      processorReport: processorReport,
      setMeterNode: setMeterNode,
      resetAtFrame: resetAtFrame,
      resetLocal: resetLocal,
      labelsFor: labelsFor,
      defaultLabels: defaultLabels,
      get provider() { return provider; },
      get browserSource() { return browserSource; },
      get meterNode() { return meterNode; },
      get awaitingReset() { return awaitingReset; }
    })
  };

  if (path === 'native') {
    ext.send = function (msg) { post({ type: 'native', cmd: 'meter', msg: msg }); };
  }

  // Application events; the native input session adds its own handlers (snapshot, started, …).
  var PASSED_THROUGH = ['lanShareInterfaces', 'lanShareState', 'lanDiscovery', 'lanReceiverState'];
  scope.__kirvoNativeDispatch = function (event, payload) {
    try {
      var handler = hooks['native:' + event];
      if (typeof handler === 'function') return handler(payload);
      if (PASSED_THROUGH.indexOf(event) >= 0) emit(event, payload);
    } catch (err) {
      log('error', 'dispatch ' + event + ': ' + message(err));
    }
    return undefined;
  };

  applyLabels(live.labels, live.layoutKey, 'source');
})(typeof window !== 'undefined' ? window : globalThis);
