/*
 * KM.appReference: the loudness presentation (units, colour intensity) and the loudness reference
 * (target, true-peak limit, preset key) that the controller shares with the Board.
 *
 * `create(ctx)` binds it to the controller: ctx.prefs (the live record), ctx.save() (writes the
 * record whole), ctx.apply() (re-applies the record), ctx.preview (get/set of the previewed key).
 * A value outside its range throws a RangeError and changes nothing:
 *   presentation: "Invalid Loudness units" (not "abs"/"rel"), "Invalid Loudness intensity"
 *     (not within 0.5..2);
 *   reference: "Invalid Loudness target or true peak limit" (target −36..−9 LUFS, limit −3..0 dBTP).
 * Without `options.persist` a reference previews (the engine follows, nothing is stored, statistics
 * are kept); with it, it commits. `startUp(shared)` repairs and reconciles the stored target with
 * the Board's shared settings once, before the controls are wired.
 * Load order: ui/app-view.js first.
 */
(function kmAppReferenceModule(scope) {
  'use strict';

  var KM = (scope.KM = scope.KM || {});
  var UNITS = ['abs', 'rel'];
  var INTENSITY = [0.5, 2];
  var TARGET_LUFS = [-36, -9];
  var TP_LIMIT_DB = [-3, 0];
  var DEFAULT_CUSTOM = { lufs: -23, ceiling: -1 };

  function within(v, range) {
    return typeof v === 'number' && Number.isFinite(v) && v >= range[0] && v <= range[1];
  }

  function create(ctx) {
    var audio = KM.audio;
    var live = KM.live;

    var byKey = KM.appView.targetByKey;

    function setLoudnessPresentation(patch, options) {
      var p = patch || {};
      if (p.loudnessUnits !== undefined && UNITS.indexOf(p.loudnessUnits) < 0) throw new RangeError('Invalid Loudness units');
      if (p.loudnessIntensity !== undefined && !within(p.loudnessIntensity, INTENSITY)) throw new RangeError('Invalid Loudness intensity');
      if (p.loudnessUnits !== undefined) ctx.prefs.units = p.loudnessUnits;
      if (p.loudnessIntensity !== undefined) ctx.prefs.colourIntensity = p.loudnessIntensity;
      if (options && options.persist) ctx.save();
      ctx.apply();
    }

    /** The known target named by the key, unless it is "custom" or one of its values differs. */
    function presetFor(key, lufs, ceiling) {
      var entry = typeof key === 'string' ? byKey(key) : null;
      if (!entry || key === 'custom') return null;
      if (typeof entry.lufs === 'number' && Number.isFinite(entry.lufs) && entry.lufs !== lufs) return null;
      if (typeof entry.ceiling === 'number' && Number.isFinite(entry.ceiling) && entry.ceiling !== ceiling) return null;
      return entry;
    }

    function setLoudnessReference(patch, options) {
      var p = patch || {};
      var t = live.target || {};
      var lufs = p.loudnessTarget !== undefined ? p.loudnessTarget : t.lufs;
      var ceiling = p.loudnessTpLimit !== undefined ? p.loudnessTpLimit : t.ceiling;
      if (!within(lufs, TARGET_LUFS) || !within(ceiling, TP_LIMIT_DB)) throw new RangeError('Invalid Loudness target or true peak limit');
      var key = p.loudnessPresetKey;
      var preset = presetFor(key, lufs, ceiling);
      var unknownQc = !preset && KM.appView.isQcKey(key) && !byKey(key);
      var values = { loudnessTarget: lufs, loudnessTpLimit: ceiling };
      if (!(options && options.persist)) {
        if (preset) {
          audio.setTarget(key, Object.assign({ resetStats: false }, values));
          ctx.preview(key);
        } else if (unknownQc) {
          ctx.preview(key);
        } else {
          if (t.lufs !== lufs || t.ceiling !== ceiling || t.key !== 'custom') audio.setCustomTarget(lufs, ceiling, { commit: false, resetStats: false });
          ctx.preview('custom');
        }
        ctx.apply();
        return;
      }
      ctx.preview(null);
      var prefs = ctx.prefs;
      if (preset) {
        var changed = prefs.target !== key;
        audio.setTarget(key, Object.assign({ resetStats: changed }, values));
        if (changed) {
          prefs.target = key;
          ctx.save();
        }
      } else if (unknownQc) {
        prefs.target = key;
        ctx.save();
      } else {
        var moved = prefs.target !== 'custom' || prefs.customTarget !== lufs || prefs.customCeiling !== ceiling;
        audio.setCustomTarget(lufs, ceiling, { commit: true, resetStats: moved });
        prefs.target = 'custom';
        prefs.customTarget = lufs;
        prefs.customCeiling = ceiling;
        ctx.save();
      }
      ctx.apply();
    }

    /** Whether a target entry has a value (where it has one) other than lufs or ceiling. */
    function differs(entry, lufs, ceiling) {
      var own = function (v, want) { return typeof v === 'number' && Number.isFinite(v) && v !== want; };
      return own(entry.lufs, lufs) || own(entry.ceiling, ceiling);
    }

    /**
     * Start-up: takes the Board's shared presentation, repairs the stored target and reconciles it
     * with the Board's shared reference, then hands the selection to the engine. `shared` is the
     * Board's shared settings, or null without a Board. Nothing is saved here.
     */
    function startUp(shared) {
      var prefs = ctx.prefs;
      var b = shared && typeof shared === 'object' ? shared : {};
      if (UNITS.indexOf(b.loudnessUnits) >= 0) prefs.units = b.loudnessUnits;
      if (within(b.loudnessIntensity, INTENSITY)) prefs.colourIntensity = b.loudnessIntensity;
      if (prefs.meteringClock !== 'tc-lock' && prefs.meteringClock !== 'free-run') prefs.meteringClock = 'tc-lock';
      if (!byKey(prefs.target) && !KM.appView.isQcKey(prefs.target)) prefs.target = audio.DEFAULT_TARGET_KEY || 'apple';
      if (!within(prefs.customTarget, TARGET_LUFS)) prefs.customTarget = DEFAULT_CUSTOM.lufs;
      if (!within(prefs.customCeiling, TP_LIMIT_DB)) prefs.customCeiling = DEFAULT_CUSTOM.ceiling;
      var values = null;
      if (within(b.loudnessTarget, TARGET_LUFS) && within(b.loudnessTpLimit, TP_LIMIT_DB)) {
        values = { loudnessTarget: b.loudnessTarget, loudnessTpLimit: b.loudnessTpLimit };
        var key = b.loudnessPresetKey;
        if (presetFor(key, b.loudnessTarget, b.loudnessTpLimit) || KM.appView.isQcKey(key)) {
          prefs.target = key;
        } else {
          var selected = prefs.target === 'custom' ? { lufs: prefs.customTarget, ceiling: prefs.customCeiling } : byKey(prefs.target) || {};
          if (key === 'custom' || differs(selected, b.loudnessTarget, b.loudnessTpLimit)) {
            prefs.target = 'custom';
            prefs.customTarget = b.loudnessTarget;
            prefs.customCeiling = b.loudnessTpLimit;
          }
        }
      }
      if (prefs.target === 'custom') return audio.setCustomTarget(prefs.customTarget, prefs.customCeiling);
      // A refused "qc-…" key stays selected; the meters then show no verdict.
      return values ? audio.setTarget(prefs.target, values) : audio.setTarget(prefs.target);
    }

    return { setLoudnessPresentation: setLoudnessPresentation, setLoudnessReference: setLoudnessReference, startUp: startUp };
  }

  KM.appReference = Object.freeze({ create: create });
})(typeof window !== 'undefined' ? window : globalThis);
