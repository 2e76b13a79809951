'use strict';
// Files a user may open, through the live meter's open button and the Files workspace of the full
// page in Chromium: each ends within seconds with its reason or its reading, never "null", never a
// lasting "Decoding…" or "Analysing…". Also the live start guard and the rate the live meter runs at.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { openBrowser, browserMissing } = require('../helpers/browser.js');
const { sineSegments } = require('../helpers/signals.js');
const A = require('../helpers/audio-files.js');
const { until } = require('../helpers/page-snippets.js');

const missing = browserMissing();
if (missing) console.log(`skipping the bad file tests: ${missing}`);

// Every case must end well inside this (the bound is 10 s; the decoder's own is 8 s).
const END_MS = 10000;

const tone = (channels, rate, seconds = 1, dbfs = -20) => sineSegments(rate, [{ seconds, dbfs }], channels);
const pcm = (channels, rate, seconds) => A.wavFile({ channels, rate, bits: 16, planar: tone(channels, rate, seconds) });

// live: the source meta expected (a pattern); files: the row's state. Readings are checked by
// the integrated loudness of a 1 kHz tone at -20 dBFS per channel (-23.0 + 10·log10(n) LUFS).
const CASES = [
  { name: 'empty.wav', bytes: Buffer.alloc(0), reason: 'the file is empty' },
  { name: 'header30.wav', bytes: pcm(2, 48000, 0.1).subarray(0, 30), reason: 'the header is damaged or cut short (no complete format chunk)' },
  { name: 'notes.wav', bytes: Buffer.from('These are my notes for the mix, not audio.\n'), reason: 'not a WAV file (no RIFF header)' },
  {
    name: 'wide33.wav',
    bytes: A.wavFile({ channels: 33, rate: 48000, bits: 16, data: Buffer.alloc(33 * 2 * 480), fmt: A.fmtBody({ channels: 33, rate: 48000, bits: 16, format: 1 }) }),
    reason: 'unsupported channel count 33'
  },
  { name: 'pcm8.wav', bytes: pcm(8, 48000, 4), channels: 8, fileRate: 48000, meta: '48 kHz' },
  { name: 'pcm16.wav', bytes: pcm(16, 48000, 4), channels: 16, fileRate: 48000, meta: '48 kHz' },
  // The page keeps the context the first file made: another rate is resampled and says so.
  { name: 'hires384.wav', bytes: pcm(2, 384000, 4), channels: 2, fileRate: 384000, meta: '48 kHz \\(file 384 kHz, resampled\\)' }
];

function writeCases(dir) {
  for (const c of CASES) fs.writeFileSync(path.join(dir, c.name), c.bytes);
}

async function fullPage(browser, viewport = { width: 1280, height: 800 }) {
  const page = await browser.page('/manual.html', { viewport });
  await page.evaluate(() => {
    localStorage.clear();
    localStorage.setItem('kirvo-meter-ui-v2', JSON.stringify({ target: 'custom' }));
  });
  await page.goto(browser.url + '/');
  await page.waitForFunction(() => !!(window.KM && window.KM.ws && window.KM.ws.files && window.KM.audio.loadFile));
  return page;
}

test('bad and wide files in Chromium', { skip: missing || false, timeout: 720000 }, async (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kirvo-bad-files-'));
  writeCases(dir);
  const browser = await openBrowser();
  t.after(async () => {
    await browser.close();
    fs.rmSync(dir, { recursive: true, force: true });
  });
  const page = await fullPage(browser);

  await t.test('the live open button: each file ends with its reason or meters', async () => {
    for (const c of CASES) {
      await page.setInputFiles('#file-input', path.join(dir, c.name));
      const ended = await until(page, (name) => {
        const s = KM.live.source;
        if (s.name !== name || s.kind === 'loading') return false;
        return s.kind === 'error' || (s.kind === 'file' && KM.live.snap && KM.live.snap.seconds > 0.5);
      }, c.name, END_MS);
      const got = await page.evaluate(() => ({
        source: Object.assign({}, KM.live.source), shownMeta: document.getElementById('source-meta').textContent,
        channels: KM.live.labels.length, rate: KM.audio.graph && KM.audio.graph.ctx.sampleRate
      }));
      assert.ok(ended, `${c.name} still "${got.source.meta}" after ${END_MS} ms`);
      assert.doesNotMatch(got.source.meta, /null/, c.name);
      if (c.reason) {
        assert.equal(got.source.kind, 'error', c.name);
        assert.equal(got.source.meta, `Could not decode this file (${c.reason})`);
        assert.equal(got.shownMeta, got.source.meta, c.name);
      } else {
        assert.equal(got.source.kind, 'file', `${c.name}: ${got.source.meta}`);
        assert.equal(got.channels, c.channels, c.name);
        // The first file made the context at its own rate; the meta names the rate metered.
        assert.match(got.source.meta, new RegExp(`^0:04 · ${c.channels} ch · ${c.meta} · looping$`), c.name);
        assert.equal(got.rate, 48000, c.name);
      }
    }
  });

  await t.test('the Files workspace: the same reasons, the same files measured, Clear works', async () => {
    await page.evaluate(() => KM.audio.stop());
    await page.setInputFiles('#files-input', CASES.map((c) => path.join(dir, c.name)));
    assert.ok(await until(page, (n) => KM.ws.files.items.length === n && !KM.ws.files.analysing, CASES.length, END_MS * 2),
      'the queue ended');
    const rows = await page.evaluate(() => KM.ws.files.items.map((it) => ({
      status: it.status, error: it.error, channels: it.result && it.result.channels, i: it.result && it.result.i,
      rate: it.result && it.result.sampleRate
    })));
    CASES.forEach((c, k) => {
      if (c.reason) {
        assert.deepEqual([rows[k].status, rows[k].error], ['error', c.reason], c.name);
      } else {
        assert.equal(rows[k].status, 'done', c.name);
        assert.equal(rows[k].channels, c.channels, c.name);
        assert.equal(rows[k].rate, c.fileRate, c.name);
      }
    });
    assert.equal(await page.evaluate(() => KM.ws.files.clear()), true, 'Clear after the errors');
  });

  await t.test('a file is metered at its own rate: its true peak is the file\'s', async () => {
    // An 11,025 Hz tone at -0.1 dBFS whose inter-sample peaks a resampler, or a meter reset landing
    // mid-tone (a false edge for the true-peak filter), would move.
    const n = 48000 * 2;
    const planar = [new Float32Array(n), new Float32Array(n)];
    const amp = Math.pow(10, -0.1 / 20);
    for (let i = 0; i < n; i++) planar[0][i] = planar[1][i] = amp * Math.sin(2 * Math.PI * 11025 * i / 48000 + 0.25 * Math.PI);
    const file = path.join(dir, 'peak48.wav');
    fs.writeFileSync(file, A.wavFile({ channels: 2, rate: 48000, bits: 16, planar }));
    await page.setInputFiles('#file-input', file);
    assert.ok(await until(page, () => KM.live.source.name === 'peak48.wav' && KM.live.source.kind === 'file' && KM.live.snap && KM.live.snap.seconds > 1, null, END_MS));
    const live = await page.evaluate(() => ({ tp: KM.live.snap.tpMaxDb, rate: KM.audio.graph.ctx.sampleRate }));
    await page.setInputFiles('#files-input', file);
    assert.ok(await until(page, () => !KM.ws.files.analysing && KM.ws.files.items.some((it) => it.file.name === 'peak48.wav' && it.result), null, END_MS));
    const offline = await page.evaluate(() => KM.ws.files.items.find((it) => it.file.name === 'peak48.wav').result.tpMax);
    assert.equal(live.rate, 48000);
    assert.ok(Math.abs(live.tp - offline) < 0.05, `live ${live.tp} dBTP, file ${offline} dBTP`);

    // The first file of a page makes the context at its own rate.
    const fresh = await fullPage(browser);
    const first = path.join(dir, 'first441.wav');
    fs.writeFileSync(first, pcm(2, 44100, 2));
    await fresh.setInputFiles('#file-input', first);
    assert.ok(await until(fresh, () => KM.live.source.kind === 'file', null, END_MS));
    assert.deepEqual(await fresh.evaluate(() => [KM.audio.graph.ctx.sampleRate, KM.live.source.meta]), [44100, '0:02 · 2 ch · 44.1 kHz · looping']);
    await fresh.close();
  });

  await t.test('a context that never starts ends the source with the reason instead of "looping"', async () => {
    const stuck = await browser.page('/manual.html');
    await stuck.addInitScript(() => {
      // What WebKitGTK does now and then under load: the context stays suspended for good.
      const Real = window.AudioContext;
      window.AudioContext = function (options) {
        const ctx = new Real(options);
        ctx.suspend();
        Object.defineProperty(ctx, 'state', { get: () => 'suspended' });
        ctx.resume = () => new Promise(() => {});
        return ctx;
      };
    });
    await stuck.goto(browser.url + '/');
    await stuck.waitForFunction(() => !!(window.KM && window.KM.audio && window.KM.audio.toggleDemo));
    await stuck.evaluate(() => KM.audio.toggleDemo());
    const ended = await until(stuck, () => KM.live.source.kind === 'error', null, END_MS);
    const source = await stuck.evaluate(() => Object.assign({}, KM.live.source));
    assert.ok(ended, JSON.stringify(source));
    assert.equal(source.meta, 'Nothing is metered: the audio output did not start (audio context suspended)');
    await stuck.close();
  });
});
