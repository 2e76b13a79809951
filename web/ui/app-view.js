/*
 * KM.appView: what the controller derives from the preferences record for the classic
 * workspaces: the live view settings handed to the engine, control visibility, notes and legends,
 * unit labels, sliders and the two target pickers (Loudness and Files).
 *
 * `create(ctx)` binds it to the controller: ctx.prefs (the live record), ctx.setPref(name, value),
 * ctx.previewKey() (the key the Board previews, or null). Outside text in option labels is set as
 * text. Load order: the engine hub scripts and ui/draw.js first; ui/app.js calls `create`.
 */
(function kmAppViewModule(scope) {
  'use strict';

  var KM = (scope.KM = scope.KM || {});
  var D = KM.draw;
  var MINUS = '\u2212';
  var QC_PREFIX = 'qc-';
  var LEQM_DEFAULT_DB = 85;
  var AVG_SUFFIX = { off: '', fast: ' \u00b7 Fast', slow: ' \u00b7 Slow', inf: ' \u00b7 Infinite' };
  var CHANNEL_NOTE = { peak: 'True peak', rms: 'RMS', lufs: 'K-weighted \u00b7 400 ms' };
  var IMAGE_NOTE = { scope: 'L / R', field: 'Per-channel loudness', '3d': 'Per-channel loudness \u00b7 height', nebula: 'Level by frequency and L / R position' };
  // History legend per view: [text, swatch class].
  var LEGENDS = {
    timeline: [['S', 'sw-line'], ['M', 'sw-thin'], ['I', 'sw-dash'], ['TP over', 'sw-flag']],
    levels: null, // built from the channel labels
    radar: [],
    dist: [['S', 'sw-bar'], ['M', 'sw-thin'], ['LRA', 'sw-dash'], ['I', 'sw-line']]
  };
  var PICKERS = ['target-sel', 'files-target'];
  var LAYOUT_PICKERS = ['layout-sel', 'layout-sel-2'];

  function isQcKey(key) {
    return typeof key === 'string' && key.indexOf(QC_PREFIX) === 0;
  }

  /** The engine's target entry for a key, or null. */
  function targetByKey(key) {
    var list = (KM.audio && KM.audio.TARGETS) || [];
    for (var i = 0; i < list.length; i++) if (list[i].key === key) return list[i];
    return null;
  }

  function create(ctx) {
    var doc = scope.document;
    var audio = KM.audio;
    var live = KM.live;

    function $(id) {
      return doc.getElementById(id);
    }

    var byKey = targetByKey;

    function effectiveKey() {
      var preview = ctx.previewKey();
      return preview !== null && preview !== undefined ? preview : ctx.prefs.target;
    }

    /** The QC preset id of the effective target, or null. */
    function selectedQcId() {
      var key = effectiveKey();
      var entry = byKey(key);
      if (entry) return typeof entry.qcId === 'string' ? entry.qcId : null;
      return isQcKey(key) ? key : null;
    }

    /** False while the effective key is a "qc-…" key that no target knows (no verdict then). */
    function verdictsShown() {
      var key = effectiveKey();
      return !(isQcKey(key) && !byKey(key));
    }

    function call(fn) {
      return typeof audio[fn] === 'function' ? audio[fn].apply(audio, Array.prototype.slice.call(arguments, 1)) : false;
    }

    function optionText(t) {
      if (t.key === 'custom') return String(t.label);
      if (t.targetMetric === 'leqM') {
        var db = t.leqMDb !== undefined ? t.leqMDb : LEQM_DEFAULT_DB;
        return t.label + ' \u00b7 ' + String(db).replace('-', MINUS) + ' dB';
      }
      if (t.targetMetric === 'measurement' || typeof t.lufs !== 'number' || !Number.isFinite(t.lufs)) return t.label + ' \u00b7 Measure';
      return t.label + ' \u00b7 ' + D.num(t.lufs, 0) + ' LUFS';
    }

    function groupsFor(key) {
      if (typeof audio.targetGroups === 'function') return audio.targetGroups(key);
      var out = [];
      var at = Object.create(null);
      (audio.TARGETS || []).forEach(function (t) {
        if (!at[t.group]) out.push(at[t.group] = { label: t.group, targets: [] });
        at[t.group].targets.push(t);
      });
      return out;
    }

    function renderPickers() {
      var key = effectiveKey();
      var groups = groupsFor(key).slice();
      if (isQcKey(key) && !byKey(key)) groups.push({ label: 'Unavailable', targets: [{ key: key, label: key + ' (unavailable)', unavailable: true }] });
      PICKERS.forEach(function (id) {
        var sel = $(id);
        if (!sel) return;
        var frag = doc.createDocumentFragment();
        groups.forEach(function (g) {
          var og = doc.createElement('optgroup');
          og.label = String(g.label);
          g.targets.forEach(function (t) {
            var o = doc.createElement('option');
            o.value = t.key;
            o.textContent = t.unavailable ? t.label : optionText(t);
            og.appendChild(o);
          });
          frag.appendChild(og);
        });
        sel.replaceChildren(frag);
        sel.value = key;
      });
    }

    /** A picker's choice: the engine decides; a refusal puts the picker back. */
    function chooseTarget(key) {
      var ok = key === 'custom'
        ? call('setCustomTarget', ctx.prefs.customTarget, ctx.prefs.customCeiling)
        : call('setTarget', key);
      if (ok) ctx.setPref('target', key);
      else renderPickers();
      return !!ok;
    }

    /** Every engine layout as "{label} · {n} ch", disabled when wider than the source. */
    function renderLayouts() {
      var width = live.captureChannels || live.measureChannels || (live.labels || []).length;
      var current = live.layoutKey;
      var formats = audio.FORMATS || [];
      var known = formats.some(function (f) { return f.key === current; });
      LAYOUT_PICKERS.forEach(function (id) {
        var sel = $(id);
        if (!sel) return;
        var frag = doc.createDocumentFragment();
        formats.forEach(function (f) {
          var o = doc.createElement('option');
          o.value = f.key;
          o.textContent = f.label + ' \u00b7 ' + f.labels.length + ' ch';
          o.disabled = width > 0 && f.labels.length > width;
          frag.appendChild(o);
        });
        if (!known) {
          var extra = doc.createElement('option');
          extra.value = String(current);
          extra.textContent = (live.labels || []).length + ' ch';
          frag.appendChild(extra);
        }
        sel.replaceChildren(frag);
        sel.value = String(current);
      });
    }

    function chooseLayout(key) {
      var ok = typeof audio.setLayout === 'function' && audio.setLayout(key) !== false;
      if (!ok) renderLayouts();
      return ok;
    }

    function show(id, on) {
      var el = $(id);
      if (el && el.hidden === on) el.hidden = !on;
    }

    function text(id, value) {
      var el = $(id);
      if (el && el.textContent !== value) el.textContent = value;
    }

    function legend(id, items) {
      var el = $(id);
      if (!el) return;
      var key = JSON.stringify(items);
      if (el.getAttribute('data-key') === key) return;
      el.setAttribute('data-key', key);
      el.replaceChildren();
      items.forEach(function (it) {
        var span = doc.createElement('span');
        span.className = 'lg ' + it[1];
        span.textContent = it[0];
        el.appendChild(span);
      });
    }

    function spectrumNote(p) {
      var avg = AVG_SUFFIX[p.avg] || '';
      if (p.specView === 'rta') return '1/' + p.rtaRes + ' octave \u00b7 ' + String(p.weight).toUpperCase() + '-weighted' + avg;
      if (p.specView === 'gram') return '20 Hz \u2013 20 kHz';
      if (p.specView === 'wave') {
        var sr = live.sr > 0 ? live.sr : 48000;
        return Math.round(1024 / sr * 1000) + ' ms \u00b7 triggered';
      }
      return 'FFT ' + audio.fftSize + avg;
    }

    /** Applies the record to the live view, the engine and every control. */
    function apply(imageView) {
      var p = ctx.prefs;
      live.view = { units: p.units, scale: p.scale };
      live.loudnessIntensity = p.colourIntensity;
      live.meteringClockMode = p.meteringClock;
      if (live.gate !== p.gate) call('setGate', p.gate);
      var tol = D.tolerance(live);
      text('key-window', 'Target \u00b1' + String(tol).replace('-', MINUS) + ' LU');
      var spectral = p.specView === 'fft' || p.specView === 'rta';
      show('btn-freeze', spectral);
      show('btn-spec-options', spectral);
      show('rta-res-row', p.specView === 'rta');
      show('weight-row', p.specView === 'rta');
      show('hist-span', p.histView !== 'radar' && p.histView !== 'dist');
      var labels = live.labels || [];
      legend('hist-legend', p.histView === 'levels'
        ? [['TP ' + (labels[0] || ''), 'sw-line']].concat(labels.length >= 2 ? [['TP ' + labels[1], 'sw-line2']] : [], [['RMS', 'sw-dash']])
        : LEGENDS[p.histView] || []);
      text('spec-note', spectrumNote(p));
      text('ch-note', CHANNEL_NOTE[p.chanMode] || CHANNEL_NOTE.peak);
      text('image-note', IMAGE_NOTE[imageView] || IMAGE_NOTE.scope);
      show('image-stats', imageView !== 'field' && imageView !== '3d');
      var unit = p.units === 'rel' ? 'LU' : 'LUFS';
      var units = doc.querySelectorAll('[data-loud-unit]');
      for (var i = 0; i < units.length; i++) if (units[i].textContent !== unit) units[i].textContent = unit;
      var t = live.target || {};
      slider('loudness-target', t.lufs, D.num(t.lufs, 0) + ' LUFS');
      slider('loudness-tp-limit', t.ceiling, D.num(t.ceiling) + ' dBTP');
      slider('loudness-intensity', p.colourIntensity, Number(p.colourIntensity).toFixed(2));
      renderPickers();
      renderLayouts();
    }

    function slider(id, value, label) {
      var el = $(id);
      if (el && typeof value === 'number' && Number.isFinite(value) && Number(el.value) !== value) el.value = String(value);
      text(id + '-value', label);
    }

    return {
      selectedQcId: selectedQcId,
      verdictsShown: verdictsShown,
      effectiveKey: effectiveKey,
      chooseTarget: chooseTarget,
      renderPickers: renderPickers,
      renderLayouts: renderLayouts,
      chooseLayout: chooseLayout,
      apply: apply
    };
  }

  KM.appView = Object.freeze({ create: create, targetByKey: targetByKey, isQcKey: isQcKey });
})(typeof window !== 'undefined' ? window : globalThis);
