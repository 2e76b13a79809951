/*
 * KM.store: the page's web storage behind one guard. Storage that is missing, full or refused
 * (private windows, a plug-in shim that throws, a quota) never stops the page: reads answer null
 * and writes answer false, so every caller keeps its defaults.
 */
(function kmStorageModule(scope) {
  'use strict';

  var KM = (scope.KM = scope.KM || {});

  function area() {
    try {
      return scope.localStorage || null;
    } catch (err) {
      return null; // reading the property itself can throw where storage is refused
    }
  }

  /** @returns {string|null} the stored text, or null when absent or unreadable */
  function get(key) {
    try {
      var s = area();
      var v = s ? s.getItem(key) : null;
      return typeof v === 'string' ? v : null;
    } catch (err) {
      return null;
    }
  }

  /** @returns {boolean} true when the value was stored */
  function set(key, value) {
    try {
      var s = area();
      if (!s) return false;
      s.setItem(key, String(value));
      return true;
    } catch (err) {
      return false;
    }
  }

  /** @returns {boolean} true when the key was removed (or was absent) */
  function remove(key) {
    try {
      var s = area();
      if (!s) return false;
      s.removeItem(key);
      return true;
    } catch (err) {
      return false;
    }
  }

  KM.store = Object.freeze({ get: get, set: set, remove: remove });
})(typeof window !== 'undefined' ? window : globalThis);
