/*
 * The Board's "health" card (MEASUREMENT HEALTH) and `KM.measurementHealth.model()`: what of the
 * programme measurement is ready, what is still settling, why the QC verdict is withheld, and
 * where the numbers come from. It only reads the live state (`KM.live`), the engine's QC
 * evaluation (`KM.audio.evaluateQc`), the QC formatter (`KirvoQcPresentation.format`), the
 * controller's selected QC preset (`KM.ui.selectedQcId`) and the page identity (`__kirvoNative`).
 *
 * model(): {header, rows: [{label, state, value, progress?}] × 4 (Integrated, True peak, Loudness
 * range, QC; states "ready", "settling", "pending", "pass", "fail", "idle"), footer}.
 * The view's draw answers {ok: true, rows shown, hidden (rows that did not fit), compact}.
 *
 * Load order: ui/draw.js, ui/board-views.js, then this script.
 */
(function kmBoardHealthModule(scope) {
  'use strict';

  var KM = (scope.KM = scope.KM || {});
  if (!KM.boardViews || !KM.draw || typeof KM.draw.num !== 'function') throw new Error('Measurement health dependencies unavailable');
  var D = KM.draw;
  var shorten = D.shorten;
  var Views = KM.boardViews;

  var SEP = ' \u00b7 ';
  var LRA_SETTLE_S = 60;
  var PAD_PX = 12;
  var ROW_GAP_PX = 6;
  var RULE_GAP_PX = 8;
  var PROGRESS_PX = 4;
  var VALUE_DROP_PX = 3;
  var DOT_RADIUS_PX = 3.5;
  var VALUE_INDENT_PX = 14;
  var COMPACT_GAP_PX = 8;
  var LABELS = ['Integrated', 'True peak', 'Loudness range', 'QC'];
  var SHORT_LABELS = ['I', 'TP', 'LRA', 'QC'];
  var STATE_WORDS = { ready: 'READY', pass: 'PASS', settling: 'SETTLING', pending: 'PENDING', fail: 'FAIL', idle: '\u2014' };
  var WAITING = 'Waiting for input';

  function present(v) {
    return D.fin(v);
  }

  function finite(v) {
    return typeof v === 'number' && isFinite(v);
  }

  // ---- model ---------------------------------------------------------------------------------------

  function rateText(sr) {
    if (!(sr > 0)) return '\u2014 kHz';
    var k = sr / 1000;
    return (Number.isInteger(k) ? String(k) : k.toFixed(1)) + ' kHz';
  }

  /** The measurement rate: the live state's, else the engine's (its context or external input). */
  function rateOf(L) {
    if (L.sr > 0) return L.sr;
    var audio = KM.audio;
    return audio && L === KM.live && typeof audio.measurementRate === 'function' ? audio.measurementRate() : 0;
  }

  function header(L) {
    var src = L.source || {};
    var name = typeof src.name === 'string' && src.name !== '' ? src.name : typeof src.kind === 'string' && src.kind !== '' ? src.kind : 'No source';
    var labels = Array.isArray(L.labels) ? L.labels : null;
    var channels = labels && labels.length > 0 ? labels.length + ' ch' : '\u2014 ch';
    var engine = typeof L.engine === 'string' && L.engine !== '' && L.engine !== 'none' ? L.engine : 'idle';
    return [name, rateText(rateOf(L)), channels, engine].join(SEP);
  }

  function analysedSeconds(L) {
    var m = L.measurement;
    if (m && finite(m.seconds)) return m.seconds;
    return L.res && finite(L.res.seconds) ? L.res.seconds : null;
  }

  function provenance(seconds) {
    var id = scope.__kirvoNative;
    var text = 'Meter Web';
    if (id && typeof id === 'object' && id.appVersion !== undefined && id.appVersion !== null && id.appVersion !== '') {
      text = 'Meter ' + String(id.appVersion);
      var build = id.appBuild;
      if (build !== undefined && build !== null && build !== '' && build !== 'unknown') text += ' (' + String(build) + ')';
    }
    return seconds === null ? text : text + SEP + 'analysed ' + D.num(seconds);
  }

  /** The text after "Why:" on the first title line that begins with it, else null. */
  function whyOf(title) {
    var lines = typeof title === 'string' ? title.split('\n') : [];
    for (var i = 0; i < lines.length; i++) {
      if (/^why:/i.test(lines[i])) return lines[i].slice(4).replace(/^\s+/, '');
    }
    return null;
  }

  function selectedQcId(L) {
    var ui = KM.ui;
    if (ui && ui.selectedQcId !== undefined) return ui.selectedQcId;
    return L.target && typeof L.target.qcId === 'string' ? L.target.qcId : null;
  }

  function qcRow(L) {
    var id = selectedQcId(L);
    if (id === null || id === undefined || id === '') return { label: LABELS[3], state: 'idle', value: 'No QC preset selected' };
    var audio = KM.audio;
    var P = scope.KirvoQcPresentation;
    var unavailable = { label: LABELS[3], state: 'pending', value: 'QC assessment is unavailable' };
    if (!audio || typeof audio.evaluateQc !== 'function' || !P || typeof P.format !== 'function') return unavailable;
    try {
      var view = P.format(audio.evaluateQc(id), { gateReason: '', fallbackReason: '' });
      var state = view.state === 'pass' || view.state === 'fail' ? view.state : 'pending';
      var why = whyOf(view.title);
      return { label: LABELS[3], state: state, value: why !== null ? why : String(view.label) };
    } catch (err) {
      return unavailable;
    }
  }

  function rows(L, seconds) {
    var res = L.res || {};
    var out = [];
    out.push(present(res.i)
      ? { label: LABELS[0], state: 'ready', value: D.num(res.i) + ' LUFS' }
      : { label: LABELS[0], state: 'pending', value: 'Gating \u2014 needs 400 ms above \u221270 LUFS' });
    out.push(present(res.tp)
      ? { label: LABELS[1], state: 'ready', value: D.num(res.tp) + ' dBTP' }
      : { label: LABELS[1], state: 'pending', value: 'No sample yet' });
    if (!present(res.lra)) {
      out.push({ label: LABELS[2], state: 'pending', value: 'Needs 3 s of short-term loudness' });
    } else {
      var left = D.lraSettlingSeconds(res.lra, seconds === null ? NaN : seconds, res.lraSettled === true);
      out.push(left !== null
        ? { label: LABELS[2], state: 'settling', value: D.num(res.lra) + ' LU' + SEP + 'settling ' + left + ' s', progress: D.clamp((LRA_SETTLE_S - left) / LRA_SETTLE_S, 0, 1) }
        : { label: LABELS[2], state: 'ready', value: D.num(res.lra) + ' LU' });
    }
    out.push(qcRow(L));
    return out;
  }

  /** The card's model from the live state. */
  function model() {
    var L = KM.live || {};
    if (Views.isIdle()) {
      return {
        header: header(L),
        rows: LABELS.map(function (label) { return { label: label, state: 'idle', value: WAITING }; }),
        footer: provenance(null)
      };
    }
    var seconds = analysedSeconds(L);
    return { header: header(L), rows: rows(L, seconds), footer: provenance(seconds) };
  }

  // ---- drawing -------------------------------------------------------------------------------------

  function token(T, names) {
    for (var i = 0; i < names.length; i++) {
      var v = T[names[i]];
      if (typeof v === 'string' && v !== '') return v;
    }
    return null;
  }

  function palette(T) {
    var ink = token(T, ['ink']);
    return {
      ink: ink,
      muted: token(T, ['muted', 'ink']),
      rule: token(T, ['line', 'faint', 'muted', 'ink']),
      ready: token(T, ['accent', 'pass', 'ink']),
      pass: token(T, ['pass', 'accent', 'ink']),
      settling: token(T, ['warn', 'ink']),
      pending: token(T, ['warn', 'ink']),
      fail: token(T, ['fail', 'ink']),
      idle: token(T, ['muted', 'ink'])
    };
  }

  function put(c, text, x, y, font, colour, align) {
    if (!text) return;
    c.font = font;
    c.fillStyle = colour;
    c.textAlign = align || 'left';
    c.fillText(text, x, y);
  }

  function dot(c, x, y, colour) {
    c.fillStyle = colour;
    c.beginPath();
    c.arc(x, y, DOT_RADIUS_PX, 0, 2 * Math.PI);
    c.fill();
  }

  function bar(c, x, y, w, progress, K, colour) {
    c.fillStyle = K.rule;
    c.fillRect(x, y, w, 2);
    c.fillStyle = colour;
    c.fillRect(x, y, w * progress, 2);
  }

  function drawFull(c, K, row, y, left, right, lineH) {
    var colour = K[row.state] || K.ink;
    var mid = y + lineH / 2;
    dot(c, left + DOT_RADIUS_PX, mid, colour);
    c.textBaseline = 'middle';
    put(c, row.label, left + VALUE_INDENT_PX, mid, D.font(11, 600), K.ink);
    put(c, STATE_WORDS[row.state] || '', right, mid, D.mono(10, 600), colour, 'right');
    var valueY = y + lineH + VALUE_DROP_PX;
    c.font = D.mono(10);
    put(c, shorten(c, row.value, right - left - VALUE_INDENT_PX), left + VALUE_INDENT_PX, valueY + lineH / 2, c.font, row.state === 'idle' ? K.muted : K.ink);
    if (row.progress !== undefined) bar(c, left + VALUE_INDENT_PX, valueY + lineH + VALUE_DROP_PX, right - left - VALUE_INDENT_PX, row.progress, K, colour);
  }

  function drawCompact(c, K, row, i, y, left, right, lineH) {
    var colour = K[row.state] || K.ink;
    var mid = y + lineH / 2;
    dot(c, left + DOT_RADIUS_PX, mid, colour);
    c.textBaseline = 'middle';
    var word = STATE_WORDS[row.state] || '';
    c.font = D.mono(10, 600);
    var wordW = c.measureText(word).width;
    put(c, word, right, mid, c.font, colour, 'right');
    var label = SHORT_LABELS[i] + ' ';
    c.font = D.font(11, 600);
    var labelW = c.measureText(label).width;
    put(c, label, left + VALUE_INDENT_PX, mid, c.font, K.ink);
    c.font = D.mono(10);
    var room = right - wordW - COMPACT_GAP_PX - (left + VALUE_INDENT_PX + labelW);
    put(c, shorten(c, row.value, room), left + VALUE_INDENT_PX + labelW, mid, c.font, row.state === 'idle' ? K.muted : K.ink);
    if (row.progress !== undefined) bar(c, left + VALUE_INDENT_PX, y + lineH + 2, right - left - VALUE_INDENT_PX, row.progress, K, colour);
  }

  function draw(canvas, card) {
    var T = KM.theme && KM.theme.T;
    if (!card || card.enabled === false) {
      Views.paintWaiting(canvas, 'Measurement health disabled');
      return { ok: true, rows: 0, hidden: 0, compact: false };
    }
    var s = T && typeof T === 'object' ? D.setup(canvas) : null;
    if (!s) return { ok: false, rows: 0, hidden: 0, compact: false };
    var K = palette(T);
    if (!K.ink) return { ok: false, rows: 0, hidden: 0, compact: false };
    var c = s.c;
    var m = model();
    c.clearRect(0, 0, s.W, s.H);
    if (typeof T.glass === 'string' && T.glass) {
      c.fillStyle = T.glass;
      c.fillRect(0, 0, s.W, s.H);
    }
    c.font = D.font(11);
    var lineH = D.textHeight(c, 11);
    var left = PAD_PX;
    var right = s.W - PAD_PX;
    c.font = D.mono(10);
    c.textBaseline = 'middle';
    put(c, shorten(c, m.header, right - left), left, PAD_PX + lineH / 2, c.font, K.muted);
    var ruleY = PAD_PX + lineH + RULE_GAP_PX;
    c.fillStyle = K.rule;
    c.fillRect(left, ruleY, right - left, 1);
    var y = ruleY + 1 + RULE_GAP_PX;
    var limit = s.H - PAD_PX - lineH - ROW_GAP_PX;
    var fullNeed = function (r) { return 2 * lineH + ROW_GAP_PX + (r.progress !== undefined ? PROGRESS_PX + VALUE_DROP_PX : 0); };
    var compactNeed = function (r) { return lineH + ROW_GAP_PX + (r.progress !== undefined ? PROGRESS_PX : 0); };
    var total = m.rows.reduce(function (sum, r) { return sum + fullNeed(r); }, 0);
    var compact = y + total > limit;
    var shown = 0;
    for (var i = 0; i < m.rows.length; i++) {
      var need = compact ? compactNeed(m.rows[i]) : fullNeed(m.rows[i]);
      if (y + need > limit) break;
      if (compact) drawCompact(c, K, m.rows[i], i, y, left, right, lineH);
      else drawFull(c, K, m.rows[i], y, left, right, lineH);
      y += need;
      shown += 1;
    }
    var hidden = m.rows.length - shown;
    c.font = D.mono(10);
    c.textBaseline = 'alphabetic';
    var footer = (hidden > 0 ? '+' + hidden + ' more' + SEP : '') + m.footer;
    put(c, shorten(c, footer, right - left), left, s.H - PAD_PX, c.font, K.muted);
    return { ok: true, rows: shown, hidden: hidden, compact: compact };
  }

  Views.register('health', {
    label: 'MEASUREMENT HEALTH',
    defaults: {},
    settingsControls: [],
    sourceProviders: function () { return [{ id: 'own', label: 'Own input' }]; },
    draw: draw
  });

  KM.measurementHealth = Object.freeze({ model: model, shorten: shorten });
})(typeof window !== 'undefined' ? window : globalThis);
