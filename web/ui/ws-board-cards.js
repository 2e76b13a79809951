/*
 * KM.boardCards: the Board's markup. The toolbar, and each card's element: a `section` of class
 * `board-card` (`data-kind`, `data-id`, `data-state` "disabled" when switched off, a tab stop, the
 * accessible name "{kind label} card") with its head (dot, title, source chip or Zadudiv source
 * select, the loudness card's QC chip, the enable tick, Duplicate where copies are allowed,
 * Remove, Settings), its body (canvas and the kind-specific parts) and the resize grip. Controls
 * carry `data-action` for the workspace's delegated handlers; outside text is set as text.
 *
 * `buildCard(card, rec, sources)` fills `rec` (el, canvas, readouts, sourceSelect, chip,
 * duplicate, …); `sources` is {list, revision} of the known Zadudiv sources.
 * Load order: ui/board-views.js, then this script, then ui/ws-board.js.
 */
(function kmBoardCardsModule(scope) {
  'use strict';

  var KM = (scope.KM = scope.KM || {});
  var Views = KM.boardViews;
  var doc = scope.document;
  var COPY_FORBIDDEN = ['scope', 'downmix', 'bridge'];

  function copiesAllowed(kind) {
    return COPY_FORBIDDEN.indexOf(kind) < 0;
  }

  function el(tag, cls, attrs) {
    var e = doc.createElement(tag);
    if (cls) e.className = cls;
    if (attrs) Object.keys(attrs).forEach(function (k) { e.setAttribute(k, attrs[k]); });
    return e;
  }

  function button(cls, label, text, attrs) {
    var b = el('button', cls, Object.assign({ type: 'button', 'aria-label': label, title: label }, attrs || {}));
    b.textContent = text;
    return b;
  }

  function labelOf(kind) {
    var def = Views.get(kind);
    return def ? def.label : kind;
  }

  function buildToolbar() {
    var bar = el('div', 'board-toolbar', { role: 'toolbar', 'aria-label': 'Board' });
    var add = button('btn small', 'Module', 'Module', { id: 'board-add', 'aria-haspopup': 'menu', 'aria-expanded': 'false' });
    var menu = el('div', 'board-menu', { id: 'board-add-menu', role: 'menu', hidden: '' });
    var ids = [
      ['board-clear', 'Clear'], ['board-prev', '\u2039'], null, ['board-next', '\u203a'], ['board-save', 'Save\u2026'],
      ['board-delete', 'Delete'], ['board-factory', 'Factory'], ['board-save-factory', 'Save as default'],
      ['board-restore-original', 'Restore original'], ['board-empty', 'Empty'], ['board-export', 'Export'], ['board-import', 'Import']
    ];
    var wrapAdd = el('div', 'board-add-wrap');
    wrapAdd.appendChild(add);
    wrapAdd.appendChild(menu);
    bar.appendChild(wrapAdd);
    ids.forEach(function (entry) {
      if (entry === null) {
        var pick = el('button', 'btn small board-preset-pick', { type: 'button', id: 'board-preset-pick', 'aria-haspopup': 'menu' });
        var name = el('span', 'board-preset', { id: 'board-preset' });
        pick.appendChild(name);
        bar.appendChild(pick);
        bar.appendChild(el('div', 'board-menu', { id: 'board-preset-menu', role: 'menu', hidden: '' }));
        return;
      }
      bar.appendChild(button('btn small', entry[1], entry[1], { id: entry[0] }));
    });
    var file = el('input', null, { type: 'file', accept: 'application/json,.json', id: 'board-import-file', hidden: '' });
    bar.appendChild(file);
    return { bar: bar, add: add, menu: menu };
  }

  function sourceChip(card, def) {
    if (card.kind === 'bridge') {
      var n = Array.isArray(card.settings.sources) ? card.settings.sources.length : 0;
      return n + ' SOURCES';
    }
    if (def && def.stereoView) return Views.SOURCES[0].stereoChip;
    var known = Views.SOURCES.filter(function (s) { return s.id === card.sourceId; })[0];
    return known ? known.chip : card.sourceId;
  }

  function usesSourceSelect(card, def) {
    return !!def && def.rerovevRoute === true && card.copy && !!KM.audio && KM.audio.rerovevSourcePicker === true;
  }

  function stripPrefix(label) {
    return String(label).replace(/^Zadudiv \u00b7 /, '');
  }

  function fillSourceSelect(select, card, sources) {
    var list = sources.list;
    var rev = sources.revision + '|' + card.sourceId;
    if (select.getAttribute('data-revision') === rev) return;
    select.setAttribute('data-revision', rev);
    select.textContent = '';
    var own = el('option');
    own.value = 'own';
    own.textContent = 'Own track';
    select.appendChild(own);
    var found = card.sourceId === 'own';
    list.forEach(function (r) {
      var o = el('option');
      o.value = String(r.deviceId);
      o.textContent = stripPrefix(r.label || r.name || r.deviceId);
      if (o.value === card.sourceId) found = true;
      select.appendChild(o);
    });
    if (!found) {
      var gone = el('option');
      gone.value = card.sourceId;
      gone.disabled = true;
      gone.textContent = 'Source offline';
      select.appendChild(gone);
    }
    select.value = card.sourceId;
  }

  function buildHead(card, def, rec, sources) {
    var head = el('div', 'card-head board-card-head');
    head.appendChild(el('span', 'card-dot', { 'aria-hidden': 'true' }));
    var title = el('span', 'card-title');
    title.textContent = def ? def.label : 'Module unavailable';
    head.appendChild(title);
    if (usesSourceSelect(card, def)) {
      var select = el('select', 'board-source', { 'aria-label': 'Source', 'data-action': 'source' });
      fillSourceSelect(select, card, sources);
      rec.sourceSelect = select;
      head.appendChild(select);
    } else {
      var chip = el('span', 'chip board-chip');
      chip.textContent = sourceChip(card, def);
      rec.chip = chip;
      head.appendChild(chip);
    }
    if (card.kind === 'loudness') head.appendChild(el('span', 'chip board-qc', { hidden: '' }));
    var tools = el('span', 'board-card-tools');
    var tick = el('input', 'board-enable', { type: 'checkbox', 'aria-label': 'Enable card', title: 'Enable card', 'data-action': 'enable' });
    tick.checked = card.enabled;
    tools.appendChild(tick);
    if (copiesAllowed(card.kind)) {
      rec.duplicate = button('btn small icon-btn', 'Duplicate card', '+', { 'data-action': 'duplicate' });
      tools.appendChild(rec.duplicate);
    }
    tools.appendChild(button('btn small icon-btn', 'Remove card', '\u00d7', { 'data-action': 'remove' }));
    tools.appendChild(button('btn small icon-btn', 'Settings', '\u2699', { 'data-action': 'gear' }));
    head.appendChild(tools);
    return head;
  }

  function buildBody(card, rec) {
    var body = el('div', 'board-card-body');
    if (card.kind === 'loudness') {
      rec.readouts = el('div', 'board-readouts');
      body.appendChild(rec.readouts);
    }
    var plot = el('div', 'card-plot');
    var canvas = el('canvas', 'board-canvas-plot');
    if (card.kind === 'meterView') {
      canvas.setAttribute('role', 'button');
      canvas.setAttribute('tabindex', '0');
      canvas.setAttribute('aria-label', 'Clear meter clips, holds and over count');
      canvas.setAttribute('data-action', 'clear-meter');
    }
    plot.appendChild(canvas);
    body.appendChild(plot);
    rec.canvas = canvas;
    if (card.kind === 'bridge') {
      rec.columns = el('div', 'board-bridge-columns');
      body.appendChild(rec.columns);
    }
    if (card.kind === 'timeline') {
      rec.divider = el('div', 'board-divider', { role: 'separator', 'aria-label': 'Distribution width', 'aria-orientation': 'vertical', tabindex: '0', 'data-timeline-divider': '' });
      rec.distribution = el('canvas', 'board-distribution', { role: 'img', 'aria-label': 'Loudness distribution' });
      rec.overview = el('canvas', 'board-overview', { role: 'img', 'aria-label': 'Full history overview' });
      rec.live = button('btn small board-live', 'Return to live', '\u2192 LIVE', { hidden: '', 'data-timeline-live': '' });
      [rec.divider, rec.distribution, rec.overview, rec.live].forEach(function (e) { body.appendChild(e); });
    }
    return body;
  }

  function buildCard(card, rec, sources) {
    var def = Views.get(card.kind);
    var section = el('section', 'board-card', {
      'data-kind': card.kind,
      'data-id': card.id,
      tabindex: '0',
      'aria-label': labelOf(card.kind) + ' card'
    });
    if (!card.enabled) section.setAttribute('data-state', 'disabled');
    section.appendChild(buildHead(card, def, rec, sources));
    section.appendChild(buildBody(card, rec));
    section.appendChild(el('div', 'board-grip', { 'aria-hidden': 'true' }));
    rec.el = section;
    rec.typography = null;
    return section;
  }

  KM.boardCards = Object.freeze({
    el: el,
    button: button,
    labelOf: labelOf,
    copiesAllowed: copiesAllowed,
    sourceChip: sourceChip,
    fillSourceSelect: fillSourceSelect,
    buildToolbar: buildToolbar,
    buildCard: buildCard
  });
})(typeof window !== 'undefined' ? window : globalThis);
