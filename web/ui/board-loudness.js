/*
 * The Board's "loudness" card: up to six numeric boxes and a footer (true peak, RMS, optionally
 * PLR and PSR) above a drawing: the loudness panorama when the box allows it, else the compact
 * scale (under 240 px high or 300 px wide, and always for a routed copy), else the skin's hero.
 * A copy may follow a Zadudiv room source (KM.boardLoudnessReading). The card's minimum size
 * comes from its readouts as measured in the DOM on the last normal draw and the panorama's
 * minimum; until such a draw the result is provisional with the reason why.
 * Load order: ui/draw-*.js, ui/board-views.js, ui/board-loudness-reading.js,
 * ui/board-loudness-scale.js, then this script.
 */
(function kmBoardLoudnessModule(scope) {
  'use strict';

  var KM = (scope.KM = scope.KM || {});
  var Views = KM.boardViews;
  var R = KM.boardLoudnessReading;
  var S = KM.boardLoudnessScale;
  if (!Views || !R || !S || !KM.draw) throw new Error('Loudness card dependencies unavailable');
  var D = KM.draw;

  var NONE = '\u2014';
  var LAYOUTS = ['auto', 'horizontal', 'vertical'];
  var BOX_COLOURS = ['Default'].concat(scope.KirvoPalette16 ? scope.KirvoPalette16.names : []);
  var DEFAULTS = Object.freeze({ box1: 'm', box2: 's', box3: 'i', box4: 'lra', box5: 'off', box6: 'off', plrPsr: false, boxLayout: 'auto', fontSize: 1, boxColour: 'Default' });
  var COMPACT_BELOW = Object.freeze({ h: 240, w: 300 });
  var PANORAMA_SECONDS = 30;
  var BASE = Object.freeze({ w: 96, h: 160 });
  var READOUT_MIN_W = 200;
  var PLOT_ALLOWANCE_PX = 120;
  var FLOOR_DB = -99;
  var BROWSER_ENGINES = ['audioworklet', 'scriptprocessor'];
  var MASTER_SHARED = 'kirvo:connect:shared|m|';
  var MASTER_LAN = 'kirvo:connect:lan|m|';
  var TITLE = Object.freeze({
    measurement: 'Current RMS across all measurement channels',
    source: 'Current RMS across all source channels',
    unverified: 'RMS unavailable: source continuity is unverified',
    max: 'Highest current measurement-channel RMS'
  });

  // ---- settings ----------------------------------------------------------------------------------

  function boxValid(v) {
    return Views.BOX_KINDS.some(function (b) { return b[0] === v; });
  }

  function fontSizeValid(v) {
    return typeof v === 'number' && isFinite(v) && v >= 0.6 && v <= 1.8;
  }

  function colourValid(v) {
    return BOX_COLOURS.indexOf(v) >= 0;
  }

  /** Throws the message of the first bad key of a settings patch. */
  function validateSettings(card, patch) {
    var p = patch || {};
    for (var k = 1; k <= 6; k++) {
      var key = 'box' + k;
      if (Object.prototype.hasOwnProperty.call(p, key) && !boxValid(p[key])) throw new RangeError('Invalid Loudness box: ' + key);
    }
    if ('plrPsr' in p && typeof p.plrPsr !== 'boolean') throw new RangeError('Invalid PLR / PSR row');
    if ('boxLayout' in p && LAYOUTS.indexOf(p.boxLayout) < 0) throw new RangeError('Invalid Box layout');
    if ('fontSize' in p && !fontSizeValid(p.fontSize)) throw new RangeError('Invalid Font size');
    if ('boxColour' in p && !colourValid(p.boxColour)) throw new RangeError('Invalid Box colour');
  }

  /** The settings to draw with: each bad value takes its default (per box slot). */
  function readSettings(settings) {
    var s = settings && typeof settings === 'object' ? settings : {};
    return {
      slots: Views.loudnessSlots(s),
      plrPsr: s.plrPsr === true,
      boxLayout: LAYOUTS.indexOf(s.boxLayout) >= 0 ? s.boxLayout : 'auto',
      fontSize: fontSizeValid(s.fontSize) ? s.fontSize : 1,
      boxColour: colourValid(s.boxColour) ? s.boxColour : 'Default'
    };
  }

  function displaySettings(card) {
    var s = Object.assign({}, card.settings);
    if (!colourValid(s.boxColour)) s.boxColour = 'Default';
    return s;
  }

  var CONTROLS = [1, 2, 3, 4, 5, 6].map(function (n) {
    return { key: 'box' + n, label: 'Box ' + n, type: 'select', options: Views.BOX_KINDS.map(function (b) { return [b[0], b[1]]; }) };
  }).concat([
    { key: 'plrPsr', label: 'PLR / PSR row', type: 'boolean' },
    { key: 'boxLayout', label: 'Box layout', type: 'select', options: [['auto', 'Auto'], ['horizontal', 'Horizontal'], ['vertical', 'Vertical']] },
    { key: 'fontSize', label: 'Font size', type: 'range', min: 0.6, max: 1.8, step: 0.1 },
    { key: 'boxColour', label: 'Box colour', type: 'select', options: BOX_COLOURS.map(function (n) { return [n, n]; }) }
  ]);

  // ---- drawing -----------------------------------------------------------------------------------

  function theme() {
    return KM.theme && KM.theme.T ? KM.theme.T : null;
  }

  function drawCompact(canvas, reading) {
    var T = theme();
    var g = T && D.setup(canvas);
    if (!g) return;
    g.c.clearRect(0, 0, g.W, g.H);
    if (!S.paintCompact(g.c, g.W, g.H, reading, T)) Views.paintWaiting(canvas, 'No input');
  }

  function panoramaAllowed(canvas, c) {
    var min = S.panoramaMinimum(c);
    return min.minW !== null && canvas.clientWidth >= min.minW && canvas.clientHeight >= min.minH;
  }

  function draw(canvas, card, state) {
    var st = state || {};
    if (!card || card.enabled === false) {
      R.release(st);
      st.summary = null;
      Views.paintWaiting(canvas, 'No input');
      return;
    }
    var got = R.readingFor(card, st);
    if (!got.reading) {
      if (!got.routed) st.summary = null;
      Views.paintWaiting(canvas, got.routed ? 'Zadudiv Loudness unavailable' : 'No input');
      return;
    }
    if (got.routed) {
      drawCompact(canvas, got.reading);
      return;
    }
    publishSummary(card, st, got.reading);
    var T = theme();
    if (!T) return;
    var ctx = canvas.getContext ? canvas.getContext('2d') : null;
    if (panoramaAllowed(canvas, ctx) && typeof D.loudPanorama === 'function' && D.loudPanorama(canvas, got.reading, T, { seconds: PANORAMA_SECONDS })) return;
    if (canvas.clientHeight < COMPACT_BELOW.h || canvas.clientWidth < COMPACT_BELOW.w || typeof D.hero !== 'function') {
      drawCompact(canvas, got.reading);
      return;
    }
    D.hero(canvas, got.reading, T);
  }

  // ---- readouts: DOM ------------------------------------------------------------------------------

  function el(tag, cls, text) {
    var e = scope.document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  }

  var FOOTER = [
    ['tp', 'TP MAX', 'dBTP', 'Maximum true peak since reset'],
    ['rms', 'RMS MAX', 'dBFS', TITLE.max],
    ['plr', 'PLR', 'dB', ''],
    ['psr', 'PSR', 'dB', '']
  ];

  /** Builds the boxes and the footer when the slots or the PLR / PSR row changed. */
  function ensureDom(root, set) {
    var key = set.slots.map(function (s) { return s.kind; }).join(',') + '|' + set.plrPsr;
    if (root.__loudnessKey === key) return root.__loudnessDom;
    root.textContent = '';
    root.classList.add('card-readouts');
    var dom = { boxes: [], footer: {} };
    set.slots.forEach(function (s) {
      if (s.kind === 'off') return;
      var box = el('div', 'card-reading' + (s.kind === 'i' ? ' card-reading--i' : ''));
      var lab = el('span', 'card-reading-label', s.shortLabel);
      lab.title = s.label;
      if (s.kind === 'lra') lab.setAttribute('data-lra-label', '');
      var val = el('span', 'card-reading-value', NONE);
      val.setAttribute('data-readout', s.kind);
      var unit = el('span', 'card-reading-unit', s.unit);
      unit.setAttribute(s.kind === 'lra' ? 'data-lra-unit' : 'data-unit-readout', '');
      box.appendChild(lab);
      box.appendChild(val);
      box.appendChild(unit);
      root.appendChild(box);
      dom.boxes.push({ kind: s.kind, box: box, label: lab, value: val, unit: unit });
    });
    var footer = el('div', 'card-loudness-footer');
    FOOTER.forEach(function (f) {
      if ((f[0] === 'plr' || f[0] === 'psr') && !set.plrPsr) return;
      var item = el('span', 'card-loudness-item');
      item.setAttribute('data-footer', f[0]);
      if (f[3]) item.title = f[3];
      var label = el('span', 'card-loudness-label', f[1]);
      var value = el('b', 'card-loudness-value', NONE);
      item.appendChild(label);
      item.appendChild(value);
      item.appendChild(el('span', 'card-loudness-unit', f[2]));
      footer.appendChild(item);
      dom.footer[f[0]] = { item: item, label: label, value: value };
    });
    root.appendChild(footer);
    dom.footerEl = footer;
    root.__loudnessKey = key;
    root.__loudnessDom = dom;
    return dom;
  }

  function setText(node, text) {
    if (node.textContent !== text) node.textContent = text;
  }

  function setAttr(node, name, value) {
    if (value === null || value === undefined) {
      if (node.hasAttribute(name)) node.removeAttribute(name);
    } else if (node.getAttribute(name) !== value) node.setAttribute(name, value);
  }

  // ---- readouts: values ---------------------------------------------------------------------------

  /** Finite and not below −99 in single precision. */
  function shown(v) {
    return typeof v === 'number' && isFinite(v) && Math.fround(v) >= FLOOR_DB;
  }

  function loudText(v, reading) {
    return shown(v) ? D.loud(v, reading) : NONE;
  }

  function numText(v) {
    return shown(v) ? D.num(v) : NONE;
  }

  /** The state of the integrated value against the target. */
  function integratedState(reading, i) {
    if (!(typeof i === 'number' && isFinite(i)) || !D.fin(i)) return 'idle';
    var t = reading && reading.target ? reading.target.lufs : null;
    if (!(typeof t === 'number' && isFinite(t))) return 'unrated';
    return D.verdictState(reading, i);
  }

  function fastMasterRms(uid) {
    if (uid.indexOf(MASTER_SHARED) === 0) return true;
    var native = KM.audio && KM.audio.native;
    return uid.indexOf(MASTER_LAN) === 0 && !!native && native.masterPlainRmsSupported === true;
  }

  function audioCall(name) {
    var a = KM.audio;
    return a && typeof a[name] === 'function' ? a[name]() : null;
  }

  /**
   * The RMS footer's source: {record, title kind} of the source's plain RMS, or null when the
   * source has none (then the footer shows the highest channel RMS).
   */
  function plainRmsSource(card, state, reading, routed) {
    if (routed) return { record: R.leasePlainRms(card, state), engine: 'room' };
    var L = KM.live || {};
    var uid = Views.masterReceiverUid();
    if (uid && fastMasterRms(uid)) return { record: audioCall('nativeMasterPlainRms'), engine: 'master' };
    if (L.engine === 'host') return { record: audioCall('hostPlainRms'), engine: 'host' };
    if (L.engine === 'native' && !uid) return { record: audioCall('nativePlainRms'), engine: 'native' };
    if (BROWSER_ENGINES.indexOf(L.engine) >= 0) return { record: audioCall('browserPlainRms'), engine: 'browser' };
    if (reading && reading.measurement && reading.measurement.plainRms) return { record: reading.measurement.plainRms, engine: 'room' };
    return null;
  }

  function rmsTitle(src) {
    var rec = src.record;
    if (src.engine === 'host') return TITLE.source;
    if (!rec || rec.recorded !== true) return TITLE.unverified;
    return src.engine === 'native' || src.engine === 'browser' ? TITLE.measurement : TITLE.source;
  }

  function plainText(rec) {
    return rec && rec.valid === true && typeof rec.db === 'number' && shown(rec.db) ? D.num(rec.db) : NONE;
  }

  function highestChannelRms(L) {
    var best = -Infinity;
    (L && (L.chan || L.channels) || []).forEach(function (ch) {
      if (ch && ch.rms > 0) best = Math.max(best, 20 * Math.log10(ch.rms));
    });
    return best;
  }

  /** {label, value, title, state} of the RMS footer item. */
  function rmsItem(card, state, reading, routed) {
    var src = plainRmsSource(card, state, reading, routed);
    if (src) {
      var text = plainText(src.record);
      return { label: 'RMS', value: text, title: rmsTitle(src), state: text === NONE ? 'idle' : null };
    }
    if (!reading) return { label: 'RMS MAX', value: NONE, title: TITLE.max, state: 'idle' };
    var v = highestChannelRms(KM.live);
    return { label: 'RMS MAX', value: numText(v), title: TITLE.max, state: shown(v) ? null : 'idle' };
  }

  function qcId(reading) {
    var ui = KM.ui;
    if (ui && ui.selectedQcId !== undefined) return ui.selectedQcId;
    var L = reading || KM.live || {};
    return L.target && L.target.qcId ? L.target.qcId : null;
  }

  function gateReason(card, reading, routed) {
    if (card.enabled === false) return 'the Loudness card is disabled';
    if (!reading) return routed ? 'the Loudness source route is unavailable' : 'the audio engine is idle or stopped';
    var m = reading.measurement;
    if (m && (m.incomplete === true || m.historyIncomplete === true)) return 'the Zadudiv measurement is incomplete';
    return '';
  }

  /** The QC chip's {label, state, title, ariaLabel}, or null to hide it. */
  function qcChip(card, reading, routed) {
    var id = qcId(reading);
    if (id === null || id === undefined || id === '') return null;
    var P = scope.KirvoQcPresentation;
    if (!P || typeof P.format !== 'function') {
      return { label: 'QC UNAVAILABLE', state: 'unavailable', title: 'QC details are unavailable.', ariaLabel: 'QC UNAVAILABLE. QC details are unavailable.' };
    }
    var audio = KM.audio;
    var canEvaluate = !!audio && typeof audio.evaluateQc === 'function';
    var result = null;
    if (reading && reading.measurement) {
      var Q = scope.KirvoQcPresets;
      var r = D.displayLoudness(reading);
      try {
        result = Q && typeof Q.evaluate === 'function' ? Q.evaluate(id, { programmeIntegratedLufs: r.i, maxTruePeakDbtp: r.tp, maxShortTermLufs: r.sMax }) : null;
      } catch (err) {
        result = null;
      }
    } else if (reading && canEvaluate) {
      result = audio.evaluateQc(id);
    }
    return P.format(result, { gateReason: gateReason(card, reading, routed), fallbackReason: canEvaluate ? '' : 'QC assessment is unavailable' });
  }

  function paintChip(root, chip) {
    var card = root.closest ? root.closest('.board-card') : null;
    var node = card ? card.querySelector('.board-qc') : null;
    if (!node) return;
    node.hidden = !chip;
    if (!chip) return;
    setText(node, chip.label);
    setAttr(node, 'data-state', chip.state);
    setAttr(node, 'title', chip.title);
    setAttr(node, 'aria-label', chip.ariaLabel);
  }

  /** {text, state} of each box kind for a reading (or none). */
  function boxValues(reading) {
    if (!reading) return null;
    var r = D.displayLoudness(reading);
    var out = {};
    ['m', 's', 'mMax', 'sMax'].forEach(function (k) { out[k] = { text: loudText(r[k], reading), state: shown(r[k]) ? null : 'idle' }; });
    out.i = { text: loudText(r.i, reading), state: integratedState(reading, r.i) };
    var settling = D.lraSettlingSeconds(r.lra, r.seconds, r.lraSettled);
    out.lra = { text: D.num(r.lra), state: D.fin(r.lra) ? (settling !== null ? 'unstable' : null) : 'idle', settling: settling };
    out.tp = { text: numText(r.tp), state: shown(r.tp) ? null : 'idle' };
    out.plr = { text: D.num(r.plr), state: D.fin(r.plr) ? null : 'idle' };
    out.psr = { text: D.num(r.psr), state: D.fin(r.psr) ? null : 'idle' };
    return out;
  }

  function paintReadouts(card, root, state) {
    if (!root || !scope.document) return;
    var st = state || {};
    var set = readSettings(card.settings);
    var dom = ensureDom(root, set);
    setAttr(root, 'data-box-layout', set.boxLayout);
    var section = root.closest ? root.closest('.board-card') : null;
    var host = section || root;
    if (host.style.getPropertyValue('--loudness-font-scale') !== String(set.fontSize)) host.style.setProperty('--loudness-font-scale', String(set.fontSize));
    var P16 = scope.KirvoPalette16;
    var colour = set.boxColour !== 'Default' && P16 ? P16.hex[set.boxColour] : '';
    if (colour) root.style.setProperty('--loudness-box-colour', colour);
    else root.style.removeProperty('--loudness-box-colour');
    setAttr(root, 'data-box-colour', colour ? set.boxColour : null);

    var routed = card.enabled !== false && card.sourceId !== 'own';
    var reading = card.enabled === false ? null : routed ? (R.isRouted(card) && st.route === card.sourceId ? st.routedReading : null) : R.ownReading();
    paintChip(root, qcChip(card, reading, routed));
    var values = boxValues(reading);
    var units = reading && reading.view && reading.view.units === 'rel' ? 'LU' : KM.live && KM.live.view && KM.live.view.units === 'rel' ? 'LU' : 'LUFS';
    dom.boxes.forEach(function (b) {
      var v = values ? values[b.kind] : null;
      setText(b.value, v ? v.text : NONE);
      setAttr(b.value, 'data-state', v ? v.state : 'idle');
      setAttr(b.box, 'data-state', v ? v.state : 'idle');
      if (b.kind === 'lra') {
        setText(b.unit, 'LU');
        var settling = v && v.settling !== null && v.settling !== undefined;
        setText(b.label, settling ? 'LRA*' : 'LRA');
        var title = settling ? 'Loudness range settling \u00b7 ' + v.settling + ' s left' : 'Loudness range';
        setAttr(b.label, 'title', title);
        setAttr(b.label, 'aria-label', title);
      } else {
        setText(b.unit, units);
      }
    });
    ['tp', 'plr', 'psr'].forEach(function (k) {
      var f = dom.footer[k];
      if (!f) return;
      var v = values ? values[k] : null;
      setText(f.value, v ? v.text : NONE);
      setAttr(f.value, 'data-state', v ? v.state : 'idle');
    });
    var rms = rmsItem(card, st, reading, routed);
    var f = dom.footer.rms;
    setText(f.label, rms.label);
    setText(f.value, rms.value);
    setAttr(f.value, 'data-state', rms.state);
    setAttr(f.item, 'title', rms.title);
    measureReadouts(card, root, dom, set, st);
  }

  // ---- minimum size -------------------------------------------------------------------------------

  function px(style, name) {
    var v = parseFloat(style.getPropertyValue(name));
    return isFinite(v) ? v : 0;
  }

  function textExtent(node) {
    var r = node.getBoundingClientRect ? node.getBoundingClientRect() : null;
    return r ? { w: r.width, h: r.height } : { w: 0, h: 0 };
  }

  /** Packs widths greedily into rows of `inner` px (one per row when `single`); answers the row count. */
  function rowsOf(widths, inner, gap, single) {
    if (!widths.length) return 0;
    if (single) return widths.length;
    var rows = 1;
    var used = 0;
    widths.forEach(function (w) {
      if (used > 0 && used + gap + w > inner) {
        rows += 1;
        used = w;
      } else used += (used > 0 ? gap : 0) + w;
    });
    return rows;
  }

  /** Measures the readout row's minimum from the DOM and records it in the card's summary. */
  function measureReadouts(card, root, dom, set, st) {
    var summary = st.summary;
    if (!summary || summary.cardId !== card.id || typeof scope.getComputedStyle !== 'function') return;
    try {
      var rs = scope.getComputedStyle(root);
      var padX = px(rs, 'padding-left') + px(rs, 'padding-right');
      var padY = px(rs, 'padding-top') + px(rs, 'padding-bottom');
      var gap = px(rs, 'column-gap') || px(rs, 'gap');
      var rowGap = px(rs, 'row-gap') || gap;
      var vertical = set.boxLayout === 'vertical';
      var boxW = [];
      var boxH = 0;
      dom.boxes.forEach(function (b) {
        var bs = scope.getComputedStyle(b.box);
        var parts = [b.label, b.value, b.unit].map(textExtent);
        var inner = px(bs, 'column-gap') || px(bs, 'gap');
        var w = vertical ? parts.reduce(function (a, p) { return a + p.w; }, 0) + 2 * inner : Math.max(parts[0].w, parts[1].w, parts[2].w);
        var h = vertical ? Math.max(parts[0].h, parts[1].h, parts[2].h) : parts[0].h + parts[1].h + parts[2].h;
        boxW.push(Math.ceil(w + px(bs, 'padding-left') + px(bs, 'padding-right') + px(bs, 'border-left-width') + px(bs, 'border-right-width')));
        boxH = Math.max(boxH, Math.ceil(h + px(bs, 'padding-top') + px(bs, 'padding-bottom') + px(bs, 'border-top-width') + px(bs, 'border-bottom-width')));
      });
      var fs = scope.getComputedStyle(dom.footerEl);
      var fGap = px(fs, 'column-gap') || px(fs, 'gap');
      var line = parseFloat(fs.lineHeight);
      if (!isFinite(line)) line = Math.max(13, px(fs, 'font-size') * 1.2);
      var footW = Object.keys(dom.footer).map(function (k) { return Math.ceil(textExtent(dom.footer[k].item).w); });
      var footPad = px(fs, 'padding-top') + px(fs, 'padding-bottom');
      var widest = Math.max.apply(null, [0].concat(boxW));
      var minW = Math.ceil(Math.max(READOUT_MIN_W, widest + padX, Math.max.apply(null, [0].concat(footW)) + padX));
      var innerW = minW - padX;
      var boxRows = rowsOf(boxW, innerW, gap, vertical);
      var footRows = rowsOf(footW, innerW, fGap, false);
      var packed = padY + boxRows * boxH + Math.max(0, boxRows - 1) * rowGap + (boxRows > 0 ? rowGap : 0) + footRows * line + footPad;
      var measured = root.getBoundingClientRect().height;
      var height = Math.ceil(Math.max(measured, packed));
      var before = summary.readout;
      summary.readout = { minW: minW, height: height };
      if (!before || before.minW !== minW || before.height !== height) relayout();
    } catch (err) {
      st.summary = null;
    }
  }

  function relayout() {
    var board = KM.ws && KM.ws.board;
    if (board && typeof board.schedulePresentationRelayout === 'function') board.schedulePresentationRelayout();
  }

  function typographyKey() {
    var t = D.typographyActive ? D.typographyActive() : null;
    return t ? t.titles + '|' + t.labels : '1|1';
  }

  /** Records what the next measurement belongs to; a change of any part makes the minimum pending. */
  function publishSummary(card, st, reading) {
    var slots = Views.loudnessSlots(card.settings).filter(function (s) { return s.kind !== 'off'; }).map(function (s) { return s.kind; });
    var next = {
      cardId: card.id,
      source: R.sourceIdentity(card, reading),
      settings: JSON.stringify(readSettings(card.settings)),
      slots: slots.join(','),
      units: reading.view && reading.view.units === 'rel' ? 'rel' : 'abs',
      epoch: D.typographyEpoch || 0,
      scales: typographyKey()
    };
    var old = st.summary;
    var same = old && ['cardId', 'source', 'settings', 'slots', 'units', 'epoch', 'scales'].every(function (k) { return old[k] === next[k]; });
    if (!same) {
      next.readout = null;
      st.summary = next;
      if (old) relayout();
    }
  }

  function pending(reason) {
    return {
      status: 'provisional',
      missing: [reason],
      baseMinPx: { w: BASE.w, h: BASE.h },
      body: [],
      metadata: { status: 'provisional', missing: [reason], revision: 'loudness|' + reason }
    };
  }

  function minimumMetadata(card, context) {
    var ctx = context || {};
    var st = ctx.cardState || {};
    if (!card || card.enabled === false || card.sourceId !== 'own' || ctx.preview) return pending('loudness-source-unavailable');
    var sum = st.summary;
    if (!sum || !sum.readout) return pending('loudness-normal-draw-summary');
    if (sum.cardId !== card.id) return pending('loudness-card-identity-pending-draw');
    if (sum.epoch !== (ctx.epoch || 0)) return pending('loudness-font-pending-draw');
    if (sum.settings !== JSON.stringify(readSettings(card.settings))) return pending('loudness-settings-pending-draw');
    if (sum.source !== R.sourceIdentity(card, R.ownReading())) return pending('loudness-source-pending-draw');
    if (!ctx.c) return pending('loudness-canvas-metrics-unavailable');
    var pano = S.panoramaMinimum(ctx.c);
    if (pano.minW === null) return pending('loudness-canvas-metrics-unavailable');
    var minW = Math.max(sum.readout.minW, pano.minW);
    var minH = Math.max(BASE.h, sum.readout.height + pano.minH);
    var revision = ['loudness', sum.source, sum.settings, sum.epoch, sum.scales, minW, minH].join('|');
    return {
      status: 'known',
      missing: [],
      baseMinPx: { w: BASE.w, h: BASE.h },
      body: [{ id: 'loudness-readouts-and-panorama', minW: minW, minH: minH, aspect: null, orientation: 'vertical' }],
      metadata: { status: 'known', missing: [], revision: revision }
    };
  }

  function release(state) {
    R.release(state);
  }

  Views.register('loudness', {
    label: 'Loudness',
    defaults: Object.assign({}, DEFAULTS),
    settingsControls: CONTROLS,
    rerenderOnSettings: ['box1', 'box2', 'box3', 'box4', 'box5', 'box6', 'plrPsr'],
    sharedDefaults: Views.sharedLoudnessDefaults,
    sharedControls: Views.sharedLoudnessControls('loudness').filter(function (c) { return c.key !== 'workZone' && c.key !== 'redOver'; }),
    validateShared: Views.validateSharedLoudness,
    rerovevRoute: true,
    sourceProviders: function () { return Views.listSources(); },
    actions: [R.RESET_ACTION],
    actionHandlers: { resetProgramme: R.resetProgramme },
    validateSettings: validateSettings,
    displaySettings: displaySettings,
    draw: draw,
    paintReadouts: paintReadouts,
    minimumMetadata: minimumMetadata,
    resetReadings: function (state) { if (state) state.summary = null; },
    hide: release,
    dispose: release
  });

  KM.boardLoudness = Object.freeze({
    readSettings: readSettings,
    validateSettings: validateSettings,
    boxValues: boxValues,
    rmsItem: rmsItem,
    qcChip: qcChip,
    rowsOf: rowsOf
  });
})(typeof window !== 'undefined' ? window : globalThis);
