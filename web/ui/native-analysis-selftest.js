/*
 * The application's native analysis self-test, `kirvoAnalysisSelfTest(seconds)`. The application
 * injects this script only under --selftest-analysis and calls the function once the page has
 * loaded; ordinary runs never load it.
 *
 * It drives the production chain end to end against the application's synthetic source (a known
 * sine per channel): the native input session, the "kirvo-feed" analysis packets, the analysis
 * provider, service and Worker, and the Board's downmix card run off-screen. Every check that fails
 * stops the scenario; the report goes to the application as {type "selftest-analysis", result} or
 * {type "selftest-analysis", error "<step>: <message>", step, detail}, beside one log line (PASS or
 * FAIL). Nothing is thrown into the page.
 */
(function kmNativeAnalysisSelfTestModule(scope) {
  'use strict';

  var KM = (scope.KM = scope.KM || {});
  var TYPE = 'selftest-analysis';
  var FEED = 'kirvo-feed://analysis/';
  var RATE = 48000;
  var SQRT_HALF = Math.SQRT1_2;
  var RAW_TOLERANCE = 0.001;
  var POWER_TOLERANCE_DB = 0.5;
  var FOLD_FRAMES = [0, 1, 101, 2047, 4095];
  var RESULT_MS = 3000;
  var WIDE_RESULT_MS = 15000;

  function now() {
    return scope.performance && typeof scope.performance.now === 'function' ? scope.performance.now() : Date.now();
  }

  function wait(ms) {
    return new Promise(function (resolve) { scope.setTimeout(resolve, ms); });
  }

  function db(x) {
    return 20 * Math.log10(x);
  }

  /** A failed check: carries its step and a detail object to the report. */
  function Failure(step, message, detail) {
    this.step = step;
    this.message = message;
    this.detail = detail || {};
    this.stack = new Error(message).stack;
  }

  function check(ok, step, message, detail) {
    if (!ok) throw new Failure(step, message, detail);
  }

  /** Polls probe() every `every` ms until it answers something truthy; fails at the deadline. */
  function until(step, what, ms, every, probe) {
    var end = now() + ms;
    function round() {
      return Promise.resolve().then(probe).then(function (v) {
        if (v) return v;
        if (now() >= end) throw new Failure(step, 'timed out waiting for ' + what, { waitedMs: ms });
        return wait(every).then(round);
      });
    }
    return round();
  }

  // ---- the synthetic tones ---------------------------------------------------------------------

  /** Frequency and amplitude of channel c of an n-channel synthetic source analysed at fftSize. */
  function tone(c, n, fftSize) {
    if (n === 2) return c === 0 ? { f: 562.5, a: 0.7 } : { f: 1125, a: 0.5 };
    var f = Math.round(((30 + 80 * c) * fftSize) / RATE) * RATE / fftSize;
    return { f: f, a: Math.fround(0.4 + 0.012 * c) };
  }

  function toneAt(t, index) {
    return t.a * Math.sin((2 * Math.PI * t.f * index) / RATE);
  }

  // ---- the Worker observation --------------------------------------------------------------------

  /** Wraps the page's Worker constructor: the real Worker is created, instances and posts counted. */
  function observeWorkers() {
    var Real = scope.Worker;
    var seen = { instances: 0, routes: [], posts: 0, jobIds: [], replyMs: [] };
    var postedAt = Object.create(null);
    function Counted(url, options) {
      var w = options === undefined ? new Real(url) : new Real(url, options);
      seen.instances += 1;
      seen.routes.push(String(url).indexOf('blob:') === 0 ? 'blob' : 'file');
      var post = w.postMessage;
      w.postMessage = function (message, transfer) {
        seen.posts += 1;
        if (message && typeof message.jobId === 'number') {
          seen.jobIds.push(message.jobId);
          postedAt[message.jobId] = now();
        }
        return transfer === undefined ? post.call(w, message) : post.call(w, message, transfer);
      };
      // How long each job took the Worker: the evidence when a wide window is slow.
      w.addEventListener('message', function (e) {
        var id = e && e.data ? e.data.jobId : undefined;
        if (typeof id === 'number' && postedAt[id] !== undefined) {
          seen.replyMs.push(Math.round(now() - postedAt[id]));
          delete postedAt[id];
        }
      });
      return w;
    }
    Counted.prototype = Real.prototype;
    Counted.seen = seen;
    scope.Worker = Counted;
    return {
      seen: seen,
      restore: function () { if (scope.Worker === Counted) scope.Worker = Real; }
    };
  }

  // ---- checks shared by the stages -------------------------------------------------------------

  function feedPacket(size) {
    return scope.fetch(FEED + 'analysis-' + size + '.bin').then(function (r) {
      if (!r.ok) return null;
      return r.arrayBuffer();
    }).then(function (buffer) {
      return buffer ? scope.KirvoAnalysisWire.decodeAnalysis(buffer) : null;
    }, function () { return null; });
  }

  /** Polls the feed every 50 ms (up to 5000 ms) for a ready packet of a full window. */
  function fullWindow(step, size) {
    return until(step, 'a full ' + size + '-frame window', 5000, 50, function () {
      return feedPacket(size).then(function (p) {
        return p && p.ok && p.ready && p.actualFrames === size ? p : null;
      });
    });
  }

  /** Header, labels, availability and the raw samples of up to four channels against the tones. */
  function checkPacket(step, p, channels, size) {
    var d = { channels: p.channels, requestedFrames: p.requestedFrames, actualFrames: p.actualFrames, sampleRate: p.sampleRate };
    check(p.ok === true && p.ready === true, step, 'packet not ready', d);
    check(p.channels === channels, step, 'channel count ' + p.channels + ', expected ' + channels, d);
    check(p.requestedFrames === size && p.actualFrames === size, step, 'frames differ from ' + size, d);
    check(p.sampleRate === RATE, step, 'sample rate ' + p.sampleRate, d);
    var distinct = {};
    p.labels.forEach(function (l) { distinct[l] = true; });
    check(Object.keys(distinct).length === channels, step, 'labels not distinct', { labels: p.labels.slice() });
    for (var c = 0; c < channels; c++) check(p.availability[c] === 1, step, 'channel ' + c + ' unavailable', d);
    check(p.data instanceof Float32Array && p.data.length === channels * size, step, 'data is not channels x frames floats', d);
    var offsets = [0, 1, size / 4, size / 2, size - 1];
    var worst = 0;
    for (c = 0; c < Math.min(4, channels); c++) {
      var t = tone(c, channels, size);
      for (var i = 0; i < offsets.length; i++) {
        var got = p.data[c * size + offsets[i]];
        var want = toneAt(t, p.sampleStart + offsets[i]);
        var err = Math.abs(got - want);
        worst = Math.max(worst, err);
        check(err <= RAW_TOLERANCE, step, 'raw sample off its tone', { channel: c, offset: offsets[i], got: got, want: want, sampleStart: p.sampleStart });
      }
    }
    return { sampleStart: p.sampleStart, labels: p.labels.slice(), worstRawError: worst };
  }

  /**
   * The power check of one result: per channel the one-sided bins sum to A^2/2 within 0.5 dB and
   * the largest bin is the tone's. Answers null when it holds, else its classification.
   */
  function powerVerdict(powers, channels, size) {
    if (!Array.isArray(powers) && !(powers && typeof powers.length === 'number')) return 'power-missing';
    if (powers.length !== channels) return 'power-channel-count';
    var binHz = RATE / size;
    for (var c = 0; c < channels; c++) {
      var p = powers[c];
      var t = tone(c, channels, size);
      var sum = 0, best = 0;
      for (var k = 0; k < p.length; k++) {
        sum += p[k];
        if (p[k] > p[best]) best = k;
      }
      if (!(Math.abs(10 * Math.log10(sum / ((t.a * t.a) / 2))) <= POWER_TOLERANCE_DB)) return 'channel-' + c + '-power-mismatch';
      if (best !== Math.round(t.f / binHz)) return 'channel-' + c + '-peak-bin';
    }
    return null;
  }

  function powerEvidence(powers, channels, size) {
    var out = [];
    for (var c = 0; c < Math.min(channels, 4); c++) {
      var sum = 0;
      for (var k = 0; k < powers[c].length; k++) sum += powers[c][k];
      out.push({ channel: c, powerDb: 10 * Math.log10(sum), expectedDb: 10 * Math.log10(Math.pow(tone(c, channels, size).a, 2) / 2) });
    }
    return out;
  }

  /** Drives the service (frame every 30 ms, up to 3000 ms) until a result of `size` with history. */
  function serviceResult(step, size, channels) {
    // A 32-channel window of 32,768 frames takes the Worker far longer than a stereo one.
    var limit = size * channels > 2048 * 2 ? WIDE_RESULT_MS : RESULT_MS;
    return until(step, 'a worker result', limit, 30, function () {
      KM.analysis.frame(now());
      var l = KM.analysis.latest;
      return l && l.history && typeof l.jobId === 'number' && l.result && l.result.fftSize === size &&
        l.result.channelPowers && l.result.channelPowers.length === channels ? l : null;
    }).then(undefined, function (err) {
      if (err instanceof Failure) {
        err.detail.status = KM.analysis.status;
        if (scope.Worker && scope.Worker.seen) err.detail.workerReplyMs = scope.Worker.seen.replyMs.slice(-16);
      }
      throw err;
    });
  }

  function chain(step, size, channels, evidence) {
    KM.analysis.configure({ fftSize: size });
    var calls = [];
    var off1 = KM.analysis.listen(function (latest) { if (latest) calls.push(latest); });
    return fullWindow(step + '-feed', size).then(function (p) {
      evidence[step + 'Packet'] = checkPacket(step + '-packet', p, channels, size);
      return serviceResult(step + '-service', size, channels);
    }).then(function (latest) {
      var powers = latest.result.channelPowers;
      check(powers.length === channels, step + '-power', 'one power array per channel', { arrays: powers.length });
      check(latest.jobId >= 1, step + '-power', 'job id below 1', { jobId: latest.jobId });
      var verdict = powerVerdict(powers, channels, size);
      check(verdict === null, step + '-power', verdict || '', { evidence: powerEvidence(powers, channels, size) });
      var bin = Math.round(tone(0, channels, size).f / (RATE / size));
      var ratio = 10 * Math.log10(powers[0][bin] / powers[0][bin + 1]);
      check(ratio >= 3 && ratio <= 9, step + '-hann', 'peak-to-neighbour ratio ' + ratio.toFixed(2) + ' dB', { ratioDb: ratio });
      evidence[step + 'Service'] = { jobId: latest.jobId, hannNeighbourDb: ratio, power: powerEvidence(powers, channels, size) };
      return latest;
    }).then(function (latest) {
      off1();
      return latest;
    }, function (err) {
      off1();
      throw err;
    });
  }

  // ---- the downmix card off-screen ----------------------------------------------------------------

  function downmixCard(id, includeLFE) {
    var canvas = scope.document.createElement('canvas');
    canvas.width = 480;
    canvas.height = 320;
    return {
      canvas: canvas,
      card: { id: id, kind: 'downmix', enabled: true, sourceId: 'own', settings: { includeLFE: includeLFE, followMainMeterSettings: true, meterSettings: null } },
      state: {}
    };
  }

  /** Draws the cards every 50 ms until probe(cards) answers something, then releases them. */
  function runCards(step, cards, ms, probe) {
    var view = KM.boardViews.get('downmix');
    check(view && typeof view.draw === 'function', step, 'no downmix card', {});
    function drawAll() {
      KM.analysis.frame(now());
      cards.forEach(function (c) { view.draw(c.canvas, c.card, c.state); });
    }
    function release() {
      cards.forEach(function (c) { view.dispose(c.state); });
    }
    return until(step, 'the downmix card', ms, 50, function () {
      drawAll();
      return probe(cards);
    }).then(function (v) {
      release();
      var fam = KM.downmixDiagnostics.family();
      check(!fam.subscribed && fam.active === 0, step + '-release', 'the card kept its subscription', fam);
      return v;
    }, function (err) {
      release();
      throw err;
    });
  }

  function labelsAre(want) {
    var have = KM.live && Array.isArray(KM.live.labels) ? KM.live.labels : [];
    return have.length === want.length && want.every(function (l, i) { return have[i] === l; });
  }

  // ---- the scenario -----------------------------------------------------------------------------

  function scenario(state) {
    var ev = state.evidence;
    var audio = KM.audio;
    var obs = null;
    var t0 = now();
    ev.stageMs = {};
    function stage(name) {
      return function (v) {
        state.lastStage = name;
        ev.stageMs[name] = Math.round(now() - t0);
        return v;
      };
    }
    return Promise.resolve().then(function () {
      check(!!scope.KirvoAnalysisWire && !!scope.KirvoAnalysisProvider && !!scope.KirvoAnalysisService, 'require', 'analysis wire, provider or service missing', {});
      check(!!KM.analysis && !!audio && typeof audio.toggleInput === 'function' && typeof scope.Worker === 'function', 'require', 'KM.analysis, KM.audio.toggleInput or Worker missing', {});
      obs = observeWorkers();
      state.workers = obs.seen;
      return audio.toggleInput();
    }).then(stage('require')).then(function (started) {
      check(started === true, 'start', 'native input did not start', { result: started });
      return until('start', 'the first ready analysis frame', 2000, 25, function () {
        return feedPacket(2048).then(function (p) { return p && p.ok && p.ready ? p : null; });
      });
    }).then(stage('start')).then(function () {
      return chain('stereo', 2048, 2, ev);
    }).then(function (latest) {
      // Two subscribers share one job, one result object and at most one Worker.
      var a = [], b = [];
      var before = obs.seen.instances;
      var offA = KM.analysis.listen(function (l) { if (l) a.push(l); });
      var offB = KM.analysis.listen(function (l) { if (l) b.push(l); });
      var firstJob = latest.jobId;
      return until('share', 'a shared result', 3000, 30, function () {
        KM.analysis.frame(now());
        var la = a[a.length - 1], lb = b[b.length - 1];
        return la && lb && la.jobId > firstJob ? [la, lb] : null;
      }).then(function (pair) {
        check(pair[0] === pair[1] && pair[0].jobId === pair[1].jobId, 'share', 'subscribers saw different results', { jobA: pair[0].jobId, jobB: pair[1].jobId });
        check(obs.seen.instances - before <= 1, 'share', 'more than one Worker for two subscribers', { before: before, instances: obs.seen.instances });
        offA();
        offB();
        var st = KM.analysis.status;
        check(st.subscribers === 0 && st.running === false, 'release', 'service still has subscribers or runs', st);
        var posts = obs.seen.posts;
        return wait(200).then(function () {
          KM.analysis.frame(now());
          check(obs.seen.posts === posts, 'release', 'jobs posted after the last release', { before: posts, after: obs.seen.posts });
          ev.share = { jobId: pair[0].jobId, postsAfterRelease: 0 };
          return pair[0];
        });
      });
    }).then(stage('share')).then(function (latest) {
      return negatives(latest);
    }).then(stage('negative')).then(function () {
      var sessionBefore = audio.native ? audio.native.sessionID : '';
      var sourceBefore = audio.analysis.latest ? audio.analysis.latest.sourceId : null;
      audio.stop();
      check(audio.analysis.latest === null, 'stop', 'provider frame survived the stop', {});
      return wait(100).then(function () { return audio.toggleInput(); }).then(function (ok) {
        check(ok === true, 'retry', 'native input did not restart', { result: ok });
        return until('retry', 'a new source id', 3000, 30, function () {
          audio.analysis.refresh(now(), 2048);
          var l = audio.analysis.latest;
          return l && l.sourceId !== sourceBefore && audio.native.sessionID !== sessionBefore ? l : null;
        });
      }).then(function (l) {
        ev.retry = { sessionBefore: sessionBefore, session: audio.native.sessionID, sourceId: l.sourceId };
      });
    }).then(stage('retry')).then(function () {
      check(audio.setLayout('stereo') === true, 'stereo', 'stereo layout refused', {});
      return until('stereo', 'labels L, R', 4000, 50, function () { return labelsAre(['L', 'R']); });
    }).then(function () {
      return runCards('stereo-downmix', [downmixCard('selftest-downmix', false)], 4000, function (cards) {
        var s = cards[0].state.main && cards[0].state.main.snapshot;
        return s ? s : null;
      });
    }).then(function (s) {
      var d = { labels: s.pcm.labels.slice(), peak: s.peak.slice(), correlation: s.correlation, digitalPeak: s.meter.digitalPeak };
      check(s.pcm.labels[0] === 'Lo' && s.pcm.labels[1] === 'Ro' && s.meter.labels.join() === 'Lo,Ro', 'stereo-downmix', 'labels are not Lo, Ro', d);
      check(Math.abs(s.peak[0] - db(0.7)) <= 0.3 && Math.abs(s.peak[1] - db(0.5)) <= 0.3, 'stereo-downmix', 'peaks off their tones', d);
      check(typeof s.correlation === 'number' && Math.abs(s.correlation) <= 0.05, 'stereo-downmix', 'correlation is not near 0', d);
      check(Array.isArray(s.meter.digitalPeak) && s.meter.digitalPeak.length === 2, 'stereo-downmix', 'not two digital peaks', d);
      ev.stereoDownmix = d;
    }).then(stage('stereo-downmix')).then(function () {
      audio.setInputChannels(32);
      return until('wide', '32 channels', 4000, 50, function () { return audio.native.captureChannels === 32 && audio.native.on; });
    }).then(function () {
      return chain('wide', 32768, 32, ev);
    }).then(function () {
      return runCards('wide-downmix', [downmixCard('selftest-downmix', false)], 4000, function (cards) {
        var m = cards[0].state.main;
        return m && !m.snapshot && (m.reason === 'channel-unavailable' || m.reason === 'layout-unavailable') ? m.reason : null;
      });
    }).then(function (reason) {
      ev.wideDownmix = { reason: reason };
    }).then(stage('wide')).then(function () {
      check(audio.setLayout('5.1') === true, 'surround', '5.1 layout refused', {});
      return until('surround', 'labels L, R, C, LFE, Ls, Rs', 4000, 50, function () { return labelsAre(['L', 'R', 'C', 'LFE', 'Ls', 'Rs']); });
    }).then(function () {
      var cards = [downmixCard('selftest-downmix-itu', false), downmixCard('selftest-downmix-lfe', true)];
      return runCards('surround-downmix', cards, 4000, function (list) {
        var a = list[0].state.main && list[0].state.main.snapshot;
        var b = list[1].state.main && list[1].state.main.snapshot;
        return a && b && a.sampleStart === b.sampleStart ? [a, b] : null;
      });
    }).then(function (pair) {
      foldChecks(pair[0], pair[1], ev);
    }).then(stage('surround-downmix')).then(function () {
      audio.stop();
      var w = obs.seen;
      var unique = w.jobIds.every(function (id, i) { return w.jobIds.indexOf(id) === i; });
      ev.workers = { instances: w.instances, posts: w.posts, jobIds: w.jobIds.slice(-64), jobIdsUnique: unique, routes: w.routes.slice(), replyMs: w.replyMs.slice(-16), postReleaseWindowMs: 200 };
      check(unique, 'report', 'a job id was posted twice', ev.workers);
      obs.restore();
    }).then(stage('report'), function (err) {
      if (obs) obs.restore();
      try { audio.stop(); } catch (e) { /* reported below */ }
      throw err;
    });
  }

  function negatives(latest) {
    var step = 'negative';
    return scope.fetch(FEED + 'bogus.bin').then(function (r) { return r.ok; }, function () { return false; }).then(function (ok) {
      check(ok === false, step, 'a bogus feed URL was served', {});
      return feedPacket(65536);
    }).then(function (p) {
      check(p && p.ok && p.requestedFrames === 32768, step, 'oversize request not clamped to 32768', { requestedFrames: p ? p.requestedFrames : null });
      var P = scope.KirvoAnalysisProvider;
      var probe = P.create();
      function refused(cfg, word) {
        try {
          probe.configure(cfg);
        } catch (err) {
          return err.code === word;
        }
        return false;
      }
      var source = { sourceId: 'selftest', channelCount: 2, labels: ['L', 'R'], sampleRate: RATE };
      var badRoot = refused({ transport: 'native', ext: { root: 'http://example.invalid/' }, source: source }, 'invalid-root');
      var badCount = refused({ transport: 'native', ext: { root: FEED }, source: { sourceId: 'selftest', channelCount: 33, labels: [], sampleRate: RATE } }, 'invalid-channelCount');
      probe.destroy();
      check(badRoot && badCount, step, 'the provider took an invalid configuration', { invalidRoot: badRoot, invalidChannelCount: badCount });
      // A perturbed copy of a real result must fail the same power check; the result stays whole.
      var real = latest.result.channelPowers;
      var sum0 = real[0].reduce(function (a, b) { return a + b; }, 0);
      var copy = real.map(function (p) { return Float64Array.from(p); });
      for (var k = 0; k < copy[0].length; k++) copy[0][k] *= 10;
      var verdict = powerVerdict(copy, 2, 2048);
      check(verdict === 'channel-0-power-mismatch', 'perturbed', 'perturbed power classified ' + verdict, { verdict: verdict });
      var after = real[0].reduce(function (a, b) { return a + b; }, 0);
      check(after === sum0 && powerVerdict(real, 2, 2048) === null, 'perturbed', 'the real result changed', { before: sum0, after: after });
    });
  }

  function foldChecks(itu, lfe, ev) {
    var step = 'surround-downmix';
    var n = itu.pcm.actualFrames;
    check(n === 4096 && lfe.pcm.actualFrames === 4096, step, 'fold is not 4096 frames', { frames: n });
    var tones = [];
    for (var c = 0; c < 6; c++) tones.push(tone(c, 6, 2048));
    var worst = 0;
    FOLD_FRAMES.forEach(function (i) {
      var x = tones.map(function (t) { return toneAt(t, itu.sampleStart + i); });
      var lo = x[0] + SQRT_HALF * x[2] + SQRT_HALF * x[4];
      var ro = x[1] + SQRT_HALF * x[2] + SQRT_HALF * x[5];
      var got = [itu.pcm.data[i], itu.pcm.data[n + i], lfe.pcm.data[i] - itu.pcm.data[i], lfe.pcm.data[n + i] - itu.pcm.data[n + i]];
      var want = [lo, ro, SQRT_HALF * x[3], SQRT_HALF * x[3]];
      for (var j = 0; j < 4; j++) {
        var e = Math.abs(got[j] - want[j]);
        worst = Math.max(worst, e);
        check(e <= RAW_TOLERANCE, step, 'fold off at frame ' + i, { frame: i, part: ['Lo', 'Ro', 'Lo LFE', 'Ro LFE'][j], got: got[j], want: want[j] });
      }
    });
    check(itu.badge === 'RECOVERY LOCK \u00b7 ITU' && lfe.badge === 'RECOVERY LOCK \u00b7 ITU + LFE', step, 'badges differ', { itu: itu.badge, lfe: lfe.badge });
    ev.surroundDownmix = { frames: n, checkedFrames: FOLD_FRAMES.slice(), worstError: worst, badges: [itu.badge, lfe.badge] };
  }

  function post(msg) {
    try {
      if (KM.audio && typeof KM.audio.post === 'function') KM.audio.post(msg);
    } catch (err) {
      // Nothing is thrown into the page.
    }
  }

  /**
   * Runs the scenario once. @param {number} seconds the application's --seconds (kept in the report)
   * @returns {Promise<object>} the posted report; never rejects
   */
  function kirvoAnalysisSelfTest(seconds) {
    scope.__kirvoNoTour = true;
    if (KM.tour && typeof KM.tour.stop === 'function') {
      try { KM.tour.stop(); } catch (err) { /* the tour is optional */ }
    }
    var state = { evidence: {}, lastStage: null, workers: null };
    var startedAt = new Date().toISOString();
    return Promise.resolve().then(function () { return scenario(state); }).then(function () {
      var result = { pass: true, startedAt: startedAt, endedAt: new Date().toISOString(), seconds: Number(seconds), lastStage: state.lastStage, evidence: state.evidence };
      post({ type: 'log', level: 'info', msg: 'PASS native analysis self-test' });
      var msg = { type: TYPE, result: result };
      post(msg);
      return msg;
    }).then(undefined, function (err) {
      var f = err instanceof Failure ? err : new Failure(state.lastStage ? 'after-' + state.lastStage : 'start', err && err.message ? err.message : String(err), {});
      if (!(err instanceof Failure) && err && err.stack) f.stack = err.stack;
      var result = {
        pass: false, startedAt: startedAt, endedAt: new Date().toISOString(), lastStage: state.lastStage, error: f.message,
        stack: String(f.stack || '').slice(0, 600), evidence: state.evidence
      };
      post({ type: 'log', level: 'error', msg: 'FAIL native analysis self-test at ' + f.step + ': ' + f.message });
      var msg = { type: TYPE, error: f.step + ': ' + f.message, step: f.step, detail: f.detail, result: result };
      post(msg);
      return msg;
    });
  }

  scope.kirvoAnalysisSelfTest = kirvoAnalysisSelfTest;
})(typeof window !== 'undefined' ? window : globalThis);
