/*
 * KM.draw image renderers of the Loudness workspace's Image card besides the vectorscope: the
 * speaker plan (`field`, with its rows view on small plans), the perspective speaker view
 * (`field3d`) and the frequency panorama (`nebula`). Pure helpers: `speakerPosition`,
 * `fieldNodes` (placement with the overlap push) and `fieldRows`.
 *
 * The speaker views read each channel's momentary loudness `L.chanLoud` and `L.labels`; the
 * panorama reads the engine's left and right analysers. Level bars light from −60 to 0 in the zone
 * colours with hot −18 and over −9. Load order: ui/draw.js, ui/draw-helpers.js.
 */
(function kmDrawImageModule(scope) {
  'use strict';

  var KM = scope.KM;
  var D = KM && KM.draw;
  if (!D || typeof D.waiting !== 'function') throw new Error('KM.draw image: ui/draw.js and ui/draw-helpers.js must load first');

  var HOT = -18;
  var OVER = -9;
  var PUSH_ROUNDS = 60;
  var NODE_GAP = 3;
  var TOP_MARGIN = 14;
  var ROWS_BELOW_R = 70;
  var TOKENS = ['glass', 'line', 'line-strong', 'muted', 'ink', 'recess', 'meter-ok', 'meter-hot', 'meter-over'];
  // Azimuth in degrees (positive to the left) and elevation.
  var POSITIONS = {
    M: [0, 0], L: [30, 0], R: [-30, 0], C: [0, 0], Ls: [110, 0], Rs: [-110, 0], Lss: [90, 0], Rss: [-90, 0],
    Lrs: [140, 0], Rrs: [-140, 0], Lw: [60, 0], Rw: [-60, 0],
    Ltf: [45, 45], Rtf: [-45, 45], Ltm: [90, 45], Rtm: [-90, 45], Ltr: [135, 45], Rtr: [-135, 45]
  };

  /** {az, el} of a label, {lfe: true} for labels beginning "LFE", null when it has no position. */
  function speakerPosition(label) {
    var s = String(label || '');
    if (s.indexOf('LFE') === 0) return { lfe: true };
    var p = Object.prototype.hasOwnProperty.call(POSITIONS, s) ? POSITIONS[s] : null;
    return p ? { az: p[0], el: p[1] } : null;
  }

  function levelOf(L, i) {
    var v = L && Array.isArray(L.chanLoud) ? L.chanLoud[i] : undefined;
    return typeof v === 'number' && Number.isFinite(v) ? v : -Infinity;
  }

  function lit(level) {
    return D.clamp((level + 60) / 60, 0, 1);
  }

  /** Pushes overlapping boxes apart (half each, along the smaller overlap) for at most 60 rounds. */
  function separate(nodes, W, H) {
    var rounds = 0;
    for (; rounds < PUSH_ROUNDS; rounds++) {
      var moved = false;
      for (var i = 0; i < nodes.length; i++) {
        for (var j = i + 1; j < nodes.length; j++) {
          var a = nodes[i];
          var b = nodes[j];
          var ox = (a.w + b.w) / 2 + NODE_GAP - Math.abs(a.x - b.x);
          var oy = (a.h + b.h) / 2 + NODE_GAP - Math.abs(a.y - b.y);
          if (ox <= 0 || oy <= 0) continue;
          moved = true;
          if (ox < oy) {
            var sx = a.x < b.x || (a.x === b.x && i < j) ? -1 : 1;
            a.x += sx * ox / 2;
            b.x -= sx * ox / 2;
          } else {
            var sy = a.y < b.y || (a.y === b.y && i < j) ? -1 : 1;
            a.y += sy * oy / 2;
            b.y -= sy * oy / 2;
          }
        }
      }
      nodes.forEach(function (n) {
        n.x = D.clamp(n.x, n.w / 2, Math.max(n.w / 2, W - n.w / 2));
        n.y = D.clamp(n.y, TOP_MARGIN + n.h / 2, Math.max(TOP_MARGIN + n.h / 2, H - n.h / 2));
      });
      if (!moved) break;
    }
    return rounds;
  }

  /**
   * The plan's geometry and nodes for labels in a W × H canvas: {cx, cy, R, scale, top, rows, nodes:
   * [{i, label, x, y, w, h, layer: "ear"|"top"|"lfe"|"none"}], rounds}. rows is true when the plan's
   * radius is under 70 px (the rows view is drawn instead).
   */
  function fieldNodes(W, H, labels) {
    var cx = W / 2;
    var cy = H / 2 + 6;
    var R = Math.max(24, Math.min(0.4 * W, H / 2 - 26));
    var scale = D.clamp(R / 130, 0.7, 1.1);
    var nodes = [];
    var lfes = [];
    var loose = [];
    var anyTop = false;
    labels.forEach(function (label, i) {
      var p = speakerPosition(label);
      if (p && p.lfe) lfes.push(i);
      else if (!p) loose.push(i);
      else {
        var top = p.el >= 45;
        anyTop = anyTop || top;
        var r = top ? 0.55 * R : R;
        var a = (-p.az - 90) * Math.PI / 180;
        nodes.push({ i: i, label: label, x: cx + r * Math.cos(a), y: cy + r * Math.sin(a), w: (top ? 40 : 48) * scale, h: (top ? 26 : 30) * scale, layer: top ? 'top' : 'ear' });
      }
    });
    lfes.forEach(function (i, k) {
      var dx = lfes.length > 1 ? (k === 0 ? -14 : 14) * scale : 0;
      nodes.push({ i: i, label: labels[i], x: cx + dx, y: cy + 0.22 * R, w: 48 * scale, h: 30 * scale, layer: 'lfe' });
    });
    loose.forEach(function (i, k) {
      nodes.push({ i: i, label: labels[i], x: cx + (k - (loose.length - 1) / 2) * 50, y: H - 15 * scale - 4, w: 48 * scale, h: 30 * scale, layer: 'none' });
    });
    var rounds = separate(nodes, W, H);
    return { cx: cx, cy: cy, R: R, scale: scale, top: anyTop, rows: R < ROWS_BELOW_R, nodes: nodes, rounds: rounds };
  }

  /** The rows view: up to three rows "EAR", "TOP", "LFE", each front to back (left first). */
  function fieldRows(W, H, labels) {
    var groups = { EAR: [], TOP: [], LFE: [] };
    labels.forEach(function (label, i) {
      var p = speakerPosition(label);
      var row = p && p.lfe ? 'LFE' : p && p.el >= 45 ? 'TOP' : 'EAR';
      groups[row].push({ i: i, label: label, az: p && !p.lfe ? p.az : null });
    });
    var order = function (a, b) {
      if (a.az === null || b.az === null) return (a.az === null) - (b.az === null) || a.i - b.i;
      return Math.abs(a.az) - Math.abs(b.az) || b.az - a.az || a.i - b.i;
    };
    var names = ['EAR', 'TOP', 'LFE'].filter(function (n) { return groups[n].length > 0; });
    var rowH = Math.min(34, (H - 8) / Math.max(1, names.length));
    return names.map(function (name, r) {
      var items = groups[name].sort(order);
      var avail = W - 44;
      var w = Math.max(1, Math.min(48, avail / items.length - 4));
      return { name: name, y: 4 + r * rowH, h: rowH, w: w, scale: D.clamp(w / 40, 0.7, 1), items: items };
    });
  }

  function levelBar(c, T, x, y, w, h, level) {
    c.fillStyle = T.recess;
    c.fillRect(x, y, w, h);
    var f = lit(level);
    if (f > 0) {
      c.fillStyle = D.zone(T, level, HOT, OVER);
      c.fillRect(x, y, w * f, h);
    }
  }

  function node(c, T, n, level, scale) {
    var x = n.x - n.w / 2;
    var y = n.y - n.h / 2;
    D.rrect(c, x, y, n.w, n.h, 5);
    c.fillStyle = T.recess;
    c.fill();
    c.strokeStyle = T['line-strong'];
    c.lineWidth = 1;
    c.stroke();
    var lfe = String(n.label).indexOf('LFE') === 0;
    c.fillStyle = lfe ? T.muted : T.ink;
    c.font = D.font(Math.max(10, (n.layer === 'top' ? 10 : 11) * scale), 600);
    c.textAlign = 'center';
    c.textBaseline = 'middle';
    c.fillText(n.label, n.x, n.y - 2);
    levelBar(c, T, x + 4, y + n.h - 6, n.w - 8, 3, level);
  }

  function idleOrNoLabels(L) {
    var views = KM.boardViews;
    var idle = views && typeof views.isIdle === 'function' ? views.isIdle() : false;
    return idle || !L || !Array.isArray(L.labels) || L.labels.length === 0;
  }

  /** A cleared canvas of the speaker views, or null when it cannot be painted. */
  function begin(canvas, T) {
    if (!D.tokensOk(T, TOKENS)) return null;
    var g = D.setup(canvas);
    if (g) g.c.clearRect(0, 0, g.W, g.H);
    return g;
  }

  /** The speaker plan of the channels (the rows view when the plan is small). */
  function field(canvas, L, T) {
    var g = begin(canvas, T);
    if (!g) return;
    var c = g.c;
    var labels = L && Array.isArray(L.labels) ? L.labels : [];
    var plan = fieldNodes(g.W, g.H, labels);
    var quiet = idleOrNoLabels(L);
    if (plan.rows) {
      fieldRows(g.W, g.H, labels).forEach(function (row) {
        c.font = D.mono(10);
        c.fillStyle = T.muted;
        c.textAlign = 'left';
        c.textBaseline = 'middle';
        c.fillText(row.name, 4, row.y + row.h / 2);
        row.items.forEach(function (it, k) {
          var n = { label: it.label, x: 44 + k * (row.w + 4) + row.w / 2, y: row.y + row.h / 2, w: row.w, h: Math.max(12, row.h - 4), layer: 'ear' };
          node(c, T, n, quiet ? -Infinity : levelOf(L, it.i), row.scale);
        });
      });
      return;
    }
    c.strokeStyle = T.line;
    c.lineWidth = 1;
    c.beginPath();
    c.arc(plan.cx, plan.cy, plan.R, 0, 2 * Math.PI);
    c.stroke();
    if (plan.top) {
      c.save();
      if (typeof c.setLineDash === 'function') c.setLineDash([4, 4]);
      c.beginPath();
      c.arc(plan.cx, plan.cy, 0.55 * plan.R, 0, 2 * Math.PI);
      c.stroke();
      c.restore();
    }
    c.fillStyle = T.muted;
    c.font = D.mono(10);
    c.textAlign = 'center';
    c.textBaseline = 'bottom';
    c.fillText('FRONT', plan.cx, Math.max(12, plan.cy - plan.R - 4));
    plan.nodes.forEach(function (n) { node(c, T, n, quiet ? -Infinity : levelOf(L, n.i), plan.scale); });
  }

  /** The perspective view: the ear plane, the top plane when used, speakers as lit columns. */
  function field3d(canvas, L, T) {
    var g = begin(canvas, T);
    if (!g) return;
    var c = g.c;
    var labels = L && Array.isArray(L.labels) ? L.labels : [];
    var quiet = idleOrNoLabels(L);
    var cx = g.W / 2;
    var earY = 0.72 * g.H;
    var topY = 0.34 * g.H;
    var RX = Math.max(40, Math.min(g.W / 2 - 30, 200));
    var RY = 0.34 * RX;
    var speakers = [];
    var lfes = [];
    var anyTop = false;
    labels.forEach(function (label, i) {
      var p = speakerPosition(label);
      if (p && p.lfe) lfes.push(i);
      else if (p) {
        var top = p.el >= 45;
        anyTop = anyTop || top;
        var k = top ? 0.62 : 1;
        var a = p.az * Math.PI / 180;
        speakers.push({ i: i, label: label, top: top, x: cx - Math.sin(a) * RX * k, y: (top ? topY : earY) - Math.cos(a) * RY * k });
      }
    });
    c.strokeStyle = T.line;
    c.lineWidth = 1;
    c.beginPath();
    c.ellipse(cx, earY, RX, RY, 0, 0, 2 * Math.PI);
    c.stroke();
    c.font = D.mono(10);
    c.fillStyle = T.muted;
    c.textAlign = 'left';
    c.textBaseline = 'middle';
    c.fillText('EAR PLANE', 6, earY);
    if (anyTop) {
      c.save();
      if (typeof c.setLineDash === 'function') c.setLineDash([4, 4]);
      c.beginPath();
      c.ellipse(cx, topY, RX * 0.62, RY * 0.62, 0, 0, 2 * Math.PI);
      c.stroke();
      c.restore();
      c.fillText('TOP PLANE', 6, topY);
    }
    speakers.sort(function (a, b) { return a.y - b.y; }); // far (upper) first
    var colH = Math.min(64, 0.24 * g.H);
    speakers.forEach(function (s) {
      var h = s.top ? 0.75 * colH : colH;
      var level = quiet ? -Infinity : levelOf(L, s.i);
      c.fillStyle = T.line;
      c.fillRect(s.x - 0.5, s.y - h, 1, h);
      var f = lit(level);
      if (f > 0) {
        c.fillStyle = D.zone(T, level, HOT, OVER);
        c.fillRect(s.x - 2, s.y - h * f, 4, h * f);
      }
      c.fillStyle = T.ink;
      c.beginPath();
      c.arc(s.x, s.y, 1.5, 0, 2 * Math.PI);
      c.fill();
      c.font = D.font(10, 600);
      c.textAlign = 'center';
      c.textBaseline = 'top';
      c.fillText(s.label, s.x, s.y + 4);
    });
    lfes.forEach(function (i, k) {
      var dx = lfes.length > 1 ? (k === 0 ? -18 : 18) : 0;
      var x = cx + dx - 14;
      var y = earY + RY + 10;
      D.rrect(c, x, y, 28, 16, 3);
      c.fillStyle = T.recess;
      c.fill();
      c.strokeStyle = T['line-strong'];
      c.stroke();
      c.fillStyle = T.muted;
      c.font = D.font(9, 600);
      c.textAlign = 'center';
      c.textBaseline = 'middle';
      c.fillText(labels[i], x + 14, y + 8);
      levelBar(c, T, x + 4, y + 18, 20, 3, quiet ? -Infinity : levelOf(L, i));
    });
  }

  // ---- panorama ----------------------------------------------------------------------------------

  var NEB_BANDS = 72;
  var NEB_LO = 30;
  var NEB_HI = 18000;

  function nebulaTable(T) {
    var rgb = KM.theme && KM.theme.rgb ? KM.theme.rgb : function () { return [0, 0, 0]; };
    var lut = [];
    var rainbow = T.trace && T.trace.mode === 'rainbow';
    var from = rgb(T.muted);
    var to = rgb(T.trace && T.trace.mode === 'mono' ? T.trace.base : T.ink);
    for (var i = 0; i < 256; i++) {
      var u = i / 255;
      var c = rainbow ? T.trace.rgbAt(u) : [from[0] + (to[0] - from[0]) * u, from[1] + (to[1] - from[1]) * u, from[2] + (to[2] - from[2]) * u].map(Math.round);
      lut.push('rgb(' + c[0] + ',' + c[1] + ',' + c[2] + ')');
    }
    return lut;
  }

  /**
   * The frequency panorama: 72 log bands from 30 Hz to 18 kHz placed by their left/right balance
   * (angle) and frequency (radius), brightness from their level. state keeps the picture's key,
   * colour table and bin buffers; pair is [left analyser, right analyser].
   */
  function nebula(canvas, L, T, state, pair) {
    if (!D.tokensOk(T, TOKENS) || !state) return;
    var g = D.setup(canvas);
    if (!g) return;
    var c = g.c;
    var key = (T.colorKey || '') + '|' + T.glass + '|' + g.W + 'x' + g.H;
    c.save();
    // Fading only while dots remain (see the vectorscope): 0.8^30 leaves nothing of them.
    if (g.resized || state.theme !== key || !(state.fading > 0)) {
      state.theme = key;
      state.lut = nebulaTable(T);
      state.fading = 0;
      c.globalAlpha = 1;
    } else c.globalAlpha = 0.2;
    state.fading = state.fading > 0 ? state.fading - 1 : 0;
    c.fillStyle = T.glass;
    c.fillRect(0, 0, g.W, g.H);
    c.restore();
    var cx = g.W / 2;
    var cy = g.H - 16;
    var R = Math.max(20, Math.min(g.W / 2 - 16, g.H - 34));
    var span = Math.log(NEB_HI / NEB_LO);
    var radius = function (f) { return D.clamp(Math.log(f / NEB_LO) / span, 0, 1) * R; };
    c.strokeStyle = T.line;
    c.lineWidth = 1;
    c.font = D.mono(10);
    c.fillStyle = T.muted;
    c.textAlign = 'center';
    c.textBaseline = 'bottom';
    c.beginPath();
    c.arc(cx, cy, R, Math.PI, 2 * Math.PI);
    c.stroke();
    [[100, '100'], [1000, '1k'], [10000, '10k']].forEach(function (p) {
      var r = radius(p[0]);
      c.beginPath();
      c.arc(cx, cy, r, Math.PI, 2 * Math.PI);
      c.stroke();
      c.fillText(p[1], cx + r, cy + 12);
    });
    c.beginPath();
    c.moveTo(cx - R, cy);
    c.lineTo(cx + R, cy);
    c.moveTo(cx, cy);
    c.lineTo(cx, cy - R);
    c.stroke();
    c.fillText('L', cx - R - 8, cy + 4);
    c.fillText('R', cx + R + 8, cy + 4);
    c.fillText('C', cx, cy - R - 2);
    var left = pair && pair[0];
    var right = pair && pair[1];
    var bins = left ? left.frequencyBinCount : 0;
    var views = KM.boardViews;
    if ((views && typeof views.isIdle === 'function' && views.isIdle()) || !(bins > 1) || !right || right.frequencyBinCount !== bins) return;
    if (!state.l || state.l.length !== bins) {
      state.l = new Float32Array(bins);
      state.r = new Float32Array(bins);
    }
    left.getFloatFrequencyData(state.l);
    right.getFloatFrequencyData(state.r);
    var sr = left.context && left.context.sampleRate > 0 ? left.context.sampleRate : 48000;
    var bw = sr / (left.fftSize > 0 ? left.fftSize : 2 * bins);
    for (var b = 0; b < NEB_BANDS; b++) {
      var f0 = NEB_LO * Math.pow(NEB_HI / NEB_LO, b / NEB_BANDS);
      var f1 = NEB_LO * Math.pow(NEB_HI / NEB_LO, (b + 1) / NEB_BANDS);
      var pl = 0;
      var pr = 0;
      var hiBin = Math.min(bins - 1, Math.ceil(f1 / bw));
      for (var i = Math.max(0, Math.floor(f0 / bw)); i <= hiBin; i++) {
        if (Number.isFinite(state.l[i])) pl += Math.pow(10, state.l[i] / 10);
        if (Number.isFinite(state.r[i])) pr += Math.pow(10, state.r[i] / 10);
      }
      var level = 10 * Math.log10(pl + pr + 1e-30);
      var t = D.clamp((level + 90) / 80, 0, 1);
      if (t < 0.08) continue;
      var p = Math.atan2(Math.sqrt(pr), Math.sqrt(pl)) / (Math.PI / 2);
      var ang = Math.PI + p * Math.PI; // left through the top to the right
      var r = radius(Math.sqrt(f0 * f1));
      state.fading = 30;
      c.fillStyle = state.lut[Math.round(t * 255)];
      c.fillRect(cx + Math.cos(ang) * r - 1.5, cy + Math.sin(ang) * r - 1.5, 3, 3);
    }
  }

  D.speakerPosition = speakerPosition;
  D.fieldNodes = fieldNodes;
  D.fieldRows = fieldRows;
  D.field = field;
  D.field3d = field3d;
  D.nebula = nebula;
})(typeof window !== 'undefined' ? window : globalThis);
