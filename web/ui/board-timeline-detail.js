/*
 * KM.boardTimelineDetail: the Timeline card's archived 100 ms detail, asked for by the renderer
 * (the `archivedDetail` callback) only while the view is panned, the window is at most 10 minutes
 * and the axis is absolute; until it is loaded, and after any failure, the one-second view is drawn.
 *
 * Own programme (plug-in host or overlay engine): only while parked and the archive index has a
 * source; a range is chosen per view and loaded 120 ms later if the view is still current; the
 * error "stale-detail" retires the range (chosen again on the next frame).
 * Routed Zadudiv Master: 80 ms after a new view key, the archive viewport (complete, at most
 * 24,000 rows) and its sections in pages of at most 1,024 rows, every page checked (generation,
 * sample rate, no evicted cursor, exactly the rows asked for, one revision per archived section).
 * Load order: ui/board-timeline.js, then this script.
 */
(function kmBoardTimelineDetailModule(scope) {
  'use strict';

  var KM = (scope.KM = scope.KM || {});
  var TL = KM.boardTimeline;
  if (!TL) throw new Error('KM.boardTimelineDetail: ui/board-timeline.js must load first');

  var SHORT_WINDOW_MIN = 10;
  var DETAIL_OWN_MS = 120;
  var DETAIL_ROUTED_MS = 80;
  var DETAIL_PAGE_ROWS = 1024;
  var DETAIL_MAX_ROWS = 24000;

  function num(v) {
    return typeof v === 'number' && isFinite(v);
  }

  function audio() {
    return KM.audio || null;
  }

  var isMasterUid = TL.isMasterUid;

  function parked(L) {
    var t = L.programmeTransport;
    var playing = t && t.playing === true;
    var archive = L.programmeArchive;
    var liveGen = archive ? archive.liveGeneration : undefined;
    return !playing && (liveGen === '0' || !liveGen || (t && t.playing === false));
  }

  function dropDetail(own) {
    var d = own.detail;
    if (d && d.timer !== null && d.timer !== undefined) scope.clearTimeout(d.timer);
    own.detail = null;
  }

  /** The detail of the page's own programme: a range chosen per view, loaded 120 ms later while parked. */
  function ownDetail(own, L, vp) {
    var a = audio();
    var H = scope.KirvoProgrammeHistory;
    var index = L.programmeArchive;
    var history = L.programmeArchiveLong;
    var engine = L.engine;
    var overlay = engine === 'external-overlay' && typeof KM.overlayArchivedTimelineDetail === 'function';
    if (!H || !index || !index.sourceId || !history || !parked(L) || (!overlay && !(a && typeof a.archivedTimelineDetail === 'function'))) {
      dropDetail(own);
      return null;
    }
    var viewKey = [index.sourceId, index.archiveEpoch, own.offset, vp.first, vp.anchor, vp.dawTime].join('|');
    var d = own.detail;
    if (!d || d.kind !== 'own' || d.view !== viewKey || d.history !== history) {
      dropDetail(own);
      d = own.detail = { kind: 'own', view: viewKey, history: history, range: H.selectArchivedTimelineRange(index, history, vp), timer: null, model: null, index: index };
    }
    if (!d.range) return null;
    if (d.model) return d.model;
    if (d.timer === null && !d.loading) {
      d.timer = scope.setTimeout(function () {
        d.timer = null;
        var cur = KM.live;
        var still = function () {
          return own.detail === d && cur && cur.programmeArchive === d.index && parked(cur) && cur.meteringClockMode !== 'free-run' &&
            (cur.engine === 'host' || cur.engine === 'external-overlay' || (KM.audio && KM.audio.path === 'plugin'));
        };
        if (!still()) {
          if (own.detail === d) own.detail = null;
          return;
        }
        d.loading = true;
        var load = overlay ? KM.overlayArchivedTimelineDetail(d.index, d.history, vp, still) : KM.audio.archivedTimelineDetail(d.index, d.history, vp, still);
        Promise.resolve(load).then(function (model) {
          d.loading = false;
          if (own.detail === d && still() && model) d.model = model;
        }, function (err) {
          d.loading = false;
          if (own.detail === d && err && err.code === 'stale-detail') own.detail = null; // chosen again on the next frame
        });
      }, DETAIL_OWN_MS);
    }
    return null;
  }

  function checkPage(page, section, start, count, revision) {
    if (!page || page.cursorEvicted || page.generation !== section.generation || page.sampleRate !== section.sampleRate) return false;
    if (!Array.isArray(page.rows) || page.rows.length !== count) return false;
    if (count > 0 && page.rows[0].index !== start) return false;
    return revision === null || page.revision === revision;
  }

  /** Reads one viewport section in pages of at most 1,024 rows, every page checked; rejects on a mismatch. */
  function readSection(uid, measurement, section, isCurrent) {
    var rows = [];
    var revision = null;
    function next(at) {
      if (at >= section.rows) return Promise.resolve({ rows: rows, sampleRate: section.sampleRate, revision: revision, generation: section.generation });
      if (!isCurrent()) return Promise.reject(new Error('stale'));
      var count = Math.min(DETAIL_PAGE_ROWS, section.rows - at);
      var start = section.first + at;
      return KM.audio.readRerovevArchivedTimeline(uid, measurement, section.base, at === 0 ? null : start - 1, count).then(function (page) {
        if (!checkPage(page, section, start, count, section.archived ? revision : null)) throw new Error('page mismatch');
        if (section.archived && revision === null) revision = page.revision;
        rows.push.apply(rows, page.rows);
        return next(at + count);
      });
    }
    return next(0);
  }

  /** The detail of a routed Zadudiv Master: its viewport read 80 ms after a new view, then its sections. */
  function routedDetail(own, L, vp, uid) {
    var a = audio();
    var m = L.measurement;
    if (!isMasterUid(uid) || !m || m.resetAuthorityEpoch === undefined || !(vp.first >= vp.start && vp.anchor <= vp.end) ||
        !a || typeof a.readRerovevArchiveViewport !== 'function' || typeof a.readRerovevArchivedTimeline !== 'function') {
      dropDetail(own);
      return null;
    }
    var ten = L.routedTen;
    var includesCurrent = !!(ten && ten.ring && ten.total > ten.ring.capacity);
    var key = [uid, m.sessionSerial, m.resetAuthorityEpoch, vp.first, vp.anchor, vp.dawTime, includesCurrent].join('|');
    var d = own.detail;
    if (!d || d.kind !== 'routed' || d.key !== key) {
      dropDetail(own);
      d = own.detail = { kind: 'routed', key: key, timer: null, model: null };
      var isCurrent = function () {
        var r = own.leases && own.leases.loudness ? own.leases.loudness.lease.latest : null;
        return own.detail === d && !!r && r.sessionSerial === m.sessionSerial && r.resetAuthorityEpoch === m.resetAuthorityEpoch;
      };
      d.timer = scope.setTimeout(function () {
        d.timer = null;
        if (!isCurrent()) return;
        a.readRerovevArchiveViewport(uid, m, vp.first, vp.anchor, vp.dawTime, includesCurrent).then(function (view) {
          if (!view || view.complete !== true || !Array.isArray(view.sections)) throw new Error('incomplete viewport');
          var total = view.sections.reduce(function (n, s) { return n + (num(s.rows) ? s.rows : Infinity); }, 0);
          if (!(total <= DETAIL_MAX_ROWS)) throw new Error('viewport too large');
          return view.sections.reduce(function (p, s) {
            return p.then(function (out) { return readSection(uid, m, s, isCurrent).then(function (r) { out.push(r); return out; }); });
          }, Promise.resolve([]));
        }).then(function (sections) {
          if (isCurrent()) d.model = Object.freeze({ sections: sections, includesCurrent: includesCurrent });
        }, function () {
          // The one-second view stays.
        });
      }, DETAIL_ROUTED_MS);
    }
    return d.model;
  }

  /** The renderer's `archivedDetail` callback of a frame, or undefined when none applies. */
  function detailCallback(own, src, L, settings, offset) {
    var wanted = offset !== 0 && settings.window <= SHORT_WINDOW_MIN && settings.tcAxis === 'absolute';
    var key = offset + '|' + settings.window;
    if (!wanted || (!src.routed && L.programmeTransport && L.programmeTransport.playing === true) || (own.detailKey && own.detailKey !== key)) dropDetail(own);
    own.detailKey = key;
    if (!wanted) return undefined;
    return function (vp) {
      return src.routed ? routedDetail(own, L, vp, src.uid) : ownDetail(own, L, vp);
    };
  }

  KM.boardTimelineDetail = Object.freeze({ callback: detailCallback, drop: dropDetail, checkPage: checkPage });
})(typeof window !== 'undefined' ? window : globalThis);
