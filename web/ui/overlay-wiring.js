/*
 * The overlay's page wiring: once per page (never on the overlay host's page) it creates the
 * utilities renderer and the controller, loads the scene, mounts the editor when its module is
 * loaded, forwards the output child's messages, opens the editor from Settings, takes the
 * application's overlay panel events and, for a plug-in host that asks for it, starts the
 * external overlay branch. Publishes `KM.overlay.controller`, `.editor`, `.utilities`,
 * `.nativePost` and `.external`.
 *
 * Load after overlay-controller.js and overlay-external.js.
 */
(function kirvoOverlayWiringModule(win) {
  'use strict';

  var PROBE_KEY = '__kirvoOverlayProbe';
  var LAYOUT_FILE = 'kirvo-meter-overlay-layout.json';
  var wired = false;

  /** Posts one native bridge command: {ok: true} or {ok: false, reason: "native-unavailable"}. */
  function nativePost(cmd, fields) {
    var handler = win.webkit && win.webkit.messageHandlers && win.webkit.messageHandlers.kirvo;
    if (!handler || typeof handler.postMessage !== 'function') return { ok: false, reason: 'native-unavailable' };
    var message = { type: 'native', cmd: cmd };
    if (fields) Object.keys(fields).forEach(function (k) { message[k] = fields[k]; });
    try {
      handler.postMessage(message);
      return { ok: true };
    } catch (err) {
      return { ok: false, reason: 'native-unavailable' };
    }
  }

  // The page never sends "overlayClose" or "overlayQAStatus", nor the scene's window frame.
  var nativeAdapter = {
    showWindow: function () { return nativePost('overlayShow'); },
    hideWindow: function () { return nativePost('overlayHide'); },
    setLocked: function (locked) { return nativePost('overlayLock', { locked: locked === true }); },
    setFrame: function (f) { return nativePost('overlayFrame', { left: f.left, top: f.top, width: f.width, height: f.height }); }
  };

  /** Web storage when a probe write and removal succeed, else null (the editor still works). */
  function probeStorage() {
    try {
      var s = win.localStorage;
      s.setItem(PROBE_KEY, '1');
      s.removeItem(PROBE_KEY);
      return s;
    } catch (err) {
      return null;
    }
  }

  function timeZone() {
    try {
      return Intl.DateTimeFormat().resolvedOptions().timeZone || 'UTC';
    } catch (err) {
      return 'UTC';
    }
  }

  function pluginBackend() {
    var juce = win.__JUCE__;
    return juce && juce.backend && typeof juce.backend.emitEvent === 'function' ? juce.backend : null;
  }

  function wire() {
    var KM = win.KM;
    var W = win.KirvoOverlayWorkspace;
    if (wired || !KM || !KM.draw || !KM.theme || !win.KirvoOverlayUtilities || !W || typeof W.createController !== 'function') return null;
    if (win.document.documentElement.dataset.overlayHost === '1') return null;
    wired = true;
    var utilities = win.KirvoOverlayUtilities.create({ draw: KM.draw, theme: KM.theme, timecode: win.KirvoProgrammeTimecode });
    var Ext = win.KirvoOverlayExternal;
    var juce = win.__JUCE__;
    var init = juce && juce.initialisationData && typeof juce.initialisationData === 'object' ? juce.initialisationData : null;
    var externalItem = Ext && init ? Ext.initItem(init) : null;
    var sharedBank = externalItem && KM.audio && KM.audio.overlayLayoutBank ? KM.audio.overlayLayoutBank : null;
    var controller = W.createController({
      utilities: utilities,
      storage: probeStorage(),
      layoutBank: sharedBank,
      clock: function () { return { epochMs: Date.now(), timeZone: timeZone() }; },
      hostTimecode: function (prefs) { return W.readHostTimecode(KM.live, prefs); },
      native: nativeAdapter,
      onHiddenTick: function (now) { if (KM.audio && typeof KM.audio.frame === 'function') KM.audio.frame(now); }
    });

    var external = externalItem ? Ext.createBranch({ controller: controller, backend: pluginBackend(), init: init }) : null;
    if (external) {
      win.document.documentElement.dataset.externalOverlayPlugin = '1';
      var doc = external.initialDocument;
      external.applyDocument(typeof doc === 'string' ? doc : doc ? JSON.stringify(doc) : '');
    } else {
      controller.load();
    }

    var editor = null;
    function repaintPreview() {
      if (editor && typeof editor.repaint === 'function') editor.repaint();
      else controller.notifyPreview();
    }
    if (win.KirvoOverlayEditor && typeof win.KirvoOverlayEditor.mount === 'function') {
      editor = win.KirvoOverlayEditor.mount({
        controller: controller,
        external: external,
        saveLayoutFile: function (text) {
          if (external) return external.command('export', { json: text });
          return KM.audio && KM.audio.saveFile ? KM.audio.saveFile(LAYOUT_FILE, 'application/json', text) : null;
        },
        typography: function () { return KM.ws && KM.ws.board && KM.ws.board.globalTypography ? KM.ws.board.globalTypography() : null; }
      });
    }

    win.addEventListener('message', function (event) {
      var r = controller.handleOutputMessage(event);
      if (r && r.ok && r.type === 'ready') repaintPreview();
    });

    var button = win.document.getElementById('btn-overlay');
    if (button) {
      button.addEventListener('click', function () {
        if (KM.ui && typeof KM.ui.openPop === 'function') KM.ui.openPop('settings', false);
        if (editor && typeof editor.open === 'function') editor.open({ returnFocus: button });
      });
    }

    win.__kirvoOverlayEvent = function (payload) {
      var event = payload && typeof payload === 'object' ? payload.event : null;
      if (event === 'closed') controller.closeOutput();
      else if (event === 'shown') controller.setOutputVisible(true);
      else if (event === 'hidden') controller.setOutputVisible(false);
      else return;
      repaintPreview();
    };

    KM.overlay = KM.overlay || W;
    KM.overlay.controller = controller;
    KM.overlay.editor = editor;
    KM.overlay.utilities = utilities;
    KM.overlay.nativePost = nativePost;
    KM.overlay.external = external;
    if (external && editor && typeof editor.open === 'function') editor.open({});
    return controller;
  }

  win.KirvoOverlayWiring = { wire: wire, nativePost: nativePost };
  if (win.document.readyState === 'loading') win.document.addEventListener('DOMContentLoaded', wire);
  else Promise.resolve().then(wire);
})(window);
