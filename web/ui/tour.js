/*
 * KM.tour: the coach-mark tutorial. Four slabs cut a hole around the control being explained, a
 * ring pulses on it, a hand points at it and a card explains it; chapters, progress and placement
 * come from KM.tourModel.
 *
 * `start(chapter, at)` (a number or nothing first: Quick start at that step; "menu" the chooser),
 * `stop(done)`, `go(n)`, `chapters`, read-only `active`, `chapter`, `index`, `step` (id), `steps`
 * (count), `stepList(chapter)` and `spotSteps(chapter)` (ids of steps that point at a control).
 * Window event "km:tour" {active, chapter, index} on every start and stop.
 * It starts by itself (Quick start 1.4 s after load, Your Board 0.4 s after the first Board visit)
 * unless the page runs in the plug-in or `window.__kirvoNoTour` is set (present mode, self-tests).
 */
(function kmTourModule(scope) {
  'use strict';

  var KM = (scope.KM = scope.KM || {});
  var M = KM.tourModel;
  var doc = scope.document;
  var SVG_NS = 'http://www.w3.org/2000/svg';
  var REPLACE_MS = 300;
  var QUICK_START_DELAY_MS = 1400;
  var BOARD_DELAY_MS = 400;

  var els = null;
  var active = false;
  var chapterName = null;
  var index = 0;
  var timer = null;
  var openedSettings = false;

  function chapterOf(name) {
    return name === 'menu' ? M.MENU : M.CHAPTERS[name];
  }

  function steps() {
    return chapterName ? chapterOf(chapterName).steps : [];
  }

  function current() {
    return steps()[index] || null;
  }

  function progress() {
    return M.readProgress(KM.store.get(M.STORE_KEY), KM.store.get(M.OLD_KEY));
  }

  function save(change) {
    KM.store.set(M.STORE_KEY, JSON.stringify(M.mergeProgress(KM.store.get(M.STORE_KEY), change)));
  }

  function signalRuns() {
    var src = KM.live && KM.live.source;
    return !!src && M.RUNNING_KINDS.indexOf(src.kind) >= 0;
  }

  function satisfied(step) {
    return !!step && step.kind === 'action' && signalRuns();
  }

  function emit() {
    scope.dispatchEvent(new scope.CustomEvent('km:tour', { detail: { active: active, chapter: chapterName, index: index } }));
  }

  function el(tag, cls, parent, text) {
    var e = doc.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    if (parent) parent.appendChild(e);
    return e;
  }

  function button(cls, text, parent, onClick) {
    var b = el('button', 'btn small ' + cls, parent, text);
    b.type = 'button';
    b.addEventListener('click', onClick);
    return b;
  }

  /** A pointing hand; drawn pointing up, turned over when it sits above the hole. */
  function hand(parent) {
    var svg = doc.createElementNS(SVG_NS, 'svg');
    svg.setAttribute('class', 'tour-hand');
    svg.setAttribute('viewBox', '0 0 52 60');
    svg.setAttribute('aria-hidden', 'true');
    var g = doc.createElementNS(SVG_NS, 'g');
    var path = doc.createElementNS(SVG_NS, 'path');
    path.setAttribute('d', 'M22 4c3 0 5 2 5 5v17l3-1c3-1 5 0 6 2l2-1c3-1 5 1 6 3l1 0c3 0 5 2 5 5v10c0 8-6 14-14 14h-6c-5 0-9-3-11-7l-8-13c-1-2 0-5 2-6 2-1 4 0 6 2l3 4V9c0-3 2-5 5-5z');
    path.setAttribute('fill', 'var(--ink, #fff)');
    path.setAttribute('stroke', 'var(--bg, #000)');
    path.setAttribute('stroke-width', '2');
    g.appendChild(path);
    svg.appendChild(g);
    parent.appendChild(svg);
    svg.__turn = g;
    return svg;
  }

  function build() {
    if (els) return els;
    var root = el('div', 'tour', doc.body);
    root.hidden = true;
    var slabs = ['top', 'bottom', 'left', 'right'].map(function (side) {
      var s = el('div', 'tour-slab', root);
      s.setAttribute('data-side', side);
      return s;
    });
    var ring = el('div', 'tour-ring', root);
    var handEl = hand(root);
    var card = el('div', 'tour-card', root);
    card.setAttribute('role', 'dialog');
    card.setAttribute('aria-live', 'polite');
    card.setAttribute('aria-labelledby', 'tour-title');
    var line = el('div', 'tour-step', card);
    var title = el('h2', 'tour-title', card);
    title.id = 'tour-title';
    var body = el('p', 'tour-body', card);
    var hint = el('p', 'tour-hint', card);
    var choices = el('div', 'tour-choices', card);
    var nav = el('div', 'tour-nav', card);
    var skip = button('tour-skip', 'Skip', nav, function () { stop(true); });
    var back = button('tour-back', 'Back', nav, function () { go(index - 1); });
    var next = button('tour-next', 'Next', nav, forward);
    els = { root: root, slabs: slabs, ring: ring, hand: handEl, card: card, line: line, title: title, body: body, hint: hint, choices: choices, skip: skip, back: back, next: next };
    return els;
  }

  function forward() {
    var s = current();
    if (s && s.done) stop(true);
    else go(index + 1);
  }

  function choose(name) {
    if (chapterName !== 'menu') save({ done: oneDone(chapterName) });
    start(name, 0);
  }

  function oneDone(name) {
    var d = {};
    d[name] = true;
    return d;
  }

  function setUp(s) {
    var ui = KM.ui;
    if (!ui) return;
    if (s.ws && ui.workspace !== s.ws) ui.setWorkspace(s.ws, false);
    if (Object.prototype.hasOwnProperty.call(s, 'pop')) {
      if (s.pop === null) ui.closePopovers();
      else if (ui.openPopover(s.pop)) openedSettings = true;
    }
  }

  function render() {
    var s = current();
    if (!s) return;
    var e = build();
    setUp(s);
    var ch = chapterOf(chapterName);
    var isMenu = chapterName === 'menu';
    e.root.setAttribute('data-step', chapterName + ':' + s.id);
    e.line.textContent = s.done ? ch.label : ch.label + ' · ' + (index + 1) + ' of ' + (ch.steps.length - 1);
    e.title.textContent = s.title;
    e.body.textContent = s.body;
    e.hint.textContent = s.hint || '';
    e.hint.hidden = !(s.kind === 'action' && !satisfied(s));
    e.choices.textContent = '';
    e.choices.hidden = !s.done;
    (s.done ? s.next || [] : []).forEach(function (name) {
      var c = M.CHAPTERS[name];
      var b = button('tour-choice', c.label, e.choices, function () { choose(name); });
      el('span', 'tour-length', b, c.length);
    });
    e.back.hidden = isMenu;
    e.back.disabled = index === 0;
    e.skip.hidden = !!s.done;
    e.next.textContent = isMenu ? 'Close' : s.done ? 'Finish' : s.kind === 'action' ? 'Skip this step' : 'Next';
    place();
    // A step that switched the workspace or opened Settings lays out one frame later.
    scope.requestAnimationFrame(function () { if (active) place(); });
  }

  function visible(node) {
    if (!node || typeof node.getBoundingClientRect !== 'function') return null;
    var r = node.getBoundingClientRect();
    return r.width > 0 && r.height > 0 ? r : null;
  }

  /** The union of the first visible match of each selector (climbing `up` parents), or null. */
  function targetRect(s) {
    if (s.centred || !s.sel) return null;
    var box = null;
    s.sel.forEach(function (sel) {
      var list = doc.querySelectorAll(sel);
      for (var i = 0; i < list.length; i++) {
        var node = list[i];
        for (var k = 0; k < (s.up || 0) && node.parentElement; k++) node = node.parentElement;
        var r = visible(node);
        if (!r) continue;
        box = box
          ? { left: Math.min(box.left, r.left), top: Math.min(box.top, r.top), right: Math.max(box.right, r.right), bottom: Math.max(box.bottom, r.bottom) }
          : { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
        break;
      }
    });
    return box;
  }

  function box(node, left, top, width, height) {
    node.style.left = left + 'px';
    node.style.top = top + 'px';
    node.style.width = Math.max(0, width) + 'px';
    node.style.height = Math.max(0, height) + 'px';
  }

  function place() {
    var s = current();
    if (!active || !s || !els) return;
    var vw = scope.innerWidth;
    var vh = scope.innerHeight;
    var p = M.place({ width: vw, height: vh, hole: targetRect(s), cardHeight: els.card.offsetHeight });
    els.root.setAttribute('data-mode', p.mode);
    var h = p.hole || { left: 0, top: vh, right: vw, bottom: vh };
    box(els.slabs[0], 0, 0, vw, h.top);
    box(els.slabs[1], 0, h.bottom, vw, vh - h.bottom);
    box(els.slabs[2], 0, h.top, h.left, h.bottom - h.top);
    box(els.slabs[3], h.right, h.top, vw - h.right, h.bottom - h.top);
    els.ring.hidden = !p.hole;
    if (p.hole) box(els.ring, h.left, h.top, h.right - h.left, h.bottom - h.top);
    if (p.hand) {
      els.hand.removeAttribute('display');
      els.hand.style.display = '';
      els.hand.setAttribute('data-side', p.hand.side);
      els.hand.__turn.setAttribute('transform', p.hand.side === 'above' ? 'rotate(180 26 30)' : '');
      els.hand.style.left = p.hand.left + 'px';
      els.hand.style.top = p.hand.top + 'px';
    } else {
      els.hand.style.display = 'none';
    }
    els.card.style.left = p.card.left + 'px';
    els.card.style.top = p.card.top + 'px';
  }

  function start(chapter, at) {
    if (chapter === undefined || typeof chapter === 'number') {
      at = chapter;
      chapter = 'basics';
    }
    if (chapter !== 'menu' && !M.CHAPTERS[chapter]) chapter = 'basics';
    build();
    chapterName = chapter;
    var list = steps();
    var n = Math.trunc(Number(at));
    index = Number.isFinite(n) ? Math.max(0, Math.min(list.length - 1, n)) : 0;
    while (satisfied(list[index]) && index < list.length - 1) index += 1;
    active = true;
    els.root.hidden = false;
    if (timer === null) timer = scope.setInterval(place, REPLACE_MS);
    render();
    emit();
  }

  function go(n) {
    if (!active || n < 0) return;
    var list = steps();
    var dir = n < index ? -1 : 1;
    while (n >= 0 && n < list.length && satisfied(list[n])) n += dir;
    if (n >= list.length) return stop(true);
    if (n < 0) return;
    index = n;
    if (chapterName !== 'menu') save({ chapter: chapterName, index: index });
    render();
  }

  function stop(done) {
    if (!active) return;
    active = false;
    if (timer !== null) scope.clearInterval(timer);
    timer = null;
    if (els) els.root.hidden = true;
    if (chapterName !== 'menu') {
      var change = { chapter: chapterName, index: done ? 0 : index };
      if (done) change.done = oneDone(chapterName);
      save(change);
    }
    if (openedSettings && KM.ui) KM.ui.closePopovers();
    openedSettings = false;
    emit();
  }

  // Captured before the page's own keys; keys other than these keep their page meaning.
  scope.addEventListener('keydown', function (ev) {
    if (!active) return;
    var k = ev.key;
    if (k === 'Escape') stop(true);
    else if (k === 'ArrowRight' || k === 'Enter') forward();
    else if (k === 'ArrowLeft') {
      if (chapterName !== 'menu') go(index - 1);
    } else return;
    ev.preventDefault();
    ev.stopPropagation();
  }, true);

  scope.addEventListener('resize', place);

  scope.addEventListener('km:source', function () {
    var s = current();
    if (active && s && s.kind === 'action' && satisfied(s)) go(index + 1);
  });

  function allowed() {
    return !scope.__kirvoNoTour && !(KM.ui && KM.ui.host === 'plugin');
  }

  var tourButton = doc.getElementById('btn-tour');
  if (tourButton) {
    tourButton.addEventListener('click', function () {
      if (KM.ui) KM.ui.closePopovers();
      start('menu');
    });
  }

  scope.setTimeout(function () {
    var p = progress();
    if (!allowed() || p.done.basics || active) return;
    start('basics', p.chapter === 'basics' ? p.index : 0);
  }, QUICK_START_DELAY_MS);

  scope.addEventListener('km:ws', function (ev) {
    if (ev.detail !== 'board' || !allowed()) return;
    var p = progress();
    if (!p.done.basics || p.done.board) return;
    scope.setTimeout(function () {
      if (!active && allowed()) start('board', 0);
    }, BOARD_DELAY_MS);
  });

  function ids(name, keep) {
    var c = chapterOf(name);
    return c ? c.steps.filter(keep).map(function (s) { return s.id; }) : [];
  }

  KM.tour = Object.freeze({
    start: start,
    stop: stop,
    go: go,
    chapters: M.ORDER,
    get active() { return active; },
    get chapter() { return chapterName; },
    get index() { return index; },
    get step() { var s = current(); return s ? s.id : null; },
    get steps() { return steps().length; },
    stepList: function (name) { return ids(name, function () { return true; }); },
    spotSteps: function (name) { return ids(name, function (s) { return !s.centred && !!s.sel; }); }
  });
})(typeof window !== 'undefined' ? window : globalThis);
