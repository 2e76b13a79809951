'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { openBrowser, browserMissing } = require('../helpers/browser.js');

const missing = browserMissing();
if (missing) console.log(`skipping the page tests: ${missing}`);

const MODULES = ['core/programme-bridge.js', 'core/programme-timecode.js', 'core/programme-session-axis.js'];

test('the programme client reads a 130-segment index in three pages over a plug-in backend', { skip: missing || false, timeout: 360000 }, async (t) => {
  const browser = await openBrowser();
  t.after(() => browser.close());

  const page = await browser.page('/__harness__.html?scripts=' + MODULES.join(','));
  const result = await page.evaluate(async () => {
    // A fake plug-in web view: events to the editor go through emitEvent, replies come back as
    // "programmeReply" events, asynchronously.
    const listeners = {};
    const requests = [];
    const segments = Array.from({ length: 130 }, (_, i) => ({
      sourceId: 'kirvo:plugin:1', generation: String(i + 1), revision: '2', selectionRevision: '1',
      captureWholeSeconds: '60', captureFirst: String(i * 2880000), captureLast: String((i + 1) * 2880000)
    }));
    window.__JUCE__ = {
      backend: {
        addEventListener(name, fn) { (listeners[name] = listeners[name] || []).push(fn); return [name, listeners[name].length]; },
        removeEventListener() {},
        emitEvent(name, payload) {
          requests.push({ name, kind: payload.kind, requestId: payload.requestId, offset: payload.offset, limit: payload.limit });
          setTimeout(() => {
            const reply = {
              kind: payload.kind, requestId: payload.requestId, status: 'ok', total: segments.length,
              sourceId: 'kirvo:plugin:1', archiveEpoch: '3', liveGeneration: '131',
              segments: segments.slice(payload.offset, payload.offset + payload.limit)
            };
            for (const fn of listeners.programmeReply || []) fn(reply);
          }, 1);
        }
      }
    };
    const client = KirvoProgrammeBridge.create(window.__JUCE__.backend);
    const index = await client.allIndex();
    // The three scripts need no document: their own source texts run in a Worker.
    const text = [KirvoProgrammeBridgeSource, KirvoProgrammeTimecodeSource, KirvoProgrammeSessionAxisSource].join('\n') +
      '\nself.onmessage = function () { self.postMessage([KirvoProgrammeTimecode.parseEntry("00:10:00;00", 30, true, true).frameNumber,' +
      ' KirvoProgrammeBridge.isUint64("18446744073709551615"), typeof KirvoProgrammeSessionAxis.projectShort]); };';
    const worker = new Worker(URL.createObjectURL(new Blob([text], { type: 'text/javascript' })));
    const inWorker = await new Promise((resolve, reject) => {
      worker.onmessage = (e) => resolve(e.data);
      worker.onerror = (e) => reject(new Error(e.message));
      worker.postMessage(0);
    });
    worker.terminate();
    return {
      inWorker,
      requests, count: index.segments.length, last: index.segments[129].generation, frozen: Object.isFrozen(index),
      pending: client.pendingCount, globals: [typeof KirvoProgrammeTimecode, typeof KirvoProgrammeSessionAxis],
      hasDocument: typeof document !== 'undefined'
    };
  });

  assert.deepEqual(result.requests, [
    { name: 'programme', kind: 'index', requestId: '1', offset: 0, limit: 64 },
    { name: 'programme', kind: 'index', requestId: '2', offset: 64, limit: 64 },
    { name: 'programme', kind: 'index', requestId: '3', offset: 128, limit: 64 }
  ]);
  assert.deepEqual([result.count, result.last, result.frozen, result.pending], [130, '130', true, 0]);
  assert.deepEqual(result.globals, ['object', 'object']);
  assert.deepEqual(result.inWorker, [17982, true, 'function']);
  assert.deepEqual(page.errors, []);
});
