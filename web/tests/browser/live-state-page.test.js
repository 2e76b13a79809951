'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { openBrowser, browserMissing } = require('../helpers/browser.js');
const { installPluginHost } = require('../helpers/fake-plugin-host.js');

const missing = browserMissing();
if (missing) console.log(`skipping the live-state page tests: ${missing}`);

const SCRIPTS = [
  'core/meter-core.js', 'core/frequency.js', 'core/analysis-wire.js', 'core/analysis-provider.js',
  'core/live-targets.js', 'core/qc-preset-table.js', 'core/qc-presets.js',
  'ui/audio.js', 'ui/audio-feed.js', 'ui/audio-plugin.js', 'ui/audio-live.js'
].join(',');
const HARNESS = '/__harness__.html?scripts=' + SCRIPTS;
const HOST = { labels: ['L', 'R'], channels: 2, sampleRate: 48000, wrapper: 'VST3', host: 'Test' };

test('the live state in Chromium', { skip: missing || false, timeout: 360000 }, async (t) => {
  const browser = await openBrowser();
  t.after(() => browser.close());

  await t.test('70 s of a -23 LUFS programme through the plug-in host', async () => {
    const page = await browser.page('/__harness__.html');
    await installPluginHost(page, { host: HOST });
    await page.goto(browser.url + HARNESS);
    const got = await page.evaluate(() => {
      const stats = [];
      window.addEventListener('km:stats', (e) => stats.push(e.detail.secIn));
      KM.audio.setTarget('ebu');
      // 700 records of 100 ms in the native JSON shape: null stands for "no value".
      for (let k = 1; k <= 700; k++) {
        const warm = k < 5;
        __fakePlugin.deliver('snapshot', {
          type: 'meter', samples: 4800, since: 4800 * k, seconds: k / 10, running: true,
          m: -23, s: warm ? null : -23, i: warm ? null : -23, iG8: warm ? null : -23, leq: -23,
          mMax: -23, sMax: warm ? null : -23, mMaxInterval: -23, sMaxInterval: null, lra: null, lraLow: null, lraHigh: null,
          tpMaxDb: -12.04, tpMax: [-12.04, -12.04], peakMax: [-12.04, -12.04], peak: [0.25, 0.25], tp: [0.25, 0.25],
          rms: [0.177, 0.177], loudK: [-26, -26], corr: 1, msL: 0.03125, msR: 0.03125, xy: 0.03125,
          plainRms: { epoch: '1', captureEnd: String(4800 * k), recorded: true, valid: true, db: -15 }, lv: null, spl: null
        });
        if (k % 2 === 0) KM.audio.frame(k * 100);
      }
      const L = KM.live;
      return {
        i: L.res.i.toFixed(1), secIn: L.stats.secIn, secOut: L.stats.secOut, total: L.hist.total, longTotal: L.long.total,
        target: L.target.key, gateUsed: L.gateUsed, psr: L.res.psr, stats: stats.slice(0, 3), statsCount: stats.length,
        hold: L.chan[0].hold, corr: L.image.corr, chanLoud: L.chanLoud[0], longI: L.long.i[69], engine: L.engine
      };
    });
    assert.equal(got.engine, 'host');
    assert.equal(got.i, '-23.0');
    assert.equal(got.target, 'ebu');
    assert.equal(got.gateUsed, 'g10');
    assert.equal(got.total, 700);
    assert.equal(got.longTotal, 70);
    assert.equal(got.secIn, 70);
    assert.equal(got.secOut, 0);
    assert.deepEqual(got.stats, [1, 2, 3], 'secIn counts once per second of audio');
    assert.ok(got.statsCount >= 70);
    assert.ok(Math.abs(got.psr - (20 * Math.log10(0.25) + 23)) < 1e-9);
    assert.ok(Math.abs(got.hold - 20 * Math.log10(0.25)) < 1e-9);
    assert.ok(Math.abs(got.corr - 1) < 1e-12);
    assert.ok(Math.abs(got.chanLoud + 26) < 1e-9);
    assert.equal(got.longI, -23);
    assert.deepEqual(page.errors, []);
    await page.close();
  });
});
