/*
 * KM.boardPcmCards: what the Board cards fed by raw PCM share (the VU and correlation cards):
 * which source a card reads, a bounded pool of view ids, one family PCM subscription that fans
 * packets out to its members, a card's own Zadudiv subscription, the renderers' drawing helper,
 * and the presentation summary that asks the Board for a new layout when it changes.
 *
 * Load order: ui/draw.js, ui/board-views.js, then this script, then the cards that use it.
 */
(function kmBoardPcmCardsModule(scope) {
  'use strict';

  var KM = (scope.KM = scope.KM || {});
  var PREVIEW_CANVAS = 'gear-canvas';

  function message(err, fallback) {
    return err && typeof err.message === 'string' && err.message !== '' ? err.message : fallback;
  }

  /** {own: true} for the page's own input, {route: uid} for a Zadudiv PCM source, else null. */
  function sourceOf(card) {
    var id = card.sourceId === undefined || card.sourceId === null ? 'own' : card.sourceId;
    if (id === 'own') return { own: true, route: null, key: 'own' };
    var audio = KM.audio;
    var picker = !!audio && audio.rerovevSourcePicker === true && typeof audio.isRerovevPcmSource === 'function';
    if (card.copy && picker && audio.isRerovevPcmSource(id) === true) return { own: false, route: id, key: 'route:' + id };
    return null;
  }

  function isPreview(canvas) {
    return !!canvas && canvas.id === PREVIEW_CANVAS;
  }

  /** Serial view ids ("<prefix>" + base 36), at most `max` held at once. */
  function viewIds(prefix, max) {
    var held = new Set();
    var serial = 0;
    return {
      take: function () {
        if (held.size >= max) return null;
        serial += 1;
        var id = prefix + serial.toString(36);
        held.add(id);
        return id;
      },
      free: function (id) { held.delete(id); },
      get size() { return held.size; }
    };
  }

  function reasonOf(status, fallback) {
    if (typeof status === 'string' && status !== '') return status;
    return status && typeof status.reason === 'string' && status.reason !== '' ? status.reason : fallback;
  }

  /** What a core keys its continuity on: source, generation, epoch, rate, labels, availability. */
  function identityKey(p) {
    var bits = '';
    for (var c = 0; c < p.channels; c++) bits += p.availability[c] ? '1' : '0';
    return JSON.stringify([p.sourceId, p.generation, p.continuityEpoch, p.sampleRate, Array.prototype.slice.call(p.labels), bits]);
  }

  /** The packet from sample `from` on (an owned copy of those frames only). */
  function sliceFrom(p, from) {
    var skip = from - p.sampleStart;
    var n = p.actualFrames - skip;
    var data = new Float32Array(p.channels * n);
    for (var c = 0; c < p.channels; c++) data.set(p.data.subarray(c * p.actualFrames + skip, (c + 1) * p.actualFrames), c * n);
    return Object.assign({}, p, { data: data, actualFrames: n, requestedFrames: n, sampleStart: from });
  }

  /**
   * Feeds `deliver(member, packet, reason)` → accepted? with a packet. A member that took the
   * previous packet of the same identity gets only the frames after it: its core would skip the
   * overlap anyway, and validating a 32,768-frame window once per card and frame is what a
   * family of 32 cannot afford. A member with `keepFrames(rate)` never gets more than that many
   * of the newest frames (all its reading depends on), so a slow frame cannot snowball into
   * ever longer packets. Any other member gets the whole packet.
   */
  function fanOut(members, packet, reason, deliver) {
    if (!packet) {
      members.forEach(function (m) {
        m.fedKey = null;
        deliver(m, null, reason);
      });
      return;
    }
    var key = identityKey(packet);
    var tails = Object.create(null);
    members.forEach(function (m) {
      var from = packet.sampleStart;
      if (m.fedKey === key && m.fedEnd > from && m.fedEnd < packet.sampleEnd) from = m.fedEnd;
      var keep = typeof m.keepFrames === 'function' ? m.keepFrames(packet.sampleRate) : 0;
      if (keep > 0 && packet.sampleEnd - keep > from) from = packet.sampleEnd - keep;
      var p = from > packet.sampleStart ? tails[from] || (tails[from] = sliceFrom(packet, from)) : packet;
      if (deliver(m, p, null) === true) {
        m.fedKey = key;
        m.fedEnd = packet.sampleEnd;
      } else {
        m.fedKey = null;
      }
    });
  }

  /** Forgets what a member was fed, so that its next packet comes whole. */
  function resync(member) {
    member.fedKey = null;
    member.fedEnd = -1;
  }

  /**
   * One raw PCM subscription of `frames` for every member, fanned out as `fanOut` says. The first
   * join subscribes, the last leave releases and forgets.
   */
  function family(frames, deliver, onPacket) {
    var members = new Set();
    var unsubscribe = null;
    var f = {
      members: members,
      last: null,
      get subscribed() { return unsubscribe !== null; },
      join: function (member) {
        if (members.has(member)) return true;
        if (unsubscribe === null) {
          var A = KM.analysis;
          if (!A || typeof A.listenPcm !== 'function') return false;
          try {
            unsubscribe = A.listenPcm(function (packet, status) {
              if (packet && typeof onPacket === 'function') onPacket(packet);
              fanOut(members, packet || null, packet ? null : reasonOf(status, 'unavailable'), deliver);
            }, { frames: frames });
          } catch (err) {
            unsubscribe = null;
          }
          if (typeof unsubscribe !== 'function') {
            unsubscribe = null;
            return false;
          }
        }
        resync(member);
        members.add(member);
        return true;
      },
      leave: function (member) {
        if (!members.delete(member) || members.size > 0 || unsubscribe === null) return;
        var off = unsubscribe;
        unsubscribe = null;
        f.last = null;
        off();
      }
    };
    return f;
  }

  /** A card's own Zadudiv subscription; null when the hub refuses it. */
  function listenRoute(route, frames, fn) {
    var audio = KM.audio;
    if (!audio || typeof audio.listenRerovevPcm !== 'function') return null;
    var off = null;
    try {
      off = audio.listenRerovevPcm(route, function (packet, status) {
        fn(packet || null, packet ? null : reasonOf(status, 'unavailable'));
      }, frames);
    } catch (err) {
      off = null;
    }
    return typeof off === 'function' ? off : null;
  }

  /** The card's stored settings over `defaults`, or null when `validate(card, merged)` throws. */
  function storedSettings(card, defaults, validate) {
    var merged = Object.assign({}, defaults, card.settings && typeof card.settings === 'object' ? card.settings : {});
    try {
      validate(card, merged);
    } catch (err) {
      return null;
    }
    return merged;
  }

  /** Ends a card state's family membership and its own route subscription, and forgets its feed. */
  function unsubscribe(st, fam) {
    resync(st);
    if (st.joined) {
      st.joined = false;
      fam.leave(st);
    }
    if (st.unsubscribe) {
      var off = st.unsubscribe;
      st.unsubscribe = null;
      off();
    }
  }

  function disposeCore(core) {
    try {
      core.dispose();
    } catch (err) {
      // already disposed
    }
  }

  /** Releases and forgets the card states a draw state holds under `keys`. */
  function disposeStates(drawState, keys, release, states) {
    if (!drawState) return;
    keys.forEach(function (key) {
      if (!drawState[key]) return;
      release(drawState[key]);
      states.delete(drawState[key]);
      drawState[key] = null;
    });
  }

  /** Once the settings panel has closed, its preview state gives back what it holds. */
  function dropClosedPreview(drawState, key, release) {
    var gear = KM.boardGear;
    var st = drawState[key];
    if (!st || (gear && typeof gear.isOpen === 'function' && gear.isOpen())) return;
    release(st);
  }

  /** A provisional minimum (base 200 × 226) naming what is missing. */
  function provisional(kind, reason, body) {
    var b = body || { w: 200, h: 160 };
    return {
      status: 'provisional',
      missing: [reason],
      baseMinPx: { w: 200, h: 226 },
      body: [{ id: kind + '-provisional', minW: b.w, minH: b.h, aspect: null, orientation: null }],
      metadata: { status: 'provisional', missing: [reason], revision: [kind, reason, b.w, b.h].join('|') }
    };
  }

  /** The drawing helper the card renderers take, read through to KM.draw at each call. */
  var drawHelper = Object.freeze({
    prep: function (canvas) { return KM.draw.setup(canvas); },
    font: function (px, weight) { return KM.draw.font(px, weight); },
    mono: function (px, weight) { return KM.draw.mono(px, weight); },
    alpha: function (colour, a) { return KM.draw.alpha(colour, a); },
    typeScale: function () { return KM.draw && typeof KM.draw.typeScale === 'function' ? KM.draw.typeScale() : 1; },
    get typographyEpoch() { return KM.draw ? KM.draw.typographyEpoch || 0 : 0; }
  });

  /** Stores the card's summary; a changed fingerprint asks the Board for a new layout. */
  function publishSummary(st, summary) {
    var print = summary === null ? null : JSON.stringify(summary);
    if (print === st.summaryPrint) return;
    st.summary = summary;
    st.summaryPrint = print;
    var board = KM.ws && KM.ws.board;
    if (board && typeof board.schedulePresentationRelayout === 'function') board.schedulePresentationRelayout();
  }

  function theme() {
    return KM.theme && KM.theme.T ? KM.theme.T : null;
  }

  function waiting(canvas, text) {
    if (KM.boardViews && typeof KM.boardViews.paintWaiting === 'function') KM.boardViews.paintWaiting(canvas, text);
  }

  /** The current typography identity of the fonts a card draws with. */
  function fontIdentity(fonts) {
    return { fonts: fonts, epoch: drawHelper.typographyEpoch };
  }

  KM.boardPcmCards = Object.freeze({
    PREVIEW_CANVAS: PREVIEW_CANVAS,
    message: message,
    sourceOf: sourceOf,
    isPreview: isPreview,
    viewIds: viewIds,
    family: family,
    resync: resync,
    storedSettings: storedSettings,
    unsubscribe: unsubscribe,
    disposeCore: disposeCore,
    disposeStates: disposeStates,
    provisional: provisional,
    dropClosedPreview: dropClosedPreview,
    identityKey: identityKey,
    listenRoute: listenRoute,
    drawHelper: drawHelper,
    publishSummary: publishSummary,
    theme: theme,
    waiting: waiting,
    fontIdentity: fontIdentity
  });
})(typeof window !== 'undefined' ? window : globalThis);
