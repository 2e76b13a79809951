'use strict';
// The Board's presets without a page: the grid rule, the shipped layouts per host, preset names,
// the envelope's strict and lenient reading, all-or-nothing changes and the bank merge.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts, runSource } = require('../helpers/load-script.js');

let inner;
const out = (v) => JSON.parse(JSON.stringify(v)); // back into this realm for deepEqual

function setup(kinds = ['meters', 'meterView', 'loudness', 'loudnessBars', 'timeline', 'loudnessClock', 'vectorscope', 'correlation', 'rta', 'orbis', 'spectrogram', 'bridge']) {
  const sandbox = loadScripts(['core/board-minimum.js', 'core/board.js', 'ui/ws-board-presets-model.js']);
  const table = Object.create(null);
  // Data handed to the model is made in the sandbox's realm, as the page's own would be.
  const J = runSource(sandbox, 'JSON');
  inner = (v) => J.parse(JSON.stringify(v));
  for (const k of kinds) table[k] = { label: k, draw() {}, defaults: inner({}), sharedDefaults: k === 'loudness' ? inner({ loudnessTarget: -23 }) : undefined };
  const views = { kinds: () => Object.keys(table), get: (k) => table[k] || null };
  const M = sandbox.KM.boardPresetsModel;
  const Board = sandbox.KirvoBoard;
  const context = (host) => ({ views, host, factory: M.factoryDocument(views, host) });
  return { M, Board, views, context };
}

function doc(cards = [], shared = {}) {
  return inner({ schema: 'kirvo-meter-board', version: 1, role: 'analyzer', cards, shared, activePreset: 'Default', orientations: { landscape: { width: 1, height: 1 }, portrait: null }, currentOrientation: 'landscape' });
}

const env = (fields) => JSON.stringify({ schema: 'kirvo-meter-board-presets', version: 1, factoryOverride: null, user: {}, ...fields });

test('grid rule: gaps are dropped where a card meets the right or bottom edge', () => {
  const { M } = setup();
  const cases = [
    [[0, 0, 3, 4], { x: 0, y: 0, width: 0.25 - 0.006, height: 0.5 - 0.01 }],
    [[8, 4, 4, 4], { x: 8 / 12, y: 0.5, width: 4 / 12, height: 0.5 }],
    [[7.7, 4, 4.25, 3.95], { x: 7.7 / 12, y: 0.5, width: 11.95 / 12 - 0.006 - 7.7 / 12, height: 7.95 / 8 - 0.01 - 0.5 }]
  ];
  for (const [cell, want] of cases) {
    const got = M.gridRect(...cell);
    for (const k of Object.keys(want)) assert.ok(Math.abs(got[k] - want[k]) < 1e-12, `${cell} ${k}: ${got[k]} vs ${want[k]}`);
  }
});

test('shipped layouts: five built-ins everywhere, nine more in the application, six in the plug-in; unregistered kinds skipped', () => {
  const { M, Board, views } = setup();
  assert.equal(M.builtinNames('browser').length, 5);
  assert.equal(M.builtinNames('application').length, 14);
  assert.equal(M.builtinNames('plugin').length, 11);
  const store = M.seedBuiltins(new Board.PresetStore(null), views, 'application', () => {});
  const qc = store.get('Loudness QC');
  assert.deepEqual(out(qc.cards.map((c) => c.kind)), ['loudness', 'loudnessBars', 'meterView', 'timeline', 'loudnessClock']);
  assert.equal(qc.activePreset, 'Loudness QC');
  assert.equal(qc.windowSize, undefined);
  assert.deepEqual(out({ ...qc.cards[2].settings }), { customColours: 'On zones' });
  assert.equal(qc.cards[3].settings.window, 10);
  assert.equal(qc.shared.loudnessTarget, -23, 'shared settings are the registered defaults');
  const mastering = store.get('Stereo mastering');
  assert.deepEqual(out(mastering.cards.map((c) => c.kind)), ['meterView', 'loudness', 'vectorscope', 'rta', 'spectrogram', 'correlation'], 'goniometer is not registered');
  const console = store.get('Stems Bridge Console');
  assert.deepEqual(out(console.windowSize), { width: 2221, height: 1388 });
  assert.equal(console.cards.length, 22);
  assert.ok(console.cards.filter((c) => c.kind === 'rta' || c.kind === 'orbis').every((c) => !c.base), 'rta and orbis are copies only');
  assert.deepEqual(out(console.cards.filter((c) => c.kind === 'spectrogram').map((c) => c.base)), [true, false, false, false, false, false, false]);
  assert.deepEqual(out(console.cards[0].settings.sources.map((s) => s.label)), ['Master', 'Dialog', 'PFX', 'Foley', 'Ambience', 'FX', 'Music']);
  assert.equal(console.cards[0].settings.sources[1].uid, 'stem-name:Dialog');
  // The browser's factory board has its rectangles as given; vectorscope is x 0.66.
  const factory = M.factoryDocument(views, 'browser');
  assert.deepEqual(out(factory.cards.map((c) => c.kind)), ['meters', 'loudness', 'vectorscope', 'timeline', 'loudnessClock', 'correlation']);
  assert.deepEqual(out({ ...factory.cards[2].layouts.landscape }), { x: 0.66, y: 0.04, width: 0.32, height: 0.42 });
  assert.equal(factory.activePreset, 'Default');
  // A built-in whose cards cannot be added is skipped with a warning; the others stay.
  const broken = { kinds: views.kinds, get: (k) => (k === 'bridge' ? { draw() {}, defaultSourceId: '' + 'x'.repeat(200) } : views.get(k)) };
  const warned = [];
  const partial = M.seedBuiltins(new Board.PresetStore(null), broken, 'browser', (name) => warned.push(name));
  assert.deepEqual(warned, ['DAW stems']);
  assert.equal(partial.allNames().length, 4);
});

test('shared defaults fill only what is missing; "analysis" keeps the keys it has', () => {
  const { M } = setup();
  const table = {
    a: { draw() {}, sharedDefaults: inner({ loudnessTarget: -23, analysis: { fft: 4096, smoothing: 0.5 } }) },
    b: { draw() {}, sharedDefaults: () => inner({ loudnessTarget: -16, analysis: { bands: 31 } }) }
  };
  const views = { kinds: () => Object.keys(table), get: (k) => table[k] };
  assert.deepEqual(out(M.sharedDefaultsPatch(views, { analysis: { fft: 1024 } })), { loudnessTarget: -23, analysis: { fft: 1024, smoothing: 0.5, bands: 31 } });
  assert.deepEqual(out(M.sharedDefaultsPatch(views, { loudnessTarget: -18, analysis: { fft: 1, smoothing: 1, bands: 1 } })), {});
});

test('preset names: trimmed, 1 to 80 characters, no control character, no reserved word', () => {
  const { M } = setup();
  const cases = [
    ['  Mix A  ', 'Mix A'], ['x'.repeat(80), 'x'.repeat(80)], ['x'.repeat(81), null], ['', null], ['   ', null],
    ['factory', null], ['Factory', null], ['Default', null], ['empty', null], ['__proto__', null], ['constructor', null],
    ['a\u0007b', null], ['a\u007fb', null], ['Caf\u00e9 \u2014 5.1', 'Caf\u00e9 \u2014 5.1']
  ];
  for (const [text, want] of cases) {
    const got = M.presetName(text);
    if (want === null) assert.ok(got.error, `${JSON.stringify(text)} refused`);
    else assert.equal(got.name, want);
  }
});

test('envelope reading: strict refuses what lenient drops', () => {
  const { M } = setup();
  const DOC = doc();
  const bad = { ...DOC, cards: 3 };
  const cases = [
    // [text, strict result (null or user names), lenient user names or null]
    ['not json', null, null],
    [env({ schema: 'other' }), null, null],
    [env({ version: 2 }), null, null],
    [env({ user: { A: DOC } }), ['A'], ['A']],
    [env({ user: { A: DOC, B: bad } }), null, ['A']],
    [env({ user: { ' A': DOC } }), null, []],
    [env({ user: [] }), null, []],
    [env({ factoryOverride: bad, user: { A: DOC } }), null, ['A']],
    [env({ hiddenBuiltins: 'Broadcast', user: { A: DOC } }), null, ['A']],
    [env({ migratedProjectBanks: ['ABC'], user: { A: DOC } }), null, ['A']],
    [env({ migratedProjectBanks: ['a'.repeat(64)], user: { A: DOC } }), ['A'], ['A']],
    [env({ user: Object.fromEntries(Array.from({ length: 65 }, (_, i) => ['P' + i, DOC])) }), null, Array.from({ length: 65 }, (_, i) => 'P' + i)],
    ['x'.repeat(1048577), null, null]
  ];
  for (const [text, strict, lenient] of cases) {
    const s = M.readEnvelope(text, true);
    const l = M.readEnvelope(text, false);
    assert.deepEqual(s && Object.keys(s.user), strict, `strict ${text.slice(0, 80)}`);
    assert.deepEqual(l && Object.keys(l.user), lenient, `lenient ${text.slice(0, 80)}`);
  }
  const read = M.readEnvelope(env({ user: { A: DOC }, hiddenBuiltins: ['Broadcast', 'Broadcast', 'A'] }), false);
  assert.deepEqual([...read.hiddenBuiltins], ['Broadcast'], 'de-duplicated, without user names');
  assert.equal(M.readEnvelope(env({ migratedProjectBanks: ['a'.repeat(64)] }), false).migratedProjectBanks, undefined);
});

test('the store from factory and envelope: hidden built-ins, override, user presets; changes are all-or-nothing', () => {
  const { M, context } = setup();
  const DOC = doc();
  const ctx = context('browser');
  const override = doc([], { loudnessTarget: -16 });
  const store = M.buildStore(ctx, M.readEnvelope(env({ factoryOverride: override, user: { Mine: DOC }, hiddenBuiltins: ['Broadcast'] }), true));
  assert.deepEqual(out(store.allNames()), ['Mine', 'Loudness QC', 'Immersive 7.1.4', 'Stereo mastering', 'DAW stems']);
  assert.equal(store.factorySnapshot().shared.loudnessTarget, -16);

  const full = M.readEnvelope(env({ user: Object.fromEntries(Array.from({ length: 64 }, (_, i) => ['P' + i, DOC])) }), true);
  assert.throws(() => M.planChange(ctx, full, { type: 'save', name: 'P64', doc: DOC }),
    { message: 'Cannot save preset: preset limit exceeded. Previous presets are intact.' });
  assert.equal(Object.keys(full.user).length, 64, 'the envelope is untouched');
  const overwrite = M.planChange(ctx, full, { type: 'save', name: 'P3', doc: doc([], { x: 1 }) });
  assert.equal(overwrite.envelope.user.P3.shared.x, 1);
  assert.equal(full.user.P3.shared.x, undefined);

  // Deleting a built-in hides it; saving under its name shows it again; restore needs an override.
  const empty = M.emptyEnvelope();
  const del = M.planChange(ctx, empty, { type: 'delete', name: 'Broadcast' });
  assert.deepEqual([...del.envelope.hiddenBuiltins], ['Broadcast']);
  assert.equal(del.store.has('Broadcast'), false);
  const saved = M.planChange(ctx, del.envelope, { type: 'save', name: 'Broadcast', doc: DOC });
  assert.deepEqual([...saved.envelope.hiddenBuiltins], []);
  assert.throws(() => M.planChange(ctx, empty, { type: 'restore', name: 'Broadcast' }), { message: /^Preset not restored: No built-in override to restore\. Previous/ });
  const restored = M.planChange(ctx, saved.envelope, { type: 'restore', name: 'Broadcast' });
  assert.deepEqual(Object.keys(restored.envelope.user), []);
  assert.ok(restored.store.has('Broadcast'));
  const hidden64 = { ...empty, hiddenBuiltins: Array.from({ length: 64 }, (_, i) => 'H' + i) };
  assert.throws(() => M.planChange(ctx, hidden64, { type: 'delete', name: 'Broadcast' }), { message: 'Preset not deleted: Hidden preset limit exceeded. Previous presets are intact.' });
  const def = M.planChange(ctx, empty, { type: 'saveDefault', doc: override });
  assert.equal(def.store.factorySnapshot().shared.loudnessTarget, -16);
  assert.equal(M.planChange(ctx, def.envelope, { type: 'restoreOriginal' }).envelope.factoryOverride, null);
});

test('merging a project into the shared bank', () => {
  const { M } = setup();
  const DOC = doc();
  const fp = 'f'.repeat(64);
  const bank = { ...M.emptyEnvelope(), user: { A: DOC }, migratedProjectBanks: ['0'.repeat(64)] };
  const project = { ...M.emptyEnvelope(), user: { B: DOC }, hiddenBuiltins: ['Broadcast'] };
  const merged = M.mergeProject(bank, false, project, fp);
  assert.deepEqual(Object.keys(merged.envelope.user), ['A', 'B']);
  assert.deepEqual([...merged.fingerprints], ['0'.repeat(64), fp]);
  assert.deepEqual(JSON.parse(merged.text).migratedProjectBanks, [...merged.fingerprints]);
  const cases = [
    [{ ...project, user: { A: doc([], { x: 1 }) } }, false, 'same name, other content'],
    [{ ...project, factoryOverride: DOC }, false, 'an override the bank lacks'],
    [{ ...project, factoryOverride: DOC }, true, 'an override into an empty bank'],
    [{ ...project, hiddenBuiltins: ['A'] }, false, 'a hidden name that is a user preset']
  ];
  for (const [p, empty, label] of cases) {
    const got = M.mergeProject(empty ? M.emptyEnvelope() : bank, empty, p, fp);
    assert.equal(got !== null, label === 'an override into an empty bank', label);
  }
});
