'use strict';
// Frame work of the page in Debian's Chromium: every animation-frame callback is timed and each
// row prints frames, p50/p95/max callback ms and the share of frames whose work passed 16.7 ms.
// A report only: it never fails the run (a scenario that cannot run prints why and exits 0).
//
// Run: npm run bench:frames -- <scenario> [seconds per row, default 2]
// (pin it to spare cores on a shared machine: taskset -c 2-7 npm run bench:frames -- skins).
// Scenarios:
//   skins          each skin in each appearance over a canvas that repaints every frame from the
//                  theme tokens (the style sheet's cost per paint: brush, gradients, glass chrome).
//   loudness-live  the 12-channel demo on the Loudness workspace per skin (every frame drawn);
//                  needs the browser audio path's demo signal, else the row says so.
//   idle           no engine: about 6 drawn frames a second (the loop's 160 ms idle interval).
//   hidden         a hidden page: no frame work at all.
//   overlay-utilities  the overlay utilities frame (masks, clock, timecode, watermark) at 1920 × 1080,
//                  ratio 2 (bench/frames-overlay.js).
//   levels-wide    a generated 32-channel WAV on the Levels workspace at label scale 1.8, with a
//                  PPM and a K meter type; also prints statistics and event rewrites per second.
//   true-peak      the True Peak page (ppm.html) with 32 channels fed 60 messages a second
//                  (bench/frames-peak.js); its loop draws about 30 frames a second.
// Rows time every animation-frame callback; the loop's own count of drawn frames is printed too.
// Later scenarios register themselves in SCENARIOS with {rows(), prepare(page, row), finish?(page,
// seconds)}; prepare may answer a short note for its row, finish one more after the timed window.
// A scenario of another page names it in `path` with `ready()` and `drawn()` (run in the page:
// loaded, and the count of drawn frames); the meter page is the default.
const { openBrowser, browserMissing } = require('../tests/helpers/browser.js');
const { wavFile } = require('../tests/helpers/audio-files.js');
const { sineSegments } = require('../tests/helpers/signals.js');

const FRAME_BUDGET_MS = 16.7;
const SKINS = ['panel', 'bars', 'radar', 'navy', 'macos27', 'studio'];

// Wraps requestAnimationFrame before any page script runs, so every callback is timed.
function timeFrames() {
  const raf = window.requestAnimationFrame.bind(window);
  window.__frameMs = [];
  window.requestAnimationFrame = (fn) => raf((t) => {
    const t0 = performance.now();
    try {
      fn(t);
    } finally {
      window.__frameMs.push(performance.now() - t0);
    }
  });
}

// A canvas that repaints every frame with theme colours, standing in for a live meter.
function startRepaint() {
  const canvas = document.getElementById('cv-spectrum');
  const box = canvas.getBoundingClientRect();
  const dpr = window.devicePixelRatio || 1;
  canvas.width = Math.max(1, Math.round(box.width * dpr));
  canvas.height = Math.max(1, Math.round(box.height * dpr));
  const g = canvas.getContext('2d');
  let phase = 0;
  function draw() {
    const T = KM.theme.T;
    const w = canvas.width;
    const h = canvas.height;
    g.fillStyle = T.glass || '#000';
    g.fillRect(0, 0, w, h);
    g.strokeStyle = T.line || '#333';
    g.beginPath();
    for (let y = 0; y < h; y += 24) { g.moveTo(0, y + 0.5); g.lineTo(w, y + 0.5); }
    g.stroke();
    g.strokeStyle = T.trace.at(0.5);
    g.beginPath();
    for (let x = 0; x < w; x += 2) g.lineTo(x, h / 2 + Math.sin(x / 40 + phase) * h * 0.3);
    g.stroke();
    phase += 0.1;
    window.requestAnimationFrame(draw);
  }
  window.requestAnimationFrame(draw);
}

function eachSkin(theme) {
  return SKINS.map((skin) => ({ label: `${skin} ${theme}`, query: `?skin=${skin}&theme=${theme}` }));
}

const SCENARIOS = {
  'loudness-live': {
    rows: () => eachSkin('dark'),
    async prepare(page) {
      const got = await page.evaluate(async () => {
        if (typeof KM.audio.toggleDemo !== 'function') return { error: 'no demo signal on this page (the browser audio path is not loaded)' };
        if (!(await KM.audio.toggleDemo())) return { error: 'the demo signal did not start (no audio context?)' };
        return { channels: KM.live.labels.length };
      });
      if (got.error) throw new Error(got.error);
      // Time the meters once they draw readings, not the start-up of the worklet.
      await page.waitForFunction(() => document.getElementById('v-m').textContent !== '\u2014', null, { timeout: 10000 });
      return `${got.channels} ch`;
    }
  },
  'board-views-basic': {
    rows: () => [{ label: 'board views studio dark', query: '?skin=studio&theme=dark' }],
    async prepare(page) {
      const ok = await page.evaluate(async () => {
        if (typeof KM.audio.toggleDemo !== 'function' || !KM.boardViews) return false;
        await KM.audio.toggleDemo();
        // Both basic views on their own canvases, drawn every frame beside the live Loudness workspace.
        const views = ['vectorscope', 'correlation'].map((kind) => {
          const canvas = document.createElement('canvas');
          canvas.style.cssText = 'position:fixed;right:0;bottom:0;width:320px;height:240px';
          document.body.appendChild(canvas);
          return { kind, canvas, card: { id: 'bench-' + kind, kind, enabled: true, sourceId: 'own' } };
        });
        const draw = () => {
          for (const v of views) KM.boardViews.get(v.kind).draw(v.canvas, v.card, {}, {});
          window.requestAnimationFrame(draw);
        };
        window.requestAnimationFrame(draw);
        return true;
      });
      if (!ok) throw new Error('no demo signal or Board views on this page');
    }
  },
  'levels-wide': {
    rows: () => ['ppmEBU', 'k20'].map((type) => ({ label: `levels-wide ${type}`, query: '?skin=studio&theme=dark', type })),
    async prepare(page, r) {
      // 32 channels of 1 kHz from −40 to −9 dBFS, one dB apart, looped.
      const levels = Array.from({ length: 32 }, (_, c) => -40 + c);
      const b64 = wavFile({ channels: 32, rate: 48000, bits: 16, planar: sineSegments(48000, [{ seconds: 2, dbfs: levels }], 32) }).toString('base64');
      const got = await page.evaluate(async ({ b64, type }) => {
        KM.ui.setWorkspace('levels', false);
        KM.ui.setPref('bankType', type, false);
        document.getElementById('ws-levels').style.setProperty('--ki-label-scale', '1.8');
        const bytes = Uint8Array.from(atob(b64), (ch) => ch.charCodeAt(0));
        if (!(await KM.audio.loadFile(new File([bytes], 'levels-wide.wav')))) return { error: 'the WAV did not play (no audio context?)' };
        return { channels: KM.live.labels.length };
      }, { b64, type: r.type });
      if (got.error) throw new Error(got.error);
      await page.waitForFunction(() => KM.live.snap && KM.live.snap.lv, null, { timeout: 10000 });
      await page.evaluate(() => { window.__rewrites0 = KM.ws.levels.rewrites; });
      return `${got.channels} ch`;
    },
    async finish(page, seconds) {
      const r = await page.evaluate(() => {
        const now = KM.ws.levels.rewrites;
        return { stats: now.stats - window.__rewrites0.stats, events: now.events - window.__rewrites0.events, tiles: document.querySelectorAll('.cv-bank-tile').length + 1 };
      });
      return `stats ${(r.stats / seconds).toFixed(1)}/s events ${(r.events / seconds).toFixed(1)}/s tiles ${r.tiles}`;
    }
  },
  idle: {
    rows: () => [{ label: 'idle studio dark', query: '?skin=studio&theme=dark' }],
    async prepare() {}
  },
  hidden: {
    rows: () => [{ label: 'hidden studio dark', query: '?skin=studio&theme=dark' }],
    async prepare(page) {
      await page.evaluate(() => {
        Object.defineProperty(document, 'hidden', { configurable: true, get: () => true });
      });
    }
  },
  skins: {
    rows: () => eachSkin('dark').concat(eachSkin('light')),
    async prepare(page) {
      await page.evaluate(startRepaint);
    }
  }
};

Object.assign(SCENARIOS, require('./frames-overlay.js'), require('./frames-peak.js'));

function quantile(sorted, q) {
  if (sorted.length === 0) return NaN;
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
}

function row(label, ms) {
  const sorted = ms.slice().sort((a, b) => a - b);
  const over = ms.filter((v) => v > FRAME_BUDGET_MS).length;
  const f = (v) => (Number.isFinite(v) ? v.toFixed(2) : '—').padStart(7);
  return `${label.padEnd(24)} ${String(ms.length).padStart(6)} ${f(quantile(sorted, 0.5))} ${f(quantile(sorted, 0.95))} ${f(sorted[sorted.length - 1])} ${((ms.length ? over / ms.length : 0) * 100).toFixed(1).padStart(6)} %`;
}

async function main() {
  const name = process.argv[2];
  const seconds = Number(process.argv[3]) > 0 ? Number(process.argv[3]) : 2;
  const scenario = SCENARIOS[name];
  if (!scenario) {
    console.log(`usage: npm run bench:frames -- <${Object.keys(SCENARIOS).join('|')}> [seconds]`);
    return;
  }
  const missing = browserMissing();
  if (missing) {
    console.log(`bench:frames skipped: ${missing}`);
    return;
  }
  const browser = await openBrowser();
  try {
    console.log(`${'scenario ' + name}`.padEnd(24) + ' frames  p50 ms  p95 ms  max ms  >16.7ms');
    for (const r of scenario.rows()) {
      const page = await browser.page('/manual.html', { viewport: { width: 1440, height: 900 } });
      await page.addInitScript(timeFrames);
      await page.goto(browser.url + (scenario.path || '/') + r.query);
      await page.waitForFunction(scenario.ready || (() => !!(window.KM && window.KM.ui)));
      let note = '';
      try {
        note = (await scenario.prepare(page, r)) || '';
      } catch (err) {
        console.log(`${r.label.padEnd(24)} skipped: ${err && err.message ? err.message : String(err)}`);
        await page.close();
        continue;
      }
      const drawn = scenario.drawn || (() => KM.ui.framesDrawn);
      const drawn0 = await page.evaluate(drawn);
      await page.evaluate(() => { window.__frameMs.length = 0; });
      await page.waitForTimeout(seconds * 1000);
      const got = await page.evaluate(() => ({ ms: window.__frameMs.slice() }));
      got.drawn = (await page.evaluate(drawn)) - drawn0;
      const after = scenario.finish ? await scenario.finish(page, seconds) : '';
      console.log(`${row(r.label, got.ms)}  drawn ${(got.drawn / seconds).toFixed(1)}/s${note ? '  ' + note : ''}${after ? '  ' + after : ''}`);
      await page.close();
    }
  } finally {
    await browser.close();
  }
}

main().catch((err) => {
  console.log(`bench:frames could not finish: ${err && err.message ? err.message : String(err)}`);
});
