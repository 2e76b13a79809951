/*
 * The Board's "timeline" card: the loudness history of a chosen window with its distribution
 * panel and the full-history overview, panned into the past by the history offset and, while
 * parked on an absolute axis, drawn from an archived 100 ms detail.
 *
 * `KM.boardTimeline` also holds what the loudness clock card (ui/board-clock.js) shares: the
 * colour settings and their check, the Zadudiv route (loudness lease and reading) and the own
 * reading. Its arithmetic (`offsetRange`, `clampOffset`, `overviewOffset`, `dividerWidth`) uses
 * no document, so node tests load it with stubs.
 *
 * Sources: "own" follows the page (with the absolute axis and a metered Zadudiv Master, that
 * master's uid as if routed); a Zadudiv copy holds the 1 Hz timeline lease, the 10 Hz lease
 * (windows of at most 10 minutes) and the distribution lease (panel on) only while wanted, and
 * uses a page only for the reading's session serial (and, for a LAN source, its reset authority
 * epoch). Leases go with `hide` and `dispose`, a route change or the card switched off.
 *
 * Load order: ui/draw-timeline.js, ui/draw-history.js, ui/board-views.js, ui/board-loudness-reading.js,
 * then this script;
 * KM.audio (openRerovev…, archivedTimelineDetail, readRerovevArchive…) and KM.timelineHeal when
 * loaded.
 */
(function kmBoardTimelineModule(scope) {
  'use strict';

  var KM = (scope.KM = scope.KM || {});
  var Views = KM.boardViews;
  if (!Views) throw new Error('KM.boardTimeline: ui/board-views.js must load first');

  var DAY = 86400;
  var OVERVIEW_LEFT_PX = 44;
  var OVERVIEW_PAD_PX = 56;
  var DIVIDER_MIN = 0.15;
  var DIVIDER_MAX = 0.45;
  var DIVIDER_STEP = 0.01;
  var SHORT_WINDOW_MIN = 10;
  var INVALID = 'Invalid Timeline scale or fill opacity';
  var NO_INPUT = 'No input';
  var NO_SOURCE_HISTORY = 'Source history unavailable';
  var PALETTE = scope.KirvoPalette16 ? scope.KirvoPalette16.names.slice() : [
    'Blue', 'Cyan', 'Green', 'Yellow', 'Amber', 'Orange', 'Red', 'Violet', 'Cream', 'Teal', 'Lime', 'Gold', 'Coral', 'Magenta', 'Ice', 'Slate'
  ];

  // ---- settings -----------------------------------------------------------------------------------

  var WINDOWS = [[1 / 6, '10 sec'], [0.5, '30 sec'], [1, '1 min'], [2, '2 min'], [5, '5 min'], [10, '10 min'], [30, '30 min'], [60, '1 hour'], [180, '3 hours'], [720, '12 hours'], [1440, '24 hours']];
  var ZONE_DEFAULTS = Object.freeze({
    customColours: 'off', zoneFeather: 1.5, zoneFrom2: -35, zoneFrom3: -23, zoneFrom4: -14, zoneFrom5: -8,
    zoneColour1: 'Blue', zoneColour2: 'Cyan', zoneColour3: 'Green', zoneColour4: 'Amber', zoneColour5: 'Red'
  });
  var DEFAULTS = Object.freeze(Object.assign({
    window: 1, tcAxis: 'relative', top: 0, bottom: -45, fillOpacity: 0.78, distributionPanel: true, distributionWidth: 0.24,
    fullHistory: true, historyHeight: 0.15
  }, ZONE_DEFAULTS, { tpCurve: false, tpColour: 'Red', rmsCurve: false, rmsColour: 'Cream' }));
  var COLOUR_KEYS = Object.keys(ZONE_DEFAULTS);

  function num(v) {
    return typeof v === 'number' && isFinite(v);
  }

  function within(v, lo, hi) {
    return num(v) && v >= lo && v <= hi;
  }

  function isPalette(v) {
    return PALETTE.indexOf(v) >= 0;
  }

  /** The zone and colour keys shared by the timeline and the clock: all valid, zone starts ascending. */
  function validColours(s) {
    if (s.customColours !== 'off' && s.customColours !== 'on') return false;
    if (!within(s.zoneFeather, 0, 8)) return false;
    for (var k = 2; k <= 5; k++) {
      if (!within(s['zoneFrom' + k], -60, 0)) return false;
      if (k > 2 && !(s['zoneFrom' + k] > s['zoneFrom' + (k - 1)])) return false;
    }
    for (var c = 1; c <= 5; c++) if (!isPalette(s['zoneColour' + c])) return false;
    return true;
  }

  function validTimeline(s) {
    return WINDOWS.some(function (w) { return w[0] === s.window; }) && (s.tcAxis === 'relative' || s.tcAxis === 'absolute') &&
      within(s.top, -12, 6) && within(s.bottom, -90, -30) && s.bottom < s.top && within(s.fillOpacity, 0, 1) &&
      typeof s.distributionPanel === 'boolean' && within(s.distributionWidth, DIVIDER_MIN, DIVIDER_MAX) &&
      typeof s.fullHistory === 'boolean' && within(s.historyHeight, 0.05, 0.5) && validColours(s) &&
      typeof s.tpCurve === 'boolean' && isPalette(s.tpColour) && typeof s.rmsCurve === 'boolean' && isPalette(s.rmsColour);
  }

  /** Lenient: the card's settings over the defaults, or the defaults when any value is invalid. */
  function displaySettings(card) {
    var s = Object.assign({}, DEFAULTS, card && card.settings);
    return validTimeline(s) ? s : Object.assign({}, DEFAULTS);
  }

  /** Strict: throws unless the patch merged over the card's settings is valid. */
  function validateSettings(card, patch) {
    var s = Object.assign({}, DEFAULTS, card && card.settings, patch);
    if (!validTimeline(s)) throw new RangeError(INVALID);
  }

  function paletteOptions() {
    return PALETTE.map(function (n) { return [n, n]; });
  }

  /** The zone and colour controls (the clock shows the same ones). */
  function colourControls() {
    var out = [
      { key: 'customColours', label: 'Custom colours', type: 'select', options: [['off', 'Off \u00b7 target'], ['on', 'On \u00b7 zones']] },
      { key: 'zoneFeather', label: 'Zone feather \u00b7 LU', type: 'range', min: 0, max: 8, step: 0.1 }
    ];
    for (var k = 2; k <= 5; k++) out.push({ key: 'zoneFrom' + k, label: 'Zone ' + k + ' from \u00b7 LUFS', type: 'range', min: -60, max: 0, step: 0.5 });
    for (var c = 1; c <= 5; c++) out.push({ key: 'zoneColour' + c, label: 'Zone ' + c + ' colour', type: 'select', options: paletteOptions() });
    return out;
  }

  var CONTROLS = [
    { key: 'window', label: 'Window', type: 'select', valueType: 'number', options: WINDOWS },
    { key: 'tcAxis', label: 'TC axis', type: 'select', options: [['relative', 'Relative'], ['absolute', 'Absolute']] },
    { key: 'top', label: 'Top \u00b7 LUFS', type: 'range', min: -12, max: 6, step: 1 },
    { key: 'bottom', label: 'Bottom \u00b7 LUFS', type: 'range', min: -90, max: -30, step: 1 },
    { key: 'fillOpacity', label: 'Fill opacity', type: 'range', min: 0, max: 1, step: 0.01 },
    { key: 'distributionPanel', label: 'Distribution panel', type: 'boolean' },
    { key: 'fullHistory', label: 'Full history', type: 'boolean' },
    { key: 'historyHeight', label: 'History height', type: 'range', min: 0.05, max: 0.5, step: 0.01 }
  ].concat(colourControls(), [
    { key: 'tpCurve', label: 'True-peak curve', type: 'boolean' },
    { key: 'tpColour', label: 'True-peak colour', type: 'select', options: paletteOptions() },
    { key: 'rmsCurve', label: 'RMS curve', type: 'boolean' },
    { key: 'rmsColour', label: 'RMS colour', type: 'select', options: paletteOptions() }
  ]).map(Object.freeze);

  // ---- offset and divider arithmetic ----------------------------------------------------------------

  /**
   * The offsets (seconds into the past) a view may take: the viewport's minOffset..maxOffset, or
   * 0..max(0, available − round(window × 60)). `available` in seconds, `windowMinutes` > 0.
   */
  function offsetRange(available, windowMinutes, viewport) {
    if (viewport) return { min: viewport.minOffset, max: Math.max(viewport.minOffset, viewport.maxOffset) };
    var a = num(available) && available > 0 ? Math.floor(available) : 0;
    return { min: 0, max: Math.max(0, a - Math.round(windowMinutes * 60)) };
  }

  /** An offset rounded to whole seconds and clamped to the range. */
  function clampOffset(offset, range) {
    var v = num(offset) ? Math.round(offset) : 0;
    return Math.min(range.max, Math.max(range.min, v));
  }

  /** The fraction of an overview press: the strip's plot begins 44 px in and ends 12 px before the right. */
  function overviewFraction(x, left, width) {
    return Math.min(1, Math.max(0, (x - left - OVERVIEW_LEFT_PX) / Math.max(1, width - OVERVIEW_PAD_PX)));
  }

  /**
   * The offset a press on the overview selects (unclamped): with a viewport the window is centred
   * on the pressed session second, otherwise on the pressed second of the `total` seconds held.
   */
  function overviewOffset(fraction, total, windowSeconds, viewport) {
    if (viewport) return viewport.liveStart - (viewport.start + viewport.total * fraction - windowSeconds / 2);
    return total * (1 - fraction) - windowSeconds / 2;
  }

  /** The distribution width after a divider drag of `dx` px over a body `bodyWidth` px wide. */
  function dividerWidth(start, dx, bodyWidth) {
    return Math.min(DIVIDER_MAX, Math.max(DIVIDER_MIN, start - dx / Math.max(1, bodyWidth)));
  }

  /** The width after an arrow key, or null for other keys: Left widens the panel, Right narrows it. */
  function dividerKey(width, key) {
    var step = key === 'ArrowLeft' ? DIVIDER_STEP : key === 'ArrowRight' ? -DIVIDER_STEP : 0;
    if (step === 0) return null;
    return Math.min(DIVIDER_MAX, Math.max(DIVIDER_MIN, Math.round((width + step) * 100) / 100));
  }

  // ---- readings and routes -----------------------------------------------------------------------------

  function audio() {
    return KM.audio || null;
  }

  /** The page's physical input uid when it is a Zadudiv Master, else "". */
  function masterReceiverUid() {
    return Views.masterReceiverUid() || '';
  }

  function isMasterUid(uid) {
    return typeof uid === 'string' && uid.indexOf('|m|') >= 0;
  }

  function isLan(uid) {
    var a = audio();
    return !!a && typeof a.isLanPcmSource === 'function' && a.isLanPcmSource(uid) === true;
  }

  function isRoomUid(uid) {
    var a = audio();
    return !!a && typeof a.isRerovevPcmSource === 'function' && a.isRerovevPcmSource(uid) === true;
  }

  /** A copy on a Zadudiv source, with the page offering Zadudiv source picking. */
  function routedUid(card) {
    if (!card || card.sourceId === 'own' || card.base === true || !card.copy) return null;
    var a = audio();
    if (!a || a.rerovevSourcePicker !== true || !isRoomUid(card.sourceId)) return null;
    return card.sourceId;
  }

  /** Opens or releases one named lease of a draw state so that it is held exactly while wanted. */
  function holdLease(own, name, uid, wanted, open) {
    var leases = own.leases || (own.leases = {});
    var held = leases[name];
    if (held && (!wanted || held.uid !== uid)) {
      held.lease.release();
      delete leases[name];
      held = null;
    }
    if (!wanted || held) return held ? held.lease : null;
    var lease = open();
    if (!lease) return null;
    leases[name] = { uid: uid, lease: lease };
    return lease;
  }

  function releaseAll(own) {
    if (!own || !own.leases) return;
    Object.keys(own.leases).forEach(function (k) { own.leases[k].lease.release(); });
    own.leases = {};
  }

  /** The loudness record of a route (the loudness lease held by the draw state), or null. */
  function routedRecord(own, uid) {
    var a = audio();
    var lease = holdLease(own, 'loudness', uid, !!uid, function () { return a && typeof a.openRerovevLoudness === 'function' ? a.openRerovevLoudness(uid) : null; });
    return lease ? lease.latest || null : null;
  }

  function finiteOr(v, fallback) {
    return num(v) ? v : fallback;
  }

  /** A live-like state of a routed record: the page's target and view, the record's results. */
  function routedReading(record) {
    if (!record) return null;
    var L = KM.live || {};
    var res = KM.boardLoudnessReading.recordResults(record);
    res.plr = num(res.tp) && num(res.i) ? res.tp - res.i : null;
    return {
      engine: 'rerovev', source: { kind: 'rerovev', name: record.sourceId }, target: L.target, view: L.view, measurement: record,
      labels: ['M'], measureChannels: 1, meteringClockMode: L.meteringClockMode, res: res
    };
  }

  /** The own reading: the page's live state unless its engine is idle, or the overlay's own history. */
  function ownReading() {
    var L = KM.live || null;
    if (!L) return null;
    if (Views.isIdle() && !overlayOwnHistory(L)) return null;
    return L;
  }

  function overlayOwnHistory(L) {
    return !!L && L.engine === 'external-overlay' && !!(L.programmeSelectedShort || (L.long && L.long.n > 0) || L.programmeArchiveLong);
  }

  /** Whether a page belongs to the reading: same session serial and, for a LAN source, the same epoch. */
  function pageOfReading(page, record, uid) {
    if (!page || !record) return false;
    if (String(page.session) !== String(record.sessionSerial)) return false;
    if (isLan(uid) && page.epoch !== undefined && page.epoch !== record.resetAuthorityEpoch) return false;
    return true;
  }

  // ---- the routed history ------------------------------------------------------------------------------

  /** A room ring as the page's 1 Hz ring shape ({n, cap, head, total, …}) for the session projection. */
  function ringAsLong(ring) {
    var n = Math.max(0, Math.min(ring.capacity, ring.end - ring.first));
    return { n: n, cap: ring.capacity, head: ring.end % ring.capacity, total: ring.end, sMax: ring.sMax, mMax: ring.mMax, tp: ring.tp, rms: ring.rms, gap: ring.gap, marks: ring.marks, host: ring.host, clock: ring.clock };
  }

  /** The newest `count` 10 Hz values of a ring as the page's `hist` record (gaps as no value). */
  function ringAsHist(ring, count) {
    var n = Math.max(0, Math.min(ring.capacity, ring.end - ring.first, count));
    var s = new Array(n);
    var m = new Array(n);
    for (var k = 0; k < n; k++) {
      var at = (ring.end - n + k) % ring.capacity;
      var gap = ring.gap[at] === 1;
      s[k] = gap || !num(ring.sMax[at]) ? null : ring.sMax[at];
      m[k] = gap || !num(ring.mMax[at]) ? null : ring.mMax[at];
    }
    return { s: s, m: m, lv: null, flags: [], total: ring.end };
  }

  function cached(own, name, key, compute) {
    var c = own.cache || (own.cache = {});
    if (c[name] && c[name].key === key) return c[name].value;
    var value = compute();
    c[name] = { key: key, value: value };
    return value;
  }

  /** Builds the routed state of a card, or null (no reading, no ready page of its session). */
  function routedState(own, uid, settings) {
    var a = audio();
    var record = routedRecord(own, uid);
    var wantShort = settings.window <= SHORT_WINDOW_MIN;
    var t1 = holdLease(own, 'timeline1', uid, true, function () { return a.openRerovevTimeline(uid); });
    var t10 = holdLease(own, 'timeline10', uid, wantShort, function () { return a.openRerovevTimeline(uid, 10); });
    var dist = holdLease(own, 'distribution', uid, settings.distributionPanel, function () { return a.openRerovevDistribution(uid); });
    var reading = routedReading(record);
    var page = t1 ? t1.latest : null;
    if (!reading || !page || page.ready !== true || !pageOfReading(page, record, uid)) return null;
    if (isLan(uid) && page.epoch === undefined && record.resetAuthorityEpoch === undefined) return null;
    var L = reading;
    var sessionKey = uid + '|' + record.sessionSerial + '|' + record.resetAuthorityEpoch;
    L.rerovevTimelineRoute = uid;
    L.long = cached(own, 'long', sessionKey + '|' + page.ring.end + '|' + page.ring.first, function () { return ringAsLong(page.ring); });
    var Axis = scope.KirvoProgrammeSessionAxis;
    L.routedTimelineHistory = settings.tcAxis === 'absolute' && Axis ? cached(own, 'axis', sessionKey + '|' + page.ring.end, function () {
      return { sessionAxis: Axis.projectRing(L.long, record.sourceId) };
    }) : null;
    var d = dist ? dist.latest : null; // the stream keeps a distribution only for the current session
    if (d) L.dist = d;
    var p10 = t10 ? t10.latest : null;
    if (p10 && p10.ready && pageOfReading(p10, record, uid) && p10.generation === record.generation) {
      L.hist = cached(own, 'hist', sessionKey + '|' + p10.ring.end + '|' + settings.window, function () { return ringAsHist(p10.ring, Math.round(settings.window * 600)); });
      L.routedTen = p10;
    }
    L.meteringClockReadout = page.readout || null;
    L.rerovevTransport = { playing: page.playing === true };
    L.routed = true;
    return L;
  }

  /**
   * What a card draws from: {L, routed, uid, message}. "own" with the absolute axis follows the
   * metered Zadudiv Master like a copy; a card without history has `L` null and a message.
   */
  function timelineSourceOf(card, own, settings) {
    var uid = routedUid(card);
    var live = KM.live || {};
    var master = masterReceiverUid();
    // The base card reads the page's own master record; a copy on "own" follows the master's uid.
    if (!uid && card.base !== true && card.sourceId === 'own' && settings.tcAxis === 'absolute' && live.meteringClockMode !== 'free-run' && master && isRoomUid(master)) uid = master;
    if (uid) {
      var L = routedState(own, uid, settings);
      return { L: L, routed: true, uid: uid, message: L ? null : NO_SOURCE_HISTORY };
    }
    releaseAll(own);
    if (card.sourceId !== 'own' || Views.unknownSource(card)) return { L: null, routed: false, uid: null, message: card.sourceId === 'own' ? NO_INPUT : NO_SOURCE_HISTORY };
    var reading = ownReading();
    return { L: reading, routed: false, uid: null, message: reading ? null : NO_INPUT };
  }

  // ---- history offset ----------------------------------------------------------------------------------

  function viewportOf(L, settings, offset) {
    var D = KM.draw;
    if (!L || !D || typeof D.hostSessionViewport !== 'function') return undefined;
    return D.hostSessionViewport(L, { minutes: settings.window, tcAxis: settings.tcAxis, historyOffset: offset });
  }

  /** Seconds held for panning: the Master's 1 Hz ring, else the own archive and 1 Hz ring (a day at most). */
  function availableSeconds(L) {
    if (!L) return 0;
    if (L.rerovevMaster && L.rerovevMaster.available === true) {
      var t = L.rerovevMasterTimeline;
      var ok = t && t.ready !== false && t.ring && t.sessionSerial === L.rerovevMaster.sessionSerial;
      return ok ? Math.max(0, Math.min(t.ring.capacity, t.ring.end - t.ring.first)) : 0;
    }
    var archive = L.programmeArchive;
    var history = L.programmeArchiveLong;
    var rows = archive && history && history.sourceId === archive.sourceId && history.archiveEpoch === archive.archiveEpoch && num(history.n) ? history.n : 0;
    var ring = L.long && num(L.long.n) ? Math.min(L.long.n, L.long.cap || L.long.n) : 0;
    return Math.min(DAY, rows + ring);
  }

  /** The source signature: the offset returns to live when it changes. */
  function signatureOf(card, L, vp) {
    var src = L && L.source ? L.source : {};
    var archive = L && L.programmeArchive ? L.programmeArchive : {};
    var master = L && L.rerovevMaster ? L.rerovevMaster.sessionSerial : '';
    var m = L && L.measurement ? L.measurement.sessionSerial : '';
    return [card.sourceId, src.kind, src.name, archive.sourceId, archive.archiveEpoch, master, m, vp ? 'vp' : '-', vp ? vp.dawTime : ''].join('|');
  }

  /** The card's offset for this frame, reset on a new signature and clamped to its range. */
  function currentOffset(own, card, L, settings) {
    var vp0 = viewportOf(L, settings, own.offset || 0);
    var sig = signatureOf(card, L, vp0);
    if (own.signature !== sig) {
      own.signature = sig;
      own.offset = 0;
      vp0 = viewportOf(L, settings, 0);
    }
    var range = offsetRange(availableSeconds(L), settings.window, vp0 || null);
    own.range = range;
    own.viewport = vp0 || null;
    own.offset = clampOffset(own.offset || 0, range);
    return own.offset;
  }

  /** Sets a card's offset (pointer controls): rounded and clamped to the last drawn range. */
  function setOffset(own, value) {
    if (!own) return 0;
    own.offset = clampOffset(value, own.range || { min: 0, max: 0 });
    return own.offset;
  }

  // ---- archived details (ui/board-timeline-detail.js) ---------------------------------------------------

  function dropDetail(own) {
    var Detail = KM.boardTimelineDetail;
    if (Detail) Detail.drop(own);
    else own.detail = null;
  }

  function detailCallback(own, src, L, settings, offset) {
    var Detail = KM.boardTimelineDetail;
    return Detail ? Detail.callback(own, src, L, settings, offset) : undefined;
  }

  // ---- drawing -------------------------------------------------------------------------------------------

  function themeOf() {
    var T = KM.theme && KM.theme.T;
    return T && typeof T.ink === 'string' ? T : null;
  }

  function rendererOptions(card, settings, offset, compact) {
    var shared = Views.readSharedLoudness(KM.ws && KM.ws.board && KM.ws.board._model ? (KM.ws.board._model() || {}).shared : null);
    var o = {
      compact: compact === true, tcAxis: settings.tcAxis, top: settings.top, bottom: settings.bottom, units: shared.loudnessUnits,
      fillOpacity: settings.fillOpacity, historyOffset: offset, intensity: shared.loudnessIntensity, workZone: shared.workZone,
      redOver: shared.redOver, tpCurve: settings.tpCurve, tpColour: settings.tpColour, rmsCurve: settings.rmsCurve, rmsColour: settings.rmsColour
    };
    COLOUR_KEYS.forEach(function (k) { o[k] = settings[k]; });
    return o;
  }

  /** Draws the main graph; answers {source, offset, range} or null when nothing could be drawn. */
  function draw(canvas, card, drawState, options) {
    var own = drawState || {};
    if (!card || card.enabled === false) {
      releaseAll(own);
      dropDetail(own);
      own.frame = null;
      Views.paintWaiting(canvas, NO_INPUT);
      return null;
    }
    var settings = displaySettings(card);
    var src = timelineSourceOf(card, own, settings);
    own.frame = { src: src, settings: settings };
    if (!src.L) {
      own.offset = 0;
      own.range = { min: 0, max: 0 };
      dropDetail(own);
      Views.paintWaiting(canvas, src.message);
      return null;
    }
    var T = themeOf();
    if (!T || !KM.draw || typeof KM.draw.timeline !== 'function') return null;
    var offset = currentOffset(own, card, src.L, settings);
    var o = rendererOptions(card, settings, offset, options && options.compact);
    var cb = detailCallback(own, src, src.L, settings, offset);
    if (cb) o.archivedDetail = cb;
    var out = KM.draw.timeline(canvas, src.L, T, settings.window, o);
    own.frame.options = o;
    return { source: out ? out.source : null, offset: offset, range: own.range };
  }

  function setPanel(el, name, value) {
    if (el.getAttribute(name) !== value) el.setAttribute(name, value);
  }

  /** The panel variables, the LIVE button and the distribution and overview canvases. */
  function paintPanels(card, el, drawState) {
    if (!el) return;
    var own = drawState || {};
    var settings = displaySettings(card);
    setPanel(el, 'data-timeline-distribution', settings.distributionPanel ? 'on' : 'off');
    setPanel(el, 'data-timeline-history', settings.fullHistory ? 'on' : 'off');
    var width = typeof own.dividerPreview === 'number' ? own.dividerPreview : settings.distributionWidth;
    el.style.setProperty('--timeline-dist-width', width * 100 + '%');
    el.style.setProperty('--timeline-history-height', Math.max(1, el.clientHeight * settings.historyHeight) + 'px');
    var live = el.querySelector('[data-timeline-live]');
    if (live) live.hidden = !(own.offset > 0 || own.offset < 0);
    var dist = el.querySelector('.board-distribution');
    var overview = el.querySelector('.board-overview');
    var frame = own.frame;
    var L = frame && frame.src ? frame.src.L : null;
    var T = themeOf();
    var D = KM.draw;
    if (!L || card.enabled === false || !T || !D) {
      if (dist && settings.distributionPanel) Views.paintWaiting(dist, NO_INPUT);
      if (overview && settings.fullHistory) Views.paintWaiting(overview, NO_INPUT);
      return;
    }
    if (dist && settings.distributionPanel && typeof D.timelineDistribution === 'function') D.timelineDistribution(dist, L, T, settings);
    if (overview && settings.fullHistory && typeof D.timelineOverview === 'function') {
      own.overview = D.timelineOverview(overview, L, T, Object.assign({}, frame.options || rendererOptions(card, settings, own.offset || 0), { minutes: settings.window, window: settings.window, historyOffset: own.offset || 0 }));
    }
  }

  function hide(drawState) {
    if (!drawState) return;
    releaseAll(drawState);
    dropDetail(drawState);
  }

  // ---- programme reset --------------------------------------------------------------------------------------

  function resetHandler(card, drawState) {
    var a = audio();
    if (!a) return false;
    if (!card || card.sourceId === 'own') return typeof a.reset === 'function' ? a.reset(true) : false;
    var lease = drawState && drawState.leases && drawState.leases.loudness;
    var record = lease && lease.uid === card.sourceId ? lease.lease.latest : null;
    return typeof a.resetRerovevRoute === 'function' ? a.resetRerovevRoute(card.sourceId, record || null) : false;
  }

  Views.register('timeline', {
    label: 'Timeline',
    rerovevRoute: true,
    defaults: Object.assign({}, DEFAULTS),
    actions: [KM.boardLoudnessReading.RESET_ACTION],
    actionHandlers: { resetProgramme: resetHandler },
    gearPanels: [{ key: 'heal', render: function (card) { return KM.timelineHeal ? KM.timelineHeal.render(card && card.sourceId !== 'own' ? card.sourceId : undefined) : null; } }],
    sharedDefaults: function () { return Views.sharedLoudnessDefaults(); },
    sharedControls: Views.sharedLoudnessControls('timeline'),
    validateShared: Views.validateSharedLoudness,
    settingsControls: CONTROLS,
    displaySettings: displaySettings,
    validateSettings: validateSettings,
    draw: draw,
    paintPanels: paintPanels,
    hide: hide,
    dispose: hide
  });

  KM.boardTimeline = Object.freeze({
    DEFAULTS: DEFAULTS,
    ZONE_DEFAULTS: ZONE_DEFAULTS,
    COLOUR_KEYS: COLOUR_KEYS,
    validColours: validColours,
    colourControls: colourControls,
    displaySettings: displaySettings,
    offsetRange: offsetRange,
    clampOffset: clampOffset,
    overviewFraction: overviewFraction,
    overviewOffset: overviewOffset,
    dividerWidth: dividerWidth,
    dividerKey: dividerKey,
    availableSeconds: availableSeconds,
    setOffset: setOffset,
    masterReceiverUid: masterReceiverUid,
    isMasterUid: isMasterUid,
    routedUid: routedUid,
    routedRecord: routedRecord,
    routedReading: routedReading,
    ownReading: ownReading,
    pageOfReading: pageOfReading,
    holdLease: holdLease,
    releaseAll: releaseAll,
    resetHandler: resetHandler
  });
})(typeof window !== 'undefined' ? window : globalThis);
