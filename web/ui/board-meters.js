/*
 * The Board's "meters" card: one bar per channel in true peak, RMS or K-weighted loudness
 * (`KM.draw.channels`). Its minimum size is the channel rows' own (`channelsLayout`), known once
 * the engine has channels; the revision text names everything that can change that size (font
 * epoch, channels, labels, scale, units, source).
 * Load order: ui/draw-channels.js, ui/board-views.js, then this script.
 */
(function kmBoardMetersModule(scope) {
  'use strict';

  var KM = (scope.KM = scope.KM || {});
  if (!KM.boardViews) throw new Error('KM.boardViews must load before the meters card');
  var Views = KM.boardViews;
  var FLOOR_PX = 96;
  var BODY = 'meters-rows';

  /** The reading mode of a `scale` setting: "rms", "loud", or "peak" for anything else. */
  function modeOf(settings) {
    var s = settings ? settings.scale : null;
    return s === 'rms' || s === 'loud' ? s : 'peak';
  }

  /** The channel renderer's name of a mode (its K-weighted rows are "lufs"). */
  function rendererMode(mode) {
    return mode === 'loud' ? 'lufs' : mode;
  }

  function draw(canvas, card) {
    var T = KM.theme && KM.theme.T;
    if (!card || card.enabled === false || Views.unknownSource(card) || Views.isIdle() || !T || !KM.draw || typeof KM.draw.channels !== 'function') {
      Views.paintWaiting(canvas, 'No input');
      return;
    }
    KM.draw.channels(canvas, KM.live, T, rendererMode(modeOf(card.settings)));
  }

  function provisional(epoch, missing) {
    return {
      status: 'provisional',
      missing: [missing],
      baseMinPx: { w: FLOOR_PX, h: FLOOR_PX },
      body: [{ id: BODY, minW: FLOOR_PX, minH: FLOOR_PX, aspect: null, orientation: 'vertical' }],
      metadata: { status: 'provisional', missing: [missing], revision: ['meters', epoch, missing].join('|') }
    };
  }

  function minimumMetadata(card, context) {
    var ctx = context || {};
    var epoch = ctx.epoch || 0;
    if (Views.unknownSource(card)) return provisional(epoch, 'source');
    var L = KM.live;
    var D = ctx.draw && typeof ctx.draw.channelsLayout === 'function' ? ctx.draw : KM.draw;
    if (!L || Views.isIdle() || !Array.isArray(L.labels) || L.labels.length === 0 || !D || typeof D.channelsLayout !== 'function') {
      return provisional(epoch, 'display-data');
    }
    var mode = modeOf(card.settings);
    var lay = D.channelsLayout(0, 0, L, rendererMode(mode), ctx.c || null);
    var minW = Math.max(FLOOR_PX, Math.ceil(lay.minWidth));
    var minH = Math.max(FLOOR_PX, Math.ceil(lay.minHeight));
    var units = L.view && L.view.units === 'rel' ? 'rel' : 'abs';
    var eff = ctx.effectiveTypography || {};
    var revision = ['meters', epoch, eff.labels || 1, L.labels.length, L.labels.join(','), mode, units, card.sourceId, minW, minH].join('|');
    return {
      status: 'ok',
      missing: [],
      baseMinPx: { w: FLOOR_PX, h: FLOOR_PX },
      body: [{ id: BODY, minW: minW, minH: minH, aspect: null, orientation: 'vertical' }],
      metadata: { status: 'ok', missing: [], revision: revision, channels: L.labels.length, labels: L.labels.slice(), mode: mode }
    };
  }

  Views.register('meters', {
    label: 'Meters',
    defaults: { scale: 'peak' },
    settingsControls: [
      { key: 'scale', label: 'Mode', type: 'select', options: [['peak', 'True peak'], ['rms', 'RMS'], ['loud', 'K-weighted']] }
    ],
    sourceProviders: function () { return Views.listSources(); },
    draw: draw,
    minimumMetadata: minimumMetadata
  });
})(typeof window !== 'undefined' ? window : globalThis);
