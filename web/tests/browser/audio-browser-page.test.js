'use strict';
// The browser audio path in Chromium: real AudioContexts (Chromium's own output without a sound
// card), the meter worklet and its fallbacks, files, the demo, input and the plug-in refusals.
const test = require('node:test');
const assert = require('node:assert/strict');
const { openBrowser, browserMissing } = require('../helpers/browser.js');
const { installAppHost } = require('../helpers/fake-app-host.js');
const { installPluginHost } = require('../helpers/fake-plugin-host.js');
const { sineSegments } = require('../helpers/signals.js');
const A = require('../helpers/audio-files.js');
const { FILE_FROM, WAIT_FOR } = require('../helpers/page-snippets.js');

const missing = browserMissing();
if (missing) console.log(`skipping the browser audio path tests: ${missing}`);

const FIXTURE = '/tests/fixtures/engine.html';
const MASK_714 = 0x1 | 0x2 | 0x4 | 0x8 | 0x10 | 0x20 | 0x200 | 0x400 | 0x1000 | 0x4000 | 0x8000 | 0x20000;

/** A fresh engine page after `install(page)` set up its host. */
async function enginePage(browser, install) {
  const page = await browser.page('/__harness__.html');
  if (install) await install(page);
  await page.goto(browser.url + FIXTURE);
  return page;
}

function base64Wav(o) {
  return A.wavFile(o).toString('base64');
}

test('the browser audio path in Chromium', { skip: missing || false, timeout: 720000 }, async (t) => {
  const browser = await openBrowser();
  t.after(() => browser.close());

  await t.test('the demo built at 48 kHz measures -16.0 LUFS integrated over a whole loop', async () => {
    const page = await enginePage(browser, null);
    const got = await page.evaluate(() => {
      const channels = KirvoDemoSignal.render(48000);
      const M = KirvoMeterCore;
      const snap = M.MeterCore.analyze(channels, 48000, M.weightsFor(Array.from(KirvoDemoSignal.LABELS)));
      return { i: snap.i, n: channels.length, frames: channels[0].length, first: channels[0][0], tp: snap.tpMaxDb };
    });
    assert.ok(Math.abs(got.i + 16) <= 0.1, `integrated ${got.i}`);
    assert.equal(got.n, 12);
    assert.equal(got.frames, 16 * 48000);
    assert.equal(got.first, 0, 'faded in from silence, so the loop joins without a click');
    assert.ok(got.tp < 0, 'never clips');
    await page.close();
  });

  await t.test('the demo plays through the worklet; its stems carry audio only on their channels', async () => {
    const page = await enginePage(browser, null);
    const got = await page.evaluate(async (waitFor) => {
      const wait = eval(waitFor);
      const a = KM.audio;
      const before = { stems: a.demoBridgeSources().length, pcm: a.readDemoBridgePcm('kirvo:demo:music') };
      const ok = await a.toggleDemo();
      const measured = await wait(() => KM.live.snap && KM.live.snap.since > 0 && a.readDemoBridgePcm('kirvo:demo:fx'));
      const stems = a.demoBridgeSources();
      // Each stem's packet against the playing buffer: the stem's channels hold exactly the newest
      // 4096 frames (wrapping round the loop), every other channel stays silent.
      const STEMS = {
        'kirvo:demo:dialog': ['C'], 'kirvo:demo:pfx': ['Lss', 'Rss'], 'kirvo:demo:foley': ['Lrs', 'Rrs'],
        'kirvo:demo:ambience': ['Lss', 'Rss', 'Lrs', 'Rrs'], 'kirvo:demo:fx': ['LFE', 'Ltf', 'Rtf', 'Ltr', 'Rtr'], 'kirvo:demo:music': ['L', 'R']
      };
      const buffer = a.browserPath.playback().buffer;
      const wrong = [];
      let audible = 0;
      for (const s of stems) {
        const p = a.readDemoBridgePcm(s.deviceId);
        for (let c = 0; c < p.channels; c++) {
          const ch = p.data.subarray(c * 4096, (c + 1) * 4096);
          const src = buffer.getChannelData(c);
          const mine = STEMS[s.deviceId].includes(p.labels[c]);
          for (let i = 0; i < 4096; i++) {
            const expected = mine ? src[(p.sampleStart + i) % buffer.length] : 0;
            if (ch[i] !== expected) {
              wrong.push(s.deviceId + ' ' + p.labels[c]);
              break;
            }
            if (ch[i] !== 0) audible += 1;
          }
        }
      }
      const one = a.readDemoBridgePcm('kirvo:demo:dialog');
      const shape = { ok: one.ok, ready: one.ready, channels: one.channels, frames: one.actualFrames, generation: one.generation === a.operation, span: one.sampleEnd - one.sampleStart, avail: Array.from(one.availability) };
      const state = {
        source: KM.live.source, engine: KM.live.engine, module: KM.live.module, key: KM.live.layoutKey, labels: KM.live.labels.slice(),
        stems: stems.map((s) => [s.deviceId, s.label, s.channels, s.kind]), isStem: [a.isDemoBridgeSource('kirvo:demo:pfx'), a.isDemoBridgeSource('kirvo:demo:x')],
        position: a.mediaPosition()
      };
      const stopped = await a.toggleDemo();
      return { before, ok, measured, wrong, audible, stemIds: stems.map((s) => s.deviceId), shape, state, stopped, after: { kind: KM.live.source.kind, stems: a.demoBridgeSources().length, pcm: a.readDemoBridgePcm('kirvo:demo:music'), isStem: a.isDemoBridgeSource('kirvo:demo:pfx'), position: a.mediaPosition() } };
    }, WAIT_FOR);
    assert.deepEqual(got.before, { stems: 0, pcm: null });
    assert.equal(got.ok, true);
    assert.equal(got.measured, true, 'worklet reports and demo PCM arrive');
    assert.deepEqual(got.state.source, { kind: 'demo', name: 'Demo signal', meta: '7.1.4 · stereo band, sweep, surround pad, voice, LFE and a circling object · looping' });
    assert.deepEqual([got.state.engine, got.state.module, got.state.key], ['audioworklet', 'file', '7.1.4']);
    assert.deepEqual(got.state.labels, ['L', 'R', 'C', 'LFE', 'Lss', 'Rss', 'Lrs', 'Rrs', 'Ltf', 'Rtf', 'Ltr', 'Rtr']);
    assert.deepEqual(got.state.stems.map((s) => s[1]), ['Demo · Dialog', 'Demo · PFX', 'Demo · Foley', 'Demo · Ambience', 'Demo · FX', 'Demo · Music']);
    assert.ok(got.state.stems.every((s) => s[2] === 12 && s[3] === 'demo'));
    assert.deepEqual(got.state.isStem, [true, false]);
    assert.ok(got.state.position > 0 && got.state.position < 16);
    assert.deepEqual(got.stemIds, ['kirvo:demo:dialog', 'kirvo:demo:pfx', 'kirvo:demo:foley', 'kirvo:demo:ambience', 'kirvo:demo:fx', 'kirvo:demo:music']);
    assert.deepEqual(got.wrong, [], 'stem channels copied, the others silent');
    assert.ok(got.audible > 4096, 'the stems carry audio');
    assert.deepEqual(got.shape, { ok: true, ready: true, channels: 12, frames: 4096, generation: true, span: 4096, avail: new Array(12).fill(1) });
    assert.equal(got.stopped, false, 'a playing demo stops when toggled');
    assert.deepEqual(got.after, { kind: 'stopped', stems: 0, pcm: null, isStem: true, position: null });
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  await t.test('files: mask labels keep their order, maskless widths take the table, bad bytes are an error', async () => {
    const page = await enginePage(browser, installAppHost);
    const rate = 48000;
    const wide = base64Wav({ format: 0xFFFE, channels: 12, rate, bits: 16, mask: MASK_714, planar: sineSegments(rate, [{ seconds: 1, dbfs: -20 }], 12) });
    const six = base64Wav({ channels: 6, rate, bits: 16, planar: sineSegments(rate, [{ seconds: 2, dbfs: -20 }], 6) });
    const got = await page.evaluate(async ({ wide, six, fileFrom }) => {
      const file = eval(fileFrom);
      const a = KM.audio;
      const out = {};
      out.wide = await a.loadFile(file(wide, 'wide.wav'));
      out.wideState = { key: KM.live.layoutKey, labels: KM.live.labels.slice(), meta: KM.live.source.meta };
      out.six = await a.loadFile(file(six, 'six.wav'), { loop: false });
      out.sixState = { key: KM.live.layoutKey, labels: KM.live.labels.slice(), source: KM.live.source };
      out.position = a.mediaPosition();
      out.bad = await a.loadFile(file(btoa('not audio at all'), 'bad.wav'));
      out.badSource = KM.live.source;
      out.logs = __fakeApp.posted.filter((m) => m.type === 'log' && m.level === 'error').map((m) => m.msg);
      out.afterBad = a.mediaPosition();
      return out;
    }, { wide, six, fileFrom: FILE_FROM });
    assert.equal(got.wide, true);
    assert.deepEqual(got.wideState.labels, ['L', 'R', 'C', 'LFE', 'Lrs', 'Rrs', 'Lss', 'Rss', 'Ltf', 'Rtf', 'Ltr', 'Rtr']);
    assert.equal(got.wideState.key, '7.1.4');
    assert.equal(got.wideState.meta, '0:01 · 12 ch · 48 kHz · looping');
    assert.equal(got.six, true);
    assert.deepEqual(got.sixState.labels, ['L', 'R', 'C', 'LFE', 'Ls', 'Rs']);
    assert.equal(got.sixState.key, '5.1');
    assert.deepEqual(got.sixState.source, { kind: 'file', name: 'six.wav', meta: '0:02 · 6 ch · 48 kHz' });
    assert.ok(got.position >= 0 && got.position <= 2);
    assert.equal(got.bad, false);
    assert.equal(got.badSource.kind, 'error');
    assert.equal(got.badSource.name, 'bad.wav');
    assert.match(got.badSource.meta, /^Could not decode this file \(.+\)$/);
    assert.equal(got.logs.length, 1);
    assert.match(got.logs[0], /^decode failed: bad\.wav: .+/);
    assert.equal(got.afterBad, null, 'the failed load stopped the earlier playback');
    await page.close();
  });

  await t.test('a rebuilt meter node gets the kept features and measures a played file', async () => {
    const page = await enginePage(browser, null);
    const rate = 48000;
    const tone = base64Wav({ channels: 2, rate, bits: 16, planar: sineSegments(rate, [{ seconds: 1, dbfs: -20 }], 2) });
    const six = base64Wav({ channels: 6, rate, bits: 16, planar: sineSegments(rate, [{ seconds: 1, dbfs: -20 }], 6) });
    const got = await page.evaluate(async ({ tone, six, fileFrom, waitFor }) => {
      const file = eval(fileFrom);
      const wait = eval(waitFor);
      const a = KM.audio;
      await a.loadFile(file(tone, 'tone.wav'));
      const firstNode = a.hub.meterNode;
      a.command({ type: 'features', levels: true, spl: false });
      await a.loadFile(file(six, 'six.wav'));
      const rebuilt = a.hub.meterNode !== firstNode;
      const withLevels = await wait(() => KM.live.snap && KM.live.snap.lv && KM.live.snap.lv.peak && KM.live.snap.lv.peak.length === 6);
      const frame = await wait(() => a.analysis.refresh(performance.now(), 2048) && a.analysis.latest.actualFrames === 2048);
      const latest = a.analysis.latest;
      return { rebuilt, withLevels, frame, channels: latest && latest.channels, sourceId: latest && latest.sourceId, token: KM.live.snap.meterResetToken === a.hub.meterNode.resetToken };
    }, { tone, six, fileFrom: FILE_FROM, waitFor: WAIT_FOR });
    assert.equal(got.rebuilt, true, 'new labels, new node');
    assert.equal(got.withLevels, true, 'the level bank was switched on again in the new node');
    assert.equal(got.frame, true, 'analysis frames come from the node');
    assert.equal(got.channels, 6);
    assert.match(got.sourceId, /^browser-\d+$/);
    assert.equal(got.token, true);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  await t.test('module load ways fall back in order, to the ScriptProcessor last', async () => {
    const cases = [
      { refuse: [], module: 'file', engine: 'audioworklet', warnings: [] },
      { refuse: ['file'], module: 'data', engine: 'audioworklet', warnings: ['file'] },
      { refuse: ['file', 'data'], module: 'blob', engine: 'audioworklet', warnings: ['file', 'data'] },
      { refuse: ['file', 'data', 'blob'], module: 'none', engine: 'scriptprocessor', warnings: ['file', 'data', 'blob', 'unavailable'] },
      { refuse: ['no-worklet'], module: 'none', engine: 'scriptprocessor', warnings: ['unavailable'] }
    ];
    const tone = base64Wav({ channels: 2, rate: 48000, bits: 16, planar: sineSegments(48000, [{ seconds: 1, dbfs: -20 }], 2) });
    for (const c of cases) {
      const page = await enginePage(browser, async (p) => {
        await installAppHost(p);
        await p.addInitScript((refuse) => {
          if (refuse.includes('no-worklet')) delete window.AudioWorkletNode;
          const add = AudioWorklet.prototype.addModule;
          AudioWorklet.prototype.addModule = function (url, o) {
            const way = String(url).startsWith('data:') ? 'data' : String(url).startsWith('blob:') ? 'blob' : 'file';
            return refuse.includes(way) ? Promise.reject(new Error('refused in test')) : add.call(this, url, o);
          };
        }, c.refuse);
      });
      const got = await page.evaluate(async ({ tone, fileFrom, waitFor }) => {
        const file = eval(fileFrom);
        const wait = eval(waitFor);
        await KM.audio.loadFile(file(tone, 'tone.wav'));
        await KM.audio.ensureMeter();
        const same = KM.audio.ensureMeter() === KM.audio.ensureMeter();
        const measured = await wait(() => KM.live.snap && KM.live.snap.since > 0 && KM.live.snap.m > -30);
        return {
          same, measured, engine: KM.live.engine, module: KM.live.module, samples: KM.live.snap && KM.live.snap.samples,
          warnings: __fakeApp.posted.filter((m) => m.type === 'log' && m.level === 'warn').map((m) => m.msg)
        };
      }, { tone, fileFrom: FILE_FROM, waitFor: WAIT_FOR });
      const name = c.refuse.join('+') || 'nothing refused';
      assert.equal(got.same, true, name);
      assert.equal(got.measured, true, name);
      assert.deepEqual([got.engine, got.module], [c.engine, c.module], name);
      if (c.engine === 'scriptprocessor') assert.equal(got.samples, 1024, 'one report per 1024 frames');
      const expected = c.warnings.map((w) => (w === 'unavailable' ? 'AudioWorklet unavailable, using ScriptProcessor (main thread)' : `AudioWorklet module via ${w} refused: refused in test`));
      assert.deepEqual(got.warnings, expected, name);
      await page.close();
    }
  });

  await t.test('input: processing off, generic wide channels, refusal, and the native toggle in the application', async () => {
    const page = await enginePage(browser, (p) => p.addInitScript(() => {
      window.__asked = [];
      navigator.mediaDevices.getUserMedia = async (c) => {
        window.__asked.push(c);
        if (window.__refuse) throw new DOMException('Permission denied', 'NotAllowedError');
        const ctx = new AudioContext();
        const dest = ctx.createMediaStreamDestination();
        dest.channelCount = 6;
        const osc = new OscillatorNode(ctx);
        osc.connect(dest);
        osc.start();
        // A six-channel interface as the browser describes it: a width, no roles.
        const track = dest.stream.getAudioTracks()[0];
        const settings = track.getSettings.bind(track);
        track.getSettings = () => Object.assign(settings(), { channelCount: 6 });
        return dest.stream;
      };
    }));
    const got = await page.evaluate(async () => {
      const a = KM.audio;
      const on = await a.toggleInput();
      const state = { source: KM.live.source, labels: KM.live.labels.slice(), key: KM.live.layoutKey, mic: !!a.graph.micStream, asked: window.__asked[0] };
      const off = await a.toggleInput();
      const stopped = { kind: KM.live.source.kind, mic: a.graph.micStream };
      window.__refuse = true;
      const refused = await a.toggleInput();
      return { on, state, off, stopped, refused, refusedSource: KM.live.source };
    });
    assert.equal(got.on, true);
    assert.deepEqual(got.state.asked.audio, { echoCancellation: false, noiseSuppression: false, autoGainControl: false, channelCount: { ideal: 32 } });
    assert.equal(got.state.source.kind, 'input');
    assert.match(got.state.source.meta, /^6 ch · [\d.]+ kHz · not monitored$/);
    assert.deepEqual(got.state.labels, ['Ch1', 'Ch2', 'Ch3', 'Ch4', 'Ch5', 'Ch6'], 'no layout inferred by count');
    assert.equal(got.state.key, '6ch');
    assert.equal(got.state.mic, true);
    assert.deepEqual([got.off, got.stopped.kind, got.stopped.mic], [false, 'stopped', null]);
    assert.equal(got.refused, false);
    assert.deepEqual(got.refusedSource, { kind: 'error', name: 'Input unavailable', meta: 'Permission denied — allow microphone access, or route system audio through a virtual device' });

    const app = await enginePage(browser, installAppHost);
    const native = await app.evaluate(async () => {
      const calls = [];
      KM.audio.hub.hooks.nativeToggle = () => { calls.push('toggle'); return true; };
      KM.audio.hub.hooks.nativeInvalidatePending = (reason) => calls.push('invalidate ' + reason + ' at ' + KM.audio.operation);
      const op = KM.audio.operation;
      const toggled = await KM.audio.toggleInput();
      await KM.audio.loadFile(new File([new Uint8Array(4)], 'x.wav'));
      return { toggled, calls, op, ctx: !!KM.audio.graph && KM.audio.graph.ctx.constructor.name };
    });
    assert.equal(native.toggled, true);
    assert.deepEqual(native.calls, ['toggle', 'invalidate source-changed at ' + native.op], 'a file settles the native input before a new operation');
    await page.close();
    await app.close();
  });

  await t.test('in the plug-in the browser sources do nothing and no AudioContext is made', async () => {
    const page = await enginePage(browser, (p) => p.addInitScript(() => {
      window.__contexts = 0;
      const Real = window.AudioContext;
      window.AudioContext = function (...args) { window.__contexts += 1; return new Real(...args); };
    }).then(() => installPluginHost(p, { host: { labels: ['L', 'R'], sampleRate: 48000 } })));
    const got = await page.evaluate(async () => {
      const a = KM.audio;
      const source = KM.live.source;
      const results = [
        await a.loadFile(new File([new Uint8Array(8)], 'x.wav')), await a.toggleDemo(), await a.toggleInput(),
        a.setLayout('mono'), await a.ensureMeter(), a.stop(), await a.setOutputDevice('')
      ];
      return { results, contexts: window.__contexts, same: KM.live.source === source, engine: KM.live.engine, ctx: a.ensureCtx() === a.graph.ctx };
    });
    assert.deepEqual(got.results, [false, false, false, false, false, false, { ok: false, error: 'Output selection is not available in this environment' }]);
    assert.equal(got.contexts, 0);
    assert.equal(got.same, true, 'the host source stays');
    assert.equal(got.engine, 'host');
    assert.equal(got.ctx, true, 'ensureCtx answers the substitute context');
    await page.close();
  });

  await t.test('output device, FFT size, monitor level and kirvoOpenURL', async () => {
    const page = await enginePage(browser, async (p) => {
      await installAppHost(p);
      await p.addInitScript(() => { delete AudioContext.prototype.setSinkId; });
    });
    await page.route('**/served/*.wav', (route) => {
      if (route.request().url().endsWith('/missing.wav')) return route.fulfill({ status: 404, body: 'no' });
      return route.fulfill({ status: 200, contentType: 'audio/wav', body: A.wavFile({ channels: 2, rate: 48000, bits: 16, planar: sineSegments(48000, [{ seconds: 1, dbfs: -20 }], 2) }) });
    });
    const got = await page.evaluate(async () => {
      const a = KM.audio;
      a.ensureCtx();
      const output = await a.setOutputDevice('x');
      const devices = await a.listDevices();
      const fftBefore = a.spectrum.fftSize;
      a.setFftSize(4096);
      a.setMonitorLevel(2);
      const opened = await kirvoOpenURL('/served/tone.wav', 'tone.wav');
      const source = KM.live.source;
      const missing = await kirvoOpenURL('/served/missing.wav', 'missing.wav');
      return {
        output, canSet: devices.canSetOutput, native: devices.native, fftBefore, fft: a.spectrum.fftSize, stereo: a.stereo.map((s) => s.fftSize),
        monitor: a.monitorLevel, opened, source, missing, ctxRate: a.ensureCtx().sampleRate, fftAfter: a.spectrum.fftSize,
        logs: __fakeApp.posted.filter((m) => m.type === 'log').map((m) => m.msg)
      };
    });
    assert.deepEqual(got.output, { ok: false, error: 'Output selection is not available in this environment' });
    assert.deepEqual([got.canSet, got.native], [false, true]);
    assert.equal(got.fftBefore, 8192);
    assert.equal(got.fft, 4096);
    assert.deepEqual(got.stereo, [2048, 2048]);
    assert.equal(got.monitor, 1);
    assert.equal(got.opened, true);
    assert.deepEqual(got.source, { kind: 'file', name: 'tone.wav', meta: '0:01 · 2 ch · 48 kHz · looping' });
    assert.equal(got.missing, false);
    assert.ok(got.logs.includes('open missing.wav: fetch 404'), JSON.stringify(got.logs));
    // The file's rate made the context the meter runs in; the FFT choice outlived the old one.
    assert.equal(got.ctxRate, 48000);
    assert.equal(got.fftAfter, 4096);
    await page.close();
  });

  await t.test('kirvoSelfTest meters a tone file once through the worklet and posts its loudness', async () => {
    const page = await enginePage(browser, installAppHost);
    const rate = 48000;
    // EBU Tech 3341 case 1: 1 kHz at -23 dBFS in both channels reads -23.0 LUFS. The readings are
    // taken while the tone still plays (with room for a slow machine), so no gating block straddles
    // its end.
    await page.route('**/served/tone.wav', (route) => route.fulfill({
      status: 200, contentType: 'audio/wav', body: A.wavFile({ channels: 2, rate, bits: 24, planar: sineSegments(rate, [{ seconds: 30, dbfs: -23 }], 2) })
    }));
    const got = await page.evaluate(async () => {
      const ok = await kirvoSelfTest('/served/tone.wav', 'tone.wav', 2.5);
      return { ok, posts: __fakeApp.posted.filter((m) => m.type === 'selftest'), loop: KM.audio.mediaPosition() };
    });
    assert.equal(got.ok, true);
    assert.equal(got.posts.length, 1);
    const r = got.posts[0];
    assert.deepEqual([r.file, r.engine, r.module, r.ctxState, r.channels, r.monitorGain], ['tone.wav', 'audioworklet', 'file', 'running', 2, 0]);
    assert.deepEqual(r.labels, ['L', 'R']);
    assert.ok(Math.abs(r.i + 23) <= 0.1, `integrated ${r.i}`);
    assert.ok(r.measuredSeconds >= 2, `measured ${r.measuredSeconds} s`);
    assert.ok(got.loop > 2 && got.loop < 30, `position ${got.loop}`);
    await page.close();
  });

  await t.test('the generator worklet renders the engine and answers configuration errors', async () => {
    const page = await enginePage(browser, null);
    const got = await page.evaluate(async () => {
      const fs = 48000;
      const ctx = new OfflineAudioContext(1, fs / 4, fs);
      await ctx.audioWorklet.addModule('data:text/javascript;charset=utf-8,' + encodeURIComponent(KirvoTfSource + '\n' + KirvoProcessorsSource));
      const node = new AudioWorkletNode(ctx, 'kirvo-generator', { numberOfInputs: 0, numberOfOutputs: 1, outputChannelCount: [1], processorOptions: { seed: 5 } });
      const messages = [];
      node.port.onmessage = (ev) => messages.push(ev.data);
      node.port.postMessage({ type: 'config', config: { type: 'sweep', sweep: { f1: 500, f2: 500 } } });
      node.port.postMessage({ type: 'config', config: { type: 'sine', levelDb: -3.0103, freq: 1000 } });
      node.port.postMessage({ type: 'run', value: true });
      // The port keeps the order both ways: once the answer to a last, refused configuration is back,
      // the processor has taken every message before it, and any error of theirs came first.
      node.port.postMessage({ type: 'config', config: { type: 'marker' } });
      const end = performance.now() + 60000;
      while (messages.length < 2 && performance.now() < end) await new Promise((r) => setTimeout(r, 10));
      node.connect(ctx.destination);
      const out = (await ctx.startRendering()).getChannelData(0);
      let peak = 0;
      for (const v of out) peak = Math.max(peak, Math.abs(v));
      return { messages, peak };
    });
    assert.deepEqual(got.messages, [
      { type: 'error', message: 'Generator: sweep needs 0 < f1 < f2 and seconds > 0' },
      { type: 'error', message: "Generator: unknown type 'marker'" }
    ]);
    assert.ok(Math.abs(got.peak - 1) < 0.001, `peak ${got.peak}`);
    await page.close();
  });
});
