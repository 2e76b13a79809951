/*
 * Browser analysis PCM of the engine hub: the page side of the meter node's analysis buffer. It
 * keeps the browser analysis source {sourceId, channelCount, labels}, a source token that moves
 * at every invalidation, the one pending request and the latest frame, configures the node's
 * buffer ("analysisConfigure" to a worklet, `configure` on a ScriptProcessor's own buffer) and
 * takes "analysisFrame" and "analysisFormat" replies only when they still match.
 *
 * Installs the hub hooks "browserAnalysis" (the surface `KM.audio.analysis` uses while no external
 * engine measures: latest, request, refresh, pause, clear; plus attach(node) and
 * onPortMessage(node, msg) for the browser path), "browserSource" and "reconfigureAnalysis".
 *
 * Load order: core/analysis-buffer.js, ui/audio.js, then this script.
 */
(function kmAudioBrowserAnalysisModule(scope) {
  'use strict';

  var KM = scope.KM;
  var audio = KM.audio;
  var hub = audio.hub;
  var hooks = hub.hooks;
  var B = scope.KirvoAnalysisBuffer;
  var REPLY_MS = 500;
  var REQUEST_SPACING_MS = 1000 / 30;
  var MAX_CHANNELS = 32;
  var toStringTag = Object.prototype.toString;

  var source = null; // {sourceId, channelCount, labels}
  var declared = null; // the source as the engine handed it, with its channel roles
  var token = 0;
  var generation = 0;
  var configured = null; // the config the current node holds, or null
  var pending = null; // {id, time, frames}
  var latest = null;
  var lastRequest = -Infinity;
  var requestIds = 0;
  var wanted = 32768;

  function validFrames(n) {
    return B ? B.validFrames(n) : Number.isSafeInteger(n) && n >= 1 && n <= 32768;
  }

  function contextRate() {
    var g = audio.graph;
    return g && g.ctx ? g.ctx.sampleRate : 0;
  }

  /** Invalidates what is in flight and hands the current source (none when `empty`) to the node. */
  function configure(node, empty) {
    token += 1;
    pending = null;
    latest = null;
    configured = null;
    if (!node) return;
    if (source && !hub.ext.active && empty !== true) {
      generation += 1;
      configured = {
        sourceId: source.sourceId, channelCount: source.channelCount, labels: source.labels.slice(),
        generation: generation, sampleRate: contextRate()
      };
    }
    if (node.port) node.port.postMessage({ type: 'analysisConfigure', sourceToken: token, config: configured });
    else if (node.buffer) {
      if (!configured || !node.buffer.configure(configured)) {
        node.buffer.clear();
        configured = null;
      }
    }
  }

  function isFloat32(v) {
    return toStringTag.call(v) === '[object Float32Array]';
  }

  function isBytes(v) {
    return toStringTag.call(v) === '[object Uint8Array]';
  }

  /** A frame that matches the configured source and the request, else null. */
  function checked(frame, frames) {
    var c = configured;
    if (!c || !frame || typeof frame !== 'object') return null;
    if (frame.sourceId !== c.sourceId || frame.generation !== c.generation || frame.channels !== c.channelCount) return null;
    if (frame.requestedFrames !== frames) return null;
    var actual = frame.actualFrames;
    if (!Number.isSafeInteger(actual) || actual < 0 || actual > frames) return null;
    if (!isFloat32(frame.data) || frame.data.length !== c.channelCount * actual) return null;
    if (!isBytes(frame.availability) || frame.availability.length !== c.channelCount) return null;
    return frame;
  }

  function onPortMessage(node, msg) {
    if (!msg || node !== hub.meterNode || hub.ext.active) return false;
    if (msg.type === 'analysisFormat') {
      if (msg.sourceToken !== token) return false;
      var n = msg.channels;
      if (!(Number.isInteger(n) && n >= 1 && n <= MAX_CHANNELS) || !source) {
        configure(node, true);
        return false;
      }
      // A width the browser granted carries no roles, unless it is the declared width again (a
      // passing width change at start-up must not lose the source's L, R, C … for good).
      var labels = [];
      if (declared && declared.channelCount === n && declared.sourceId === source.sourceId) labels = declared.labels.slice();
      else for (var c = 0; c < n; c++) labels.push('Ch' + (c + 1));
      source = Object.freeze({ sourceId: source.sourceId, channelCount: n, labels: Object.freeze(labels) });
      configure(node, false);
      return true;
    }
    if (msg.type !== 'analysisFrame') return false;
    var p = pending;
    if (!p || msg.sourceToken !== token || msg.requestId !== p.id || msg.requestedFrames !== p.frames) return false;
    pending = null;
    latest = hub.clock() - p.time <= REPLY_MS ? checked(msg.frame, p.frames) : null;
    return latest !== null;
  }

  /** The latest frame, after asking for a new one when none is pending and 1/30 s has passed. */
  function refresh(now, n) {
    if (!validFrames(n) || typeof now !== 'number' || !isFinite(now) || now < 0) return null;
    var node = hub.meterNode;
    if (!node || hub.ext.active) return null;
    if (pending && hub.clock() - pending.time > REPLY_MS) {
      pending = null;
      latest = null;
    }
    if (pending || now - lastRequest < REQUEST_SPACING_MS) return latest;
    lastRequest = now;
    if (node.port) {
      requestIds += 1;
      pending = { id: requestIds, time: hub.clock(), frames: n };
      node.port.postMessage({ type: 'analysisRequest', requestId: requestIds, sourceToken: token, requestedFrames: n });
    } else if (node.buffer) {
      latest = checked(node.buffer.snapshot(n), n);
    }
    return latest;
  }

  hooks.browserAnalysis = {
    get latest() { return latest; },
    get source() { return source; },
    get token() { return token; },
    request: function (n) {
      if (validFrames(n)) wanted = n;
      return refresh(hub.clock(), wanted);
    },
    refresh: refresh,
    pause: function () { pending = null; },
    clear: function () {
      pending = null;
      latest = null;
    },
    attach: function (node) { configure(node, false); },
    onPortMessage: onPortMessage
  };

  hooks.browserSource = function (src) {
    source = src || null;
    declared = source;
  };

  hooks.reconfigureAnalysis = function (src) {
    source = src || null;
    declared = source;
    configure(hub.meterNode, false);
  };
})(typeof window !== 'undefined' ? window : globalThis);
