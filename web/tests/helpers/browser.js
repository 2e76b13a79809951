'use strict';
// Debian's Chromium driven by playwright-core (never a downloaded browser), headless, with its own
// throw-away profile, plus the static server for web/.
const fs = require('node:fs');
const { startStaticServer } = require('./static-server.js');

const CHROMIUM = process.env.KIRVO_CHROMIUM || '/usr/bin/chromium';
const CHROMIUM_ARGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
  '--autoplay-policy=no-user-gesture-required'
];

/** @returns {string|null} why the browser tests cannot run here, or null */
function browserMissing() {
  if (!fs.existsSync(CHROMIUM)) return `no Chromium at ${CHROMIUM} (install Debian's "chromium")`;
  try {
    require.resolve('playwright-core');
  } catch (err) {
    return 'playwright-core is not installed (run npm ci)';
  }
  return null;
}

/**
 * Starts the server and a browser; `page(path)` opens a fresh page at a server path and records
 * its console errors and uncaught exceptions in `page.errors`.
 */
async function openBrowser() {
  const { chromium } = require('playwright-core');
  const server = await startStaticServer();
  let browser;
  try {
    browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: CHROMIUM_ARGS, timeout: 60000 });
  } catch (err) {
    await server.close();
    throw err;
  }
  return {
    url: server.url,
    async page(pathname) {
      const page = await browser.newPage();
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

module.exports = { openBrowser, browserMissing };
