/*
 * KM.exportBuilders: the measurement files built in the page, DOM-free (node tests load it). The
 * measurement document (JSON), the 10 Hz loudness history CSV, the snapshot CSV, the report scope,
 * the self-contained HTML loudness report and the export file names.
 *
 * Inputs: the live state `L` (KM.live: labels, layoutKey, sr, engine, source, target, res, prog,
 * chanStats, stats, events, hist, snap, gateUsed, measuring and, in the plug-in, the programme
 * archive fields) and a context {now: Date, clock: ms on the engine's clock, snapshots, T (theme
 * tokens), pictures {timeline, distribution} (PNG data URLs or null), audio (KM.audio, for the
 * sample rate when the live state has none)}.
 * Numbers in the JSON are rounded to 3 decimals; a value that is not finite becomes null. CSV
 * numbers have two decimals and are empty when not finite or at −150 or below (`csvWriter` holds
 * the CSV rules, with that floor as its parameter). Every text inserted into the report is
 * HTML-escaped.
 */
(function kmExportBuildersModule(scope) {
  'use strict';

  var KM = (scope.KM = scope.KM || {});
  var TOOL = 'KIRVO Meter';
  var STANDARDS = 'ITU-R BS.1770-5; EBU Tech 3341 v4 (EBU Mode); EBU Tech 3342; true peak per BS.1770-5 Annex 2';
  var CURRENT = 'current measurement';
  var SESSION = 'DAW programme session';
  var GENERATION = 'current generation only';
  var SESSION_FRESH_MS = 5000;
  var MINUS = '\u2212';
  var NONE = '\u2014';
  var HISTORY_HEADER = 'time_s,momentary_lufs,short_term_lufs,true_peak_first_channel_dbtp,true_peak_second_channel_dbtp';
  var SNAPSHOT_HEADER = 'time,source,target,duration_s,integrated_lufs,short_term_max_lufs,momentary_max_lufs,lra_lu,true_peak_max_dbtp,plr_lu,leq_k_lufs';
  var UNMEASURED_DB = -150;           // a level at or below it reads as not measured
  var GATE_TEXT = { g10: 'G10 (\u221210 LU relative gate)', g8: 'G8 (\u22128 LU relative gate)', ungated: 'Ungated' };

  function finite(v) {
    return typeof v === 'number' && Number.isFinite(v);
  }

  function round3(v) {
    return finite(v) ? Math.round(v * 1000) / 1000 + 0 : null;
  }

  function textOrNull(v) {
    return typeof v === 'string' && v !== '' ? v : null;
  }

  function dbOf(lin) {
    return finite(lin) && lin > 1e-9 ? 20 * Math.log10(lin) : -Infinity;
  }

  /**
   * The fields of a CSV file under one number rule. `rule.floor`: numbers at or below it are left
   * empty (the loudness exports' `UNMEASURED_DB`), null for none. A number takes `d` decimals (2
   * unless given) and is empty when not finite. Text is always quoted with inner quotes doubled;
   * missing text (null, undefined or empty) is an empty field.
   */
  function csvWriter(rule) {
    var floor = rule && typeof rule.floor === 'number' ? rule.floor : -Infinity;
    return Object.freeze({
      num: function num(v, d) {
        return finite(v) && v > floor ? v.toFixed(d === undefined ? 2 : d) : '';
      },
      text: function text(v) {
        return v === null || v === undefined || v === '' ? '' : '"' + String(v).replace(/"/g, '""') + '"';
      }
    });
  }

  var CSV = csvWriter({ floor: UNMEASURED_DB });

  function esc(text) {
    return String(text).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
  }

  function pad2(v) {
    return (v < 10 ? '0' : '') + v;
  }

  /** One decimal with the minus sign, "—" when not measured. */
  function fmt(v, d) {
    if (!finite(v) || v <= UNMEASURED_DB) return NONE;
    var t = Math.abs(v).toFixed(d === undefined ? 1 : d);
    return v < 0 && Number(t) !== 0 ? MINUS + t : t;
  }

  /** m:ss of a duration in seconds. */
  function minutes(seconds) {
    var s = finite(seconds) && seconds > 0 ? Math.floor(seconds) : 0;
    return Math.floor(s / 60) + ':' + pad2(s % 60);
  }

  function localDateTime(d) {
    return d.getFullYear() + '-' + pad2(d.getMonth() + 1) + '-' + pad2(d.getDate()) + ' ' +
      pad2(d.getHours()) + ':' + pad2(d.getMinutes()) + ':' + pad2(d.getSeconds());
  }

  function isDate(d) {
    return !!d && typeof d.toISOString === 'function' && typeof d.getHours === 'function';
  }

  /** ISO text of a capture time (a Date, or a text kept as it is). */
  function isoAt(at) {
    return isDate(at) ? at.toISOString() : String(at);
  }

  function localTime(d) {
    return pad2(d.getHours()) + ':' + pad2(d.getMinutes()) + ':' + pad2(d.getSeconds());
  }

  /** The measurement rate in Hz: the live state's, else the engine's audio context's or external engine's; null when unknown. */
  function sampleRateOf(L, audio) {
    if (L && L.sr > 0) return L.sr;
    var g = audio && audio.graph;
    if (g && g.ctx && g.ctx.sampleRate > 0) return g.ctx.sampleRate;
    var ext = audio && audio.hub && audio.hub.ext;
    return ext && ext.active && ext.sampleRate > 0 ? ext.sampleRate : null;
  }

  // ---- names -------------------------------------------------------------------------------------

  /** The ISO date and time to the second, colons replaced by hyphens. */
  function stamp(date) {
    return date.toISOString().slice(0, 19).replace(/:/g, '-');
  }

  /** The source's name, or null when there is none. */
  function sourceName(L) {
    var src = L && L.source;
    if (!src || src.kind === 'none' || typeof src.name !== 'string' || src.name === '') return null;
    return src.name;
  }

  /** The name part of export files: the source without its last extension, unsafe characters as "_". */
  function fileLabel(name) {
    if (typeof name !== 'string' || name === '') return 'session';
    var dot = name.lastIndexOf('.');
    var stem = dot > 0 ? name.slice(0, dot) : name;
    return stem.replace(/[\\/:*?"<>|]/g, '_');
  }

  /** File names: {html, json, csv} for the exports and `snapshots` for the snapshot CSV. */
  function fileNames(L, date) {
    var base = TOOL + ' ' + fileLabel(sourceName(L)) + ' ' + stamp(date);
    return {
      html: base + '.html', json: base + '.json', csv: base + ' history.csv',
      snapshots: TOOL + ' snapshots ' + stamp(date) + '.csv'
    };
  }

  // ---- report scope ------------------------------------------------------------------------------

  /** What the programme figures cover (see the report's third line). */
  function reportScope(L, clock) {
    if (!L || L.engine !== 'host') return { programme: CURRENT, detail: CURRENT, distribution: CURRENT, partial: false };
    var a = L.programmeArchive && typeof L.programmeArchive === 'object' ? L.programmeArchive : null;
    var s = L.programmeSession && typeof L.programmeSession === 'object' ? L.programmeSession : null;
    var ok = !!a && a.status === 'ok';
    var valid = ok && !!s && s.sourceId === a.sourceId && s.archiveEpoch === a.archiveEpoch &&
      s.liveGeneration === a.liveGeneration && (a.liveGeneration === '0' || (finite(clock) && finite(s.capturedAt) && clock - s.capturedAt <= SESSION_FRESH_MS));
    var rows = a && finite(a.total) ? a.total : 0;
    return {
      programme: SESSION,
      detail: GENERATION,
      distribution: valid && L.programmeDistribution ? SESSION : GENERATION,
      partial: !ok || a.complete !== true || (rows > 0 && !valid),
      archiveComplete: a && typeof a.complete === 'boolean' ? a.complete : null,
      archiveTruncated: a && typeof a.truncated === 'boolean' ? a.truncated : null,
      sourceId: a ? textOrNull(a.sourceId) : null,
      archiveEpoch: a ? textOrNull(a.archiveEpoch) : null,
      liveGeneration: a ? textOrNull(a.liveGeneration) : null,
      ingesterRevision: valid && s.ingesterRevision !== undefined ? s.ingesterRevision : null,
      selectionRevision: valid && s.selectionRevision !== undefined ? s.selectionRevision : null
    };
  }

  // ---- measurement document ------------------------------------------------------------------------

  function channelLabel(L, c) {
    var l = L.labels && L.labels[c];
    return typeof l === 'string' && l !== '' ? l : 'Ch' + (c + 1);
  }

  function channelStatistics(L) {
    var out = [];
    var n = (L.labels || []).length;
    for (var c = 0; c < n; c++) {
      var st = (L.chanStats || [])[c] || {};
      var peak = finite(st.peak) ? st.peak : null;
      var tp = finite(st.tp) ? st.tp : null;
      out.push({
        channel: channelLabel(L, c),
        samplePeakMaxDbfs: round3(peak),
        samplePeakAtSeconds: peak === null ? null : round3(st.peakAt),
        truePeakMaxDbtp: round3(tp),
        truePeakAtSeconds: tp === null ? null : round3(st.tpAt),
        rmsMeanDbfs: st.n > 0 && st.ms > 0 ? round3(10 * Math.log10(st.ms / st.n)) : null,
        rmsMaxDbfs: round3(dbOf(st.rmsMax)),
        rmsMinDbfs: round3(dbOf(st.rmsMin))
      });
    }
    return out;
  }

  function eventRecords(L) {
    return (L.events || []).map(function (e) {
      return {
        type: e.type,
        elapsedSeconds: round3(e.t),
        durationSeconds: round3(e.end - e.t),
        clock: finite(e.wall) ? new Date(e.wall).toISOString() : null,
        fileSeconds: round3(e.media),
        value: round3(e.value),
        channel: textOrNull(e.channel),
        threshold: round3(e.threshold),
        label: e.label === undefined || e.label === null ? null : String(e.label)
      };
    });
  }

  function perChannel(L, field) {
    var out = {};
    var list = L.snap && L.snap[field];
    (L.labels || []).forEach(function (label, c) { out[label] = round3(list ? list[c] : null); });
    return out;
  }

  function snapshotRecord(s) {
    return {
      at: isoAt(s.at), source: s.source,
      integratedLufs: round3(s.i), shortTermMaxLufs: round3(s.sMax), momentaryMaxLufs: round3(s.mMax),
      loudnessRangeLu: round3(s.lra), truePeakMaxDbtp: round3(s.tp), plrLu: round3(s.plr), leqKLufs: round3(s.leq),
      measuredSeconds: round3(s.seconds)
    };
  }

  function timeInWindow(stats) {
    var inside = stats && finite(stats.secIn) ? stats.secIn : 0;
    var outside = stats && finite(stats.secOut) ? stats.secOut : 0;
    return inside + outside > 0 ? (100 * inside) / (inside + outside) : null;
  }

  /** The measurement document (an object; JSON.stringify(doc, null, 2) is the file). */
  function measurement(L, ctx) {
    var res = L.res || {};
    var prog = L.prog || {};
    var target = L.target || {};
    var src = L.source || {};
    var seen = function (max, at) { return finite(max) ? round3(at) : null; };
    return {
      tool: TOOL,
      standards: STANDARDS,
      exportedAt: ctx.now.toISOString(),
      scope: reportScope(L, ctx.clock),
      source: { kind: typeof src.kind === 'string' ? src.kind : 'none', name: sourceName(L), detail: sourceName(L) ? textOrNull(src.meta) : null },
      target: {
        name: target.label === undefined ? null : target.label,
        integratedLufs: round3(target.lufs),
        toleranceLu: finite(target.tol) ? target.tol : 1,
        truePeakCeilingDbtp: round3(target.ceiling),
        gate: typeof target.gate === 'string' ? target.gate : 'g10'
      },
      layout: L.layoutKey === undefined ? null : L.layoutKey,
      channels: (L.labels || []).slice(),
      sampleRate: sampleRateOf(L, ctx.audio),
      engine: L.engine === undefined ? null : L.engine,
      measuredSeconds: round3(res.seconds),
      onHold: L.measuring === false,
      gate: L.gateUsed || 'g10',
      integratedG10Lufs: round3(res.iG10),
      integratedG8Lufs: round3(res.iG8),
      ungatedLufs: round3(res.ungated),
      shortTermMaxAtSeconds: seen(prog.sMax, prog.sMaxAt),
      momentaryMaxAtSeconds: seen(prog.mMax, prog.mMaxAt),
      truePeakMaxAtSeconds: seen(prog.tpMax, prog.tpMaxAt),
      truePeakMaxChannel: finite(prog.tpMax) ? textOrNull(prog.tpMaxCh) : null,
      psrLu: round3(res.psr),
      channelStatistics: channelStatistics(L),
      events: eventRecords(L),
      integratedLufs: round3(res.i),
      loudnessRangeLu: round3(res.lra),
      lraLowLufs: round3(res.lraLow),
      lraHighLufs: round3(res.lraHigh),
      momentaryMaxLufs: round3(res.mMax),
      shortTermMaxLufs: round3(res.sMax),
      truePeakMaxDbtp: round3(res.tp),
      plrLu: round3(res.plr),
      leqKLufs: round3(res.leq),
      truePeakMaxDbtpPerChannel: perChannel(L, 'tpMax'),
      samplePeakMaxDbfsPerChannel: perChannel(L, 'peakMax'),
      timeInTargetWindowPercent: round3(timeInWindow(L.stats)),
      truePeakOverCeilingSeconds: L.stats && finite(L.stats.tpOver) ? L.stats.tpOver : 0,
      snapshots: (ctx.snapshots || []).map(snapshotRecord)
    };
  }

  // ---- CSV files ---------------------------------------------------------------------------------

  /** The retained 10 Hz history, oldest first; rows separated by line feeds, none after the last. */
  function historyCsv(L) {
    var h = L.hist || { m: [], s: [], lv: [], total: 0 };
    var kept = h.m.length;
    var first = Math.max(0, (h.total || kept) - kept);
    var lines = [HISTORY_HEADER];
    for (var k = 0; k < kept; k++) {
      var lv = h.lv[k] || {};
      lines.push([((first + k + 1) / 10).toFixed(1), CSV.num(h.m[k]), CSV.num(h.s[k]), CSV.num(dbOf(lv.tpL)), CSV.num(dbOf(lv.tpR))].join(','));
    }
    return lines.join('\n');
  }

  function snapshotCsv(snapshots) {
    var lines = [SNAPSHOT_HEADER];
    (snapshots || []).forEach(function (s) {
      lines.push([isoAt(s.at), CSV.text(s.source), CSV.text(s.target), finite(s.seconds) ? s.seconds.toFixed(1) : '',
        CSV.num(s.i), CSV.num(s.sMax), CSV.num(s.mMax), CSV.num(s.lra), CSV.num(s.tp), CSV.num(s.plr), CSV.num(s.leq)].join(','));
    });
    return lines.join('\n');
  }

  // ---- report ------------------------------------------------------------------------------------

  function tolerance(target) {
    return finite(target.tol) && target.tol > 0 ? target.tol : 1;
  }

  /** The Integrated chip: PARTIAL, PASS, WARN, FAIL or "—". */
  function integratedChip(i, target, partial) {
    if (partial) return 'PARTIAL';
    if (!finite(i) || !finite(target.lufs)) return NONE;
    var d = Math.abs(i - target.lufs);
    var tol = tolerance(target);
    return d <= tol ? 'PASS' : d <= tol + 2 ? 'WARN' : 'FAIL';
  }

  /** The true-peak chip: PARTIAL, PASS at or below the limit, WARN up to 0.5 dB over, FAIL beyond. */
  function truePeakChip(tp, ceiling, partial) {
    if (partial) return 'PARTIAL';
    if (!finite(tp) || !finite(ceiling)) return NONE;
    return tp <= ceiling ? 'PASS' : tp <= ceiling + 0.5 ? 'WARN' : 'FAIL';
  }

  function chipHtml(text, T) {
    var fill = { PASS: T.pass, WARN: T.warn, FAIL: T.fail }[text] || T.soft;
    return '<span class="chip" style="background:' + esc(fill) + ';color:' + esc(T.bg) + '">' + esc(text) + '</span>';
  }

  function card(title, chip, value, unit, sub) {
    return '<div class="card"><div class="head">' + esc(title) + ' ' + chip + '</div><div class="big">' + esc(value) +
      ' <small>' + esc(unit) + '</small></div><div class="sub">' + esc(sub) + '</div></div>';
  }

  function rows(pairs) {
    return pairs.map(function (p) { return '<tr><th>' + esc(p[0]) + '</th><td>' + esc(p[1]) + '</td></tr>'; }).join('');
  }

  function countEvents(L) {
    var n = { tp: 0, loud: 0, quiet: 0 };
    (L.events || []).forEach(function (e) { if (n[e.type] !== undefined) n[e.type] += 1; });
    return n.tp + ' true peak \u00b7 ' + n.loud + ' loud \u00b7 ' + n.quiet + ' quiet';
  }

  function picture(url, alt) {
    return typeof url === 'string' && url !== '' ? '<img src="' + esc(url) + '" alt="' + esc(alt) + '">' : '<p class="muted">' + esc(NONE) + '</p>';
  }

  /** The self-contained HTML loudness report. */
  function reportHtml(L, ctx) {
    var T = ctx.T || {};
    var res = L.res || {};
    var target = L.target || {};
    var scopeOf = reportScope(L, ctx.clock);
    var name = sourceName(L);
    var src = L.source || {};
    var labels = L.labels || [];
    var tol = tolerance(target);
    var window = timeInWindow(L.stats);
    var shots = ctx.snapshots || [];
    var line2 = (name || 'Session') + (name && textOrNull(src.meta) ? ' \u00b7 ' + src.meta : '') +
      ' \u00b7 ' + labels.length + ' ch (' + (L.layoutKey || labels.length + 'ch') + ')' + ' \u00b7 exported ' + localDateTime(ctx.now);
    var line3 = 'Programme figures: ' + scopeOf.programme + (scopeOf.archiveTruncated === true ? ' \u00b7 last 24 h retained' : '') +
      (scopeOf.partial ? ' \u00b7 incomplete or pending history; QC result is partial' : '') +
      '. Channel statistics, events, target-window time, true-peak duration and timeline: ' + scopeOf.detail +
      '. Distribution: ' + scopeOf.distribution + '.';
    var programme = rows([
      ['Measured', minutes(res.seconds)],
      ['Momentary max', fmt(res.mMax) + ' LUFS'],
      ['Short-term max', fmt(res.sMax) + ' LUFS'],
      ['PLR', fmt(res.plr) + ' LU'],
      ['Leq (K), ungated', fmt(res.leq) + ' LUFS'],
      ['Gate', GATE_TEXT[L.gateUsed] || GATE_TEXT.g10],
      ['PSR at export', fmt(res.psr) + ' LU'],
      ['In target window (\u00b1' + fmt(tol) + ' LU)', window === null ? NONE : Math.round(window) + ' %'],
      ['Events', countEvents(L)],
      ['True peak over ceiling', (L.stats && finite(L.stats.tpOver) ? L.stats.tpOver : 0) + ' s']
    ]);
    var stats = L.chanStats || [];
    var snapTp = L.snap && L.snap.tpMax;
    var snapPeak = L.snap && L.snap.peakMax;
    var channels = labels.map(function (label, c) {
      var st = stats[c] || {};
      var tp = snapTp && finite(snapTp[c]) ? snapTp[c] : st.tp;
      var pk = snapPeak && finite(snapPeak[c]) ? snapPeak[c] : st.peak;
      return '<tr><th>' + esc(label) + '</th><td>' + esc(fmt(tp)) + ' dBTP</td><td>' + esc(fmt(pk)) + ' dBFS</td></tr>';
    }).join('');
    var snapshotTable = shots.length === 0 ? '' : '<h2>Snapshots</h2><table><tr><th>Time</th><th>Source</th><th>I</th><th>S max</th><th>M max</th><th>LRA</th><th>TP max</th><th>PLR</th></tr>' +
      shots.map(function (s) {
        return '<tr><td>' + esc(isDate(s.at) ? localTime(s.at) : String(s.at)) + '</td><td>' + esc(s.source) + '</td><td>' +
          [s.i, s.sMax, s.mMax, s.lra, s.tp, s.plr].map(function (v) { return esc(fmt(v)); }).join('</td><td>') + '</td></tr>';
      }).join('') + '</table>';
    var css = 'body{margin:0;padding:28px;background:' + esc(T.bg) + ';color:' + esc(T.ink) + ';font:14px system-ui,-apple-system,"Helvetica Neue",Arial,sans-serif}' +
      'h1{font-size:22px;margin:0 0 6px}h2{font-size:15px;margin:22px 0 8px}.muted,.sub,small{color:' + esc(T.muted) + '}' +
      '.cards{display:flex;gap:12px;flex-wrap:wrap;margin-top:14px}.card{flex:1;min-width:220px;padding:12px;border:1px solid ' + esc(T.line) + ';border-radius:6px}' +
      '.big{font-size:28px;margin:6px 0}.chip{padding:1px 7px;border-radius:4px;font-size:11px;font-weight:600}' +
      'table{border-collapse:collapse}th,td{text-align:left;padding:3px 12px 3px 0;border-top:1px solid ' + esc(T.line) + '}img{display:block;max-width:100%}';
    var verdictI = integratedChip(res.i, target, scopeOf.partial);
    var verdictTp = truePeakChip(res.tp, target.ceiling, scopeOf.partial);
    return '<!doctype html>\n<html lang="en"><head><meta charset="utf-8"><title>' +
      esc(TOOL + ' \u00b7 Loudness report \u00b7 ' + (name || 'session')) + '</title><style>' + css + '</style></head><body>' +
      '<h1>Loudness report</h1><p>' + esc(line2) + '</p><p class="muted">' + esc(line3) + '</p>' +
      '<div class="cards">' +
      card('Integrated', chipHtml(verdictI, T), fmt(res.i), 'LUFS', 'Target ' + (target.label || '') + ' ' + fmt(target.lufs) + ' LUFS') +
      card('True peak max', chipHtml(verdictTp, T), fmt(res.tp), 'dBTP', 'Ceiling ' + fmt(target.ceiling) + ' dBTP') +
      card('Loudness range', '', fmt(res.lra), 'LU', fmt(res.lraLow) + ' to ' + fmt(res.lraHigh) + ' LUFS') +
      '</div><h2>Programme</h2><table>' + programme + '</table><h2>Channels</h2><table>' + channels + '</table>' +
      '<h2>' + esc('Loudness history \u00b7 ' + scopeOf.detail) + '</h2>' + picture(ctx.pictures && ctx.pictures.timeline, 'Loudness history') +
      '<h2>' + esc('Loudness distribution \u00b7 ' + scopeOf.distribution) + '</h2>' + picture(ctx.pictures && ctx.pictures.distribution, 'Loudness distribution') +
      snapshotTable +
      '<p class="muted">' + esc('Measured with ' + TOOL + ' \u00b7 ' + STANDARDS + ' \u00b7 ' + (L.engine || 'none') + ' at ' + (sampleRateOf(L, ctx.audio) || NONE) + ' Hz.') + '</p>' +
      '</body></html>\n';
  }

  KM.exportBuilders = Object.freeze({
    TOOL: TOOL,
    STANDARDS: STANDARDS,
    HISTORY_HEADER: HISTORY_HEADER,
    SNAPSHOT_HEADER: SNAPSHOT_HEADER,
    round3: round3,
    sampleRateOf: sampleRateOf,
    esc: esc,
    csvWriter: csvWriter,
    localTime: localTime,
    stamp: stamp,
    sourceName: sourceName,
    fileLabel: fileLabel,
    fileNames: fileNames,
    reportScope: reportScope,
    measurement: measurement,
    historyCsv: historyCsv,
    snapshotCsv: snapshotCsv,
    integratedChip: integratedChip,
    truePeakChip: truePeakChip,
    reportHtml: reportHtml,
    minutes: minutes,
    fmt: fmt
  });
})(typeof window !== 'undefined' ? window : globalThis);
