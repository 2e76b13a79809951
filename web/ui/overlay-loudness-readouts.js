/*
 * KirvoOverlayLoudnessReadouts (also KM.overlayLoudnessReadouts): the overlay Loudness layer's
 * readout boxes, footer and optional PLR / PSR row, painted on a canvas.
 *
 * The numbers, units and states come from the Board Loudness view's own formatter
 * (`paintReadouts(card, root)`) writing into a hidden readout DOM that carries the Board card's
 * classes; this module reads the formatted text back (`collect`), lays it out with real text
 * metrics (`layout`, `compactLayout`) and paints it (`paint`). It never formats a value and never
 * reads the live measurement itself. A box that is too small answers "need-more-space" with the
 * measured requirement; text is never cropped or shrunk to fit.
 *
 * Sizes are CSS pixels of the layer's box. A layout is {ok, mode, boxes, footer, required {w, h},
 * available {w, h}, readoutH, plotH, reason, detail}; a placed cell is {group "box" | "footer",
 * kind | key, state, x, y, w, h, parts}, a part {role "label" | "value" | "unit", text, font, x,
 * y (alphabetic baseline), align, w, h}. `reason` is null, "no-geometry" or "need-more-space"
 * (detail "readout-width" or "readout-height").
 *
 * Classic script; DOM-free except `create` and `collect`. Load after ui/draw.js and
 * ui/board-views.js; node tests load it with require.
 */
(function kirvoOverlayLoudnessReadoutsModule(scope) {
  'use strict';

  var SIZES = Object.freeze({
    valuePx: 18, integratedValuePx: 22, minValuePx: 11, labelPx: 11, gap: 4, padding: 4, footerGap: 8,
    weight: 600, compactPx: 8, needMoreSpacePx: 12, domWidth: 320
  });
  var FONT_SCALE = Object.freeze({ min: 0.6, max: 1.8 });
  var NONE = '\u2014';
  var NEED_MORE_SPACE = 'Need more space';
  var FOOTER = [
    ['tp', 'TP MAX', 'dBTP', 'Maximum true peak since reset'],
    ['rms', 'RMS MAX', 'dBFS', 'Highest current measurement-channel RMS'],
    ['plr', 'PLR', 'dB', 'Programme-to-loudness ratio'],
    ['psr', 'PSR', 'dB', 'Programme-to-short-term ratio']
  ];
  var COMPACT_KINDS = ['m', 's', 'i'];

  function KM() {
    return scope.KM || null;
  }

  // ---- settings -------------------------------------------------------------------------------

  /** "horizontal", "vertical", anything else "auto". */
  function layoutMode(settings) {
    var m = settings && settings.boxLayout;
    return m === 'horizontal' || m === 'vertical' ? m : 'auto';
  }

  function scaleOf(v) {
    return typeof v === 'number' && isFinite(v) && v >= FONT_SCALE.min && v <= FONT_SCALE.max ? v : 1;
  }

  /** The layer's font scale: `fontSize` within 0.6..1.8, else 1. */
  function fontScale(settings) {
    return scaleOf(settings && settings.fontSize);
  }

  /** The shown box slots {slot, kind, label, shortLabel, unit} of the card ("off" boxes left out). */
  function slotsFor(card) {
    var k = KM();
    var views = k && k.boardViews;
    if (!views || typeof views.loudnessSlots !== 'function') return [];
    var list = views.loudnessSlots(card && card.settings);
    return Array.isArray(list) ? list.filter(function (s) { return s && s.kind !== 'off'; }) : [];
  }

  // ---- fonts and metrics ----------------------------------------------------------------------

  function displayFont(px, weight) {
    var k = KM();
    if (k && k.draw && typeof k.draw.font === 'function') return k.draw.font(px, weight);
    return weight + ' ' + px + 'px sans-serif';
  }

  function monoFont(px, weight) {
    var k = KM();
    if (k && k.draw && typeof k.draw.mono === 'function') return k.draw.mono(px, weight);
    return weight + ' ' + px + 'px monospace';
  }

  function finite(v) {
    return typeof v === 'number' && isFinite(v) ? v : 0;
  }

  /** {w, h, ascent, descent} of `text` in `font` (left aligned, alphabetic baseline). */
  function measure(ctx, font, text) {
    ctx.save();
    try {
      ctx.font = font;
      ctx.textAlign = 'left';
      ctx.textBaseline = 'alphabetic';
      var m = ctx.measureText(String(text)) || {};
      var ascent = finite(m.actualBoundingBoxAscent);
      var descent = finite(m.actualBoundingBoxDescent);
      return { w: finite(m.width), h: ascent + descent, ascent: ascent, descent: descent };
    } finally {
      ctx.restore();
    }
  }

  // ---- full layout ----------------------------------------------------------------------------

  function part(ctx, role, font, text) {
    var m = measure(ctx, font, text);
    return { role: role, text: String(text), font: font, x: 0, y: 0, align: 'left', w: m.w, h: m.h, ascent: m.ascent };
  }

  /** Greedy rows of `widths` up to `limit` (one per row when `single`, all in one when `one`). */
  function packRows(widths, limit, gap, single, one) {
    var rows = [];
    var cur = null;
    widths.forEach(function (w, i) {
      if (!cur || single || (!one && cur.w + gap + w > limit)) {
        cur = { items: [i], w: w };
        rows.push(cur);
      } else {
        cur.items.push(i);
        cur.w += gap + w;
      }
    });
    return rows;
  }

  function sizeBox(ctx, run, scale, gap, vertical) {
    var valuePx = Math.max(SIZES.minValuePx, (run.kind === 'i' ? SIZES.integratedValuePx : SIZES.valuePx) * scale);
    var labelFont = displayFont(SIZES.labelPx, SIZES.weight);
    var parts = [part(ctx, 'label', labelFont, run.label || ''), part(ctx, 'value', displayFont(valuePx, SIZES.weight), run.value || '')];
    var hasUnit = !!run.unit;
    parts.push(part(ctx, 'unit', labelFont, run.unit || ''));
    var pad = SIZES.padding;
    var w;
    var h;
    if (vertical) {
      w = parts[0].w + gap + parts[1].w + (hasUnit ? gap + parts[2].w : 0) + 2 * pad;
      h = Math.max(parts[0].h, parts[1].h, parts[2].h) + 2 * pad;
    } else {
      w = Math.max(parts[0].w, parts[1].w, parts[2].w) + 2 * pad;
      h = parts[0].h + parts[1].h + parts[2].h + 2 * gap + 2 * pad;
    }
    return { group: 'box', slot: run.slot, kind: run.kind, state: run.state || '', x: 0, y: 0, w: w, h: h, parts: parts, hasUnit: hasUnit };
  }

  function sizeFooter(ctx, run, gap) {
    var font = displayFont(SIZES.labelPx, SIZES.weight);
    var parts = [part(ctx, 'label', font, run.label || ''), part(ctx, 'value', font, run.value || '')];
    var hasUnit = !!run.unit;
    if (hasUnit) parts.push(part(ctx, 'unit', font, run.unit));
    var w = parts[0].w + gap + parts[1].w + (hasUnit ? gap + parts[2].w : 0);
    var h = Math.max.apply(null, parts.map(function (p) { return p.h; }));
    return { group: 'footer', key: run.key, state: run.state || '', x: 0, y: 0, w: w, h: h, parts: parts };
  }

  function place(p, x, baseline, align) {
    p.x = x;
    p.y = baseline;
    p.align = align;
  }

  function placeBox(cell, gap, vertical) {
    var pad = SIZES.padding;
    var lab = cell.parts[0];
    var val = cell.parts[1];
    var unit = cell.parts[2];
    var mid = function (p) { return cell.y + (cell.h - p.h) / 2 + p.ascent; };
    if (vertical) {
      var right = cell.x + cell.w - pad;
      place(lab, cell.x + pad, mid(lab), 'left');
      place(unit, right, mid(unit), 'right');
      place(val, cell.hasUnit ? right - unit.w - gap : right, mid(val), 'right');
      return;
    }
    var cx = cell.x + cell.w / 2;
    var top = cell.y + pad;
    cell.parts.forEach(function (p) {
      place(p, cx, top + p.ascent, 'center');
      top += p.h + gap;
    });
  }

  /**
   * Lays the collected runs out in a box of {width, height} CSS pixels.
   * @param {{boxes: object[], footer: object[]}} runs what `collect` read back
   * @param {CanvasRenderingContext2D} ctx used for measuring only
   * @param {{width, height, mode, fontScale, plotMinHeight}} o
   */
  function layout(runs, ctx, o) {
    var opts = o || {};
    var width = finite(opts.width);
    var height = finite(opts.height);
    var mode = layoutMode({ boxLayout: opts.mode });
    var scale = scaleOf(opts.fontScale);
    var plotMin = Math.max(0, finite(opts.plotMinHeight));
    var r = runs || {};
    var out = {
      ok: false, mode: mode, boxes: [], footer: [], required: { w: 0, h: 0 }, available: { w: width, h: height },
      readoutH: 0, plotH: 0, reason: null, detail: null
    };
    if (!(width > 0) || !(height > 0)) {
      out.reason = 'no-geometry';
      return out;
    }
    var mg = measure(ctx, displayFont(SIZES.labelPx, SIZES.weight), 'Mg').h;
    var factor = mg > 0 ? mg / SIZES.labelPx : 1;
    var gap = Math.max(1, Math.round(SIZES.gap * scale * factor));
    var footGap = Math.max(2, Math.round(SIZES.footerGap * scale * factor));
    var vertical = mode === 'vertical';

    var boxes = (Array.isArray(r.boxes) ? r.boxes : []).map(function (b) { return sizeBox(ctx, b, scale, gap, vertical); });
    var footer = (Array.isArray(r.footer) ? r.footer : []).map(function (f) { return sizeFooter(ctx, f, gap); });
    var boxRows = packRows(boxes.map(function (b) { return b.w; }), width, gap, vertical, mode === 'horizontal');
    var footRows = packRows(footer.map(function (f) { return f.w; }), width, footGap, false, false);

    var requiredW = 0;
    var readoutH = 0;
    boxRows.forEach(function (row, i) {
      row.h = Math.max.apply(null, row.items.map(function (k) { return boxes[k].h; }));
      requiredW = Math.max(requiredW, row.w);
      readoutH += row.h + (i > 0 ? gap : 0);
    });
    if (boxes.length) readoutH += gap;
    footRows.forEach(function (row, i) {
      row.h = Math.max.apply(null, row.items.map(function (k) { return footer[k].h; }));
      requiredW = Math.max(requiredW, row.w);
      readoutH += row.h + (i > 0 ? gap : 0);
    });
    readoutH = Math.ceil(readoutH);
    out.required = { w: Math.ceil(requiredW), h: readoutH + plotMin };
    out.readoutH = readoutH;
    if (requiredW > width) {
      out.reason = 'need-more-space';
      out.detail = 'readout-width';
      return out;
    }
    if (readoutH + plotMin > height) {
      out.reason = 'need-more-space';
      out.detail = 'readout-height';
      return out;
    }

    var y = 0;
    boxRows.forEach(function (row) {
      var x = mode === 'horizontal' ? 0 : Math.floor((width - row.w) / 2);
      row.items.forEach(function (k) {
        var cell = boxes[k];
        cell.x = x;
        cell.y = y;
        placeBox(cell, gap, vertical);
        x += cell.w + gap;
      });
      y += row.h + gap;
    });
    footRows.forEach(function (row) {
      var x = 0;
      row.items.forEach(function (k) {
        var cell = footer[k];
        cell.x = x;
        cell.y = y;
        var px = x;
        cell.parts.forEach(function (p) {
          place(p, px, y + (row.h - p.h) / 2 + p.ascent, 'left');
          px += p.w + gap;
        });
        x += cell.w + footGap;
      });
      y += row.h + gap;
    });
    out.ok = true;
    out.boxes = boxes;
    out.footer = footer;
    out.plotH = Math.floor(height - readoutH);
    return out;
  }

  // ---- compact layout -------------------------------------------------------------------------

  /** True when the shown boxes are exactly M, S and I in this order. */
  function isCompactSet(boxes) {
    return Array.isArray(boxes) && boxes.length === 3 && boxes.every(function (b, i) { return b && b.kind === COMPACT_KINDS[i]; });
  }

  /** The compact M / S / I row: three text rows (label, value, unit) at 8 × scale px. */
  function compactLayout(boxes, ctx, width, height, scale) {
    var w = finite(width);
    var h = finite(height);
    var s = typeof scale === 'number' && isFinite(scale) && scale > 0 ? scale : 1;
    var list = Array.isArray(boxes) ? boxes : [];
    var out = {
      ok: false, mode: 'compact', boxes: [], footer: [], required: { w: 0, h: 0 }, available: { w: w, h: h },
      readoutH: 0, plotH: 0, reason: null, detail: null
    };
    if (!(w > 0) || !(h > 0)) {
      out.reason = 'no-geometry';
      return out;
    }
    var px = SIZES.compactPx * s;
    var fonts = [displayFont(px, SIZES.weight), monoFont(px, SIZES.weight), displayFont(px, SIZES.weight)];
    var roles = ['label', 'value', 'unit'];
    var cells = list.map(function (b) {
      var texts = [b.label || '', b.value || '', b.unit || ''];
      return { group: 'box', slot: b.slot, kind: b.kind, state: b.state || '', x: 0, y: 0, w: 0, h: 0, parts: roles.map(function (role, i) { return part(ctx, role, fonts[i], texts[i]); }) };
    });
    var widest = 0;
    var rows = roles.map(function (role, i) {
      var asc = 0;
      var desc = 0;
      cells.forEach(function (c) {
        var p = c.parts[i];
        widest = Math.max(widest, p.w + 2);
        asc = Math.max(asc, p.ascent);
        desc = Math.max(desc, p.h - p.ascent);
      });
      return { ascent: asc, h: asc + desc };
    });
    var n = cells.length;
    var reqW = Math.ceil(widest) * n;
    var reqH = Math.ceil(1 + rows.reduce(function (a, r) { return a + r.h + 1; }, 0));
    out.required = { w: reqW, h: reqH };
    out.readoutH = reqH;
    if (!n || reqW > w || reqH > h) {
      out.reason = 'need-more-space';
      out.detail = reqW > w ? 'readout-width' : 'readout-height';
      return out;
    }
    var top = Math.floor((h - reqH) / 2) + 1;
    cells.forEach(function (c, i) {
      var cx = (i + 0.5) * w / n;
      var y = top;
      c.x = cx - w / n / 2;
      c.y = top;
      c.w = w / n;
      c.h = reqH;
      rows.forEach(function (r, k) {
        place(c.parts[k], cx, y + r.ascent, 'center');
        y += r.h + 1;
      });
    });
    out.ok = true;
    out.boxes = cells;
    return out;
  }

  // ---- painting -------------------------------------------------------------------------------

  function colourOf(cell, p, tokens) {
    if (p.role !== 'value') return tokens.muted;
    if (cell.group === 'footer') return cell.state === 'idle' ? tokens.muted : tokens.ink;
    if (cell.state === 'pass' || cell.state === 'warn' || cell.state === 'fail') return tokens[cell.state];
    return cell.state === 'idle' ? tokens.muted : tokens.ink;
  }

  function hasTokens(tokens, names) {
    return !!tokens && names.every(function (n) { return typeof tokens[n] === 'string' && tokens[n] !== ''; });
  }

  /** Paints a laid-out readout; needs the tokens ink, muted, pass, warn and fail (else false). */
  function paint(ctx, lay, tokens) {
    if (!ctx || !lay || !hasTokens(tokens, ['ink', 'muted', 'pass', 'warn', 'fail'])) return false;
    ctx.save();
    try {
      ctx.textBaseline = 'alphabetic';
      (lay.boxes || []).concat(lay.footer || []).forEach(function (cell) {
        cell.parts.forEach(function (p) {
          if (!p.text) return;
          ctx.font = p.font;
          ctx.textAlign = p.align;
          ctx.fillStyle = colourOf(cell, p, tokens);
          ctx.fillText(p.text, p.x, p.y);
        });
      });
    } finally {
      ctx.restore();
    }
    return true;
  }

  /** Paints "Need more space" across the box in warn (or muted); false without either token. */
  function paintNeedMoreSpace(ctx, lay, tokens) {
    var colour = tokens && (tokens.warn || tokens.muted);
    if (!ctx || typeof colour !== 'string' || !colour) return false;
    var a = (lay && lay.available) || { w: 0, h: 0 };
    var font = displayFont(SIZES.needMoreSpacePx, SIZES.weight);
    var th = measure(ctx, font, NEED_MORE_SPACE).h;
    ctx.save();
    try {
      ctx.font = font;
      ctx.textAlign = 'center';
      ctx.textBaseline = 'middle';
      ctx.fillStyle = colour;
      ctx.fillText(NEED_MORE_SPACE, finite(a.w) / 2, Math.min(finite(a.h) / 2, th));
    } finally {
      ctx.restore();
    }
    return true;
  }

  // ---- the hidden readout DOM -----------------------------------------------------------------

  function textOf(node) {
    return node ? String(node.textContent || '').trim() : '';
  }

  /**
   * Reads the formatted readouts back from a readout root: {boxes, footer}. Accepts the nodes
   * this module builds and the Board formatter's own footer items.
   */
  function collect(root) {
    var out = { boxes: [], footer: [] };
    if (!root || typeof root.querySelectorAll !== 'function') return out;
    Array.prototype.forEach.call(root.querySelectorAll('.card-reading'), function (box) {
      var value = box.querySelector('.card-reading-value');
      if (!value) return;
      var slot = parseInt(box.getAttribute('data-box-slot'), 10);
      out.boxes.push({
        slot: isFinite(slot) ? slot : null, kind: value.getAttribute('data-readout') || '', label: textOf(box.querySelector('.card-reading-label')),
        value: textOf(value), unit: textOf(box.querySelector('.card-reading-unit')), state: value.getAttribute('data-state') || ''
      });
    });
    Array.prototype.forEach.call(root.querySelectorAll('[data-footer-key], [data-footer]'), function (item) {
      var key = item.getAttribute('data-footer-key') || item.getAttribute('data-footer');
      var value = item.querySelector('[data-readout]') || item.querySelector('b');
      out.footer.push({
        key: key, label: textOf(item.querySelector('.ovl-lr-foot-label, .card-loudness-label')), value: textOf(value),
        unit: textOf(item.querySelector('.ovl-lr-foot-unit, .card-loudness-unit')), state: (value && value.getAttribute('data-state')) || ''
      });
    });
    return out;
  }

  function signatureOf(card) {
    var s = card && card.settings;
    return JSON.stringify({
      slots: slotsFor(card).map(function (x) { return [x.slot, x.kind, x.label, x.shortLabel, x.unit]; }),
      mode: layoutMode(s), plrPsr: !!(s && s.plrPsr === true), scale: fontScale(s)
    });
  }

  /** One layer's hidden readout DOM; rebuilt only when the card's readout shape changes. */
  function create(options) {
    var o = options || {};
    var doc = o.document || scope.document || null;
    var host = null;
    var root = null;
    var sig = null;
    var card = null;

    function el(tag, cls, text) {
      var e = doc.createElement(tag);
      if (cls) e.className = cls;
      if (text !== undefined) e.textContent = text;
      return e;
    }

    function build(c) {
      var s = c.settings || {};
      var mode = layoutMode(s);
      host = el('div', 'board-card');
      host.setAttribute('data-kind', 'loudness');
      host.setAttribute('aria-hidden', 'true');
      host.setAttribute('data-kirvo-overlay-loudness-readouts', '1');
      host.style.cssText = 'position:absolute;left:0;top:0;width:' + SIZES.domWidth + 'px;opacity:0;pointer-events:none;';
      host.style.setProperty('--loudness-font-scale', String(fontScale(s)));
      var body = el('div', 'card-body');
      root = el('div', 'card-readouts');
      root.setAttribute('data-readout-root', '');
      root.setAttribute('data-box-layout', mode);
      slotsFor(c).forEach(function (slot) {
        var box = el('div', 'card-reading' + (slot.kind === 'i' ? ' card-reading--i' : ''));
        box.setAttribute('data-box-slot', String(slot.slot));
        box.title = slot.label;
        box.appendChild(el('span', 'card-reading-label', slot.shortLabel));
        var value = el('span', 'card-reading-value', NONE);
        value.setAttribute('data-readout', slot.kind);
        box.appendChild(value);
        var unit = el('span', 'card-reading-unit', slot.unit);
        if (slot.kind === 'lra') unit.setAttribute('data-readout-unit', 'lra');
        else unit.setAttribute('data-readout', 'unit');
        box.appendChild(unit);
        root.appendChild(box);
      });
      var footer = el('div', 'card-loudness-footer');
      FOOTER.forEach(function (f) {
        if ((f[0] === 'plr' || f[0] === 'psr') && s.plrPsr !== true) return;
        var item = el('span', 'ovl-lr-foot');
        item.setAttribute('data-footer-key', f[0]);
        item.title = f[3];
        item.appendChild(el('span', 'ovl-lr-foot-label', f[1]));
        var value = el('b', '', NONE);
        value.setAttribute('data-readout', f[0]);
        item.appendChild(value);
        item.appendChild(el('span', 'ovl-lr-foot-unit', f[2]));
        footer.appendChild(item);
      });
      root.appendChild(footer);
      body.appendChild(root);
      host.appendChild(body);
      (doc.body || doc.documentElement).appendChild(host);
    }

    function remove() {
      if (host && host.parentNode) host.parentNode.removeChild(host);
      host = null;
      root = null;
      sig = null;
    }

    return {
      /** Builds (or keeps) the readout DOM for `card`; answers the readout root, or null. */
      ensure: function (c) {
        if (!doc || !c) return null;
        card = c;
        var next = signatureOf(c);
        if (next === sig && host && host.parentNode) return root;
        remove();
        build(c);
        sig = next;
        return root;
      },
      /** Runs the view's formatter on the readout DOM; a throw keeps the previous text. */
      paintAccepted: function (view, state) {
        if (!root || !card || !view || typeof view.paintReadouts !== 'function') return false;
        try {
          view.paintReadouts(card, root, state);
          return true;
        } catch (err) {
          return false;
        }
      },
      /** The formatted runs; a box the formatter rebuilt keeps its slot by position. */
      collect: function () {
        var runs = collect(root);
        var shown = slotsFor(card);
        runs.boxes.forEach(function (b, i) {
          if (b.slot === null && shown[i]) b.slot = shown[i].slot;
        });
        return runs;
      },
      root: function () { return root; },
      host: function () { return host; },
      signature: function () { return sig; },
      dispose: function () {
        remove();
        card = null;
      }
    };
  }

  var api = Object.freeze({
    SIZES: SIZES, FONT_SCALE: FONT_SCALE, NEED_MORE_SPACE: NEED_MORE_SPACE, FOOTER: FOOTER,
    create: create, layout: layout, compactLayout: compactLayout, isCompactSet: isCompactSet, paint: paint,
    paintNeedMoreSpace: paintNeedMoreSpace, collect: collect, slotsFor: slotsFor, layoutMode: layoutMode,
    fontScale: fontScale, measure: measure, signature: signatureOf
  });
  scope.KirvoOverlayLoudnessReadouts = api;
  if (typeof window !== 'undefined') {
    scope.KM = scope.KM || {};
    scope.KM.overlayLoudnessReadouts = api;
  }
  if (typeof module !== 'undefined' && module.exports) module.exports = api;
})(typeof window !== 'undefined' ? window : globalThis);
