/*
 * KirvoOverlayEditorInspector: the overlay editor's inspector for the selected layer — title,
 * "Enabled", geometry and opacity; the clock, timecode and watermark fields; the mask colour; and
 * for an audio layer its typography, the view's own controls from the Board view registry (ids
 * "ovl-inst-" + kind + "-" + key, showing what the layer really shows), the Bridge source list
 * (filled from an inventory asked once per panel), the shared analysis controls of the external
 * branch or the read-only shared note, the own and source notes and the view's action buttons
 * with their reset-scope notes. Every field calls one controller operation; the inspector is
 * rebuilt whole and gives the focus back to the control that had it unless it became disabled.
 *
 * `create({window, document, controller, dom, node, ext, act, refresh, drawPreview, selected,
 * titleOf, isOpen, fit})` → {rebuild()}. `ext` is the external overlay adapter or null.
 * Classic script; the audio layers' texts come from KirvoOverlayInstruments when loaded.
 */
(function kirvoOverlayEditorInspectorModule(scope) {
  'use strict';

  var READ_ONLY_SHARED = 'The shared settings follow the main Board authority (read-only).';
  var ANALYSIS_DEFAULT = Object.freeze({ fftSize: 4096, window: 'blackman-harris' });
  var Dom = scope.KirvoOverlayEditorDom;

  function create(options) {
    var o = options;
    var win = o.window;
    var doc = o.document;
    var controller = o.controller;
    var dom = o.dom;
    var inspector = o.node;
    var ext = o.ext || null;
    var external = !!ext;
    var act = o.act;
    var sel = o.selected;
    var el = dom.el;
    var labelled = dom.labelled;
    var selectOf = dom.selectOf;
    var numberOf = dom.numberOf;
    var checkOf = dom.checkOf;
    var button = dom.button;
    var optionPairs = Dom.optionPairs;
    var isHex6 = Dom.isHex6;
    var positive = Dom.positive;
    var Scene = win.KirvoOverlayScene;
    var inv = { list: null, pending: false, asked: false };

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

    function scene() {
      return controller.getScene();
    }

    function selectedLayer(s) {
      var k = sel().kind;
      if (k === 'mask') return s.masks[sel().index];
      if (s.instruments[k]) return s.instruments[k];
      return s[k];
    }

    function patch(p) {
      var k = sel().kind;
      return act(function () { return controller.patchLayer(k, p, k === 'mask' ? sel().index : undefined); });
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
      var k = sel().kind;
      inspector.appendChild(el('h3', { className: 'ovl-inspector-title' }, title));
      checkField('ovl-layer-enabled', 'Enabled', layer.enabled, 'enabled');
      addNote('Position and size are percent of the output frame.');
      var bounds = Scene && Scene.LIMITS ? Scene.LIMITS.layerRect : { left: [0, 98], top: [0, 98], width: [2, 100], height: [2, 100] };
      [['left', 'Left'], ['top', 'Top'], ['width', 'Width'], ['height', 'Height']].forEach(function (g) {
        var n = numberOf('ovl-rect-' + g[0], bounds[g[0]][0], bounds[g[0]][1], 0.5, layer.rect[g[0]]);
        addField(g[1], onChange(n, function () {
          var r = {};
          r[g[0]] = Number(n.value);
          act(function () { return controller.patchRect(k, r, k === 'mask' ? sel().index : undefined); });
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
          if (f) Promise.resolve(controller.setWatermarkImage(f)).then(o.refresh);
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
      var fn = typeof controller.instrumentState === 'function' ? controller.instrumentState : null;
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
      if (inv.asked) return;
      var audio = KM().audio;
      if (!audio || typeof audio.listDevices !== 'function') return;
      inv.asked = true;
      inv.pending = true;
      Promise.resolve().then(function () { return audio.listDevices(); }).then(function (r) {
        inv.list = r && Array.isArray(r.inputs) ? r.inputs : [];
      }, function () {
        inv.list = [];
      }).then(function () {
        inv.pending = false;
        if (o.isOpen() && sel().kind === 'bridge') rebuildInspector();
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
      var own = { devices: inv.list || [], pending: inv.pending, at: now() };
      if (!st || typeof st !== 'object') st = { inventory: own };
      else if (!st.inventory || !Array.isArray(st.inventory.devices) || !st.inventory.devices.length) st.inventory = own;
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
          o.drawPreview();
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

    function rebuildInspector() {
      var focused = doc.activeElement && inspector.contains(doc.activeElement) ? doc.activeElement.id : null;
      inspector.textContent = '';
      var s = scene();
      var layer = selectedLayer(s);
      if (!layer) return;
      var k = sel().kind;
      commonFields(layer, o.titleOf(sel()));
      if (k === 'clockDate') clockFields(layer);
      else if (k === 'timecode') timecodeFields(layer);
      else if (k === 'watermark') watermarkFields(layer);
      else if (k === 'mask') maskFields(layer);
      else audioFields(k, layer, s);
      dom.restoreFocus(inspector, focused);
      o.fit();
    }
    return { rebuild: rebuildInspector };
  }

  scope.KirvoOverlayEditorInspector = Object.freeze({ create: create, READ_ONLY_SHARED: READ_ONLY_SHARED });
})(typeof window !== 'undefined' ? window : globalThis);
