'use strict';
// Debian's Chromium driven by playwright-core (never a downloaded browser), headless, with its own
// throw-away profile, plus the static server for web/. The headless shell build renders the same
// engine without the desktop browser around it: about a third less time for the suite. The stored
// screenshots are its pictures (text is rasterised a little differently by the full browser).
const fs = require('node:fs');
const { startStaticServer } = require('./static-server.js');
const { HANG_MS } = require('./page-snippets.js');

const CHROMIUM = process.env.KIRVO_CHROMIUM || '/usr/bin/chromium-headless-shell';
const CHROMIUM_ARGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
  '--autoplay-policy=no-user-gesture-required'
];

/** @returns {string|null} why the browser tests cannot run here, or null */
function browserMissing() {
  if (!fs.existsSync(CHROMIUM)) return `no Chromium at ${CHROMIUM} (install Debian's "chromium-headless-shell")`;
  try {
    require.resolve('playwright-core');
  } catch (err) {
    return 'playwright-core is not installed (run npm ci)';
  }
  return null;
}

/**
 * Starts the server and a browser; `page(path, options)` opens a fresh page at a server path
 * (options are Playwright's context options: viewport, colorScheme, reducedMotion, …, plus `tour`:
 * true lets the tutorial start by itself, which every other page test keeps off) and records
 * its console errors and uncaught exceptions in `page.errors`.
 * @param {{args?: string[]}} [options] extra Chromium flags for this browser (e.g. a fake capture
 *   device playing a WAV: fakeCaptureArgs(path))
 */
async function openBrowser(options = {}) {
  const { chromium } = require('playwright-core');
  const server = await startStaticServer();
  let browser;
  try {
    browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: CHROMIUM_ARGS.concat(options.args || []), timeout: 60000 });
  } catch (err) {
    await server.close();
    throw err;
  }
  return {
    url: server.url,
    async page(pathname, contextOptions = {}) {
      const { tour, ...options } = contextOptions;
      const page = await browser.newPage(options);
      // Waits, clicks and navigations end on their event; the bound is only for a hang.
      page.context().setDefaultTimeout(HANG_MS);
      // The tutorial starts by itself 1.4 s after load and covers the page; only its own tests
      // ask for it ({tour: true}).
      if (!tour) await page.addInitScript(() => { window.__kirvoNoTour = true; });
      page.errors = [];
      page.on('pageerror', (err) => page.errors.push(String(err)));
      page.on('console', (msg) => { if (msg.type() === 'error') page.errors.push(msg.text()); });
      await page.goto(server.url + pathname);
      return page;
    },
    async close() {
      await browser.close();
      await server.close();
    }
  };
}

/** Chromium flags that make the fake capture device play `wavPath` as the live input. */
function fakeCaptureArgs(wavPath) {
  return [
    '--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream',
    '--use-file-for-fake-audio-capture=' + wavPath
  ];
}

module.exports = { openBrowser, browserMissing, fakeCaptureArgs };
