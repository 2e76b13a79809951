/*
 * AudioWorklet processors of the Measure workspace: "kirvo-generator" renders the signal
 * generator (KirvoTf.Generator) into one output channel, and "kirvo-capture" collects a reference
 * and a measurement input sample-aligned into blocks for the transfer-function analyser.
 *
 * Classic script: outside an AudioWorklet global scope it only publishes its own source text as
 * `KirvoProcessorsSource`. Registering twice (the page may offer the module by several load ways)
 * is harmless.
 */
(function kirvoProcessorsModule(scope) {
  'use strict';

  var DEFAULT_CAPTURE_BLOCK = 4096;
  var MAX_CAPTURE_BLOCK = 1048576;
  var MAX_RECYCLED_PAIRS = 4;
  var toStringTag = Object.prototype.toString;

  scope.KirvoProcessorsSource = '(' + kirvoProcessorsModule.toString() + ')(globalThis);';

  var Base = scope.AudioWorkletProcessor;
  if (typeof scope.registerProcessor !== 'function' || typeof Base !== 'function') return;
  var rate = scope.sampleRate;

  function register(name, ctor) {
    try {
      scope.registerProcessor(name, ctor);
    } catch (err) {
      // Already registered by another load way of the same module.
    }
  }

  class KirvoGeneratorProcessor extends Base {
    constructor(options) {
      super();
      var po = (options && options.processorOptions) || {};
      var Tf = scope.KirvoTf;
      this.generator = Tf && typeof Tf.Generator === 'function'
        ? new Tf.Generator(rate, po.seed !== undefined ? { seed: po.seed } : {}) : null;
      this.running = false;
      var self = this;
      this.port.onmessage = function onMessage(ev) { self.onMessage(ev.data); };
    }

    onMessage(msg) {
      if (!msg || typeof msg !== 'object') return;
      if (msg.type === 'run') {
        this.running = !!msg.value;
      } else if (msg.type === 'config') {
        if (!this.generator) {
          this.port.postMessage({ type: 'error', message: 'Generator: not available in this audio scope' });
          return;
        }
        try {
          this.generator.configure(msg.config);
        } catch (err) {
          this.port.postMessage({ type: 'error', message: String(err && err.message ? err.message : err) });
        }
      }
    }

    process(inputs, outputs) {
      var out = outputs && outputs[0];
      if (!out || !out.length) return true;
      var first = out[0];
      if (this.running && this.generator) this.generator.render(first, first.length);
      else first.fill(0);
      for (var c = 1; c < out.length; c++) out[c].fill(0);
      return true;
    }
  }

  /** dst[at .. at + n) = src[from .. from + n), or zeros when src is missing. */
  function copyInto(dst, at, src, from, n) {
    if (!src) {
      dst.fill(0, at, at + n);
      return;
    }
    for (var k = 0; k < n; k++) dst[at + k] = src[from + k];
  }

  function isBlockBuffer(v, block) {
    return toStringTag.call(v) === '[object Float32Array]' && v.length === block;
  }

  class KirvoCaptureProcessor extends Base {
    constructor(options) {
      super();
      var po = (options && options.processorOptions) || {};
      var block = po.block;
      this.block = Number.isSafeInteger(block) && block >= 1 && block <= MAX_CAPTURE_BLOCK
        ? block : DEFAULT_CAPTURE_BLOCK;
      this.ref = new Float32Array(this.block);
      this.meas = new Float32Array(this.block);
      this.fill = 0;
      this.poolRef = [];              // recycled pairs, kept in two parallel stacks
      this.poolMeas = [];
      this.allocated = 0;
      this.running = true;
      var self = this;
      this.port.onmessage = function onMessage(ev) { self.onMessage(ev.data); };
    }

    onMessage(msg) {
      if (!msg || typeof msg !== 'object') return;
      if (msg.type === 'run') {
        this.running = !!msg.value;
      } else if (msg.type === 'recycle') {
        if (this.poolRef.length < MAX_RECYCLED_PAIRS && isBlockBuffer(msg.ref, this.block) &&
            isBlockBuffer(msg.meas, this.block) && msg.ref.buffer !== msg.meas.buffer) {
          this.poolRef.push(msg.ref);
          this.poolMeas.push(msg.meas);
        }
      }
    }

    post() {
      var ref = this.ref;
      var meas = this.meas;
      if (this.poolRef.length) {
        this.ref = this.poolRef.pop();
        this.meas = this.poolMeas.pop();
      } else {
        this.allocated += 1;
        this.ref = new Float32Array(this.block);
        this.meas = new Float32Array(this.block);
      }
      this.fill = 0;
      this.port.postMessage({ ref: ref, meas: meas, allocated: this.allocated }, [ref.buffer, meas.buffer]);
    }

    process(inputs) {
      if (!this.running) return true;
      var refIn = inputs && inputs[0] && inputs[0][0];
      var measIn = inputs && inputs[1] && inputs[1][0];
      var frames = refIn ? refIn.length : (measIn ? measIn.length : 128);
      var i = 0;
      while (i < frames) {
        var n = Math.min(frames - i, this.block - this.fill);
        // Copied sample by sample: a subarray view per block would allocate on the audio thread.
        copyInto(this.ref, this.fill, refIn, i, n);
        copyInto(this.meas, this.fill, measIn && measIn.length === frames ? measIn : null, i, n);
        this.fill += n;
        i += n;
        if (this.fill === this.block) this.post();
      }
      return true;
    }
  }

  register('kirvo-generator', KirvoGeneratorProcessor);
  register('kirvo-capture', KirvoCaptureProcessor);
})(typeof globalThis !== 'undefined' ? globalThis : this);
