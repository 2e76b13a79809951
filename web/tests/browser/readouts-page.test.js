'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { openBrowser, browserMissing } = require('../helpers/browser.js');
const { holdClock } = require('../helpers/page-snippets.js');

const missing = browserMissing();
if (missing) console.log(`skipping the readout tests: ${missing}`);

const M = '\u2212';

async function page(browser, seed = {}, { clock = false } = {}) {
  const p = await browser.page('/manual.html', { viewport: { width: 1280, height: 800 } });
  await p.evaluate((s) => {
    localStorage.clear();
    for (const [k, v] of Object.entries(s)) localStorage.setItem(k, v);
  }, seed);
  if (clock) await p.clock.install();
  await p.goto(browser.url + '/');
  await p.waitForFunction(() => !!(window.KM && window.KM.ui));
  return p;
}

test('readouts and the loop in Chromium', { skip: missing || false, timeout: 540000 }, async (t) => {
  const browser = await openBrowser();
  t.after(() => browser.close());

  await t.test('integrated, true-peak and range readouts against a custom −23 LUFS target', async () => {
    const p = await page(browser);
    // [programme values, expected texts and states]
    const cases = [
      [{ i: -23.04, tp: -3 }, { chip: 'PASS', delta: 'On target · Custom −23 LUFS ±1', gain: '', vi: '−23.0' }],
      [{ i: -20.9, tp: -3 }, { chip: 'WARN', delta: '+2.1 LU above Custom −23 LUFS ±1', gain: 'Gain to target −2.1 dB · true peak stays within −1.0 dBTP' }],
      [{ i: -26, tp: -0.5 }, { chip: 'WARN', delta: '−3.0 LU below Custom −23 LUFS ±1', gain: 'Gain to target +3.0 dB · true peak leaves −0.5 dB, so a limiter is needed', tpChip: 'WARN', tpState: 'alert' }],
      [{ i: -30, tp: -0.4 }, { chip: 'FAIL', tpChip: 'FAIL', tpState: 'fail' }],
      [{ i: -23, tp: -0.6 }, { tpChip: 'WARN', tpState: 'alert', tpNote: 'Max since reset · ceiling −1.0' }],
      [{ i: -23, tp: -1.2 }, { tpChip: 'PASS', tpState: 'live' }],
      [{ i: -Infinity, tp: -Infinity, snap: null }, { chip: '—', delta: 'Target · Custom −23 LUFS ±1', gain: '', vi: '−−.−', viState: 'idle' }],
      [{ i: -Infinity, seconds: 2, snap: {} }, { delta: 'Below the −70 LUFS gate' }],
      [{ i: -23.1, lra: 6.2, seconds: 20 }, { lra: '6.2', lraState: 'unstable', lraNote: 'Settling · 40 s left' }],
      [{ i: -23.1, lra: 6.2, seconds: 61 }, { lraState: 'live', lraNote: '10th–95th percentile' }],
      [{ i: -23, units: 'rel' }, { vi: '+0.0' }],
      [{ i: -20.9, units: 'rel', s: -20.75 }, { vi: '+2.1', vs: '+2.2' }]
    ];
    for (const [input, want] of cases) {
      const got = await p.evaluate((o) => {
        KM.audio.setCustomTarget(-23, -1);
        KM.ui.setPref('target', 'custom', false);
        KM.ui.setPref('units', o.units || 'abs', false);
        Object.assign(KM.live.res, { i: -Infinity, tp: -Infinity, s: -Infinity, lra: -Infinity, seconds: 30 }, o);
        KM.live.snap = 'snap' in o ? o.snap : {};
        KM.ui.readouts();
        const $ = (id) => document.getElementById(id);
        return {
          chip: $('chip-i').textContent, delta: $('v-delta').textContent, gain: $('v-gain').textContent,
          vi: $('v-i').textContent, viState: $('v-i').dataset.state, vs: $('v-s').textContent,
          tpChip: $('chip-tp').textContent, tpState: $('v-tp').dataset.state, tpNote: $('v-tp-note').textContent,
          lra: $('v-lra').textContent, lraState: $('v-lra').dataset.state, lraNote: $('v-lra-note').textContent
        };
      }, input);
      for (const [k, v] of Object.entries(want)) assert.equal(got[k], v, `${JSON.stringify(input)}: ${k}`);
    }
    await p.close();
  });

  await t.test('an unknown "qc-…" target stays selected, listed as unavailable, with no verdict', async () => {
    const p = await page(browser, { 'kirvo-meter-ui-v2': JSON.stringify({ target: 'qc-made-up' }) });
    const got = await p.evaluate(() => {
      Object.assign(KM.live.res, { i: -23 });
      KM.live.snap = {};
      KM.ui.readouts();
      const sel = document.getElementById('target-sel');
      const group = [...sel.querySelectorAll('optgroup')].at(-1);
      return {
        value: sel.value, group: group.label, option: group.querySelector('option').textContent,
        chip: document.getElementById('chip-i').textContent, qc: KM.ui.selectedQcId,
        stored: JSON.parse(localStorage.getItem('kirvo-meter-ui-v2')).target
      };
    });
    assert.deepEqual(got, { value: 'qc-made-up', group: 'Unavailable', option: 'qc-made-up (unavailable)', chip: '—', qc: 'qc-made-up', stored: 'qc-made-up' });
    await p.close();
  });

  await t.test('loudness presentation and reference: range errors, preview and commit', async () => {
    const p = await page(browser);
    const got = await p.evaluate(() => {
      const errors = [];
      const attempt = (fn) => { try { fn(); errors.push(null); } catch (err) { errors.push(err.name + ': ' + err.message); } };
      attempt(() => KM.setLoudnessPresentation({ loudnessUnits: 'dB' }));
      attempt(() => KM.setLoudnessPresentation({ loudnessIntensity: 2.5 }));
      attempt(() => KM.setLoudnessReference({ loudnessTarget: -40, loudnessTpLimit: -1, loudnessPresetKey: 'custom' }));
      attempt(() => KM.setLoudnessReference({ loudnessTarget: -20, loudnessTpLimit: NaN, loudnessPresetKey: 'custom' }));
      const stored = () => JSON.parse(localStorage.getItem('kirvo-meter-ui-v2'));
      const untouched = [KM.ui.prefs.units, KM.ui.prefs.colourIntensity, KM.live.target.key];
      KM.setLoudnessPresentation({ loudnessUnits: 'rel' });
      const previewUnits = [KM.ui.prefs.units, stored().units, KM.live.view.units];
      KM.setLoudnessPresentation({ loudnessIntensity: 0.75 }, { persist: true });
      const savedIntensity = stored().colourIntensity;
      KM.setLoudnessReference({ loudnessTarget: -20, loudnessTpLimit: -2, loudnessPresetKey: 'custom' });
      const preview = [KM.live.target.lufs, KM.live.target.ceiling, KM.ui.prefs.target, stored().target, document.getElementById('target-sel').value];
      KM.setLoudnessReference({ loudnessTarget: -20, loudnessTpLimit: -2, loudnessPresetKey: 'custom' }, { persist: true });
      const commit = [stored().target, stored().customTarget, stored().customCeiling];
      KM.setLoudnessReference({ loudnessTarget: -23, loudnessTpLimit: -1, loudnessPresetKey: 'ebu' }, { persist: true });
      const preset = [stored().target, KM.live.target.key];
      return { errors, untouched, previewUnits, savedIntensity, preview, commit, preset };
    });
    assert.deepEqual(got.errors, [
      'RangeError: Invalid Loudness units', 'RangeError: Invalid Loudness intensity',
      'RangeError: Invalid Loudness target or true peak limit', 'RangeError: Invalid Loudness target or true peak limit'
    ]);
    assert.deepEqual(got.untouched, ['abs', 1.25, 'apple']);
    assert.deepEqual(got.previewUnits, ['rel', 'abs', 'rel']);
    assert.equal(got.savedIntensity, 0.75);
    assert.deepEqual(got.preview, [-20, -2, 'apple', 'apple', 'custom']);
    assert.deepEqual(got.commit, ['custom', -20, -2]);
    assert.deepEqual(got.preset, ['ebu', 'ebu']);
    await p.close();
  });

  await t.test('a refused target choice puts the picker back; an unknown stored key becomes the default', async () => {
    const p = await page(browser, { 'kirvo-meter-ui-v2': JSON.stringify({ target: 'no-such-target' }) });
    const got = await p.evaluate(() => {
      const first = KM.ui.prefs.target;
      const sel = document.getElementById('target-sel');
      KM.audio.setTarget = () => false;
      sel.value = 'ebu';
      sel.dispatchEvent(new Event('change'));
      return { first, after: sel.value, pref: KM.ui.prefs.target, def: KM.audio.DEFAULT_TARGET_KEY };
    });
    assert.equal(got.first, got.def);
    assert.equal(got.after, got.def);
    assert.equal(got.pref, got.def);
    await p.close();
  });

  await t.test('the loop: about 6 frames a second idle, the next frame after a theme change, none while hidden', async () => {
    // The idle rate is counted on the page's own clock (animation frames included), held still
    // between its steps, so a busy machine that draws late does not change the count.
    const p = await page(browser, {}, { clock: true });
    await holdClock(p);
    const f0 = await p.evaluate(() => KM.ui.framesDrawn);
    await p.clock.runFor(1000);
    const idle = (await p.evaluate(() => KM.ui.framesDrawn)) - f0;
    await p.clock.resume();
    assert.ok(idle >= 4 && idle <= 9, `idle frames in 1 s: ${idle}`);
    const afterTheme = await p.evaluate(async () => {
      await new Promise((r) => setTimeout(r, 20));
      const f0 = KM.ui.framesDrawn;
      KM.theme.setSkin('navy', false);
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      return KM.ui.framesDrawn - f0;
    });
    assert.ok(afterTheme >= 1, 'a theme change is drawn on the next frame');
    const hidden = await p.evaluate(async () => {
      Object.defineProperty(document, 'hidden', { configurable: true, get: () => true });
      const f0 = KM.ui.framesDrawn;
      for (let i = 0; i < 5; i++) {
        window.dispatchEvent(new Event('resize'));
        await new Promise((r) => setTimeout(r, 60));
      }
      return KM.ui.framesDrawn - f0;
    });
    assert.equal(hidden, 0);
    await p.close();
  });

  await t.test('a −23 LUFS file opened through Open… reads −23.0 and passes EBU R 128', async () => {
    const { sineSegments } = require('../helpers/signals.js');
    const { wavFile } = require('../helpers/audio-files.js');
    const p = await page(browser);
    await p.selectOption('#target-sel', 'ebu');
    // A stereo 1 kHz sine with -23 dBFS peaks measures -23 LUFS.
    const wav = wavFile({ planar: sineSegments(48000, [{ seconds: 5, dbfs: -23 }], 2), channels: 2, rate: 48000, bits: 24 });
    const [chooser] = await Promise.all([p.waitForEvent('filechooser'), p.click('#btn-open')]);
    await chooser.setFiles({ name: 'minus23.wav', mimeType: 'audio/wav', buffer: wav });
    // Read after 2 s of programme: on a starved machine the file's start reaches the meter unevenly
    // and the first blocks read low (−23.07 to −23.25 LUFS at 0.4 s, −23.01 at 2 s).
    await p.waitForFunction(() => document.getElementById('chip-i').textContent !== '\u2014' && KM.live.res.seconds >= 2, null, { timeout: 60000 });
    const got = await p.evaluate(() => ({
      name: document.getElementById('source-name').textContent,
      vi: document.getElementById('v-i').textContent,
      chip: document.getElementById('chip-i').textContent
    }));
    assert.deepEqual(got, { name: 'minus23.wav', vi: M + '23.0', chip: 'PASS' });
    assert.deepEqual(p.errors, []);
    await p.close();
  });

  await t.test('channel rows of a played file light in the hot and over colours past −6 and −1 dB', async () => {
    const { sineSegments } = require('../helpers/signals.js');
    const { wavFile } = require('../helpers/audio-files.js');
    const p = await page(browser, { 'kirvo-meter-skin': 'studio' });
    const wav = wavFile({ planar: sineSegments(48000, [{ seconds: 3, dbfs: [-3, -0.5] }], 2), channels: 2, rate: 48000, bits: 24 });
    const [chooser] = await Promise.all([p.waitForEvent('filechooser'), p.click('#btn-open')]);
    await chooser.setFiles({ name: 'hot-over.wav', mimeType: 'audio/wav', buffer: wav });
    await p.waitForFunction(() => KM.live.source.kind === 'file' && (KM.live.chan || []).length === 2 && KM.live.chan[1].tp > 0.5, null, { timeout: 60000 });
    await p.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    const got = await p.evaluate(() => {
      const cv = document.getElementById('cv-channels');
      const c = cv.getContext('2d');
      const lay = KM.draw.channelsLayout(cv.clientWidth, cv.clientHeight, KM.live, 'peak', c);
      const dpr = window.devicePixelRatio || 1;
      const hex = (px) => '#' + Array.from(px.slice(0, 3), (v) => v.toString(16).padStart(2, '0')).join('');
      // The colours of row `row` within 3 px of `db` on the scale (a probe may meet a segment gap).
      const at = (row, db) => {
        const x = lay.x0 + KM.draw.meterPos(db) * (lay.x1 - lay.x0);
        const y = lay.y0 + row * (lay.row + lay.gap) + lay.row / 2;
        const px = c.getImageData(Math.round((x - 3) * dpr), Math.round(y * dpr), Math.round(6 * dpr), 1).data;
        const seen = new Set();
        for (let i = 0; i < px.length; i += 4) seen.add(hex(px.slice(i, i + 4)));
        return [...seen];
      };
      const T = KM.theme.T;
      return { ok: [at(0, -30), T['meter-ok']], hot: [at(0, -4), T['meter-hot']], over: [at(1, -0.8), T['meter-over']], offL: [at(0, -0.8), T['seg-off']] };
    });
    for (const [k, [seen, want]] of Object.entries(got)) assert.ok(seen.includes(String(want).toLowerCase()), `${k}: ${want} not in ${seen}`);
    await p.close();
  });

  await t.test('a throwing workspace renderer never stops the readouts', async () => {
    const p = await page(browser);
    const got = await p.evaluate(async () => {
      KM.ui.drawLoudness = () => { throw new Error('renderer broke'); };
      KM.audio.setCustomTarget(-23, -1);
      Object.assign(KM.live.res, { i: -22.5 });
      KM.live.snap = {};
      KM.ui.markDirty();
      // The readouts run on a later frame: wait for them, whatever a frame costs here.
      const v = document.getElementById('v-i');
      for (const end = performance.now() + 60000; v.textContent !== '\u221222.5' && performance.now() < end;) await new Promise((r) => setTimeout(r, 20));
      return v.textContent;
    });
    assert.equal(got, M + '22.5');
    await p.close();
  });
});
