/*
 * KirvoBoardMinimum: the smallest size of a Board card that fits its content, chosen over the
 * card's header ("chrome") and body alternatives. Sizes are CSS pixels; every number is read as a
 * non-negative value capped at 16,384, a missing one takes its default and a non-finite one takes
 * its default and marks the result provisional ("non-finite-input", reason
 * "rejected-nonfinite"). The chosen pair has the least extra area over the offered size (within
 * 0.001), then the least required area, the fewest chrome rows, then the chrome and body ids in
 * collation order. When every chrome is skipped the first alternatives give the size (reason
 * "fallback-no-candidate").
 *
 * Pure classic script; sets `KirvoBoardMinimum` and, where `module` exists, exports it. The Board
 * model (core/board.js) publishes it as `KirvoBoard.contentMinimum`.
 */
(function kirvoBoardMinimumModule(scope) {
  'use strict';

  function isPlainObject(v) {
    if (v === null || typeof v !== 'object' || Array.isArray(v)) return false;
    var proto = Object.getPrototypeOf(v);
    return proto === null || proto === Object.prototype;
  }

  function isFiniteNumber(v) {
    return typeof v === 'number' && isFinite(v);
  }

  var PX_CAP = 16384;
  var AREA_EPSILON = 0.001;

  /** Reads pixel numbers: non-negative, capped, defaults for missing, marks non-finite input. */
  function pxReader() {
    var reader = function (v, def) {
      if (v === undefined || v === null) return def;
      if (!isFiniteNumber(v)) {
        reader.nonFinite = true;
        return def;
      }
      return Math.min(PX_CAP, Math.max(0, v));
    };
    reader.nonFinite = false;
    return reader;
  }

  function readChrome(list, px) {
    var src = Array.isArray(list) && list.length ? list : [{ id: 'normal' }];
    return src.map(function (c, i) {
      var e = isPlainObject(c) ? c : {};
      var id = typeof e.id === 'string' ? e.id : 'chrome-' + i;
      var range = Array.isArray(e.allowedOuterWidth) ? e.allowedOuterWidth : null;
      return {
        id: id,
        minW: px(e.minW, 0),
        h: px(e.h, 0),
        rows: px(e.rows, id === 'compact' ? 2 : 1),
        allowMin: range ? px(range[0], 0) : 0,
        allowMax: range && range[1] !== undefined && range[1] !== null ? px(range[1], PX_CAP) : Infinity
      };
    });
  }

  function aspectBound(v) {
    return isFiniteNumber(v) && v > 0 ? v : null;
  }

  function readBody(list, px) {
    var src = Array.isArray(list) && list.length ? list : [{ id: 'default' }];
    return src.map(function (b, i) {
      var e = isPlainObject(b) ? b : {};
      var aspect = isPlainObject(e.aspect) ? e.aspect : {};
      return {
        id: typeof e.id === 'string' ? e.id : 'body-' + i,
        minW: px(e.minW, 0),
        minH: px(e.minH, 0),
        aspectMin: aspectBound(aspect.min),
        aspectMax: aspectBound(aspect.max),
        orientation: typeof e.orientation === 'string' ? e.orientation : null
      };
    });
  }

  function candidate(chrome, body, base, offered, border) {
    var legacy = body.id === 'legacy-provisional';
    var reqW = legacy ? Math.max(base.w, chrome.minW, body.minW) : Math.max(base.w, chrome.minW, body.minW + border.x);
    var reqH = legacy ? base.h : Math.max(base.h, chrome.h + body.minH + border.y);
    reqW = Math.max(reqW, chrome.allowMin);
    var skipped = reqW > chrome.allowMax && offered.w > chrome.allowMax;
    var tw = Math.max(offered.w, reqW);
    var th = Math.max(offered.h, reqH);
    var bodyW = tw - border.x;
    var bodyH = th - chrome.h - border.y;
    if (body.aspectMin !== null && bodyH > 0 && bodyW / bodyH < body.aspectMin) tw = Math.ceil(bodyH * body.aspectMin) + border.x;
    else if (body.aspectMax !== null && bodyH > 0 && bodyW / bodyH > body.aspectMax) th = Math.ceil(bodyW / body.aspectMax) + chrome.h + border.y;
    return {
      chrome: chrome,
      body: body,
      skipped: skipped,
      reqW: reqW,
      reqH: reqH,
      tw: tw,
      th: th,
      extra: Math.max(0, tw * th - Math.max(1, offered.w) * Math.max(1, offered.h))
    };
  }

  function compareCandidates(a, b) {
    if (Math.abs(a.extra - b.extra) > AREA_EPSILON) return a.extra - b.extra;
    var area = a.reqW * a.reqH - b.reqW * b.reqH;
    if (area !== 0) return area;
    if (a.chrome.rows !== b.chrome.rows) return a.chrome.rows - b.chrome.rows;
    return a.chrome.id.localeCompare(b.chrome.id) || a.body.id.localeCompare(b.body.id);
  }

  function orientationOf(body) {
    if (body.orientation) return body.orientation;
    if (body.id.indexOf('horizontal') >= 0) return 'horizontal';
    if (body.id.indexOf('vertical') >= 0) return 'vertical';
    return null;
  }

  /** The smallest card size that fits a card's content (see the header of this file). */
  function contentMinimum(input) {
    var i = isPlainObject(input) ? input : {};
    var px = pxReader();
    var pair = function (v, a, b) {
      var o = isPlainObject(v) ? v : {};
      return [px(o[a], 0), px(o[b], 0)];
    };
    var baseWH = pair(i.baseMinPx, 'w', 'h');
    var offeredWH = pair(i.offeredOuterPx, 'w', 'h');
    var borderXY = pair(i.borderPx, 'x', 'y');
    var base = { w: baseWH[0], h: baseWH[1] };
    var offered = { w: offeredWH[0], h: offeredWH[1] };
    var border = { x: borderXY[0], y: borderXY[1] };
    var chromes = readChrome(i.chrome, px);
    var bodies = readBody(i.body, px);
    var meta = isPlainObject(i.metadata) ? i.metadata : {};
    var missing = Array.isArray(meta.missing) ? meta.missing.filter(function (m) { return typeof m === 'string'; }) : [];

    var all = [];
    chromes.forEach(function (c) { bodies.forEach(function (b) { all.push(candidate(c, b, base, offered, border)); }); });
    var open = all.filter(function (c) { return !c.skipped; });
    var reason = 'resolved';
    var best;
    if (open.length === 0) {
      reason = 'fallback-no-candidate';
      best = all[0];
    } else {
      best = open.sort(compareCandidates)[0];
    }
    var status = meta.status === 'known' ? 'known' : 'provisional';
    if (px.nonFinite) {
      status = 'provisional';
      missing.push('non-finite-input');
      reason = 'rejected-nonfinite';
    }
    return {
      kind: typeof i.kind === 'string' ? i.kind : null,
      minPx: { w: best.reqW, h: best.reqH },
      actualOuterPx: { w: best.tw, h: best.th },
      chromeId: best.chrome.id,
      bodyId: best.body.id,
      resolvedOrientation: orientationOf(best.body),
      status: status,
      missing: missing,
      provisional: status !== 'known',
      reason: reason
    };
  }

  var api = Object.freeze({ contentMinimum: contentMinimum });
  scope.KirvoBoardMinimum = api;
  if (typeof module !== 'undefined' && module.exports) module.exports = api;
})(typeof window !== 'undefined' ? window : globalThis);
