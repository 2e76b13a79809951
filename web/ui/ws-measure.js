/*
 * KM.ws.measure: the Measure workspace. A signal generator and a capture node (the worklet
 * processors "kirvo-generator" and "kirvo-capture") beside the meter node in the browser audio
 * graph, a dual-channel FFT analyser (KirvoTf.DualFFT) on the page for the transfer function and
 * impulse response with its delay finder, and the sound level of the meter's `spl` reading with
 * its calibration. Only the AudioWorklet engine carries it; the graph and the analyser are
 * ui/measure-graph.js, the painting and texts ui/measure-view.js and ui/measure-level.js. This script holds the controls,
 * the per-frame drawing, the calibration and the self-test.
 *
 * `KM.ws.measure`: draw(now), state, findDelay(), setGen(on), setRun(on) (both answer promises of
 * whether they took effect), tfLayout, irLayout, calibrate(). Global `kirvoMeasureSelfTest(seconds
 * = 6)`: the application's transfer-function self-test through the virtual device; posts
 * {type "selftest", mode "tf", …} or {type "selftest", mode "tf", error}.
 * Load order: ui/draw.js, ui/draw-helpers.js, core/tf.js, the engine hub, ui/measure-view.js,
 * ui/measure-level.js, ui/measure-graph.js, then this script (before ui/app.js, whose "km:ready" wires it).
 */
(function kmMeasureWorkspaceModule(scope) {
  'use strict';

  var KM = (scope.KM = scope.KM || {});
  var V = KM.measureView;
  var L = KM.measureLevel;
  var G = KM.measureGraph;
  if (!V || !L || !G || !KM.audio) {
    throw new Error('KM.ws.measure: ui/measure-view.js, ui/measure-level.js, ui/measure-graph.js and the engine hub must load first');
  }

  var DRAW_EVERY_MS = 125;
  var TEXT_EVERY_MS = 250;
  var TRACK_EVERY_MS = 1000;
  var CAL_WAIT_MS = 3000;
  var GEN_PREFS = ['genType', 'genLevel', 'genFreq', 'genSweep'];
  var SELFTEST_SETTLE_MS = 1500;
  var SELFTEST_POLL_MS = 100;
  var SELFTEST_FIRST_BLOCK_MS = 5000;
  var doc = scope.document || null;
  var audio = KM.audio;

  var state = {
    graph: null, // {ctx, gen, genOut, cap, sink, peq, delay, splitter, splitterSource, measSource}
    building: null,
    dual: null,
    running: false,
    genOn: false,
    result: null,
    view: null,
    resultAt: -Infinity,
    resultBlocks: -1,
    track: false,
    trackAt: -Infinity,
    genError: null,
    blocks: 0,
    allocated: 0,
    routing: null,
    history: new L.History(),
    splSeconds: null,
    textAt: -Infinity,
    refused: {}, // note id → the refusal shown there until the graph exists
    calBusy: false
  };

  var graph = G.create(state, {
    prefs: prefs,
    built: function () { state.refused = {}; },
    forget: forgetResult
  });

  function message(err) {
    return err && err.message ? err.message : String(err);
  }

  function $(id) {
    return doc ? doc.getElementById(id) : null;
  }

  function setText(el, text) {
    if (el && el.textContent !== text) el.textContent = text;
  }

  function prefs() {
    return KM.ui && KM.ui.prefs ? KM.ui.prefs : KM.prefs ? KM.prefs.DEFAULTS : {};
  }

  /** Sets a preference through the page shell (in memory only when persist is false). */
  function setPref(name, value, persist) {
    if (KM.ui && typeof KM.ui.setPref === 'function') KM.ui.setPref(name, value, persist);
  }

  // ---- controls ------------------------------------------------------------------------------------

  function refuse(noteId, err) {
    var text = message(err);
    state.refused[noteId] = text;
    setText($(noteId), text);
    audio.log('warn', 'measure: ' + text);
    return false;
  }

  /** Runs or stops the generator. @returns {Promise<boolean>} */
  function setGen(on) {
    return graph.ensure().then(function (g) {
      state.genOn = !!on;
      if (on) graph.configureGenerator();
      g.gen.port.postMessage({ type: 'run', value: state.genOn });
      state.textAt = -Infinity;
      return true;
    }, function (err) { return refuse('gen-note', err); });
  }

  /** Runs or pauses the capture; starting also starts the generator (it is the reference). */
  function setRun(on) {
    return graph.ensure().then(function (g) {
      state.running = !!on;
      g.cap.port.postMessage({ type: 'run', value: state.running });
      state.textAt = -Infinity;
      if (!on) return true;
      if (!state.dual) graph.rebuildAnalyser();
      return state.genOn ? true : setGen(true);
    }, function (err) { return refuse('tf-note', err); });
  }

  function forgetResult() {
    state.result = null;
    state.view = null;
    state.resultBlocks = -1;
  }

  /** Sets the analyser's delay to the found one and forgets the result. @returns {number|null} */
  function findDelay() {
    var dual = state.dual;
    if (!dual) {
      if (!state.graph) graph.ensure().then(undefined, function (err) { refuse('tf-delay-note', err); });
      return null;
    }
    var found = dual.findDelay();
    if (found === null) return null;
    var applied = dual.setDelay(Math.round(found) || 0); // never −0
    forgetResult();
    state.textAt = -Infinity;
    return applied;
  }

  function setTrack(on) {
    state.track = !!on;
    state.trackAt = -Infinity;
    state.textAt = -Infinity;
  }

  // ---- calibration --------------------------------------------------------------------------------

  function reading() {
    var s = KM.live && KM.live.snap;
    return s && s.spl && typeof s.spl === 'object' ? s.spl : null;
  }

  /** Stores an offset with two decimals and hands it to the meter. */
  function applyCal(offsetDb) {
    var v = Number(offsetDb);
    if (!Number.isFinite(v)) return false;
    var text = v.toFixed(2);
    setPref('splCal', text === '-0.00' ? '0.00' : text);
    sendCal();
    return true;
  }

  function sendCal() {
    var v = Number(prefs().splCal);
    audio.command({ type: 'spl', calDb: Number.isFinite(v) ? v : 0 });
  }

  /**
   * Reads the calibrator for 3 s and applies the offset. @returns {Promise<object>} the outcome
   * {ok, text, raw?, offset?}
   */
  function calibrate(waitMs) {
    var note = $('cal-note');
    var ref = Number(($('cal-ref') || {}).value || 94);
    var choice = prefs().splCh;
    var before = reading();
    var first = L.calEnergy(before, choice);
    if (!first) {
      var refused = L.calibrate(null, null, ref);
      setText(note, refused.text);
      return Promise.resolve(refused);
    }
    state.calBusy = true;
    setText(note, L.TEXT.calMeasuring);
    return new Promise(function (resolve) {
      scope.setTimeout(resolve, waitMs === undefined ? CAL_WAIT_MS : waitMs);
    }).then(function () {
      state.calBusy = false;
      // The same record as before: no reading arrived while waiting.
      var after = reading();
      var out = L.calibrate(first, after === before ? null : L.calEnergy(after, choice), ref);
      if (out.ok) applyCal(out.offset);
      setText(note, out.text);
      syncCalField();
      return out;
    });
  }

  function syncCalField() {
    var field = $('cal-offset');
    if (field && doc.activeElement !== field && field.value !== String(Number(prefs().splCal))) field.value = String(Number(prefs().splCal));
  }

  // ---- drawing --------------------------------------------------------------------------------------

  function canvasPaint(id, fn) {
    var setup = KM.draw.setup($(id));
    if (!setup || !(setup.W > 0) || !(setup.H > 0)) return;
    fn(setup.c, setup.W, setup.H);
  }

  function refreshResult(now) {
    if (!state.running || !state.dual || now - state.resultAt < DRAW_EVERY_MS) return;
    state.resultAt = now;
    if (state.dual.blocks === state.resultBlocks) return;
    var r = state.dual.result();
    if (!r) return;
    state.resultBlocks = state.dual.blocks;
    state.result = r;
    state.view = V.tfView(r, Number(prefs().tfSmooth));
    if (state.track && now - state.trackAt >= TRACK_EVERY_MS && Math.abs(r.irPeak.samples) >= 1) {
      state.trackAt = now;
      findDelay();
    }
  }

  function drawSpl(T) {
    var P = prefs();
    var rd = reading();
    var row = L.splRow(rd, P.splCh);
    if (rd && rd.seconds !== state.splSeconds) {
      state.splSeconds = rd.seconds;
      state.history.push(L.mainLevel(row, P.splW, P.splT));
    }
    renderReadouts(row, P, rd);
    canvasPaint('cv-spl', function (c, W, H) { L.paintHistory(c, W, H, T, state.history.list()); });
  }

  function renderReadouts(row, P, rd) {
    var box = $('spl-readouts');
    if (!box) return;
    var cal = rd && Number.isFinite(rd.calDb) ? rd.calDb : Number(P.splCal);
    var unit = L.splUnit(P.splW, P.splT, cal);
    var items = L.splReadouts(row, P.splW, P.splT);
    var key = items.map(function (it) { return it.key; }).join('|');
    if (box.getAttribute('data-keys') !== key) {
      box.textContent = '';
      items.forEach(function (it) {
        var cell = doc.createElement('div');
        cell.className = 'readout';
        var label = doc.createElement('span');
        label.className = 'r-label';
        label.textContent = it.key;
        var value = doc.createElement('span');
        value.className = 'value';
        var sub = doc.createElement('span');
        sub.className = 'r-sub';
        cell.appendChild(label);
        cell.appendChild(value);
        cell.appendChild(sub);
        box.appendChild(cell);
      });
      box.setAttribute('data-keys', key);
    }
    var cells = box.children;
    for (var i = 0; i < items.length && i < cells.length; i++) {
      setText(cells[i].children[1], items[i].text);
      setText(cells[i].children[2], unit);
    }
    setText($('spl-note'), L.calNote(cal));
  }

  function renderTexts(now) {
    if (now - state.textAt < TEXT_EVERY_MS) return;
    state.textAt = now;
    var P = prefs();
    var genNote = $('gen-note');
    note('gen-note', V.generatorNote(state.genOn, P));
    if (genNote && genNote.title !== V.signalTitle(P)) genNote.title = V.signalTitle(P);
    setText($('gen-warning'), V.generatorWarning(P));
    setText($('gen-level-value'), KM.draw.num(Number(P.genLevel), 0) + ' dBFS');
    pressed($('btn-gen'), state.genOn, state.genOn ? 'Stop' : 'Start');
    pressed($('btn-tf-run'), state.running, state.running ? 'Pause' : 'Run');
    pressed($('btn-tf-track'), state.track, null);
    var rate = state.graph ? state.graph.ctx.sampleRate : 48000;
    note('tf-note', V.analyserNote(state.dual ? state.dual.averages : 0, state.dual ? state.dual.size : Number(P.tfSize), rate));
    note('tf-delay-note', V.delayNote(state.result));
    syncSelects();
  }

  /** A control note: its refusal while one stands, else the text. */
  function note(id, text) {
    var refusal = state.refused[id];
    setText($(id), refusal === undefined ? text : refusal);
  }

  function pressed(button, on, label) {
    if (!button) return;
    var v = on ? 'true' : 'false';
    if (button.getAttribute('aria-pressed') !== v) button.setAttribute('aria-pressed', v);
    if (label !== null) setText(button, label);
  }

  function draw(now) {
    if (!doc) return;
    var T = KM.theme && KM.theme.T;
    if (!T) return;
    var t = typeof now === 'number' && Number.isFinite(now) ? now : scope.performance.now();
    refreshResult(t);
    var P = prefs();
    canvasPaint('cv-tf', function (c, W, H) { V.paintTf(c, W, H, T, state.view, { blank: Number(P.tfBlank), running: state.running }); });
    canvasPaint('cv-ir', function (c, W, H) { V.paintIr(c, W, H, T, state.result, P.irUnit); });
    drawSpl(T);
    renderTexts(t);
  }

  // ---- selects -------------------------------------------------------------------------------------

  function setOptions(select, list) {
    var key = JSON.stringify(list);
    if (select.getAttribute('data-options') === key) return;
    select.textContent = '';
    list.forEach(function (o) {
      var opt = doc.createElement('option');
      opt.value = o[0];
      opt.textContent = o[1];
      if (o[2]) opt.disabled = true;
      select.appendChild(opt);
    });
    select.setAttribute('data-options', key);
  }

  function syncSelects() {
    var P = prefs();
    var input = $('tf-input');
    if (input) {
      var list = [['virtual', 'Virtual device \u00b7 +6 dB at 1 kHz, 2.5 ms'], ['loop', 'Loopback \u00b7 reference into itself']];
      var src = graph.inputSource();
      if (src) for (var c = 0; c < src.width; c++) list.push(['in:' + c, 'Input channel ' + (c + 1)]);
      else list.push(['', 'Input channels \u2014 start Input first', true]);
      setOptions(input, list);
      var want = graph.effectiveRouting(P.tfInput);
      if (input.value !== want) input.value = want;
    }
    var ch = $('spl-ch');
    if (ch) {
      var labels = (KM.live && KM.live.labels) || [];
      setOptions(ch, [['sum', 'All channels']].concat(labels.map(function (l, i) { return [String(i), String(l)]; })));
      var choice = P.splCh === 'sum' || Number(P.splCh) < labels.length ? P.splCh : 'sum';
      if (ch.value !== choice) ch.value = choice;
    }
    var freq = $('gen-freq');
    if (freq && freq.value !== P.genFreq && doc.activeElement !== freq) freq.value = P.genFreq;
    var level = $('gen-level');
    if (level && doc.activeElement !== level && level.value !== String(Number(P.genLevel))) level.value = String(Number(P.genLevel));
    syncCalField();
  }

  /** An unavailable sound-level channel returns to "sum"; an unavailable input to "virtual". */
  function onLayoutOrSource() {
    var P = prefs();
    var labels = (KM.live && KM.live.labels) || [];
    if (P.splCh !== 'sum' && !(Number.isInteger(Number(P.splCh)) && Number(P.splCh) < labels.length)) setPref('splCh', 'sum');
    if (state.graph) graph.route();
    else if (graph.effectiveRouting(P.tfInput) !== P.tfInput) setPref('tfInput', 'virtual');
    state.textAt = -Infinity;
  }

  // ---- wiring ---------------------------------------------------------------------------------------

  function onPrefs(e) {
    var name = e && e.detail;
    if (GEN_PREFS.indexOf(name) >= 0 || name === 'genOut') graph.configureGenerator();
    else if (name === 'tfInput') graph.route();
    else if (name === 'tfSize' || name === 'tfAvg') {
      if (state.graph) graph.rebuildAnalyser();
    } else if (name === 'tfSmooth') state.view = state.result ? V.tfView(state.result, Number(prefs().tfSmooth)) : null;
    else if (name === 'splW' || name === 'splT' || name === 'splCh') {
      state.history.clear();
      state.splSeconds = null;
    }
    state.textAt = -Infinity;
  }

  function wire() {
    var bind = function (id, type, fn) {
      var el = $(id);
      if (el) el.addEventListener(type, fn);
    };
    bind('btn-gen', 'click', function () { setGen(!state.genOn); });
    bind('btn-tf-run', 'click', function () { setRun(!state.running); });
    bind('btn-tf-delay', 'click', function () {
      if (findDelay() === null && state.graph) setText($('tf-delay-note'), V.TEXT.noDelay);
    });
    bind('btn-tf-track', 'click', function () { setTrack(!state.track); });
    bind('gen-level', 'input', function () { setPref('genLevel', String(Number($('gen-level').value))); });
    bind('gen-freq', 'change', function () { setPref('genFreq', $('gen-freq').value); });
    bind('tf-input', 'change', function () {
      var v = $('tf-input').value;
      if (v) setPref('tfInput', v);
    });
    bind('spl-ch', 'change', function () { setPref('splCh', $('spl-ch').value); });
    bind('btn-cal-measure', 'click', function () { if (!state.calBusy) calibrate(); });
    bind('cal-offset', 'change', function () {
      if (applyCal($('cal-offset').value)) setText($('cal-note'), L.calNote(Number(prefs().splCal)));
    });
    bind('btn-cal-clear', 'click', function () {
      applyCal(0);
      syncCalField();
      setText($('cal-note'), L.TEXT.calCleared);
    });
    scope.addEventListener('km:prefs', onPrefs);
    scope.addEventListener('km:layout', onLayoutOrSource);
    scope.addEventListener('km:source', onLayoutOrSource);
    scope.addEventListener('km:ws', function (e) { if (e && e.detail === 'measure') sendCal(); });
    sendCal();
    onLayoutOrSource();
    state.textAt = -Infinity;
  }

  // ---- self-test -----------------------------------------------------------------------------------

  function wait(ms) {
    return new Promise(function (resolve) { scope.setTimeout(resolve, ms); });
  }

  function firstResult(limitMs) {
    var until = Date.now() + limitMs;
    function poll() {
      if (state.dual && state.dual.result()) return Promise.resolve(true);
      if (Date.now() > until) return Promise.reject(new Error('no transfer function block arrived'));
      return wait(SELFTEST_POLL_MS).then(poll);
    }
    return poll();
  }

  /**
   * The application's transfer-function self-test: pink noise through the virtual device, the delay
   * found after 1.5 s, the result read `seconds` later. @returns {Promise<object>} the posted report
   */
  function kirvoMeasureSelfTest(seconds) {
    var secs = seconds === undefined ? 6 : Math.max(0, Number(seconds) || 0);
    scope.__kirvoNoTour = true;
    if (KM.tour && typeof KM.tour.stop === 'function') {
      try { KM.tour.stop(); } catch (err) { /* the tour is optional */ }
    }
    var found = null;
    return Promise.resolve().then(function () {
      if (typeof audio.setMonitorLevel === 'function') audio.setMonitorLevel(0);
      setPref('genOut', 'off', false);
      setPref('tfInput', 'virtual', false);
      setPref('genType', 'pink', false);
      return graph.ensure();
    }).then(function () {
      graph.configureGenerator();
      graph.route();
      return setRun(true);
    }).then(function (ok) {
      if (!ok) throw new Error(G.NEED_WORKLET);
      return wait(SELFTEST_SETTLE_MS);
    }).then(function () {
      return firstResult(SELFTEST_FIRST_BLOCK_MS);
    }).then(function () {
      found = findDelay();
      return wait(secs * 1000);
    }).then(function () {
      var r = state.dual ? state.dual.result() : null;
      if (!r) throw new Error('no transfer function result');
      var pick = function (f) {
        var p = V.at(r, f);
        return { magDb: p.magDb, coherence: p.coherence };
      };
      var report = {
        type: 'selftest', mode: 'tf', sampleRate: r.sampleRate, averages: r.averages, delayFoundSamples: found,
        delayExpectedSamples: G.VIRTUAL.delaySeconds * r.sampleRate, delayResidualSamples: r.irPeak.samples,
        at100: pick(100), at1k: pick(1000), at10k: pick(10000), expectedGainAt1kDb: G.VIRTUAL.gainDb,
        generatorOutputGain: state.graph.genOut.gain.value, monitorGain: audio.monitorLevel
      };
      return finish(report);
    }).then(undefined, function (err) {
      return finish({ type: 'selftest', mode: 'tf', error: message(err) });
    });
  }

  function finish(report) {
    var stop = state.graph ? Promise.all([setRun(false), setGen(false)]) : Promise.resolve();
    return stop.then(function () {
      audio.post(report);
      return report;
    });
  }

  scope.kirvoMeasureSelfTest = kirvoMeasureSelfTest;

  KM.ws = KM.ws || {};
  KM.ws.measure = {
    draw: draw,
    get state() { return state; },
    findDelay: findDelay,
    setGen: setGen,
    setRun: setRun,
    setTrack: setTrack,
    calibrate: calibrate,
    tfLayout: V.tfLayout,
    irLayout: V.irLayout
  };

  if (typeof scope.addEventListener === 'function') scope.addEventListener('km:ready', wire);
})(typeof window !== 'undefined' ? window : globalThis);
