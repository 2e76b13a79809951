/*
 * KM.boardGear: the Board card's settings window ("gear"). Opening begins a model transaction on
 * the card, copies the Board's shared settings and the view's draw state (`gearState`), begins a
 * preview of the global signal palette when the kind offers it, and makes the rest of the page
 * inert. Every change is normalised and validated by the view and previewed live; Accept keeps
 * everything and saves once, Cancel (Escape, the backdrop) puts the settings, the source, the
 * typography, the shared settings and the draw state back exactly. Actions act at once and are
 * not undone by Cancel. A rejected value is reported with `alert` and changes nothing.
 *
 * `attach(ctx)` binds it to the Board workspace: ctx.model(), ctx.record(id), ctx.palette(),
 * ctx.dom(), ctx.effectiveTypography(card), ctx.sync(), ctx.persist(), ctx.handToController(save),
 * ctx.report(err), ctx.redraw(). Load order: ui/board-views.js, ui/ws-board-cards.js, then this
 * script, then ui/ws-board.js.
 */
(function kmBoardGearModule(scope) {
  'use strict';

  var KM = (scope.KM = scope.KM || {});
  var Views = KM.boardViews;
  var Cards = KM.boardCards;
  var TYPO_RANGES = [['titles', 'Titles', 80, 160], ['labels', 'Labels & scales', 80, 180]];
  var PALETTE_KEY = 'signalPalette';
  var REFERENCE_KEYS = ['loudnessTarget', 'loudnessTpLimit'];
  var FOCUSABLE = 'button, input, select, textarea, [tabindex]:not([tabindex="-1"])';

  var ctx = null;
  var dom = null;
  var open_ = null; // {id, tx, def, sharedCopy, saved, palette, inert, presetKey}
  var accepting = false;

  /** The modal's markup inside the Board shell (built once, hidden). */
  function build(doc, shell) {
    var modal = Cards.el('div', 'gear-modal', { id: 'gear-modal', hidden: '' });
    var backdrop = Cards.el('div', 'gear-backdrop');
    var dialog = Cards.el('div', 'gear-dialog', { role: 'dialog', 'aria-modal': 'true', 'aria-labelledby': 'gear-title' });
    var title = Cards.el('h3', 'gear-title', { id: 'gear-title' });
    var canvas = Cards.el('canvas', 'gear-canvas', { id: 'gear-canvas' });
    var controls = Cards.el('div', 'gear-controls', { id: 'gear-controls' });
    var actions = Cards.el('div', 'gear-actions');
    var accept = Cards.el('button', 'btn small', { type: 'button', id: 'gear-accept' });
    accept.textContent = 'Accept';
    var cancelButton = Cards.el('button', 'btn small', { type: 'button', id: 'gear-cancel' });
    cancelButton.textContent = 'Cancel';
    actions.appendChild(cancelButton);
    actions.appendChild(accept);
    [title, canvas, controls, actions].forEach(function (e) { dialog.appendChild(e); });
    modal.appendChild(backdrop);
    modal.appendChild(dialog);
    shell.appendChild(modal);
    dom = { doc: doc, modal: modal, backdrop: backdrop, dialog: dialog, title: title, canvas: canvas, controls: controls, accept: accept, cancel: cancelButton };
    accept.addEventListener('click', function () { accept_(); });
    cancelButton.addEventListener('click', function () { cancel(); });
    backdrop.addEventListener('click', function () { cancel(); });
    modal.addEventListener('keydown', onKey);
    return dom;
  }

  function attach(context) {
    ctx = context;
  }

  function isOpen() {
    return open_ !== null;
  }

  function currentCard() {
    return open_ ? ctx.model().get(open_.id) : null;
  }

  function offersPalette(def) {
    var all = (def.settingsControls || []).concat(def.sharedControls || []);
    return all.some(function (c) { return c && c.key === PALETTE_KEY; });
  }

  // ---- inert page ---------------------------------------------------------------------------------

  function makeInert() {
    var d = ctx.dom();
    var list = Array.prototype.slice.call(dom.doc.querySelectorAll('.workspace')).filter(function (w) { return w.id !== 'ws-board'; });
    list.push(d.toolbar, d.surface);
    return list.map(function (e) {
      var was = e.inert === true;
      e.inert = true;
      return [e, was];
    });
  }

  function restoreInert(saved) {
    saved.forEach(function (pair) { pair[0].inert = pair[1]; });
  }

  // ---- controls -----------------------------------------------------------------------------------

  function row(labelText) {
    var r = Cards.el('label', 'gear-row');
    var span = Cards.el('span', 'gear-label');
    span.textContent = labelText;
    r.appendChild(span);
    return { row: r, label: span };
  }

  function optionsOf(control) {
    return (control.options || []).map(function (o) { return Array.isArray(o) ? o : [o.value, o.label]; });
  }

  /** One control: select, range, boolean, action or text; `onValue(value)` previews a change. */
  function control(c, value, disabled, onValue) {
    var doc = dom.doc;
    var r = row(c.label);
    var input;
    if (c.type === 'select') {
      input = Cards.el('select');
      optionsOf(c).forEach(function (o) {
        var opt = Cards.el('option');
        opt.value = String(o[0]);
        opt.textContent = String(o[1]);
        input.appendChild(opt);
      });
      input.value = String(value);
      input.addEventListener('change', function () { onValue(c.valueType === 'number' ? Number(input.value) : input.value); });
    } else if (c.type === 'range') {
      input = Cards.el('input', null, { type: 'range', min: String(c.min), max: String(c.max), step: String(c.step || 1) });
      input.value = String(value);
      r.label.textContent = c.label + ': ' + value;
      input.addEventListener('input', function () {
        r.label.textContent = c.label + ': ' + input.value;
        onValue(Number(input.value));
      });
    } else if (c.type === 'boolean') {
      input = Cards.el('input', null, { type: 'checkbox' });
      input.checked = value === true;
      input.addEventListener('change', function () { onValue(input.checked); });
    } else {
      input = Cards.el('input', null, { type: 'text' });
      input.value = value === undefined || value === null ? '' : String(value);
      input.addEventListener('change', function () { onValue(input.value); });
    }
    input.setAttribute('data-key', c.key);
    input.disabled = disabled === true;
    r.row.appendChild(input);
    return r.row;
  }

  function sourceText(card, def) {
    if (card.kind === 'loudness' && typeof Views.masterReceiverUid === 'function' && Views.masterReceiverUid()) return 'MASTER';
    if (card.kind === 'bridge') return 'Zadudiv source per column';
    if (card.sourceId !== 'own') return String(card.sourceId);
    return def.stereoView ? 'L / R \u00b7 OWN' : 'OWN';
  }

  function sourceRow(card, def) {
    if (def.sourceEditable && typeof def.sourceProviders === 'function') {
      var list = def.sourceProviders(card) || [];
      var c = { key: 'sourceId', label: 'Source', type: 'select', options: list.map(function (s) { return [s.id, s.label]; }) };
      return control(c, card.sourceId, false, function (v) { previewCard({ sourceId: v }); });
    }
    var r = row('Source');
    var text = Cards.el('span', 'gear-source');
    text.textContent = sourceText(card, def);
    r.row.appendChild(text);
    return r.row;
  }

  function settingsValues(card, def) {
    if (typeof def.displaySettings === 'function') {
      try {
        return def.displaySettings(card) || card.settings;
      } catch (err) {
        return card.settings;
      }
    }
    return card.settings;
  }

  function sharedControls(def) {
    var board = (def.settingsControls || []).filter(function (c) { return c.scope === 'board'; });
    return board.concat((def.sharedControls || []).map(function (c) { return c.scope ? c : Object.assign({ scope: 'analysis' }, c); }));
  }

  function disabledBy(def, card, c) {
    if (typeof def.controlDisabled !== 'function') return false;
    try {
      return def.controlDisabled(card, c) === true;
    } catch (err) {
      return false;
    }
  }

  function actionButton(card, def, a) {
    var b = Cards.el('button', 'btn small gear-action', { type: 'button', 'data-action': a.key });
    b.textContent = typeof a.labelFor === 'function' ? a.labelFor(card) : a.label;
    b.addEventListener('click', function () { runAction(def, a, b); });
    return b;
  }

  function typographyRows(card) {
    var t = card.typography;
    var out = [control({ key: 'followGlobal', label: 'Follow Global', type: 'boolean' }, t.followGlobal, false, function (v) {
      previewCard({ typography: { followGlobal: v } }, true);
    })];
    TYPO_RANGES.forEach(function (r) {
      var c = { key: r[0], label: r[1], type: 'range', min: r[2], max: r[3], step: 5 };
      out.push(control(c, Math.round(t[r[0]] * 100), t.followGlobal, function (v) {
        var patch = {};
        patch[r[0]] = v / 100;
        previewCard({ typography: patch });
      }));
    });
    return out;
  }

  function renderControls() {
    var card = currentCard();
    var def = open_.def;
    var box = dom.controls;
    box.textContent = '';
    box.appendChild(sourceRow(card, def));
    var values = settingsValues(card, def);
    (def.settingsControls || []).filter(function (c) { return c.scope !== 'board' && c.type !== 'action'; }).forEach(function (c) {
      box.appendChild(control(c, values[c.key], disabledBy(def, card, c), function (v) {
        var patch = {};
        patch[c.key] = v;
        previewSettings(patch);
      }));
    });
    var shared = ctx.model().shared;
    sharedControls(def).forEach(function (c) {
      var from = c.scope === 'board' ? shared : shared.analysis || {};
      var value = c.key === PALETTE_KEY && open_.palette ? open_.palette.activeId() : from[c.key];
      box.appendChild(control(c, value, disabledBy(def, card, c), function (v) { previewShared(c, v); }));
    });
    (def.actions || []).forEach(function (a) {
      if (typeof a.available === 'function' && !a.available(card)) return;
      box.appendChild(actionButton(card, def, a));
    });
    (def.gearPanels || []).forEach(function (p) {
      if (typeof p.render !== 'function') return;
      var panel = p.render(card);
      if (panel && panel.nodeType === 1) box.appendChild(panel);
    });
    typographyRows(card).forEach(function (r) { box.appendChild(r); });
  }

  // ---- previews --------------------------------------------------------------------------------

  function refuse(err) {
    ctx.report(err);
    renderControls();
  }

  function previewCard(patch, rerender) {
    try {
      ctx.model().preview(open_.tx, patch);
    } catch (err) {
      refuse(err);
      return;
    }
    if (rerender) renderControls();
  }

  function previewSettings(patch) {
    var card = currentCard();
    var def = open_.def;
    var p = patch;
    try {
      if (typeof def.normalizeSettings === 'function') p = def.normalizeSettings(card, p) || p;
      if (typeof def.validateSettings === 'function') def.validateSettings(card, p);
      ctx.model().preview(open_.tx, { settings: p });
    } catch (err) {
      refuse(err);
      return;
    }
    var keys = Object.keys(p);
    var sourceChanged = Object.prototype.hasOwnProperty.call(p, 'source') && !Object.prototype.hasOwnProperty.call(patch, 'source');
    var listed = Array.isArray(def.rerenderOnSettings) && keys.some(function (k) { return def.rerenderOnSettings.indexOf(k) >= 0; });
    if (sourceChanged || listed) renderControls();
  }

  function validateShared(def, patch) {
    if (typeof def.validateShared === 'function') def.validateShared(patch);
    else if (typeof Views.validateSharedLoudness === 'function') Views.validateSharedLoudness(patch);
  }

  function previewShared(c, value) {
    var def = open_.def;
    if (c.key === PALETTE_KEY) {
      var answer = open_.palette ? open_.palette.previewGlobal(value) : { ok: false, reason: 'no-transaction' };
      if (!answer.ok) refuse(new Error(answer.reason));
      return;
    }
    var patch = {};
    if (c.scope === 'board') {
      patch[c.key] = value;
      if (REFERENCE_KEYS.indexOf(c.key) >= 0) patch.loudnessPresetKey = keyFor(Object.assign(ctx.model().shared, patch));
    } else {
      patch.analysis = Object.assign({}, ctx.model().shared.analysis || {});
      patch.analysis[c.key] = value;
    }
    try {
      validateShared(def, c.scope === 'board' ? patch : patch.analysis);
      ctx.model().setShared(patch);
    } catch (err) {
      refuse(err);
      return;
    }
    ctx.handToController(false);
  }

  function targetByKey(key) {
    var list = KM.audio && Array.isArray(KM.audio.TARGETS) ? KM.audio.TARGETS : [];
    for (var i = 0; i < list.length; i++) if (list[i].key === key) return list[i];
    return null;
  }

  /** "custom", or a known target whose own values (where it has them) equal lufs and ceiling. */
  function matchesPreset(key, lufs, ceiling) {
    if (key === 'custom') return true;
    var t = targetByKey(key);
    if (!t) return false;
    if (typeof t.lufs === 'number' && isFinite(t.lufs) && t.lufs !== lufs) return false;
    return !(typeof t.ceiling === 'number' && isFinite(t.ceiling) && t.ceiling !== ceiling);
  }

  /** The preset chosen before the gear opened while it still matches, else "custom". */
  function keyFor(shared) {
    var key = open_.presetKey;
    return typeof key === 'string' && matchesPreset(key, shared.loudnessTarget, shared.loudnessTpLimit) ? key : 'custom';
  }

  function runAction(def, a, buttonEl) {
    var card = currentCard();
    var rec = ctx.record(open_.id);
    var handler = def.actionHandlers ? def.actionHandlers[a.key] : null;
    if (typeof handler !== 'function' || !rec) return;
    if (a.question && typeof scope.confirm === 'function' && !scope.confirm(a.question)) return;
    var opened = open_;
    var result;
    try {
      result = handler(card, rec.drawState);
    } catch (err) {
      ctx.report(err);
      return;
    }
    // The action is not undone by Cancel: the state Cancel restores is taken again after it.
    if (def.gearState && a.replaySavedState !== false) opened.saved = def.gearState.save(rec.drawState);
    if (result && typeof result.then === 'function') {
      buttonEl.textContent = 'Resetting\u2026';
      result.then(function (ok) { buttonEl.textContent = ok === false ? 'RESET not confirmed' : 'RESET applied'; }, function () {
        buttonEl.textContent = 'RESET not confirmed';
      });
    }
  }

  // ---- open, accept, cancel -------------------------------------------------------------------------

  function open(id) {
    cancel();
    var model = ctx.model();
    var card = model.get(id);
    var def = card && Views.get(card.kind);
    if (!def) return false;
    var tx;
    try {
      tx = model.begin(id);
    } catch (err) {
      ctx.report(err);
      return false;
    }
    var rec = ctx.record(id);
    var shared = model.shared;
    open_ = {
      id: id, tx: tx, def: def, sharedCopy: shared, presetKey: shared.loudnessPresetKey,
      saved: def.gearState && rec ? def.gearState.save(rec.drawState) : undefined,
      palette: null, inert: makeInert()
    };
    var palette = ctx.palette();
    if (palette && offersPalette(def) && palette.beginGlobal().ok) open_.palette = palette;
    dom.title.textContent = def.label + ' settings';
    renderControls();
    dom.modal.hidden = false;
    var first = focusables()[0];
    (first || dom.accept).focus();
    return true;
  }

  function close() {
    var o = open_;
    open_ = null;
    dom.modal.hidden = true;
    dom.controls.textContent = '';
    restoreInert(o.inert);
    return o;
  }

  /** Cancels an open gear: everything previewed goes back; answers false when none was open. */
  function cancel() {
    if (!open_) return false;
    var o = open_;
    if (o.palette) o.palette.cancelGlobal();
    var model = ctx.model();
    try {
      model.cancel(o.tx);
    } catch (err) {
      model.cancel();
    }
    model.setShared(o.sharedCopy);
    var rec = ctx.record(o.id);
    if (o.def.gearState && rec) o.def.gearState.restore(rec.drawState, o.saved);
    close();
    ctx.sync();
    ctx.redraw();
    return true;
  }

  function accept_() {
    if (!open_) return false;
    var o = open_;
    if (o.palette) {
      accepting = true;
      var answer;
      try {
        answer = o.palette.acceptGlobal();
      } finally {
        accepting = false;
      }
      if (!answer.ok) {
        o.palette = null;
        cancel();
        ctx.report(new Error('Could not save global signal theme: ' + answer.reason));
        return false;
      }
    }
    try {
      ctx.model().accept(o.tx);
    } catch (err) {
      ctx.report(err);
      cancel();
      return false;
    }
    close();
    ctx.sync();
    ctx.persist();
    return true;
  }

  // ---- keyboard and preview ------------------------------------------------------------------------

  function focusables() {
    return Array.prototype.slice.call(dom.dialog.querySelectorAll(FOCUSABLE)).filter(function (e) {
      return !e.disabled && !e.hidden && e.offsetParent !== null;
    });
  }

  function onKey(e) {
    if (!open_) return;
    if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      cancel();
      return;
    }
    if (e.key !== 'Tab') return;
    var list = focusables();
    if (list.length === 0) return;
    e.preventDefault();
    var at = list.indexOf(dom.doc.activeElement);
    var next = e.shiftKey ? (at <= 0 ? list.length - 1 : at - 1) : (at + 1) % list.length;
    list[next].focus();
  }

  /** Repaints the preview canvas with the candidate settings (every frame while open). */
  function drawPreview() {
    if (!open_) return;
    var card = currentCard();
    var rec = ctx.record(open_.id);
    if (!card || !rec) return;
    try {
      KM.draw.withTypography(ctx.effectiveTypography(card), function () {
        open_.def.draw(dom.canvas, card, rec.drawState, { compact: true });
      });
    } catch (err) {
      Views.paintWaiting(dom.canvas, 'Render error');
    }
  }

  KM.boardGear = {
    build: build,
    attach: attach,
    open: open,
    accept: accept_,
    cancel: cancel,
    isOpen: isOpen,
    isAccepting: function () { return accepting; },
    matchesPreset: matchesPreset,
    drawPreview: drawPreview
  };
})(typeof window !== 'undefined' ? window : globalThis);
