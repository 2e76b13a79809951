'use strict';
// The overlay scene document: normalisation with its problem records, the fail-closed text form,
// web storage, the render scene, and the layout bank, layout file and factory layouts.
const test = require('node:test');
const assert = require('node:assert/strict');
const W = require('../../ui/overlay-workspace.js');

// The audio-layer normaliser stands in for its module: slots keep what they carry.
function withInstruments(fn) {
  globalThis.KirvoOverlayInstruments = {
    normalizeInstruments(raw) {
      const out = {};
      for (const kind of W.INSTRUMENT_KINDS) {
        const s = raw && raw[kind] ? raw[kind] : {};
        out[kind] = {
          enabled: s.enabled === true, rect: s.rect || { left: 0, top: 0, width: 30, height: 30 }, opacity: s.opacity ?? 1,
          settings: { ...(s.settings || {}) }, typography: s.typography || { followGlobal: true, titles: 1, labels: 1 },
          ...(s.presentation ? { presentation: s.presentation } : {})
        };
      }
      return out;
    }
  };
  try {
    return fn();
  } finally {
    delete globalThis.KirvoOverlayInstruments;
  }
}

/** Web storage over a Map; `failWrites` throws like a full quota, `failReads` like a blocked one. */
function fakeStorage({ failWrites = false, failReads = false } = {}) {
  const m = new Map();
  return {
    map: m,
    getItem(k) { if (failReads) throw new Error('SecurityError'); return m.has(k) ? m.get(k) : null; },
    setItem(k, v) { if (failWrites) throw new Error('QuotaExceededError'); m.set(k, String(v)); },
    removeItem(k) { m.delete(k); }
  };
}

function reasons(problems) {
  return problems.map((p) => `${p.field}:${p.reason}`);
}

test('the normaliser repairs every field and lists each repair', () => {
  const cases = [
    // [input patch, expected problems, check of the repaired scene]
    [{ masks: [{}, {}, {}, {}, { enabled: true }] }, ['masks:too-many-masks'], (s) => assert.equal(s.masks.length, 4)],
    [{ masks: [null, {}, {}, {}] }, ['masks[0]:mask-invalid'], (s) => assert.deepEqual(s.masks[0], W.defaultScene().masks[0])],
    [{ masks: [{ opacity: 2, rect: { left: -1 } }, {}, {}, {}] }, ['masks[0].rect.left:geometry-clamped', 'masks[0].opacity:opacity-invalid'],
      (s) => assert.deepEqual([s.masks[0].rect.left, s.masks[0].opacity], [0, 1])],
    [{ busFormats: { 8: 'host' } }, ['busFormats.8:bus-format-invalid'], (s) => assert.deepEqual(s.busFormats, {})],
    [{ busFormats: { 12: '7.1.4', 8: '7.1.4' } }, ['busFormats.8:bus-format-invalid'], (s) => assert.deepEqual(s.busFormats, { 12: '7.1.4' })],
    [{ busFormats: [] }, ['busFormats:bus-format-invalid'], (s) => assert.deepEqual(s.busFormats, {})],
    [{ clockDate: { rect: { left: 120, top: NaN, width: 1 } } }, ['clockDate.rect.left:geometry-clamped', 'clockDate.rect.top:geometry-nonfinite', 'clockDate.rect.width:geometry-clamped'],
      (s) => assert.deepEqual(s.clockDate.rect, { left: 98, top: 4, width: 2, height: 22 })],
    [{ windowFrame: { width: 1, left: 100 } }, ['windowFrame.width:geometry-clamped'], (s) => assert.deepEqual(s.windowFrame, { left: 100, top: 62, width: 5, height: 30 })],
    [{ timecode: { rect: 'x', fontSize: '24', fitToRect: 1, label: 'x'.repeat(129), unknownKey: 1 } },
      ['timecode.rect:rect-invalid', 'timecode.label:label-invalid', 'timecode.fontSize:font-size-invalid', 'timecode.fitToRect:fitToRect-invalid'],
      (s) => assert.deepEqual([s.timecode.fontSize, 'fitToRect' in s.timecode, 'unknownKey' in s.timecode], [24, false, false])],
    [{ clockDate: { mode: 'week', dateFormat: '', font: 'serif', fontSize: 600, align: 'justify' } },
      ['clockDate.mode:mode-invalid', 'clockDate.dateFormat:date-format-invalid', 'clockDate.fontSize:font-size-invalid', 'clockDate.font:font-invalid', 'clockDate.align:align-invalid'],
      (s) => assert.equal(s.clockDate.fontSize, 512)],
    [{ watermark: { text: 'x'.repeat(4097), kind: 'video', outline: { width: -1, color: 5 }, image: { assetId: 'watermark-image', dataUrl: 'data:image/gif;base64,AAAA' } } },
      ['watermark.kind:kind-invalid', 'watermark.text:text-too-long', 'watermark.outline.width:outline-width-invalid', 'watermark.outline.color:outline-color-invalid', 'watermark.image.dataUrl:image-data-url-invalid'],
      (s) => assert.deepEqual([s.watermark.text, s.watermark.outline.width, s.watermark.image], ['KIRVO', 0, { assetId: 'watermark-image' }])],
    [{ watermark: { image: { assetId: 'other' }, outline: null } }, ['watermark.outline:outline-invalid', 'watermark.image:image-invalid'], (s) => assert.equal('image' in s.watermark, false)],
    [{ version: 2, extra: 1, masterOpacity: 3, signalPalette: 'mauve', meteringClock: 'x', channelOrder: 'dts', typography: { titles: 3 }, analysis: { fftSize: 1000 } },
      ['version:version-mismatch', 'extra:unknown-field-dropped', 'masterOpacity:master-opacity-invalid', 'typography:typography-invalid', 'signalPalette:signal-palette-invalid',
        'meteringClock:metering-clock-invalid', 'channelOrder:channel-order-invalid', 'analysis:analysis-invalid'],
      (s) => assert.deepEqual([s.version, s.masterOpacity, 'extra' in s, 'analysis' in s, s.typography.titles], [1, 1, false, false, 1])],
    [{ analysis: { fftSize: 8192 }, masterOpacity: 0.5 }, [], (s) => assert.deepEqual([s.analysis, s.masterOpacity], [{ fftSize: 8192, window: 'blackman-harris' }, 0.5])]
  ];
  withInstruments(() => {
    for (const [patch, expected, check] of cases) {
      const n = W.normalizeScene({ ...W.defaultScene(), ...patch });
      assert.equal(n.ok, true);
      assert.deepEqual(reasons(n.problems), expected, JSON.stringify(patch).slice(0, 80));
      check(n.scene);
    }
  });
  for (const bad of [null, 'scene', 7, []]) assert.deepEqual(W.normalizeScene(bad).problems, [{ field: '', reason: 'scene-invalid' }]);
  assert.equal(W.normalizeScene(bad => bad).ok, false, 'a function is not a document');
  class Odd {}
  assert.deepEqual(reasons(withInstruments(() => W.normalizeScene(Object.assign(new Odd(), { masterOpacity: 0.2 }))).problems), [':prototype-rejected']);
});

test('the audio-layer block needs its module; a document without one gets every layer off', () => {
  const n = W.normalizeScene(W.defaultScene());
  assert.deepEqual(reasons(n.problems), ['instruments:instruments-module-unavailable']);
  const stored = W.normalizeScene({ version: 1 });
  assert.deepEqual(stored.problems, []);
  assert.deepEqual(Object.keys(stored.scene.instruments), W.INSTRUMENT_KINDS);
  for (const slot of Object.values(stored.scene.instruments)) {
    assert.deepEqual([slot.enabled, slot.rect, slot.settings], [false, { left: 0, top: 0, width: 30, height: 30 }, {}]);
  }
  assert.deepEqual(W.defaultScene().instruments.timeline.rect, { left: 4, top: 4, width: 52, height: 46 });
  assert.deepEqual(Object.keys(n.scene), ['version', 'masterOpacity', 'typography', 'signalPalette', 'meteringClock', 'channelOrder', 'busFormats',
    'windowFrame', 'clockDate', 'timecode', 'watermark', 'masks', 'instruments']);
});

test('stored scenes load only as saved; failures keep the default scene and say why', () => withInstruments(() => {
  const text = W.serializeScene({ ...W.defaultScene(), masterOpacity: 0.7 }).text;
  assert.equal(W.deserializeScene(text).scene.masterOpacity, 0.7);
  const clamped = JSON.parse(text);
  clamped.clockDate.rect.left = 99;
  const big = JSON.stringify({ ...W.defaultScene(), pad: 'x'.repeat(W.LIMITS.sceneChars) });
  for (const [input, reason] of [['', 'scene-empty'], [null, 'scene-empty'], [big, 'scene-too-large'], ['{', 'scene-not-json'], ['[1]', 'scene-invalid'],
    [JSON.stringify(clamped), 'scene-not-as-saved']]) {
    assert.equal(W.deserializeScene(input).reason, reason, reason);
  }
  assert.deepEqual(reasons(W.deserializeScene(JSON.stringify(clamped)).problems), ['clockDate.rect.left:geometry-clamped']);
  assert.deepEqual(W.serializeScene({ ...W.defaultScene(), watermark: { text: 'x'.repeat(4096) }, instruments: huge() }), { ok: false, reason: 'scene-too-large' });

  const storage = fakeStorage();
  storage.setItem(W.STORAGE_KEY, JSON.stringify(clamped));
  const loaded = W.loadScene(storage);
  assert.deepEqual([loaded.ok, loaded.reason, loaded.recovered], [false, 'scene-not-as-saved', true]);
  assert.deepEqual(loaded.scene, W.defaultScene());
  assert.equal(W.loadFailedMessage(loaded.reason), 'The saved overlay could not be read (scene-not-as-saved). The default scene is in use.');
  assert.deepEqual([W.loadScene(fakeStorage()).ok, W.loadScene(fakeStorage()).reason], [true, 'scene-absent']);
  assert.deepEqual([W.loadScene(fakeStorage({ failReads: true })).reason, W.loadScene(null).reason], ['storage-unavailable', 'storage-unavailable']);

  const saved = W.saveScene(storage, W.defaultScene());
  assert.equal(saved.ok, true);
  assert.deepEqual(W.loadScene(storage), { ok: true, scene: W.defaultScene(), reason: null });
  const quota = W.saveScene(fakeStorage({ failWrites: true }), W.defaultScene());
  assert.deepEqual(quota, { ok: false, reason: 'storage-write-failed' });
  assert.equal(W.saveMessage(quota), 'The overlay could not be saved (storage-write-failed).');
  assert.equal(W.saveScene(null, W.defaultScene()).reason, 'storage-unavailable');
}));

// An instruments block whose settings push the scene text past its limit.
function huge() {
  const block = {};
  for (const kind of W.INSTRUMENT_KINDS) block[kind] = { settings: { blob: 'x'.repeat(60000) } };
  return block;
}

test('the render scene holds fractions, the injected instant and host text, never the image data', () => {
  const scene = W.defaultScene();
  scene.watermark.kind = 'image';
  scene.watermark.image = { assetId: 'watermark-image', dataUrl: 'data:image/png;base64,iVBORw0KGgo=' };
  const r = W.toRenderScene(scene, { epochMs: 1704164645000 }, { available: true, text: ' 01:00:00:00 ' });
  assert.deepEqual(r.clockDate.rect, { x: 0.04, y: 0.04, w: 0.4, h: 0.22 });
  assert.deepEqual(r.masks[0].rect, { x: 0, y: 0, w: 1, h: 1 });
  assert.deepEqual(r.clockDate.time, { epochMs: 1704164645000, timeZone: 'UTC' });
  assert.equal(r.timecode.text, '01:00:00:00');
  assert.deepEqual(r.watermark.image, { assetId: 'watermark-image' });
  const none = W.toRenderScene(W.defaultScene(), { epochMs: NaN }, { available: false, text: '01:00:00:00' });
  assert.deepEqual(['time' in none.clockDate, 'text' in none.timecode, 'image' in none.watermark], [false, false, false]);
});

test('layout names, the bank limits and the status texts', () => withInstruments(() => {
  const storage = fakeStorage();
  const bank = W.createLayoutBank({ storage });
  const scene = W.defaultScene();
  for (const bad of [' Top Radars ', '', '   ', '__proto__', 'constructor', 'a\u0007b', 'x'.repeat(81), 42]) {
    assert.deepEqual(bank.saveLayout(bad, scene), { ok: false, reason: 'layout-name-invalid', message: 'Choose a valid name for the overlay layout.', name: null }, String(bad));
  }
  assert.equal(W.layoutName(' My layout '), 'My layout');
  assert.deepEqual(bank.saveLayout(' Show A ', scene), { ok: true, reason: null, message: 'Show A saved.', name: 'Show A' });
  assert.deepEqual(bank.saveLayout('Show A', scene), { ok: false, reason: 'layout-exists', name: 'Show A' });
  assert.equal(bank.saveLayout('Show A', scene, true).ok, true);
  const stored = JSON.parse(storage.map.get(W.LAYOUTS_KEY));
  assert.equal('windowFrame' in stored.layouts['Show A'], false, 'a layout has no window frame');
  for (let i = 1; i < 64; i++) assert.equal(bank.saveLayout('L' + i, scene).ok, true);
  assert.deepEqual(bank.saveLayout('L64', scene), { ok: false, reason: 'layout-bank-too-large', message: 'The overlay layout bank is full.', name: 'L64' });
  assert.equal(bank.saveLayout('L1', scene, true).ok, true, 'overwriting in a full bank is fine');
  assert.deepEqual(bank.listLayouts().slice(0, 4), ['L1', 'L10', 'L11', 'L12']);
  assert.deepEqual(bank.deleteLayout('L1'), { ok: true, reason: null, message: 'L1 deleted.', name: 'L1' });
  assert.equal(bank.deleteLayout('L1').message, 'That saved overlay layout does not exist.');

  // The whole bank text is bounded: large images fill it before 64 names do.
  const pics = W.createLayoutBank({ storage: fakeStorage() });
  const withImage = { ...scene, watermark: { ...scene.watermark, image: { assetId: 'watermark-image', dataUrl: 'data:image/png;base64,' + 'A'.repeat(500000) } } };
  const results = Array.from({ length: 9 }, (_, i) => pics.saveLayout('P' + i, withImage).reason);
  assert.deepEqual(results, [null, null, null, null, null, null, null, null, 'layout-bank-too-large']);

  assert.deepEqual(W.createLayoutBank({ storage: fakeStorage({ failWrites: true }) }).saveLayout('A', scene),
    { ok: false, reason: 'storage-write-failed', message: 'The overlay layout bank could not be written.' });
  for (const raw of ['{', '{"version":2,"layouts":{}}', '{"version":1,"layouts":[]}', '{"version":1,"layouts":{" A":{}}}', '{"version":1,"layouts":{"A":1}}',
    JSON.stringify({ version: 1, layouts: Object.fromEntries(Array.from({ length: 65 }, (_, i) => ['n' + i, {}])) })]) {
    const s = fakeStorage();
    s.setItem(W.LAYOUTS_KEY, raw);
    const b = W.createLayoutBank({ storage: s });
    assert.deepEqual(b.listLayouts(), [], raw.slice(0, 40));
    assert.deepEqual(b.saveLayout('A', scene), { ok: false, reason: 'layout-bank-unavailable', message: 'The overlay layout bank could not be read.' });
    assert.equal(s.map.get(W.LAYOUTS_KEY), raw, 'an unreadable bank is never overwritten');
  }
}));

test('layout files export, import and refuse what they cannot hold', () => withInstruments(() => {
  const bank = W.createLayoutBank({ storage: fakeStorage() });
  const scene = { ...W.defaultScene(), masterOpacity: 0.3 };
  bank.saveLayout('Stage', scene);
  const ex = bank.exportLayout('Stage');
  const file = JSON.parse(ex.text);
  assert.deepEqual([file.schema, file.version, file.name, file.layout.masterOpacity], ['kirvo-meter-overlay-layout', 1, 'Stage', 0.3]);
  assert.equal(bank.exportLayout('Nope').reason, 'layout-unknown');

  const other = W.createLayoutBank({ storage: fakeStorage() });
  assert.deepEqual(other.importLayout(ex.text), { ok: true, reason: null, message: 'Stage saved.', name: 'Stage' });
  assert.equal(other.importLayout(ex.text).reason, 'layout-exists');
  const bad = (layout, extra = {}) => JSON.stringify({ schema: 'kirvo-meter-overlay-layout', version: 1, name: 'X', layout, ...extra });
  const repaired = JSON.parse(JSON.stringify(file.layout));
  repaired.masks.push(repaired.masks[0]);
  for (const [text, reason, message] of [
    ['{', 'layout-file-invalid', 'This is not a supported overlay layout file.'],
    [bad(file.layout, { schema: 'kirvo-meter-board' }), 'layout-file-invalid', 'This is not a supported overlay layout file.'],
    [bad(file.layout, { version: 2 }), 'layout-file-invalid', 'This is not a supported overlay layout file.'],
    [bad([]), 'layout-file-invalid', 'This is not a supported overlay layout file.'],
    [bad(repaired), 'layout-invalid', 'The overlay layout contains invalid settings.'],
    [bad(file.layout, { pad: '\u00e9'.repeat(600000) }), 'layout-file-too-large', 'The overlay layout file is too large.']
  ]) {
    const r = other.importLayout(text);
    assert.deepEqual([r.reason, r.message], [reason, message], reason);
  }
  assert.deepEqual(other.importLayout(bad(file.layout, { name: 'Live RTA' })), { ok: false, reason: 'layout-name-invalid', message: 'Choose a valid name for the overlay layout.', name: null });

  // A stored layout that needs repair is neither exported nor applied.
  const s = fakeStorage();
  s.setItem(W.LAYOUTS_KEY, JSON.stringify({ version: 1, layouts: { Broken: repaired } }));
  const broken = W.createLayoutBank({ storage: s });
  assert.deepEqual([broken.exportLayout('Broken').reason, broken.exportLayout('Broken').message], ['layout-invalid', 'That saved overlay layout could not be read.']);
  assert.equal(broken.applySavedLayout('Broken', scene).reason, 'layout-invalid');
}));

test('a saved layout applies with the current bus formats; the caller keeps the window frame', () => withInstruments(() => {
  const bank = W.createLayoutBank({ storage: fakeStorage() });
  const saved = { ...W.defaultScene(), busFormats: { 8: '5.1.2' }, masterOpacity: 0.4 };
  bank.saveLayout('Night', saved);
  const current = { ...W.defaultScene(), busFormats: { 12: '7.1.4' }, windowFrame: { left: 1, top: 2, width: 50, height: 50 } };
  const r = bank.applySavedLayout('Night', current);
  assert.deepEqual([r.ok, r.message, r.scene.masterOpacity, r.scene.busFormats], [true, 'Night applied.', 0.4, { 12: '7.1.4' }]);
  assert.equal(bank.applySavedLayout('Day', current).message, 'That saved overlay layout does not exist.');
}));

test('factory layouts are exactly as listed', () => withInstruments(() => {
  const current = { ...W.defaultScene(), busFormats: { 14: '9.1.4' }, analysis: { fftSize: 16384, window: 'hann' }, masterOpacity: 0.6 };
  current.instruments.rta.enabled = true;
  const on = (scene) => {
    const rows = [];
    for (const [kind, slot] of Object.entries(scene.instruments)) if (slot.enabled) rows.push([kind, ...Object.values(slot.rect), slot.opacity]);
    for (const k of ['clockDate', 'timecode', 'watermark']) if (scene[k].enabled) rows.push([k, ...Object.values(scene[k].rect), scene[k].opacity]);
    scene.masks.forEach((m, i) => { if (m.enabled) rows.push(['mask' + i, ...Object.values(m.rect), m.opacity]); });
    return rows;
  };
  const expected = {
    'Big Proyection': [['meters', 44.8, 86.2, 5, 10.8, 1], ['scope', 55.4, 87.4, 5.5, 8.8, 0.7], ['loudnessClock', 39.2, 87, 6.9, 9.6, 1], ['orbis', 50.3, 87.1, 5.4, 9.3, 1], ['timecode', 0, 7, 15.5, 8.6, 0.43]],
    'Broadcast Simple': [['meters', 0, 18.3, 7.5, 50, 0.9], ['orbis', 0.9, 70.7, 7.5, 16, 1], ['timeline', 0, 90, 100, 10, 1], ['mask0', 0, 90, 100, 10, 0.6]],
    'Immersive and Downmix Meter': [['meters', 0, 20.7, 6, 65.3, 1], ['downmix', 95.9, 20.5, 3.3, 65.3, 1]],
    'Live RTA': [['meters', 34.3, 88.1, 7.1, 11.8, 0.55], ['rta', 42.3, 87.3, 12.6, 12.7, 1], ['loudness', 55.7, 91.6, 13.4, 7.3, 1]],
    'Loudness at Home': [['meters', 0, 28.2, 8.5, 52.4, 0.55], ['orbis', 90, 87.1, 8.6, 11.7, 1], ['timeline', 0, 85.9, 89.5, 14.4, 1], ['mask0', 0, 84.9, 100, 15.1, 1]],
    'Top Radars': [['loudnessClock', 44.7, 0, 6.4, 11.2, 1], ['orbis', 50.7, 0, 7.3, 11.6, 1], ['timecode', 1, 1.7, 13.7, 7.4, 1], ['mask0', 0, 0, 100, 11.5, 0.4]]
  };
  assert.deepEqual(W.FACTORY_LAYOUTS, ['Big Proyection', 'Broadcast Simple', 'Clear Overlay', 'Immersive and Downmix Meter', 'Live RTA', 'Loudness at Home', 'Top Radars']);
  for (const [name, rows] of Object.entries(expected)) {
    const r = W.applyFactoryLayout(name, current);
    assert.deepEqual([r.ok, r.message, r.silent], [true, name + ' applied.', false]);
    assert.deepEqual(on(r.scene), rows, name);
    assert.deepEqual([r.scene.busFormats, r.scene.analysis, r.scene.masterOpacity], [{ 14: '9.1.4' }, { fftSize: 16384, window: 'hann' }, 1], name);
    assert.deepEqual(W.normalizeScene(r.scene).problems, [], name);
  }
  const big = W.applyFactoryLayout('Big Proyection', current).scene;
  assert.deepEqual([big.timecode.fitToRect, W.applyFactoryLayout('Top Radars', current).scene.timecode.fitToRect], [true, true]);
  const rta = W.applyFactoryLayout('Live RTA', current).scene.instruments;
  assert.deepEqual(rta.loudness.settings, { box1: 'm', box2: 's', box3: 'i', box4: 'off', box5: 'off', box6: 'off', fontSize: 1.05 });
  assert.deepEqual([rta.loudness.presentation, rta.meters.presentation], ['compact', undefined]);
  const home = W.applyFactoryLayout('Loudness at Home', current).scene.instruments.timeline;
  assert.deepEqual([home.settings, home.presentation], [{ tcAxis: 'relative', fillOpacity: 0.19, distributionPanel: false, fullHistory: false, historyHeight: 0.15, tpCurve: false, rmsCurve: false }, 'compact']);

  const clear = W.applyFactoryLayout('Clear Overlay', current);
  assert.deepEqual([clear.message, clear.silent, on(clear.scene)], ['All overlay layers turned off.', true, []]);
  const back = JSON.parse(JSON.stringify(clear.scene));
  back.instruments.rta.enabled = true;
  back.clockDate.enabled = true;
  back.watermark.enabled = true;
  assert.deepEqual(back, W.normalizeScene(current).scene, 'Clear Overlay changes nothing but the switches');
  assert.deepEqual(W.applyFactoryLayout('Nope', current), { ok: false, reason: 'layout-unknown', message: 'That saved overlay layout does not exist.' });
}));

test('a shared bank commits on an empty reply and reports every other outcome', async () => withInstruments(async () => {
  const scene = W.defaultScene();
  const writes = [];
  let reply = '';
  const shared = {
    raw: '',
    read: async () => ({ raw: JSON.stringify({ version: 1, layouts: { Remote: W.normalizeScene(scene).scene } }) }),
    write: async (prev, next) => { writes.push([prev, next]); if (reply instanceof Error) throw reply; return reply; }
  };
  const bank = W.createLayoutBank({ sharedBank: shared, storage: fakeStorage() });
  const first = await bank.saveLayout('A', scene);
  assert.deepEqual([first.ok, first.message, writes[0][0]], [true, 'A saved.', '']);
  assert.deepEqual(bank.listLayouts(), ['A'], 'the committed text is the cache');
  reply = 'The host refused the bank.';
  assert.deepEqual(await bank.saveLayout('B', scene), { ok: false, reason: 'storage-write-failed', message: 'The host refused the bank.' });
  assert.equal(writes[1][0], writes[0][1], 'the previous text is the last committed one');
  reply = '';
  const busy = [bank.saveLayout('C', scene), bank.saveLayout('D', scene)];
  assert.deepEqual((await busy[1]).message, 'The overlay layout bank is unavailable.');
  assert.equal((await busy[0]).ok, true);
  reply = new Error('gone');
  assert.deepEqual(await bank.deleteLayout('A'), { ok: false, reason: 'storage-write-unknown', message: 'The overlay layout write status is unknown. Reopen the layouts to check.' });
  assert.deepEqual(bank.listLayouts(), [], 'an unknown outcome forgets the cache');
  const p1 = bank.refreshLayoutBank();
  assert.equal(bank.refreshLayoutBank(), p1, 'one read at a time');
  assert.deepEqual(await p1, { ok: true, reason: null });
  assert.deepEqual(bank.listLayouts(), ['Remote']);
  assert.equal(W.createLayoutBank({ storage: fakeStorage() }).refreshLayoutBank(), true);
  shared.read = async () => ({ raw: '{"version":1}' });
  assert.equal((await bank.refreshLayoutBank()).message, 'The overlay layout bank could not be read.');
}));
