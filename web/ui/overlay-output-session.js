/*
 * KirvoOverlayOutputSession: the parent's half of the overlay output window. The controller
 * paints each frame on one off-screen canvas, turns it into an image bitmap and transfers it to
 * the child page "overlay.html", which draws it and acknowledges it. The child's own
 * animation-frame ticks ask for frames, so the overlay keeps running when the main window is
 * covered.
 *
 * Backpressure: one frame producing and at most two unacknowledged per session; a frame made for
 * an older session or scene revision is closed instead of sent. Every bitmap is closed exactly
 * once, by the child after drawing it or here when it is refused. Every message carries the
 * session's nonce (32 lower-case hex digits); messages are taken only from the session's child.
 *
 * Classic script; sets `KirvoOverlayOutputSession` and, where `module` exists, exports it.
 */
(function kirvoOverlayOutputSessionModule(scope) {
  'use strict';

  var MAX_UNACKED = 2;
  var DEFAULT_SIZE = Object.freeze({ width: 640, height: 360, dpr: 1 });
  var CHILD_URL = 'overlay.html#';
  var CHILD_NAME = 'kirvo-overlay';
  var CHILD_FEATURES = 'popup,width=640,height=360';
  var MESSAGES = Object.freeze({
    unavailable: 'The overlay window is not available in this build.',
    openFailed: 'The overlay window could not be opened.',
    opened: 'Overlay window opened.'
  });

  /** 32 lower-case hex digits from 16 random bytes (a weaker source only without crypto). */
  function makeNonce(cryptoApi) {
    var bytes = new Uint8Array(16);
    if (cryptoApi && typeof cryptoApi.getRandomValues === 'function') cryptoApi.getRandomValues(bytes);
    else for (var i = 0; i < bytes.length; i++) bytes[i] = Math.floor(Math.random() * 256);
    return Array.prototype.map.call(bytes, function (b) { return (b < 16 ? '0' : '') + b.toString(16); }).join('');
  }

  function positive(v) {
    return typeof v === 'number' && isFinite(v) && v > 0;
  }

  function closeBitmap(bitmap) {
    try {
      if (bitmap && typeof bitmap.close === 'function') bitmap.close();
    } catch (err) { /* already closed */ }
  }

  function refuse(reason) {
    return { ok: false, reason: reason };
  }

  /**
   * @param {object} o {window, document, revision(), bumpRevision(), render(ctx, frame),
   *   onHiddenTick(now), setStatus(kind, message), onOpen(), onClose(), notify(), createCanvas(w, h)}
   */
  function createSession(o) {
    var win = o.window;
    var current = null;
    var sessionCounter = 0;
    var size = { width: DEFAULT_SIZE.width, height: DEFAULT_SIZE.height, dpr: DEFAULT_SIZE.dpr };
    var canvas = null;
    var lastPublished = null;
    var lastReport = null;

    function status(kind, message) {
      if (typeof o.setStatus === 'function') o.setStatus(kind, message);
    }

    function notify() {
      if (typeof o.notify === 'function') o.notify();
    }

    function childOpen(s) {
      return !!(s && !s.dead && s.window && !s.window.closed);
    }

    function open() {
      if (!win || typeof win.open !== 'function') {
        status('error', MESSAGES.unavailable);
        notify();
        return refuse('output-unavailable');
      }
      if (childOpen(current)) return { ok: true, reason: 'already-open' };
      // Whatever is still in flight for a session whose child went away can no longer touch it.
      if (current) current.dead = true;
      sessionCounter += 1;
      var s = {
        id: sessionCounter, nonce: makeNonce(win.crypto || scope.crypto), window: null, ready: false, sequence: 0,
        dead: false, lease: null, unacked: new Map(), framesSent: 0
      };
      current = s;
      var child = null;
      try {
        child = win.open(CHILD_URL + encodeURIComponent(s.nonce), CHILD_NAME, CHILD_FEATURES);
      } catch (err) {
        child = null;
      }
      if (!child) {
        current = null;
        status('error', MESSAGES.openFailed);
        notify();
        return refuse('output-unavailable');
      }
      s.window = child;
      if (typeof o.onOpen === 'function') o.onOpen();
      status('ok', MESSAGES.opened);
      notify();
      return { ok: true, reason: null };
    }

    function releaseCanvas() {
      if (canvas) {
        canvas.width = 0;
        canvas.height = 0;
      }
      canvas = null;
    }

    function endSession() {
      var s = current;
      if (s) {
        try {
          if (s.window && !s.window.closed) s.window.close();
        } catch (err) { /* the child is gone already */ }
        s.dead = true;
        s.ready = false;
      }
      current = null;
      sessionCounter += 1;
      releaseCanvas();
      if (typeof o.onClose === 'function') o.onClose();
    }

    function close() {
      endSession();
      notify();
      return { ok: true };
    }

    function makeCanvas(w, h) {
      if (typeof o.createCanvas === 'function') return o.createCanvas(w, h);
      if (typeof scope.OffscreenCanvas === 'function') return new scope.OffscreenCanvas(w, h);
      var doc = o.document;
      if (!doc || typeof doc.createElement !== 'function') return null;
      var c = doc.createElement('canvas');
      c.width = w;
      c.height = h;
      return c;
    }

    function surface() {
      var w = Math.max(1, Math.round(size.width * size.dpr));
      var h = Math.max(1, Math.round(size.height * size.dpr));
      if (canvas && canvas.width === w && canvas.height === h) return canvas;
      releaseCanvas();
      try {
        canvas = makeCanvas(w, h);
      } catch (err) {
        canvas = null;
      }
      return canvas;
    }

    function publishFrame() {
      var s = current;
      if (!childOpen(s)) return Promise.resolve(refuse('output-closed'));
      if (!s.ready) return Promise.resolve(refuse('output-not-ready'));
      if (s.lease) return Promise.resolve(refuse('output-busy'));
      if (s.unacked.size >= MAX_UNACKED) return Promise.resolve(refuse('output-unacked'));
      var makeBitmap = win && typeof win.createImageBitmap === 'function' ? win.createImageBitmap.bind(win)
        : typeof scope.createImageBitmap === 'function' ? scope.createImageBitmap.bind(scope) : null;
      if (!makeBitmap) return Promise.resolve(refuse('bitmap-unavailable'));
      var cv = surface();
      var ctx = cv && typeof cv.getContext === 'function' ? cv.getContext('2d') : null;
      if (!ctx) return Promise.resolve(refuse('output-canvas-missing'));
      var frame = { width: size.width, height: size.height, dpr: size.dpr };
      ctx.setTransform(1, 0, 0, 1, 0, 0);
      ctx.clearRect(0, 0, cv.width, cv.height);
      ctx.setTransform(size.dpr, 0, 0, size.dpr, 0, 0);
      try {
        lastReport = o.render(ctx, { width: size.width, height: size.height });
      } catch (err) {
        lastReport = { ok: false, reason: 'render-threw' };
      }
      var lease = { seq: s.sequence + 1, sessionId: s.id, nonce: s.nonce, revision: o.revision(), state: 'producing' };
      s.sequence = lease.seq;
      s.lease = lease;
      var pending;
      try {
        pending = Promise.resolve(makeBitmap(cv));
      } catch (err) {
        s.lease = null;
        return Promise.resolve(refuse('bitmap-unavailable'));
      }
      return pending.then(function (bitmap) {
        if (s.lease !== lease) {
          closeBitmap(bitmap);
          return refuse('frame-superseded');
        }
        if (current !== s || s.dead || o.revision() !== lease.revision) {
          closeBitmap(bitmap);
          s.lease = null;
          return refuse('frame-stale');
        }
        try {
          s.window.postMessage({
            type: 'frame', nonce: s.nonce, sequence: lease.seq, revision: lease.revision,
            width: frame.width, height: frame.height, dpr: frame.dpr, bitmap: bitmap
          }, '*', [bitmap]);
        } catch (err) {
          s.lease = null;
          closeBitmap(bitmap);
          return refuse('output-post-failed');
        }
        lease.state = 'sent';
        s.unacked.set(lease.seq, lease);
        s.lease = null;
        s.framesSent += 1;
        lastPublished = { seq: lease.seq, revision: lease.revision };
        return { ok: true, sequence: lease.seq };
      }, function () {
        if (s.lease === lease) s.lease = null;
        return refuse('bitmap-unavailable');
      });
    }

    function handleMessage(event) {
      var s = current;
      if (!s || !event) return refuse('output-closed');
      if (event.source !== s.window) return refuse('wrong-source');
      var m = event.data;
      if (!m || typeof m !== 'object') return refuse('bad-payload');
      var type = m.type;
      if ((type === 'ready' || type === 'tick' || type === 'drawn') && m.nonce !== s.nonce) return refuse('wrong-nonce');
      if (type === 'ready') {
        s.ready = true;
        if (positive(m.width) && positive(m.height) && positive(m.dpr)) {
          var changed = m.width !== size.width || m.height !== size.height || m.dpr !== size.dpr;
          size = { width: m.width, height: m.height, dpr: m.dpr };
          if (changed) {
            releaseCanvas();
            o.bumpRevision();
          }
        }
        notify();
        return { ok: true, type: 'ready' };
      }
      if (type === 'tick') {
        var doc = o.document;
        if (doc && doc.hidden === true && typeof o.onHiddenTick === 'function') {
          try {
            o.onHiddenTick(scope.performance ? scope.performance.now() : Date.now());
          } catch (err) { /* the frame is still produced */ }
        }
        return publishFrame();
      }
      if (type === 'drawn') {
        // Only that very frame leaves: a late acknowledgement never frees a newer frame's slot.
        return { ok: true, type: 'drawn', freed: s.unacked.delete(m.sequence) };
      }
      return refuse('unknown-message');
    }

    function getState() {
      var s = current;
      return {
        open: childOpen(s), ready: !!(s && s.ready), nonce: s ? s.nonce : null, sequence: s ? s.sequence : 0,
        revision: o.revision(), sessionId: s ? s.id : null, framesSent: s ? s.framesSent : 0,
        inflight: s && s.lease ? 1 : 0, pending: s && s.lease ? 1 : 0, unacked: s ? Array.from(s.unacked.keys()) : [],
        width: size.width, height: size.height, dpr: size.dpr,
        lastPublished: lastPublished ? { seq: lastPublished.seq, revision: lastPublished.revision } : null,
        lastReport: lastReport
      };
    }

    return {
      open: open,
      close: close,
      publishFrame: publishFrame,
      handleMessage: handleMessage,
      getState: getState,
      getWindow: function () { return current ? current.window : null; },
      /** Ends the session for good without notifying (the controller is being disposed). */
      release: endSession
    };
  }

  var api = Object.freeze({ MAX_UNACKED: MAX_UNACKED, MESSAGES: MESSAGES, makeNonce: makeNonce, createSession: createSession });
  scope.KirvoOverlayOutputSession = api;
  if (typeof module !== 'undefined' && module.exports) module.exports = api;
})(typeof window !== 'undefined' ? window : globalThis);
