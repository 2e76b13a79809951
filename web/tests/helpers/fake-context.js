'use strict';
// A 2-D context stand-in for node tests: every method is recorded as {op, args, style} (style:
// the fill or stroke colour, alpha and dash at the call) and does nothing; measureText gives 6 px a
// character. `canvasOf(c, w, h)` wraps it in a canvas element with a laid-out size.

function fakeContext() {
  const calls = [];
  const state = { fillStyle: '', strokeStyle: '', globalAlpha: 1, lineWidth: 1, font: '', textAlign: '', textBaseline: '', dash: [] };
  const stack = [];
  const target = {
    calls,
    measureText: (t) => ({ width: 6 * String(t).length }),
    setLineDash(d) { state.dash = d.slice(); },
    save() { stack.push({ ...state, dash: state.dash.slice() }); },
    restore() { if (stack.length) Object.assign(state, stack.pop()); },
    createLinearGradient: () => ({ addColorStop() {} }),
    createPattern: () => ({ pattern: true }),
    createImageData: (w, h) => ({ width: w, height: h, data: new Uint8ClampedArray(4 * w * h) })
  };
  return new Proxy(target, {
    get(t, k) {
      if (k in t) return t[k];
      if (k in state) return state[k];
      return (...args) => { calls.push({ op: k, args, fill: state.fillStyle, stroke: state.strokeStyle, alpha: state.globalAlpha, dash: state.dash.slice(), width: state.lineWidth }); };
    },
    set(t, k, v) {
      if (k in state) state[k] = v;
      else t[k] = v;
      return true;
    }
  });
}

function canvasOf(c, w = 400, h = 240) {
  return { clientWidth: w, clientHeight: h, width: 0, height: 0, getContext: () => c };
}

module.exports = { fakeContext, canvasOf };
