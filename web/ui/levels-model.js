/*
 * KM.levelsModel: the DOM-free half of the Levels workspace. Meter faces and their deflection,
 * readings per meter type, the bank geometry (pads from measured text, slot pitch and tiles whose
 * backing store never passes 8,192 px), the long-history span rule, programme-time formats, the
 * statistics and event texts and their CSV files.
 *
 * Inputs are the live state `L` (KM.live) and the preferences record `P` (KM.prefs); text is
 * measured with a caller's 2D context inside the current typography scope of KM.draw. Texts use the
 * minus sign U+2212 and "—" for a missing value; the CSV files use plain ASCII numbers.
 * Load order: core/levels.js, ui/draw.js, ui/export-builders.js, then this script.
 */
(function kmLevelsModelModule(scope) {
  'use strict';

  var KM = (scope.KM = scope.KM || {});
  var D = KM.draw;
  var LV = scope.KirvoLevels;
  var B = KM.exportBuilders;
  if (!D || !LV || !B) throw new Error('KM.levelsModel: ui/draw.js, core/levels.js and ui/export-builders.js must load first');

  var MINUS = '\u2212';
  var NONE = '\u2014';
  var AES17_DB = 3.0103;
  var MAX_BACKING_PX = 8192;
  var LEVEL_MARKS = [0, -3, -6, -9, -12, -18, -24, -30, -40, -50, -60];
  var SPANS = [60, 120, 300, 600, 1800, 3600, 7200, 14400, 28800, 86400];
  var SAMPLE_VALUES = ['\u2212100.0', '\u221212.4', NONE, '+12.4'];
  var SAMPLE_RELATIVE = ['\u221218.0', '+18.0'];
  var TYPES = ['tp', 'peak', 'rms', 'loud', 'ppmEBU', 'ppmBBC', 'ppmDIN', 'ppmNordic', 'vu', 'k20', 'k14', 'k12'];
  var DETECTOR = { vu: 'vu', ppmDIN: 'ppm1', ppmNordic: 'ppm1', ppmEBU: 'ppm2', ppmBBC: 'ppm2', k20: 'kRms', k14: 'kRms', k12: 'kRms' };
  var TYPE_NOTES = {
    tp: 'True peak \u00b7 dBTP \u00b7 BS.1770-5 Annex 2',
    peak: 'Sample peak \u00b7 dBFS',
    rms: 'RMS',
    loud: 'K-weighted loudness \u00b7 400 ms \u00b7 LUFS',
    ppmEBU: 'EBU Type IIb \u00b7 10 ms \u00b7 24 dB in 2.8 s',
    ppmBBC: 'BBC Type IIa \u00b7 marks 1\u20137, 4 dB each',
    ppmDIN: 'DIN Type I \u00b7 5 ms \u00b7 20 dB in 1.7 s',
    ppmNordic: 'Nordic Type I \u00b7 TEST at alignment',
    vu: 'VU \u00b7 300 ms',
    k20: 'K-20 \u00b7 RMS, 0 = \u221220 dBFS',
    k14: 'K-14 \u00b7 RMS, 0 = \u221214 dBFS',
    k12: 'K-12 \u00b7 RMS, 0 = \u221212 dBFS'
  };
  var EVENT_KINDS = {
    tp: { chip: 'TP', state: 'fail' },
    loud: { chip: 'LOUD', state: 'warn' },
    quiet: { chip: 'QUIET', state: 'idle' },
    marker: { chip: 'MARK', state: 'mark' },
    source: { chip: 'SOURCE', state: 'idle' }
  };
  var STATS_CSV_HEADER = 'channel,peak_max_dbfs,peak_at_s,true_peak_max_dbtp,true_peak_at_s,rms_min_dbfs,rms_mean_dbfs,rms_max_dbfs,crest_db,over_ceiling_s';
  var EVENTS_CSV_HEADER = 'elapsed_s,clock,file_time_s,type,value,channel,threshold,duration_s,label';

  function finite(v) {
    return typeof v === 'number' && Number.isFinite(v);
  }

  function db(lin) {
    return lin > 0 ? 20 * Math.log10(lin) : -Infinity;
  }

  function alignPref(P) {
    return P && P.align === '20' ? '20' : '18';
  }

  /** The alignment offset of the digital faces: 18 or 20 dB. */
  function alignmentDb(P) {
    return Number(alignPref(P));
  }

  // ---- faces -------------------------------------------------------------------------------------

  function levelLabel(v) {
    return v === 0 ? '0' : D.num(v, 0);
  }

  /** A face of the level meters' table at the alignment the preference picks. */
  function tableFace(type, P) {
    var f = LV.SCALES[type];
    var a = f.alignmentDbfs;
    var al = finite(a.k) ? a.k : alignPref(P) === '20' ? a.smpte : a.ebu;
    var isK = finite(a.k);
    var points = [];
    var marks = [];
    f.marks.forEach(function (m) {
      if (finite(m.pos)) points.push({ v: al + m.db, pos: m.pos });
      if (!m.minor && m.label !== '') marks.push({ v: al + m.db, label: m.label });
    });
    points.sort(function (x, y) { return x.v - y.v; });
    return {
      type: type, lo: al + f.range.min, hi: al + f.range.max, ref: al,
      hot: al, over: isK ? al + 4 : type === 'vu' ? al : al + f.permittedMaxDb,
      linear: true, map: points.length >= 3 ? points : null, marks: marks, peakMark: isK
    };
  }

  function loudFace(L) {
    var r = D.loudRange(L);
    var t = r.target;
    var marks = [];
    [r.lo, t - 18, t - 9, t, t + 9, r.hi].forEach(function (v) {
      if (v < r.lo - 1e-9 || v > r.hi + 1e-9) return;
      for (var k = 0; k < marks.length; k++) if (Math.abs(marks[k].v - v) < 1e-9) return;
      marks.push({ v: v, label: D.loud(v, L, 0) });
    });
    return { type: 'loud', lo: r.lo, hi: r.hi, ref: 0, hot: t, over: t + 5, linear: true, map: null, marks: marks, peakMark: false };
  }

  function digitalFace(type, L, P) {
    var al = alignmentDb(P);
    var over = type === 'tp' ? (L && L.target && finite(L.target.ceiling) ? L.target.ceiling : -1) : type === 'peak' ? -0.1 : -al + 9;
    return {
      type: type, lo: -60, hi: 0, ref: 0, hot: type === 'rms' ? -al : -6, over: over,
      linear: false, map: null, peakMark: false,
      marks: LEVEL_MARKS.map(function (v) { return { v: v, label: levelLabel(v) }; })
    };
  }

  /**
   * The meter face of a type: {type, lo, hi, ref, hot, over, linear, map, marks [{v, label}],
   * peakMark}, values in dBFS (LUFS for "loud"); null for an unknown type.
   */
  function face(type, L, P) {
    if (TYPES.indexOf(type) < 0) return null;
    if (LV.SCALES[type]) return tableFace(type, P);
    if (type === 'loud') return loudFace(L);
    return digitalFace(type, L, P);
  }

  /** Piecewise-linear position through sorted points, the end segments extended. */
  function throughPoints(points, v) {
    var k = 1;
    while (k < points.length - 1 && v > points[k].v) k++;
    var a = points[k - 1];
    var b = points[k];
    return a.pos + ((v - a.v) * (b.pos - a.pos)) / (b.v - a.v);
  }

  /** Deflection 0..1 of a value on a face. */
  function pos(f, v) {
    if (!finite(v)) return 0;
    if (!f.linear) return D.meterPos(v);
    var p;
    if (f.map) {
      var p0 = throughPoints(f.map, f.lo);
      var p1 = throughPoints(f.map, f.hi);
      p = (throughPoints(f.map, v) - p0) / (p1 - p0);
    } else {
      p = (v - f.lo) / (f.hi - f.lo);
    }
    return D.clamp(p, 0, 1);
  }

  // ---- readings ----------------------------------------------------------------------------------

  function levelArray(L, field) {
    var lv = L && L.snap && L.snap.lv;
    var a = lv && lv[field];
    return a && typeof a.length === 'number' ? a : null;
  }

  /**
   * Per-channel readings of a type: {v: number[], peak: number[]|null}, or null while the level
   * meters that carry it are off.
   */
  function readings(type, L, P) {
    var n = (L.labels || []).length;
    var chans = L.chan || L.channels || [];
    var v = [];
    var c;
    if (type === 'tp' || type === 'peak') {
      for (c = 0; c < n; c++) v.push(db(chans[c] ? chans[c][type] : 0));
      return { v: v, peak: null };
    }
    if (type === 'loud') {
      for (c = 0; c < n; c++) v.push(L.chanLoud && finite(L.chanLoud[c]) ? L.chanLoud[c] : -Infinity);
      return { v: v, peak: null };
    }
    if (type === 'rms') {
      var rms = levelArray(L, 'rms');
      var offset = P && P.aes17 === 'on' ? AES17_DB : 0;
      for (c = 0; c < n; c++) v.push(rms ? Number(rms[c]) : db(chans[c] ? chans[c].rms : 0) + offset);
      return { v: v, peak: null };
    }
    var main = levelArray(L, DETECTOR[type]);
    if (!main) return null;
    for (c = 0; c < n; c++) v.push(finite(main[c]) ? main[c] : -Infinity);
    var peak = null;
    if (DETECTOR[type] === 'kRms') {
      var kp = levelArray(L, 'kPeak');
      if (kp) {
        peak = [];
        for (c = 0; c < n; c++) peak.push(finite(kp[c]) ? kp[c] : -Infinity);
      }
    }
    return { v: v, peak: peak };
  }

  /** The `bank-note` text of a type. */
  function typeNote(type, P) {
    var base = TYPE_NOTES[type] || TYPE_NOTES.tp;
    if (type === 'rms') return base + ' \u00b7 ' + (P && P.rmsWin ? P.rmsWin : '300') + ' ms' + (P && P.aes17 === 'on' ? ' \u00b7 AES17' : '');
    if (DETECTOR[type] && DETECTOR[type] !== 'kRms') return base + ' \u00b7 alignment ' + MINUS + alignPref(P) + ' dBFS';
    return base;
  }

  // ---- bank geometry -----------------------------------------------------------------------------

  function widest(c, texts) {
    var w = 0;
    for (var i = 0; i < texts.length; i++) w = Math.max(w, D.textWidth(c, texts[i]));
    return w;
  }

  function deviceRatio() {
    return scope.devicePixelRatio > 0 ? scope.devicePixelRatio : 1;
  }

  /**
   * Geometry of the bank for an offered W × H (CSS px). `context` measures text (null: 6 px a
   * character); `P` the preferences (defaults when absent); `dpr` the device pixel ratio.
   * @returns {{pad: {l: number, r: number, t: number, b: number}, ph: number, bw: number, gap: number,
   *   x0: number, slotPitch: number, minW: number, minH: number, canvasH: number, offeredW: number,
   *   slotPitchMin: number, ts: number, tiles: Array<{first: number, count: number, padL: number,
   *   x0: number, w: number, scale: boolean}>, maxCanvasCssW: number, face: object|null}}
   */
  function bankLayout(W, H, L, type, context, P, dpr) {
    var s = D.typeScale();
    var c = context || null;
    var labels = (L && L.labels) || [];
    var n = labels.length;
    var f = L ? face(type, L, P) : null;
    var maxCss = Math.floor(MAX_BACKING_PX / (dpr > 0 ? dpr : deviceRatio()));
    var offeredW = Math.max(0, W || 0);
    if (!f || n === 0) {
      var h0 = Math.min(maxCss, Math.max(200, H || 0));
      var w0 = Math.min(maxCss, Math.max(96, offeredW));
      return {
        pad: { l: 46, r: 16, t: 32, b: 26 }, ph: 140, bw: 20, gap: 8, x0: 46, slotPitch: 28,
        minW: 96, minH: 200, canvasH: h0, offeredW: offeredW, slotPitchMin: 28, ts: s,
        tiles: [{ first: 0, count: 0, padL: 46, x0: 46, w: w0, scale: true }], maxCanvasCssW: maxCss, face: f
      };
    }
    if (c) c.font = D.mono(10);
    var markW = widest(c, f.marks.map(function (m) { return m.label; }));
    var valueH = D.textHeight(c, 10);
    var rel = type === 'loud' && L.view && L.view.units === 'rel';
    var valueW = widest(c, rel ? SAMPLE_VALUES.concat(SAMPLE_RELATIVE) : SAMPLE_VALUES);
    if (c) c.font = D.font(11, 600);
    var labelW = widest(c, labels);
    var labelH = D.textHeight(c, 11);
    var pad = {
      l: Math.max(46, Math.ceil(Math.max(46, markW + 16) * s)),
      r: Math.max(16, Math.ceil(16 * s)),
      t: Math.max(Math.ceil(32 * s), Math.ceil(valueH + 18 * s)),
      b: Math.max(Math.ceil(26 * s), Math.ceil(labelH + 14 * s))
    };
    var pitchMin = Math.ceil(Math.max(24, labelW + 6, valueW + 6));
    var minW = pad.l + n * pitchMin + pad.r;
    var minH = pad.t + Math.max(160, Math.ceil(160 * s)) + pad.b;
    var canvasH = Math.min(maxCss, Math.max(minH, H || 0));
    var total = Math.max(minW, offeredW);
    var pitch = Math.max(pitchMin, Math.floor((total - pad.l - pad.r) / n));
    var bw = Math.min(34, Math.max(8, pitch - 4));
    var tiles = [];
    var x0;
    if (total <= maxCss) {
      x0 = pad.l + Math.max(0, Math.floor((total - pad.l - pad.r - n * pitch) / 2));
      tiles.push({ first: 0, count: n, padL: pad.l, x0: x0, w: total, scale: true });
    } else {
      x0 = pad.l;
      var at = 0;
      while (at < n) {
        var padL = at === 0 ? pad.l : 12;
        var fit = Math.max(1, Math.floor((maxCss - padL - 16) / pitch));
        var count = Math.min(fit, n - at);
        tiles.push({ first: at, count: count, padL: padL, x0: padL, w: padL + count * pitch + 16, scale: at === 0 });
        at += count;
      }
    }
    return {
      pad: pad, ph: canvasH - pad.t - pad.b, bw: bw, gap: pitch - bw, x0: x0, slotPitch: pitch,
      minW: minW, minH: minH, canvasH: canvasH, offeredW: offeredW, slotPitchMin: pitchMin, ts: s,
      tiles: tiles, maxCanvasCssW: maxCss, face: f
    };
  }

  // ---- long history ------------------------------------------------------------------------------

  /** The shown span: the chosen one, or the first step at least 1.05 × the recorded time. */
  function longSpan(chosen, recordedSeconds) {
    var want = 1.05 * Math.max(0, recordedSeconds || 0);
    var fit = SPANS[SPANS.length - 1];
    for (var i = 0; i < SPANS.length; i++) {
      if (SPANS[i] >= want) {
        fit = SPANS[i];
        break;
      }
    }
    return Math.min(chosen, fit);
  }

  /** An age on the Elapsed axis: "−1.5h", "−12m", "−40s". */
  function ageLabel(age) {
    if (age >= 3600) return MINUS + String(Math.round((age / 3600) * 10) / 10) + 'h';
    if (age >= 60) return MINUS + Math.round(age / 60) + 'm';
    return MINUS + Math.round(age) + 's';
  }

  // ---- formats -----------------------------------------------------------------------------------

  function pad2(v) {
    return (v < 10 ? '0' : '') + v;
  }

  /** Programme time: h:mm:ss from an hour on, else m:ss.s ("0:05.3"); "—" when not finite. */
  function progTime(t) {
    if (!finite(t) || t < 0) return NONE;
    if (t >= 3600) {
      var whole = Math.floor(t);
      return Math.floor(whole / 3600) + ':' + pad2(Math.floor((whole % 3600) / 60)) + ':' + pad2(whole % 60);
    }
    var tenths = Math.round(t * 10);
    var m = Math.floor(tenths / 600);
    var rest = (tenths - m * 600) / 10;
    return m + ':' + (rest < 10 ? '0' : '') + rest.toFixed(1);
  }

  /** Local time of day hh:mm:ss of an epoch time in ms. */
  function clockTime(ms) {
    return finite(ms) ? B.localTime(new Date(ms)) : NONE;
  }

  function signed(v) {
    if (!finite(v)) return NONE;
    return (v < 0 ? MINUS : '+') + Math.abs(v).toFixed(1);
  }

  var esc = B.esc;
  // Every finite number is written: a −160 dBFS RMS minimum is a measurement, not a gap.
  var CSV = B.csvWriter({ floor: null });
  var csvNum = CSV.num;
  var csvText = CSV.text;

  // ---- statistics --------------------------------------------------------------------------------

  function channelName(L, c) {
    var l = L.labels && L.labels[c];
    return typeof l === 'string' && l !== '' ? l : 'Ch' + (c + 1);
  }

  /** Per-channel statistics in dB: {label, peak, peakAt, tp, tpAt, rmsMin, rmsMean, rmsMax, crest, over}. */
  function channelRows(L) {
    var stats = L.chanStats || [];
    var rate = B.sampleRateOf(L, KM.audio) || 0;
    var rows = [];
    for (var c = 0; c < stats.length; c++) {
      var st = stats[c] || {};
      var mean = st.n > 0 && st.ms > 0 ? 10 * Math.log10(st.ms / st.n) : -Infinity;
      var tp = finite(st.tp) ? st.tp : -Infinity;
      rows.push({
        label: channelName(L, c),
        peak: finite(st.peak) ? st.peak : -Infinity, peakAt: st.peakAt,
        tp: tp, tpAt: st.tpAt,
        rmsMin: finite(st.rmsMin) ? db(st.rmsMin) : -Infinity,
        rmsMean: mean,
        rmsMax: finite(st.rmsMax) ? db(st.rmsMax) : -Infinity,
        crest: finite(tp) && finite(mean) ? tp - mean : NaN,
        over: rate > 0 && finite(st.overN) ? st.overN / rate : NaN
      });
    }
    return rows;
  }

  function statsCsv(L) {
    var lines = [STATS_CSV_HEADER];
    channelRows(L).forEach(function (r) {
      lines.push([csvText(r.label), csvNum(r.peak), finite(r.peak) ? csvNum(r.peakAt) : '', csvNum(r.tp),
        finite(r.tp) ? csvNum(r.tpAt) : '', csvNum(r.rmsMin), csvNum(r.rmsMean), csvNum(r.rmsMax),
        csvNum(r.crest), csvNum(r.over)].join(','));
    });
    return lines.join('\n');
  }

  var GATE_TEXT = { g10: 'G10', g8: 'G8', ungated: 'ungated' };

  function withUnit(text, unit) {
    return text === NONE ? NONE : text + ' ' + unit;
  }

  /** The eight programme cells: [{label, title, value}]. */
  function programmeCells(L) {
    var res = L.res || {};
    var prog = L.prog || {};
    var at = function (v, t) { return D.fin(v) ? ' \u00b7 ' + progTime(t) : ''; };
    var plr = D.fin(prog.tpMax) && D.fin(res.i) ? prog.tpMax - res.i : NaN;
    var over = L.stats && finite(L.stats.tpOver) ? L.stats.tpOver : 0;
    return [
      { label: 'I \u00b7 ' + (GATE_TEXT[L.gateUsed] || 'G10'), title: 'Integrated loudness', value: withUnit(D.num(res.i), 'LUFS') },
      { label: 'LRA', title: 'Loudness range', value: withUnit(D.num(res.lra), 'LU') },
      { label: 'S max', title: 'Short-term maximum', value: withUnit(D.num(prog.sMax), 'LUFS') + at(prog.sMax, prog.sMaxAt) },
      { label: 'M max', title: 'Momentary maximum', value: withUnit(D.num(prog.mMax), 'LUFS') + at(prog.mMax, prog.mMaxAt) },
      { label: 'TP max', title: 'True-peak maximum', value: withUnit(D.num(prog.tpMax), 'dBTP') + (D.fin(prog.tpMax) && prog.tpMaxCh ? ' \u00b7 ' + prog.tpMaxCh : '') + at(prog.tpMax, prog.tpMaxAt) },
      { label: 'PLR', title: 'Peak to loudness ratio: TP max \u2212 I', value: withUnit(D.num(plr), 'LU') },
      { label: 'PSR', title: 'Peak to short-term loudness ratio, now', value: withUnit(D.num(res.psr), 'LU') },
      { label: 'Over', title: 'Seconds with true peak over the target ceiling', value: over + ' s' }
    ];
  }

  var STATS_EMPTY = 'Statistics start with a source. Peak and TP in dB, RMS over a 300 ms window, times are programme time since reset.';

  /** The statistics as HTML: {cells, rows} (outside text escaped). */
  function statsHtml(L) {
    var cells = programmeCells(L).map(function (p) {
      return '<div class="pc" title="' + esc(p.title) + '"><span class="pc-l">' + esc(p.label) + '</span><span class="pc-v">' + esc(p.value) + '</span></div>';
    }).join('');
    var rows = channelRows(L);
    if (rows.length === 0) return { cells: cells, rows: '<tr class="empty"><td colspan="10">' + esc(STATS_EMPTY) + '</td></tr>' };
    var time = function (v, t) { return D.fin(v) ? progTime(t) : NONE; };
    var body = rows.map(function (r) {
      return '<tr><td>' + esc(r.label) + '</td><td>' + D.num(r.peak) + '</td><td>' + time(r.peak, r.peakAt) + '</td><td>' +
        D.num(r.tp) + '</td><td>' + time(r.tp, r.tpAt) + '</td><td>' + D.num(r.rmsMin) + '</td><td>' + D.num(r.rmsMean) +
        '</td><td>' + D.num(r.rmsMax) + '</td><td>' + (finite(r.crest) ? D.num(r.crest) : NONE) + '</td><td>' +
        (finite(r.over) ? r.over.toFixed(1) + ' s' : NONE) + '</td></tr>';
    }).join('');
    return { cells: cells, rows: body };
  }

  // ---- events ------------------------------------------------------------------------------------

  function eventText(e) {
    var text;
    if (e.type === 'tp') text = 'True peak ' + signed(e.value) + ' dBTP on ' + (e.channel || NONE) + ', over ' + signed(e.threshold);
    else if (e.type === 'loud') text = 'Short-term up to ' + D.num(e.value) + ' LUFS, above ' + D.num(e.threshold);
    else if (e.type === 'quiet') text = 'Short-term below ' + D.num(e.threshold) + ' LUFS';
    else if (e.type === 'source') text = 'Source \u00b7 ' + (e.label === undefined ? '' : String(e.label));
    else text = e.label === undefined ? '' : String(e.label);
    var dur = finite(e.end) && finite(e.t) ? e.end - e.t : 0;
    return dur >= 0.1 ? text + ' \u00b7 ' + dur.toFixed(1) + ' s' : text;
  }

  function eventTime(e, base) {
    if (base === 'clock') return clockTime(e.wall);
    if (base === 'file') return finite(e.media) ? progTime(e.media) : NONE;
    return progTime(e.t);
  }

  var EVENTS_EMPTY = 'True-peak overs, loud and quiet passages and markers appear here while measuring.';
  var EVENTS_SHOWN = 400;

  /** The event list as HTML (newest first, at most 400) for a time base. */
  function eventsHtml(events, base) {
    var list = events || [];
    if (list.length === 0) return '<li class="ev empty">' + esc(EVENTS_EMPTY) + '</li>';
    var out = [];
    for (var k = list.length - 1; k >= 0 && out.length < EVENTS_SHOWN; k--) {
      var e = list[k];
      var kind = EVENT_KINDS[e.type] || EVENT_KINDS.source;
      out.push('<li class="ev"><span class="ev-time">' + esc(eventTime(e, base)) + '</span><span class="chip small" data-state="' +
        kind.state + '">' + kind.chip + '</span><span class="ev-text">' + esc(eventText(e)) + '</span></li>');
    }
    return out.join('');
  }

  /** "2 TP · 1 loud · 3 markers", or "None". */
  function eventsNote(events) {
    var n = { tp: 0, loud: 0, quiet: 0, marker: 0 };
    (events || []).forEach(function (e) { if (n[e.type] !== undefined) n[e.type] += 1; });
    var parts = [];
    if (n.tp) parts.push(n.tp + ' TP');
    if (n.loud) parts.push(n.loud + ' loud');
    if (n.quiet) parts.push(n.quiet + ' quiet');
    if (n.marker) parts.push(n.marker + (n.marker > 1 ? ' markers' : ' marker'));
    return parts.length ? parts.join(' \u00b7 ') : 'None';
  }

  function isoOf(ms) {
    return finite(ms) ? new Date(ms).toISOString() : '';
  }

  function eventsCsv(events) {
    var lines = [EVENTS_CSV_HEADER];
    (events || []).forEach(function (e) {
      var dur = finite(e.end) && finite(e.t) ? e.end - e.t : NaN;
      lines.push([csvNum(e.t), isoOf(e.wall), csvNum(e.media), csvText(e.type), csvNum(e.value), csvText(e.channel),
        csvNum(e.threshold), csvNum(dur), csvText(e.label)].join(','));
    });
    return lines.join('\n');
  }

  KM.levelsModel = Object.freeze({
    TYPES: TYPES,
    EVENT_KINDS: EVENT_KINDS,
    STATS_CSV_HEADER: STATS_CSV_HEADER,
    EVENTS_CSV_HEADER: EVENTS_CSV_HEADER,
    face: face,
    pos: pos,
    readings: readings,
    typeNote: typeNote,
    bankLayout: bankLayout,
    longSpan: longSpan,
    ageLabel: ageLabel,
    progTime: progTime,
    clockTime: clockTime,
    signed: signed,
    channelRows: channelRows,
    statsCsv: statsCsv,
    statsHtml: statsHtml,
    programmeCells: programmeCells,
    eventText: eventText,
    eventsHtml: eventsHtml,
    eventsNote: eventsNote,
    eventsCsv: eventsCsv
  });
})(typeof window !== 'undefined' ? window : globalThis);
