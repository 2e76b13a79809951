'use strict';
// The peak meter and downmix cards on the full page in Chromium: a stored Board, generated WAVs
// through the browser audio path, the canvas text recorder and pixel probes.
const test = require('node:test');
const assert = require('node:assert/strict');
const { openBrowser, browserMissing } = require('../helpers/browser.js');
const { recordCanvasText } = require('../helpers/canvas-text.js');
const A = require('../helpers/audio-files.js');

const missing = browserMissing();
if (missing) console.log(`skipping the peak meter card page tests: ${missing}`);

const RATE = 48000;
const VIEWPORT = { width: 1400, height: 900 };
const MINUS = '\u2212';

function card(id, kind, rect, extra = {}) {
  return { id, kind, base: false, enabled: true, sourceId: 'own', settings: {}, layouts: { landscape: rect, portrait: null }, z: 1, ...extra };
}

function boardDoc(cards) {
  return { schema: 'kirvo-meter-board', version: 1, role: 'analyzer', cards, shared: {}, activePreset: 'Default', orientations: { landscape: { width: 1, height: 1 }, portrait: null }, currentOrientation: 'landscape' };
}

/** A WAV of `seconds` with a 997 Hz sine of amplitude `amp` on channel 0 and `other(i)` on channel 1. */
function wav(amp, other, seconds = 4) {
  const n = seconds * RATE;
  const a = Float32Array.from({ length: n }, (_, i) => amp * Math.sin((2 * Math.PI * 997 * i) / RATE));
  const b = Float32Array.from({ length: n }, (_, i) => other(a[i], i));
  return A.wavFile({ channels: 2, rate: RATE, bits: 24, planar: [a, b] }).toString('base64');
}

const ZONES = { customColours: 'On zones', zoneFeather: 0, zoneFrom2: -30, zoneFrom3: -20, zoneFrom4: -9, zoneFrom5: -3, orientation: 'Vertical', peakHold: 'Off', showRms: false, gridlines: 'Off' };

test('the peak meter and downmix cards in Chromium', { skip: missing || false, timeout: 540000 }, async (t) => {
  const browser = await openBrowser();
  t.after(() => browser.close());
  const stored = JSON.stringify(boardDoc([
    card('m1', 'meterView', { x: 0.01, y: 0.01, width: 0.3, height: 0.48 }, { base: true, settings: ZONES }),
    card('m2', 'meterView', { x: 0.33, y: 0.01, width: 0.3, height: 0.48 }, { settings: { kSystem: 'K-14', reference: -14, rmsWindow: '160 ms', rmsAes17: '+3 dB', orientation: 'Vertical' } }),
    card('m3', 'meterView', { x: 0.66, y: 0.01, width: 0.3, height: 0.48 }),
    card('m4', 'meterView', { x: 0.01, y: 0.51, width: 0.3, height: 0.48 }),
    card('d1', 'downmix', { x: 0.33, y: 0.51, width: 0.3, height: 0.48 }, { base: true, settings: { includeLFE: false, followMainMeterSettings: true, meterSettings: null } })
  ]));
  const page = await browser.page('/__harness__.html', { viewport: VIEWPORT });
  await recordCanvasText(page);
  await page.addInitScript((doc) => localStorage.setItem('kirvo-meter-board-v1', doc), stored);
  await page.goto(browser.url + '/');
  await page.waitForFunction(() => !!(window.KM && window.KM.ui));
  await page.evaluate(() => KM.ui.setWorkspace('board', false));

  const play = (b64) => page.evaluate(async (data) => {
    const file = new File([Uint8Array.from(atob(data), (ch) => ch.charCodeAt(0))], 'tone.wav');
    await KM.audio.loadFile(file);
  }, b64);

  /** The texts of a card's canvas written during the next frames, and its recorded entries. */
  const texts = (id) => page.evaluate(async (cardId) => {
    const canvas = document.querySelector(`.board-card[data-id="${cardId}"] .board-canvas-plot`);
    __canvasText.clear(canvas);
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    return __canvasText.entries(canvas);
  }, id);

  const until = async (id, test, what) => {
    const end = Date.now() + 60000;
    let last = [];
    while (Date.now() < end) {
      last = await texts(id);
      if (test(last.map((e) => e.text))) return last;
      await new Promise((r) => setTimeout(r, 50));
    }
    assert.fail(`${what}: ${last.map((e) => e.text).join(' | ')}`);
  };

  await t.test('a −6 dBFS sine lights the bar to its fraction in its zone colour; a fourth card is refused', async () => {
    await play(wav(0.5, (x) => x));
    await until('m1', (x) => x.includes(MINUS + '60.0') && x.includes('L'), 'the first card draws bars');
    await until('m4', (x) => x.includes('Unavailable: M01 resource limit (3 retained cards)'), 'the fourth card is refused');
    const probe = await page.evaluate(() => {
      const canvas = document.querySelector('.board-card[data-id="m1"] .board-canvas-plot');
      const dpr = window.devicePixelRatio || 1;
      const c = canvas.getContext('2d');
      const at = (x, y) => Array.from(c.getImageData(Math.round(x * dpr), Math.round(y * dpr), 1, 1).data).slice(0, 3);
      const entries = __canvasText.entries(canvas);
      const zero = entries.find((e) => e.text === '0.0');
      const floor = entries.find((e) => e.text === '\u221260.0');
      const label = entries.find((e) => e.text === 'L');
      const y6 = floor.y + ((zero.y - floor.y) * (60 - 6.02)) / 60;
      return { below: at(label.x, y6 + 4), above: at(label.x, y6 - 4) };
    });
    assert.deepEqual(probe.below, [0xff, 0x8c, 0x42], 'just below −6 dBFS: the fourth zone colour (Orange)');
    assert.notDeepEqual(probe.above, [0xff, 0x8c, 0x42], 'above −6 dBFS: no bar');
  });

  await t.test('K-14 puts the axis 0 at −14 dBFS', async () => {
    const entries = await until('m2', (x) => x.includes('dB (K-14)'), 'the K-14 card draws');
    const zero = entries.find((e) => e.text === '0.0');
    const top = entries.find((e) => e.text === '+14.0');
    const bottom = entries.find((e) => e.text === MINUS + '46.0');
    assert.ok(zero && top && bottom, entries.map((e) => e.text).join('|'));
    assert.ok(Math.abs((zero.y - top.y) / (bottom.y - top.y) - 14 / 60) < 0.01, 'the 0 tick sits 14 dB below full scale');
  });

  await t.test('a card hidden and shown reads "Waiting for signal" until the next packet', async () => {
    const waiting = await page.evaluate(async () => {
      KM.ui.setWorkspace('levels', false);
      KM.ui.setWorkspace('board', false);
      const canvas = document.querySelector('.board-card[data-id="m1"] .board-canvas-plot');
      __canvasText.clear(canvas);
      KM.ws.board.draw(performance.now());
      return __canvasText.texts(canvas);
    });
    assert.ok(waiting.includes('Waiting for signal'), waiting.join('|'));
  });

  await t.test('downmix: an inverted pair writes CORR in the fail colour', async () => {
    await play(wav(0.5, (x) => -x));
    const entries = await until('d1', (x) => x.some((s) => s.startsWith('CORR ' + MINUS)), 'the downmix card reads a negative correlation');
    const corr = entries.find((e) => e.text.startsWith('CORR '));
    const fail = await page.evaluate(() => KM.theme.T.fail);
    assert.equal(corr.fillStyle.toLowerCase(), fail.toLowerCase());
    assert.deepEqual(page.errors, []);
  });
});
