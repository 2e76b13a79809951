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
 * `open(trigger)` takes the element to give the focus back to (or {returnFocus}).
 *
 * The preview repaints from one animation-frame loop (the heartbeat) at most once per 100 ms
 * while the panel is open, the document visible and the controller alive; the inspector is
 * rebuilt only on controller notifications, never on the heartbeat.
 *
 * Load after overlay-workspace.js, overlay-controller.js and overlay-editor-dom.js,
 * overlay-editor-ask.js, overlay-editor-layouts.js, overlay-editor-properties.js and
 * overlay-editor-width.js (its parts).
 */
(function kirvoOverlayEditorModule(scope) {
  'use strict';

  var MOUNT_ERROR = 'KirvoOverlayWorkspace.mountEditor: a controller is required';
  var PREVIEW = Object.freeze({ width: 640, height: 360 });
  var HEARTBEAT_MS = 100;
  var UTILITIES = [['clockDate', 'Clock & date'], ['timecode', 'Timecode'], ['watermark', 'Watermark']];
  var MASKS = 4;
  var BUS_CHANNELS = [8, 10, 12, 14];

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
    var Dom = win.KirvoOverlayEditorDom;
    var dom = Dom.create(doc);
    var el = dom.el;
    var labelled = dom.labelled;
    var selectOf = dom.selectOf;
    var fillSelect = dom.fillSelect;
    var numberOf = dom.numberOf;
    var button = dom.button;
    var positive = Dom.positive;

    var panel = {
      selected: { kind: 'clockDate', index: null }, opener: null, heartbeat: null, heartbeatOn: false, lastPaint: -Infinity,
      busChannels: null, open: false, disposed: false
    };

    function KM() {
      return win.KM || {};
    }

    function now() {
      return win.performance && typeof win.performance.now === 'function' ? win.performance.now() : Date.now();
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

    var asker = win.KirvoOverlayEditorAsk.create({ window: win, root: root, dom: dom, modal: external });
    var layouts = win.KirvoOverlayEditorLayouts.create({
      window: win, controller: controller, dom: dom, ask: asker, bar: bar, saveLayoutFile: o.saveLayoutFile, refresh: refresh
    });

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
    (doc.body || doc.documentElement).appendChild(root);

    var width = win.KirvoOverlayEditorWidth.create({
      window: win, document: doc, body: body, inspector: inspector, isOpen: function () { return panel.open; }
    });
    var inspectorPart = win.KirvoOverlayEditorInspector.create({
      window: win, document: doc, controller: controller, dom: dom, node: inspector, ext: ext, act: act, refresh: refresh,
      drawPreview: function () { return drawPreview(); }, selected: function () { return panel.selected; }, titleOf: titleOf,
      isOpen: function () { return panel.open; }, fit: function () { width.fit(); }
    });

    // ---- buttons --------------------------------------------------------------------------------

    function show() {
      if (external) {
        var current = scene();
        delete current.windowFrame;
        ext.show(current);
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
      inspectorPart.rebuild();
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
      dom.restoreFocus(list, focused);
    }


    // ---- the inspector --------------------------------------------------------------------------

    function titleOf(sel) {
      if (sel.kind === 'mask') return 'Mask ' + (sel.index + 1);
      var row = layerRows().filter(function (r) { return r.kind === sel.kind; })[0];
      return row ? row.label : sel.kind;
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
      width.fit();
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
      inspectorPart.rebuild();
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
      layouts.listSaved();
      layouts.refreshBank();
      act(function () { return controller.setPreviewActive(true); });
      startHeartbeat();
      applyTypography();
      refresh();
      width.fit();
      var first = external ? showBtn : closeBtn;
      if (first) first.focus({ preventScroll: true });
    }

    function close() {
      if (!panel.open) return;
      root.hidden = true;
      panel.open = false;
      stopHeartbeat();
      asker.cancel();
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
      width.resized();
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
