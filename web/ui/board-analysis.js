/*
 * KM.boardAnalysis: the one owner of the analysis service settings that the Board's spectral and
 * spatial cards share (the page's `KM.analysis`): the source list, the FFT size and window, the
 * downmix matrix and the auxiliary channel projections. It holds no FFT, PCM, worker or canvas.
 *
 * Contract for card adapters (call from `draw`, every frame if need be; everything is cheap when
 * nothing changed):
 * - Every `ensure…` computes the desired key and configures only when that key differs from both
 *   the key it last applied and the key of the service's current settings; so identical calls never
 *   reach the service, and a change made by someone else is put right on the next call.
 * - `ensureSourcesAll8()` → true when the service publishes the eight spectral sources (in the
 *   spectral core's order); false without the spectral core or when the configure is refused.
 * - `ensureSharedFftWindow()` → true when the service runs the Board's shared FFT size and window
 *   (`shared.analysis` of the Board model, read by `desiredShared()` as {fftSize, window}, either
 *   undefined without a Board); false when they are not set or the configure is refused.
 * - `ensureDownmixForLabels(labels)` → {ok: true, matrix} (two plain number rows, LFE left out) or
 *   {ok: false, reason}: "no-service", "no-pairs", "invalid-labels" (not 1..32 labels), the pairs
 *   module's message for a label without a known role (the service's matrix is left as it was) or
 *   "configure-rejected". `clearDownmix()` applies `downmix: null` when a matrix was applied.
 * - Channel modes ("all", "lr", "centre", "lcr", "downmix"): `requestChannelMode(cardId, mode)`
 *   records one mode per card (false for an empty id or an unknown mode); `releaseChannelMode(id)`
 *   forgets it (true when something was removed). Register before subscribing, release on
 *   disposal, then call `ensureProjectionModes()`: it requests the union of "all" and every
 *   registered mode in canonical order (false without `requestProjections`, the union remembered).
 * - `diagnostics()` for self-tests; `dispose()` forgets everything and asks for ["all"] (the
 *   service itself is not stopped).
 *
 * Helpers the spectral cards share: `SHARED_DEFAULTS`, `sharedControls()` and `badSharedKey(patch)`
 * (the first invalid shared FFT size or window key, or null; each card throws its own message);
 * `routeOf(card)` ({kind: "own"}, {kind: "rerovev", uid} or null for an unreadable source);
 * `paintMessage(canvas, state, text)`, `cardTheme(signal)` and `ownFormat()` (the own source's
 * labels and format signature: source id, generation and labels joined by U+001F);
 * `publishSummary(state, summary)` (stores a card's presentation summary and asks the Board to
 * recompute minimum sizes when its fingerprint changed); `minimumFromSummary(kind, card, context)`
 * (the Board's minimum-size metadata from `context.cardState`: provisional until a summary of the
 * same card exists, then its renderer's measured minimum, never below the registry's floor).
 *
 * Load order: core/analysis-service.js, core/pairs.js and ui/analysis.js before this script; the
 * Board model is read through `KM.ws.board._model()` when the Board workspace exists.
 */
(function kmBoardAnalysisModule(scope) {
  'use strict';

  var KM = (scope.KM = scope.KM || {});
  var MODES = Object.freeze(['all', 'lr', 'centre', 'lcr', 'downmix']);
  var MAX_LABELS = 32;
  var FFT_SIZES = Object.freeze([2048, 4096, 8192, 16384]);
  var WINDOWS = Object.freeze(['hann', 'hamming', 'blackman', 'blackman-harris']);
  var WINDOW_LABELS = { hann: 'Hann', hamming: 'Hamming', blackman: 'Blackman', 'blackman-harris': 'Blackman-Harris' };
  var SHARED_DEFAULTS = Object.freeze({ analysis: Object.freeze({ fftSize: 4096, window: 'blackman-harris' }) });

  var st = {
    sourcesKey: null,
    sourcesSeen: null, // the service's frozen list last seen equal (settings are replaced on change)
    fftWindowKey: null,
    downmixLabelsKey: null,
    matrix: null,
    channelRegistry: new Map(),
    projectionUnionKey: null
  };

  function service() {
    var a = KM.analysis;
    return a && typeof a.configure === 'function' ? a : null;
  }

  function actual() {
    var s = service();
    var v = s ? s.settings : null;
    return v && typeof v === 'object' ? v : null;
  }

  function coreSources() {
    var S = scope.KirvoSpectrum || scope.KirvoAnalysisService;
    var list = S ? S.sources || S.SOURCES : null;
    return Array.isArray(list) && list.length > 0 ? Array.prototype.slice.call(list) : null;
  }

  function sortedKey(list) {
    return Array.isArray(list) ? JSON.stringify(Array.prototype.slice.call(list).sort()) : null;
  }

  function configure(patch) {
    var s = service();
    if (!s) return false;
    try {
      return s.configure(patch) === true;
    } catch (err) {
      return false;
    }
  }

  /** The analysis service's current settings: an object on the page, a function on the overlay host's port. */
  function serviceSettings() {
    var a = KM.analysis && KM.analysis.settings;
    if (typeof a === 'function') {
      try {
        a = a.call(KM.analysis);
      } catch (err) {
        a = null;
      }
    }
    return a && typeof a === 'object' ? a : null;
  }

  /**
   * The Board's shared FFT size and window (either may be missing). A page without a Board (the
   * overlay host) follows its analysis port, which the scene configures.
   */
  function desiredShared() {
    var ws = KM.ws && KM.ws.board;
    if (!ws) {
      var own = serviceSettings();
      return own ? { fftSize: own.fftSize, window: own.window } : { fftSize: undefined, window: undefined };
    }
    var model = null;
    try {
      model = ws && typeof ws._model === 'function' ? ws._model() : null;
    } catch (err) {
      model = null;
    }
    var a = model && model.shared && model.shared.analysis;
    return a && typeof a === 'object' ? { fftSize: a.fftSize, window: a.window } : { fftSize: undefined, window: undefined };
  }

  function ensureSourcesAll8() {
    var all = coreSources();
    if (!all || !service()) return false;
    var key = sortedKey(all);
    var a = actual();
    if (key === st.sourcesKey && a && a.sources === st.sourcesSeen) return true; // the very list applied
    if (key === st.sourcesKey && a && sortedKey(a.sources) === key) {
      st.sourcesSeen = a.sources;
      return true;
    }
    if (!configure({ sources: all })) return false;
    st.sourcesKey = key;
    st.sourcesSeen = actual() ? actual().sources : null;
    return true;
  }

  function ensureSharedFftWindow() {
    var d = desiredShared();
    if (typeof d.fftSize !== 'number' || !isFinite(d.fftSize) || typeof d.window !== 'string') return false;
    var key = JSON.stringify({ fftSize: d.fftSize, window: d.window });
    var a = actual();
    if (key === st.fftWindowKey && a && JSON.stringify({ fftSize: a.fftSize, window: a.window }) === key) return true;
    if (!configure({ fftSize: d.fftSize, window: d.window })) return false;
    st.fftWindowKey = key;
    return true;
  }

  function matrixKey(m) {
    return m === null || m === undefined ? null : JSON.stringify([Array.from(m[0]), Array.from(m[1])]);
  }

  function ensureDownmixForLabels(labels) {
    if (!service()) return { ok: false, reason: 'no-service' };
    var pairs = scope.KirvoPairs;
    if (!pairs || typeof pairs.makeDownmixMatrix !== 'function') return { ok: false, reason: 'no-pairs' };
    if (!Array.isArray(labels) || labels.length < 1 || labels.length > MAX_LABELS) return { ok: false, reason: 'invalid-labels' };
    var made;
    try {
      made = pairs.makeDownmixMatrix(labels, { includeLFE: false });
    } catch (err) {
      return { ok: false, reason: err && err.message ? String(err.message) : 'invalid-labels' };
    }
    var matrix = [Array.from(made[0]), Array.from(made[1])];
    var key = JSON.stringify(matrix);
    var a = actual();
    if (key !== st.downmixLabelsKey || !a || matrixKey(a.downmix) !== key) {
      if (!configure({ downmix: matrix })) return { ok: false, reason: 'configure-rejected' };
      st.downmixLabelsKey = key;
    }
    st.matrix = matrix;
    return { ok: true, matrix: matrix };
  }

  function clearDownmix() {
    if (st.downmixLabelsKey === null) return false;
    st.downmixLabelsKey = null;
    st.matrix = null;
    var a = actual();
    if (a && (a.downmix === null || a.downmix === undefined)) return true;
    return configure({ downmix: null });
  }

  function requestChannelMode(cardId, mode) {
    if (typeof cardId !== 'string' || cardId === '' || MODES.indexOf(mode) < 0) return false;
    st.channelRegistry.set(cardId, mode);
    return true;
  }

  function releaseChannelMode(cardId) {
    return st.channelRegistry.delete(cardId);
  }

  /** "all" and every registered mode, in canonical order. */
  function union() {
    var used = { all: true };
    st.channelRegistry.forEach(function (mode) { used[mode] = true; });
    return MODES.filter(function (m) { return used[m] === true; });
  }

  function ensureProjectionModes() {
    var modes = union();
    var key = JSON.stringify(modes);
    var s = service();
    if (!s || typeof s.requestProjections !== 'function') {
      st.projectionUnionKey = key;
      return false;
    }
    var current = s.projectionModes;
    if (key === st.projectionUnionKey && current && JSON.stringify(Array.prototype.slice.call(current)) === key) return true;
    var ok;
    try {
      ok = s.requestProjections(modes) === true;
    } catch (err) {
      ok = false;
    }
    if (ok) st.projectionUnionKey = key;
    return ok;
  }

  function diagnostics() {
    var a = actual();
    return {
      sourcesKey: st.sourcesKey,
      fftWindowKey: st.fftWindowKey,
      downmixLabelsKey: st.downmixLabelsKey,
      actualSettings: a ? { sources: a.sources ? Array.prototype.slice.call(a.sources) : null, fftSize: a.fftSize, window: a.window, downmix: a.downmix || null } : null,
      desiredShared: desiredShared(),
      channelRegistrySize: st.channelRegistry.size,
      projectionUnionKey: st.projectionUnionKey
    };
  }

  function dispose() {
    st.sourcesKey = null;
    st.sourcesSeen = null;
    st.fftWindowKey = null;
    st.downmixLabelsKey = null;
    st.matrix = null;
    st.channelRegistry.clear();
    st.projectionUnionKey = null;
    var s = service();
    if (s && typeof s.requestProjections === 'function') {
      try {
        s.requestProjections(['all']);
      } catch (err) {
        // Best effort: the service may already be gone.
      }
    }
  }

  // ---- helpers of the spectral cards ---------------------------------------------------------------

  function sharedControls() {
    return [
      { key: 'fftSize', label: 'FFT \u00b7 shared', type: 'select', valueType: 'number', options: FFT_SIZES.map(function (n) { return [n, n + ' \u00b7 shared']; }) },
      { key: 'window', label: 'Window \u00b7 shared', type: 'select', options: WINDOWS.map(function (w) { return [w, WINDOW_LABELS[w] + ' \u00b7 shared']; }) }
    ];
  }

  /** The first invalid shared analysis key of a patch ("fftSize" or "window"), else null. */
  function badSharedKey(patch) {
    var p = patch && typeof patch === 'object' ? patch : {};
    if (Object.prototype.hasOwnProperty.call(p, 'fftSize') && FFT_SIZES.indexOf(p.fftSize) < 0) return 'fftSize';
    if (Object.prototype.hasOwnProperty.call(p, 'window') && WINDOWS.indexOf(p.window) < 0) return 'window';
    return null;
  }

  /** The card's source route: the own source, a readable Zadudiv PCM source, or null. */
  function routeOf(card) {
    var id = card ? card.sourceId : undefined;
    if (id === undefined || id === null || id === 'own') return { kind: 'own', key: 'own' };
    var a = KM.audio;
    if (card.base !== true && typeof id === 'string' && a && a.rerovevSourcePicker && typeof a.isRerovevPcmSource === 'function' && a.isRerovevPcmSource(id) === true) {
      return { kind: 'rerovev', uid: id, key: 'rerovev:' + id };
    }
    return null;
  }

  function publishSummary(state, summary) {
    var key = summary ? JSON.stringify(summary) : null;
    if (key === state.summaryKey) return false;
    state.summary = summary;
    state.summaryKey = key;
    var board = KM.ws && KM.ws.board;
    if (board && typeof board.schedulePresentationRelayout === 'function') board.schedulePresentationRelayout();
    return true;
  }

  /** Paints a waiting text in place of a card's drawing and remembers it in the card's state. */
  function paintMessage(canvas, state, text) {
    state.lastMessage = text;
    KM.boardViews.paintWaiting(canvas, text);
    return { ok: false, message: text };
  }

  /** The page theme, or with `signal` the active global signal palette's version of it. */
  function cardTheme(signal) {
    var T = KM.theme && KM.theme.T;
    var P = scope.KirvoGlobalSignalPalettes;
    if (signal && P && typeof P.signalTheme === 'function' && KM.signalPaletteStore) return P.signalTheme(T, KM.signalPaletteStore);
    return T;
  }

  /** The own source's PCM format: its labels and the signature (source, generation, labels). */
  function ownFormat() {
    var latest = KM.analysis && KM.analysis.latest;
    var r = latest && latest.result;
    var L = KM.live || {};
    var labels = r && Array.isArray(r.labels) ? Array.prototype.slice.call(r.labels) : Array.isArray(L.labels) ? L.labels.slice() : [];
    var id = r ? r.sourceId : L.source && L.source.uid;
    return { labels: labels, signature: [id, r ? r.generation : '', labels.join('\u001f')].join('|') };
  }

  /**
   * Minimum-size metadata of a spectral card: its draw state (`context.cardState`) holds the
   * presentation summary and the renderer whose `minimumGeometry(summary, context)` measures it.
   */
  function minimumFromSummary(kind, card, context) {
    var Views = KM.boardViews;
    var st = context && context.cardState;
    var summary = st ? st.summary : null;
    var R = st ? st.renderer : null;
    var geometry = function (sum, ctx) { return R ? R.minimumGeometry(sum, ctx) : null; };
    var base = Views.legacyProvisionalMetadata(kind, card, context);
    var missing = kind + '-font-pending-normal-draw'; // rta, spectrogram, space and scope alike
    var font = KM.draw && typeof KM.draw.mono === 'function' ? KM.draw.mono(11) : null;
    var same = summary && summary.cardId === card.id && summary.sourceId === card.sourceId && summary.settingsKey === JSON.stringify(card.settings) && summary.font === font;
    var g = null;
    if (same) {
      try {
        g = geometry(summary, context);
      } catch (err) {
        g = null;
      }
    }
    if (!g || g.status !== 'known') {
      var why = g && Array.isArray(g.missing) ? g.missing : [missing];
      return Object.assign({}, base, { missing: why.slice(), metadata: Object.assign({}, base.metadata, { missing: why.slice() }) });
    }
    var floor = base.body[0];
    var body = [{ id: g.body[0].id, minW: Math.max(floor.minW, g.body[0].minW), minH: Math.max(floor.minH, g.body[0].minH), aspect: null, orientation: null }];
    return {
      status: 'known', missing: [], baseMinPx: base.baseMinPx, body: body,
      metadata: { status: 'known', missing: [], revision: [kind, JSON.stringify(summary), body[0].minW, body[0].minH].join('|') }
    };
  }

  KM.boardAnalysis = Object.freeze({
    CHANNEL_MODES: MODES,
    FFT_SIZES: FFT_SIZES,
    WINDOWS: WINDOWS,
    SHARED_DEFAULTS: SHARED_DEFAULTS,
    sharedControls: sharedControls,
    badSharedKey: badSharedKey,
    routeOf: routeOf,
    publishSummary: publishSummary,
    paintMessage: paintMessage,
    cardTheme: cardTheme,
    ownFormat: ownFormat,
    minimumFromSummary: minimumFromSummary,
    ensureSourcesAll8: ensureSourcesAll8,
    ensureSharedFftWindow: ensureSharedFftWindow,
    ensureDownmixForLabels: ensureDownmixForLabels,
    clearDownmix: clearDownmix,
    requestChannelMode: requestChannelMode,
    releaseChannelMode: releaseChannelMode,
    ensureProjectionModes: ensureProjectionModes,
    desiredShared: desiredShared,
    serviceSettings: serviceSettings,
    diagnostics: diagnostics,
    dispose: dispose
  });
})(typeof window !== 'undefined' ? window : globalThis);
