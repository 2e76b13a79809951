/*
 * KirvoOverlayEditorWidth: the overlay editor's inspector column on a wide window. Above 900 px
 * the widest option of each inspector select (in its computed font, upper-cased when the select
 * transforms text, plus letter spacing, padding, borders, the room of the platform's drop-down
 * arrow and the field's label) sets the minimum of the body grid's last track when it is more
 * than 0.5 px above the inspector's width; the other tracks keep the style sheet's template. At
 * 900 px or less the style sheet's narrow layout is left alone (no inline template).
 *
 * `create({window, document, body, inspector, isOpen})` → {fit(), resized()}. Classic script.
 */
(function kirvoOverlayEditorWidthModule(scope) {
  'use strict';

  var WIDE_PX = 900;
  var ARROW_RESERVE_MAX = 160;
  var BODY_TEMPLATE = 'minmax(120px, 1fr) minmax(220px, 2fr) minmax(190px, 1.2fr)';

  function create(options) {
    var win = options.window;
    var doc = options.document;
    var body = options.body;
    var inspector = options.inspector;
    var isOpen = options.isOpen;

    var measureCanvas = null;

    function textWidth(font, text) {
      if (!measureCanvas) measureCanvas = doc.createElement('canvas');
      var c = measureCanvas.getContext('2d');
      if (!c) return 0;
      c.font = font;
      return c.measureText(text).width;
    }

    function px(v) {
      var n = parseFloat(v);
      return isFinite(n) ? n : 0;
    }

    /** The drop-down arrow's room: a hidden copy of the select laid out at its content width. */
    function arrowReserve(select, cs) {
      var copy = select.cloneNode(true);
      copy.removeAttribute('id');
      copy.style.cssText = 'position:absolute;visibility:hidden;width:auto;min-width:0;max-width:none;';
      inspector.appendChild(copy);
      var total = copy.getBoundingClientRect().width;
      var inner = 0;
      Array.prototype.forEach.call(copy.options, function (op) { inner = Math.max(inner, textWidth(fontOf(cs), textOf(op, cs))); });
      inspector.removeChild(copy);
      var reserve = total - inner - px(cs.paddingLeft) - px(cs.paddingRight) - px(cs.borderLeftWidth) - px(cs.borderRightWidth);
      return reserve >= 0 && reserve <= ARROW_RESERVE_MAX ? reserve : 0;
    }

    function fontOf(cs) {
      return cs.font || [cs.fontStyle, cs.fontWeight, cs.fontSize, cs.fontFamily].join(' ');
    }

    function textOf(op, cs) {
      var t = op.textContent || '';
      return cs.textTransform === 'uppercase' ? t.toUpperCase() : t;
    }

    function templateOfSheet() {
      var sheets = doc.styleSheets || [];
      for (var i = 0; i < sheets.length; i++) {
        var rules;
        try {
          rules = sheets[i].cssRules;
        } catch (err) {
          continue;
        }
        for (var j = 0; rules && j < rules.length; j++) {
          var r = rules[j];
          if (r.selectorText === '.overlay-editor .ovl-body' && r.style && r.style.gridTemplateColumns) return r.style.gridTemplateColumns;
        }
      }
      return BODY_TEMPLATE;
    }

    /** Raises the inspector column's minimum to its widest select on a wide window. */
    function fitInspector() {
      if (!isOpen() || !(win.innerWidth > WIDE_PX) || typeof win.getComputedStyle !== 'function') return;
      body.style.gridTemplateColumns = '';
      var need = 0;
      Array.prototype.forEach.call(inspector.querySelectorAll('select'), function (s) {
        var cs = win.getComputedStyle(s);
        var font = fontOf(cs);
        var widest = 0;
        var chars = 0;
        Array.prototype.forEach.call(s.options, function (op) {
          var t = textOf(op, cs);
          var w = textWidth(font, t);
          if (w > widest) {
            widest = w;
            chars = t.length;
          }
        });
        var spacing = px(cs.letterSpacing) * Math.max(0, chars - 1);
        var w2 = widest + spacing + px(cs.paddingLeft) + px(cs.paddingRight) + px(cs.borderLeftWidth) + px(cs.borderRightWidth) + arrowReserve(s, cs);
        // the field's label sits beside the select
        var field = s.closest('.ovl-field');
        var label = field ? field.querySelector('.ovl-field-label') : null;
        var extra = label ? label.getBoundingClientRect().width + px(win.getComputedStyle(field).columnGap) : 0;
        need = Math.max(need, w2 + extra + px(win.getComputedStyle(inspector).paddingLeft) + px(win.getComputedStyle(inspector).paddingRight));
      });
      var have = inspector.getBoundingClientRect().width;
      if (need <= have + 0.5) return;
      var template = templateOfSheet();
      var tracks = template.match(/minmax\([^)]*\)|[^\s]+/g) || [];
      var last = tracks.length ? tracks[tracks.length - 1] : '';
      var m = /^minmax\(\s*([^,]+),\s*([^)]+)\)$/.exec(last);
      tracks[tracks.length - 1] = 'minmax(' + Math.ceil(need) + 'px, ' + (m ? m[2].trim() : '1.2fr') + ')';
      body.style.gridTemplateColumns = tracks.join(' ');
    }

    return {
      fit: fitInspector,
      /** On a resize: a narrow window drops the inline template, a wide one fits again. */
      resized: function () {
        if (!(win.innerWidth > WIDE_PX)) body.style.gridTemplateColumns = '';
        else fitInspector();
      }
    };
  }

  scope.KirvoOverlayEditorWidth = Object.freeze({ create: create, WIDE_PX: WIDE_PX, BODY_TEMPLATE: BODY_TEMPLATE });
})(typeof window !== 'undefined' ? window : globalThis);
