/*
 * KM.ui: the page shell. Preferences, workspace switching, tabs, the keyboard map, popovers, drag
 * and drop, audio resume after presses and modal dialogs, and what differs between the
 * application, the plug-in and a browser. Readouts and the animation loop build on it.
 *
 * Window events: "km:ws" (detail: the workspace) after every switch, "km:prefs" (detail: the
 * preference name) after a preference changed, "km:ready" once `KM.ui` exists.
 *
 * Outside text (file, device and source names) is always set as text, never as markup.
 * Load order: ui/storage.js, ui/prefs.js, ui/theme.js, the engine hub scripts, ui/draw.js,
 * ui/app-readouts.js, ui/app-view.js, ui/app-reference.js, ui/app-typography.js, ui/app-loop.js,
 * ui/app-input.js, ui/app-present.js, ui/export-builders.js, ui/app-snapshots.js, ui/levels-model.js,
 * ui/ws-levels.js, ui/app-sources.js, ui/app-room.js, then this script.
 */
(function kmAppModule(scope) {
  'use strict';

  var KM = scope.KM;
  if (!KM || !KM.prefs || !KM.theme || !KM.audio || !KM.readouts || !KM.appView || !KM.appReference || !KM.appTypography || !KM.appLoop || !KM.appInput) {
    throw new Error('KM.ui: KM.prefs, KM.theme, KM.audio and the ui/app-*.js scripts must load first');
  }
  var doc = scope.document;
  var root = doc.documentElement;

  var WORKSPACES = Object.freeze(['loudness', 'levels', 'measure', 'files', 'board']);
  // Popover id and its trigger; the order is the one Escape closes them in.
  var POPOVERS = Object.freeze([
    ['settings', 'btn-settings'], ['spec-menu', 'btn-spec-options'], ['snaps', 'btn-snaps'],
    ['export', 'btn-export'], ['bank-menu', 'btn-bank-options'], ['alerts', 'btn-alerts'],
    ['tf-menu', 'btn-tf-options'], ['cal-menu', 'btn-spl-cal']
  ]);
  var DROP_TEXT = { files: 'Drop audio files to analyse them', other: 'Drop an audio file to meter it' };
  var SOURCE_NOTE = {
    native: 'Open a file, play the demo signal, or meter what this computer is playing',
    browser: 'Open a file, play the demo signal, or meter an input'
  };
  var PEAK_WINDOW = { url: 'ppm.html', name: 'kirvo-peak', features: 'width=560,height=340' };
  var GUIDE_WINDOW = { url: 'manual.html', name: 'kirvo-guide', features: 'width=980,height=820' };

  var host = KM.audio.path; // "native" (application), "plugin" or "browser"
  var prefs = KM.prefs.load();
  var session = { imageView: 'scope' }; // choices kept for this load only
  var current = null;
  var preview = null; // the target key the Board previews but has not accepted
  var view = KM.appView.create({
    prefs: prefs,
    setPref: function (name, value) { setPref(name, value); },
    previewKey: function () { return preview; }
  });
  var reference = KM.appReference.create({
    prefs: prefs,
    save: function () { KM.prefs.save(prefs); },
    apply: function () {
      syncSegments();
      applyPrefs();
      emit('km:prefs', 'target');
    },
    preview: function (key) {
      if (arguments.length > 0) preview = key;
      return preview;
    }
  });
  var typography = KM.appTypography.create({
    prefs: prefs,
    workspaces: WORKSPACES,
    changed: function () { loop.markDirty(); }
  });
  var loop = KM.appLoop.create({
    workspace: function () { return current; },
    readouts: function () { readouts(); },
    peakWindow: function () { return peakWindow; },
    scope: typography.within
  });
  // Renderer state kept across frames, one holder per canvas.
  var holders = { spectrum: { frozen: null }, spectrogram: {}, vectorscope: {}, panorama: {} };
  var SPECTRUM_KEYS = ['specView', 'rtaRes', 'avg', 'weight'];
  var peakWindow = null;

  function $(id) {
    return doc.getElementById(id);
  }

  function emit(name, detail) {
    try {
      scope.dispatchEvent(new scope.CustomEvent(name, { detail: detail }));
    } catch (err) {
      // A listener's failure is its own.
    }
  }

  /** Calls `obj[fn](...args)` when the optional module and function exist. */
  function call(obj, fn) {
    if (!obj || typeof obj[fn] !== 'function') return undefined;
    return obj[fn].apply(obj, Array.prototype.slice.call(arguments, 2));
  }

  // ---- preferences ------------------------------------------------------------------------------

  /**
   * Sets one preference; `persist` false keeps it in memory only (present mode).
   * The record is always written whole.
   */
  function setPref(name, value, persist) {
    prefs[name] = value;
    if (persist !== false) KM.prefs.save(prefs);
    syncSegments(name);
    applyPrefs();
    emit('km:prefs', name);
  }

  function applyPrefs() {
    try {
      view.apply(session.imageView);
    } catch (err) {
      KM.audio.log('error', 'apply preferences: ' + (err && err.message ? err.message : String(err)));
    }
  }

  function prefValue(name) {
    return Object.prototype.hasOwnProperty.call(session, name) ? session[name] : prefs[name];
  }

  // ---- segmented controls -------------------------------------------------------------------------

  function pressIn(group, value) {
    var buttons = group.querySelectorAll('button[data-v]');
    for (var i = 0; i < buttons.length; i++) {
      buttons[i].setAttribute('aria-pressed', buttons[i].getAttribute('data-v') === String(value) ? 'true' : 'false');
    }
  }

  function syncSegments(only) {
    var groups = doc.querySelectorAll('.seg[data-pref]');
    for (var i = 0; i < groups.length; i++) {
      var name = groups[i].getAttribute('data-pref');
      if (!only || only === name) pressIn(groups[i], prefValue(name));
    }
  }

  function wireSegments() {
    doc.addEventListener('click', function (e) {
      var button = e.target && e.target.closest ? e.target.closest('.seg[data-pref] > button[data-v]') : null;
      if (!button) return;
      var group = button.parentNode;
      var name = group.getAttribute('data-pref');
      var value = button.getAttribute('data-v');
      if (group.getAttribute('data-store') === 'none') {
        session[name] = value;
        pressIn(group, value);
        applyPrefs();
        emit('km:prefs', name);
        return;
      }
      if (SPECTRUM_KEYS.indexOf(name) >= 0) dropSpectrumCaptures();
      if (name === 'units') call(board(), 'setLoudnessPresentation', { loudnessUnits: value });
      setPref(name, value);
    });
  }

  function board() {
    return KM.ws && KM.ws.board ? KM.ws.board : null;
  }

  /** A new spectrum view or setting: the frozen curve and the spectrogram's colours no longer apply. */
  function dropSpectrumCaptures() {
    holders.spectrum.frozen = null;
    holders.spectrogram.theme = null;
    holders.spectrogram.lut = null;
    renderFreeze();
  }

  function renderFreeze() {
    var b = $('btn-freeze');
    var on = holders.spectrum.frozen ? 'true' : 'false';
    if (b && b.getAttribute('aria-pressed') !== on) b.setAttribute('aria-pressed', on);
  }

  /** Freeze keeps the current spectrum as a dashed reference, or drops the one kept. */
  function toggleFreeze() {
    holders.spectrum.frozen = holders.spectrum.frozen ? null : call(KM.draw, 'capture', holders.spectrum) || null;
    renderFreeze();
    loop.markDirty();
  }

  /** The transport-sync buttons show the engine's mode; without one they are disabled. */
  function renderTransportSync() {
    var group = $('transport-sync');
    if (!group) return;
    var mode = KM.live.rerovevTransportSync;
    var buttons = group.querySelectorAll('button[data-v]');
    for (var i = 0; i < buttons.length; i++) {
      var b = buttons[i];
      var pressed = mode && b.getAttribute('data-v') === mode ? 'true' : 'false';
      if (b.getAttribute('aria-pressed') !== pressed) b.setAttribute('aria-pressed', pressed);
      if (b.disabled !== !mode) b.disabled = !mode;
    }
  }

  // ---- appearance controls (Settings) --------------------------------------------------------------

  function syncAppearance() {
    var theme = $('theme-seg');
    if (theme) pressIn(theme, KM.theme.pref());
    var skin = $('skin-seg');
    if (skin) pressIn(skin, root.getAttribute('data-skin'));
    var colour = $('color-seg');
    var mode = KM.theme.colorMode();
    if (colour) pressIn(colour, mode);
    var hue = $('color-hue');
    if (hue) {
      hue.hidden = mode !== 'mono';
      var h = KM.theme.colorHue();
      if (/^#[0-9a-fA-F]{6}$/.test(h)) hue.value = h.toLowerCase();
    }
  }

  function wireAppearance() {
    function onPick(id, fn) {
      var group = $(id);
      if (!group) return;
      group.addEventListener('click', function (e) {
        var b = e.target.closest('button[data-v]');
        if (b) fn(b.getAttribute('data-v'));
      });
    }
    onPick('theme-seg', function (v) { KM.theme.set(v); });
    onPick('skin-seg', function (v) { KM.theme.setSkin(v); });
    onPick('color-seg', function (v) { KM.theme.setColor(v); });
    var hue = $('color-hue');
    if (hue) hue.addEventListener('input', function () { KM.theme.setColor(null, hue.value); });
    scope.addEventListener('km:theme', syncAppearance);
    syncAppearance();
  }

  /** The next skin in cycle order, saved. */
  function nextSkin() {
    var skins = KM.theme.SKINS;
    var at = skins.indexOf(root.getAttribute('data-skin'));
    return KM.theme.setSkin(skins[(at + 1) % skins.length], true);
  }

  // ---- popovers ------------------------------------------------------------------------------------

  function popoverPair(id) {
    for (var i = 0; i < POPOVERS.length; i++) if (POPOVERS[i][0] === id) return POPOVERS[i];
    return null;
  }

  function isOpen(id) {
    var el = $(id);
    return !!el && !el.hidden;
  }

  function setOpen(pair, open) {
    var el = $(pair[0]);
    var trigger = $(pair[1]);
    if (el) el.hidden = !open;
    if (trigger) trigger.setAttribute('aria-expanded', open ? 'true' : 'false');
  }

  function focusFirst(el) {
    var target = el.querySelector('button:not([disabled]), select');
    if (target) target.focus();
  }

  /** Opens one popover (closing every other) and focuses its first button or select. */
  function openPopover(id) {
    var pair = popoverPair(id);
    if (!pair) return false;
    POPOVERS.forEach(function (p) { if (p !== pair) setOpen(p, false); });
    setOpen(pair, true);
    emit('km:popover', id);
    focusFirst($(id));
    return true;
  }

  function closePopover(id, refocus) {
    var pair = popoverPair(id);
    if (!pair || !isOpen(id)) return false;
    setOpen(pair, false);
    var trigger = $(pair[1]);
    if (refocus && trigger) trigger.focus();
    return true;
  }

  function closePopovers() {
    POPOVERS.forEach(function (p) { setOpen(p, false); });
  }

  function togglePopover(id) {
    return isOpen(id) ? closePopover(id, false) : openPopover(id);
  }

  function wirePopovers() {
    POPOVERS.forEach(function (pair) {
      var trigger = $(pair[1]);
      if (trigger) trigger.addEventListener('click', function () { togglePopover(pair[0]); });
      var el = $(pair[0]);
      if (!el) return;
      el.addEventListener('click', function (e) {
        if (e.target.closest('[data-close]')) closePopover(pair[0], true);
      });
    });
    doc.addEventListener('pointerdown', function (e) {
      POPOVERS.forEach(function (pair) {
        if (!isOpen(pair[0])) return;
        var el = $(pair[0]);
        var trigger = $(pair[1]);
        if (el.contains(e.target) || (trigger && trigger.contains(e.target))) return;
        closePopover(pair[0], false);
      });
    }, { passive: true });
  }

  // ---- workspaces and tabs -------------------------------------------------------------------------

  /** Switches the visible workspace; `persist` false keeps the choice out of storage. */
  function setWorkspace(ws, persist) {
    var name = WORKSPACES.indexOf(ws) >= 0 ? ws : 'loudness';
    setPref('ws', name, persist);
    WORKSPACES.forEach(function (w) {
      var panel = $('ws-' + w);
      if (panel) panel.hidden = w !== name;
      var tab = $('tab-' + w);
      if (tab) {
        tab.setAttribute('aria-selected', w === name ? 'true' : 'false');
        tab.tabIndex = w === name ? 0 : -1;
      }
    });
    closePopovers();
    // The level bank and the sound-level meter cost work: they run only while shown.
    KM.audio.command({ type: 'features', levels: name === 'levels', spl: name === 'measure' });
    var veil = $('drop-note');
    if (veil) veil.firstElementChild.textContent = name === 'files' ? DROP_TEXT.files : DROP_TEXT.other;
    current = name;
    emit('km:ws', name);
    return name;
  }

  function wireTabs() {
    var list = $('tabs');
    if (!list) return;
    list.addEventListener('click', function (e) {
      var tab = e.target.closest('[data-ws]');
      if (tab) setWorkspace(tab.getAttribute('data-ws'));
    });
    list.addEventListener('keydown', function (e) {
      if (e.key !== 'ArrowRight' && e.key !== 'ArrowLeft') return;
      var step = e.key === 'ArrowRight' ? 1 : -1;
      var at = WORKSPACES.indexOf(current);
      var next = WORKSPACES[(at + step + WORKSPACES.length) % WORKSPACES.length];
      setWorkspace(next);
      var tab = $('tab-' + next);
      if (tab) tab.focus();
      e.preventDefault();
    });
  }

  // ---- source actions --------------------------------------------------------------------------

  function openChooser() {
    if (host === 'plugin') return false;
    var input = $('file-input');
    if (input) input.click();
    return true;
  }

  function loadSource(file) {
    return call(KM.audio, 'loadFile', file, {});
  }

  function toggleHold() {
    KM.audio.setHold(KM.live.measuring !== false);
    renderHold();
  }

  function renderHold() {
    var held = KM.live.measuring === false;
    var b = $('btn-hold');
    if (!b) return;
    var name = held ? 'Resume integrated and LRA' : 'Hold integrated and LRA';
    b.setAttribute('aria-pressed', held ? 'true' : 'false');
    b.setAttribute('aria-label', name);
    b.title = name + ' (H)';
    var label = $('btn-hold-label');
    if (label) label.textContent = held ? 'Resume' : 'Hold';
  }

  function openPeakWindow() {
    if (host === 'plugin') return KM.audio.command({ type: 'peakWindow' });
    peakWindow = scope.open(PEAK_WINDOW.url, PEAK_WINDOW.name, PEAK_WINDOW.features);
    return !!peakWindow;
  }

  function readouts() {
    KM.readouts.run(KM.live, { qcId: view.selectedQcId(), verdicts: view.verdictsShown() });
  }

  // ---- Loudness canvases ---------------------------------------------------------------------------

  /** Calls the renderer `name` of KM.draw with the other arguments once its script exists. */
  function paint(name) {
    var fn = KM.draw[name];
    if (typeof fn === 'function') fn.apply(KM.draw, Array.prototype.slice.call(arguments, 1));
  }

  /** The Loudness workspace's canvases: channel rows, hero, history, spectrum and image. */
  function drawLoudness() {
    var T = KM.theme.T;
    var L = KM.live;
    var p = prefs;
    paint('channels', $('cv-channels'), L, T, p.chanMode);
    paint('hero', $('cv-scale'), L, T);
    var history = $('cv-history');
    var minutes = Number(p.histSpan) > 0 ? Number(p.histSpan) : 1;
    if (p.histView === 'radar') paint('radar', history, L, T);
    else if (p.histView === 'levels') paint('levels', history, L, T, minutes);
    else if (p.histView === 'dist') paint('distribution', history, L, T);
    else paint('timeline', history, L, T, minutes);
    // Without an engine the analysers hold the last source's data: the cards then show "waiting".
    var idle = !L.engine || L.engine === 'none';
    var analyser = idle ? null : KM.audio.spectrum || null;
    var spectrum = $('cv-spectrum');
    if (p.specView === 'gram') paint('spectrogram', spectrum, analyser, T, holders.spectrogram);
    else if (p.specView === 'wave') paint('wave', spectrum, L, T);
    else {
      paint('spectrum', spectrum, analyser, T, holders.spectrum, {
        view: p.specView === 'rta' ? 'rta' : 'fft', res: Number(p.rtaRes), weight: p.weight, avg: p.avg,
        peak: p.peakCurve !== 'off', reference: p.reference
      });
    }
    var image = $('cv-image');
    if (session.imageView === 'field') paint('field', image, L, T);
    else if (session.imageView === '3d') paint('field3d', image, L, T);
    else if (session.imageView === 'nebula') paint('nebula', image, L, T, holders.panorama, idle || !Array.isArray(KM.audio.stereo) ? null : KM.audio.stereo);
    else paint('vectorscope', image, L, T, holders.vectorscope);
  }

  /** A picker's choice; "custom" also hands the custom values to the Board. */
  function chooseTarget(key) {
    if (!view.chooseTarget(key) || key !== 'custom') return;
    call(board(), 'setLoudnessReference', {
      loudnessTarget: prefs.customTarget, loudnessTpLimit: prefs.customCeiling, loudnessPresetKey: 'custom'
    });
  }

  /** A slider edit goes to the Board first; when it does not take it, the controller commits it. */
  function editReference(patch) {
    var board = KM.ws && KM.ws.board;
    var full = {
      loudnessTarget: patch.loudnessTarget !== undefined ? patch.loudnessTarget : KM.live.target.lufs,
      loudnessTpLimit: patch.loudnessTpLimit !== undefined ? patch.loudnessTpLimit : KM.live.target.ceiling,
      loudnessPresetKey: prefs.target
    };
    if (board && typeof board.setLoudnessReference === 'function' && board.setLoudnessReference(full) === true) return;
    reference.setLoudnessReference(full, { persist: true });
  }

  function openGuide() {
    if (host === 'native') return !!scope.open(GUIDE_WINDOW.url, GUIDE_WINDOW.name, GUIDE_WINDOW.features);
    return !!scope.open(GUIDE_WINDOW.url, '_blank');
  }

  function wireActions() {
    var bind = function (id, fn) {
      var el = $(id);
      if (el) el.addEventListener('click', fn);
    };
    bind('btn-open', openChooser);
    bind('btn-demo', function () { call(KM.audio, 'toggleDemo'); });
    bind('btn-input', function () { call(KM.audio, 'toggleInput'); });
    bind('btn-connect-listen', function () { call(KM.audio, 'toggleRerovevListen'); });
    bind('btn-reset', function () { KM.audio.reset(true); });
    bind('btn-hold', toggleHold);
    bind('btn-peak', openPeakWindow);
    bind('btn-guide', openGuide);
    bind('btn-marker', function () { call(KM.audio, 'addMarker'); });
    bind('btn-snap', function () { call(KM.exporters, 'snapshot'); });
    bind('btn-freeze', toggleFreeze);
    var sync = $('transport-sync');
    if (sync) {
      sync.addEventListener('click', function (e) {
        var b = e.target.closest('button[data-v]');
        if (b && !b.disabled) call(KM.audio, 'setTransportSync', b.getAttribute('data-v'));
      });
    }
    var input = $('file-input');
    if (input) {
      input.addEventListener('change', function () {
        var file = input.files && input.files[0];
        if (file) loadSource(file);
        input.value = '';
      });
    }
    ['target-sel', 'files-target'].forEach(function (id) {
      var sel = $(id);
      if (sel) sel.addEventListener('change', function () { chooseTarget(sel.value); });
    });
    ['layout-sel', 'layout-sel-2'].forEach(function (id) {
      var sel = $(id);
      if (sel) sel.addEventListener('change', function () { view.chooseLayout(sel.value); });
    });
    [['loudness-target', 'loudnessTarget'], ['loudness-tp-limit', 'loudnessTpLimit']].forEach(function (pair) {
      var el = $(pair[0]);
      if (!el) return;
      el.addEventListener('input', function () {
        var patch = {};
        patch[pair[1]] = Number(el.value);
        try {
          editReference(patch);
        } catch (err) {
          applyPrefs(); // out of range: the slider shows the target in force again
        }
      });
    });
    var fft = $('fft-sel');
    if (fft) {
      fft.value = String(KM.audio.fftSize);
      fft.addEventListener('change', function () {
        if (!KM.audio.setFftSize(Number(fft.value))) fft.value = String(KM.audio.fftSize);
        dropSpectrumAccumulators();
        holders.spectrum.frozen = null;
        renderFreeze();
        applyPrefs();
      });
    }
    var intensity = $('loudness-intensity');
    if (intensity) {
      intensity.addEventListener('input', function () {
        var v = Number(intensity.value);
        if (!(Number.isFinite(v) && v >= 0.5 && v <= 2)) return;
        setPref('colourIntensity', v);
        call(board(), 'setLoudnessPresentation', { loudnessIntensity: v });
      });
    }
    var monitor = $('monitor-level');
    if (monitor) {
      monitor.addEventListener('input', function () {
        var out = $('monitor-value');
        if (out) out.textContent = monitor.value + '%';
        call(KM.audio, 'setMonitorLevel', Number(monitor.value) / 100);
      });
    }
  }

  // ---- keyboard -----------------------------------------------------------------------------------

  function typingIn(el) {
    if (!el || !el.tagName) return false;
    var tag = el.tagName.toLowerCase();
    return tag === 'input' || tag === 'select' || tag === 'textarea' || el.isContentEditable === true;
  }

  var KEYS = {
    r: function () {
      var b = $('btn-reset');
      if (!b || !b.disabled) KM.audio.reset(true);
    },
    h: toggleHold,
    d: function () { call(KM.audio, 'toggleDemo'); },
    o: function () { openChooser(); },
    s: function () { call(KM.exporters, 'snapshot'); },
    m: function () { call(KM.audio, 'addMarker'); },
    k: nextSkin,
    1: function () { setWorkspace('loudness'); },
    2: function () { setWorkspace('levels'); },
    3: function () { setWorkspace('measure'); },
    4: function () { setWorkspace('files'); },
    5: function () { setWorkspace('board'); }
  };

  function closeFirstOpen() {
    for (var i = 0; i < POPOVERS.length; i++) {
      if (isOpen(POPOVERS[i][0])) return closePopover(POPOVERS[i][0], true);
    }
    return false;
  }

  function onKey(e) {
    if (e.defaultPrevented) return; // the tutorial took it
    if (e.key === 'Escape') {
      if (closeFirstOpen()) e.preventDefault();
      return;
    }
    if (e.metaKey || e.ctrlKey || e.altKey || typingIn(e.target)) return;
    var key = typeof e.key === 'string' && e.key.length === 1 ? e.key.toLowerCase() : '';
    if (!Object.prototype.hasOwnProperty.call(KEYS, key)) return;
    if (key === 'o' && host === 'plugin') return;
    e.preventDefault();
    KEYS[key]();
  }

  // ---- host differences ----------------------------------------------------------------------------

  function applyHost() {
    if (host === 'plugin') root.setAttribute('data-host', 'plugin');
    var appOnly = doc.querySelectorAll('.app-only');
    for (var i = 0; i < appOnly.length; i++) appOnly[i].hidden = host !== 'native';
    var topbar = doc.querySelector('.topbar');
    if (topbar) topbar.classList.toggle('with-pin', host === 'native');
    ['layout-sel', 'layout-sel-2'].forEach(function (id) {
      var el = $(id);
      if (el) el.disabled = host === 'plugin';
    });
    var guide = $('btn-guide');
    if (guide) guide.hidden = host === 'plugin';
  }

  // ---- source block --------------------------------------------------------------------------------

  /** The monitor slider and the Output row matter only while something plays out, or on Measure. */
  function renderMonitor() {
    var src = KM.live && KM.live.source;
    var kind = src && src.kind ? String(src.kind) : 'none';
    var audible = kind === 'file' || kind === 'demo' || current === 'measure';
    var monitor = doc.querySelector('.monitor');
    if (monitor && monitor.hidden === audible) monitor.hidden = !audible;
    var row = $('io-output-row');
    if (row && row.hidden === audible) row.hidden = !audible;
    var level = KM.audio.monitorLevel;
    var slider = $('monitor-level');
    if (slider && typeof level === 'number' && Number.isFinite(level) && doc.activeElement !== slider) {
      var pct = String(Math.round(level * 100));
      if (slider.value !== pct) slider.value = pct;
      var out = $('monitor-value');
      if (out) out.textContent = pct + '%';
    }
  }

  /** The Listen button follows the engine's listen state of the running Zadudiv Master. */
  function renderListen() {
    var b = $('btn-connect-listen');
    var st = KM.audio.rerovevListen;
    if (!b) return;
    var visible = !!st && st.visible === true;
    if (b.hidden === visible) b.hidden = !visible;
    var off = !st || st.available !== true;
    if (b.disabled !== off) b.disabled = off;
    var on = st && st.active === true ? 'true' : 'false';
    if (b.getAttribute('aria-pressed') !== on) b.setAttribute('aria-pressed', on);
  }

  function renderSource() {
    renderMonitor();
    var block = $('source');
    if (!block) return;
    var src = KM.live && KM.live.source;
    var kind = src && src.kind ? String(src.kind) : 'none';
    block.setAttribute('data-state', kind);
    var name = $('source-name');
    var meta = $('source-meta');
    var native = KM.audio.native;
    var waiting = !!native && native.waitingForLocal === true;
    var pressed = { 'btn-demo': kind === 'demo', 'btn-input': kind === 'input' || kind === 'native' || waiting };
    Object.keys(pressed).forEach(function (id) {
      var b = $(id);
      if (b) b.setAttribute('aria-pressed', pressed[id] ? 'true' : 'false');
    });
    // A room metered over the network may refuse a reset: the button says so before a click.
    var uid = native && kind === 'native' ? native.physicalUID : '';
    var lan = typeof KM.audio.isLanPcmSource === 'function' && KM.audio.isLanPcmSource(uid);
    var reset = $('btn-reset');
    var noReset = lan && !call(KM.audio, 'canResetLanRoute', uid);
    if (reset && reset.disabled !== noReset) reset.disabled = noReset;
    renderListen();
    if (kind === 'none') {
      if (name) name.textContent = 'No source';
      if (meta && host !== 'plugin') meta.textContent = SOURCE_NOTE[host] || SOURCE_NOTE.browser;
      else if (meta && src && src.meta) meta.textContent = String(src.meta);
      return;
    }
    if (name) name.textContent = String(src.name);
    if (meta) meta.textContent = kind === 'stopped' ? 'Stopped \u00b7 ' + String(src.meta) : String(src.meta);
  }

  // ---- start ---------------------------------------------------------------------------------------

  /** The Board's shared settings at start-up, or null without a Board. */
  function boardShared() {
    try {
      var model = call(board(), '_model');
      return model && model.shared ? model.shared : null;
    } catch (err) {
      return null;
    }
  }

  /** Drops the spectrum's accumulators and peak curve (a reset measurement). */
  function dropSpectrumAccumulators() {
    holders.spectrum.acc = null;
    holders.spectrum.accN = 0;
    holders.spectrum.peak = null;
  }

  reference.startUp(boardShared());
  wireSegments();
  wireAppearance();
  wirePopovers();
  wireTabs();
  wireActions();
  if (KM.appSnapshots) KM.appSnapshots.create({ closePopover: function (id) { return closePopover(id, true); } });
  KM.appInput.wireDrop({
    workspace: function () { return current; },
    loadSource: loadSource,
    addFiles: function (files) { call(KM.ws && KM.ws.files, 'add', files); }
  });
  applyHost();
  syncSegments();
  doc.addEventListener('keydown', onKey);
  KM.appInput.installAudioResume();
  scope.addEventListener('km:source', renderSource);
  scope.addEventListener('km:status', renderHold);
  scope.addEventListener('km:monitor', renderMonitor);
  scope.addEventListener('km:ws', renderMonitor);
  scope.addEventListener('km:target', function () { applyPrefs(); });
  scope.addEventListener('km:reset', dropSpectrumAccumulators);
  scope.addEventListener('km:rerovevTransportSync', renderTransportSync);
  scope.addEventListener('km:source', renderTransportSync);
  scope.addEventListener('km:rerovevListen', renderListen);
  scope.addEventListener('km:status', renderSource);
  scope.addEventListener('km:layout', function (e) {
    // The image view follows the layout: a field for more than two channels.
    var n = e && e.detail && Array.isArray(e.detail.labels) ? e.detail.labels.length : 2;
    session.imageView = n > 2 ? 'field' : 'scope';
    syncSegments('imageView');
    applyPrefs();
  });
  typography.wireSliders();
  renderSource();
  renderHold();
  renderTransportSync();
  renderFreeze();
  applyPrefs();
  readouts();
  var room = null;
  var sources = KM.appSources.create({
    prefs: prefs,
    setPref: setPref,
    settingsOpen: function () { return isOpen('settings'); },
    post: KM.audio.post,
    onSelection: function () { if (room) room.renderRoomButton(); }
  });
  room = KM.appRoom.create({
    prefs: prefs,
    setPref: setPref,
    post: KM.audio.post,
    sources: sources,
    settingsOpen: function () { return isOpen('settings'); },
    toggleSettings: function () { togglePopover('settings'); }
  });
  scope.addEventListener('km:popover', function (e) { if (e.detail === 'settings') sources.read(); });
  if (host === 'native') sources.read();

  KM.ui = {
    WORKSPACES: WORKSPACES,
    get host() { return host; },
    get workspace() { return current; },
    get prefs() { return prefs; },
    get imageView() { return session.imageView; },
    get selectedQcId() { return view.selectedQcId(); },
    get framesDrawn() { return loop.frames; },
    classicLayoutMetadata: typography.metadata,
    readouts: readouts,
    drawLoudness: drawLoudness,
    markDirty: loop.markDirty,
    setPref: setPref,
    setWorkspace: setWorkspace,
    openPopover: openPopover,
    closePopover: closePopover,
    closePopovers: closePopovers,
    togglePopover: togglePopover,
    openPeakWindow: openPeakWindow,
    renderSource: renderSource,
    sources: sources,
    room: room,
    isAudioFile: KM.appInput.isAudioFile
  };
  emit('km:ready', {});
  KM.setLoudnessPresentation = reference.setLoudnessPresentation;
  KM.setLoudnessReference = reference.setLoudnessReference;
  setWorkspace(prefs.ws);
  loop.start();

  var query = null;
  try {
    query = new scope.URLSearchParams(scope.location.search);
  } catch (err) {
    query = null;
  }
  if (query && query.has('present') && typeof scope.kirvoPresent === 'function') {
    scope.kirvoPresent({
      ws: query.get('ws') || 'loudness',
      demo: query.get('demo') === '1',
      bank: query.get('bank') || undefined,
      color: query.get('color') || undefined,
      hue: query.get('hue') || undefined,
      peak: query.get('peak') === '1'
    });
  }
})(typeof window !== 'undefined' ? window : globalThis);
