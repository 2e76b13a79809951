/*
 * KM.appSources: the source rows of Settings. The source list with the restore of the saved
 * choice, the channels and output selects, the stem delay of Zadudiv stems and the bus format of
 * multichannel Zadudiv sources.
 *
 * `create(ctx)` binds it to the controller: ctx.prefs (the live record; `inputSource` is the saved
 * uid), ctx.setPref(name, value) (stores and saves), ctx.settingsOpen() (whether Settings shows),
 * ctx.post(msg) (an application command), ctx.onSelection() (optional: the selection changed).
 * It answers:
 *   read()          reads the source list; a call while one runs answers false at once. In the
 *                   application the read fails with "Source list timed out" after 2,500 ms; a
 *                   failure shows "Devices unavailable: {message}" and leaves the selects.
 *   lanChanged()    the LAN roster changed: reads again when Settings shows (after the running read).
 *   selection()     the selected uid ('' for none).
 *   busFormat       the bus-format state for inspection (`serial`, `pending`, `control`).
 * Device labels come from outside and are only ever set as text.
 * Load order: the engine hub scripts, then this script, before ui/app.js.
 */
(function kmAppSourcesModule(scope) {
  'use strict';

  var KM = (scope.KM = scope.KM || {});
  var AUTO_LOCAL = 'kirvo:connect:auto|local';
  var MASTER_PREFIX = 'kirvo:connect:shared|m|';
  var LOCAL_ROUTE = /^kirvo:connect:shared\|[msg]\|/;
  var LIST_TIMEOUT_MS = 2500;
  var RETRY_MS = 1000;
  var CHANNEL_CHOICES = [0, 2, 6, 8, 10, 12, 16];
  // Ids as the Zadudiv plug-in numbers them.
  var FORMAT_NAMES = { 0: 'Host', 1: '7.1', 2: '5.1.2', 3: '5.1.4', 4: '7.1.2', 5: '9.1.4', 6: '7.1.6' };
  var FORMATS_BY_CHANNELS = { 8: [0, 1, 2], 10: [0, 3, 4], 14: [0, 5, 6] };

  var NOTE = {
    waiting: 'Waiting for the local Zadudiv Master.',
    autoLocal: 'AUTO \u00b7 LOCAL follows the Master Zadudiv on this computer.',
    lan: 'Zadudiv reads PCM from the selected LAN room. The room remains selected while it is offline.',
    rerovev: 'Zadudiv reads PCM from the selected DAW plug-in. A reloaded DAW Master is followed automatically; choose a reloaded stem or group again. Nothing is monitored.',
    tap: 'System output meters what this computer is playing on the current output device. Pick an interface to meter its inputs instead. Nothing is monitored.',
    device: 'Any ALSA input device, every channel; the input is metered, never monitored. Metering the system output needs a running PulseAudio or PipeWire sound server.',
    browserOutput: 'To meter what this computer plays, route it through a virtual audio device and choose that device as the source.',
    browserNoOutput: 'Output selection becomes available once audio has started, where the system supports it.'
  };
  var BUS = {
    reading: 'Reading Zadudiv source format\u2026',
    unavailable: 'Source format unavailable. Refresh the source list to try again.',
    otherPending: 'A format change is still pending for the previous source.',
    single: 'Changes the Zadudiv source format. Saved with the DAW project.',
    refused: 'Zadudiv refused the change or the selected source is no longer available. Refresh before trying again.'
  };

  function isMasterRoute(uid) {
    return typeof uid === 'string' && uid.indexOf(MASTER_PREFIX) === 0;
  }

  function isObject(v) {
    return v !== null && typeof v === 'object' && !Array.isArray(v);
  }

  function errorText(err) {
    return err && err.message ? String(err.message) : String(err);
  }

  /**
   * Replaces a select's options unless they are the same as last time, then shows `value` (when
   * given); each entry is {value, text, disabled?, channels?}.
   */
  function fillSelect(sel, entries, value) {
    var sig = JSON.stringify(entries);
    if (sel.getAttribute('data-options') !== sig) {
      sel.setAttribute('data-options', sig);
      replaceOptions(sel, entries);
    }
    if (value !== undefined && sel.value !== value) sel.value = value;
  }

  function replaceOptions(sel, entries) {
    var doc = sel.ownerDocument;
    var frag = doc.createDocumentFragment();
    entries.forEach(function (e) {
      var o = doc.createElement('option');
      o.value = e.value;
      o.textContent = e.text;
      if (e.disabled) o.disabled = true;
      if (e.channels !== undefined) o.setAttribute('data-channels', String(e.channels));
      frag.appendChild(o);
    });
    sel.replaceChildren(frag);
  }

  function create(ctx) {
    var doc = scope.document;
    var audio = KM.audio;
    var native = audio.path === 'native';
    var $ = function (id) { return doc.getElementById(id); };

    var state = {
      restoreDone: false, waitingMaster: false, retryTimer: null, inflight: false, lanPending: false,
      inputs: [], selection: '', list: null
    };
    var bus = { serial: 0, control: null, pending: null, notice: null, read: null };

    function saved() {
      var v = ctx.prefs.inputSource;
      return typeof v === 'string' ? v : '';
    }

    function listed(uid) {
      for (var i = 0; i < state.inputs.length; i++) if (state.inputs[i].deviceId === uid) return state.inputs[i];
      return null;
    }

    function setNote(text) {
      var note = $('io-note');
      if (note && note.textContent !== text) note.textContent = text;
    }

    function isLan(uid) {
      return typeof audio.isLanPcmSource === 'function' && audio.isLanPcmSource(uid);
    }

    function isRoomSource(uid) {
      return typeof audio.isRerovevPcmSource === 'function' && audio.isRerovevPcmSource(uid);
    }

    function clearRetry() {
      if (state.retryTimer !== null) scope.clearTimeout(state.retryTimer);
      state.retryTimer = null;
    }

    // ---- the list ---------------------------------------------------------------------------

    function listDevices() {
      var list = Promise.resolve().then(function () { return audio.listDevices(); });
      if (!native) return list;
      var timer = null;
      var timeout = new Promise(function (resolve, reject) {
        timer = scope.setTimeout(function () { reject(new Error('Source list timed out')); }, LIST_TIMEOUT_MS);
      });
      return Promise.race([list, timeout]).finally(function () { scope.clearTimeout(timer); });
    }

    function setEngine(uid, channels) {
      audio.setInputDevice(uid, Number.isInteger(channels) ? channels : 0);
    }

    /** One restore pass; answers the selection it leaves. */
    function restore(selection) {
      var uid = saved();
      var n = audio.native;
      if (uid === '' || !n || n.on || (selection !== '' && selection !== uid)) return selection;
      state.waitingMaster = false;
      if (uid === AUTO_LOCAL) {
        setEngine(uid, 0);
        return uid;
      }
      var row = listed(uid);
      if (!row && isMasterRoute(uid)) {
        var masters = state.inputs.filter(function (r) { return isMasterRoute(r.deviceId); });
        if (masters.length === 1) row = masters[0];
        else state.waitingMaster = true;
      }
      if (row) {
        setEngine(row.deviceId, row.channels);
        return row.deviceId;
      }
      if (isMasterRoute(uid) || isLan(uid)) {
        // The engine follows it once it is listed.
        setEngine(uid, 0);
        return uid;
      }
      return selection;
    }

    function inputEntries(selection) {
      if (!native) {
        return [{ value: '', text: 'System default' }].concat(state.inputs.map(function (r, i) {
          return { value: r.deviceId, text: r.label || 'Input ' + (i + 1) };
        }));
      }
      var entries = [{ value: '', text: 'System default' }, { value: AUTO_LOCAL, text: 'AUTO \u00b7 LOCAL' }];
      if (selection !== '' && selection !== AUTO_LOCAL && !listed(selection)) {
        entries.push({ value: selection, text: 'Selected source offline', disabled: true });
      }
      return entries.concat(state.inputs.map(function (r) {
        return { value: r.deviceId, text: r.label, channels: r.channels };
      }));
    }

    function renderChannels() {
      var row = $('io-channels-row');
      var sel = $('io-channels');
      if (!row || !sel) return;
      row.hidden = !native;
      if (!native) return;
      if (sel.options.length !== CHANNEL_CHOICES.length) {
        fillSelect(sel, CHANNEL_CHOICES.map(function (n) { return { value: String(n), text: n === 0 ? 'All' : String(n) }; }), '0');
      }
      var n = audio.native ? audio.native.channels : 0;
      sel.value = CHANNEL_CHOICES.indexOf(n) >= 0 ? String(n) : '0';
    }

    function renderOutputs(res) {
      var sel = $('io-output');
      if (!sel) return;
      var outputs = Array.isArray(res.outputs) ? res.outputs.filter(function (r) { return isObject(r) && typeof r.deviceId === 'string'; }) : [];
      var keep = sel.value;
      var entries = outputs.map(function (r, i) { return { value: r.deviceId, text: r.label ? String(r.label) : 'Output ' + (i + 1) }; });
      var known = entries.some(function (e) { return e.value === keep; });
      fillSelect(sel, entries, known ? keep : entries.length ? entries[0].value : '');
      sel.disabled = res.canSetOutput !== true;
    }

    function noteFor(selection, res) {
      if (!native) return res.canSetOutput === true ? NOTE.browserOutput : NOTE.browserNoOutput;
      if (state.waitingMaster) return NOTE.waiting;
      if (selection === AUTO_LOCAL) return NOTE.autoLocal;
      if (isLan(selection)) return NOTE.lan;
      if (isRoomSource(selection)) return NOTE.rerovev;
      if (state.inputs.some(function (r) { return r.kind === 'tap'; })) return NOTE.tap;
      return NOTE.device;
    }

    function apply(res) {
      if (!isObject(res)) throw new Error('no device list');
      state.inputs = (Array.isArray(res.inputs) ? res.inputs : []).filter(function (r) {
        return isObject(r) && typeof r.deviceId === 'string' && r.deviceId !== '';
      }).map(function (r) {
        return {
          deviceId: r.deviceId, label: typeof r.label === 'string' ? r.label : '', kind: typeof r.kind === 'string' ? r.kind : '',
          channels: Number.isInteger(r.channels) && r.channels > 0 ? r.channels : 0,
          roomId: typeof r.roomId === 'string' ? r.roomId : '', canBusFormat: r.canBusFormat === true
        };
      });
      var sel = $('io-input');
      var selection = native ? (audio.native && audio.native.deviceId) || '' : sel ? sel.value : '';
      if (native && (!state.restoreDone || state.waitingMaster)) {
        selection = restore(selection);
        state.restoreDone = true;
      }
      state.selection = selection;
      if (sel) fillSelect(sel, inputEntries(selection), selection);
      if (sel && !native && sel.value !== selection) state.selection = sel.value;
      refreshStems();
      refreshBusFormat();
      renderOutputs(res);
      renderChannels();
      state.list = res;
      setNote(noteFor(state.selection, res));
      if (ctx.onSelection) ctx.onSelection();
    }

    function read() {
      if (state.inflight) return Promise.resolve(false);
      state.inflight = true;
      clearRetry();
      return listDevices().then(function (res) {
        apply(res);
        return true;
      }).catch(function (err) {
        setNote('Devices unavailable: ' + errorText(err));
        return false;
      }).then(function (ok) {
        state.inflight = false;
        if (state.lanPending && ctx.settingsOpen()) {
          state.lanPending = false;
          read();
        } else if (native && (state.waitingMaster || (!state.restoreDone && isMasterRoute(saved())))) {
          state.retryTimer = scope.setTimeout(read, RETRY_MS);
        }
        return ok;
      });
    }

    function lanChanged() {
      if (!ctx.settingsOpen()) return;
      if (state.inflight) state.lanPending = true;
      else read();
    }

    // ---- choosing -----------------------------------------------------------------------------

    function choose(uid) {
      state.restoreDone = true;
      state.waitingMaster = false;
      clearRetry();
      state.selection = uid;
      ctx.setPref('inputSource', uid);
      if (native && uid === AUTO_LOCAL) ctx.post({ type: 'native', cmd: 'lanJoin', action: 'leave' });
      var sel = $('io-input');
      var option = sel && sel.selectedOptions ? sel.selectedOptions[0] : null;
      var channels = option ? Number(option.getAttribute('data-channels')) : 0;
      setEngine(uid, Number.isInteger(channels) ? channels : 0);
      renderChannels();
      refreshStems();
      refreshBusFormat();
      if (state.list) setNote(noteFor(uid, state.list));
      if (ctx.onSelection) ctx.onSelection();
    }

    // ---- stem sync ----------------------------------------------------------------------------

    function stemsFor() {
      if (!native || typeof audio.canStemDelay !== 'function') return [];
      if (KM.live && KM.live.source && KM.live.source.kind === 'demo') return [];
      var selected = listed(state.selection);
      var route = selected && selected.kind === 'rerovev' ? selected : state.inputs.filter(function (r) { return isMasterRoute(r.deviceId); })[0];
      var room = route ? route.roomId : '';
      return state.inputs.filter(function (r) {
        if (!audio.canStemDelay(r.deviceId)) return false;
        if (r.deviceId === state.selection && r.deviceId.indexOf('|s|') >= 0) return true;
        return r.deviceId.indexOf('|g|') >= 0 && (room === '' || r.roomId === room);
      });
    }

    function renderDelay() {
      var sel = $('stem-sync-source');
      var slider = $('stem-sync-delay');
      var out = $('stem-sync-delay-value');
      if (!sel || !slider) return;
      var ms = sel.value ? audio.stemDelay(sel.value) : 0;
      slider.value = String(ms);
      if (out) out.textContent = ms + ' ms';
    }

    function refreshStems() {
      var block = $('stem-sync');
      var sel = $('stem-sync-source');
      if (!block || !sel) return;
      var stems = stemsFor();
      block.hidden = stems.length === 0;
      if (stems.length === 0) return;
      var keep = sel.value;
      var known = stems.some(function (r) { return r.deviceId === keep; });
      fillSelect(sel, stems.map(function (r) { return { value: r.deviceId, text: r.label }; }), known ? keep : stems[0].deviceId);
      renderDelay();
    }

    // ---- bus format ---------------------------------------------------------------------------

    function busUid() {
      if (state.selection !== AUTO_LOCAL) return state.selection;
      var master = state.inputs.filter(function (r) { return r.roomId === 'local' && isMasterRoute(r.deviceId); })[0];
      return master ? master.deviceId : '';
    }

    function noticeFor(uid) {
      return bus.notice && bus.notice.uid === uid ? bus.notice.text : '';
    }

    function busNote(text) {
      var note = $('io-bus-format-note');
      if (note && note.textContent !== text) note.textContent = text;
    }

    function formatName(id) {
      return Object.prototype.hasOwnProperty.call(FORMAT_NAMES, id) ? FORMAT_NAMES[id] : String(id);
    }

    function refreshBusFormat() {
      var uid = busUid();
      bus.serial += 1;
      var serial = bus.serial;
      var row = listed(uid);
      var local = LOCAL_ROUTE.test(uid);
      var available = !!row && Object.prototype.hasOwnProperty.call(FORMATS_BY_CHANNELS, row.channels) && (local || row.canBusFormat);
      var show = native && (local || isLan(uid)) && (available || noticeFor(uid) !== '');
      var rowEl = $('io-bus-format-row');
      var noteEl = $('io-bus-format-note');
      var sel = $('io-bus-format');
      if (rowEl) rowEl.hidden = !show;
      if (noteEl) noteEl.hidden = !show;
      if (sel) {
        fillSelect(sel, [{ value: '', text: 'Unavailable' }], '');
        sel.disabled = true;
      }
      bus.control = null;
      if (bus.pending) {
        busNote(bus.pending.uid === uid
          ? 'Waiting for Zadudiv to confirm ' + formatName(bus.pending.format) + '\u2026'
          : BUS.otherPending);
        return Promise.resolve(false);
      }
      busNote(noticeFor(uid) || BUS.reading);
      if (!show || !available) return Promise.resolve(false);
      var latest = function () { return serial === bus.serial && uid === busUid(); };
      return Promise.resolve(bus.read).then(function () {
        if (!latest()) return null;
        var asked = Promise.resolve(audio.requestRerovevBusFormat([uid, 'get']));
        bus.read = asked;
        return asked.finally(function () { if (bus.read === asked) bus.read = null; });
      }).then(function (answer) {
        if (!latest()) return false;
        showControl(uid, answer);
        return true;
      }, function () {
        if (latest()) busNote(noticeFor(uid) || BUS.unavailable);
        return false;
      });
    }

    function showControl(uid, c) {
      var formats = isObject(c) ? FORMATS_BY_CHANNELS[c.channels] : null;
      if (!isObject(c) || c.uid !== uid || c.outcome !== 'ready' || !formats) {
        busNote(noticeFor(uid) || BUS.unavailable);
        return;
      }
      var sel = $('io-bus-format');
      var mixed = c.format === null;
      var entries = (mixed ? [{ value: '', text: 'Mixed', disabled: true }] : []).concat(formats.map(function (id) {
        return { value: String(id), text: formatName(id) };
      }));
      bus.control = c;
      if (sel) {
        fillSelect(sel, entries, mixed ? '' : String(c.format));
        sel.disabled = false;
      }
      var members = Number.isInteger(c.memberCount) ? c.memberCount : 1;
      busNote(noticeFor(uid) || (members > 1 ? 'Changes all ' + members + ' same-name Zadudiv sources with this channel count.' : BUS.single));
    }

    function changeNotice(reply, uid, format) {
      var own = isObject(reply) && reply.uid === uid;
      var outcome = own && typeof reply.outcome === 'string' ? reply.outcome : 'unconfirmed';
      var members = own && Array.isArray(reply.members) ? reply.members : [];
      var applied = members.filter(function (m) { return m === 'applied'; }).length;
      var refused = members.filter(function (m) { return m === 'refused'; }).length;
      if (outcome === 'applied') return 'Zadudiv confirmed ' + formatName(format) + '. Choose the source again if its group changed.';
      if (outcome === 'refused' || outcome === 'unavailable') return BUS.refused;
      var counts = applied + ' applied, ' + refused + ' refused';
      return outcome === 'partial' ? counts + '.' : counts + ', remaining sources unconfirmed. Check Zadudiv before trying again.';
    }

    function changeBusFormat(value) {
      var c = bus.control;
      if (!c || bus.pending) return Promise.resolve(false);
      var format = typeof value === 'string' && /^[0-9]+$/.test(value) ? Number(value) : value;
      if (!Number.isInteger(format)) return Promise.resolve(false);
      bus.pending = { uid: c.uid, format: format };
      bus.notice = null;
      refreshBusFormat();
      var args = [c.uid, 'set', String(c.epoch), String(c.selection), String(format)];
      return Promise.resolve().then(function () { return audio.requestRerovevBusFormat(args); }).then(undefined, function () { return null; }).then(function (reply) {
        bus.notice = { uid: c.uid, text: changeNotice(reply, c.uid, format) };
        bus.pending = null;
        if (busUid() === c.uid) read();
        else refreshBusFormat();
        return true;
      });
    }

    // ---- wiring -------------------------------------------------------------------------------

    function wire() {
      var input = $('io-input');
      if (input) input.addEventListener('change', function () { choose(input.value); });
      var channels = $('io-channels');
      if (channels) channels.addEventListener('change', function () { audio.setInputChannels(Number(channels.value)); });
      var output = $('io-output');
      if (output) {
        output.addEventListener('change', function () {
          Promise.resolve(audio.setOutputDevice(output.value)).then(function (r) {
            setNote(r && r.ok ? 'Output changed.' : errorText(r && r.error ? r.error : 'Output unavailable'));
          }, function (err) { setNote(errorText(err)); });
        });
      }
      var stem = $('stem-sync-source');
      if (stem) stem.addEventListener('change', renderDelay);
      var slider = $('stem-sync-delay');
      if (slider) {
        slider.addEventListener('input', function () {
          if (stem && stem.value) audio.setStemDelay(stem.value, Number(slider.value));
          renderDelay();
        });
      }
      var format = $('io-bus-format');
      if (format) format.addEventListener('change', function () { changeBusFormat(format.value); });
    }

    wire();
    return {
      read: read,
      lanChanged: lanChanged,
      choose: choose,
      changeBusFormat: changeBusFormat,
      selection: function () { return state.selection; },
      busFormat: bus,
      get waitingMaster() { return state.waitingMaster; }
    };
  }

  KM.appSources = Object.freeze({ create: create, fillSelect: fillSelect, AUTO_LOCAL: AUTO_LOCAL });
})(typeof window !== 'undefined' ? window : globalThis);
