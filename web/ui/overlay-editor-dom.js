/*
 * KirvoOverlayEditorDom: the small DOM builders of the overlay editor panel (fields with their
 * label, selects, number inputs, checkboxes, buttons) and focus restoring after a rebuild.
 *
 * `create(document)` → {el, labelled, selectOf, fillSelect, numberOf, checkOf, button,
 * restoreFocus}; module functions `optionPairs`, `isHex6`, `positive`. Classic script.
 */
(function kirvoOverlayEditorDomModule(scope) {
  'use strict';

  function isHex6(v) {
    return typeof v === 'string' && /^#[0-9a-fA-F]{6}$/.test(v);
  }

  /** A finite positive number, else 1 (a typography factor). */
  function positive(v) {
    return typeof v === 'number' && isFinite(v) && v > 0 ? v : 1;
  }

  /** Control options as [{value, label}] from pairs, {value, label} objects or bare values. */
  function optionPairs(options) {
    return (Array.isArray(options) ? options : []).map(function (o) {
      if (Array.isArray(o)) return { value: o[0], label: String(o[1] === undefined ? o[0] : o[1]) };
      if (o && typeof o === 'object') return { value: o.value, label: String(o.label === undefined ? o.value : o.label) };
      return { value: o, label: String(o) };
    });
  }

  function create(doc) {
    function el(tag, attrs, text) {
      var e = doc.createElement(tag);
      if (attrs) {
        Object.keys(attrs).forEach(function (k) {
          if (k === 'className') e.className = attrs[k];
          else if (attrs[k] !== null && attrs[k] !== undefined) e.setAttribute(k, attrs[k]);
        });
      }
      if (text !== undefined) e.textContent = text;
      return e;
    }

    function labelled(text, control, extra) {
      var wrap = el('label', { className: 'ovl-field' });
      wrap.appendChild(el('span', { className: 'ovl-field-label' }, text));
      wrap.appendChild(control);
      if (extra) wrap.appendChild(extra);
      return wrap;
    }

    function selectOf(id, pairs, value) {
      var s = el('select', { id: id });
      fillSelect(s, pairs, value);
      return s;
    }

    function fillSelect(s, pairs, value) {
      s.textContent = '';
      pairs.forEach(function (p) {
        var opt = el('option', { value: String(p.value) }, p.label);
        s.appendChild(opt);
      });
      if (value !== undefined && value !== null) s.value = String(value);
    }

    function numberOf(id, min, max, step, value) {
      var n = el('input', { id: id, type: 'number', min: String(min), max: String(max), step: String(step) });
      n.value = String(value);
      return n;
    }

    function checkOf(id, checked) {
      var c = el('input', { id: id, type: 'checkbox' });
      c.checked = !!checked;
      return c;
    }

    function button(text, id, onClick) {
      var b = el('button', { type: 'button', className: 'btn small', id: id || null }, text);
      b.addEventListener('click', onClick);
      return b;
    }

    /** Gives the focus back to the control with `id` inside `root`, unless it is disabled. */
    function restoreFocus(root, id) {
      if (!id) return;
      var target = doc.getElementById(id);
      if (target && root.contains(target) && !target.disabled && doc.activeElement !== target) target.focus({ preventScroll: true });
    }

    return {
      el: el, labelled: labelled, selectOf: selectOf, fillSelect: fillSelect, numberOf: numberOf, checkOf: checkOf,
      button: button, restoreFocus: restoreFocus
    };
  }

  scope.KirvoOverlayEditorDom = Object.freeze({ create: create, optionPairs: optionPairs, isHex6: isHex6, positive: positive });
})(typeof window !== 'undefined' ? window : globalThis);
