/*
 * KirvoOverlayExternal: the page's side of an external overlay driven by a plug-in host. The
 * host's initialisation item "kirvoExternalOverlay" turns it on; the page then sends
 * "externalOverlay" commands through the web view's events and listens for
 * "externalOverlayStatus", "externalOverlayHostStatus" and "externalOverlayScene". No host of
 * this system supplies the item today, so the branch waits for one without changing the page.
 *
 * Classic script; sets `KirvoOverlayExternal` and, where `module` exists, exports it.
 */
(function kirvoOverlayExternalModule(scope) {
  'use strict';

  var EVENT = 'externalOverlay';
  var STATUS_TEXTS = Object.freeze({
    hidden: 'External Overlay is off.',
    waiting: 'Waiting for the overlay helper.',
    connected: 'Overlay connected.',
    unavailable: 'A compatible KIRVO Meter app is required.',
    invalid: 'The overlay layout could not be saved.',
    'access-unavailable': 'KIRVO Overlay Host could not open the permission prompt.'
  });
  // These replace the text only; the transport state stays.
  var TEXT_ONLY = ['invalid', 'access-unavailable'];
  var FRAME_TEXTS = Object.freeze({
    locked: 'Overlay frame is locked.',
    manual: 'Drag or resize the manual frame, then choose Lock.',
    searching: 'Waiting for the DAW video window.',
    following: 'Following the DAW video window.'
  });
  var NEEDS_ACCESS = 'Accessibility is required to follow video. Manual Reframe is available.';
  var COMMANDS = ['show', 'hide', 'follow', 'reframe', 'lock', 'view-action', 'grant-access', 'export', 'edit'];

  function first(item) {
    return Array.isArray(item) ? item[0] : item;
  }

  /** The initialisation item {document, visible}, or null when the host supplies none. */
  function initItem(init) {
    var item = init && typeof init === 'object' ? first(init.kirvoExternalOverlay) : null;
    return item && typeof item === 'object' ? item : null;
  }

  /**
   * @param {{controller: object, backend: {addEventListener, emitEvent}, init: object,
   *   currentDocument?: function(object): object, onChange?: function(object)}} o
   *   `currentDocument` completes the scene for followers (default: the scene without windowFrame)
   */
  function createBranch(o) {
    var item = initItem(o.init);
    if (!item || !o.backend || typeof o.backend.emitEvent !== 'function') return null;
    var controller = o.controller;
    var backend = o.backend;
    var transport = item.visible ? 'waiting' : 'hidden';
    var text = STATUS_TEXTS[transport];
    var hostStatus = null;
    var later = false;
    var lastSent = null;
    var queued = false;
    var recalling = false;

    function documentOf(scene) {
      if (typeof o.currentDocument === 'function') return o.currentDocument(scene);
      var s = JSON.parse(JSON.stringify(scene));
      delete s.windowFrame;
      return s;
    }

    function send(command, fields) {
      var payload = { command: command };
      if (fields) Object.keys(fields).forEach(function (k) { payload[k] = fields[k]; });
      try {
        backend.emitEvent(EVENT, payload);
        return { ok: true };
      } catch (err) {
        return { ok: false, reason: 'host-unavailable' };
      }
    }

    function changed() {
      if (typeof o.onChange === 'function') o.onChange(getState());
    }

    function statusText() {
      if (transport === 'connected' && hostStatus && FRAME_TEXTS[hostStatus.mode]) {
        var t = FRAME_TEXTS[hostStatus.mode];
        if (hostStatus.accessibility === false && !later) t += ' ' + NEEDS_ACCESS;
        return t;
      }
      return text;
    }

    function getState() {
      var needsAccess = transport === 'connected' && !!hostStatus && hostStatus.accessibility === false;
      return {
        transport: transport, text: statusText(), hostStatus: hostStatus ? { mode: hostStatus.mode, accessibility: hostStatus.accessibility } : null,
        frameControls: transport === 'connected', grantVisible: needsAccess,
        grantLabel: later ? 'Needs Access \u00b7 Grant\u2026' : 'Grant\u2026', laterVisible: needsAccess && !later
      };
    }

    function onStatus(word) {
      if (typeof word !== 'string') return;
      if (TEXT_ONLY.indexOf(word) >= 0) {
        text = STATUS_TEXTS[word];
      } else {
        if (transport === 'connected' && word !== 'connected') hostStatus = null;
        transport = word;
        text = STATUS_TEXTS[word] || word;
      }
      changed();
    }

    function onHostStatus(payload) {
      if (transport !== 'connected' || !payload || typeof payload !== 'object') return;
      hostStatus = { mode: payload.mode, accessibility: payload.accessibility };
      if (payload.accessibility === true) later = false;
      changed();
    }

    /** Applies a host's scene document, failing closed; an empty text gives the default scene. */
    function applyDocument(textIn) {
      var docText = textIn;
      if (typeof textIn === 'string' && textIn !== '') {
        try {
          var doc = JSON.parse(textIn);
          if (doc && typeof doc === 'object') {
            delete doc.scopeLook;
            delete doc.bridgeMeter;
          }
          docText = JSON.stringify(doc);
        } catch (err) {
          docText = null;
        }
      }
      recalling = true;
      var r;
      try {
        if (textIn === '') r = controller.setScene(controller.getScene && scope.KirvoOverlayScene ? scope.KirvoOverlayScene.defaultScene() : {});
        else r = docText === null ? { ok: false, reason: 'scene-not-json' } : controller.applySceneDocument(docText);
      } finally {
        recalling = false;
      }
      lastSent = JSON.stringify(documentOf(controller.getScene()));
      if (!r || !r.ok) onStatus('invalid');
      return r;
    }

    /** One microtask per burst of scene changes; "edit" only when the document really differs. */
    function sceneChanged() {
      if (recalling || queued) return;
      queued = true;
      Promise.resolve().then(function () {
        queued = false;
        var doc = documentOf(controller.getScene());
        var text2 = JSON.stringify(doc);
        if (text2 === lastSent) return;
        lastSent = text2;
        send('edit', { document: doc });
      });
    }

    backend.addEventListener('externalOverlayStatus', onStatus);
    backend.addEventListener('externalOverlayHostStatus', onHostStatus);
    backend.addEventListener('externalOverlayScene', applyDocument);
    var unsubscribe = controller.subscribe(sceneChanged);

    return {
      initialDocument: item.document,
      applyDocument: applyDocument,
      getState: getState,
      /** An editor button: "show" carries the current document; "view-action" {kind, action}. */
      command: function (name, fields) {
        if (COMMANDS.indexOf(name) < 0) return { ok: false, reason: 'command-unknown' };
        if (name === 'show') return send('show', { document: documentOf(controller.getScene()) });
        return send(name, fields);
      },
      chooseLater: function () {
        later = true;
        changed();
      },
      dispose: unsubscribe
    };
  }

  var api = Object.freeze({ STATUS_TEXTS: STATUS_TEXTS, FRAME_TEXTS: FRAME_TEXTS, NEEDS_ACCESS: NEEDS_ACCESS, initItem: initItem, createBranch: createBranch });
  scope.KirvoOverlayExternal = api;
  if (typeof module !== 'undefined' && module.exports) module.exports = api;
})(typeof window !== 'undefined' ? window : globalThis);
