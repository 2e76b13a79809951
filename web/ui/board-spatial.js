/*
 * KM.boardSpatial: what the Board's spatial cards (SPACE, Scope) share: the spatial field of an
 * own-source analysis result, the analysis configuration they need, the overlay host's spatial
 * port and a family of cards fed by one listener on `KM.analysis`.
 *
 * - `fieldOf(latest)` → a spatial field (KirvoSpatialField) over the layout resolved from the
 *   result's labels and, where it fits the channel count, the engine's selected layout key
 *   (`KM.live.layoutKey`); labels the resolver refuses leave the field energy-only. Null when no
 *   field can be made. One field per result object, so every family builds it once. A result of
 *   the browser's path carries only "Ch1".."ChN"; the engine's labels of the same width name its
 *   channels then (see `named`).
 * - `analysisReady()` → true when the coordinator publishes the eight sources and runs the Board's
 *   shared FFT size and window.
 * - `overlayField()` → the overlay host's newest spatial field, or null.
 * - `family(onResult)` → {members, last, reason, subscribed, join(member), leave(member)}: the first
 *   join subscribes one listener (join answers false when that fails), later joins get the last
 *   field at once; `onResult(members, field, reason)` hears every result (field null and a reason
 *   "Analysis unavailable", "Spatial analysis unavailable" or the error when none could be made).
 * - `followOverlay(st, feed)` and `activateOwn(st, fam, reset)`: how a card gets its fields.
 * - `admission(max)`, `deactivate(st, fam)`, `disposePreview(st)` and `disposeState(st, fam, pool)`:
 *   the card states' share of the kind's admitted cores, and their release.
 *
 * Load order: core/layouts.js, core/spatial-field.js, ui/board-analysis.js, then this script.
 */
(function kmBoardSpatialModule(scope) {
  'use strict';

  var KM = (scope.KM = scope.KM || {});
  var fields = new WeakMap();

  function layoutFor(labels) {
    var Layouts = scope.KirvoLayouts;
    if (!Layouts) return null;
    var live = KM.live;
    var selected = live && typeof live.layoutKey === 'string' ? Layouts.applicableKey(live.layoutKey, labels.length) : null;
    try {
      return Layouts.resolve({ channelCount: labels.length, labels: labels, selectedLayoutKey: selected });
    } catch (err) {
      return null;
    }
  }

  var LFE = ['LFE', 'LFE1', 'LFE2', 'LFE3', 'LF', 'SUB', 'SUBWOOFER'];

  function isGeneric(labels) {
    return labels.every(function (l, i) { return l === 'Ch' + (i + 1); });
  }

  /**
   * The browser's analysis path only knows the channel count ("Ch1".."ChN"), while the engine knows
   * the labels of the same source. Those name the channels here (the full mix leaving out LFE
   * channels as the service would have), so the layout can give them positions.
   */
  function named(latest) {
    var r = latest.result;
    var live = KM.live && Array.isArray(KM.live.labels) ? KM.live.labels : null;
    var labels = r && Array.isArray(r.labels) ? r.labels : null;
    if (!labels || !live || live.length !== labels.length || !isGeneric(labels) || isGeneric(live)) return latest;
    var upper = live.map(function (l) { return String(l).toUpperCase(); });
    if (upper.some(function (l, i) { return upper.indexOf(l) !== i; })) return latest;
    var rename = function (l) { var i = labels.indexOf(l); return i >= 0 ? live[i] : l; };
    var sources = Array.isArray(r.sources) ? r.sources.map(function (d) {
      if (!d || !Array.isArray(d.channels)) return d;
      var list = d.channels.map(rename);
      if (d.source === 'fullMix' && !r.includeLfe) list = list.filter(function (l) { return LFE.indexOf(String(l).toUpperCase()) < 0; });
      return Object.assign({}, d, { channels: list });
    }) : r.sources;
    return Object.assign({}, latest, { result: Object.assign({}, r, { labels: live.slice(), sources: sources }) });
  }

  function fieldOf(latest) {
    if (!latest || typeof latest !== 'object') return null;
    var key = KM.live ? JSON.stringify([KM.live.layoutKey, KM.live.labels]) : '';
    var cached = fields.get(latest);
    if (cached && cached.key === key) return cached.field;
    var field = null;
    try {
      var pub = named(latest);
      var labels = pub.result && Array.isArray(pub.result.labels) ? pub.result.labels : [];
      field = scope.KirvoSpatialField.spatialField(pub, labels.length > 0 ? layoutFor(labels) : null);
    } catch (err) {
      field = null;
    }
    fields.set(latest, { key: key, field: field });
    return field;
  }

  function analysisReady() {
    var BA = KM.boardAnalysis;
    return !!BA && BA.ensureSourcesAll8() && BA.ensureSharedFftWindow();
  }

  function overlayField() {
    var port = KM.externalOverlaySpatial;
    var f = port && port.latest;
    return f && typeof f === 'object' ? f : null;
  }

  function family(onResult) {
    var members = new Set();
    var off = null;
    var fam = {
      members: members,
      last: null,
      reason: null,
      lastKind: null,
      get subscribed() { return off !== null; },
      join: function (member) {
        if (members.has(member)) return true;
        if (off === null) {
          var A = KM.analysis;
          try {
            off = A && typeof A.listen === 'function' ? A.listen(hear) : null;
          } catch (err) {
            off = null;
          }
          if (typeof off !== 'function') {
            off = null;
            return false;
          }
        }
        members.add(member);
        if (fam.last) onResult([member], fam.last, fam.reason);
        return true;
      },
      leave: function (member) {
        if (!members.delete(member) || members.size > 0 || off === null) return;
        var stop = off;
        off = null;
        fam.last = null;
        stop();
      }
    };

    function hear(latest) {
      var field = null;
      var reason = null;
      try {
        if (!latest) reason = 'Analysis unavailable';
        else {
          field = fieldOf(latest);
          if (!field) reason = 'Spatial analysis unavailable';
        }
      } catch (err) {
        field = null;
        reason = err && err.message ? String(err.message) : 'Spatial analysis unavailable';
      }
      fam.last = field;
      fam.reason = reason;
      fam.lastKind = field ? field.kind : null;
      if (members.size > 0) onResult(Array.from(members), field, reason);
    }

    return fam;
  }

  /**
   * The settings a card's live canvas draws with: while the card's settings window is open the
   * saved ones (the window previews on its own canvas), else the card's.
   */
  function committedSettings(card) {
    var board = KM.ws && KM.ws.board;
    var model = null;
    try {
      model = board && typeof board._model === 'function' ? board._model() : null;
    } catch (err) {
      model = null;
    }
    var tx = model ? model.transaction_ : null;
    return tx && tx.id === card.id && tx.settings && typeof tx.settings === 'object' ? tx.settings : card.settings;
  }

  function isPreview(canvas) {
    return !!canvas && canvas.id === 'gear-canvas';
  }

  /** True once the settings window has closed, so a preview part may be let go. */
  function gearClosed() {
    var gear = KM.boardGear;
    return !(gear && typeof gear.isOpen === 'function' && gear.isOpen());
  }

  /** At most `max` card states hold a core and renderer; `admit(st)` answers whether `st` does. */
  function admission(max) {
    var states = new Set();
    return {
      states: states,
      admit: function (st) {
        if (states.has(st)) return true;
        if (states.size >= max) return false;
        states.add(st);
        return true;
      },
      release: function (st) { states.delete(st); }
    };
  }

  /** Ends a card state's route lease and its family membership. */
  function deactivate(st, fam) {
    if (st.lease) {
      st.lease.release();
      st.lease = null;
    }
    if (st.active) {
      st.active = false;
      fam.leave(st);
    }
  }

  /** The overlay instrument card: feeds `st` the overlay host's field whenever it changed. */
  function followOverlay(st, feed) {
    var f = overlayField();
    if (f === st.lastOverlay) return;
    st.lastOverlay = f;
    feed(st, f, f ? null : 'Analysis unavailable');
  }

  /**
   * An own-source card joins the family once the analysis is configured for it; when it no longer
   * is, an active card leaves and `reset(st)` forgets what it showed. Answers the card's text or null.
   */
  function activateOwn(st, fam, reset) {
    if (!analysisReady()) {
      if (st.active) {
        deactivate(st, fam);
        reset(st);
      }
      return 'Analysis configuration unavailable';
    }
    if (!st.active) {
      if (!fam.join(st)) return 'Analysis listener unavailable';
      st.active = true;
    }
    return null;
  }

  function disposePart(part) {
    if (!part) return;
    part.core.dispose();
    part.renderer.dispose();
  }

  function disposePreview(st) {
    disposePart(st.preview);
    st.preview = null;
  }

  /** Frees everything a card state holds and gives back its admission. */
  function disposeState(st, fam, pool) {
    deactivate(st, fam);
    disposePreview(st);
    if (st.core) disposePart(st);
    st.core = null;
    st.renderer = null;
    pool.release(st);
    st.cardId = undefined;
    st.routeKey = null;
    st.settingsKey = null;
    st.lastField = null;
    st.lastOverlay = null;
    st.reason = null;
    KM.boardAnalysis.publishSummary(st, null);
  }

  /**
   * Feeds a scope-family card state (core and renderer) one spatial field: anything but a field
   * resets both and records why; a duplicate or backward field is skipped, any other refusal resets.
   */
  function feedScope(st, field, reason) {
    if (!st.core) return;
    if (!field || field.kind !== 'field') {
      st.core.reset();
      st.renderer.reset();
      st.lastField = null;
      st.reason = field ? (field.kind === 'unresolved' ? 'layout-unresolved' : field.reason || field.kind) : reason || 'Analysis unavailable';
      return;
    }
    st.lastField = field;
    var r = st.core.append(field);
    if (r.ok || r.reason === 'duplicate-or-backward') {
      if (r.ok) st.reason = null;
      return;
    }
    st.core.reset();
    st.renderer.reset();
    st.reason = r.reason;
  }

  KM.boardSpatial = Object.freeze({
    fieldOf: fieldOf, analysisReady: analysisReady, overlayField: overlayField, family: family, committedSettings: committedSettings,
    isPreview: isPreview, gearClosed: gearClosed, admission: admission, deactivate: deactivate, disposePreview: disposePreview,
    disposeState: disposeState, followOverlay: followOverlay, activateOwn: activateOwn, feedScope: feedScope
  });
})(typeof window !== 'undefined' ? window : globalThis);
