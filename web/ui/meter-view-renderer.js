/*
 * KirvoMeterViewRenderer: paints one peak meter snapshot (a `KirvoMeterView` reading) on a canvas:
 * a dBFS axis relative to the reference, one bar per channel with RMS, peak hold, RMS maximum,
 * clip indicator, label, readout and over counter. Pure painter: it never measures; it keeps only
 * a small presentation state per renderer (visible peak and RMS ballistics on display time, holds,
 * markers) in fixed arrays of 32 channels, never written back to the snapshot. The peak meter
 * card, the downmix card, the bridge card and the overlay all draw through it.
 *
 * create({draw}) → {render(canvas, {status, snapshot, reason}, theme, options), dispose(), reset()}
 *   draw: the page's drawing helpers {prep(canvas) → {c, W, H}, font(px, weight), mono(px, weight),
 *   alpha(colour, a)} (`textHeight(c, px)` optional). theme: the page tokens (REQUIRED_TOKENS).
 *   options: {layout: {layoutKey, roles, mode "film"|"smpte"}, scrollOffset, nowSeconds,
 *   viewport: {bottom (CSS px kept free at the bottom)}}.
 *   render answers {ok: false, reason} when nothing was drawn ("disposed", "meter-view-renderer
 *   missing tokens: …", "meter-view-renderer invalid colours: …", "canvas-unavailable"), else
 *   {ok: true, status, reason?, …geometry} — see `render` below.
 *
 * Levels are dBFS; fractions run 0 at the scale floor to 1 at 0 dBFS. Classic script; sets
 * `KirvoMeterViewRenderer` (its own `create` and every function of `KirvoMeterViewScale`) and,
 * where `module` exists, exports it. Needs ui/meter-view-scale.js.
 */
(function kirvoMeterViewRendererModule(scope) {
  'use strict';

  var S = scope.KirvoMeterViewScale;
  if (!S) throw new Error('KirvoMeterViewRenderer: ui/meter-view-scale.js must load first');
  var MAX_CHANNELS = S.MAX_CHANNELS;
  var MIN_W = S.MIN_W;
  var MIN_H = S.MIN_H;
  var SPACING = S.SPACING;
  var LED_SEGMENTS = S.LED_SEGMENTS;
  var ZONE_STEPS = S.ZONE_STEPS;
  var STATUS_VALUES = S.STATUS_VALUES;
  var SILENCE_DB = S.SILENCE_DB;
  var LINEAR_FLOOR = S.LINEAR_FLOOR;
  var HOLD_S = S.HOLD_S;
  var STALE_S = S.STALE_S;
  var FALL = S.FALL;
  var SLOW_FALL = S.SLOW_FALL;
  var AXIS_PX = S.AXIS_PX;
  var ROW_LABEL_PX = S.ROW_LABEL_PX;
  var finite = S.finite;
  var clamp = S.clamp;
  var dbToFrac = S.dbToFrac;
  var fmtDb = S.fmtDb;
  var dbrLabel = S.dbrLabel;
  var ticksFor = S.ticksFor;
  var paletteHex = S.paletteHex;
  var zoneColourFor = S.zoneColourFor;
  var isTruePeakType = S.isTruePeakType;
  var ppmValueDb = S.ppmValueDb;
  var rmsValueDb = S.rmsValueDb;
  var readoutValueDb = S.readoutValueDb;
  var validSnapshot = S.validSnapshot;
  var available = S.available;
  var channelOrder = S.channelOrder;
  var visiblePlan = S.visiblePlan;
  var textHeightOf = S.textHeightOf;
  var headerBand = S.headerBand;
  var footerOf = S.footerOf;
  var guttersOf = S.guttersOf;
  var readoutMode = S.readoutMode;
  var minSlots = S.minSlots;
  var orientationOf = S.orientationOf;
  var shorten = S.shorten;
  var wrap = S.wrap;
  var put = S.put;
  var tokenProblems = S.tokenProblems;
  var statusMessage = S.statusMessage;

  // ---- the renderer ----------------------------------------------------------------------------------

  function Presentation() {
    this.peak = new Float64Array(MAX_CHANNELS);
    this.rms = new Float64Array(MAX_CHANNELS);
    this.hold = new Float64Array(MAX_CHANNELS);
    this.holdUntil = new Float64Array(MAX_CHANNELS);
    this.marker = new Float64Array(MAX_CHANNELS);
    this.clear();
  }

  Presentation.prototype.clear = function () {
    this.peak.fill(0);
    this.rms.fill(0);
    this.hold.fill(0);
    this.holdUntil.fill(0);
    this.marker.fill(0);
    this.identity = null;
    this.sourceRevision = null;
    this.markerRevision = null;
    this.lastEnd = null;
    this.freshAt = 0;
    this.prevT = null;
  };

  /** Advances the visible peak, RMS, holds and markers to display time t (seconds). */
  Presentation.prototype.update = function (s, t) {
    var st = s.settings;
    var n = s.labels.length;
    var dt = this.prevT === null ? 0 : clamp(t - this.prevT, 0, 1);
    this.prevT = t;
    if (s.identity !== this.identity || s.sourceRevision !== this.sourceRevision) {
      this.peak.fill(0);
      this.rms.fill(0);
      this.hold.fill(0);
      this.holdUntil.fill(0);
      this.marker.fill(0);
      this.identity = s.identity;
      this.sourceRevision = s.sourceRevision;
      this.lastEnd = null;
    }
    if (s.rmsMarkerRevision !== this.markerRevision) {
      this.hold.fill(0);
      this.holdUntil.fill(0);
      this.marker.fill(0);
      this.markerRevision = s.rmsMarkerRevision;
    }
    var fresh = s.lastEnd !== this.lastEnd;
    this.lastEnd = s.lastEnd;
    if (fresh) this.freshAt = t;
    var release = clamp(finite(st.release) ? st.release : 20, 8, 60);
    var fall = Math.pow(FALL, 30 * dt);
    for (var c = 0; c < n; c++) {
      if (!available(s, c)) {
        this.peak[c] = 0;
        this.rms[c] = 0;
        continue;
      }
      if (fresh) {
        var p = Math.pow(10, ppmValueDb(s, c) / 20);
        if (isTruePeakType(st)) p = Math.max(p, this.peak[c] * Math.pow(10, (-release * dt) / 20));
        this.peak[c] = p;
        this.rms[c] = Math.pow(10, rmsValueDb(s, c) / 20);
      } else if (t - this.freshAt > STALE_S) {
        this.peak[c] *= fall;
        this.rms[c] *= fall;
      }
      if (this.peak[c] < LINEAR_FLOOR) this.peak[c] = 0;
      if (this.rms[c] < LINEAR_FLOOR) this.rms[c] = 0;
      this.updateHold(st, c, fresh, t, fall);
      this.updateMarker(st, c, dt);
    }
  };

  Presentation.prototype.updateHold = function (st, c, fresh, t, fall) {
    if (st.peakHold === 'Off') {
      this.hold[c] = 0;
      return;
    }
    if (fresh && this.peak[c] > 0 && this.peak[c] >= this.hold[c]) {
      this.hold[c] = this.peak[c];
      this.holdUntil[c] = t + HOLD_S;
    } else if (t > this.holdUntil[c] && st.peakHold === '1.5 s') {
      this.hold[c] *= fall;
      if (this.hold[c] < LINEAR_FLOOR) this.hold[c] = 0;
    }
  };

  Presentation.prototype.updateMarker = function (st, c, dt) {
    if (st.rmsMaxMarker === 'Off') {
      this.marker[c] = 0;
      return;
    }
    if (this.rms[c] >= this.marker[c]) this.marker[c] = this.rms[c];
    else if (st.rmsMaxMarker === 'Slow') this.marker[c] *= Math.pow(SLOW_FALL, 30 * dt);
    if (this.marker[c] < LINEAR_FLOOR) this.marker[c] = 0;
  };

  function linDb(v) {
    return v > 0 ? 20 * Math.log10(v) : SILENCE_DB;
  }

  function create(options) {
    var draw = options && options.draw;
    var ok = draw && ['prep', 'font', 'mono', 'alpha'].every(function (k) { return typeof draw[k] === 'function'; });
    if (!ok) throw new RangeError('KirvoMeterViewRenderer: draw helper with prep/font/mono/alpha required');
    var pres = new Presentation();
    var disposed = false;

    function statusOnly(c, W, H, T, status, reason) {
      var refused = status === 'refused';
      var msg = statusMessage(status, reason);
      c.font = draw.font(12);
      var maxLines = Math.max(1, Math.min(4, Math.floor((H - 64) / 16)));
      var lines = wrap(c, msg, Math.max(80, W - 24), maxLines);
      var y0 = H / 2 + 8 - ((lines.length - 1) * 16) / 2;
      for (var i = 0; i < lines.length; i++) put(c, lines[i], W / 2, y0 + i * 16, draw.font(12), refused ? T.warn : T.muted, 'center', 'middle');
      return msg;
    }

    function render(canvas, input, theme, opts) {
      if (disposed) return { ok: false, reason: 'disposed' };
      var problem = tokenProblems(theme);
      if (problem) return { ok: false, reason: problem };
      var T = theme;
      var o = opts || {};
      var inp = input || {};
      var status = STATUS_VALUES.indexOf(inp.status) >= 0 ? inp.status : 'waiting';
      var reason = typeof inp.reason === 'string' ? inp.reason : '';
      var s = draw.prep(canvas);
      if (!s || !s.c) return { ok: false, reason: 'canvas-unavailable' };
      var c = s.c;
      var W = s.W;
      var H = s.H;
      c.globalAlpha = 1;
      c.clearRect(0, 0, W, H);
      if (W < MIN_W || H < MIN_H) {
        put(c, 'Meter', W / 2, H / 2, draw.font(11, 600), T.muted, 'center', 'middle');
        return { ok: true, status: status, reason: 'too-small' };
      }
      c.fillStyle = T.glass;
      c.fillRect(0, 0, W, H);
      var snap = inp.snapshot;
      if (status !== 'available') {
        var msg = statusOnly(c, W, H, T, status, reason);
        name(canvas, 'Meter ' + status + '; ' + msg);
        return { ok: true, status: status, reason: reason, message: msg };
      }
      if (!validSnapshot(snap)) {
        put(c, 'No signal', W / 2, H / 2 + 8, draw.font(12), T.muted, 'center', 'middle');
        name(canvas, 'Meter ' + status + '; No signal');
        return { ok: true, status: status, reason: 'invalid-snapshot', message: 'No signal' };
      }
      var now = finite(o.nowSeconds) ? o.nowSeconds : clock();
      pres.update(snap, now);
      return paintMeter(canvas, c, W, H, T, snap, o, status);
    }

    function paintMeter(canvas, c, W, H, T, snap, o, status) {
      var st = snap.settings;
      var n = snap.labels.length;
      var floor = finite(st.scaleFloor) && st.scaleFloor < 0 ? st.scaleFloor : -60;
      var reference = finite(st.reference) ? st.reference : 0;
      var orientation = orientationOf(st, W, H);
      var vertical = orientation === 'Vertical';
      var layout = o.layout || {};
      var perm = channelOrder(Array.isArray(layout.roles) && layout.roles.length === n ? layout.roles : snap.labels, layout.layoutKey, layout.mode);
      var inset = o.viewport && finite(o.viewport.bottom) ? Math.max(0, o.viewport.bottom) : 0;

      var header = headerBand(draw, c);
      var footer = footerOf(draw, c);
      var ticks = ticksFor(floor, reference, st.logMultipleTicks === true);
      var tickLabels = ticks.map(function (t) { return dbrLabel(t, reference); });
      var gutter = guttersOf(draw, c, tickLabels);
      var mode = readoutMode(st);
      var values = [];
      for (var i = 0; i < n; i++) values.push(readoutText(snap, i, mode));
      var slots = minSlots(draw, c, snap.labels, mode === 'Off' ? [] : values, st.overCounter === 'On');

      var plot;
      if (vertical) {
        var bottomV = H - footer.vertical - inset;
        plot = { x: gutter.vertical, y: header, w: W - 8 - gutter.vertical, h: Math.max(20, bottomV - header) };
      } else {
        var bottomH = H - footer.horizontal - inset;
        plot = { x: gutter.horizontal, y: header, w: W - 2 * gutter.horizontal, h: Math.max(20, bottomH - header) };
      }
      var track = vertical ? plot.w : plot.h;
      var plan = visiblePlan(n, track, vertical ? slots.vertical : slots.horizontal);
      var offset = clamp(Math.floor(finite(o.scrollOffset) ? o.scrollOffset : 0), 0, n - plan.visible);
      var footprint = plan.slot * (SPACING[st.barSpacing] || SPACING.Normal);
      var thick = vertical ? Math.max(6, footprint * 0.28) : Math.max(6, Math.min(24, footprint * 0.3, plan.slot - ROW_LABEL_PX - 2));

      var axis = paintAxis(c, T, plot, vertical, ticks, tickLabels, floor, reference);
      put(c, snap.readoutLabel || 'dBFS', 6, 16, draw.mono(11), T.muted);
      var unitW = c.measureText(snap.readoutLabel || 'dBFS').width;
      var badge = typeof snap.badge === 'string' && snap.badge !== snap.readoutLabel ? snap.badge : '';
      if (badge) {
        c.font = draw.mono(11, 700);
        badge = shorten(c, badge, Math.max(28, W - unitW - 30));
        put(c, badge, W - 6, 16, draw.mono(11, 700), T.muted, 'right');
      }
      if (plan.overflow > 0) put(c, '+' + plan.overflow + ' more', W - 8, 31, draw.mono(11, 600), T.warn, 'right');

      var shown = [];
      var channels = [];
      for (var k = 0; k < plan.visible; k++) {
        var ch = perm[offset + k];
        shown.push(snap.labels[ch]);
        channels.push(paintChannel(c, T, snap, ch, k, plan, plot, vertical, footprint, thick, floor, footer, slots, values[ch], mode));
      }
      var allLabels = perm.map(function (p) { return snap.labels[p]; });
      var label = 'Meter ' + status + '; ' + plan.visible + ' of ' + n + ' channels visible' +
        (plan.overflow > 0 ? '; ' + plan.overflow + ' more channels available' : '') +
        '. Visible: ' + shown.join(', ') + '. All channels: ' + allLabels.join(', ') + '.';
      name(canvas, label);
      return {
        ok: true, status: status, orientation: orientation, permutation: perm.slice(), visible: plan.visible,
        overflow: plan.overflow, offset: offset, footprint: footprint, barThickness: thick, ticks: ticks,
        badge: badge, channels: channels, axis: axis, footer: vertical ? footer.vertical : footer.horizontal,
        plot: plot, accessibleName: label
      };
    }

    function readoutText(snap, ch, mode) {
      if (mode === 'Off') return '';
      if (!available(snap, ch)) return 'N/A';
      var visible = mode === 'RMS' ? pres.rms[ch] : pres.peak[ch];
      return fmtDb(readoutValueDb(snap, ch, visible));
    }

    function paintAxis(c, T, plot, vertical, ticks, labels, floor, reference) {
      c.fillStyle = T.line;
      var pos = function (db) {
        var f = dbToFrac(db, floor);
        return vertical ? plot.y + plot.h - f * plot.h : plot.x + f * plot.w;
      };
      ticks.forEach(function (t) {
        var p = Math.round(pos(t));
        if (vertical) c.fillRect(plot.x, p, plot.w, 1);
        else c.fillRect(p, plot.y, 1, plot.h);
      });
      c.font = draw.mono(AXIS_PX);
      var inkH = textHeightOf(draw, c, AXIS_PX);
      var half = Math.max(6, inkH / 2);
      // The floor and 0 first, then the reference, then the rest in order.
      var order = [ticks.length - 1, 0];
      var refIndex = ticks.indexOf(clamp(reference, floor, 0));
      if (order.indexOf(refIndex) < 0) order.push(refIndex);
      var kept = [];
      var dropped = [];
      var candidates = order.concat(ticks.map(function (t, i) { return i; }).filter(function (i) { return order.indexOf(i) < 0; }));
      candidates.forEach(function (i) {
        var p = pos(ticks[i]);
        var w = c.measureText(labels[i]).width;
        var box;
        var align = 'center';
        var x = p;
        if (vertical) {
          box = [p - half, p + half];
        } else {
          if (i === ticks.length - 1) { align = 'left'; box = [p, p + w]; }
          else if (i === 0) { align = 'right'; box = [p - w, p]; }
          else box = [p - w / 2, p + w / 2];
        }
        var clash = kept.some(function (b) { return box[0] < b[1] + (vertical ? 0 : 3) && b[0] < box[1] + (vertical ? 0 : 3); });
        if (clash) {
          dropped.push(labels[i]);
          return;
        }
        kept.push(box);
        if (vertical) put(c, labels[i], plot.x - 6, p, draw.mono(AXIS_PX), T.muted, 'right', 'middle');
        else put(c, labels[i], x, plot.y + plot.h + 3, draw.mono(AXIS_PX), T.muted, align, 'top');
      });
      var range = -floor;
      var need = 0;
      for (var j = 1; j < ticks.length; j++) {
        var gapDb = ticks[j - 1] - ticks[j];
        var size = vertical ? 2 * half : (c.measureText(labels[j - 1]).width + c.measureText(labels[j]).width) / 2 + 3;
        if (gapDb > 0) need = Math.max(need, (size * range) / gapDb);
      }
      return { dropped: dropped, minPlotPx: Math.ceil(need) };
    }

    function paintChannel(c, T, snap, ch, k, plan, plot, vertical, footprint, thick, floor, footer, slots, readout, mode) {
      var st = snap.settings;
      var ok = available(snap, ch);
      var len = vertical ? plot.h : plot.w;
      var slotStart = (vertical ? plot.x : plot.y) + k * plan.slot;
      // Horizontal rows carry their label above the bar.
      var centre = vertical ? slotStart + plan.slot / 2 : slotStart + ROW_LABEL_PX + (plan.slot - ROW_LABEL_PX) / 2;
      var peakDb = linDb(pres.peak[ch]);
      var rmsDb = linDb(pres.rms[ch]);
      var peakFrac = dbToFrac(peakDb, floor);
      var rmsFrac = dbToFrac(rmsDb, floor);
      // A bar along the level axis from the floor to `frac`, `w` thick, centred on the slot.
      function bar(from, to, w) {
        var a = from * len;
        var b = to * len;
        if (vertical) c.fillRect(centre - w / 2, plot.y + plot.h - b, w, b - a);
        else c.fillRect(plot.x + a, centre - w / 2, b - a, w);
      }
      function across(frac, w) {
        var p = frac * len;
        if (vertical) c.fillRect(centre - thick / 2 - 1, plot.y + plot.h - p - w / 2, thick + 2, w);
        else c.fillRect(plot.x + p - w / 2, centre - thick / 2 - 1, w, thick + 2);
      }
      function grid() {
        c.globalAlpha = 0.5;
        c.fillStyle = T.line;
        for (var q = 1; q <= 3; q++) {
          var p = (q / 4) * len;
          if (vertical) c.fillRect(slotStart, Math.round(plot.y + plot.h - p), plan.slot, 1);
          else c.fillRect(Math.round(plot.x + p), slotStart, 1, plan.slot);
        }
        c.globalAlpha = 1;
      }
      var levelAt = function (frac) { return floor + frac * -floor; };
      if (st.gridlines === 'Behind') grid();
      var colour = ok ? zoneColourFor(peakDb, st, T) : draw.alpha(T.muted, 0.4);
      if (st.segments === 'LED') {
        var lit = Math.round(peakFrac * LED_SEGMENTS);
        for (var g = 0; g < LED_SEGMENTS; g++) {
          var f0 = g / LED_SEGMENTS;
          var f1 = (g + 1) / LED_SEGMENTS;
          c.fillStyle = g < lit && ok ? zoneColourFor(levelAt((f0 + f1) / 2), st, T) : draw.alpha(T.muted, 0.15);
          bar(f0 + 1 / len, f1 - 1 / len, thick);
        }
      } else if (peakFrac > 0) {
        c.fillStyle = colour;
        bar(0, peakFrac, thick);
        if (ok && peakFrac * len > 2) {
          for (var z = 0; z < ZONE_STEPS; z++) {
            var s0 = z / ZONE_STEPS;
            if (s0 >= peakFrac) break;
            c.fillStyle = zoneColourFor(levelAt(s0 + 0.5 / ZONE_STEPS), st, T);
            bar(s0, Math.min(peakFrac, (z + 1) / ZONE_STEPS), thick);
          }
        }
      }
      if (st.showRms !== false && ok && rmsFrac > 0) {
        c.globalAlpha = 0.85;
        c.fillStyle = paletteHex(st.rmsColour, T.muted);
        bar(0, rmsFrac, Math.max(3, thick / 3));
        c.globalAlpha = 1;
      }
      var holdDb = linDb(pres.hold[ch]);
      if (pres.hold[ch] > 0) {
        c.fillStyle = T.ink;
        across(dbToFrac(holdDb, floor), 2);
      }
      if (pres.marker[ch] > 0) {
        c.fillStyle = T.accent;
        across(dbToFrac(linDb(pres.marker[ch]), floor), 1.5);
      }
      var lit2 = ok && (snap.clipLed && snap.clipLed[ch] === true || (isTruePeakType(st) && finite(snap.truePeak[ch]) && snap.truePeak[ch] >= 0));
      c.fillStyle = lit2 ? T.fail : draw.alpha(T.muted, ok ? 0.3 : 0.15);
      if (vertical) c.fillRect(centre - thick / 2, plot.y - 6, thick, 4);
      else c.fillRect(plot.x + plot.w + 2, centre - thick / 2, 5, thick);
      var counter = st.overCounter === 'On' && Array.isArray(snap.events) ? String(snap.events[ch] || 0) : null;
      var labelText = snap.labels[ch] + (ok ? '' : ' (N/A)');
      c.font = draw.mono(11, 700);
      if (vertical) {
        var ly = plot.y + plot.h + footer.offset;
        put(c, shorten(c, labelText, plan.slot - 4), centre, ly, draw.mono(11, 700), ok ? T.ink : T.muted, 'center');
        if (mode !== 'Off') put(c, readout, centre, ly + footer.gap, draw.mono(11), T.ink, 'center');
        if (counter !== null) put(c, counter, centre, ly + 2 * footer.gap, draw.mono(11), T.warn, 'center');
      } else {
        var rowTop = slotStart + ROW_LABEL_PX - 2;
        var text = labelText + (counter !== null ? ' \u00b7 ' + counter : '');
        var room = len - (mode === 'Off' ? 0 : slots.readW) - 12;
        put(c, shorten(c, text, room), plot.x, rowTop, draw.mono(11, 700), ok ? T.ink : T.muted, 'left');
        if (mode !== 'Off') put(c, readout, plot.x + plot.w, rowTop, draw.mono(11), T.ink, 'right');
      }
      if (st.gridlines === 'Across') grid();
      return { index: ch, label: snap.labels[ch], peakDb: peakDb, rmsDb: rmsDb, holdDb: holdDb, readout: readout, colour: colour, clip: lit2 };
    }

    function name(canvas, text) {
      if (canvas && typeof canvas.setAttribute === 'function' && canvas.getAttribute('aria-label') !== text) canvas.setAttribute('aria-label', text);
    }

    return {
      render: render,
      reset: function () { pres.clear(); },
      dispose: function () {
        disposed = true;
        pres.clear();
      }
    };
  }

  function clock() {
    var p = scope.performance;
    return (p && typeof p.now === 'function' ? p.now() : Date.now()) / 1000;
  }

  (function publish() {
    var api = Object.freeze(Object.assign({ create: create }, S));
    scope.KirvoMeterViewRenderer = api;
    if (typeof module !== 'undefined' && module.exports) module.exports = api;
  })();
})(typeof window !== 'undefined' ? window : globalThis);
