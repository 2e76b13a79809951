/*
 * KirvoOverlayEditor: the overlay editor panel (`KirvoOverlayWorkspace.mountEditor`). Three
 * columns over the page — the layer list, a live preview and an inspector for the selected
 * layer. Every control calls one operation of the overlay controller; the panel keeps no copy of
 * the scene and rebuilds from the controller's notifications. The audio layers' controls come
 * from the Board view registry through KirvoOverlayInstruments when that module is loaded.
 *
 * `mount(options)` → {root, open(trigger), close(), isOpen(), drawPreview(), repaint(),
 * controller, stopHeartbeat(), heartbeatActive(), dispose()}. Options: `controller` (required,
 * else a RangeError), `externalOutput` ({show, hide, follow, reframe, lock, viewAction,
 * grantAccess} of a plug-in host, or null) or `external` (the page's external overlay branch),
 * `document`, `window`, `typography()` → {titles, labels, controls}, `saveLayoutFile(text)`.
 *
 * Load after overlay-workspace.js and overlay-controller.js.
 */
(function kirvoOverlayEditorModule(scope) {
  'use strict';

  var MOUNT_ERROR = 'KirvoOverlayWorkspace.mountEditor: a controller is required';
  var PREVIEW = Object.freeze({ width: 640, height: 360 });
  var HEARTBEAT_MS = 100;
  var WIDE_PX = 900;
  var LAYOUT_FILE_BYTES = 1048576;
  var ARROW_RESERVE_MAX = 160;
  var BODY_TEMPLATE = 'minmax(120px, 1fr) minmax(220px, 2fr) minmax(190px, 1.2fr)';
  var UTILITIES = [['clockDate', 'Clock & date'], ['timecode', 'Timecode'], ['watermark', 'Watermark']];
  var MASKS = 4;
  var READ_ONLY_SHARED = 'The shared settings follow the main Board authority (read-only).';
  var BUS_CHANNELS = [8, 10, 12, 14];
  var ANALYSIS_DEFAULT = { fftSize: 4096, window: 'blackman-harris' };

  function isHex6(v) {
    return typeof v === 'string' && /^#[0-9a-fA-F]{6}$/.test(v);
  }

  function positive(v) {
    return typeof v === 'number' && isFinite(v) && v > 0 ? v : 1;
  }

  function optionPairs(options) {
    return (Array.isArray(options) ? options : []).map(function (o) {
      if (Array.isArray(o)) return { value: o[0], label: String(o[1] === undefined ? o[0] : o[1]) };
      if (o && typeof o === 'object') return { value: o.value, label: String(o.label === undefined ? o.value : o.label) };
      return { value: o, label: String(o) };
    });
  }

  /** The external overlay adapter from the page's branch (its `command` and state). */
  function adapterOfBranch(branch) {
    if (!branch || typeof branch.command !== 'function') return null;
    function cmd(name, fields) { return function () { return branch.command(name, fields); }; }
    return {
      show: cmd('show'), hide: cmd('hide'), follow: cmd('follow'), reframe: cmd('reframe'), lock: cmd('lock'),
      grantAccess: cmd('grant-access'),
      viewAction: function (kind, action) { return branch.command('view-action', { kind: kind, action: action }); },
      getState: function () { return typeof branch.getState === 'function' ? branch.getState() : null; },
      chooseLater: function () { if (typeof branch.chooseLater === 'function') branch.chooseLater(); }
    };
  }

  function mount(options) {
    var o = options || {};
    var controller = o.controller;
    if (!controller || typeof controller.subscribe !== 'function') throw new RangeError(MOUNT_ERROR);
    var win = o.window || scope;
    var doc = o.document || win.document;
    var ext = o.externalOutput || adapterOfBranch(o.external) || null;
    var external = !!ext;
    var Scene = win.KirvoOverlayScene || scope.KirvoOverlayScene;
    var Palettes = win.KirvoGlobalSignalPalettes || scope.KirvoGlobalSignalPalettes;

    var panel = {
      selected: { kind: 'clockDate', index: null }, opener: null, heartbeat: null, heartbeatOn: false, lastPaint: -Infinity,
      inventory: null, inventoryPending: false, inventoryAsked: false, busChannels: null, open: false, disposed: false,
      asking: false, dpr: 0
    };

    function KM() {
      return win.KM || {};
    }

    function instruments() {
      var m = win.KirvoOverlayInstruments;
      return m && typeof m.controlsFor === 'function' ? m : null;
    }

    function now() {
      return win.performance && typeof win.performance.now === 'function' ? win.performance.now() : Date.now();
    }

    // ---- DOM helpers --------------------------------------------------------------------------

    function el(tag, attrs, text) {
      var e = doc.createElement(tag);
      if (attrs) {
        Object.keys(attrs).forEach(function (k) {
          if (k === 'className') e.className = attrs[k];
          else if (attrs[k] !== null && attrs[k] !== undefined) e.setAttribute(k, attrs[k]);
        });
      }
      if (text !== undefined) e.textContent = text;
      return e;
    }

    function labelled(text, control, extra) {
      var wrap = el('label', { className: 'ovl-field' });
      wrap.appendChild(el('span', { className: 'ovl-field-label' }, text));
      wrap.appendChild(control);
      if (extra) wrap.appendChild(extra);
      return wrap;
    }

    function selectOf(id, pairs, value) {
      var s = el('select', { id: id });
      fillSelect(s, pairs, value);
      return s;
    }

    function fillSelect(s, pairs, value) {
      s.textContent = '';
      pairs.forEach(function (p) {
        var opt = el('option', { value: String(p.value) }, p.label);
        s.appendChild(opt);
      });
      if (value !== undefined && value !== null) s.value = String(value);
    }

    function numberOf(id, min, max, step, value) {
      var n = el('input', { id: id, type: 'number', min: String(min), max: String(max), step: String(step) });
      n.value = String(value);
      return n;
    }

    function checkOf(id, checked) {
      var c = el('input', { id: id, type: 'checkbox' });
      c.checked = !!checked;
      return c;
    }

    function button(text, id, onClick) {
      var b = el('button', { type: 'button', className: 'btn small', id: id || null }, text);
      b.addEventListener('click', onClick);
      return b;
    }

    function scene() {
      return controller.getScene();
    }

    /** Runs one controller operation; a refusal repaints so the status line shows it. */
    function act(fn) {
      var r;
      try {
        r = fn();
      } catch (err) {
        r = { ok: false, reason: 'threw' };
      }
      if (r && typeof r.then === 'function') return r;
      if (r && r.ok === false) refresh();
      return r;
    }

    // ---- structure ----------------------------------------------------------------------------

    var root = el('div', { className: 'overlay-editor', id: 'overlay-editor', role: 'dialog', 'aria-label': 'Overlay' });
    root.hidden = true;
    var head = el('div', { className: 'ovl-head' });
    head.appendChild(el('h2', null, external ? 'External Overlay' : 'Overlay'));
    var closeBtn = null;
    if (!external) {
      closeBtn = el('button', { type: 'button', className: 'btn icon-btn ovl-close', 'aria-label': 'Close the overlay editor' }, '\u2715');
      closeBtn.addEventListener('click', function () { close(); });
      head.appendChild(closeBtn);
    }
    root.appendChild(head);

    var bar = el('div', { className: 'ovl-toolbar' });
    var busSelect = el('select', { id: 'ovl-bus-format' });
    var busField = labelled('Bus format', busSelect);
    busField.hidden = true;
    busSelect.addEventListener('change', function () {
      if (panel.busChannels) act(function () { return controller.setBusFormat(panel.busChannels, busSelect.value); });
    });
    var orderSelect = selectOf('ovl-channel-order', [{ value: 'film', label: 'Film' }, { value: 'smpte', label: 'SMPTE' }]);
    orderSelect.addEventListener('change', function () { act(function () { return controller.setChannelOrder(orderSelect.value); }); });
    var clockSelect = selectOf('ovl-metering-clock', [
      { value: 'tc-lock', label: 'TC Lock \u00b7 host timecode' }, { value: 'free-run', label: 'Free Run \u00b7 analysis clock' }
    ]);
    clockSelect.addEventListener('change', function () { act(function () { return controller.setMeteringClock(clockSelect.value); }); });
    var paletteSelect = selectOf('ovl-signal-palette', (Palettes && Palettes.PALETTES ? Palettes.PALETTES : []).map(function (p) {
      return { value: p.name, label: p.displayName };
    }));
    paletteSelect.addEventListener('change', function () { act(function () { return controller.setSignalPalette(paletteSelect.value); }); });
    var titlesInput = numberOf('ovl-typography-titles', 80, 160, 1, 100);
    titlesInput.addEventListener('change', function () { act(function () { return controller.setTypography({ titles: Number(titlesInput.value) / 100 }); }); });
    var labelsInput = numberOf('ovl-typography-labels', 80, 180, 1, 100);
    labelsInput.addEventListener('change', function () { act(function () { return controller.setTypography({ labels: Number(labelsInput.value) / 100 }); }); });
    [busField, labelled('Channel order', orderSelect), labelled('Metering clock', clockSelect), labelled('Signal theme', paletteSelect),
      labelled('Title size', titlesInput, el('span', { className: 'unit' }, '%')),
      labelled('Labels & scales', labelsInput, el('span', { className: 'unit' }, '%'))].forEach(function (f) { bar.appendChild(f); });

    var showBtn = button(external ? 'Show Overlay' : 'Show window', 'ovl-show', show);
    var hideBtn = button(external ? 'Hide Overlay' : 'Hide window', 'ovl-hide', function () {
      if (external) ext.hide();
      else act(function () { return controller.hideWindow(); });
    });
    bar.appendChild(showBtn);
    bar.appendChild(hideBtn);
    var followBtn = null;
    if (external) {
      followBtn = button('Follow Video Window', 'ovl-follow-video', function () { ext.follow(); });
      bar.appendChild(followBtn);
    }
    var reframeBtn = button(external ? 'Manual Reframe' : 'Reframe', 'ovl-reframe', function () {
      if (external) ext.reframe();
      else act(function () { return controller.setLocked(false); });
    });
    var lockBtn = button('Lock', 'ovl-lock-frame', function () {
      if (external) ext.lock();
      else act(function () { return controller.setLocked(true); });
    });
    bar.appendChild(reframeBtn);
    bar.appendChild(lockBtn);
    var hostStatus = el('span', { id: 'ovl-host-status', role: 'status', className: 'note' });
    hostStatus.hidden = !external;
    bar.appendChild(hostStatus);
    var grantBtn = null;
    var laterBtn = null;
    if (external) {
      grantBtn = button('Grant\u2026', 'ovl-grant-access', function () { ext.grantAccess(); });
      laterBtn = button('Later', 'ovl-later-access', function () {
        if (typeof ext.chooseLater === 'function') ext.chooseLater();
        syncExternal();
      });
      grantBtn.hidden = true;
      laterBtn.hidden = true;
      bar.appendChild(grantBtn);
      bar.appendChild(laterBtn);
    }

    var layoutSelect = el('select', { id: 'ovl-factory-layout', 'aria-label': 'Overlay layout' });
    var savedGroup = el('optgroup', { label: 'Saved layouts' });
    layoutSelect.appendChild(el('option', { value: '' }, 'Overlay layouts\u2026'));
    ((win.KirvoOverlayWorkspace && win.KirvoOverlayWorkspace.FACTORY_LAYOUTS) || []).forEach(function (name) {
      layoutSelect.appendChild(el('option', { value: name }, name));
    });
    layoutSelect.appendChild(savedGroup);
    layoutSelect.addEventListener('change', chooseLayout);
    bar.appendChild(layoutSelect);
    var saveLayoutBtn = button('Save layout\u2026', 'ovl-save-layout', saveLayout);
    var deleteLayoutBtn = button('Delete layout\u2026', 'ovl-delete-layout', deleteLayout);
    var exportLayoutBtn = button('Export layout\u2026', 'ovl-export-layout', exportLayout);
    var importLayoutBtn = button('Import layout\u2026', 'ovl-import-layout', function () { fileInput.click(); });
    var fileInput = el('input', { id: 'ovl-layout-file', type: 'file', accept: 'application/json,.json' });
    fileInput.hidden = true;
    fileInput.addEventListener('change', importLayout);
    [saveLayoutBtn, deleteLayoutBtn, exportLayoutBtn, importLayoutBtn, fileInput].forEach(function (b) { bar.appendChild(b); });

    var opacityRange = el('input', { id: 'ovl-master-opacity', type: 'range', min: '0', max: '100', step: '1' });
    var opacityOut = el('output', { id: 'ovl-master-opacity-value', for: 'ovl-master-opacity' });
    opacityRange.addEventListener('input', function () {
      opacityOut.textContent = opacityRange.value + '%';
      act(function () { return controller.setMasterOpacity(Number(opacityRange.value) / 100); });
    });
    bar.appendChild(labelled('Master opacity', opacityRange, opacityOut));
    bar.appendChild(button('Save', 'ovl-save', function () { act(function () { return controller.save(); }); }));
    root.appendChild(bar);

    var body = el('div', { className: 'ovl-body' });
    var list = el('div', { className: 'ovl-layers', role: 'listbox', 'aria-label': 'Overlay layers' });
    var previewCol = el('div', { className: 'ovl-preview' });
    var canvas = el('canvas', { id: 'ovl-preview-canvas', 'aria-label': 'Overlay preview', role: 'img' });
    canvas.style.width = PREVIEW.width + 'px';
    canvas.style.height = PREVIEW.height + 'px';
    var status = el('p', { id: 'ovl-status', role: 'status', className: 'note' });
    previewCol.appendChild(canvas);
    previewCol.appendChild(status);
    var inspector = el('div', { id: 'ovl-inspector', className: 'ovl-inspector' });
    body.appendChild(list);
    body.appendChild(previewCol);
    body.appendChild(inspector);
    root.appendChild(body);

    var dialog = external ? buildDialog() : null;
    (doc.body || doc.documentElement).appendChild(root);

    // ---- asking: the window's prompt, confirm and alert, or the branch's modal dialog ---------

    function buildDialog() {
      var d = el('div', { id: 'ovl-layout-dialog', className: 'ovl-dialog', role: 'dialog', 'aria-modal': 'true', 'aria-labelledby': 'ovl-layout-dialog-title' });
      d.hidden = true;
      var title = el('h3', { id: 'ovl-layout-dialog-title' });
      var nameInput = el('input', { id: 'ovl-layout-dialog-name', type: 'text', maxlength: '80' });
      var nameField = labelled('Layout name', nameInput);
      var choices = el('select', { id: 'ovl-layout-dialog-choices' });
      var cancel = el('button', { type: 'button', className: 'btn small', id: 'ovl-layout-dialog-cancel' }, 'Cancel');
      var accept = el('button', { type: 'button', className: 'btn small', id: 'ovl-layout-dialog-accept' }, 'OK');
      var actions = el('div', { className: 'pop-actions' });
      actions.appendChild(cancel);
      actions.appendChild(accept);
      [title, nameField, choices, actions].forEach(function (n) { d.appendChild(n); });
      root.appendChild(d);
      var pending = null;
      function finish(accepted) {
        if (!pending) return;
        var p = pending;
        pending = null;
        d.hidden = true;
        if (p.mode === 'confirm') p.resolve(accepted);
        else if (!accepted) p.resolve(null);
        else p.resolve(p.mode === 'text' ? nameInput.value : choices.value);
      }
      cancel.addEventListener('click', function () { finish(false); });
      accept.addEventListener('click', function () { finish(true); });
      d.addEventListener('keydown', function (e) {
        if (e.key === 'Escape') {
          e.preventDefault();
          e.stopPropagation();
          finish(false);
        } else if (e.key === 'Enter' && e.target !== cancel) {
          e.preventDefault();
          finish(true);
        }
      });
      return {
        ask: function (mode, message, acceptLabel, names) {
          if (pending) return Promise.resolve(mode === 'confirm' ? false : null);
          return new Promise(function (resolve) {
            pending = { mode: mode, resolve: resolve };
            title.textContent = message;
            accept.textContent = acceptLabel;
            nameField.hidden = mode !== 'text';
            choices.hidden = mode !== 'select';
            nameInput.value = '';
            fillSelect(choices, (names || []).map(function (n) { return { value: n, label: n }; }), names && names[0]);
            d.hidden = false;
            (mode === 'confirm' ? cancel : mode === 'select' ? choices : nameInput).focus();
          });
        },
        cancel: function () { finish(false); }
      };
    }

    function ask(mode, message, acceptLabel, names) {
      if (dialog) return dialog.ask(mode, message, acceptLabel, names);
      try {
        if (mode === 'confirm') return Promise.resolve(win.confirm(message) === true);
        var v = win.prompt(message, mode === 'select' && names && names.length ? names[0] : '');
        return Promise.resolve(typeof v === 'string' ? v : null);
      } catch (err) {
        return Promise.resolve(mode === 'confirm' ? false : null);
      }
    }

    function alertText(message) {
      if (dialog) return dialog.ask('confirm', message, 'OK');
      try {
        win.alert(message);
      } catch (err) { /* nothing else to tell */ }
      return Promise.resolve(true);
    }

    // ---- layouts --------------------------------------------------------------------------------

    function savedNames() {
      var names = controller.listLayouts();
      return Array.isArray(names) ? names : [];
    }

    function listSaved() {
      var names = savedNames();
      savedGroup.textContent = '';
      names.forEach(function (n) { savedGroup.appendChild(el('option', { value: 'saved:' + n }, n)); });
      savedGroup.hidden = names.length === 0;
      deleteLayoutBtn.disabled = names.length === 0;
      exportLayoutBtn.disabled = names.length === 0 || typeof o.saveLayoutFile !== 'function';
      return names;
    }

    function refreshBank() {
      var r;
      try {
        r = controller.refreshLayoutBank();
      } catch (err) {
        r = false;
      }
      return Promise.resolve(r).then(listSaved, listSaved);
    }

    function afterLayout(r) {
      listSaved();
      refresh();
      return r;
    }

    function chooseLayout() {
      var value = layoutSelect.value;
      layoutSelect.value = '';
      if (!value) return;
      if (value.indexOf('saved:') === 0) {
        var name = value.slice(6);
        refreshBank().then(function () { return afterLayout(controller.applySavedLayout(name)); });
      } else {
        afterLayout(controller.applyFactoryLayout(value));
      }
    }

    function confirmReplace(name) {
      return ask('confirm', 'Replace "' + String(name).trim() + '"?', 'Replace');
    }

    function saveLayout() {
      return refreshBank().then(function () {
        return ask('text', 'Name this overlay layout', 'Save');
      }).then(function (name) {
        if (name === null) return null;
        return Promise.resolve(controller.saveLayout(name, false)).then(function (r) {
          if (!r || r.reason !== 'layout-exists') return afterLayout(r);
          return confirmReplace(name).then(function (yes) {
            return yes ? Promise.resolve(controller.saveLayout(name, true)).then(afterLayout) : afterLayout(r);
          });
        });
      });
    }

    function deleteLayout() {
      return refreshBank().then(function (names) {
        if (!names.length) return null;
        return ask('select', 'Choose a saved overlay layout to delete', 'Continue', names).then(function (name) {
          if (name === null) return null;
          return ask('confirm', 'Delete "' + String(name).trim() + '"?', 'Delete').then(function (yes) {
            return yes ? Promise.resolve(controller.deleteLayout(String(name).trim())).then(afterLayout) : null;
          });
        });
      });
    }

    function exportLayout() {
      if (typeof o.saveLayoutFile !== 'function') return Promise.resolve(null);
      return refreshBank().then(function (names) {
        if (!names.length) return null;
        return ask('select', 'Choose a saved overlay layout to export', 'Export', names).then(function (name) {
          if (name === null) return null;
          var r = controller.exportLayout(String(name).trim());
          if (r && r.ok && typeof r.text === 'string') o.saveLayoutFile(r.text);
          return afterLayout(r);
        });
      });
    }

    function readText(file) {
      if (typeof file.text === 'function') return file.text();
      return new Promise(function (resolve, reject) {
        var reader = new win.FileReader();
        reader.onload = function () { resolve(String(reader.result)); };
        reader.onerror = function () { reject(reader.error); };
        reader.readAsText(file);
      });
    }

    function importLayout() {
      var file = fileInput.files && fileInput.files[0];
      fileInput.value = '';
      if (!file) return Promise.resolve(null);
      if (file.size > LAYOUT_FILE_BYTES) return alertText('The overlay layout file is too large.');
      return readText(file).then(function (text) {
        return refreshBank().then(function () {
          return Promise.resolve(controller.importLayout(text, false)).then(function (r) {
            if (!r || r.reason !== 'layout-exists') return afterLayout(r);
            return confirmReplace(r.name || '').then(function (yes) {
              return yes ? Promise.resolve(controller.importLayout(text, true)).then(afterLayout) : afterLayout(r);
            });
          });
        });
      }, function () {
        return alertText('The overlay layout file could not be read.');
      });
    }

    // ---- buttons --------------------------------------------------------------------------------

    function show() {
      if (external) {
        ext.show(doc);
        return;
      }
      act(function () { return controller.showWindow(); });
      act(function () { return controller.openOutput(); });
    }

    function syncExternal() {
      if (!external || typeof ext.getState !== 'function') return;
      var s = ext.getState();
      if (!s) return;
      if (hostStatus.textContent !== s.text) hostStatus.textContent = s.text;
      [followBtn, reframeBtn, lockBtn].forEach(function (b) { b.disabled = !s.frameControls; });
      grantBtn.hidden = !s.grantVisible;
      if (grantBtn.textContent !== s.grantLabel) grantBtn.textContent = s.grantLabel;
      laterBtn.hidden = !s.laterVisible;
    }

    // ---- the toolbar from the scene -------------------------------------------------------------

    function liveChannels() {
      var live = KM().live;
      return live && Array.isArray(live.labels) ? live.labels.length : 0;
    }

    function refreshBusFormat(s) {
      var n = liveChannels();
      var allowed = external && BUS_CHANNELS.indexOf(n) >= 0;
      busField.hidden = !allowed;
      if (!allowed) {
        panel.busChannels = null;
        return;
      }
      if (panel.busChannels !== n) {
        panel.busChannels = n;
        var formats = Scene && Scene.BUS_FORMATS ? Scene.BUS_FORMATS[n] || [] : [];
        fillSelect(busSelect, [{ value: 'host', label: 'Host' }].concat(formats.map(function (f) { return { value: f, label: f }; })));
      }
      var chosen = s.busFormats && s.busFormats[n] ? s.busFormats[n] : 'host';
      if (busSelect.value !== chosen) busSelect.value = chosen;
    }

    function setValue(input, v) {
      if (doc.activeElement === input) return;
      if (input.value !== String(v)) input.value = String(v);
    }

    function syncToolbar() {
      var s = scene();
      setValue(orderSelect, s.channelOrder);
      setValue(clockSelect, s.meteringClock);
      setValue(paletteSelect, s.signalPalette);
      setValue(titlesInput, Math.round(positive(s.typography && s.typography.titles) * 100));
      setValue(labelsInput, Math.round(positive(s.typography && s.typography.labels) * 100));
      var pct = Math.round((typeof s.masterOpacity === 'number' ? s.masterOpacity : 1) * 100);
      setValue(opacityRange, pct);
      opacityOut.textContent = opacityRange.value + '%';
      refreshBusFormat(s);
      syncExternal();
    }

    // ---- the layer list -------------------------------------------------------------------------

    function layerRows() {
      var rows = UTILITIES.map(function (u) { return { kind: u[0], index: null, label: u[1], note: '' }; });
      (Scene && Scene.INSTRUMENTS ? Scene.INSTRUMENTS : []).forEach(function (i) { rows.push({ kind: i.kind, index: null, label: i.label, note: 'audio' }); });
      for (var m = 0; m < MASKS; m++) rows.push({ kind: 'mask', index: m, label: 'Mask ' + (m + 1), note: 'behind' });
      return rows;
    }

    function rowId(r) {
      return 'ovl-layer-' + r.kind + (r.index === null ? '' : '-' + r.index);
    }

    function isSelected(r) {
      return r.kind === panel.selected.kind && r.index === panel.selected.index;
    }

    function select(r) {
      panel.selected = { kind: r.kind, index: r.index };
      rebuildList();
      rebuildInspector();
    }

    function rebuildList() {
      var focused = doc.activeElement && list.contains(doc.activeElement) ? doc.activeElement.id : null;
      list.textContent = '';
      var s = scene();
      layerRows().forEach(function (r) {
        var on = r.kind === 'mask' ? s.masks[r.index].enabled : r.note === 'audio' ? s.instruments[r.kind].enabled : s[r.kind].enabled;
        var row = el('div', { role: 'option', tabindex: '0', id: rowId(r), className: 'ovl-layer' + (isSelected(r) ? ' is-selected' : '') + (on ? ' is-on' : '') });
        row.setAttribute('aria-selected', isSelected(r) ? 'true' : 'false');
        row.appendChild(el('span', { className: 'ovl-layer-label' }, r.label));
        if (r.note) row.appendChild(el('span', { className: 'ovl-layer-note' }, r.note));
        row.addEventListener('click', function () { select(r); });
        row.addEventListener('keydown', function (e) {
          if (e.key === 'Enter' || e.key === ' ') {
            e.preventDefault();
            select(r);
          }
        });
        list.appendChild(row);
      });
      restoreFocus(focused);
    }

    function restoreFocus(id) {
      if (!id) return;
      var target = doc.getElementById(id);
      if (target && root.contains(target) && !target.disabled && doc.activeElement !== target) target.focus({ preventScroll: true });
    }

    // ---- the inspector --------------------------------------------------------------------------

    function selectedLayer(s) {
      var k = panel.selected.kind;
      if (k === 'mask') return s.masks[panel.selected.index];
      if (s.instruments[k]) return s.instruments[k];
      return s[k];
    }

    function patch(p) {
      var k = panel.selected.kind;
      return act(function () { return controller.patchLayer(k, p, k === 'mask' ? panel.selected.index : undefined); });
    }

    function onChange(control, fn) {
      control.addEventListener('change', function () { fn(control); });
      return control;
    }

    function addField(text, control, unit) {
      inspector.appendChild(labelled(text, control, unit ? el('span', { className: 'unit' }, unit) : null));
      return control;
    }

    function addNote(text, id) {
      var p = el('p', { className: 'note', id: id || null }, text);
      inspector.appendChild(p);
      return p;
    }

    function themeInk() {
      var T = KM().theme && KM().theme.T;
      return T && isHex6(T.ink) ? T.ink : '#ffffff';
    }

    function colourField(id, value) {
      var c = el('input', { id: id, type: 'color' });
      c.value = value === 'ink' ? themeInk() : isHex6(value) ? value.toLowerCase() : '#ffffff';
      return addField('Colour', onChange(c, function () { patch({ color: c.value }); }));
    }

    function sizeField(value) {
      var px = Scene && Scene.LIMITS ? Scene.LIMITS.fontSizePx : [1, 512];
      var n = numberOf('ovl-layer-size', px[0], px[1], 1, value);
      addField('Size', onChange(n, function () { patch({ fontSize: Number(n.value) }); }), 'px');
    }

    function checkField(id, label, value, key) {
      var c = checkOf(id, value);
      addField(label, onChange(c, function () { var p = {}; p[key] = c.checked; patch(p); }));
    }

    function selectField(id, label, pairs, value, key) {
      var s = selectOf(id, pairs, value);
      addField(label, onChange(s, function () { var p = {}; p[key] = s.value; patch(p); }));
    }

    function commonFields(layer, title) {
      var k = panel.selected.kind;
      inspector.appendChild(el('h3', { className: 'ovl-inspector-title' }, title));
      checkField('ovl-layer-enabled', 'Enabled', layer.enabled, 'enabled');
      addNote('Position and size are percent of the output frame.');
      var bounds = Scene && Scene.LIMITS ? Scene.LIMITS.layerRect : { left: [0, 98], top: [0, 98], width: [2, 100], height: [2, 100] };
      [['left', 'Left'], ['top', 'Top'], ['width', 'Width'], ['height', 'Height']].forEach(function (g) {
        var n = numberOf('ovl-rect-' + g[0], bounds[g[0]][0], bounds[g[0]][1], 0.5, layer.rect[g[0]]);
        addField(g[1], onChange(n, function () {
          var r = {};
          r[g[0]] = Number(n.value);
          act(function () { return controller.patchRect(k, r, k === 'mask' ? panel.selected.index : undefined); });
        }), '%');
      });
      var op = numberOf('ovl-layer-opacity', 0, 100, 1, Math.round(layer.opacity * 100));
      addField('Opacity', onChange(op, function () { patch({ opacity: Number(op.value) / 100 }); }), '%');
    }

    function clockFields(l) {
      selectField('ovl-clock-mode', 'Shows', [{ value: 'time', label: 'Time' }, { value: 'date', label: 'Date' }, { value: 'both', label: 'Time + Date' }], l.mode, 'mode');
      selectField('ovl-clock-date-format', 'Date format', [
        { value: 'eu', label: 'DD/MM/YYYY' }, { value: 'us', label: 'MM/DD/YYYY' }, { value: 'iso', label: 'YYYY-MM-DD' }
      ], l.dateFormat, 'dateFormat');
      checkField('ovl-clock-hour24', '24-hour clock', l.hour24, 'hour24');
      checkField('ovl-clock-seconds', 'Show seconds', l.showSeconds, 'showSeconds');
      colourField('ovl-layer-colour', l.color);
      sizeField(l.fontSize);
    }

    function timecodeFields(l) {
      checkField('ovl-timecode-frames', 'Show frames', l.showFrames, 'showFrames');
      checkField('ovl-timecode-show-label', 'Show label', l.showLabel, 'showLabel');
      var t = el('input', { id: 'ovl-timecode-label', type: 'text' });
      t.value = l.label;
      addField('Label', onChange(t, function () { patch({ label: t.value }); }));
      colourField('ovl-layer-colour', l.color);
      sizeField(l.fontSize);
      addNote('The host timecode is used as-is. Without one the layer stays empty.', 'ovl-timecode-note');
    }

    function watermarkFields(l) {
      selectField('ovl-watermark-kind', 'Kind', [{ value: 'text', label: 'Text' }, { value: 'image', label: 'PNG / JPG' }], l.kind, 'kind');
      if (l.kind === 'image') {
        var file = el('input', { id: 'ovl-image-input', type: 'file', accept: 'image/png,image/jpeg' });
        addField('Image', onChange(file, function () {
          var f = file.files && file.files[0];
          if (f) Promise.resolve(controller.setWatermarkImage(f)).then(refresh);
        }));
        inspector.appendChild(button('Clear image', 'ovl-image-clear', function () { act(function () { return controller.clearWatermarkImage(); }); }));
        return;
      }
      var t = el('input', { id: 'ovl-watermark-text', type: 'text' });
      t.value = l.text;
      addField('Text', onChange(t, function () { patch({ text: t.value }); }));
      var outline = checkOf('ovl-watermark-outline', l.outline && l.outline.enabled);
      // The outline is set whole: width and colour go back to their defaults.
      addField('Outline', onChange(outline, function () {
        var C = Scene && Scene.LIMITS ? Scene.LIMITS.colors : { black: '#000000' };
        patch({ outline: { enabled: outline.checked, width: 2, color: C.black } });
      }));
      colourField('ovl-layer-colour', l.color);
      sizeField(l.fontSize);
    }

    function maskFields(l) {
      colourField('ovl-layer-colour', l.color);
      addNote('Masks always sit behind every other layer.');
    }

    /** The live view state of an audio layer (what its action handlers act on), or null. */
    function liveState(kind) {
      var fn = typeof controller.instrumentHandle === 'function' ? controller.instrumentHandle : null;
      try {
        return fn ? fn(kind) || null : null;
      } catch (err) {
        return null;
      }
    }

    function layerCard(M, kind, layer) {
      var card = null;
      try {
        card = typeof controller.instrumentCard === 'function' ? controller.instrumentCard(kind) : null;
      } catch (err) {
        card = null;
      }
      if (!card || !card.settings) card = typeof M.cardFor === 'function' ? M.cardFor(kind, layer.settings) : { kind: kind, settings: layer.settings };
      return card;
    }

    function controlInput(kind, c, value, disabled) {
      var id = 'ovl-inst-' + kind + '-' + c.key;
      var input;
      var read;
      if (c.type === 'boolean') {
        input = checkOf(id, value === true);
        read = function () { return input.checked; };
      } else if (c.type === 'select') {
        var pairs = optionPairs(typeof c.options === 'function' ? c.options() : c.options);
        var numeric = pairs.length > 0 && pairs.every(function (p) { return typeof p.value === 'number'; });
        input = selectOf(id, pairs, value);
        read = function () { return numeric ? Number(input.value) : input.value; };
      } else if (c.type === 'range' || c.type === 'number') {
        input = numberOf(id, c.min === undefined ? 0 : c.min, c.max === undefined ? 100 : c.max, c.step === undefined ? 1 : c.step, value);
        read = function () { return Number(input.value); };
      } else {
        input = el('input', { id: id, type: 'text' });
        input.value = value === undefined || value === null ? '' : String(value);
        read = function () { return input.value; };
      }
      input.disabled = !!disabled;
      input.addEventListener('change', function () {
        var v = read();
        act(function () { return controller.patchInstrumentSetting(kind, c.key, v); });
        drawPreview();
      });
      return input;
    }

    function typographyFields(kind, layer) {
      var t = layer.typography || { followGlobal: true, titles: 1, labels: 1 };
      var follow = checkOf('ovl-typography-' + kind + '-follow', t.followGlobal !== false);
      addField('Follow global typography', onChange(follow, function () {
        act(function () { return controller.patchInstrumentTypography(kind, { followGlobal: follow.checked }); });
      }));
      [['titles', 'Title size', 80, 160], ['labels', 'Labels & scales', 80, 180]].forEach(function (f) {
        var n = numberOf('ovl-typography-' + kind + '-' + f[0], f[2], f[3], 1, Math.round(positive(t[f[0]]) * 100));
        n.disabled = t.followGlobal !== false;
        addField(f[1], onChange(n, function () {
          var p = {};
          p[f[0]] = Number(n.value) / 100;
          act(function () { return controller.patchInstrumentTypography(kind, p); });
        }), '%');
      });
    }

    function askInventory() {
      if (panel.inventoryAsked) return;
      var audio = KM().audio;
      if (!audio || typeof audio.listDevices !== 'function') return;
      panel.inventoryAsked = true;
      panel.inventoryPending = true;
      Promise.resolve().then(function () { return audio.listDevices(); }).then(function (r) {
        panel.inventory = r && Array.isArray(r.inputs) ? r.inputs : [];
      }, function () {
        panel.inventory = [];
      }).then(function () {
        panel.inventoryPending = false;
        if (panel.open && panel.selected.kind === 'bridge') rebuildInspector();
      });
    }

    function bridgeList(kind, card) {
      var B = win.KirvoBoardBridge;
      inspector.appendChild(el('h4', { className: 'ovl-inspector-sub' }, 'Zadudiv sources'));
      var box = el('div', { id: 'ovl-bridge-list', className: 'ovl-bridge-list' });
      inspector.appendChild(box);
      askInventory();
      if (!B || typeof B.buildSourceList !== 'function') return;
      var st = liveState(kind);
      var inv = { devices: panel.inventory || [], pending: panel.inventoryPending, at: now() };
      if (!st || typeof st !== 'object') st = { inventory: inv };
      else if (!st.inventory || !Array.isArray(st.inventory.devices) || !st.inventory.devices.length) st.inventory = inv;
      try {
        B.buildSourceList(card, box, st);
      } catch (err) {
        box.textContent = 'Invalid Bridge settings';
      }
    }

    function sharedFields(M, kind, settings, s) {
      var shared = typeof M.sharedControlsFor === 'function' ? M.sharedControlsFor(kind) || [] : [];
      if (external && (kind === 'rta' || kind === 'spectrogram')) {
        var a = s.analysis || ANALYSIS_DEFAULT;
        shared.filter(function (c) { return c && (c.key === 'fftSize' || c.key === 'window'); }).forEach(function (c) {
          var pairs = optionPairs(c.options);
          var sel = selectOf('ovl-analysis-' + c.key, pairs, a[c.key] === undefined ? ANALYSIS_DEFAULT[c.key] : a[c.key]);
          addField(c.label || c.key, onChange(sel, function () {
            var p = {};
            p[c.key] = c.key === 'fftSize' ? Number(sel.value) : sel.value;
            act(function () { return controller.setAnalysisSettings(p); });
          }));
        });
        return;
      }
      if (!shared.length) return;
      var text = typeof M.sharedNoteFor === 'function' ? M.sharedNoteFor(kind, settings, s.signalPalette) : null;
      addNote(text || READ_ONLY_SHARED, 'ovl-instrument-shared-note');
    }

    function actionFields(M, kind, card) {
      var actions = typeof M.actionsFor === 'function' ? M.actionsFor(kind, card) || [] : [];
      actions.forEach(function (a) {
        if (!a || !a.key) return;
        var label = a.label || a.key;
        inspector.appendChild(button(label, 'ovl-inst-action-' + kind + '-' + a.key, function () {
          if (external && typeof ext.viewAction === 'function') ext.viewAction(kind, a.key);
          var handler = typeof M.actionHandlerFor === 'function' ? M.actionHandlerFor(kind, a.key) : null;
          var st = liveState(kind);
          if (typeof handler === 'function' && st) {
            try {
              handler(layerCard(M, kind, scene().instruments[kind]), st);
            } catch (err) { /* the view keeps its state */ }
          }
          drawPreview();
        }));
        if (/reset/i.test(label)) {
          addNote(a.key === 'resetProgramme'
            ? '\u201c' + label + '\u201d resets the session measurement for the whole app \u2014 it is not a per-layer reset.'
            : '\u201c' + label + '\u201d acts on this layer\u2019s own card and state only \u2014 it does not reset the session measurement.',
          'ovl-instrument-action-scope-' + kind + '-' + a.key);
        }
      });
    }

    function audioFields(kind, layer, s) {
      typographyFields(kind, layer);
      var M = instruments();
      if (!M) {
        var view = KM().boardViews && typeof KM().boardViews.get === 'function' ? KM().boardViews.get(kind) : null;
        if (view && Array.isArray(view.sharedControls) && view.sharedControls.length) addNote(READ_ONLY_SHARED, 'ovl-instrument-shared-note');
        addNote('Measured from OWN.', 'ovl-instrument-source-note');
        return;
      }
      var card = layerCard(M, kind, layer);
      var shown = typeof M.displaySettingsFor === 'function' ? M.displaySettingsFor(kind, card) || card.settings : card.settings;
      var controls = M.controlsFor(kind, card) || [];
      controls.forEach(function (c) {
        if (!c || !c.key) return;
        var disabled = typeof M.controlDisabledFor === 'function' ? M.controlDisabledFor(kind, card, c) : false;
        addField(c.label || c.key, controlInput(kind, c, shown ? shown[c.key] : undefined, disabled), c.unit || null);
      });
      if (kind === 'bridge') bridgeList(kind, card);
      sharedFields(M, kind, layer.settings, s);
      var own = typeof M.ownNoteFor === 'function' ? M.ownNoteFor(kind, layer.settings) : null;
      if (own) addNote(own, 'ovl-instrument-own-note');
      var source = typeof M.sourceLabel === 'function' ? M.sourceLabel(kind, layer.settings) : 'OWN';
      addNote('Measured from ' + source + '.', 'ovl-instrument-source-note');
      actionFields(M, kind, card);
    }

    function titleOf(sel) {
      if (sel.kind === 'mask') return 'Mask ' + (sel.index + 1);
      var row = layerRows().filter(function (r) { return r.kind === sel.kind; })[0];
      return row ? row.label : sel.kind;
    }

    function rebuildInspector() {
      var focused = doc.activeElement && inspector.contains(doc.activeElement) ? doc.activeElement.id : null;
      inspector.textContent = '';
      var s = scene();
      var layer = selectedLayer(s);
      if (!layer) return;
      var k = panel.selected.kind;
      commonFields(layer, titleOf(panel.selected));
      if (k === 'clockDate') clockFields(layer);
      else if (k === 'timecode') timecodeFields(layer);
      else if (k === 'watermark') watermarkFields(layer);
      else if (k === 'mask') maskFields(layer);
      else audioFields(k, layer, s);
      restoreFocus(focused);
      fitInspector();
    }

    // ---- the inspector's width ------------------------------------------------------------------

    var measureCanvas = null;

    function textWidth(font, text) {
      if (!measureCanvas) measureCanvas = doc.createElement('canvas');
      var c = measureCanvas.getContext('2d');
      if (!c) return 0;
      c.font = font;
      return c.measureText(text).width;
    }

    function px(v) {
      var n = parseFloat(v);
      return isFinite(n) ? n : 0;
    }

    /** The drop-down arrow's room: a hidden copy of the select laid out at its content width. */
    function arrowReserve(select, cs) {
      var copy = select.cloneNode(true);
      copy.removeAttribute('id');
      copy.style.cssText = 'position:absolute;visibility:hidden;width:auto;min-width:0;max-width:none;';
      inspector.appendChild(copy);
      var total = copy.getBoundingClientRect().width;
      var inner = 0;
      Array.prototype.forEach.call(copy.options, function (op) { inner = Math.max(inner, textWidth(fontOf(cs), textOf(op, cs))); });
      inspector.removeChild(copy);
      var reserve = total - inner - px(cs.paddingLeft) - px(cs.paddingRight) - px(cs.borderLeftWidth) - px(cs.borderRightWidth);
      return reserve >= 0 && reserve <= ARROW_RESERVE_MAX ? reserve : 0;
    }

    function fontOf(cs) {
      return cs.font || [cs.fontStyle, cs.fontWeight, cs.fontSize, cs.fontFamily].join(' ');
    }

    function textOf(op, cs) {
      var t = op.textContent || '';
      return cs.textTransform === 'uppercase' ? t.toUpperCase() : t;
    }

    function templateOfSheet() {
      var sheets = doc.styleSheets || [];
      for (var i = 0; i < sheets.length; i++) {
        var rules;
        try {
          rules = sheets[i].cssRules;
        } catch (err) {
          continue;
        }
        for (var j = 0; rules && j < rules.length; j++) {
          var r = rules[j];
          if (r.selectorText === '.overlay-editor .ovl-body' && r.style && r.style.gridTemplateColumns) return r.style.gridTemplateColumns;
        }
      }
      return BODY_TEMPLATE;
    }

    /** Raises the inspector column's minimum to its widest select on a wide window. */
    function fitInspector() {
      if (!panel.open || !(win.innerWidth > WIDE_PX) || typeof win.getComputedStyle !== 'function') return;
      body.style.gridTemplateColumns = '';
      var need = 0;
      Array.prototype.forEach.call(inspector.querySelectorAll('select'), function (s) {
        var cs = win.getComputedStyle(s);
        var font = fontOf(cs);
        var widest = 0;
        var chars = 0;
        Array.prototype.forEach.call(s.options, function (op) {
          var t = textOf(op, cs);
          var w = textWidth(font, t);
          if (w > widest) {
            widest = w;
            chars = t.length;
          }
        });
        var spacing = px(cs.letterSpacing) * Math.max(0, chars - 1);
        var w2 = widest + spacing + px(cs.paddingLeft) + px(cs.paddingRight) + px(cs.borderLeftWidth) + px(cs.borderRightWidth) + arrowReserve(s, cs);
        // the field's label sits beside the select
        var field = s.closest('.ovl-field');
        var label = field ? field.querySelector('.ovl-field-label') : null;
        var extra = label ? label.getBoundingClientRect().width + px(win.getComputedStyle(field).columnGap) : 0;
        need = Math.max(need, w2 + extra + px(win.getComputedStyle(inspector).paddingLeft) + px(win.getComputedStyle(inspector).paddingRight));
      });
      var have = inspector.getBoundingClientRect().width;
      if (need <= have + 0.5) return;
      var template = templateOfSheet();
      var tracks = template.match(/minmax\([^)]*\)|[^\s]+/g) || [];
      var last = tracks.length ? tracks[tracks.length - 1] : '';
      var m = /^minmax\(\s*([^,]+),\s*([^)]+)\)$/.exec(last);
      tracks[tracks.length - 1] = 'minmax(' + Math.ceil(need) + 'px, ' + (m ? m[2].trim() : '1.2fr') + ')';
      body.style.gridTemplateColumns = tracks.join(' ');
    }

    // ---- typography ---------------------------------------------------------------------------

    function applyTypography() {
      var t = null;
      try {
        t = typeof o.typography === 'function' ? o.typography() : null;
      } catch (err) {
        t = null;
      }
      t = t || {};
      root.style.setProperty('--ki-title-scale', String(positive(t.titles)));
      root.style.setProperty('--ki-label-scale', String(positive(t.labels)));
      root.style.setProperty('--ki-control-scale', String(positive(t.controls)));
      fitInspector();
    }

    // ---- the preview ----------------------------------------------------------------------------

    var LAYER_NAMES = null;

    function layerName(id) {
      if (!LAYER_NAMES) {
        LAYER_NAMES = {};
        layerRows().forEach(function (r) { if (r.index === null) LAYER_NAMES[r.kind] = r.label; });
      }
      var m = /^masks?\[?(\d)\]?$/.exec(String(id));
      if (m) return 'Mask ' + (Number(m[1]) + 1);
      return LAYER_NAMES[id] || String(id);
    }

    function statusOf(report) {
      var parts = [];
      function add(entries) {
        (entries || []).forEach(function (e) { if (e) parts.push(layerName(e.layer) + ': ' + e.reason); });
      }
      if (report) {
        add(report.pending);
        add(report.invalid);
        add(report.layoutTooSmall);
        var inst = report.instruments;
        var layers = inst && Array.isArray(inst.layers) ? inst.layers : [];
        add(layers.filter(function (l) { return l && (l.status === 'pending' || l.status === 'invalid' || l.status === 'layout-too-small'); }));
      }
      var st = controller.getState();
      if (st.status && st.status.message) parts.push(st.status.message);
      return parts;
    }

    function drawPreview() {
      if (panel.disposed) return null;
      panel.lastPaint = now();
      refreshBusFormat(scene());
      syncExternal();
      var dpr = win.devicePixelRatio > 0 ? win.devicePixelRatio : 1;
      var bw = Math.round(PREVIEW.width * dpr);
      var bh = Math.round(PREVIEW.height * dpr);
      if (canvas.width !== bw || canvas.height !== bh) {
        canvas.width = bw;
        canvas.height = bh;
      }
      var ctx = canvas.getContext('2d');
      var report = null;
      if (ctx) {
        ctx.setTransform(1, 0, 0, 1, 0, 0);
        ctx.clearRect(0, 0, bw, bh);
        ctx.scale(dpr, dpr);
        try {
          report = controller.renderPreview(ctx, { width: PREVIEW.width, height: PREVIEW.height });
        } catch (err) {
          report = { invalid: [{ layer: 'preview', reason: 'draw-failed' }] };
        }
      }
      var parts = statusOf(report);
      var text = parts.length ? parts.join(' \u00b7 ') : 'Ready';
      if (status.textContent !== text) status.textContent = text;
      status.setAttribute('data-state', parts.length ? 'warn' : 'ok');
      return report;
    }

    // ---- the heartbeat --------------------------------------------------------------------------

    function hidden() {
      return doc.hidden === true || doc.visibilityState === 'hidden';
    }

    function controllerDisposed() {
      try {
        return controller.getState().disposed === true;
      } catch (err) {
        return true;
      }
    }

    function tick(t) {
      panel.heartbeat = null;
      if (!panel.open || hidden() || panel.disposed || controllerDisposed()) {
        panel.heartbeatOn = false;
        return;
      }
      var at = typeof t === 'number' ? t : now();
      if (at - panel.lastPaint >= HEARTBEAT_MS) drawPreview();
      panel.heartbeat = win.requestAnimationFrame(tick);
    }

    function startHeartbeat() {
      if (panel.heartbeatOn || !panel.open || hidden() || panel.disposed) return;
      panel.heartbeatOn = true;
      panel.heartbeat = win.requestAnimationFrame(tick);
    }

    function stopHeartbeat() {
      if (panel.heartbeat !== null && typeof win.cancelAnimationFrame === 'function') win.cancelAnimationFrame(panel.heartbeat);
      panel.heartbeat = null;
      panel.heartbeatOn = false;
    }

    // ---- open and close -------------------------------------------------------------------------

    function refresh() {
      if (!panel.open) return;
      syncToolbar();
      rebuildList();
      rebuildInspector();
      drawPreview();
    }

    function visible(node) {
      return !!node && node.isConnected !== false && typeof node.getClientRects === 'function' && node.getClientRects().length > 0;
    }

    function open(trigger) {
      if (panel.disposed) return;
      var opener = trigger && trigger.returnFocus ? trigger.returnFocus : trigger;
      panel.opener = opener && typeof opener.focus === 'function' ? opener : doc.activeElement;
      root.hidden = false;
      panel.open = true;
      listSaved();
      refreshBank();
      act(function () { return controller.setPreviewActive(true); });
      startHeartbeat();
      applyTypography();
      refresh();
      fitInspector();
      var first = external ? showBtn : closeBtn;
      if (first) first.focus({ preventScroll: true });
    }

    function close() {
      if (!panel.open) return;
      root.hidden = true;
      panel.open = false;
      stopHeartbeat();
      if (dialog) dialog.cancel();
      act(function () { return controller.setPreviewActive(false); });
      var back = visible(panel.opener) ? panel.opener : doc.getElementById('btn-settings');
      if (visible(back)) back.focus({ preventScroll: true });
    }

    // ---- wiring ---------------------------------------------------------------------------------

    var unsubscribe = controller.subscribe(function () { refresh(); });
    function onVisibility() {
      if (hidden()) stopHeartbeat();
      else if (panel.open) startHeartbeat();
    }
    function onKey(e) {
      if (e.key === 'Escape' && panel.open && !external && !e.defaultPrevented) {
        e.preventDefault();
        close();
      }
    }
    function onTypography() {
      applyTypography();
    }
    function onResize() {
      if (!(win.innerWidth > WIDE_PX)) body.style.gridTemplateColumns = '';
      else fitInspector();
    }
    doc.addEventListener('visibilitychange', onVisibility);
    doc.addEventListener('keydown', onKey);
    doc.addEventListener('km:board-typography', onTypography);
    win.addEventListener('resize', onResize);
    applyTypography();

    return {
      root: root,
      controller: controller,
      open: open,
      close: close,
      isOpen: function () { return panel.open; },
      drawPreview: drawPreview,
      repaint: drawPreview,
      stopHeartbeat: stopHeartbeat,
      heartbeatActive: function () { return panel.heartbeatOn; },
      /** Removes the panel and its listeners (tests and page teardown). */
      dispose: function () {
        close();
        panel.disposed = true;
        unsubscribe();
        doc.removeEventListener('visibilitychange', onVisibility);
        doc.removeEventListener('keydown', onKey);
        doc.removeEventListener('km:board-typography', onTypography);
        win.removeEventListener('resize', onResize);
        if (root.parentNode) root.parentNode.removeChild(root);
      }
    };
  }

  scope.KirvoOverlayEditor = Object.freeze({ mount: mount, MOUNT_ERROR: MOUNT_ERROR, PREVIEW: PREVIEW, HEARTBEAT_MS: HEARTBEAT_MS });
})(typeof window !== 'undefined' ? window : globalThis);
