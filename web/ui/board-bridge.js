/*
 * The Board's multi-meter bridge card "MULTI-METER BRIDGE" (kind "bridge"): up to 16 Zadudiv
 * sources side by side, one DOM column per row with a peak meter canvas drawn by
 * `KirvoMeterViewRenderer`, a header (position, name, ←, →, ×), an optional CLPS bar and a status
 * line. Each column polls its own route: a demo stem's PCM directly, a room source through the
 * engine's `rerovevPcmRequest(uid, 4096)` or, without one, the application's
 * "kirvo-connect://pcm/analysis-4096.bin?uid=…" (uids are checked before any request and encoded).
 *
 * The Board calls `paintPanels(card, element, state, options)` with the card's element; the card
 * canvas shows only the settings preview. Rules (settings, binding) live in ui/board-bridge-rules.js.
 *
 * Card state: cardId, rows (uid → row state), active, inventory {devices, pending, at}, panelKey,
 * dragging, dom. Row state: core, renderer, snapshot, status ("waiting", "available",
 * "unavailable"), reason, epoch, end, advancedAt, lastPollAt, pending, settingsKey, serial (bumped
 * on release), route, demo, geometry.
 *
 * `window.KirvoBoardBridge`: {kind, registerContext(cardId, {resolve, resolveEditable,
 * updateSettings, accept}), releaseContext, contextFor, clearContextEnvelope, wireSourceActions,
 * buildSourceList, settingsControls}. Labels and stem names are only ever set as text.
 *
 * Load order: core/analysis-wire.js, core/meter-view.js, ui/board-views.js, ui/meter-view-renderer.js,
 * ui/board-meter-view.js, ui/board-bridge-rules.js, then this script.
 */
(function kmBoardBridgeModule(scope) {
  'use strict';

  var KM = (scope.KM = scope.KM || {});
  var Views = KM.boardViews;
  var R = KM.bridgeRules;
  var M01 = KM.meterViewBoard;
  var MV = scope.KirvoMeterView;
  var Renderer = scope.KirvoMeterViewRenderer;
  if (!Views || !R || !M01 || !MV || !Renderer) throw new Error('Bridge card: the rules, peak meter card and renderer must load first');

  var KIND = 'bridge';
  var PREVIEW_ID = 'gear-canvas';
  var FRAMES = 4096;
  var INVENTORY_MS = 2000;
  var POLL_GAP_MS = 100;
  var OFFLINE_MS = 3000;
  var DEFAULT_COLUMN_W = 220;
  var BUTTON_W = 23;
  var HEAD_GAP = 4;
  var FACE_PX = 11;
  var NONE = '\u2014';
  var EMPTY_TEXT = 'Choose a live Zadudiv source, then Add it to this Bridge.';

  var contexts = new Map(); // card id -> {resolve, resolveEditable, updateSettings, accept}
  var envelopes = new Map(); // card id -> {uid -> {colW, meterW, meterH}}
  var sharedEnvelope = Object.create(null); // uid -> minimum column width of the Board's cards

  function now() {
    return scope.performance && typeof scope.performance.now === 'function' ? scope.performance.now() : Date.now();
  }

  function audio() {
    return KM.audio || {};
  }

  function overlayPort() {
    var p = KM.externalOverlayBridge;
    return p && typeof p === 'object' ? p : null;
  }

  function message(err, fallback) {
    return err && typeof err.message === 'string' && err.message !== '' ? err.message : fallback;
  }

  // ---- cards and contexts --------------------------------------------------------------------------------

  function boardCard(id) {
    var m = M01.board();
    try {
      return m && typeof m.get === 'function' ? m.get(id) : null;
    } catch (err) {
      return null;
    }
  }

  function resolveCard(id, editable) {
    var ctx = contexts.get(id);
    if (ctx) {
      var fn = editable && typeof ctx.resolveEditable === 'function' ? ctx.resolveEditable : ctx.resolve;
      return typeof fn === 'function' ? fn(id) : null;
    }
    return boardCard(id);
  }

  /** Validates and writes a settings patch through the card's context or the Board; false when refused. */
  function patch(card, change) {
    try {
      R.validateSettings(card, change);
      var ctx = contexts.get(card.id);
      if (ctx) return ctx.updateSettings(card.id, change) !== false;
      var ws = KM.ws && KM.ws.board;
      if (!ws || typeof ws.updateCardSettings !== 'function') throw new Error('Could not save Bridge');
      return ws.updateCardSettings(card.id, change) !== false;
    } catch (err) {
      if (typeof scope.alert === 'function') scope.alert(message(err, 'Could not save Bridge'));
      return false;
    }
  }

  // ---- sources ------------------------------------------------------------------------------------------

  function demoSources() {
    var a = audio();
    try {
      return typeof a.demoBridgeSources === 'function' ? a.demoBridgeSources() || [] : [];
    } catch (err) {
      return [];
    }
  }

  function refreshInventory(state) {
    var inv = state.inventory;
    var t = now();
    if (inv.pending || t - inv.at < INVENTORY_MS || overlayPort() || demoSources().length > 0) return;
    var a = audio();
    var list = typeof a.listRerovevSources === 'function' ? a.listRerovevSources : typeof a.listDevices === 'function' ? a.listDevices : null;
    if (!list) return;
    inv.pending = true;
    inv.at = t;
    Promise.resolve().then(function () { return list.call(a); }).then(function (rows) {
      inv.devices = Array.isArray(rows) ? rows : [];
    }, function () {
      inv.devices = [];
    }).then(function () {
      inv.pending = false;
      inv.at = now();
    });
  }

  function availableOf(state) {
    var a = audio();
    var lan = [];
    try {
      lan = typeof a.lanRerovevSources === 'function' ? a.lanRerovevSources() || [] : [];
    } catch (err) {
      lan = [];
    }
    return R.availableSources({ demo: demoSources(), inventory: state.inventory.devices, lan: lan });
  }

  /** The selected room: the running source's LAN room, else "local". */
  function selectedRoom() {
    var n = audio().native;
    var uid = n && n.on ? n.physicalUID || n.deviceId : '';
    return R.roomOf(uid);
  }

  function bindingsOf(settings, sources) {
    var port = overlayPort();
    var room = selectedRoom();
    return settings.sources.map(function (row) {
      if (port) {
        var hr = port.rows && typeof port.rows.get === 'function' ? port.rows.get(row.uid) : port.rows && port.rows[row.uid];
        var route = hr && typeof hr.route === 'string' && hr.route !== '' ? hr.route : null;
        return { route: route, reason: route ? '' : (hr && hr.reason) || 'OFFLINE', demo: false };
      }
      return R.bindRow(row, sources, room);
    });
  }

  // ---- card and row state --------------------------------------------------------------------------------

  function bind(state, card) {
    if (state.cardId !== undefined && state.cardId !== card.id) dispose(state);
    if (state.cardId === undefined) {
      Object.assign(state, {
        cardId: card.id, rows: new Map(), active: false, inventory: { devices: [], pending: false, at: -Infinity },
        panelKey: null, dragging: null, dom: null, previewRenderer: null
      });
    }
  }

  function newRow(uid, route, demo) {
    return {
      uid: uid, shape: null, core: null, renderer: null, snapshot: null, status: 'waiting', reason: 'Waiting for audio', epoch: null, end: null,
      advancedAt: 0, lastPollAt: -Infinity, pending: false, settingsKey: null, preset: null, serial: 0, route: route, demo: demo, geometry: null
    };
  }

  function releaseRow(rs) {
    rs.serial += 1;
    rs.pending = false;
    if (rs.core) rs.core.dispose();
    if (rs.renderer) rs.renderer.dispose();
    rs.core = null;
    rs.renderer = null;
    rs.snapshot = null;
  }

  function rowState(state, uid, binding) {
    var rs = state.rows.get(uid);
    if (rs && rs.route === binding.route) return rs;
    var serial = rs ? rs.serial + 1 : 0;
    if (rs) releaseRow(rs);
    rs = newRow(uid, binding.route, binding.demo);
    rs.serial = serial;
    state.rows.set(uid, rs);
    return rs;
  }

  function releaseRemoved(state, settings) {
    var keep = Object.create(null);
    (settings ? settings.sources : []).forEach(function (r) { keep[r.uid] = true; });
    state.rows.forEach(function (rs, uid) {
      if (keep[uid]) return;
      releaseRow(rs);
      state.rows.delete(uid);
    });
  }

  function setStatus(rs, status, reason) {
    rs.status = status;
    rs.reason = reason || '';
  }

  function dispose(state) {
    if (!state || typeof state !== 'object' || !(state.rows instanceof Map)) return;
    state.rows.forEach(releaseRow);
    state.rows.clear();
    if (state.previewRenderer) state.previewRenderer.dispose();
    Object.keys(state).forEach(function (k) { delete state[k]; });
  }

  function hide(state) {
    if (state && state.rows instanceof Map) {
      state.active = false;
      state.rows.forEach(function (rs) {
        rs.serial += 1;
        rs.pending = false;
      });
    }
  }

  // ---- polling ------------------------------------------------------------------------------------------

  function sourceIdOf(uid) {
    return uid.slice(uid.lastIndexOf('|') + 1);
  }

  function decoderFor(uid) {
    var W = scope.KirvoAnalysisWire;
    if (!W) throw new Error('PCM decoder unavailable');
    return R.isLanUid(uid) ? W.decodeNetworkAnalysis : W.decodeAnalysis;
  }

  /** The packet of one read: {packet} or {drop} (no longer current); throws a status message. */
  function readPacket(rs) {
    var route = rs.route;
    var a = audio();
    if (rs.demo) {
      var demo = typeof a.readDemoBridgePcm === 'function' ? a.readDemoBridgePcm(route) : null;
      return Promise.resolve({ packet: demo || { ok: true, ready: false } });
    }
    if (!R.isRoomUid(route)) return Promise.reject(new Error('Source unavailable'));
    var req = typeof a.rerovevPcmRequest === 'function' ? a.rerovevPcmRequest(route, FRAMES) : null;
    var bytes;
    if (req && typeof req.read === 'function') {
      bytes = req.read().then(function (b) {
        if (b === null || b === undefined) throw new Error('Source unavailable');
        return b;
      });
    } else {
      var url = req && typeof req.url === 'string' ? req.url : 'kirvo-connect://pcm/analysis-' + FRAMES + '.bin?uid=' + encodeURIComponent(route);
      bytes = scope.fetch(url, { cache: 'no-store' }).then(function (res) {
        if (!res.ok) throw new Error('Source unavailable (' + res.status + ')');
        return res.arrayBuffer();
      });
    }
    return bytes.then(function (b) {
      if (req && typeof req.current === 'function' && !req.current()) return { drop: true };
      var decoded = req && typeof req.decode === 'function' ? req.decode(b) : decoderFor(route)(b);
      if (!decoded || !decoded.ok) throw new Error('PCM ' + ((decoded && decoded.reason) || 'undecodable'));
      if (req && typeof req.apply === 'function') return { packet: req.apply(decoded) };
      return { packet: Object.assign({}, decoded, { sourceId: sourceIdOf(route) }) };
    });
  }

  function geometryKey(rs) {
    var s = rs.snapshot;
    return JSON.stringify([rs.status, s ? s.channels : 0, s ? s.labels : null, s ? s.sampleRate : 0, s ? s.settings.orientation : null, s ? s.settings.scaleFloor : null, rs.route]);
  }

  function askRelayout() {
    var ws = KM.ws && KM.ws.board;
    if (ws && typeof ws.schedulePresentationRelayout === 'function') ws.schedulePresentationRelayout();
    else if (typeof scope.dispatchEvent === 'function' && typeof scope.CustomEvent === 'function') scope.dispatchEvent(new scope.CustomEvent('km:board-relayout'));
  }

  /** One packet into the row's core; every outcome is a status. */
  function ingest(card, rs, packet) {
    if (!packet || packet.ok === false) return setStatus(rs, 'unavailable', 'PCM ' + ((packet && packet.reason) || 'undecodable'));
    if (packet.ready !== true) return setStatus(rs, 'waiting', 'Waiting for PCM');
    var t = now();
    if (rs.core && rs.epoch === packet.continuityEpoch && rs.end === packet.sampleEnd) {
      if (t - rs.advancedAt > OFFLINE_MS) setStatus(rs, 'unavailable', 'OFFLINE');
      return;
    }
    var settings = R.settingsOf(card);
    var row = R.rowOf(settings, rs.uid);
    if (!row) return;
    var eff = R.effectiveSettings(settings, row);
    var key = M01.settingsKey(eff);
    // A source that changed its rate or channels starts a new meter.
    var shape = JSON.stringify([packet.sampleRate, packet.labels]);
    if (rs.core && rs.shape !== shape) {
      rs.core.dispose();
      rs.core = null;
    }
    if (!rs.core) {
      rs.core = new MV.MeterView(packet.sampleRate, packet.labels.length, packet.labels.slice(), eff);
      rs.shape = shape;
    } else if (key !== rs.settingsKey) {
      if (eff.scalePreset !== rs.preset) rs.core.configure({ scalePreset: eff.scalePreset }, { restore: true });
      rs.core.configure(eff, { restore: true });
    }
    rs.settingsKey = key;
    rs.preset = eff.scalePreset;
    var r = rs.core.process(packet);
    if (!r || !r.ok) return setStatus(rs, 'unavailable', (r && r.reason) || 'PCM rejected');
    rs.snapshot = rs.core.snapshot();
    rs.epoch = packet.continuityEpoch;
    rs.end = packet.sampleEnd;
    rs.advancedAt = t;
    setStatus(rs, 'available', '');
  }

  /** Starts one poll of a row; late answers are dropped through the serial, the card and the context. */
  function take(card, state, uid, rs) {
    rs.pending = true;
    rs.lastPollAt = now();
    var serial = rs.serial;
    var cardId = card.id;
    var before = geometryKey(rs);
    function current() {
      if (rs.serial !== serial) return null;
      var c = resolveCard(cardId, false);
      if (!c) return null;
      var ctx = contexts.get(cardId);
      if (ctx && typeof ctx.accept === 'function' && ctx.accept(uid, serial) === false) return null;
      return c;
    }
    return readPacket(rs).then(function (got) {
      if (got.drop) return;
      var c = current();
      if (!c) return;
      ingest(c, rs, got.packet);
    }).catch(function (err) {
      if (rs.serial === serial) setStatus(rs, 'unavailable', message(err, 'Source unavailable'));
    }).then(function () {
      if (rs.serial !== serial) return;
      rs.pending = false;
      var after = geometryKey(rs);
      if (after !== before) askRelayout();
    });
  }

  // ---- panel DOM -----------------------------------------------------------------------------------------

  function el(doc, tag, cls, attrs) {
    var e = doc.createElement(tag);
    if (cls) e.className = cls;
    Object.keys(attrs || {}).forEach(function (k) { e.setAttribute(k, attrs[k]); });
    return e;
  }

  function button(doc, text, name, action, disabled) {
    var b = el(doc, 'button', action === 'add' ? 'btn small bridge-add' : 'btn small bridge-btn', { type: 'button', 'aria-label': name, title: name, 'data-bridge-action': action });
    b.textContent = text;
    b.disabled = disabled === true;
    return b;
  }

  function containerOf(element) {
    if (!element || typeof element.querySelector !== 'function') return null;
    if (element.classList && element.classList.contains('board-card')) {
      var box = element.querySelector('.board-bridge-columns');
      if (box) return box;
    }
    return element;
  }

  /** The toolbar and one column per row; `withMeters` adds the canvases and CLPS blocks. */
  function buildColumns(root, settings, sources, bindings, withMeters, zeroBacking) {
    var doc = root.ownerDocument;
    root.textContent = '';
    root.classList.add('bridge-panel');
    var added = Object.create(null);
    settings.sources.forEach(function (r) { added[r.uid] = true; });
    var choices = sources.filter(function (s) { return !added[s.deviceId]; });
    var bar = el(doc, 'div', 'bridge-toolbar');
    var select = el(doc, 'select', 'bridge-source-select', { 'aria-label': 'Zadudiv source to add', 'data-bridge-select': '' });
    var first = el(doc, 'option', null, { value: '' });
    first.textContent = 'Choose Zadudiv source\u2026';
    select.appendChild(first);
    choices.forEach(function (s, i) {
      var o = el(doc, 'option', null);
      o.value = s.deviceId;
      o.textContent = i + 1 + '. ' + (typeof s.label === 'string' && s.label !== '' ? s.label : s.deviceId);
      select.appendChild(o);
    });
    var add = button(doc, 'Add', 'Add source', 'add', choices.length === 0 || settings.sources.length >= R.MAX_ROWS);
    bar.appendChild(select);
    bar.appendChild(add);
    root.appendChild(bar);
    var cols = el(doc, 'div', 'bridge-columns');
    var out = [];
    var n = settings.sources.length;
    settings.sources.forEach(function (row, i) {
      var name = row.label || row.uid;
      var col = el(doc, 'section', 'bridge-column', { draggable: 'true', 'data-bridge-uid': row.uid });
      if (!bindings[i].route) col.classList.add('is-offline');
      var head = el(doc, 'div', 'bridge-column-head');
      var index = el(doc, 'span', 'bridge-index');
      index.textContent = String(i + 1);
      var label = el(doc, 'span', 'bridge-name', { title: row.uid });
      label.textContent = name;
      head.appendChild(index);
      head.appendChild(label);
      head.appendChild(button(doc, '\u2190', 'Move source left', 'left', i === 0));
      head.appendChild(button(doc, '\u2192', 'Move source right', 'right', i === n - 1));
      head.appendChild(button(doc, '\u00d7', 'Remove source', 'remove', false));
      col.appendChild(head);
      var entry = { uid: row.uid, column: col, canvas: null, clps: null, bar: null, value: null, status: null };
      if (withMeters) {
        var canvas = el(doc, 'canvas', 'bridge-meter', { role: 'img', 'aria-label': name + ' meter' });
        if (zeroBacking) {
          canvas.width = 0;
          canvas.height = 0;
        }
        col.appendChild(canvas);
        var clps = el(doc, 'div', 'bridge-clps');
        clps.hidden = !row.clps;
        var tag = el(doc, 'span', 'bridge-clps-label');
        tag.textContent = 'CLPS';
        var track = el(doc, 'span', 'bridge-clps-bar');
        var fill = el(doc, 'span', 'bridge-clps-fill');
        track.appendChild(fill);
        var value = el(doc, 'span', 'bridge-clps-value');
        value.textContent = NONE;
        clps.appendChild(tag);
        clps.appendChild(track);
        clps.appendChild(value);
        col.appendChild(clps);
        entry.canvas = canvas;
        entry.clps = clps;
        entry.bar = fill;
        entry.value = value;
      }
      var status = el(doc, 'div', 'bridge-status', { 'aria-live': 'off' });
      status.textContent = 'WAITING';
      col.appendChild(status);
      entry.status = status;
      cols.appendChild(col);
      out.push(entry);
    });
    if (n === 0) {
      var empty = el(doc, 'p', 'bridge-empty');
      empty.textContent = EMPTY_TEXT;
      cols.appendChild(empty);
    }
    root.appendChild(cols);
    return { select: select, add: add, columns: out };
  }

  // ---- source actions -------------------------------------------------------------------------------------

  function moved(list, from, to) {
    var out = list.slice();
    var item = out.splice(from, 1)[0];
    out.splice(to, 0, item);
    return out;
  }

  function currentSettings(cardId) {
    var card = resolveCard(cardId, false);
    var settings = card ? R.settingsOf(card) : null;
    return settings ? { card: card, settings: settings } : null;
  }

  /** Add, ←, →, × and dragging on a panel or source list built by `buildColumns`. */
  function wireSourceActions(root, card, state) {
    var cardId = card.id;
    if (!root || root.__bridgeWired === cardId) return;
    root.__bridgeWired = cardId;
    var st = state && typeof state === 'object' ? state : {};
    function indexOf(settings, uid) {
      for (var i = 0; i < settings.sources.length; i++) if (settings.sources[i].uid === uid) return i;
      return -1;
    }
    function write(change) {
      var cur = currentSettings(cardId);
      if (!cur) return false;
      var target = contexts.has(cardId) ? resolveCard(cardId, true) || cur.card : cur.card;
      return patch(target, change);
    }
    root.addEventListener('click', function (e) {
      var b = e.target && e.target.closest ? e.target.closest('[data-bridge-action]') : null;
      if (!b || !root.contains(b) || b.disabled) return;
      var cur = currentSettings(cardId);
      if (!cur) return;
      var s = cur.settings;
      var action = b.getAttribute('data-bridge-action');
      if (action === 'add') {
        var select = root.querySelector('[data-bridge-select]');
        var uid = select ? select.value : '';
        var source = availableOf(st.inventory ? st : { inventory: { devices: [] } }).filter(function (x) { return x.deviceId === uid; })[0];
        if (!source || s.sources.length >= R.MAX_ROWS || indexOf(s, uid) >= 0) return;
        write({ sources: s.sources.concat([R.newRow(source)]), selectedSource: uid });
        return;
      }
      var col = b.closest('[data-bridge-uid]');
      var at = col ? indexOf(s, col.getAttribute('data-bridge-uid')) : -1;
      if (at < 0) return;
      if (action === 'left' && at > 0) write({ sources: moved(s.sources, at, at - 1) });
      else if (action === 'right' && at < s.sources.length - 1) write({ sources: moved(s.sources, at, at + 1) });
      else if (action === 'remove') {
        var rest = s.sources.filter(function (r, i) { return i !== at; });
        var selected = s.selectedSource === s.sources[at].uid ? (rest.length ? rest[0].uid : '') : s.selectedSource;
        write({ sources: rest, selectedSource: selected });
      }
    });
    root.addEventListener('dragstart', function (e) {
      var col = e.target && e.target.closest ? e.target.closest('[data-bridge-uid]') : null;
      if (!col) return;
      st.dragging = col.getAttribute('data-bridge-uid');
      if (e.dataTransfer) {
        e.dataTransfer.effectAllowed = 'move';
        e.dataTransfer.setData('text/plain', st.dragging);
      }
    });
    root.addEventListener('dragover', function (e) {
      if (st.dragging && e.target && e.target.closest && e.target.closest('[data-bridge-uid]')) e.preventDefault();
    });
    root.addEventListener('drop', function (e) {
      var col = e.target && e.target.closest ? e.target.closest('[data-bridge-uid]') : null;
      var from = st.dragging;
      st.dragging = null;
      if (!col || !from) return;
      e.preventDefault();
      var cur = currentSettings(cardId);
      if (!cur) return;
      var a = indexOf(cur.settings, from);
      var b = indexOf(cur.settings, col.getAttribute('data-bridge-uid'));
      if (a >= 0 && b >= 0 && a !== b) write({ sources: moved(cur.settings.sources, a, b) });
    });
    root.addEventListener('dragend', function () { st.dragging = null; });
  }

  /** The toolbar and columns without meters, wired with the same actions (the overlay editor's list). */
  function buildSourceList(card, root, state) {
    var settings = R.settingsOf(card);
    if (!root) return null;
    if (!settings) {
      root.textContent = 'Invalid Bridge settings';
      return null;
    }
    var st = state && typeof state === 'object' ? state : {};
    if (!st.inventory) st.inventory = { devices: [], pending: false, at: -Infinity };
    refreshInventory(st);
    var sources = availableOf(st);
    var built = buildColumns(root, settings, sources, bindingsOf(settings, sources), false, false);
    wireSourceActions(root, card, st);
    return built;
  }

  // ---- painting --------------------------------------------------------------------------------------------

  function channelOrder(card) {
    if (card && (card.overlayChannelOrder === 'film' || card.overlayChannelOrder === 'smpte')) return card.overlayChannelOrder;
    var m = M01.board();
    var a = m && m.shared && m.shared.analysis;
    return a && a.meterChannelOrder === 'smpte' ? 'smpte' : 'film';
  }

  function renderRow(canvas, rs, order, snapshot) {
    var T = M01.theme();
    if (!T) return Views.paintWaiting(canvas, rs.reason || 'Waiting for source');
    try {
      if (!rs.renderer) rs.renderer = Renderer.create({ draw: M01.drawHelpers() });
      var layout = { layoutKey: null, roles: snapshot && Array.isArray(snapshot.labels) ? snapshot.labels : null, mode: order };
      return rs.renderer.render(canvas, { status: rs.status, snapshot: snapshot, reason: rs.reason }, T, { layout: layout });
    } catch (err) {
      return Views.paintWaiting(canvas, message(err, 'Waiting for source'));
    }
  }

  function highestPeak(snapshot) {
    if (!snapshot || !snapshot.main || !Array.isArray(snapshot.main.peak)) return null;
    var best = null;
    snapshot.main.peak.forEach(function (db, c) {
      if (typeof db !== 'number' || !isFinite(db)) return;
      if (Array.isArray(snapshot.availability) && snapshot.availability[c] === 0) return;
      if (best === null || db > best) best = db;
    });
    return best;
  }

  function paintClps(entry, rs) {
    if (!entry.clps || entry.clps.hidden) return;
    var db = rs.status === 'available' ? highestPeak(rs.snapshot) : null;
    var pct = db === null ? 0 : Math.max(0, Math.min(100, ((db + 60) / 60) * 100));
    entry.bar.style.width = pct + '%';
    entry.value.textContent = db === null ? NONE : db.toFixed(1) + ' dBFS';
  }

  function statusText(rs) {
    if (rs.status === 'available') return rs.demo ? 'DEMO' : 'LIVE';
    return String(rs.reason || rs.status).toUpperCase();
  }

  function envelopeWidth(cardId, uid) {
    var own = envelopes.get(cardId);
    var w = own && own[uid] ? own[uid].colW : sharedEnvelope[uid];
    return typeof w === 'number' && w > 0 ? w : DEFAULT_COLUMN_W;
  }

  function panelKeyOf(settings, sources, bindings, withMeters) {
    return JSON.stringify([
      withMeters,
      settings.sources.map(function (r) { return [r.uid, r.label, r.clps]; }),
      sources.map(function (s) { return [s.deviceId, s.label]; }),
      bindings.map(function (b) { return [b.route, b.reason]; })
    ]);
  }

  /**
   * Builds (when rows, sources or bindings changed) and paints the card's columns in `element`.
   * options: {prepareAdmission(requests) → false refuses the paint; admission(uid, canvas) → false
   * refuses a row ("render-refused")}.
   */
  function paintPanels(card, element, state, options) {
    var root = containerOf(element);
    if (!card || !root || !state || typeof state !== 'object') return;
    var opts = options || {};
    bind(state, card);
    var settings = R.settingsOf(card);
    state.active = card.enabled !== false;
    if (!settings) {
      releaseRemoved(state, null);
      if (state.panelKey !== 'invalid') {
        root.textContent = 'Invalid Bridge settings';
        state.panelKey = 'invalid';
        state.dom = null;
      }
      return;
    }
    refreshInventory(state);
    var sources = availableOf(state);
    var bindings = bindingsOf(settings, sources);
    var admitAll = typeof opts.prepareAdmission === 'function';
    var key = panelKeyOf(settings, sources, bindings, true);
    if (key !== state.panelKey || !state.dom || !root.contains(state.dom.add)) {
      state.dom = buildColumns(root, settings, sources, bindings, true, admitAll);
      state.panelKey = key;
      wireSourceActions(root, card, state);
    }
    releaseRemoved(state, settings);
    var cols = state.dom.columns;
    if (admitAll) {
      cols.forEach(function (entry) {
        var w = envelopeWidth(card.id, entry.uid);
        entry.column.style.setProperty('--bridge-column-width', w + 'px');
        entry.column.style.setProperty('--bridge-column-min-width', w + 'px');
      });
      var requests = cols.map(function (entry) { return { uid: entry.uid, canvas: entry.canvas, column: entry.column }; });
      if (opts.prepareAdmission(requests) === false) return;
    }
    var port = overlayPort();
    var order = channelOrder(card);
    var t = now();
    settings.sources.forEach(function (row, i) {
      var entry = cols[i];
      var binding = bindings[i];
      var rs = rowState(state, row.uid, binding);
      if (port) fromPort(rs, port, row.uid);
      else if (!state.active) setStatus(rs, 'waiting', 'Meter disabled');
      else if (!binding.route) setStatus(rs, 'unavailable', binding.reason);
      else if (!rs.pending && t - rs.lastPollAt >= POLL_GAP_MS) take(card, state, row.uid, rs);
      var snapshot = rs.status === 'available' ? rs.snapshot : null;
      if (typeof opts.admission === 'function' && opts.admission(row.uid, entry.canvas) === false) {
        entry.status.textContent = 'RENDER-REFUSED';
        return;
      }
      renderRow(entry.canvas, rs, order, snapshot);
      entry.status.textContent = statusText(rs);
      entry.column.classList.toggle('is-offline', rs.status === 'unavailable' || !binding.route);
      paintClps(entry, rs);
    });
  }

  /** The overlay host's row (decoded meter reading, status and reason) for a column. */
  function fromPort(rs, port, uid) {
    var hr = port.rows && typeof port.rows.get === 'function' ? port.rows.get(uid) : port.rows && port.rows[uid];
    if (!hr) return setStatus(rs, 'waiting', 'Waiting for source');
    var snap = null;
    if (hr.status === 'available' && typeof hr.meter === 'string') {
      try {
        snap = JSON.parse(hr.meter);
      } catch (err) {
        snap = null;
      }
    } else if (hr.status === 'available' && hr.meter && typeof hr.meter === 'object') snap = hr.meter;
    rs.snapshot = snap;
    setStatus(rs, snap ? 'available' : hr.status === 'available' ? 'waiting' : 'unavailable', hr.reason || (snap ? '' : 'Waiting for source'));
  }

  // ---- settings preview ---------------------------------------------------------------------------------

  function draw(canvas, card, state) {
    if (!canvas || canvas.id !== PREVIEW_ID) return null;
    var st = state && typeof state === 'object' ? state : {};
    var settings = R.settingsOf(card);
    if (!settings) return Views.paintWaiting(canvas, 'Invalid Bridge settings');
    var row = R.rowOf(settings, settings.selectedSource);
    if (!row) return Views.paintWaiting(canvas, 'Choose a Zadudiv source in the Bridge card');
    var rs = st.rows instanceof Map ? st.rows.get(row.uid) : null;
    if (!rs) return Views.paintWaiting(canvas, 'Waiting for source');
    var T = M01.theme();
    if (!T) return Views.paintWaiting(canvas, 'Waiting for source');
    var demoStopped = rs.demo && demoSources().length === 0;
    var snap = rs.snapshot && !demoStopped ? Object.assign({}, rs.snapshot, { settings: R.effectiveSettings(settings, row) }) : null;
    if (!st.previewRenderer) st.previewRenderer = Renderer.create({ draw: M01.drawHelpers() });
    try {
      var layout = { layoutKey: null, roles: snap ? snap.labels : null, mode: channelOrder(card) };
      return st.previewRenderer.render(canvas, { status: snap ? 'available' : rs.status, snapshot: snap, reason: rs.reason }, T, { layout: layout });
    } catch (err) {
      return Views.paintWaiting(canvas, message(err, 'Render error'));
    }
  }

  // ---- minimum size ---------------------------------------------------------------------------------------

  /** The typography scope's labels factor when one is active (the font helper applies it), else the card's. */
  function typographyOf(context) {
    var active = KM.draw && typeof KM.draw.typographyActive === 'function' ? KM.draw.typographyActive() : null;
    var eff = active || (context && context.effectiveTypography);
    var s = eff && typeof eff.labels === 'number' && isFinite(eff.labels) && eff.labels > 0 ? eff.labels : 1;
    return { scale: s, scoped: !!active };
  }

  function textWidth(c, text, px) {
    if (!c || typeof c.measureText !== 'function') return text.length * px * 0.6;
    var D = M01.drawHelpers();
    c.font = D && typeof D.font === 'function' ? D.font(px, 600) : '600 ' + px + 'px sans-serif';
    return c.measureText(text).width;
  }

  /**
   * The card's minimum: per row the head, the meter's minimum geometry (at least 200 × 160), the
   * CLPS block and the status line; the card needs max(260, widest + 14) × max(320, 40 + tallest + 10).
   * context: {c, cardState, effectiveTypography, envelopeKey (keeps the widths in that caller's envelope)}.
   */
  function minimumMetadata(card, context) {
    var ctx = context || {};
    var settings = R.settingsOf(card);
    var typo = typographyOf(ctx);
    var px = FACE_PX * typo.scale;
    var facePx = typo.scoped ? FACE_PX : px;
    var state = ctx.cardState && ctx.cardState.rows instanceof Map ? ctx.cardState : null;
    var missing = [];
    var widest = 0;
    var tallest = 0;
    var perRow = {};
    (settings ? settings.sources : []).forEach(function (row, i) {
      var rs = state ? state.rows.get(row.uid) : null;
      var headW = textWidth(ctx.c, String(i + 1), facePx) + textWidth(ctx.c, row.label || row.uid, facePx) + 3 * BUTTON_W + 4 * HEAD_GAP + 16;
      var headH = Math.max(25, Math.ceil(px + 14));
      var snap = rs && rs.snapshot ? Object.assign({}, rs.snapshot, { settings: R.effectiveSettings(settings, row) }) : null;
      if (!snap) missing.push('source-snapshot:' + row.uid);
      var geo = Renderer.minimumGeometry(snap, { draw: M01.drawHelpers(), c: ctx.c });
      var alt = geo.alternatives[0];
      var meterW = Math.max(200, alt.minW);
      var meterH = Math.max(160, alt.minH);
      var clpsH = row.clps ? Math.max(16, Math.ceil(px + 5)) : 0;
      var statusH = Math.max(14, Math.ceil(px + 3));
      var colW = Math.ceil(Math.max(200, headW, meterW));
      var colH = headH + meterH + clpsH + statusH + 27;
      widest = Math.max(widest, colW);
      tallest = Math.max(tallest, colH);
      perRow[row.uid] = { colW: colW, meterW: meterW, meterH: meterH };
    });
    if (typeof ctx.envelopeKey === 'string' && ctx.envelopeKey !== '') envelopes.set(ctx.envelopeKey, perRow);
    else Object.keys(perRow).forEach(function (uid) { sharedEnvelope[uid] = perRow[uid].colW; });
    var w = Math.max(260, widest + 14);
    var h = Math.max(320, 40 + tallest + 10);
    var status = missing.length ? 'provisional' : 'known';
    var body = [{ id: 'columns', minW: w, minH: h, aspect: null, orientation: null }];
    var out = {
      status: status,
      missing: missing.slice(),
      baseMinPx: { w: w, h: h },
      body: body,
      metadata: { status: missing.length ? 'provisional' : 'measured', missing: missing.slice(), revision: JSON.stringify([w, h, missing]) }
    };
    if (typeof ctx.envelopeKey === 'string' && ctx.envelopeKey !== '') out.rows = perRow;
    return out;
  }

  // ---- registration ---------------------------------------------------------------------------------------

  // The gear reads the controls as a list: it is refilled for the card whose values it asks for.
  var liveControls = R.settingsControls(null);

  function displaySettings(card) {
    var next = R.settingsControls(card);
    liveControls.length = 0;
    next.forEach(function (c) { liveControls.push(c); });
    return R.displaySettings(card);
  }

  Views.register(KIND, {
    label: 'MULTI-METER BRIDGE',
    defaults: R.DEFAULTS,
    defaultSourceId: 'own',
    settingsControls: liveControls,
    displaySettings: displaySettings,
    normalizeSettings: R.normalizeSettings,
    validateSettings: R.validateSettings,
    controlDisabled: R.controlDisabled,
    rerenderOnSettings: ['followMain', 'selectedSource', 'scalePreset'],
    draw: draw,
    paintPanels: paintPanels,
    hide: hide,
    dispose: dispose,
    minimumMetadata: minimumMetadata,
    registerContext: registerContext,
    releaseContext: releaseContext,
    contextFor: contextFor,
    clearContextEnvelope: clearContextEnvelope
  });

  function registerContext(cardId, context) {
    if (typeof cardId !== 'string' || !context || typeof context.resolve !== 'function' || typeof context.updateSettings !== 'function') return false;
    contexts.set(cardId, context);
    return true;
  }

  function releaseContext(cardId) {
    contexts.delete(cardId);
    envelopes.delete(cardId);
  }

  function contextFor(cardId) {
    return contexts.get(cardId) || null;
  }

  function clearContextEnvelope(cardId) {
    envelopes.delete(cardId);
  }

  scope.KirvoBoardBridge = Object.freeze({
    kind: KIND,
    registerContext: registerContext,
    releaseContext: releaseContext,
    contextFor: contextFor,
    clearContextEnvelope: clearContextEnvelope,
    wireSourceActions: wireSourceActions,
    buildSourceList: buildSourceList,
    settingsControls: R.settingsControls
  });
})(typeof window !== 'undefined' ? window : globalThis);
