/*
 * KirvoOverlayWorkspace (also KM.overlay): the overlay's data in one place — the scene document
 * of `KirvoOverlayScene`, the layouts of `KirvoOverlayLayouts`, and the status texts of loading
 * and saving a scene. Its pure parts work without a document (node tests load it with require).
 *
 * Load after overlay-scene.js and overlay-layouts.js; sets `KirvoOverlayWorkspace` and, in a
 * page, `KM.overlay`. The controller (`createController`, `readHostTimecode`,
 * `decodeImageFile`) joins it from overlay-controller.js.
 */
(function kirvoOverlayWorkspaceModule(scope) {
  'use strict';

  var Scene = scope.KirvoOverlayScene || (typeof require === 'function' ? require('./overlay-scene.js') : null);
  var Layouts = scope.KirvoOverlayLayouts || (typeof require === 'function' ? require('./overlay-layouts.js') : null);

  /** The status of a failed load: the default scene is shown in its place. */
  function loadFailedMessage(reason) {
    return 'The saved overlay could not be read (' + reason + '). The default scene is in use.';
  }

  /** The status of a save: "Overlay saved." or the reason it failed. */
  function saveMessage(result) {
    return result && result.ok ? 'Overlay saved.' : 'The overlay could not be saved (' + (result && result.reason) + ').';
  }

  var api = {
    SCHEMA_VERSION: Scene.SCHEMA_VERSION,
    STORAGE_KEY: Scene.STORAGE_KEY,
    LAYOUTS_KEY: Layouts.BANK_KEY,
    LIMITS: Scene.LIMITS,
    LAYOUT_LIMITS: Layouts.LIMITS,
    INSTRUMENTS: Scene.INSTRUMENTS,
    INSTRUMENT_KINDS: Scene.INSTRUMENT_KINDS,
    BUS_FORMATS: Scene.BUS_FORMATS,
    FACTORY_LAYOUTS: Layouts.FACTORY_NAMES,
    LAYOUT_FILE_NAME: Layouts.FILE_NAME,
    LAYOUT_FILE_TYPE: Layouts.FILE_TYPE,
    defaultScene: Scene.defaultScene,
    normalizeScene: Scene.normalizeScene,
    serializeScene: Scene.serializeScene,
    deserializeScene: Scene.deserializeScene,
    loadScene: Scene.loadScene,
    saveScene: Scene.saveScene,
    toRenderScene: Scene.toRenderScene,
    layoutName: Layouts.layoutName,
    createLayoutBank: Layouts.createLayoutBank,
    applyFactoryLayout: Layouts.applyFactoryLayout,
    loadFailedMessage: loadFailedMessage,
    saveMessage: saveMessage,
    /** The editor panel of overlay-editor.js (loaded after this script): see KirvoOverlayEditor.mount. */
    mountEditor: function (options) {
      var E = scope.KirvoOverlayEditor;
      if (!E || typeof E.mount !== 'function') throw new Error('KirvoOverlayWorkspace.mountEditor: overlay-editor.js is not loaded');
      return E.mount(options);
    },
    /** Publishes the module as `KirvoOverlayWorkspace` and `KM.overlay` on `globals`. */
    install: function (globals) {
      var g = globals || scope;
      g.KirvoOverlayWorkspace = api;
      g.KM = g.KM || {};
      g.KM.overlay = api;
      return api;
    }
  };

  scope.KirvoOverlayWorkspace = api;
  if (typeof document !== 'undefined') api.install(scope);
  if (typeof module !== 'undefined' && module.exports) module.exports = api;
})(typeof window !== 'undefined' ? window : globalThis);
