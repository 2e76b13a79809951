// window.__JUCE__ for the plug-in's page, installed at document start in the top document.
// entriesText: a JSON array of [key, valueJsonText] pairs, each value handed to the page as a
// one-element array (a value that does not parse is left out). Events to native code go through
// the "__JUCE__" message channel; native code delivers events with backend.deliverFromNative.
(function (entriesText) {
  'use strict';
  if (window.__JUCE__) return;
  var channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.__JUCE__;
  var parse = JSON.parse;
  var listeners = Object.create(null);
  var init = Object.create(null);
  init.__juce__platform = ['linux'];
  parse(entriesText).forEach(function (entry) {
    try {
      init[entry[0]] = [parse(entry[1])];
    } catch (e) {}
  });
  function addEventListener(name, fn) {
    var list = listeners[name] || (listeners[name] = []);
    list.push(fn);
    return [name, list.length - 1];
  }
  function removeEventListener(token) {
    if (Array.isArray(token) && listeners[token[0]]) listeners[token[0]][token[1]] = null;
  }
  function emitEvent(name, payload) {
    if (channel) channel.postMessage({ eventId: String(name), payload: payload === undefined ? null : payload });
  }
  function deliverFromNative(name, payloadText) {
    var list = listeners[name];
    if (!list) return;
    var payload = parse(payloadText);
    list.slice().forEach(function (fn) {
      if (typeof fn !== 'function') return;
      try {
        fn(payload);
      } catch (err) {
        setTimeout(function () { throw err; });
      }
    });
  }
  var backend = Object.freeze({
    addEventListener: addEventListener,
    removeEventListener: removeEventListener,
    emitEvent: emitEvent,
    deliverFromNative: deliverFromNative
  });
  Object.defineProperty(window, '__JUCE__', {
    value: Object.freeze({ backend: backend, initialisationData: init }),
    writable: false,
    configurable: false,
    enumerable: false
  });
})
