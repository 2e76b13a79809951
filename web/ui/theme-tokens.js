/*
 * KirvoThemeTokens: the theme check shared by the card renderers. A renderer names the tokens it
 * paints with; a missing one, or one that is not a colour the canvas understands ("#rgb",
 * "#rrggbb", "#rrggbbaa", rgb()/rgba()/hsl()/hsla()), is reported before anything is painted.
 *
 * check(theme, names, prefix) → null when all are usable, else "<prefix> missing tokens: a, b" or
 * "<prefix> invalid colours: a, b". Classic script; sets `KirvoThemeTokens`.
 */
(function kirvoThemeTokensModule(scope) {
  'use strict';

  var COLOUR = /^(#([0-9a-f]{3}|[0-9a-f]{4}|[0-9a-f]{6}|[0-9a-f]{8})|(rgb|rgba|hsl|hsla)\([^()]*\))$/i;

  function isColour(v) {
    return typeof v === 'string' && COLOUR.test(v.trim());
  }

  function check(theme, names, prefix) {
    var T = theme && typeof theme === 'object' ? theme : {};
    var missing = names.filter(function (n) { return typeof T[n] !== 'string' || T[n] === ''; });
    if (missing.length) return prefix + ' missing tokens: ' + missing.join(', ');
    var invalid = names.filter(function (n) { return !isColour(T[n]); });
    return invalid.length ? prefix + ' invalid colours: ' + invalid.join(', ') : null;
  }

  scope.KirvoThemeTokens = Object.freeze({ check: check, isColour: isColour });
})(typeof window !== 'undefined' ? window : globalThis);
