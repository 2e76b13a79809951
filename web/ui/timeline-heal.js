/*
 * KM.timelineHeal: the HEAL panel of the Timeline card's settings. HEAL keeps only the IN..OUT
 * window of the current measurement run and erases the rest of that run; CLEAR removes the active
 * IN..OUT restriction (erased history stays erased). HEAL arms on a first click and commits on a
 * second click with the same run, texts, rate and clock within ARM_MS.
 *
 * The panel owns no measurement state: every action goes through a heal provider with
 *   context() → null or {available, busy, reason, rate {base, pulldown, drop} | null, nativeClock,
 *                run (the run identity), playhead (text), window {in, out} | null, earlierRuns,
 *                lastOutcome}
 *   heal(inText, outText) → Promise of an outcome; clearHeal() → Promise of an outcome
 * and optionally onChange(fn) and release() (a route's heal handle). An outcome is {state "ok",
 * "cleared", "unknown", "refused" or "invalid" (refused before sending), action "HEAL"|"CLEAR",
 * run, in, out, keptHops, erasedHops, earlierRuns, nativeClock, firstClamped, lastClamped,
 * invalidClockWindow, reason}. A rejected
 * promise counts as {state "unknown"}; an unknown outcome is never shown as "nothing changed".
 *
 * Every text that comes from outside (timecodes, reasons, labels) is set as text, never as markup.
 */
(function kirvoTimelineHealModule(scope) {
  'use strict';

  var KM = scope.KM || (scope.KM = {});
  var ARM_MS = 6000;
  var REFRESH_EVENTS = ['km:heal', 'km:transport', 'km:programme', 'km:source'];
  var hasOwn = Object.prototype.hasOwnProperty;

  function table(entries) {
    var t = Object.create(null);
    for (var k in entries) if (hasOwn.call(entries, k)) t[k] = entries[k];
    return Object.freeze(t);
  }

  var NOTHING_ERASED = ' — nothing was erased.';
  var REASONS = table({
    'host-only': 'HEAL needs the plug-in in a DAW session with session timecode.',
    loading: 'Waiting for the current measurement…',
    'no-live': 'Nothing has been measured in this run yet.',
    'no-timecode': 'The host reports no session timecode, so HEAL is not available.',
    'unsupported-rate': 'HEAL supports 23.976, 24, 25, 29.97, 30 and 60 fps (DF at 29.97, 30 and 60).',
    busy: 'Busy — nothing was erased. Try again.',
    'in-invalid': 'TC IN is not a valid timecode at this frame rate.',
    'out-invalid': 'TC OUT is not a valid timecode at this frame rate.',
    'out-before-in': 'TC OUT must not be before TC IN. Nothing was swapped or erased.',
    'out-not-after-in': 'TC OUT must be after TC IN. Nothing was swapped or erased.',
    'bad-window': 'That IN–OUT window cannot be used. Nothing was erased.',
    MissingClock: 'Part of this run has no session timecode' + NOTHING_ERASED,
    ChangedFormat: 'The frame rate changed during this run' + NOTHING_ERASED,
    ClockWrapAmbiguous: 'This run passes 24:00:00:00, so the timecode is ambiguous' + NOTHING_ERASED,
    TransportIncomplete: 'The transport record of this run is incomplete' + NOTHING_ERASED,
    NoHistory: 'Nothing has been measured in this run yet' + NOTHING_ERASED,
    InvalidWindow: 'That IN–OUT window cannot be used. Nothing was erased.',
    NoOverlap: 'No available measurements fall inside this range.',
    ArchiveUnavailable: 'Earlier programme history could not be preserved.',
    InvalidRate: 'The sample rate cannot be used for HEAL. Nothing was erased.',
    StaleIdentity: 'The measurement changed meanwhile — nothing was erased. Try again.',
    stale: 'The measurement changed meanwhile — nothing was erased. Try again.',
    'not-running': 'The measurement is not running' + NOTHING_ERASED,
    'bad-argument': 'The request was refused' + NOTHING_ERASED
  });

  function finite(v) { return typeof v === 'number' && isFinite(v); }

  function pad(n, width) {
    var s = String(n);
    while (s.length < width) s = '0' + s;
    return s;
  }

  /** Durations: "12.3 s", "m:ss.s", "h:mm:ss.s"; "—" when not finite. */
  function fmtSeconds(s) {
    if (!finite(s)) return '—';
    var sign = s < 0 ? '−' : '';
    var tenths = Math.round(Math.abs(s) * 10);
    if (tenths < 600) return sign + (tenths / 10).toFixed(1) + ' s';
    var whole = Math.floor(tenths / 10);
    var frac = tenths % 10;
    var secText = pad(whole % 60, 2) + '.' + frac;
    if (whole < 3600) return sign + Math.floor(whole / 60) + ':' + secText;
    return sign + Math.floor(whole / 3600) + ':' + pad(Math.floor(whole / 60) % 60, 2) + ':' + secText;
  }

  function rateLabel(rate, nativeClock) {
    if (!rate) return '';
    var b = rate.base;
    var text = rate.pulldown ? (b === 24 ? '23.976' : (b / 1.001).toFixed(2)) : String(b);
    text += rate.drop ? ' DF' : '';
    return text + ' fps' + (nativeClock ? ' (meter clock)' : '');
  }

  function reasonText(reason) {
    return typeof reason === 'string' && REASONS[reason] ? REASONS[reason] : null;
  }

  function statusText(ctx) {
    if (!ctx) return REASONS['host-only'];
    if (!ctx.rate) return reasonText(ctx.reason) || 'HEAL is not available.';
    var text = 'Session TC · ' + rateLabel(ctx.rate, ctx.nativeClock);
    if (ctx.playhead) text += ' · now ' + ctx.playhead;
    if (ctx.window && ctx.window.in && ctx.window.out) text += ' · kept ' + ctx.window.in + ' → ' + ctx.window.out;
    if (!ctx.available && !ctx.busy) text += ' · ' + (reasonText(ctx.reason) || 'HEAL is not available.');
    return text;
  }

  function runsText(n, verb) {
    if (!Number.isSafeInteger(n) || n <= 0) return '';
    return ' ' + n + (n === 1 ? ' earlier stopped run is ' : ' earlier stopped runs are ') + verb + '.';
  }

  function armText(range, ctx) {
    return 'Keep only ' + range.in.text + ' → ' + range.out.text + ' (' + fmtSeconds(range.keptSeconds) + ') of this run. ' +
      'Everything else in this run is erased for good.' + runsText(ctx && ctx.earlierRuns, 'not changed') + ' Click again to confirm.';
  }

  function hopsText(n) {
    return fmtSeconds(finite(n) ? n / 10 : NaN);
  }

  /** The displayed {tone, text} of an outcome. */
  function resultView(result) {
    var r = result || { state: 'unknown' };
    if (r.state === 'ok') {
      var window = r.in + ' → ' + r.out;
      var text;
      var tone = 'ok';
      if (r.keptHops === 0 && r.nativeClock) {
        text = 'Clock window applied · ' + window + '. No whole audio measurements fell inside this window.';
      } else if (r.keptHops === 0) {
        tone = 'warn';
        text = 'Nothing in this run was inside ' + window + "; this run's history is now empty (" + hopsText(r.erasedHops) + ' erased).';
      } else {
        text = 'HEAL done · kept ' + window + ': ' + hopsText(r.keptHops) + ' kept, ' + hopsText(r.erasedHops) + ' erased.' +
          runsText(r.earlierRuns, 'unchanged');
      }
      if (r.nativeClock && (r.firstClamped || r.lastClamped)) text += ' Clock window was limited to the recorded history.';
      return { tone: tone, text: text };
    }
    if (r.state === 'cleared') return { tone: 'ok', text: 'IN–OUT cleared. Erased history stays erased.' };
    // An action refused before it was sent ("invalid") changed nothing either.
    if (r.state === 'refused' || r.state === 'invalid') {
      return {
        tone: 'fail',
        text: reasonText(r.reason) || ((r.action === 'CLEAR' ? 'CLEAR' : 'HEAL') + ' could not run (' + (r.reason || 'refused') + ')' + NOTHING_ERASED)
      };
    }
    return {
      tone: 'warn',
      text: (r.invalidClockWindow ? 'HEAL outcome is unknown.' : 'No answer in time — the outcome is unknown.') +
        ' The history was re-read; check it before trying again.'
    };
  }

  /** The plug-in's programme heal as a provider. */
  function pluginProvider(audio) {
    return {
      context: function () { return typeof audio.healContext === 'function' ? audio.healContext() : null; },
      heal: function (a, b) { return audio.heal(a, b); },
      clearHeal: function () { return audio.clearHeal(); }
    };
  }

  function create(document, deps) {
    var d = deps || {};
    var audio = d.audio;
    if (!audio) throw new Error('KM.timelineHeal: audio provider required');
    var provider = typeof audio.context === 'function' ? audio : pluginProvider(audio);
    var TC = d.TC || scope.KirvoProgrammeTimecode;
    var win = d.win || null;
    var now = typeof d.now === 'function' ? d.now : function () { return Date.now(); };
    var events = Array.isArray(d.events) ? d.events : REFRESH_EVENTS;

    var state = { armed: null, armedAt: 0, shown: null, pending: false, identity: null, lastRun: null };
    var ctx = null;

    function el(tag, cls, text) {
      var e = document.createElement(tag);
      if (cls) e.className = cls;
      if (text !== undefined) e.textContent = text;
      return e;
    }
    var root = el('section', 'km-heal');
    var head = el('div', 'km-heal-head');
    head.appendChild(el('span', 'km-heal-title', 'HEAL'));
    head.appendChild(document.createTextNode(' '));
    var rule = el('span', 'km-heal-rule', 'Keep IN–OUT only');
    rule.setAttribute('aria-label', 'HEAL — keep IN–OUT only');
    head.appendChild(rule);
    root.appendChild(head);
    var status = el('div', 'km-heal-status');
    root.appendChild(status);
    function field(name, cls) {
      var label = el('label', 'km-heal-field ' + cls);
      label.appendChild(el('span', null, name));
      var input = el('input');
      input.type = 'text';
      input.setAttribute('inputmode', 'numeric');
      input.placeholder = '00:00:00:00';
      input.maxLength = 12;
      input.autocomplete = 'off';
      label.appendChild(input);
      root.appendChild(label);
      return input;
    }
    var inField = field('TC IN', 'km-heal-in');
    var outField = field('TC OUT', 'km-heal-out');
    var buttons = el('div', 'km-heal-actions');
    var run = el('button', 'km-heal-run', 'HEAL · keep IN–OUT only');
    run.type = 'button';
    var clear = el('button', 'km-heal-clear', 'CLEAR');
    clear.type = 'button';
    buttons.appendChild(run);
    buttons.appendChild(clear);
    root.appendChild(buttons);
    var result = el('div', 'km-heal-result');
    result.setAttribute('role', 'status');
    result.setAttribute('aria-live', 'polite');
    root.appendChild(result);

    function show(view) {
      state.shown = view;
      result.textContent = view ? view.text : '';
      result.setAttribute('data-tone', view ? view.tone : '');
    }

    function disarm() {
      if (state.armed !== null && state.shown && state.shown.tone === 'arm') show(null);
      state.armed = null;
    }

    function fillWindow(w) {
      if (w && typeof w.in === 'string' && typeof w.out === 'string') {
        inField.value = w.in;
        outField.value = w.out;
      }
    }

    /** Shows an outcome; one of another run is marked and leaves the fields alone. */
    function showOutcome(outcome) {
      var o = outcome || { state: 'unknown' };
      var view = resultView(o);
      if (o.run !== undefined && o.run !== null && o.run !== state.identity) {
        show({ tone: view.tone, text: 'Previous run · ' + view.text });
        return;
      }
      show(view);
      if (o.state === 'ok') fillWindow({ in: o.in, out: o.out });
      else if (o.state === 'cleared') { inField.value = ''; outField.value = ''; }
    }

    function readContext() {
      try { return provider.context() || null; } catch (err) { return null; }
    }

    function paint() {
      ctx = readContext();
      var id = ctx && ctx.run !== undefined ? ctx.run : null;
      if (id !== state.identity) {
        disarm();
        if (id !== null && id !== state.lastRun) {
          inField.value = '';
          outField.value = '';
          if (!state.pending) show(null);
          if (ctx) fillWindow(ctx.window);
        }
        state.identity = id;
        if (id !== null) state.lastRun = id;
      }
      if (state.armed !== null && now() - state.armedAt > ARM_MS) disarm();
      var rateKnown = !!(ctx && ctx.rate);
      var usable = !!(ctx && ctx.available) && !state.pending;
      inField.disabled = outField.disabled = !rateKnown || state.pending;
      run.disabled = clear.disabled = !usable;
      run.textContent = state.pending ? 'Working…' : state.armed !== null ? 'Confirm HEAL' : 'HEAL · keep IN–OUT only';
      root.setAttribute('data-state', state.pending ? 'busy' : state.armed !== null ? 'armed' : usable ? 'ready' : 'unavailable');
      status.textContent = statusText(ctx);
    }

    function parse(raw, c) {
      var r = c.rate;
      return c.nativeClock ? TC.parseNativeEntry(raw, r.base, r.pulldown) : TC.parseEntry(raw, r.base, r.pulldown, r.drop);
    }

    function refuse(reason) {
      state.armed = null;
      show({ tone: 'fail', text: REASONS[reason] });
      paint();
    }

    function settle(action, promise) {
      state.pending = true;
      state.armed = null;
      paint();
      Promise.resolve(promise).then(function (outcome) { return outcome || { state: 'unknown', action: action }; },
        function () { return { state: 'unknown', action: action }; })
        .then(function (outcome) {
          state.pending = false;
          paint();
          showOutcome(outcome);
        });
    }

    function onRun() {
      paint();
      if (!ctx || !ctx.available || !ctx.rate || state.pending) return;
      var a = parse(inField.value, ctx);
      if (!a) return refuse('in-invalid');
      var b = parse(outField.value, ctx);
      if (!b) return refuse('out-invalid');
      if (ctx.nativeClock ? b.frameNumber < a.frameNumber : b.frameNumber <= a.frameNumber) {
        return refuse(ctx.nativeClock ? 'out-before-in' : 'out-not-after-in');
      }
      var r = ctx.rate;
      var key = [state.identity, a.text, b.text, r.base, !!r.pulldown, !!r.drop, !!ctx.nativeClock].join('|');
      var t = now();
      // paint() above already dropped an expired arm.
      if (state.armed !== key) {
        state.armed = key;
        state.armedAt = t;
        show({ tone: 'arm', text: armText({ in: a, out: b, keptSeconds: b.seconds - a.seconds }, ctx) });
        paint();
        return;
      }
      var p;
      try { p = provider.heal(a.text, b.text); } catch (err) { p = Promise.reject(err); }
      settle('HEAL', p);
    }

    function onClear() {
      paint();
      if (!ctx || !ctx.available || state.pending) return;
      var p;
      try { p = provider.clearHeal(); } catch (err) { p = Promise.reject(err); }
      settle('CLEAR', p);
    }

    function onInput(e) {
      var input = e.target;
      var c = ctx;
      if (c && c.rate && c.nativeClock) input.value = TC.formatNativeEntry(input.value, c.rate.base, c.rate.pulldown);
      else input.value = TC.formatEntry(input.value);
      disarm();
      paint();
    }

    function onPaste(e) {
      var c = ctx;
      if (!c || !c.rate || !c.nativeClock || !e.clipboardData) return;
      var parsed = TC.parseNativeEntry(e.clipboardData.getData('text'), c.rate.base, c.rate.pulldown);
      if (!parsed) return;
      e.preventDefault();
      e.target.value = parsed.text;
      disarm();
      paint();
    }

    function onEvent(e) {
      if (e && e.type === 'km:heal' && !state.pending) {
        var outcome = e.detail && e.detail.outcome;
        paint();
        if (outcome) showOutcome(outcome);
        return;
      }
      paint();
    }

    run.addEventListener('click', onRun);
    clear.addEventListener('click', onClear);
    inField.addEventListener('input', onInput);
    outField.addEventListener('input', onInput);
    inField.addEventListener('paste', onPaste);
    outField.addEventListener('paste', onPaste);
    if (win && typeof win.addEventListener === 'function') {
      for (var i = 0; i < events.length; i++) win.addEventListener(events[i], onEvent);
    }
    var unsubscribe = typeof provider.onChange === 'function' ? provider.onChange(function () { paint(); }) : null;

    // On opening: the provider's last outcome and the active window of the current run.
    paint();
    if (ctx && ctx.lastOutcome) showOutcome(ctx.lastOutcome);

    function detach() {
      if (win && typeof win.removeEventListener === 'function') {
        for (var j = 0; j < events.length; j++) win.removeEventListener(events[j], onEvent);
      }
      if (typeof unsubscribe === 'function') unsubscribe();
      if (typeof provider.release === 'function') provider.release();
      if (root.parentNode) root.parentNode.removeChild(root);
    }

    return {
      el: root, paint: paint, detach: detach, inField: inField, outField: outField, run: run, clear: clear,
      result: result, status: status
    };
  }

  /** The panel for a route's heal handle (with a uid, or a running Zadudiv master) or the plug-in. */
  function render(uid) {
    var audio = KM.audio;
    var doc = scope.document;
    if (!audio || !doc) return null;
    var route = uid || (typeof audio.runningRerovevMaster === 'function' ? audio.runningRerovevMaster() : null);
    if (route) {
      if (typeof audio.openRerovevHeal !== 'function') return null;
      var handle = audio.openRerovevHeal(route, !uid);
      if (!handle) return null;
      return create(doc, { audio: handle, win: null }).el;
    }
    if (typeof audio.healContext !== 'function') return null;
    return create(doc, { audio: audio, win: scope }).el;
  }

  KM.timelineHeal = Object.freeze({
    render: render,
    create: create,
    statusText: statusText,
    armText: armText,
    resultView: resultView,
    fmtSeconds: fmtSeconds,
    REASONS: REASONS,
    ARM_MS: ARM_MS
  });
})(typeof globalThis !== 'undefined' ? globalThis : this);
