/*
 * KM.appInput: drag and drop of audio files onto the page, and keeping the page's audio context
 * running across presses and modal dialogs.
 *
 * Drops: dragging files over the window shows the veil (a depth counter over dragenter and
 * dragleave keeps it up across child elements; the default action is always prevented). On the
 * Files workspace every dropped file is added; elsewhere the first audio file (type "audio…" or a
 * known audio extension) becomes the source; other drops do nothing.
 *
 * Audio: any pointer press resumes a context the browser suspended. `alert`, `confirm` and
 * `prompt` are wrapped: the web view suspends a running context during a modal dialog and does not
 * resume it, so it is resumed right after the dialog, on the next turn and 250 ms later; a context
 * that was not running before the dialog is left alone.
 */
(function kmAppInputModule(scope) {
  'use strict';

  var KM = (scope.KM = scope.KM || {});
  var AUDIO_NAME = /\.(wav|aif|aiff|flac|mp3|m4a|aac|ogg|opus|caf)$/i;
  var DIALOG_RESUME_LATE_MS = 250;

  function isAudioFile(file) {
    return !!file && ((typeof file.type === 'string' && file.type.indexOf('audio') === 0) || AUDIO_NAME.test(String(file.name)));
  }

  /**
   * @param {{workspace: function(): string, loadSource: function(File), addFiles: function(File[])}} ctx
   */
  function wireDrop(ctx) {
    var doc = scope.document;
    var depth = 0;
    var veil = doc.getElementById('drop-note');
    function show(on) {
      if (veil) veil.hidden = !on;
    }
    function carriesFiles(e) {
      var types = e.dataTransfer && e.dataTransfer.types;
      return !!types && Array.prototype.indexOf.call(types, 'Files') >= 0;
    }
    doc.addEventListener('dragenter', function (e) {
      e.preventDefault();
      if (!carriesFiles(e)) return;
      depth += 1;
      show(true);
    });
    doc.addEventListener('dragover', function (e) { e.preventDefault(); });
    doc.addEventListener('dragleave', function (e) {
      e.preventDefault();
      depth = Math.max(0, depth - 1);
      if (depth === 0) show(false);
    });
    doc.addEventListener('drop', function (e) {
      e.preventDefault();
      depth = 0;
      show(false);
      var files = e.dataTransfer && e.dataTransfer.files ? Array.prototype.slice.call(e.dataTransfer.files) : [];
      if (files.length === 0) return;
      if (ctx.workspace() === 'files') {
        ctx.addFiles(files);
        return;
      }
      for (var i = 0; i < files.length; i++) {
        if (isAudioFile(files[i])) {
          ctx.loadSource(files[i]);
          return;
        }
      }
    });
  }

  function audioContext() {
    var g = KM.audio && KM.audio.graph;
    return g && g.ctx ? g.ctx : null;
  }

  function resumeAudio() {
    var ctx = audioContext();
    if (!ctx || ctx.state !== 'suspended' || typeof ctx.resume !== 'function') return;
    try {
      var p = ctx.resume();
      if (p && typeof p.catch === 'function') p.catch(function () { /* the next press tries again */ });
    } catch (err) {
      // The next press tries again.
    }
  }

  function wrapDialog(name) {
    var original = scope[name];
    if (typeof original !== 'function') return;
    scope[name] = function () {
      var ctx = audioContext();
      var wasRunning = !!ctx && ctx.state === 'running';
      try {
        return original.apply(scope, arguments);
      } finally {
        if (wasRunning) {
          resumeAudio();
          scope.setTimeout(resumeAudio, 0);
          scope.setTimeout(resumeAudio, DIALOG_RESUME_LATE_MS);
        }
      }
    };
  }

  function installAudioResume() {
    scope.document.addEventListener('pointerdown', resumeAudio, { passive: true });
    ['alert', 'confirm', 'prompt'].forEach(wrapDialog);
  }

  KM.appInput = Object.freeze({ isAudioFile: isAudioFile, wireDrop: wireDrop, installAudioResume: installAudioResume });
})(typeof window !== 'undefined' ? window : globalThis);
