'use strict';
// Time of one analysis worker job (re-validation, the spectral core with every source, band
// integration and the reply with its transfer list), run in-process through the worker entry, at
// 2 channels x FFT 8192 and 32 channels x FFT 32,768, against the 2 s job time-out and the 33 ms
// dispatch spacing of the analysis service.
// Run: node web/bench/analysis-job.js [repetitions, default 10]
// (pin it to spare cores on a shared machine: taskset -c 2-7 node web/bench/analysis-job.js).
require('../core/frequency.js');
require('../core/analysis-service.js');
require('../core/analysis-worker.js');

const Service = globalThis.KirvoAnalysisService;
const Worker = globalThis.KirvoAnalysisWorker;
const TIMEOUT_MS = 2000;
const SPACING_MS = Service.DISPATCH_SPACING_MS;
const reps = Number(process.argv[2]) > 0 ? Math.floor(Number(process.argv[2])) : 10;

function job(channels, fftSize) {
  const labels = ['L', 'R', 'C', 'LFE', 'Ls', 'Rs'].slice(0, channels).concat(Array.from({ length: Math.max(0, channels - 6) }, (_, i) => 'X' + i));
  const s = Service.settings({ fftSize, sources: Service.SOURCES.filter((k) => k !== 'downmix') });
  const raw = Service.rawSettings(s);
  const data = new Float32Array(channels * fftSize);
  for (let i = 0; i < data.length; i++) data[i] = 0.5 * Math.sin(i * 0.013) + 0.01 * Math.sin(i * 1.7);
  const packet = {
    ok: true, ready: true, sourceId: 'bench', generation: 1, continuityEpoch: 0, channels, labels, sampleRate: 48000,
    sampleStart: 0, sampleEnd: fftSize, actualFrames: fftSize, requestedFrames: fftSize, availability: new Uint8Array(channels).fill(1), data
  };
  return { type: 'analyse', jobId: 1, version: 0, configKey: JSON.stringify(raw), sourceKey: Service.validatePacket(packet, s), settings: raw, packet, plans: null };
}

function measure(channels, fftSize) {
  const m = job(channels, fftSize);
  const first = Worker.handle(m); // warms the FFT tables
  if (first.message.type !== 'analysisResult') throw new Error('bench job failed: ' + first.message.reason);
  const times = [];
  for (let r = 0; r < reps; r++) {
    const t0 = process.hrtime.bigint();
    Worker.handle(m);
    times.push(Number(process.hrtime.bigint() - t0) / 1e6);
  }
  times.sort((a, b) => a - b);
  const median = times[Math.floor(times.length / 2)];
  console.log(`${channels} ch x FFT ${fftSize}: median ${median.toFixed(2)} ms, worst ${times[times.length - 1].toFixed(2)} ms ` +
    `(${(median / TIMEOUT_MS * 100).toFixed(1)} % of the ${TIMEOUT_MS} ms time-out, ${(median / SPACING_MS).toFixed(2)} x the ${SPACING_MS.toFixed(1)} ms spacing)`);
  return median;
}

const small = measure(2, 8192);
const large = measure(32, 32768);
console.log(`Note: the 2 ch job ${small < SPACING_MS ? 'fits within' : 'exceeds'} one dispatch spacing; ` +
  `the 32 ch job ${large < TIMEOUT_MS ? 'stays under' : 'exceeds'} the job time-out` +
  (large > SPACING_MS ? ' and spans several spacings, so wide sources are analysed less often than 30 times a second.' : '.'));
