/*
 * KirvoOverlayEditorAsk: how the overlay editor asks for a layout name, a choice or a
 * confirmation. Outside the external overlay branch it uses the window's prompt (prefilled with
 * the first name when choosing), confirm and alert; in the branch a modal dialog
 * `ovl-layout-dialog` serves all three, one request at a time (a second request resolves at
 * once as cancelled). Cancel, Escape and `cancel()` resolve as cancelled: false for a
 * confirmation, null for a name or a choice.
 *
 * `create({window, root, dom, modal})` → {ask(mode "text" | "select" | "confirm", message,
 * acceptLabel, names) → Promise, alert(message) → Promise, cancel()}. Classic script.
 */
(function kirvoOverlayEditorAskModule(scope) {
  'use strict';

  function create(options) {
    var win = options.window;
    var root = options.root;
    var dom = options.dom;
    var el = dom.el;
    var labelled = dom.labelled;
    var fillSelect = dom.fillSelect;
    var dialog = options.modal ? buildDialog() : null;

    function buildDialog() {
      var d = el('div', { id: 'ovl-layout-dialog', className: 'ovl-dialog', role: 'dialog', 'aria-modal': 'true', 'aria-labelledby': 'ovl-layout-dialog-title' });
      d.hidden = true;
      var title = el('h3', { id: 'ovl-layout-dialog-title' });
      var nameInput = el('input', { id: 'ovl-layout-dialog-name', type: 'text', maxlength: '80' });
      var nameField = labelled('Layout name', nameInput);
      var choices = el('select', { id: 'ovl-layout-dialog-choices' });
      var cancel = el('button', { type: 'button', className: 'btn small', id: 'ovl-layout-dialog-cancel' }, 'Cancel');
      var accept = el('button', { type: 'button', className: 'btn small', id: 'ovl-layout-dialog-accept' }, 'OK');
      var actions = el('div', { className: 'pop-actions' });
      actions.appendChild(cancel);
      actions.appendChild(accept);
      [title, nameField, choices, actions].forEach(function (n) { d.appendChild(n); });
      root.appendChild(d);
      var pending = null;
      function finish(accepted) {
        if (!pending) return;
        var p = pending;
        pending = null;
        d.hidden = true;
        if (p.mode === 'confirm') p.resolve(accepted);
        else if (!accepted) p.resolve(null);
        else p.resolve(p.mode === 'text' ? nameInput.value : choices.value);
      }
      cancel.addEventListener('click', function () { finish(false); });
      accept.addEventListener('click', function () { finish(true); });
      d.addEventListener('keydown', function (e) {
        if (e.key === 'Escape') {
          e.preventDefault();
          e.stopPropagation();
          finish(false);
        } else if (e.key === 'Enter' && e.target !== cancel) {
          e.preventDefault();
          finish(true);
        }
      });
      return {
        ask: function (mode, message, acceptLabel, names) {
          if (pending) return Promise.resolve(mode === 'confirm' ? false : null);
          return new Promise(function (resolve) {
            pending = { mode: mode, resolve: resolve };
            title.textContent = message;
            accept.textContent = acceptLabel;
            nameField.hidden = mode !== 'text';
            choices.hidden = mode !== 'select';
            nameInput.value = '';
            fillSelect(choices, (names || []).map(function (n) { return { value: n, label: n }; }), names && names[0]);
            d.hidden = false;
            (mode === 'confirm' ? cancel : mode === 'select' ? choices : nameInput).focus();
          });
        },
        cancel: function () { finish(false); }
      };
    }

    function ask(mode, message, acceptLabel, names) {
      if (dialog) return dialog.ask(mode, message, acceptLabel, names);
      try {
        if (mode === 'confirm') return Promise.resolve(win.confirm(message) === true);
        var v = win.prompt(message, mode === 'select' && names && names.length ? names[0] : '');
        return Promise.resolve(typeof v === 'string' ? v : null);
      } catch (err) {
        return Promise.resolve(mode === 'confirm' ? false : null);
      }
    }

    function alertText(message) {
      if (dialog) return dialog.ask('confirm', message, 'OK');
      try {
        win.alert(message);
      } catch (err) { /* nothing else to tell */ }
      return Promise.resolve(true);
    }

    return {
      ask: ask,
      alert: alertText,
      cancel: function () { if (dialog) dialog.cancel(); }
    };
  }

  scope.KirvoOverlayEditorAsk = Object.freeze({ create: create });
})(typeof window !== 'undefined' ? window : globalThis);
