/*
 * The input source of the browser audio path and the device list: browser capture with echo
 * cancellation, noise suppression and automatic gain off, every channel the device grants, metered
 * and never monitored. In the application the input is the native one: the toggle, device and
 * channel choices go to the native input session's hooks ("nativeToggle", "nativeList",
 * "nativeSetInputDevice", "nativeSetInputChannels"). Nothing here acts in the plug-in.
 *
 * Adds to `KM.audio`: toggleInput, listDevices, setInputDevice, setInputChannels.
 * Refused capture becomes the source {"error", "Input unavailable", "<message> — allow microphone
 * access, or route system audio through a virtual device"}.
 * Load order: ui/audio-browser.js, then this script.
 */
(function kmAudioInputModule(scope) {
  'use strict';

  var KM = scope.KM;
  var audio = KM.audio;
  var hub = audio.hub;
  var live = KM.live;
  var bp = audio.browserPath;
  var call = hub.callHook;
  var MAX_CHANNELS = 32;
  var ADVICE = ' — allow microphone access, or route system audio through a virtual device';

  var deviceId = '';

  function constraints() {
    var a = {
      echoCancellation: false, noiseSuppression: false, autoGainControl: false,
      channelCount: { ideal: MAX_CHANNELS }
    };
    if (deviceId) a.deviceId = { exact: deviceId };
    return { audio: a, video: false };
  }

  function refused(err) {
    hub.setSource('error', 'Input unavailable', bp.message(err) + ADVICE);
    hub.emit('source', live.source);
    return false;
  }

  function capturing() {
    return !!(bp.input() && live.source.kind === 'input');
  }

  function genericLabels(n) {
    var out = [];
    for (var c = 0; c < n; c++) out.push('Ch' + (c + 1));
    return out;
  }

  /** Meters a granted stream as the source "input". */
  function begin(stream) {
    bp.attachInput(stream);
    var track = stream.getAudioTracks()[0] || null;
    var settings = track && typeof track.getSettings === 'function' ? track.getSettings() : {};
    var width = Number.isInteger(settings.channelCount) && settings.channelCount >= 1 ? Math.min(MAX_CHANNELS, settings.channelCount) : 2;
    if (track) {
      track.onended = function () {
        var i = bp.input();
        if (i && i.stream === stream) audio.analysis.clear();
      };
    }
    bp.setSourceWidth(width);
    // A browser grants channels without roles: wider inputs stay generic, never a layout by count.
    var labels = width > 2 ? genericLabels(width) : undefined;
    var name = track && track.label ? track.label : 'Audio input';
    var meta = width + ' ch · ' + bp.khz(bp.graph().ctx.sampleRate) + ' kHz · not monitored';
    audio.beginSource(width, 'input', name, meta, labels, width);
  }

  /**
   * Starts capture, or stops a running input (in the application, the native input toggle).
   * @returns {Promise<boolean>} capturing
   */
  function toggleInput() {
    if (audio.path === 'plugin') return Promise.resolve(false);
    if (audio.path === 'native') return Promise.resolve(call('nativeToggle')).then(function (v) { return v === true; });
    if (capturing()) {
      audio.stop();
      return Promise.resolve(false);
    }
    var op = hub.nextOperation();
    audio.analysis.clear();
    var ctx = audio.ensureCtx();
    var media = scope.navigator && scope.navigator.mediaDevices;
    if (!ctx || !media || typeof media.getUserMedia !== 'function') return Promise.resolve(refused(new Error('Audio capture is not available')));
    var stream = null;
    return Promise.resolve().then(function () { return media.getUserMedia(constraints()); }).then(function (s) {
      stream = s;
      return bp.current(op) ? audio.ensureMeter() : null;
    }, function (err) {
      if (bp.current(op)) refused(err);
      return null;
    }).then(function () {
      if (!stream) return false;
      if (!bp.current(op) || !bp.ready()) {
        stream.getTracks().forEach(function (t) { t.stop(); });
        return false;
      }
      begin(stream);
      return true;
    }).then(undefined, function (err) {
      audio.log('error', 'KM.audio: input: ' + bp.message(err));
      return false;
    });
  }

  /** @returns {Promise<{inputs: object[], outputs: object[], canSetOutput: boolean, native: boolean}>} */
  function listDevices() {
    var native = audio.path === 'native';
    var media = scope.navigator && scope.navigator.mediaDevices;
    var browserList = media && typeof media.enumerateDevices === 'function'
      ? Promise.resolve().then(function () { return media.enumerateDevices(); }).then(undefined, function () { return []; })
      : Promise.resolve([]);
    return Promise.all([browserList, native ? Promise.resolve(call('nativeList')) : null]).then(function (got) {
      var rows = Array.isArray(got[0]) ? got[0] : [];
      function pick(kind, fallback) {
        return rows.filter(function (d) { return d.kind === kind; }).map(function (d) {
          return { deviceId: d.deviceId, label: d.label || fallback };
        });
      }
      var graph = bp.graph();
      return {
        inputs: native ? (Array.isArray(got[1]) ? got[1] : []) : pick('audioinput', 'Input'),
        outputs: pick('audiooutput', 'Output'),
        canSetOutput: !!(graph && typeof graph.ctx.setSinkId === 'function'),
        native: native
      };
    });
  }

  /** Chooses the input device; a running browser input restarts with it. */
  function setInputDevice(id, captureChannels) {
    if (audio.path === 'plugin') return Promise.resolve(false);
    if (audio.path === 'native') return Promise.resolve(call('nativeSetInputDevice', id, captureChannels));
    deviceId = typeof id === 'string' ? id : '';
    if (!capturing()) return Promise.resolve(true);
    bp.stopInput();
    return toggleInput();
  }

  /** The native measurement width (application only). */
  function setInputChannels(n) {
    if (audio.path !== 'native') return false;
    return call('nativeSetInputChannels', n);
  }

  Object.assign(audio, {
    toggleInput: toggleInput,
    listDevices: listDevices,
    setInputDevice: setInputDevice,
    setInputChannels: setInputChannels
  });
})(typeof window !== 'undefined' ? window : globalThis);
