/*
 * KM.measureGraph: the audio graph of the Measure workspace beside the meter node of the browser
 * audio path, and its analyser. Built once, on first use, and only on the AudioWorklet engine:
 * generator ("kirvo-generator") → output gain (0 unless genOut is "on") → destination; generator
 * → capture input 0 (the reference); generator → virtual device (peaking +6 dB at 1 kHz, Q 2, then
 * 2.5 ms in whole samples) and the measurement routing ("virtual", "loop", "in:<c>" through a
 * channel splitter of the browser input) → capture input 1; capture ("kirvo-capture", 4096-frame
 * blocks) → a silent sink. Captured blocks go into the `DualFFT` while running and their buffers
 * go back to the capture node for reuse.
 *
 * `create(state, hooks)` works on the workspace's state record (graph, dual, running, routing,
 * blocks, allocated, genError) and calls hooks.prefs() (the preference record), hooks.built() once
 * the graph exists and hooks.forget() whenever a new analyser replaces the old one. Returns
 * {ensure, route, rebuildAnalyser, configureGenerator, effectiveRouting, inputSource}; the module
 * also carries VIRTUAL (the virtual device) and NEED_WORKLET (the refusal).
 * Load order: core/tf.js and the engine hub (ui/audio*.js), then this script.
 */
(function kmMeasureGraphModule(scope) {
  'use strict';

  var KM = (scope.KM = scope.KM || {});
  var Tf = scope.KirvoTf;

  var NEED_WORKLET = 'The measurement tools need AudioWorklet';
  var CAPTURE_BLOCK = 4096;
  var VIRTUAL = Object.freeze({ freqHz: 1000, q: 2, gainDb: 6, delaySeconds: 0.0025 });
  var SWEEP = Object.freeze({ f1: 20, f2: 20000, tail: 0.5, loop: true });
  var MAX_CHANNELS = 32;

  function message(err) {
    return err && err.message ? err.message : String(err);
  }

  function create(state, hooks) {
    function worklet() {
      var bp = KM.audio.browserPath;
      return !!bp && typeof bp.engine === 'function' && bp.engine() === 'audioworklet';
    }

    /** Builds the graph once; rejects with "The measurement tools need AudioWorklet" elsewhere. */
    function ensureGraph() {
      if (state.graph) return Promise.resolve(state.graph);
      if (state.building) return state.building;
      state.building = Promise.resolve().then(function () {
        var audio = KM.audio;
        var ctx = typeof audio.ensureCtx === 'function' ? audio.ensureCtx() : null;
        if (!ctx) throw new Error(NEED_WORKLET);
        return Promise.resolve(typeof audio.ensureMeter === 'function' ? audio.ensureMeter() : false).then(function () {
          if (!worklet() || typeof scope.AudioWorkletNode !== 'function') throw new Error(NEED_WORKLET);
          state.graph = buildGraph(ctx);
          hooks.built();
          route();
          configureGenerator();
          return state.graph;
        });
      }).then(undefined, function (err) {
        state.building = null;
        throw err;
      });
      return state.building;
    }

    function buildGraph(ctx) {
      var gen = new scope.AudioWorkletNode(ctx, 'kirvo-generator', { numberOfInputs: 0, numberOfOutputs: 1, outputChannelCount: [1] });
      gen.port.onmessage = function (ev) {
        var d = ev.data;
        if (d && d.type === 'error') {
          state.genError = String(d.message);
          KM.audio.log('error', 'generator: ' + state.genError);
        }
      };
      var genOut = ctx.createGain();
      genOut.gain.value = hooks.prefs().genOut === 'on' ? 1 : 0;
      gen.connect(genOut).connect(ctx.destination);
      var sink = ctx.createGain();
      sink.gain.value = 0;
      sink.connect(ctx.destination);
      var peq = ctx.createBiquadFilter();
      peq.type = 'peaking';
      peq.frequency.value = VIRTUAL.freqHz;
      peq.Q.value = VIRTUAL.q;
      peq.gain.value = VIRTUAL.gainDb;
      var delay = ctx.createDelay(1);
      // Whole samples: a fractional delay would be interpolated, a low-pass the device does not have.
      delay.delayTime.value = Math.round(VIRTUAL.delaySeconds * ctx.sampleRate) / ctx.sampleRate;
      gen.connect(peq).connect(delay);
      return { ctx: ctx, gen: gen, genOut: genOut, cap: null, sink: sink, peq: peq, delay: delay, splitter: null, splitterSource: null, measSource: null };
    }

    /**
     * A fresh capture node fed by the generator. Each routing gets its own, so that blocks still
     * queued from the previous routing can never reach the new analyser.
     */
    function replaceCapture(g) {
      var old = g.cap;
      if (old) {
        old.port.onmessage = null;
        old.port.postMessage({ type: 'run', value: false });
        old.disconnect();
        try { g.gen.disconnect(old); } catch (err) { /* not connected */ }
        if (g.measSource) {
          try { g.measSource.node.disconnect(old, g.measSource.output, 1); } catch (err) { /* not connected */ }
        }
      }
      var cap = new scope.AudioWorkletNode(g.ctx, 'kirvo-capture', {
        numberOfInputs: 2, numberOfOutputs: 1, outputChannelCount: [1], channelCount: 1,
        channelCountMode: 'explicit', channelInterpretation: 'discrete', processorOptions: { block: CAPTURE_BLOCK }
      });
      cap.port.onmessage = function (ev) { onBlock(cap, ev.data); };
      cap.port.postMessage({ type: 'run', value: state.running });
      cap.connect(g.sink);
      g.gen.connect(cap, 0, 0);
      g.cap = cap;
      g.measSource = null;
    }

    function onBlock(cap, d) {
      if (!d || !d.ref || !d.meas || !state.graph || cap !== state.graph.cap) return;
      state.allocated = Number(d.allocated) || state.allocated;
      if (state.running) {
        if (!state.dual) rebuildAnalyser();
        if (state.dual) {
          state.dual.push(d.ref, d.meas);
          state.blocks += 1;
        }
      }
      try {
        cap.port.postMessage({ type: 'recycle', ref: d.ref, meas: d.meas }, [d.ref.buffer, d.meas.buffer]);
      } catch (err) {
        // Detached already: the capture allocates a new pair.
      }
    }

    /** The browser input's stream source and its width, or null while no input runs. */
    function inputSource() {
      var g = KM.audio.graph;
      var live = KM.live || {};
      if (!g || !g.micSource || !live.source || live.source.kind !== 'input') return null;
      var width = Math.max(1, Math.min(MAX_CHANNELS, live.captureChannels || live.measureChannels || 1));
      return { node: g.micSource, width: width };
    }

    /** "virtual", "loop" or "in:<c>" as it can be routed now ("virtual" for an unavailable input). */
    function effectiveRouting(choice) {
      var m = /^in:(\d+)$/.exec(String(choice));
      if (m) return inputSource() ? 'in:' + m[1] : 'virtual';
      return choice === 'loop' ? 'loop' : 'virtual';
    }

    /** Connects the measurement input; every routing change rebuilds the analyser. */
    function route() {
      var g = state.graph;
      if (!g) return;
      var want = effectiveRouting(hooks.prefs().tfInput);
      var input = inputSource();
      var key = want + (want.indexOf('in:') === 0 && input ? '|' + input.width : '');
      if (key === state.routing && (want.indexOf('in:') !== 0 || g.splitterSource === input.node)) return;
      replaceCapture(g);
      if (want === 'loop') g.measSource = { node: g.gen, output: 0 };
      else if (want === 'virtual') g.measSource = { node: g.delay, output: 0 };
      else {
        if (g.splitterSource !== input.node || !g.splitter || g.splitter.numberOfOutputs !== input.width) {
          if (g.splitter) g.splitter.disconnect();
          if (g.splitterSource) {
            try { g.splitterSource.disconnect(g.splitter); } catch (err) { /* the stream ended */ }
          }
          g.splitter = g.ctx.createChannelSplitter(input.width);
          input.node.connect(g.splitter);
          g.splitterSource = input.node;
        }
        var c = Math.max(0, Math.min(input.width - 1, Number(want.slice(3))));
        g.measSource = { node: g.splitter, output: c };
      }
      g.measSource.node.connect(g.cap, g.measSource.output, 1);
      state.routing = key;
      rebuildAnalyser();
    }

    /** A new analyser for the current size and averaging; the compensated delay is kept. */
    function rebuildAnalyser() {
      var g = state.graph;
      if (!g) return null;
      var P = hooks.prefs();
      var inf = P.tfAvg === 'inf';
      var keep = state.dual ? state.dual.delay : 0;
      try {
        state.dual = new Tf.DualFFT(g.ctx.sampleRate, {
          size: Number(P.tfSize) || 32768, overlap: 0.5, window: 'hann', average: inf ? 'infinite' : 'exp', count: inf ? 8 : Number(P.tfAvg) || 8
        });
        state.dual.setDelay(keep);
      } catch (err) {
        KM.audio.log('error', 'transfer function: ' + message(err));
        state.dual = null;
      }
      hooks.forget();
      return state.dual;
    }

    function generatorConfig() {
      var P = hooks.prefs();
      return {
        type: P.genType, levelDb: Number(P.genLevel), freq: Number(P.genFreq),
        sweep: { f1: SWEEP.f1, f2: SWEEP.f2, seconds: Number(P.genSweep), tail: SWEEP.tail, loop: SWEEP.loop }
      };
    }

    function configureGenerator() {
      var g = state.graph;
      if (!g) return;
      g.gen.port.postMessage({ type: 'config', config: generatorConfig() });
      g.genOut.gain.value = hooks.prefs().genOut === 'on' ? 1 : 0;
    }

    return {
      ensure: ensureGraph,
      route: route,
      rebuildAnalyser: rebuildAnalyser,
      configureGenerator: configureGenerator,
      effectiveRouting: effectiveRouting,
      inputSource: inputSource
    };
  }

  KM.measureGraph = Object.freeze({ create: create, VIRTUAL: VIRTUAL, NEED_WORKLET: NEED_WORKLET });
})(typeof window !== 'undefined' ? window : globalThis);
