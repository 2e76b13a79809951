'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { openBrowser, browserMissing } = require('../helpers/browser.js');
const { loadScripts } = require('../helpers/load-script.js');
const { sineSegments, noise } = require('../helpers/signals.js');
const A = require('../helpers/audio-files.js');

const missing = browserMissing();
if (missing) console.log(`skipping the page tests: ${missing}`);

const SCRIPTS = 'core/meter-core.js,ui/fileio.js';

/** The node run of the same bytes, as the reference the page must match. */
async function nodeRun(bytes, name) {
  const box = loadScripts(['core/meter-core.js', 'ui/fileio.js']);
  box.setTimeout = setTimeout;
  box.crypto = globalThis.crypto;
  return box.KirvoFileIo.analyze(A.trackedFile(bytes, name), { comparePCM: true });
}

/** Analyses bytes in the page; `decode` uses the browser's decoder at the rate asked for. */
function pageRun(page, bytes, name) {
  return page.evaluate(async ({ base64, name }) => {
    const raw = Uint8Array.from(atob(base64), (ch) => ch.charCodeAt(0));
    const decodedAt = [];
    const r = await window.KirvoFileIo.analyze(new File([raw], name), {
      comparePCM: true,
      decode: async (file, rate) => {
        decodedAt.push(rate);
        const ctx = new OfflineAudioContext(1, 1, rate || 48000);
        const audio = await ctx.decodeAudioData(await file.arrayBuffer());
        const channels = [];
        for (let c = 0; c < audio.numberOfChannels; c++) channels.push(audio.getChannelData(c));
        return { sampleRate: audio.sampleRate, channels };
      }
    });
    return { labels: r.labels, sampleRate: r.sampleRate, i: r.i, frames: r.frames, decoded: r.decoded,
      nativeRate: r.nativeRate, digest: r.pcm.digest, decodedAt };
  }, { base64: Buffer.from(bytes).toString('base64'), name });
}

test('the file reader in Chromium', { skip: missing || false, timeout: 360000 }, async (t) => {
  const browser = await openBrowser();
  t.after(() => browser.close());
  const page = await browser.page('/__harness__.html?scripts=' + SCRIPTS);

  await t.test('a 6-channel WAV reads as in node', async () => {
    const fs = 48000;
    const planar = sineSegments(fs, [{ seconds: 4, dbfs: [-20, -22, -24, -30, -26, -28] }], 6);
    planar[4] = noise(planar[4].length, 7, 0.05);
    const bytes = A.wavFile({ format: 0xFFFE, mask: 0x60F, channels: 6, rate: fs, bits: 24, planar });
    const [inPage, inNode] = await Promise.all([pageRun(page, bytes, 'six.wav'), nodeRun(bytes, 'six.wav')]);
    assert.deepEqual(inPage.labels, ['L', 'R', 'C', 'LFE', 'Ls', 'Rs']);
    assert.deepEqual(inPage.labels, [...inNode.labels]);
    assert.equal(inPage.sampleRate, fs);
    assert.equal(inPage.decoded, false);
    assert.ok(Math.abs(inPage.i - inNode.i) < 1e-9, `page ${inPage.i} node ${inNode.i}`);
    assert.equal(inPage.digest, inNode.pcm.digest);
    assert.deepEqual(page.errors, []);
  });

  await t.test('FLAC goes to the browser decoder at its STREAMINFO rate', async () => {
    const fs = 44100;
    const planar = sineSegments(fs, [{ seconds: 3, dbfs: -18 }], 2);
    const flac = A.flacFile({ rate: fs, planar });
    const wav = A.wavFile({ channels: 2, rate: fs, bits: 16, planar });
    const [inPage, inNode] = await Promise.all([pageRun(page, flac, 'tone.flac'), nodeRun(wav, 'tone.wav')]);
    assert.deepEqual(inPage.decodedAt, [fs]);
    assert.equal(inPage.decoded, true);
    assert.equal(inPage.nativeRate, true);
    assert.equal(inPage.frames, 3 * fs);
    // Not resampled: the loudness is the WAV's (the decoder scales positive 16-bit samples by
    // 1/32767, about 0.0003 dB, so the two PCM identities differ).
    assert.ok(Math.abs(inPage.i - inNode.i) < 0.001, `page ${inPage.i} node ${inNode.i}`);
    assert.deepEqual(page.errors, []);
  });
});
