'use strict';
// Function texts that page tests `eval` inside Chromium (page.evaluate cannot take functions as
// arguments), the bound of every wait in the page tests and the waits themselves.

/**
 * How long a wait on an event may take before a test calls it a hang: far beyond the slowest
 * honest run on a machine starved by other work, so only a fault reaches it.
 */
const HANG_MS = 60000;

/** In the page: a File from base64 bytes. */
const FILE_FROM = `(b64, name) => new File([Uint8Array.from(atob(b64), (c) => c.charCodeAt(0))], name)`;

/** In the page: waits until `fn()` is truthy (polling every 20 ms, at most `ms`). */
const WAIT_FOR = `async (fn, ms = ${HANG_MS}) => {
  const end = performance.now() + ms;
  while (!fn()) {
    if (performance.now() > end) return false;
    await new Promise((r) => setTimeout(r, 20));
  }
  return true;
}`;

/**
 * Waits until `fn(arg)` is truthy in the page (or frame); false after `ms`, so the assertions that
 * follow still say what is missing.
 */
async function until(page, fn, arg, ms = HANG_MS) {
  try {
    await page.waitForFunction(fn, arg, { timeout: ms, polling: 20 });
    return true;
  } catch (err) {
    if (err && err.name === 'TimeoutError') return false;
    throw err;
  }
}

/**
 * Pauses an installed page clock just ahead of the page's time, so from here it moves only with
 * the test's steps. The page's time flows until the pause lands, however long that takes on a busy
 * machine: a pause that arrives too late is asked again a little further ahead.
 */
async function holdClock(page) {
  for (let ahead = 50; ; ahead *= 2) {
    try {
      await page.clock.pauseAt(await page.evaluate((ms) => Date.now() + ms, ahead));
      return;
    } catch (err) {
      if (!/past/.test(String(err && err.message)) || ahead > HANG_MS) throw err;
    }
  }
}

module.exports = { FILE_FROM, WAIT_FOR, HANG_MS, until, holdClock };
