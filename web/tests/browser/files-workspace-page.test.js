'use strict';
// The Files workspace on the full page in Chromium with generated audio files: the queue, its
// errors, the table, the exports, PCM references and the offline self-test.
const test = require('node:test');
const assert = require('node:assert/strict');
const { openBrowser, browserMissing } = require('../helpers/browser.js');
const { sineSegments } = require('../helpers/signals.js');
const A = require('../helpers/audio-files.js');
const { FILE_FROM, WAIT_FOR } = require('../helpers/page-snippets.js');

const missing = browserMissing();
if (missing) console.log(`skipping the Files workspace tests: ${missing}`);

function wav(seconds, dbfs, channels = 2) {
  return A.wavFile({ channels, rate: 48000, bits: 16, planar: sineSegments(48000, [{ seconds, dbfs }], channels) }).toString('base64');
}

async function shell(browser) {
  const page = await browser.page('/manual.html', { viewport: { width: 1280, height: 800 } });
  await page.evaluate(() => {
    localStorage.clear();
    localStorage.setItem('kirvo-meter-ui-v2', JSON.stringify({ ws: 'files', target: 'custom' }));
  });
  await page.goto(browser.url + '/');
  await page.waitForFunction(() => !!(window.KM && window.KM.ui && window.KM.ws && window.KM.ws.files));
  // Exports and posts are kept in the page instead of going to a download or the application.
  await page.evaluate(() => {
    window.__saved = [];
    window.__posted = [];
    window.__logs = [];
    KM.audio.saveFile = (name, mime, text) => { window.__saved.push({ name, mime, text }); return true; };
    KM.audio.post = (msg) => { window.__posted.push(msg); return true; };
    const log = KM.audio.log;
    KM.audio.log = (level, text) => { window.__logs.push(level + ' ' + text); return log(level, text); };
  });
  return page;
}

test('the Files workspace in Chromium', { skip: missing || false, timeout: 720000 }, async (t) => {
  const browser = await openBrowser();
  t.after(() => browser.close());
  const page = await shell(browser);

  await t.test('three files, one undecodable: two results and one ERROR row with its log line', async () => {
    const got = await page.evaluate(async ({ a, b, fileFrom, waitFor }) => {
      const file = eval(fileFrom);
      const wait = eval(waitFor);
      const junk = new File([new Uint8Array(4096).fill(7)], 'broken.mp3', { type: 'audio/mpeg' });
      const notes = new File(['hello'], 'notes.txt', { type: 'text/plain' });
      const queued = KM.ws.files.add([file(a, 'first.wav'), junk, notes, file(b, 'mix, "final".wav')]);
      const refused = KM.ws.files.clear();
      const ok = await wait(() => !KM.ws.files.analysing, 30000);
      KM.ws.files.draw();
      const rows = [...document.querySelectorAll('#files-body tr')].map((tr) => ({
        status: tr.getAttribute('data-status'), selected: tr.classList.contains('selected'),
        cells: [...tr.children].map((td) => td.textContent)
      }));
      return {
        queued, refused, ok, rows, note: document.getElementById('files-note').textContent,
        statuses: KM.ws.files.items.map((it) => it.status), logs: window.__logs.filter((l) => l.includes('analysis failed')),
        detail: document.getElementById('files-detail').textContent
      };
    }, { a: wav(1, -23), b: wav(1.5, -30), fileFrom: FILE_FROM, waitFor: WAIT_FOR });
    assert.equal(got.queued, 3, 'the text file is not queued');
    assert.equal(got.refused, false, 'Clear is refused while analysing');
    assert.equal(got.ok, true);
    assert.deepEqual(got.statuses, ['done', 'error', 'done']);
    assert.equal(got.rows.length, 3);
    assert.equal(got.rows[0].selected, true, 'the first finished file is selected');
    assert.equal(got.rows[1].cells.at(-1), 'ERROR');
    assert.equal(got.logs.length, 1);
    assert.match(got.logs[0], /^error analysis failed: broken\.mp3: \S/);
    assert.ok(got.logs[0].endsWith(got.rows[1].cells[1]), 'the row shows the logged message');
    assert.equal(got.rows[0].cells[1], 'WAV PCM 16-bit \u00b7 48 kHz \u00b7 2 ch');
    assert.equal(got.rows[0].cells[3], '\u221223.0');
    assert.equal(got.rows[0].cells.at(-1), 'PASS', 'custom target -23 LUFS, ceiling -1 dBTP');
    assert.equal(got.rows[2].cells.at(-1), 'FAIL', '-30 LUFS is 7 LU under');
    assert.equal(got.note, 'Clear is not available while a file is being analysed', 'the refusal shows for a few seconds');
    assert.match(got.detail, /read directly at the file's sample rate/);
  });

  await t.test('exports go through saveFile with the stamped names', async () => {
    const saved = await page.evaluate(() => {
      document.getElementById('btn-files-csv').click();
      document.getElementById('btn-files-json').click();
      return window.__saved.splice(0);
    });
    assert.equal(saved.length, 2);
    assert.match(saved[0].name, /^KIRVO Meter file analysis \d{4}-\d\d-\d\dT\d\d-\d\d-\d\d\.csv$/);
    const lines = saved[0].text.split('\n');
    assert.equal(lines.length, 3, 'header and the two finished files');
    assert.match(lines[2], /^"mix, ""final"".wav",/);
    const doc = JSON.parse(saved[1].text);
    assert.equal(doc.files.length, 2);
    assert.equal(doc.files[0].curve, undefined);
    assert.ok(Math.abs(doc.files[0].i + 23) < 0.1);
  });

  await t.test('PCM references: too large, unparsable, and a saved one read back as the same PCM', async () => {
    const got = await page.evaluate(async () => {
      const note = () => {
        KM.ws.files.draw();
        return document.getElementById('files-compare').textContent;
      };
      const out = {};
      const big = new File(['{"x":"' + 'a'.repeat(65536) + '"}'], 'big.json');
      await KM.ws.files.openReference(big);
      out.big = note();
      await KM.ws.files.openReference(new File(['{nope'], 'bad.json'));
      out.bad = note();
      await KM.ws.files.openReference(new File(['{}'], 'empty.json'));
      out.invalid = note();
      out.savedOk = await KM.ws.files.saveReference();
      const saved = window.__saved.splice(0);
      out.name = saved[0] && saved[0].name;
      out.sameOk = await KM.ws.files.openReference(new File([saved[0].text], 'ref.json'));
      out.same = note();
      return out;
    });
    assert.equal(got.big, 'PCM reference exceeds 64 KB');
    assert.equal(got.bad, 'Invalid PCM reference JSON');
    assert.equal(got.invalid, 'Invalid PCM reference');
    assert.equal(got.savedOk, true);
    assert.equal(got.name, 'KIRVO PCM reference first.wav.json');
    assert.equal(got.sameOk, true);
    assert.match(got.same, /^Same PCM \u00b7 KIRVO Meter Web \u00b7 Files analysis\n/);
    assert.match(got.same, /I \u00b7 G10 \(LUFS\): meter -23 \u00b7 reference -23 \u00b7 \u0394 0/);
  });

  await t.test('a reference saved in the application carries its version and build', async () => {
    const source = await page.evaluate(async () => {
      window.__kirvoNative = { version: 1, appVersion: '2.4.1', appBuild: '731' };
      try {
        await KM.ws.files.saveReference();
      } finally {
        delete window.__kirvoNative;
      }
      return JSON.parse(window.__saved.splice(0)[0].text).source;
    });
    assert.deepEqual(source, { tool: 'KIRVO Meter', version: '2.4.1', evidence: 'Files analysis \u00b7 build 731' });
  });

  await t.test('Meter live plays the selected file on the loudness workspace; a target change re-renders', async () => {
    const got = await page.evaluate(async () => {
      KM.ws.files.draw();
      const before = document.querySelector('#files-body tr[data-id]').lastChild.textContent;
      KM.ui.setPref('target', 'qc-ebu-r128');
      KM.ws.files.draw();
      const after = document.querySelector('#files-body tr[data-id]').lastChild.textContent;
      KM.ui.setPref('target', 'custom');
      const ok = await KM.ws.files.meterLive();
      const out = { before, after, ok, ws: KM.ui.workspace, source: KM.live.source && KM.live.source.name };
      KM.ui.setWorkspace('files');
      return out;
    });
    assert.equal(got.before, 'PASS');
    assert.equal(got.after, 'QC PASS');
    assert.equal(got.ok, true);
    assert.equal(got.ws, 'loudness');
    assert.equal(got.source, 'first.wav');
  });

  await t.test('Clear empties the table once nothing is analysed', async () => {
    const got = await page.evaluate(() => {
      const cleared = KM.ws.files.clear();
      KM.ws.files.draw();
      return { cleared, note: document.getElementById('files-note').textContent, body: document.getElementById('files-body').textContent };
    });
    assert.equal(got.cleared, true);
    assert.equal(got.note, 'No files');
    assert.match(got.body, /^Drop audio files here or use Add files\./);
  });

  await t.test('the offline self-test posts the readings, or the error', async () => {
    const got = await page.evaluate(async ({ a }) => {
      const bytes = Uint8Array.from(atob(a), (c) => c.charCodeAt(0));
      const url = URL.createObjectURL(new Blob([bytes]));
      await window.kirvoAnalyzeSelfTest(url, 'case1.wav');
      await window.kirvoAnalyzeSelfTest(url + '-gone', 'gone.wav');
      return window.__posted.filter((m) => m.type === 'selftest');
    }, { a: wav(3, -23) });
    assert.equal(got.length, 2);
    assert.equal(got[0].mode, 'offline');
    assert.equal(got[0].file, 'case1.wav');
    assert.ok(Math.abs(got[0].i + 23) <= 0.1, `I ${got[0].i}`);
    assert.deepEqual(got[0].labels, ['L', 'R']);
    assert.equal(got[0].decoded, false);
    assert.equal(got[1].mode, 'offline');
    assert.equal(typeof got[1].error, 'string');
  });
});
