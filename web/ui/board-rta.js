/*
 * The Board's "rta" card: a fractional-octave real-time analyser of the page's own source or of
 * one Zadudiv PCM source. Per card it owns one per-card spectral view (KirvoAnalysisViews) and one
 * renderer (KirvoRtaRenderer); the shared FFT size and window and the Lo/Ro matrix of the own
 * source go through the Board analysis coordinator (KM.boardAnalysis). A Zadudiv source gets a
 * spectrum route of its own (`KM.analysis.openRerovevSpectrum`) with its own views hub.
 *
 * Settings are validated strictly on edit ("Invalid RTA setting", "Invalid RTA range") and read
 * leniently for drawing; saved cards without the hold, fall or dominant keys take the defaults.
 * Drawing shows "RTA disabled", "Invalid RTA settings", "Source unavailable", "Invalid analysis
 * settings", "RTA view limit reached" (64 views), "Waiting for input" or "Waiting for room" in
 * place of the plot.
 *
 * Load order: core/frequency.js, core/analysis-views.js, ui/analysis.js, ui/draw.js,
 * ui/board-views.js, ui/board-analysis.js, ui/rta-renderer.js, then this script.
 */
(function kmBoardRtaModule(scope) {
  'use strict';

  var KM = (scope.KM = scope.KM || {});
  var Views = KM.boardViews;
  var BA = KM.boardAnalysis;
  var Renderer = scope.KirvoRtaRenderer;
  var ViewsHub = scope.KirvoAnalysisViews;
  if (!Views || !BA || !Renderer || !ViewsHub) throw new Error('RTA card dependencies unavailable');

  var MAX_VIEWS = 64;
  var SOURCES = [['fullMix', 'Full mix'], ['mid', 'Mid'], ['left', 'Left'], ['right', 'Right'], ['center', 'Center'], ['side', 'Side'], ['downmix', 'Downmix'], ['maxLR', 'Max L/R']];
  var DEFAULTS = Object.freeze({
    analysisSource: 'fullMix', fraction: 3, scale: 'log', floorDb: -60, riseMs: 150, tiltDbPerOct: 0, max: false, avg: false,
    weighting: 'Z', normalize: false, style: 'bars', colour: 'theme', peakHold: true, holdSec: 1, fallDbPerSec: 33,
    dominant: true, reference: true, referenceDb: -18
  });
  var CHOICES = {
    analysisSource: SOURCES.map(function (s) { return s[0]; }), fraction: [1, 2, 3, 6, 12], scale: ['log', 'linear'], floorDb: [-60, -80],
    weighting: ['Z', 'A', 'C'], style: ['bars', 'line'], colour: ['theme', 'frequency']
  };
  var RANGES = { riseMs: [0, 5000], tiltDbPerOct: [-6, 6], holdSec: [0.1, 10], fallDbPerSec: [1, 60], referenceDb: [-80, 0] };
  var FLAGS = ['max', 'avg', 'normalize', 'peakHold', 'dominant', 'reference'];

  var views = { hub: null, users: 0, serial: 0, ids: 0 };

  // ---- settings -------------------------------------------------------------------------------

  function finite(v) {
    return typeof v === 'number' && isFinite(v);
  }

  function validValue(key, v) {
    if (CHOICES[key]) return CHOICES[key].indexOf(v) >= 0;
    if (RANGES[key]) return finite(v) && v >= RANGES[key][0] && v <= RANGES[key][1];
    if (FLAGS.indexOf(key) >= 0) return typeof v === 'boolean';
    return true; // other keys (typography and the like) belong to the Board
  }

  /** Throws "Invalid RTA setting" (a choice or flag) or "Invalid RTA range" (a number) for a bad value. */
  function validateSettings(card, patch) {
    var merged = Object.assign({}, DEFAULTS, card && card.settings, patch || {});
    Object.keys(DEFAULTS).forEach(function (key) {
      if (!validValue(key, merged[key])) throw new RangeError(RANGES[key] ? 'Invalid RTA range' : 'Invalid RTA setting');
    });
  }

  /** The card's settings for drawing: defaults for missing keys; null when a present value is bad. */
  function readSettings(card) {
    var out = Object.assign({}, DEFAULTS);
    var s = card && card.settings && typeof card.settings === 'object' ? card.settings : {};
    var ok = true;
    Object.keys(DEFAULTS).forEach(function (key) {
      if (s[key] === undefined) return;
      if (validValue(key, s[key])) out[key] = s[key];
      else ok = false;
    });
    return ok ? out : null;
  }

  function validateShared(patch) {
    if (BA.badSharedKey(patch) !== null) throw new RangeError('Invalid shared analysis setting');
  }

  function sharedAnalysis() {
    var d = BA.desiredShared();
    return BA.badSharedKey(d) === null && d.fftSize !== undefined && d.window !== undefined ? d : null;
  }

  function viewSettingsOf(s) {
    return {
      source: s.analysisSource, fraction: s.fraction, lattice: s.fraction % 2 === 0 ? 'half' : 'natural', lo: 20, hi: 20000,
      weighting: s.weighting, tiltDbPerOct: s.tiltDbPerOct, normalize: s.normalize, floorDb: s.floorDb, riseMs: s.riseMs, decayDbPerSec: 20
    };
  }

  // ---- per-card resources ----------------------------------------------------------------------

  function ownHub() {
    if (!views.hub) views.hub = ViewsHub.create({ analysis: KM.analysis });
    return views.hub;
  }

  function releaseView(state) {
    if (state.handle) {
      try {
        state.handle.dispose();
      } catch (err) {
        // The hub may already be gone.
      }
      state.handle = null;
      views.ids -= 1;
    }
    if (state.routeHub) {
      state.routeHub.destroy();
      state.routeHub = null;
    }
    if (state.lease) {
      state.lease.release();
      state.lease = null;
    }
    if (state.ownUser) {
      state.ownUser = false;
      views.users -= 1;
      if (views.users === 0 && views.hub) {
        views.hub.destroy();
        views.hub = null;
      }
    }
    state.configKey = null;
  }

  function dispose(state) {
    if (!state || typeof state !== 'object') return;
    releaseView(state);
    if (state.renderer) state.renderer.dispose();
    state.renderer = null;
    state.route = null;
    BA.publishSummary(state, null);
  }

  function rendererOf(state) {
    if (!state.renderer) state.renderer = Renderer.create({ draw: KM.draw, spectrum: scope.KirvoSpectrum });
    return state.renderer;
  }

  // ---- drawing ------------------------------------------------------------------------------

  function waiting(canvas, state, text) {
    return BA.paintMessage(canvas, state, text);
  }

  function presentationTime(card, state, timestamp) {
    if (finite(timestamp)) return timestamp;
    var from = [card, state, card && card.settings];
    for (var i = 0; i < from.length; i++) if (from[i] && finite(from[i].presentationTimestamp)) return from[i].presentationTimestamp;
    return (scope.performance && typeof scope.performance.now === 'function' ? scope.performance.now() : Date.now()) / 1000;
  }

  /** Opens or keeps the card's view; answers a waiting text or null. */
  function ensureView(state, route, s, shared) {
    var hub;
    if (route.kind === 'own') {
      if (!KM.analysis) return 'Waiting for input';
      if (!BA.ensureSharedFftWindow()) {
        var a = BA.serviceSettings() || {};
        if (a.fftSize !== shared.fftSize || a.window !== shared.window) ownHub().configureShared({ fftSize: shared.fftSize, window: shared.window });
      }
      if (!state.ownUser) {
        state.ownUser = true;
        views.users += 1;
      }
      hub = ownHub();
    } else {
      if (!state.lease) {
        state.lease = KM.analysis && typeof KM.analysis.openRerovevSpectrum === 'function' ? KM.analysis.openRerovevSpectrum(route.uid) : null;
        if (!state.lease) return 'Source unavailable';
        state.routeHub = ViewsHub.create({ analysis: state.lease.service });
      }
      state.lease.syncFft(shared);
      hub = state.routeHub;
    }
    var vs = viewSettingsOf(s);
    var key = JSON.stringify(vs);
    if (!state.handle) {
      if (views.ids >= MAX_VIEWS) return 'RTA view limit reached';
      views.serial += 1;
      try {
        state.handle = hub.subscribeView('rta-' + views.serial.toString(36), vs, null);
      } catch (err) {
        return err && err.code === 'view-cap' ? 'RTA view limit reached' : 'Waiting for input';
      }
      views.ids += 1;
      state.configKey = key;
    } else if (state.configKey !== key) {
      try {
        state.handle.update(vs);
        state.configKey = key;
      } catch (err) {
        return 'Waiting for input';
      }
    }
    return null;
  }

  /** The downmix source: null when usable, else the waiting text. */
  function ensureDownmix(state, route) {
    if (route.kind === 'rerovev') return state.lease && state.lease.downmixAvailable ? null : 'Source unavailable';
    var f = BA.ownFormat();
    if (state.noDownmixFormat === f.signature) return 'Source unavailable';
    if (f.labels.length === 0) return null; // nothing live yet: the view waits for input
    var r = BA.ensureDownmixForLabels(f.labels);
    if (r.ok) return null;
    state.noDownmixFormat = f.signature;
    BA.clearDownmix();
    return 'Source unavailable';
  }

  function draw(canvas, card, state, timestamp) {
    var own = state && typeof state === 'object' ? state : {};
    if (!card || card.enabled === false) {
      dispose(own);
      return waiting(canvas, own, 'RTA disabled');
    }
    var s = readSettings(card);
    if (!s) return waiting(canvas, own, 'Invalid RTA settings');
    var route = BA.routeOf(card);
    if (!route) {
      dispose(own);
      return waiting(canvas, own, 'Source unavailable');
    }
    if (own.route && own.route !== route.key) dispose(own);
    own.route = route.key;
    var shared = sharedAnalysis();
    if (!shared) return waiting(canvas, own, 'Invalid analysis settings');
    if (route.kind === 'own' && s.analysisSource === 'downmix' && own.noDownmixFormat === BA.ownFormat().signature) return waiting(canvas, own, 'Source unavailable');
    var why = ensureView(own, route, s, shared);
    if (why) return waiting(canvas, own, why);
    if (s.analysisSource === 'downmix') {
      why = ensureDownmix(own, route);
      if (why) return waiting(canvas, own, why);
    }
    var snap = own.handle.latest;
    if (!snap) return waiting(canvas, own, 'Waiting for input');
    var R = rendererOf(own);
    var rate = KM.analysis && KM.analysis.latest && KM.analysis.latest.result ? KM.analysis.latest.result.sampleRate : undefined;
    if (route.kind === 'rerovev' && own.lease.service.latest) rate = own.lease.service.latest.result.sampleRate;
    var display = Object.assign({}, s, { sampleRate: rate, presentationTimestamp: presentationTime(card, own, timestamp) });
    var result = R.render(canvas, snap, own.handle.settings || viewSettingsOf(s), display, BA.cardTheme(s.colour === 'theme'));
    var fontPx = KM.draw.mono(11);
    if (result.domain) {
      BA.publishSummary(own, {
        cardId: card.id, sourceId: card.sourceId, analysisSource: s.analysisSource, settingsKey: JSON.stringify(card.settings), font: fontPx,
        epoch: KM.draw.typographyEpoch || 0, domain: result.domain, weighting: s.weighting, normalize: s.normalize, scale: s.scale, floor: s.floorDb,
        widestText: s.dominant ? 'DOM ' + Renderer.freqText(result.domain.hi) + ' \u2212160dB' : null
      });
    }
    if (!result.ok) {
      if (result.reason === 'presentation-too-small') return waiting(canvas, own, 'Waiting for room');
      if (result.reason === 'invalid-band-geometry') return waiting(canvas, own, 'Source unavailable');
      return waiting(canvas, own, 'Waiting for input');
    }
    own.lastMessage = null;
    return result;
  }

  function minimumMetadata(card, context) {
    return BA.minimumFromSummary('rta', card, context || {});
  }

  function choice(key, label, options) {
    return { key: key, label: label, type: 'select', options: options, valueType: typeof options[0][0] === 'number' ? 'number' : undefined };
  }

  function range(key, label, min, max, step) {
    return { key: key, label: label, type: 'range', min: min, max: max, step: step };
  }

  function flag(key, label) {
    return { key: key, label: label, type: 'boolean' };
  }

  Views.register('rta', {
    label: 'RTA',
    defaults: DEFAULTS,
    rerovevRoute: true,
    sharedDefaults: BA.SHARED_DEFAULTS,
    settingsControls: [
      choice('analysisSource', 'Analysis source', SOURCES),
      choice('fraction', 'Resolution', [[1, '1/1 octave'], [2, '1/2 octave'], [3, '1/3 octave'], [6, '1/6 octave'], [12, '1/12 octave']]),
      choice('scale', 'Scale', [['log', 'Log'], ['linear', 'Linear']]),
      choice('floorDb', 'Floor', [[-60, '\u221260 dB'], [-80, '\u221280 dB']]),
      range('riseMs', 'Rise (ms)', 0, 5000, 10),
      range('tiltDbPerOct', 'Tilt (dB/oct)', -6, 6, 0.1),
      choice('weighting', 'Weighting', [['Z', 'Z'], ['A', 'A'], ['C', 'C']]),
      flag('max', 'MAX'),
      flag('avg', 'AVG'),
      flag('normalize', 'Normalize'),
      choice('style', 'Style', [['bars', 'Bars'], ['line', 'Line + fill']]),
      choice('colour', 'Colour', [['theme', 'Theme'], ['frequency', 'By frequency']]),
      flag('peakHold', 'Peak hold'),
      range('holdSec', 'Hold time (s)', 0.1, 10, 0.1),
      range('fallDbPerSec', 'Fall (dB/s)', 1, 60, 1),
      flag('dominant', 'Dominant resonance'),
      flag('reference', 'Reference line'),
      range('referenceDb', 'Reference level', -80, 0, 1)
    ],
    sharedControls: BA.sharedControls(),
    actions: [{ key: 'resetMax', label: 'Reset MAX' }],
    actionHandlers: {
      resetMax: function (card, state) { return !!(state && state.handle && state.handle.resetMax()); }
    },
    validateSettings: validateSettings,
    validateShared: validateShared,
    minimumMetadata: minimumMetadata,
    draw: draw,
    dispose: dispose,
    hide: dispose
  });

  KM.boardRta = Object.freeze({ DEFAULTS: DEFAULTS, validateSettings: validateSettings, readSettings: readSettings, viewCount: function () { return views.ids; } });
})(typeof window !== 'undefined' ? window : globalThis);
