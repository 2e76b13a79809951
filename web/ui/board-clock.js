/*
 * The Board's "loudnessClock" card: short-term or momentary loudness painted around a dial that
 * turns once per revolution (60, 300, 900 or 3600 s), newest at the sweep, with the momentary LED
 * arc around it. Radius maps the paint floor (centre) to target + headroom (rim); segments fade
 * with age over the last revolution. The history comes from ui/board-clock-history.js and the
 * geometry from ui/board-clock-layout.js. A revolution or curve change, or "Clear clock history",
 * cuts the clock; the gear's Cancel restores the draw state as it was before the preview, so a
 * previewed switch does not cut for good. Settings are read leniently for drawing and checked
 * strictly on edits ("Invalid Loudness Clock settings"); while following, a target, zone or colour
 * edit turns the card "custom".
 * Load order: ui/board-timeline.js, ui/board-clock-layout.js, ui/board-clock-history.js, then this script.
 */
(function kmBoardClockModule(scope) {
  'use strict';

  var KM = (scope.KM = scope.KM || {});
  var Views = KM.boardViews;
  var TL = KM.boardTimeline;
  var Lay = KM.boardClockLayout;
  var Hist = KM.boardClockHistory;
  if (!Views || !TL || !Lay || !Hist) throw new Error('KM.boardClock: the Board views, the timeline card and the clock layout and history must load first');

  var MINUS = '\u2212';
  var FONT_PX = Lay.FONT_PX;
  var MIN_PX = Lay.MIN_PX;
  var HOST_CELLS = Hist.HOST_CELLS;
  var LED_SWEEP = 300;
  var INVALID = 'Invalid Loudness Clock settings';
  var NEED_SPACE = 'Need more space';
  var NO_TYPE = 'Typography unavailable';
  var NO_INPUT = 'No input';
  var ROUTED_UNAVAILABLE = Hist.ROUTED_UNAVAILABLE;
  var HOST_UNAVAILABLE = 'Clock history unavailable';
  var MASTER_UNAVAILABLE = 'Master clock history unavailable';
  var PROVISIONAL_BODY = { id: 'loudness-clock-provisional', minW: 96, minH: 30, aspect: null, orientation: null };
  var layout = Lay.layout;
  var measurer = Lay.measurer;
  var clockSpace = Hist.clockSpace;
  var pollHost = Hist.pollHost;
  var hostCells = Hist.hostCells;
  var updateCuts = Hist.updateCuts;
  var cut = Hist.cut;
  var seriesPoints = Hist.seriesPoints;
  var nowMs = Hist.nowMs;

  // ---- settings -----------------------------------------------------------------------------------

  var REVOLUTIONS = [[60, '1 min'], [300, '5 min'], [900, '15 min'], [3600, '1 hour']];
  var DEFAULTS = Object.freeze(Object.assign({
    source: 'follow', revolution: 60, curve: 's', target: -23, paintFloor: -60, ringLow: -45, ringHigh: -10, dialHeadroom: 6, workZone: 1, redOver: 3
  }, TL.ZONE_DEFAULTS));
  var CUSTOM_KEYS = ['target', 'workZone', 'redOver'].concat(TL.COLOUR_KEYS);

  function num(v) {
    return typeof v === 'number' && isFinite(v);
  }

  function within(v, lo, hi) {
    return num(v) && v >= lo && v <= hi;
  }

  function validClock(s) {
    return (s.source === 'follow' || s.source === 'custom') && REVOLUTIONS.some(function (r) { return r[0] === s.revolution; }) &&
      (s.curve === 's' || s.curve === 'm') && within(s.target, -36, -9) && within(s.paintFloor, -80, -30) &&
      within(s.ringLow, -60, -24) && within(s.ringHigh, -20, 0) && s.ringLow < s.ringHigh && within(s.dialHeadroom, 3, 12) &&
      within(s.workZone, 0, 6) && within(s.redOver, 0.5, 9) && TL.validColours(s);
  }

  function displaySettings(card) {
    var s = Object.assign({}, DEFAULTS, card && card.settings);
    return validClock(s) ? s : Object.assign({}, DEFAULTS);
  }

  function validateSettings(card, patch) {
    if (!validClock(Object.assign({}, DEFAULTS, card && card.settings, patch))) throw new RangeError(INVALID);
  }

  function board() {
    var b = KM.ws && KM.ws.board;
    return b && typeof b._model === 'function' ? b._model() : null;
  }

  function sharedPresentation() {
    var m = board();
    return Views.readSharedLoudness(m ? m.shared : null);
  }

  /** The first timeline card's colour settings (the defaults without one). */
  function timelineColours() {
    var m = board();
    var first = m ? m.list().filter(function (c) { return c.kind === 'timeline'; })[0] : null;
    var s = TL.displaySettings(first || null);
    var out = {};
    TL.COLOUR_KEYS.forEach(function (k) { out[k] = s[k]; });
    return out;
  }

  function liveTarget() {
    var L = KM.live;
    return L && L.target && within(L.target.lufs, -36, -9) ? Math.round(L.target.lufs) : -23;
  }

  /**
   * While following, a patch that switches to "custom" or touches the target, zones or colours
   * becomes "custom" seeded with the live target, the shared zones and the timeline's colours.
   */
  function normalizeSettings(card, patch) {
    var s = displaySettings(card);
    if (s.source !== 'follow' || !patch) return patch;
    var touches = patch.source === 'custom' || CUSTOM_KEYS.some(function (k) { return Object.prototype.hasOwnProperty.call(patch, k); });
    if (!touches) return patch;
    var shared = sharedPresentation();
    return Object.assign({ source: 'custom', target: liveTarget(), workZone: shared.workZone, redOver: shared.redOver }, timelineColours(), patch, { source: 'custom' });
  }

  var CONTROLS = [
    { key: 'source', label: 'Source', type: 'select', options: [['follow', 'Follow Timeline'], ['custom', 'Custom']] },
    { key: 'revolution', label: 'Revolution', type: 'select', valueType: 'number', options: REVOLUTIONS },
    { key: 'curve', label: 'Curve', type: 'select', options: [['s', 'Short-term'], ['m', 'Momentary']] },
    { key: 'target', label: 'Custom target \u00b7 LUFS', type: 'range', min: -36, max: -9, step: 1 },
    { key: 'paintFloor', label: 'Paint floor \u00b7 LUFS', type: 'range', min: -80, max: -30, step: 1 },
    { key: 'ringLow', label: 'Ring low \u00b7 LUFS', type: 'range', min: -60, max: -24, step: 1 },
    { key: 'ringHigh', label: 'Ring high \u00b7 LUFS', type: 'range', min: -20, max: 0, step: 1 },
    { key: 'dialHeadroom', label: 'Dial headroom \u00b7 LU', type: 'range', min: 3, max: 12, step: 1 },
    { key: 'workZone', label: 'Custom work zone \u00b7 \u00b1LU', type: 'range', min: 0, max: 6, step: 0.1 },
    { key: 'redOver', label: 'Custom red over \u00b7 LU', type: 'range', min: 0.5, max: 9, step: 0.1 }
  ].concat(TL.colourControls()).map(Object.freeze);

  // ---- drawing ---------------------------------------------------------------------------------------------

  function themeOf() {
    var T = KM.theme && KM.theme.T;
    return T && typeof T.ink === 'string' && typeof T.muted === 'string' && typeof T.line === 'string' && typeof T.accent === 'string' ? T : null;
  }

  function rOf(v, lay, range) {
    var top = range.target + range.headroom;
    return lay.R * (Math.min(top, Math.max(range.floor, v)) - range.floor) / Math.max(1e-9, top - range.floor);
  }

  function angleOf(phase) {
    return -Math.PI / 2 + phase * 2 * Math.PI;
  }

  /** The colour of a loudness: its zone, else fail / warn / pass / ink around the target. */
  function colourOf(v, p) {
    if (p.zones) return KM.draw.timelineZoneColour(p.zones, v);
    var T = p.T;
    if (v > p.t + p.redOver) return T.fail;
    if (v > p.t + p.workZone) return T.warn;
    if (v >= p.t - p.workZone) return T.pass;
    return T.ink;
  }

  function paintRings(c, lay, range, p) {
    var T = p.T;
    var top = range.target + range.headroom;
    var labels = [];
    for (var v = top; v > range.floor + 1e-9; v -= lay.ringStep) {
      var r = rOf(v, lay, range);
      c.globalAlpha = 1;
      c.strokeStyle = T.line;
      c.lineWidth = 1;
      c.setLineDash([]);
      c.beginPath();
      c.arc(lay.cx, lay.cy, r, 0, 2 * Math.PI);
      c.stroke();
      var d = Math.round((v - p.t) * 1000) / 1000;
      if (lay.status === 'ok' && d % 6 === 0 && Math.abs(v - p.t) > 1e-9) labels.push({ v: v, y: lay.cy - r + 8, target: false });
    }
    var rt = rOf(p.t, lay, range);
    c.globalAlpha = p.alpha;
    c.strokeStyle = T.accent;
    c.lineWidth = 1.5;
    c.setLineDash([4, 4]);
    c.beginPath();
    c.arc(lay.cx, lay.cy, rt, 0, 2 * Math.PI);
    c.stroke();
    c.setLineDash([]);
    if (lay.status !== 'ok') return;
    c.globalAlpha = 1;
    c.strokeStyle = T.accent;
    c.lineWidth = 1;
    c.beginPath();
    c.moveTo(lay.cx, lay.cy - rt - 3);
    c.lineTo(lay.cx, lay.cy - rt + 3);
    c.stroke();
    labels.push({ v: p.t, y: lay.cy - rt + 8, target: true });
    c.font = KM.draw.mono(FONT_PX);
    c.textAlign = 'left';
    c.textBaseline = 'middle';
    labels.forEach(function (l) {
      var x = lay.cx + 5;
      if (l.target && labels.some(function (o) { return !o.target && Math.abs(o.y - l.y) < lay.gap; })) {
        c.strokeStyle = T.muted;
        c.beginPath();
        c.moveTo(x, l.y);
        c.lineTo(x + lay.labelW + 5, l.y);
        c.stroke();
        x += lay.labelW + 5;
      }
      var value = p.units === 'rel' ? Math.round(l.v - p.t) : Math.round(l.v);
      c.fillStyle = l.target ? T.ink : T.muted;
      c.fillText((value < 0 ? MINUS : p.units === 'rel' && value > 0 ? '+' : '') + Math.abs(value), x, l.y);
    });
  }

  function paintSpokes(c, lay, T) {
    c.globalAlpha = 1;
    c.strokeStyle = T.line;
    c.lineWidth = 1;
    for (var k = 0; k < 6; k++) {
      var a = angleOf(k / 6);
      c.beginPath();
      c.moveTo(lay.cx + Math.cos(a) * 0.6 * lay.R, lay.cy + Math.sin(a) * 0.6 * lay.R);
      c.lineTo(lay.cx + Math.cos(a) * lay.R, lay.cy + Math.sin(a) * lay.R);
      c.stroke();
    }
    c.font = KM.draw.mono(FONT_PX);
    c.fillStyle = T.faint || T.muted;
    c.textAlign = 'center';
    c.textBaseline = 'middle';
    lay.spokes.forEach(function (b) { c.fillText(b.text, lay.cx + b.x, lay.cy + b.y); });
  }

  // Segment alpha in 1/32 steps: one path per colour and step keeps a 3,600-value dial to a few strokes.
  var ALPHA_STEPS = 32;

  function bucketOf(buckets, colour, alpha) {
    var step = Math.round(alpha * ALPHA_STEPS);
    var key = colour + '|' + step;
    var b = buckets.get(key);
    if (!b) buckets.set(key, b = { colour: colour, alpha: step / ALPHA_STEPS, lines: [], arcs: [] });
    return b;
  }

  /** One stroke per bucket: its lines (x0, y0, x1, y1 …) and arcs about the centre (r, a0, a1 …). */
  function strokeBuckets(c, lay, buckets, width) {
    c.lineWidth = width;
    c.setLineDash([]);
    buckets.forEach(function (b) {
      c.globalAlpha = b.alpha;
      c.strokeStyle = b.colour;
      c.beginPath();
      var l = b.lines;
      for (var i = 0; i < l.length; i += 4) {
        c.moveTo(l[i], l[i + 1]);
        c.lineTo(l[i + 2], l[i + 3]);
      }
      var a = b.arcs;
      for (var j = 0; j < a.length; j += 3) {
        c.moveTo(lay.cx + Math.cos(a[j + 1]) * a[j], lay.cy + Math.sin(a[j + 1]) * a[j]);
        c.arc(lay.cx, lay.cy, a[j], a[j + 1], a[j + 2]);
      }
      c.stroke();
    });
  }

  function freshAlpha(p, fresh) {
    return p.alpha * (0.3 + 0.7 * Math.min(1, Math.max(0, fresh)));
  }

  /** Segments between consecutive finite points; answers the newest drawn phase or null. */
  function paintPoints(c, lay, range, p, points) {
    var newest = null;
    var buckets = new Map();
    for (var k = 0; k < points.length; k++) {
      var q = points[k];
      if (!num(q.value)) continue;
      newest = q.phase;
      var prev = k > 0 ? points[k - 1] : null;
      if (!prev || !num(prev.value) || q.brk) continue;
      var r0 = rOf(prev.value, lay, range);
      var r1 = rOf(q.value, lay, range);
      var a0 = angleOf(prev.phase);
      var a1 = angleOf(q.phase);
      bucketOf(buckets, colourOf(q.value, p), freshAlpha(p, q.fresh)).lines.push(
        lay.cx + Math.cos(a0) * r0, lay.cy + Math.sin(a0) * r0, lay.cx + Math.cos(a1) * r1, lay.cy + Math.sin(a1) * r1);
    }
    strokeBuckets(c, lay, buckets, 2);
    return newest;
  }

  /** Host cells are arcs of 1/600 turn at their radius. */
  function paintCells(c, lay, range, p, cells, revolution) {
    var buckets = new Map();
    cells.forEach(function (q) {
      if (!num(q.value)) return;
      var r = rOf(q.value, lay, range);
      bucketOf(buckets, colourOf(q.value, p), freshAlpha(p, 1 - q.age / revolution)).arcs.push(r, angleOf(q.phase), angleOf(q.phase + 1 / HOST_CELLS));
    });
    strokeBuckets(c, lay, buckets, 2);
  }

  function paintLed(c, lay, p, settings, momentary) {
    var start = Math.PI / 2;
    var sweep = LED_SWEEP * Math.PI / 180;
    c.globalAlpha = 1;
    c.lineWidth = 3;
    c.strokeStyle = p.T.line;
    c.beginPath();
    c.arc(lay.cx, lay.cy, Math.max(0.5, lay.R - 1), start, start + sweep);
    c.stroke();
    if (!num(momentary)) return;
    var f = Math.min(1, Math.max(0, (momentary - settings.ringLow) / (settings.ringHigh - settings.ringLow)));
    if (f <= 0) return;
    c.globalAlpha = p.alpha;
    c.strokeStyle = p.zones ? KM.draw.timelineZoneColour(p.zones, momentary) : momentary > p.t + p.redOver ? p.T.fail : momentary > p.t + p.workZone ? p.T.warn : p.T.accent;
    c.beginPath();
    c.arc(lay.cx, lay.cy, Math.max(0.5, lay.R - 1), start, start + sweep * f);
    c.stroke();
  }

  function paintSweep(c, lay, T, phase) {
    if (phase === null) return;
    var a = angleOf(phase);
    c.globalAlpha = 0.35;
    c.strokeStyle = T.ink;
    c.lineWidth = 1;
    c.beginPath();
    c.moveTo(lay.cx, lay.cy);
    c.lineTo(lay.cx + Math.cos(a) * lay.R, lay.cy + Math.sin(a) * lay.R);
    c.stroke();
  }

  function presentation(card, settings, L) {
    var shared = sharedPresentation();
    var custom = settings.source === 'custom';
    var t = custom ? settings.target : L && L.target && num(L.target.lufs) ? L.target.lufs : null;
    var colours = custom ? settings : timelineColours();
    var factor = Math.min(2, Math.max(0.5, shared.loudnessIntensity)) / 1.25;
    return {
      t: t, units: shared.loudnessUnits, alpha: Math.min(1, Math.max(0, 0.8 * factor)),
      workZone: custom ? settings.workZone : shared.workZone, redOver: custom ? settings.redOver : shared.redOver, colours: colours
    };
  }

  /** Draws the clock; answers {status, points} for tests, or null. */
  function draw(canvas, card, drawState, options) {
    var own = drawState || {};
    var compactPreview = !!(options && options.compact);
    if (!card || card.enabled === false) {
      TL.releaseAll(own);
      Views.paintWaiting(canvas, NO_INPUT);
      return null;
    }
    var settings = displaySettings(card);
    var T = themeOf();
    var D = KM.draw;
    var g = T && D ? D.setup(canvas) : null;
    if (!g) return null;
    var space = clockSpace(card, own, settings);
    var p = presentation(card, settings, space.reading);
    if (!space.reading || p.t === null) {
      Views.paintWaiting(canvas, space.message || NO_INPUT);
      return { status: 'waiting' };
    }
    // A new revolution or curve starts a new clock.
    if (own.lastRevolution !== undefined && (own.lastRevolution !== settings.revolution || own.lastCurve !== settings.curve)) cut(own);
    own.lastRevolution = settings.revolution;
    own.lastCurve = settings.curve;
    var range = { target: p.t, headroom: settings.dialHeadroom, floor: settings.paintFloor };
    var lay = layout(g.W, g.H, measurer(g.c), range, { revolution: settings.revolution, overlay: card.overlayClock === true });
    var c = g.c;
    c.globalAlpha = 1;
    c.clearRect(0, 0, g.W, g.H);
    if (!compactPreview) noteSummary(own, card, settings, space, p);
    if (lay.status === 'small' || lay.status === 'type') {
      Views.paintWaiting(canvas, lay.status === 'type' ? NO_TYPE : NEED_SPACE);
      return { status: lay.status, layout: lay };
    }
    p.T = T;
    p.zones = D.timelineZoneSpec ? D.timelineZoneSpec({ target: { lufs: p.t } }, T, Object.assign({ workZone: p.workZone, redOver: p.redOver }, p.colours)) : null;
    var points = null;
    var newest = null;
    var momentary = space.momentary;
    if (space.hostClock) {
      pollHost(own, space.hostClock, settings);
      var view = own.host && own.host.view;
      if (!view) {
        Views.paintWaiting(canvas, HOST_UNAVAILABLE);
        return { status: 'waiting' };
      }
      var hc = hostCells(view.reply, settings.revolution, nowMs() - view.arrived);
      paintRings(c, lay, range, p);
      if (lay.status === 'ok') paintSpokes(c, lay, T);
      paintCells(c, lay, range, p, hc.cells, settings.revolution);
      newest = hc.sweep;
      points = hc.cells;
    } else {
      var cuts = updateCuts(own, space);
      var series = space.choose(settings.revolution);
      if (!series) {
        Views.paintWaiting(canvas, space.routed ? ROUTED_UNAVAILABLE : space.master ? MASTER_UNAVAILABLE : NO_INPUT);
        return { status: 'waiting' };
      }
      points = series.points ? series.points(settings.revolution, cuts) : seriesPoints(series, settings.revolution, cuts.pending ? series.total : series.step === 10 ? cuts.ten : cuts.one);
      paintRings(c, lay, range, p);
      if (lay.status === 'ok') paintSpokes(c, lay, T);
      newest = paintPoints(c, lay, range, p, points);
    }
    paintLed(c, lay, p, settings, momentary);
    paintSweep(c, lay, T, newest);
    if (lay.status === 'ok') {
      c.globalAlpha = 1;
      c.font = D.mono(FONT_PX);
      c.fillStyle = T.muted;
      c.textAlign = 'center';
      c.textBaseline = 'alphabetic';
      c.fillText(lay.caption, g.W / 2, lay.captionY);
    }
    c.globalAlpha = 1;
    return { status: lay.status, layout: lay, points: points, key: space.key };
  }

  // ---- minimum size --------------------------------------------------------------------------------------

  function fontFace() {
    var D = KM.draw;
    return D ? D.mono(FONT_PX) : '';
  }

  function summaryOf(card, settings, spaceKey, p) {
    var D = KM.draw;
    return {
      settings: [settings.source, settings.revolution, settings.curve].join('|'), units: p.units, face: fontFace(),
      epoch: D ? D.typographyEpoch : 0, key: spaceKey, source: card.sourceId, target: p.t, floor: settings.paintFloor, headroom: settings.dialHeadroom
    };
  }

  function noteSummary(own, card, settings, space, p) {
    var s = summaryOf(card, settings, space.key, p);
    var before = own.summary;
    own.summary = s;
    if (!before || JSON.stringify(before) !== JSON.stringify(s)) {
      var b = KM.ws && KM.ws.board;
      if (b && typeof b.schedulePresentationRelayout === 'function') b.schedulePresentationRelayout();
    }
  }

  function provisional(reason) {
    return {
      status: 'provisional', missing: [reason], baseMinPx: { w: MIN_PX, h: MIN_PX }, body: [Object.assign({}, PROVISIONAL_BODY)],
      metadata: { status: 'provisional', missing: [reason], revision: 'loudness-clock|' + reason }
    };
  }

  /** The clock's minimum: provisional until a normal draw's summary matches the card, else the 2048 px layout's. */
  function minimumMetadata(card, context) {
    if (!card || card.enabled === false) return provisional('disabled');
    var own = context && context.cardState ? context.cardState : {};
    var s = own.summary;
    if (!s) return provisional('normal-render-summary');
    var settings = displaySettings(card);
    var shared = sharedPresentation();
    var D = KM.draw;
    if (s.epoch !== (D ? D.typographyEpoch : 0) || s.face !== fontFace() || s.units !== shared.loudnessUnits || s.source !== card.sourceId) return provisional('stale-font-settings-or-source');
    if (s.settings !== [settings.source, settings.revolution, settings.curve].join('|')) return provisional('stale-settings');
    if (s.floor !== settings.paintFloor || s.headroom !== settings.dialHeadroom || (settings.source === 'custom' && s.target !== settings.target)) return provisional('stale-reference-or-range');
    var c = context && context.c;
    if (!c || typeof c.measureText !== 'function') return provisional('font-metrics');
    var lay = layout(2048, 2048, measurer(c), { target: s.target, headroom: s.headroom, floor: s.floor }, { revolution: settings.revolution });
    if (lay.status !== 'ok') return provisional('font-metrics');
    return {
      status: 'known', missing: [], baseMinPx: { w: Math.max(MIN_PX, lay.minW + 2), h: Math.max(MIN_PX, lay.minH + 66) },
      body: [{ id: 'loudness-clock-presentation', minW: lay.minW, minH: lay.minH, aspect: null, orientation: null }],
      metadata: { status: 'known', missing: [], revision: ['loudness-clock', lay.minW, lay.minH].join('|') }
    };
  }

  // ---- gear state and actions -------------------------------------------------------------------------------

  function copyState(own) {
    return {
      cuts: own.cuts ? Object.assign({}, own.cuts) : undefined,
      lastRevolution: own.lastRevolution, lastCurve: own.lastCurve,
      host: own.host ? { cut: own.host.cut, pendingCut: own.host.pendingCut, epoch: own.host.epoch, base: own.host.base } : undefined,
      summary: own.summary
    };
  }

  /** Cancel in the gear brings back the draw state of before the preview (routes and leases stay). */
  var gearState = Object.freeze({
    save: function (own) { return own ? copyState(own) : null; },
    restore: function (own, saved) {
      if (!own || !saved) return;
      own.cuts = saved.cuts ? Object.assign({}, saved.cuts) : undefined;
      own.lastRevolution = saved.lastRevolution;
      own.lastCurve = saved.lastCurve;
      own.summary = saved.summary;
      if (own.host && saved.host) Object.assign(own.host, saved.host, { view: null, at: -Infinity });
    }
  });

  /**
   * "Clear clock history": the next frame starts a new clock. The Board's gear action and the
   * overlay host page's "clearLoudnessClock" view action call it with the card and its draw state
   * (the layer's, for the overlay); answers false without a draw state.
   */
  function clearClock(card, own) {
    if (!own || typeof own !== 'object') return false;
    cut(own);
    return true;
  }

  Views.register('loudnessClock', {
    label: 'Loudness clock',
    rerovevRoute: true,
    defaults: Object.assign({}, DEFAULTS),
    actions: [{ key: 'clearClock', label: 'Clear clock history' }],
    actionHandlers: { clearClock: clearClock },
    sharedDefaults: function () { return Views.sharedLoudnessDefaults(); },
    sharedControls: Views.sharedLoudnessControls('loudnessClock'),
    validateShared: Views.validateSharedLoudness,
    settingsControls: CONTROLS,
    displaySettings: displaySettings,
    validateSettings: validateSettings,
    normalizeSettings: normalizeSettings,
    gearState: gearState,
    minimumMetadata: minimumMetadata,
    draw: draw,
    hide: function (own) { TL.releaseAll(own); },
    dispose: function (own) { TL.releaseAll(own); }
  });

  KM.boardClock = Object.freeze({
    DEFAULTS: DEFAULTS,
    layout: layout,
    measurer: measurer,
    hostCells: hostCells,
    seriesPoints: seriesPoints,
    normalizeSettings: normalizeSettings,
    clearClock: clearClock
  });
})(typeof window !== 'undefined' ? window : globalThis);
