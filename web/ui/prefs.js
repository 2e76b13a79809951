/*
 * KM.prefs: the preferences record of the page ("kirvo-meter-ui-v2"), one JSON object of strings
 * (three fields are numbers). DOM-free, so the merge runs under node tests too.
 *
 * Loading lays the stored record over the defaults field by field. Anything unreadable, or JSON
 * that is not an object, counts as {}. A field with a closed list of values that holds anything
 * else takes its default; the numbers must be finite and in range; `target` must be a string;
 * fields this page does not know are kept and written back unchanged. The record is always
 * written whole.
 */
(function kmPrefsModule(scope) {
  'use strict';

  var KM = (scope.KM = scope.KM || {});
  var KEY = 'kirvo-meter-ui-v2';

  var DEFAULTS = Object.freeze({
    chanMode: 'peak', histView: 'timeline', histSpan: '1', specView: 'fft', rtaRes: '3', weight: 'z',
    avg: 'fast', peakCurve: 'on', reference: 'off', units: 'abs', colourIntensity: 1.25, scale: '9',
    target: 'apple', customTarget: -23, customCeiling: -1, ws: 'loudness', gate: 'auto',
    meteringClock: 'tc-lock', bankType: 'tp', align: '18', rmsWin: '300', aes17: 'off', bankHold: '2',
    alertTp: 'ceiling', alertHigh: '5', alertLow: 'off', alertLowSec: '10', timeBase: 'elapsed',
    longSpan: '600', longView: 'loud', genType: 'pink', genLevel: '-30', genFreq: '1000', genSweep: '5',
    genOut: 'off', tfInput: 'virtual', tfSize: '32768', tfAvg: '8', tfSmooth: '12', tfBlank: '0.5',
    irUnit: 'ms', splW: 'A', splT: 'fast', splCh: 'sum', splCal: '0', windowFloat: 'off'
  });

  // Fields whose values form a closed list; a stored value outside it takes the default.
  var CHOICES = Object.freeze({
    chanMode: ['peak', 'rms', 'lufs'],
    histView: ['timeline', 'levels', 'radar', 'dist'],
    histSpan: ['1', '10'],
    specView: ['fft', 'rta', 'gram', 'wave'],
    rtaRes: ['1', '3', '6', '12', '24'],
    weight: ['z', 'a', 'c'],
    avg: ['off', 'fast', 'slow', 'inf'],
    peakCurve: ['on', 'off'],
    reference: ['off', 'pink', 'white'],
    units: ['abs', 'rel'],
    scale: ['9', '18'],
    ws: ['loudness', 'levels', 'measure', 'files', 'board'],
    gate: ['auto', 'g10', 'g8', 'ungated'],
    meteringClock: ['tc-lock', 'free-run'],
    bankType: ['tp', 'peak', 'rms', 'loud', 'ppmEBU', 'ppmBBC', 'ppmDIN', 'ppmNordic', 'vu', 'k20', 'k14', 'k12'],
    align: ['18', '20'],
    rmsWin: ['100', '300', '600', '1000'],
    aes17: ['off', 'on'],
    bankHold: ['0', '2', '5', 'inf'],
    alertTp: ['ceiling', '-3', '-2', '-1', '0'],
    alertHigh: ['off', '2', '3', '5', '8'],
    alertLow: ['off', '10', '15', '20'],
    alertLowSec: ['3', '10', '30'],
    timeBase: ['elapsed', 'clock', 'file'],
    longSpan: ['60', '600', '3600', '28800', '86400'],
    longView: ['loud', 'tp'],
    genType: ['pink', 'white', 'sine', 'sweep'],
    genSweep: ['2', '5', '10'],
    genOut: ['on', 'off'],
    tfSize: ['16384', '32768', '65536'],
    tfAvg: ['4', '8', '16', 'inf'],
    tfSmooth: ['0', '24', '12', '6', '3'],
    tfBlank: ['0', '0.5', '0.8'],
    irUnit: ['ms', 'm'],
    splW: ['A', 'C', 'Z'],
    splT: ['fast', 'slow'],
    windowFloat: ['off', 'daw', 'always']
  });

  // The three numeric fields with their ranges.
  var NUMBERS = Object.freeze({
    colourIntensity: [0.5, 2],
    customTarget: [-36, -9],
    customCeiling: [-3, 0]
  });

  function isObject(v) {
    return v !== null && typeof v === 'object' && !Array.isArray(v);
  }

  /** The stored text as an object: unreadable text or JSON that is not an object counts as {}. */
  function readObject(text) {
    if (typeof text !== 'string') return {};
    try {
      var v = JSON.parse(text);
      return isObject(v) ? v : {};
    } catch (err) {
      return {};
    }
  }

  function own(obj, key) {
    return Object.prototype.hasOwnProperty.call(obj, key);
  }

  /** Whether `value` may stand in field `name` (unknown fields always may). */
  function valid(name, value) {
    if (own(NUMBERS, name)) {
      var r = NUMBERS[name];
      return typeof value === 'number' && Number.isFinite(value) && value >= r[0] && value <= r[1];
    }
    if (own(CHOICES, name)) return CHOICES[name].indexOf(value) >= 0;
    if (own(DEFAULTS, name) || name === 'inputSource') return typeof value === 'string';
    return true;
  }

  /**
   * The record for a stored text: the defaults, each replaced by a valid stored value, plus every
   * unknown stored field as it was.
   * @param {string|null} text
   * @returns {object} a fresh, mutable record
   */
  function parse(text) {
    var stored = readObject(text);
    var out = {};
    Object.keys(DEFAULTS).forEach(function (k) { out[k] = DEFAULTS[k]; });
    Object.keys(stored).forEach(function (k) {
      if (k === '__proto__') return;
      if (valid(k, stored[k])) out[k] = stored[k];
    });
    return out;
  }

  /** The record from web storage (defaults when storage is missing or refused). */
  function load() {
    return parse(KM.store ? KM.store.get(KEY) : null);
  }

  /** Writes the record whole; false when storage refused it (the record stays in force). */
  function save(record) {
    if (!KM.store || !isObject(record)) return false;
    return KM.store.set(KEY, JSON.stringify(record));
  }

  KM.prefs = Object.freeze({
    KEY: KEY,
    DEFAULTS: DEFAULTS,
    CHOICES: CHOICES,
    valid: valid,
    parse: parse,
    load: load,
    save: save
  });
})(typeof window !== 'undefined' ? window : globalThis);
