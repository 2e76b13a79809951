'use strict';
// The Measure workspace on the full page in Chromium with a running 48 kHz AudioContext: the
// transfer-function self-test through the virtual device, analyser rebuilds that keep the
// compensated delay, generator errors, the sound-level readouts and the calibration.
const test = require('node:test');
const assert = require('node:assert/strict');
const { openBrowser, browserMissing } = require('../helpers/browser.js');
const { sineSegments } = require('../helpers/signals.js');
const A = require('../helpers/audio-files.js');
const { FILE_FROM, WAIT_FOR } = require('../helpers/page-snippets.js');

const missing = browserMissing();
if (missing) console.log(`skipping the Measure workspace tests: ${missing}`);

async function measurePage(browser, init) {
  const page = await browser.page('/manual.html', { viewport: { width: 1280, height: 800 } });
  // Every context runs at 48 kHz, whatever the output device's rate: the virtual device is 120 samples.
  await page.addInitScript(() => {
    const Base = window.AudioContext;
    window.AudioContext = class extends Base {
      constructor(options) { super(Object.assign({}, options, { sampleRate: 48000 })); }
    };
  });
  if (init) await page.addInitScript(init);
  await page.evaluate(() => {
    localStorage.clear();
    localStorage.setItem('kirvo-meter-ui-v2', JSON.stringify({ ws: 'measure' }));
  });
  await page.goto(browser.url + '/');
  await page.waitForFunction(() => !!(window.KM && window.KM.ui && window.KM.ws && window.KM.ws.measure));
  await page.evaluate(() => {
    window.__posted = [];
    window.__logs = [];
    KM.audio.post = (msg) => { window.__posted.push(msg); return true; };
    const log = KM.audio.log;
    KM.audio.log = (level, text) => { window.__logs.push(level + ' ' + text); return log(level, text); };
  });
  return page;
}

const text = (id) => `document.getElementById('${id}').textContent`;

test('the Measure workspace in Chromium', { skip: missing || false, timeout: 720000 }, async (t) => {
  const browser = await openBrowser();
  t.after(() => browser.close());
  const page = await measurePage(browser);

  await t.test('the self-test finds the virtual device: 120 samples and +6 dB at 1 kHz', async () => {
    const got = await page.evaluate(async ({ waitFor }) => {
      const wait = eval(waitFor);
      const report = await kirvoMeasureSelfTest(3);
      const after = { running: KM.ws.measure.state.running, genOn: KM.ws.measure.state.genOn };
      // Run again from the controls: the texts follow.
      document.getElementById('btn-tf-run').click();
      await wait(() => KM.ws.measure.state.result !== null);
      // The controls show the new run on a later frame.
      await wait(() => document.getElementById('btn-tf-run').textContent === 'Pause' && /compensated/.test(document.getElementById('tf-delay-note').textContent));
      return {
        report, posted: window.__posted, after,
        texts: [document.getElementById('btn-tf-run').textContent, document.getElementById('gen-note').textContent, document.getElementById('tf-delay-note').textContent]
      };
    }, { waitFor: WAIT_FOR });
    const r = got.report;
    assert.equal(r.error, undefined, r.error);
    assert.deepEqual([r.type, r.mode, r.sampleRate, r.delayFoundSamples, r.delayExpectedSamples], ['selftest', 'tf', 48000, 120, 120]);
    assert.ok(Math.abs(r.delayResidualSamples) < 0.5, `residual ${r.delayResidualSamples}`);
    assert.ok(Math.abs(r.at1k.magDb - 6) < 0.2 && r.at1k.coherence > 0.99, JSON.stringify(r.at1k));
    assert.ok(Math.abs(r.at100.magDb) < 0.3 && Math.abs(r.at10k.magDb) < 0.3, JSON.stringify([r.at100, r.at10k]));
    assert.ok(r.averages >= 2);
    assert.deepEqual([r.expectedGainAt1kDb, r.generatorOutputGain, r.monitorGain], [6, 0, 0]);
    assert.deepEqual(got.posted, [r]);
    assert.deepEqual(got.after, { running: false, genOn: false });
    assert.deepEqual(got.texts, ['Pause', 'Running \u00b7 \u221230 dBFS RMS', 'Delay 2.50 ms \u00b7 0.86 m \u00b7 compensated 2.50 ms']);
  });

  await t.test('FFT size, averaging and routing rebuild the analyser and keep the compensated delay', async () => {
    const got = await page.evaluate(async ({ waitFor }) => {
      const wait = eval(waitFor);
      const m = KM.ws.measure;
      const seen = (d) => ({ size: d.size, average: d.average, count: d.count, delay: d.delay });
      const first = m.state.dual;
      KM.ui.setPref('tfSize', '16384');
      const sized = m.state.dual;
      KM.ui.setPref('tfAvg', 'inf');
      const averaged = m.state.dual;
      KM.ui.setPref('tfInput', 'loop');
      const looped = m.state.dual;
      const loopedDelay = looped.delay;
      await wait(() => m.state.result !== null);
      // The loopback has no delay of its own: the finder takes the 120 samples back out.
      const found = m.findDelay();
      return {
        fresh: [sized !== first, averaged !== sized, looped !== averaged],
        sized: seen(sized), averaged: seen(averaged), loopedDelay, found, select: document.getElementById('tf-input').value
      };
    }, { waitFor: WAIT_FOR });
    assert.deepEqual(got.fresh, [true, true, true]);
    assert.deepEqual(got.sized, { size: 16384, average: 'exp', count: 8, delay: 120 });
    assert.deepEqual(got.averaged, { size: 16384, average: 'infinite', count: 8, delay: 120 });
    assert.equal(got.loopedDelay, 120);
    assert.equal(got.found, 0);
    assert.equal(got.select, 'loop');
  });

  await t.test('a generator error from the worklet is kept and logged', async () => {
    const got = await page.evaluate(async ({ waitFor }) => {
      const wait = eval(waitFor);
      KM.ws.measure.state.graph.gen.port.postMessage({ type: 'config', config: { type: 'bogus' } });
      await wait(() => KM.ws.measure.state.genError !== null);
      return { kept: KM.ws.measure.state.genError, logs: window.__logs.filter((l) => l.includes('generator')) };
    }, { waitFor: WAIT_FOR });
    assert.equal(got.kept, "Generator: unknown type 'bogus'");
    assert.deepEqual(got.logs, ["error generator: Generator: unknown type 'bogus'"]);
  });

  await t.test('sound level: the chosen row or the sum, a reset refuses the calibration, a reading calibrates', async () => {
    const tone = A.wavFile({ channels: 2, rate: 48000, bits: 16, planar: sineSegments(48000, [{ seconds: 8, dbfs: -20 }], 2) }).toString('base64');
    const got = await page.evaluate(async ({ tone, fileFrom, waitFor, lafText }) => {
      const file = eval(fileFrom);
      const wait = eval(waitFor);
      const laf = () => eval(lafText);
      await KM.audio.loadFile(file(tone, 'tone.wav'));
      await wait(() => KM.live.snap && KM.live.snap.spl && KM.live.snap.spl.seconds > 1);
      // Each readout is drawn on a later frame: wait for the level it should reach.
      await wait(() => laf() === '\u221220.0');
      const out = { sum: laf() };
      KM.ui.setPref('splCh', '1');
      await wait(() => laf() === '\u221223.0');
      out.channel = laf();
      KM.ui.setPref('splCh', '5');
      await wait(() => laf() === '\u221220.0');
      out.beyond = laf();
      KM.ui.setPref('splCh', 'sum');
      const refused = KM.ws.measure.calibrate(2500);
      await new Promise((r) => setTimeout(r, 200));
      KM.audio.reset(true);
      out.refused = (await refused).text;
      await wait(() => KM.live.snap && KM.live.snap.spl && KM.live.snap.spl.seconds > 0.5);
      out.calibrated = await KM.ws.measure.calibrate();
      out.note = document.getElementById('cal-note').textContent;
      out.pref = KM.ui.prefs.splCal;
      await wait(() => KM.live.snap.spl && KM.live.snap.spl.calDb > 100);
      await wait(() => /^Calibrated/.test(document.getElementById('spl-note').textContent) && KM.ws.measure.state.history.count > 5);
      out.splNote = document.getElementById('spl-note').textContent;
      out.unit = document.querySelector('#spl-readouts .r-sub').textContent;
      out.history = KM.ws.measure.state.history.count;
      return out;
    }, { tone, fileFrom: FILE_FROM, waitFor: WAIT_FOR, lafText: "document.querySelector('#spl-readouts .value').textContent" });
    assert.deepEqual([got.sum, got.channel, got.beyond], ['\u221220.0', '\u221223.0', '\u221220.0']);
    assert.equal(got.refused, 'The measurement was reset or silent; try again.');
    assert.equal(got.calibrated.ok, true, got.calibrated.text);
    assert.ok(Math.abs(got.calibrated.offset - 114) < 0.1, `offset ${got.calibrated.offset}`);
    assert.match(got.note, /^Measured \u221220\.0 dB re full scale \(Z\) for 94\.0 dB SPL \u2192 offset \+11[34]\.\d\d dB\.$/);
    assert.equal(got.pref, got.calibrated.offset.toFixed(2));
    assert.equal(got.splNote, 'Calibrated +' + got.pref + ' dB');
    assert.equal(got.unit, 'dB (A) Fast');
    assert.ok(got.history > 5, `history ${got.history}`);
    assert.deepEqual(page.errors, []);
  });

  await t.test('without AudioWorklet the tools stay off and say why', async () => {
    const bare = await measurePage(browser, () => { delete window.AudioWorkletNode; });
    const got = await bare.evaluate(async ({ tfNote }) => {
      const ran = await KM.ws.measure.setRun(true);
      const report = await kirvoMeasureSelfTest(1);
      return { ran, note: eval(tfNote), report, posted: window.__posted.length };
    }, { tfNote: text('tf-note') });
    assert.deepEqual(got, {
      ran: false, note: 'The measurement tools need AudioWorklet',
      report: { type: 'selftest', mode: 'tf', error: 'The measurement tools need AudioWorklet' }, posted: 1
    });
    await bare.close();
  });
});
