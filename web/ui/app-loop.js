/*
 * KM.appLoop: the page's one animation-frame loop. The next frame is requested first; nothing
 * runs while the document is hidden; without an engine a frame is drawn at most every 160 ms
 * (about 6 a second), with one every frame; a dirty event draws the next frame at once. Each drawn
 * frame computes the metering-clock readout, runs the readouts (at most every 66 ms) before the
 * engine's frame work and the workspace's drawing, so a throwing renderer never stops them, and
 * sends the open True Peak window its "ppm" message.
 *
 * `create(ctx)`: ctx.workspace() (the shown workspace), ctx.readouts(), ctx.peakWindow() (the
 * window object or null), ctx.scope(fn) (optional: runs the frame's drawing inside the classic
 * typography scope). Returns {start, markDirty, frames}.
 */
(function kmAppLoopModule(scope) {
  'use strict';

  var KM = (scope.KM = scope.KM || {});
  var IDLE_INTERVAL_MS = 160;
  var READOUT_INTERVAL_MS = 66;
  var DEFAULT_RATE_HZ = 48000;
  var TP_FLOOR_LINEAR = 1e-9;
  var NO_CLOCK = '--:--:--:--';
  var DIRTY_EVENTS = ['km:theme', 'km:skin', 'km:ws', 'km:prefs', 'km:layout', 'km:source', 'km:status', 'km:reset', 'resize'];

  function message(err) {
    return err && err.message ? err.message : String(err);
  }

  function create(ctx) {
    var doc = scope.document;
    var live = KM.live;
    var state = { last: -Infinity, lastReadout: -Infinity, dirty: true, frames: 0 };

    function markDirty() {
      state.dirty = true;
    }

    function hasEngine() {
      return !!live.engine && live.engine !== 'none';
    }

    function rate() {
      if (live.sr > 0) return live.sr;
      var ext = KM.audio.hub ? KM.audio.hub.ext : null;
      return ext && ext.active && ext.sampleRate > 0 ? ext.sampleRate : DEFAULT_RATE_HZ;
    }

    /** The transport that drives TC LOCK: the plug-in's programme transport, the room's, or none. */
    function liveTransport() {
      if (KM.audio.path === 'plugin') return live.programmeTransport || null;
      if (live.source && live.source.kind === 'native') return live.rerovevTransport || null;
      return null;
    }

    function clockReadout() {
      var TC = scope.KirvoProgrammeTimecode;
      if (!TC) return null;
      if (live.meteringClockMode === 'free-run') {
        if (!hasEngine()) return null;
        var t = live.programmeTransport;
        if (KM.audio.path === 'plugin') return t ? TC.freeRunSamples(t.captureBegin, t.frames, rate()) : null;
        return TC.freeRun((live.analysisSamples || 0) / rate());
      }
      return TC.meteringClockReadout(liveTransport(), rate());
    }

    function setText(el, text) {
      if (el && el.textContent !== text) el.textContent = text;
    }

    function headerClock() {
      var readout = null;
      try {
        readout = clockReadout();
      } catch (err) {
        readout = null;
      }
      live.meteringClockReadout = readout;
      var free = live.meteringClockMode === 'free-run';
      setText(doc.getElementById('header-tc'), readout && readout.text ? readout.text : NO_CLOCK);
      setText(doc.getElementById('header-clock-mode'), free ? 'FREE RUN' : readout && readout.dawTime ? 'DAW TIME' : 'TC LOCK');
      var transport = liveTransport();
      var rolling = !free && !!readout && !!transport && transport.playing === true;
      var box = doc.getElementById('header-clock');
      if (box && box.getAttribute('data-rolling') !== String(rolling)) box.setAttribute('data-rolling', String(rolling));
    }

    function ppm() {
      var w = ctx.peakWindow();
      if (!w || w.closed || typeof w.postMessage !== 'function') return;
      var channels = live.channels || [];
      var levels = channels.map(function (ch) {
        return ch.tp > TP_FLOOR_LINEAR ? 20 * Math.log10(ch.tp) : -Infinity;
      });
      try {
        w.postMessage({ type: 'ppm', labels: (live.labels || []).slice(), levels: levels }, '*');
      } catch (err) {
        // A closing window: the next frame tries again.
      }
    }

    function drawWorkspace(now) {
      var name = ctx.workspace();
      var ws = KM.ws && KM.ws[name];
      if (ws && typeof ws.draw === 'function') ws.draw(now);
      else if (name === 'loudness' && KM.ui && typeof KM.ui.drawLoudness === 'function') KM.ui.drawLoudness(now);
    }

    function frame(now) {
      scope.requestAnimationFrame(frame);
      if (doc.hidden) return;
      if (!state.dirty && now - state.last < (hasEngine() ? 0 : IDLE_INTERVAL_MS)) return;
      state.dirty = false;
      state.last = now;
      state.frames += 1;
      headerClock();
      if (now - state.lastReadout > READOUT_INTERVAL_MS) {
        state.lastReadout = now;
        try {
          ctx.readouts();
        } catch (err) {
          KM.audio.log('error', 'readouts: ' + message(err));
        }
      }
      KM.audio.frame(now);
      try {
        if (typeof ctx.scope === 'function') ctx.scope(function () { drawWorkspace(now); });
        else drawWorkspace(now);
      } catch (err) {
        KM.audio.log('error', 'draw ' + ctx.workspace() + ': ' + message(err));
      }
      ppm();
    }

    function start() {
      DIRTY_EVENTS.forEach(function (name) { scope.addEventListener(name, markDirty); });
      if (typeof scope.ResizeObserver === 'function') new scope.ResizeObserver(markDirty).observe(doc.body);
      if (doc.fonts && typeof doc.fonts.addEventListener === 'function') {
        doc.fonts.addEventListener('loadingdone', function () {
          if (KM.draw) KM.draw.bumpFontEpoch();
          markDirty();
        });
      }
      scope.requestAnimationFrame(frame);
    }

    return {
      start: start,
      markDirty: markDirty,
      get frames() { return state.frames; }
    };
  }

  KM.appLoop = Object.freeze({ create: create });
})(typeof window !== 'undefined' ? window : globalThis);
