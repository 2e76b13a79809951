/*
 * KM.ws.board: the Board workspace. One Board model (KirvoBoard) of role "analyzer" with every
 * registered kind's defaults, a surface of module cards that the user moves and resizes with
 * snapping (KirvoBoardLayout), switches off, duplicates and removes, a per-card settings window
 * (the gear, ui/ws-board-gear.js) and the Board stored in web storage ("kirvo-meter-board-v1")
 * after every change. Each kind's view (KM.boardViews) paints its card every frame; the workspace
 * never knows a kind's internals.
 *
 * A refused gesture, add or setting is reported with `alert` and changes nothing. A stored Board
 * over 1 MiB or one that fails to restore is ignored at start-up (the factory Board is used).
 * `persist()` answers false when the document is over 1 MiB ("Board snapshot exceeds size
 * bound") or the write fails; the Board stays in memory and the next change stores it.
 *
 * Events: listens to "km:ws", "km:reset", "km:board-relayout" and the fonts becoming ready;
 * dispatches "km:board-typography" on the document after every model synchronisation.
 *
 * Load order: core/board.js, ui/global-signal-palettes.js, ui/board-views.js and every card
 * script, ui/ws-board-layout.js, ui/ws-board-cards.js, ui/ws-board-gear.js,
 * ui/ws-board-presets-model.js, ui/ws-board-presets.js, ui/ws-board-exchange.js (the presets, their
 * controls and the Export and Import buttons), then this script (before ui/app.js).
 */
(function kmWsBoardModule(scope) {
  'use strict';

  var KM = (scope.KM = scope.KM || {});
  var Board = scope.KirvoBoard;
  var Layout = scope.KirvoBoardLayout;
  var Views = KM.boardViews;
  var Cards = KM.boardCards;
  var Presets = KM.boardPresets;
  if (!Board || !Layout || !Views || !KM.boardGear || !Cards || !Presets || !KM.boardExchange) throw new Error('KM.ws.board: the Board model, layout, views, cards, gear and presets must load first');
  var Palettes = scope.KirvoGlobalSignalPalettes || null;
  var doc = scope.document;

  var STORAGE_KEY = 'kirvo-meter-board-v1';
  var TOO_LARGE = 'Board snapshot exceeds size bound';
  var KEY_MOVE_PX = 4;
  var KEY_RESIZE_PX = 16;
  var MIN_CACHE_SIZE = 64;
  var BORDER_PX = { x: 2, y: 2 };
  var SOURCE_REFRESH_MS = 1000;
  var EMPTY_TEXT = 'The board is empty \u2014 add a module or restore Default.';
  var CONTROL_TAGS = ['BUTTON', 'INPUT', 'SELECT', 'TEXTAREA', 'LABEL'];

  var state = {
    model: null,
    records: new Map(), // card id → {kind, drawState, el, canvas, readouts, sourceSelect, typography}
    cards: [], // the model's cards in stacking order, refreshed by every synchronisation
    active: null,
    gesture: null,
    relayoutPending: false,
    relayoutNextFrame: false,
    built: false,
    shown: false,
    dom: null,
    surface: { w: 0, h: 0 },
    canvas: { w: 0, h: 0, status: 'fit', converged: true, unmetCards: [] },
    minimums: new Map(),
    minimumCache: new Map(),
    rerovev: { list: [], revision: 0, nextAt: 0, pending: false },
    lastPersistError: null,
    palette: null,
    followingPalette: false
  };

  function message(err) {
    return err && err.message ? err.message : String(err);
  }

  function report(err) {
    if (typeof scope.alert === 'function') scope.alert(message(err));
  }

  function log(text) {
    if (KM.audio && typeof KM.audio.log === 'function') KM.audio.log('error', 'board: ' + text);
  }

  // ---- start-up -------------------------------------------------------------------------------------

  /** Fills missing or null shared values from the kinds' defaults; "analysis" merges key by key. */
  function completeShared() {
    var patch = KM.boardPresetsModel.sharedDefaultsPatch(Views, state.model.shared);
    if (Object.keys(patch).length > 0) state.model.setShared(patch);
  }

  function restoreFactory() {
    var factory = Presets.startDocument();
    if (factory) {
      try {
        state.model.restore(factory, { keepWindowSize: true });
        return;
      } catch (err) {
        log('factory Board: ' + message(err));
      }
    }
    state.model.clear();
  }

  /** Cards of kinds that no view registers are dropped (their settings cannot be drawn or edited). */
  function dropUnregistered() {
    state.model.list().forEach(function (c) {
      if (!Views.get(c.kind)) state.model.remove(c.id);
    });
  }

  function restoreStored() {
    var text = KM.store ? KM.store.get(STORAGE_KEY) : null;
    if (text === null) return false;
    if (Board.utf8Length(text) > Board.LIMITS.MAX_JSON) return false;
    try {
      state.model.restore(JSON.parse(text), { keepWindowSize: true });
    } catch (err) {
      return false;
    }
    dropUnregistered();
    return true;
  }

  function start() {
    state.model = new Board.BoardModel({ kindDefaults: KM.boardPresetsModel.kindDefaults(Views), role: 'analyzer' });
    Presets.attach(presetHooks);
    if (!restoreStored()) restoreFactory();
    completeShared();
    state.cards = state.model.list();
    if (Palettes) {
      var initial = state.model.shared.signalPalette;
      state.palette = Palettes.createStore({ initialId: initial, persistCallback: persistPalette, onSubscriberError: function (err) { log(message(err)); } });
      KM.signalPalettes = state.palette;
    }
  }

  // ---- persistence ------------------------------------------------------------------------------------

  /** Stores the Board document (without its window size); false when too large or not written. */
  function persist() {
    var text = JSON.stringify(state.model.snapshot());
    if (Board.utf8Length(text) > Board.LIMITS.MAX_JSON) {
      state.lastPersistError = TOO_LARGE;
      return false;
    }
    var ok = !!KM.store && KM.store.set(STORAGE_KEY, text) === true;
    state.lastPersistError = ok ? null : 'Board could not be stored';
    return ok;
  }

  function persistPalette(id) {
    if (state.followingPalette) return { ok: true };
    if (KM.boardGear.isAccepting()) {
      // The gear's Accept stores the Board once, after the palette and the card settings.
      state.model.setShared({ signalPalette: id });
      return { ok: true };
    }
    var before = state.model.snapshot();
    state.model.setShared({ signalPalette: id });
    if (persist()) return { ok: true };
    state.model.restore(before, { keepWindowSize: true });
    return { ok: false, reason: state.lastPersistError || 'persist-rejected' };
  }

  // ---- typography and the controller -------------------------------------------------------------

  function sharedTypography() {
    var t = state.model.shared.typography;
    return Board.normalizeSharedTypography(t === undefined ? {} : t);
  }

  function effectiveTypography(card) {
    return Board.resolveTypography(card.typography, state.model.shared.typography);
  }

  function gearOpen() {
    return KM.boardGear.isOpen();
  }

  /** Hands the shared loudness presentation and reference to the controller where they differ. */
  function handToController(save) {
    var shared = state.model.shared;
    var prefs = KM.ui && KM.ui.prefs ? KM.ui.prefs : null;
    var opts = { persist: save };
    try {
      if (typeof KM.setLoudnessPresentation === 'function' && prefs) {
        var p = {};
        if ((shared.loudnessUnits === 'abs' || shared.loudnessUnits === 'rel') && shared.loudnessUnits !== prefs.units) p.loudnessUnits = shared.loudnessUnits;
        if (typeof shared.loudnessIntensity === 'number' && shared.loudnessIntensity >= 0.5 && shared.loudnessIntensity <= 2 && shared.loudnessIntensity !== prefs.colourIntensity) p.loudnessIntensity = shared.loudnessIntensity;
        if (Object.keys(p).length > 0) KM.setLoudnessPresentation(p, opts);
      }
      var t = KM.live && KM.live.target;
      if (typeof KM.setLoudnessReference === 'function' && t && typeof shared.loudnessTarget === 'number' && typeof shared.loudnessTpLimit === 'number') {
        var key = typeof shared.loudnessPresetKey === 'string' ? shared.loudnessPresetKey : undefined;
        if (t.lufs !== shared.loudnessTarget || t.ceiling !== shared.loudnessTpLimit || (key !== undefined && prefs && prefs.target !== key)) {
          KM.setLoudnessReference({ loudnessTarget: shared.loudnessTarget, loudnessTpLimit: shared.loudnessTpLimit, loudnessPresetKey: key }, opts);
        }
      }
    } catch (err) {
      log('controller: ' + message(err));
    }
  }

  function followPalette() {
    var id = state.model.shared.signalPalette;
    if (!state.palette || !Palettes.isPaletteId(id) || state.palette.isActive() || state.palette.getCurrentId() === id) return;
    state.followingPalette = true;
    try {
      state.palette.acceptGlobal(id);
    } finally {
      state.followingPalette = false;
    }
  }

  // ---- minimum sizes -------------------------------------------------------------------------------

  var measureContext = null;

  function measuringContext() {
    if (!measureContext && doc) {
      var c = doc.createElement('canvas');
      measureContext = c.getContext('2d');
    }
    return measureContext;
  }

  function fontEpoch() {
    return KM.draw ? KM.draw.typographyEpoch : 0;
  }

  /** The card's content minimum in pixels, offered `offered` ({w, h}); cached (64 entries). */
  function minimumFor(card, offered) {
    var eff = effectiveTypography(card);
    var rec = state.records.get(card.id);
    var ctx = {
      cardState: rec ? rec.drawState : {},
      draw: KM.draw || {},
      epoch: fontEpoch(),
      effectiveTypography: eff,
      c: measuringContext()
    };
    var meta;
    try {
      meta = KM.draw && KM.draw.withTypography ? KM.draw.withTypography(eff, function () { return Views.minimumMetadata(card.kind, card, ctx); }) : Views.minimumMetadata(card.kind, card, ctx);
    } catch (err) {
      meta = null;
    }
    if (!meta || typeof meta !== 'object') meta = Views.legacyProvisionalMetadata(card.kind, card, ctx);
    var md = meta.metadata || {};
    var key = JSON.stringify([card.id, card.kind, ctx.epoch, md.revision, meta.status, eff.titles, eff.labels, eff.controls, card.settings, offered.w, offered.h]);
    if (state.minimumCache.has(key)) return state.minimumCache.get(key);
    var result = Board.contentMinimum({
      kind: card.kind,
      baseMinPx: meta.baseMinPx,
      offeredOuterPx: offered,
      borderPx: BORDER_PX,
      chrome: Layout.headerAlternatives(eff, Cards.copiesAllowed(card.kind) ? 4 : 3),
      body: meta.body,
      metadata: { status: meta.status === 'known' || meta.status === 'ok' ? 'known' : 'provisional', missing: meta.missing }
    });
    if (state.minimumCache.size >= MIN_CACHE_SIZE) state.minimumCache.delete(state.minimumCache.keys().next().value);
    state.minimumCache.set(key, result);
    return result;
  }

  function clearMinimumCache() {
    state.minimumCache.clear();
  }

  // ---- DOM -------------------------------------------------------------------------------------------

  function build() {
    var shell = doc.getElementById('board-shell');
    if (!shell) return false;
    var tools = Cards.buildToolbar();
    var surface = Cards.el('div', 'board-surface', { id: 'board-surface', tabindex: '0', role: 'region', 'aria-label': 'Board surface' });
    var layer = Cards.el('div', 'board-canvas');
    var empty = Cards.el('p', 'board-empty-note');
    empty.textContent = EMPTY_TEXT;
    surface.appendChild(layer);
    surface.appendChild(empty);
    shell.appendChild(tools.bar);
    shell.appendChild(surface);
    var gear = KM.boardGear.build(doc, shell);
    state.dom = { shell: shell, toolbar: tools.bar, add: tools.add, menu: tools.menu, surface: surface, layer: layer, empty: empty, gear: gear };
    wireToolbar();
    Presets.wire(state.dom);
    KM.boardExchange.wire(presetHooks);
    wireSurface();
    if (KM.boardTimelineGestures) {
      KM.boardTimelineGestures.attach({
        surface: surface, model: function () { return state.model; }, record: function (id) { return state.records.get(id) || null; },
        gearOpen: gearOpen, save: updateCardSettings
      });
    }
    if (typeof scope.ResizeObserver === 'function') {
      new scope.ResizeObserver(function () {
        if (!state.shown || surface.offsetParent === null) return;
        state.relayoutNextFrame = true;
      }).observe(surface);
    }
    state.built = true;
    return true;
  }

  function refreshRerovevSources(now) {
    var r = state.rerovev;
    if (r.pending || now < r.nextAt || !KM.audio || typeof KM.audio.listRerovevSources !== 'function') return;
    r.nextAt = now + SOURCE_REFRESH_MS;
    r.pending = true;
    Promise.resolve()
      .then(function () { return KM.audio.listRerovevSources(); })
      .then(function (rows) {
        r.list = (Array.isArray(rows) ? rows : []).filter(function (row) { return row && row.deviceId !== undefined && row.groupMember !== true; });
        r.revision += 1;
      }, function () {})
      .then(function () { r.pending = false; });
  }

  // ---- model to DOM ---------------------------------------------------------------------------------

  function disposeRecord(rec) {
    var def = Views.get(rec.kind);
    if (def && typeof def.dispose === 'function') {
      try {
        def.dispose(rec.drawState);
      } catch (err) {
        log('dispose ' + rec.kind + ': ' + message(err));
      }
    }
  }

  /** Brings the DOM in line with the model; keeps each surviving card's draw state. */
  function syncModel() {
    state.cards = state.model.list();
    var typo = sharedTypography();
    if (doc) doc.documentElement.style.setProperty('--ki-control-scale', String(typo.controls));
    if (doc) doc.dispatchEvent(new scope.CustomEvent('km:board-typography', { detail: typo }));
    followPalette();
    handToController(!gearOpen());
    var alive = new Map();
    state.cards.forEach(function (c) { alive.set(c.id, c.kind); });
    state.records.forEach(function (rec, id) {
      if (alive.get(id) !== rec.kind) {
        disposeRecord(rec);
        state.records.delete(id);
      }
    });
    if (!state.dom) return;
    var focused = doc.activeElement && doc.activeElement.closest ? doc.activeElement.closest('.board-card') : null;
    var focusId = focused ? focused.getAttribute('data-id') : null;
    state.dom.layer.textContent = '';
    state.cards.forEach(function (card) {
      var rec = state.records.get(card.id);
      if (!rec) {
        rec = { kind: card.kind, drawState: {} };
        state.records.set(card.id, rec);
      }
      state.dom.layer.appendChild(Cards.buildCard(card, rec, state.rerovev));
    });
    layout();
    if (focusId && state.records.has(focusId)) state.records.get(focusId).el.focus({ preventScroll: true });
    state.dom.empty.hidden = state.cards.length > 0;
    var preset = doc.getElementById('board-preset');
    if (preset) preset.textContent = state.model.activePreset;
  }

  function surfaceSize() {
    var s = state.dom.surface;
    return { w: Math.max(1, s.clientWidth), h: Math.max(1, s.clientHeight) };
  }

  /** Solves the logical canvas and places every card; during a gesture it runs when that ends. */
  function layout() {
    if (!state.dom) return;
    if (state.gesture) {
      state.relayoutPending = true;
      return;
    }
    state.surface = surfaceSize();
    var entries = state.cards.map(function (card) {
      var offered = { w: card.rect.width * state.surface.w, h: card.rect.height * state.surface.h };
      var min = minimumFor(card, offered);
      state.minimums.set(card.id, min.minPx);
      return { id: card.id, rect: card.rect, minPx: min.minPx };
    });
    state.canvas = Layout.canvasFloorPx(entries, state.surface.w, state.surface.h);
    var layer = state.dom.layer;
    layer.style.width = state.canvas.w + 'px';
    layer.style.height = state.canvas.h + 'px';
    state.dom.surface.setAttribute('data-solver-status', state.canvas.status);
    state.dom.surface.setAttribute('data-unresolved-layout', String(state.canvas.status !== 'fit'));
    state.cards.forEach(function (card, i) { paintCardGeometry(card, i); });
  }

  function paintCardGeometry(card, order, rect) {
    var rec = state.records.get(card.id);
    if (!rec || !rec.el) return;
    var minPx = state.minimums.get(card.id) || { w: 0, h: 0 };
    var box = Layout.placeCard(rect || card.rect, minPx, state.canvas);
    var s = rec.el.style;
    s.left = box.x + 'px';
    s.top = box.y + 'px';
    s.width = box.w + 'px';
    s.height = box.h + 'px';
    if (order !== undefined) s.zIndex = String(order + 1);
    var unresolved = !state.canvas.converged || state.canvas.unmetCards.indexOf(card.id) >= 0;
    if (unresolved) rec.el.setAttribute('data-unresolved-fit', 'true');
    else rec.el.removeAttribute('data-unresolved-fit');
  }

  function relayout() {
    clearMinimumCache();
    layout();
  }

  function schedulePresentationRelayout() {
    state.relayoutNextFrame = true;
  }

  /** Runs a model change; a refusal is reported and the Board stays as it was. */
  function change(fn) {
    var before = state.model.snapshot({ includeWindowSize: true });
    try {
      fn();
    } catch (err) {
      try {
        state.model.restore(before);
      } catch (ignored) {
        // The snapshot came from this model.
      }
      report(err);
      return false;
    }
    syncModel();
    persist();
    return true;
  }

  // ---- cards and the Module menu --------------------------------------------------------------------

  function addKind(kind) {
    return change(function () {
      var rect = Layout.firstFreeSpot(state.model.list().map(function (c) { return c.rect; }));
      var card = state.model.add(kind, { base: !state.model.list().some(function (c) { return c.kind === kind && c.base; }), landscape: rect });
      state.active = card.id;
    });
  }

  function removeAll(question) {
    if (typeof scope.confirm === 'function' && !scope.confirm(question)) return false;
    return change(function () { state.model.clear(); });
  }

  function toggleMenu(open) {
    var menu = state.dom.menu;
    var show = open === undefined ? menu.hidden : open;
    if (show) {
      menu.textContent = '';
      Views.kinds().filter(function (k) { return Board.KINDS.indexOf(k) >= 0; }).forEach(function (kind) {
        var item = Cards.button('board-menu-item', Cards.labelOf(kind), Cards.labelOf(kind), { role: 'menuitem', 'data-kind': kind });
        menu.appendChild(item);
      });
    }
    menu.hidden = !show;
    state.dom.add.setAttribute('aria-expanded', String(show));
  }

  function wireToolbar() {
    var d = state.dom;
    d.add.addEventListener('click', function () { toggleMenu(); });
    d.menu.addEventListener('click', function (e) {
      var item = e.target.closest('[data-kind]');
      if (!item) return;
      toggleMenu(false);
      addKind(item.getAttribute('data-kind'));
    });
    doc.getElementById('board-clear').addEventListener('click', function () { removeAll('Clear every card from this board?'); });
    doc.getElementById('board-empty').addEventListener('click', function () { removeAll('Remove every card?'); });
  }

  function cardAction(id, action, target) {
    if (action === 'enable') return change(function () { state.model.enable(id, target.checked); });
    if (action === 'duplicate') return change(function () { state.active = state.model.duplicate(id).id; });
    if (action === 'remove') return change(function () { state.model.remove(id); });
    if (action === 'gear') return KM.boardGear.open(id);
    if (action === 'source') return change(function () { state.model.setSource(id, target.value); });
    if (action === 'clear-meter') return viewAction(id, 'clear');
    return false;
  }

  function viewAction(id, key) {
    var card = state.model.get(id);
    var def = card && Views.get(card.kind);
    var rec = state.records.get(id);
    var handler = def && def.actionHandlers ? def.actionHandlers[key] : null;
    if (typeof handler !== 'function' || !rec) return false;
    try {
      handler(card, rec.drawState);
    } catch (err) {
      report(err);
    }
    return true;
  }

  // ---- gestures ---------------------------------------------------------------------------------

  function inControl(target) {
    for (var n = target; n && n !== state.dom.surface; n = n.parentNode) {
      if (CONTROL_TAGS.indexOf(n.tagName) >= 0) return true;
    }
    return false;
  }

  function bringToFront(id) {
    var top = state.cards.length ? state.cards[state.cards.length - 1] : null;
    if (top && top.id === id) return;
    state.model.bringToFront(id);
    state.cards = state.model.list();
    state.cards.forEach(function (card, i) {
      var rec = state.records.get(card.id);
      if (rec && rec.el) rec.el.style.zIndex = String(i + 1);
    });
    persist();
  }

  function onPointerDown(e) {
    if (e.button !== 0 || state.gesture || inControl(e.target)) return;
    var cardEl = e.target.closest('.board-card');
    if (!cardEl) return;
    var id = cardEl.getAttribute('data-id');
    var card = state.model.get(id);
    if (!card) return;
    state.active = id;
    bringToFront(id);
    var mode = e.target.closest('.board-grip') ? 'resize' : e.target.closest('.board-card-head') ? 'move' : null;
    if (!mode) return;
    e.preventDefault();
    var canvas = { w: state.canvas.w, h: state.canvas.h };
    state.gesture = {
      id: id, mode: mode, pointerId: e.pointerId, x0: e.clientX, y0: e.clientY, start: card.rect, rect: card.rect,
      canvas: canvas, others: state.cards.filter(function (c) { return c.id !== id; }).map(function (c) { return c.rect; }),
      minFrac: Layout.minimumFraction(state.minimums.get(id), canvas), el: cardEl
    };
    try {
      cardEl.setPointerCapture(e.pointerId);
    } catch (err) {
      // A pointer that is already gone: the gesture ends with its next event.
    }
    doc.body.style.userSelect = 'none';
    cardEl.focus({ preventScroll: true });
  }

  function gestureRect(g, e) {
    var dx = (e.clientX - g.x0) / g.canvas.w;
    var dy = (e.clientY - g.y0) / g.canvas.h;
    var s = g.start;
    if (g.mode === 'move') {
      var moved = { x: Math.min(Math.max(0, s.x + dx), 1 - s.width), y: Math.min(Math.max(0, s.y + dy), 1 - s.height), width: s.width, height: s.height };
      return Layout.snapMove(moved, g.others, g.canvas);
    }
    return Layout.snapResize({ x: s.x, y: s.y, width: s.width + dx, height: s.height + dy }, s, g.others, g.canvas, g.minFrac);
  }

  function onPointerMove(e) {
    var g = state.gesture;
    if (!g || e.pointerId !== g.pointerId) return;
    g.rect = gestureRect(g, e);
    var card = state.cards.filter(function (c) { return c.id === g.id; })[0];
    if (card) paintCardGeometry(card, undefined, g.rect);
  }

  function endGesture(commit) {
    var g = state.gesture;
    if (!g) return;
    state.gesture = null;
    doc.body.style.userSelect = '';
    try {
      if (g.el.hasPointerCapture && g.el.hasPointerCapture(g.pointerId)) g.el.releasePointerCapture(g.pointerId);
    } catch (err) {
      // Released already.
    }
    var moved = g.rect.x !== g.start.x || g.rect.y !== g.start.y || g.rect.width !== g.start.width || g.rect.height !== g.start.height;
    if (commit && moved) {
      change(function () {
        if (g.mode === 'move') state.model.move(g.id, g.rect.x, g.rect.y);
        else state.model.resize(g.id, g.rect.width, g.rect.height);
      });
      var rec = state.records.get(g.id);
      if (rec && rec.el) rec.el.focus({ preventScroll: true });
    } else {
      var card = state.cards.filter(function (c) { return c.id === g.id; })[0];
      if (card) paintCardGeometry(card, undefined, g.start);
    }
    if (state.relayoutPending) {
      state.relayoutPending = false;
      relayout();
    }
  }

  // ---- keyboard ---------------------------------------------------------------------------------

  var ARROWS = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, -1], ArrowDown: [0, 1] };

  function onKeyDown(e) {
    if (e.key === 'Escape' && state.gesture) {
      e.preventDefault();
      endGesture(false);
      return;
    }
    var card = state.active ? state.model.get(state.active) : null;
    if (!card || inControl(e.target)) return;
    if (e.key === 'Delete' || e.key === 'Backspace') {
      e.preventDefault();
      var id = card.id;
      if (change(function () { state.model.remove(id); })) state.active = null;
      return;
    }
    var dir = ARROWS[e.key];
    if (!dir) return;
    e.preventDefault();
    var c = state.canvas;
    var r = card.rect;
    if (e.shiftKey) {
      var min = Layout.minimumFraction(state.minimums.get(card.id), c);
      var w = Math.min(1 - r.x, Math.max(min.w, r.width + dir[0] * KEY_RESIZE_PX / c.w));
      var h = Math.min(1 - r.y, Math.max(min.h, r.height + dir[1] * KEY_RESIZE_PX / c.h));
      change(function () { state.model.resize(card.id, w, h); });
    } else {
      var x = Math.min(Math.max(0, r.x + dir[0] * KEY_MOVE_PX / c.w), 1 - r.width);
      var y = Math.min(Math.max(0, r.y + dir[1] * KEY_MOVE_PX / c.h), 1 - r.height);
      change(function () { state.model.move(card.id, x, y); });
    }
    var rec = state.records.get(card.id);
    if (rec && rec.el) rec.el.focus({ preventScroll: true });
  }

  function wireSurface() {
    var s = state.dom.surface;
    s.addEventListener('pointerdown', onPointerDown);
    s.addEventListener('pointermove', onPointerMove);
    s.addEventListener('pointerup', function (e) {
      if (state.gesture && e.pointerId === state.gesture.pointerId) endGesture(true);
    });
    s.addEventListener('pointercancel', function (e) {
      if (state.gesture && e.pointerId === state.gesture.pointerId) endGesture(false);
    });
    s.addEventListener('keydown', onKeyDown);
    s.addEventListener('focusin', function (e) {
      var cardEl = e.target.closest ? e.target.closest('.board-card') : null;
      if (cardEl) state.active = cardEl.getAttribute('data-id');
    });
    s.addEventListener('click', function (e) {
      var t = e.target.closest('[data-action]');
      var cardEl = t ? t.closest('.board-card') : null;
      if (!cardEl || t.getAttribute('data-action') === 'source') return;
      cardAction(cardEl.getAttribute('data-id'), t.getAttribute('data-action'), t);
    });
    s.addEventListener('change', function (e) {
      var t = e.target;
      var cardEl = t.closest('.board-card');
      if (cardEl && t.getAttribute('data-action') === 'source') cardAction(cardEl.getAttribute('data-id'), 'source', t);
    });
  }

  // ---- drawing ------------------------------------------------------------------------------------

  function masterMetering() {
    return typeof Views.masterReceiverUid === 'function' && !!Views.masterReceiverUid();
  }

  function applyTypography(rec, eff) {
    var key = eff.titles + '|' + eff.labels;
    if (rec.typography === key) return;
    rec.typography = key;
    rec.el.style.setProperty('--ki-title-scale', String(eff.titles));
    rec.el.style.setProperty('--ki-label-scale', String(eff.labels));
  }

  function drawCard(card, rec, master) {
    var def = Views.get(card.kind);
    if (card.kind === 'loudness') {
      if (rec.duplicate) rec.duplicate.hidden = master && card.base;
      if (rec.chip && card.base) rec.chip.textContent = master ? 'MASTER' : Cards.sourceChip(card, def);
      rec.el.hidden = master && !card.base;
    }
    if (rec.sourceSelect) Cards.fillSourceSelect(rec.sourceSelect, card, state.rerovev);
    var eff = effectiveTypography(card);
    applyTypography(rec, eff);
    if (!def) {
      Views.paintWaiting(rec.canvas, 'Module unavailable');
      return;
    }
    try {
      KM.draw.withTypography(eff, function () {
        def.draw(rec.canvas, card, rec.drawState, {});
        if (typeof def.paintPanels === 'function') def.paintPanels(card, rec.el, rec.drawState);
        if (typeof def.paintReadouts === 'function' && rec.readouts) def.paintReadouts(card, rec.readouts, rec.drawState);
      });
      if (rec.el.hasAttribute('data-render-error')) rec.el.removeAttribute('data-render-error');
    } catch (err) {
      rec.el.setAttribute('data-render-error', message(err));
      Views.paintWaiting(rec.canvas, 'Render error');
    }
  }

  /** The controller's per-frame call while the Board is shown. */
  function draw(now) {
    if (!state.shown || !state.dom) return;
    if (state.relayoutNextFrame && !state.gesture) {
      state.relayoutNextFrame = false;
      relayout();
    }
    KM.boardGear.drawPreview();
    var master = masterMetering();
    var needSources = false;
    state.cards.forEach(function (card) {
      var rec = state.records.get(card.id);
      if (!rec || !rec.el) return;
      if (rec.sourceSelect) needSources = true;
      drawCard(card, rec, master);
    });
    if (needSources) refreshRerovevSources(typeof now === 'number' ? now : Date.now());
  }

  // ---- show, hide, reset ------------------------------------------------------------------------------

  function show() {
    if (!state.built && !build()) return;
    state.shown = true;
    syncModel();
    draw(scope.performance ? scope.performance.now() : Date.now());
  }

  function hide() {
    endGesture(false);
    KM.boardGear.cancel();
    state.shown = false;
    if (state.dom) toggleMenu(false);
    Presets.hide();
    state.records.forEach(function (rec) {
      var def = Views.get(rec.kind);
      if (def && typeof def.hide === 'function') {
        try {
          def.hide(rec.drawState);
        } catch (err) {
          log('hide ' + rec.kind + ': ' + message(err));
        }
      }
    });
  }

  function resetReadings() {
    state.records.forEach(function (rec) {
      var def = Views.get(rec.kind);
      if (def && typeof def.resetReadings === 'function') {
        def.resetReadings(rec.drawState);
      } else {
        disposeRecord(rec);
        rec.drawState = {};
      }
    });
  }

  // ---- controller calls ------------------------------------------------------------------------------

  function globalTypography() {
    return sharedTypography();
  }

  function setGlobalTypography(patch) {
    if (gearOpen()) return false;
    var next = Board.normalizeSharedTypography(Object.assign({}, sharedTypography(), patch || {}));
    var before = state.model.snapshot({ includeWindowSize: true });
    state.model.setShared({ typography: next });
    clearMinimumCache();
    if (!persist()) {
      state.model.restore(before);
      syncModel();
      return false;
    }
    syncModel();
    return true;
  }

  function setLoudnessPresentation(patch) {
    if (gearOpen()) return false;
    var p = patch || {};
    var shared = state.model.shared;
    var units = p.loudnessUnits !== undefined ? p.loudnessUnits : shared.loudnessUnits;
    var intensity = p.loudnessIntensity !== undefined ? p.loudnessIntensity : shared.loudnessIntensity;
    if (p.loudnessUnits !== undefined && units !== 'abs' && units !== 'rel') return false;
    if (p.loudnessIntensity !== undefined && !(typeof intensity === 'number' && intensity >= 0.5 && intensity <= 2)) return false;
    var next = {};
    if (p.loudnessUnits !== undefined) next.loudnessUnits = units;
    if (p.loudnessIntensity !== undefined) next.loudnessIntensity = intensity;
    state.model.setShared(next);
    handToController(true);
    persist();
    return true;
  }

  function setLoudnessReference(patch) {
    if (gearOpen()) return false;
    var p = patch || {};
    var shared = state.model.shared;
    var lufs = p.loudnessTarget !== undefined ? p.loudnessTarget : shared.loudnessTarget;
    var ceiling = p.loudnessTpLimit !== undefined ? p.loudnessTpLimit : shared.loudnessTpLimit;
    if (!(typeof lufs === 'number' && lufs >= -36 && lufs <= -9) || !(typeof ceiling === 'number' && ceiling >= -3 && ceiling <= 0)) return false;
    var key;
    if (p.loudnessPresetKey !== undefined) {
      if (typeof p.loudnessPresetKey !== 'string' || !KM.boardGear.matchesPreset(p.loudnessPresetKey, lufs, ceiling)) return false;
      key = p.loudnessPresetKey;
    } else {
      key = typeof shared.loudnessPresetKey === 'string' && KM.boardGear.matchesPreset(shared.loudnessPresetKey, lufs, ceiling) ? shared.loudnessPresetKey : 'custom';
    }
    state.model.setShared({ loudnessTarget: lufs, loudnessTpLimit: ceiling, loudnessPresetKey: key });
    handToController(true);
    persist();
    return true;
  }

  /** A settings patch outside the gear (the bridge card); throws when it cannot be saved. */
  function updateCardSettings(id, patch) {
    if (gearOpen()) return false;
    var card = state.model.get(id);
    var def = card && Views.get(card.kind);
    if (!card || !def) return false;
    var p = patch;
    try {
      if (typeof def.normalizeSettings === 'function') p = def.normalizeSettings(card, p) || p;
      if (typeof def.validateSettings === 'function') def.validateSettings(card, p);
    } catch (err) {
      return false;
    }
    var before = state.model.snapshot({ includeWindowSize: true });
    try {
      var tx = state.model.begin(id);
      state.model.preview(tx, { settings: p });
      state.model.accept(tx);
    } catch (err) {
      state.model.cancel();
      return false;
    }
    if (!persist()) {
      state.model.restore(before);
      syncModel();
      throw new Error('Could not save Bridge settings');
    }
    clearMinimumCache();
    syncModel();
    return true;
  }

  // ---- events and wiring --------------------------------------------------------------------------

  var presetHooks = {
    model: function () { return state.model; },
    sync: function () {
      clearMinimumCache();
      syncModel();
    },
    persistBoard: persist,
    dropUnregistered: dropUnregistered
  };

  start();

  scope.addEventListener('km:ws', function (e) {
    if (e && e.detail === 'board') show();
    else if (state.shown) hide();
  });
  scope.addEventListener('km:reset', resetReadings);
  scope.addEventListener('km:board-relayout', function () { schedulePresentationRelayout(); });
  if (doc && doc.fonts && doc.fonts.ready && typeof doc.fonts.ready.then === 'function') {
    doc.fonts.ready.then(function () { schedulePresentationRelayout(); });
  }

  KM.boardGear.attach({
    model: function () { return state.model; },
    record: function (id) { return state.records.get(id) || null; },
    palette: function () { return state.palette; },
    dom: function () { return state.dom; },
    effectiveTypography: effectiveTypography,
    sync: function () {
      clearMinimumCache();
      syncModel();
    },
    persist: persist,
    handToController: handToController,
    report: report,
    redraw: function () { draw(scope.performance ? scope.performance.now() : Date.now()); }
  });

  KM.ws = KM.ws || {};
  KM.ws.board = {
    STORAGE_KEY: STORAGE_KEY,
    show: show,
    hide: hide,
    draw: draw,
    persist: persist,
    schedulePresentationRelayout: schedulePresentationRelayout,
    globalTypography: globalTypography,
    setGlobalTypography: setGlobalTypography,
    setLoudnessPresentation: setLoudnessPresentation,
    setLoudnessReference: setLoudnessReference,
    updateCardSettings: updateCardSettings,
    addKind: addKind,
    _model: function () { return state.model; },
    _presets: function () { return Presets.store(); },
    _kinds: function () { return Views.kinds().slice(); },
    _state: function () {
      return {
        cards: state.cards.length,
        active: state.active,
        gesture: state.gesture ? { id: state.gesture.id, mode: state.gesture.mode } : null,
        gearOpen: gearOpen(),
        canvas: Object.assign({}, state.canvas, { unmetCards: state.canvas.unmetCards.slice() }),
        surface: Object.assign({}, state.surface),
        lastPersistError: state.lastPersistError,
        minimumCacheSize: state.minimumCache.size
      };
    },
    _sync: function () {
      clearMinimumCache();
      syncModel();
    },
    _minimumFor: minimumFor,
    _minNormalised: function (id) {
      return Layout.minimumFraction(state.minimums.get(id), state.canvas);
    },
    _clearMinimumCache: clearMinimumCache,
    _canvasFloorPx: Layout.canvasFloorPx
  };
})(typeof window !== 'undefined' ? window : globalThis);
