/*
 * KM.boardExchange: the Board's Export and Import buttons. Export writes the Board document
 * (without its window size, indented by two spaces) as "kirvo-meter-board-<UTC stamp>.json": in
 * the plug-in as the meter message "boardExport" (compact when the indented text is over 1 MiB),
 * in the application through `KM.audio.saveFile`, in the browser as a download whose object URL is
 * revoked 1 s later. Import reads one chosen file (at most 1 MiB): a preset file goes to the
 * preset import dialog (KM.boardPresets); anything else must be a Board document, whose cards of
 * unregistered kinds are dropped; a failure alerts "Import failed: …" and changes nothing.
 *
 * `wire(hooks)` once the Board's toolbar exists; hooks: model(), sync(), persistBoard(),
 * dropUnregistered(). Load order: ui/ws-board-presets.js, this script, ui/ws-board.js.
 */
(function kmBoardExchangeModule(scope) {
  'use strict';

  var KM = (scope.KM = scope.KM || {});
  var Board = scope.KirvoBoard;
  var M = KM.boardPresetsModel;
  if (!Board || !M || !KM.boardPresets) throw new Error('KM.boardExchange: the Board model and presets must load first');
  var doc = scope.document;
  var REVOKE_MS = 1000;
  var TOO_LARGE = 'File too large (over 1 MiB).';

  function message(err) {
    return err && err.message ? err.message : String(err);
  }

  function alertText(text) {
    if (typeof scope.alert === 'function') scope.alert(text);
  }

  /** "kirvo-meter-board-YYYY-MM-DDTHH-MM-SS.json" in UTC. */
  function exportName(date) {
    return 'kirvo-meter-board-' + date.toISOString().slice(0, 19).replace(/:/g, '-') + '.json';
  }

  function appChannel() {
    var w = scope.webkit;
    return !!(w && w.messageHandlers && w.messageHandlers.kirvo);
  }

  function download(name, text) {
    var url = scope.URL.createObjectURL(new scope.Blob([text], { type: 'application/json' }));
    var a = doc.createElement('a');
    a.href = url;
    a.download = name;
    a.style.display = 'none';
    doc.body.appendChild(a);
    a.click();
    a.remove();
    scope.setTimeout(function () { scope.URL.revokeObjectURL(url); }, REVOKE_MS);
  }

  function exportBoard(hooks) {
    var snap = hooks.model().snapshot();
    var text = JSON.stringify(snap, null, 2);
    var host = KM.boardPresets.host();
    if (host === 'plugin') {
      KM.audio.command({ type: 'boardExport', json: Board.utf8Length(text) <= M.MAX_TEXT ? text : JSON.stringify(snap) });
    } else if (host === 'application' && appChannel()) {
      KM.audio.saveFile(exportName(new Date()), 'application/json', text);
    } else {
      download(exportName(new Date()), text);
    }
  }

  /** Restores `snapshot` into a probe Board of this Board's role; throws when it does not. */
  function probe(hooks, snapshot) {
    var model = new Board.BoardModel({ kindDefaults: M.kindDefaults(KM.boardViews), role: hooks.model().role });
    model.restore(snapshot);
  }

  function importBoard(hooks, data) {
    try {
      hooks.model().restore(data, { keepWindowSize: true });
    } catch (err) {
      alertText('Import failed: ' + message(err));
      return;
    }
    hooks.dropUnregistered();
    hooks.sync();
    hooks.persistBoard();
  }

  function importText(hooks, text, opener) {
    if (text.length > M.MAX_TEXT) return alertText(TOO_LARGE);
    var data;
    try {
      data = JSON.parse(text);
    } catch (err) {
      return alertText('Import failed: ' + message(err));
    }
    if (data && typeof data === 'object' && data.schema === M.PRESET_FILE_SCHEMA) {
      var file;
      try {
        file = M.readPresetFile(data, function (snapshot) { probe(hooks, snapshot); });
      } catch (err) {
        return KM.boardPresets.importFailed(message(err), opener);
      }
      return KM.boardPresets.importPresetFile(file, opener);
    }
    return importBoard(hooks, data);
  }

  function wire(hooks) {
    var exportButton = doc.getElementById('board-export');
    var importButton = doc.getElementById('board-import');
    var input = doc.getElementById('board-import-file');
    if (exportButton) {
      exportButton.setAttribute('title', 'Export board JSON');
      exportButton.addEventListener('click', function () { exportBoard(hooks); });
    }
    if (!importButton || !input) return;
    importButton.setAttribute('title', 'Import board or preset JSON');
    importButton.addEventListener('click', function () { input.click(); });
    input.addEventListener('change', function () {
      var f = input.files && input.files[0];
      input.value = '';
      if (!f) return;
      if (f.size > M.MAX_TEXT) return alertText(TOO_LARGE);
      f.text().then(function (text) { importText(hooks, text, importButton); }, function () { alertText('Could not read file.'); });
    });
  }

  KM.boardExchange = { wire: wire, exportName: exportName, importText: importText };
})(typeof window !== 'undefined' ? window : globalThis);
