/*
 * KM.boardPresets: the Board's preset controls. Seeds the preset store of this host (browser,
 * application or plug-in) from the shipped layouts and the preset envelope, persists the envelope
 * (web storage "kirvo-meter-board-presets-v1", or in the plug-in the preset bank shared by every
 * instance through the native functions "readLayoutBank" and "writeLayoutBank"), and drives ‹ ›,
 * the preset menu, Save…, Delete, Factory, Save as default and Restore original, with the three
 * modal dialogs of the plug-in (the browser and the application ask with prompt and confirm).
 *
 * Every change is tried on a candidate store and written before anything in memory or the Board
 * changes; a refusal or a failed write leaves the previous presets in force and says so. The
 * shared bank is never written blind: each write names the text last read, and every preset
 * control re-reads the bank first. A bank that does not read strictly becomes unavailable
 * (refusing writes) rather than being overwritten.
 *
 * `attach(hooks)` is called by the Board workspace at its start-up; hooks: model(), sync(),
 * persistBoard() → boolean, dropUnregistered(). Load order: core/board.js, ui/board-views.js and
 * the card scripts, ui/ws-board-presets-model.js, this script, ui/ws-board-exchange.js, then
 * ui/ws-board.js.
 */
(function kmBoardPresetsModule(scope) {
  'use strict';

  var KM = (scope.KM = scope.KM || {});
  var M = KM.boardPresetsModel;
  var Board = scope.KirvoBoard;
  if (!M || !Board) throw new Error('KM.boardPresets: the Board model and ui/ws-board-presets-model.js must load first');
  var doc = scope.document;

  var BANK_TIMEOUT_MS = 4000;
  var BANK_TIMEOUT = 'Shared preset request timed out';
  var UNKNOWN_WRITE = 'Shared preset write status is unknown. Close this dialog and reopen it to check the bank';
  var INTACT = ' Previous presets are intact.';
  var DEFAULT_ACTIONS = {
    saveDefault: { title: 'Save as default', question: 'Replace the default board with the current board? Restore Original will undo this.', submit: 'Save default' },
    restoreOriginal: { title: 'Restore original', question: 'Discard any factory override and restore the original shipped board?', submit: 'Restore' }
  };
  var GUARDED = ['board-save', 'board-delete', 'board-save-factory', 'board-restore-original'];

  var P = {
    hooks: null,
    host: 'browser',
    context: null,
    envelope: null,
    store: null,
    bank: null, // {raw, refreshing, writing, migratedProjectBanks}; null without the shared bank
    migration: null, // the project's envelope waiting to be merged into the bank once the surface exists
    dom: null,
    dialogs: null
  };

  function message(err) {
    return err && err.message ? err.message : String(err);
  }

  function alertText(text) {
    if (typeof scope.alert === 'function') scope.alert(text);
  }

  function hostOf() {
    var path = KM.audio ? KM.audio.path : null;
    return path === 'plugin' ? 'plugin' : path === 'native' ? 'application' : 'browser';
  }

  // ---- the shared bank's native calls -------------------------------------------------------------

  function invoke(name, params) {
    var hooks = KM.audio && KM.audio.hub ? KM.audio.hub.hooks : null;
    if (!hooks || typeof hooks.juceInvoke !== 'function') return Promise.reject(new Error(BANK_TIMEOUT));
    return hooks.juceInvoke(name, params, { timeoutMs: BANK_TIMEOUT_MS, message: BANK_TIMEOUT });
  }

  /** The plug-in's bank text at editor start; undefined when there is no shared bank. */
  function initialBankText() {
    var juce = scope.__JUCE__;
    var init = juce && juce.initialisationData && typeof juce.initialisationData === 'object' ? juce.initialisationData : null;
    var entry = init && Array.isArray(init.kirvoLayoutBank) ? init.kirvoLayoutBank[0] : undefined;
    if (!entry || typeof entry !== 'object') return undefined;
    return typeof entry.raw === 'string' ? entry.raw : null;
  }

  function readBankText(text) {
    if (typeof text !== 'string') return null;
    return text === '' ? M.emptyEnvelope() : M.readEnvelope(text, true);
  }

  function setEnvelope(env) {
    P.envelope = env;
    P.store = M.buildStore(P.context, env);
  }

  // ---- start-up -----------------------------------------------------------------------------------

  function attach(hooks) {
    P.hooks = hooks;
    P.host = hostOf();
    var views = KM.boardViews;
    P.context = {
      views: views,
      host: P.host,
      factory: M.factoryDocument(views, P.host),
      warn: function (name, err) {
        if (scope.console && typeof scope.console.warn === 'function') scope.console.warn('Board preset "' + name + '" skipped: ' + message(err));
      }
    };
    var localText = KM.store ? KM.store.get(M.STORAGE_KEY) : null;
    var local = localText === null ? null : M.readEnvelope(localText, false);
    var holds = M.holdsPresets(local);
    var bankText = P.host === 'plugin' ? initialBankText() : undefined;
    var bankEnv = bankText === undefined ? null : readBankText(bankText);
    if (bankText !== undefined && !holds) {
      P.bank = { raw: bankEnv ? bankText : null, refreshing: false, writing: false, migratedProjectBanks: bankEnv && bankEnv.migratedProjectBanks ? bankEnv.migratedProjectBanks : [] };
      setEnvelope(bankEnv || M.emptyEnvelope());
    } else {
      setEnvelope(local || M.emptyEnvelope());
    }
    var strictLocal = holds && bankEnv ? M.readEnvelope(localText, true) : null;
    if (strictLocal && scope.crypto && scope.crypto.subtle) P.migration = { localText: localText, local: strictLocal, bankText: bankText, bank: bankEnv };
    return P.store;
  }

  /** The Board a page without a stored Board starts from. */
  function startDocument() {
    return P.bank ? P.store.factorySnapshot() : JSON.parse(JSON.stringify(P.context.factory));
  }

  // ---- persisting and committing ------------------------------------------------------------------

  function bankInUse() {
    return P.bank !== null;
  }

  /** Writes an envelope by the one write path: resolves null when written, else the reason. */
  function persistEnvelope(env) {
    var bank = P.bank;
    var text = M.envelopeText(env, bank ? bank.migratedProjectBanks : null);
    if (Board.utf8Length(text) > M.MAX_TEXT) return Promise.resolve('Preset envelope exceeds size bound');
    if (!bank) {
      try {
        scope.localStorage.setItem(M.STORAGE_KEY, text);
        return Promise.resolve(null);
      } catch (err) {
        return Promise.resolve(message(err));
      }
    }
    if (bank.raw === null) return Promise.resolve('The shared preset bank is unavailable');
    if (bank.refreshing || bank.writing) return Promise.resolve('The shared preset bank is busy');
    bank.writing = true;
    return invoke('writeLayoutBank', [bank.raw, text]).then(function (answer) {
      if (answer === '') {
        bank.raw = text;
        return null;
      }
      return typeof answer === 'string' ? answer : 'The shared preset bank could not be written';
    }, function () {
      bank.raw = null;
      return UNKNOWN_WRITE;
    }).then(function (reason) {
      bank.writing = false;
      return reason;
    });
  }

  /** Plans, writes and then takes over a change: resolves null, or the sentence that says why not. */
  function commit(change) {
    var plan;
    try {
      plan = M.planChange(P.context, P.envelope, change);
    } catch (err) {
      return Promise.resolve(message(err));
    }
    var prefix = M.PREFIXES[change.type];
    return persistEnvelope(plan.envelope).then(function (reason) {
      if (reason !== null) return prefix + ': ' + reason + '.' + (bankInUse() ? '' : INTACT);
      P.envelope = plan.envelope;
      P.store = plan.store;
      return null;
    });
  }

  // ---- fresh read ------------------------------------------------------------------------------------

  function displayed(el) {
    return !!el && el.isConnected && el.getClientRects().length > 0;
  }

  /** Re-reads the shared bank; resolves true when the clicked control may act. */
  function freshRead(control) {
    var bank = P.bank;
    if (!bank) return Promise.resolve(true);
    if (bank.refreshing || bank.writing) return Promise.resolve(false);
    bank.refreshing = true;
    return invoke('readLayoutBank', []).then(function (answer) {
      var text = answer && typeof answer === 'object' && typeof answer.raw === 'string' ? answer.raw : null;
      if (text !== null && text === bank.raw) return;
      var env = readBankText(text);
      if (!env) {
        bank.raw = null;
        return;
      }
      bank.raw = text;
      bank.migratedProjectBanks = env.migratedProjectBanks || [];
      setEnvelope(env);
    }, function () {
      bank.raw = null;
    }).then(function () {
      bank.refreshing = false;
      return P.bank === bank && (!control || displayed(control));
    });
  }

  /** Runs `action` after a fresh read, when the control is still there. */
  function guarded(control, action) {
    return freshRead(control).then(function (go) {
      if (go) return action();
      return undefined;
    });
  }

  // ---- recall --------------------------------------------------------------------------------------------

  function sendWindowSize(size) {
    if (!size || !KM.audio) return;
    if (P.host === 'plugin') KM.audio.command({ type: 'boardPresetEditorSize', width: size.width, height: size.height });
    else if (P.host === 'application') KM.audio.post({ type: 'native', cmd: 'boardPresetWindowSize', width: size.width, height: size.height });
  }

  function recall(name) {
    var model = P.hooks.model();
    var store = P.store;
    var shared = model.shared;
    var untouched = store.isBuiltin(name) && store.names().indexOf(name) < 0;
    var stored = store.get(name);
    try {
      store.recall(name, model);
      if (untouched) model.setShared(shared);
      model.setActivePreset(name);
    } catch (err) {
      alertText(message(err));
      return false;
    }
    P.hooks.dropUnregistered();
    P.hooks.sync();
    P.hooks.persistBoard();
    if (stored && stored.windowSize) sendWindowSize(stored.windowSize);
    return true;
  }

  function step(direction) {
    var name = P.store.select(P.hooks.model().activePreset, direction);
    if (name !== null) recall(name);
  }

  function recallFactory() {
    var model = P.hooks.model();
    try {
      P.store.recall('Factory', model, { keepWindowSize: true });
    } catch (err) {
      alertText(message(err));
      return;
    }
    P.hooks.dropUnregistered();
    P.hooks.sync();
    if (!P.hooks.persistBoard()) alertText('Factory board recalled, but the board snapshot could not be written to storage. A reload will revert to the previous layout.');
  }

  // ---- the preset menu -------------------------------------------------------------------------------

  function menuItem(label, attrs, checked) {
    var b = doc.createElement('button');
    b.type = 'button';
    b.className = 'board-menu-item';
    b.setAttribute('role', 'menuitemradio');
    b.setAttribute('aria-checked', String(!!checked));
    Object.keys(attrs).forEach(function (k) { b.setAttribute(k, attrs[k]); });
    b.textContent = label;
    return b;
  }

  function heading(text) {
    var h = doc.createElement('div');
    h.className = 'board-menu-heading';
    h.setAttribute('role', 'presentation');
    h.textContent = text;
    return h;
  }

  function userPresetNames() {
    var store = P.store;
    return store.names().filter(function (n) { return !store.isBuiltin(n); });
  }

  function isUserPreset(name) {
    return P.store.names().indexOf(name) >= 0;
  }

  function fillMenu(menu) {
    var store = P.store;
    var active = P.hooks.model().activePreset;
    menu.textContent = '';
    menu.appendChild(menuItem('Default board', { 'data-preset-action': 'factory' }, active === 'Default' || active === 'Factory'));
    var mine = userPresetNames();
    if (mine.length > 0) menu.appendChild(heading('My presets'));
    mine.forEach(function (n) { menu.appendChild(menuItem(n, { 'data-preset': n }, n === active)); });
    var builtins = store.allNames().filter(function (n) { return store.isBuiltin(n); });
    if (builtins.length > 0) menu.appendChild(heading('Built-in'));
    builtins.forEach(function (n) {
      var row = doc.createElement('div');
      row.className = 'board-menu-row';
      row.appendChild(menuItem(n, { 'data-preset': n }, n === active));
      if (isUserPreset(n)) {
        var x = doc.createElement('button');
        x.type = 'button';
        x.className = 'board-menu-restore';
        x.setAttribute('title', 'Restore original preset');
        x.setAttribute('aria-label', 'Restore original ' + n);
        x.setAttribute('data-restore', n);
        x.textContent = '\u00d7';
        row.appendChild(x);
      }
      menu.appendChild(row);
    });
    if (P.host === 'plugin') {
      var ex = menuItem('Export preset file\u2026', { 'data-preset-action': 'export' }, false);
      ex.setAttribute('role', 'menuitem');
      ex.removeAttribute('aria-checked');
      ex.disabled = !isUserPreset(active);
      menu.appendChild(ex);
    }
  }

  function setMenu(open) {
    var d = P.dom;
    if (!d) return;
    if (open) {
      fillMenu(d.menu);
      d.menu.style.left = d.pick.offsetLeft + 'px';
    }
    d.menu.hidden = !open;
    d.pick.setAttribute('aria-expanded', String(open));
  }

  function onMenuClick(e) {
    var t = e.target.closest('button');
    if (!t || t.disabled) return;
    setMenu(false);
    var name = t.getAttribute('data-preset');
    var restore = t.getAttribute('data-restore');
    var action = t.getAttribute('data-preset-action');
    if (name !== null) recall(name);
    else if (restore !== null) guarded(P.dom.pick, function () { return askDelete(restore, true, P.dom.pick); });
    else if (action === 'factory') guarded(P.dom.pick, recallFactory);
    else if (action === 'export') guarded(P.dom.pick, exportPresetFile);
  }

  function exportPresetFile() {
    var name = P.hooks.model().activePreset;
    var stored = Object.prototype.hasOwnProperty.call(P.envelope.user, name) ? P.envelope.user[name] : null;
    if (!stored || !isUserPreset(name)) return;
    KM.audio.command({ type: 'boardExport', json: M.presetFileText(name, stored) });
  }

  // ---- dialogs ----------------------------------------------------------------------------------------

  function el(tag, cls, attrs, text) {
    var e = doc.createElement(tag);
    if (cls) e.className = cls;
    Object.keys(attrs || {}).forEach(function (k) { e.setAttribute(k, attrs[k]); });
    if (text !== undefined) e.textContent = text;
    return e;
  }

  /** A modal dialog: title, optional name field, question, message line, Cancel and submit. */
  function makeDialog(id, withName) {
    var d = el('dialog', 'board-dialog', { id: id });
    var form = el('form', null, { method: 'dialog' });
    var title = el('h2', 'board-dialog-title');
    var label = withName ? el('label', 'board-dialog-label', { for: id + '-name' }, 'Preset name') : null;
    var input = withName ? el('input', 'board-dialog-name', { id: id + '-name', type: 'text', maxlength: '200', autocomplete: 'off' }) : null;
    var question = el('p', 'board-dialog-question');
    var msg = el('p', 'board-dialog-message', { role: 'status', 'aria-live': 'polite' });
    var row = el('div', 'board-dialog-buttons');
    var cancel = el('button', 'btn small', { type: 'button', 'data-role': 'cancel' }, 'Cancel');
    var submit = el('button', 'btn small primary', { type: 'submit', 'data-role': 'submit' });
    form.appendChild(title);
    if (withName) {
      form.appendChild(label);
      form.appendChild(input);
    }
    form.appendChild(question);
    form.appendChild(msg);
    row.appendChild(cancel);
    row.appendChild(submit);
    form.appendChild(row);
    d.appendChild(form);
    doc.body.appendChild(d);
    var dialog = { el: d, form: form, title: title, label: label, input: input, question: question, message: msg, cancel: cancel, submit: submit, opener: null, pending: false, onSubmit: null };
    d.addEventListener('keydown', function (e) {
      e.stopPropagation();
      if (e.key === 'Enter' && e.repeat) e.preventDefault();
    });
    d.addEventListener('cancel', function (e) {
      if (dialog.pending) e.preventDefault();
    });
    d.addEventListener('close', function () {
      var opener = dialog.opener;
      dialog.opener = null;
      if (displayed(opener)) opener.focus();
    });
    cancel.addEventListener('click', function () { if (!dialog.pending) d.close(); });
    form.addEventListener('submit', function (e) {
      e.preventDefault();
      if (!dialog.pending && typeof dialog.onSubmit === 'function') dialog.onSubmit();
    });
    return dialog;
  }

  function dialogs() {
    if (!P.dialogs) {
      P.dialogs = { save: makeDialog('board-save-dialog', true), del: makeDialog('board-delete-dialog', false), def: makeDialog('board-default-dialog', false) };
    }
    return P.dialogs;
  }

  /** Opens a dialog unless it is open or its submit is disabled; false when ignored. */
  function openDialog(dialog, opener, setup) {
    if (dialog.el.open || dialog.submit.disabled) return false;
    dialog.opener = opener || null;
    dialog.pending = false;
    dialog.message.textContent = '';
    dialog.question.textContent = '';
    dialog.submit.hidden = false;
    dialog.submit.removeAttribute('data-overwrite');
    dialog.cancel.textContent = 'Cancel';
    if (dialog.input) {
      dialog.input.hidden = false;
      dialog.label.hidden = false;
      dialog.input.disabled = false;
    }
    setup();
    dialog.el.showModal();
    return true;
  }

  /** Runs a dialog's write: controls disabled meanwhile, the focused one focused again after. */
  function pendingRun(dialog, promise) {
    var focused = doc.activeElement;
    var controls = [dialog.submit, dialog.cancel].concat(dialog.input ? [dialog.input] : []);
    var wasDisabled = dialog.input ? dialog.input.disabled : false;
    dialog.pending = true;
    controls.forEach(function (c) { c.disabled = true; });
    return promise.then(null, function (err) { return { ok: false, message: message(err) }; }).then(function (result) {
      dialog.pending = false;
      dialog.submit.disabled = false;
      dialog.cancel.disabled = false;
      if (dialog.input) dialog.input.disabled = wasDisabled;
      if (focused && controls.indexOf(focused) >= 0 && !focused.disabled && !focused.hidden) focused.focus();
      return result;
    });
  }

  /** Shows an outcome {ok, message}: done without message closes; a message after success ends the dialog. */
  function showOutcome(dialog, outcome) {
    if (outcome.ok && !outcome.message) {
      dialog.el.close();
      return;
    }
    dialog.message.textContent = outcome.message;
    if (outcome.ok) finalState(dialog);
  }

  function finalState(dialog) {
    if (dialog.input) dialog.input.disabled = true;
    dialog.submit.hidden = true;
    dialog.cancel.textContent = 'Close';
  }

  function closeDialogs() {
    if (!P.dialogs) return;
    Object.keys(P.dialogs).forEach(function (k) {
      var d = P.dialogs[k];
      d.pending = false;
      d.submit.disabled = false;
      d.cancel.disabled = false;
      if (d.el.open) d.el.close();
    });
  }

  // ---- save and import ---------------------------------------------------------------------------------

  function innerSize() {
    var w = scope.innerWidth;
    var h = scope.innerHeight;
    return w > 0 && h > 0 ? { width: w, height: h } : null;
  }

  function currentDocument(withWindow) {
    var snap = P.hooks.model().snapshot();
    var size = withWindow && P.host !== 'browser' ? innerSize() : null;
    if (size) snap.windowSize = size;
    return snap;
  }

  /** Saves (or imports) under a valid name: resolves {ok, message} or {ok: false, message}. */
  function savePreset(name, snapshot, imported) {
    return commit({ type: imported ? 'import' : 'save', name: name, doc: snapshot }).then(function (reason) {
      if (reason !== null) return { ok: false, message: reason };
      if (imported) return { ok: true };
      var model = P.hooks.model();
      model.setActivePreset(name);
      P.hooks.sync();
      if (!P.hooks.persistBoard()) return { ok: true, message: 'Preset "' + name + '" saved, but the board snapshot could not be written to storage. A reload will revert to the previous active preset.' };
      return { ok: true };
    });
  }

  function proposedName() {
    var active = P.hooks.model().activePreset;
    return active === 'Default' ? '' : active;
  }

  function promptSave() {
    var typed = scope.prompt('Save current board as preset:', proposedName());
    if (typed === null || typed.trim() === '') return Promise.resolve();
    var named = M.presetName(typed);
    if (named.error) {
      alertText('Cannot save preset: ' + named.error);
      return Promise.resolve();
    }
    if (P.store.has(named.name) && !scope.confirm('Preset "' + named.name + '" already exists \u2014 overwrite?')) return Promise.resolve();
    return savePreset(named.name, currentDocument(true), false).then(function (r) { if (r.message) alertText(r.message); });
  }

  /** The save dialog, for the current Board (`file` absent) or an imported preset file {name, doc}. */
  function openSaveDialog(opener, file) {
    var dialog = dialogs().save;
    var imported = !!file;
    var asking = null; // the name whose overwrite question is showing
    function submitLabel() {
      var named = M.presetName(dialog.input.value);
      var exists = !named.error && P.store.has(named.name);
      if (asking !== null) {
        dialog.submit.textContent = 'Confirm overwrite';
        dialog.submit.setAttribute('data-overwrite', 'confirm');
      } else if (exists) {
        dialog.submit.textContent = 'Overwrite';
        dialog.submit.setAttribute('data-overwrite', 'ask');
      } else {
        dialog.submit.textContent = imported ? 'Import' : 'Save';
        dialog.submit.removeAttribute('data-overwrite');
      }
    }
    return openDialog(dialog, opener, function () {
      dialog.title.textContent = imported ? 'Import board preset' : 'Save board preset';
      dialog.input.value = imported ? file.name : proposedName();
      dialog.input.oninput = function () {
        asking = null;
        dialog.question.textContent = '';
        dialog.message.textContent = '';
        submitLabel();
      };
      dialog.onSubmit = function () {
        var named = M.presetName(dialog.input.value);
        if (named.error) {
          dialog.message.textContent = 'Cannot save preset: ' + named.error;
          return;
        }
        if (P.store.has(named.name) && asking !== named.name) {
          asking = named.name;
          dialog.question.textContent = 'Replace preset \u201c' + named.name + '\u201d with ' + (imported ? 'the imported file?' : 'the current board?');
          submitLabel();
          return;
        }
        var snapshot = imported ? file.doc : currentDocument(true);
        pendingRun(dialog, savePreset(named.name, snapshot, imported)).then(function (outcome) {
          asking = null;
          if (outcome) showOutcome(dialog, outcome);
          if (dialog.el.open && dialog.submit.hidden !== true) submitLabel();
        });
      };
      submitLabel();
      scope.setTimeout(function () { dialog.input.select(); }, 0);
    });
  }

  /** The import dialog for a preset file: proposes its name, or shows why it failed. */
  function importPresetFile(file, opener) {
    return guarded(opener, function () { openSaveDialog(opener, file); });
  }

  function importFailed(reason, opener) {
    var dialog = dialogs().save;
    openDialog(dialog, opener, function () {
      dialog.title.textContent = 'Import board preset';
      dialog.message.textContent = 'Import failed: ' + reason;
      dialog.input.hidden = true;
      dialog.label.hidden = true;
      finalState(dialog);
      dialog.onSubmit = null;
    });
  }

  // ---- delete and restore ------------------------------------------------------------------------------

  function deleteRefusal(name, restoring) {
    if (restoring) return P.store.isBuiltin(name) && isUserPreset(name) ? null : 'There is no user override to restore.';
    if (name === 'Default' || name === 'Factory' || !name) return 'Default and Factory presets cannot be deleted.';
    var err = M.nameError(name);
    return err ? 'Cannot delete preset: ' + err : null;
  }

  function removePreset(name, restoring) {
    return commit({ type: restoring ? 'restore' : 'delete', name: name }).then(function (reason) {
      if (reason !== null) return { ok: false, message: reason };
      var model = P.hooks.model();
      if (model.activePreset !== name) return { ok: true };
      if (restoring) {
        try {
          P.store.recall(name, model);
          P.hooks.dropUnregistered();
        } catch (err) {
          return { ok: true, message: message(err) };
        }
        P.hooks.sync();
        return P.hooks.persistBoard() ? { ok: true } : { ok: true, message: 'Original preset restored, but the current board snapshot could not be written to storage.' };
      }
      model.setActivePreset('Default');
      P.hooks.sync();
      if (!P.hooks.persistBoard()) return { ok: true, message: 'Preset "' + name + '" deleted, but the board snapshot could not be written to storage. A reload may show the deleted preset as active.' };
      return { ok: true };
    });
  }

  function askDelete(name, restoring, opener) {
    var refusal = deleteRefusal(name, restoring);
    var question = restoring ? 'Restore the original preset \u201c' + name + '\u201d?' : 'Delete preset \u201c' + name + '\u201d?';
    if (P.host !== 'plugin') {
      if (refusal) return alertText(refusal);
      if (!scope.confirm(question)) return undefined;
      return removePreset(name, restoring).then(function (r) { if (r.message) alertText(r.message); });
    }
    var dialog = dialogs().del;
    return openDialog(dialog, opener, function () {
      dialog.title.textContent = restoring ? 'Restore original preset' : 'Delete board preset';
      dialog.submit.textContent = restoring ? 'Restore' : 'Delete';
      if (refusal) {
        dialog.message.textContent = refusal;
        finalState(dialog);
        dialog.onSubmit = null;
        return;
      }
      dialog.question.textContent = question;
      dialog.onSubmit = function () {
        pendingRun(dialog, removePreset(name, restoring)).then(function (outcome) { showOutcome(dialog, outcome); });
      };
    });
  }

  // ---- default board -----------------------------------------------------------------------------------

  function defaultChange(kind) {
    var change = kind === 'saveDefault' ? { type: 'saveDefault', doc: currentDocument(false) } : { type: 'restoreOriginal' };
    return commit(change).then(function (reason) {
      if (reason !== null) return { ok: false, message: reason };
      var model = P.hooks.model();
      if (kind === 'restoreOriginal') {
        try {
          P.store.recall('Factory', model, { keepWindowSize: true });
          P.hooks.dropUnregistered();
        } catch (err) {
          return { ok: true, message: message(err) };
        }
      }
      P.hooks.sync();
      if (P.hooks.persistBoard()) return { ok: true };
      return {
        ok: true,
        message: (kind === 'saveDefault' ? 'Default board saved' : 'Original board restored') + ', but the current board snapshot could not be written to storage. A reload may show the previous layout.'
      };
    });
  }

  function askDefault(kind, opener) {
    var a = DEFAULT_ACTIONS[kind];
    if (P.host !== 'plugin') {
      if (!scope.confirm(a.question)) return undefined;
      return defaultChange(kind).then(function (r) { if (r.message) alertText(r.message); });
    }
    var dialog = dialogs().def;
    return openDialog(dialog, opener, function () {
      dialog.title.textContent = a.title;
      dialog.question.textContent = a.question;
      dialog.submit.textContent = a.submit;
      dialog.onSubmit = function () {
        pendingRun(dialog, defaultChange(kind)).then(function (outcome) { showOutcome(dialog, outcome); });
      };
    });
  }

  // ---- migration of a project's presets into the shared bank --------------------------------------------

  function hexDigest(text) {
    return scope.crypto.subtle.digest('SHA-256', new scope.TextEncoder().encode(text)).then(function (buf) {
      return Array.from(new Uint8Array(buf)).map(function (b) { return (b < 16 ? '0' : '') + b.toString(16); }).join('');
    });
  }

  function migrate() {
    var m = P.migration;
    P.migration = null;
    if (!m) return Promise.resolve(false);
    var guardedControls = GUARDED.map(function (id) { return doc.getElementById(id); }).filter(Boolean);
    var states = guardedControls.map(function (c) { return c.disabled; });
    guardedControls.forEach(function (c) { c.disabled = true; });
    var projectNames = Object.keys(m.local.user);
    var bank = { raw: m.bankText, refreshing: false, writing: false, migratedProjectBanks: m.bank.migratedProjectBanks || [] };
    return hexDigest(m.localText).then(function (fp) {
      if (bank.migratedProjectBanks.indexOf(fp) >= 0) return m.bank;
      var merged = M.mergeProject(m.bank, m.bankText === '', m.local, fp);
      if (!merged) return null;
      bank.writing = true;
      return invoke('writeLayoutBank', [m.bankText, merged.text]).then(function (answer) {
        bank.writing = false;
        if (answer !== '') return null;
        bank.raw = merged.text;
        bank.migratedProjectBanks = merged.fingerprints;
        return merged.envelope;
      }, function () { return null; });
    }).then(function (env) {
      if (env) {
        P.bank = bank;
        setEnvelope(env);
        var model = P.hooks.model();
        if (projectNames.indexOf(model.activePreset) >= 0 && !Object.prototype.hasOwnProperty.call(env.user, model.activePreset)) model.setActivePreset('Default');
        P.hooks.sync();
      }
      return !!env;
    }, function () { return false; }).then(function (done) {
      guardedControls.forEach(function (c, i) { c.disabled = states[i]; });
      return done;
    });
  }

  // ---- wiring ----------------------------------------------------------------------------------------------

  function on(id, fn) {
    var b = doc.getElementById(id);
    if (b) b.addEventListener('click', function () { fn(b); });
    return b;
  }

  /** Wires the toolbar's preset controls once the Board's surface exists; starts a pending migration. */
  function wire(dom) {
    var pick = doc.getElementById('board-preset-pick');
    var menu = doc.getElementById('board-preset-menu');
    P.dom = { pick: pick, menu: menu, toolbar: dom.toolbar };
    if (pick) {
      pick.setAttribute('title', 'Choose a preset');
      pick.setAttribute('aria-expanded', 'false');
      pick.addEventListener('click', function () {
        if (!menu.hidden) return setMenu(false);
        return guarded(pick, function () { setMenu(true); });
      });
      menu.addEventListener('click', onMenuClick);
      doc.addEventListener('pointerdown', function (e) {
        if (!menu.hidden && !menu.contains(e.target) && !pick.contains(e.target)) setMenu(false);
      });
    }
    var titles = {
      'board-prev': 'Previous preset', 'board-next': 'Next preset', 'board-factory': 'Recall the current default board (the override, if any)',
      'board-save-factory': 'Replace the default board with the current board', 'board-restore-original': 'Discard the factory override and restore the original shipped board'
    };
    Object.keys(titles).forEach(function (id) {
      var b = doc.getElementById(id);
      if (b) {
        b.setAttribute('title', titles[id]);
        b.setAttribute('aria-label', titles[id]);
      }
    });
    on('board-prev', function (b) { guarded(b, function () { step('previous'); }); });
    on('board-next', function (b) { guarded(b, function () { step('next'); }); });
    on('board-factory', function (b) { guarded(b, recallFactory); });
    on('board-save', function (b) { guarded(b, function () { return P.host === 'plugin' ? openSaveDialog(b) : promptSave(); }); });
    on('board-delete', function (b) { guarded(b, function () { return askDelete(P.hooks.model().activePreset, false, b); }); });
    on('board-save-factory', function (b) { guarded(b, function () { return askDefault('saveDefault', b); }); });
    on('board-restore-original', function (b) { guarded(b, function () { return askDefault('restoreOriginal', b); }); });
    if (P.migration) migrate();
  }

  function hide() {
    setMenu(false);
    closeDialogs();
  }

  KM.boardPresets = {
    attach: attach,
    wire: wire,
    hide: hide,
    startDocument: startDocument,
    store: function () { return P.store; },
    host: function () { return P.host; },
    freshRead: freshRead,
    guarded: guarded,
    importPresetFile: importPresetFile,
    importFailed: importFailed,
    recall: recall,
    _state: function () {
      return {
        host: P.host,
        envelope: JSON.parse(JSON.stringify(P.envelope)),
        bank: P.bank ? { raw: P.bank.raw, refreshing: P.bank.refreshing, writing: P.bank.writing, migratedProjectBanks: P.bank.migratedProjectBanks.slice() } : null,
        names: P.store.allNames()
      };
    }
  };
})(typeof window !== 'undefined' ? window : globalThis);
