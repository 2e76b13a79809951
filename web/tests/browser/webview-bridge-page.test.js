'use strict';
// The plug-in helper's window.__JUCE__ (plugin/webview/link/juce-bridge.js) in Chromium: the same
// cases the fake plug-in host serves the page tests, through the "__JUCE__" message channel.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { openBrowser, browserMissing } = require('../helpers/browser.js');

const missing = browserMissing();
if (missing) console.log(`skipping the web view bridge tests: ${missing}`);

const BRIDGE = fs.readFileSync(path.join(__dirname, '../../../plugin/webview/link/juce-bridge.js'), 'utf8');

/** The document-start scripts as the helper installs them: the channel, then the bridge. */
function initScript(entries) {
  const channel = 'window.__posted = []; window.webkit = { messageHandlers: { __JUCE__: { postMessage(b) { ' +
    'window.__posted.push(JSON.parse(JSON.stringify(b))); } } } };';
  return channel + BRIDGE + '(' + JSON.stringify(JSON.stringify(entries)) + ');';
}

test('the helper page bridge in Chromium', { skip: missing || false, timeout: 120000 }, async (t) => {
  const browser = await openBrowser();
  t.after(() => browser.close());
  const page = await browser.page('/__harness__.html');
  await page.addInitScript({
    content: initScript([['kirvoStorage', '"{\\"a\\":1}"'], ['kirvoHost', '{"channels":2}'], ['broken', '{']])
  });
  await page.goto(browser.url + '/__harness__.html');

  await t.test('initialisation data: one-element arrays, the platform, a broken value left out', async () => {
    const init = await page.evaluate(() => JSON.parse(JSON.stringify(window.__JUCE__.initialisationData)));
    assert.deepEqual(init, { __juce__platform: ['linux'], kirvoStorage: ['{"a":1}'], kirvoHost: [{ channels: 2 }] });
  });

  await t.test('listeners: tokens, removal, delivery of escaped payloads in order', async () => {
    const seen = await page.evaluate(() => {
      const b = window.__JUCE__.backend;
      const got = [];
      const first = b.addEventListener('snapshot', (p) => got.push(['first', p]));
      const second = b.addEventListener('snapshot', (p) => got.push(['second', p]));
      b.addEventListener('snapshot', () => { throw new Error('a listener that throws'); });
      b.deliverFromNative('snapshot', JSON.stringify({ s: 'q"b\\\u2028\u0007' }));
      b.removeEventListener(first);
      b.deliverFromNative('snapshot', '{"n":2}');
      b.deliverFromNative('nobody', '{}');
      return { first, second, got };
    });
    assert.deepEqual(seen.first, ['snapshot', 0]);
    assert.deepEqual(seen.second, ['snapshot', 1]);
    assert.deepEqual(seen.got, [['first', { s: 'q"b\\\u2028\u0007' }], ['second', { s: 'q"b\\\u2028\u0007' }],
      ['second', { n: 2 }]]);
  });

  await t.test('emitEvent posts {eventId, payload}; native calls go as "__juce__invoke"', async () => {
    const posted = await page.evaluate(() => {
      window.__posted.length = 0;
      const b = window.__JUCE__.backend;
      b.emitEvent('storage', '{"k":"v"}');
      b.emitEvent('ready');
      b.emitEvent('__juce__invoke', { name: 'readLayoutBank', params: [], resultId: -1 });
      return window.__posted;
    });
    assert.deepEqual(posted, [
      { eventId: 'storage', payload: '{"k":"v"}' },
      { eventId: 'ready', payload: null },
      { eventId: '__juce__invoke', payload: { name: 'readLayoutBank', params: [], resultId: -1 } }
    ]);
  });

  await t.test('the bridge cannot be replaced by the page', async () => {
    const same = await page.evaluate(() => {
      const before = window.__JUCE__;
      try { window.__JUCE__ = {}; } catch (e) { /* strict pages throw */ }
      return window.__JUCE__ === before && Object.isFrozen(before.backend);
    });
    assert.equal(same, true);
  });
});
