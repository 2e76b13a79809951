'use strict';
// Offline file analysis against real time: a 32-channel 48 kHz file and a 384 kHz stereo file
// (24-bit WAV, a tone per channel over noise that changes level) measured by KirvoFileIo.analyze
// with the page's meter core. Rows: node (the classic scripts in a sandbox, wall and CPU time),
// the Files workspace in Debian's Chromium, and the application's offline self-test under
// WebKitGTK when build/app/kirvo-meter and xvfb-run are there. Each row prints the best and the
// median of its runs as audio seconds per second of analysis (above 1 is faster than real time).
// A report only: it never fails the run (an engine that cannot run prints why).
//
// Run: npm run bench:files -- [seconds of audio per file, default 20] [runs per row, default 3]
// (pin it to spare cores on a shared machine: taskset -c 2-7 npm run bench:files).
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const http = require('node:http');
const { execFile } = require('node:child_process');
const { loadScripts, WEB_ROOT } = require('../tests/helpers/load-script.js');
const { wavFile } = require('../tests/helpers/audio-files.js');
const { noise } = require('../tests/helpers/signals.js');
const { openBrowser, browserMissing } = require('../tests/helpers/browser.js');

const seconds = Number(process.argv[2]) > 0 ? Number(process.argv[2]) : 20;
const runs = Number(process.argv[3]) > 0 ? Math.floor(Number(process.argv[3])) : 3;
const CASES = [
  { name: 'wide-32ch-48k.wav', channels: 32, rate: 48000 },
  { name: 'stereo-384k.wav', channels: 2, rate: 384000 }
];
const APP = path.resolve(WEB_ROOT, '..', 'build', 'app', 'kirvo-meter');
const APP_TIMEOUT_MS = 300000;

/** A tone per channel over noise whose level changes every second and drops low for the last fifth. */
function programme(channels, rate) {
  const frames = Math.round(seconds * rate);
  const out = [];
  for (let c = 0; c < channels; c++) {
    const x = noise(frames, 17 + 31 * c, 1);
    const f = 110 * (c + 1);
    for (let i = 0; i < frames; i++) {
      const sec = Math.floor(i / rate);
      const level = i > frames * 0.8 ? 0.0005 : 0.03 + 0.02 * ((sec * 3 + c) % 5);
      x[i] = level * x[i] + 0.2 * Math.sin(2 * Math.PI * f * i / rate);
    }
    out.push(x);
  }
  return wavFile({ channels, rate, bits: 24, planar: out });
}

function stats(speeds) {
  const sorted = speeds.slice().sort((a, b) => a - b);
  return { best: sorted[sorted.length - 1], median: sorted[Math.floor(sorted.length / 2)] };
}

function row(engine, c, speeds, note) {
  const s = stats(speeds);
  const label = `${engine.padEnd(10)} ${c.name.padEnd(20)}`;
  console.log(`${label} best ${s.best.toFixed(2).padStart(6)}x  median ${s.median.toFixed(2).padStart(6)}x real time${note ? '  ' + note : ''}`);
}

async function inNode(c, bytes) {
  const box = loadScripts(['core/meter-core.js', 'ui/fileio.js']);
  // The page yields to its event loop every 40 ms; so does this sandbox.
  box.MessageChannel = MessageChannel;
  box.setTimeout = setTimeout;
  box.performance = performance;
  const file = new Blob([bytes]);
  const wall = [];
  const cpu = [];
  for (let k = 0; k < runs; k++) {
    const before = process.cpuUsage();
    const r = await box.KirvoFileIo.analyze(file, {});
    const used = process.cpuUsage(before);
    wall.push(r.speed);
    cpu.push(r.seconds / ((used.user + used.system) / 1e6));
  }
  row('node', c, wall, `(CPU time: median ${stats(cpu).median.toFixed(2)}x)`);
}

/** The generated files over loopback HTTP (large bodies do not fit the browser's protocol). */
function serveFiles(files) {
  const byName = new Map(files.map((f) => [f.c.name, f.bytes]));
  const server = http.createServer((req, res) => {
    const bytes = byName.get(decodeURIComponent(req.url.slice(1)));
    res.writeHead(bytes ? 200 : 404, { 'Content-Type': 'audio/wav', 'Access-Control-Allow-Origin': '*' });
    res.end(bytes || '');
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

async function inChromium(browser, audioUrl, c) {
  const page = await browser.page('/manual.html', { viewport: { width: 1280, height: 800 } });
  try {
    await page.evaluate(() => {
      localStorage.clear();
      localStorage.setItem('kirvo-meter-ui-v2', JSON.stringify({ ws: 'files', target: 'custom' }));
    });
    await page.goto(browser.url + '/');
    await page.waitForFunction(() => !!(window.KM && window.KM.ws && window.KM.ws.files));
    const got = await page.evaluate(async ({ url, name, runs }) => {
      const blob = await (await fetch(url)).blob();
      const speeds = [];
      for (let k = 0; k < runs; k++) {
        KM.ws.files.add([new File([blob], name, { type: 'audio/wav' })]);
        while (KM.ws.files.analysing) await new Promise((r) => setTimeout(r, 50));
        const item = KM.ws.files.items[KM.ws.files.items.length - 1];
        if (item.status !== 'done') return { error: item.error || item.status };
        speeds.push(item.result.speed);
      }
      return { speeds };
    }, { url: audioUrl + '/' + encodeURIComponent(c.name), name: c.name, runs });
    if (got.error) console.log(`${'chromium'.padEnd(10)} ${c.name.padEnd(20)} failed: ${got.error}`);
    else row('chromium', c, got.speeds, '(Files workspace)');
  } finally {
    await page.close();
  }
}

function selfTest(file) {
  return new Promise((resolve) => {
    // --seconds stretches the application's own deadline (18 s of audio plus 45 s by default).
    execFile('xvfb-run', ['-a', APP, '--selftest-offline', file, '--seconds', String(APP_TIMEOUT_MS / 1000 - 60)], { timeout: APP_TIMEOUT_MS, maxBuffer: 1 << 24 }, (err, stdout, stderr) => {
      const line = String(stdout + stderr).split('\n').find((l) => l.startsWith('KIRVO-SELFTEST '));
      let msg = null;
      try {
        msg = line ? JSON.parse(line.slice('KIRVO-SELFTEST '.length)) : null;
      } catch (e) {
        msg = null;
      }
      resolve(msg && typeof msg.speed === 'number' ? { speed: msg.speed } : { error: msg && msg.error ? msg.error : err ? err.message : 'no self-test line' });
    });
  });
}

async function inApp(c, file) {
  const speeds = [];
  for (let k = 0; k < runs; k++) {
    const got = await selfTest(file);
    if (got.error) {
      console.log(`${'webkitgtk'.padEnd(10)} ${c.name.padEnd(20)} failed: ${got.error}`);
      return;
    }
    speeds.push(got.speed);
  }
  row('webkitgtk', c, speeds, '(application offline self-test)');
}

async function main() {
  console.log(`File analysis, ${seconds} s per file, ${runs} runs per row; node ${process.version}, ${os.cpus().length} × ${os.cpus()[0].model}, load ${os.loadavg().map((v) => v.toFixed(1)).join(' ')}`);
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kirvo-bench-files-'));
  try {
    const files = CASES.map((c) => {
      const bytes = programme(c.channels, c.rate);
      const file = path.join(dir, c.name);
      fs.writeFileSync(file, bytes);
      return { c, bytes, file };
    });
    for (const f of files) await inNode(f.c, f.bytes);

    const missing = browserMissing();
    if (missing) console.log(`chromium   skipped: ${missing}`);
    else {
      const server = await serveFiles(files);
      const browser = await openBrowser();
      try {
        const audioUrl = `http://127.0.0.1:${server.address().port}`;
        for (const f of files) await inChromium(browser, audioUrl, f.c);
      } finally {
        await browser.close();
        server.close();
      }
    }

    if (!fs.existsSync(APP)) console.log(`webkitgtk  skipped: no application at ${APP} (build the default preset)`);
    else for (const f of files) await inApp(f.c, f.file);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

main().catch((err) => {
  console.log(`bench:files could not finish: ${err && err.message ? err.message : String(err)}`);
});
