/*
 * KirvoPalette16: the sixteen colours that card controls offer (zone, bar and fill colours).
 * Presentation only; nothing that measures or routes reads it. Classic script that sets
 * `KirvoPalette16` and, where `module` exists, exports it.
 */
(function kirvoPalette16Module(scope) {
  'use strict';

  var ROWS = [
    ['Blue', '#5AC8FA'], ['Cyan', '#4FD1C5'], ['Green', '#7ED957'], ['Yellow', '#F4D35E'],
    ['Amber', '#F0B429'], ['Orange', '#FF8C42'], ['Red', '#FF5C5C'], ['Violet', '#A78BFA'],
    ['Cream', '#F2EAD3'], ['Teal', '#2DD4BF'], ['Lime', '#A3E635'], ['Gold', '#D4AF37'],
    ['Coral', '#FF7F50'], ['Magenta', '#EC4899'], ['Ice', '#A8DADC'], ['Slate', '#94A3B8']
  ];
  var names = Object.freeze(ROWS.map(function (r) { return r[0]; }));
  var hex = Object.create(null);
  ROWS.forEach(function (r) { hex[r[0]] = r[1]; });
  Object.freeze(hex);

  function has(name) {
    return typeof name === 'string' && Object.prototype.hasOwnProperty.call(hex, name);
  }

  /** The "#RRGGBB" of a palette name; a RangeError for anything else. */
  function colour(name) {
    if (!has(name)) throw new RangeError('Invalid 16-colour palette choice');
    return hex[name];
  }

  var api = Object.freeze({ names: names, hex: hex, has: has, colour: colour });
  scope.KirvoPalette16 = api;
  if (typeof module !== 'undefined' && module.exports) module.exports = api;
})(typeof window !== 'undefined' ? window : globalThis);
