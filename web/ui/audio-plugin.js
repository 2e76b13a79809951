/*
 * The plug-in path of the engine hub: the web-view backend's events and listeners, the host
 * attach (`KM.audio.hostAttach`), the one "ready" event at load, transport-sync state and the
 * reload when the editor's page becomes visible again. Does nothing unless the hub chose the
 * plug-in path. The plug-in's programme state hooks in through `KM.audio.hub.hooks`
 * (programmeInvalidate, programmeForget, programmeReady, programmeReload, and the listeners
 * "plugin:capturePlainRms", "plugin:programmeTransport", "plugin:programmeSource").
 *
 * Needs ui/audio.js and ui/audio-feed.js first.
 */
(function kmAudioPluginModule(scope) {
  'use strict';

  var KM = scope.KM;
  var audio = KM.audio;
  var hub = audio.hub;
  var hooks = hub.hooks;
  var live = KM.live;
  var MODES = ['continuous', 'pause', 'pause-reset'];
  var MAX_CHANNELS = 32;

  function call(name, arg) {
    var fn = hooks[name];
    if (typeof fn !== 'function') return undefined;
    try {
      return fn(arg);
    } catch (err) {
      audio.log('error', 'KM.audio: ' + name + ': ' + (err && err.message ? err.message : String(err)));
      return undefined;
    }
  }

  /** The host's backend root: https on Windows, the framework's own scheme elsewhere. */
  function rootFor(init) {
    var platform = init && init.__juce__platform;
    var words = Array.isArray(platform) ? platform : [platform];
    for (var i = 0; i < words.length; i++) {
      if (typeof words[i] === 'string' && words[i].toLowerCase().indexOf('windows') >= 0) return 'https://juce.backend/';
    }
    return 'juce://juce.backend/';
  }

  function khz(rate) {
    return String(Math.round(rate / 100) / 10);
  }

  var attaches = 0;

  function substituteContext(rate) {
    return Object.freeze({
      sampleRate: rate,
      state: 'running',
      resume: function () { return Promise.resolve(); },
      get currentTime() { return hub.clock() / 1000; }
    });
  }

  /** Attach to the host's description {labels, channels, sampleRate, wrapper, host}. */
  function hostAttach(h) {
    if (audio.path !== 'plugin' || !hub.isObject(h)) return false;
    hub.nextOperation();
    call('programmeInvalidate');
    call('programmeForget');
    audio.analysis.clear();
    var labels = Array.isArray(h.labels) && h.labels.length > 0 && h.labels.length <= MAX_CHANNELS ? h.labels.map(String) : null;
    var n = labels ? labels.length : (Number.isInteger(h.channels) && h.channels >= 1 && h.channels <= MAX_CHANNELS ? h.channels : 2);
    var rate = typeof h.sampleRate === 'number' && isFinite(h.sampleRate) && h.sampleRate > 0 ? h.sampleRate : 48000;
    var ext = hub.ext;
    ext.active = true;
    ext.sampleRate = rate;
    var ctx = substituteContext(rate);
    audio.graph = Object.freeze({ ctx: ctx, sum: null, meterTap: null, micSource: null, micStream: null, destination: null });
    var module = typeof h.wrapper === 'string' && h.wrapper !== '' ? h.wrapper : 'Plugin';
    hub.setEngine('host', module);
    if (scope.document && scope.document.documentElement) scope.document.documentElement.dataset.host = 'plugin';
    audio.legacyFeed.attachExternal(ctx);
    var chosen = hub.labelsFor(n, labels);
    attaches += 1;
    try {
      if (hub.provider) {
        hub.provider.configure({
          transport: 'host',
          ext: { root: ext.root },
          source: { sourceId: 'host:' + attaches, channelCount: n, labels: chosen.labels.slice(), sampleRate: rate }
        });
      }
    } catch (err) {
      audio.log('error', 'KM.audio: analysis provider: ' + (err && err.message ? err.message : String(err)));
    }
    live.measureChannels = n;
    live.captureChannels = n;
    audio.applyLabels(chosen.labels, chosen.key, 'source');
    hub.setSource('host', typeof h.host === 'string' && h.host !== '' ? h.host : 'Host', module + ' · ' + n + ' ch · ' + khz(rate) + ' kHz');
    hub.emit('source', live.source);
    // Opening or re-laying out the editor never resets the workstation's session.
    hub.resetLocal();
    call('programmeReload');
    return true;
  }

  function onTransportSync(p) {
    if (!hub.isObject(p) || MODES.indexOf(p.mode) < 0) return false;
    var held = p.held === true;
    if (p.mode === live.rerovevTransportSync && held === live.transportHeld) return false;
    live.rerovevTransportSync = p.mode;
    live.transportHeld = held;
    hub.emit('rerovevTransportSync', { mode: p.mode, held: held });
    return true;
  }

  function setTransportSync(mode) {
    if (audio.path !== 'plugin' || MODES.indexOf(mode) < 0) return false;
    return audio.command({ type: 'transportSync', mode: mode });
  }

  audio.hostAttach = hostAttach;
  audio.setTransportSync = setTransportSync;

  if (audio.path !== 'plugin') return;

  var juce = scope.__JUCE__;
  var backend = juce.backend;
  var init = hub.isObject(juce.initialisationData) ? juce.initialisationData : {};
  var ext = hub.ext;
  ext.root = rootFor(init);
  ext.send = function (msg) { backend.emitEvent('meter', msg); };

  function listen(name, fn) {
    try {
      backend.addEventListener(name, function (payload) {
        try {
          fn(payload);
        } catch (err) {
          audio.log('error', 'KM.audio: ' + name + ': ' + (err && err.message ? err.message : String(err)));
        }
      });
    } catch (err) {
      audio.log('error', 'KM.audio: listen ' + name + ': ' + (err && err.message ? err.message : String(err)));
    }
  }

  listen('layout', hostAttach);
  listen('snapshot', function (s) { hub.extSnapshot(s, 'host'); });
  listen('transportSync', onTransportSync);
  ['capturePlainRms', 'programmeTransport', 'programmeSource'].forEach(function (name) {
    listen(name, function (payload) { call('plugin:' + name, payload); });
  });

  var hosts = init.kirvoHost;
  if (Array.isArray(hosts) && hosts.length > 0) hostAttach(hosts[0]);
  try {
    backend.emitEvent('ready', {});
  } catch (err) {
    audio.log('error', 'KM.audio: ready: ' + (err && err.message ? err.message : String(err)));
  }
  call('programmeReady');

  if (scope.document && typeof scope.document.addEventListener === 'function') {
    scope.document.addEventListener('visibilitychange', function () {
      if (scope.document.visibilityState !== 'visible') return;
      hub.nextOperation();
      call('programmeInvalidate');
      call('programmeReload');
    });
  }
})(typeof window !== 'undefined' ? window : globalThis);
