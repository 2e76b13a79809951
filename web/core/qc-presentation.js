/*
 * KirvoQcPresentation: turns a QC result of KirvoQcPresets into what a badge and its tooltip
 * show: a label ("QC PASS", "REFERENCE", "QC UNAVAILABLE" …), a state word, a multi-line title
 * and an accessible label.
 *
 * Classic script without a document; sets `KirvoQcPresentation`. Everything it returns is plain
 * text for the caller to set as text (never as markup); outputs are frozen. Numbers show at most
 * four decimals without trailing zeros, negatives with the minus sign U+2212.
 */
(function kirvoQcPresentationModule(scope) {
  'use strict';

  var hasOwn = Object.prototype.hasOwnProperty;
  var MINUS = '\u2212';
  var STATUS_WORDS = ['pass', 'fail', 'pending', 'verify', 'measure', 'reference'];

  var METRIC_NAMES = Object.create(null);
  METRIC_NAMES.programmeIntegratedLufs = 'Programme integrated loudness';
  METRIC_NAMES.maxTruePeakDbtp = 'Maximum true peak';
  METRIC_NAMES.fullIntervalLeqM = 'Full-interval Leq(M)';
  METRIC_NAMES['fullIntervalLeqM.dbLeqM'] = 'Full-interval Leq(M)';
  METRIC_NAMES.dialogueIntegratedLufs = 'Dialogue integrated loudness';
  METRIC_NAMES.dialogueTruePeakDbtp = 'Dialogue true peak';

  // Margin parts in the order they are shown; `band` parts take the result's loudness unit.
  var MARGIN_PARTS = [
    ['targetBandRemainingWithSlackLu', 'Target band margin (including comparison slack)', true],
    ['nominalTargetBandRemainingLu', 'Target band margin', true],
    ['nominalTruePeakHeadroomDbtp', 'True peak headroom', false],
    ['truePeakRemainingWithSlackDbtp', 'True peak margin (including comparison slack)', false]
  ];

  function field(record, key) {
    return record && typeof record === 'object' && hasOwn.call(record, key) ? record[key] : undefined;
  }

  function present(value) {
    return value !== undefined && value !== null && value !== '';
  }

  function capitalise(text) {
    return text.charAt(0).toUpperCase() + text.slice(1);
  }

  /** At most four decimals, no trailing zeros, U+2212 for negatives; other values as text. */
  function formatValue(value) {
    if (typeof value !== 'number') return String(value);
    if (!isFinite(value)) return String(value).replace('-', MINUS);
    var rounded = Number(value.toFixed(4));
    if (rounded === 0) return '0';
    var text = String(rounded);
    if (/e/i.test(text)) text = rounded.toFixed(4).replace(/\.?0+$/, '');
    return text.charAt(0) === '-' ? MINUS + text.slice(1) : text;
  }

  /** A field name as words: split at capitals, dots, underscores and hyphens; first word capitalised. */
  function splitName(name) {
    var words = name.replace(/([a-z0-9])([A-Z])/g, '$1 $2').split(/[\s._-]+/).filter(Boolean);
    if (!words.length) return name;
    var text = words.map(function lower(w) { return w.toLowerCase(); }).join(' ');
    return capitalise(text);
  }

  /** One metric name, or several ("a + b", "a, b", "a and b") shown joined by " + ". */
  function metricName(metric) {
    var parts = String(metric).split(/\s*(?:\+|,|\band\b)\s*/).filter(Boolean);
    return parts.map(function one(part) {
      return METRIC_NAMES[part] !== undefined ? METRIC_NAMES[part] : splitName(part);
    }).join(' + ');
  }

  function withUnit(text, unit) {
    return present(unit) ? text + ' ' + unit : text;
  }

  function sentence(text) {
    var t = String(text);
    return /[.!?]$/.test(t) ? t : t + '.';
  }

  function statusOf(result) {
    var status = field(result, 'status');
    if (typeof status !== 'string') return null;
    var word = status.toLowerCase();
    return STATUS_WORDS.indexOf(word) >= 0 ? word : null;
  }

  function measurementLine(result) {
    var metric = field(result, 'actualMetric');
    var unit = field(result, 'unit');
    var measured = field(result, 'measured');
    if (!present(metric) && !present(unit) && !present(measured)) return null;
    var line = 'Measurement: ' + (present(metric) ? metricName(metric) : 'Value') + ': ' +
      withUnit(present(measured) ? formatValue(measured) : 'not yet available', unit);
    var target = field(result, 'target');
    var delta = field(result, 'delta');
    if (present(target)) line += '; target ' + withUnit(formatValue(target), unit);
    if (present(delta)) line += '; difference ' + withUnit(formatValue(delta), unit);
    return line;
  }

  function marginLine(result) {
    var margin = field(result, 'margin');
    if (!margin || typeof margin !== 'object') return null;
    var bandUnit = field(result, 'unit') === 'dB Leq(M)' ? 'dB' : 'LU';
    var parts = [];
    for (var i = 0; i < MARGIN_PARTS.length; i++) {
      var value = field(margin, MARGIN_PARTS[i][0]);
      if (typeof value !== 'number' || !isFinite(value)) continue;
      parts.push(MARGIN_PARTS[i][1] + ' ' + formatValue(value) + ' ' + (MARGIN_PARTS[i][2] ? bandUnit : 'dB'));
    }
    return parts.length ? 'Margins: ' + parts.join('; ') : null;
  }

  function reasonsLine(result) {
    var parts = [];
    var reasons = field(result, 'reasons');
    if (Array.isArray(reasons)) {
      for (var i = 0; i < reasons.length; i++) {
        var reason = present(reasons[i]) ? String(reasons[i]).replace(/\.$/, '') : '';
        if (reason && parts.indexOf(reason) < 0) parts.push(reason);
      }
    }
    var missing = field(result, 'missingRequirements');
    if (Array.isArray(missing) && missing.length) {
      parts.push('Missing: ' + missing.map(function name(m) { return metricName(m); }).join(', '));
    }
    return parts.length ? 'Why: ' + parts.join('; ') : null;
  }

  /**
   * @param {object|null} result a KirvoQcPresets result (or null)
   * @param {{gateReason?: string, fallbackReason?: string}} [options] a gate reason withholds
   *   the decision; a fallback reason replaces the explanation
   * @returns {{label: string, state: string, title: string, ariaLabel: string, status: string|null}}
   */
  function format(result, options) {
    var gateReason = field(options, 'gateReason');
    var fallbackReason = field(options, 'fallbackReason');
    var gated = present(gateReason);
    var status = statusOf(result);
    var valid = status !== null && field(result, 'selection') !== 'unavailable';
    var available = valid && !gated;
    var reference = valid && (status === 'reference' || (field(result, 'advisory') === true && status === 'pass'));
    var label, state;
    if (!available) {
      label = reference ? 'REFERENCE UNAVAILABLE' : 'QC UNAVAILABLE';
      state = 'unavailable';
    } else if (reference) {
      label = 'REFERENCE';
      state = 'reference';
    } else {
      label = 'QC ' + status.toUpperCase();
      state = status;
    }

    var lines = ['Status: ' + capitalise(state)];
    if (gated) lines.push('Why: Current decision withheld because ' + sentence(gateReason));
    else if (present(fallbackReason)) lines.push('Why: ' + sentence(fallbackReason));
    else if (!valid) lines.push('Why: No QC assessment is available.');
    if (available) {
      var measurement = measurementLine(result);
      if (measurement) lines.push(measurement);
      var margins = marginLine(result);
      if (margins) lines.push(margins);
    }
    var source = field(result, 'source');
    if (present(source)) lines.push('Source: ' + source);
    if (field(result, 'advisory') === true) {
      lines.push('Classification: Advisory reference; this is not a formal QC pass.');
    }
    if (!gated && !present(fallbackReason)) {
      var why = reasonsLine(result);
      if (why) lines.push(why);
    }
    var restriction = field(result, 'layoutRestriction');
    if (present(restriction)) lines.push('Layout restriction: ' + restriction);
    var rerender = field(result, 'rerenderNote');
    if (present(rerender)) lines.push('Rerender note: ' + rerender);

    var title = lines.join('\n');
    return Object.freeze({
      label: label,
      state: state,
      title: title,
      ariaLabel: label + '. ' + title,
      status: available ? status : null
    });
  }

  scope.KirvoQcPresentation = Object.freeze({
    format: format,
    formatValue: formatValue,
    metricName: metricName
  });
})(typeof globalThis !== 'undefined' ? globalThis : this);
