/*
 * The overlay host's page script: draws the overlay scene on the full-window canvas
 * "overlay-stage" from the documents the overlay host hands it through one window function,
 * `window.kirvoDisplayExternalOverlay` (22 arguments, each null when nothing new came). The
 * documents become `KM.live`, the data ports the Board cards read in this mode
 * (overlay-host-ports.js) and the Timeline's programme-history models (overlay-host-history.js).
 * There is no way back to the host: the call answers true when what it sent is on screen, false
 * when a new scene cannot be applied (the host offers it again) or the canvas has no size, and
 * never throws.
 *
 * Load last on overlay-host.html, after the theme, drawing, Board, card and overlay scripts and
 * overlay-host-decoders.js, -history.js, -ports.js and -live.js.
 */
(function kirvoOverlayHostPage(win) {
  'use strict';

  var KM = win.KM = win.KM || {};
  var W = win.KirvoOverlayWorkspace;
  var Scene = win.KirvoOverlayScene;
  var Hist = win.KirvoOverlayHostHistory;
  var Live = win.KirvoOverlayHostLive;
  var Ports = win.KirvoOverlayHostPorts;
  var canvas = win.document.getElementById('overlay-stage');

  var ARGUMENTS = ['sceneID', 'document', 'frame', 'history', 'seconds', 'spectrum', 'spectrogram', 'vu', 'goniometer', 'downmix',
    'spatial', 'vectorscope', 'bridge', 'backfill', 'secondsBase', 'correlation', 'sourceEpoch', 'viewActions', 'meterView',
    'transport', 'transportBase', 'archive'];
  var EPOCH_FROM = ['frame', 'history', 'backfill', 'seconds', 'secondsBase', 'spectrum', 'spectrogram', 'vu', 'goniometer', 'downmix',
    'spatial', 'vectorscope', 'bridge', 'correlation', 'meterView', 'transport', 'transportBase', 'archive'];
  var CLOCK_MS = 1000;

  function isObject(v) { return v !== null && typeof v === 'object' && !Array.isArray(v); }
  function text(v) { return typeof v === 'string' ? v : typeof v === 'number' && Number.isSafeInteger(v) ? String(v) : null; }

  function timeZone() {
    try {
      return Intl.DateTimeFormat().resolvedOptions().timeZone || 'UTC';
    } catch (err) {
      return 'UTC';
    }
  }

  var utilities = win.KirvoOverlayUtilities.create({ draw: KM.draw, theme: KM.theme, timecode: win.KirvoProgrammeTimecode });
  var controller = W.createController({
    utilities: utilities,
    storage: null,
    layoutBank: null,
    clock: function () { return { epochMs: Date.now(), timeZone: timeZone() }; },
    hostTimecode: function (prefs) { return W.readHostTimecode(KM.live, prefs); }
  });
  var ports = Ports.create();
  ports.install(KM);

  var state = {
    pair: null, models: freshModels(), appliedScene: null, appliedSource: null, active: false, bridgeMeter: null,
    clockTimer: null, inCall: false, projection: null
  };

  function freshModels() {
    return {
      journal: Hist.createTransportJournal(), short: Hist.createShortHistory(), ring: Hist.createSecondsRing(),
      archive: null, projector: Hist.createProjector(), selection: null
    };
  }

  // ---- the scene ---------------------------------------------------------------------------------

  /** Meters on the left and a compact M/S/I row on the right; no clock and no watermark. */
  function fallbackScene() {
    var s = Scene.defaultScene();
    s.clockDate.enabled = false;
    s.watermark.enabled = false;
    var meters = s.instruments.meters;
    meters.enabled = true;
    meters.rect = { left: 2, top: 5, width: 44, height: 90 };
    var loud = s.instruments.loudness;
    loud.enabled = true;
    loud.rect = { left: 49, top: 5, width: 49, height: 90 };
    loud.presentation = 'compact';
    loud.settings = Object.assign({}, loud.settings, { box1: 'm', box2: 's', box3: 'i', box4: 'off' });
    return s;
  }

  function registered(kind) {
    var I = win.KirvoOverlayInstruments;
    return !!I && typeof I.available === 'function' && I.available(kind) === true;
  }

  /** Turns off every layer that is off, unsupported or unregistered; applies a captured scope look. */
  function keepUsableLayers(scene, scopeLook) {
    var layers = isObject(scene.instruments) ? scene.instruments : {};
    Object.keys(layers).forEach(function (kind) {
      var l = layers[kind];
      if (!isObject(l)) return;
      if (l.enabled !== true || Scene.INSTRUMENT_KINDS.indexOf(kind) < 0 || !registered(kind)) {
        l.enabled = false;
        return;
      }
      if ((kind === 'verticalScope' || kind === 'ceiling') && isObject(l.settings) && l.settings.overlayMainScope === true && isObject(scopeLook)) {
        l.settings = Object.assign({}, l.settings, scopeLook, { overlayMainScope: false });
      }
    });
    return scene;
  }

  /** Applies a scene document text (null: the fallback scene); false leaves the applied scene. */
  function applyScene(documentText) {
    if (documentText === null || documentText === undefined) {
      state.bridgeMeter = null;
      return controller.setScene(keepUsableLayers(fallbackScene(), null)).ok === true;
    }
    if (typeof documentText !== 'string') return false;
    var parsed;
    try {
      parsed = JSON.parse(documentText);
    } catch (err) {
      return false;
    }
    if (!isObject(parsed)) return false;
    var bridgeMeter = parsed.bridgeMeter === undefined ? null : parsed.bridgeMeter;
    var scopeLook = parsed.scopeLook;
    delete parsed.bridgeMeter;
    delete parsed.scopeLook;
    keepUsableLayers(parsed, scopeLook);
    var r = controller.applySceneDocument(JSON.stringify(parsed));
    if (!r || r.ok !== true) return false;
    state.bridgeMeter = bridgeMeter;
    return true;
  }

  function clockOn() {
    var s = controller.getScene();
    return !!(s && s.clockDate && s.clockDate.enabled);
  }

  function updateClockTimer() {
    var want = state.active && clockOn();
    if (want && state.clockTimer === null) state.clockTimer = win.setInterval(redraw, CLOCK_MS);
    if (!want && state.clockTimer !== null) {
      win.clearInterval(state.clockTimer);
      state.clockTimer = null;
    }
  }

  // ---- drawing -----------------------------------------------------------------------------------

  function cssSize() {
    if (!canvas) return null;
    var r = canvas.getBoundingClientRect();
    return { width: r.width, height: r.height };
  }

  /** Sizes the backing store and paints the scene; false when the canvas has no size. */
  function redraw() {
    var css = cssSize();
    var size = css ? Live.backingSize(css.width, css.height, win.devicePixelRatio || 1) : null;
    if (!size) return false;
    if (canvas.width !== size.width) canvas.width = size.width;
    if (canvas.height !== size.height) canvas.height = size.height;
    var ctx = canvas.getContext('2d');
    if (!ctx) return false;
    ctx.setTransform(size.width / css.width, 0, 0, size.height / css.height, 0, 0);
    ctx.clearRect(0, 0, css.width, css.height);
    if (state.active) {
      try {
        controller.renderPreview(ctx, { width: css.width, height: css.height });
      } catch (err) { /* the next call draws again */ }
    }
    return true;
  }

  controller.subscribe(function () {
    if (state.active && !state.inCall) redraw();
  });
  win.addEventListener('resize', function () { redraw(); });
  win.addEventListener('km:theme', function () { redraw(); });

  // ---- history ------------------------------------------------------------------------------------

  function sameEpoch(doc, epoch) { return isObject(doc) && text(doc.epoch) === epoch; }

  function mergeHistories(a, ctx) {
    var m = state.models;
    if (sameEpoch(a.transportBase, ctx.epoch)) m.journal.merge(a.transportBase, true, ctx);
    if (sameEpoch(a.transport, ctx.epoch)) m.journal.merge(a.transport, false, ctx);
    if (sameEpoch(a.history, ctx.epoch)) {
      var pair = text(a.history.generation) + ':' + text(a.history.selection);
      if (pair !== m.selection) {
        m.ring = Hist.createSecondsRing();
        m.selection = pair;
      }
      m.short.merge(a.history, false, ctx);
    }
    function samePair(doc) {
      return sameEpoch(doc, ctx.epoch) && m.selection !== null && text(doc.generation) + ':' + text(doc.selection) === m.selection;
    }
    if (samePair(a.backfill)) m.short.merge(a.backfill, true, ctx);
    if (samePair(a.seconds)) m.ring.merge(a.seconds, false, ctx);
    if (samePair(a.secondsBase)) m.ring.merge(a.secondsBase, true, ctx);
    if (sameEpoch(a.archive, ctx.epoch)) {
      var serial = text(a.archive.serial);
      var newer = serial !== null && /^[0-9]+$/.test(serial) && (!m.archive || BigInt(serial) > BigInt(m.archive.serial));
      var built = newer ? Hist.buildArchive(a.archive, ctx) : null;
      if (built) m.archive = built;
    }
  }

  // ---- the page call ----------------------------------------------------------------------------

  function epochOf(a) {
    var e = text(a.sourceEpoch);
    if (e !== null) return e;
    for (var i = 0; i < EPOCH_FROM.length; i++) {
      var doc = a[EPOCH_FROM[i]];
      if (isObject(doc) && text(doc.epoch) !== null) return text(doc.epoch);
    }
    return null;
  }

  function deactivate(visibleToo) {
    state.active = false;
    controller.setPreviewActive(false);
    if (visibleToo) controller.setOutputVisible(false);
    updateClockTimer();
  }

  /** Runs a view's action handler with the layer's card and its live view state (when drawn). */
  function runAction(kind, handler) {
    var I = win.KirvoOverlayInstruments;
    var fn = I && typeof I.actionHandlerFor === 'function' ? I.actionHandlerFor(kind, handler) : null;
    var live = typeof controller.instrumentHandle === 'function' ? controller.instrumentHandle(kind) : null;
    if (typeof fn !== 'function' || !live) return;
    try {
      fn(controller.instrumentCard(kind), live);
    } catch (err) { /* the action is remembered either way */ }
  }

  function display(a) {
    var sceneID = typeof a.sceneID === 'string' && a.sceneID !== '' ? a.sceneID : null;
    var source = sceneID ? sceneID.split(':')[0] : '';
    var epoch = epochOf(a);
    var pair = source + ':' + epoch;
    if (pair !== state.pair) {
      state.pair = pair;
      state.models = freshModels();
    }
    var ctx = { source: source, epoch: epoch };
    if (epoch !== null) mergeHistories(a, ctx);

    if (!sceneID) {
      state.appliedScene = null;
      state.appliedSource = null;
      deactivate(true);
      ports.clear();
      var css = cssSize();
      var size = css ? Live.backingSize(css.width, css.height, win.devicePixelRatio || 1) : null;
      if (!size) return false;
      canvas.getContext('2d').clearRect(0, 0, canvas.width, canvas.height);
      return true;
    }
    if (sceneID !== state.appliedScene) {
      deactivate(source !== state.appliedSource);
      if (!applyScene(a.document)) return false;
      state.appliedScene = sceneID;
      state.appliedSource = source;
    }

    var m = state.models;
    var projection = m.projector.project({ source: source, epoch: epoch, frame: a.frame, ring: m.ring, journal: m.journal, archive: m.archive });
    state.projection = projection;
    KM.live = Live.liveState({
      frame: a.frame, source: source, epoch: epoch, ring: m.ring, short: m.short, journal: m.journal, archive: m.archive, projection: projection
    });
    var docs = {};
    ARGUMENTS.forEach(function (k) { docs[k] = a[k]; });
    docs.bridgeMeter = state.bridgeMeter;
    ports.update(docs, controller.getScene(), ctx, runAction);

    state.active = true;
    controller.setOutputVisible(true);
    controller.setPreviewActive(true);
    updateClockTimer();
    return redraw();
  }

  win.kirvoDisplayExternalOverlay = function kirvoDisplayExternalOverlay() {
    var a = {};
    for (var i = 0; i < ARGUMENTS.length; i++) a[ARGUMENTS[i]] = arguments[i] === undefined ? null : arguments[i];
    state.inCall = true;
    try {
      return display(a) === true;
    } catch (err) {
      return false;
    } finally {
      state.inCall = false;
    }
  };

  /** Detail rows for the Timeline from the archive's short tails (a promise of a model or null). */
  KM.overlayArchivedTimelineDetail = function overlayArchivedTimelineDetail(index, history, viewport, isCurrent) {
    var L = KM.live;
    var m = state.models;
    if (!L || L.engine !== 'external-overlay' || !m.archive || index !== L.programmeArchive || history !== L.programmeArchiveLong) return Promise.resolve(null);
    if (typeof isCurrent === 'function' && isCurrent() !== true) return Promise.resolve(null);
    var model = null;
    try {
      model = Hist.archivedDetail(m.archive, index, history, viewport);
    } catch (err) {
      model = null;
    }
    return Promise.resolve(model);
  };

  KM.overlayHost = { controller: controller, utilities: utilities, ports: ports.ports, redraw: redraw, state: function () { return state; } };
  KM.live = Live.liveState({ frame: null });
})(window);
