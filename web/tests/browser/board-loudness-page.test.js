'use strict';
// The Board's loudness card readouts in Chromium: a generated −20 dBFS sine through the browser
// engine (plain RMS in the footer), then injected states for empty boxes and box colours.
const test = require('node:test');
const assert = require('node:assert/strict');
const { openBrowser, browserMissing } = require('../helpers/browser.js');
const A = require('../helpers/audio-files.js');

const missing = browserMissing();
if (missing) console.log(`skipping the loudness card page tests: ${missing}`);

const RATE = 48000;
const THEME = { glass: '#000000', ink: '#ffffff', muted: '#808080', line: '#0000ff', accent: '#00ff00', pass: '#00ff00', warn: '#ffff00', fail: '#ff0000' };

function wav() {
  const amp = Math.pow(10, -20 / 20);
  const tone = Float32Array.from({ length: 4 * RATE }, (_, i) => amp * Math.sin((2 * Math.PI * 1000 * i) / RATE));
  return A.wavFile({ channels: 2, rate: RATE, bits: 16, planar: [tone, tone] }).toString('base64');
}

/** In the page: paints the card's readouts into a card element; answers texts, states and colours. */
function readouts(page, settings, live) {
  return page.evaluate(({ settings, live }) => {
    let section = document.getElementById('lcard');
    if (!section) {
      section = document.createElement('section');
      section.id = 'lcard';
      section.className = 'board-card';
      section.style.cssText = 'position:static;width:420px';
      section.innerHTML = '<span class="chip board-qc" hidden></span><div class="board-readouts"></div>';
      document.body.appendChild(section);
    }
    const root = section.querySelector('.board-readouts');
    const real = KM.live;
    if (live) KM.live = live;
    const card = { id: 'l', kind: 'loudness', base: true, enabled: true, sourceId: 'own', settings };
    KM.boardViews.get('loudness').paintReadouts(card, root, {});
    KM.live = real;
    const read = (sel) => Array.from(root.querySelectorAll(sel)).map((e) => ({
      text: e.textContent, state: e.getAttribute('data-state'), colour: getComputedStyle(e).color, title: e.closest('[title]') ? e.closest('[title]').title : ''
    }));
    return { boxes: read('.card-reading-value'), units: read('[data-unit-readout]').map((u) => u.text), footer: read('.card-loudness-item'), labels: read('.card-loudness-label') };
  }, { settings, live });
}

function injected(res, units) {
  return { engine: 'audioworklet', sr: 48000, labels: ['L', 'R'], measureChannels: 2, source: { kind: 'file', name: 'inj.wav' }, target: { lufs: -23, tol: 1 }, view: { units }, chan: [], res: { lra: 5, lraSettled: true, seconds: 100, ...res } };
}

test('the loudness card readouts in Chromium', { skip: missing || false, timeout: 360000 }, async (t) => {
  const browser = await openBrowser();
  t.after(() => browser.close());
  const page = await browser.page('/__harness__.html');
  await page.goto(browser.url + '/tests/fixtures/engine.html');
  await page.addStyleTag({ url: browser.url + '/styles.css' });
  // The fixture keeps "meters" free for the workspace tests: the card scripts load here.
  for (const name of ['board-meters', 'board-loudness-reading', 'board-loudness-scale', 'board-loudness', 'board-loudness-bars']) {
    await page.addScriptTag({ url: `${browser.url}/ui/${name}.js` });
  }
  await page.evaluate((theme) => { KM.theme = { T: theme }; }, THEME);

  await t.test('a −20 dBFS sine in the browser engine shows RMS at about −23.0 dB', async () => {
    const ok = await page.evaluate(async (b64) => {
      const file = new File([Uint8Array.from(atob(b64), (c) => c.charCodeAt(0))], 'sine.wav');
      await KM.audio.loadFile(file);
      const end = performance.now() + 60000;
      const near = () => { const p = KM.audio.browserPlainRms(); return !!p && p.valid && Math.abs(p.db + 23) < 0.2; };
      while (!(KM.live.engine !== 'none' && near())) {
        if (performance.now() > end) return false;
        await new Promise((r) => setTimeout(r, 20));
      }
      return true;
    }, wav());
    assert.ok(ok, 'the file was metered');
    const got = await readouts(page, {});
    const rms = got.footer.find((f) => f.text.startsWith('RMS'));
    assert.match(rms.text, /^RMS\u2212(22\.[89]|23\.[012])dBFS$/, rms.text);
    assert.equal(rms.title, 'Current RMS across all measurement channels');
    assert.deepEqual(page.errors, []);
  });

  await t.test('six empty boxes leave only the footer; relative units sign the values and keep LRA in LU', async () => {
    const off = { box1: 'off', box2: 'off', box3: 'off', box4: 'off', box5: 'off', box6: 'off' };
    const empty = await readouts(page, off, injected({ i: -20, m: -25, s: -22, tp: -1 }, 'abs'));
    assert.equal(empty.boxes.length, 0);
    assert.deepEqual(empty.labels.map((l) => l.text), ['TP MAX', 'RMS'], 'the browser engine gives its plain RMS');
    const rel = await readouts(page, { box5: 'mMax' }, injected({ i: -20, m: -25, s: -22, mMax: -19, tp: -1 }, 'rel'));
    assert.deepEqual(rel.boxes.map((b) => b.text), ['\u22122.0', '+1.0', '+3.0', '5.0', '+4.0']);
    assert.deepEqual(rel.units, ['LU', 'LU', 'LU', 'LU']);
  });

  await t.test('1.5 and 3.5 LU off target read warn and fail; Teal recolours both but not idle', async () => {
    const warn = await readouts(page, {}, injected({ i: -24.5 }, 'abs'));
    const fail = await readouts(page, {}, injected({ i: -26.5 }, 'abs'));
    assert.deepEqual([warn.boxes[2].state, fail.boxes[2].state], ['warn', 'fail']);
    assert.notEqual(warn.boxes[2].colour, fail.boxes[2].colour);
    const teal = 'rgb(45, 212, 191)';
    const tw = await readouts(page, { boxColour: 'Teal' }, injected({ i: -24.5 }, 'abs'));
    const tf = await readouts(page, { boxColour: 'Teal' }, injected({ i: -26.5 }, 'abs'));
    assert.deepEqual([tw.boxes[2].colour, tf.boxes[2].colour], [teal, teal]);
    assert.equal(tw.boxes[0].state, 'idle', 'M has no value');
    assert.notEqual(tw.boxes[0].colour, teal);
  });
});
