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
//   timeline-24h   a full 86,400-second ring drawn every frame as a 24-hour timeline (zones,
//                  true-peak and RMS curves, gaps and marks) with its full-history overview.
//   spectrum-dense the demo with the 1/24-octave RTA, a spectrogram and the panorama.
//   board-many     the Board with 16 cards of the registered kinds and the demo signal.
//   board-drag     the same Board while the mouse drags one card across the surface; the note
//                  counts style changes of the other cards (only the dragged element moves).
//   overlay-output the overlay controller feeding its output window at 1280 × 720, ratios 1 and 2:
//                  frames the child drew per second, producing time, most unacknowledged frames.
//   overlay-layers every available audio layer of the overlay at 1920 × 1080, ratio 2, on the demo:
//                  render time, layers drawn and refused, owned pixels (bench/frames-overlay.js).
//   true-peak      the True Peak page (ppm.html) with 32 channels fed 60 messages a second
//                  (bench/frames-peak.js); its loop draws about 30 frames a second.
//   board-timeline-day  the Board with a 24-hour Timeline over a full injected day and a one-hour
//                  Loudness clock (bench/frames-board-timeline.js).
//   board-spectral four 1/12-octave RTA and sixteen spectrogram cards on the demo, with the heap
//                  (bench/frames-frequency-cards.js).
//   settings-open  the application page (fake host) with live demo meters and Settings open while
//                  LAN events arrive ten times a second (bench/frames-settings.js).
//   board-vu-corr  the Board with 32 VU and 4 correlation cards on the demo, with the page heap
//                  (bench/frames-vu-corr.js).
//   board-m01      three peak meter and three downmix cards on a generated 32-channel WAV
//                  (bench/frames-board-m01.js).
//   board-phase    four vectorscopes at persistence 1 and four goniometers at density 100 on
//                  the demo (bench/frames-phase.js).
//   presets-step   the Board with the demo playing while › steps through every built-in preset
//                  (bench/frames-presets.js).
//   board-bridge-16 a bridge card of sixteen room sources behind the fake application host, with
//                  the reads per row per second (bench/frames-board-bridge.js).
//   board-spatial  three SPACE and three Scope cards (density 4, blur 8) on the 12-channel demo
//                  (bench/frames-board-spatial.js).
//   board-immersive the "Immersive 7.1.4" built-in with the demo playing (bench/frames-board-immersive.js).
//   overlay-panels a full-width 24-hour Timeline layer and an eight-column Bridge layer drawn by the
//                  overlay audio-layer renderer, with the owned pixels (bench/frames-overlay-panels.js).
//   overlay-editor the overlay editor open with the demo and the Meters and Loudness layers on:
//                  preview repaints per second and their cost (bench/frames-overlay-editor.js).
//   overlay-host   the overlay host page called 30 times a second with generated documents on a
//                  1920 × 1080 stage, with the page call's times (bench/frames-overlay-host.js).
// Rows time every animation-frame callback; the loop's own count of drawn frames is printed too.
// Later scenarios register themselves in SCENARIOS with {rows(), prepare(page, row), install?(page),
// during?(page, seconds), finish?(page, seconds)}; install runs before the page loads, prepare may
// answer a short note for its row, during runs while the row is timed and finish after the timed
// window, and each may answer a note too. A scenario of another page names it in `path` with
// `ready()` and `drawn()` (run in the page: loaded, and the count of drawn frames); the meter page
// is the default.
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
  'timeline-24h': {
    rows: () => [{ label: 'timeline 24 h studio dark', query: '?skin=studio&theme=dark' }],
    async prepare(page) {
      const ok = await page.evaluate(() => {
        if (!KM.draw || typeof KM.draw.timeline !== 'function') return false;
        // A full ring of 86,400 seconds, every 600th a gap and every 3600th a transport mark.
        const ring = KM.live.long;
        ring.gap = new Uint8Array(ring.cap);
        ring.marks = new Uint8Array(ring.cap);
        for (let k = 0; k < ring.cap; k++) {
          ring.sMax[k] = -23 + 6 * Math.sin(k / 900);
          ring.mMax[k] = ring.sMax[k] + 2 * Math.sin(k / 7);
          ring.tp[k] = ring.sMax[k] + 12;
          ring.rms[k] = ring.sMax[k] - 3;
          ring.gap[k] = k % 600 === 599 ? 1 : 0;
          ring.marks[k] = k % 3600 === 0 ? 1 : 0;
        }
        ring.n = ring.cap;
        ring.head = 0;
        ring.total = ring.cap;
        const make = (h) => {
          const canvas = document.createElement('canvas');
          canvas.style.cssText = 'position:fixed;left:0;bottom:0;width:1200px;height:' + h + 'px';
          document.body.appendChild(canvas);
          return canvas;
        };
        const main = make(260);
        const overview = make(60);
        overview.style.bottom = '270px';
        const opts = { tpCurve: true, rmsCurve: true, customColours: 'off', tcAxis: 'relative', window: 1440 };
        const draw = () => {
          KM.draw.timeline(main, KM.live, KM.theme.T, 1440, opts);
          KM.draw.timelineOverview(overview, KM.live, KM.theme.T, { minutes: 1440 });
          window.requestAnimationFrame(draw);
        };
        window.requestAnimationFrame(draw);
        return true;
      });
      if (!ok) throw new Error('no timeline renderer on this page');
      return '86400 s, zones, TP and RMS curves';
    }
  },
  'spectrum-dense': {
    rows: () => [{ label: 'spectrum dense studio dark', query: '?skin=studio&theme=dark' }],
    async prepare(page) {
      const got = await page.evaluate(async () => {
        if (typeof KM.audio.toggleDemo !== 'function' || !KM.draw || typeof KM.draw.spectrogram !== 'function') return { error: 'no demo signal or spectral renderers on this page' };
        if (!(await KM.audio.toggleDemo())) return { error: 'the demo signal did not start (no audio context?)' };
        KM.ui.setPref('specView', 'rta');
        KM.ui.setPref('rtaRes', '24');
        const pano = document.querySelector('[data-pref="imageView"] [data-v="nebula"]');
        if (pano) pano.click();
        // The spectrogram on its own canvas beside the card's 1/24-octave RTA and the panorama.
        const canvas = document.createElement('canvas');
        canvas.style.cssText = 'position:fixed;left:0;bottom:0;width:600px;height:240px';
        document.body.appendChild(canvas);
        const state = {};
        const draw = () => {
          KM.draw.spectrogram(canvas, KM.audio.spectrum, KM.theme.T, state);
          window.requestAnimationFrame(draw);
        };
        window.requestAnimationFrame(draw);
        return { bands: KM.draw.bandCentres(24, 20000).length };
      });
      if (got.error) throw new Error(got.error);
      await page.waitForFunction(() => document.getElementById('v-m').textContent !== '\u2014', null, { timeout: 10000 });
      return `RTA 1/24 (${got.bands} bands), spectrogram, panorama`;
      }
    },
  'board-many': {
    rows: () => [{ label: 'board 16 cards', query: '?skin=studio&theme=dark' }],
    prepare: boardOfSixteen
  },
  'board-drag': {
    rows: () => [{ label: 'board drag', query: '?skin=studio&theme=dark' }],
    prepare: boardOfSixteen,
    async during(page, seconds) {
      await page.evaluate(() => {
        window.__otherMoves = 0;
        const dragged = document.querySelector('.board-card');
        new MutationObserver((list) => {
          for (const m of list) if (m.target !== dragged) window.__otherMoves += 1;
        }).observe(document.querySelector('.board-canvas'), { attributes: true, attributeFilter: ['style'], subtree: true });
      });
      const box = await page.locator('.board-card .card-title').first().boundingBox();
      const x = box.x + 4;
      const y = box.y + box.height / 2;
      await page.mouse.move(x, y);
      await page.mouse.down();
      // Counted between press and release: the press restacks and the release rebuilds the cards.
      await page.evaluate(() => { window.__otherMoves = 0; });
      const end = Date.now() + seconds * 1000;
      for (let i = 0; Date.now() < end; i++) {
        const phase = (i % 120) / 120;
        await page.mouse.move(x + 600 * Math.sin(Math.PI * phase), y + 200 * Math.sin(2 * Math.PI * phase));
      }
      const others = await page.evaluate(() => window.__otherMoves);
      await page.mouse.up();
      return `other cards' style changes ${others}`;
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

Object.assign(SCENARIOS, require('./frames-overlay.js'), require('./frames-peak.js'), require('./frames-settings.js'), require('./frames-board-loudness.js'), require('./frames-vu-corr.js'), require('./frames-board-timeline.js'), require('./frames-frequency-cards.js'), require('./frames-board-m01.js'), require('./frames-phase.js'), require('./frames-presets.js'), require('./frames-board-bridge.js'), require('./frames-board-spatial.js'), require('./frames-board-immersive.js'), require('./frames-overlay-panels.js'), require('./frames-overlay-editor.js'), require('./frames-overlay-host.js'));

// The Board shown with 16 cards cycling through the registered kinds and the demo signal.
async function boardOfSixteen(page) {
  const got = await page.evaluate(async () => {
    const B = KM.ws && KM.ws.board;
    if (!B || typeof KM.audio.toggleDemo !== 'function') return { error: 'no Board workspace or demo signal on this page' };
    KM.ui.setWorkspace('board', false);
    const kinds = B._kinds().filter((k) => KirvoBoard.KINDS.includes(k));
    const seen = new Set();
    const cards = Array.from({ length: 16 }, (_, i) => {
      const kind = kinds[i % kinds.length];
      const base = !seen.has(kind);
      seen.add(kind);
      const rect = { x: (i % 4) * 0.25, y: Math.floor(i / 4) * 0.25, width: 0.24, height: 0.24 };
      return { id: 'bench-' + i, kind, base, enabled: true, sourceId: 'own', settings: {}, layouts: { landscape: rect, portrait: null }, z: i + 1 };
    });
    B._model().restore({ schema: 'kirvo-meter-board', version: 1, role: 'analyzer', cards, shared: {}, activePreset: 'Default', orientations: { landscape: { width: 1, height: 1 }, portrait: null }, currentOrientation: 'landscape' });
    B._sync();
    if (!(await KM.audio.toggleDemo())) return { error: 'the demo signal did not start (no audio context?)' };
    return { kinds: kinds.length };
  });
  if (got.error) throw new Error(got.error);
  await page.waitForFunction(() => Number.isFinite(KM.live.res.m), null, { timeout: 10000 });
  return `16 cards of ${got.kinds} kinds`;
}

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
      if (scenario.during) {
        const more = await scenario.during(page, seconds);
        if (more) note = note ? `${note}, ${more}` : more;
      } else {
        await page.waitForTimeout(seconds * 1000);
      }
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
