/*
 * KirvoGlobalSignalPalettes: the ten five-stop ramps that colour data on the analysis cards, one
 * of them selected Board-wide (the Board's shared "signalPalette"), and the store through which
 * the settings dialog previews a palette on every subscribed card, then cancels or accepts it.
 * Only an accept persists, through the Board's persist callback.
 *
 * Store calls answer {ok, reason, id}: reasons "disposed", "notify-in-progress",
 * "transaction-active", "no-transaction", "unknown-palette-id", "persist-callback-threw",
 * "persist-rejected" (or the callback's own reason). Subscribers are called (id, eventType) with
 * eventType "preview", "cancel", "accept" or "rollback"; their exceptions go to
 * `onSubscriberError` and never break a transaction. DOM-free classic script; sets
 * `KirvoGlobalSignalPalettes` and, where `module` exists, exports it.
 */
(function kirvoGlobalSignalPalettesModule(scope) {
  'use strict';

  var STOPS = ['lo', 'mid1', 'mid2', 'mid3', 'hi'];
  // Lightness rises from stop to stop; renderers interpolate linearly in sRGB over four segments.
  var ROWS = [
    ['orbis', 'Orbis', '#1a2238', '#3b5b9c', '#7aa8ff', '#d3b6ff', '#fff7d6'],
    ['rainbow', 'Rainbow', '#3b0a4a', '#7a2db4', '#3a8fd6', '#3dd17e', '#ffe26a'],
    ['heat', 'Heat', '#3a0a0a', '#9a2a13', '#e26a1a', '#ffb14a', '#fff1b3'],
    ['ice', 'Ice', '#0a1d3a', '#1f4b8a', '#3aa6c8', '#9adbe6', '#f3fbff'],
    ['violet', 'Violet', '#1a0a2e', '#4d2a8a', '#8a4dc8', '#c89aff', '#f6e9ff'],
    ['ambrel', 'KIRVO Amber', '#5a2a08', '#8a3e0d', '#c46a14', '#e89a36', '#ffd86a'],
    ['ember', 'Ember', '#22060a', '#6a1212', '#c4382a', '#ff8a3a', '#ffd9a8'],
    ['aurora', 'Aurora', '#0a2e26', '#1a6a55', '#3aa68a', '#7ad6b4', '#e6fff3'],
    ['sunset', 'Sunset', '#2a0a1a', '#7a2a48', '#d35a6a', '#ffa56a', '#fff0d6'],
    ['citrus', 'Citrus', '#3a2a08', '#7a5e0d', '#c8a014', '#ffe24a', '#fff7c2']
  ];
  var PALETTES = Object.freeze(ROWS.map(function (r) {
    var p = { name: r[0], displayName: r[1] };
    STOPS.forEach(function (stop, i) { p[stop] = r[2 + i]; });
    return Object.freeze(p);
  }));
  var PALETTE_IDS = Object.freeze(PALETTES.map(function (p) { return p.name; }));
  var DEFAULT_PALETTE_ID = 'rainbow';
  var HANDOFF_CONTRACT = Object.freeze({ anchorKey: 'signalPalette', storeVersion: 1, snapshotCarriesField: true });
  var PERSIST_REQUIRED = 'KirvoGlobalSignalPalettes.createStore: persistCallback is required (Board shared-palette write contract).';

  function isPaletteId(id) {
    return typeof id === 'string' && PALETTE_IDS.indexOf(id) >= 0;
  }

  /** The palette of an id, or the default one for an unknown id. */
  function getPalette(id) {
    return PALETTES[PALETTE_IDS.indexOf(isPaletteId(id) ? id : DEFAULT_PALETTE_ID)];
  }

  /**
   * The base theme with the active palette's accent: `accent` and `trace.base` take its `mid3`
   * and `signalPalette` the palette. Without a store or an active palette the base theme itself.
   */
  function signalTheme(baseTheme, store) {
    if (!store || typeof store.activeId !== 'function') return baseTheme;
    var id = store.activeId();
    if (!isPaletteId(id) || !baseTheme || typeof baseTheme !== 'object') return baseTheme;
    var palette = getPalette(id);
    var out = {};
    Object.keys(baseTheme).forEach(function (k) { out[k] = baseTheme[k]; });
    out.accent = palette.mid3;
    out.trace = Object.assign({}, baseTheme.trace && typeof baseTheme.trace === 'object' ? baseTheme.trace : {}, { base: palette.mid3 });
    out.signalPalette = palette;
    return out;
  }

  function answer(ok, reason, id) {
    return { ok: ok, reason: reason, id: id };
  }

  /**
   * @param {{persistCallback: function(string, string): (undefined|{ok: boolean, reason?: string}),
   *   initialId?: string, onSubscriberError?: function(Error, {eventType: string, id: string})}} options
   */
  function createStore(options) {
    var o = options && typeof options === 'object' ? options : {};
    if (typeof o.persistCallback !== 'function') throw new TypeError(PERSIST_REQUIRED);
    var persist = o.persistCallback;
    var onSubscriberError = typeof o.onSubscriberError === 'function' ? o.onSubscriberError : null;
    var currentId = isPaletteId(o.initialId) ? o.initialId : DEFAULT_PALETTE_ID;
    var subscribers = [];
    var tx = null; // {id, snapshotId}
    var notifying = false;
    var disposed = false;

    function notify(id, eventType) {
      notifying = true;
      try {
        var list = subscribers.slice();
        for (var i = 0; i < list.length && !disposed; i++) {
          try {
            list[i](id, eventType);
          } catch (err) {
            if (onSubscriberError) {
              try {
                onSubscriberError(err, { eventType: eventType, id: id });
              } catch (ignored) {
                // The error handler's own failure must not break the transaction either.
              }
            }
          }
        }
      } finally {
        notifying = false;
      }
    }

    /** The reason a transaction call is refused now, or null. */
    function refused() {
      if (disposed) return 'disposed';
      return notifying ? 'notify-in-progress' : null;
    }

    function beginGlobal(id) {
      var why = refused();
      if (why) return answer(false, why, currentId);
      if (tx) return answer(false, 'transaction-active', tx.id);
      if (id !== undefined && !isPaletteId(id)) return answer(false, 'unknown-palette-id', currentId);
      var previewId = id === undefined ? currentId : id;
      tx = { id: previewId, snapshotId: currentId };
      notify(previewId, 'preview');
      return answer(true, null, previewId);
    }

    function previewGlobal(id) {
      var why = refused();
      if (why) return answer(false, why, currentId);
      if (!tx) return answer(false, 'no-transaction', currentId);
      if (!isPaletteId(id)) return answer(false, 'unknown-palette-id', tx.id);
      tx.id = id;
      notify(id, 'preview');
      return answer(true, null, id);
    }

    function cancelGlobal() {
      var why = refused();
      if (why) return answer(false, why, currentId);
      if (!tx) return answer(false, 'no-transaction', currentId);
      var snapshotId = tx.snapshotId;
      currentId = snapshotId;
      tx = null;
      notify(snapshotId, 'cancel');
      return answer(true, null, snapshotId);
    }

    /** Persists the given id, else the previewed one; a refused write rolls back to the snapshot. */
    function acceptGlobal(id) {
      var why = refused();
      if (why) return answer(false, why, currentId);
      if (id !== undefined && !isPaletteId(id)) return answer(false, 'unknown-palette-id', currentId);
      if (!tx && id === undefined) return answer(false, 'no-transaction', currentId);
      var snapshotId = tx ? tx.snapshotId : currentId;
      var target = id !== undefined ? id : tx.id;
      var failure = null;
      try {
        var result = persist(target, currentId);
        if (result && typeof result === 'object' && result.ok === false) {
          failure = typeof result.reason === 'string' && result.reason !== '' ? result.reason : 'persist-rejected';
        }
      } catch (err) {
        failure = 'persist-callback-threw';
      }
      tx = null;
      if (failure) {
        currentId = snapshotId;
        notify(snapshotId, 'rollback');
        return answer(false, failure, snapshotId);
      }
      currentId = target;
      notify(target, 'accept');
      return answer(true, null, target);
    }

    function subscribe(fn) {
      if (typeof fn !== 'function') throw new TypeError('KirvoGlobalSignalPalettes: subscriber must be a function');
      if (disposed) return function () {};
      subscribers.push(fn);
      return function unsubscribe() {
        var i = subscribers.indexOf(fn);
        if (i >= 0) subscribers.splice(i, 1);
      };
    }

    /** Idempotent; puts back the snapshot of an open transaction and drops every subscriber. */
    function dispose() {
      if (disposed) return answer(false, 'disposed', currentId);
      if (tx) currentId = tx.snapshotId;
      tx = null;
      subscribers = [];
      disposed = true;
      return answer(true, null, currentId);
    }

    return {
      beginGlobal: beginGlobal,
      previewGlobal: previewGlobal,
      cancelGlobal: cancelGlobal,
      acceptGlobal: acceptGlobal,
      subscribe: subscribe,
      getCurrentId: function () { return currentId; },
      getCurrentPalette: function () { return getPalette(currentId); },
      listIds: function () { return PALETTE_IDS.slice(); },
      isActive: function () { return tx !== null; },
      activeId: function () { return tx ? tx.id : currentId; },
      dispose: dispose,
      get state() {
        return { currentId: currentId, active: tx !== null, disposed: disposed, subscriberCount: subscribers.length };
      }
    };
  }

  var api = Object.freeze({
    PALETTES: PALETTES,
    PALETTE_IDS: PALETTE_IDS,
    DEFAULT_PALETTE_ID: DEFAULT_PALETTE_ID,
    HANDOFF_CONTRACT: HANDOFF_CONTRACT,
    getPalette: getPalette,
    isPaletteId: isPaletteId,
    signalTheme: signalTheme,
    createStore: createStore
  });
  scope.KirvoGlobalSignalPalettes = api;
  if (typeof module !== 'undefined' && module.exports) module.exports = api;
})(typeof window !== 'undefined' ? window : globalThis);
