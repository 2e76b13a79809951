/*
 * The application's capture-selection self-test, `kirvoCaptureSelectionSelfTest(seconds = 12,
 * capN = 32, measN = 2)`. The application injects this script only under
 * --selftest-capture-selection, with a synthetic capture of capN raw channels, and calls the
 * function once the page has loaded; ordinary runs never load it.
 *
 * It checks that the capture width and the measured width stay apart through the page's native
 * input session: attach with every channel measured, narrow to measN, the level bank, hold, a
 * stereo layout chosen on hold, stale input that must change nothing, and the outbox counters
 * (starts and layout commands sent). Every check that fails stops the scenario; the report goes to
 * the application as {type "selftest-capture-selection", result} or {type
 * "selftest-capture-selection", step, error, detail}, beside one log line (PASS or FAIL). Nothing
 * is thrown into the page.
 */
(function kmNativeCaptureSelectionSelfTestModule(scope) {
  'use strict';

  var KM = (scope.KM = scope.KM || {});
  var TYPE = 'selftest-capture-selection';
  var FEED = 'kirvo-feed://analysis/';
  var RATE = 48000;
  var SYNTHETIC_UID = 'kirvo:synthetic';
  var RAW_TOLERANCE = 0.001;
  var PEAK_TOLERANCE_DB = 0.05;
  // How long the hold checks wait for a snapshot or packet: only a stalled capture takes that long.
  var HOLD_MS = 10000;

  function now() {
    return scope.performance && typeof scope.performance.now === 'function' ? scope.performance.now() : Date.now();
  }

  function wait(ms) {
    return new Promise(function (resolve) { scope.setTimeout(resolve, ms); });
  }

  function Failure(step, message, detail) {
    this.step = step;
    this.message = message;
    this.detail = detail || {};
    this.stack = new Error(message).stack;
  }

  function check(ok, step, message, detail) {
    if (!ok) throw new Failure(step, message, detail);
  }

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

  /** Polls probe() every `every` ms until it answers something truthy or `ms` have passed; never fails. */
  function pollFor(ms, every, probe) {
    var end = now() + ms;
    function round() {
      return Promise.resolve().then(probe).then(function (v) {
        return v || now() >= end ? v : wait(every).then(round);
      });
    }
    return round();
  }

  /** Frequency and amplitude of raw channel c of an n-channel synthetic capture at fftSize. */
  function tone(c, n, fftSize) {
    if (n === 2) return c === 0 ? { f: 562.5, a: 0.7 } : { f: 1125, a: 0.5 };
    var f = Math.round(((30 + 80 * c) * fftSize) / RATE) * RATE / fftSize;
    return { f: f, a: Math.fround(0.4 + 0.012 * c) };
  }

  function generic(n, from) {
    var out = [];
    for (var c = from || 0; c < n; c++) out.push('Ch' + (c + 1));
    return out;
  }

  function same(a, b) {
    return Array.isArray(a) && Array.isArray(b) && a.length === b.length && a.every(function (x, i) { return x === b[i]; });
  }

  // ---- readings --------------------------------------------------------------------------------

  function native() {
    return KM.audio.native;
  }

  function outbox() {
    return native().outbox;
  }

  function snap() {
    return KM.live && KM.live.snap ? KM.live.snap : null;
  }

  function peaks() {
    var s = snap();
    return s && Array.isArray(s.peakMax) ? s.peakMax.slice() : null;
  }

  function seconds() {
    var s = snap();
    return s && typeof s.seconds === 'number' ? s.seconds : null;
  }

  /** The peak maxima once two reads 250 ms apart agree within 0.01 dB and all are above -40. */
  function settledPeaks(step, count) {
    var last = null;
    return until(step, 'settled peaks', 6000, 250, function () {
      var p = peaks();
      var ok = p && p.length === count && p.every(function (v) { return typeof v === 'number' && v > -40; }) &&
        last && last.length === p.length && p.every(function (v, i) { return Math.abs(v - last[i]) <= 0.01; });
      last = p;
      return ok ? p : null;
    });
  }

  function checkPeaks(step, p, count, capN, fftSize) {
    for (var c = 0; c < count; c++) {
      var want = 20 * Math.log10(tone(c, capN, fftSize).a);
      check(Math.abs(p[c] - want) <= PEAK_TOLERANCE_DB, step, 'peak of channel ' + c + ' off its tone', { channel: c, got: p[c], want: want });
    }
  }

  function feedPacket(size) {
    return scope.fetch(FEED + 'analysis-' + size + '.bin').then(function (r) {
      return r.ok ? r.arrayBuffer() : null;
    }).then(function (buffer) {
      return buffer ? scope.KirvoAnalysisWire.decodeAnalysis(buffer) : null;
    }, function () { return null; });
  }

  function rawPacket(step, size, capN) {
    return until(step, 'a full raw window', 5000, 50, function () {
      return feedPacket(size).then(function (p) { return p && p.ok && p.ready && p.actualFrames === size && p.channels === capN ? p : null; });
    });
  }

  function checkRaw(step, p, capN, size) {
    var distinct = {};
    p.labels.forEach(function (l) { distinct[l] = true; });
    check(Object.keys(distinct).length === capN, step, 'labels not distinct', { labels: p.labels.slice() });
    for (var c = 0; c < capN; c++) check(p.availability[c] === 1, step, 'channel ' + c + ' unavailable', {});
    check(p.data.length === capN * size, step, 'data is not channels x frames', { length: p.data.length });
    var worst = 0;
    for (c = 0; c < capN; c++) {
      var t = tone(c, capN, size);
      [0, 1, size / 2, size - 1].forEach(function (i) {
        var want = t.a * Math.sin((2 * Math.PI * t.f * (p.sampleStart + i)) / RATE);
        var err = Math.abs(p.data[c * size + i] - want);
        worst = Math.max(worst, err);
        check(err <= RAW_TOLERANCE, step, 'raw sample off its tone', { channel: c, offset: i, got: p.data[c * size + i], want: want });
      });
    }
    return worst;
  }

  /** A started session: waits for a new session id (other than `before`) and a running input. */
  function newSession(step, before) {
    return until(step, 'a new session', 4000, 25, function () {
      var n = native();
      return n.on && n.sessionID !== '' && n.sessionID !== before && snap() ? n.sessionID : null;
    });
  }

  // ---- the scenario -----------------------------------------------------------------------------

  function scenario(st, capN, measN) {
    var ev = st.evidence;
    var audio = KM.audio;
    var size = capN > 16 ? 32768 : 2048;
    var uid = '';
    var box0 = null;
    function stage(name) {
      return function (v) {
        st.lastStage = name;
        return v;
      };
    }
    return Promise.resolve().then(function () {
      check(!!scope.KirvoAnalysisWire && !!audio && typeof audio.toggleInput === 'function', 'require', 'analysis wire or KM.audio.toggleInput missing', {});
      check(!!audio.native && !!audio.native.outbox, 'require', 'native outbox counters missing', {});
      check(Number.isInteger(capN) && Number.isInteger(measN) && measN >= 1 && measN <= capN && capN <= 32, 'require', 'invalid widths', { capN: capN, measN: measN });
      audio.setInputChannels(0);
      box0 = outbox();
      return audio.toggleInput();
    }).then(stage('require')).then(function (ok) {
      check(ok === true, 'attach', 'native input did not start', { result: ok });
      return newSession('attach', '');
    }).then(function () {
      var n = native(), box = outbox();
      var d = { starts: box.start - box0.start, layouts: box.layout - box0.layout, request: box.lastStartRequest, capture: n.captureChannels, labels: KM.live.labels.length, uid: n.physicalUID, session: n.sessionID, roleOrigin: n.roleOrigin };
      check(box.start - box0.start === 1 && box.layout === box0.layout, 'attach', 'not exactly one start and no layout command', d);
      check(box.lastStartRequest && box.lastStartRequest.measurementChannels === 0, 'attach', 'start did not ask for all channels', d);
      check(n.captureChannels === capN && KM.live.measureChannels === capN && KM.live.labels.length === capN, 'attach', 'widths differ from ' + capN, d);
      check(n.physicalUID === SYNTHETIC_UID && n.sessionID !== '' && n.roleOrigin === 'unknown', 'attach', 'identity of the synthetic capture', d);
      check(same(n.captureLabels, generic(capN)), 'attach', 'capture labels are not Ch1..Ch' + capN, { captureLabels: n.captureLabels });
      uid = n.physicalUID;
      ev.attach = d;
      return rawPacket('raw', size, capN);
    }).then(stage('attach')).then(function (p) {
      ev.raw = { worstError: checkRaw('raw', p, capN, size), sampleStart: p.sampleStart };
      var matrix = null;
      try {
        matrix = scope.KirvoPairs.makeDownmixMatrix(p.labels.slice(), { includeLFE: false });
      } catch (err) {
        matrix = null;
      }
      check(matrix === null, 'raw', 'the downmix matrix took unknown roles', { labels: p.labels.slice(0, 4) });
      return settledPeaks('peaks', capN);
    }).then(stage('raw')).then(function (p) {
      checkPeaks('peaks', p, capN, capN, size);
      ev.peaks = p;
      box0 = outbox();
      var before = native().sessionID;
      audio.setInputChannels(measN);
      return newSession('narrow', before);
    }).then(stage('peaks')).then(function () {
      var n = native(), box = outbox();
      var d = { starts: box.start - box0.start, layouts: box.layout - box0.layout, request: box.lastStartRequest, capture: n.captureChannels, measure: KM.live.measureChannels, uid: n.physicalUID };
      check(box.start - box0.start === 1 && box.layout === box0.layout && box.lastStartRequest.measurementChannels === measN, 'narrow', 'not exactly one start for ' + measN + ' channels', d);
      check(n.physicalUID === uid && n.captureChannels === capN && KM.live.measureChannels === measN, 'narrow', 'widths or source changed', d);
      ev.narrow = d;
      return settledPeaks('narrow', measN);
    }).then(function (p) {
      checkPeaks('narrow', p, measN, capN, size);
      audio.command({ type: 'features', levels: true });
      audio.command({ type: 'levels', rmsWindowMs: 125, aes17: true });
      return until('levels', 'level readings of 6000 samples', 3000, 50, function () {
        var s = snap();
        return s && s.lv && s.lv.rmsWindowSamples === 6000 && s.lv.aes17 === true ? s.lv : null;
      });
    }).then(stage('narrow')).then(function () {
      return holdFrozen('hold', true);
    }).then(stage('levels')).then(function (held) {
      ev.hold = held;
      box0 = outbox();
      var before = native().sessionID;
      check(audio.setLayout('stereo') === true, 'layout', 'stereo layout refused', {});
      return newSession('layout', before);
    }).then(function () {
      var n = native(), box = outbox();
      var capLabels = ['L', 'R'].concat(generic(capN, 2)).slice(0, capN);
      var d = { starts: box.start - box0.start, layouts: box.layout - box0.layout, uid: n.physicalUID, capture: n.captureChannels, roleOrigin: n.roleOrigin, labels: KM.live.labels.slice(), captureLabels: n.captureLabels };
      check(box.start - box0.start === 1 && box.layout === box0.layout, 'layout', 'not exactly one start and no layout command', d);
      check(n.physicalUID === uid && n.captureChannels === capN && n.roleOrigin === 'user-layout', 'layout', 'source, width or role origin', d);
      check(same(KM.live.labels, ['L', 'R']) && same(n.captureLabels, capLabels), 'layout', 'labels after the stereo layout', d);
      ev.layout = d;
      return until('layout', 'the level configuration after the restart', 3000, 50, function () {
        var s = snap();
        return s && s.lv && s.lv.rmsWindowSamples === 6000 && s.lv.aes17 === true;
      });
    }).then(function () {
      // Not engaged again: the hold must have survived the restart by itself.
      return holdFrozen('layout-hold', false);
    }).then(function (held) {
      ev.layoutHold = held;
      var before = seconds();
      audio.setHold(false);
      return until('resume', 'the programme to advance', HOLD_MS, 50, function () { return seconds() > before; });
    }).then(stage('layout')).then(function () {
      return staleInput(ev);
    }).then(stage('stale')).then(function () {
      return rawPacket('final', size, capN);
    }).then(function (p) {
      var want = ['L', 'R'].concat(generic(capN, 2)).slice(0, capN);
      check(same(p.labels, want), 'final', 'capture does not carry every raw channel', { labels: p.labels.slice() });
      audio.stop();
      ev.outbox = outbox();
    }).then(stage('final'), function (err) {
      try { audio.stop(); } catch (e) { /* reported below */ }
      throw err;
    });
  }

  /**
   * On hold (engaged here when `engage`): snapshots keep coming, programme seconds and peaks stay,
   * the capture advances. Snapshots made before the hold took effect may still be on their way, so
   * the first reading is one that says the programme is not running; then the next snapshot and a
   * later packet end are waited for, however slowly a busy machine delivers them.
   */
  function holdFrozen(step, engage) {
    if (engage) KM.audio.setHold(true);
    var first = null, p1 = null, p2 = null;
    return until(step, 'a snapshot on hold', HOLD_MS, 50, function () {
      var s = snap();
      return s && s.running === false ? s : null;
    }).then(function (s) {
      first = { snap: s, seconds: seconds(), peaks: peaks() };
      return feedPacket(2048);
    }).then(function (p) {
      p1 = p;
      return pollFor(HOLD_MS, 100, function () {
        return feedPacket(2048).then(function (p) {
          p2 = p;
          return snap() !== first.snap && p1 && p2 && p2.sampleEnd > p1.sampleEnd;
        });
      });
    }).then(function () {
      var d = { seconds: [first.seconds, seconds()], peaks: [first.peaks, peaks()], end: [p1 && p1.sampleEnd, p2 && p2.sampleEnd] };
      check(snap() !== first.snap, step, 'no snapshots on hold', d);
      check(first.seconds === seconds() && same(first.peaks, peaks()), step, 'programme moved on hold', d);
      check(p1 && p2 && p2.sampleEnd > p1.sampleEnd, step, 'capture did not advance on hold', d);
      return d;
    });
  }

  /** Stale snapshots and a late "started" change nothing; the same comparison must catch a change. */
  function staleInput(ev) {
    var dispatch = scope.__kirvoNativeDispatch;
    check(typeof dispatch === 'function', 'stale', 'no native dispatcher', {});
    var audio = KM.audio;
    audio.setHold(true);
    return wait(300).then(function () {
      var n = native();
      var before = { session: n.sessionID, uid: n.physicalUID, peaks: peaks() };
      var s = Object.assign({}, snap(), { peakMax: (peaks() || []).map(function () { return 0; }) });
      var other = String(BigInt(n.sessionID) + 1000n);
      dispatch('snapshot', { session: other, meterResetToken: '0', rerovevResetEpoch: '0', s: s });
      dispatch('snapshot', { meterResetToken: '0', rerovevResetEpoch: '0', s: s });
      dispatch('started', { token: 'stale-token', captureSessionID: other, physicalSourceUID: 'kirvo:stale', measurementChannels: 1 });
      return wait(200).then(function () {
        var after = { session: native().sessionID, uid: native().physicalUID, peaks: peaks() };
        function unchanged(a, b) {
          return a.session === b.session && a.uid === b.uid && same(a.peaks, b.peaks);
        }
        check(unchanged(before, after), 'stale', 'stale input changed the session', { before: before, after: after });
        var altered = { session: other, uid: 'kirvo:stale', peaks: s.peakMax };
        check(!unchanged(before, altered), 'stale', 'the comparison cannot fail', {});
        audio.setHold(false);
        ev.stale = { session: after.session, comparisonCanFail: true };
      });
    });
  }

  function post(msg) {
    try {
      if (KM.audio && typeof KM.audio.post === 'function') KM.audio.post(msg);
    } catch (err) {
      // Nothing is thrown into the page.
    }
  }

  /**
   * Runs the scenario once. @returns {Promise<object>} the posted report; never rejects
   */
  function kirvoCaptureSelectionSelfTest(secs, capN, measN) {
    var s = secs === undefined ? 12 : Number(secs);
    var cap = capN === undefined ? 32 : capN;
    var meas = measN === undefined ? 2 : measN;
    scope.__kirvoNoTour = true;
    if (KM.tour && typeof KM.tour.stop === 'function') {
      try { KM.tour.stop(); } catch (err) { /* the tour is optional */ }
    }
    var st = { evidence: {}, lastStage: null };
    var startedAt = new Date().toISOString();
    return Promise.resolve().then(function () { return scenario(st, cap, meas); }).then(function () {
      var result = { pass: true, startedAt: startedAt, endedAt: new Date().toISOString(), seconds: s, capN: cap, measN: meas, lastStage: st.lastStage, evidence: st.evidence };
      post({ type: 'log', level: 'info', msg: 'PASS capture-selection self-test (' + cap + ' captured, ' + meas + ' measured)' });
      var msg = { type: TYPE, result: result };
      post(msg);
      return msg;
    }).then(undefined, function (err) {
      var f = err instanceof Failure ? err : new Failure(st.lastStage ? 'after-' + st.lastStage : 'start', err && err.message ? err.message : String(err), {});
      if (!(err instanceof Failure) && err && err.stack) f.stack = err.stack;
      var result = {
        pass: false, startedAt: startedAt, endedAt: new Date().toISOString(), capN: cap, measN: meas, lastStage: st.lastStage,
        error: f.message, stack: String(f.stack || '').slice(0, 600), evidence: st.evidence
      };
      post({ type: 'log', level: 'error', msg: 'FAIL capture-selection self-test at ' + f.step + ': ' + f.message });
      var msg = { type: TYPE, step: f.step, error: f.message, detail: f.detail, result: result };
      post(msg);
      return msg;
    });
  }

  scope.kirvoCaptureSelectionSelfTest = kirvoCaptureSelectionSelfTest;
})(typeof window !== 'undefined' ? window : globalThis);
