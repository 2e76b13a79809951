/*
 * KirvoDownmixRenderer: paints a downmix snapshot (a `KirvoDownmixView.fold` result with `meter`,
 * the peak meter snapshot of Lo/Ro). On a canvas of at least 200 × 160 with a meter snapshot the
 * peak meter renderer draws the pair and this one writes the fold's badge and the signed Lo/Ro
 * correlation ("CORR …") in a band kept free below it; otherwise it draws two small fallback bars.
 *
 * create({draw}) → {render(canvas, snapshot, theme), dispose()}; draw as for the peak meter
 *   renderer (prep, font, mono, alpha; textHeight optional). render answers {ok: false, reason}
 *   ("disposed", "canvas-unavailable", or the waiting reason: the snapshot's or "no-input"), else
 *   {ok: true, mode "delegated"|"fallback", badge rows, corr {text, colour}, …}.
 * minimumGeometry(snapshot, {draw, c, offeredOuterPx, meterViewRenderer}) → {status, missing,
 *   alternatives [{orientation, minW, minH}]}.
 *
 * Classic script; sets `KirvoDownmixRenderer` and, where `module` exists, exports it. Uses
 * `KirvoMeterViewRenderer` when it is loaded.
 */
(function kirvoDownmixRendererModule(scope) {
  'use strict';

  var MINUS = '\u2212';
  var NONE = '\u2014';
  var MIN_W = 200;
  var MIN_H = 160;
  var FULL_BADGE_W = 230;
  var FULL_BADGE_H = 85;
  var SHORT_BADGE = 'ITU';
  var SHORT_LFE_BADGE = 'ITU + LFE';
  var SAMPLE_BADGE = 'RECOVERY LOCK \u00b7 ITU + LFE';
  var ROLES = Object.freeze(['Lo', 'Ro']);

  function finite(v) {
    return typeof v === 'number' && isFinite(v);
  }

  function meterApi(env) {
    var M = env && env.meterViewRenderer !== undefined ? env.meterViewRenderer : scope.KirvoMeterViewRenderer;
    return M && typeof M.create === 'function' ? M : null;
  }

  /** "CORR " and the correlation with two decimals, "—" without one. */
  function corrText(snapshot) {
    var v = snapshot && finite(snapshot.correlation) ? snapshot.correlation : null;
    if (v === null) return 'CORR ' + NONE;
    var t = Math.abs(v).toFixed(2);
    return 'CORR ' + (v < 0 && t !== '0.00' ? MINUS : '') + t;
  }

  function corrColour(snapshot, T) {
    var v = snapshot && finite(snapshot.correlation) ? snapshot.correlation : null;
    if (v === null) return T.muted;
    return v < 0 ? T.fail : T.ink;
  }

  /** Greedy word wrap (no line limit); a word wider than the width stays on its own line. */
  function wrapWords(c, text, width) {
    var words = String(text).split(/\s+/).filter(Boolean);
    var lines = [];
    var line = '';
    words.forEach(function (w) {
      var next = line ? line + ' ' + w : w;
      if (!line || c.measureText(next).width <= width) line = next;
      else {
        lines.push(line);
        line = w;
      }
    });
    if (line) lines.push(line);
    return lines;
  }

  function metrics(draw, c, snapshot) {
    c.font = draw.mono(10);
    var labelH = 12;
    if (typeof draw.textHeight === 'function') labelH = draw.textHeight(c, 10);
    else {
      var m = c.measureText('Mg');
      var ink = (m.actualBoundingBoxAscent || 0) + (m.actualBoundingBoxDescent || 0);
      if (ink > 0) labelH = ink;
    }
    var corr = corrText(snapshot);
    return {
      labelH: labelH,
      loW: c.measureText('Lo').width,
      corr: corr,
      corrW: c.measureText(corr).width,
      valueW: c.measureText('-00.0').width,
      descent: Math.max(2, Math.ceil(0.3 * labelH))
    };
  }

  function meterSettingsOf(snapshot) {
    return snapshot && snapshot.meter && snapshot.meter.settings ? snapshot.meter.settings : {};
  }

  function verticalMeter(settings, W, H) {
    if (settings.orientation === 'Vertical') return true;
    return settings.orientation !== 'Horizontal' && H > 1.4 * W;
  }

  /** The band below the delegated meter: badge rows, the CORR row when it needs its own. */
  function bandOf(draw, c, snapshot, W, H, m) {
    var badge = snapshot && typeof snapshot.badge === 'string' && snapshot.badge ? snapshot.badge : '';
    c.font = draw.mono(10);
    var rows = badge ? wrapWords(c, badge, Math.max(20, W - 16)) : [];
    var rowH = m.labelH + 2;
    var last = rows.length ? c.measureText(rows[rows.length - 1]).width : 0;
    var ownCorr = rows.length === 0 || 8 + last > W - 6 - m.corrW - 2;
    var vertical = verticalMeter(meterSettingsOf(snapshot), W, H);
    var band = Math.max(vertical ? 46 : 26, rows.length * rowH + (ownCorr ? rowH : 0) + m.descent + 4);
    return { rows: rows, rowH: rowH, ownCorr: ownCorr, band: Math.ceil(band) };
  }

  function put(c, text, x, y, font, colour, align) {
    c.font = font;
    c.fillStyle = colour;
    c.textAlign = align || 'left';
    c.textBaseline = 'alphabetic';
    c.fillText(text, x, y);
  }

  function signedValue(v) {
    if (!finite(v)) return MINUS + '\u221e';
    var t = Math.abs(v).toFixed(1);
    return (v < 0 && t !== '0.0' ? MINUS : v > 0 && t !== '0.0' ? '+' : '') + t;
  }

  function pick(list, i) {
    return Array.isArray(list) && finite(list[i]) ? list[i] : -Infinity;
  }

  /** Peak and RMS of Lo and Ro as the fallback bars show them (dBFS). */
  function levelsOf(snapshot) {
    var meter = snapshot.meter;
    var out = [];
    for (var i = 0; i < 2; i++) {
      if (!meter || !meter.main) {
        out.push({ peak: pick(snapshot.peak, i), rms: pick(snapshot.rms, i) });
        continue;
      }
      var s = meter.settings || {};
      var peak = s.ppmType === 'DIN Type I' ? pick(meter.main.ppm1, i) : s.ppmType === 'BBC Type IIa' ? pick(meter.main.ppm2, i) : pick(meter.digitalPeak, i);
      var rms = s.kSystem && s.kSystem !== 'Off' ? pick(meter.main.kRms, i)
        : s.rmsWeighting && s.rmsWeighting !== 'None' && meter.weighted ? pick(meter.weighted.rms, i) : pick(meter.main.rms, i);
      out.push({ peak: peak, rms: rms });
    }
    return out;
  }

  function fraction(db, floor) {
    if (!finite(db)) return 0;
    return Math.max(0, Math.min(1, (db - floor) / -floor));
  }

  function fallbackBadge(snapshot, W, H) {
    if (H >= FULL_BADGE_H && W >= FULL_BADGE_W && snapshot.badge) return snapshot.badge;
    return snapshot.settings && snapshot.settings.includeLFE ? SHORT_LFE_BADGE : SHORT_BADGE;
  }

  /** The fallback picture: two bars (rows or columns), the badge and the CORR text. */
  function paintFallback(draw, c, W, H, T, snapshot, m) {
    var s = meterSettingsOf(snapshot);
    var floor = finite(s.scaleFloor) && s.scaleFloor < 0 ? s.scaleFloor : -60;
    var reference = finite(s.reference) ? s.reference : 0;
    var vertical = s.orientation === 'Vertical' || (s.orientation !== 'Horizontal' && s.orientation !== undefined && W >= 1.4 * H);
    var levels = levelsOf(snapshot);
    var rowH = m.labelH + 2;
    var badge = fallbackBadge(snapshot, W, H);
    c.font = draw.mono(10);
    var lines = wrapWords(c, badge, Math.max(20, W - 10));
    var top = H >= FULL_BADGE_H;
    var baseTop = Math.max(m.labelH + 2, 13);
    var bottomY = H - m.descent;
    var badgeY = [];
    lines.forEach(function (l, i) { badgeY.push(top ? baseTop + i * rowH : bottomY - (lines.length - 1 - i) * rowH); });
    var lastW = lines.length ? c.measureText(lines[lines.length - 1]).width : 0;
    var contentTop = top ? baseTop + (lines.length - 1) * rowH + m.descent + 4 : 4;
    var bottomRows = top ? 1 : lines.length;
    var meterRows = 2 * (m.labelH + 1) - 2;
    var corrY = bottomY;
    // The CORR text joins the badge's last row when the meters would not fit above a row of its own.
    var roomOnRow = 5 + lastW + 8 + m.corrW <= W - 5;
    if (!top && roomOnRow) bottomRows = lines.length;
    else if (!top) bottomRows = lines.length + 1;
    if (top && contentTop + meterRows > bottomY - rowH && roomOnRow) corrY = badgeY[badgeY.length - 1];
    var contentBottom = H - bottomRows * rowH - 2;
    lines.forEach(function (l, i) { put(c, l, 5, badgeY[i], draw.mono(10), T.muted); });
    if (!top && !roomOnRow) corrY = bottomY - lines.length * rowH;
    put(c, m.corr, W - 5, corrY, draw.mono(10), corrColour(snapshot, T), 'right');
    var value = function (l) {
      if (s.valueReadout === 'RMS') return signedValue(l.rms - reference);
      if (s.valueReadout === 'Peak') return signedValue(l.peak - reference);
      return '';
    };
    var need;
    if (vertical) need = paintColumns(draw, c, W, T, s, levels, floor, contentTop, contentBottom, m, value);
    else need = paintRows(draw, c, W, T, s, levels, floor, contentTop, contentBottom, m, value);
    var required = Math.ceil(need + (H - contentBottom));
    return { ok: true, mode: 'fallback', orientation: vertical ? 'vertical' : 'horizontal', badge: lines, corr: { text: m.corr, colour: corrColour(snapshot, T), y: corrY }, requiredHeight: required, fits: required <= H };
  }

  function paintRows(draw, c, W, T, s, levels, floor, top, bottom, m, value) {
    var x0 = Math.max(28, m.loW + 12);
    var x1 = Math.max(x0 + 20, W - Math.max(50, m.corrW + m.valueW + 12));
    var rowSpan = Math.max(16, (bottom - top) / 2);
    for (var i = 0; i < 2; i++) {
      var y = top + i * rowSpan + (rowSpan - 16) / 2;
      var l = levels[i];
      put(c, ROLES[i], 5, y + 10, draw.mono(10), T.ink);
      c.fillStyle = T.line;
      c.fillRect(x0, y, x1 - x0, 11);
      var f = fraction(l.peak, floor);
      c.fillStyle = l.peak > 0 ? T.fail : T.accent;
      if (s.segments === 'LED') {
        var seg = (x1 - x0) / 20;
        for (var k = 0; k < Math.round(f * 20); k++) c.fillRect(x0 + k * seg + 1, y + 1, seg - 2, 6);
      } else c.fillRect(x0, y + 1, f * (x1 - x0), 6);
      if (s.showRms !== false) {
        c.fillStyle = T.warn;
        c.fillRect(x0, y + 8, fraction(l.rms, floor) * (x1 - x0), 3);
      }
      var v = value(l);
      if (v) put(c, v, W - 5, y + 10, draw.mono(10), T.ink, 'right');
    }
    return top + 2 * 16 + 4;
  }

  function paintColumns(draw, c, W, T, s, levels, floor, top, bottom, m, value) {
    var gap = Math.max(12, m.labelH + 2);
    var trackBottom = bottom - 2 * gap;
    var trackH = Math.max(10, trackBottom - top);
    [0.26, 0.72].forEach(function (at, i) {
      var x = W * at;
      var l = levels[i];
      c.fillStyle = T.line;
      c.fillRect(x - 10, top, 20, trackH);
      var fp = fraction(l.peak, floor);
      c.fillStyle = l.peak > 0 ? T.fail : T.accent;
      c.fillRect(x - 6, top + trackH * (1 - fp), 12, trackH * fp);
      if (s.showRms !== false) {
        var fr = fraction(l.rms, floor);
        c.fillStyle = T.warn;
        c.fillRect(x - 3, top + trackH * (1 - fr), 6, trackH * fr);
      }
      put(c, ROLES[i], x, top + trackH + gap, draw.mono(10), T.ink, 'center');
      var v = value(l);
      if (v) put(c, v, x, top + trackH + 2 * gap, draw.mono(10), T.ink, 'center');
    });
    return top + 10 + 2 * gap;
  }

  function create(options) {
    var draw = options && options.draw;
    if (!draw || typeof draw.prep !== 'function' || typeof draw.mono !== 'function') throw new RangeError('KirvoDownmixRenderer: draw helper with prep/mono required');
    var M = meterApi(options);
    var meter = null;
    var disposed = false;

    function delegated(canvas, c, W, H, T, snapshot, m) {
      if (!meter) meter = M.create({ draw: draw });
      var b = bandOf(draw, c, snapshot, W, H, m);
      var result = meter.render(canvas, { status: 'available', snapshot: snapshot.meter, reason: '' }, T, {
        layout: { layoutKey: null, roles: ROLES, mode: 'film' }, viewport: { bottom: b.band }
      });
      if (!result || !result.ok || result.status !== 'available' || !result.channels) return null;
      var baseline = H - Math.max(2, m.descent);
      b.rows.forEach(function (row, i) { put(c, row, 8, baseline - (b.rows.length - 1 - i) * b.rowH, draw.mono(10), T.muted); });
      var corrY = b.ownCorr ? baseline - b.rows.length * b.rowH : baseline;
      if (b.rows.length === 0) corrY = baseline;
      var colour = corrColour(snapshot, T);
      put(c, m.corr, W - 6, corrY, draw.mono(10), colour, 'right');
      return { ok: true, mode: 'delegated', band: b.band, badge: b.rows, corr: { text: m.corr, colour: colour, y: corrY }, meter: result };
    }

    function render(canvas, snapshot, theme) {
      if (disposed) return { ok: false, reason: 'disposed' };
      var s = draw.prep(canvas);
      if (!s || !s.c || !(s.W > 0) || !(s.H > 0)) return { ok: false, reason: 'canvas-unavailable' };
      var c = s.c;
      var T = theme;
      c.globalAlpha = 1;
      c.clearRect(0, 0, s.W, s.H);
      c.fillStyle = T.glass;
      c.fillRect(0, 0, s.W, s.H);
      if (!snapshot || snapshot.ok !== true) {
        put(c, 'Waiting for Downmix', s.W / 2, s.H / 2, draw.mono(10), T.muted, 'center');
        return { ok: false, reason: snapshot && snapshot.reason ? snapshot.reason : 'no-input' };
      }
      var m = metrics(draw, c, snapshot);
      if (snapshot.meter && M && s.W >= MIN_W && s.H >= MIN_H) {
        var done = delegated(canvas, c, s.W, s.H, T, snapshot, m);
        if (done) return done;
        c.globalAlpha = 1;
        c.fillStyle = T.glass;
        c.fillRect(0, 0, s.W, s.H);
      }
      return paintFallback(draw, c, s.W, s.H, T, snapshot, m);
    }

    return {
      render: render,
      dispose: function () {
        disposed = true;
        if (meter) meter.dispose();
        meter = null;
      }
    };
  }

  /** The smallest canvas sizes for the snapshot (see the module comment). */
  function minimumGeometry(snapshot, env) {
    if (!snapshot || snapshot.ok !== true || !env || !env.draw || !env.c) {
      return { status: 'provisional', missing: ['snapshot'], alternatives: [{ orientation: 'vertical', minW: MIN_W, minH: MIN_H }] };
    }
    var draw = env.draw;
    var c = env.c;
    var m = metrics(draw, c, snapshot);
    var M = meterApi(env);
    var offered = env.offeredOuterPx && finite(env.offeredOuterPx.w) && env.offeredOuterPx.w > 0 ? env.offeredOuterPx.w : 240;
    if (snapshot.meter && M && typeof M.minimumGeometry === 'function') {
      var sized = snapshot.badge ? snapshot : Object.assign({}, snapshot, { badge: SAMPLE_BADGE });
      var band = Math.max(26, bandOf(draw, c, sized, offered, MIN_H, m).band);
      var inner = M.minimumGeometry(snapshot.meter, { draw: draw, c: c, callerInset: band });
      return {
        status: inner.status,
        missing: inner.missing.slice(),
        alternatives: inner.alternatives.map(function (a) {
          return { orientation: a.orientation, minW: Math.max(MIN_W, a.minW), minH: Math.max(MIN_H + band, a.minH) };
        })
      };
    }
    var rowH = m.labelH + 2;
    var need = Math.max(13, m.labelH + 2) + rowH + 2 * 16 + 4 + rowH + m.descent;
    return { status: 'measured', missing: [], alternatives: [{ orientation: 'vertical', minW: MIN_W, minH: Math.max(96, Math.ceil(need)) }] };
  }

  var api = Object.freeze({ create: create, minimumGeometry: minimumGeometry, corrText: corrText });
  scope.KirvoDownmixRenderer = api;
  if (typeof module !== 'undefined' && module.exports) module.exports = api;
})(typeof window !== 'undefined' ? window : globalThis);
