/*
 * KM.readouts: the numeric readouts of the Loudness workspace and the status bar, written from the
 * live state (KM.live) at most every 66 ms by the controller's loop. A text or a state attribute
 * is written only when it changed, so an idle page touches nothing.
 *
 * Verdicts: integrated d = I − target; |d| ≤ tol "pass", ≤ tol + 2 "warn", else "fail" (tol = the
 * target's tolerance, 1 LU when absent). True peak over = TP − limit; ≤ 0 "pass", ≤ 0.5 "warn",
 * else "fail".
 *
 * Load order: ui/draw.js and the engine hub scripts first; ui/app.js uses it.
 */
(function kmReadoutsModule(scope) {
  'use strict';

  var KM = (scope.KM = scope.KM || {});
  var D = KM.draw;
  if (!D) throw new Error('KM.readouts: ui/draw.js must load first');
  var MINUS = D.MINUS;
  var NONE = D.NONE;
  var IDLE_MARK = MINUS + MINUS + '.' + MINUS;
  var FLOAT_SILENT_DB = -99;
  var TP_WARN_DB = 0.5;
  var ON_TARGET_LU = 0.05;
  var GATE_MEASURED_S = 0.5;
  var GATE_TEXT = { g10: 'G10 \u00b7 BS.1770-5', g8: 'G8 \u00b7 relative gate \u22128 LU', ungated: 'Ungated \u00b7 BS.1770-1' };
  var ENGINE_NAMES = { audioworklet: 'AudioWorklet', scriptprocessor: 'ScriptProcessor' };
  var BAR = { corr: [-1, 1, true], bal: [-6, 6, true], width: [-40, 10, false] };

  var doc = scope.document || null;
  var els = Object.create(null);

  function $(id) {
    if (!doc) return null;
    if (!(id in els) || (els[id] && !els[id].isConnected)) els[id] = doc.getElementById(id);
    return els[id];
  }

  function setText(id, text) {
    var el = $(id);
    if (el && el.textContent !== text) el.textContent = text;
  }

  function setAttr(id, name, value) {
    var el = $(id);
    if (el && el.getAttribute(name) !== value) el.setAttribute(name, value);
  }

  /** Signed with one decimal, no sign at zero ("+2.1", "−0.6", "0.0"). */
  function signed(v) {
    var text = D.num(Math.abs(v));
    if (text === '0.0') return text;
    return (v < 0 ? MINUS : '+') + text;
  }

  function plain(v) {
    return String(Math.round(v * 1000) / 1000).replace('-', MINUS);
  }

  /** Text and state of a loudness value (relative units allowed unless `absolute`). */
  function loudness(v, L, absolute) {
    if (!D.fin(v)) return [IDLE_MARK, 'idle'];
    if (Math.fround(v) < FLOAT_SILENT_DB) return [NONE, 'live'];
    return [absolute ? D.num(v) : D.loud(v, L), 'live'];
  }

  function number(v) {
    return D.fin(v) ? [D.num(v), 'live'] : [IDLE_MARK, 'idle'];
  }

  function show(id, pair, state) {
    setText(id, pair[0]);
    setAttr(id, 'data-state', state || pair[1]);
  }

  function targetOf(L) {
    var t = L.target || {};
    return {
      label: String(t.label || ''),
      lufs: typeof t.lufs === 'number' ? t.lufs : -23,
      ceiling: typeof t.ceiling === 'number' ? t.ceiling : -1,
      tol: D.tolerance(L)
    };
  }

  function windowText(t) {
    return t.label + ' ' + D.num(t.lufs, 0) + ' LUFS \u00b1' + plain(t.tol);
  }

  function integrated(L, res, verdicts) {
    var t = targetOf(L);
    if (!D.fin(res.i) || !verdicts) {
      show('chip-i', [NONE, 'idle']);
      setText('v-gain', '');
      var measured = !!L.snap && res.seconds > GATE_MEASURED_S && !D.fin(res.i);
      show('v-delta', [measured ? 'Below the ' + MINUS + '70 LUFS gate' : 'Target \u00b7 ' + windowText(t), 'idle']);
      return;
    }
    var d = res.i - t.lufs;
    var state = D.verdictState(L, res.i);
    show('chip-i', [state.toUpperCase(), state]);
    if (Math.abs(d) < ON_TARGET_LU) {
      show('v-delta', ['On target \u00b7 ' + windowText(t), state]);
      setText('v-gain', '');
      return;
    }
    show('v-delta', [signed(d) + ' LU ' + (d > 0 ? 'above' : 'below') + ' ' + windowText(t), state]);
    var gain = -d;
    var room = D.fin(res.tp) ? t.ceiling - res.tp : Infinity;
    setText('v-gain', gain > room
      ? 'Gain to target ' + signed(gain) + ' dB \u00b7 true peak leaves ' + signed(room) + ' dB, so a limiter is needed'
      : 'Gain to target ' + signed(gain) + ' dB \u00b7 true peak stays within ' + D.num(t.ceiling) + ' dBTP');
  }

  function truePeak(L, res) {
    var t = targetOf(L);
    var pair = loudness(res.tp, L, true);
    if (!D.fin(res.tp)) {
      show('v-tp', pair);
      show('chip-tp', ['', 'idle']);
    } else {
      var over = res.tp - t.ceiling;
      var verdict = over <= 0 ? 'pass' : over <= TP_WARN_DB ? 'warn' : 'fail';
      show('chip-tp', [verdict.toUpperCase(), verdict]);
      show('v-tp', pair, verdict === 'warn' ? 'alert' : verdict === 'fail' ? 'fail' : 'live');
    }
    setText('v-tp-note', 'Max since reset \u00b7 ceiling ' + D.num(t.ceiling));
  }

  function range(res) {
    var left = D.lraSettlingSeconds(res.lra, res.seconds, res.lraSettled === true);
    var pair = number(res.lra);
    show('v-lra', pair, left !== null ? 'unstable' : pair[1]);
    setText('v-lra-note', left !== null ? 'Settling \u00b7 ' + left + ' s left' : '10th\u201395th percentile');
  }

  function gateLine(L, res, view) {
    var measuring = L.measuring !== false;
    var text;
    var state = 'live';
    if (measuring && res.running !== false) text = (GATE_TEXT[L.gateUsed] || GATE_TEXT.g10) + ' \u00b7 EBU +' + (view.scale || '9');
    else if (measuring) text = 'DAW stopped \u00b7 paused';
    else {
      text = 'On hold';
      state = 'hold';
    }
    setText('i-state', text);
    setAttr('i-state', 'data-state', state);
  }

  function bar(id, v, spec) {
    var el = $(id);
    var fill = el ? el.firstElementChild : null;
    if (!fill) return;
    var lo = spec[0];
    var hi = spec[1];
    var from = spec[2] ? 0.5 : 0;
    var at = typeof v === 'number' && Number.isFinite(v) ? (D.clamp(v, lo, hi) - lo) / (hi - lo) : from;
    var left = (Math.min(from, at) * 100).toFixed(2) + '%';
    var width = (Math.abs(at - from) * 100).toFixed(2) + '%';
    if (fill.style.left !== left) fill.style.left = left;
    if (fill.style.width !== width) fill.style.width = width;
  }

  function image(L) {
    var im = L.image || { silent: true };
    if (im.silent) {
      ['v-corr', 'v-bal', 'v-width'].forEach(function (id) { setText(id, NONE); });
      bar('bar-corr', null, BAR.corr);
      bar('bar-bal', null, BAR.bal);
      bar('bar-width', null, BAR.width);
      return;
    }
    setText('v-corr', (im.corr < 0 ? MINUS : '+') + Math.abs(im.corr).toFixed(2));
    setText('v-bal', Math.abs(im.balDb) < 0.1 ? 'Centre' : (im.balDb > 0 ? 'R ' : 'L ') + D.num(Math.abs(im.balDb)));
    setText('v-width', D.num(im.widthDb) + ' dB');
    bar('bar-corr', im.corr, BAR.corr);
    bar('bar-bal', im.balDb, BAR.bal);
    bar('bar-width', im.widthDb, BAR.width);
  }

  function sampleRate(L) {
    if (L.sr > 0) return L.sr;
    if (L.ctx && L.ctx.sampleRate > 0) return L.ctx.sampleRate;
    var ext = KM.audio && KM.audio.hub ? KM.audio.hub.ext : null;
    return ext && ext.active && ext.sampleRate > 0 ? ext.sampleRate : 0;
  }

  function statusBar(L, res) {
    var seconds = Math.max(0, Math.floor(res.seconds || 0));
    setText('st-session', Math.floor(seconds / 60) + ':' + String(seconds % 60).padStart(2, '0'));
    var stats = L.stats || {};
    setText('st-tpover', (stats.tpOver || 0) + ' s');
    var counted = (stats.secIn || 0) + (stats.secOut || 0);
    setText('st-window', counted > 0 ? Math.round(100 * stats.secIn / counted) + '%' : NONE);
    if (!L.engine || L.engine === 'none') {
      setText('st-engine', 'Audio idle');
      return;
    }
    var name = ENGINE_NAMES[L.engine] || (L.module && L.module !== 'none' ? String(L.module) : 'Starting');
    var sr = sampleRate(L);
    setText('st-engine', sr > 0 ? name + ' \u00b7 ' + plain(Math.round(sr / 100) / 10) + ' kHz' : name);
  }

  function qcChip(L, qcId) {
    var chip = $('chip-qc');
    if (!chip) return;
    if (qcId === null) {
      if (!chip.hidden) chip.hidden = true;
      return;
    }
    if (chip.hidden) chip.hidden = false;
    var P = scope.KirvoQcPresentation;
    var shown;
    if (!P || typeof P.format !== 'function') {
      shown = { label: 'QC UNAVAILABLE', state: 'unavailable', title: 'QC details are unavailable.', ariaLabel: 'QC UNAVAILABLE' };
    } else {
      var audio = KM.audio;
      var canEvaluate = audio && typeof audio.evaluateQc === 'function';
      var idle = !L.engine || L.engine === 'none';
      shown = P.format(canEvaluate ? audio.evaluateQc(qcId) : null, {
        gateReason: idle ? 'the audio engine is idle or stopped' : '',
        fallbackReason: canEvaluate ? '' : 'QC assessment is unavailable'
      });
    }
    setText('chip-qc', shown.label);
    setAttr('chip-qc', 'data-state', shown.state);
    setAttr('chip-qc', 'title', shown.title);
    setAttr('chip-qc', 'aria-label', shown.ariaLabel);
  }

  var MASTER_READINGS = [['rerovev-master-i', 'i'], ['rerovev-master-m', 'm'], ['rerovev-master-s', 's'], ['rerovev-master-lra', 'lra'], ['rerovev-master-tp', 'truePeakDb']];

  /** The scope text of the Zadudiv Master line (the title too, so a narrow line cuts the end). */
  function masterScope(m) {
    if (m.available !== true || m.measured !== true) return 'NO MEASUREMENT';
    var seconds = Math.max(0, Math.floor(Number(m.seconds) || 0));
    var text = Math.floor(seconds / 60) + ':' + String(seconds % 60).padStart(2, '0') + ' measured';
    if (m.paused === true) text += ' \u00b7 PAUSED';
    if (m.historyIncomplete === true) text += ' \u00b7 HISTORY PARTIAL';
    text += ' \u00b7 session I/LRA/TP, live M/S';
    if (m.historyAvailable === true) text += ' \u00b7 ' + m.retainedHops + ' retained hops';
    return text;
  }

  /** The Zadudiv Master line: shown while the engine has a Master, with its five readings. */
  function masterLine(L) {
    var box = $('rerovev-master-thumb');
    if (!box) return;
    var m = L.rerovevMaster;
    var shown = !!m && typeof m === 'object';
    if (box.hidden === shown) box.hidden = !shown;
    if (!shown) return;
    var text = masterScope(m);
    setText('rerovev-master-scope', text);
    setAttr('rerovev-master-scope', 'title', text);
    var measured = m.available === true;
    MASTER_READINGS.forEach(function (r) {
      setText(r[0], measured && typeof m[r[1]] === 'number' ? D.num(m[r[1]]) : NONE);
    });
  }

  /**
   * Writes every readout from the live state.
   * @param {object} L the live state (KM.live)
   * @param {{qcId: string|null, verdicts: boolean}} [options] the QC preset of the effective
   *   target; `verdicts` false (a target the engine refused) shows no integrated verdict
   */
  function run(L, options) {
    var res = typeof D.displayLoudness === 'function' ? D.displayLoudness(L) : L.res || {};
    var view = L.view || {};
    show('v-i', loudness(res.i, L));
    show('v-s', loudness(res.s, L), L.alert && (L.alert.sHigh || L.alert.sLow) && D.fin(res.s) ? 'alert' : undefined);
    show('v-m', loudness(res.m, L));
    show('v-leq', loudness(res.leq, L));
    show('v-plr', number(res.plr));
    setText('v-smax', 'Max ' + loudness(res.sMax, L)[0]);
    setText('v-mmax', 'Max ' + loudness(res.mMax, L)[0]);
    setText('v-psr', 'PSR ' + number(res.psr)[0] + ' LU');
    integrated(L, res, !options || options.verdicts !== false);
    truePeak(L, res);
    range(res);
    gateLine(L, res, view);
    qcChip(L, options && typeof options.qcId === 'string' ? options.qcId : null);
    image(L);
    masterLine(L);
    statusBar(L, res);
  }

  KM.readouts = Object.freeze({ run: run, IDLE_MARK: IDLE_MARK });
})(typeof window !== 'undefined' ? window : globalThis);
