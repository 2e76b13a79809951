'use strict';
// A fake plug-in host for page tests in Chromium: `window.__JUCE__.backend` with event listeners
// and a recording emit, and initialisation data naming Windows so the page's resource root is
// "https://juce.backend/", which `page.route` can serve (Chromium cannot fetch "juce://").
// Install with `await installPluginHost(page, {host, platform})` before navigating.
//
// In the page: `__fakePlugin.emitted` ([{name, payload}] in order) and
// `__fakePlugin.deliver(name, payload)` (calls the page's listeners for that event).

function pluginHostScript(options) {
  const listeners = Object.create(null);
  const emitted = [];
  const init = { __juce__platform: [options.platform] };
  if (options.host) init.kirvoHost = [options.host];
  window.__JUCE__ = {
    initialisationData: init,
    backend: {
      addEventListener(name, fn) {
        (listeners[name] = listeners[name] || []).push(fn);
        return [name, listeners[name].length - 1];
      },
      removeEventListener(token) {
        if (Array.isArray(token) && listeners[token[0]]) listeners[token[0]][token[1]] = null;
      },
      emitEvent(name, payload) { emitted.push({ name, payload: structuredClone(payload) }); }
    }
  };
  window.__fakePlugin = {
    emitted,
    deliver(name, payload) { (listeners[name] || []).forEach((fn) => fn && fn(payload)); }
  };
}

/**
 * @param {object} page Playwright page
 * @param {{host?: object, platform?: string, serve?: (url: string) => (Buffer|null)}} [options]
 *   `serve` answers the body for a "https://juce.backend/..." URL, or null for 503.
 */
async function installPluginHost(page, options = {}) {
  await page.addInitScript(pluginHostScript, { host: options.host || null, platform: options.platform || 'windows' });
  const requests = [];
  await page.route('https://juce.backend/**', (route) => {
    const url = route.request().url();
    requests.push(url);
    const body = options.serve ? options.serve(url) : null;
    if (body) route.fulfill({ status: 200, body, headers: { 'content-type': 'application/octet-stream', 'access-control-allow-origin': '*' } });
    else route.fulfill({ status: 503, body: '', headers: { 'access-control-allow-origin': '*' } });
  });
  return { requests };
}

module.exports = { installPluginHost, pluginHostScript };
