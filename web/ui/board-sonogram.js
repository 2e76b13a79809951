/*
 * The Board's "spectrogram" card: a scrolling time–frequency image of one analysis source of the
 * page's own source or of one Zadudiv PCM source, optionally on a channel projection ("all",
 * "lr", "centre", "lcr", "downmix"). Per card it owns one spectrogram history
 * (KirvoSpectrogramHistory: 256 columns, 8193 bins, 8 MiB) and one renderer
 * (KirvoSpectrogramRenderer, 8 MiB tile cache), fed by the analysis service's notifications.
 *
 * Admission: every active card reserves 16 MiB of a 256 MiB page cap (so at most 16 draw at
 * once; the next shows "Resource budget unavailable" until one goes) and one view id ("spg-" and a
 * base-36 serial, at most 64). Disposal (also on hide and when switched off) is idempotent: the
 * reservation is released exactly once. A page-wide memo keeps at most one history snapshot copy,
 * reused while that card's history is unchanged.
 *
 * Settings are validated strictly on edit (messages "Invalid spectrogram …") and read leniently
 * for drawing. Diagnostics: `KM.spectrogramDiagnostics()`.
 *
 * Load order: core/sonogram-history.js, ui/analysis.js, ui/board-views.js, ui/board-analysis.js,
 * ui/rta-renderer.js, ui/sonogram-renderer.js, then this script.
 */
(function kmBoardSpectrogramModule(scope) {
  'use strict';

  var KM = (scope.KM = scope.KM || {});
  var Views = KM.boardViews;
  var BA = KM.boardAnalysis;
  var History = scope.KirvoSpectrogramHistory;
  var Renderer = scope.KirvoSpectrogramRenderer;
  if (!Views || !BA || !History || !Renderer) throw new Error('Spectrogram card dependencies unavailable');

  var MiB = 1024 * 1024;
  var RESERVE = 16 * MiB;
  var CAP = 256 * MiB;
  var MAX_IDS = 64;
  var HISTORY = { capacity: 256, maxBins: 8193, byteBudget: 8 * MiB, viewWindowSec: 10, minFreq: 20, maxFreq: 20000 };
  var TILE_BUDGET = 8 * MiB;
  var SOURCES = [['fullMix', 'Full mix'], ['mid', 'Mid'], ['left', 'Left'], ['right', 'Right'], ['center', 'Center'], ['side', 'Side'], ['downmix', 'Downmix'], ['maxLR', 'Max L/R']];
  var CHANNELS = [['all', 'All'], ['lr', 'L+R'], ['centre', 'Centre'], ['lcr', 'L+C+R'], ['downmix', 'Downmix (Lo/Ro)']];
  var SCALES = [['log', 'Log'], ['linear', 'Linear'], ['bassZoom', 'Log bass-zoom']];
  var DIRECTIONS = [['right', 'Right\u2192Left \u00b7 newest at right'], ['left', 'Left\u2192Right \u00b7 newest at left']];
  var PALETTES = [['Amber', 'Amber'], ['Ember', 'Ember Classic'], ['Grey', 'Grey'], ['Frequency', 'Frequency'], ['Duotone', 'Duotone'], ['Rainbow', 'Rainbow (Freq)'], ['Theme', 'Theme']];
  var DEFAULTS = Object.freeze({ analysisSource: 'fullMix', channels: 'all', freqScale: 'log', low: 0, high: 1, gain: 1, direction: 'right', palette: 'Theme' });
  var CHOICES = { analysisSource: SOURCES, channels: CHANNELS, freqScale: SCALES, direction: DIRECTIONS, palette: PALETTES };

  var budget = { active: 0, reserved: 0, ids: 0, serial: 0 };
  var memo = { cardId: null, key: null, snapshot: null, hits: 0, copies: 0 };

  // ---- settings -------------------------------------------------------------------------------

  function finite(v) {
    return typeof v === 'number' && isFinite(v);
  }

  function among(list, v) {
    return list.some(function (o) { return o[0] === v; });
  }

  /** The first broken rule of a full settings record as its message, else null. */
  function problem(s) {
    var keys = Object.keys(CHOICES);
    for (var i = 0; i < keys.length; i++) if (!among(CHOICES[keys[i]], s[keys[i]])) return 'Invalid spectrogram ' + keys[i];
    if (!finite(s.low) || !finite(s.high) || !(s.low < s.high)) return 'Invalid spectrogram threshold range';
    if (s.low < 0 || s.low > 0.5) return 'Invalid spectrogram low';
    if (s.high < 0.5 || s.high > 1) return 'Invalid spectrogram high';
    if (!finite(s.gain) || s.gain < 0.25 || s.gain > 4) return 'Invalid spectrogram gain';
    return null;
  }

  function validateSettings(card, patch) {
    var why = problem(Object.assign({}, DEFAULTS, card && card.settings, patch || {}));
    if (why) throw new RangeError(why);
  }

  function readSettings(card) {
    var s = Object.assign({}, DEFAULTS);
    var given = card && card.settings && typeof card.settings === 'object' ? card.settings : {};
    Object.keys(DEFAULTS).forEach(function (k) { if (given[k] !== undefined) s[k] = given[k]; });
    return problem(s) === null ? s : null;
  }

  function validateShared(patch) {
    var bad = BA.badSharedKey(patch);
    if (bad) throw new RangeError('Invalid shared ' + bad);
  }

  // ---- resources ----------------------------------------------------------------------------

  function imageFactory(w, h) {
    var doc = scope.document;
    if (!doc) return null;
    var c = doc.createElement('canvas');
    c.width = w;
    c.height = h;
    return c;
  }

  /** Reserves the budget and builds history and renderer; a failure releases the reservation. */
  function admit(state, card, s) {
    if (budget.reserved + RESERVE > CAP) return 'Resource budget unavailable';
    if (budget.ids >= MAX_IDS) return 'spectrogram view limit reached';
    budget.reserved += RESERVE;
    budget.active += 1;
    budget.ids += 1;
    budget.serial += 1;
    try {
      state.history = History.create(Object.assign({ analysisSource: s.analysisSource }, HISTORY));
      state.renderer = Renderer.create({ draw: KM.draw, imageFactory: imageFactory, cacheByteBudget: TILE_BUDGET, trustedFreshCanvas: true });
    } catch (err) {
      if (state.history) state.history.dispose();
      state.history = null;
      state.renderer = null;
      budget.reserved -= RESERVE;
      budget.active -= 1;
      budget.ids -= 1;
      return 'Waiting for input';
    }
    state.cardId = card.id;
    state.viewId = 'spg-' + budget.serial.toString(36);
    state.analysisSource = s.analysisSource;
    state.admitted = true;
    return null;
  }

  function unsubscribe(state) {
    if (typeof state.off === 'function') {
      var off = state.off;
      state.off = null;
      off();
    }
  }

  function dispose(state) {
    if (!state || typeof state !== 'object') return;
    unsubscribe(state);
    if (state.lease) {
      state.lease.release();
      state.lease = null;
    }
    if (state.admitted) {
      state.admitted = false;
      state.history.dispose();
      state.renderer.dispose();
      state.history = null;
      state.renderer = null;
      budget.reserved -= RESERVE;
      budget.active -= 1;
      budget.ids -= 1;
      if (memo.cardId === state.viewId) memo.cardId = memo.key = memo.snapshot = null;
      if (state.registered) {
        state.registered = false;
        BA.releaseChannelMode(state.viewId);
        BA.ensureProjectionModes();
      }
    }
    state.mode = null;
    state.route = null;
    state.downmix = null;
    state.lastEnvelopeKey = null;
    BA.publishSummary(state, null);
  }

  // ---- feeding --------------------------------------------------------------------------------

  function clearHistory(state, reason) {
    if (state.history && !state.history.disposed) state.history.clear(reason);
  }

  /** The envelope to append for the card's channel mode, or a reason string. */
  function envelopeOf(latest, mode) {
    if (mode === 'all') return latest;
    var p = latest.projections ? latest.projections[mode] : null;
    if (!p || p.ok !== true) return p && typeof p.reason === 'string' ? p.reason : 'mode-unavailable';
    var r = latest.result;
    return {
      result: p.result, sourceBands: p.sourceBands, sourceId: r.sourceId, generation: r.generation,
      continuityEpoch: latest.continuityEpoch, sampleStart: latest.sampleStart, sampleEnd: latest.sampleEnd
    };
  }

  function listener(state) {
    return function (latest) {
      if (!state.admitted) return;
      if (!latest) {
        clearHistory(state, 'unavailable');
        state.lastEnvelopeKey = null;
        return;
      }
      var e = envelopeOf(latest, state.mode);
      if (typeof e === 'string') {
        clearHistory(state, e);
        state.lastEnvelopeKey = null;
        return;
      }
      var r = e.result;
      var key = [e.sourceId !== undefined ? e.sourceId : r.sourceId, e.generation !== undefined ? e.generation : r.generation, e.continuityEpoch, e.sampleEnd, r.identity].join('|');
      if (key === state.lastEnvelopeKey) return;
      state.lastEnvelopeKey = key;
      state.history.append(e);
    };
  }

  function sharedSnapshot(state) {
    var h = state.history.state();
    var key = JSON.stringify([state.viewId, h.revision, h.count, h.identity, h.resultIdentity, h.lastEnd, h.sampleRate, h.fftSize, h.window, h.lastReason,
      h.byteBytes, h.byteBudget, h.capacity, h.maxBins, h.viewWindowSec, h.minFreq, h.maxFreq, h.analysisSource]);
    if (memo.key === key) {
      memo.hits += 1;
      return memo.snapshot;
    }
    memo.cardId = state.viewId;
    memo.key = key;
    memo.snapshot = state.history.view(); // read-only: the renderer never writes the arrays
    memo.copies += 1;
    return memo.snapshot;
  }

  // ---- drawing -------------------------------------------------------------------------------

  function waiting(canvas, state, text) {
    return BA.paintMessage(canvas, state, text);
  }

  // The overlay host page feeds spectrograms through a port of their own beside the RTA's.
  function serviceOf(state, route) {
    return route.kind === 'rerovev' ? (state.lease ? state.lease.service : null) : KM.spectrogramAnalysis || KM.analysis || null;
  }

  /** Keeps the analysis configured and the card's mode registered; a waiting text or null. */
  function ensureCard(state, route, s, shared) {
    if (route.kind === 'rerovev') {
      if (!state.lease) {
        state.lease = KM.analysis && typeof KM.analysis.openRerovevSpectrum === 'function' ? KM.analysis.openRerovevSpectrum(route.uid) : null;
        if (!state.lease) return 'Source unavailable';
      }
      state.lease.syncFft(shared);
    } else {
      if (!KM.analysis) return 'Waiting for input';
      BA.ensureSourcesAll8();
      BA.ensureSharedFftWindow();
    }
    if (state.mode !== s.channels) {
      var previous = state.mode;
      clearHistory(state, 'mode-changed');
      state.downmix = null;
      state.lastEnvelopeKey = null;
      state.mode = s.channels;
      var ok;
      if (route.kind === 'rerovev') {
        ok = state.lease.setChannels(s.channels);
      } else {
        ok = BA.requestChannelMode(state.viewId, s.channels);
        if (ok) {
          state.registered = true;
          ok = BA.ensureProjectionModes() || s.channels === 'all';
        }
      }
      if (!ok && s.channels !== 'all') {
        if (route.kind === 'own') {
          if (previous) BA.requestChannelMode(state.viewId, previous);
          else BA.releaseChannelMode(state.viewId);
          BA.ensureProjectionModes();
        }
        clearHistory(state, 'channel-rejected');
        state.mode = null; // tried again on the next draw
        return 'Waiting for input';
      }
    } else if (route.kind === 'own') {
      BA.ensureProjectionModes();
    }
    if (!state.off) {
      var svc = serviceOf(state, route);
      if (!svc) return 'Waiting for input';
      state.off = svc.listen(listener(state));
    }
    return null;
  }

  function ensureDownmix(state, route) {
    if (route.kind === 'rerovev') return state.lease.downmixAvailable ? null : 'Source unavailable';
    var f = BA.ownFormat();
    if (f.labels.length === 0) return null;
    if (state.downmix && state.downmix.signature === f.signature && state.downmix.unavailable) return 'Source unavailable';
    var r = BA.ensureDownmixForLabels(f.labels);
    state.downmix = { signature: f.signature, unavailable: !r.ok };
    if (r.ok) return null;
    clearHistory(state, 'downmix-unavailable');
    return 'Source unavailable';
  }

  function sourceAvailable(latest, mode, key) {
    var e = envelopeOf(latest, mode);
    var list = e && typeof e === 'object' && e.result ? e.result.sources : null;
    if (!list) return false;
    var d = Array.isArray(list) ? list.filter(function (x) { return x && x.source === key; })[0] : list[key];
    return !!d && d.available === true;
  }

  function draw(canvas, card, state) {
    var own = state && typeof state === 'object' ? state : {};
    if (!card || card.enabled === false) {
      dispose(own);
      return waiting(canvas, own, 'Spectrogram disabled');
    }
    var route = BA.routeOf(card);
    if (!route) {
      dispose(own);
      return waiting(canvas, own, 'Source unavailable');
    }
    var s = readSettings(card);
    if (!s) {
      dispose(own);
      return waiting(canvas, own, 'Invalid spectrogram settings');
    }
    // A new route, or a new analysis source (its own history), starts the card afresh.
    if ((own.route && own.route !== route.key) || (own.admitted && own.analysisSource !== s.analysisSource)) dispose(own);
    own.route = route.key;
    if (!own.admitted) {
      var refused = admit(own, card, s);
      if (refused) return waiting(canvas, own, refused);
    }
    var shared = BA.desiredShared();
    if (BA.badSharedKey(shared) !== null || shared.fftSize === undefined) shared = BA.SHARED_DEFAULTS.analysis;
    var why = ensureCard(own, route, s, shared);
    if (why) return waiting(canvas, own, why);
    var svc = serviceOf(own, route);
    if (s.analysisSource === 'downmix' && s.channels === 'all') {
      why = ensureDownmix(own, route);
      if (why) return waiting(canvas, own, why);
    }
    var latest = svc ? svc.latest : null;
    if (!latest) return waiting(canvas, own, 'Waiting for input');
    if (s.channels !== 'all') {
      var p = latest.projections ? latest.projections[s.channels] : null;
      if (!p) return waiting(canvas, own, 'Waiting for ' + s.channels);
      if (p.ok !== true) return waiting(canvas, own, 'Source unavailable');
    }
    if (!sourceAvailable(latest, s.channels, s.analysisSource)) return waiting(canvas, own, 'Source unavailable');
    var snap = sharedSnapshot(own);
    var view = { palette: s.palette, direction: s.direction, freqScale: s.freqScale, minFreq: 20, maxFreq: 20000, gain: s.gain, low: s.low, high: s.high };
    var result = own.renderer.render(canvas, snap, view, {}, BA.cardTheme(s.palette === 'Theme'));
    own.lastResult = result;
    if (result.presentation) {
      var pr = result.presentation;
      BA.publishSummary(own, {
        cardId: card.id, sourceId: card.sourceId, channels: s.channels, settingsKey: JSON.stringify(card.settings), font: pr.font,
        epoch: KM.draw.typographyEpoch || 0, sampleRate: snap.sampleRate, minFreq: pr.minFreq, maxFreq: pr.maxFreq, freqScale: pr.freqScale,
        viewWindowSec: pr.viewWindowSec, direction: pr.direction
      });
    }
    if (!result.ok) {
      if (result.reason === 'presentation-too-small') return waiting(canvas, own, 'Waiting for room');
      if (result.reason === 'presentation-metrics-unavailable') return waiting(canvas, own, 'Waiting for text metrics');
      if (['theme-invalid', 'no-history', 'empty', 'tile-oversize', 'factory-unavailable'].indexOf(result.reason) >= 0) return waiting(canvas, own, 'Waiting for input');
      return waiting(canvas, own, 'Source unavailable');
    }
    own.lastMessage = null;
    return result;
  }

  function minimumMetadata(card, context) {
    return BA.minimumFromSummary('spectrogram', card, context || {});
  }

  function diagnostics() {
    return {
      active: budget.active, maxActive: CAP / RESERVE, reservedBytes: budget.reserved, capBytes: CAP, viewIds: budget.ids, maxViewIds: MAX_IDS,
      memo: { hits: memo.hits, copies: memo.copies, holding: memo.snapshot !== null }
    };
  }

  function select(key, label, options) {
    return { key: key, label: label, type: 'select', options: options };
  }

  Views.register('spectrogram', {
    label: 'Spectrogram',
    defaults: DEFAULTS,
    rerovevRoute: true,
    sharedDefaults: BA.SHARED_DEFAULTS,
    settingsControls: [
      select('analysisSource', 'Source', SOURCES),
      select('channels', 'CHANNELS', CHANNELS),
      select('freqScale', 'Frequency scale', SCALES),
      { key: 'low', label: 'Threshold low', type: 'range', min: 0, max: 0.5, step: 0.01 },
      { key: 'high', label: 'Threshold high', type: 'range', min: 0.5, max: 1, step: 0.01 },
      { key: 'gain', label: 'Gain', type: 'range', min: 0.25, max: 4, step: 0.05 },
      select('direction', 'Scroll direction', DIRECTIONS),
      select('palette', 'Colormap', PALETTES)
    ],
    sharedControls: BA.sharedControls(),
    actions: [{ key: 'resetHistory', label: 'Reset history' }],
    actionHandlers: {
      resetHistory: function (card, state) {
        if (!state || !state.admitted) return false;
        clearHistory(state, 'reset');
        state.lastEnvelopeKey = null;
        return true;
      }
    },
    validateSettings: validateSettings,
    validateShared: validateShared,
    minimumMetadata: minimumMetadata,
    draw: draw,
    dispose: dispose,
    hide: dispose
  });

  KM.spectrogramDiagnostics = diagnostics;
  KM.boardSpectrogram = Object.freeze({ DEFAULTS: DEFAULTS, validateSettings: validateSettings, readSettings: readSettings, diagnostics: diagnostics });
})(typeof window !== 'undefined' ? window : globalThis);
