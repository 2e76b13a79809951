'use strict';
// The external overlay branch on the page with the fake plug-in host: the wiring enters it only
// for the initialisation item, status words give their texts, and one scene change sends one
// "edit" through the host's events.
const test = require('node:test');
const assert = require('node:assert/strict');
const { openBrowser, browserMissing } = require('../helpers/browser.js');
const { externalOverlayPage } = require('../helpers/overlay-pages.js');

const missing = browserMissing();
if (missing) console.log(`skipping the external overlay page test: ${missing}`);

test('the external overlay branch with the fake plug-in host', { skip: missing || false, timeout: 180000 }, async (t) => {
  const browser = await openBrowser();
  t.after(() => browser.close());
  const page = await externalOverlayPage(browser, ['overlay-wiring.js']);
  await page.waitForFunction(() => KM.overlay && KM.overlay.controller);

  const got = await page.evaluate(async () => {
    const ext = KM.overlay.external;
    const texts = [ext.getState().text];
    __fakePlugin.deliver('externalOverlayStatus', 'connected');
    texts.push(ext.getState().text);
    __fakePlugin.deliver('externalOverlayHostStatus', { mode: 'locked', accessibility: true });
    texts.push(ext.getState().text);
    __fakePlugin.deliver('externalOverlayStatus', 'unavailable');
    texts.push(ext.getState().text);
    const before = __fakePlugin.emitted.length;
    KM.overlay.controller.patchLayer('timecode', { enabled: true });
    await Promise.resolve();
    await new Promise((r) => setTimeout(r, 0));
    const sent = __fakePlugin.emitted.slice(before).filter((e) => e.name === 'externalOverlay');
    return { texts, sent, flag: document.documentElement.dataset.externalOverlayPlugin };
  });
  assert.deepEqual(got.texts, ['Waiting for the overlay helper.', 'Overlay connected.', 'Overlay frame is locked.', 'A compatible KIRVO Meter app is required.']);
  assert.equal(got.flag, '1');
  assert.equal(got.sent.length, 1);
  assert.equal(got.sent[0].payload.command, 'edit');
  assert.equal(got.sent[0].payload.document.timecode.enabled, true);
  assert.deepEqual(page.errors, []);
});
