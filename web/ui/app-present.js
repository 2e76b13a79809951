/*
 * window.kirvoPresent(opts): present mode for screenshots and quality checks. Nothing it does is
 * saved. Every message goes through the engine's `post` (only the application hears it) as
 * {type: "present", …}; a step that throws stops the rest and reports {type: "present", error}.
 *
 * opts: skin, theme, color, hue, ws (default "loudness"), bank, peak, demo; input (a device label
 * fragment, or a "kirvo:tap:" uid) with channels and layout; open (a popover id); tour (a Quick
 * start step); rects (CSS selectors) and rectsAfter (seconds); files ([url, name] pairs); tf;
 * marker; probe (seconds).
 *
 * Uses `KM.ui` at call time, so it loads before ui/app.js (which calls it for "?present").
 */
(function kmPresentModule(scope) {
  'use strict';

  var KM = (scope.KM = scope.KM || {});
  var RECTS_DELAY_MS = 600;
  var LAYOUT_DELAY_MS = 500;
  var TF_DELAY_MS = 1500;
  var MARKER_DELAY_MS = 4000;
  var SHORT_WINDOW_PX = 720;
  var TAP_PREFIX = 'kirvo:tap:';

  function post(msg) {
    var m = { type: 'present' };
    Object.keys(msg).forEach(function (k) { m[k] = msg[k]; });
    if (KM.audio && typeof KM.audio.post === 'function') KM.audio.post(m);
    return m;
  }

  function wait(ms) {
    return new Promise(function (resolve) { scope.setTimeout(resolve, ms); });
  }

  function need(obj, fn, what) {
    if (!obj || typeof obj[fn] !== 'function') throw new Error(what + ' is unavailable');
    return obj[fn].bind(obj);
  }

  function later(ms, fn) {
    scope.setTimeout(function () {
      try {
        fn();
      } catch (err) {
        post({ error: err && err.message ? err.message : String(err) });
      }
    }, ms);
  }

  function rectOf(selector) {
    var el = scope.document.querySelector(selector);
    if (!el) return null;
    var r = el.getBoundingClientRect();
    return [r.left, r.top, r.width, r.height];
  }

  function rectsOf(selectors) {
    var out = {};
    selectors.forEach(function (s) { out[s] = rectOf(String(s)); });
    return out;
  }

  function inner() {
    return [scope.innerWidth, scope.innerHeight];
  }

  function liveSummary() {
    var live = KM.live || {};
    var src = live.source || null;
    return {
      source: src ? { kind: src.kind, name: src.name, meta: src.meta } : null,
      channels: Array.isArray(live.labels) ? live.labels.length : null,
      engine: live.engine || null
    };
  }

  /** Whether the live input of this path runs (the native one also while it starts or waits). */
  function inputOn(audio) {
    if (audio.path === 'native') return !!(audio.hub && audio.hub.hooks.nativeBusy && audio.hub.hooks.nativeBusy());
    return !!(KM.live && KM.live.source && KM.live.source.kind === 'input');
  }

  /** Chooses the input whose label holds `opts.input` and starts it; answers the labels read. */
  async function chooseInput(opts) {
    var audio = KM.audio;
    if (opts.channels !== undefined) need(audio, 'setInputChannels', 'the input channel count')(Number(opts.channels));
    var text = String(opts.input);
    var labels = null;
    var uid = text;
    if (text.indexOf(TAP_PREFIX) !== 0) {
      // Browser device labels stay empty until a capture has been allowed once.
      if (audio.path !== 'native' && !inputOn(audio)) await need(audio, 'toggleInput', 'the live input')();
      var inputs = (await need(audio, 'listDevices', 'the input list')()).inputs;
      labels = inputs.map(function (d) { return String(d.label || ''); });
      var found = inputs.filter(function (d) { return String(d.label || '').indexOf(text) >= 0; })[0];
      if (!found) throw new Error('no input matches "' + text + '"');
      uid = found.deviceId;
    }
    // A running input restarts on the chosen device; a stopped one is started here.
    await need(audio, 'setInputDevice', 'the input choice')(uid);
    if (!inputOn(audio)) await need(audio, 'toggleInput', 'the live input')();
    if (opts.layout) later(LAYOUT_DELAY_MS, function () { audio.setLayout(String(opts.layout)); });
    return labels;
  }

  function probeReport() {
    var live = KM.live || {};
    var res = live.res || {};
    var s = live.snap || {};
    var stats = live.stats || {};
    var outputRow = scope.document.getElementById('io-output-row');
    var monitor = scope.document.querySelector('.monitor');
    var tour = KM.tour && KM.tour.active ? { active: true, index: KM.tour.index, step: KM.tour.step } : null;
    var summary = liveSummary();
    return {
      probe: true,
      histTotal: Array.isArray(live.hist) ? live.hist.length : (live.histTotal || 0),
      secInOut: (Number(stats.secIn) || 0) + (Number(stats.secOut) || 0),
      source: summary.source,
      channels: summary.channels,
      engine: summary.engine,
      mMax: res.mMax !== undefined ? res.mMax : s.mMax,
      sMax: res.sMax !== undefined ? res.sMax : s.sMax,
      tpMax: s.tpMaxDb !== undefined ? s.tpMaxDb : null,
      labels: Array.isArray(live.labels) ? live.labels.slice() : null,
      layout: live.layoutKey || null,
      outputRowHidden: !outputRow || outputRow.hidden || outputRow.offsetParent === null,
      monitorHidden: !monitor || monitor.offsetParent === null,
      tour: tour
    };
  }

  /**
   * @param {object} [opts]
   * @returns {Promise<boolean>} true once the "ready" message went out, false after a failure
   */
  async function kirvoPresent(opts) {
    var o = opts && typeof opts === 'object' ? opts : {};
    try {
      var ui = KM.ui;
      if (!ui) throw new Error('the page is not ready');
      var audio = KM.audio;
      scope.__kirvoNoTour = true;
      var monitor = scope.document.getElementById('monitor-level');
      if (monitor) monitor.value = '0';
      var monitorOut = scope.document.getElementById('monitor-value');
      if (monitorOut) monitorOut.textContent = '0%';
      if (audio && typeof audio.setMonitorLevel === 'function') audio.setMonitorLevel(0);
      ui.prefs.genOut = 'off';

      if (o.skin !== undefined) KM.theme.setSkin(String(o.skin), false);
      if (o.theme !== undefined) KM.theme.apply(String(o.theme));
      if (o.color !== undefined || o.hue !== undefined) KM.theme.setColor(o.color === undefined ? null : String(o.color), o.hue === undefined ? undefined : String(o.hue), false);
      ui.setWorkspace(o.ws || 'loudness', false);
      if (o.bank !== undefined) {
        ui.prefs.bankType = String(o.bank);
        var bank = scope.document.getElementById('bank-type');
        if (bank) bank.value = String(o.bank);
        scope.dispatchEvent(new scope.CustomEvent('km:prefs', { detail: 'bankType' }));
      }
      if (o.peak) scope.document.getElementById('btn-peak').click();
      if (o.demo) await need(audio, 'toggleDemo', 'the demo signal')();

      var inputs = null;
      if (o.input !== undefined && o.input !== null && o.input !== '') inputs = await chooseInput(o);
      if (o.open) {
        if (!ui.openPopover(String(o.open))) throw new Error('no popover "' + o.open + '"');
      }
      if (o.tour !== undefined) need(KM.tour, 'start', 'the tutorial')('basics', Number(o.tour));
      if (Array.isArray(o.rects)) {
        later(RECTS_DELAY_MS, function () {
          post({ rects: rectsOf(o.rects), dpr: scope.devicePixelRatio || 1, inner: inner() });
        });
        if (Number(o.rectsAfter) > 0) {
          later(Number(o.rectsAfter) * 1000, function () {
            post({ rectsAfter: rectsOf(o.rects), inner: inner(), media: { short: scope.innerHeight <= SHORT_WINDOW_PX } });
          });
        }
      }
      if (Array.isArray(o.files)) {
        var add = need(KM.ws && KM.ws.files, 'add', 'the Files workspace');
        var files = await Promise.all(o.files.map(async function (pair) {
          var r = await scope.fetch(String(pair[0]));
          if (!r.ok) throw new Error('fetch ' + r.status + ' ' + pair[0]);
          return new scope.File([await r.blob()], String(pair[1]));
        }));
        add(files);
      }
      if (o.tf) {
        need(KM.ws && KM.ws.measure, 'setRun', 'the transfer function')(true);
        later(TF_DELAY_MS, function () { KM.ws.measure.findDelay(); });
      }
      if (o.marker) later(MARKER_DELAY_MS, function () { need(audio, 'addMarker', 'the marker')(); });

      var summary = liveSummary();
      post({
        ready: true, ws: ui.workspace, theme: scope.document.documentElement.getAttribute('data-theme'),
        skin: scope.document.documentElement.getAttribute('data-skin'), source: summary.source,
        channels: summary.channels, engine: summary.engine, inputs: inputs
      });
      if (Number(o.probe) > 0) await wait(Number(o.probe) * 1000).then(function () { post(probeReport()); });
      return true;
    } catch (err) {
      post({ error: err && err.message ? err.message : String(err) });
      return false;
    }
  }

  scope.kirvoPresent = kirvoPresent;
})(typeof window !== 'undefined' ? window : globalThis);
