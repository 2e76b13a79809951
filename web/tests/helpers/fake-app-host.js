'use strict';
// A fake application host for page tests in Chromium: the page identity object, a recording
// "kirvo" script-message handler, a dispatch helper for application events, and a `fetch` wrapper
// that serves "kirvo-feed://" and "kirvo-connect://" from fixtures (Chromium cannot fetch custom
// schemes). Install with `await installAppHost(page)` before navigating to the page under test.
//
// In the page: `__fakeApp.posted` (structured clones of every posted message, so NaN stays NaN),
// `__fakeApp.fetched` ([{url, at}]), `__fakeApp.serve(url, bytes | null, {status, delayMs})`
// (bytes a Uint8Array or an array of numbers; an unserved URL answers 503 with no body) and
// `__fakeApp.dispatch(event, payload)`. `__fakeApp.natives(cmd)` lists the posted "native"
// messages of one command; `__fakeApp.onPost`, when set to a function, sees every posted message
// (a test's stand-in for the application's answers). `__fakeApp.reading` counts the response
// bodies being read.

const { HANG_MS } = require('./page-snippets.js');

function appHostScript() {
  const posted = [];
  const fetched = [];
  const fixtures = Object.create(null);
  window.__kirvoNative = { version: 1, appVersion: 'test', appBuild: 'test' };
  window.webkit = { messageHandlers: { kirvo: { postMessage(m) {
    const copy = structuredClone(m);
    posted.push(copy);
    if (typeof window.__fakeApp.onPost === 'function') window.__fakeApp.onPost(copy);
  } } } };
  // Body reads are real tasks even on a paused page clock: counted, so a test can let them land
  // before it moves the clock on.
  let reading = 0;
  const tracked = (res) => {
    for (const m of ['arrayBuffer', 'json', 'text', 'blob']) {
      const read = res[m].bind(res);
      res[m] = () => {
        reading += 1;
        const p = read();
        const done = () => { reading -= 1; };
        p.then(done, done);
        return p;
      };
    }
    return res;
  };
  const realFetch = window.fetch.bind(window);
  window.fetch = function fakeFetch(input, init) {
    const url = typeof input === 'string' ? input : input && input.url;
    if (!/^kirvo-(feed|connect):\/\//.test(String(url))) return realFetch(input, init);
    fetched.push({ url, at: performance.now() });
    const f = fixtures[url];
    const respond = () => tracked(f && f.bytes
      ? new Response(f.bytes.slice(), { status: f.status })
      : new Response(null, { status: f ? f.status : 503 }));
    if (!f || !f.delayMs) return Promise.resolve(respond());
    return new Promise((resolve) => setTimeout(() => resolve(respond()), f.delayMs));
  };
  window.__fakeApp = {
    posted,
    fetched,
    serve(url, bytes, options = {}) {
      fixtures[url] = { bytes: bytes ? Uint8Array.from(bytes) : null, status: options.status || 200, delayMs: options.delayMs || 0 };
    },
    onPost: null,
    get reading() { return reading; },
    natives(cmd) { return posted.filter((m) => m.type === 'native' && m.cmd === cmd); },
    dispatch(event, payload) { return window.__kirvoNativeDispatch(event, payload); }
  };
}

/** Installs the fake application host on a Playwright page for its next navigations. */
async function installAppHost(page) {
  await page.addInitScript(appHostScript);
}

/**
 * Advances a paused page clock by `ms` in steps of `stepMs`, letting the body reads in flight land
 * (in real time, however long a busy machine takes) before each step.
 */
async function stepClock(page, ms, stepMs) {
  for (let done = 0; done < ms; done += stepMs) {
    for (const end = Date.now() + HANG_MS; Date.now() < end && await page.evaluate(() => window.__fakeApp.reading > 0);) {
      await new Promise((r) => setTimeout(r, 2));
    }
    await page.clock.runFor(stepMs);
  }
}

module.exports = { installAppHost, appHostScript, stepClock };
