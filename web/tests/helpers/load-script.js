'use strict';
// Runs the page's classic scripts in a fresh sandbox with its own `window`, the way a page (or an
// AudioWorklet global scope) would load them, so unit tests see exactly the globals a script sets.
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const WEB_ROOT = path.resolve(__dirname, '..', '..');

// A minimal AudioWorklet global scope: processors register by name and talk through a port that
// records what they post.
const WORKLET_STUB = `
(function () {
  var registry = Object.create(null);
  class StubPort {
    constructor() { this.posted = []; this.onmessage = null; }
    postMessage(data, transfer) { this.posted.push({ data: data, transfer: transfer || [] }); }
  }
  class AudioWorkletProcessor {
    constructor() { this.port = new StubPort(); }
  }
  globalThis.AudioWorkletProcessor = AudioWorkletProcessor;
  globalThis.registerProcessor = function registerProcessor(name, ctor) {
    if (typeof name !== 'string' || !name) throw new TypeError('empty processor name');
    if (registry[name]) throw new Error('NotSupportedError: "' + name + '" is already registered');
    if (typeof ctor !== 'function' || typeof ctor.prototype.process !== 'function') {
      throw new TypeError('processor needs a process method');
    }
    registry[name] = ctor;
  };
  globalThis.__processors = registry;
})();
`;

/**
 * @param {string[]} files paths relative to web/ (e.g. 'core/meter-core.js'), loaded in order
 * @param {{worklet?: {sampleRate: number}}} [options]
 * @returns {object} the sandbox's global object (also reachable as its `window`)
 */
function loadScripts(files, options = {}) {
  const sandbox = { console };
  sandbox.window = sandbox;
  sandbox.self = sandbox;
  const context = vm.createContext(sandbox);
  if (options.worklet) {
    sandbox.sampleRate = options.worklet.sampleRate;
    sandbox.currentFrame = 0;
    sandbox.currentTime = 0;
    vm.runInContext(WORKLET_STUB, context, { filename: 'worklet-stub.js' });
  }
  for (const file of files) {
    const full = path.join(WEB_ROOT, file);
    vm.runInContext(fs.readFileSync(full, 'utf8'), context, { filename: full });
  }
  return sandbox;
}

/** Runs a source text (e.g. a module's published `...Source`) in an existing sandbox. */
function runSource(sandbox, text, filename = 'source.js') {
  return vm.runInContext(text, vm.createContext(sandbox), { filename });
}

/**
 * Builds a registered processor and returns helpers to drive it like the audio thread does.
 * @param {object} sandbox from loadScripts with the worklet option
 * @param {string} name processor name
 * @param {object} [processorOptions]
 */
function makeProcessor(sandbox, name, processorOptions = {}) {
  const Ctor = sandbox.__processors[name];
  if (!Ctor) throw new Error('processor not registered: ' + name);
  const node = new Ctor({ processorOptions });
  return {
    node,
    posted: node.port.posted,
    send(data) { node.port.onmessage({ data }); },
    process(inputs, outputs = [[new Float32Array(inputs[0] && inputs[0][0] ? inputs[0][0].length : 128)]]) {
      return node.process(inputs, outputs, {});
    }
  };
}

module.exports = { WEB_ROOT, loadScripts, runSource, makeProcessor };
