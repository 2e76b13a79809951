/*
 * KM.ws.levels: the Levels workspace. A bank of programme meters of one type for every channel
 * (split into several canvases when one would pass 8,192 backing-store pixels), the programme and
 * per-channel statistics, the event log with its thresholds and the long history of up to 24 h.
 * The engine keeps readings, statistics, events and histories; this script draws them, keeps the
 * peak holds and writes the level and threshold preferences to the engine.
 *
 * `draw(now)` runs every frame while Levels is shown. Statistics and events are rewritten at most
 * every 250 ms and only when their HTML changed (`rewrites` counts the writes). Outside text
 * (channel, source and marker labels) is always escaped.
 * Load order: ui/draw.js, core/levels.js, ui/levels-model.js, the engine hub, then this script
 * (before ui/app.js, whose "km:ready" wires it).
 */
(function kmLevelsWorkspaceModule(scope) {
  'use strict';

  var KM = (scope.KM = scope.KM || {});
  var D = KM.draw;
  var M = KM.levelsModel;
  if (!D || !M) throw new Error('KM.ws.levels: ui/draw.js and ui/levels-model.js must load first');

  var TEXT_EVERY_MS = 250;
  var LONG_EVERY_FRAME_S = 600;
  var NOTE_KEEP_MS = 3000;
  var HOLD_MS = { 0: 0, 2: 2000, 5: 5000, inf: Infinity };
  var ALERT_PREFS = [['alert-tp', 'alertTp'], ['alert-high', 'alertHigh'], ['alert-low', 'alertLow'], ['alert-low-sec', 'alertLowSec']];
  var LEVEL_NOTE = 'Programme meters start with the level module (core/levels.js)';
  var WAITING = 'Waiting for signal';
  var BALLISTICS_NOTE = 'PPM and VU ballistics are modelled on IEC 60268-10 and -17; the IEC tone-burst tables were not available to verify against.';
  var ALIGN_NOTE = 'Alignment places the PPM TEST mark and 0 VU. With AES17 an RMS reading of a sine equals its peak level.';
  var EVENTS_NOTE = 'Events are logged while measuring, with elapsed, clock and file time.';
  var doc = scope.document || null;

  var holds = { type: null, n: -1, list: [] };
  var text = { at: -Infinity, stats: '', cells: '', eventsAt: -Infinity, eventsKey: '', noteUntil: 0 };
  var long = { at: -Infinity };
  var minimums = { w: '', h: '' };
  var rewrites = { stats: 0, events: 0 };
  var measureCtx = null;
  var appliedAlerts = null;

  function finite(v) {
    return typeof v === 'number' && Number.isFinite(v);
  }

  function $(id) {
    return doc ? doc.getElementById(id) : null;
  }

  function live() {
    return KM.live || {};
  }

  function prefs() {
    return KM.ui && KM.ui.prefs ? KM.ui.prefs : KM.prefs ? KM.prefs.DEFAULTS : {};
  }

  function setText(el, t) {
    if (el && el.textContent !== t) el.textContent = t;
  }

  function ratio() {
    return scope.devicePixelRatio > 0 ? scope.devicePixelRatio : 1;
  }

  function offscreen() {
    if (!measureCtx && doc) measureCtx = doc.createElement('canvas').getContext('2d');
    return measureCtx;
  }

  /** Bank geometry for an offered W × H (see KM.levelsModel.bankLayout). */
  function bankLayout(W, H, L, type, context) {
    return M.bankLayout(W, H, L, type, context, prefs(), ratio());
  }

  /** The same with the page's live state and the stored meter type when `type` is not given. */
  function readonlyGeometry(W, H, type, context) {
    return bankLayout(W, H, live(), type || prefs().bankType, context || offscreen());
  }

  /** The label scale: the active typography scope's, else the workspace's `--ki-label-scale`. */
  function labelScale() {
    var active = D.typographyActive();
    if (active) return active.labels;
    var ws = $('ws-levels');
    if (!ws || typeof scope.getComputedStyle !== 'function') return 1;
    var v = parseFloat(scope.getComputedStyle(ws).getPropertyValue('--ki-label-scale'));
    return v > 0 ? v : 1;
  }

  // ---- peak holds --------------------------------------------------------------------------------

  function updateHolds(type, r, now) {
    var n = r ? r.v.length : (live().labels || []).length;
    if (holds.type !== type || holds.n !== n) {
      holds.type = type;
      holds.n = n;
      holds.list = [];
      for (var k = 0; k < n; k++) holds.list.push({ v: -Infinity, at: now });
    }
    var time = HOLD_MS[prefs().bankHold];
    if (!r || !(time > 0)) return time || 0;
    for (var c = 0; c < n; c++) {
      var h = holds.list[c];
      var v = r.v[c];
      if (finite(v) && !(v < h.v)) {
        h.v = v;
        h.at = now;
      } else if (now - h.at > time) {
        h.v = v;
        h.at = now;
      }
    }
    return time;
  }

  // ---- bank canvases -----------------------------------------------------------------------------

  function sizeCanvas(cv, w, h, inWrapper) {
    var st = cv.style;
    var width = w + 'px';
    var height = h + 'px';
    if (st.width !== width) st.width = width;
    if (st.height !== height) st.height = height;
    if (st.minWidth !== '0px') st.minWidth = '0px';
    var position = inWrapper ? 'static' : '';
    if (st.position !== position) st.position = position;
    if (inWrapper && st.flex !== '0 0 auto') st.flex = '0 0 auto';
  }

  /** The canvases of the tiles: `cv-bank` alone, or in a `bank-tiles-wrapper` with more tiles. */
  function tileCanvases(lay) {
    var main = $('cv-bank');
    if (!main) return [];
    var wrapper = doc.querySelector('.bank-tiles-wrapper');
    var screen = wrapper ? wrapper.parentNode : main.parentNode;
    if (lay.tiles.length <= 1) {
      if (wrapper) {
        screen.insertBefore(main, wrapper);
        wrapper.remove();
      }
      sizeCanvas(main, lay.tiles[0].w, lay.canvasH, false);
      return [main];
    }
    if (!wrapper) {
      wrapper = doc.createElement('div');
      wrapper.className = 'bank-tiles-wrapper';
      wrapper.style.cssText = 'position:absolute;left:0;top:0;display:flex;';
      screen.insertBefore(wrapper, main);
      wrapper.appendChild(main);
    }
    var total = 0;
    var out = [main];
    lay.tiles.forEach(function (t) { total += t.w; });
    wrapper.style.width = total + 'px';
    wrapper.style.height = lay.canvasH + 'px';
    var extra = wrapper.querySelectorAll('canvas.cv-bank-tile');
    for (var k = 1; k < lay.tiles.length; k++) {
      var cv = extra[k - 1];
      if (!cv) {
        cv = doc.createElement('canvas');
        cv.className = 'cv-bank-tile';
        wrapper.appendChild(cv);
      }
      out.push(cv);
    }
    for (var j = lay.tiles.length - 1; j < extra.length; j++) extra[j].remove();
    out.forEach(function (cv, i) { sizeCanvas(cv, lay.tiles[i].w, lay.canvasH, true); });
    return out;
  }

  function hairline(c, x0, x1, y) {
    c.beginPath();
    c.moveTo(x0, Math.round(y) + 0.5);
    c.lineTo(x1, Math.round(y) + 0.5);
    c.stroke();
  }

  function message(cv, T, words) {
    var s = D.setup(cv);
    if (!s) return;
    s.c.clearRect(0, 0, s.W, s.H);
    s.c.fillStyle = T.muted;
    s.c.font = D.font(12);
    s.c.textAlign = 'center';
    s.c.textBaseline = 'middle';
    s.c.fillText(words, s.W / 2, s.H / 2);
  }

  function valueText(f, v, L) {
    if (!finite(v) || v < f.lo - 40) return D.NONE;
    if (f.type === 'loud') return D.loud(v, L);
    var r = v - f.ref;
    return r > 0 ? '+' + D.num(r) : D.num(r);
  }

  function drawTile(cv, tile, lay, f, r, holdOn, L, T) {
    var s = D.setup(cv);
    if (!s) return;
    var c = s.c;
    var pad = lay.pad;
    var ph = lay.ph;
    var yOf = function (v) { return pad.t + ph * (1 - M.pos(f, v)); };
    c.clearRect(0, 0, s.W, s.H);
    var barX = function (i) { return tile.x0 + i * lay.slotPitch + lay.gap / 2; };
    if (tile.scale) {
      c.strokeStyle = T.line;
      c.lineWidth = 1;
      c.font = D.mono(10);
      c.textAlign = 'right';
      c.textBaseline = 'middle';
      var lastY = -Infinity;
      f.marks.forEach(function (m) {
        var y = yOf(m.v);
        hairline(c, barX(0) - 4, s.W - pad.r, y);
        if (Math.abs(y - lastY) < 13) return;
        lastY = y;
        c.fillStyle = m.label === 'TEST' || m.label === '0' ? T.ink : T.muted;
        c.fillText(m.label, barX(0) - 10, y);
      });
    }
    var bottom = yOf(f.lo);
    for (var i = 0; i < tile.count; i++) {
      var ch = tile.first + i;
      var x = barX(i);
      c.fillStyle = T.recess;
      c.fillRect(x, pad.t, lay.bw, ph);
      var v = r.v[ch];
      if (finite(v) && v > f.lo) {
        var yv = yOf(v);
        var yHot = Math.max(yv, yOf(f.hot));
        var yOver = Math.max(yv, yOf(f.over));
        c.fillStyle = T['meter-ok'];
        if (bottom > yHot) c.fillRect(x, yHot, lay.bw, bottom - yHot);
        c.fillStyle = T['meter-hot'];
        if (yHot > yOver) c.fillRect(x, yOver, lay.bw, yHot - yOver);
        c.fillStyle = T['meter-over'];
        if (yOver > yv) c.fillRect(x, yv, lay.bw, yOver - yv);
      }
      if (r.peak && finite(r.peak[ch]) && r.peak[ch] > f.lo) {
        c.fillStyle = T.ink;
        c.fillRect(x, yOf(r.peak[ch]) - 1, lay.bw, 2);
      }
      var h = holds.list[ch];
      if (h && finite(h.v) && h.v > f.lo) {
        c.fillStyle = h.v >= f.over ? T['meter-over'] : T.ink;
        c.fillRect(x, yOf(h.v) - 1, lay.bw, 2);
      }
      var cx = x + lay.bw / 2;
      c.textAlign = 'center';
      c.textBaseline = 'top';
      c.font = D.font(11, 600);
      c.fillStyle = T.ink;
      c.fillText((L.labels || [])[ch] || 'Ch' + (ch + 1), cx, pad.t + ph + 6 * lay.ts);
      var shown = holdOn ? (h ? h.v : -Infinity) : v;
      c.font = D.mono(10);
      c.textBaseline = 'bottom';
      c.fillStyle = finite(shown) && shown >= f.over ? T['meter-over'] : T.muted;
      c.fillText(valueText(f, shown, L), cx, pad.t - 6 * lay.ts);
    }
  }

  function writeMinimums(lay) {
    var root = doc.documentElement;
    var w = Math.ceil(lay.minW) + 'px';
    var h = Math.ceil(lay.minH) + 'px';
    if (w !== minimums.w) root.style.setProperty('--ki-bank-min-width', (minimums.w = w));
    if (h !== minimums.h) root.style.setProperty('--ki-bank-min-height', (minimums.h = h));
  }

  function drawBank(now, L, T) {
    var main = $('cv-bank');
    if (!main) return;
    var P = prefs();
    var type = P.bankType;
    var screen = main.closest('.screen') || main.parentNode;
    var W = screen.clientWidth;
    var H = screen.clientHeight;
    writeMinimums(bankLayout(0, 0, L, type, offscreen()));
    var f = M.face(type, L, P);
    var r = f && (L.labels || []).length > 0 ? M.readings(type, L, P) : null;
    var time = updateHolds(type, r, now);
    if (!f || !r) {
      var lay0 = bankLayout(W, H, null, type, null);
      tileCanvases(lay0).forEach(function (cv) { message(cv, T, L.snap ? LEVEL_NOTE : WAITING); });
      return;
    }
    var ctx = main.getContext('2d');
    var lay = bankLayout(W, H, L, type, ctx);
    var canvases = tileCanvases(lay);
    canvases.forEach(function (cv, i) { drawTile(cv, lay.tiles[i], lay, f, r, time > 0, L, T); });
  }

  // ---- statistics and events ---------------------------------------------------------------------

  function drawStats(now, L) {
    if (now - text.at < TEXT_EVERY_MS) return;
    text.at = now;
    var html = M.statsHtml(L);
    var cells = $('prog-stats');
    var body = $('stats-body');
    var changed = false;
    if (cells && html.cells !== text.cells) {
      cells.innerHTML = text.cells = html.cells;
      changed = true;
    }
    if (body && html.rows !== text.stats) {
      body.innerHTML = text.stats = html.rows;
      changed = true;
    }
    if (changed) rewrites.stats += 1;
    if (now >= text.noteUntil) {
      var res = L.res || {};
      setText($('stats-note'), L.measuring === false ? 'On hold' : 'Since reset \u00b7 ' + M.progTime(res.seconds || 0));
    }
  }

  function drawEvents(now, L) {
    var base = prefs().timeBase;
    var key = L.eventsVersion + '|' + base;
    if (key === text.eventsKey || now - text.eventsAt < TEXT_EVERY_MS) return;
    text.eventsAt = now;
    text.eventsKey = key;
    var list = $('events-list');
    if (list) {
      list.innerHTML = M.eventsHtml(L.events, base);
      rewrites.events += 1;
    }
    var events = L.events || [];
    setText($('events-note'), M.eventsNote(events));
    ['btn-events-save', 'btn-events-clear'].forEach(function (id) {
      var b = $(id);
      if (b && b.disabled !== (events.length === 0)) b.disabled = events.length === 0;
    });
  }

  // ---- long history ------------------------------------------------------------------------------

  /** The window of samples for a span: {count, rate, tp(k), lo(k), hi(k), m(k)}, oldest first. */
  function historyWindow(L, span) {
    if (span <= LONG_EVERY_FRAME_S) {
      var h = L.hist || { m: [], s: [], lv: [] };
      var n10 = Math.min(h.m.length, span * 10);
      var b = h.m.length - n10;
      return {
        count: n10, rate: 10,
        tp: function (k) {
          var e = h.lv[b + k];
          return e ? 20 * Math.log10(Math.max(e.tpL, e.tpR, 1e-9)) : -Infinity;
        },
        lo: function (k) { return h.s[b + k]; },
        hi: function (k) { return h.s[b + k]; },
        m: function (k) { return h.m[b + k]; }
      };
    }
    var R = L.long || { n: 0, cap: 1, head: 0 };
    var n1 = Math.min(R.n, span);
    var first = R.head - n1;
    var at = function (k) { return (((first + k) % R.cap) + R.cap) % R.cap; };
    return {
      count: n1, rate: 1,
      tp: function (k) { return R.tp[at(k)]; },
      lo: function (k) { return R.sMin[at(k)]; },
      hi: function (k) { return R.sMax[at(k)]; },
      m: function (k) { return R.mMax[at(k)]; }
    };
  }

  /** A line through the samples, or per pixel column a bar from the largest to the smallest value. */
  function series(c, win, lo, hi, xOf, yOf, x0, x1, colour, width) {
    c.strokeStyle = colour;
    c.fillStyle = colour;
    c.lineWidth = width;
    if (win.count <= x1 - x0) {
      c.beginPath();
      var pen = false;
      for (var k = 0; k < win.count; k++) {
        var v = hi(k);
        if (!D.fin(v)) {
          pen = false;
          continue;
        }
        var x = xOf(k);
        if (pen) c.lineTo(x, yOf(v));
        else c.moveTo(x, yOf(v));
        pen = true;
        var u = lo(k);
        if (u !== v && D.fin(u)) c.lineTo(x, yOf(u));
      }
      c.stroke();
      return;
    }
    var col = -1;
    var top = -Infinity;
    var bot = Infinity;
    var flush = function () {
      if (col >= 0 && top >= bot) c.fillRect(col, yOf(top), 1, Math.max(1, yOf(bot) - yOf(top)));
    };
    for (var j = 0; j < win.count; j++) {
      var px = Math.floor(xOf(j));
      if (px !== col) {
        flush();
        col = px;
        top = -Infinity;
        bot = Infinity;
      }
      var a = hi(j);
      var b = lo(j);
      if (D.fin(a) && a > top) top = a;
      if (D.fin(b) && b < bot) bot = b;
      if (D.fin(a) && a < bot) bot = a;
      if (D.fin(b) && b > top) top = b;
    }
    flush();
  }

  function axisText(base, age, span, L, nowWall) {
    if (base === 'clock') {
      var t = M.clockTime(nowWall - age * 1000);
      return span <= 600 ? t : t.slice(0, 5);
    }
    if (base === 'file') {
      var p = typeof KM.audio.mediaPosition === 'function' ? KM.audio.mediaPosition() : null;
      return finite(p) ? M.progTime(Math.max(0, p - age)) : null;
    }
    return age === 0 ? 'now' : M.ageLabel(age);
  }

  function drawLong(now, L, T) {
    var cv = $('cv-long');
    if (!cv) return;
    var P = prefs();
    var res = L.res || {};
    var span = M.longSpan(Number(P.longSpan) || 600, res.seconds || 0);
    if (span > LONG_EVERY_FRAME_S && now - long.at < TEXT_EVERY_MS) return;
    long.at = now;
    var st = D.setup(cv);
    if (!st) return;
    var c = st.c;
    var s = D.typeScale();
    c.clearRect(0, 0, st.W, st.H);
    var pad = { l: Math.max(44, Math.round(44 * s)), r: 12, t: 12, b: Math.max(22, Math.round(22 * s)) };
    var x0 = pad.l;
    var x1 = Math.max(x0 + 1, st.W - pad.r);
    var y0 = pad.t;
    var y1 = Math.max(y0 + 1, st.H - pad.b);
    var tpView = P.longView === 'tp';
    var range = tpView ? { lo: -36, hi: 3 } : D.loudRange(L);
    var yOf = function (v) { return y1 - ((D.clamp(v, range.lo, range.hi) - range.lo) / (range.hi - range.lo)) * (y1 - y0); };
    // Grid, band and reference line.
    var lines = [];
    var step = tpView ? 6 : range.major;
    var ref = tpView ? 0 : range.target;
    for (var v = ref - Math.floor((ref - range.lo) / step) * step; v <= range.hi + 1e-9; v += step) lines.push(v);
    if (!tpView) {
      var tol = D.tolerance(L);
      c.fillStyle = D.alpha(T.accent, 0.12);
      c.fillRect(x0, yOf(range.target + tol), x1 - x0, yOf(range.target - tol) - yOf(range.target + tol));
    }
    var crowded = Math.abs(yOf(ref) - yOf(ref + step)) < 14;
    c.strokeStyle = T.line;
    c.lineWidth = 1;
    c.font = D.mono(10);
    c.textAlign = 'right';
    c.textBaseline = 'middle';
    lines.forEach(function (lv) {
      hairline(c, x0, x1, yOf(lv));
      var index = Math.round((lv - ref) / step);
      if (crowded && index % 2 !== 0) return;
      c.fillStyle = Math.abs(lv - ref) < 1e-9 ? T.ink : T.muted;
      c.fillText(tpView ? (lv === 0 ? '0' : (lv > 0 ? '+' : D.MINUS) + Math.abs(lv)) : D.loud(lv, L, 0), x0 - 6, yOf(lv));
    });
    if (tpView && L.target && finite(L.target.ceiling)) {
      c.strokeStyle = T.fail;
      c.setLineDash([5, 4]);
      hairline(c, x0, x1, yOf(L.target.ceiling));
      c.setLineDash([]);
    }
    // Axis labels.
    var base = P.timeBase;
    var nowWall = Date.now();
    c.fillStyle = T.muted;
    c.textBaseline = 'top';
    var ly = y1 + 5 * s;
    if (base === 'file' && axisText('file', 0, span, L, nowWall) === null) {
      c.textAlign = 'right';
      c.fillText('File time needs a playing file', x1, ly);
    } else {
      [[span, 'left', x0], [span / 2, 'center', (x0 + x1) / 2], [0, 'right', x1]].forEach(function (a) {
        c.textAlign = a[1];
        c.fillText(axisText(base, a[0], span, L, nowWall), a[2], ly);
      });
    }
    var win = historyWindow(L, span);
    if (win.count === 0) {
      c.fillStyle = T.muted;
      c.font = D.font(12);
      c.textAlign = 'center';
      c.textBaseline = 'middle';
      c.fillText(WAITING, (x0 + x1) / 2, (y0 + y1) / 2);
      return;
    }
    var xOf = function (k) { return x1 - ((win.count - 1 - k) / win.rate / span) * (x1 - x0); };
    if (tpView) {
      series(c, win, win.tp, win.tp, xOf, yOf, x0, x1, T.ink, 1.5);
    } else {
      series(c, win, win.m, win.m, xOf, yOf, x0, x1, D.alpha(T.muted, 0.55), 1);
      series(c, win, win.lo, win.hi, xOf, yOf, x0, x1, T.ink, 1.5);
      if (D.fin(res.i)) {
        c.strokeStyle = D.verdict(L, T, res.i);
        c.lineWidth = 1.5;
        c.setLineDash([6, 4]);
        hairline(c, x0, x1, yOf(res.i));
        c.setLineDash([]);
      }
    }
    drawLongEvents(c, L, T, span, x0, x1, y0, y1);
  }

  function drawLongEvents(c, L, T, span, x0, x1, y0, y1) {
    var events = L.events || [];
    var nowT = (L.res && L.res.seconds) || 0;
    var colours = { tp: T.fail, loud: T.warn };
    c.font = D.font(10);
    c.textBaseline = 'top';
    for (var k = 0; k < events.length; k++) {
      var e = events[k];
      var age = nowT - e.t;
      if (!(age >= 0 && age <= span)) continue;
      var x = Math.round(x1 - (age / span) * (x1 - x0)) + 0.5;
      if (e.type === 'marker') {
        c.strokeStyle = D.alpha(T.ink, 0.45);
        c.lineWidth = 1;
        c.beginPath();
        c.moveTo(x, y0);
        c.lineTo(x, y1);
        c.stroke();
        var label = String(e.label === undefined ? '' : e.label);
        var w = D.textWidth(c, label);
        c.fillStyle = T.ink;
        c.textAlign = x + 4 + w > x1 ? 'right' : 'left';
        c.fillText(label, c.textAlign === 'right' ? x - 4 : x + 4, y0 + 2);
      } else {
        c.fillStyle = colours[e.type] || T.muted;
        c.fillRect(x - 1, y0, 2, 7);
      }
    }
  }

  // ---- frame ---------------------------------------------------------------------------------------

  function draw(now) {
    if (!doc) return;
    var L = live();
    var T = KM.theme && KM.theme.T;
    if (!T) return;
    var t = finite(now) ? now : scope.performance.now();
    D.withTypography({ labels: labelScale(), titles: 1 }, function () {
      drawBank(t, L, T);
      drawStats(t, L);
      drawEvents(t, L);
      drawLong(t, L, T);
    });
  }

  // ---- controls ------------------------------------------------------------------------------------

  function alertsFromPrefs(P) {
    var num = function (v) { return v === 'off' || v === 'ceiling' || v === undefined ? null : Number(v); };
    return { tp: num(P.alertTp), sHigh: num(P.alertHigh), sLow: num(P.alertLow), lowSeconds: Number(P.alertLowSec) || 10 };
  }

  /** Applies the thresholds; unchanged ones are not re-sent unless forced (that would split open events). */
  function applyAlerts(force) {
    var a = alertsFromPrefs(prefs());
    var key = JSON.stringify(a);
    if (force || key !== appliedAlerts) {
      appliedAlerts = key;
      if (typeof KM.audio.setAlerts === 'function') KM.audio.setAlerts(a);
    }
    var target = live().target || {};
    setText($('alerts-note'), finite(target.sMax)
      ? target.label + ' sets its own short-term maximum of ' + D.num(target.sMax) + ' LUFS.'
      : EVENTS_NOTE);
  }

  function sendLevels() {
    var P = prefs();
    KM.audio.command({ type: 'levels', rmsWindowMs: Number(P.rmsWin) || 300, aes17: P.aes17 === 'on' });
  }

  function syncControls() {
    var P = prefs();
    var type = $('bank-type');
    if (type && type.value !== P.bankType) type.value = P.bankType;
    ALERT_PREFS.forEach(function (pair) {
      var sel = $(pair[0]);
      if (sel && sel.value !== P[pair[1]]) sel.value = P[pair[1]];
    });
    setText($('bank-note'), M.typeNote(P.bankType, P));
    var programme = /^(ppm|vu)/.test(P.bankType);
    setText($('bank-menu-note'), programme ? BALLISTICS_NOTE : ALIGN_NOTE);
  }

  function copyStats() {
    var note = function (t) {
      text.noteUntil = scope.performance.now() + NOTE_KEEP_MS;
      setText($('stats-note'), t);
    };
    var csv = M.statsCsv(live());
    try {
      scope.navigator.clipboard.writeText(csv).then(function () { note('Copied as CSV'); }, function (err) {
        note('Copy failed: ' + (err && err.message ? err.message : String(err)));
      });
    } catch (err) {
      note('Copy failed: ' + (err && err.message ? err.message : String(err)));
    }
  }

  function eventsFileName() {
    return 'KIRVO Meter events ' + KM.exportBuilders.stamp(new Date()) + '.csv';
  }

  function wire() {
    var type = $('bank-type');
    if (type) type.addEventListener('change', function () { KM.ui.setPref('bankType', type.value); });
    ALERT_PREFS.forEach(function (pair) {
      var sel = $(pair[0]);
      if (sel) sel.addEventListener('change', function () { KM.ui.setPref(pair[1], sel.value); });
    });
    var bind = function (id, fn) {
      var el = $(id);
      if (el) el.addEventListener('click', fn);
    };
    bind('btn-stats-copy', copyStats);
    bind('btn-events-save', function () { KM.audio.saveFile(eventsFileName(), 'text/csv', M.eventsCsv(live().events)); });
    bind('btn-events-clear', function () { KM.audio.clearEvents(); });
    scope.addEventListener('km:prefs', function (e) {
      var name = e && e.detail;
      syncControls();
      applyAlerts(false);
      if (name === 'rmsWin' || name === 'aes17') sendLevels();
    });
    scope.addEventListener('km:status', syncControls);
    scope.addEventListener('km:target', function () { applyAlerts(true); });
    syncControls();
    applyAlerts(true);
    sendLevels();
  }

  var wired = false;
  function onReady() {
    if (wired || !doc || !KM.ui) return;
    wired = true;
    wire();
  }

  KM.ws = KM.ws || {};
  KM.ws.levels = {
    draw: draw,
    eventsCsv: function () { return M.eventsCsv(live().events); },
    statsCsv: function () { return M.statsCsv(live()); },
    bankLayout: bankLayout,
    readonlyGeometry: readonlyGeometry,
    get holds() { return holds.list.map(function (h) { return { v: h.v, at: h.at }; }); },
    get rewrites() { return { stats: rewrites.stats, events: rewrites.events }; }
  };
  if (typeof scope.addEventListener === 'function') scope.addEventListener('km:ready', onReady);
  onReady();
})(typeof window !== 'undefined' ? window : globalThis);
