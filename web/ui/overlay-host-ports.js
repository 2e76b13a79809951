/*
 * KirvoOverlayHostPorts: the small data ports the Board cards read when the page runs in the
 * overlay host (`KM.live.engine` "external-overlay"). Each port is filled from one kind of host
 * document and remembers an identity built from the source, the publication epoch and the
 * settings of the layer that reads it; a changed identity empties the port, a disabled layer
 * gives no identity, and a document is taken only when its epoch matches and it answers the same
 * settings. A document that does not decode never throws: the port keeps or clears its state.
 *
 * `create(scope)` → {ports, update(docs, scene, ctx), runViewActions(actions, scene, ctx, run),
 * clear(), install(KM)}; `ctx` is {source, epoch, labels}. DOM-free; needs
 * KirvoOverlayHostDecoders, and for some ports KirvoMeterView, KirvoSpatialField, KirvoLayouts.
 */
(function kirvoOverlayHostPortsModule(scope) {
  'use strict';

  var D = scope.KirvoOverlayHostDecoders || (typeof require === 'function' ? require('./overlay-host-decoders.js') : null);

  var WAITING = 'Waiting for input';
  var UNAVAILABLE = 'Source unavailable';
  var DEFAULT_ANALYSIS = Object.freeze({ fftSize: 4096, window: 'blackman-harris' });
  var SPATIAL_KINDS = ['scope', 'verticalScope', 'ceiling', 'space', 'orbis'];
  var ORDER = ['spectrum', 'spectrogram', 'viewActions', 'vu', 'goniometer', 'downmix', 'meterView', 'spatial', 'vectorscope', 'bridge', 'correlation'];
  // Action name → [layer kind, how the expected view is formed, handler name or null (empties a port)].
  var ACTIONS = {
    resetRtaMax: ['rta', 'rta', 'resetMax'],
    resetSpectrogramHistory: ['spectrogram', 'spectrogram', 'resetHistory'],
    clearLoudnessClock: ['loudnessClock', 'own', 'clearClock'],
    resetGoniometerHistory: ['goniometer', 'own', null],
    clearVectorscopeTrace: ['vectorscope', 'own', null],
    resetCorrelationHistory: ['correlation', 'own', null],
    clearMeterReadings: ['meters', 'own', null]
  };

  function isObject(v) { return v !== null && typeof v === 'object' && !Array.isArray(v); }
  function finite(v) { return typeof v === 'number' && isFinite(v); }
  function text(v) { return typeof v === 'string' ? v : finite(v) && Number.isSafeInteger(v) ? String(v) : null; }
  function dbOf(v) { return finite(v) ? v : -Infinity; }
  function pick(v, d) { return v === undefined || v === null ? d : v; }
  function copy(v) { return v === undefined ? undefined : JSON.parse(JSON.stringify(v)); }

  function layerOf(scene, kind) {
    var l = scene && scene.instruments ? scene.instruments[kind] : null;
    return l && l.enabled === true ? l : null;
  }

  function settingsOf(layer) { return layer && isObject(layer.settings) ? layer.settings : {}; }

  function analysisOf(scene) {
    var a = scene && isObject(scene.analysis) ? scene.analysis : {};
    return { fftSize: pick(a.fftSize, DEFAULT_ANALYSIS.fftSize), window: pick(a.window, DEFAULT_ANALYSIS.window) };
  }

  function sameEpoch(doc, ctx) { return isObject(doc) && text(doc.epoch) === ctx.epoch; }

  // ---- a meter reading (JSON text) --------------------------------------------------------------

  function levels(list) {
    return Array.isArray(list) ? list.map(dbOf) : [];
  }

  /**
   * A decoded meter reading, or null: the settings pass the M01 rules, `channels` is the label
   * count and every level is a number (null or non-finite → −∞). Fields the M01 renderer reads
   * that the reading leaves out are filled from its own levels; `position` (a sample or sequence
   * number) stands in for a missing `lastEnd`.
   */
  function decodeMeter(textValue, fixedLabels, position) {
    var MV = scope.KirvoMeterView;
    if (typeof textValue !== 'string' || !MV) return null;
    try {
      var m = JSON.parse(textValue);
      if (!isObject(m) || !isObject(m.main)) return null;
      var labels = fixedLabels || m.labels;
      if (!Array.isArray(labels) || !labels.length) return null;
      var n = labels.length;
      var all = labels.map(function () { return true; });
      var out = Object.assign({}, m);
      out.labels = labels.slice();
      out.channels = n;
      out.availability = fixedLabels ? all : Array.isArray(m.availability) && m.availability.length === n ? m.availability.slice() : all;
      out.settings = MV.validateAll(MV.migrateLegacyColours(m.settings));
      out.digitalPeak = levels(m.digitalPeak);
      out.peakHold = levels(m.peakHold);
      out.rmsMaxMarker = levels(m.rmsMaxMarker);
      out.main = { peak: levels(m.main.peak), ppm1: levels(m.main.ppm1), ppm2: levels(m.main.ppm2), kRms: levels(m.main.kRms), rms: levels(m.main.rms) };
      out.weighted = isObject(m.weighted) ? { rms: levels(m.weighted.rms) } : null;
      if (out.main.peak.length !== n) return null;
      if (!Array.isArray(m.ppmDisplay)) out.ppmDisplay = out.digitalPeak.slice();
      else out.ppmDisplay = levels(m.ppmDisplay);
      out.truePeak = Array.isArray(m.truePeak) ? levels(m.truePeak) : out.digitalPeak.slice();
      out.rmsDisplay = Array.isArray(m.rmsDisplay) ? levels(m.rmsDisplay) : out.main.rms.map(function (v) { return v > 0 ? 20 * Math.log10(v) : -Infinity; });
      if (typeof out.truePeakRecorded !== 'boolean') out.truePeakRecorded = true;
      if (typeof out.identity !== 'string' || !out.identity) out.identity = 'overlay-host';
      // The renderer takes a reading as new when its end moves.
      if (!Number.isSafeInteger(out.lastEnd)) out.lastEnd = Number.isSafeInteger(position) ? position : 0;
      if (!Number.isSafeInteger(out.sourceRevision)) out.sourceRevision = 0;
      return out;
    } catch (err) {
      return null;
    }
  }

  // ---- the analysis port (KM.analysis and KM.spectrogramAnalysis) ------------------------------

  function createAnalysisPort() {
    var listeners = [];
    var settings = { fftSize: DEFAULT_ANALYSIS.fftSize, window: DEFAULT_ANALYSIS.window };
    var port = {
      latest: null,
      status: { state: 'unavailable', reason: 'waiting-for-input' },
      identity: null,
      settings: function () { return { fftSize: settings.fftSize, window: settings.window }; },
      configure: function (patch) {
        if (isObject(patch)) {
          if (patch.fftSize !== undefined) settings.fftSize = patch.fftSize;
          if (patch.window !== undefined) settings.window = patch.window;
        }
        return true;
      },
      listen: function (listener) {
        if (typeof listener !== 'function') return function () {};
        listeners.push(listener);
        try {
          listener(port.latest, port.status.reason);
        } catch (err) { /* a card's fault stays with the card */ }
        return function unsubscribe() {
          var i = listeners.indexOf(listener);
          if (i >= 0) listeners.splice(i, 1);
        };
      },
      publish: function (latest, reason) {
        port.latest = latest || null;
        port.status = latest ? { state: 'ready', reason: null } : { state: 'unavailable', reason: reason || 'waiting-for-input' };
        listeners.slice().forEach(function (fn) {
          try {
            fn(port.latest, port.status.reason);
          } catch (err) { /* one listener never stops the others */ }
        });
      },
      listenerCount: function () { return listeners.length; }
    };
    return port;
  }

  function count(v) {
    var n = Number(text(v));
    return Number.isSafeInteger(n) && n >= 0 ? n : 0;
  }

  /** The analysis envelope of a host document; `descriptor` is the input's source record. */
  function spectrumPublication(doc, ctx, fftSize, win, descriptor, extra) {
    var rate = doc.sampleRate;
    var end = Number(text(doc.sampleEnd));
    if (!(typeof rate === 'number' && rate > 0) || !Number.isSafeInteger(end) || end < fftSize) return null;
    var generation = count(doc.generation);
    var result = {
      fftSize: fftSize, window: win, sampleRate: rate, generation: generation, sourceId: ctx.source + ':' + ctx.epoch,
      identity: doc.source,
      // The page's analysis views look their input up in a list of source records.
      sources: [Object.assign({ source: doc.source, available: true, identity: doc.source }, descriptor)]
    };
    var pub = {
      result: result, sourceId: result.sourceId, generation: generation, continuityEpoch: count(doc.continuity),
      sampleStart: end - fftSize, sampleEnd: end
    };
    Object.keys(extra).forEach(function (k) { pub[k] = extra[k]; });
    return pub;
  }

  function updateSpectrum(port, doc, scene, ctx) {
    var layer = layerOf(scene, 'rta');
    var a = analysisOf(scene);
    var s = settingsOf(layer);
    var source = pick(s.analysisSource, 'fullMix');
    var fraction = pick(s.fraction, 3);
    var id = layer ? JSON.stringify([ctx.source, ctx.epoch, source, fraction, a.fftSize, a.window]) : null;
    if (id !== port.identity) {
      port.identity = id;
      port.configure(a);
      port.publish(null, 'waiting-for-input');
    }
    if (!id || !sameEpoch(doc, ctx) || doc.source !== source || doc.fraction !== fraction || doc.fftSize !== a.fftSize || doc.window !== a.window) return;
    if (!Array.isArray(doc.power)) return port.publish(null, 'source-unavailable');
    var rate = doc.sampleRate;
    var pub = spectrumPublication(doc, ctx, a.fftSize, a.window, {}, {
      integratedBands: {
        source: source, fraction: fraction, lattice: fraction % 2 === 0 ? 'half' : 'natural', lo: 20, hi: Math.min(20000, rate / 2),
        power: doc.power.map(function (v) { return finite(v) ? v : 0; })
      }
    });
    if (pub) port.publish(pub, null);
  }

  function updateSpectrogram(port, doc, scene, ctx) {
    var layer = layerOf(scene, 'spectrogram');
    var a = analysisOf(scene);
    var s = settingsOf(layer);
    var source = pick(s.analysisSource, 'fullMix');
    var channels = pick(s.channels, 'all');
    var id = layer ? JSON.stringify([ctx.source, ctx.epoch, source, channels, a.fftSize, a.window]) : null;
    if (id !== port.identity) {
      port.identity = id;
      port.configure(a);
      port.publish(null, 'waiting-for-input');
    }
    if (!id || !sameEpoch(doc, ctx) || doc.source !== source || pick(doc.channels, 'all') !== channels || doc.fftSize !== a.fftSize || doc.window !== a.window) return;
    if (!Array.isArray(doc.bins) || !doc.bins.length) return port.publish(null, 'source-unavailable');
    var spectra = doc.bins.map(D.float64s);
    if (spectra.some(function (x) { return !x; })) return;
    var rate = doc.sampleRate;
    var freq = new Float64Array(spectra[0].length);
    for (var i = 0; i < freq.length; i++) freq[i] = i * rate / a.fftSize;
    var descriptor = source === 'downmix' && spectra.length >= 2 ? { lo: spectra[0], ro: spectra[1] } : { powerPerBin: spectra[0] };
    var pub = spectrumPublication(doc, ctx, a.fftSize, a.window, descriptor, {});
    if (!pub) return;
    pub.result.freq = freq;
    if (channels !== 'all') {
      pub.projections = {};
      pub.projections[channels] = { ok: true, result: pub.result, sourceBands: null };
    }
    port.publish(pub, null);
  }

  // ---- simple snapshot ports -------------------------------------------------------------------

  function reset(port, fields) {
    Object.keys(fields).forEach(function (k) { port[k] = fields[k]; });
  }

  function identify(port, id, empty) {
    if (id === port.identity) return;
    port.identity = id;
    reset(port, empty);
  }

  function createVuPort() {
    var port = { identity: null, latest: null };
    port.read = function read(settings) {
      var doc = port.latest;
      if (!doc) return null;
      var s = Object.assign({ referenceDb: -20, restThresholdDb: -60 }, settings || {});
      if (!Array.isArray(doc.readings) || !doc.readings.length) return { ok: true, settings: s, state: { available: false, unavailableReason: UNAVAILABLE } };
      var r = doc.readings;
      var dbfs = r.map(function (x) { return dbOf(x.dbfs); });
      return {
        ok: true, settings: s, state: { available: true, channelMode: doc.mode },
        channels: {
          labels: r.map(function (x) { return x.label; }), dbfs: dbfs,
          relativeVu: dbfs.map(function (v) { return v - s.referenceDb; }), led: r.map(function (x) { return x.clip === true; }),
          parked: dbfs.map(function (v) { return v < s.restThresholdDb; }), available: r.map(function (x) { return x.available === true; })
        }
      };
    };
    port.update = function (doc, scene, ctx) {
      var layer = layerOf(scene, 'vu');
      var mode = pick(settingsOf(layer).channels, 'all');
      identify(port, layer ? JSON.stringify([ctx.source, ctx.epoch, mode]) : null, { latest: null });
      if (port.identity && sameEpoch(doc, ctx) && doc.mode === mode) port.latest = doc;
    };
    return port;
  }

  function pointsOf(snap) {
    var x = typeof snap.x === 'string' ? D.float32s(snap.x) : new Float32Array(0);
    var y = typeof snap.y === 'string' ? D.float32s(snap.y) : new Float32Array(0);
    return x && y && x.length === y.length ? { x: x, y: y } : null;
  }

  function createGoniometerPort() {
    var port = { identity: null, latest: null };
    port.read = function (settings) { return port.latest ? Object.assign({}, port.latest, { settings: settings }) : null; };
    port.update = function (doc, scene, ctx) {
      var layer = layerOf(scene, 'goniometer');
      var s = settingsOf(layer);
      var input = pick(s.input, 'front');
      var key = [input, pick(s.inputGainDb, 0), pick(s.autoGain, true), pick(s.density, 60), pick(s.persistenceSec, 0.35)];
      identify(port, layer ? JSON.stringify([ctx.source, ctx.epoch].concat(key)) : null, { latest: null });
      if (!port.identity || !sameEpoch(doc, ctx) || !isObject(doc.snapshot) || doc.snapshot.input !== input) return;
      var snap = doc.snapshot;
      var pts = pointsOf(snap);
      var age = typeof snap.age === 'string' ? D.uint32s(snap.age) : new Uint32Array(0);
      var end = Number(text(doc.sampleEnd));
      if (!pts || !age || age.length !== pts.x.length || !Number.isSafeInteger(end)) return;
      var idx = new Float64Array(age.length);
      for (var i = 0; i < age.length; i++) idx[i] = end - age[i];
      port.latest = {
        ok: true,
        state: { input: input, serial: text(doc.serial), sampleEnd: end, sampleRate: doc.sampleRate, available: pts.x.length > 0, unavailableReason: snap.reason || null },
        points: { x: pts.x, y: pts.y, sampleIdx: idx }
      };
    };
    return port;
  }

  function createVectorscopePort() {
    var port = { identity: null, latest: null };
    port.read = function (settings) { return port.latest ? Object.assign({}, port.latest, { settings: settings }) : null; };
    port.update = function (doc, scene, ctx) {
      var layer = layerOf(scene, 'vectorscope');
      var s = settingsOf(layer);
      var want = { source: pick(s.source, 'front'), axis: pick(s.axis, 'ms'), persistence: pick(s.persistence, 0), autoGain: pick(s.autoGain, true) };
      identify(port, layer ? JSON.stringify([ctx.source, ctx.epoch, want.source, want.axis, want.persistence, want.autoGain]) : null, { latest: null });
      var snap = isObject(doc) ? doc.snapshot : null;
      if (!port.identity || !sameEpoch(doc, ctx) || !isObject(snap)) return;
      if (snap.source !== want.source || snap.axis !== want.axis || snap.persistence !== want.persistence || snap.autoGain !== want.autoGain) return;
      var pts = pointsOf(snap);
      var segments = typeof snap.segments === 'string' ? D.uint16s(snap.segments) : new Uint16Array(0);
      if (!pts || !segments) return;
      port.latest = {
        ok: true,
        state: {
          source: want.source, axis: want.axis, serial: text(doc.serial), sampleEnd: Number(text(doc.sampleEnd)), sampleRate: doc.sampleRate,
          available: pts.x.length > 0, unavailableReason: snap.reason || null, visualGain: snap.visualGain, displayedPointCount: pts.x.length
        },
        points: { x: pts.x, y: pts.y, segments: segments }
      };
    };
    return port;
  }

  function createCorrelationPort() {
    var port = { identity: null, latest: null };
    port.read = function (settings) { return port.latest ? { ok: true, groups: port.latest.snapshot.groups, settings: settings } : null; };
    port.update = function (doc, scene, ctx) {
      var layer = layerOf(scene, 'correlation');
      var s = settingsOf(layer);
      var integration = pick(s.integrationSeconds, 0.15);
      var minLevel = pick(s.minLevelDb, -80);
      identify(port, layer ? JSON.stringify([ctx.source, ctx.epoch, integration, minLevel]) : null, { latest: null });
      var snap = isObject(doc) ? doc.snapshot : null;
      if (port.identity && sameEpoch(doc, ctx) && isObject(snap) && snap.integrationSeconds === integration && snap.minLevelDb === minLevel && Array.isArray(snap.groups)) {
        port.latest = doc;
      }
    };
    return port;
  }

  function createMeterViewPort() {
    var port = { identity: null, latest: null, reason: WAITING, clearedBelow: null, taken: 0 };
    port.update = function (doc, scene, ctx) {
      var layer = layerOf(scene, 'meters');
      var s = settingsOf(layer);
      var on = layer && pick(s.scale, 'meterView') === 'meterView';
      identify(port, on ? JSON.stringify([ctx.source, ctx.epoch, s.meterSettings || null]) : null, { latest: null, reason: WAITING, clearedBelow: null });
      var snap = isObject(doc) ? doc.snapshot : null;
      if (!port.identity || !sameEpoch(doc, ctx) || !isObject(snap)) return;
      var serial = Number(text(snap.clearSerial));
      if (port.clearedBelow !== null && !(serial >= port.clearedBelow)) return;
      var MV = scope.KirvoMeterView;
      try {
        var sent = MV.validateAll(MV.migrateLegacyColours(JSON.parse(snap.configuration)));
        var mine = MV.validateAll(MV.migrateLegacyColours(s.meterSettings || {}));
        var differs = Object.keys(mine).some(function (k) { return JSON.stringify(mine[k]) !== JSON.stringify(sent[k]); });
        if (differs) return;
      } catch (err) {
        return;
      }
      port.taken += 1;
      var meter = decodeMeter(snap.meter, null, port.taken);
      port.latest = meter;
      port.reason = meter ? '' : UNAVAILABLE;
    };
    return port;
  }

  function createDownmixPort() {
    var port = { identity: null, latest: null, reason: WAITING };
    port.update = function (doc, scene, ctx) {
      var layer = layerOf(scene, 'downmix');
      var s = settingsOf(layer);
      var lfe = pick(s.includeLFE, false);
      identify(port, layer ? JSON.stringify([ctx.source, ctx.epoch, lfe, pick(s.followMainMeterSettings, true), s.meterSettings || null]) : null, { latest: null, reason: WAITING });
      var snap = isObject(doc) ? doc.snapshot : null;
      if (!port.identity || !sameEpoch(doc, ctx) || !isObject(snap) || snap.includeLFE !== lfe) return;
      if (typeof snap.reason === 'string' && snap.reason !== '') {
        port.latest = null;
        port.reason = snap.reason;
        return;
      }
      var meter = decodeMeter(snap.meter, ['Lo', 'Ro'], Number(text(doc.sampleEnd)));
      if (!meter) {
        port.latest = null;
        port.reason = UNAVAILABLE;
        return;
      }
      port.latest = {
        ok: true, sampleEnd: Number(text(doc.sampleEnd)), serial: text(doc.serial), settings: { includeLFE: lfe },
        peak: snap.peak, rms: snap.rms, correlation: finite(snap.correlation) ? snap.correlation : null,
        badge: lfe ? 'RECOVERY LOCK \u00b7 ITU + LFE' : 'RECOVERY LOCK \u00b7 ITU', meter: meter
      };
      port.reason = '';
    };
    return port;
  }

  function createBridgePort() {
    var port = { identity: null, rows: new Map() };
    port.update = function (doc, scene, ctx, bridgeMeter) {
      var layer = layerOf(scene, 'bridge');
      var s = settingsOf(layer);
      var uids = Array.isArray(s.sources) ? s.sources.map(function (r) { return r && r.uid; }) : [];
      identify(port, layer ? JSON.stringify([ctx.source, ctx.epoch, uids, pick(s.followMain, true), bridgeMeter || null]) : null, { rows: new Map() });
      if (!port.identity || !sameEpoch(doc, ctx) || !Array.isArray(doc.rows)) return;
      var sent = doc.rows.map(function (r) { return isObject(r) ? r.uid : null; });
      if (JSON.stringify(sent.slice().sort()) !== JSON.stringify(uids.slice().sort())) return;
      var rows = new Map();
      doc.rows.forEach(function (r) {
        var row = { route: r.route || null, status: r.status, reason: r.reason || '', snapshot: null, sampleEnd: r.sampleEnd === undefined ? null : r.sampleEnd };
        if (r.status === 'available') {
          row.snapshot = decodeMeter(r.meter, null, Number(text(r.sampleEnd)));
          if (!row.snapshot) {
            row.status = 'unavailable';
            row.reason = UNAVAILABLE;
          }
        }
        rows.set(r.uid, row);
      });
      port.rows = rows;
    };
    return port;
  }

  // ---- the spatial port ------------------------------------------------------------------------

  function spatialPublication(doc, ctx, a) {
    var f = doc.field;
    var labels = Array.isArray(f.labels) ? f.labels : null;
    var centres = D.float64s(f.centres);
    var powers = D.float64s(f.powers);
    if (!labels || !labels.length || !centres || !powers || powers.length !== labels.length * centres.length) return null;
    var bandCount = centres.length;
    var channelBands = labels.map(function (_, i) { return powers.slice(i * bandCount, (i + 1) * bandCount); });
    var F = scope.KirvoSpatialField;
    var sources = [];
    var sourceBands = {};
    var fullMix = typeof f.fullMix === 'string' ? D.float64s(f.fullMix) : null;
    var aux = isObject(f.auxiliary) ? f.auxiliary : null;
    (F ? F.SOURCE_KEYS : ['fullMix']).forEach(function (key) {
      if (key === 'fullMix' && fullMix && fullMix.length === bandCount) {
        sources.push({ source: key, available: true, channels: Array.isArray(f.contributors) ? f.contributors.slice() : labels.slice() });
        sourceBands[key] = fullMix;
      } else if (key === 'fullMix') {
        sources.push({ source: key, available: false, reason: UNAVAILABLE });
        sourceBands[key] = null;
      } else if (aux && aux.key === key) {
        var p = typeof aux.power === 'string' ? D.float64s(aux.power) : null;
        if (p && p.length === bandCount) {
          sources.push({ source: key, available: true, channels: Array.isArray(aux.contributors) ? aux.contributors.slice() : [] });
          sourceBands[key] = p;
        } else {
          sources.push({ source: key, available: false, reason: UNAVAILABLE });
          sourceBands[key] = null;
        }
      } else {
        sources.push({ source: key, available: false, reason: 'not requested' });
      }
    });
    var end = Number(text(doc.sampleEnd));
    var generation = Number(text(doc.generation));
    var contributors = Array.isArray(f.contributors) ? f.contributors : [];
    var lfe = contributors.some(function (l) { return /^(LFE\d*|LF|SUB|SUBWOOFER)$/i.test(l); });
    return {
      version: Number.isSafeInteger(doc.version) ? doc.version : 0, configKey: JSON.stringify(a), sourceKey: ctx.source + ':' + ctx.epoch,
      result: {
        sampleRate: doc.sampleRate, fftSize: a.fftSize, window: a.window, includeLfe: lfe, sourceId: ctx.source + ':' + ctx.epoch,
        generation: Number.isSafeInteger(generation) ? generation : 0, labels: labels.slice(), sources: sources, identity: 'overlay-host'
      },
      bands: Array.prototype.map.call(centres, function (c, k) { return { k: k, center: c }; }),
      channelBands: channelBands,
      coherentBands: typeof f.coherent === 'string' ? D.float64s(f.coherent) : null,
      sourceBands: sourceBands,
      sampleStart: end - a.fftSize, sampleEnd: end, continuityEpoch: Number(text(doc.continuity)) || 0
    };
  }

  function createSpatialPort() {
    var port = { identity: null, latest: null, phase: null, reason: WAITING, serial: 0 };
    port.update = function (doc, scene, ctx) {
      var on = SPATIAL_KINDS.some(function (k) { return layerOf(scene, k); });
      var a = analysisOf(scene);
      identify(port, on ? JSON.stringify([ctx.source, ctx.epoch, a.fftSize, a.window]) : null, { latest: null, phase: null, reason: WAITING });
      if (!port.identity || !sameEpoch(doc, ctx) || doc.fftSize !== a.fftSize || doc.window !== a.window) return;
      if (!isObject(doc.field)) {
        reset(port, { latest: null, phase: null, reason: 'Analysis unavailable' });
        return;
      }
      var pub = spatialPublication(doc, ctx, a);
      var F = scope.KirvoSpatialField;
      var L = scope.KirvoLayouts;
      var field = null;
      try {
        var layout = L ? L.resolve({ channelCount: pub.result.labels.length, labels: pub.result.labels }) : null;
        field = pub && F ? F.spatialField(pub, layout) : null;
      } catch (err) {
        field = null;
      }
      var end = pub ? pub.sampleEnd : 0;
      var phase = isObject(doc.field.phase) ? {
        sourceId: ctx.source + ':' + ctx.epoch, generation: pub ? pub.result.generation : 0, continuityEpoch: pub ? pub.continuityEpoch : 0,
        sampleStart: end - 4096, sampleEnd: end, pairs: doc.field.phase.pairs
      } : null;
      if (!field || field.kind !== 'field') {
        reset(port, { latest: null, phase: phase, reason: 'Layout unavailable' });
        return;
      }
      port.serial += 1;
      reset(port, { latest: field, phase: phase, reason: '' });
    };
    /** Feeds a card's core: resets it without a field, appends a new field once. */
    port.ingest = function ingest(state) {
      if (!state) return false;
      if (!port.latest) {
        if (state.core && typeof state.core.reset === 'function') state.core.reset();
        if (state.renderer && typeof state.renderer.reset === 'function') state.renderer.reset();
        state.reason = port.reason || 'Layout unavailable';
        state.fedSerial = null;
        return false;
      }
      if (state.fedSerial !== port.serial) {
        state.fedSerial = port.serial;
        if (state.core && typeof state.core.append === 'function') state.core.append(port.latest);
      }
      state.reason = null;
      return true;
    };
    return port;
  }

  // ---- the set ---------------------------------------------------------------------------------

  function create() {
    var ports = {
      spectrum: createAnalysisPort(), spectrogram: createAnalysisPort(), vu: createVuPort(), goniometer: createGoniometerPort(),
      downmix: createDownmixPort(), meterView: createMeterViewPort(), spatial: createSpatialPort(), vectorscope: createVectorscopePort(),
      bridge: createBridgePort(), correlation: createCorrelationPort()
    };
    var seenActions = Object.create(null);

    function expectedView(kind, how, scene) {
      if (how === 'own') return 'own';
      var s = settingsOf(layerOf(scene, kind));
      var a = analysisOf(scene);
      var middle = how === 'rta' ? pick(s.fraction, 3) : pick(s.channels, 'all');
      return [pick(s.analysisSource, 'fullMix'), middle, a.fftSize, a.window].join(':');
    }

    /** Runs each new action once per serial; `run(kind, handler)` calls a view's action handler. */
    function runViewActions(actions, scene, ctx, run) {
      if (!isObject(actions)) return;
      Object.keys(actions).forEach(function (name) {
        var a = actions[name];
        if (!isObject(a)) return;
        var serial = text(a.serial);
        var key = ctx.source + ':' + ctx.epoch + ':' + name;
        if (serial === null || seenActions[key] === serial) return;
        seenActions[key] = serial;
        var rule = ACTIONS[name];
        if (!rule || !layerOf(scene, rule[0]) || a.view !== expectedView(rule[0], rule[1], scene)) return;
        if (rule[2]) {
          if (typeof run === 'function') run(rule[0], rule[2]);
          return;
        }
        if (name === 'resetGoniometerHistory') ports.goniometer.latest = null;
        else if (name === 'clearVectorscopeTrace') ports.vectorscope.latest = null;
        else if (name === 'resetCorrelationHistory') ports.correlation.latest = null;
        else if (name === 'clearMeterReadings') {
          ports.meterView.latest = null;
          ports.meterView.reason = WAITING;
          ports.meterView.clearedBelow = Number(serial);
        }
      });
    }

    /** Updates every port in order from `docs` (by argument name; null means nothing new). */
    function update(docs, scene, ctx, run) {
      ORDER.forEach(function (name) {
        var doc = docs[name] === undefined ? null : docs[name];
        try {
          if (name === 'spectrum') updateSpectrum(ports.spectrum, doc, scene, ctx);
          else if (name === 'spectrogram') updateSpectrogram(ports.spectrogram, doc, scene, ctx);
          else if (name === 'viewActions') runViewActions(doc, scene, ctx, run);
          else if (name === 'bridge') ports.bridge.update(doc, scene, ctx, docs.bridgeMeter);
          else ports[name].update(doc, scene, ctx);
        } catch (err) { /* a document that does not decode is ignored */ }
      });
    }

    function clear() {
      seenActions = Object.create(null);
      ports.spectrum.identity = null;
      ports.spectrum.publish(null, 'waiting-for-input');
      ports.spectrogram.identity = null;
      ports.spectrogram.publish(null, 'waiting-for-input');
      reset(ports.vu, { identity: null, latest: null });
      reset(ports.goniometer, { identity: null, latest: null });
      reset(ports.vectorscope, { identity: null, latest: null });
      reset(ports.correlation, { identity: null, latest: null });
      reset(ports.meterView, { identity: null, latest: null, reason: WAITING, clearedBelow: null });
      reset(ports.downmix, { identity: null, latest: null, reason: WAITING });
      reset(ports.spatial, { identity: null, latest: null, phase: null, reason: WAITING });
      reset(ports.bridge, { identity: null, rows: new Map() });
    }

    function install(KM) {
      KM.analysis = ports.spectrum;
      KM.spectrogramAnalysis = ports.spectrogram;
      KM.externalOverlayVu = ports.vu;
      KM.externalOverlayGoniometer = ports.goniometer;
      KM.externalOverlayMeterView = ports.meterView;
      KM.externalOverlayDownmix = ports.downmix;
      KM.externalOverlaySpatial = ports.spatial;
      KM.externalOverlayVectorscope = ports.vectorscope;
      KM.externalOverlayBridge = ports.bridge;
      KM.externalOverlayCorrelation = ports.correlation;
    }

    return { ports: ports, update: update, runViewActions: runViewActions, clear: clear, install: install };
  }

  var api = Object.freeze({ create: create, decodeMeter: decodeMeter, ORDER: ORDER, copy: copy });
  scope.KirvoOverlayHostPorts = api;
  if (typeof module !== 'undefined' && module.exports) module.exports = api;
})(typeof window !== 'undefined' ? window : globalThis);
