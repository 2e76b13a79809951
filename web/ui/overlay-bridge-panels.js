/*
 * KM.overlayBridgePanels (also window.KirvoOverlayBridgePanels): the overlay's Bridge layer as the
 * bridge card's own panel. The card's `paintPanels` builds and renders its columns in a hidden
 * staging DOM; before any row is rendered every row canvas is admitted against the overlay's pixel
 * budget, and after it the laid-out columns and their texts are measured and copied onto the
 * layer's stage: row canvases one to one, texts from the DOM's own line boxes, fonts and colours.
 * Nothing is reformatted, shrunk or clipped: a text that passes its own box by more than 1 px, or
 * a panel larger than the layer, refuses the whole layer with the measured requirement.
 *
 * create({document, window}) → {compose(input), draw(ctx, composed, {dpr}), setTypography(scope),
 * state(), report(), dispose()}.
 * - compose({def, card, st, width, height, dpr, budget {ownedPixels, stagePixels}, ctx,
 *   effectiveTypography, epoch}) → {status "rendered", "waiting", "empty", "need-more-space" or
 *   "invalid", reason, detail, pixels (row bitmaps), canvases (rows), rows (column records when
 *   rendered), required {w, h}, available {w, h}, missing {w, h}, emptyText, text (first text failure),
 *   textFailures, minimum (the card's accepted minimum, or null)}. Reasons of "invalid":
 *   "disposed", "bridge-view-unavailable", "bridge-dom-unavailable", "bridge-too-large",
 *   "bridge-memory-budget-exceeded", "bridge-panel-failed".
 * - draw needs a rendered composition and the theme tokens ink, muted and accent; false otherwise.
 * - state() → {pixels, canvases, dom (staging attached), closed}.
 *
 * DOM-free helpers: `admit`, `groupLines`, `textFit`, `fillFraction`.
 * Load order: ui/draw.js, ui/board-views.js, ui/board-bridge.js, then this script.
 */
(function kmOverlayBridgePanelsModule(scope) {
  'use strict';

  var KM = (scope.KM = scope.KM || {});

  var MAX_AXIS = 4096;
  var MAX_ROW = 4194304;
  var MAX_TOTAL = 16777216;
  var ROW_MIN_W = 200;
  var ROW_MIN_H = 160;
  var FIT_TOLERANCE = 1;
  var SAME_LINE = 0.6;
  var CONTAINER_W = 8192;
  var FIELDS = ['index', 'name', 'status', 'value'];
  var SELECTORS = {
    head: '.bridge-column-head', status: '.bridge-status, [data-bridge-status]', clps: '.bridge-clps',
    track: '.bridge-clps-bar, .bridge-clps i', fill: '.bridge-clps-fill, .bridge-clps i', value: '.bridge-clps-value, .bridge-clps b',
    index: '.bridge-index', name: '.bridge-name'
  };
  var FALLBACK = { index: 'muted', name: 'ink', value: 'ink' };

  function finite(v) {
    return typeof v === 'number' && isFinite(v);
  }

  /**
   * The admission of row canvases of CSS sizes `sizes` [{w, h}] at `dpr`: {ok, reason, rows
   * [{w, h, pixels}] (backings), pixels}. Refused ("bridge-too-large") when an axis passes 4,096;
   * ("bridge-memory-budget-exceeded") when a row passes 4,194,304 pixels or owned + stage + rows
   * pass 16,777,216.
   */
  function admit(sizes, dpr, budget) {
    var b = budget || {};
    var rows = sizes.map(function (s) {
      var w = Math.max(1, Math.round(s.w * dpr));
      var h = Math.max(1, Math.round(s.h * dpr));
      return { w: w, h: h, pixels: w * h };
    });
    var pixels = rows.reduce(function (sum, r) { return sum + r.pixels; }, 0);
    var out = { ok: false, reason: '', rows: rows, pixels: pixels };
    if (rows.some(function (r) { return r.w > MAX_AXIS || r.h > MAX_AXIS; })) out.reason = 'bridge-too-large';
    else if (rows.some(function (r) { return r.pixels > MAX_ROW; })) out.reason = 'bridge-memory-budget-exceeded';
    else if ((finite(b.ownedPixels) ? b.ownedPixels : 0) + (finite(b.stagePixels) ? b.stagePixels : 0) + pixels > MAX_TOTAL) out.reason = 'bridge-memory-budget-exceeded';
    else out.ok = true;
    return out;
  }

  /**
   * Rendered lines from per-character boxes [{ch, box {x, y, w, h} or null}]: characters whose
   * tops lie within 0.6 px form a line; one without a box joins the current line.
   * Returns [{text, x, y, w, h}] (trailing and leading spaces kept out of the box).
   */
  function groupLines(chars) {
    var lines = [];
    var cur = null;
    chars.forEach(function (c) {
      var b = c.box && (c.box.w > 0 || c.box.h > 0) ? c.box : null;
      if (!b) {
        if (cur) cur.text += c.ch;
        return;
      }
      if (!cur || Math.abs(b.y - cur.top) > SAME_LINE) {
        cur = { text: '', top: b.y, x0: Infinity, x1: -Infinity, y0: Infinity, y1: -Infinity };
        lines.push(cur);
      }
      cur.text += c.ch;
      if (/\s/.test(c.ch)) return;
      cur.x0 = Math.min(cur.x0, b.x);
      cur.x1 = Math.max(cur.x1, b.x + b.w);
      cur.y0 = Math.min(cur.y0, b.y);
      cur.y1 = Math.max(cur.y1, b.y + b.h);
    });
    return lines.filter(function (l) { return l.x1 >= l.x0; }).map(function (l) {
      return { text: l.text.trim(), x: l.x0, y: l.y0, w: l.x1 - l.x0, h: l.y1 - l.y0 };
    });
  }

  /**
   * Whether lines fit their element's box: measured(text) is the width of a line's text in the
   * element's font. Needs the furthest of each line's right edge and its start plus its measured
   * width, and the lowest line bottom, from the box origin; fits within 1 px. → {fits, w, h}.
   */
  function textFit(lines, box, measured) {
    var w = 0;
    var h = 0;
    lines.forEach(function (l) {
      w = Math.max(w, l.x + l.w - box.x, l.x + measured(l.text) - box.x);
      h = Math.max(h, l.y + l.h - box.y);
    });
    return { fits: w <= box.w + FIT_TOLERANCE && h <= box.h + FIT_TOLERANCE, w: w, h: h };
  }

  /** A fill's width style ("37.5%") as 0..1; 0 when unreadable. */
  function fillFraction(style) {
    var v = parseFloat(style);
    if (!finite(v)) return 0;
    return Math.min(1, Math.max(0, v / 100));
  }

  function themeOf() {
    var T = KM.theme && KM.theme.T;
    return T && typeof T.ink === 'string' && typeof T.muted === 'string' && typeof T.accent === 'string' ? T : null;
  }

  function create(options) {
    var o = options || {};
    var doc = o.document || scope.document || null;
    var win = o.window || (doc && doc.defaultView) || scope;
    var closed = false;
    var labels = 1;
    var dom = null; // {host, container, root}
    var last = null;

    function build() {
      var host = doc.createElement('div');
      host.setAttribute('aria-hidden', 'true');
      host.setAttribute('data-kirvo-overlay-bridge-staging', '1');
      host.style.cssText = 'position:absolute;left:-20000px;top:0;width:1px;height:1px;overflow:hidden;opacity:0;pointer-events:none';
      var container = doc.createElement('div');
      container.setAttribute('data-kirvo-overlay-bridge-container', '1');
      container.style.cssText = 'position:relative;width:' + CONTAINER_W + 'px';
      var root = doc.createElement('div');
      root.setAttribute('data-bridge-root', '1');
      // Shrink-wrapped to its row of columns, as tall as the layer.
      root.style.cssText = 'position:absolute;left:0;top:0;bottom:0;box-sizing:border-box';
      container.appendChild(root);
      host.appendChild(container);
      doc.body.appendChild(host);
      return { host: host, container: container, root: root };
    }

    function applyLabels() {
      if (dom) dom.host.style.setProperty('--ki-label-scale', String(labels));
    }

    function setTypography(typo) {
      var f = typo && finite(typo.labels) && typo.labels > 0 ? typo.labels : 1;
      labels = f;
      applyLabels();
    }

    function canvases() {
      return dom ? Array.prototype.slice.call(dom.root.querySelectorAll('canvas')) : [];
    }

    function rowPixels() {
      return canvases().reduce(function (sum, c) { return sum + c.width * c.height; }, 0);
    }

    function releaseRows() {
      canvases().forEach(function (c) {
        if (c.width !== 0) c.width = 0;
        if (c.height !== 0) c.height = 0;
      });
    }

    function finish(result) {
      var out = Object.assign({ reason: '', detail: '', pixels: rowPixels(), canvases: canvases().length, rows: null, required: null, available: null, emptyText: '', text: null, textFailures: [], minimum: null }, result);
      out.missing = out.required && out.available ? { w: Math.max(0, out.required.w - out.available.w), h: Math.max(0, out.required.h - out.available.h) } : null;
      last = out;
      return out;
    }

    // ---- measuring -----------------------------------------------------------------------------------

    function boxOf(elm, origin) {
      if (!elm) return null;
      var r = elm.getBoundingClientRect();
      return { x: r.left - origin.left, y: r.top - origin.top, w: r.width, h: r.height };
    }

    function fontOf(style) {
      var size = parseFloat(style.fontSize);
      var px = finite(size) && size > 0 ? size : 11;
      return { px: px, font: (style.fontStyle && style.fontStyle !== 'normal' ? style.fontStyle + ' ' : '') + (style.fontWeight || '400') + ' ' + px + 'px ' + (style.fontFamily || 'sans-serif'), colour: style.color || '' };
    }

    function lineBoxes(elm, origin) {
      var chars = [];
      try {
        var walker = doc.createTreeWalker(elm, 4);
        var range = doc.createRange();
        for (var node = walker.nextNode(); node; node = walker.nextNode()) {
          var text = node.nodeValue || '';
          for (var i = 0; i < text.length; i++) {
            range.setStart(node, i);
            range.setEnd(node, i + 1);
            var r = range.getBoundingClientRect();
            chars.push({ ch: text[i], box: r.width > 0 || r.height > 0 ? { x: r.left - origin.left, y: r.top - origin.top, w: r.width, h: r.height } : null });
          }
        }
        if (range.detach) range.detach();
        var lines = groupLines(chars);
        if (lines.length > 0) return lines;
      } catch (err) {
        // Measured as one line below.
      }
      var b = boxOf(elm, origin);
      return [{ text: (elm.textContent || '').trim(), x: b.x, y: b.y, w: b.w, h: b.h }];
    }

    function textRecord(elm, origin) {
      if (!elm) return null;
      var style = win.getComputedStyle(elm);
      var f = fontOf(style);
      return { text: elm.textContent || '', box: boxOf(elm, origin), font: f.font, px: f.px, colour: f.colour, lines: lineBoxes(elm, origin) };
    }

    function columnRecord(col, origin) {
      var q = function (sel) { return col.querySelector(sel); };
      var canvas = q('canvas');
      var clps = q(SELECTORS.clps);
      var fill = q(SELECTORS.fill);
      var hidden = !clps || clps.hidden || win.getComputedStyle(clps).display === 'none';
      var rec = {
        uid: col.getAttribute('data-bridge-uid') || '',
        box: boxOf(col, origin),
        canvas: canvas,
        canvasBox: canvas ? contentBox(canvas, origin) : null,
        head: boxOf(q(SELECTORS.head), origin),
        statusBox: boxOf(q(SELECTORS.status), origin),
        clps: clps ? { hidden: hidden, box: boxOf(clps, origin), track: boxOf(q(SELECTORS.track), origin), fill: boxOf(fill, origin), fillWidth: fill ? fill.style.width : '' } : null,
        offline: col.classList.contains('is-offline'),
        texts: {}
      };
      rec.texts.index = textRecord(q(SELECTORS.index), origin);
      rec.texts.name = textRecord(q(SELECTORS.name), origin);
      rec.texts.status = textRecord(q(SELECTORS.status), origin);
      rec.texts.value = hidden ? null : textRecord(q(SELECTORS.value), origin);
      return rec;
    }

    function contentBox(canvas, origin) {
      var r = canvas.getBoundingClientRect();
      return { x: r.left - origin.left + canvas.clientLeft, y: r.top - origin.top + canvas.clientTop, w: canvas.clientWidth, h: canvas.clientHeight };
    }

    // ---- admission --------------------------------------------------------------------------------------

    /**
     * Sizes every row canvas, measures all of them in one layout pass and admits them together;
     * an admitted canvas is pinned at its measured size and its bitmap released to 0 × 0 unless it
     * already has its admitted backing (so that resizing rows one by one never passes the total).
     */
    function prepareAdmission(requests, dpr, budget, seen) {
      var list = requests || [];
      list.forEach(function (q) {
        var c = q.canvas;
        c.style.height = '';
        c.style.minHeight = '';
        var colW = q.column ? parseFloat(q.column.style.getPropertyValue('--bridge-column-width')) : NaN;
        if (finite(colW)) c.style.width = Math.max(ROW_MIN_W, Math.round(colW)) + 'px';
      });
      var grown = list.map(function (q) {
        var c = q.canvas;
        return { w: c.clientWidth < ROW_MIN_W, h: c.clientHeight < ROW_MIN_H };
      });
      list.forEach(function (q, i) {
        if (grown[i].w) q.canvas.style.width = ROW_MIN_W + 'px';
        if (grown[i].h) q.canvas.style.height = ROW_MIN_H + 'px';
      });
      var sizes = list.map(function (q) { return { w: q.canvas.clientWidth, h: q.canvas.clientHeight }; });
      var a = admit(sizes, dpr, budget);
      if (!a.ok) {
        seen.refusal = a.reason;
        return false;
      }
      list.forEach(function (q, i) {
        var c = q.canvas;
        c.style.height = sizes[i].h + 'px';
        c.style.minHeight = sizes[i].h + 'px';
        if (c.width === a.rows[i].w && c.height === a.rows[i].h) return;
        c.width = 0;
        c.height = 0;
      });
      seen.admitted = a;
      return true;
    }

    // ---- composition ------------------------------------------------------------------------------------

    function compose(input) {
      var q = input || {};
      if (closed) return finish({ status: 'invalid', reason: 'disposed' });
      var def = q.def;
      if (!def || typeof def.paintPanels !== 'function') return finish({ status: 'invalid', reason: 'bridge-view-unavailable' });
      if (!doc || !doc.body) return finish({ status: 'invalid', reason: 'bridge-dom-unavailable' });
      var width = Math.max(1, Math.round(finite(q.width) ? q.width : 1));
      var height = Math.max(1, Math.round(finite(q.height) ? q.height : 1));
      var dpr = finite(q.dpr) && q.dpr > 0 ? q.dpr : 1;
      var available = { w: width, h: height };
      if (!dom) {
        dom = build();
        applyLabels();
      }
      dom.container.style.height = height + 'px';
      var minimum = null;
      if (typeof def.minimumMetadata === 'function') {
        try {
          minimum = def.minimumMetadata(q.card, { c: q.ctx, draw: KM.draw, effectiveTypography: q.effectiveTypography, cardState: q.st, epoch: q.epoch, envelopeKey: q.card && q.card.id });
        } catch (err) {
          minimum = null;
        }
      }
      var seen = { refusal: '', admitted: null };
      try {
        def.paintPanels(q.card, dom.root, q.st, { prepareAdmission: function (requests) { return prepareAdmission(requests, dpr, q.budget, seen); } });
      } catch (err) {
        releaseRows();
        return finish({ status: 'invalid', reason: 'bridge-panel-failed', available: available, minimum: minimum });
      }
      if (seen.refusal) {
        releaseRows();
        return finish({ status: 'invalid', reason: seen.refusal, available: available, minimum: minimum, pixels: 0, required: null });
      }
      var origin = dom.container.getBoundingClientRect();
      var cols = Array.prototype.slice.call(dom.root.querySelectorAll('[data-bridge-uid]')).map(function (col) { return columnRecord(col, origin); });
      var empty = dom.root.querySelector('.bridge-empty');
      var base = { available: available, minimum: minimum, emptyText: empty ? empty.textContent : '' };
      if (cols.length === 0) {
        var sources = q.card && q.card.settings && Array.isArray(q.card.settings.sources) ? q.card.settings.sources.length : 0;
        return finish(Object.assign(base, sources > 0 ? { status: 'waiting', reason: 'Waiting for source' } : { status: 'empty', reason: 'no-sources' }));
      }
      var required = { w: 0, h: 0 };
      cols.forEach(function (r) {
        [r.box, r.canvasBox, r.head, r.statusBox, r.clps && !r.clps.hidden ? r.clps.box : null].forEach(function (b) {
          if (!b) return;
          required.w = Math.max(required.w, b.x + b.w);
          required.h = Math.max(required.h, b.y + b.h);
        });
      });
      required = { w: Math.ceil(required.w - 1e-6), h: Math.ceil(required.h - 1e-6) };
      var failures = [];
      var c = q.ctx;
      cols.forEach(function (r) {
        FIELDS.forEach(function (field) {
          var t = r.texts[field];
          if (!t || !t.box || t.text === '') return;
          var fit = textFit(t.lines, t.box, function (s) {
            if (!c || typeof c.measureText !== 'function') return 0;
            c.font = t.font;
            return c.measureText(s).width;
          });
          if (!fit.fits) failures.push({ uid: r.uid, field: field, text: t.text, box: t.box, needed: { w: fit.w, h: fit.h } });
        });
      });
      Object.assign(base, { required: required });
      if (failures.length) return finish(Object.assign(base, { status: 'need-more-space', reason: 'need-more-space', detail: 'bridge-text-space', text: failures[0], textFailures: failures }));
      if (required.w > width + 0.5 || required.h > height + 0.5) return finish(Object.assign(base, { status: 'need-more-space', reason: 'need-more-space', detail: 'bridge-size' }));
      return finish(Object.assign(base, { status: 'rendered', rows: cols }));
    }

    // ---- drawing ----------------------------------------------------------------------------------------

    function fillLines(ctx, t, colour) {
      if (!t) return;
      ctx.font = t.font;
      ctx.fillStyle = colour;
      ctx.textAlign = 'left';
      ctx.textBaseline = 'middle';
      t.lines.forEach(function (l) { if (l.text !== '') ctx.fillText(l.text, l.x, l.y + l.h / 2); });
    }

    function colourOf(t, T, fallback) {
      return t && t.colour ? t.colour : T[fallback];
    }

    function draw(ctx, composed, opts) {
      var T = themeOf();
      if (!ctx || !composed || composed.status !== 'rendered' || !Array.isArray(composed.rows) || !T) return false;
      var dpr = opts && finite(opts.dpr) && opts.dpr > 0 ? opts.dpr : 1;
      ctx.save();
      ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
      composed.rows.forEach(function (r) {
        var b = r.canvasBox;
        if (r.canvas && b && b.w > 0 && b.h > 0 && r.canvas.width > 0 && r.canvas.height > 0) ctx.drawImage(r.canvas, b.x, b.y, b.w, b.h);
        fillLines(ctx, r.texts.index, colourOf(r.texts.index, T, FALLBACK.index));
        fillLines(ctx, r.texts.name, colourOf(r.texts.name, T, FALLBACK.name));
        if (r.clps && !r.clps.hidden) {
          var bar = r.clps.track;
          if (!bar || !(bar.w > 0)) {
            var box = r.clps.box;
            var h = Math.max(2, box.h * 0.4);
            bar = { x: box.x, y: box.y + (box.h - h) / 2, w: box.w, h: h };
          }
          ctx.fillStyle = T.muted;
          ctx.fillRect(bar.x, bar.y, bar.w, bar.h);
          ctx.fillStyle = T.accent;
          ctx.fillRect(bar.x, bar.y, bar.w * fillFraction(r.clps.fillWidth), bar.h);
          fillLines(ctx, r.texts.value, colourOf(r.texts.value, T, FALLBACK.value));
        }
        fillLines(ctx, r.texts.status, colourOf(r.texts.status, T, r.offline ? 'muted' : 'ink'));
      });
      ctx.restore();
      return true;
    }

    function state() {
      return { pixels: rowPixels(), canvases: canvases().length, dom: !!(dom && dom.host.parentNode), closed: closed };
    }

    function report() {
      return last;
    }

    function dispose() {
      if (closed) return;
      closed = true;
      if (!dom) return;
      releaseRows();
      if (dom.host.parentNode) dom.host.parentNode.removeChild(dom.host);
      dom = null;
    }

    return { compose: compose, draw: draw, setTypography: setTypography, state: state, report: report, dispose: dispose };
  }

  var api = Object.freeze({
    MAX_AXIS: MAX_AXIS,
    MAX_ROW: MAX_ROW,
    MAX_TOTAL: MAX_TOTAL,
    create: create,
    admit: admit,
    groupLines: groupLines,
    textFit: textFit,
    fillFraction: fillFraction
  });
  KM.overlayBridgePanels = api;
  scope.KirvoOverlayBridgePanels = api;
})(typeof window !== 'undefined' ? window : globalThis);
