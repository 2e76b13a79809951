/*
 * KM.filesModel: the DOM-free rules of the Files workspace (node tests load it): which files are
 * accepted, the evaluation of an analysis result against the current target or QC preset, the
 * texts of the table, the note line and the detail rows, the curve's column reduction and the CSV
 * and JSON exports.
 *
 * Context of an evaluation `ctx`: {target (a KirvoLiveTargets record: label, lufs, tol, ceiling,
 * gate, qcId), gate ("auto", "g10", "g8" or "ungated"), qcId (the shell's selected QC id; null for
 * the generic check; undefined takes the target's), qc (KirvoQcPresets or null), presentation
 * (KirvoQcPresentation or null)}. Loudness in LUFS, tolerances LU, peaks dBTP, times seconds.
 * Exported numbers that are not finite become empty (CSV) or null (JSON).
 * Load order: ui/export-builders.js first.
 */
(function kmFilesModelModule(scope) {
  'use strict';

  var KM = (scope.KM = scope.KM || {});
  var B = KM.exportBuilders;
  if (!B) throw new Error('KM.filesModel: ui/export-builders.js must load first');

  var TOOL = B.TOOL;
  var STANDARDS = 'ITU-R BS.1770-5; EBU Tech 3341 v4; EBU Tech 3342; true peak per BS.1770-5 Annex 2';
  var EXTENSIONS = ['wav', 'bwf', 'rf64', 'w64', 'aif', 'aiff', 'aifc', 'flac', 'mp3', 'm4a', 'aac', 'ogg', 'opus', 'caf'];
  var STATE_ORDER = ['pending', 'pass', 'warn', 'fail'];
  var NOTE_STATES = ['pending', 'pass', 'fail', 'verify', 'reference', 'measure', 'warn', 'unavailable'];
  var NO_EVALUATOR = 'QC evaluator module is unavailable';
  var NO_PRESENTATION = 'QC presentation module is unavailable';
  var EMPTY_TEXT = 'Drop audio files here or use Add files. Each file is measured faster than real time with the same core as the live meter \u2014 WAV, BWF, RF64 and AIFF at their own sample rate.';
  var GATE_NAMES = { g10: 'G10', g8: 'G8', ungated: 'ungated' };
  var MINUS = '\u2212';
  var NONE = '\u2014';
  var WEB_VERSION = 'Web';
  var EVIDENCE = 'Files analysis';
  var CSV_HEADER = [
    'file', 'format', 'sample_rate', 'channels', 'layout', 'duration_s', 'target', 'gate',
    'integrated_lufs', 'integrated_g10', 'integrated_g8', 'ungated_lufs', 'lra_lu', 'lra_low', 'lra_high',
    'short_term_max_lufs', 'short_term_max_at_s', 'momentary_max_lufs', 'momentary_max_at_s',
    'true_peak_max_dbtp', 'true_peak_max_at_s', 'true_peak_max_channel', 'plr_lu', 'tp_over_ceiling_s',
    'gain_to_target_db', 'true_peak_headroom_db', 'result', 'bwf_loudness_value', 'qc_id', 'qc_status',
    'qc_actual_metric', 'qc_source', 'qc_unit', 'qc_measurement', 'qc_target', 'qc_delta', 'qc_margins',
    'qc_reasons', 'qc_missing_requirements', 'qc_layout_restriction', 'qc_rerender_note'
  ].join(',');

  function finite(v) {
    return typeof v === 'number' && Number.isFinite(v);
  }

  function orNull(v) {
    return finite(v) ? v : null;
  }

  // ---- queue -------------------------------------------------------------------------------------

  /** True for a file the queue takes: an audio type or one of the known extensions. */
  function accepts(file) {
    if (!file) return false;
    if (typeof file.type === 'string' && file.type.indexOf('audio') === 0) return true;
    var name = typeof file.name === 'string' ? file.name.toLowerCase() : '';
    var dot = name.lastIndexOf('.');
    return dot >= 0 && EXTENSIONS.indexOf(name.slice(dot + 1)) >= 0;
  }

  // ---- evaluation --------------------------------------------------------------------------------

  /** Tolerance text without single-precision noise: "0", "<0.000001" or up to six decimals. */
  function tolText(v) {
    if (!finite(v)) return NONE;
    if (v === 0) return '0';
    if (Math.abs(v) < 0.000001) return '<0.000001';
    return String(Number(v.toFixed(6)));
  }

  function signedText(v, d) {
    if (!finite(v)) return NONE;
    var t = Math.abs(v).toFixed(d === undefined ? 1 : d);
    if (Number(t) === 0) return t;
    return (v < 0 ? MINUS : '+') + t;
  }

  function worse(a, b) {
    return STATE_ORDER.indexOf(a) >= STATE_ORDER.indexOf(b) ? a : b;
  }

  function gateOf(ctx) {
    var T = scope.KirvoLiveTargets;
    if (T && typeof T.gateFor === 'function') return T.gateFor(ctx.target, ctx.gate);
    var g = ctx.gate;
    return g === 'g10' || g === 'g8' || g === 'ungated' ? g : (ctx.target && ctx.target.gate) || 'g10';
  }

  function integratedFor(r, gate) {
    return gate === 'g8' ? r.iG8 : gate === 'ungated' ? r.ungated : r.i;
  }

  function qcIdOf(ctx) {
    if (ctx.qcId !== undefined) return typeof ctx.qcId === 'string' ? ctx.qcId : null;
    return ctx.target && typeof ctx.target.qcId === 'string' ? ctx.target.qcId : null;
  }

  /** The QC engine's input from a file result (only values of the right kind). */
  function qcInput(r) {
    var out = {};
    if (finite(r.i)) out.programmeIntegratedLufs = r.i;
    if (finite(r.tpMax)) out.maxTruePeakDbtp = r.tpMax;
    if (finite(r.sMax)) out.maxShortTermLufs = r.sMax;
    if (Number.isInteger(r.channels) && r.channels > 0) out.layoutChannelCount = r.channels;
    if (Number.isInteger(r.sampleRate) && r.sampleRate > 0) out.observedSampleRateHz = r.sampleRate;
    if (Number.isSafeInteger(r.frames) && r.frames > 0) out.analysedSampleCount = r.frames;
    return out;
  }

  function unavailableQc(reason) {
    return {
      selection: 'unavailable', status: null, rawStatus: null, actualMetric: null, source: null, unit: null,
      measured: null, target: null, delta: null, margin: null, reasons: [reason], reasonRequirements: [reason],
      missingRequirements: [], layoutRestriction: null, rerenderNote: null
    };
  }

  function qcEvaluation(r, id, ctx) {
    var Q = ctx.qc;
    var P = ctx.presentation;
    var preset = Q && typeof Q.get === 'function' ? Q.get(id) : null;
    var qc, reason = null;
    if (!Q || typeof Q.evaluate !== 'function') {
      reason = NO_EVALUATOR;
      qc = unavailableQc(reason);
    } else {
      try {
        qc = Q.evaluate(id, qcInput(r));
      } catch (err) {
        reason = err && err.message ? err.message : String(err);
        qc = unavailableQc(reason);
      }
    }
    var view;
    if (!P || typeof P.format !== 'function') {
      reason = reason || NO_PRESENTATION;
      view = { label: 'QC UNAVAILABLE', state: 'unavailable', title: 'Status: Unavailable\nWhy: ' + reason + '.', status: null };
    } else {
      view = P.format(qc, reason ? { fallbackReason: reason } : {});
    }
    var ceiling = preset && finite(preset.truePeakCeilingDbtp) ? preset.truePeakCeilingDbtp : ctx.target && ctx.target.ceiling;
    var gain = preset && preset.targetMetric === 'programme' && finite(preset.targetLufs) && finite(r.i) ? preset.targetLufs - r.i : null;
    return { kind: 'qc', qcId: id, preset: preset, gate: 'g10', integrated: orNull(r.i), state: view.state, label: view.label,
      title: view.title, qc: qc, view: view, ceiling: orNull(ceiling), gain: gain, reason: reason };
  }

  function genericEvaluation(r, ctx) {
    var t = ctx.target || {};
    var gate = gateOf(ctx);
    var I = integratedFor(r, gate);
    var tol = finite(t.tol) && t.tol !== 0 ? t.tol : 1;
    var ceiling = finite(t.ceiling) ? t.ceiling : null;
    var iState = 'pending';
    if (finite(I) && finite(t.lufs)) {
      var off = Math.abs(I - t.lufs);
      iState = off <= tol ? 'pass' : off <= tol + 2 ? 'warn' : 'fail';
    }
    var tpState = 'pending';
    if (finite(r.tpMax) && ceiling !== null) tpState = r.tpMax <= ceiling ? 'pass' : r.tpMax <= ceiling + 0.5 ? 'warn' : 'fail';
    var state = iState === 'pending' || tpState === 'pending' ? 'pending' : worse(iState, tpState);
    var label = state.toUpperCase();
    return {
      kind: 'generic', qcId: null, preset: null, gate: gate, integrated: orNull(I), iState: iState, tpState: tpState,
      state: state, label: label, tolerance: tol, ceiling: ceiling,
      title: 'Target: ' + (t.label || '') + ' \u00b7 ' + B.fmt(t.lufs) + ' LUFS \u00b1' + tolText(tol) + ' \u00b7 ceiling ' + B.fmt(ceiling) + ' dBTP',
      qc: null, view: null, gain: finite(I) && finite(t.lufs) ? t.lufs - I : null
    };
  }

  /**
   * Evaluation of one result: {kind "generic" or "qc", gate, integrated, state, label, title,
   * qc (the engine's result), view (its presentation), ceiling, gain, headroom, limited}.
   */
  function evaluate(r, ctx) {
    var id = qcIdOf(ctx || {});
    var e = id === null ? genericEvaluation(r, ctx || {}) : qcEvaluation(r, id, ctx);
    e.headroom = e.ceiling !== null && finite(r.tpMax) ? e.ceiling - r.tpMax : null;
    e.limited = finite(e.gain) && finite(e.headroom) && e.gain > e.headroom;
    return e;
  }

  // ---- texts -------------------------------------------------------------------------------------

  /** "WAV PCM 24-bit · 48 kHz · 2 ch" and the like. */
  function formatText(r) {
    var head;
    var container = typeof r.container === 'string' && r.container !== '' ? r.container : '';
    if (r.decoded) {
      head = container === 'flac' ? 'FLAC' + (r.bits ? ' ' + r.bits + '-bit' : '') : (container.toUpperCase() || 'AUDIO') + ' decoded';
    } else {
      head = (container === 'wav' ? 'WAV' : container.toUpperCase()) + (r.float ? ' float' : ' PCM') + (r.bits ? ' ' + r.bits + '-bit' : '');
    }
    return head + ' \u00b7 ' + khz(r.sampleRate) + ' kHz \u00b7 ' + r.channels + ' ch';
  }

  function khz(rate) {
    return finite(rate) ? String(Number((rate / 1000).toFixed(3))) : NONE;
  }

  /** The gain cell: signed, with the true-peak room when limited. */
  function gainText(e) {
    if (!finite(e.gain)) return NONE;
    var t = signedText(e.gain) + ' dB';
    return e.limited ? t + ' (TP room ' + signedText(e.headroom) + ')' : t;
  }

  /** The note line over the table. */
  function noteLine(items, evaluations) {
    if (!items.length) return 'No files';
    var counts = {};
    var running = 0;
    items.forEach(function (item, k) {
      if (item.status === 'running') running++;
      var e = evaluations[k];
      if (item.status === 'done' && e) counts[e.state] = (counts[e.state] || 0) + 1;
    });
    var parts = [items.length + (items.length === 1 ? ' file' : ' files')];
    NOTE_STATES.forEach(function (s) { if (counts[s]) parts.push(counts[s] + ' ' + s); });
    if (running) parts.push(running + ' analysing');
    return parts.join(' \u00b7 ');
  }

  function hms(seconds) {
    var s = Math.floor(seconds);
    var pad = function (v) { return (v < 10 ? '0' : '') + v; };
    return pad(Math.floor(s / 3600) % 24) + ':' + pad(Math.floor(s / 60) % 60) + ':' + pad(s % 60);
  }

  function at(v) {
    return finite(v) ? ' at ' + B.minutes(v) : '';
  }

  function formatOrigin(r) {
    if (!r.decoded) return "read directly at the file's sample rate";
    if (r.nativeRate) return "decoded at the file's " + khz(r.sampleRate) + ' kHz';
    return 'decoded at ' + khz(r.sampleRate) + " kHz \u2014 the file's own rate was not read, true peak may differ slightly";
  }

  /** The detail rows [[term, text]] of one finished item. */
  function detailRows(item, e, ctx) {
    var r = item.result;
    var rows = [];
    var labels = Array.isArray(r.labels) ? r.labels.join(' ') : '';
    rows.push(['File', r.name]);
    rows.push(['Format', formatText(r) + ' \u00b7 ' + formatOrigin(r)]);
    rows.push(['Channels', labels + ' \u00b7 from the ' + (r.layoutFrom || 'channel count')]);
    if (r.adm) rows.push(['ADM', 'ADM BWF: channels metered as delivered, objects are not rendered']);
    rows.push(['Length', B.minutes(r.seconds) + ' \u00b7 ' + r.frames + ' samples']);
    if (e.kind === 'generic') {
      rows.push(['Target', e.title.replace(/^Target: /, '')]);
      rows.push(['Assessment', e.label]);
    } else {
      rows.push(['Assessment', e.label]);
      rows.push(['Profile', e.preset ? e.preset.label : String(e.qcId)]);
      e.title.split('\n').forEach(function (line) {
        var colon = line.indexOf(': ');
        if (colon < 0 || line.indexOf('Status: ') === 0) return;
        rows.push([line.slice(0, colon), line.slice(colon + 2)]);
      });
    }
    rows.push(['Chart reference', chartReference(ctx, e)]);
    rows.push(['Programme I', B.fmt(e.integrated) + ' LUFS (' + GATE_NAMES[e.gate] + ')']);
    rows.push(['Gates', 'G10 ' + B.fmt(r.i) + ' \u00b7 G8 ' + B.fmt(r.iG8) + ' \u00b7 ungated ' + B.fmt(r.ungated) + ' LUFS']);
    rows.push(['Loudness range', B.fmt(r.lra) + ' LU (' + B.fmt(r.lraLow) + ' to ' + B.fmt(r.lraHigh) + ' LUFS)']);
    rows.push(['Short-term max', B.fmt(r.sMax) + ' LUFS' + at(r.sMaxAt)]);
    rows.push(['Momentary max', B.fmt(r.mMax) + ' LUFS' + at(r.mMaxAt)]);
    rows.push(['True peak max', B.fmt(r.tpMax) + ' dBTP' + (r.tpMaxChannel ? ' on ' + r.tpMaxChannel : '') + at(r.tpMaxAt)]);
    if (Array.isArray(r.tpPerChannel)) {
      rows.push(['Per channel TP', r.tpPerChannel.map(function (v, k) {
        return (r.labels && r.labels[k] ? r.labels[k] : k + 1) + ' ' + B.fmt(v);
      }).join(' \u00b7 ')]);
    }
    rows.push(['PLR', B.fmt(r.plr) + ' LU']);
    rows.push(['Over ceiling', finite(r.tpOverSeconds) ? r.tpOverSeconds.toFixed(1) + ' s' : NONE]);
    rows.push(['Gain to target', gainText(e) + (e.limited ? ' \u00b7 a limiter is needed for the rest' : '')]);
    var loud = r.bext && r.bext.loudness;
    if (loud) {
      var differs = finite(loud.integrated) && finite(r.i) && Math.abs(loud.integrated - r.i) > 0.1 + 1e-9; // the stored value has 0.01 steps
      rows.push(['BWF loudness', 'I ' + B.fmt(loud.integrated) + ' \u00b7 LRA ' + B.fmt(loud.range) + ' \u00b7 TP ' + B.fmt(loud.maxTruePeak) +
        ' \u00b7 measured I ' + B.fmt(r.i) + (differs ? ' \u00b7 differs by more than 0.1 LU' : '')]);
    }
    var ref = r.bext && r.bext.timeReference;
    if (ref !== undefined && ref !== null && finite(Number(ref)) && r.fileRate > 0) {
      rows.push(['Time reference', hms(Number(ref) / r.fileRate) + ' from the BWF bext chunk']);
    }
    rows.push(['Analysis', (finite(r.analysisSeconds) ? r.analysisSeconds.toFixed(2) + ' s' : NONE) +
      (finite(r.speed) ? ' \u00b7 ' + Math.round(r.speed) + '\u00d7 real time' : '')]);
    return rows;
  }

  /** What the curve's band and line are drawn against. */
  function chartReference(ctx, e) {
    var t = (ctx && ctx.target) || {};
    var tol = finite(t.tol) && t.tol !== 0 ? t.tol : 1;
    if (e && e.kind === 'qc' && e.preset) return e.preset.label + ' \u00b7 ' + B.fmt(e.preset.targetLufs) + ' LUFS \u00b1' + tolText(e.preset.toleranceLu);
    return (t.label || '') + ' \u00b7 ' + B.fmt(t.lufs) + ' LUFS \u00b1' + tolText(tol);
  }

  // ---- curve -------------------------------------------------------------------------------------

  /**
   * One [min, max] per pixel column of `values` (a 10 Hz curve) spread over `columns` columns;
   * non-finite points are skipped (a column without any is null). With fewer points than columns
   * every point gets its own column (index k at column floor(k × columns / n)).
   */
  function columnBars(values, columns) {
    var n = values ? values.length : 0;
    var out = new Array(Math.max(0, columns | 0)).fill(null);
    if (!n || !out.length) return out;
    for (var k = 0; k < n; k++) {
      var v = values[k];
      if (!finite(v)) continue;
      var c = Math.min(out.length - 1, Math.floor((k * out.length) / n));
      var bar = out[c];
      if (!bar) out[c] = [v, v];
      else {
        if (v < bar[0]) bar[0] = v;
        if (v > bar[1]) bar[1] = v;
      }
    }
    return out;
  }

  // ---- exports -----------------------------------------------------------------------------------

  // Every finite number is written: this file has no "not measured" floor.
  var CSV = B.csvWriter({ floor: null });
  var csvText = CSV.text;
  var csvNumber = CSV.num;

  function csvInteger(v) {
    return Number.isInteger(v) ? String(v) : '';
  }

  function joined(list) {
    return Array.isArray(list) && list.length ? list.join('; ') : '';
  }

  function done(items) {
    return items.filter(function (item) { return item.status === 'done' && item.result; });
  }

  /** The CSV of every finished file: the header, then one line per file, joined by "\n". */
  function csv(items, ctx) {
    var lines = [CSV_HEADER];
    done(items).forEach(function (item) {
      var r = item.result;
      var e = evaluate(r, ctx);
      var q = e.qc || {};
      var loud = r.bext && r.bext.loudness;
      lines.push([
        csvText(r.name), csvText(formatText(r)), csvInteger(r.sampleRate), csvInteger(r.channels),
        csvText(Array.isArray(r.labels) ? r.labels.join(' ') : ''), csvNumber(r.seconds, 3),
        csvText(ctx.target && ctx.target.label), csvText(e.gate),
        csvNumber(e.integrated, 2), csvNumber(r.i, 2), csvNumber(r.iG8, 2), csvNumber(r.ungated, 2),
        csvNumber(r.lra, 2), csvNumber(r.lraLow, 2), csvNumber(r.lraHigh, 2),
        csvNumber(r.sMax, 2), csvNumber(r.sMaxAt, 1), csvNumber(r.mMax, 2), csvNumber(r.mMaxAt, 1),
        csvNumber(r.tpMax, 2), csvNumber(r.tpMaxAt, 1), csvText(r.tpMaxChannel), csvNumber(r.plr, 2),
        csvNumber(r.tpOverSeconds, 1), csvNumber(e.gain, 2), csvNumber(e.headroom, 2), csvText(e.label),
        csvNumber(loud && loud.integrated, 2), csvText(e.qcId), csvText(q.status), csvText(q.actualMetric),
        csvText(q.source), csvText(q.unit), csvNumber(q.measured, 2), csvNumber(q.target, 2), csvNumber(q.delta, 2),
        q.margin && typeof q.margin === 'object' ? csvText(JSON.stringify(nullified(q.margin))) : '',
        csvText(joined(q.reasons)), csvText(joined(q.missingRequirements)), csvText(q.layoutRestriction),
        csvText(q.rerenderNote)
      ].join(','));
    });
    return lines.join('\n');
  }

  /** A deep copy with every non-finite number as null (typed arrays become arrays). */
  function nullified(v) {
    if (typeof v === 'number') return Number.isFinite(v) ? v : null;
    if (v === null || typeof v !== 'object') return v;
    if (ArrayBuffer.isView(v)) return Array.prototype.map.call(v, nullified);
    if (Array.isArray(v)) return v.map(nullified);
    var out = {};
    Object.keys(v).forEach(function (k) {
      if (v[k] !== undefined && typeof v[k] !== 'function') out[k] = nullified(v[k]);
    });
    return out;
  }

  /** The JSON export's document (plain values; `now` a Date). */
  function document(items, ctx, now) {
    var t = ctx.target || {};
    var id = qcIdOf(ctx);
    var preset = id !== null && ctx.qc && typeof ctx.qc.get === 'function' ? ctx.qc.get(id) : null;
    var files = done(items).map(function (item) {
      var r = item.result;
      var e = evaluate(r, ctx);
      var copy = {};
      Object.keys(r).forEach(function (k) { if (k !== 'curve') copy[k] = r[k]; });
      copy.gate = e.gate;
      copy.integratedForTarget = e.integrated;
      copy.result = e.label;
      copy.gainToTargetDb = e.gain;
      copy.truePeakHeadroomDb = e.headroom;
      copy.qc = e.qc;
      if (item.comparison && item.comparison.result) copy.pcmComparison = item.comparison.result;
      return copy;
    });
    return nullified({
      tool: TOOL,
      exportedAt: now.toISOString(),
      standards: STANDARDS,
      chartReference: chartReference(ctx, preset ? { kind: 'qc', preset: preset } : null),
      target: { name: t.label || null, integratedLufs: t.lufs, toleranceLu: t.tol, truePeakCeilingDbtp: t.ceiling },
      selectedQc: id === null ? null : {
        id: id, label: preset ? preset.label : null, targetMetric: preset ? preset.targetMetric : null,
        targetLufs: preset ? preset.targetLufs : null, targetLeqMDb: preset ? preset.targetLeqMDb : null,
        truePeakCeilingDbtp: preset ? preset.truePeakCeilingDbtp : null, provenance: preset ? preset.sourceFacts : null
      },
      files: files
    });
  }

  function json(items, ctx, now) {
    return JSON.stringify(document(items, ctx, now), null, 2);
  }

  /** Export file names {csv, json} for a Date. */
  function fileNames(now) {
    var base = TOOL + ' file analysis ' + B.stamp(now);
    return { csv: base + '.csv', json: base + '.json' };
  }

  // ---- PCM references ----------------------------------------------------------------------------

  function identityText(v) {
    return v === undefined || v === null || v === '' ? null : String(v);
  }

  /**
   * The source of a PCM reference saved here: the application's version and build when the page
   * runs in it (`identity` is its `__kirvoNative`), else "Web". The reference's own validator
   * judges the texts when the reference is created.
   */
  function referenceSource(identity) {
    var id = identity && typeof identity === 'object' ? identity : {};
    var version = identityText(id.appVersion);
    var build = identityText(id.appBuild);
    return {
      tool: TOOL,
      version: version === null ? WEB_VERSION : version,
      evidence: build === null || build === 'unknown' ? EVIDENCE : EVIDENCE + ' \u00b7 build ' + build
    };
  }

  KM.filesModel = Object.freeze({
    EXTENSIONS: EXTENSIONS,
    CSV_HEADER: CSV_HEADER,
    STANDARDS: STANDARDS,
    EMPTY_TEXT: EMPTY_TEXT,
    NO_EVALUATOR: NO_EVALUATOR,
    NO_PRESENTATION: NO_PRESENTATION,
    accepts: accepts,
    tolText: tolText,
    signedText: signedText,
    qcInput: qcInput,
    evaluate: evaluate,
    formatText: formatText,
    gainText: gainText,
    noteLine: noteLine,
    detailRows: detailRows,
    chartReference: chartReference,
    columnBars: columnBars,
    nullified: nullified,
    csv: csv,
    document: document,
    json: json,
    fileNames: fileNames,
    referenceSource: referenceSource
  });
})(typeof window !== 'undefined' ? window : globalThis);
