/*
 * KM.theme: appearance, skin and colour mode of the page, and the colour tokens for canvases.
 *
 * The style sheet holds every colour as a CSS custom property on the root element; canvases cannot
 * read CSS, so `T` copies the tokens into one plain object (updated in place) that every draw call
 * receives. Because every canvas draws on a glass screen, the plain text, line, recess and verdict
 * tokens of `T` are replaced by their glass counterparts. After every re-read "km:theme" is
 * dispatched; a skin change also dispatches "km:skin" (detail: the skin).
 *
 * Stored keys: "kirvo-meter-theme" ("system", "dark", "light"), "kirvo-meter-skin" (one of
 * `SKINS`), "kirvo-meter-color" (one of `COLOR_MODES`), "kirvo-meter-color-hue" ("#rrggbb").
 * Unreadable storage gives "system", "studio" and "auto"; a refused write keeps the choice for the
 * session. The query parameters `skin` and `theme` apply for this load only and are never stored.
 *
 * `alpha`, `rgb` and `makeTrace` are DOM-free. Needs ui/storage.js first.
 */
(function kmThemeModule(scope) {
  'use strict';

  var KM = (scope.KM = scope.KM || {});
  var doc = scope.document || null;
  var root = doc ? doc.documentElement : null;

  var THEME_KEY = 'kirvo-meter-theme';
  var SKIN_KEY = 'kirvo-meter-skin';
  var COLOR_KEY = 'kirvo-meter-color';
  var HUE_KEY = 'kirvo-meter-color-hue';
  var SKINS = Object.freeze(['panel', 'bars', 'radar', 'navy', 'macos27', 'studio']);
  var DEFAULT_SKIN = 'studio';
  var FOLLOWS_SYSTEM_SKIN = 'macos27';
  var PREFS = Object.freeze(['system', 'dark', 'light']);
  var COLOR_MODES = Object.freeze(['auto', 'mono', 'rainbow']);
  var HEX6 = /^#([0-9a-fA-F]{2})([0-9a-fA-F]{2})([0-9a-fA-F]{2})$/;
  var RGB_FN = /^rgba?\(\s*([-+\d.eE]+)\s*,\s*([-+\d.eE]+)\s*,\s*([-+\d.eE]+)\s*(?:,\s*([-+\d.eE]+%?)\s*)?\)$/;

  var TOKENS = Object.freeze([
    'bg', 'surface', 'soft', 'raised', 'line', 'line-strong', 'ink', 'muted', 'faint', 'accent',
    'accent-text', 'accent-ink', 'accent-soft', 'recess', 'pass', 'warn', 'fail', 'meter-ok',
    'meter-low', 'meter-hot', 'meter-over', 'glass', 'glass-line', 'readout', 'readout-dim', 'seg-off',
    'key', 'key-hi', 'glass-ink', 'glass-muted', 'glass-faint', 'glass-grid', 'glass-grid-strong',
    'glass-recess', 'glass-pass', 'glass-warn', 'glass-fail'
  ]);
  // Canvases draw on glass: these plain tokens take their glass counterparts in `T`.
  var GLASS_SWAP = Object.freeze([
    ['ink', 'glass-ink'], ['muted', 'glass-muted'], ['faint', 'glass-faint'], ['line', 'glass-grid'],
    ['line-strong', 'glass-grid-strong'], ['recess', 'glass-recess'], ['pass', 'glass-pass'],
    ['warn', 'glass-warn'], ['fail', 'glass-fail']
  ]);

  // Rainbow: hue 0..285 degrees over u, saturation 85 %, lightness by appearance; the warm glow.
  var RAINBOW_SPAN_DEG = 285;
  var RAINBOW_SAT = 0.85;
  var RAINBOW_LIGHT = { light: 0.45, dark: 0.62 };
  var WARM = { hueDeg: 36, sat: 0.95, light: 0.48, dark: 0.62 };

  // ---- colour helpers (DOM-free) ---------------------------------------------------------------

  /** @returns {number[]|null} [r, g, b, a] of "#rrggbb" or "rgb(…)"/"rgba(…)", else null */
  function parseColour(colour) {
    var s = typeof colour === 'string' ? colour.trim() : '';
    var m = HEX6.exec(s);
    if (m) return [parseInt(m[1], 16), parseInt(m[2], 16), parseInt(m[3], 16), 1];
    m = RGB_FN.exec(s);
    if (!m) return null;
    var a = 1;
    if (m[4] !== undefined) a = m[4].slice(-1) === '%' ? parseFloat(m[4]) / 100 : parseFloat(m[4]);
    var out = [Number(m[1]), Number(m[2]), Number(m[3]), a];
    return out.every(Number.isFinite) ? out : null;
  }

  /**
   * A colour with an alpha: "#rrggbb" becomes "rgba(r,g,b,a)"; an rgb()/rgba() string keeps its
   * channels and multiplies its own alpha (1 when absent) by a; anything else comes back unchanged.
   */
  function alpha(colour, a) {
    var c = parseColour(colour);
    if (!c) return colour;
    return 'rgba(' + c[0] + ',' + c[1] + ',' + c[2] + ',' + (c[3] * a) + ')';
  }

  /** @returns {number[]} [r, g, b] of "#rrggbb" or an rgb()/rgba() string, [0, 0, 0] otherwise */
  function rgb(colour) {
    var c = parseColour(colour);
    return c ? [c[0], c[1], c[2]] : [0, 0, 0];
  }

  /** Standard HSL to RGB, each channel rounded; h in degrees, s and l in 0..1. */
  function hslToRgb(h, s, l) {
    var c = (1 - Math.abs(2 * l - 1)) * s;
    var hp = (((h % 360) + 360) % 360) / 60;
    var x = c * (1 - Math.abs((hp % 2) - 1));
    var r = 0;
    var g = 0;
    var b = 0;
    if (hp < 1) { r = c; g = x; } else if (hp < 2) { r = x; g = c; } else if (hp < 3) { g = c; b = x; } else if (hp < 4) { g = x; b = c; } else if (hp < 5) { r = x; b = c; } else { r = c; b = x; }
    var m = l - c / 2;
    return [Math.round((r + m) * 255), Math.round((g + m) * 255), Math.round((b + m) * 255)];
  }

  function rgbText(c) {
    return 'rgb(' + c[0] + ', ' + c[1] + ', ' + c[2] + ')';
  }

  function clampUnit(u) {
    var v = Number(u);
    if (!(v > 0)) return 0; // NaN and negatives
    return v > 1 ? 1 : v;
  }

  /**
   * The colour-mode object of `T.trace`.
   * @param {string} mode "auto", "mono" or "rainbow" (anything else counts as "auto")
   * @param {{skin: string, name: string, accent: string, ink: string, hue: string}} o the skin,
   *   the appearance, the accent, the glass ink and the Mono colour
   * @returns {{mode: string, base: string, at: function(number): string,
   *   rgbAt: function(number): number[], warm?: string}}
   */
  function makeTrace(mode, o) {
    var m = COLOR_MODES.indexOf(mode) >= 0 ? mode : 'auto';
    if (m === 'rainbow') {
      var light = o.name === 'light';
      var lightness = light ? RAINBOW_LIGHT.light : RAINBOW_LIGHT.dark;
      var rgbAt = function (u) { return hslToRgb(RAINBOW_SPAN_DEG * clampUnit(u), RAINBOW_SAT, lightness); };
      return {
        mode: m,
        base: o.ink,
        at: function (u) { return rgbText(rgbAt(u)); },
        rgbAt: rgbAt,
        warm: rgbText(hslToRgb(WARM.hueDeg, WARM.sat, light ? WARM.light : WARM.dark))
      };
    }
    var base = m === 'mono' ? (o.hue || o.accent || o.ink) : (o.skin === 'studio' ? o.accent : o.ink);
    var triple = rgb(base);
    return {
      mode: m,
      base: base,
      at: function () { return base; },
      rgbAt: function () { return triple.slice(); }
    };
  }

  // ---- stored choices -------------------------------------------------------------------------

  function stored(key) {
    return KM.store ? KM.store.get(key) : null;
  }

  function store(key, value) {
    return KM.store ? KM.store.set(key, value) : false;
  }

  function pref() {
    var p = stored(THEME_KEY);
    return PREFS.indexOf(p) >= 0 ? p : 'system';
  }

  function skin() {
    var k = stored(SKIN_KEY);
    return SKINS.indexOf(k) >= 0 ? k : DEFAULT_SKIN;
  }

  // A colour chosen without storing (present mode) wins for this load.
  var sessionColor = { mode: null, hue: null };

  function colorMode() {
    var m = sessionColor.mode || stored(COLOR_KEY);
    return COLOR_MODES.indexOf(m) >= 0 ? m : 'auto';
  }

  function colorHue() {
    var h = sessionColor.hue || stored(HUE_KEY);
    if (h && HEX6.test(h)) return h;
    return T.accent || T.ink;
  }

  function query(name) {
    try {
      return new scope.URLSearchParams(scope.location.search).get(name);
    } catch (err) {
      return null;
    }
  }

  function systemLight() {
    try {
      return !!(scope.matchMedia && scope.matchMedia('(prefers-color-scheme: light)').matches);
    } catch (err) {
      return false;
    }
  }

  // ---- T ---------------------------------------------------------------------------------------

  var T = { name: 'dark', skin: DEFAULT_SKIN, trace: null, colorKey: '' };

  function emit(name, detail) {
    if (typeof scope.dispatchEvent !== 'function' || typeof scope.CustomEvent !== 'function') return;
    try {
      scope.dispatchEvent(new scope.CustomEvent(name, { detail: detail }));
    } catch (err) {
      // A listener's failure is its own.
    }
  }

  /** Re-reads every token into `T` (undefined tokens read as ""). */
  function read() {
    var cs = null;
    try {
      cs = root && scope.getComputedStyle ? scope.getComputedStyle(root) : null;
    } catch (err) {
      cs = null;
    }
    TOKENS.forEach(function (k) {
      T[k] = cs ? String(cs.getPropertyValue('--' + k) || '').trim() : '';
    });
    T.name = root && root.getAttribute('data-theme') === 'light' ? 'light' : 'dark';
    T.skin = root ? root.getAttribute('data-skin') || DEFAULT_SKIN : DEFAULT_SKIN;
    GLASS_SWAP.forEach(function (pair) { T[pair[0]] = T[pair[1]]; });
    T.trace = makeTrace(colorMode(), { skin: T.skin, name: T.name, accent: T.accent, ink: T.ink, hue: colorHue() });
    T.colorKey = [T.name, T.trace.mode, T.trace.base].join('|');
    return T;
  }

  function refresh() {
    read();
    emit('km:theme', { name: T.name, skin: T.skin });
  }

  function setTheme(p) {
    var applied = PREFS.indexOf(p) >= 0 ? p : 'system';
    if (!root) return applied;
    root.setAttribute('data-theme-pref', applied);
    var q = query('theme');
    var theme = q === 'light' || q === 'dark' ? q : applied === 'system' ? (systemLight() ? 'light' : 'dark') : applied;
    root.setAttribute('data-theme', theme);
    return applied;
  }

  /** Applies an appearance preference without storing it. */
  function apply(p) {
    setTheme(p);
    refresh();
  }

  /** Stores an appearance preference and applies it (the macOS 27 skin keeps following the system). */
  function set(p) {
    var v = PREFS.indexOf(p) >= 0 ? p : 'system';
    store(THEME_KEY, v);
    setTheme(currentSkin() === FOLLOWS_SYSTEM_SKIN ? 'system' : v);
    refresh();
  }

  function currentSkin() {
    var k = root ? root.getAttribute('data-skin') : null;
    return SKINS.indexOf(k) >= 0 ? k : DEFAULT_SKIN;
  }

  /** The appearance a skin runs with: the system for macOS 27, else the stored preference. */
  function preferenceFor(k) {
    return k === FOLLOWS_SYSTEM_SKIN ? 'system' : pref();
  }

  function setSkin(k, persist) {
    var next = SKINS.indexOf(k) >= 0 ? k : DEFAULT_SKIN;
    if (persist !== false) store(SKIN_KEY, next);
    if (root) {
      root.setAttribute('data-skin', next);
      var wanted = preferenceFor(next);
      if (root.getAttribute('data-theme-pref') !== wanted) setTheme(wanted);
    }
    refresh();
    emit('km:skin', next);
    return next;
  }

  /** Sets the colour mode and/or the Mono colour; `persist` false keeps them for this load only. */
  function setColor(mode, hex, persist) {
    var keep = persist !== false;
    if (mode !== undefined && mode !== null) {
      var m = COLOR_MODES.indexOf(mode) >= 0 ? mode : 'auto';
      if (keep) store(COLOR_KEY, m);
      sessionColor.mode = keep ? null : m;
    }
    if (typeof hex === 'string' && HEX6.test(hex)) {
      if (keep) store(HUE_KEY, hex.toLowerCase());
      sessionColor.hue = keep ? null : hex.toLowerCase();
    }
    refresh();
  }

  // ---- load ------------------------------------------------------------------------------------

  if (root) {
    var initial = root.getAttribute('data-skin');
    if (SKINS.indexOf(initial) < 0) initial = skin();
    var qSkin = query('skin');
    if (SKINS.indexOf(qSkin) >= 0) initial = qSkin;
    root.setAttribute('data-skin', initial);
    setTheme(preferenceFor(initial));
    try {
      var mq = scope.matchMedia ? scope.matchMedia('(prefers-color-scheme: light)') : null;
      if (mq && typeof mq.addEventListener === 'function') {
        mq.addEventListener('change', function () {
          if (currentSkin() === FOLLOWS_SYSTEM_SKIN || pref() === 'system') apply('system');
        });
      }
    } catch (err) {
      // No media queries: the appearance stays as applied.
    }
  }
  read();

  KM.theme = {
    T: T,
    SKINS: SKINS,
    COLOR_MODES: COLOR_MODES,
    TOKENS: TOKENS,
    read: read,
    pref: pref,
    set: set,
    apply: apply,
    skin: skin,
    setSkin: setSkin,
    colorMode: colorMode,
    colorHue: colorHue,
    setColor: setColor,
    alpha: alpha,
    rgb: rgb,
    makeTrace: makeTrace
  };
})(typeof window !== 'undefined' ? window : globalThis);
