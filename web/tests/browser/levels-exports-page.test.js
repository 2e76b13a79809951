'use strict';
// The Levels workspace, snapshots and exports on the full page in Chromium, with generated WAVs
// played through the browser audio path.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { openBrowser, browserMissing } = require('../helpers/browser.js');
const { installPluginHost } = require('../helpers/fake-plugin-host.js');
const { sineSegments } = require('../helpers/signals.js');
const A = require('../helpers/audio-files.js');
const { FILE_FROM, WAIT_FOR, until } = require('../helpers/page-snippets.js');

const missing = browserMissing();
if (missing) console.log(`skipping the Levels and export tests: ${missing}`);

function wav(seconds, dbfs, channels) {
  const segments = Array.isArray(seconds) ? seconds : [{ seconds, dbfs }];
  return A.wavFile({ channels, rate: 48000, bits: 16, planar: sineSegments(48000, segments, channels) }).toString('base64');
}

async function shell(browser, options = {}, prefs = {}) {
  const page = await browser.page('/manual.html', Object.assign({ viewport: { width: 1280, height: 800 } }, options.context || {}));
  if (options.install) await options.install(page);
  await page.evaluate((p) => {
    localStorage.clear();
    localStorage.setItem('kirvo-meter-ui-v2', JSON.stringify(p));
  }, prefs);
  await page.goto(browser.url + '/');
  await page.waitForFunction(() => !!(window.KM && window.KM.ui));
  return page;
}

/** Plays a base64 WAV on the page and waits until the meter has measured `seconds`. */
async function play(page, b64, name, seconds) {
  const ok = await page.evaluate(async ({ b64, name, seconds, fileFrom, waitFor }) => {
    const file = eval(fileFrom);
    const wait = eval(waitFor);
    await KM.audio.loadFile(file(b64, name));
    return wait(() => KM.live.res && KM.live.res.seconds >= seconds);
  }, { b64, name, seconds, fileFrom: FILE_FROM, waitFor: WAIT_FOR });
  assert.equal(ok, true, `${name} measured for ${seconds} s`);
}

test('the Levels workspace and the exports in Chromium', { skip: missing || false, timeout: 900000 }, async (t) => {
  const browser = await openBrowser();
  t.after(() => browser.close());

  await t.test('17 channels at label scale 1.8 and ratio 2 draw in tiles no wider than 4,096 CSS px', async () => {
    const page = await shell(browser, { context: { deviceScaleFactor: 2 } }, { ws: 'levels' });
    await page.evaluate(() => {
      const ws = document.getElementById('ws-levels');
      ws.style.setProperty('--ki-label-scale', '1.8');
      ws.style.gridTemplateColumns = '9000px 380px';
    });
    await play(page, wav(2, -20, 17), 'wide.wav', 0.5);
    // The wide grid is laid out and the bank drawn again in tiles.
    await until(page, () => document.querySelectorAll('.bank-tiles-wrapper canvas').length >= 2);
    const got = await page.evaluate(async () => {
      const wrapper = document.querySelector('.bank-tiles-wrapper');
      const tiles = wrapper ? [...wrapper.querySelectorAll('canvas')] : [];
      return {
        channels: KM.live.labels.length,
        first: tiles[0] && tiles[0].id,
        rest: tiles.slice(1).every((c) => c.classList.contains('cv-bank-tile')),
        widths: tiles.map((c) => c.getBoundingClientRect().width),
        backing: tiles.map((c) => c.width)
      };
    });
    assert.equal(got.channels, 17);
    assert.ok(got.widths.length >= 2, `tiles: ${got.widths}`);
    assert.equal(got.first, 'cv-bank');
    assert.equal(got.rest, true);
    assert.ok(got.widths.every((w) => w <= 4096), `widths ${got.widths}`);
    assert.ok(got.backing.every((w) => w <= 8192), `backing ${got.backing}`);
    // Narrower again: one canvas, the wrapper gone.
    await page.evaluate(() => { document.getElementById('ws-levels').style.gridTemplateColumns = ''; });
    await until(page, () => !document.querySelector('.bank-tiles-wrapper'));
    const single = await page.evaluate(async () => {
      return { wrapper: !!document.querySelector('.bank-tiles-wrapper'), tiles: document.querySelectorAll('.cv-bank-tile').length, bank: !!document.getElementById('cv-bank') };
    });
    assert.deepEqual(single, { wrapper: false, tiles: 0, bank: true });
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  await t.test('a −20 LUFS file exports its JSON, report and history under the documented names', async () => {
    const page = await shell(browser, {}, { ws: 'loudness' });
    const before = await page.evaluate(() => {
      KM.ui.openPopover('export');
      return { note: document.getElementById('export-note').textContent, disabled: document.getElementById('btn-export-json').disabled };
    });
    assert.deepEqual(before, { note: 'Start a source first — there is nothing measured to export yet.', disabled: true });
    await play(page, wav(8, -20, 2), 'My "mix": v1.wav', 4);
    await page.evaluate(() => { KM.ui.closePopovers(); KM.ui.openPopover('export'); });
    assert.equal(await page.textContent('#export-note'), 'Covers the session since the last reset, with target, layout, per-channel peaks and snapshots.');
    const stamp = /^KIRVO Meter My _mix__ v1 \d{4}-\d\d-\d\dT\d\d-\d\d-\d\d/;
    const saved = {};
    for (const [id, suffix] of [['btn-export-json', '.json'], ['btn-export-csv', ' history.csv'], ['btn-export-html', '.html']]) {
      if (id !== 'btn-export-json') await page.evaluate(() => KM.ui.openPopover('export'));
      const [download] = await Promise.all([page.waitForEvent('download'), page.click('#' + id)]);
      const name = download.suggestedFilename();
      assert.match(name, stamp);
      assert.ok(name.endsWith(suffix), name);
      saved[suffix] = fs.readFileSync(await download.path(), 'utf8');
      assert.equal(await page.evaluate(() => document.getElementById('export').hidden), true, 'the popover closes');
    }
    const doc = JSON.parse(saved['.json']);
    assert.ok(Math.abs(doc.integratedLufs + 20) <= 0.1, `integrated ${doc.integratedLufs}`);
    assert.equal(doc.channelStatistics.length, 2);
    assert.equal(doc.sampleRate, await page.evaluate(() => KM.audio.graph.ctx.sampleRate), 'the rate the page measures at');
    assert.ok(doc.channelStatistics.every((c) => Math.abs(c.rmsMeanDbfs + 23.01) < 0.2), 'RMS mean of a −20 dBFS sine');
    assert.equal(doc.source.name, 'My "mix": v1.wav');
    const rows = saved[' history.csv'].split('\n');
    assert.ok(rows.length > 30 && !saved[' history.csv'].endsWith('\n'));
    assert.match(saved['.html'], /<img src="data:image\/png|<p class="muted">—<\/p>/);
    // Snapshots: S takes one; the list saves under its own name.
    await page.keyboard.press('s');
    const snaps = await page.evaluate(() => ({ count: document.getElementById('snap-count').textContent, source: document.querySelector('#snaps-body td[title]').textContent }));
    assert.deepEqual(snaps, { count: '1', source: 'My "mix": v1.wav' });
    await page.evaluate(() => KM.ui.openPopover('snaps'));
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#btn-snaps-save')]);
    assert.match(download.suggestedFilename(), /^KIRVO Meter snapshots \d{4}-\d\d-\d\dT\d\d-\d\d-\d\d\.csv$/);
    assert.match(fs.readFileSync(await download.path(), 'utf8').split('\n')[1], /,"My ""mix"": v1\.wav",/);
    // Copy: the clipboard, else the copy command on a hidden text area.
    const notes = await page.evaluate(async () => {
      const copied = [];
      Object.defineProperty(navigator, 'clipboard', { configurable: true, value: { writeText: (t) => { copied.push(t); return Promise.resolve(); } } });
      const note = async () => {
        const el = document.getElementById('snaps-note');
        const before = el.textContent;
        document.getElementById('btn-snaps-copy').click();
        for (const end = performance.now() + 60000; el.textContent === before && performance.now() < end;) await new Promise((r) => setTimeout(r, 20));
        return el.textContent;
      };
      const ok = await note();
      Object.defineProperty(navigator, 'clipboard', { configurable: true, value: { writeText: () => Promise.reject(new Error('denied')) } });
      document.execCommand = () => false;
      const refused = await note();
      document.getElementById('btn-snaps-clear').click();
      return { ok, refused, header: copied[0].split('\n')[0], disabled: document.getElementById('btn-snaps-copy').disabled, empty: document.getElementById('snaps-body').textContent };
    });
    assert.deepEqual(notes, {
      ok: 'Copied 1 snapshot as CSV.', refused: 'Copy failed: the copy command was refused',
      header: 'time,source,target,duration_s,integrated_lufs,short_term_max_lufs,momentary_max_lufs,lra_lu,true_peak_max_dbtp,plr_lu,leq_k_lufs',
      disabled: true, empty: 'No snapshots yet — press Snapshot on the loudness card (S).'
    });
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  await t.test('a 0 dBTP burst logs a TP event on its channel, M adds a marker, and the source name stays text', async () => {
    const page = await shell(browser, {}, { ws: 'levels' });
    const name = '<b>"x"</b>.wav';
    await play(page, wav([{ seconds: 1, dbfs: [-30, -30] }, { seconds: 0.3, dbfs: [-30, 0] }, { seconds: 4, dbfs: [-30, -30] }], 0, 2), name, 2);
    await page.keyboard.press('m');
    // The list is drawn once both the event and the marker are in.
    await until(page, () => {
      const items = [...document.querySelectorAll('#events-list li')].map((li) => li.textContent);
      return items.some((t) => /TP/.test(t)) && items.some((t) => t.includes('MARK'));
    });
    const got = await page.evaluate(async () => {
      const items = [...document.querySelectorAll('#events-list li')].map((li) => li.textContent);
      return {
        items, bold: document.querySelectorAll('#events-list b, #prog-stats b, #stats-body b').length,
        note: document.getElementById('events-note').textContent, report: KM.exporters.reportHtml()
      };
    });
    assert.ok(got.items.some((t) => /TP/.test(t) && /on R, over −1\.0/.test(t)), got.items.join(' | '));
    assert.ok(got.items[0].includes('MARK') && got.items[0].includes('Marker 1'), got.items[0]);
    assert.ok(got.items.some((t) => t.includes('Source · ' + name)), 'the source name as text');
    assert.equal(got.bold, 0);
    assert.match(got.note, /^1 TP · 1 marker$/);
    assert.ok(got.report.includes('&lt;b&gt;&quot;x&quot;&lt;/b&gt;') && !got.report.includes('<b>"x"'));
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  await t.test('a hold of 5 s switched to Off keeps its marks and the readout shows live values', async () => {
    const page = await shell(browser, {}, { ws: 'levels', bankHold: '5', bankType: 'ppmEBU', timeBase: 'file' });
    await page.evaluate(() => {
      const fill = CanvasRenderingContext2D.prototype.fillText;
      window.__bankTexts = [];
      window.__longTexts = [];
      CanvasRenderingContext2D.prototype.fillText = function (text, x, y) {
        if (this.canvas.id === 'cv-bank') window.__bankTexts.push(String(text));
        if (this.canvas.id === 'cv-long') window.__longTexts.push(String(text));
        return fill.apply(this, arguments);
      };
    });
    // A programme meter type without level readings: waiting, then the level module's message once
    // something was measured; the File time base without a playing file shows only its note.
    const idle = await page.evaluate(async () => {
      const texts = async () => {
        window.__bankTexts.length = 0;
        window.__longTexts.length = 0;
        KM.ui.markDirty();
        // The next frame draws both canvases.
        for (const end = performance.now() + 60000; !(window.__bankTexts.length && window.__longTexts.length) && performance.now() < end;) {
          await new Promise((r) => setTimeout(r, 20));
        }
        return { bank: [...new Set(window.__bankTexts)], long: [...new Set(window.__longTexts)] };
      };
      const before = await texts();
      KM.live.snap = { lv: null };
      const after = await texts();
      KM.live.snap = null;
      KM.ui.setPref('bankType', 'peak');
      return { before, after };
    });
    assert.deepEqual(idle.before.bank, ['Waiting for signal']);
    assert.deepEqual(idle.after.bank, ['Programme meters start with the level module (core/levels.js)']);
    assert.ok(idle.before.long.includes('File time needs a playing file'), idle.before.long.join(' | '));
    assert.ok(!idle.before.long.some((t) => t === 'now' || /^−[\d.]+[smh]$/.test(t)), 'no other axis labels');
    await play(page, wav([{ seconds: 0.6, dbfs: -6 }, { seconds: 8, dbfs: -30 }], 0, 2), 'steps.wav', 1.5);
    const held = await page.evaluate(() => KM.ws.levels.holds.map((h) => h.v));
    assert.ok(held.every((v) => Math.abs(v + 6) < 0.5), `holds ${held}`);
    const off = await page.evaluate(async () => {
      KM.ui.setPref('bankHold', '0');
      // Longer than the 5 s hold: what is kept now is kept by the switch to Off.
      await new Promise((r) => setTimeout(r, 5500));
      window.__bankTexts.length = 0;
      // Until a frame has drawn a readout.
      const readout = () => window.__bankTexts.some((t) => /^−\d+\.\d$/.test(t));
      for (const end = performance.now() + 60000; !readout() && performance.now() < end;) await new Promise((r) => setTimeout(r, 20));
      return { holds: KM.ws.levels.holds.map((h) => h.v), texts: window.__bankTexts.slice() };
    });
    assert.ok(off.holds.every((v) => Math.abs(v + 6) < 0.5), `marks stay after 5 s: ${off.holds}`);
    assert.ok(off.texts.some((t) => /^−(29|30|31)\.\d$/.test(t)), `live readout: ${off.texts}`);
    assert.ok(!off.texts.some((t) => /^−[56]\.\d$/.test(t)), 'not the hold value');
    const cleared = await page.evaluate(async () => {
      KM.ui.setPref('bankType', 'tp');
      const clear = () => KM.ws.levels.holds.every((h) => h.v === null || h.v < -20);
      for (const end = performance.now() + 60000; !clear() && performance.now() < end;) await new Promise((r) => setTimeout(r, 20));
      return KM.ws.levels.holds.map((h) => h.v);
    });
    assert.ok(cleared.every((v) => v === null || v < -20), `a type change clears the holds: ${cleared}`);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  await t.test('in the plug-in an archive that is not "ok" gives PARTIAL on both report chips', async () => {
    const host = { labels: ['L', 'R'], channels: 2, sampleRate: 48000, wrapper: 'VST3', host: 'Test' };
    const page = await shell(browser, { install: (p) => installPluginHost(p, { host }) }, { ws: 'loudness' });
    const got = await page.evaluate(() => {
      __fakePlugin.deliver('snapshot', {
        type: 'meter', samples: 4800, since: 4800, seconds: 0.1, running: true, m: -20, s: -20, i: -20, iG8: -20, leq: -20,
        mMax: -20, sMax: -20, mMaxInterval: -20, sMaxInterval: -20, lra: 1, lraLow: -21, lraHigh: -20, tpMaxDb: -3,
        tpMax: [-3, -3], peakMax: [-3, -3], peak: [0.5, 0.5], tp: [0.5, 0.5], rms: [0.1, 0.1], loudK: [-20, -20],
        corr: 1, msL: 0.01, msR: 0.01, xy: 0.01, lv: null, spl: null
      });
      const doc = KM.exporters.measurement();
      return { engine: KM.live.engine, status: KM.live.programmeArchive && KM.live.programmeArchive.status, scope: doc.scope, html: KM.exporters.reportHtml() };
    });
    assert.equal(got.engine, 'host');
    assert.notEqual(got.status, 'ok');
    assert.equal(got.scope.partial, true);
    assert.equal(got.scope.programme, 'DAW programme session');
    assert.equal((got.html.match(/>PARTIAL</g) || []).length, 2);
    await page.close();
  });
});
