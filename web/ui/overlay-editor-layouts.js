/*
 * KirvoOverlayEditorLayouts: the overlay editor's layout controls — the layout select (a
 * placeholder, the factory layouts, then the "Saved layouts" group with "saved:" values) and
 * the Save, Delete, Export and Import flows, each through one controller operation. After a bank
 * refresh and after every layout action the saved names are listed again.
 *
 * `create({window, controller, dom, ask, bar, saveLayoutFile, refresh})` appends the controls to
 * `bar` and answers {listSaved() → names, refreshBank() → Promise of names}. Classic script.
 */
(function kirvoOverlayEditorLayoutsModule(scope) {
  'use strict';

  var LAYOUT_FILE_BYTES = 1048576;

  function create(options) {
    var o = options;
    var win = o.window;
    var controller = o.controller;
    var el = o.dom.el;
    var button = o.dom.button;
    var ask = o.ask.ask;
    var alertText = o.ask.alert;
    var refresh = o.refresh;
    var bar = o.bar;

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
    return { listSaved: listSaved, refreshBank: refreshBank };
  }

  scope.KirvoOverlayEditorLayouts = Object.freeze({ create: create, LAYOUT_FILE_BYTES: LAYOUT_FILE_BYTES });
})(typeof window !== 'undefined' ? window : globalThis);
