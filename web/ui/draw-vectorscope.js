/*
 * KM.draw.vectorscope: the classic vectorscope of the Loudness workspace's Image card, drawn from
 * the engine's 2048-sample buffers of the first two channels (`L.bufL`, `L.bufR`).
 *
 * The picture persists: after a resize or a colour change the canvas is filled with `glass`, and
 * every frame covers it with `glass` at 30 % so older dots fade; 20 frames after the last dots the
 * picture is painted whole again. Every other sample becomes a
 * 1.5 px dot at x = centre + (r − l) / √2 × R, y = centre − (l + r) / √2 × R, so identical
 * channels stay on the vertical M axis; a mono source uses its one channel twice; points where
 * both samples are exactly 0 are skipped. An idle engine (the Board registry's `isIdle`, when
 * loaded) draws the frame only.
 * Paints only with theme tokens (`glass`, `line`, `muted`, `ink`, `trace`) and paints nothing when
 * one is missing. Loads after ui/draw.js, whose `KM.draw.setup` sizes the canvas.
 */
(function kmDrawVectorscopeModule(scope) {
  'use strict';

  var KM = (scope.KM = scope.KM || {});
  var D = (KM.draw = KM.draw || {});
  var FADE_ALPHA = 0.3;
  var FADE_FRAMES = 20; // 0.7^20: the oldest dots are gone
  var DOT_PX = 1.5;
  var BUFFER = 2048;
  var LABEL_FONT = '500 10px ui-rounded, system-ui, sans-serif';
  var TOKENS = ['glass', 'line', 'muted', 'ink'];
  var SQRT1_2 = Math.SQRT1_2;


  function tokensPresent(T) {
    if (!T || !T.trace) return false;
    for (var i = 0; i < TOKENS.length; i++) if (typeof T[TOKENS[i]] !== 'string' || T[TOKENS[i]] === '') return false;
    return true;
  }

  /** Dot colour and opacity of the colour mode: neutral ink, rainbow's warm glow, the Mono colour. */
  function dotStyle(T) {
    var mode = T.trace.mode;
    if (mode === 'rainbow') return [T.trace.warm || T.ink, 0.65];
    if (mode === 'mono') return [T.trace.base || T.ink, 0.6];
    return [T.ink, 0.55];
  }

  function frame(c, cx, cy, R, T) {
    c.strokeStyle = T.line;
    c.lineWidth = 1;
    c.beginPath();
    c.arc(cx, cy, R, 0, 2 * Math.PI);
    var d = R * SQRT1_2;
    c.moveTo(cx - d, cy - d);
    c.lineTo(cx + d, cy + d);
    c.moveTo(cx + d, cy - d);
    c.lineTo(cx - d, cy + d);
    c.moveTo(cx, cy - R);
    c.lineTo(cx, cy + R);
    c.stroke();
    c.fillStyle = T.muted;
    c.font = LABEL_FONT;
    c.textBaseline = 'middle';
    c.textAlign = 'center';
    c.fillText('M', cx, cy - R - 8);
    c.fillText('L', cx - d - 8, cy - d - 8);
    c.fillText('R', cx + d + 8, cy - d - 8);
  }

  /**
   * @param {HTMLCanvasElement} canvas
   * @param {{bufL: Float32Array, bufR: Float32Array, labels?: string[]}} L the live state
   * @param {object} T theme tokens
   * @param {{theme?: string}} state kept by the caller across frames
   */
  function vectorscope(canvas, L, T, state) {
    if (!tokensPresent(T) || !state) return;
    var s = D.setup(canvas);
    if (!s) return;
    var c = s.c;
    var key = (T.colorKey || '') + '|' + T.glass + '|' + s.W + 'x' + s.H;
    c.save();
    // Fading only while dots remain: a picture without them is painted whole, so it never depends
    // on how many frames have passed.
    if (s.resized || state.theme !== key || !(state.fading > 0)) {
      c.globalAlpha = 1;
      state.theme = key;
      state.fading = 0;
    } else c.globalAlpha = FADE_ALPHA;
    c.fillStyle = T.glass;
    c.fillRect(0, 0, s.W, s.H);
    c.globalAlpha = 1;
    var cx = s.W / 2;
    var cy = s.H / 2;
    var R = Math.max(10, Math.min(s.W, s.H) / 2 - 18);
    frame(c, cx, cy, R, T);
    var left = L ? L.bufL : null;
    var views = KM.boardViews;
    var idle = views && typeof views.isIdle === 'function' ? views.isIdle() : false;
    state.fading = state.fading > 0 ? state.fading - 1 : 0;
    if (!idle && left && left.length >= BUFFER) {
      state.fading = FADE_FRAMES;
      var mono = !(L.bufR && L.bufR.length >= BUFFER) || (Array.isArray(L.labels) && L.labels.length < 2);
      var right = mono ? left : L.bufR;
      var style = dotStyle(T);
      c.fillStyle = style[0];
      c.globalAlpha = style[1];
      var k = SQRT1_2 * R;
      var half = DOT_PX / 2;
      for (var i = 0; i < BUFFER; i += 2) {
        var l = left[i];
        var r = right[i];
        if (l === 0 && r === 0) continue;
        c.fillRect(cx + (r - l) * k - half, cy - (l + r) * k - half, DOT_PX, DOT_PX);
      }
    }
    c.restore();
  }

  D.vectorscope = vectorscope;
})(typeof window !== 'undefined' ? window : globalThis);
