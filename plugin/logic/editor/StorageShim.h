#pragma once

// The user script that gives the plug-in's page its web storage: one flat map of strings that
// starts from the "kirvoStorage" initialisation data and is sent back whole, as the "storage"
// event's JSON text, after every change. So the page's storage lives in the workstation project.

namespace kirvo::editor {

inline constexpr const char* kStorageShimScript = R"JS((function () {
  'use strict';
  var juce = window.__JUCE__ || {};
  var map = {};
  try {
    var init = juce.initialisationData && juce.initialisationData.kirvoStorage;
    var parsed = JSON.parse(Array.isArray(init) ? init[0] : init);
    if (parsed && typeof parsed === 'object' && !Array.isArray(parsed)) {
      Object.keys(parsed).forEach(function (k) { map[k] = String(parsed[k]); });
    }
  } catch (err) {
    map = {};
  }
  var own = Object.prototype.hasOwnProperty;
  function send() {
    try {
      juce.backend.emitEvent('storage', JSON.stringify(map));
    } catch (err) {}
  }
  var storage = {
    getItem: function (k) { return own.call(map, k) ? map[k] : null; },
    setItem: function (k, v) { map[String(k)] = String(v); send(); },
    removeItem: function (k) { delete map[String(k)]; send(); },
    clear: function () { map = {}; send(); },
    key: function (i) { var keys = Object.keys(map); return i >= 0 && i < keys.length ? keys[i] : null; }
  };
  Object.defineProperty(storage, 'length', { get: function () { return Object.keys(map).length; } });
  Object.defineProperty(window, 'localStorage', { configurable: true, get: function () { return storage; } });
})();)JS";

} // namespace kirvo::editor
