/*
 * KM.tourModel: the tutorial's chapters, its stored progress and where its overlay goes. No DOM:
 * `ui/tour.js` renders what this answers.
 *
 * `CHAPTERS` (name → {label, length, steps}) and `MENU` (the chooser). Step fields: id, kind
 * ("action" or absent), centred, ws, pop (a popover id, or null to close all), sel (selectors),
 * up (parents to climb), title, body, hint, done (closing), next (chapters offered).
 * `readProgress(v2Text, v1Text)` → {done, chapter (string or null), index (integer)}.
 * `mergeProgress(v2Text, change)` → the object to store: the stored record with `change` merged
 *   (its `done` merged name by name).
 * `place(view)`: view {width, height (window, CSS px), hole (target union {left, top, right,
 *   bottom}) or null for a centred card, cardHeight (0 when not yet measured)} → {mode "centred"
 *   or "spot", hole (grown by 8 px and clipped; spot only), hand {side "below"/"above", left, top}
 *   or null, card {left, top}}.
 */
(function kmTourModelModule(scope) {
  'use strict';

  var KM = (scope.KM = scope.KM || {});

  var HOLE_MARGIN = 8;
  var CARD_WIDTH = 360;
  var EDGE = 16;
  var HAND = 52;
  var STORE_KEY = 'kirvo-meter-tour-v2';
  var OLD_KEY = 'kirvo-meter-tour-v1';
  var RUNNING_KINDS = Object.freeze(['demo', 'file', 'input', 'native']);

  function step(id, o) {
    o.id = id;
    return Object.freeze(o);
  }

  var CHAPTERS = Object.freeze({
    basics: Object.freeze({
      label: 'Quick start',
      length: '2 min',
      steps: Object.freeze([
        step('welcome', { centred: true, ws: 'loudness', title: 'Welcome to KIRVO Meter',
          body: 'Three things and you are metering: start a signal, read the big numbers, reset between songs. The hand shows where to press; the dark parts are only waiting.' }),
        step('start', { kind: 'action', ws: 'loudness', sel: ['#btn-demo', '#btn-input'], title: 'Start a signal', hint: 'Press Demo or Live…',
          body: 'Demo plays a built-in test signal — no permission needed, good for a first look. Live meters whatever this computer is playing: a music player, a browser, your DAW. Nothing is recorded.' }),
        step('source', { ws: 'loudness', sel: ['#source'], title: 'What is being metered',
          body: 'The source line names what the meter reads and how many channels it has. Open… meters an audio file instead.' }),
        step('integrated', { ws: 'loudness', sel: ['.hero-value'], title: 'The big number is Integrated',
          body: 'The average loudness since the last reset, in LUFS. Judge a whole song, not ten seconds of it. The line under it says how far you are from the target.' }),
        step('tp', { ws: 'loudness', sel: ['#v-tp'], up: 1, title: 'True Peak',
          body: 'The highest peak since reset, in dBTP. Streaming services want −1 or lower; the tile turns red when a peak goes over the ceiling.' }),
        step('target', { ws: 'loudness', sel: ['#target-sel'], title: 'Pick your target',
          body: 'Apple Music, Spotify, YouTube, Netflix, EBU R 128 and more. The PASS / FAIL chip and the “LU above / below” line follow the target you pick.' }),
        step('layout', { ws: 'loudness', sel: ['#layout-sel'], title: 'Channels',
          body: 'Pick the speaker layout of your mix: stereo, 5.1, 7.1.4 … Every channel gets its own bar on the right.' }),
        step('reset', { ws: 'loudness', sel: ['#btn-reset', '#btn-hold'], title: 'Reset and Hold',
          body: 'Reset clears Integrated, range and every maximum — press it before each song. Hold pauses the measurement; press again to go on. Keys: R and H.' }),
        step('tabs', { ws: 'loudness', sel: ['#tabs'], title: 'Five workspaces',
          body: 'Loudness — this page. Levels — PPM, VU, statistics and an event log. Measure — generator, transfer function, sound level. Files — drop files for offline analysis. Board — build your own screen. Keys 1–5.' }),
        step('settings', { ws: 'loudness', sel: ['#btn-settings'], title: 'Settings',
          body: 'Look (skin, light or dark), the loudness gate, and Source: an interface input, or KIRVO Zadudiv in your DAW. The tutorial and the User Guide are in here too.' }),
        step('done', { centred: true, done: true, next: ['board', 'daw'], title: 'You are set',
          body: 'Play something and read the numbers. Two more short chapters whenever you want them:' })
      ])
    }),
    board: Object.freeze({
      label: 'Your Board',
      length: '2 min',
      steps: Object.freeze([
        step('board', { ws: 'board', sel: ['#board-surface'], title: 'The Board is your own screen',
          body: 'Each card is one module: meters, loudness, timeline, clock, scopes, Orbis… Arrange them the way you work. Everything here is saved.' }),
        // The Module menu lists every one of the Board's twenty kinds.
        step('add', { ws: 'board', sel: ['#board-add'], title: 'Add a module',
          body: 'Module lists all 20. A new card lands in a free spot.' }),
        step('card', { ws: 'board', sel: ['.board-card .card-head'], title: 'Move, resize, switch off',
          body: 'Drag a card by its title bar; drag its bottom-right corner to resize. The tick switches a card off without removing it, the double square duplicates it, × removes it.' }),
        step('gear', { ws: 'board', sel: ['.board-card [data-card-gear]'], title: 'Each card has its own settings',
          body: 'The gear opens the card’s settings with a live preview. Accept keeps the change; Cancel puts everything back, exactly as it was.' }),
        step('presets', { ws: 'board', sel: ['#board-prev', '#board-save'], title: 'Presets',
          body: '‹ › step through saved boards. Save… keeps this board under a name. Factory brings back the default; Save as default makes this board your starting point.' }),
        step('done', { centred: true, done: true, next: ['daw', 'basics'], title: 'That is the Board',
          body: 'Try it: add a Loudness Clock, open its gear, change Revolution, and press Cancel.' })
      ])
    }),
    daw: Object.freeze({
      label: 'Meter your DAW',
      length: '1 min',
      steps: Object.freeze([
        step('connect', { centred: true, pop: null, title: 'KIRVO Zadudiv in your DAW',
          body: 'Put KIRVO Zadudiv (VST3 or AU) on the master bus and set ROLE to Master. On stems or groups set ROLE to Stem and give each a name. Your audio passes through untouched.' }),
        step('source', { pop: 'settings', sel: ['#io-input'], title: 'Choose Zadudiv · Master',
          body: 'Under Source pick “Zadudiv · Master”. The meter now reads the DAW’s master bus with its real channels and the session timecode.' }),
        step('transport', { pop: 'settings', sel: ['#transport-sync'], title: 'When the DAW stops',
          body: 'Pause holds the measurement while the DAW is stopped. Pause + Reset starts a fresh measurement on every play. Continuous keeps measuring.' }),
        step('reaper', { centred: true, pop: null, title: '7.1.4 in REAPER',
          body: 'REAPER’s 12-channel tracks do not say they are 7.1.4. In the Zadudiv window choose BUS FORMAT 7.1.4 and every channel gets its speaker name.' }),
        step('bridge', { ws: 'board', pop: null, sel: ['#board-add'], title: 'Stems side by side',
          body: 'On the Board, add a Multi-meter Bridge from Module and pick your stems from its list: each stem gets its own meter column.' }),
        step('done', { centred: true, done: true, next: ['basics', 'board'], title: 'Your DAW is connected',
          body: 'Every module and setting is explained in the User Guide: Settings › Tutorial › User guide.' })
      ])
    })
  });

  var MENU = Object.freeze({
    label: 'Tutorial',
    length: '',
    steps: Object.freeze([
      step('menu', { centred: true, done: true, next: ['basics', 'board', 'daw'], title: 'Tutorial',
        body: 'Pick a chapter. Each is short; the hand shows where to press.' })
    ])
  });

  function parseObject(text) {
    if (typeof text !== 'string') return null;
    try {
      var v = JSON.parse(text);
      return v && typeof v === 'object' && !Array.isArray(v) ? v : null;
    } catch (err) {
      return null;
    }
  }

  function plainDone(v) {
    var out = {};
    if (!v || typeof v !== 'object' || Array.isArray(v)) return out;
    Object.keys(v).forEach(function (k) { if (v[k] === true) out[k] = true; });
    return out;
  }

  /** Progress from the stored record, else the older record, else nothing done. */
  function readProgress(v2Text, v1Text) {
    var rec = parseObject(v2Text);
    if (rec) {
      var index = Number(rec.index);
      return {
        done: plainDone(rec.done),
        chapter: typeof rec.chapter === 'string' ? rec.chapter : null,
        index: Number.isFinite(index) ? Math.max(0, Math.trunc(index)) : 0
      };
    }
    var old = parseObject(v1Text);
    if (old && old.done) return { done: { basics: true }, chapter: 'basics', index: 0 };
    return { done: {}, chapter: null, index: 0 };
  }

  /** The record to store: what is stored (kept whole, even fields this page does not know) plus `change`. */
  function mergeProgress(v2Text, change) {
    var out = Object.assign({}, parseObject(v2Text) || {});
    Object.keys(change).forEach(function (k) {
      out[k] = k === 'done' ? Object.assign(plainDone(out.done), change.done) : change[k];
    });
    return out;
  }

  function clamp(v, lo, hi) {
    return Math.max(lo, Math.min(hi, v));
  }

  function cardLeftFor(centre, width) {
    return clamp(centre - CARD_WIDTH / 2, EDGE, width - EDGE - CARD_WIDTH);
  }

  function place(view) {
    var vw = view.width;
    var vh = view.height;
    if (!view.hole) {
      var chC = view.cardHeight || 200;
      return { mode: 'centred', hole: null, hand: null, card: { left: Math.max(EDGE, (vw - CARD_WIDTH) / 2), top: Math.max(EDGE, vh / 2 - chC / 2) } };
    }
    var left = clamp(view.hole.left - HOLE_MARGIN, 0, vw);
    var top = clamp(view.hole.top - HOLE_MARGIN, 0, vh);
    var right = clamp(view.hole.right + HOLE_MARGIN, left, vw);
    var bottom = clamp(view.hole.bottom + HOLE_MARGIN, top, vh);
    var hole = { left: left, top: top, right: right, bottom: bottom, width: right - left, height: bottom - top };
    var centre = (left + right) / 2;
    var ch = view.cardHeight || 220;
    if (hole.height > vh - ch - 2 * EDGE - HAND) {
      return { mode: 'spot', hole: hole, hand: null, card: { left: cardLeftFor(centre, vw), top: Math.max(EDGE, bottom - ch - 24) } };
    }
    var handBelow = bottom + HAND + 20 < vh - EDGE;
    var hand = { side: handBelow ? 'below' : 'above', left: centre - HAND / 2, top: handBelow ? bottom + 4 : top - HAND - 12 };
    var card;
    if (bottom + HAND + 24 + ch <= vh - EDGE) {
      card = { left: cardLeftFor(centre, vw), top: bottom + (handBelow ? 72 : 18) };
    } else {
      var above = top - 18 - ch - (handBelow ? 0 : 60);
      if (above >= EDGE) {
        card = { left: cardLeftFor(centre, vw), top: above };
      } else {
        var besideLeft = left - CARD_WIDTH - 24;
        card = {
          left: besideLeft >= EDGE ? besideLeft : Math.min(vw - CARD_WIDTH - EDGE, right + 24),
          top: Math.max(EDGE, Math.min(vh - ch - EDGE, above))
        };
      }
    }
    return { mode: 'spot', hole: hole, hand: hand, card: card };
  }

  KM.tourModel = Object.freeze({
    CHAPTERS: CHAPTERS,
    MENU: MENU,
    ORDER: Object.freeze(['basics', 'board', 'daw']),
    RUNNING_KINDS: RUNNING_KINDS,
    STORE_KEY: STORE_KEY,
    OLD_KEY: OLD_KEY,
    readProgress: readProgress,
    mergeProgress: mergeProgress,
    place: place
  });
})(typeof window !== 'undefined' ? window : globalThis);
