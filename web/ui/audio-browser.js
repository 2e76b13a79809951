/*
 * The browser audio path of KM.audio: one Web Audio graph, the meter module and its node, file
 * playback and the stop of every browser source. Files, the demo (ui/audio-demo.js) and the input
 * (ui/audio-input.js) play into `sum` or `micGain`; `sum` is monitored through `vol`, and both reach
 * `meterTap`, which feeds the spectrum and stereo analysers and the meter node (an AudioWorklet,
 * else a 1024-frame ScriptProcessor). Inputs are metered, never monitored. Nothing here acts in the
 * plug-in: there the sources answer false and no AudioContext is ever created.
 *
 * Adds to `KM.audio`: ensureCtx, ensureRunning, ensureMeter, loadFile, stop, setOutputDevice,
 * setMonitorLevel, monitorLevel, mediaPosition, graph, spectrum, stereo, and `browserPath` (the
 * internals the demo and input scripts use). Installs the hub hooks "rebuildMeterNode", "fftSize" (chained after the
 * legacy feed's), "stopBrowserPlayback" and "restoreBrowserEngine" (for the native input session).
 * Calls these hooks of the native input session when installed: "nativeInvalidatePending"
 * (reason), "nativeStop" and "nativeKeepStoppedStatistics".
 *
 * Files are read with KirvoFileIo: WAV, RF64 and AIFF directly (the browser decoder never sees
 * them), others through the decoder under a time bound. The page keeps one context, made at the
 * first file's rate where the engine allows; a file at another rate is resampled and its meta says
 * so. A file that cannot be read or decoded becomes the source {"error", name, "Could not decode
 * this file (<reason>)"}; a context that does not start ends the source with that reason; other
 * failures end as a false result; nothing throws out of these functions.
 *
 * Load order: ui/audio.js, ui/audio-feed.js, ui/audio-plugin.js, ui/audio-live.js, then
 * ui/fileio.js, ui/audio-browser-analysis.js, this script, core/demo-signal.js, ui/audio-demo.js
 * and ui/audio-input.js. The six worklet modules are fetched from core/ beside this script's ui/
 * folder, or built from their source texts.
 */
(function kmAudioBrowserModule(scope) {
  'use strict';

  var KM = scope.KM;
  var audio = KM.audio;
  var hub = audio.hub;
  var hooks = hub.hooks;
  var live = KM.live;
  var isPlugin = audio.path === 'plugin';
  var call = hub.callHook;

  var MODULES = [
    ['core/analysis-buffer.js', 'KirvoAnalysisBufferSource'],
    ['core/levels.js', 'KirvoLevelsSource'],
    ['core/spl.js', 'KirvoSplSource'],
    ['core/tf.js', 'KirvoTfSource'],
    ['core/processors.js', 'KirvoProcessorsSource'],
    ['core/meter-core.js', 'KirvoMeterCoreSource']
  ];
  var DEFAULT_MONITOR = 0.7;
  // Time for the meter's reset message to reach the audio thread before a new source's first frame.
  var SWITCH_LEAD_S = 0.08;
  var QUANTUM_FRAMES = 128;
  var SPECTRUM_FFT = 8192;
  var STEREO_FFT = 2048;
  var PROCESSOR_FRAMES = 1024;
  var REPORT_HZ = 50;
  var MAX_CHANNELS = 32;
  // A context that has not started by then never will in this web process (seen under load in
  // WebKitGTK: resume() never settles and new contexts wait too): the source says so.
  var START_LIMIT_MS = 3000;
  // The rate of a context made before any file told its own: the broadcast rate.
  var PREFERRED_RATE = 48000;
  var NO_OUTPUT_SELECTION = 'Output selection is not available in this environment';

  // Worklet modules sit in core/ beside this script's ui/ folder, wherever the page is.
  var moduleBase = (function () {
    var script = scope.document && scope.document.currentScript;
    try {
      if (script && script.src) return new URL('../', script.src).href;
    } catch (err) {
      // Fall back to page-relative paths.
    }
    return '';
  })();

  function message(err) {
    return err && err.message ? err.message : String(err);
  }

  /** "48 kHz", "44.1 kHz": at most one decimal, no trailing ".0". */
  function khz(rate) {
    return String(Math.round(rate / 100) / 10);
  }

  /** Minutes and two-digit seconds. */
  function mmss(seconds) {
    var s = Math.max(0, Math.round(seconds));
    var rest = s % 60;
    return Math.floor(s / 60) + ':' + (rest < 10 ? '0' : '') + rest;
  }

  // ---- graph ----------------------------------------------------------------------------------

  var graph = null; // {ctx, sum, vol, meterTap, micGain, micSource, micStream, destination, spectrum, left, right}
  var monitorLevel = DEFAULT_MONITOR;
  var fftChanged = false;
  var browserEngine = null; // {engine, module} once the meter module has loaded
  var meterPromise = null;
  var meterSink = null;
  var sourceWidth = 0; // decoded or granted channels of the current browser source

  function analyser(ctx, fftSize) {
    var a = ctx.createAnalyser();
    a.fftSize = fftSize;
    a.smoothingTimeConstant = 0;
    a.minDecibels = -100;
    a.maxDecibels = -10;
    return a;
  }

  function buildGraph(ctx) {
    var sum = ctx.createGain();
    var vol = ctx.createGain();
    vol.gain.value = monitorLevel;
    sum.connect(vol).connect(ctx.destination);
    var meterTap = ctx.createGain();
    // Every channel passes untouched, whatever the width.
    meterTap.channelCountMode = 'max';
    meterTap.channelInterpretation = 'discrete';
    sum.connect(meterTap);
    var micGain = ctx.createGain();
    micGain.channelCountMode = 'max';
    micGain.channelInterpretation = 'discrete';
    micGain.connect(meterTap);
    var spectrum = analyser(ctx, fftChanged ? audio.fftSize : SPECTRUM_FFT);
    meterTap.connect(spectrum);
    var splitter = ctx.createChannelSplitter(2);
    meterTap.connect(splitter);
    var left = analyser(ctx, STEREO_FFT);
    var right = analyser(ctx, STEREO_FFT);
    splitter.connect(left, 0);
    splitter.connect(right, 1);
    return {
      ctx: ctx, sum: sum, vol: vol, meterTap: meterTap, micGain: micGain, micSource: null, micStream: null,
      destination: ctx.destination, spectrum: spectrum, left: left, right: right
    };
  }

  /** The public graph record {ctx, sum, meterTap, micSource, micStream, destination}. */
  function publishGraph() {
    audio.graph = Object.freeze({
      ctx: graph.ctx, sum: graph.sum, meterTap: graph.meterTap, micSource: graph.micSource,
      micStream: graph.micStream, destination: graph.destination
    });
  }

  /** A context at `rate` where the engine allows one, else at the engine's own rate. */
  function newContext(Ctx, rate) {
    if (rate > 0) {
      try {
        return new Ctx({ latencyHint: 'interactive', sampleRate: rate });
      } catch (err) {
        audio.log('warn', 'KM.audio: no audio context at ' + rate + ' Hz: ' + message(err));
      }
    }
    return new Ctx({ latencyHint: 'interactive' });
  }

  /**
   * Creates the context and graph on the first call (at `rate` when given, else 48 kHz); later
   * calls resume a suspended context.
   */
  function ensureCtx(rate) {
    if (isPlugin) return audio.graph && audio.graph.ctx ? audio.graph.ctx : null;
    try {
      if (graph) {
        if (graph.ctx.state === 'suspended') graph.ctx.resume().catch(function () {});
        return graph.ctx;
      }
      var Ctx = scope.AudioContext || scope.webkitAudioContext;
      if (typeof Ctx !== 'function') return null;
      var ctx = newContext(Ctx, rate > 0 ? rate : PREFERRED_RATE);
      if (ctx.state === 'suspended') ctx.resume().catch(function () {});
      graph = buildGraph(ctx);
      publishGraph();
      // While an external engine measures, the legacy feed's substitutes stay in place.
      if (!hub.ext.active) {
        audio.spectrum = graph.spectrum;
        audio.stereo = [graph.left, graph.right];
      }
      ensureMeter();
      hub.emit('status', { engine: live.engine, module: live.module, ctxState: ctx.state });
      return ctx;
    } catch (err) {
      audio.log('error', 'KM.audio: audio context: ' + message(err));
      return null;
    }
  }

  /**
   * Makes the context (at `rate` when it is the first) and settles once it runs, or after the start
   * bound whatever its state. WebKitGTK may never start a first context made after a file was
   * fetched, nor one made to replace another: the page keeps one.
   */
  function ensureRunning(rate) {
    var ctx = ensureCtx(rate);
    if (!ctx || ctx.state === 'running' || typeof scope.setTimeout !== 'function') return Promise.resolve(ctx);
    return new Promise(function (resolve) {
      var timer = scope.setTimeout(done, START_LIMIT_MS);
      function done() {
        scope.clearTimeout(timer);
        ctx.removeEventListener('statechange', changed);
        resolve(ctx);
      }
      function changed() {
        if (ctx.state === 'running') done();
      }
      ctx.addEventListener('statechange', changed);
    });
  }

  function setMonitorLevel(v) {
    var level = Number(v);
    if (!isFinite(level)) return false;
    monitorLevel = Math.max(0, Math.min(1, level));
    if (graph) graph.vol.gain.value = monitorLevel;
    hub.emit('monitor', { level: monitorLevel });
    return true;
  }

  // ---- meter module ---------------------------------------------------------------------------

  function moduleText() {
    var parts = [];
    MODULES.forEach(function (m) {
      if (typeof scope[m[1]] === 'string') parts.push(scope[m[1]]);
    });
    return parts.join('\n');
  }

  /** The three load ways in order; each resolves when its modules are in the worklet scope. */
  var LOAD_WAYS = [
    ['file', function (worklet) {
      return MODULES.reduce(function (chain, m) {
        return chain.then(function () { return worklet.addModule(moduleBase + m[0]); });
      }, Promise.resolve());
    }],
    ['data', function (worklet) {
      return worklet.addModule('data:text/javascript;charset=utf-8,' + encodeURIComponent(moduleText()));
    }],
    ['blob', function (worklet) {
      var url = scope.URL.createObjectURL(new scope.Blob([moduleText()], { type: 'text/javascript' }));
      return worklet.addModule(url).then(function () {
        scope.URL.revokeObjectURL(url);
      }, function (err) {
        scope.URL.revokeObjectURL(url);
        throw err;
      });
    }]
  ];

  function loadWorklet(ctx) {
    if (!ctx.audioWorklet || typeof scope.AudioWorkletNode !== 'function') return Promise.resolve(null);
    var k = 0;
    function next() {
      if (k >= LOAD_WAYS.length) return Promise.resolve(null);
      var way = LOAD_WAYS[k++];
      var attempt;
      try {
        attempt = Promise.resolve(way[1](ctx.audioWorklet));
      } catch (err) {
        attempt = Promise.reject(err);
      }
      return attempt.then(function () { return way[0]; }, function (err) {
        audio.log('warn', 'AudioWorklet module via ' + way[0] + ' refused: ' + message(err));
        return next();
      });
    }
    return next();
  }

  /** Loads the meter module once per page (later calls share the promise) and builds the node. */
  function ensureMeter() {
    if (isPlugin) return Promise.resolve(false);
    if (meterPromise) return meterPromise;
    var ctx = ensureCtx();
    if (!ctx) return Promise.resolve(false);
    if (meterPromise) return meterPromise; // ensureCtx started it
    meterSink = ctx.createGain();
    meterSink.gain.value = 0; // keeps the meter node pulled without being heard
    meterSink.connect(ctx.destination);
    meterPromise = loadWorklet(ctx).then(function (way) {
      if (way) browserEngine = { engine: 'audioworklet', module: way };
      else {
        audio.log('warn', 'AudioWorklet unavailable, using ScriptProcessor (main thread)');
        browserEngine = { engine: 'scriptprocessor', module: 'none' };
      }
      if (!hub.ext.active) hub.setEngine(browserEngine.engine, browserEngine.module);
      buildMeterNode();
      hub.emit('status', { engine: live.engine, module: live.module });
      return true;
    });
    return meterPromise;
  }

  // ---- meter node -----------------------------------------------------------------------------

  function analysisIntake() {
    var b = hooks.browserAnalysis;
    return b && typeof b.attach === 'function' ? b : null;
  }

  function detach(record) {
    if (!record) return;
    try {
      graph.meterTap.disconnect(record.node);
    } catch (err) {
      // Not connected.
    }
    try {
      record.node.disconnect();
    } catch (err) {
      // Already detached.
    }
    if (record.port) record.port.onmessage = null;
    else record.node.onaudioprocess = null;
  }

  function workletNode(ctx, n, weights) {
    var node = new scope.AudioWorkletNode(ctx, 'kirvo-meter', {
      numberOfInputs: 1, numberOfOutputs: 1, outputChannelCount: [1],
      channelCount: n, channelCountMode: 'max', channelInterpretation: 'discrete',
      processorOptions: { channels: n, weights: weights, reportHz: REPORT_HZ }
    });
    var record = { engine: 'audioworklet', node: node, port: node.port, resetToken: null };
    node.port.onmessage = function (ev) {
      var d = ev.data;
      if (d && (d.type === 'analysisFrame' || d.type === 'analysisFormat')) {
        var intake = analysisIntake();
        if (intake) intake.onPortMessage(record, d);
        return;
      }
      if (!hub.ext.active) hub.workletReport(record, d);
    };
    return record;
  }

  function processorNode(ctx, n, weights) {
    var M = scope.KirvoMeterCore;
    var width = sourceWidth >= 1 && sourceWidth <= MAX_CHANNELS ? sourceWidth : n;
    var node = ctx.createScriptProcessor(PROCESSOR_FRAMES, width, 1);
    node.channelCount = width;
    node.channelCountMode = 'explicit';
    node.channelInterpretation = 'discrete';
    var B = scope.KirvoAnalysisBuffer;
    var record = {
      engine: 'scriptprocessor', node: node, core: new M.MeterCore(ctx.sampleRate, n, weights),
      buffer: B ? new B.AnalysisBuffer() : null, resetToken: null
    };
    var chans = [];
    node.onaudioprocess = function (e) {
      if (record !== hub.meterNode) return;
      var input = e.inputBuffer;
      var frames = input.length;
      chans.length = input.numberOfChannels;
      for (var c = 0; c < chans.length; c++) chans[c] = input.getChannelData(c);
      var external = hub.ext.active;
      if (!external && record.buffer && record.buffer.valid) record.buffer.append(chans, frames);
      record.core.running = live.measuring !== false;
      record.core.process(chans, frames);
      if (!external) hub.processorReport(record, record.core.snapshot());
    };
    return record;
  }

  /** (Re)builds the meter node for the current labels; nothing while an external engine measures. */
  function buildMeterNode() {
    if (isPlugin || !graph || !browserEngine || hub.ext.active) return false;
    var ctx = graph.ctx;
    var labels = live.labels.slice();
    var n = labels.length;
    var weights = Array.prototype.slice.call(scope.KirvoMeterCore.weightsFor(labels));
    detach(hub.meterNode);
    var record;
    try {
      record = browserEngine.engine === 'audioworklet' ? workletNode(ctx, n, weights) : processorNode(ctx, n, weights);
    } catch (err) {
      audio.log('error', 'KM.audio: meter node: ' + message(err));
      hub.setMeterNode(null);
      return false;
    }
    var intake = analysisIntake();
    if (intake) intake.attach(record);
    graph.meterTap.connect(record.node);
    record.node.connect(meterSink);
    // Installing the node clears the awaiting-reset flag and re-sends running and the kept
    // features, levels and spl messages.
    hub.setMeterNode(record);
    return true;
  }

  function restoreBrowserEngine() {
    var node = hub.meterNode;
    hub.ext.sampleRate = graph ? graph.ctx.sampleRate : 48000;
    var engine = !graph || !node ? 'none' : node.engine;
    hub.setEngine(engine, graph ? (browserEngine ? browserEngine.module : live.module) : 'none');
    if (graph) {
      audio.spectrum = graph.spectrum;
      audio.stereo = [graph.left, graph.right];
    }
  }

  // ---- playback and input ----------------------------------------------------------------------

  var playback = null; // {node, buffer, loop, kind, startTime}
  var input = null; // {stream, source}

  function stopPlayback() {
    var p = playback;
    playback = null;
    if (!p) return;
    p.node.onended = null;
    try {
      p.node.stop();
    } catch (err) {
      // Never started or already stopped.
    }
    p.node.disconnect();
  }

  function stopInput() {
    var i = input;
    input = null;
    if (!i) return;
    i.stream.getTracks().forEach(function (t) {
      t.onended = null;
      t.stop();
    });
    i.source.disconnect();
    graph.micSource = null;
    graph.micStream = null;
    publishGraph();
  }

  function stopBrowser() {
    stopPlayback();
    stopInput();
  }

  /** Connects a granted capture stream to `micGain` (metered, never monitored). */
  function attachInput(stream) {
    stopBrowser();
    var source = graph.ctx.createMediaStreamSource(stream);
    source.connect(graph.micGain);
    var record = { stream: stream, source: source };
    input = record;
    graph.micSource = source;
    graph.micStream = stream;
    publishGraph();
    watchStart(function () { return input === record; });
  }

  /**
   * Plays a buffer from a render quantum a short lead ahead, where the meter resets too: a reset
   * landing a few quanta into the file would cut it mid-wave (a false edge for the true-peak
   * filter) and miss its first frames. What played before stops at once.
   */
  function play(buffer, loop, kind) {
    stopPlayback();
    var ctx = graph.ctx;
    var rate = ctx.sampleRate;
    var frame = Math.ceil((ctx.currentTime + SWITCH_LEAD_S) * rate / QUANTUM_FRAMES) * QUANTUM_FRAMES;
    var when = frame / rate;
    var node = ctx.createBufferSource();
    node.buffer = buffer;
    node.loop = loop;
    node.connect(graph.sum);
    var p = { node: node, buffer: buffer, loop: loop, kind: kind, startTime: when };
    node.onended = function () {
      if (playback === p && !loop) audio.analysis.clear();
    };
    node.start(when);
    hub.resetAtFrame(frame);
    playback = p;
    watchStart(function () { return playback === p; });
  }

  /** Ends the source with the reason when the context does not start within the bound. */
  function watchStart(stillCurrent) {
    var ctx = graph.ctx;
    if (ctx.state === 'running' || typeof scope.setTimeout !== 'function') return;
    scope.setTimeout(function () {
      if (!stillCurrent() || ctx.state === 'running') return;
      var why = 'the audio output did not start (audio context ' + ctx.state + ')';
      stopBrowser();
      audio.analysis.clear();
      hub.setSource('error', live.source.name, 'Nothing is metered: ' + why);
      hub.emit('source', live.source);
      audio.log('error', 'audio output: ' + why);
    }, START_LIMIT_MS);
  }

  /** Seconds into the playing buffer (modulo its duration when looping), or null. */
  function mediaPosition() {
    if (!playback || !graph) return null;
    var t = Math.max(0, graph.ctx.currentTime - playback.startTime);
    var d = playback.buffer.duration;
    return playback.loop ? (d > 0 ? t % d : 0) : Math.min(t, d);
  }

  // ---- sources --------------------------------------------------------------------------------

  /**
   * The preamble of file and demo: settle native input, new operation, context, "loading". A file
   * (`later`) makes the first context once its header told the rate.
   */
  function openBrowserSource(name, later) {
    call('nativeInvalidatePending', 'source-changed');
    var op = hub.nextOperation();
    audio.analysis.clear();
    var ctx = later === true ? null : ensureCtx();
    hub.setSource('loading', name, 'Decoding…');
    hub.emit('source', live.source);
    return { op: op, ctx: ctx };
  }

  function current(op) {
    return op === audio.operation;
  }

  /**
   * The container's header, or null when the browser must decode the file; rejects with the
   * reader's reason for a file nothing can meter (empty, cut short, too wide, not what it is named).
   */
  function probe(file) {
    var io = scope.KirvoFileIo;
    if (!io || typeof io.probe !== 'function') return Promise.resolve(null);
    return Promise.resolve().then(function () { return io.probe(file); }).then(function (info) {
      return info && typeof info === 'object' ? info : null;
    });
  }

  /** WAV, RF64 and AIFF are read as Files reads them: the browser decoder never sees them. */
  function readDirect(ctx, file, info) {
    if (!(info.frames > 0)) return Promise.reject(new Error(scope.KirvoFileIo.MESSAGES.noAudio));
    var buffer = ctx.createBuffer(info.channels, info.frames, info.sampleRate);
    var planes = [];
    for (var c = 0; c < info.channels; c++) planes.push(buffer.getChannelData(c));
    return scope.KirvoFileIo.readFrames(file, info, planes).then(function () { return buffer; });
  }

  function decode(ctx, file) {
    return Promise.resolve().then(function () { return file.arrayBuffer(); }).then(function (bytes) {
      return scope.KirvoFileIo.decodeBytes(ctx, bytes);
    });
  }

  /**
   * Reads (or decodes) and plays a file (looping unless loop is false). Labels: the given ones,
   * else the channel-mask labels when they fit the width. @returns {Promise<boolean>} playing
   */
  function loadFile(file, options) {
    if (isPlugin) return Promise.resolve(false);
    var o = options && typeof options === 'object' ? options : {};
    var name = file && typeof file.name === 'string' && file.name !== '' ? file.name : 'file';
    var loop = o.loop !== false;
    var given = Array.isArray(o.labels) && o.labels.length > 0 ? o.labels.slice() : null;
    var op = openBrowserSource(name, true).op;
    var probed = null;
    var decoded = null;
    return probe(file).then(function (info) {
      probed = info;
      return current(op) ? ensureRunning(info ? info.sampleRate : 0) : null;
    }).then(function (ctx) {
      if (!current(op)) return null;
      if (!ctx) throw new Error('Web Audio is not available');
      return probed && !probed.decode ? readDirect(ctx, file, probed) : decode(ctx, file);
    }).then(function (buffer) {
      decoded = buffer;
      return buffer && current(op) ? ensureMeter() : null;
    }, function (err) {
      if (current(op)) {
        var why = message(err);
        // The record no longer names what plays: the meters must not go on showing it.
        stopPlayback();
        hub.setSource('error', name, 'Could not decode this file (' + why + ')');
        hub.emit('source', live.source);
        audio.log('error', 'decode failed: ' + name + ': ' + why);
      }
      return null;
    }).then(function () {
      if (!decoded || !current(op) || !browserEngine) return false;
      stopInput();
      var n = decoded.numberOfChannels;
      var mask = !given && probed && Array.isArray(probed.labels) && probed.labels.length === n ? probed.labels.slice() : null;
      var labels = given || mask || undefined;
      // The rate metered is the context's: a file the engine could not follow is named as resampled.
      var metered = graph.ctx.sampleRate;
      var fileRate = probed && probed.sampleRate > 0 ? probed.sampleRate : metered;
      var rate = khz(metered) + ' kHz' + (fileRate !== metered ? ' (file ' + khz(fileRate) + ' kHz, resampled)' : '');
      var meta = mmss(decoded.duration) + ' · ' + n + ' ch · ' + rate + (loop ? ' · looping' : '');
      sourceWidth = n;
      audio.beginSource(n, 'file', name, meta, labels);
      play(decoded, loop, 'file');
      return true;
    }).then(undefined, function (err) {
      audio.log('error', 'KM.audio: loadFile: ' + message(err));
      return false;
    });
  }

  /** Stops every source; the source record keeps its name and meta with kind "stopped". */
  function stop() {
    if (isPlugin) return false;
    call('nativeKeepStoppedStatistics');
    hub.nextOperation();
    audio.analysis.clear();
    stopBrowser();
    call('nativeStop');
    hub.setSource('stopped', live.source.name, live.source.meta);
    hub.emit('source', live.source);
    return true;
  }

  // ---- output ------------------------------------------------------------------------------

  /** Needs the context's sink selection. @returns {Promise<{ok: boolean, error?: string}>} */
  function setOutputDevice(id) {
    var ctx = isPlugin ? null : ensureCtx();
    if (!ctx || typeof ctx.setSinkId !== 'function') return Promise.resolve({ ok: false, error: NO_OUTPUT_SELECTION });
    return Promise.resolve().then(function () { return ctx.setSinkId(typeof id === 'string' ? id : ''); }).then(function () {
      return { ok: true };
    }, function (err) {
      return { ok: false, error: message(err) };
    });
  }

  // ---- installation ---------------------------------------------------------------------------

  var feedFftSize = hooks.fftSize;
  hooks.fftSize = function (n) {
    if (typeof feedFftSize === 'function') feedFftSize(n);
    fftChanged = true;
    if (graph) graph.spectrum.fftSize = n;
  };
  hooks.rebuildMeterNode = buildMeterNode;
  hooks.stopBrowserPlayback = stopBrowser;
  hooks.restoreBrowserEngine = restoreBrowserEngine;

  Object.assign(audio, {
    ensureCtx: ensureCtx,
    ensureRunning: ensureRunning,
    ensureMeter: ensureMeter,
    loadFile: loadFile,
    stop: stop,
    setOutputDevice: setOutputDevice,
    setMonitorLevel: setMonitorLevel,
    mediaPosition: mediaPosition
  });

  /**
   * The browser path's internals for the demo and input scripts. `open(name)` runs the preamble of
   * a file or demo start and answers {op, ctx}; `current(op)` whether op is still the source
   * operation; `ready()` whether the meter module has loaded; `engine()` its engine
   * ("audioworklet", "scriptprocessor", or null before it loaded); `graph()`, `playback()`, `input()`
   * the live records (or null); `play(buffer, loop, kind)`, `attachInput(stream)`, `stopInput()`,
   * `setSourceWidth(n)` (decoded or granted channels, for the ScriptProcessor's input width).
   */
  audio.browserPath = Object.freeze({
    open: openBrowserSource,
    current: current,
    ready: function () { return browserEngine !== null; },
    engine: function () { return browserEngine ? browserEngine.engine : null; },
    graph: function () { return graph; },
    playback: function () { return playback; },
    input: function () { return input; },
    play: play,
    attachInput: attachInput,
    stopInput: stopInput,
    setSourceWidth: function (n) { sourceWidth = n; },
    khz: khz,
    message: message
  });
  Object.defineProperty(audio, 'monitorLevel', { enumerable: true, configurable: true, get: function () { return monitorLevel; } });
  if (!audio.graph) audio.graph = null;
})(typeof window !== 'undefined' ? window : globalThis);
