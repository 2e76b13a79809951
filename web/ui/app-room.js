/*
 * KM.appRoom: the application's room controls. The LAN share and LAN join blocks of Settings, the
 * room header with the Room button, and float on top (the header pin and its Settings row).
 *
 * `create(ctx)` binds it to the controller: ctx.prefs (the live record), ctx.setPref(name, value),
 * ctx.post(msg) (an application command), ctx.sources (KM.appSources' handle),
 * ctx.settingsOpen(), ctx.toggleSettings(). Outside the application it does nothing and answers
 * null. Events read: "km:lanShareInterfaces", "km:lanShareState", "km:lanDiscovery" and
 * "km:lanReceiverState"; a detail of another shape is ignored. Room names come from other Macs and
 * are only ever set as text.
 * Load order: ui/app-sources.js, then this script, before ui/app.js.
 */
(function kmAppRoomModule(scope) {
  'use strict';

  var KM = (scope.KM = scope.KM || {});
  var AUTO_LOCAL = 'kirvo:connect:auto|local';
  var ROOM_ID = /^[0-9a-f]{24}$/;
  var PAIRING_KEY = /^[0-9a-f]{64}$/;
  var ROOM_NAME_PREFIX = 'KIRVO Meter \u00b7 ';
  var FLOAT_MODES = ['off', 'daw', 'always'];
  var fillSelect = KM.appSources.fillSelect;
  var FLOAT_TITLES = { off: 'Float on top Off', daw: 'Float on top DAW', always: 'Float on top Always' };
  var JOINED = ['connecting', 'streaming', 'roomFull', 'roomOffline', 'offline', 'waitingRoom'];
  var RECEIVER_TEXT = {
    connecting: 'Connecting\u2026', streaming: 'Connected', roomFull: 'ROOM FULL', waitingRoom: 'Waiting for the remembered room\u2026',
    offline: 'MASTER REROVEV NOT FOUND', roomOffline: 'ROOM OFFLINE'
  };
  var DISCOVERY_TEXT = {
    searching: 'Searching for Meter rooms\u2026', waiting: 'Waiting for the local network.',
    unavailable: 'Room discovery is unavailable. Use a manual address.'
  };

  function isObject(v) {
    return v !== null && typeof v === 'object' && !Array.isArray(v);
  }

  function setText(el, text) {
    if (el && el.textContent !== text) el.textContent = text;
  }

  function show(el, visible) {
    if (el && el.hidden === visible) el.hidden = !visible;
  }

  function setDisabled(el, disabled) {
    if (el && el.disabled !== disabled) el.disabled = disabled;
  }

  function setValue(el, value) {
    if (el && el.value !== value) el.value = value;
  }

  function create(ctx) {
    var doc = scope.document;
    var audio = KM.audio;
    if (audio.path !== 'native') return null;
    var $ = function (id) { return doc.getElementById(id); };
    var lan = { share: 'off', shareState: null, joined: false, roster: '[]', header: null, rooms: [], bonjour: null };

    function send(cmd, fields) {
      ctx.post(Object.assign({ type: 'native', cmd: cmd }, fields));
    }

    // ---- LAN share ----------------------------------------------------------------------------

    var BOXES = ['lan-allow-reset', 'lan-allow-heal', 'lan-allow-bus-format'];
    var BOX_FIELDS = ['allowReset', 'allowHeal', 'allowBusFormat'];

    function onInterfaces(e) {
      var list = e.detail;
      var sel = $('lan-share-interface');
      if (!Array.isArray(list) || !sel) return;
      var rows = list.filter(function (r) { return isObject(r) && typeof r.name === 'string' && typeof r.address === 'string' && r.address !== ''; });
      var keep = sel.value;
      fillSelect(sel, rows.map(function (r) { return { value: r.address, text: r.name + ' \u00b7 ' + r.address }; }),
        rows.some(function (r) { return r.address === keep; }) ? keep : rows.length ? rows[0].address : '');
      renderShare(null);
    }

    function established(s) {
      return s.state === 'sharing' && typeof s.host === 'string' && s.host !== '' && Number.isInteger(s.port) &&
        typeof s.key === 'string' && PAIRING_KEY.test(s.key);
    }

    /** `s` the new share state, or null to re-render the last one. */
    function renderShare(s) {
      if (s) lan.shareState = s;
      var st = lan.shareState || { state: 'off' };
      lan.share = st.state;
      var running = st.state === 'starting' || st.state === 'sharing';
      var up = established(st);
      var sel = $('lan-share-interface');
      setDisabled(sel, running);
      BOXES.forEach(function (id, i) {
        var box = $(id);
        if (!box) return;
        setDisabled(box, running);
        if (up) box.checked = st[BOX_FIELDS[i]] === true;
      });
      var button = $('lan-share-button');
      if (button) {
        setText(button, running ? 'Stop sharing' : 'Share');
        setDisabled(button, !running && !(sel && sel.value));
      }
      var message = typeof st.message === 'string' && st.message !== '' ? st.message : 'Off';
      setText($('lan-share-status'), up ? 'Sharing' : st.state === 'starting' ? 'Starting\u2026' : message);
      var address = $('lan-share-address');
      var key = $('lan-share-key');
      setValue(address, up ? st.host + ':' + st.port : '');
      setValue(key, up ? st.key : '');
      show($('lan-share-address-row'), up);
      show($('lan-share-key-row'), up);
    }

    function onShareState(e) {
      var s = e.detail;
      if (!isObject(s) || typeof s.state !== 'string') return;
      renderShare(s);
    }

    function shareButton() {
      if (lan.share === 'starting' || lan.share === 'sharing') return send('lanShare', { action: 'stop' });
      var sel = $('lan-share-interface');
      if (!sel || !sel.value) return undefined;
      var fields = { action: 'start', address: sel.value };
      BOXES.forEach(function (id, i) { fields[BOX_FIELDS[i]] = !!($(id) && $(id).checked); });
      return send('lanShare', fields);
    }

    // ---- LAN join -----------------------------------------------------------------------------

    /** Rebuilds the room select; `pick` (the receiver's choice) replaces the shown one. */
    function renderRooms(pick) {
      var sel = $('lan-join-room');
      if (!sel) return;
      var keep = typeof pick === 'string' ? pick : sel.value;
      var opts = [{ value: '', text: 'Manual address' }].concat(lan.rooms.map(function (room) { return { value: room.id, text: room.name }; }));
      var listed = keep === '' || lan.rooms.some(function (room) { return room.id === keep; });
      if (!listed && lan.bonjour && lan.bonjour.id === keep) opts.push({ value: keep, text: lan.bonjour.name, disabled: true });
      else if (!listed && lan.joined) opts.push({ value: keep, text: 'Selected room offline', disabled: true });
      else if (!listed) keep = '';
      fillSelect(sel, opts, keep);
      var manual = sel.value === '';
      ['lan-join-host-row', 'lan-join-port-row'].forEach(function (id) { show($(id), manual); });
    }

    function onDiscovery(e) {
      var d = e.detail;
      if (!isObject(d) || typeof d.state !== 'string') return;
      lan.rooms = (Array.isArray(d.rooms) ? d.rooms : []).filter(function (room) {
        return isObject(room) && typeof room.id === 'string' && ROOM_ID.test(room.id) && typeof room.name === 'string';
      }).map(function (room) { return { id: room.id, name: room.name }; });
      renderRooms();
      var text = DISCOVERY_TEXT[d.state] || (d.state === 'ready' && lan.rooms.length === 0 ? 'No Meter rooms found.' : '');
      setText($('lan-discovery-status'), text);
    }

    function receiverText(r) {
      if (typeof r.message === 'string' && r.message !== '') return r.message;
      if (!lan.joined) return 'Local sources';
      if (r.state === 'streaming' && r.remembered === true) return 'Connected \u00b7 Remembered';
      return RECEIVER_TEXT[r.state] || '';
    }

    function onReceiverState(e) {
      var r = e.detail;
      if (!isObject(r) || typeof r.state !== 'string') return;
      lan.joined = JOINED.indexOf(r.state) >= 0;
      var manual = isObject(r.manual) && typeof r.manual.host === 'string' && Number.isInteger(r.manual.port) ? r.manual : null;
      var bonjour = isObject(r.bonjour) && typeof r.bonjour.id === 'string' && typeof r.bonjour.name === 'string' ? r.bonjour : null;
      lan.bonjour = bonjour ? { id: bonjour.id, name: bonjour.name } : null;
      if (manual) {
        setValue($('lan-join-host'), manual.host);
        setValue($('lan-join-port'), String(manual.port));
      }
      renderRooms(manual ? '' : bonjour ? bonjour.id : undefined);
      ['lan-join-room', 'lan-join-host', 'lan-join-port', 'lan-join-remember', 'lan-join-key'].forEach(function (id) {
        setDisabled($(id), lan.joined);
      });
      setText($('lan-join-button'), lan.joined ? 'Disconnect' : 'Go');
      var reconnect = $('lan-join-reconnect');
      show(reconnect, lan.joined);
      setDisabled(reconnect, r.state === 'connecting');
      var status = receiverText(r);
      setText($('lan-join-status'), status);
      var name = bonjour
        ? (bonjour.name.indexOf(ROOM_NAME_PREFIX) === 0 ? bonjour.name.slice(ROOM_NAME_PREFIX.length) : bonjour.name)
        : manual ? manual.host : '';
      lan.header = lan.joined ? { name: name, status: status } : null;
      renderRoomButton();
      rosterChanged(r);
    }

    function rosterChanged(r) {
      var sources = typeof audio.lanRerovevSources === 'function' ? audio.lanRerovevSources() : [];
      var text = JSON.stringify(sources);
      if (text === lan.roster) return;
      lan.roster = text;
      var saved = typeof ctx.prefs.inputSource === 'string' ? ctx.prefs.inputSource : '';
      var n = audio.native;
      var free = n && !n.on && (n.deviceId === '' || n.deviceId === saved);
      if (free && audio.isLanPcmSource(saved) && sources.some(function (s) { return s.deviceId === saved; })) {
        var row = (Array.isArray(r.sources) ? r.sources : []).filter(function (s) { return isObject(s) && s.deviceId === saved; })[0];
        audio.setInputDevice(saved, row && Number.isInteger(row.channels) ? row.channels : 0);
      }
      ctx.sources.lanChanged();
    }

    function go() {
      var key = $('lan-join-key');
      var remember = !!($('lan-join-remember') && $('lan-join-remember').checked);
      var trimmed = key ? key.value.trim() : '';
      if (lan.joined) send('lanJoin', { action: 'leave' });
      else if ($('lan-join-room').value !== '') send('lanJoin', { action: 'joinDiscovered', room: $('lan-join-room').value, key: trimmed, remember: remember });
      else {
        send('lanJoin', {
          action: 'join', host: $('lan-join-host').value.trim(), port: Number($('lan-join-port').value), key: trimmed, remember: remember
        });
      }
      // The pairing key is never kept on the page, whatever the answer.
      if (key) key.value = '';
    }

    // ---- Room button --------------------------------------------------------------------------

    function renderRoomButton() {
      var button = $('btn-connect-room');
      if (!button) return;
      var label = ctx.sources.selection() === AUTO_LOCAL ? 'AUTO \u00b7 LOCAL' : lan.header && lan.header.name ? lan.header.name : 'Room';
      var title = [label, lan.header ? lan.header.status : ''].filter(Boolean).join(' \u00b7 ');
      setText(button.querySelector('.btn-text'), label);
      setText($('rerovev-room-label'), lan.header ? lan.header.status : '');
      if (button.title !== title) {
        button.title = title;
        button.setAttribute('aria-label', 'Zadudiv room \u00b7 ' + title);
      }
    }

    function wireRoomButton() {
      var button = $('btn-connect-room');
      if (!button) return;
      // The controller closes popovers on a press outside them; this press toggles instead.
      button.addEventListener('pointerdown', function (e) { e.stopPropagation(); });
      button.addEventListener('click', function () {
        ctx.toggleSettings();
        var room = $('lan-join-room');
        if (ctx.settingsOpen() && room && !room.disabled) room.focus();
      });
    }

    // ---- float on top -------------------------------------------------------------------------

    function floatMode() {
      return FLOAT_MODES.indexOf(ctx.prefs.windowFloat) >= 0 ? ctx.prefs.windowFloat : 'off';
    }

    function renderFloat() {
      var mode = floatMode();
      var pin = $('btn-window-pin');
      if (pin) {
        pin.title = FLOAT_TITLES[mode];
        pin.setAttribute('aria-label', FLOAT_TITLES[mode]);
        pin.setAttribute('aria-pressed', mode === 'off' ? 'false' : 'true');
      }
      var sel = $('window-float-mode');
      if (sel) sel.value = mode;
    }

    function setFloat(mode) {
      if (FLOAT_MODES.indexOf(mode) < 0) return;
      ctx.setPref('windowFloat', mode);
      send('windowFloat', { mode: mode });
      renderFloat();
    }

    function wireFloat() {
      var pin = $('btn-window-pin');
      if (pin) pin.addEventListener('click', function () { setFloat(FLOAT_MODES[(FLOAT_MODES.indexOf(floatMode()) + 1) % FLOAT_MODES.length]); });
      var accept = $('window-float-accept');
      if (accept) accept.addEventListener('click', function () { setFloat($('window-float-mode').value); });
      var cancel = $('window-float-cancel');
      if (cancel) cancel.addEventListener('click', renderFloat);
    }

    // ---- Settings open and close --------------------------------------------------------------

    function onSettings(open) {
      var button = $('btn-connect-room');
      if (button) button.setAttribute('aria-expanded', open ? 'true' : 'false');
      if (open) {
        send('lanShare', { action: 'interfaces' });
        send('lanShare', { action: 'status' });
        send('lanJoin', { action: 'status' });
        send('lanJoin', { action: 'browse' });
      } else {
        send('lanJoin', { action: 'browseStop' });
      }
    }

    function watchSettings() {
      var settings = $('settings');
      if (!settings || typeof scope.MutationObserver !== 'function') return;
      var open = !settings.hidden;
      new scope.MutationObserver(function () {
        if (open === !settings.hidden) return;
        open = !settings.hidden;
        onSettings(open);
      }).observe(settings, { attributes: true, attributeFilter: ['hidden'] });
    }

    // ---- start --------------------------------------------------------------------------------

    scope.addEventListener('km:lanShareInterfaces', onInterfaces);
    scope.addEventListener('km:lanShareState', onShareState);
    scope.addEventListener('km:lanDiscovery', onDiscovery);
    scope.addEventListener('km:lanReceiverState', onReceiverState);
    var shareButtonEl = $('lan-share-button');
    if (shareButtonEl) shareButtonEl.addEventListener('click', shareButton);
    var goButton = $('lan-join-button');
    if (goButton) goButton.addEventListener('click', go);
    var reconnect = $('lan-join-reconnect');
    if (reconnect) reconnect.addEventListener('click', function () { send('lanJoin', { action: 'reconnect' }); });
    var room = $('lan-join-room');
    if (room) room.addEventListener('change', function () { renderRooms(); });
    wireRoomButton();
    wireFloat();
    watchSettings();
    renderFloat();
    renderRoomButton();
    renderShare(null);
    send('windowFloat', { mode: floatMode() });
    if (ctx.prefs.inputSource !== AUTO_LOCAL) send('lanJoin', { action: 'restore' });

    return {
      renderRoomButton: renderRoomButton,
      get header() { return lan.header; }
    };
  }

  KM.appRoom = Object.freeze({ create: create });
})(typeof window !== 'undefined' ? window : globalThis);
