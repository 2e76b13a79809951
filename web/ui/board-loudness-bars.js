/*
 * The Board's "loudnessBars" card: momentary, short-term and integrated loudness as independent
 * bars with a work band, zone colours and peak holds. Its scale and zones either follow the
 * Board's first timeline card ("follow") or are the card's own ("custom"). `barsLayout` is the
 * pure geometry and fit test that both the drawing and the minimum size use.
 * Load order: ui/draw-*.js, core/palette-16.js, ui/board-views.js, ui/board-loudness-reading.js,
 * then this script.
 */
(function kmBoardLoudnessBarsModule(scope) {
  'use strict';

  var KM = (scope.KM = scope.KM || {});
  var Views = KM.boardViews;
  var R = KM.boardLoudnessReading;
  if (!Views || !R || !KM.draw) throw new Error('Loudness bars dependencies unavailable');
  var D = KM.draw;

  var MINUS = '\u2212';
  var NONE = '\u2014';
  var DEFAULTS = Object.freeze({
    orientation: 'auto', design: 'segmented', readout: true, peakHold: 3, showM: true, showS: true, showI: true,
    source: 'follow', target: -23, top: 0, bottom: -45, workZone: 1, redOver: 3,
    normalColour: 'Cyan', workColour: 'Green', overColour: 'Red', holdColour: 'Cream'
  });
  var CUSTOM_KEYS = ['target', 'top', 'bottom', 'workZone', 'redOver', 'normalColour', 'workColour', 'overColour', 'holdColour'];
  var COLOUR_KEYS = ['normalColour', 'workColour', 'overColour', 'holdColour'];
  var RANGES = { peakHold: [0, 30], target: [-36, -9], top: [-12, 6], bottom: [-90, -30], workZone: [0, 6], redOver: [0.5, 9] };
  var CHOICES = { orientation: ['auto', 'horizontal', 'vertical'], design: ['segmented', 'continuous'], source: ['follow', 'custom'] };
  var BOOLEANS = ['readout', 'showM', 'showS', 'showI'];
  var BARS = [['m', 'M', 'showM'], ['s', 'S', 'showS'], ['i', 'I', 'showI']];
  var MIN_PLOT = 20;
  var SURFACE_MAX = 8192;
  var BASE = Object.freeze({ w: 200, h: 160 });
  var SAMPLE_VALUE = MINUS + '00.0';

  function palette() {
    return scope.KirvoPalette16 || null;
  }

  function inRange(v, r) {
    return typeof v === 'number' && isFinite(v) && v >= r[0] && v <= r[1];
  }

  /** Whether a whole settings set is valid. */
  function validSet(s) {
    var P = palette();
    if (!s || typeof s !== 'object') return false;
    if (!Object.keys(RANGES).every(function (k) { return inRange(s[k], RANGES[k]); })) return false;
    if (!Object.keys(CHOICES).every(function (k) { return CHOICES[k].indexOf(s[k]) >= 0; })) return false;
    if (!BOOLEANS.every(function (k) { return typeof s[k] === 'boolean'; })) return false;
    if (P && !COLOUR_KEYS.every(function (k) { return P.has(s[k]); })) return false;
    return s.top > s.bottom;
  }

  /** The settings to draw with: the card's over the defaults, or the defaults when any value fails. */
  function readSettings(settings) {
    var merged = Object.assign({}, DEFAULTS, settings && typeof settings === 'object' ? settings : {});
    return validSet(merged) ? merged : Object.assign({}, DEFAULTS);
  }

  function validateSettings(card, patch) {
    var merged = Object.assign({}, DEFAULTS, card && card.settings, patch || {});
    if (!validSet(merged)) throw new RangeError('Invalid Loudness Bars settings');
  }

  // ---- the followed timeline ----------------------------------------------------------------------

  function boardModel() {
    var board = KM.ws && KM.ws.board;
    return board && typeof board._model === 'function' ? board._model() : null;
  }

  /** The first timeline card's scale and zone settings, read leniently. */
  function timelineSettings(model) {
    var cards = model && typeof model.list === 'function' ? model.list() : [];
    var tl = cards.filter(function (c) { return c.kind === 'timeline'; })[0];
    var s = tl && tl.settings && typeof tl.settings === 'object' ? tl.settings : {};
    var range = inRange(s.top, RANGES.top) && inRange(s.bottom, RANGES.bottom) && s.top > s.bottom;
    var out = { top: range ? s.top : DEFAULTS.top, bottom: range ? s.bottom : DEFAULTS.bottom, customColours: s.customColours === 'on' ? 'on' : 'off' };
    ['zoneFrom2', 'zoneFrom3', 'zoneFrom4', 'zoneFrom5', 'zoneColour1', 'zoneColour2', 'zoneColour3', 'zoneColour4', 'zoneColour5', 'zoneFeather'].forEach(function (k) {
      if (s[k] !== undefined) out[k] = s[k];
    });
    return out;
  }

  function liveTarget() {
    var t = KM.live && KM.live.target ? KM.live.target.lufs : null;
    return typeof t === 'number' && isFinite(t) ? t : null;
  }

  /** {target, top, bottom, work, red, zones (timeline zone spec or null), following}. */
  function scaleOf(set, model) {
    if (set.source === 'custom') {
      return { target: set.target, top: set.top, bottom: set.bottom, work: set.workZone, red: set.redOver, zones: null, following: false };
    }
    var shared = Views.readSharedLoudness(model ? model.shared : null);
    var tl = timelineSettings(model);
    var target = liveTarget();
    var t = target === null ? -23 : target;
    var T = KM.theme && KM.theme.T ? KM.theme.T : {};
    var spec = typeof D.timelineZoneSpec === 'function'
      ? D.timelineZoneSpec({ target: { lufs: t, tol: shared.workZone } }, T, Object.assign({}, tl, { workZone: shared.workZone, redOver: shared.redOver }))
      : null;
    return { target: t, top: tl.top, bottom: tl.bottom, work: shared.workZone, red: shared.redOver, zones: spec, following: true };
  }

  /** A patch that edits custom values while following becomes a switch to "custom" seeded from what is followed. */
  function normalizeSettings(card, patch) {
    var p = patch || {};
    var set = readSettings(card && card.settings);
    var touches = p.source === 'custom' || CUSTOM_KEYS.some(function (k) { return Object.prototype.hasOwnProperty.call(p, k); });
    if (set.source !== 'follow' || !touches || p.source === 'follow') return p;
    var model = boardModel();
    var tl = timelineSettings(model);
    var shared = Views.readSharedLoudness(model ? model.shared : null);
    var target = liveTarget();
    var seed = { source: 'custom', target: target === null ? -23 : target, top: tl.top, bottom: tl.bottom, workZone: shared.workZone, redOver: shared.redOver };
    var P = palette();
    if (tl.customColours === 'on' && P) {
      [['normalColour', 'zoneColour1'], ['workColour', 'zoneColour3'], ['overColour', 'zoneColour5']].forEach(function (m) {
        if (P.has(tl[m[1]])) seed[m[0]] = tl[m[1]];
      });
    }
    return Object.assign(seed, p, { source: 'custom' });
  }

  // ---- layout --------------------------------------------------------------------------------------

  function metrics(c) {
    var asc = 9;
    var desc = 3;
    if (c && typeof c.measureText === 'function') {
      var m = c.measureText('Mg');
      if (m.actualBoundingBoxAscent > 0) asc = m.actualBoundingBoxAscent;
      if (m.actualBoundingBoxDescent > 0) desc = m.actualBoundingBoxDescent;
    }
    return { asc: asc, desc: desc };
  }

  /** A scale label: one decimal, relative units as the signed difference from the target. */
  function scaleText(v, info) {
    if (info.units === 'rel') {
      var d = v - info.target;
      var t = Math.abs(d).toFixed(1);
      return d > 0 && t !== '0.0' ? '+' + t : d < 0 && t !== '0.0' ? MINUS + t : t;
    }
    var a = Math.abs(v).toFixed(1);
    return v < 0 && a !== '0.0' ? MINUS + a : a;
  }

  /** A bar's readout: "—" unless finite and at least −99 (single precision). */
  function valueText(v, info) {
    if (!(typeof v === 'number' && isFinite(v)) || Math.fround(v) < -99) return NONE;
    if (info.units === 'rel') {
      var d = v - info.target;
      return (d < 0 || Object.is(d, -0) ? MINUS : '+') + D.num(Math.abs(d));
    }
    return D.num(v);
  }

  function box(c, text, x, y, align, baseline, m) {
    var w = D.textWidth(c, text);
    var left = align === 'right' ? x - w : align === 'center' ? x - w / 2 : x;
    var h = m.asc + m.desc;
    var top = baseline === 'middle' ? y - h / 2 : y - m.asc;
    return { text: text, x: x, y: y, align: align, baseline: baseline, l: left, t: top, r: left + w, b: top + h };
  }

  function overlaps(a, b) {
    return Math.min(a.r, b.r) - Math.max(a.l, b.l) > 0.5 && Math.min(a.b, b.b) - Math.max(a.t, b.t) > 0.5;
  }

  /**
   * Geometry and fit of the bars in a W × H box. `info`: {units, target, top, bottom, following,
   * values: {m, s, i}}. Answers {fits, vertical, plot: {x, y, w, h}, bars: [{key, name, c0, c1}],
   * texts: [{text, x, y, align, baseline, kind}], message} (message "Enable M, S or I" or "Need more room").
   */
  function barsLayout(W, H, set, info, c) {
    var shown = BARS.filter(function (b) { return set[b[2]]; });
    if (c) c.font = D.mono(11);
    var m = metrics(c);
    if (!shown.length) {
      var msg = box(c, 'Enable M, S or I', W / 2, H / 2, 'center', 'middle', m);
      return { fits: msg.l >= 0 && msg.r <= W && msg.t >= 0 && msg.b <= H, empty: true, message: 'Enable M, S or I', texts: [], bars: [] };
    }
    var vertical = set.orientation === 'vertical' || (set.orientation === 'auto' && H > 0.8 * W);
    var headerBase = Math.max(12, Math.ceil(D.textHeight(c, 11)));
    var halfAxis = Math.ceil(D.textWidth(c, MINUS + '45.0') / 2) + 8;
    var unit = info.units === 'rel' ? 'LU' : 'LUFS';
    var x, y, w, h;
    if (vertical) {
      x = set.readout ? Math.max(14, Math.ceil(6 + D.textWidth(c, unit) + 8)) : 14;
      y = set.readout ? Math.max(30, headerBase + m.asc + m.desc + 7) : 22;
      w = W - x - 29;
      h = H - y - 35;
    } else {
      x = Math.max(26, halfAxis);
      y = 22;
      h = H - 46;
      w = W - (set.readout ? 91 : 45) - Math.max(0, halfAxis - 26);
    }
    var plotOk = w >= MIN_PLOT && h >= MIN_PLOT;
    var plot = { x: x, y: y, w: Math.max(MIN_PLOT, w), h: Math.max(MIN_PLOT, h) };
    var span = info.top - info.bottom;
    var pos = vertical
      ? function (v) { return plot.y + plot.h - (D.clamp(v, info.bottom, info.top) - info.bottom) / span * plot.h; }
      : function (v) { return plot.x + (D.clamp(v, info.bottom, info.top) - info.bottom) / span * plot.w; };
    var breadth = vertical ? plot.w : plot.h;
    var slot = breadth / shown.length;
    var thick = Math.max(8, Math.min(vertical ? 34 : 24, 0.52 * slot));
    var texts = [];
    texts.push(Object.assign(box(c, unit, 6, headerBase, 'left', 'alphabetic', m), { kind: 'unit' }));
    if (info.following) texts.push(Object.assign(box(c, '\u2192TL', W - 4, headerBase, 'right', 'alphabetic', m), { kind: 'follow' }));
    var last = null;
    [info.bottom, info.target, info.top].forEach(function (v) {
      var text = scaleText(v, info);
      var p = pos(v);
      if (last && last.text === text && Math.abs(last.p - p) < 0.5) return;
      last = { text: text, p: p };
      texts.push(Object.assign(vertical ? box(c, text, W - 4, p, 'right', 'middle', m) : box(c, text, p, H - 7, 'center', 'alphabetic', m), { kind: 'scale' }));
    });
    var bars = shown.map(function (b, k) {
      var centre = (vertical ? plot.x : plot.y) + slot * (k + 0.5);
      texts.push(Object.assign(vertical ? box(c, b[1], centre, H - 11, 'center', 'alphabetic', m) : box(c, b[1], 6, centre, 'left', 'middle', m), { kind: 'name' }));
      if (set.readout) {
        var v = info.values ? info.values[b[0]] : null;
        var text = valueText(v, info);
        var sample = D.textWidth(c, text) >= D.textWidth(c, SAMPLE_VALUE) ? text : SAMPLE_VALUE;
        var t = vertical ? box(c, sample, centre, plot.y - 4, 'center', 'alphabetic', m) : box(c, sample, W - 6, centre, 'right', 'middle', m);
        t.text = text;
        texts.push(Object.assign(t, { kind: 'value', key: b[0] }));
      }
      return { key: b[0], name: b[1], c0: centre - thick / 2, c1: centre + thick / 2 };
    });
    var fits = plotOk && texts.every(function (t, i) {
      if (t.l < 0 || t.t < 0 || t.r > W || t.b > H) return false;
      for (var j = i + 1; j < texts.length; j++) if (overlaps(t, texts[j])) return false;
      return true;
    });
    return { fits: fits, vertical: vertical, plot: plot, pos: pos, bars: bars, texts: texts, message: fits ? null : 'Need more room' };
  }

  // ---- drawing -------------------------------------------------------------------------------------

  function now() {
    return (scope.performance && typeof scope.performance.now === 'function' ? scope.performance.now() : Date.now()) / 1000;
  }

  function clearHeld(st) {
    st.holds = null;
    st.summary = null;
  }

  function signature(card, reading) {
    return R.sourceIdentity(card, reading);
  }

  /** Resets the holds when the source changed or the live history went back. */
  function checkHolds(st, card, reading) {
    var sig = signature(card, reading);
    var L = KM.live || {};
    var total = L.hist && typeof L.hist.total === 'number' ? L.hist.total : null;
    if (st.holdSignature !== sig || (total !== null && st.holdTotal !== undefined && st.holdTotal !== null && total < st.holdTotal)) st.holds = null;
    st.holdSignature = sig;
    st.holdTotal = total;
    if (!st.holds) st.holds = {};
  }

  /** Updates and answers the hold of a bar (null when none). */
  function holdOf(st, key, v, seconds, t) {
    if (!(seconds > 0)) {
      st.holds[key] = null;
      return null;
    }
    var h = st.holds[key];
    if (typeof v === 'number' && isFinite(v) && (!h || v >= h.v || t >= h.until)) h = st.holds[key] = { v: v, until: t + seconds };
    return h && t < h.until ? h.v : null;
  }

  function colourOf(name) {
    return palette().colour(name);
  }

  function pieceColour(scale, set, upper) {
    var v = upper - 1e-6;
    if (scale.zones) return D.timelineZoneColour(scale.zones, v);
    if (v > scale.target + scale.red) return colourOf(set.overColour);
    if (Math.abs(v - scale.target) <= scale.work) return colourOf(set.workColour);
    return colourOf(set.normalColour);
  }

  /** Value ranges [from, to] of the fill's pieces below `v`. */
  function pieces(scale, set, v) {
    var top = Math.min(v, scale.top);
    var out = [];
    if (set.design === 'segmented') {
      for (var a = scale.bottom; a < top; a += 1) out.push([a, Math.min(a + 0.75, top)]);
      return out;
    }
    var bounds = scale.zones ? scale.zones.bounds.slice() : [scale.target - scale.work, scale.target + scale.work, scale.target + scale.red];
    var cuts = [scale.bottom].concat(bounds.filter(function (b) { return b > scale.bottom && b < top; }).sort(function (x, y) { return x - y; }), [top]);
    for (var k = 0; k + 1 < cuts.length; k++) if (cuts[k + 1] > cuts[k]) out.push([cuts[k], cuts[k + 1]]);
    return out;
  }

  function rectAlong(c, lay, bar, a, b, minLen) {
    var p0 = lay.pos(a);
    var p1 = lay.pos(b);
    var lo = Math.min(p0, p1);
    var len = Math.max(minLen, Math.abs(p1 - p0));
    if (lay.vertical) c.fillRect(bar.c0, Math.max(p0, p1) - len, bar.c1 - bar.c0, len);
    else c.fillRect(lo, bar.c0, len, bar.c1 - bar.c0);
  }

  function paint(c, W, H, lay, set, scale, values, st, T) {
    var f = D.intensityFactor(KM.live);
    c.clearRect(0, 0, W, H);
    var p = lay.plot;
    c.globalAlpha = 0.11;
    c.fillStyle = T.pass;
    var w0 = lay.pos(scale.target - scale.work);
    var w1 = lay.pos(scale.target + scale.work);
    if (lay.vertical) c.fillRect(p.x, Math.min(w0, w1), p.w, Math.abs(w1 - w0));
    else c.fillRect(Math.min(w0, w1), p.y, Math.abs(w1 - w0), p.h);
    var t = now();
    lay.bars.forEach(function (bar) {
      c.globalAlpha = 1;
      c.fillStyle = T.recess || T.glass;
      rectAlong(c, lay, bar, scale.bottom, scale.top, 0);
      var v = values[bar.key];
      if (typeof v === 'number' && isFinite(v) && v > scale.bottom) {
        c.globalAlpha = D.clamp(0.8 * f, 0, 1);
        pieces(scale, set, v).forEach(function (piece) {
          c.fillStyle = pieceColour(scale, set, piece[1]);
          rectAlong(c, lay, bar, piece[0], piece[1], 1);
        });
      }
      var held = holdOf(st, bar.key, v, set.peakHold, t);
      if (held !== null) {
        c.globalAlpha = 1;
        c.fillStyle = colourOf(set.holdColour);
        var hp = lay.pos(held);
        if (lay.vertical) c.fillRect(bar.c0, hp - 1, bar.c1 - bar.c0, 2);
        else c.fillRect(hp - 1, bar.c0, 2, bar.c1 - bar.c0);
      }
    });
    c.globalAlpha = 1;
    c.strokeStyle = T.accent;
    c.lineWidth = 1;
    D.setDash(c, [3, 3]);
    var tp = lay.pos(scale.target);
    c.beginPath();
    if (lay.vertical) {
      c.moveTo(p.x, tp);
      c.lineTo(p.x + p.w, tp);
    } else {
      c.moveTo(tp, p.y);
      c.lineTo(tp, p.y + p.h);
    }
    c.stroke();
    D.setDash(c, []);
    lay.texts.forEach(function (tx) {
      c.font = tx.kind === 'name' ? D.font(11, 600) : D.mono(11);
      c.fillStyle = tx.kind === 'name' || tx.kind === 'value' ? T.ink : T.muted;
      c.textAlign = tx.align;
      c.textBaseline = tx.baseline;
      c.fillText(tx.text, tx.x, tx.y);
    });
  }

  function infoOf(scale, reading) {
    var r = D.displayLoudness(reading);
    return {
      units: reading.view && reading.view.units === 'rel' ? 'rel' : 'abs', target: scale.target, top: scale.top, bottom: scale.bottom,
      following: scale.following, values: { m: r.m, s: r.s, i: r.i }
    };
  }

  function draw(canvas, card, state) {
    var st = state || {};
    if (!card || card.enabled === false) {
      R.release(st);
      clearHeld(st);
      Views.paintWaiting(canvas, 'No input');
      return;
    }
    var got = R.readingFor(card, st);
    if (!got.reading) {
      clearHeld(st);
      Views.paintWaiting(canvas, got.routed ? 'Zadudiv Loudness unavailable' : 'No input');
      return;
    }
    if (!palette()) throw new Error('Loudness Bars 16-colour palette is not loaded');
    var T = KM.theme && KM.theme.T;
    var g = T && D.setup(canvas);
    if (!g) return;
    var set = readSettings(card.settings);
    var scale = scaleOf(set, boardModel());
    var info = infoOf(scale, got.reading);
    checkHolds(st, card, got.reading);
    var lay = barsLayout(g.W, g.H, set, info, g.c);
    publishSummary(card, st, got.reading, set, info);
    if (lay.message) {
      Views.paintWaiting(canvas, lay.message);
      return;
    }
    paint(g.c, g.W, g.H, lay, set, scale, info.values, st, T);
  }

  // ---- minimum size --------------------------------------------------------------------------------

  function typographyKey() {
    var t = D.typographyActive ? D.typographyActive() : null;
    return t ? t.titles + '|' + t.labels : '1|1';
  }

  function publishSummary(card, st, reading, set, info) {
    var next = {
      cardId: card.id, source: R.sourceIdentity(card, reading), epoch: D.typographyEpoch || 0, scales: typographyKey(),
      settings: JSON.stringify(set), info: { units: info.units, target: info.target, top: info.top, bottom: info.bottom, following: info.following, values: {} }
    };
    next.fingerprint = JSON.stringify([next.cardId, next.source, next.epoch, next.scales, next.settings, next.info]);
    var old = st.summary;
    st.summary = next;
    if (old && old.fingerprint !== next.fingerprint) {
      var board = KM.ws && KM.ws.board;
      if (board && typeof board.schedulePresentationRelayout === 'function') board.schedulePresentationRelayout();
    }
  }

  function pending(reason) {
    return {
      status: 'provisional', missing: [reason], baseMinPx: { w: BASE.w, h: BASE.h }, body: [],
      metadata: { status: 'provisional', missing: [reason], revision: 'loudnessBars|' + reason }
    };
  }

  /** The smallest box the layout fits: doubling from 200 × 160, then bisection of each side. */
  function solveMinimum(set, info, c) {
    var fits = function (w, h) { return barsLayout(w, h, set, info, c).fits; };
    var w = BASE.w;
    var h = BASE.h;
    var rounds = 0;
    while (!fits(w, h)) {
      if (rounds >= 16 || w * 2 > SURFACE_MAX || h * 2 > SURFACE_MAX) return null;
      w *= 2;
      h *= 2;
      rounds += 1;
    }
    var lo = BASE.w;
    var hi = w;
    if (fits(lo, h)) hi = lo;
    while (hi - lo > 1) {
      var mid = Math.floor((lo + hi) / 2);
      if (fits(mid, h)) hi = mid;
      else lo = mid;
    }
    var minW = hi;
    lo = BASE.h;
    hi = h;
    if (fits(minW, lo)) hi = lo;
    while (hi - lo > 1) {
      var midH = Math.floor((lo + hi) / 2);
      if (fits(minW, midH)) hi = midH;
      else lo = midH;
    }
    return { w: minW, h: hi };
  }

  function minimumMetadata(card, context) {
    var ctx = context || {};
    var st = ctx.cardState || {};
    if (!card || card.enabled === false || ctx.preview) return pending('loudness-bars-source-unavailable');
    var sum = st.summary;
    if (!sum) return pending('loudness-bars-normal-draw-summary');
    if (sum.cardId !== card.id) return pending('loudness-bars-card-identity-pending-draw');
    if (sum.epoch !== (ctx.epoch || 0)) return pending('loudness-bars-font-pending-draw');
    if (sum.settings !== JSON.stringify(readSettings(card.settings))) return pending('loudness-bars-settings-pending-draw');
    var reading = card.sourceId === 'own' ? R.ownReading() : st.routedReading;
    if (sum.source !== R.sourceIdentity(card, reading)) return pending('loudness-bars-source-pending-draw');
    if (!ctx.c) {
      var m = pending('loudness-bars-font-metrics');
      m.body = [{ id: 'loudness-bars', minW: BASE.w, minH: BASE.h, aspect: null, orientation: null }];
      return m;
    }
    var size = solveMinimum(JSON.parse(sum.settings), sum.info, ctx.c);
    if (!size) return pending('loudness-bars-layout-exceeds-bounded-surface');
    return {
      status: 'known', missing: [], baseMinPx: { w: BASE.w, h: BASE.h },
      body: [{ id: 'loudness-bars', minW: size.w, minH: size.h, aspect: null, orientation: null }],
      metadata: { status: 'known', missing: [], revision: ['loudnessBars', sum.fingerprint, size.w, size.h, sum.epoch].join('|') }
    };
  }

  function release(state) {
    R.release(state);
  }

  function colourOptions() {
    var P = palette();
    return (P ? P.names : []).map(function (n) { return [n, n]; });
  }

  Views.register('loudnessBars', {
    label: 'Loudness bars',
    defaults: Object.assign({}, DEFAULTS),
    settingsControls: [
      { key: 'orientation', label: 'Orientation', type: 'select', options: [['auto', 'Auto'], ['horizontal', 'Horizontal'], ['vertical', 'Vertical']] },
      { key: 'design', label: 'Bar design', type: 'select', options: [['segmented', 'Segmented'], ['continuous', 'Continuous']] },
      { key: 'readout', label: 'Numeric readout', type: 'boolean' },
      { key: 'peakHold', label: 'Peak hold \u00b7 seconds', type: 'range', min: 0, max: 30, step: 0.5 },
      { key: 'showM', label: 'Momentary bar', type: 'boolean' },
      { key: 'showS', label: 'Short-term bar', type: 'boolean' },
      { key: 'showI', label: 'Integrated bar', type: 'boolean' },
      { key: 'source', label: 'Target source', type: 'select', options: [['follow', 'Follow Timeline'], ['custom', 'Custom']] },
      { key: 'target', label: 'Custom target \u00b7 LUFS', type: 'range', min: -36, max: -9, step: 1 },
      { key: 'top', label: 'Scale top \u00b7 LUFS', type: 'range', min: -12, max: 6, step: 1 },
      { key: 'bottom', label: 'Scale bottom \u00b7 LUFS', type: 'range', min: -90, max: -30, step: 1 },
      { key: 'workZone', label: 'Custom work zone \u00b7 \u00b1LU', type: 'range', min: 0, max: 6, step: 0.1 },
      { key: 'redOver', label: 'Custom red over \u00b7 LU', type: 'range', min: 0.5, max: 9, step: 0.1 },
      { key: 'normalColour', label: 'Normal colour', type: 'select', options: colourOptions() },
      { key: 'workColour', label: 'Work colour', type: 'select', options: colourOptions() },
      { key: 'overColour', label: 'Over colour', type: 'select', options: colourOptions() },
      { key: 'holdColour', label: 'Hold colour', type: 'select', options: colourOptions() }
    ],
    rerenderOnSettings: ['source'],
    sharedDefaults: Views.sharedLoudnessDefaults,
    sharedControls: Views.sharedLoudnessControls('loudnessBars'),
    validateShared: Views.validateSharedLoudness,
    rerovevRoute: true,
    sourceProviders: function () { return Views.listSources(); },
    validateSettings: validateSettings,
    normalizeSettings: normalizeSettings,
    draw: draw,
    minimumMetadata: minimumMetadata,
    resetReadings: function (state) { if (state) state.holds = null; },
    hide: release,
    dispose: release
  });

  KM.boardLoudnessBars = Object.freeze({
    DEFAULTS: DEFAULTS,
    readSettings: readSettings,
    validateSettings: validateSettings,
    normalizeSettings: normalizeSettings,
    barsLayout: barsLayout,
    scaleText: scaleText,
    valueText: valueText,
    pieces: pieces,
    solveMinimum: solveMinimum
  });
})(typeof window !== 'undefined' ? window : globalThis);
