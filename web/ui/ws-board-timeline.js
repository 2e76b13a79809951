/*
 * KM.boardTimelineGestures: the Timeline card's pointer and key controls on the Board surface.
 * Dragging on the plot pans the history (right goes back in time, window seconds per plot width)
 * when the offset range is not empty; "LIVE" returns to offset 0; a press on the overview centres
 * the window on the pressed second; the divider sets the distribution width (previewed while
 * dragged, saved on release; Left and Right arrows ± 0.01) and does nothing while the gear is open.
 *
 * The offset lives in the card's draw state (ui/board-timeline.js `setOffset`), never in the
 * Board. The workspace calls `attach(context)` once its surface exists; context: {surface,
 * model(), record(id), gearOpen(), save(id, patch) → boolean}.
 * Load order: ui/board-timeline.js, then this script, then ui/ws-board.js.
 */
(function kmWsBoardTimelineModule(scope) {
  'use strict';

  var KM = (scope.KM = scope.KM || {});
  var TL = KM.boardTimeline;
  if (!TL) throw new Error('KM.boardTimelineGestures: ui/board-timeline.js must load first');

  var ctx = null;
  var drag = null; // {mode: "pan" | "divider", id, pointerId, x0, …}

  function timelineCard(target) {
    var el = target && target.closest ? target.closest('.board-card[data-kind="timeline"]') : null;
    if (!el) return null;
    var id = el.getAttribute('data-id');
    var card = ctx.model().get(id);
    var rec = ctx.record(id);
    return card && rec ? { el: el, id: id, card: card, rec: rec, own: rec.drawState } : null;
  }

  function windowSeconds(card) {
    return Math.round(TL.displaySettings(card).window * 60);
  }

  function capture(el, pointerId) {
    try {
      el.setPointerCapture(pointerId);
    } catch (err) {
      // A pointer that is already gone: the drag ends with its next event.
    }
  }

  /** The offset a press at clientX selects on the overview canvas. */
  function overviewPress(t, canvas, clientX) {
    var own = t.own;
    var box = canvas.getBoundingClientRect();
    var f = TL.overviewFraction(clientX, box.left, box.width);
    var frame = own.frame;
    var L = frame && frame.src ? frame.src.L : null;
    var vp = own.viewport || null;
    var total = TL.availableSeconds(L);
    return TL.setOffset(own, TL.overviewOffset(f, total, vp ? vp.windowSeconds : windowSeconds(t.card), vp));
  }

  function onPointerDown(e) {
    if (e.button !== 0 || drag) return;
    var t = timelineCard(e.target);
    if (!t) return;
    if (e.target.closest('[data-timeline-divider]')) {
      if (ctx.gearOpen()) return;
      var body = t.el.querySelector('.board-card-body');
      drag = { mode: 'divider', id: t.id, pointerId: e.pointerId, x0: e.clientX, start: TL.displaySettings(t.card).distributionWidth, bodyWidth: body ? body.clientWidth : 1, el: e.target, t: t };
      t.own.dividerPreview = drag.start;
      capture(e.target, e.pointerId);
      e.preventDefault();
      return;
    }
    if (e.target.classList && e.target.classList.contains('board-overview')) {
      overviewPress(t, e.target, e.clientX);
      return;
    }
    var plot = e.target.closest('.card-plot');
    var range = t.own.range;
    if (!plot || !range || !(range.max > range.min)) return;
    drag = { mode: 'pan', id: t.id, pointerId: e.pointerId, x0: e.clientX, start: t.own.offset || 0, width: Math.max(1, plot.clientWidth), seconds: windowSeconds(t.card), el: e.target, t: t };
    capture(e.target, e.pointerId);
    e.preventDefault();
  }

  function onPointerMove(e) {
    if (!drag || e.pointerId !== drag.pointerId) return;
    var dx = e.clientX - drag.x0;
    if (drag.mode === 'pan') {
      TL.setOffset(drag.t.own, drag.start + dx * drag.seconds / drag.width);
      return;
    }
    var w = TL.dividerWidth(drag.start, dx, drag.bodyWidth);
    drag.t.own.dividerPreview = w;
    drag.t.el.style.setProperty('--timeline-dist-width', w * 100 + '%');
  }

  function saveWidth(t, width) {
    t.own.dividerPreview = null;
    var ok = false;
    try {
      ok = ctx.save(t.id, { distributionWidth: width });
    } catch (err) {
      ok = false;
    }
    return ok;
  }

  function refocusDivider(id) {
    var rec = ctx.record(id);
    var divider = rec && rec.el ? rec.el.querySelector('[data-timeline-divider]') : null;
    if (divider) divider.focus({ preventScroll: true });
  }

  function onPointerUp(e) {
    if (!drag || e.pointerId !== drag.pointerId) return;
    var d = drag;
    drag = null;
    try {
      if (d.el.hasPointerCapture && d.el.hasPointerCapture(d.pointerId)) d.el.releasePointerCapture(d.pointerId);
    } catch (err) {
      // Released already.
    }
    if (d.mode !== 'divider') return;
    var w = d.t.own.dividerPreview;
    if (e.type === 'pointercancel' || w === d.start) d.t.own.dividerPreview = null;
    else saveWidth(d.t, w);
  }

  function onKeyDown(e) {
    if (!e.target || !e.target.hasAttribute || !e.target.hasAttribute('data-timeline-divider')) return;
    if (e.key !== 'ArrowLeft' && e.key !== 'ArrowRight') return;
    e.preventDefault();
    e.stopPropagation(); // not a card move
    if (ctx.gearOpen()) return;
    var t = timelineCard(e.target);
    if (!t) return;
    var w = TL.dividerKey(TL.displaySettings(t.card).distributionWidth, e.key);
    if (w !== null && saveWidth(t, w)) refocusDivider(t.id);
  }

  function onClick(e) {
    var live = e.target && e.target.closest ? e.target.closest('[data-timeline-live]') : null;
    if (!live) return;
    var t = timelineCard(live);
    if (t) TL.setOffset(t.own, 0);
    live.hidden = !(t && t.own.offset !== 0);
  }

  function attach(context) {
    ctx = context;
    var s = context.surface;
    s.addEventListener('pointerdown', onPointerDown, true);
    s.addEventListener('pointermove', onPointerMove);
    s.addEventListener('pointerup', onPointerUp);
    s.addEventListener('pointercancel', onPointerUp);
    s.addEventListener('keydown', onKeyDown, true);
    s.addEventListener('click', onClick);
  }

  KM.boardTimelineGestures = Object.freeze({
    attach: attach,
    _offset: function (id) {
      var rec = ctx ? ctx.record(id) : null;
      return rec && rec.drawState ? rec.drawState.offset || 0 : null;
    }
  });
})(typeof window !== 'undefined' ? window : globalThis);
