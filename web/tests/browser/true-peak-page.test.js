'use strict';
// The True Peak page (ppm.html) in Chromium: columns per label, the falling hold, the over mark,
// the scale at small heights, who may send it levels, the plug-in's "ppm" event and the meter
// page's True Peak button feeding it from a playing file.
const test = require('node:test');
const assert = require('node:assert/strict');
const { openBrowser, browserMissing } = require('../helpers/browser.js');
const { installPluginHost } = require('../helpers/fake-plugin-host.js');
const { recordCanvasText } = require('../helpers/canvas-text.js');
const { sineSegments } = require('../helpers/signals.js');
const A = require('../helpers/audio-files.js');
const { FILE_FROM, WAIT_FOR } = require('../helpers/page-snippets.js');

const missing = browserMissing();
if (missing) console.log(`skipping the True Peak page tests: ${missing}`);

const VIEWPORT = { width: 560, height: 340 };
// Far beyond the page's own animation-frame clock, so that the page's loop stays behind the
// frames a test draws itself.
const T0 = 1e7;

async function peakPage(browser, options = {}) {
  const page = await browser.page('/manual.html', { viewport: options.viewport || VIEWPORT });
  if (options.install) await options.install(page);
  await page.goto(browser.url + '/ppm.html');
  await page.waitForFunction(() => !!window.KirvoPeak);
  return page;
}

/** Posts `msg` from the page to itself, waits for it to arrive and draws a frame at `now`. */
async function feed(page, msg, now) {
  return page.evaluate(async ({ msg, now }) => {
    await new Promise((resolve) => {
      window.addEventListener('message', () => setTimeout(resolve, 0), { once: true });
      window.postMessage(msg, '*');
    });
    KirvoPeak.frame(now);
    const cols = [...document.querySelectorAll('#meters .col:not(.scale)')];
    return {
      heading: document.getElementById('heading').textContent,
      numbers: cols.map((c) => c.querySelector('.num').textContent),
      labels: cols.map((c) => c.querySelector('.label').textContent),
      over: cols.map((c) => c.classList.contains('over')),
      state: KirvoPeak.state()
    };
  }, { msg, now });
}

test('the True Peak page in Chromium', { skip: missing || false, timeout: 540000 }, async (t) => {
  const browser = await openBrowser();
  t.after(() => browser.close());

  await t.test('five labels build five columns; the same labels only update the values', async () => {
    const page = await peakPage(browser);
    const names = ['L', 'R', 'C', 'Ls', 'Rs'];
    const first = await feed(page, { type: 'ppm', labels: names, levels: [-3, -6, null, -20, -40] }, T0);
    assert.equal(first.heading, 'True peak · 5 ch');
    assert.deepEqual(first.labels, names);
    assert.deepEqual(first.numbers, ['\u22123.0', '\u22126.0', '—', '\u221220.0', '\u221240.0']);
    await page.evaluate(() => { document.querySelector('#meters .col:not(.scale)').dataset.kept = '1'; });
    const second = await feed(page, { type: 'ppm', labels: names, levels: [-1.5, -2, -3, -4, 0.44] }, T0 + 50);
    assert.equal(await page.evaluate(() => document.querySelector('#meters .col:not(.scale)').dataset.kept), '1', 'columns kept');
    assert.deepEqual(second.numbers.slice(0, 2), ['\u22121.5', '\u22122.0']);
    assert.equal(second.numbers[4], '0.4', 'no plus sign');
    assert.equal(second.state.dense, false);
    const seven = await feed(page, { type: 'ppm', labels: ['1', '2', '3', '4', '5', '6', '7'], levels: [] }, T0 + 100);
    assert.equal(seven.state.dense, true, 'dense above six channels');
    assert.deepEqual(seven.numbers, Array(7).fill('—'), 'new labels start silent');
    const absent = await feed(page, { type: 'ppm', l: -10, r: null }, T0 + 150);
    assert.deepEqual([absent.labels, absent.numbers], [['L', 'R'], ['\u221210.0', '—']], 'l and r without labels and levels');
    assert.deepEqual(page.errors.filter((e) => !/status of 404/.test(e)), [], 'no errors but the missing icon');
    await page.close();
  });

  await t.test('the hold falls 20 dB/s; above -1 dBTP a column is over', async () => {
    const page = await peakPage(browser);
    await feed(page, { type: 'ppm', labels: ['L', 'R'], levels: [-1, -0.9] }, T0);
    const fell = await feed(page, { type: 'ppm', labels: ['L', 'R'], levels: [null, null] }, T0 + 1000);
    assert.deepEqual(fell.numbers, ['\u221221.0', '\u221220.9']);
    const marks = await feed(page, { type: 'ppm', labels: ['L', 'R'], levels: [-1, -0.9] }, T0 + 1040);
    assert.deepEqual(marks.over, [false, true]);
    const colours = await page.evaluate(() => [...document.querySelectorAll('#meters .col:not(.scale) .num')].map((n) => getComputedStyle(n).color));
    assert.notEqual(colours[0], colours[1], 'the over number turns fail');
    const early = await feed(page, { type: 'ppm', labels: ['L', 'R'], levels: [null, null] }, T0 + 1050);
    assert.deepEqual(early.numbers, ['\u22121.0', '\u22120.9'], 'no frame within 33 ms of the last');
    await page.close();
  });

  await t.test('the scale leaves out -3 and -9 below 260 px', async () => {
    for (const [height, shown] of [[200, false], [560, true]]) {
      const page = await peakPage(browser, { viewport: { width: 560, height }, install: recordCanvasText });
      const texts = await page.evaluate((now) => {
        const scale = document.querySelector('#meters .col.scale canvas');
        __canvasText.clear(scale);
        KirvoPeak.frame(now);
        return __canvasText.texts(scale);
      }, T0);
      for (const tick of ['0', '\u22126', '\u221260']) assert.ok(texts.includes(tick), `${tick} at ${height}`);
      assert.equal(texts.includes('\u22123'), shown, `-3 at ${height}`);
      assert.equal(texts.includes('\u22129'), shown, `-9 at ${height}`);
      await page.close();
    }
  });

  await t.test('messages from other windows or of another shape are ignored', async () => {
    const page = await browser.page('/manual.html', { viewport: VIEWPORT });
    await page.setContent('<iframe src="' + browser.url + '/ppm.html" width="500" height="300"></iframe>');
    const frame = await (await page.$('iframe')).contentFrame();
    await frame.waitForFunction(() => !!window.KirvoPeak);
    await page.evaluate(() => document.querySelector('iframe').contentWindow.postMessage({ type: 'ppm', labels: ['A', 'B', 'C'], levels: [-3, -3, -3] }, '*'));
    // Messages reach the frame in order: once its own later one is in, the parent's was handled.
    await frame.evaluate(() => new Promise((resolve) => {
      window.addEventListener('message', function probe(e) {
        if (e.data !== 'probe') return;
        window.removeEventListener('message', probe);
        setTimeout(resolve, 0);
      });
      window.postMessage('probe', '*');
    }));
    assert.deepEqual((await frame.evaluate(() => KirvoPeak.state())).labels, ['L', 'R']);

    const direct = await peakPage(browser);
    for (const bad of [
      { type: 'ppm', labels: 'L', levels: [-3] },
      { type: 'ppm', labels: [1, 2], levels: [-3, -3] },
      { type: 'ppm', labels: ['L', 'R'], levels: ['-3', -3] },
      { type: 'ppm', labels: Array(33).fill('x'), levels: [] },
      { type: 'ppm', labels: [], levels: [] },
      { type: 'meter', labels: ['L', 'R'], levels: [-3, -3] }
    ]) {
      const got = await feed(direct, bad, T0);
      assert.deepEqual([got.labels, got.state.val], [['L', 'R'], [-Infinity, -Infinity]], JSON.stringify(bad).slice(0, 60));
    }
    await page.close();
    await direct.close();
  });

  await t.test('appearance and colour mode follow storage', async () => {
    const page = await browser.page('/manual.html', { viewport: VIEWPORT });
    await page.evaluate(() => { localStorage.clear(); localStorage.setItem('kirvo-meter-theme', 'light'); });
    await page.goto(browser.url + '/ppm.html');
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'light');
    const got = await page.evaluate(() => {
      localStorage.setItem('kirvo-meter-theme', 'dark');
      window.dispatchEvent(new StorageEvent('storage', { key: 'kirvo-meter-theme' }));
      return document.documentElement.dataset.theme;
    });
    assert.equal(got, 'dark');
    await page.close();
  });

  await t.test('in the plug-in the "ppm" event is drawn', async () => {
    const page = await peakPage(browser, { install: (p) => installPluginHost(p) });
    await page.evaluate(() => __fakePlugin.deliver('ppm', { type: 'ppm', labels: ['L', 'R', 'Ch3'], levels: [-3, null, -12] }));
    await page.waitForFunction(() => KirvoPeak.state().labels.length === 3);
    await page.evaluate((now) => KirvoPeak.frame(now), T0);
    const numbers = await page.evaluate(() => [...document.querySelectorAll('#meters .num')].slice(1).map((n) => n.textContent));
    assert.deepEqual(numbers, ['\u22123.0', '—', '\u221212.0']);
    await page.close();
  });

  await t.test('the True Peak button opens "kirvo-peak" and its bars follow a playing 6-channel file', async () => {
    const page = await browser.page('/manual.html', { viewport: { width: 1280, height: 800 } });
    await page.evaluate(() => localStorage.clear());
    await page.goto(browser.url + '/?present');
    await page.waitForFunction(() => !!(window.KM && window.KM.ui));
    const [popup] = await Promise.all([page.waitForEvent('popup'), page.click('#btn-peak')]);
    await popup.waitForFunction(() => !!window.KirvoPeak);
    assert.match(popup.url(), /\/ppm\.html$/);
    assert.equal(await popup.evaluate(() => window.name), 'kirvo-peak');
    const rate = 48000;
    const steps = [-6, -12, -18, -24, -30, -36].map((dbfs) => sineSegments(rate, [{ seconds: 4, dbfs }], 1)[0]);
    const six = A.wavFile({ channels: 6, rate, bits: 16, planar: steps }).toString('base64');
    await page.evaluate(async ({ six, fileFrom }) => {
      const file = eval(fileFrom);
      await KM.audio.loadFile(file(six, 'six.wav'));
    }, { six, fileFrom: FILE_FROM });
    const ok = await popup.evaluate(async (waitFor) => {
      const wait = eval(waitFor);
      return wait(() => {
        const s = KirvoPeak.state();
        return s.labels.length === 6 && s.hold.every((h, i) => Math.abs(h - [-6, -12, -18, -24, -30, -36][i]) < 1);
      });
    }, WAIT_FOR);
    const state = await popup.evaluate(() => KirvoPeak.state());
    assert.equal(ok, true, JSON.stringify(state));
    await popup.close();
    await page.close();
  });
});
