/*
 * KM.appTypography: the classic workspaces' typography. The classic workspaces follow the Board's
 * global typography (titles, labels, controls; 1 each without a Board); the Board's own cards keep
 * their values. When the triple changes, `--ki-title-scale`, `--ki-label-scale` and
 * `--ki-control-scale` are written on every workspace except the Board, and `--ki-control-scale`
 * on the root element too. Every drawn frame, inside that scope, the channel rows' and the level
 * bank's minimum sizes are measured with an off-screen context and written (only on a change) to
 * `--ki-channels-min-height`, `--ki-channels-min-width`, `--ki-bank-min-width` and
 * `--ki-bank-min-height` (pixels), which the style sheet uses as canvas minimums.
 *
 * Also the Settings typography sliders (whole percent; a refused value puts all three back) and
 * `metadata(ws)`, the layout report behind `KM.ui.classicLayoutMetadata`.
 *
 * `create(ctx)`: ctx.prefs (the live record), ctx.workspaces (the workspace names), ctx.changed()
 * (called after the Board took a new value, so that the next frame draws it).
 * Load order: ui/draw.js, ui/draw-channels.js first; ui/app.js calls `create`.
 */
(function kmAppTypographyModule(scope) {
  'use strict';

  var KM = (scope.KM = scope.KM || {});
  var KEYS = ['titles', 'labels', 'controls'];
  var VARS = { titles: '--ki-title-scale', labels: '--ki-label-scale', controls: '--ki-control-scale' };

  function create(ctx) {
    var doc = scope.document;
    var root = doc.documentElement;
    var applied = null; // the last written triple, as a key
    var minimums = Object.create(null);
    var measureCtx = null;

    function $(id) {
      return doc.getElementById(id);
    }

    function board() {
      return KM.ws && KM.ws.board ? KM.ws.board : null;
    }

    /** The Board's global typography with every value a positive number (1 otherwise). */
    function effective() {
      var b = board();
      var got = null;
      try {
        got = b && typeof b.globalTypography === 'function' ? b.globalTypography() : null;
      } catch (err) {
        got = null;
      }
      var out = {};
      KEYS.forEach(function (k) {
        var v = got ? Number(got[k]) : 1;
        out[k] = Number.isFinite(v) && v > 0 ? v : 1;
      });
      return out;
    }

    /** Writes the scale variables when the triple changed. */
    function apply(t) {
      var key = t.titles + '|' + t.labels + '|' + t.controls;
      if (key === applied) return;
      applied = key;
      var panels = doc.querySelectorAll('.workspace');
      for (var i = 0; i < panels.length; i++) {
        if (panels[i].id === 'ws-board') continue;
        KEYS.forEach(function (k) { panels[i].style.setProperty(VARS[k], String(t[k])); });
      }
      root.style.setProperty(VARS.controls, String(t.controls));
    }

    function setMinimum(name, px) {
      if (!(px >= 0)) return;
      var text = Math.ceil(px) + 'px';
      if (minimums[name] === text) return;
      minimums[name] = text;
      root.style.setProperty(name, text);
    }

    function measureMinimums() {
      var D = KM.draw;
      if (!measureCtx) measureCtx = doc.createElement('canvas').getContext('2d');
      if (!measureCtx) return;
      if (typeof D.channelsLayout === 'function') {
        var lay = D.channelsLayout(0, 0, KM.live, ctx.prefs.chanMode, measureCtx);
        setMinimum('--ki-channels-min-height', lay.minHeight);
        setMinimum('--ki-channels-min-width', lay.minWidth);
      }
      if (typeof D.bankLayout === 'function') {
        var bank = D.bankLayout(0, 0, KM.live, ctx.prefs, measureCtx);
        if (bank) {
          setMinimum('--ki-bank-min-width', bank.minWidth);
          setMinimum('--ki-bank-min-height', bank.minHeight);
        }
      }
    }

    /** Runs fn (the frame's drawing) inside the classic typography scope. */
    function within(fn) {
      var t = effective();
      apply(t);
      return KM.draw.withTypography({ labels: t.labels, titles: t.titles }, function () {
        measureMinimums();
        return fn();
      });
    }

    // ---- sliders -----------------------------------------------------------------------------

    function showSlider(k, pct) {
      var el = $('typo-' + k);
      if (el && el.value !== String(pct)) el.value = String(pct);
      var out = $('typo-' + k + '-value');
      var text = pct + '%';
      if (out && out.textContent !== text) out.textContent = text;
    }

    /** The three sliders show the stored values in whole percent. */
    function readSliders() {
      var t = effective();
      KEYS.forEach(function (k) { showSlider(k, Math.round(t[k] * 100)); });
    }

    /** Asks the Board to store a patch; false when it refuses, throws or is absent. */
    function store(patch) {
      var b = board();
      if (!b || typeof b.setGlobalTypography !== 'function') return false;
      try {
        return b.setGlobalTypography(patch) !== false;
      } catch (err) {
        return false;
      }
    }

    function wireSliders() {
      KEYS.forEach(function (k) {
        var el = $('typo-' + k);
        if (!el) return;
        el.addEventListener('input', function () {
          var pct = Math.round(Number(el.value));
          showSlider(k, pct);
          var patch = {};
          patch[k] = pct / 100;
          if (store(patch)) ctx.changed();
          else readSliders();
        });
      });
      var reset = $('typo-reset');
      if (reset) {
        reset.addEventListener('click', function () {
          if (store({ titles: 1, labels: 1, controls: 1 })) ctx.changed();
          readSliders();
        });
      }
      scope.addEventListener('km:board-typography', function () {
        readSliders();
        ctx.changed();
      });
      readSliders();
    }

    // ---- layout report -----------------------------------------------------------------------

    function height(el) {
      return el ? el.getBoundingClientRect().height : 0;
    }

    function rect(el) {
      if (!el) return null;
      var r = el.getBoundingClientRect();
      return { x: r.x, y: r.y, width: r.width, height: r.height };
    }

    /**
     * The laid-out geometry of a classic workspace for self-tests: grid areas, columns and rows,
     * per card its class, head height, canvas size, readout-block height and rectangle, the
     * workspace's scroll and client heights, the header and status-bar heights; null for an
     * unknown workspace.
     */
    function metadata(ws) {
      if (ctx.workspaces.indexOf(ws) < 0) return null;
      var el = $('ws-' + ws);
      if (!el) return null;
      var cs = scope.getComputedStyle(el);
      var cards = Array.prototype.map.call(el.querySelectorAll('.card'), function (card) {
        var canvas = card.querySelector('canvas');
        var block = card.querySelector('.readouts, .image-stats');
        return {
          className: card.className,
          headHeight: height(card.querySelector('.card-head')),
          canvasWidth: canvas ? canvas.clientWidth : 0,
          canvasHeight: canvas ? canvas.clientHeight : 0,
          readoutHeight: height(block),
          readoutRect: rect(block)
        };
      });
      return {
        workspace: ws,
        gridTemplateAreas: cs.gridTemplateAreas,
        gridTemplateColumns: cs.gridTemplateColumns,
        gridTemplateRows: cs.gridTemplateRows,
        cards: cards,
        scrollHeight: el.scrollHeight,
        clientHeight: el.clientHeight,
        headerHeight: height(doc.querySelector('.topbar')),
        statusBarHeight: height(doc.querySelector('.statusbar'))
      };
    }

    return { within: within, effective: effective, readSliders: readSliders, wireSliders: wireSliders, metadata: metadata };
  }

  KM.appTypography = Object.freeze({ create: create });
})(typeof window !== 'undefined' ? window : globalThis);
