/*
 * KM.ws.files: the Files workspace. Keeps the queue of dropped or chosen audio files, measures
 * them one at a time with KirvoFileIo (same core as the live meter), shows the table, the detail
 * of the selected file and its 10 Hz curve, compares it with PCM references and exports CSV and
 * JSON through the hub's `saveFile`. The rules and texts live in KM.filesModel (DOM-free).
 *
 * Queue items: {id, file, status ("queued", "running", "done", "error"), progress 0..1, result,
 * error, comparison {pending, message, result}, comparisonAnalysis}. `draw()` renders only after a
 * change (or a resized canvas), so the frame loop may call it every frame.
 * Also sets `window.kirvoAnalyzeSelfTest(url, name)`, the application's offline self-test: it
 * posts {type "selftest", mode "offline", …} with the readings, or with `error`.
 * Load order: ui/fileio.js, core/pcm-reference.js, ui/draw.js, ui/files-model.js, the engine hub,
 * then this script (before ui/app.js, whose "km:ready" wires it).
 */
(function kmFilesWorkspaceModule(scope) {
  'use strict';

  var KM = (scope.KM = scope.KM || {});
  var M = KM.filesModel;
  if (!M) throw new Error('KM.ws.files: ui/files-model.js must load first');

  var REFERENCE_MAX_BYTES = 65536;
  var DEFAULT_RATE = 48000;
  var CHECKING = 'Checking the full PCM interval\u2026';
  var CLEAR_REFUSED = 'Clear is not available while a file is being analysed';
  var NOTE_KEEP_MS = 3000;
  var doc = scope.document || null;

  var items = [];
  var nextId = 1;
  var selectedId = null;
  var busy = false;
  var dirty = true;
  var notice = { text: '', until: 0 };
  var compareStatus = '';

  function finite(v) {
    return typeof v === 'number' && Number.isFinite(v);
  }

  function $(id) {
    return doc ? doc.getElementById(id) : null;
  }

  function message(err) {
    return err && err.message ? err.message : String(err);
  }

  function markDirty() {
    dirty = true;
  }

  function log(level, text) {
    if (KM.audio && typeof KM.audio.log === 'function') KM.audio.log(level, text);
  }

  // ---- context -----------------------------------------------------------------------------------

  function context() {
    var L = KM.live || {};
    var prefs = KM.ui && KM.ui.prefs ? KM.ui.prefs : {};
    var qcId = KM.ui && 'selectedQcId' in KM.ui ? KM.ui.selectedQcId : undefined;
    return {
      target: L.target || null, gate: L.gate || prefs.gate || 'auto', qcId: qcId,
      qc: scope.KirvoQcPresets || null, presentation: scope.KirvoQcPresentation || null
    };
  }

  function liveRate() {
    var B = KM.exportBuilders;
    var rate = B ? B.sampleRateOf(KM.live || {}, KM.audio) : null;
    return rate > 0 ? rate : DEFAULT_RATE;
  }

  /** Browser decoding through an offline context at `rate` (the file's, else the live rate). */
  function decode(file, rate) {
    var Ctor = scope.OfflineAudioContext || scope.webkitOfflineAudioContext;
    if (typeof Ctor !== 'function') return Promise.reject(new Error(scope.KirvoFileIo.MESSAGES.needsDecoder));
    return file.arrayBuffer().then(function (bytes) {
      return scope.KirvoFileIo.decodeBytes(new Ctor(1, 1, rate > 0 ? rate : liveRate()), bytes);
    }).then(function (buffer) {
      var channels = [];
      for (var c = 0; c < buffer.numberOfChannels; c++) channels.push(buffer.getChannelData(c));
      return { sampleRate: buffer.sampleRate, channels: channels };
    });
  }

  function analysisOptions(extra) {
    var hub = KM.audio && KM.audio.hub;
    var target = (KM.live || {}).target;
    return Object.assign({
      decode: decode,
      defaultLabels: hub && typeof hub.defaultLabels === 'function' ? hub.defaultLabels : undefined,
      ceiling: target && finite(target.ceiling) ? target.ceiling : undefined
    }, extra || {});
  }

  // ---- queue -------------------------------------------------------------------------------------

  /** Queues the audio files of a list (others are skipped); returns how many were queued. */
  function add(files) {
    var list = Array.prototype.slice.call(files || []).filter(M.accepts);
    list.forEach(function (file) {
      items.push({ id: nextId++, file: file, status: 'queued', progress: 0, result: null, error: null,
        comparison: { pending: false, message: '', result: null }, comparisonAnalysis: null });
    });
    if (list.length) {
      markDirty();
      pump();
    }
    return list.length;
  }

  function pump() {
    if (busy) return;
    var item = items.find(function (it) { return it.status === 'queued'; });
    if (!item) return;
    busy = true;
    item.status = 'running';
    markDirty();
    var io = scope.KirvoFileIo;
    var run = io ? io.analyze(item.file, analysisOptions({
      onProgress: function (f) {
        item.progress = f;
        markDirty();
      }
    })) : Promise.reject(new Error('the file reader (ui/fileio.js) is not loaded'));
    run.then(function (result) {
      item.status = 'done';
      item.progress = 1;
      item.result = result;
      if (selectedId === null) selectedId = item.id;
    }, function (err) {
      item.status = 'error';
      item.error = message(err);
      log('error', 'analysis failed: ' + String(item.file.name) + ': ' + item.error);
    }).then(function () {
      busy = false;
      markDirty();
      pump();
    });
  }

  function analysing() {
    return items.some(function (it) { return it.status === 'running' || it.status === 'queued'; });
  }

  /** Empties the queue; refused (false) while a file is being analysed. */
  function clear() {
    if (analysing()) {
      notice = { text: CLEAR_REFUSED, until: Date.now() + NOTE_KEEP_MS };
      markDirty();
      return false;
    }
    items.length = 0;
    selectedId = null;
    notice = { text: '', until: 0 };
    compareStatus = '';
    markDirty();
    return true;
  }

  function selected() {
    return items.find(function (it) { return it.id === selectedId; }) || null;
  }

  function select(id) {
    var item = items.find(function (it) { return it.id === id; });
    if (!item || item.status !== 'done') return;
    selectedId = id;
    compareStatus = item.comparison.message || '';
    markDirty();
  }

  // ---- table and detail --------------------------------------------------------------------------

  function cell(tr, text, cls) {
    var td = doc.createElement('td');
    td.textContent = text;
    if (cls) td.className = cls;
    tr.appendChild(td);
    return td;
  }

  function progressCell(tr, item) {
    var td = cell(tr, '', 'progress');
    td.colSpan = 9;
    var label = doc.createElement('span');
    label.textContent = item.status === 'queued' ? 'Queued' : 'Analysing\u2026';
    var bar = doc.createElement('progress');
    bar.max = 1;
    bar.value = finite(item.progress) ? item.progress : 0;
    td.appendChild(label);
    td.appendChild(bar);
  }

  function badge(tr, label, state) {
    var td = cell(tr, '');
    var chip = doc.createElement('span');
    chip.className = 'chip';
    chip.setAttribute('data-state', state);
    chip.textContent = label;
    td.appendChild(chip);
    return chip;
  }

  function fmt(v) {
    return KM.exportBuilders.fmt(v);
  }

  function renderTable(evaluations) {
    var body = $('files-body');
    if (!body) return;
    body.textContent = '';
    if (!items.length) {
      var tr = doc.createElement('tr');
      tr.className = 'empty';
      cell(tr, M.EMPTY_TEXT).colSpan = 11;
      body.appendChild(tr);
      return;
    }
    items.forEach(function (item, k) {
      var row = doc.createElement('tr');
      row.setAttribute('data-id', String(item.id));
      row.setAttribute('data-status', item.status);
      if (item.id === selectedId) row.className = 'selected';
      cell(row, String(item.file.name));
      if (item.status === 'queued' || item.status === 'running') {
        progressCell(row, item);
        cell(row, '');
      } else if (item.status === 'error') {
        cell(row, item.error, 'error').colSpan = 9;
        badge(row, 'ERROR', 'fail');
      } else {
        var r = item.result;
        var e = evaluations[k];
        cell(row, M.formatText(r));
        cell(row, KM.exportBuilders.minutes(r.seconds));
        cell(row, fmt(e.integrated) + (e.gate !== 'g10' ? ' (' + (e.gate === 'g8' ? 'G8' : 'ungated') + ')' : ''));
        cell(row, fmt(r.lra));
        cell(row, fmt(r.tpMax));
        cell(row, fmt(r.sMax));
        cell(row, fmt(r.mMax));
        cell(row, fmt(r.plr));
        cell(row, M.gainText(e));
        badge(row, e.label, e.state).title = e.title;
      }
      body.appendChild(row);
    });
  }

  function renderDetail(item, e, ctx) {
    var dl = $('files-detail');
    if (dl) {
      dl.textContent = '';
      if (item) {
        M.detailRows(item, e, ctx).forEach(function (pair) {
          var dt = doc.createElement('dt');
          dt.textContent = pair[0];
          var dd = doc.createElement('dd');
          dd.textContent = pair[1];
          dl.appendChild(dt);
          dl.appendChild(dd);
        });
      }
    }
    var note = $('files-compare');
    if (!note) return;
    var lines = [compareStatus];
    var result = item && item.comparison.result;
    if (result && Array.isArray(result.rows)) {
      result.rows.forEach(function (row) {
        var text = row.label + ': meter ' + (row.meter === null ? '\u2014' : row.meter) + ' \u00b7 reference ' +
          (row.reference === null ? '\u2014' : row.reference);
        text += row.reason ? ' \u00b7 ' + row.reason : ' \u00b7 \u0394 ' + row.delta;
        lines.push(text);
      });
    }
    note.textContent = lines.filter(Boolean).join('\n');
  }

  // ---- curve -------------------------------------------------------------------------------------

  var CURVE_PAD = { l: 34, r: 8, t: 8, b: 18 };

  function drawCurve(item, e, ctx) {
    var D = KM.draw;
    var g = D && D.setup ? D.setup($('cv-files')) : null;
    if (!g) return false;
    var c = g.c;
    var T = (KM.theme && KM.theme.T) || {};
    c.clearRect(0, 0, g.W, g.H);
    var curve = item && item.result && item.result.curve;
    if (!curve || !curve.s || !curve.s.length) return g.resized;
    var x0 = CURVE_PAD.l, x1 = g.W - CURVE_PAD.r, y0 = CURVE_PAD.t, y1 = g.H - CURVE_PAD.b;
    var columns = Math.max(1, Math.floor(x1 - x0));
    var top = 0, bottom = -60;
    var y = function (v) { return y0 + ((top - Math.max(bottom, Math.min(top, v))) / (top - bottom)) * (y1 - y0); };
    var t = ctx.target || {};
    var lufs = e.kind === 'qc' && e.preset && finite(e.preset.targetLufs) ? e.preset.targetLufs : t.lufs;
    var tol = e.kind === 'qc' && e.preset ? e.preset.toleranceLu : finite(t.tol) && t.tol !== 0 ? t.tol : 1;
    if (finite(lufs)) {
      var band = finite(tol) ? tol : 0;
      c.fillStyle = D.alpha(T.pass || '#3a3', 0.15);
      c.fillRect(x0, y(lufs + band), x1 - x0, Math.max(1, y(lufs - band) - y(lufs + band)));
    }
    var series = [[curve.m, T.muted || '#888', 1], [curve.s, T.accent || T.ink || '#ddd', 2]];
    series.forEach(function (s) {
      c.strokeStyle = s[1];
      c.lineWidth = s[2];
      c.beginPath();
      var n = s[0] ? s[0].length : 0;
      if (n <= columns) {
        // Fewer points than columns: a line through the points, broken where there is no reading.
        var open = false;
        for (var k = 0; k < n; k++) {
          var v = s[0][k];
          if (!finite(v) || v < bottom) {
            open = false;
            continue;
          }
          var x = x0 + ((k + 0.5) * (x1 - x0)) / n;
          if (open) c.lineTo(x, y(v));
          else c.moveTo(x, y(v));
          open = true;
        }
      } else {
        M.columnBars(s[0], columns).forEach(function (bar, k) {
          if (!bar) return;
          c.moveTo(x0 + k + 0.5, y(bar[1]) - 0.5);
          c.lineTo(x0 + k + 0.5, y(bar[0]) + 0.5);
        });
      }
      c.stroke();
    });
    if (finite(e.integrated)) {
      c.setLineDash([4, 3]);
      c.strokeStyle = T[e.state] || T.ink || '#ddd';
      c.lineWidth = 1;
      c.beginPath();
      c.moveTo(x0, y(e.integrated));
      c.lineTo(x1, y(e.integrated));
      c.stroke();
      c.setLineDash([]);
    }
    if (finite(e.ceiling) && curve.tp) {
      var over = Array.prototype.map.call(curve.tp, function (v) { return v > e.ceiling ? 1 : NaN; });
      c.fillStyle = T.fail || '#e33';
      M.columnBars(over, columns).forEach(function (bar, k) {
        if (bar) c.fillRect(x0 + k, y1 - 5, 1, 5);
      });
    }
    c.fillStyle = T.muted || '#888';
    c.font = D.font(10);
    c.textBaseline = 'top';
    var seconds = item.result.seconds;
    [[0, 'left'], [0.5, 'center'], [1, 'right']].forEach(function (p) {
      c.textAlign = p[1];
      c.fillText(KM.exportBuilders.minutes(seconds * p[0]), x0 + (x1 - x0) * p[0], y1 + 3);
    });
    c.textAlign = 'right';
    c.textBaseline = 'middle';
    [0, -20, -40, -60].forEach(function (v) { c.fillText(String(v).replace('-', '\u2212'), x0 - 4, y(v)); });
    return g.resized;
  }

  // ---- draw --------------------------------------------------------------------------------------

  var lastCanvasSize = '';

  function draw() {
    if (!doc) return;
    var canvas = $('cv-files');
    var size = canvas ? canvas.clientWidth + 'x' + canvas.clientHeight : '';
    var noticeOver = notice.text && Date.now() > notice.until;
    if (noticeOver) notice.text = '';
    if (!dirty && size === lastCanvasSize && !noticeOver) return;
    dirty = false;
    lastCanvasSize = size;
    var ctx = context();
    var evaluations = items.map(function (it) { return it.status === 'done' ? M.evaluate(it.result, ctx) : null; });
    var note = $('files-note');
    if (note) note.textContent = notice.text || M.noteLine(items, evaluations);
    renderTable(evaluations);
    var item = selected();
    var e = item ? evaluations[items.indexOf(item)] : null;
    renderDetail(item, e, ctx);
    var legend = $('files-curve-legend');
    if (legend) legend.textContent = item ? 'M \u00b7 S \u00b7 target band \u00b7 I dashed \u00b7 red: TP over the ceiling' : '';
    drawCurve(item, e, ctx);
  }

  // ---- comparison --------------------------------------------------------------------------------

  function setCompare(item, text) {
    compareStatus = text;
    if (item) item.comparison.message = text;
    markDirty();
  }

  /** The selected file analysed once more with its PCM identity (kept per item). */
  function pcmAnalysis(item) {
    if (item.comparisonAnalysis) return Promise.resolve(item.comparisonAnalysis);
    return scope.KirvoFileIo.analyze(item.file, analysisOptions({ comparePCM: true })).then(function (result) {
      item.comparisonAnalysis = result;
      return result;
    });
  }

  function saveReference() {
    var item = selected();
    if (!item || item.comparison.pending) return Promise.resolve(false);
    item.comparison.pending = true;
    setCompare(item, CHECKING);
    return pcmAnalysis(item).then(function (result) {
      var ref = scope.KirvoPCMReference.create(result, M.referenceSource(scope.__kirvoNative));
      KM.audio.saveFile('KIRVO PCM reference ' + item.file.name + '.json', 'application/json', JSON.stringify(ref, null, 2));
      setCompare(item, '');
      return true;
    }, function (err) {
      setCompare(item, message(err));
      return false;
    }).then(function (ok) {
      item.comparison.pending = false;
      return ok;
    });
  }

  /** Reads a reference file (text of at most 64 KB) and compares the selected file with it. */
  function openReference(file) {
    var item = selected();
    if (!item || !file || item.comparison.pending) return Promise.resolve(false);
    var R = scope.KirvoPCMReference;
    if (file.size > REFERENCE_MAX_BYTES) {
      setCompare(item, 'PCM reference exceeds 64 KB');
      return Promise.resolve(false);
    }
    item.comparison.pending = true;
    setCompare(item, CHECKING);
    return file.text().then(function (text) {
      if (text.length > REFERENCE_MAX_BYTES) throw new Error('PCM reference exceeds 64 KB');
      var ref;
      try {
        ref = JSON.parse(text);
      } catch (err) {
        throw new Error('Invalid PCM reference JSON');
      }
      if (!R.validate(ref)) throw new Error('Invalid PCM reference');
      return pcmAnalysis(item).then(function (result) {
        var out = R.compare(result, ref);
        if (out.reason) throw new Error(out.reason);
        item.comparison.result = out;
        setCompare(item, 'Same PCM \u00b7 ' + out.source.tool + ' ' + out.source.version + ' \u00b7 ' + out.source.evidence);
        return true;
      });
    }).then(undefined, function (err) {
      setCompare(item, message(err));
      return false;
    }).then(function (ok) {
      item.comparison.pending = false;
      return ok;
    });
  }

  // ---- exports -----------------------------------------------------------------------------------

  function csv() {
    return M.csv(items, context());
  }

  function json() {
    return M.json(items, context(), new Date());
  }

  function save(kind) {
    var names = M.fileNames(new Date());
    if (kind === 'csv') return KM.audio.saveFile(names.csv, 'text/csv', csv());
    return KM.audio.saveFile(names.json, 'application/json', json());
  }

  /** Loads the selected file into the live meter and shows the loudness workspace. */
  function meterLive() {
    var item = selected();
    if (!item || !KM.audio || typeof KM.audio.loadFile !== 'function') return Promise.resolve(false);
    var loaded = KM.audio.loadFile(item.file, {});
    if (KM.ui && typeof KM.ui.setWorkspace === 'function') KM.ui.setWorkspace('loudness');
    return Promise.resolve(loaded);
  }

  // ---- offline self-test -------------------------------------------------------------------------

  function kirvoAnalyzeSelfTest(url, name) {
    scope.__kirvoNoTour = true;
    if (KM.tour && typeof KM.tour.stop === 'function') {
      try { KM.tour.stop(); } catch (err) { /* the tour is optional */ }
    }
    var post = function (msg) { if (KM.audio && typeof KM.audio.post === 'function') KM.audio.post(msg); };
    var file = String(name);
    return scope.fetch(url).then(function (r) {
      if (!r.ok) throw new Error('fetch ' + r.status);
      return r.blob();
    }).then(function (blob) {
      return scope.KirvoFileIo.analyze(new scope.File([blob], file), analysisOptions());
    }).then(function (r) {
      var msg = {
        type: 'selftest', mode: 'offline', file: file, i: r.i, iG8: r.iG8, lra: r.lra, tpMaxDb: r.tpMax, sMax: r.sMax,
        mMax: r.mMax, labels: r.labels, sampleRate: r.sampleRate, seconds: r.seconds, speed: r.speed, decoded: r.decoded
      };
      post(msg);
      return msg;
    }).then(undefined, function (err) {
      var msg = { type: 'selftest', mode: 'offline', file: file, error: message(err) };
      post(msg);
      return msg;
    });
  }

  scope.kirvoAnalyzeSelfTest = kirvoAnalyzeSelfTest;

  // ---- wiring ------------------------------------------------------------------------------------

  function wire() {
    var bind = function (id, fn) {
      var el = $(id);
      if (el) el.addEventListener('click', fn);
    };
    var input = $('files-input');
    bind('btn-files-add', function () { if (input) input.click(); });
    if (input) {
      input.addEventListener('change', function () {
        add(input.files);
        input.value = '';
      });
    }
    bind('btn-files-live', meterLive);
    bind('btn-files-csv', function () { save('csv'); });
    bind('btn-files-json', function () { save('json'); });
    bind('btn-files-clear', clear);
    bind('btn-ref-save', saveReference);
    var refInput = $('ref-input');
    bind('btn-ref-open', function () { if (refInput && selected()) refInput.click(); });
    if (refInput) {
      refInput.addEventListener('change', function () {
        var f = refInput.files && refInput.files[0];
        refInput.value = '';
        if (f) openReference(f);
      });
    }
    var body = $('files-body');
    if (body) {
      body.addEventListener('click', function (e) {
        var row = e.target && e.target.closest ? e.target.closest('tr[data-id]') : null;
        if (row) select(Number(row.getAttribute('data-id')));
      });
    }
    scope.addEventListener('km:target', markDirty);
    scope.addEventListener('km:prefs', markDirty);
  }

  var wired = false;
  function onReady() {
    if (wired || !doc || !KM.ui) return;
    wired = true;
    wire();
  }

  KM.ws = KM.ws || {};
  KM.ws.files = {
    add: add,
    draw: draw,
    csv: csv,
    json: json,
    clear: clear,
    select: select,
    meterLive: meterLive,
    saveReference: saveReference,
    openReference: openReference,
    get items() { return items; },
    get selected() { return selected(); },
    get analysing() { return analysing(); }
  };
  if (typeof scope.addEventListener === 'function') scope.addEventListener('km:ready', onReady);
  onReady();
})(typeof window !== 'undefined' ? window : globalThis);
