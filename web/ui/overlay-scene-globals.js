/*
 * KirvoOverlaySceneGlobals: for the length of one overlay render, the page globals the audio
 * layers read are replaced by the scene's own — `KM.live` gains the scene's metering clock mode
 * and readout, `KM.signalPaletteStore` holds the scene's palette and `KM.theme` has its colour
 * tokens recoloured for that palette — and are put back in every case, so the overlay never
 * changes what the page itself shows.
 *
 * Classic script; sets `KirvoOverlaySceneGlobals` and, where `module` exists, exports it.
 */
(function kirvoOverlaySceneGlobalsModule(scope) {
  'use strict';

  var Clock = scope.KirvoOverlayClock || (typeof require === 'function' ? require('./overlay-clock.js') : null);

  function create() {
    // The palette store and recoloured theme are kept while the palette and the page's theme
    // tokens stay the same, so that a frame allocates neither.
    var cache = { id: null, base: null, T: null, store: null, theme: null };

    function sceneTheme(id, baseTheme) {
      var Palettes = scope.KirvoGlobalSignalPalettes;
      if (!Palettes || typeof Palettes.createStore !== 'function') return null;
      var base = baseTheme && typeof baseTheme === 'object' ? baseTheme : null;
      if (cache.id !== id || !cache.store) {
        cache.id = id;
        cache.store = Palettes.createStore({ persistCallback: function () { return { ok: true }; }, initialId: id });
        cache.theme = null;
      }
      if (!cache.theme || cache.base !== base || cache.T !== (base && base.T)) {
        cache.base = base;
        cache.T = base && base.T;
        cache.theme = base ? Object.assign({}, base, { T: Palettes.signalTheme(base.T, cache.store) }) : null;
      }
      return cache;
    }

    /** Calls `render()` with the scene's globals in place and answers its result; rethrows. */
    function run(scene, render) {
      var KM = scope.KM;
      if (!KM) return render();
      var saved = { live: KM.live, store: KM.signalPaletteStore, theme: KM.theme };
      try {
        var live = Object.assign({}, saved.live || {});
        live.meteringClockMode = scene.meteringClock;
        live.meteringClockReadout = Clock.meteringClockReadout(saved.live, scene.meteringClock);
        KM.live = live;
        var themed = sceneTheme(scene.signalPalette, saved.theme);
        if (themed) {
          KM.signalPaletteStore = themed.store;
          if (themed.theme) KM.theme = themed.theme;
        }
        return render();
      } finally {
        KM.live = saved.live;
        KM.signalPaletteStore = saved.store;
        KM.theme = saved.theme;
      }
    }

    return { run: run };
  }

  var api = Object.freeze({ create: create });
  scope.KirvoOverlaySceneGlobals = api;
  if (typeof module !== 'undefined' && module.exports) module.exports = api;
})(typeof window !== 'undefined' ? window : globalThis);
