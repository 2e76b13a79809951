/*
 * The demo source of the browser audio path: the 16 s, 12-channel demo programme
 * (core/demo-signal.js) built once per page at the context rate, played looping, and its six stems
 * for the Board ("kirvo:demo:<stem>"), each read as an analysis-packet-like object in which only
 * the stem's channels carry audio. Nothing here acts in the plug-in.
 *
 * Adds to `KM.audio`: toggleDemo, demoBridgeSources, isDemoBridgeSource, readDemoBridgePcm.
 * Load order: core/demo-signal.js, ui/audio-browser.js, then this script.
 */
(function kmAudioDemoModule(scope) {
  'use strict';

  var KM = scope.KM;
  var audio = KM.audio;
  var live = KM.live;
  var bp = audio.browserPath;
  var Demo = scope.KirvoDemoSignal;
  var NAME = 'Demo signal';
  var META = '7.1.4 · stereo band, sweep, surround pad, voice, LFE and a circling object · looping';
  var STEP_FRAMES = 16384; // frames synthesised per task while the demo is built
  var PCM_FRAMES = 4096;
  var STEM_CHANNELS = 12;

  var build = null; // {rate, promise} of the page's one demo buffer

  function yieldTask() {
    return new Promise(function (resolve) { scope.setTimeout(resolve, 0); });
  }

  /** Builds the demo buffer at the context rate, a slice per task, once per page. */
  function demoBuffer(ctx) {
    if (build && build.rate === ctx.sampleRate) return build.promise;
    var r = Demo.renderer(ctx.sampleRate);
    function step() {
      if (r.step(STEP_FRAMES)) {
        var channels = r.channels();
        var buffer = ctx.createBuffer(channels.length, r.frames, ctx.sampleRate);
        channels.forEach(function (data, c) { buffer.copyToChannel(data, c); });
        return buffer;
      }
      return yieldTask().then(step);
    }
    var promise = Promise.resolve().then(step);
    build = { rate: ctx.sampleRate, promise: promise };
    promise.catch(function () { if (build && build.promise === promise) build = null; });
    return promise;
  }

  function demoPlaying() {
    var p = bp.playback();
    return !!(p && p.kind === 'demo' && live.source.kind === 'demo');
  }

  /** Plays the looping demo, or stops it when it is playing. @returns {Promise<boolean>} playing */
  function toggleDemo() {
    if (audio.path === 'plugin' || !Demo) return Promise.resolve(false);
    if (demoPlaying()) {
      audio.stop();
      return Promise.resolve(false);
    }
    var opened = bp.open(NAME);
    var op = opened.op;
    if (!opened.ctx) return Promise.resolve(false);
    var buffer = null;
    return demoBuffer(opened.ctx).then(function (b) {
      buffer = b;
      return bp.current(op) ? audio.ensureMeter() : null;
    }).then(function () {
      if (!bp.current(op) || !bp.ready()) return false;
      bp.stopInput();
      bp.setSourceWidth(buffer.numberOfChannels);
      audio.beginSource(buffer.numberOfChannels, 'demo', NAME, META, Demo.LABELS.slice());
      bp.play(buffer, true, 'demo');
      return true;
    }).then(undefined, function (err) {
      audio.log('error', 'KM.audio: demo: ' + bp.message(err));
      return false;
    });
  }

  // ---- stems ----------------------------------------------------------------------------------

  function stemFor(uid) {
    var stems = Demo ? Demo.STEMS : [];
    for (var i = 0; i < stems.length; i++) if (stems[i].uid === uid) return stems[i];
    return null;
  }

  /** The six demo stems while the demo is the source, else none. */
  function demoBridgeSources() {
    if (live.source.kind !== 'demo' || !Demo) return [];
    return Demo.STEMS.map(function (s) {
      return { deviceId: s.uid, label: 'Demo · ' + s.name, channels: STEM_CHANNELS, kind: 'demo' };
    });
  }

  /** Whether uid names one of the six stems, playing or not. */
  function isDemoBridgeSource(uid) {
    return stemFor(uid) !== null;
  }

  var stemPcm = Object.create(null); // one planar buffer per stem, reused

  /** Copies the newest frames ending at `end` of channel c, wrapping round the loop. */
  function copyNewest(buffer, c, end, dst) {
    var src = buffer.getChannelData(c);
    var start = end - PCM_FRAMES;
    if (start >= 0) dst.set(src.subarray(start, end));
    else {
      dst.set(src.subarray(buffer.length + start), 0);
      dst.set(src.subarray(0, end), -start);
    }
  }

  /**
   * The newest 4096 frames of the playing demo with only the stem's channels filled, or null unless
   * the demo plays, the context runs and 4096 frames have played.
   */
  function readDemoBridgePcm(uid) {
    var stem = stemFor(uid);
    var graph = bp.graph();
    if (!stem || !demoPlaying() || !graph || graph.ctx.state !== 'running') return null;
    var p = bp.playback();
    var buffer = p.buffer;
    var rate = buffer.sampleRate;
    var played = Math.floor((graph.ctx.currentTime - p.startTime) * rate);
    if (!(played >= PCM_FRAMES)) return null;
    var channels = buffer.numberOfChannels;
    var data = stemPcm[uid];
    if (!data) data = stemPcm[uid] = new Float32Array(channels * PCM_FRAMES);
    var end = played % buffer.length;
    stem.channels.forEach(function (c) {
      copyNewest(buffer, c, end, data.subarray(c * PCM_FRAMES, (c + 1) * PCM_FRAMES));
    });
    return {
      ok: true, ready: true, sourceId: uid, generation: audio.operation, continuityEpoch: audio.operation,
      channels: channels, sampleRate: rate, sampleStart: played - PCM_FRAMES, sampleEnd: played,
      actualFrames: PCM_FRAMES, requestedFrames: PCM_FRAMES, labels: Demo.LABELS.slice(),
      availability: new Uint8Array(channels).fill(1), data: data
    };
  }

  Object.assign(audio, {
    toggleDemo: toggleDemo,
    demoBridgeSources: demoBridgeSources,
    isDemoBridgeSource: isDemoBridgeSource,
    readDemoBridgePcm: readDemoBridgePcm
  });
})(typeof window !== 'undefined' ? window : globalThis);
