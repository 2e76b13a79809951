/*
 * KM.analysis: the page's analysis facade. It owns one analysis service for the page's own source
 * and one raw PCM demand broker, and drives both once per animation frame from the engine hub's
 * frame step through exactly one `KM.audio.analysis.refresh(now, chosen)`. Nothing is asked of the
 * provider while nobody listens: when the last spectral and raw listener leave, the provider is
 * paused and the broker released. While the Worker works on a window and no raw listener waits,
 * the provider is held: any window fetched then would only be replaced by a newer one before the
 * Worker is free, so none is fetched, decoded or copied, and the Worker has the machine.
 *
 * Zadudiv spectrum routes (`openRerovevSpectrum(uid)`) give each Zadudiv PCM source one shared
 * service fed by `KM.audio.listenRerovevPcm`, handed out as leases.
 *
 * Needs core/frequency.js, core/analysis-demand.js, core/analysis-service.js and
 * core/analysis-worker.js first (the worker's Blob bundle is built from their source texts).
 */
(function kmAnalysisModule(scope) {
  'use strict';

  var KM = (scope.KM = scope.KM || {});
  var Service = scope.KirvoAnalysisService;
  var Demand = scope.KirvoAnalysisDemand;
  var EVENTS = ['km:source', 'km:layout', 'km:status'];
  var ALL_SOURCES = Service.SOURCES.slice();

  // The worker file sits beside this script's core/ sibling folder, wherever the page is.
  var workerUrl = (function () {
    var script = scope.document && scope.document.currentScript;
    try {
      if (script && script.src) return new URL('../core/analysis-worker.js', script.src).href;
    } catch (err) {
      // Fall back to the page-relative path.
    }
    return 'core/analysis-worker.js';
  })();

  function createWorker(route) {
    return Service.createWorker(route, workerUrl);
  }

  function audio() {
    return KM.audio || null;
  }

  function surface() {
    var a = audio();
    return a && a.analysis ? a.analysis : null;
  }

  function now() {
    return scope.performance && typeof scope.performance.now === 'function' ? scope.performance.now() : Date.now();
  }

  function create() {
    var service = new Service.AnalysisService({ createWorker: createWorker, warm: true });
    var broker = Demand.create();
    var destroyed = false;
    var routes = Object.create(null);

    function pauseProvider() {
      var s = surface();
      if (s && typeof s.pause === 'function') s.pause();
    }

    /** No spectral and no raw demand left: the provider rests and the broker holds nothing. */
    function releaseIfIdle() {
      if (destroyed || service.running || broker.rawCount > 0) return;
      pauseProvider();
      broker.release();
    }

    function onSourceEvent() {
      if (destroyed) return;
      var s = surface();
      if (s && s.latest !== null && s.latest !== undefined) return;
      service.unavailable('source-changed');
      broker.sourceChanged('source-changed');
    }

    if (typeof scope.addEventListener === 'function') EVENTS.forEach(function (name) { scope.addEventListener(name, onSourceEvent); });

    function frame(t) {
      if (destroyed || service.destroyed) return;
      var running = service.running;
      if (!running && broker.rawCount === 0) return;
      var s = surface();
      if (s === null) {
        pauseProvider();
        if (running) service.unavailable('pcm-unavailable');
        broker.sourceChanged('pcm-unavailable');
        return;
      }
      if (workerOnly()) return hold(s, t);
      // The FFT size is read once, so a raw listener's callback cannot change it for this frame.
      var fftSize = running ? service.settings.fftSize : 0;
      var chosen = broker.chooseSize(fftSize);
      var packet = s.refresh(t, chosen);
      if (running) service.tick(broker.tickFft(packet, fftSize, chosen), t);
      if (broker.rawCount > 0) broker.tickRaw(packet, chosen);
      else if (workerOnly()) hold(s, t); // the fetch this refresh began would only be replaced
    }

    /** True while the service's job is in flight and no raw listener wants packets. */
    function workerOnly() {
      return service.running && service.job !== null && broker.rawCount === 0;
    }

    function hold(s, t) {
      if (typeof s.hold === 'function') s.hold(t);
    }

    function listen(fn) {
      var off = service.listen(fn);
      return function unsubscribe() {
        off();
        releaseIfIdle();
      };
    }

    function listenPcm(fn, options) {
      var off = broker.listenPcm(fn, options);
      return function unsubscribe() {
        off();
        releaseIfIdle();
      };
    }

    // ---- Zadudiv spectrum routes -------------------------------------------------------------

    function endSubscription(route) {
      var sub = route.subscription;
      route.subscription = null;
      route.frames = 0;
      if (typeof sub === 'function') sub();
      else if (sub && typeof sub.release === 'function') sub.release();
    }

    function requestUnion(route) {
      var modes = ['all'];
      route.modes.forEach(function (mode) { if (modes.indexOf(mode) < 0) modes.push(mode); });
      return route.service.requestProjections(modes);
    }

    function onRoutePcm(route, packet, reason) {
      var svc = route.service;
      if (packet === null || packet === undefined) {
        var why = typeof reason === 'string' && reason !== '' ? reason : 'pcm-unavailable';
        if (svc.latest !== null || why !== route.lastReason) svc.unavailable(why);
        route.lastReason = why;
        return;
      }
      route.lastReason = null;
      var labels = Array.isArray(packet.labels) ? packet.labels : [];
      var text = JSON.stringify(labels);
      if (text !== route.labelText) {
        route.labelText = text;
        var matrix = null;
        var pairs = scope.KirvoPairs;
        try {
          if (pairs) matrix = pairs.makeDownmixMatrix(labels, { includeLFE: false });
        } catch (err) {
          matrix = null; // labels without a known fold
        }
        route.downmixAvailable = matrix !== null;
        svc.configure({ downmix: matrix === null ? null : [Array.from(matrix[0]), Array.from(matrix[1])] });
      }
      svc.tick(packet, now());
    }

    function makeRoute(uid) {
      var svc = new Service.AnalysisService({ createWorker: createWorker, warm: true });
      svc.configure({ sources: ALL_SOURCES });
      return { uid: uid, service: svc, users: 0, frames: 0, subscription: null, labelText: null, lastReason: null, downmixAvailable: false, modes: new Map() };
    }

    function openRerovevSpectrum(uid) {
      var a = audio();
      if (destroyed || !a || !a.rerovevSourcePicker || typeof a.isRerovevPcmSource !== 'function' || a.isRerovevPcmSource(uid) !== true) return null;
      var route = routes[uid] || (routes[uid] = makeRoute(uid));
      route.users += 1;
      var released = false;
      var lease = {
        get service() { return route.service; },
        get downmixAvailable() { return route.downmixAvailable; },
        setChannels: function (mode) {
          if (released) return false;
          var had = route.modes.has(lease);
          var previous = route.modes.get(lease);
          if (mode === 'all') route.modes.delete(lease);
          else route.modes.set(lease, mode);
          if (requestUnion(route)) return true;
          if (had) route.modes.set(lease, previous);
          else route.modes.delete(lease);
          return false;
        },
        syncFft: function (o) {
          if (released) return;
          var want = o || {};
          var s = route.service.settings;
          var patch = {};
          if (want.fftSize !== undefined && want.fftSize !== s.fftSize) patch.fftSize = want.fftSize;
          if (want.window !== undefined && want.window !== s.window) patch.window = want.window;
          if (Object.keys(patch).length) route.service.configure(patch);
          var frames = route.service.settings.fftSize;
          var hub = audio();
          if (route.frames !== frames && hub && typeof hub.listenRerovevPcm === 'function') {
            endSubscription(route);
            route.frames = frames;
            route.subscription = hub.listenRerovevPcm(uid, function (packet, reason) { onRoutePcm(route, packet, reason); }, frames);
          }
        },
        release: function () {
          if (released) return;
          released = true;
          var hadMode = route.modes.delete(lease);
          route.users -= 1;
          if (route.users > 0) {
            if (hadMode) requestUnion(route);
            return;
          }
          endSubscription(route);
          route.service.destroy();
          if (routes[uid] === route) delete routes[uid];
        }
      };
      return lease;
    }

    function stop() {
      if (destroyed) return;
      pauseProvider();
      service.stop();
      broker.stop();
    }

    function destroy() {
      if (destroyed) return;
      stop();
      destroyed = true;
      if (typeof scope.removeEventListener === 'function') EVENTS.forEach(function (name) { scope.removeEventListener(name, onSourceEvent); });
      Object.keys(routes).forEach(function (uid) {
        endSubscription(routes[uid]);
        routes[uid].service.destroy();
        delete routes[uid];
      });
      service.destroy();
      broker.destroy();
    }

    return Object.freeze({
      get latest() { return service.latest; },
      get status() { return service.status; },
      get settings() { return service.settings; },
      get projectionModes() { return service.projectionModes; },
      get pcmStatus() { return broker.pcmStatus; },
      configure: function (patch) { return service.configure(patch); },
      requestProjections: function (modes) { return service.requestProjections(modes); },
      reset: function () {
        service.reset();
        broker.reset();
      },
      listen: listen,
      listenPcm: listenPcm,
      stop: stop,
      destroy: destroy,
      frame: frame,
      openRerovevSpectrum: openRerovevSpectrum,
      openRerovevSpatial: function (uid, listener) {
        return typeof listener === 'function' ? openSpatial(openRerovevSpectrum(uid), listener) : null;
      }
    });
  }

  // ---- Zadudiv spatial routes ------------------------------------------------------------------
  // A spectrum lease whose results become spatial fields (needs core/layouts.js and
  // core/spatial-field.js); the listener hears (field, reason) or (null, why).

  var SHARED_FFT = { fftSize: 4096, window: 'blackman-harris' };
  var fields = typeof WeakMap === 'function' ? new WeakMap() : null; // one field per result object

  /** The Board's shared FFT size and window when the Board says so, else its defaults. */
  function sharedFft() {
    var board = KM.boardAnalysis;
    var d = null;
    try {
      d = board && typeof board.diagnostics === 'function' ? board.diagnostics().desiredShared : null;
    } catch (err) {
      d = null;
    }
    return d && typeof d.fftSize === 'number' && isFinite(d.fftSize) && typeof d.window === 'string' ? { fftSize: d.fftSize, window: d.window } : SHARED_FFT;
  }

  /** The spatial field of one result over the layout its labels resolve to; null when none can be made. */
  function fieldOf(latest) {
    var cached = fields ? fields.get(latest) : undefined;
    if (cached !== undefined) return cached;
    var made = null;
    try {
      var labels = latest.result.labels;
      var layout = null;
      try {
        layout = scope.KirvoLayouts.resolve({ channelCount: labels.length, labels: labels });
      } catch (err) {
        layout = null; // labels the resolver refuses leave the field energy-only
      }
      made = scope.KirvoSpatialField.spatialField(latest, layout);
    } catch (err) {
      made = null;
    }
    if (fields) fields.set(latest, made);
    return made;
  }

  function openSpatial(lease, listener) {
    if (lease === null) return null;
    var released = false;
    var off = lease.service.listen(function (latest, status) {
      if (released) return;
      if (!latest) {
        listener(null, status && typeof status.reason === 'string' && status.reason !== '' ? status.reason : 'Zadudiv source unavailable');
        return;
      }
      var field = fieldOf(latest);
      if (field === null) listener(null, 'Spatial analysis unavailable');
      else listener(field, field.reason || (field.kind === 'unresolved' ? 'Layout unavailable' : null));
    });
    return {
      syncFft: function () {
        if (!released) lease.syncFft(sharedFft());
      },
      release: function () {
        if (released) return;
        released = true;
        off();
        lease.release();
      }
    };
  }

  KM.analysis = create();
})(typeof window !== 'undefined' ? window : globalThis);
