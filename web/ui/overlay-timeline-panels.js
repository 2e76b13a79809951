/*
 * KM.overlayTimelinePanels (also window.KirvoOverlayTimelinePanels): the overlay's Timeline layer
 * as the Board Timeline card itself. Each adapter keeps one hidden, laid-out card (the Board's own
 * classes, so the style sheet places the main graph, the distribution and the full-history
 * overview), predicts every surface before anything is allocated so that the layer renderer can
 * admit them against the shared pixel budget, and then lets the Board view draw (`draw`,
 * `paintPanels`) and copies the three panes into the layer's stage. A layer too small for the
 * card or its texts paints "Need more room" and reports what it needs; nothing is cropped.
 *
 * create({document, window}) → {prepare(request), render(request), state(), dispose()}:
 * - prepare({card, st, width, height, scope, units, compact}) → plan {ok, reason (when not ok),
 *   compact, dpr, settings, surfaces [{name "plot", "distribution" or "overview" (companions only
 *   when on), css {w, h}, backing {w, h}, pixels, overAxis, overArea}], pixels (0 when too small), overAxis, overArea, tooSmall,
 *   required {w, h}, available {w, h}, glyphRequired {w, h}, glyphFit, missing {w, h}, layout
 *   {panes {name: {x, y, w, h}} in card CSS px, root {w, h}, historyHeight, distributionWidth}}.
 *   `ok` false only when the pre-flight could not run ("disposed", "view-not-registered",
 *   "no-document"); a plan that is too small is ok and renders the refusal.
 * - render({card, st, stage, ctx, width, height, dpr, plan, scope}) → {status "rendered" or
 *   "invalid", reason, pixels (the three canvases' bitmaps), backing, layout, required, missing,
 *   available, live (the hidden card's return-to-live button: {visible}) }.
 * - state() → {disposed, hasDom, canvases, pixels, bytes, hostAttached}.
 *
 * DOM-free helpers: `spanLabels`, `axisLabelTexts`, `glyphRequirement`, `predict`, `badgeText` and
 * `measureTexts(ctx, L, st, settings, units)` (the text fit on any context with measureText).
 * Load order: ui/draw.js, ui/draw-helpers.js, ui/draw-timeline-data.js, ui/draw-timeline.js,
 * ui/board-views.js, ui/board-timeline.js, then this script.
 */
(function kmOverlayTimelinePanelsModule(scope) {
  'use strict';

  var KM = (scope.KM = scope.KM || {});

  var FLOOR = 96;
  var COMPACT_MIN_W = 64;
  var COMPACT_MIN_H = 20;
  var MAX_AXIS = 4096;
  var MAX_SURFACE = 4194304;
  var DIST_MIN = 0.15;
  var DIST_MAX = 0.45;
  var HISTORY_MIN = 0.05;
  var HISTORY_MAX = 0.5;
  var DIVIDER_PX = 6;
  var CARD_BORDER_PX = 2;
  var MIN_SHORT_POINTS = 100;
  var DAY = 86400;
  var MINUS = '\u2212';
  var NO_CLOCK = '--:--:--:--';
  var NEED_ROOM = 'Need more room';
  var NAMES = ['plot', 'distribution', 'overview'];
  var PAD = Object.freeze({ left: 44, right: 12, top: 14, bottom: 22 });

  function clamp(v, lo, hi) {
    return v < lo ? lo : v > hi ? hi : v;
  }

  function finite(v) {
    return typeof v === 'number' && isFinite(v);
  }

  function view() {
    return KM.boardViews && typeof KM.boardViews.get === 'function' ? KM.boardViews.get('timeline') : null;
  }

  function themeOf() {
    var T = KM.theme && KM.theme.T;
    return T && typeof T.ink === 'string' ? T : null;
  }

  /** The canvas set-up helper's ratio: the global window's, else the given window's, else 1. */
  function ratioOf(win) {
    if (scope.devicePixelRatio > 0) return scope.devicePixelRatio;
    return win && win.devicePixelRatio > 0 ? win.devicePixelRatio : 1;
  }

  /** A CSS size's backing store as the set-up helper allocates it. */
  function predict(css, dpr) {
    return Math.max(1, Math.round(css * dpr));
  }

  function span(seconds) {
    var D = KM.draw;
    if (D && typeof D.timelineSpan === 'function') return D.timelineSpan(seconds);
    return Math.round(Math.abs(seconds)) + ' s';
  }

  /** The three time-axis labels of a window `seconds` long, panned `offset` seconds back. */
  function spanLabels(seconds, offset) {
    var off = offset > 0 ? offset : 0;
    return [MINUS + span(seconds + off), MINUS + span(seconds / 2 + off), off > 0 ? MINUS + span(off) : 'now'];
  }

  /**
   * Every time-axis label a window of `minutes` may show: the short window (max(100, min(history
   * length, minutes × 600)) points) and the long one (min(86,400, max(1, round(minutes × 60)))
   * seconds), each read at 10 and 1 points a second.
   */
  function axisLabelTexts(minutes, historyLength, offset) {
    var m = finite(minutes) && minutes > 0 ? minutes : 1;
    var held = finite(historyLength) && historyLength > 0 ? historyLength : 0;
    var shortWindow = Math.max(MIN_SHORT_POINTS, Math.min(held, m * 600));
    var longWindow = Math.min(DAY, Math.max(1, Math.round(m * 60)));
    var out = [];
    [shortWindow, longWindow].forEach(function (w) {
      [10, 1].forEach(function (rate) { out.push.apply(out, spanLabels(w / rate, offset)); });
    });
    return out;
  }

  /**
   * The card size the measured texts need. fit: {plot, distribution?, overview?} each {w, h} (a
   * companion that is off is absent); settings: {distributionWidth, historyHeight}, clamped to
   * 0.15..0.45 and 0.05..0.5. Returns {w, h} rounded up.
   */
  function glyphRequirement(fit, settings) {
    var s = settings || {};
    var d = clamp(finite(s.distributionWidth) ? s.distributionWidth : 0.24, DIST_MIN, DIST_MAX);
    var k = clamp(finite(s.historyHeight) ? s.historyHeight : 0.15, HISTORY_MIN, HISTORY_MAX);
    var w = 0;
    var h = 0;
    var dist = fit.distribution || null;
    var over = fit.overview || null;
    var rowH = function (height) { return over ? (height + CARD_BORDER_PX) / (1 - k) : height + CARD_BORDER_PX; };
    if (over) {
      w = Math.max(w, over.w + CARD_BORDER_PX);
      h = Math.max(h, (over.h + 1) / k);
    }
    if (dist) {
      w = Math.max(w, dist.w / d + CARD_BORDER_PX);
      h = Math.max(h, rowH(dist.h));
    }
    if (fit.plot) {
      w = Math.max(w, dist ? (fit.plot.w + DIVIDER_PX) / (1 - d) + CARD_BORDER_PX : fit.plot.w + CARD_BORDER_PX);
      h = Math.max(h, rowH(fit.plot.h));
    }
    return { w: Math.ceil(w - 1e-9), h: Math.ceil(h - 1e-9) };
  }

  // ---- text fit (measured, never painted) -----------------------------------------------------------

  function measure(c, font, text) {
    c.font = font;
    var m = c.measureText(text);
    return { w: m.width, ascent: m.actualBoundingBoxAscent || 0, descent: m.actualBoundingBoxDescent || 0 };
  }

  function badgeText(L) {
    var r = L ? L.meteringClockReadout : null;
    var mode = L && L.meteringClockMode === 'free-run' ? 'FREE' : r && r.dawTime ? 'DAW TIME' : 'TC LOCK';
    return mode + ' \u00b7 ' + (r && r.text ? r.text : NO_CLOCK);
  }

  /** The frame pads of the main graph for these units and scale (the view's own layout). */
  function framePads(c, L, settings, units) {
    var D = KM.draw;
    if (!D || typeof D.historyFrameLayout !== 'function') return Object.assign({}, PAD);
    var big = 4096;
    var lay = D.historyFrameLayout(big, big, L, { units: units, top: settings.top, bottom: settings.bottom, badge: true }, c);
    return { left: lay.x0, right: big - lay.x1, top: lay.y0, bottom: big - lay.y1 };
  }

  /** {plot, distribution?, overview?} sizes the texts need, and the badge measured. */
  function textFit(c, L, st, settings, units) {
    var D = KM.draw;
    var mono10 = D.mono(10);
    var pads = framePads(c, L, settings, units);
    var badge = badgeText(L);
    var badgeW = measure(c, D.mono(11), badge).w;
    var held = L && L.hist && L.hist.s ? L.hist.s.length : 0;
    var offset = st && finite(st.offset) && st.offset > 0 ? st.offset : 0;
    var widest = 0;
    axisLabelTexts(settings.window, held, offset).forEach(function (t) { widest = Math.max(widest, measure(c, mono10, t).w); });
    var fit = { badge: badge, plot: { w: Math.max(badgeW + pads.right, pads.left + widest), h: pads.top + pads.bottom + 10 } };
    c.font = mono10;
    var textH = D.textHeight(c, 10);
    if (settings.distributionPanel) {
      var dist = measure(c, mono10, 'DIST');
      fit.distribution = { w: 8 + dist.w + 8, h: Math.max(Math.max(11, textH) + dist.descent, 26) };
    }
    if (settings.fullHistory) {
      var cap = measure(c, mono10, 'FULL HISTORY');
      var base = Math.max(Math.max(10, textH), cap.ascent);
      fit.overview = { w: Math.max(44 + cap.w, 57), h: Math.max(base + 2, base + cap.descent) };
    }
    return fit;
  }

  // ---- the adapter -------------------------------------------------------------------------------------

  function create(options) {
    var o = options || {};
    var doc = o.document || scope.document || null;
    var win = o.window || null;
    var disposed = false;
    var dom = null; // {host, card, plot, distribution, overview, live, probe}

    function el(tag, cls, attrs) {
      var e = doc.createElement(tag);
      if (cls) e.className = cls;
      Object.keys(attrs || {}).forEach(function (k) { e.setAttribute(k, attrs[k]); });
      return e;
    }

    function build() {
      var host = el('div', null, { 'aria-hidden': 'true', 'data-kirvo-overlay-timeline-staging': '1' });
      host.style.cssText = 'position:absolute;left:-20000px;top:0;width:1px;height:1px;overflow:hidden;opacity:0;pointer-events:none';
      var card = el('div', 'board-card', { 'data-kind': 'timeline', 'data-kirvo-overlay-timeline-card': '1' });
      card.style.left = '0px';
      card.style.top = '0px';
      var body = el('div', 'board-card-body');
      var plotBox = el('div', 'card-plot');
      var plot = el('canvas', 'board-canvas-plot', { role: 'img', 'aria-label': 'Timeline visualisation' });
      plotBox.appendChild(plot);
      var divider = el('div', 'board-divider', { 'data-timeline-divider': '', role: 'separator', 'aria-orientation': 'vertical' });
      var distribution = el('canvas', 'board-distribution', { 'data-timeline-distribution': '', role: 'img', 'aria-label': 'Loudness distribution' });
      var overview = el('canvas', 'board-overview', { 'data-timeline-overview': '', role: 'img', 'aria-label': 'Full history overview' });
      var live = el('button', 'btn small board-live', { type: 'button', tabindex: '-1', title: 'Return to live', 'aria-label': 'Return to live', 'data-timeline-live': '' });
      live.textContent = '\u2192 LIVE';
      live.hidden = true;
      [plotBox, divider, distribution, overview, live].forEach(function (e) { body.appendChild(e); });
      card.appendChild(body);
      host.appendChild(card);
      var probe = el('canvas');
      probe.width = 0;
      probe.height = 0;
      [plot, distribution, overview].forEach(release);
      doc.body.appendChild(host);
      return { host: host, card: card, plot: plot, distribution: distribution, overview: overview, live: live, probe: probe };
    }

    function release(canvas) {
      if (canvas.width !== 0) canvas.width = 0;
      if (canvas.height !== 0) canvas.height = 0;
    }

    function canvasOf(name) {
      return dom ? dom[name] : null;
    }

    function releaseCompanions() {
      if (!dom) return;
      release(dom.distribution);
      release(dom.overview);
    }

    function releaseAll() {
      if (!dom) return;
      NAMES.forEach(function (n) { release(dom[n]); });
    }

    function ownedPixels() {
      if (!dom) return 0;
      return NAMES.reduce(function (sum, n) { return sum + dom[n].width * dom[n].height; }, 0);
    }

    function inScope(typo, fn) {
      var D = KM.draw;
      return D && typeof D.withTypography === 'function' ? D.withTypography(typo, fn) : fn();
    }

    function settingsOf(def, card) {
      return typeof def.displaySettings === 'function' ? def.displaySettings(card) : Object.assign({}, def.defaults, card && card.settings);
    }

    /** The content box of a canvas relative to the card (what the set-up helper sizes). */
    function paneOf(canvas, cardBox) {
      var r = canvas.getBoundingClientRect();
      return { x: r.left - cardBox.left + canvas.clientLeft, y: r.top - cardBox.top + canvas.clientTop, w: canvas.clientWidth, h: canvas.clientHeight };
    }

    function prepare(request) {
      var q = request || {};
      if (disposed) return { ok: false, reason: 'disposed' };
      var def = view();
      if (!def) return { ok: false, reason: 'view-not-registered' };
      if (!doc || !doc.body) return { ok: false, reason: 'no-document' };
      var width = Math.max(1, Math.round(finite(q.width) ? q.width : 1));
      var height = Math.max(1, Math.round(finite(q.height) ? q.height : 1));
      var settings = settingsOf(def, q.card);
      var dpr = ratioOf(win);
      var available = { w: width, h: height };
      var base = { ok: true, dpr: dpr, settings: settings, available: available };
      if (q.compact === true && !settings.distributionPanel && !settings.fullHistory &&
          width >= COMPACT_MIN_W && height >= COMPACT_MIN_H && (width < FLOOR || height < FLOOR)) {
        releaseCompanions();
        if (dom) release(dom.plot);
        return Object.assign(base, { compact: true, tooSmall: false, pixels: 0, surfaces: [], required: available, missing: { w: 0, h: 0 } });
      }
      if (!dom) dom = build();
      var cardEl = dom.card;
      cardEl.style.width = width + 'px';
      cardEl.style.height = height + 'px';
      var box = cardEl.getBoundingClientRect();
      var floorBroken = box.width < FLOOR - 0.5 || box.height < FLOOR - 0.5 || box.width > width + 0.5 || box.height > height + 0.5;
      cardEl.setAttribute('data-timeline-distribution', settings.distributionPanel ? 'on' : 'off');
      cardEl.setAttribute('data-timeline-history', settings.fullHistory ? 'on' : 'off');
      cardEl.style.setProperty('--timeline-dist-width', settings.distributionWidth * 100 + '%');
      cardEl.style.setProperty('--timeline-history-height', Math.max(1, cardEl.clientHeight * settings.historyHeight) + 'px');
      box = cardEl.getBoundingClientRect();
      var on = { plot: true, distribution: settings.distributionPanel === true, overview: settings.fullHistory === true };
      var panes = {};
      var surfaces = [];
      var pixels = 0;
      var overAxis = false;
      var overArea = false;
      NAMES.forEach(function (n) {
        if (!on[n]) {
          release(dom[n]);
          return;
        }
        var p = paneOf(dom[n], box);
        panes[n] = p;
        var bw = predict(p.w, dpr);
        var bh = predict(p.h, dpr);
        var s = { name: n, css: { w: p.w, h: p.h }, backing: { w: bw, h: bh }, pixels: bw * bh, overAxis: bw > MAX_AXIS || bh > MAX_AXIS, overArea: bw * bh > MAX_SURFACE };
        surfaces.push(s);
        pixels += s.pixels;
        overAxis = overAxis || s.overAxis;
        overArea = overArea || s.overArea;
      });
      var required = { w: Math.max(FLOOR, width, Math.ceil(box.width - 0.5)), h: Math.max(FLOOR, height, Math.ceil(box.height - 0.5)) };
      var L = q.st && q.st.frame && q.st.frame.src && q.st.frame.src.L ? q.st.frame.src.L : KM.live || null;
      var fit = null;
      var glyph = { w: 0, h: 0 };
      if (KM.draw && typeof KM.draw.mono === 'function') {
        fit = inScope(q.scope, function () { return textFit(dom.probe.getContext('2d'), L, q.st, settings, q.units); });
        glyph = glyphRequirement(fit, settings);
      }
      required.w = Math.max(required.w, glyph.w);
      required.h = Math.max(required.h, glyph.h);
      var tooSmall = floorBroken || required.w > width + 0.5 || required.h > height + 0.5;
      if (tooSmall) releaseCompanions();
      return Object.assign(base, {
        compact: false, surfaces: surfaces, pixels: tooSmall ? 0 : pixels, overAxis: overAxis, overArea: overArea, tooSmall: tooSmall,
        required: required, glyphRequired: glyph, glyphFit: fit, missing: { w: Math.max(0, required.w - width), h: Math.max(0, required.h - height) },
        layout: { panes: panes, root: { w: box.width, h: box.height }, historyHeight: settings.historyHeight, distributionWidth: settings.distributionWidth }
      });
    }

    function invalid(reason, extra) {
      return Object.assign({ status: 'invalid', reason: reason, pixels: ownedPixels() }, extra || {});
    }

    function clearStage(stage, ctx) {
      ctx.save();
      ctx.setTransform(1, 0, 0, 1, 0, 0);
      ctx.clearRect(0, 0, stage.width, stage.height);
      ctx.restore();
    }

    function render(request) {
      var q = request || {};
      var def = view();
      if (disposed) return invalid('disposed');
      if (!def) return invalid('view-not-registered');
      if (!q.stage) return invalid('no-stage');
      var plan = q.plan || {};
      var ctx = q.ctx || q.stage.getContext('2d');
      var dpr = finite(q.dpr) && q.dpr > 0 ? q.dpr : plan.dpr || 1;
      var sizes = { required: plan.required, missing: plan.missing, available: plan.available };
      if (plan.compact) {
        releaseAll();
        try {
          inScope(q.scope, function () { def.draw(q.stage, q.card, q.st, { compact: true }); });
        } catch (err) {
          return invalid('draw-failed', { pixels: 0 });
        }
        return Object.assign({ status: 'rendered', reason: '', pixels: 0, backing: { w: q.stage.width, h: q.stage.height }, layout: null }, sizes);
      }
      if (!dom || plan.ok !== true) return invalid('no-plan');
      if (plan.tooSmall) {
        releaseAll();
        clearStage(q.stage, ctx);
        var T = themeOf();
        var D = KM.draw;
        if (T && D && typeof D.waiting === 'function') {
          ctx.save();
          ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
          inScope(q.scope, function () { D.waiting(ctx, q.width, q.height, T, NEED_ROOM); });
          ctx.restore();
        }
        return invalid('need-more-space', sizes);
      }
      var surfaces = {};
      (plan.surfaces || []).forEach(function (s) { surfaces[s.name] = s; });
      NAMES.forEach(function (n) {
        var s = surfaces[n];
        var canvas = dom[n];
        if (!s) return release(canvas);
        if (canvas.width !== s.backing.w) canvas.width = s.backing.w;
        if (canvas.height !== s.backing.h) canvas.height = s.backing.h;
      });
      try {
        inScope(q.scope, function () {
          def.draw(dom.plot, q.card, q.st);
          if (typeof def.paintPanels === 'function') def.paintPanels(q.card, dom.card, q.st);
        });
      } catch (err) {
        return invalid('draw-failed', sizes);
      }
      var mismatch = NAMES.some(function (n) {
        var s = surfaces[n];
        return s ? dom[n].width !== s.backing.w || dom[n].height !== s.backing.h : dom[n].width * dom[n].height !== 0;
      });
      if (mismatch) {
        releaseAll();
        return invalid('allocation-mismatch', sizes);
      }
      clearStage(q.stage, ctx);
      ctx.save();
      ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
      var panes = plan.layout.panes;
      NAMES.forEach(function (n) {
        var p = panes[n];
        if (p && p.w > 0 && p.h > 0) ctx.drawImage(dom[n], p.x, p.y, p.w, p.h);
      });
      ctx.restore();
      return Object.assign({
        status: 'rendered', reason: '', pixels: ownedPixels(), backing: { w: q.stage.width, h: q.stage.height }, layout: plan.layout,
        live: { visible: !dom.live.hidden }
      }, sizes);
    }

    function state() {
      var pixels = ownedPixels();
      return { disposed: disposed, hasDom: !!dom, canvases: dom ? NAMES.length : 0, pixels: pixels, bytes: pixels * 4, hostAttached: !!(dom && dom.host.parentNode) };
    }

    function dispose() {
      if (disposed) return;
      disposed = true;
      if (!dom) return;
      releaseAll();
      if (dom.host.parentNode) dom.host.parentNode.removeChild(dom.host);
      dom = null;
    }

    return { prepare: prepare, render: render, state: state, dispose: dispose, canvasOf: canvasOf };
  }

  var api = Object.freeze({
    FLOOR: FLOOR,
    NEED_ROOM: NEED_ROOM,
    create: create,
    predict: predict,
    spanLabels: spanLabels,
    axisLabelTexts: axisLabelTexts,
    glyphRequirement: glyphRequirement,
    measureTexts: textFit,
    badgeText: badgeText
  });
  KM.overlayTimelinePanels = api;
  scope.KirvoOverlayTimelinePanels = api;
})(typeof window !== 'undefined' ? window : globalThis);
