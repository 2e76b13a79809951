'use strict';
// Function texts that page tests `eval` inside Chromium (page.evaluate cannot take functions as
// arguments).

/** In the page: a File from base64 bytes. */
const FILE_FROM = `(b64, name) => new File([Uint8Array.from(atob(b64), (c) => c.charCodeAt(0))], name)`;

/** In the page: waits until `fn()` is truthy (polling every 20 ms, at most `ms`). */
const WAIT_FOR = `async (fn, ms = 10000) => {
  const end = performance.now() + ms;
  while (!fn()) {
    if (performance.now() > end) return false;
    await new Promise((r) => setTimeout(r, 20));
  }
  return true;
}`;

module.exports = { FILE_FROM, WAIT_FOR };
