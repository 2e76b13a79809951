'use strict';
// The overlay's audio layers in node: the settings normaliser's problem reasons, the block
// normaliser through the scene document, the registry readers and editor texts, the Meters
// adapter, and the renderer's admission, compositing, demand and release with a stand-in DOM and
// stand-in views that record what happens to them.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts, runSource } = require('../helpers/load-script.js');
const { fakeContext, canvasOf } = require('../helpers/fake-context.js');

const THEME = {
  ink: '#ffffff', muted: '#808080', line: '#333333', 'line-strong': '#444444', recess: '#111111', accent: '#00ffff',
  pass: '#00ff00', warn: '#ffff00', fail: '#ff0000', glass: '#000000', 'meter-ok': '#00aa00', 'meter-hot': '#aaaa00', 'meter-over': '#aa0000'
};

function page() {
  const S = loadScripts(['core/palette-16.js', 'core/layouts.js', 'core/levels.js', 'core/meter-core.js', 'core/meter-view.js', 'core/board-minimum.js',
    'core/board.js', 'ui/global-signal-palettes.js', 'ui/draw.js', 'ui/board-views.js', 'ui/board-meters.js', 'ui/meter-view-scale.js',
    'ui/meter-view-renderer.js', 'ui/board-meter-view.js', 'ui/overlay-scene.js', 'ui/overlay-meter-view.js', 'ui/overlay-instruments.js']);
  S.KM.theme = { T: THEME, alpha: (c, a) => `alpha(${c},${a})` };
  const board = { cards: [], shared: {}, list() { return this.cards; } };
  S.KM.ws = { board: { _model: () => board, globalTypography: () => ({ titles: 1, labels: 1, controls: 1 }) } };
  const M = S.KirvoOverlayInstruments;
  // Values made in the sandbox, so that its plain-object checks see them as its own.
  const own = (o) => runSource(S, '(' + JSON.stringify(o) + ')');
  return { S, M, board, own, Views: S.KM.boardViews };
}

/** A stand-in view that records draws and disposals; `state.core` marks a live core. */
function recordingView(log, kind, extra = {}) {
  return Object.assign({
    label: kind,
    defaults: { mode: 'a', level: 0.5, on: true, count: 3, label: 'x', nested: null },
    settingsControls: [
      { key: 'mode', label: 'Mode', type: 'select', options: [['a', 'A'], ['b', 'B']] },
      { key: 'level', label: 'Level', type: 'range', min: 0, max: 1, step: 0.1 },
      { key: 'on', label: 'On', type: 'boolean' },
      { key: 'count', label: 'Count', type: 'select', valueType: 'number', options: [[3, '3'], [6, '6']] }
    ],
    displaySettings: (card) => Object.assign({ extraShown: 1 }, card.settings),
    validateSettings(card, patch) {
      const s = Object.assign({}, card.settings, patch);
      if (s.label === 'refuse') throw new Error('Invalid test settings');
      return s;
    },
    draw(canvas, card, state, stamp) {
      log.push(['draw', kind, canvas.width, canvas.height, typeof stamp]);
      state.core = true;
      if (card.settings.label === 'throw') throw new Error('boom');
    },
    dispose(state) {
      log.push(['dispose', kind]);
      delete state.core;
    }
  }, extra);
}

/** A DOM stand-in: elements with style, attributes and children; canvases with a context. */
function fakeDocument() {
  function element(tag) {
    const el = {
      tagName: tag.toUpperCase(), style: {}, attrs: {}, children: [], parentNode: null,
      setAttribute(k, v) { this.attrs[k] = String(v); },
      appendChild(c) { c.parentNode = this; this.children.push(c); return c; },
      removeChild(c) { this.children.splice(this.children.indexOf(c), 1); c.parentNode = null; return c; }
    };
    if (tag === 'canvas') {
      const ctx = fakeContext();
      el.width = 300;
      el.height = 150;
      el.getContext = () => ctx;
      Object.defineProperty(el, 'clientWidth', { get: () => parseInt(el.parentNode && el.parentNode.style.width, 10) || 0 });
      Object.defineProperty(el, 'clientHeight', { get: () => parseInt(el.parentNode && el.parentNode.style.height, 10) || 0 });
    }
    return el;
  }
  const body = element('body');
  return { body, createElement: element };
}

function layer(left, top, width, height, extra = {}) {
  return Object.assign({ enabled: true, rect: { left, top, width, height }, opacity: 1, settings: {}, typography: { followGlobal: true, titles: 1, labels: 1 } }, extra);
}

function renderer(p, dpr = 1, options = {}) {
  const document = fakeDocument();
  const r = p.M.create(Object.assign({ document, window: { devicePixelRatio: dpr } }, options));
  return { r, document };
}

/** deepEqual across the sandbox's realm (its arrays and objects have other prototypes). */
const eq = (a, b, m) => assert.deepEqual(JSON.parse(JSON.stringify(a ?? null)), JSON.parse(JSON.stringify(b ?? null)), m);
const drawImages = (ctx) => ctx.calls.filter((c) => c.op === 'drawImage');

test('stored settings: each wrong value keeps its default with its reason; a refused set becomes the defaults', () => {
  const p = page();
  p.Views.register('scope', recordingView([], 'scope'));
  const rows = [
    ['unknown key', { zz: 1 }, { mode: 'a' }, [['settings.zz', 'unknown-setting-dropped']]],
    ['boolean of the wrong type', { on: 'yes' }, { on: true }, [['settings.on', 'setting-invalid']]],
    ['select outside its options', { mode: 'c' }, { mode: 'a' }, [['settings.mode', 'setting-value-rejected']]],
    ['numeric select compared as text', { count: '6' }, { count: 6 }, []],
    ['range above max', { level: 1.5 }, { level: 0.5 }, [['settings.level', 'setting-out-of-range']]],
    ['range not finite', { level: null }, { level: 0.5 }, [['settings.level', 'setting-invalid']]],
    ['text over 256 characters', { label: 'y'.repeat(257) }, { label: 'x' }, [['settings.label', 'setting-invalid']]],
    ['nested object keeps the reported keys', { nested: { mode: 'b', zz: 2 } }, { nested: { mode: 'b' } }, [['settings.nested.zz', 'unknown-setting-dropped']]],
    ['nested non-object', { nested: 4 }, { nested: null }, [['settings.nested', 'setting-invalid']]],
    ['validator refusal', { label: 'refuse', mode: 'b' }, { label: 'x', mode: 'a' }, [['settings', 'settings-rejected']]],
    ['not an object', 7, { mode: 'a', level: 0.5 }, [['settings', 'settings-invalid']]]
  ];
  for (const [name, raw, expected, problems] of rows) {
    const r = p.M.normalizeSettings('scope', p.own(raw));
    for (const k of Object.keys(expected)) eq(r.settings[k], expected[k], name + ': ' + k);
    eq(r.problems.map((x) => [x.field, x.reason]), problems, name);
  }
  assert.equal(p.M.normalizeSettings('scope', p.own({ zz: 1 })).settings.zz, undefined);
  eq(p.M.normalizeSettings('rta', p.own({ a: 1 })), p.own({ settings: {}, problems: [{ field: 'settings', reason: 'view-not-registered' }] }));
  assert.equal(p.M.normalizeSettings('rta', p.own({})).problems.length, 0, 'empty settings of a missing view lose nothing');
});

test('the bridge source list is one unit: refused as a whole, bad keys dropped', () => {
  const p = page();
  const validate = (card, patch) => {
    const s = Object.assign({}, card.settings, patch);
    if (s.selectedSource !== '' && !s.sources.some((r) => r.uid === s.selectedSource)) throw new Error('Bridge selected source missing');
  };
  p.Views.register('bridge', { defaults: { followMain: false, selectedSource: '', sources: [] }, validateSettings: validate, draw() {} });
  const good = p.M.normalizeSettings('bridge', p.own({ followMain: true, sources: [{ uid: 'a' }], selectedSource: 'a', colour: 'x' }));
  eq(good.settings, p.own({ followMain: true, selectedSource: 'a', sources: [{ uid: 'a' }] }));
  eq(good.problems.map((x) => x.reason), ['unknown-setting-dropped']);
  const typed = p.M.normalizeSettings('bridge', p.own({ followMain: 1, sources: 'a' }));
  eq(typed.problems.map((x) => x.field + ':' + x.reason), ['settings.followMain:setting-invalid', 'settings.sources:setting-invalid']);
  const refused = p.M.normalizeSettings('bridge', p.own({ sources: [{ uid: 'a' }], selectedSource: 'b' }));
  eq(refused.settings, p.own({ followMain: false, selectedSource: '', sources: [] }));
  eq(refused.problems.map((x) => x.reason), ['settings-rejected']);
});

test('the scene normaliser reads all eighteen slots through the module', () => {
  const p = page();
  p.Views.register('scope', recordingView([], 'scope'));
  const Scene = p.S.KirvoOverlayScene;
  const reasons = (scene) => Scene.normalizeScene(p.own(scene)).problems.map((x) => x.field + ':' + x.reason);
  eq(reasons({ instruments: 3 }), ['instruments:instruments-invalid']);
  const n = Scene.normalizeScene(p.own({
    instruments: {
      scope: { enabled: true, rect: { left: 120, top: 'x', width: 50 }, opacity: 2, settings: { mode: 'b', zz: 1 }, presentation: 'compact' },
      timeline: { presentation: 'compact' }, loudness: { presentation: 'compact' }, rta: { enabled: 'yes', rect: 4, typography: { titles: 9 } },
      vu: { presentation: 'wide' }
    }
  }));
  const s = n.scene.instruments;
  assert.equal(Object.keys(s).length, 18);
  eq(s.scope.rect, p.own({ left: 98, top: 0, width: 50, height: 30 }));
  assert.equal(s.scope.opacity, 1);
  eq(s.scope.settings, Object.assign(p.M.defaultsFor('scope'), { mode: 'b' }), 'the unknown key is dropped, the rest kept');
  assert.equal(s.scope.presentation, undefined);
  assert.equal(s.timeline.presentation, 'compact');
  assert.equal(s.loudness.presentation, 'compact');
  assert.equal(s.vu.presentation, undefined);
  eq(n.problems.map((x) => x.field + ':' + x.reason), [
    'instruments.rta.enabled:enabled-invalid', 'instruments.rta.rect:rect-invalid', 'instruments.rta.typography:typography-invalid',
    'instruments.scope.rect.left:geometry-clamped', 'instruments.scope.rect.top:geometry-nonfinite', 'instruments.scope.opacity:opacity-invalid',
    'instruments.scope.settings.zz:unknown-setting-dropped'
  ]);
  // A saved scene reads back as saved.
  const text = Scene.serializeScene(n.scene).text;
  assert.equal(Scene.deserializeScene(text).ok, true);
});

test('registry readers: controls, display settings, shared state and palette', () => {
  const p = page();
  p.Views.register('timeline', { defaults: { distributionWidth: 0.24 }, settingsControls: [{ key: 'window', type: 'range', min: 1, max: 60 }], draw() {} });
  p.Views.register('loudness', {
    defaults: { box1: 'm', boxColour: 'Default' }, draw() {},
    settingsControls: [{ key: 'box1', type: 'select', options: [['m', 'M']] }, { key: 'boxColour', type: 'select', options: [['Default', 'Default']] }]
  });
  p.Views.register('downmix', { defaults: {}, controlsFor: (card) => [{ key: 'k' + card.settings.n }], controlDisabled: () => { throw new Error('x'); }, draw() {} });
  eq(p.M.controlsFor('timeline').map((c) => c.key + ':' + (c.label || '')), ['window:', 'distributionWidth:Distribution width']);
  eq(p.M.controlsFor('loudness').map((c) => c.key), ['box1']);
  eq(p.M.defaultsFor('loudness'), p.own({ box1: 'm' }));
  eq(p.M.controlsFor('downmix', p.M.cardFor('downmix', { n: 2 })).map((c) => c.key), ['k2']);
  assert.equal(p.M.controlDisabledFor('downmix', p.M.cardFor('downmix'), { key: 'k' }), false);
  eq(p.M.defaultsFor('ceiling'), p.own({}));
  assert.equal(p.M.available('ceiling'), false);
  eq(p.M.cardFor('loudnessClock', p.own({ a: 1 })), p.own({ id: 'overlay-instrument-loudnessClock', kind: 'loudnessClock', enabled: true, sourceId: 'own', settings: { a: 1 }, overlayClock: true }));

  assert.equal(p.M.sharedState('rta'), null);
  p.board.shared = p.own({ analysis: { fftSize: 8192, window: 'hann' }, loudnessTarget: -23, loudnessUnits: 'rel', workZone: 2, redOver: 4, signalPalette: 'ice' });
  eq(p.M.sharedState('rta'), p.own({ fftSize: 8192, window: 'hann' }));
  eq(p.M.sharedState('timeline'), p.own({ loudnessTarget: -23, loudnessUnits: 'rel', workZone: 2, redOver: 4 }));
  eq(p.M.signalThemeState(), p.own({ id: 'ice', displayName: 'Ice' }), 'the Board palette without a store');
  p.S.KM.signalPaletteStore = { activeId: () => 'heat' };
  assert.equal(p.M.signalThemeState().id, 'heat', 'the live store (its preview) first');
  eq(p.M.signalThemeState('nonsense'), p.own({ id: 'rainbow', displayName: 'Rainbow' }));
});

test('editor texts', () => {
  const p = page();
  p.Views.register('rta', { defaults: { analysisSource: 'fullMix' }, settingsControls: [{ key: 'analysisSource', type: 'select', options: [['fullMix', 'Full mix'], ['front', 'Front']] }], draw() {} });
  const M = p.M;
  assert.equal(M.sourceLabel('bridge', { sources: [{ uid: 'a' }] }), 'REROVEV sources (1 route)');
  assert.equal(M.sourceLabel('bridge', { sources: [] }), 'REROVEV sources (0 routes)');
  assert.equal(M.sourceLabel('rta', {}), 'OWN \u00b7 Full mix');
  assert.equal(M.sourceLabel('rta', { analysisSource: 'front' }), 'OWN \u00b7 Front');
  assert.equal(M.sourceLabel('loudnessBars', { source: 'custom' }), 'OWN \u00b7 custom target');
  assert.equal(M.sourceLabel('loudnessClock', {}), 'OWN \u00b7 shared Timeline target');
  assert.equal(M.sourceLabel('goniometer', {}), 'OWN');
  const model = p.S.KM.ws.board._model;
  p.S.KM.ws.board._model = () => null;
  assert.equal(M.sharedNoteFor('timeline', {}), 'Timeline uses the shared target (not available yet), units (not available yet) and work zone (not available yet). Change its window, curves and companions here.');
  assert.equal(M.sharedNoteFor('rta', {}), 'FFT size and window follow the shared analysis settings (not available yet).');
  p.S.KM.ws.board._model = model;
  p.board.shared = p.own({ analysis: { fftSize: 4096, window: 'blackman-harris' }, loudnessTarget: -16, loudnessUnits: 'abs', workZone: 1, redOver: 3 });
  assert.equal(M.sharedNoteFor('loudnessBars', { source: 'follow' }), 'Target source \u201cFollow Timeline\u201d uses the shared Board Loudness target, scale and zone. The shared settings are read-only here (target \u221216 LUFS, units LUFS, zone \u00b11 LU, over +3 LU).'.replace('\u221216', '-16'));
  assert.equal(M.sharedNoteFor('vu', {}), "Measured from this app's own input. The VU controls on this layer are its own and do not change any other layer.");
  assert.equal(M.sharedNoteFor('space', {}, 'aurora'), 'The colours follow the shared Global signal theme: Aurora \u2014 read-only here. FFT size and window follow the shared analysis settings (4096, blackman-harris), also read-only.');
  assert.equal(M.sharedNoteFor('scope', {}), 'FFT size and window follow the shared analysis settings (4096, blackman-harris).');
  assert.equal(M.ownNoteFor('ceiling'), 'Ceiling draws the shared spatial analysis (FFT size 4096, blackman-harris) and keeps its own look settings. It reads no raw PCM of its own.');
  assert.equal(M.ownNoteFor('vu'), '');
});

test('Meters adapter: validation, widened patches, controls per mode', () => {
  const p = page();
  const V = p.S.KM.overlayMeterView;
  const card = p.M.cardFor('meters');
  assert.equal(p.M.defOf('meters'), V);
  assert.equal(V.validateSettings(card, { scale: 'rms' }).scale, 'rms');
  assert.throws(() => V.validateSettings(card, { scale: 'vu' }), /^Error: Invalid Overlay meter settings$/);
  assert.throws(() => V.validateSettings(card, { colour: 1 }), /^Error: Invalid Overlay meter settings$/);
  assert.throws(() => V.validateSettings(card, { meterSettings: { nope: 1 } }), /Invalid Overlay meterSettings object/);
  assert.throws(() => V.validateSettings(card, { meterSettings: [] }), /Invalid Overlay meterSettings object/);
  assert.throws(() => V.validateSettings(card, { meterSettings: { scaleFloor: 'x' } }));
  const preset = V.normalizeSettings(card, { scalePreset: 'BBC PPM' });
  eq(Object.keys(preset), ['meterSettings']);
  assert.equal(preset.meterSettings.scalePreset, 'BBC PPM');
  assert.equal(preset.meterSettings.scaleFloor, -48);
  assert.equal(preset.meterSettings.zoneFrom5, -10);
  assert.equal(preset.meterSettings.customColours, 'On zones');
  assert.throws(() => V.normalizeSettings(card, { scalePreset: 'LOUD' }), /Unknown meter scale preset/);
  eq(V.normalizeSettings(card, { scale: 'rms' }), { scale: 'rms' });
  assert.equal(V.normalizeSettings(card, { peakHold: card.settings.meterSettings.peakHold }).meterSettings.scaleFloor, -60);
  assert.ok(p.M.controlsFor('meters', card).length > 10);
  eq(p.M.controlsFor('meters', p.M.cardFor('meters', { scale: 'rms' })).map((c) => c.key), ['scale']);
  assert.equal(p.M.displaySettingsFor('meters', card).scaleFloor, -60);
  // A stored meterSettings keeps only M01 keys and must validate.
  const n = p.M.normalizeSettings('meters', p.own({ scale: 'loud', meterSettings: { scaleFloor: -50, bogus: 1 } }));
  assert.equal(n.settings.scale, 'loud');
  assert.equal(n.settings.meterSettings.scaleFloor, -50);
  eq(n.problems.map((x) => x.field + ':' + x.reason), ['settings.meterSettings.bogus:unknown-setting-dropped']);
});

test('Meters adapter: leaving "meterView" disposes the M01 state before the classic meters draw', () => {
  const p = page();
  const order = [];
  p.S.KM.analysis = {
    listenPcm() { order.push('subscribe'); return () => order.push('unsubscribe'); }
  };
  p.S.KM.live = { engine: 'browser', source: { kind: 'demo' }, measureChannels: 2, labels: ['L', 'R'] };
  p.S.KM.draw.channels = (canvas, live, T, mode) => order.push('channels:' + mode);
  const V = p.S.KM.overlayMeterView;
  const state = {};
  const canvas = canvasOf(fakeContext(), 240, 200);
  V.draw(canvas, p.M.cardFor('meters'), state);
  assert.equal(p.S.KM.meterViewBoard.family().subscribed, true);
  assert.equal(p.S.KM.meterViewBoard.family().admitted, 1);
  V.draw(canvas, p.M.cardFor('meters', { scale: 'rms', meterSettings: p.M.defaultsFor('meters').meterSettings }), state);
  eq(order, ['subscribe', 'unsubscribe', 'channels:rms']);
  eq(p.S.KM.meterViewBoard.family(), { active: 0, subscribed: false, admitted: 0 });
});

test('admission: per-axis, per-surface and total budgets in physical pixels', () => {
  const rows = [
    // [name, frame W, H, dpr, layers as [kind, rect], expected statuses]
    ['full frame 2304 × 1296 at ratio 2 is too wide', 2304, 1296, 2, [['scope', [0, 0, 100, 100]]], ['invalid:instrument-too-large']],
    ['exactly 2048 × 2048 passes', 2048, 2048, 1, [['scope', [0, 0, 100, 100]]], ['rendered']],
    ['4096 × 1025 passes the axis but not the area', 4096, 1025, 1, [['scope', [0, 0, 100, 100]]], ['invalid:instrument-too-large']],
    ['five large layers: the fifth would pass 16,777,216', 2000, 2000, 1,
      [['scope', [0, 0, 100, 100]], ['goniometer', [0, 0, 100, 100]], ['vu', [0, 0, 100, 100]], ['vectorscope', [0, 0, 100, 100]], ['correlation', [0, 0, 100, 50]]],
      ['rendered', 'rendered', 'rendered', 'rendered', 'invalid:instrument-memory-budget-exceeded']]
  ];
  for (const [name, W, H, dpr, layers, expected] of rows) {
    const p = page();
    const log = [];
    const scene = {};
    for (const [kind, rect] of layers) {
      p.Views.register(kind, recordingView(log, kind));
      scene[kind] = layer(...rect);
    }
    const { r } = renderer(p, dpr);
    const ctx = fakeContext();
    const rep = r.drawInstruments(ctx, { width: W, height: H }, scene, { force: true });
    const got = rep.layers.filter((l) => l.status !== 'skipped-disabled').map((l) => l.status + (l.reason ? ':' + l.reason : ''));
    eq(got, expected, name);
    const refused = rep.layers.filter((l) => l.status === 'invalid');
    assert.equal(drawImages(ctx).length, expected.length - refused.length, name + ': a refused layer paints nothing');
    assert.equal(rep.totals.ownedPixels, rep.layers.filter((l) => l.status === 'rendered').reduce((a, l) => a + l.backing.pixels, 0), name);
    assert.equal(log.filter((e) => e[0] === 'draw').length, expected.length - refused.length, name + ': nothing allocated for a refusal');
  }
});

test('drawing: boxes, backings, one drawImage per layer at layer × master opacity, the RTA stamp', () => {
  const p = page();
  const log = [];
  p.Views.register('scope', recordingView(log, 'scope'));
  p.Views.register('rta', recordingView(log, 'rta'));
  const { r, document } = renderer(p, 2);
  const ctx = fakeContext();
  const rep = r.drawInstruments(ctx, { width: 1000, height: 500 }, {
    scope: layer(10, 20, 30.05, 40, { opacity: 0.5 }), rta: layer(50, 50, 10, 10), vu: layer(0, 0, 10, 10)
  }, { force: true, masterOpacity: 0.5 });
  const scope = rep.layers.find((l) => l.layer === 'scope');
  eq(scope.rect, { x: 100, y: 100, w: 301, h: 200 });
  eq(scope.backing, { width: 602, height: 400, pixels: 240800, dpr: 2 });
  assert.equal(rep.layers.find((l) => l.layer === 'vu').reason, 'view-not-registered');
  eq(rep.layers.map((l) => l.layer), p.M.KINDS.slice(), 'every kind reported in drawing order');
  const images = drawImages(ctx);
  eq(images.map((c) => [c.args.slice(1), c.alpha]), [[[500, 250, 100, 50], 0.5], [[100, 100, 301, 200], 0.25]]);
  eq(log.filter((e) => e[0] === 'draw').map((e) => e.slice(1)), [['rta', 200, 100, 'number'], ['scope', 602, 400, 'undefined']]);
  const host = document.body.children[0];
  assert.equal(host.attrs['data-kirvo-overlay-instrument-staging'], '1');
  assert.equal(host.attrs['aria-hidden'], 'true');
  assert.equal(host.style.left, '-20000px');
  assert.equal(host.children.length, 2);
  assert.equal(host.children[1].style.width, '301px');
  const st = r.state();
  eq(st.totals, { slots: 2, ownedCanvases: 2, hostAttached: true, demand: false, ownedPixels: 240800 + 20000, ownedBytes: 4 * 260800 });
  assert.equal(st.slots.scope.hasCore, true);
  assert.equal(r.card('scope').id, 'overlay-instrument-scope');
  assert.equal(r.handleOf('scope').core, true);
});

test('a throwing view is "draw-failed" and still composited; a missing adapter leaves the layer unavailable', () => {
  const p = page();
  const log = [];
  p.Views.register('scope', recordingView(log, 'scope'));
  for (const k of ['loudness', 'timeline', 'bridge']) p.Views.register(k, recordingView(log, k));
  const { r } = renderer(p, 1);
  const ctx = fakeContext();
  const rep = r.drawInstruments(ctx, { width: 400, height: 300 }, {
    scope: layer(0, 0, 50, 50, { settings: { label: 'throw' } }), loudness: layer(0, 0, 50, 50), timeline: layer(0, 0, 50, 50), bridge: layer(0, 0, 50, 50)
  }, { force: true });
  const by = Object.fromEntries(rep.layers.map((l) => [l.layer, l.status + ':' + l.reason]));
  assert.equal(by.scope, 'invalid:draw-failed');
  assert.equal(by.loudness, 'invalid:instrument-unavailable');
  assert.equal(by.timeline, 'invalid:instrument-unavailable');
  assert.equal(by.bridge, 'invalid:instrument-unavailable');
  assert.equal(drawImages(ctx).length, 1);
  eq(Object.keys(r.state().slots), ['scope'], 'the unavailable layers own nothing');
  assert.equal(r.card('bridge').enabled, false);
});

test('demand: nothing without it unless forced; switching it off releases every slot once and the staging host', () => {
  const p = page();
  const log = [];
  const kinds = ['scope', 'vu', 'goniometer'];
  const scene = {};
  for (const k of kinds) {
    p.Views.register(k, recordingView(log, k));
    scene[k] = layer(0, 0, 20, 20);
  }
  const { r, document } = renderer(p, 1);
  const ctx = fakeContext();
  const idle = r.drawInstruments(ctx, { width: 400, height: 300 }, scene, {});
  assert.equal(idle.totals.demand, false);
  assert.equal(idle.layers.length, 0);
  assert.equal(log.length, 0);
  assert.equal(document.body.children.length, 0);
  r.setDemand(true);
  r.drawInstruments(ctx, { width: 400, height: 300 }, scene, {});
  r.drawInstruments(ctx, { width: 400, height: 300 }, scene, {});
  assert.equal(document.body.children.length, 1);
  // Turning one layer off releases that slot only.
  r.drawInstruments(ctx, { width: 400, height: 300 }, Object.assign({}, scene, { vu: layer(0, 0, 20, 20, { enabled: false }) }), {});
  eq(log.filter((e) => e[0] === 'dispose'), [['dispose', 'vu']]);
  r.setDemand(false);
  eq(log.filter((e) => e[0] === 'dispose').map((e) => e[1]).sort(), ['goniometer', 'scope', 'vu']);
  assert.equal(document.body.children.length, 0);
  eq(r.state().totals, { slots: 0, ownedCanvases: 0, hostAttached: false, demand: false, ownedPixels: 0, ownedBytes: 0 });
  // A refusal of a layer that was drawn releases it and gives its pixels back.
  r.setDemand(true);
  r.drawInstruments(ctx, { width: 400, height: 300 }, scene, {});
  const big = r.drawInstruments(ctx, { width: 5000, height: 300 }, { scope: layer(0, 0, 100, 20) }, {});
  assert.equal(big.layers[2].reason, 'instrument-too-large');
  assert.equal(r.state().slots.scope, undefined);
  r.dispose();
  const after = r.drawInstruments(ctx, { width: 400, height: 300 }, scene, { force: true });
  assert.equal(after.disposed, true);
  assert.equal(document.body.children.length, 0);
  assert.equal(log.filter((e) => e[0] === 'dispose').length, 6, 'each acquisition released exactly once');
});

test('the controller hands instrument patches through the views and creates the renderer', () => {
  const p = page();
  const W = loadControllerInto(p);
  const c = W.createController({ utilities: { render: () => ({ order: [], layers: {}, rendered: [], pending: [], invalid: [], layoutTooSmall: [] }) }, storage: null });
  const widened = c.patchInstrumentSetting('meters', 'scalePreset', 'NORDIC');
  assert.equal(widened.ok, true);
  assert.equal(c.getScene().instruments.meters.settings.meterSettings.scaleFloor, -42);
  assert.equal(c.patchInstrumentSetting('meters', 'scale', 'vu').reason, 'setting-rejected');
  assert.equal(c.patchInstrumentSetting('meters', 'scalePreset', 'LOUD').message, 'Unknown meter scale preset');
  assert.equal(c.getScene().instruments.meters.settings.meterSettings.scaleFloor, -42, 'a refusal changes nothing');
  c.setPreviewActive(true);
  eq(c.instrumentResources().totals, { slots: 0, ownedCanvases: 0, hostAttached: false, demand: true, ownedPixels: 0, ownedBytes: 0 });
});

function loadControllerInto(p) {
  for (const f of ['core/programme-timecode.js', 'ui/overlay-layouts.js', 'ui/overlay-workspace.js', 'ui/overlay-clock.js', 'ui/overlay-image.js',
    'ui/overlay-scene-globals.js', 'ui/overlay-output-session.js', 'ui/overlay-controller.js']) {
    runSource(p.S, require('node:fs').readFileSync(require('node:path').join(__dirname, '..', '..', f), 'utf8'), f);
  }
  return p.S.KirvoOverlayWorkspace;
}

/** Stand-ins of the three panels adapters that record their calls. */
function adapters(p, log, o = {}) {
  const KM = p.S.KM;
  KM.overlayLoudnessReadouts = {
    create: () => ({ ensure: () => log.push('ensure'), paintAccepted: () => log.push('paint'), collect: () => ({ boxes: [], footer: [] }), dispose: () => log.push('readouts-dispose') }),
    layoutMode: () => 'auto', fontScale: () => 1,
    slotsFor: (card) => (o.slots || ['m', 's', 'i', 'lra']).map((kind) => ({ kind })),
    layout: (runs, ctx, opts) => ({ ok: true, readoutH: o.readoutH ?? 40, available: { w: opts.width, h: opts.height } }),
    compactLayout: () => { log.push('compact'); return { ok: true }; },
    paint: () => log.push('readouts-painted'), paintNeedMoreSpace: () => log.push('need-more-space')
  };
  KM.overlayTimelinePanels = {
    create: () => ({
      prepare: (req) => { log.push('prepare:' + req.width + 'x' + req.height + ':' + req.compact); return { ok: true, pixels: o.predicted ?? 1000, surfaces: o.surfaces || [] }; },
      render: () => { log.push('render'); return { status: 'rendered', reason: null, pixels: o.predicted ?? 1000 }; },
      state: () => ({ canvases: 3 }), dispose: () => log.push('timeline-dispose')
    })
  };
  KM.overlayBridgePanels = {
    create: () => ({
      setTypography: () => {}, state: () => ({ pixels: o.retained ?? 0, canvases: 2 }),
      compose: (input) => { log.push('compose:' + input.budget.ownedPixels + ':' + input.budget.stagePixels); return o.composed || { status: 'rendered', reason: null, pixels: 5000 }; },
      draw: () => { log.push('bridge-draw'); return true; }, dispose: () => log.push('bridge-dispose')
    })
  };
  return o;
}

test('Loudness layer: plot and stage admitted together, the plot under the readouts, compact without a plot', () => {
  const p = page();
  const log = [];
  p.Views.register('loudness', recordingView(log, 'loudness', { defaults: { plrPsr: false } }));
  p.Views.register('scope', recordingView(log, 'scope'));
  adapters(p, log);
  const { r } = renderer(p, 2);
  const ctx = fakeContext();
  const rep = r.drawInstruments(ctx, { width: 400, height: 300 }, { loudness: layer(0, 0, 50, 50) }, { force: true });
  const l = rep.layers.find((x) => x.layer === 'loudness');
  assert.equal(l.status + ':' + l.reason, 'rendered:null');
  // Stage 400 × 300 physical; the plot is 150 − 40 = 110 CSS pixels high, 220 physical.
  eq([r.state().slots.loudness.pixels, r.state().slots.loudness.extraCanvases], [400 * 300 + 400 * 220, 1]);
  eq(log.filter((e) => e[0] === 'draw').map((e) => e.slice(2, 4)), [[400, 220]], 'the view paints the plot canvas');
  const stageCalls = r.handleOf('loudness') && ctx.calls;
  assert.ok(stageCalls);
  assert.ok(log.includes('readouts-painted'));
  // A scope owning most of the budget leaves no room for stage and plot together.
  const tight = r.drawInstruments(ctx, { width: 2000, height: 2000 }, {
    scope: layer(0, 0, 100, 100), loudness: layer(0, 0, 50, 90)
  }, { force: true });
  assert.equal(tight.layers.find((x) => x.layer === 'scope').status, 'invalid', '4000 × 4000 at ratio 2 is one surface too large');
  // Three layers of 4,000,000 pixels, then a stage of 4,000,000 that fits alone but not with its
  // plot of 3,840,000.
  p.Views.register('vu', recordingView(log, 'vu'));
  p.Views.register('goniometer', recordingView(log, 'goniometer'));
  const big = r.drawInstruments(ctx, { width: 1000, height: 1000 }, {
    scope: layer(0, 0, 100, 100), vu: layer(0, 0, 100, 100), goniometer: layer(0, 0, 100, 100), loudness: layer(0, 0, 100, 100)
  }, { force: true });
  eq(big.layers.filter((x) => x.status !== 'skipped-disabled').map((x) => x.layer + ':' + x.reason),
    ['scope:null', 'goniometer:null', 'vu:null', 'loudness:instrument-memory-budget-exceeded']);
  assert.equal(r.state().slots.loudness, undefined);
  assert.ok(log.includes('readouts-dispose'));
  r.releaseAll();
  log.length = 0;
  adapters(p, log, { slots: ['m', 's', 'i'] });
  const compact = r.drawInstruments(ctx, { width: 400, height: 300 }, { loudness: layer(0, 0, 50, 20, { presentation: 'compact' }) }, { force: true });
  assert.equal(compact.layers.find((x) => x.layer === 'loudness').status, 'rendered');
  eq([log.includes('compact'), log.filter((e) => e[0] === 'draw').length, r.state().slots.loudness.pixels], [true, 0, 400 * 120]);
});

test('Timeline layer: the predicted surfaces are admitted with the stage before anything renders', () => {
  const p = page();
  const log = [];
  p.Views.register('timeline', recordingView(log, 'timeline'));
  adapters(p, log, { predicted: 16777216 - 400 * 300 + 1 });
  const { r } = renderer(p, 1);
  const ctx = fakeContext();
  const over = r.drawInstruments(ctx, { width: 400, height: 300 }, { timeline: layer(0, 0, 100, 100, { presentation: 'compact' }) }, { force: true });
  assert.equal(over.layers.find((x) => x.layer === 'timeline').reason, 'instrument-memory-budget-exceeded');
  eq(log, ['prepare:400x300:true', ['dispose', 'timeline'], 'timeline-dispose'], 'nothing rendered');
  log.length = 0;
  adapters(p, log, { surfaces: [{ name: 'plot', overArea: true }] });
  const large = r.drawInstruments(ctx, { width: 400, height: 300 }, { timeline: layer(0, 0, 100, 100) }, { force: true });
  assert.equal(large.layers.find((x) => x.layer === 'timeline').reason, 'instrument-too-large');
  log.length = 0;
  adapters(p, log, { predicted: 2500 });
  const ok = r.drawInstruments(ctx, { width: 400, height: 300 }, { timeline: layer(0, 0, 100, 100) }, { force: true });
  assert.equal(ok.layers.find((x) => x.layer === 'timeline').status, 'rendered');
  eq([log, r.state().slots.timeline.pixels, drawImages(ctx).length], [['prepare:400x300:false', 'render'], 400 * 300 + 2500, 1]);
});

test('Bridge layer: its card and context, retained rows in the budget, a refused panel releases the slot', () => {
  const p = page();
  const log = [];
  const contexts = new Map();
  p.S.KirvoBoardBridge = { registerContext: (id, c) => contexts.set(id, c), releaseContext: (id) => contexts.delete(id), clearContextEnvelope: (id) => log.push('envelope:' + id) };
  p.Views.register('bridge', recordingView(log, 'bridge', { defaults: { followMain: false, selectedSource: '', sources: [] }, validateSettings: () => {} }));
  const cfg = adapters(p, log);
  let sceneLayer = layer(0, 0, 50, 50, { settings: { followMain: false, selectedSource: 'a', sources: [{ uid: 'a' }] } });
  const patches = [];
  const { r } = renderer(p, 1, {
    readLayer: () => sceneLayer,
    onSettings: (kind, change) => { patches.push([kind, change]); return { ok: true, settings: Object.assign({}, sceneLayer.settings, change) }; }
  });
  const ctx = fakeContext();
  const context = contexts.get('overlay-instrument-bridge');
  assert.equal(context.resolve(), null, 'off until the layer draws');
  const rep = r.drawInstruments(ctx, { width: 400, height: 300 }, { bridge: sceneLayer }, { force: true });
  assert.equal(rep.layers.find((x) => x.layer === 'bridge').status, 'rendered');
  eq(log.filter((e) => typeof e === 'string' && e.startsWith('compose')), ['compose:0:30000']);
  eq([r.state().slots.bridge.pixels, drawImages(ctx).length], [30000 + 5000, 1]);
  assert.equal(context.resolve().id, 'overlay-instrument-bridge');
  eq([context.accept('a'), context.accept('b')], [true, false]);
  assert.equal(context.updateSettings('overlay-instrument-bridge', { followMain: true }), true);
  eq(patches, [['bridge', { followMain: true }]]);
  assert.equal(r.card('bridge').settings.followMain, true);
  // Rows retained from the last frame count before anything is composed.
  cfg.retained = 16777216;
  const full = r.drawInstruments(ctx, { width: 400, height: 300 }, { bridge: sceneLayer }, { force: true });
  assert.equal(full.layers.find((x) => x.layer === 'bridge').reason, 'instrument-memory-budget-exceeded');
  eq([r.card('bridge').enabled, context.resolve(), log.includes('envelope:overlay-instrument-bridge')], [false, null, true]);
  cfg.retained = 0;
  cfg.composed = { status: 'invalid', reason: 'bridge-too-large', pixels: 0, required: { w: 900, h: 400 } };
  const refused = r.drawInstruments(ctx, { width: 400, height: 300 }, { bridge: sceneLayer }, { force: true });
  const b = refused.layers.find((x) => x.layer === 'bridge');
  eq([b.reason, b.required, r.state().slots.bridge], ['bridge-too-large', { w: 900, h: 400 }, undefined]);
  sceneLayer = Object.assign({}, sceneLayer, { enabled: false });
  assert.equal(context.accept('a'), false, 'a stopped layer takes no packet');
  r.dispose();
  assert.equal(contexts.has('overlay-instrument-bridge'), false);
});

test('a page without the channel meter card leaves the Meters layer unavailable', () => {
  const S = loadScripts(['core/palette-16.js', 'core/layouts.js', 'core/meter-view.js', 'core/board-minimum.js', 'core/board.js', 'ui/global-signal-palettes.js',
    'ui/draw.js', 'ui/board-views.js', 'ui/meter-view-scale.js', 'ui/meter-view-renderer.js', 'ui/board-meter-view.js', 'ui/overlay-scene.js',
    'ui/overlay-meter-view.js', 'ui/overlay-instruments.js']);
  const M = S.KirvoOverlayInstruments;
  eq([S.KM.overlayMeterView, M.available('meters'), M.defaultsFor('meters')], [null, false, {}]);
  const r = M.create({ document: fakeDocument(), window: { devicePixelRatio: 1 } });
  const rep = r.drawInstruments(fakeContext(), { width: 100, height: 100 }, { meters: layer(0, 0, 50, 50) }, { force: true });
  eq([rep.layers[0].status, rep.layers[0].reason, rep.totals.ownedPixels], ['unavailable', 'view-not-registered', 0]);
});
