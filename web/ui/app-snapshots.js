/*
 * KM.appSnapshots: snapshots and exports of the page. The Snapshot button and the S key keep the
 * programme readings of a moment (newest first, in memory only); the Snapshots popover lists them
 * and clears, copies or saves them as CSV; the Export popover saves the HTML loudness report, the
 * measurement document (JSON) and the 10 Hz history (CSV) through the engine's `saveFile`.
 * Publishes `KM.exporters` {snapshot, snapshotCsv, measurement, historyCsv, reportHtml}.
 *
 * `create(ctx)`: ctx.closePopover(id). Outside text (source names) is set as text or escaped.
 * Load order: ui/export-builders.js, the engine hub, then this script; ui/app.js creates it.
 */
(function kmAppSnapshotsModule(scope) {
  'use strict';

  var KM = (scope.KM = scope.KM || {});
  var B = KM.exportBuilders;
  if (!B) throw new Error('KM.appSnapshots: ui/export-builders.js must load first');
  var NONE = '\u2014';
  var EMPTY_ROW = 'No snapshots yet \u2014 press Snapshot on the loudness card (S).';
  var EXPORT_NOTE = {
    none: 'Start a source first \u2014 there is nothing measured to export yet.',
    ready: 'Covers the session since the last reset, with target, layout, per-channel peaks and snapshots.'
  };
  var TIMELINE_PICTURE = { w: 1100, h: 280, minutes: 10 };
  var DISTRIBUTION_PICTURE = { w: 1100, h: 220 };

  function finite(v) {
    return typeof v === 'number' && Number.isFinite(v);
  }

  function message(err) {
    return err && err.message ? err.message : String(err);
  }

  function create(ctx) {
    var doc = scope.document;
    var snapshots = [];

    function $(id) {
      return doc.getElementById(id);
    }

    function live() {
      return KM.live || {};
    }

    function measured() {
      var L = live();
      return !!L.snap && ((L.res && L.res.seconds > 0) || (L.hist && L.hist.total > 0));
    }

    function builderContext(pictures) {
      return {
        now: new Date(), clock: scope.performance.now(), snapshots: snapshots,
        T: KM.theme ? KM.theme.T : {}, pictures: pictures || null, audio: KM.audio
      };
    }

    // ---- snapshots -------------------------------------------------------------------------------

    function take() {
      if (!measured()) return false;
      var L = live();
      var res = L.res;
      var target = L.target || {};
      snapshots.unshift({
        at: new Date(), source: B.sourceName(L) || NONE,
        target: (target.label || '') + ' ' + (finite(target.lufs) ? target.lufs : NONE),
        seconds: res.seconds, i: res.i, sMax: res.sMax, mMax: res.mMax, lra: res.lra, tp: res.tp, plr: res.plr, leq: res.leq
      });
      render();
      return true;
    }

    function cell(tr, text, title) {
      var td = doc.createElement('td');
      td.textContent = text;
      if (title) td.title = title;
      tr.appendChild(td);
    }

    function render() {
      var body = $('snaps-body');
      if (body) {
        body.textContent = '';
        if (snapshots.length === 0) {
          var empty = doc.createElement('tr');
          empty.className = 'empty';
          var td = doc.createElement('td');
          td.colSpan = 9;
          td.textContent = EMPTY_ROW;
          empty.appendChild(td);
          body.appendChild(empty);
        }
        snapshots.forEach(function (s) {
          var tr = doc.createElement('tr');
          cell(tr, B.localTime(s.at));
          cell(tr, s.source, s.source);
          [s.i, s.sMax, s.mMax, s.lra, s.tp, s.plr].forEach(function (v) { cell(tr, B.fmt(v)); });
          cell(tr, B.minutes(s.seconds));
          body.appendChild(tr);
        });
      }
      var count = $('snap-count');
      if (count) count.textContent = String(snapshots.length);
      ['btn-snaps-clear', 'btn-snaps-copy', 'btn-snaps-save'].forEach(function (id) {
        var b = $(id);
        if (b) b.disabled = snapshots.length === 0;
      });
    }

    function note(text) {
      var el = $('snaps-note');
      if (el) el.textContent = text;
    }

    /** The browser's copy command on a hidden text area: the fallback when the clipboard refuses. */
    function copyFallback(csv) {
      var area = doc.createElement('textarea');
      area.value = csv;
      area.setAttribute('readonly', '');
      area.style.cssText = 'position:fixed;left:-10000px;top:0;opacity:0';
      doc.body.appendChild(area);
      try {
        area.select();
        if (!doc.execCommand('copy')) throw new Error('the copy command was refused');
        note('Copied as CSV.');
      } catch (err) {
        note('Copy failed: ' + message(err));
      } finally {
        area.remove();
      }
    }

    function copy() {
      var csv = B.snapshotCsv(snapshots);
      var n = snapshots.length;
      var done = function () { note('Copied ' + n + ' snapshot' + (n === 1 ? '' : 's') + ' as CSV.'); };
      try {
        scope.navigator.clipboard.writeText(csv).then(done, function () { copyFallback(csv); });
      } catch (err) {
        copyFallback(csv);
      }
    }

    // ---- exports ---------------------------------------------------------------------------------

    /** A renderer's picture: drawn on a laid-out canvas 10,000 px left of the window, as a PNG URL. */
    function picture(size, paint) {
      var canvas = doc.createElement('canvas');
      canvas.style.cssText = 'position:fixed;left:-10000px;top:0;width:' + size.w + 'px;height:' + size.h + 'px';
      doc.body.appendChild(canvas);
      try {
        paint(canvas);
        return canvas.toDataURL('image/png');
      } catch (err) {
        KM.audio.log('warn', 'report picture: ' + message(err));
        return null;
      } finally {
        canvas.remove();
      }
    }

    function pictures() {
      var D = KM.draw || {};
      var L = live();
      var T = KM.theme ? KM.theme.T : {};
      return {
        timeline: typeof D.timeline === 'function' ? picture(TIMELINE_PICTURE, function (cv) { D.timeline(cv, L, T, TIMELINE_PICTURE.minutes); }) : null,
        distribution: typeof D.distribution === 'function' ? picture(DISTRIBUTION_PICTURE, function (cv) { D.distribution(cv, L, T); }) : null
      };
    }

    var exporters = {
      snapshot: take,
      snapshotCsv: function () { return B.snapshotCsv(snapshots); },
      measurement: function () { return B.measurement(live(), builderContext()); },
      historyCsv: function () { return B.historyCsv(live()); },
      reportHtml: function () { return B.reportHtml(live(), builderContext(pictures())); }
    };

    function names() {
      return B.fileNames(live(), new Date());
    }

    function renderExport() {
      var ready = measured();
      ['btn-export-html', 'btn-export-json', 'btn-export-csv'].forEach(function (id) {
        var b = $(id);
        if (b) b.disabled = !ready;
      });
      var el = $('export-note');
      if (el) el.textContent = ready ? EXPORT_NOTE.ready : EXPORT_NOTE.none;
    }

    function exportWith(fn) {
      return function () {
        if (!measured()) return;
        fn(names());
        ctx.closePopover('export');
      };
    }

    function bind(id, fn) {
      var el = $(id);
      if (el) el.addEventListener('click', fn);
    }

    bind('btn-snaps-clear', function () {
      snapshots.length = 0;
      render();
    });
    bind('btn-snaps-copy', copy);
    bind('btn-snaps-save', function () { KM.audio.saveFile(names().snapshots, 'text/csv', B.snapshotCsv(snapshots)); });
    bind('btn-export-html', exportWith(function (n) { KM.audio.saveFile(n.html, 'text/html', exporters.reportHtml()); }));
    bind('btn-export-json', exportWith(function (n) { KM.audio.saveFile(n.json, 'application/json', JSON.stringify(exporters.measurement(), null, 2)); }));
    bind('btn-export-csv', exportWith(function (n) { KM.audio.saveFile(n.csv, 'text/csv', exporters.historyCsv()); }));
    scope.addEventListener('km:popover', function (e) { if (e && e.detail === 'export') renderExport(); });
    ['km:status', 'km:source', 'km:reset'].forEach(function (name) { scope.addEventListener(name, renderExport); });
    render();
    renderExport();
    KM.exporters = exporters;
    return exporters;
  }

  KM.appSnapshots = Object.freeze({ create: create });
})(typeof window !== 'undefined' ? window : globalThis);
