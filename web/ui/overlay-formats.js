/*
 * KirvoOverlayFormats: the text rules of the overlay's utilities — the CSS colour grammar, the
 * calendar parts of an instant in a time zone, the clock and date texts, and the frames field of
 * a timecode text. Pure functions; nothing here reads a clock.
 *
 * Failures are {ok: false, reason}: "clock-invalid", "timezone-invalid", "date-format-invalid",
 * "date-format-unsupported".
 *
 * DOM-free classic script; sets `KirvoOverlayFormats` and, where `module` exists, exports it.
 */
(function kirvoOverlayFormatsModule(scope) {
  'use strict';

  var DATE_FORMAT_CHARS = 32;
  var NUM = '[+-]?(?:\\d+\\.?\\d*|\\.\\d+)(?:[eE][+-]?\\d+)?';
  var PCT = NUM + '%';
  var C = '(?:' + NUM + '%?)';
  var HUE = NUM + '(?:deg|grad|rad|turn)?';
  function functional(names, first, rest) {
    var comma = first + '\\s*,\\s*' + rest + '\\s*,\\s*' + rest + '(?:\\s*,\\s*' + C + ')?';
    var space = first + '\\s+' + rest + '\\s+' + rest + '(?:\\s*\\/\\s*' + C + ')?';
    return new RegExp('^' + names + '\\(\\s*(?:' + comma + '|' + space + ')\\s*\\)$', 'i');
  }
  var COLOR_FORMS = [
    /^#(?:[0-9a-f]{3}|[0-9a-f]{4}|[0-9a-f]{6}|[0-9a-f]{8})$/i,
    /^transparent$/i,
    functional('rgba?', C, C),
    functional('hsla?', HUE, PCT)
  ];
  var COLOR_LOOK = /^(?:#|rgba?\(|hsla?\()|^transparent$/i;
  var DATE_NAMES = Object.freeze({
    iso: 'YYYY-MM-DD', ymd: 'YYYY-MM-DD', 'yyyy-mm-dd': 'YYYY-MM-DD',
    us: 'MM/DD/YYYY', mdy: 'MM/DD/YYYY', 'mm/dd/yyyy': 'MM/DD/YYYY',
    eu: 'DD/MM/YYYY', dmy: 'DD/MM/YYYY', 'dd/mm/yyyy': 'DD/MM/YYYY',
    'yyyy年mm月dd日': 'YYYY年MM月DD日'
  });
  var TIMECODE_SHAPE = /^([-\u2212]?\d{2}:\d{2}:\d{2})[:;]\d{2}$/;

  function isFiniteNumber(v) {
    return typeof v === 'number' && isFinite(v);
  }

  function pad(n, width) {
    var s = String(Math.abs(n));
    while (s.length < width) s = '0' + s;
    return (n < 0 ? '-' : '') + s;
  }

  /** True for a whole-string CSS colour of the accepted forms (component ranges unchecked). */
  function isCssColor(s) {
    return typeof s === 'string' && COLOR_FORMS.some(function (re) { return re.test(s); });
  }

  /** True for a text that means to be a CSS colour (so a failure is "color-invalid", not a token). */
  function looksLikeColor(s) {
    return typeof s === 'string' && COLOR_LOOK.test(s);
  }

  /**
   * Calendar parts of an instant in a time zone (default "UTC"), 24-hour cycle.
   * @returns {{ok: true, parts: {year, month, day, hour, minute, second}, timeZone: string}|{ok: false, reason: string}}
   */
  function partsFromEpoch(epochMs, timeZone) {
    var zone = timeZone === undefined || timeZone === null ? 'UTC' : timeZone;
    if (!isFiniteNumber(epochMs) || isNaN(new Date(epochMs).getTime())) return { ok: false, reason: 'clock-invalid' };
    var fmt;
    try {
      if (typeof zone !== 'string' || !zone) throw new RangeError('zone');
      fmt = new Intl.DateTimeFormat('en-US', {
        timeZone: zone, hourCycle: 'h23', year: 'numeric', month: 'numeric', day: 'numeric', hour: 'numeric', minute: 'numeric', second: 'numeric'
      });
    } catch (err) {
      return { ok: false, reason: 'timezone-invalid' };
    }
    var parts = { year: 0, month: 0, day: 0, hour: 0, minute: 0, second: 0 };
    var era = 'AD';
    fmt.formatToParts(new Date(epochMs)).forEach(function (p) {
      if (own(parts, p.type)) parts[p.type] = Number(p.value);
      else if (p.type === 'era') era = p.value;
    });
    if (era === 'BC') parts.year = 1 - parts.year;
    parts.hour %= 24;
    return { ok: true, parts: parts, timeZone: zone };
  }

  function own(o, k) {
    return Object.prototype.hasOwnProperty.call(o, k);
  }

  /** Injected wall-clock parts: all finite, the hour taken modulo 24. */
  function wallParts(wall) {
    var keys = ['year', 'month', 'day', 'hour', 'minute', 'second'];
    if (!wall || typeof wall !== 'object') return { ok: false, reason: 'clock-invalid' };
    var parts = {};
    for (var i = 0; i < keys.length; i++) {
      if (!isFiniteNumber(wall[keys[i]])) return { ok: false, reason: 'clock-invalid' };
      parts[keys[i]] = Math.floor(wall[keys[i]]);
    }
    parts.hour = ((parts.hour % 24) + 24) % 24;
    return { ok: true, parts: parts, timeZone: 'injected' };
  }

  /** "HH:MM(:SS)" in 24 hours, else "h:MM(:SS) AM|PM" (hour 0 reads 12). */
  function formatClockTime(parts, hour24, showSeconds) {
    var tail = ':' + pad(parts.minute, 2) + (showSeconds ? ':' + pad(parts.second, 2) : '');
    if (hour24 !== false) return pad(parts.hour, 2) + tail;
    var h = parts.hour % 12 === 0 ? 12 : parts.hour % 12;
    return h + tail + (parts.hour < 12 ? ' AM' : ' PM');
  }

  /** The pattern of a date format name or pattern text: {ok, pattern} or a reason. */
  function datePattern(format) {
    var f = format === undefined || format === null ? 'iso' : format;
    if (typeof f !== 'string' || f.length === 0 || f.length > DATE_FORMAT_CHARS) return { ok: false, reason: 'date-format-invalid' };
    var named = own(DATE_NAMES, f.toLowerCase()) ? DATE_NAMES[f.toLowerCase()] : null;
    if (named) return { ok: true, pattern: named };
    if (/[A-Za-z]/.test(f.replace(/[YMD]/g, ''))) return { ok: false, reason: 'date-format-unsupported' };
    return { ok: true, pattern: f };
  }

  /** The date text of calendar parts: tokens YYYY, MM, M, DD, D; everything else copied. */
  function formatDate(parts, format) {
    var p = datePattern(format);
    if (!p.ok) return p;
    var s = p.pattern;
    var out = '';
    for (var i = 0; i < s.length;) {
      if (s.substr(i, 4) === 'YYYY') { out += pad(parts.year, 4); i += 4; }
      else if (s.substr(i, 2) === 'MM') { out += pad(parts.month, 2); i += 2; }
      else if (s.substr(i, 2) === 'DD') { out += pad(parts.day, 2); i += 2; }
      else if (s[i] === 'M') { out += String(parts.month); i += 1; }
      else if (s[i] === 'D') { out += String(parts.day); i += 1; }
      else { out += s[i]; i += 1; }
    }
    return { ok: true, text: out };
  }

  /** A timecode-shaped text without its frames field; any other text unchanged. */
  function withoutFrames(text) {
    var m = TIMECODE_SHAPE.exec(text);
    return m ? m[1] : text;
  }

  var api = Object.freeze({
    DATE_FORMAT_CHARS: DATE_FORMAT_CHARS,
    isCssColor: isCssColor,
    looksLikeColor: looksLikeColor,
    partsFromEpoch: partsFromEpoch,
    wallParts: wallParts,
    formatClockTime: formatClockTime,
    datePattern: datePattern,
    formatDate: formatDate,
    withoutFrames: withoutFrames
  });
  scope.KirvoOverlayFormats = api;
  if (typeof module !== 'undefined' && module.exports) module.exports = api;
})(typeof window !== 'undefined' ? window : globalThis);
