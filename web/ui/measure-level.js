/*
 * KM.measureLevel: the sound-level half of the Measure workspace, DOM-free. The readout keys named
 * from the weightings, the row of a `spl` reading for a channel choice (the sum when the choice is
 * beyond the reading), the values with "−−.−" for none, the 600-entry history of the last minute
 * with its chart, and the calibration arithmetic with its refusals.
 * Load order: ui/draw.js, ui/draw-helpers.js, ui/measure-view.js, then this script.
 */
(function kmMeasureLevelModule(scope) {
  'use strict';

  var KM = (scope.KM = scope.KM || {});
  var D = KM.draw;
  var V = KM.measureView;
  if (!D || !V) throw new Error('KM.measureLevel: ui/draw.js and ui/measure-view.js must load first');

  var HISTORY_LENGTH = 600;
  var HISTORY_MIN_SPAN_DB = 20;
  var CAL_MIN_SECONDS = 2;
  var TOKENS = V.TOKENS;
  var MINUS = D.MINUS;
  var signed = V.signed;
  var plain = V.plain;
  var measured = V.measured;
  var finite = V.finite;

  var TEXT = Object.freeze({
    historyWaiting: 'The last minute of level appears here',
    calNoReading: 'Start the input with the calibrator first.',
    calStopped: 'The signal stopped.',
    calRetry: 'The measurement was reset or silent; try again.',
    calMeasuring: 'Measuring for 3 s\u2026',
    calCleared: 'Calibration cleared.',
    uncalibrated: 'Uncalibrated',
    noValue: '\u2212\u2212.\u2212'
  });

  // ---- sound level -----------------------------------------------------------------------------

  /** The readout keys for weighting W ("A", "C", "Z") and time weighting "fast" or "slow". */
  function splKeys(W, time) {
    var t = time === 'slow' ? 'S' : 'F';
    return [
      { key: 'L' + W + t, field: time === 'slow' ? 'slow' : 'fast' },
      { key: 'L' + W + 'eq', field: 'leq' },
      { key: 'L' + W + t + 'max', field: time === 'slow' ? 'maxS' : 'maxF' },
      { key: 'L' + W + t + 'min', field: time === 'slow' ? 'minS' : 'minF' },
      { key: 'L' + W + 'E', field: 'sel' },
      { key: 'L' + W + '10', field: 'l10' },
      { key: 'L' + W + '50', field: 'l50' },
      { key: 'L' + W + '90', field: 'l90' }
    ];
  }

  function splUnit(W, time, calDb) {
    var t = time === 'slow' ? 'Slow' : 'Fast';
    return (finite(calDb) && calDb !== 0 ? 'dB (' : 'dB re FS (') + W + ') ' + t;
  }

  function calNote(calDb) {
    return finite(calDb) && calDb !== 0 ? 'Calibrated ' + signed(calDb, 2) + ' dB' : TEXT.uncalibrated;
  }

  /** The row of a reading for a channel choice: "sum", or a channel index (the sum when beyond). */
  function splRow(reading, choice) {
    if (!reading || !reading.sum) return null;
    var i = Number(choice);
    if (choice !== 'sum' && Number.isInteger(i) && i >= 0 && Array.isArray(reading.channels) && i < reading.channels.length) {
      return reading.channels[i];
    }
    return reading.sum;
  }

  function splValue(v) {
    return finite(v) ? plain(v, 1) : TEXT.noValue;
  }

  /**
   * The readouts of one row: [{key, text}] for the keys and "LCpeak"; dashes without a row.
   */
  function splReadouts(row, W, time) {
    var r = row && row[W] ? row[W] : null;
    var out = splKeys(W, time).map(function (k) { return { key: k.key, text: splValue(r ? r[k.field] : null) }; });
    out.push({ key: 'LCpeak', text: splValue(row ? row.cPeak : null) });
    return out;
  }

  /** The history's main level of a row: the time-weighted level. */
  function mainLevel(row, W, time) {
    var r = row && row[W] ? row[W] : null;
    return r ? r[time === 'slow' ? 'slow' : 'fast'] : null;
  }

  /** A fixed ring of the last 600 levels (one per new 10 Hz reading). */
  function History() {
    this.values = new Float64Array(HISTORY_LENGTH);
    this.count = 0;
    this.next = 0;
  }
  History.prototype.push = function push(v) {
    this.values[this.next] = finite(v) ? v : NaN;
    this.next = (this.next + 1) % HISTORY_LENGTH;
    if (this.count < HISTORY_LENGTH) this.count += 1;
  };
  History.prototype.clear = function clear() {
    this.count = 0;
    this.next = 0;
  };
  /** Oldest first. */
  History.prototype.list = function list() {
    var out = new Array(this.count);
    var start = (this.next - this.count + HISTORY_LENGTH) % HISTORY_LENGTH;
    for (var i = 0; i < this.count; i++) out[i] = this.values[(start + i) % HISTORY_LENGTH];
    return out;
  };

  /** The chart range: 10 dB steps around the values, at least 20 dB, grid every 10 or 20 dB. */
  function historyRange(values) {
    var lo = Infinity;
    var hi = -Infinity;
    values.forEach(function (v) {
      if (!finite(v)) return;
      if (v < lo) lo = v;
      if (v > hi) hi = v;
    });
    if (!(hi >= lo)) return null;
    var bottom = Math.floor(lo / 10) * 10;
    var top = Math.ceil(hi / 10) * 10;
    if (top - bottom < HISTORY_MIN_SPAN_DB) {
      var grow = HISTORY_MIN_SPAN_DB - (top - bottom);
      top += Math.ceil(grow / 20) * 10;
      bottom = top - Math.max(HISTORY_MIN_SPAN_DB, top - bottom);
    }
    return { lo: bottom, hi: top, step: top - bottom > 40 ? 20 : 10 };
  }

  function paintHistory(c, W, H, T, values) {
    if (!D.tokensOk(T, TOKENS)) return null;
    c.save();
    c.fillStyle = T.glass;
    c.fillRect(0, 0, W, H);
    var range = historyRange(values);
    if (!range) {
      D.waiting(c, W, H, T, TEXT.historyWaiting);
      c.restore();
      return null;
    }
    var mc = measured(c, 10);
    var x0 = Math.max(30, D.textWidth(mc, MINUS + '100') + 8);
    var x1 = Math.max(x0 + 1, W - 8);
    var y0 = 6;
    var y1 = Math.max(y0 + 1, H - 6);
    var yOf = function (v) { return y0 + (range.hi - D.clamp(v, range.lo, range.hi)) / (range.hi - range.lo) * (y1 - y0); };
    c.strokeStyle = T.line;
    c.lineWidth = 1;
    c.fillStyle = T.muted;
    c.textAlign = 'right';
    c.textBaseline = 'middle';
    for (var v = range.lo; v <= range.hi; v += range.step) {
      D.hline(c, x0, x1, yOf(v));
      c.fillText(plain(v, 0), x0 - 4, yOf(v));
    }
    // The chart spans the last minute: the newest value sits at the right edge.
    var xOf = function (i) { return x1 - (values.length - 1 - i) / (HISTORY_LENGTH - 1) * (x1 - x0); };
    D.polyline(c, values, 0, values.length, xOf, yOf, T.accent, 1.5, null, null);
    c.restore();
    return range;
  }

  // ---- calibration -----------------------------------------------------------------------------

  /**
   * The Z-weighted energy of a row with the current calibration undone: mean square × seconds.
   * @returns {{energy: number, seconds: number}|null}
   */
  function calEnergy(reading, choice) {
    var row = splRow(reading, choice);
    if (!row || !row.Z) return null;
    var cal = finite(reading.calDb) ? reading.calDb : 0;
    var seconds = finite(row.Z.seconds) ? row.Z.seconds : reading.seconds;
    if (!finite(seconds)) return null;
    var leq = row.Z.leq;
    var energy = finite(leq) ? Math.pow(10, (leq - cal) / 10) * seconds : 0;
    return { energy: energy, seconds: seconds };
  }

  /**
   * The calibration from the energies before and after the wait: {ok: true, raw, offset, text} or
   * {ok: false, text} with the refusal.
   */
  function calibrate(first, second, referenceDb) {
    if (!first) return { ok: false, text: TEXT.calNoReading };
    if (!second) return { ok: false, text: TEXT.calStopped };
    var dt = second.seconds - first.seconds;
    var added = second.energy - first.energy;
    if (!(dt > CAL_MIN_SECONDS) || !(added > 0)) return { ok: false, text: TEXT.calRetry };
    var raw = 10 * Math.log10(added / dt);
    var offset = referenceDb - raw;
    return {
      ok: true, raw: raw, offset: offset,
      text: 'Measured ' + plain(raw, 1) + ' dB re full scale (Z) for ' + plain(referenceDb, 1) + ' dB SPL \u2192 offset ' + signed(offset, 2) + ' dB.'
    };
  }

  KM.measureLevel = Object.freeze({
    HISTORY_LENGTH: HISTORY_LENGTH,
    TEXT: TEXT,
    splKeys: splKeys,
    splUnit: splUnit,
    calNote: calNote,
    splRow: splRow,
    splReadouts: splReadouts,
    mainLevel: mainLevel,
    History: History,
    historyRange: historyRange,
    paintHistory: paintHistory,
    calEnergy: calEnergy,
    calibrate: calibrate
  });
})(typeof window !== 'undefined' ? window : globalThis);
