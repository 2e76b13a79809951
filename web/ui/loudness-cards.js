/*
 * KM.loudnessCards: draws the Loudness workspace's History, Spectrum and Image cards with the
 * `KM.draw` renderer of the chosen view, and owns their per-canvas state (averages, peak and
 * frozen curve, spectrogram and persistence pictures) and the Freeze button.
 *
 * History: "timeline" (over the 1 or 10 minutes of `histSpan`), "levels", "radar", "dist".
 * Spectrum: "fft", "rta" (with `rtaRes`, `weight`, `avg`, `peakCurve`, `reference`), "gram",
 * "wave". Image: "scope", "field", "3d", "nebula". A view whose renderer is not loaded is skipped.
 * A picture that persists between frames restarts when its view is chosen again.
 * Load order: ui/draw*.js first; `wire()` once the document exists.
 */
(function kmLoudnessCardsModule(scope) {
  'use strict';

  var KM = (scope.KM = scope.KM || {});
  var state = { spec: {}, gram: {}, scope: {}, nebula: {}, specView: null, imageView: null };

  function byId(id) {
    return scope.document ? scope.document.getElementById(id) : null;
  }

  function engineIdle(L) {
    return !L || !L.engine || L.engine === 'none';
  }

  function drawHistory(D, L, T, prefs) {
    var cv = byId('cv-history');
    if (!cv) return;
    var minutes = prefs.histSpan === '10' ? 10 : 1;
    var view = prefs.histView;
    if (view === 'levels' && typeof D.levels === 'function') D.levels(cv, L, T, minutes);
    else if (view === 'radar' && typeof D.radar === 'function') D.radar(cv, L, T);
    else if (view === 'dist' && typeof D.distribution === 'function') D.distribution(cv, L, T);
    else if (view === 'timeline' && typeof D.timeline === 'function') D.timeline(cv, L, T, minutes);
  }

  function drawSpectrum(D, L, T, prefs) {
    var cv = byId('cv-spectrum');
    if (!cv) return;
    var view = prefs.specView;
    var analyser = engineIdle(L) || !KM.audio ? null : KM.audio.spectrum || null;
    if (view !== state.specView) {
      if (view === 'gram') state.gram = {};
      state.specView = view;
    }
    if (view === 'gram') {
      if (typeof D.spectrogram === 'function') D.spectrogram(cv, analyser, T, state.gram);
    } else if (view === 'wave') {
      if (typeof D.wave === 'function') D.wave(cv, L, T);
    } else if (typeof D.spectrum === 'function') {
      D.spectrum(cv, analyser, T, state.spec, {
        view: view === 'rta' ? 'rta' : 'fft', res: Number(prefs.rtaRes), weight: prefs.weight, avg: prefs.avg,
        peak: prefs.peakCurve === 'on', reference: prefs.reference
      });
    }
  }

  function drawImage(D, L, T, view) {
    var cv = byId('cv-image');
    if (!cv) return;
    if (view !== state.imageView) {
      state.scope = {};
      state.nebula = {};
      state.imageView = view;
    }
    if (view === 'field') {
      if (typeof D.field === 'function') D.field(cv, L, T);
    } else if (view === '3d') {
      if (typeof D.field3d === 'function') D.field3d(cv, L, T);
    } else if (view === 'nebula') {
      var pair = !engineIdle(L) && KM.audio && Array.isArray(KM.audio.stereo) ? KM.audio.stereo : null;
      if (typeof D.nebula === 'function') D.nebula(cv, L, T, state.nebula, pair);
    } else if (typeof D.vectorscope === 'function') D.vectorscope(cv, L, T, state.scope);
  }

  /** Draws the three cards; each card's failure is logged and leaves the others drawn. */
  function draw(prefs, imageView) {
    var D = KM.draw;
    var T = KM.theme ? KM.theme.T : null;
    var L = KM.live;
    if (!D || !T || !prefs) return;
    [function () { drawHistory(D, L, T, prefs); }, function () { drawSpectrum(D, L, T, prefs); }, function () { drawImage(D, L, T, imageView); }].forEach(function (fn) {
      try {
        fn();
      } catch (err) {
        if (KM.audio && typeof KM.audio.log === 'function') KM.audio.log('error', 'draw card: ' + (err && err.message ? err.message : String(err)));
      }
    });
  }

  /** Freeze: keeps the current curve as a dashed reference, or drops it. */
  function toggleFreeze() {
    var D = KM.draw;
    state.spec.frozen = state.spec.frozen ? null : D && typeof D.capture === 'function' ? D.capture(state.spec) : null;
    var b = byId('btn-freeze');
    if (b) b.setAttribute('aria-pressed', state.spec.frozen ? 'true' : 'false');
    return !!state.spec.frozen;
  }

  function wire() {
    var b = byId('btn-freeze');
    if (b) b.addEventListener('click', toggleFreeze);
  }

  KM.loudnessCards = Object.freeze({
    draw: draw,
    wire: wire,
    toggleFreeze: toggleFreeze,
    get spectrumState() { return state.spec; }
  });
})(typeof window !== 'undefined' ? window : globalThis);
