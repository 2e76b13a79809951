'use strict';
// Page tests that register their own Board views before the workspace reads the kinds: install
// `boardViewsHookScript` as an init script first; later init scripts push functions onto
// `window.__onBoardViews`, each called with the registry the moment `KM.boardViews` is published
// (before any card script or the Board workspace loads).

function boardViewsHookScript() {
  const callbacks = (window.__onBoardViews = []);
  let km;
  Object.defineProperty(window, 'KM', {
    configurable: true,
    get: () => km,
    set: (v) => {
      if (v === km) return;
      km = v;
      let views;
      Object.defineProperty(km, 'boardViews', {
        configurable: true,
        enumerable: true,
        get: () => views,
        set: (registry) => {
          views = registry;
          callbacks.forEach((fn) => fn(registry));
        }
      });
    }
  });
}

module.exports = { boardViewsHookScript };
