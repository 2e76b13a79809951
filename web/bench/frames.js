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
// Rows time every animation-frame callback; the loop's own count of drawn frames is printed too.
//   settings-open  the application page (fake host) with live demo meters and Settings open while
//                  LAN events arrive ten times a second (bench/frames-settings.js).
// Later scenarios register themselves in SCENARIOS with {rows(), prepare(page, row), install?(page)}
// (install runs before the page loads); prepare may answer a short note for its row.
const { openBrowser, browserMissing } = require('../tests/helpers/browser.js');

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

Object.assign(SCENARIOS, require('./frames-overlay.js'));
Object.assign(SCENARIOS, require('./frames-settings.js'));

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
      if (scenario.install) await scenario.install(page);
      await page.goto(browser.url + '/' + r.query);
      await page.waitForFunction(() => !!(window.KM && window.KM.ui));
      let note = '';
      try {
        note = (await scenario.prepare(page, r)) || '';
      } catch (err) {
        console.log(`${r.label.padEnd(24)} skipped: ${err && err.message ? err.message : String(err)}`);
        await page.close();
        continue;
      }
      await page.evaluate(() => { window.__frameMs.length = 0; window.__drawn0 = KM.ui.framesDrawn; });
      await page.waitForTimeout(seconds * 1000);
      const got = await page.evaluate(() => ({ ms: window.__frameMs.slice(), drawn: KM.ui.framesDrawn - window.__drawn0 }));
      console.log(`${row(r.label, got.ms)}  drawn ${(got.drawn / seconds).toFixed(1)}/s${note ? '  ' + note : ''}`);
      await page.close();
    }
  } finally {
    await browser.close();
  }
}

main().catch((err) => {
  console.log(`bench:frames could not finish: ${err && err.message ? err.message : String(err)}`);
});
