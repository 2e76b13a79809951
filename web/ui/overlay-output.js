/*
 * The overlay output window's own script (overlay.html): it has no renderer, no audio, no page
 * namespace and no bridge; it draws the finished pictures its opener sends, acknowledges each,
 * and asks for the next one on every animation frame. Messages must come from the opener and
 * carry the nonce of the location's fragment; a frame is drawn only when its sequence is newer
 * than the last one drawn. Every bitmap received is closed exactly once.
 *
 * Exposes `window.__kirvoOverlayOutput` {state(), stop()} and `window.__kirvoOverlayProbe()`.
 */
(function kirvoOverlayOutput(win) {
  'use strict';

  var PROBES = ['kirvo-file://local/probe', 'kirvo-feed://analysis/probe', 'kirvo-connect://pcm/probe'];
  var nonce = decodeURIComponent((win.location.hash || '').replace(/^#/, ''));
  var parent = win.opener;
  var canvas = win.document.getElementById('stage');
  var ctx = canvas ? canvas.getContext('2d') : null;
  var running = true;
  var probeResults = [];
  var counters = { frames: 0, wrongSource: 0, wrongNonce: 0, staleSequence: 0, closedBitmaps: 0, lastSequence: -1 };

  function send(message) {
    if (!parent || parent.closed) return;
    message.nonce = nonce;
    try {
      parent.postMessage(message, '*');
    } catch (err) { /* the opener is gone */ }
  }

  function sizeCanvas() {
    if (!canvas) return;
    var dpr = win.devicePixelRatio || 1;
    var w = Math.max(1, Math.round(win.innerWidth * dpr));
    var h = Math.max(1, Math.round(win.innerHeight * dpr));
    if (canvas.width !== w) canvas.width = w;
    if (canvas.height !== h) canvas.height = h;
  }

  function state() {
    return {
      frames: counters.frames, wrongSource: counters.wrongSource, wrongNonce: counters.wrongNonce,
      staleSequence: counters.staleSequence, closedBitmaps: counters.closedBitmaps, lastSequence: counters.lastSequence,
      canvasWidth: canvas ? canvas.width : 0, canvasHeight: canvas ? canvas.height : 0,
      hasNativeBridge: !!(win.webkit && win.webkit.messageHandlers && win.webkit.messageHandlers.kirvo),
      hasKirvoNative: typeof win.__kirvoNative !== 'undefined',
      hasAudioContextConstructor: typeof win.AudioContext === 'function',
      hasKM: typeof win.KM !== 'undefined'
    };
  }

  function closeBitmap(bitmap) {
    if (!bitmap || typeof bitmap.close !== 'function') return;
    try {
      bitmap.close();
      counters.closedBitmaps += 1;
    } catch (err) { /* already closed */ }
  }

  function probe() {
    return Promise.all(PROBES.map(function (url) {
      var scheme = url.slice(0, url.indexOf(':'));
      return Promise.resolve()
        .then(function () { return win.fetch(url, { cache: 'no-store' }); })
        .then(function (r) { return scheme + ':resolved:' + r.status; },
          function (err) { return scheme + ':refused:' + (err && err.name ? err.name : 'error'); });
    })).then(function (results) {
      probeResults = results;
      send({ type: 'probeResult', results: results.slice() });
    });
  }

  function drawFrame(m) {
    var bitmap = m.bitmap;
    if (!bitmap || typeof bitmap.close !== 'function') return;
    if (typeof m.sequence !== 'number' || !(m.sequence > counters.lastSequence)) {
      counters.staleSequence += 1;
      closeBitmap(bitmap);
      return;
    }
    sizeCanvas();
    if (ctx) {
      ctx.setTransform(1, 0, 0, 1, 0, 0);
      ctx.clearRect(0, 0, canvas.width, canvas.height);
      ctx.drawImage(bitmap, 0, 0, canvas.width, canvas.height);
    }
    closeBitmap(bitmap);
    counters.lastSequence = m.sequence;
    counters.frames += 1;
    send({ type: 'drawn', sequence: m.sequence, frames: counters.frames });
  }

  function onMessage(event) {
    var m = event.data;
    var bitmap = m && typeof m === 'object' ? m.bitmap : null;
    if (event.source !== parent) {
      counters.wrongSource += 1;
      closeBitmap(bitmap);
      return;
    }
    if (!m || typeof m !== 'object' || m.nonce !== nonce) {
      counters.wrongNonce += 1;
      closeBitmap(bitmap);
      return;
    }
    if (m.type === 'frame') drawFrame(m);
    else if (m.type === 'probeSchemes') probe();
    else if (m.type === 'childState') send({ type: 'childState', state: state() });
  }

  function tick() {
    if (!running) return;
    send({ type: 'tick' });
    win.requestAnimationFrame(tick);
  }

  win.addEventListener('message', onMessage);
  win.addEventListener('resize', sizeCanvas, { passive: true });
  win.__kirvoOverlayProbe = function () { return probeResults.slice(); };
  win.__kirvoOverlayOutput = {
    state: state,
    stop: function () {
      running = false;
      return true;
    }
  };
  sizeCanvas();
  send({ type: 'ready', width: win.innerWidth, height: win.innerHeight, dpr: win.devicePixelRatio || 1 });
  win.requestAnimationFrame(tick);
})(window);
