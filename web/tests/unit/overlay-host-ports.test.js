'use strict';
// The overlay host page's live state, backing size and data ports: the correlation image rule,
// the backing caps, and each port's identity rule (a changed identity empties it, a disabled layer
// leaves it empty, a document of another epoch or other settings is ignored), view actions once
// per serial for the expected view only.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('../helpers/load-script.js');
const F = require('../helpers/overlay-host-docs.js');

const sandbox = loadScripts(['core/meter-view.js', 'ui/overlay-host-decoders.js', 'ui/overlay-host-history.js', 'ui/overlay-host-ports.js', 'ui/overlay-host-live.js']);
const Live = sandbox.KirvoOverlayHostLive;
const Ports = sandbox.KirvoOverlayHostPorts;
const Hist = sandbox.KirvoOverlayHostHistory;
const CTX = F.CTX;

test('the backing store: device ratio, 4,096 per axis, 8,388,608 pixels, nothing below 1 × 1', () => {
  const table = [
    [[6000, 3000, 2], { width: 4096, height: 2048 }],
    [[1920, 1080, 2], { width: 3840, height: 2160 }],
    [[3000, 3000, 2], { width: 2896, height: 2896 }],
    [[1, 1, 3], { width: 3, height: 3 }],
    [[800, 600, undefined], { width: 800, height: 600 }]
  ];
  for (const [args, want] of table) {
    const got = Live.backingSize(...args);
    assert.deepEqual({ width: got.width, height: got.height }, want, JSON.stringify(args));
    assert.ok(got.width * got.height <= Live.MAX_PIXELS);
  }
  assert.equal(Live.backingSize(0.5, 100, 1), null);
  assert.equal(Live.backingSize(100, 0, 1), null);
});

function models() {
  return { ring: Hist.createSecondsRing(), short: Hist.createShortHistory(), journal: Hist.createTransportJournal(), archive: null, projection: null };
}

test('the live state: engine, channels, the correlation image rule and the fallbacks', () => {
  const none = Live.liveState(Object.assign({ frame: null, source: F.SOURCE, epoch: F.EPOCH }, models()));
  assert.equal(none.engine, 'none');
  assert.equal(none.sr, 48000);
  assert.equal(none.res.m, -Infinity);

  const frame = F.frame(2);
  const live = Live.liveState(Object.assign({ frame, source: F.SOURCE, epoch: F.EPOCH }, models()));
  assert.equal(live.engine, 'external-overlay');
  assert.equal(live.source.kind, 'overlay');
  assert.deepEqual(Array.from(live.labels), ['L', 'R']);
  assert.equal(live.measureChannels, 2);
  assert.equal(live.image.corr, 0.6);
  assert.equal(live.analysisSamples, 96000);
  assert.equal(live.measurement.sessionSerial, F.SOURCE + ':' + F.EPOCH);
  assert.equal(live.res.tp, frame.tpMaxDb);

  // Silence: two channels of zero RMS give no image even with corr 0; one channel gives none either.
  const table = [
    [F.frame(2, ['L', 'R'], { rms: 0, corr: 0 }), null],
    [F.frame(2, ['C']), null],
    [Object.assign(F.frame(2), { corr: null }), null],
    [F.frame(2, ['L', 'R'], { corr: -0.25 }), -0.25]
  ];
  for (const [f, corr] of table) {
    const img = Live.liveState(Object.assign({ frame: f, source: F.SOURCE, epoch: F.EPOCH }, models())).image;
    assert.equal(img ? img.corr : null, corr);
  }

  // Without a frame: the history keeps the engine on and gives the rate; missing values are 0.
  const m = models();
  m.short.merge(F.historyDoc(F.historyRows(0, 3), { sampleRate: 44100 }), false, CTX);
  const hist = Live.liveState(Object.assign({ frame: null, source: F.SOURCE, epoch: F.EPOCH }, m));
  assert.equal(hist.engine, 'external-overlay');
  assert.equal(hist.sr, 44100);
  assert.equal(hist.programmeSelectedShort.n, 3);
  const bare = Live.liveState(Object.assign({ frame: { epoch: F.EPOCH, channels: [{ label: 'L' }] }, source: F.SOURCE, epoch: F.EPOCH }, models()));
  assert.deepEqual([bare.chan[0].peak, bare.chan[0].rms, bare.analysisSamples], [0, 0, null]);
});

function scene(layers, analysis) {
  const instruments = {};
  for (const [kind, settings] of Object.entries(layers)) instruments[kind] = { enabled: settings !== null, settings: settings || {} };
  return { instruments, analysis };
}

test('port identities: a changed identity empties the port; epoch and settings must match', () => {
  const set = Ports.create();
  const vu = set.ports.vu;
  const doc = { epoch: F.EPOCH, mode: 'all', readings: [{ label: 'L', dbfs: -18, clip: false, available: true }, { label: 'R', dbfs: null, clip: true, available: true }] };
  set.update({ vu: doc }, scene({ vu: {} }), CTX);
  const read = vu.read({ referenceDb: -18, restThresholdDb: -60 });
  assert.deepEqual([read.channels.relativeVu[0], read.channels.dbfs[1], read.channels.led[1], read.channels.parked[1]], [0, -Infinity, true, true]);
  // Nothing new keeps it; another epoch or mode is ignored; a new mode empties it.
  set.update({}, scene({ vu: {} }), CTX);
  assert.equal(vu.latest, doc);
  set.update({ vu: Object.assign({}, doc, { mode: 'front' }) }, scene({ vu: {} }), CTX);
  assert.equal(vu.latest, doc);
  set.update({ vu: Object.assign({}, doc, { epoch: '5' }) }, scene({ vu: { channels: 'front' } }), CTX);
  assert.equal(vu.latest, null);
  // A disabled layer gives no identity and leaves the port empty.
  set.update({ vu: doc }, scene({ vu: null }), CTX);
  assert.equal(vu.identity, null);
  assert.equal(vu.latest, null);

  const corr = set.ports.correlation;
  const cdoc = { epoch: F.EPOCH, snapshot: { integrationSeconds: 0.15, minLevelDb: -80, groups: [{ name: 'L/R' }] } };
  set.update({ correlation: cdoc }, scene({ correlation: { integrationSeconds: 0.4 } }), CTX);
  assert.equal(corr.latest, null);
  set.update({ correlation: cdoc }, scene({ correlation: {} }), CTX);
  assert.equal(corr.read({ x: 1 }).groups[0].name, 'L/R');
});

test('the analysis ports publish an RTA result or a reason, and listeners hear every publish', () => {
  const set = Ports.create();
  const rta = set.ports.spectrum;
  const heard = [];
  const off = rta.listen((latest, reason) => heard.push(latest ? latest.integratedBands.lattice : reason));
  set.update({ spectrum: F.spectrum(1) }, scene({ rta: {} }), CTX);
  assert.equal(rta.status.state, 'ready');
  const bands = rta.latest.integratedBands;
  assert.deepEqual([bands.source, bands.fraction, bands.lo, bands.hi, rta.latest.sampleEnd - rta.latest.sampleStart], ['fullMix', 3, 20, 20000, 4096]);
  assert.equal(rta.latest.result.sourceId, F.SOURCE + ':' + F.EPOCH);
  set.update({ spectrum: Object.assign(F.spectrum(1), { fraction: 6 }) }, scene({ rta: { fraction: 6 } }), CTX);
  set.update({ spectrum: Object.assign(F.spectrum(1), { fraction: 6, power: undefined }) }, scene({ rta: { fraction: 6 } }), CTX);
  off();
  set.update({ spectrum: F.spectrum(2) }, scene({ rta: {} }), CTX);
  eq(heard, ['waiting-for-input', 'waiting-for-input', 'natural', 'waiting-for-input', 'half', 'source-unavailable']);
  // The configured FFT follows the scene.
  set.update({}, scene({ rta: {} }, { fftSize: 8192, window: 'hann' }), CTX);
  assert.deepEqual(JSON.parse(JSON.stringify(rta.settings())), { fftSize: 8192, window: 'hann' });
  assert.equal(rta.latest, null);
});

const local = (v) => (Array.isArray(v) ? Array.from(v, local) : v);
function eq(actual, expected) { assert.deepEqual(local(actual), expected); }

test('meter view: the sent configuration must equal the layer settings; cleared serials hold', () => {
  const set = Ports.create();
  const port = set.ports.meterView;
  const layer = scene({ meters: { scale: 'meterView', meterSettings: {} } });
  set.update({ meterView: F.meterView(1) }, layer, CTX);
  assert.equal(port.latest.channels, 2);
  assert.equal(port.latest.main.peak.length, 2);
  // Another configuration is ignored; another mode of the layer gives no identity.
  set.update({ meterView: F.meterView(2, ['L', 'R'], { scaleFloor: -40 }) }, scene({ meters: { scale: 'meterView', meterSettings: {} } }), CTX);
  assert.equal(JSON.stringify(port.latest.digitalPeak), JSON.stringify(JSON.parse(F.meterView(1).snapshot.meter).digitalPeak));
  // "clearMeterReadings" runs once for its serial; snapshots cleared before it are ignored.
  set.update({ viewActions: { clearMeterReadings: { serial: '4', view: 'own' } }, meterView: F.meterView(3, ['L', 'R'], {}, '3') }, layer, CTX);
  assert.equal(port.latest, null);
  set.update({ meterView: F.meterView(3, ['L', 'R'], {}, '4') }, layer, CTX);
  assert.ok(port.latest);
  set.update({ viewActions: { clearMeterReadings: { serial: '4', view: 'own' } } }, layer, CTX);
  assert.ok(port.latest, 'a seen serial does not run again');
  // A reading that does not decode empties the port with the reason.
  const bad = F.meterView(5, ['L', 'R'], {}, '5');
  bad.snapshot.meter = '{"labels": ["L"], "main": {}}';
  set.update({ meterView: bad }, layer, CTX);
  assert.deepEqual([port.latest, port.reason], [null, 'Source unavailable']);
  set.update({ meterView: F.meterView(6) }, scene({ meters: { scale: 'rms', meterSettings: {} } }), CTX);
  assert.equal(port.identity, null);
});

test('view actions run the view handler only when the layer is on and the view is the expected one', () => {
  const set = Ports.create();
  const ran = [];
  const run = (kind, handler) => ran.push(kind + '.' + handler);
  const layers = scene({ rta: {}, goniometer: {} });
  const rtaView = 'fullMix:3:4096:blackman-harris';
  set.update({ viewActions: { resetRtaMax: { serial: '1', view: 'fullMix:3:2048:hann' } } }, layers, CTX, run);
  set.update({ viewActions: { resetRtaMax: { serial: '2', view: rtaView } } }, layers, CTX, run);
  set.update({ viewActions: { resetRtaMax: { serial: '2', view: rtaView } } }, layers, CTX, run);
  set.update({ viewActions: { clearLoudnessClock: { serial: '1', view: 'own' }, bogus: { serial: '1', view: 'own' } } }, layers, CTX, run);
  eq(ran, ['rta.resetMax']);
  set.ports.goniometer.latest = { ok: true };
  set.update({ viewActions: { resetGoniometerHistory: { serial: '9', view: 'own' } } }, layers, CTX, run);
  assert.equal(set.ports.goniometer.latest, null);
});

test('bridge rows: the document must list exactly the layer sources; a bad meter turns a row unavailable', () => {
  const set = Ports.create();
  const layers = scene({ bridge: { sources: [{ uid: 'a' }, { uid: 'b' }] } });
  const row = (uid, meter) => ({ uid, route: 'r-' + uid, status: 'available', reason: '', meter, sampleEnd: '10' });
  set.update({ bridge: { epoch: F.EPOCH, rows: [row('a', F.meterReading(1))] } }, layers, CTX);
  assert.equal(set.ports.bridge.rows.size, 0);
  set.update({ bridge: { epoch: F.EPOCH, rows: [row('b', 'not json'), row('a', F.meterReading(1))] } }, layers, CTX);
  const rows = set.ports.bridge.rows;
  assert.equal(rows.get('a').snapshot.channels, 2);
  assert.deepEqual([rows.get('b').status, rows.get('b').reason, rows.get('b').snapshot], ['unavailable', 'Source unavailable', null]);
  set.update({ bridgeMeter: { look: 2 } }, layers, CTX);
  assert.equal(set.ports.bridge.rows.size, 0, 'the main meter look is part of the identity');
});

test('the RTA port feeds the page analysis views the Board cards draw from', () => {
  const sb = loadScripts(['core/meter-view.js', 'core/frequency.js', 'core/analysis-views.js', 'ui/overlay-host-decoders.js', 'ui/overlay-host-history.js', 'ui/overlay-host-ports.js']);
  const set = sb.KirvoOverlayHostPorts.create();
  const hub = sb.KirvoAnalysisViews.create({ analysis: set.ports.spectrum });
  let shown = null;
  hub.subscribeView('rta', { source: 'fullMix', fraction: 3, lattice: 'natural', lo: 20, hi: 20000 }, (latest) => { shown = latest; });
  set.update({ spectrum: F.spectrum(1) }, scene({ rta: {} }), CTX);
  assert.ok(shown, 'the view drew nothing from the port');
  assert.equal(shown.bands.length, 30);
});
