/*
 * The overlay controller (`KirvoOverlayWorkspace.createController`, one per page): every
 * operation that changes the scene, the watermark image, the render path that feeds the
 * renderers, the audio-layer demand and the commands of the application's native overlay panel.
 * The output child window's session is in overlay-output-session.js.
 *
 * Every operation answers {ok, …}; a refusal is {ok: false, reason} and leaves the scene as it
 * was. User actions also set `status` {kind "ok" | "error", message}. Nothing throws to the
 * caller except the factory without a renderer.
 *
 * Load after overlay-workspace.js, overlay-instruments.js, overlay-clock.js, overlay-image.js, overlay-scene-globals.js
 * and overlay-output-session.js.
 */
(function kirvoOverlayControllerModule(scope) {
  'use strict';

  function load(name, path) {
    return scope[name] || (typeof require === 'function' ? require(path) : null);
  }
  var W = load('KirvoOverlayWorkspace', './overlay-workspace.js');
  var Scene = load('KirvoOverlayScene', './overlay-scene.js');
  var Layouts = load('KirvoOverlayLayouts', './overlay-layouts.js');
  var Clock = load('KirvoOverlayClock', './overlay-clock.js');
  var ImageFile = load('KirvoOverlayImage', './overlay-image.js');
  var Output = load('KirvoOverlayOutputSession', './overlay-output-session.js');
  var Globals = load('KirvoOverlaySceneGlobals', './overlay-scene-globals.js');

  var REQUIRE_RENDERER = 'KirvoOverlayWorkspace: the accepted overlay renderer is required';
  var IMAGE_ASSET_ID = Scene.IMAGE_ASSET_ID;
  var UTILITIES = ['clockDate', 'timecode', 'watermark'];
  var MESSAGES = Object.freeze({
    nativeMissing: 'The overlay window is not available in this build.',
    showFailed: 'The overlay window could not be shown.',
    shown: 'Overlay window shown.',
    hidden: 'Overlay window hidden.',
    locked: 'Overlay locked.',
    unlocked: 'Overlay unlocked for moving.',
    imageCleared: 'Image cleared.'
  });

  function isPlainObject(v) {
    return Scene.isPlainObject(v);
  }

  function copy(v) {
    return v === undefined ? undefined : JSON.parse(JSON.stringify(v));
  }

  /** `patch` over `target`, one level of plain objects deep (a rect or an outline merges too). */
  function merge(target, patch) {
    var out = copy(target) || {};
    Object.keys(patch).forEach(function (k) {
      out[k] = isPlainObject(patch[k]) && isPlainObject(out[k]) ? Object.assign(out[k], copy(patch[k])) : copy(patch[k]);
    });
    return out;
  }

  function refuse(reason, extra) {
    var r = { ok: false, reason: reason };
    if (extra) Object.keys(extra).forEach(function (k) { r[k] = extra[k]; });
    return r;
  }

  /**
   * @param {object} deps `utilities` (the utilities renderer; required), `storage` (web storage or
   *   null), `layoutBank` (the shared layout bank or null), `instruments` (the audio-layer
   *   renderer; default one made by KirvoOverlayInstruments when loaded), `clock()` →
   *   {epochMs, timeZone}, `hostTimecode({meteringClock})` → the host timecode result,
   *   `native` {showWindow, hideWindow, setLocked, setFrame} each → {ok, reason},
   *   `onHiddenTick(now)`, `decodeImage(bytes, type)`, `decodeDataUrl(url)`, and for tests
   *   `window`, `document` and `createCanvas(w, h)` of the output session
   */
  function createController(deps) {
    var d = deps || {};
    var utilities = d.utilities;
    if (!utilities || typeof utilities.render !== 'function') throw new RangeError(REQUIRE_RENDERER);
    var storage = d.storage || null;
    var bank = Layouts.createLayoutBank({ storage: storage, sharedBank: d.layoutBank || null });
    var native = d.native || {};

    var state = {
      scene: Scene.defaultScene(), status: { kind: 'ok', message: '' }, savedAt: null, outputOpen: false,
      outputVisible: false, previewActive: false, nativeLocked: true, nativeFrame: null, problems: [],
      revision: 0, assetGeneration: 0, disposed: false
    };
    var assets = new Map();
    var listeners = [];
    var instruments = d.instruments || createInstruments();
    var sceneGlobals = Globals.create();

    // ---- state and notification ------------------------------------------------------------

    function notify() {
      if (state.disposed) return;
      var snapshot = getState();
      listeners.slice().forEach(function (fn) {
        try {
          fn(snapshot);
        } catch (err) { /* one listener never stops the others */ }
      });
    }

    function setStatus(kind, message) {
      state.status = { kind: kind, message: message };
    }

    function bumpRevision() {
      state.revision += 1;
    }

    function instrumentDemand() {
      return state.previewActive || state.outputVisible;
    }

    function updateDemand() {
      if (instruments && typeof instruments.setDemand === 'function') {
        try {
          instruments.setDemand(instrumentDemand() && !state.disposed);
        } catch (err) { /* the layers stay as they were */ }
      }
    }

    function getState() {
      return {
        scene: copy(state.scene), status: { kind: state.status.kind, message: state.status.message },
        savedAt: state.savedAt, outputOpen: state.outputOpen, outputVisible: state.outputVisible,
        previewActive: state.previewActive, instrumentDemand: instrumentDemand(), disposed: state.disposed,
        nativeLocked: state.nativeLocked, nativeFrame: state.nativeFrame ? copy(state.nativeFrame) : null,
        problems: copy(state.problems), revision: state.revision
      };
    }

    // ---- the scene -------------------------------------------------------------------------

    function setScene(scene, options) {
      var n = Scene.normalizeScene(scene);
      state.scene = n.scene;
      state.problems = n.problems;
      bumpRevision();
      if (!(options && options.silent)) notify();
      return { ok: true, problems: copy(n.problems) };
    }

    /** Installs `candidate` when its normalisation repairs nothing under `field`. */
    function setChecked(candidate, field, reason) {
      var n = Scene.normalizeScene(candidate);
      var bad = n.problems.filter(function (p) { return p.field === field || p.field.indexOf(field + '.') === 0 || p.field.indexOf(field + '[') === 0; });
      if (bad.length) return refuse(reason, { problems: bad });
      return setScene(candidate);
    }

    /** The layer object of a kind: a utility, a mask (by index) or an audio layer; null if none. */
    function layerPath(kind, index) {
      if (UTILITIES.indexOf(kind) >= 0) return { get: function (s) { return s[kind]; }, set: function (s, v) { s[kind] = v; }, field: kind };
      if (kind === 'mask' || kind === 'masks') {
        if (!Number.isInteger(index) || index < 0 || index >= state.scene.masks.length) return null;
        return { get: function (s) { return s.masks[index]; }, set: function (s, v) { s.masks[index] = v; }, field: 'masks[' + index + ']' };
      }
      if (Scene.INSTRUMENT_KINDS.indexOf(kind) >= 0) {
        return { get: function (s) { return s.instruments[kind]; }, set: function (s, v) { s.instruments[kind] = v; }, field: 'instruments.' + kind };
      }
      return null;
    }

    function patchLayer(kind, patch, index) {
      var path = layerPath(kind, index);
      if (!path) return refuse('layer-unknown');
      if (!isPlainObject(patch)) return refuse('patch-invalid');
      var next = copy(state.scene);
      path.set(next, merge(path.get(next), patch));
      return setScene(next);
    }

    function patchRect(kind, rect, index) {
      if (!isPlainObject(rect)) return layerPath(kind, index) ? refuse('patch-invalid') : refuse('layer-unknown');
      return patchLayer(kind, { rect: rect }, index);
    }

    /** The audio layer's view (its `normalizeSettings` and `validateSettings`), when known. */
    function viewOf(kind) {
      var M = scope.KirvoOverlayInstruments;
      return M && typeof M.defOf === 'function' ? M.defOf(kind) : null;
    }

    /** The layer card a view's settings hooks are called with. */
    function layerCard(kind, settings) {
      var M = scope.KirvoOverlayInstruments;
      return M && typeof M.cardFor === 'function' ? M.cardFor(kind, settings) : { id: 'overlay-instrument-' + kind, kind: kind, settings: copy(settings) };
    }

    function patchInstrumentSettings(kind, patch) {
      if (Scene.INSTRUMENT_KINDS.indexOf(kind) < 0) return refuse('layer-unknown');
      if (!isPlainObject(patch)) return refuse('setting-rejected', { message: 'The settings are not an object.' });
      var layer = state.scene.instruments[kind];
      var view = viewOf(kind);
      var card = layerCard(kind, layer.settings);
      var change = copy(patch);
      try {
        // The view may widen one key into several (a preset, a mode with its companions).
        if (view && typeof view.normalizeSettings === 'function') change = view.normalizeSettings(card, change) || change;
        if (view && typeof view.validateSettings === 'function') {
          var v = view.validateSettings(card, change);
          if (v && v.ok === false) return refuse('setting-rejected', { message: v.message || v.reason || '' });
        }
      } catch (err) {
        return refuse('setting-rejected', { message: String(err && err.message || err) });
      }
      var next = copy(state.scene);
      next.instruments[kind].settings = Object.assign(copy(layer.settings) || {}, copy(change));
      var r = setChecked(next, 'instruments.' + kind + '.settings', 'setting-rejected');
      if (r.ok && kind === 'bridge') r.settings = copy(state.scene.instruments.bridge.settings);
      return r;
    }

    function patchInstrumentSetting(kind, key, value) {
      if (typeof key !== 'string' || !key) return refuse('setting-rejected', { message: 'No setting named.' });
      var patch = {};
      patch[key] = value;
      return patchInstrumentSettings(kind, patch);
    }

    function patchInstrumentTypography(kind, patch) {
      if (Scene.INSTRUMENT_KINDS.indexOf(kind) < 0) return refuse('layer-unknown');
      if (!isPlainObject(patch)) return refuse('typography-invalid');
      var next = copy(state.scene);
      next.instruments[kind].typography = merge(next.instruments[kind].typography, patch);
      return setChecked(next, 'instruments.' + kind + '.typography', 'typography-invalid');
    }

    function setTop(field, value, reason) {
      var next = copy(state.scene);
      next[field] = value;
      return setChecked(next, field, reason);
    }

    function setTypography(patch) {
      if (!isPlainObject(patch)) return refuse('typography-invalid');
      return setTop('typography', merge(state.scene.typography, patch), 'typography-invalid');
    }

    function setBusFormat(channels, value) {
      var formats = copy(state.scene.busFormats) || {};
      if (value === 'host') delete formats[channels];
      else formats[channels] = value;
      var r = setTop('busFormats', formats, 'bus-format-invalid');
      return r;
    }

    function setAnalysisSettings(patch) {
      if (!isPlainObject(patch)) return refuse('analysis-invalid');
      return setTop('analysis', merge(state.scene.analysis || { fftSize: 4096, window: 'blackman-harris' }, patch), 'analysis-invalid');
    }

    function setMasterOpacity(value) {
      var v = typeof value === 'number' && !isNaN(value) ? Math.min(1, Math.max(0, value)) : 1;
      return setTop('masterOpacity', v, 'master-opacity-invalid');
    }

    // ---- the watermark image ---------------------------------------------------------------

    function dropImage() {
      var old = assets.get(IMAGE_ASSET_ID);
      assets.delete(IMAGE_ASSET_ID);
      ImageFile.closeImage(old);
    }

    function newImageIntent() {
      state.assetGeneration += 1;
      dropImage();
      bumpRevision();
      return state.assetGeneration;
    }

    function setWatermarkImage(file) {
      var intent = newImageIntent();
      var decodeDeps = typeof d.decodeImage === 'function' ? { decodeImage: d.decodeImage } : undefined;
      return ImageFile.decodeImageFile(file, decodeDeps).then(function (r) {
        if (state.assetGeneration !== intent || state.disposed) {
          if (r.ok) ImageFile.closeImage(r.image);
          return refuse('image-superseded');
        }
        if (!r.ok) {
          setStatus('error', 'That image cannot be used (' + r.reason + ').');
          notify();
          return r;
        }
        assets.set(IMAGE_ASSET_ID, r.image);
        var next = copy(state.scene);
        next.watermark.kind = 'image';
        next.watermark.image = { assetId: IMAGE_ASSET_ID, dataUrl: r.dataUrl };
        setStatus('ok', 'Image loaded (' + r.width + '\u00d7' + r.height + ').');
        setScene(next);
        return { ok: true, width: r.width, height: r.height };
      });
    }

    function clearWatermarkImage() {
      newImageIntent();
      var next = copy(state.scene);
      next.watermark.kind = 'text';
      delete next.watermark.image;
      setStatus('ok', MESSAGES.imageCleared);
      return setScene(next);
    }

    /** After a load or a layout: decodes the stored picture as the newest intent. */
    function restoreStoredImage() {
      var image = state.scene.watermark.kind === 'image' ? state.scene.watermark.image : null;
      var intent = newImageIntent();
      if (!image || typeof image.dataUrl !== 'string') return;
      var decode = typeof d.decodeDataUrl === 'function' ? d.decodeDataUrl : ImageFile.decodeDataUrl;
      Promise.resolve()
        .then(function () { return decode(image.dataUrl); })
        .then(function (img) {
          if (state.assetGeneration !== intent || state.disposed) {
            ImageFile.closeImage(img);
            return;
          }
          assets.set(IMAGE_ASSET_ID, img);
          bumpRevision();
          notify();
        }, function () {
          if (state.assetGeneration !== intent || state.disposed) return;
          assets.delete(IMAGE_ASSET_ID);
          bumpRevision();
          notify();
        });
    }

    // ---- storage and layouts ---------------------------------------------------------------

    /** A whole new scene (load, layout, document): the layers' resources go first. */
    function installScene(scene, options) {
      if (instruments && typeof instruments.releaseAll === 'function') {
        try {
          instruments.releaseAll();
        } catch (err) { /* resources come back on the next draw */ }
      }
      var r = setScene(scene, { silent: true });
      restoreStoredImage();
      if (!(options && options.silent)) notify();
      return r;
    }

    function loadScene() {
      var r = Scene.loadScene(storage);
      installScene(r.scene, { silent: true });
      if (!r.ok) setStatus('error', W.loadFailedMessage(r.reason));
      notify();
      return r.ok ? { ok: true, reason: r.reason } : refuse(r.reason, { problems: r.problems || [] });
    }

    function saveScene() {
      var r = Scene.saveScene(storage, state.scene);
      if (r.ok) state.savedAt = Date.now();
      setStatus(r.ok ? 'ok' : 'error', W.saveMessage(r));
      notify();
      return r.ok ? { ok: true, savedAt: state.savedAt } : refuse(r.reason);
    }

    /** Reports a layout result as the status; an applied scene keeps the window frame. */
    function layoutResult(r) {
      if (r && typeof r.then === 'function') return r.then(layoutResult);
      if (r && r.scene && r.ok) {
        r.scene.windowFrame = copy(state.scene.windowFrame);
        installScene(r.scene, { silent: true });
        delete r.scene;
      }
      if (r && typeof r.message === 'string') setStatus(r.ok ? 'ok' : 'error', r.message);
      notify();
      return r;
    }

    function applySceneDocument(text, options) {
      var r = Scene.deserializeScene(text);
      if (!r.ok) {
        setStatus('error', 'That overlay document cannot be used (' + r.reason + ').');
        notify();
        return refuse(r.reason, { problems: r.problems || [] });
      }
      var scene = r.scene;
      if (options && options.keepInstruments) scene.instruments = copy(state.scene.instruments);
      scene.windowFrame = copy(state.scene.windowFrame);
      installScene(scene);
      return { ok: true };
    }

    // ---- the render path -------------------------------------------------------------------

    function buildRenderScene(enabledOnly) {
      var s = state.scene;
      var clock = !enabledOnly || s.clockDate.enabled ? safeCall(d.clock) : null;
      var timecode = !enabledOnly || s.timecode.enabled ? safeCall(d.hostTimecode, { meteringClock: s.meteringClock }) : null;
      var rs = Scene.toRenderScene(s, clock, timecode);
      if (rs.watermark.image && !assets.has(IMAGE_ASSET_ID)) delete rs.watermark.image;
      return rs;
    }

    function safeCall(fn, arg) {
      if (typeof fn !== 'function') return null;
      try {
        return fn(arg);
      } catch (err) {
        return null;
      }
    }

    function render(ctx, frame, force) {
      if (state.disposed) return { ok: false, reason: 'disposed' };
      var rs = buildRenderScene(true);
      var report = sceneGlobals.run(state.scene, function () {
        return utilities.render(ctx, frame, rs, {
          assets: assets,
          drawInstruments: function (c, size) {
            if (!instruments || typeof instruments.drawInstruments !== 'function') return;
            instruments.drawInstruments(c, size, rs.instruments, {
              masterOpacity: rs.masterOpacity, channelOrder: rs.channelOrder, typography: rs.typography, force: force === true
            });
          }
        });
      });
      report.instruments = instruments && typeof instruments.report === 'function' ? safeCall(instruments.report) : null;
      return report;
    }

    // ---- the audio layers ------------------------------------------------------------------

    function createInstruments() {
      var M = scope.KirvoOverlayInstruments;
      if (!M || typeof M.create !== 'function') return null;
      try {
        return M.create({
          onSettings: function (kind, patch) { return patchInstrumentSettings(kind, patch); },
          readLayer: function (kind) { return copy(state.scene.instruments[kind]) || null; }
        });
      } catch (err) {
        return null;
      }
    }

    function passThrough(name) {
      return function () {
        if (!instruments || typeof instruments[name] !== 'function') return null;
        return instruments[name].apply(instruments, arguments);
      };
    }

    function setPreviewActive(active) {
      state.previewActive = active === true;
      updateDemand();
      notify();
      return { ok: true, demand: instrumentDemand() };
    }

    function setOutputVisible(visible) {
      state.outputVisible = visible === true;
      updateDemand();
      notify();
      return { ok: true, demand: instrumentDemand() };
    }

    // ---- the native panel ------------------------------------------------------------------

    function post(name, args) {
      if (typeof native[name] !== 'function') return { ok: false, reason: 'native-unavailable', missing: true };
      try {
        var r = native[name].apply(native, args || []);
        return r && r.ok === true ? { ok: true } : { ok: false, reason: (r && r.reason) || 'native-unavailable' };
      } catch (err) {
        return { ok: false, reason: 'native-unavailable' };
      }
    }

    function showWindow() {
      var r = post('showWindow');
      if (!r.ok) {
        setStatus('error', r.missing ? MESSAGES.nativeMissing : MESSAGES.showFailed);
        notify();
        return refuse(r.reason);
      }
      state.outputOpen = true;
      state.outputVisible = true;
      updateDemand();
      setStatus('ok', MESSAGES.shown);
      notify();
      return { ok: true };
    }

    function hideWindow() {
      var r = post('hideWindow');
      state.outputOpen = false;
      state.outputVisible = false;
      updateDemand();
      if (r.ok) setStatus('ok', MESSAGES.hidden);
      notify();
      return r.ok ? { ok: true } : refuse(r.reason);
    }

    function setLocked(locked) {
      var lock = locked !== false;
      var r = post('setLocked', [lock]);
      if (!r.ok) return refuse(r.reason);
      state.nativeLocked = lock;
      setStatus('ok', lock ? MESSAGES.locked : MESSAGES.unlocked);
      notify();
      return { ok: true };
    }

    function setFrame(frame) {
      var f = isPlainObject(frame) ? { left: frame.left, top: frame.top, width: frame.width, height: frame.height } : null;
      var r = f ? post('setFrame', [f]) : refuse('frame-invalid');
      state.nativeFrame = r.ok ? f : null;
      notify();
      return r.ok ? { ok: true } : refuse(r.reason);
    }

    // ---- the output child window -----------------------------------------------------------

    var output = Output.createSession({
      window: d.window || (typeof window !== 'undefined' ? window : null),
      document: d.document || (typeof document !== 'undefined' ? document : null),
      revision: function () { return state.revision; },
      bumpRevision: function () { bumpRevision(); },
      render: function (ctx, frame) { return render(ctx, frame, false); },
      onHiddenTick: d.onHiddenTick,
      setStatus: setStatus,
      onOpen: function () {
        state.outputOpen = true;
        state.outputVisible = true;
        updateDemand();
      },
      onClose: function () {
        state.outputOpen = false;
        state.outputVisible = false;
        updateDemand();
      },
      notify: notify,
      createCanvas: d.createCanvas
    });

    // ---- life ------------------------------------------------------------------------------

    function subscribe(listener) {
      if (typeof listener !== 'function') return function () {};
      listeners.push(listener);
      return function unsubscribe() {
        var i = listeners.indexOf(listener);
        if (i >= 0) listeners.splice(i, 1);
      };
    }

    function dispose() {
      if (state.disposed) return { ok: true };
      output.release();
      state.disposed = true;
      state.previewActive = false;
      state.outputVisible = false;
      listeners = [];
      dropImage();
      if (instruments && typeof instruments.dispose === 'function') safeCall(function () { instruments.dispose(); });
      return { ok: true };
    }

    function guard(fn) {
      return function () {
        if (state.disposed) return refuse('disposed');
        return fn.apply(null, arguments);
      };
    }

    return {
      getScene: function () { return copy(state.scene); },
      setScene: guard(setScene),
      patchLayer: guard(patchLayer),
      patchRect: guard(patchRect),
      patchInstrumentSetting: guard(patchInstrumentSetting),
      patchInstrumentSettings: guard(patchInstrumentSettings),
      patchInstrumentTypography: guard(patchInstrumentTypography),
      setTypography: guard(setTypography),
      setSignalPalette: guard(function (id) { return setTop('signalPalette', id, 'signal-palette-invalid'); }),
      setMeteringClock: guard(function (mode) { return setTop('meteringClock', mode, 'metering-clock-invalid'); }),
      setChannelOrder: guard(function (order) { return setTop('channelOrder', order, 'channel-order-invalid'); }),
      setBusFormat: guard(setBusFormat),
      setAnalysisSettings: guard(setAnalysisSettings),
      setMasterOpacity: guard(setMasterOpacity),
      setWatermarkImage: function (file) { return state.disposed ? Promise.resolve(refuse('disposed')) : setWatermarkImage(file); },
      clearWatermarkImage: guard(clearWatermarkImage),
      load: guard(loadScene),
      save: guard(saveScene),
      applyFactoryLayout: guard(function (name) {
        var r = Layouts.applyFactoryLayout(name, state.scene);
        if (r.ok) {
          r.scene.windowFrame = copy(state.scene.windowFrame);
          installScene(r.scene, { silent: r.silent });
          delete r.scene;
          setStatus('ok', r.message);
          if (!r.silent) notify();
          return r;
        }
        return layoutResult(r);
      }),
      applySavedLayout: guard(function (name) { return layoutResult(bank.applySavedLayout(name, state.scene)); }),
      applySceneDocument: guard(applySceneDocument),
      listLayouts: function () { return bank.listLayouts(); },
      refreshLayoutBank: function () { return bank.refreshLayoutBank(); },
      saveLayout: guard(function (name, overwrite) { return layoutResult(bank.saveLayout(name, state.scene, overwrite)); }),
      exportLayout: function (name) { return bank.exportLayout(name); },
      importLayout: guard(function (text, overwrite) { return layoutResult(bank.importLayout(text, overwrite)); }),
      deleteLayout: guard(function (name) { return layoutResult(bank.deleteLayout(name)); }),
      setPreviewActive: guard(setPreviewActive),
      setOutputVisible: guard(setOutputVisible),
      instrumentDemand: instrumentDemand,
      renderPreview: function (ctx, frame) { return render(ctx, frame, false); },
      renderInto: function (ctx, frame) { return render(ctx, frame, true); },
      buildRenderScene: function (enabledOnly) { return buildRenderScene(enabledOnly === true); },
      openOutput: guard(output.open),
      closeOutput: guard(output.close),
      publishFrame: function () { return state.disposed ? Promise.resolve(refuse('disposed')) : output.publishFrame(); },
      handleOutputMessage: function (event) { return state.disposed ? refuse('disposed') : output.handleMessage(event); },
      getOutputState: output.getState,
      getOutputWindow: output.getWindow,
      showWindow: guard(showWindow),
      hideWindow: guard(hideWindow),
      setLocked: guard(setLocked),
      setFrame: guard(setFrame),
      instrumentState: passThrough('handleOf'),
      instrumentCard: passThrough('card'),
      instrumentHandle: passThrough('handleOf'),
      instrumentReport: passThrough('report'),
      instrumentResources: passThrough('state'),
      notifyPreview: function () { notify(); return { ok: true }; },
      getState: getState,
      subscribe: subscribe,
      dispose: dispose,
      /** The decoded watermark image (or undefined), for the editor's preview of the picture. */
      getAsset: function (id) { return assets.get(id); }
    };
  }

  W.createController = createController;
  W.readHostTimecode = Clock.readHostTimecode;
  W.meteringClockReadout = Clock.meteringClockReadout;
  W.decodeImageFile = ImageFile.decodeImageFile;
  W.CONTROLLER_MESSAGES = MESSAGES;
  if (typeof module !== 'undefined' && module.exports) module.exports = W;
})(typeof window !== 'undefined' ? window : globalThis);
