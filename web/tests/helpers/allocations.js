'use strict';
// Counts the array constructions and typed-array views that scripts in a sandbox make while a
// function runs: a hot path that allocates shows up as a non-zero count.
const { runSource } = require('./load-script.js');

const CONSTRUCTORS = ['Float32Array', 'Float64Array', 'Int32Array', 'Uint32Array', 'Array', 'Object'];

/**
 * @param {object} sandbox from loadScripts
 * @param {() => void} fn runs the code under watch
 * @returns {number} constructions and subarray views made meanwhile
 */
function countAllocations(sandbox, fn) {
  let made = 0;
  const originals = CONSTRUCTORS.map((n) => runSource(sandbox, n));
  CONSTRUCTORS.forEach((n, k) => {
    sandbox[n] = new Proxy(originals[k], {
      construct(target, args) { made += 1; return Reflect.construct(target, args); },
      apply(target, self, args) { made += 1; return Reflect.apply(target, self, args); }
    });
  });
  const viewProto = Object.getPrototypeOf(runSource(sandbox, 'Float32Array.prototype'));
  const subarray = viewProto.subarray;
  viewProto.subarray = function counted(...args) { made += 1; return subarray.apply(this, args); };
  try {
    fn();
  } finally {
    CONSTRUCTORS.forEach((n) => { delete sandbox[n]; });
    viewProto.subarray = subarray;
  }
  return made;
}

module.exports = { countAllocations };
