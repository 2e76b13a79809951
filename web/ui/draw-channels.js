/*
 * KM.draw.channels and KM.draw.channelsLayout: the channel rows of the Loudness workspace.
 *
 * Reading modes: "peak" (true peak in dB, hot −6, over −1, with the peak-hold marker and the true-peak
 * maximum since reset as the value), "rms" (RMS in dB) and "lufs" (per-channel momentary loudness),
 * both hot −12, over −6. The layout is measured with a 2D context (the canvas's, or an off-screen
 * one for the minimum size the style sheet needs) inside the current typography scope.
 * Load order: ui/draw.js first.
 */
(function kmDrawChannelsModule(scope) {
  'use strict';

  var KM = scope.KM;
  var D = KM && KM.draw;
  if (!D) throw new Error('KM.draw.channels: ui/draw.js must load first');

  var TICKS = [-60, -40, -30, -20, -12, -6, -3, 0];
  var TICK_LABEL_Y = 14;
  var LABEL_GAP = 10;
  var SEGMENT_PX = 6;
  var SEGMENT_GAP_PX = 2;
  var MIN_SEGMENTS = 8;
  var MIN_BAR_PX = 20;
  var HOLD_FLOOR_DB = -60;
  var ZONES = { peak: [-6, -1], rms: [-12, -6], lufs: [-12, -6] };
  var UNITS = { peak: 'MAX', rms: 'dBFS' };
  var SAMPLE_VALUES = ['\u2212100.0', '\u221212.4', '\u2212\u221e', '+12.4'];
  var SAMPLE_RELATIVE = ['\u221218.0 LU', '+18.0 LU'];

  /** The level in dB at a scale position 0..1 (the inverse of meterPos). */
  function dbAt(pos) {
    if (pos >= 0.5) return -20 + (pos - 0.5) * 40;
    if (pos >= 0.25) return -40 + (pos - 0.25) * 80;
    return -60 + pos * 80;
  }

  function toDb(linear) {
    return linear > 1e-9 ? 20 * Math.log10(linear) : -Infinity;
  }

  function modeOf(mode) {
    return ZONES[mode] ? mode : 'peak';
  }

  /** Each channel's value in dB (or LUFS) for a reading mode. */
  function valueOf(L, mode, c) {
    var ch = (L.chan || L.channels || [])[c] || {};
    if (mode === 'rms') return toDb(ch.rms);
    if (mode === 'lufs') return L.chanLoud ? L.chanLoud[c] : -Infinity;
    return toDb(ch.tp);
  }

  /** The text at the right of a row. */
  function valueText(L, mode, c) {
    if (mode === 'lufs') return D.loud(valueOf(L, mode, c), L);
    if (mode === 'peak') {
      var st = L.chanStats && L.chanStats[c];
      var max = st && D.fin(st.tp) ? st.tp : valueOf(L, mode, c);
      return D.fin(max) ? D.num(max) : '\u2212\u221e';
    }
    return D.num(valueOf(L, mode, c));
  }

  var textWidth = D.textWidth;
  var textHeight = D.textHeight;

  /**
   * Geometry of the rows for a W × H box (W and H may be 0 to get only the minimum size).
   * @returns {{left, right, top, bottom, row, gap, y0, x0, x1, minWidth, minHeight, hot, over, unit, ticks}}
   */
  function channelsLayout(W, H, L, mode, context) {
    var m = modeOf(mode);
    var s = D.typeScale();
    var c = context || null;
    var n = Math.max(1, (L.labels || []).length);
    var labels = L.labels || [];
    if (c) c.font = D.font(11, 600);
    var widestLabel = 0;
    for (var i = 0; i < labels.length; i++) widestLabel = Math.max(widestLabel, textWidth(c, labels[i]));
    if (c) c.font = D.mono(10);
    var half60 = textWidth(c, '\u221260') / 2;
    var half0 = textWidth(c, '0') / 2;
    var unit = m === 'lufs' ? (L.view && L.view.units === 'rel' ? 'LU' : 'LUFS') : UNITS[m];
    var unitWidth = textWidth(c, unit);
    if (c) c.font = D.mono(11);
    var samples = SAMPLE_VALUES.concat(m === 'lufs' && L.view && L.view.units === 'rel' ? SAMPLE_RELATIVE : []);
    for (var k = 0; k < n && k < labels.length; k++) samples.push(valueText(L, m, k));
    var widestValue = 0;
    samples.forEach(function (t) { widestValue = Math.max(widestValue, textWidth(c, t)); });
    var left = Math.ceil(Math.max(widestLabel + 14, half60 + 4, 48 * s));
    var right = Math.ceil(Math.max(widestValue + 12, unitWidth + half0 + 8, half0 + 4, 62 * s));
    var top = Math.max(20, Math.ceil(20 * s));
    var bottom = Math.max(6, Math.ceil(6 * s));
    if (c) c.font = D.font(11, 600);
    var minRow = Math.max(Math.ceil(textHeight(c, 11)), Math.ceil(12 * s));
    var minGap = Math.max(3, Math.ceil(3 * s));
    var minHeight = top + bottom + n * minRow + (n - 1) * minGap;
    var gap = n > 12 ? Math.ceil(3 * s) : n > 6 ? Math.ceil(5 * s) : Math.ceil(14 * s);
    gap = Math.max(gap, minGap);
    var maxRow = n <= 6 ? Math.ceil(18 * s) : Math.ceil(14 * s);
    var room = Math.max(0, H - top - bottom);
    var row = Math.min(maxRow, Math.floor((room - (n - 1) * gap) / n));
    if (row < minRow) {
      row = minRow;
      gap = n > 1 ? Math.max(minGap, Math.floor((room - n * row) / (n - 1))) : gap;
    }
    var used = n * row + (n - 1) * gap;
    var y0 = n <= 6 ? top + Math.max(0, Math.floor((room - used) / 2)) : top;
    return {
      left: left, right: right, top: top, bottom: bottom, row: row, gap: gap, y0: y0,
      x0: left, x1: Math.max(left + MIN_BAR_PX, W - right),
      minWidth: left + MIN_BAR_PX + right, minHeight: minHeight,
      hot: ZONES[m][0], over: ZONES[m][1], unit: unit, ticks: TICKS
    };
  }

  /** Tick labels placed in priority order (the ends first), skipping any that would touch. */
  function tickLabels(c, lay, T) {
    var order = [TICKS[0], TICKS[TICKS.length - 1]].concat(TICKS.slice(1, -1));
    var placed = [];
    c.font = D.mono(10);
    c.fillStyle = T.muted;
    c.textAlign = 'center';
    c.textBaseline = 'middle';
    order.forEach(function (db) {
      var x = lay.x0 + D.meterPos(db) * (lay.x1 - lay.x0);
      var text = db === 0 ? '0' : '\u2212' + Math.abs(db);
      var half = c.measureText(text).width / 2;
      var clash = placed.some(function (p) { return x - half < p[1] + 1 && x + half > p[0] - 1; });
      if (clash) return;
      placed.push([x - half, x + half]);
      c.fillText(text, x, TICK_LABEL_Y);
    });
  }

  function drawBar(c, T, lay, y, h, value, radar) {
    var w = lay.x1 - lay.x0;
    var pos = D.meterPos(value);
    if (radar) {
      var ty = Math.round(y + h / 2 - 2);
      c.fillStyle = T.recess;
      c.fillRect(lay.x0, ty, w, 4);
      if (D.fin(value) && pos > 0) {
        c.fillStyle = D.zone(T, value, lay.hot, lay.over);
        c.fillRect(lay.x0, ty, pos * w, 4);
      }
      return;
    }
    var count = Math.max(MIN_SEGMENTS, Math.floor((w + SEGMENT_GAP_PX) / (SEGMENT_PX + SEGMENT_GAP_PX)));
    var segW = (w - (count - 1) * SEGMENT_GAP_PX) / count;
    for (var k = 0; k < count; k++) {
      var start = k / count;
      var lit = D.fin(value) && start < pos;
      c.fillStyle = lit ? D.zone(T, dbAt(start), lay.hot, lay.over) : T['seg-off'];
      c.fillRect(lay.x0 + k * (segW + SEGMENT_GAP_PX), y, segW, h);
    }
  }

  /**
   * Paints the channel rows of `L` into `canvas` in reading `mode`.
   * @returns {object|null} the layout used, or null without a canvas
   */
  function channels(canvas, L, T, mode) {
    var g = D.setup(canvas);
    if (!g) return null;
    var c = g.c;
    var m = modeOf(mode);
    c.clearRect(0, 0, g.W, g.H);
    var lay = channelsLayout(g.W, g.H, L, m, c);
    var n = (L.labels || []).length;
    var bottomY = lay.y0 + n * lay.row + (n - 1) * lay.gap;
    c.strokeStyle = T.line;
    c.lineWidth = 1;
    c.beginPath();
    TICKS.forEach(function (db) {
      var x = Math.round(lay.x0 + D.meterPos(db) * (lay.x1 - lay.x0)) + 0.5;
      c.moveTo(x, lay.y0 - 2);
      c.lineTo(x, bottomY + 2);
    });
    c.stroke();
    tickLabels(c, lay, T);
    c.font = D.mono(10);
    c.textAlign = 'right';
    c.fillStyle = T.muted;
    c.fillText(lay.unit, g.W - 4, TICK_LABEL_Y);
    var radar = T.skin === 'radar';
    var ceiling = L.target && typeof L.target.ceiling === 'number' ? L.target.ceiling : Infinity;
    for (var ci = 0; ci < n; ci++) {
      var y = lay.y0 + ci * (lay.row + lay.gap);
      var value = valueOf(L, m, ci);
      drawBar(c, T, lay, y, lay.row, value, radar);
      var ch = (L.chan || L.channels || [])[ci] || {};
      if (m === 'peak' && ch.hold > HOLD_FLOOR_DB) {
        c.fillStyle = T.ink;
        c.fillRect(Math.round(lay.x0 + D.meterPos(ch.hold) * (lay.x1 - lay.x0)) - 1, y, 2, lay.row);
      }
      var label = String(L.labels[ci]);
      c.font = D.font(11, 600);
      c.textBaseline = 'middle';
      c.textAlign = 'right';
      c.fillStyle = label.indexOf('LFE') === 0 ? T.muted : T.ink;
      c.fillText(label, lay.x0 - LABEL_GAP, y + lay.row / 2);
      var st = L.chanStats && L.chanStats[ci];
      var over = m === 'peak' && st && D.fin(st.tp) && st.tp > ceiling;
      c.font = D.mono(11);
      c.fillStyle = over ? T.fail : T.ink;
      c.fillText(valueText(L, m, ci), g.W - 4, y + lay.row / 2);
    }
    return lay;
  }

  D.channels = channels;
  D.channelsLayout = channelsLayout;
})(typeof window !== 'undefined' ? window : globalThis);
