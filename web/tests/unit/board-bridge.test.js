'use strict';
// The multi-meter bridge card's rules: settings validation, the selected row's patches, the
// effective meter settings of a column, the gear's controls, and binding rows to room routes.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('../helpers/load-script.js');

function page() {
  const S = loadScripts(['core/palette-16.js', 'core/demo-signal.js', 'core/layouts.js', 'core/levels.js', 'core/meter-core.js', 'core/meter-view.js',
    'ui/draw.js', 'ui/board-views.js', 'ui/meter-view-scale.js', 'ui/meter-view-renderer.js', 'ui/board-meter-view.js', 'ui/board-bridge-rules.js']);
  const board = { cards: [], shared: { analysis: {} }, list() { return this.cards; } };
  S.KM.ws = { board: { _model: () => board } };
  return { S, R: S.KM.bridgeRules, board };
}

const shared = (k, id) => `kirvo:connect:shared|${k}|${id}`;
const LAN_ROOM = '0123456789abcdef01234567';

function row(uid, extra = {}) {
  return { uid, label: '', clps: false, scale: 'AUTO', colour: 'Theme', m01: {}, ...extra };
}

function card(settings) {
  return { id: 'b1', kind: 'bridge', settings: { followMain: false, selectedSource: '', sources: [], ...settings } };
}

test('bridge settings: row count, uid grammar, stem names, labels, uniqueness and the selection', () => {
  const { R } = page();
  const rows = (n) => Array.from({ length: n }, (_, i) => row(shared('s', 'src' + i)));
  const cases = [
    ['sixteen rows', { sources: rows(16) }, null],
    ['seventeen rows', { sources: rows(17) }, 'Invalid Bridge settings'],
    ['unknown key', { extra: 1 }, 'Unknown Bridge setting: extra'],
    ['follow not boolean', { followMain: 'yes' }, 'Invalid Bridge settings'],
    ['uid with a space', { sources: [row(shared('s', 'a b'))] }, 'Invalid Bridge source'],
    ['uid with a slash', { sources: [row(shared('g', 'a/b'))] }, 'Invalid Bridge source'],
    ['uid with a wrong kind', { sources: [row(shared('x', 'ab'))] }, 'Invalid Bridge source'],
    ['uid id of 129 characters', { sources: [row(shared('s', 'a'.repeat(129)))] }, 'Invalid Bridge source'],
    ['uid id of 128 characters', { sources: [row(shared('s', 'a'.repeat(128)))] }, null],
    ['LAN master uid', { sources: [row(`kirvo:connect:lan|m|${LAN_ROOM}-master`)] }, null],
    ['LAN uid upper-case hex', { sources: [row(`kirvo:connect:lan|g|${LAN_ROOM.toUpperCase()}-master`)] }, 'Invalid Bridge source'],
    ['demo stem uid', { sources: [row('kirvo:demo:dialog')] }, null],
    ['unknown demo stem', { sources: [row('kirvo:demo:nothing')] }, 'Invalid Bridge source'],
    ['named stem', { sources: [row('stem-name:Drums', { stemName: 'Drums' })] }, null],
    ['named stem with spaces around', { sources: [row('stem-name: Drums')] }, 'Invalid Bridge source'],
    ['named stem of 81 characters', { sources: [row('stem-name:' + 'd'.repeat(81))] }, 'Invalid Bridge source'],
    ['stem name with a tab', { sources: [row(shared('g', 'g1'), { stemName: 'Dr\tums' })] }, 'Invalid Bridge source'],
    ['stem name other than the uid says', { sources: [row('stem-name:Drums', { stemName: 'Bass' })] }, 'Invalid Bridge source'],
    ['label of 80 characters', { sources: [row(shared('s', 'a'), { label: 'x'.repeat(80) })] }, null],
    ['label of 81 characters', { sources: [row(shared('s', 'a'), { label: 'x'.repeat(81) })] }, 'Invalid Bridge source'],
    ['label with a newline', { sources: [row(shared('s', 'a'), { label: 'a\nb' })] }, 'Invalid Bridge source'],
    ['label with markup', { sources: [row(shared('s', 'a'), { label: '<b>x</b>' })] }, null],
    ['duplicate uids', { sources: [row(shared('s', 'a')), row(shared('s', 'a'))] }, 'Invalid Bridge source'],
    ['unknown scale', { sources: [row(shared('s', 'a'), { scale: '-45' })] }, 'Invalid Bridge source'],
    ['unknown colour', { sources: [row(shared('s', 'a'), { colour: 'Pink' })] }, 'Invalid Bridge source'],
    ['unknown M01 id', { sources: [row(shared('s', 'a'), { m01: { loud: 1 } })] }, 'Invalid Bridge source'],
    ['M01 value out of range', { sources: [row(shared('s', 'a'), { m01: { scaleFloor: -200 } })] }, 'Invalid Bridge source'],
    ['unknown row key', { sources: [row(shared('s', 'a'), { extra: true })] }, 'Invalid Bridge source'],
    ['selection not a row', { sources: [row(shared('s', 'a'))], selectedSource: shared('s', 'b') }, 'Bridge selected source missing']
  ];
  for (const [name, settings, message] of cases) {
    const run = () => R.validateSettings(card(settings), {});
    if (message === null) assert.doesNotThrow(run, name);
    else assert.throws(run, { message }, name);
  }
});

test('row edits need a selected row and answer the whole new list; a scale preset writes its floor into the row', () => {
  const { R } = page();
  const a = shared('s', 'a');
  const b = shared('s', 'b');
  const c = card({ sources: [row(a), row(b)] });
  assert.throws(() => R.normalizeSettings(c, { clps: true }), { message: 'Select a Bridge source first' });
  assert.deepEqual(R.normalizeSettings(c, { followMain: true }), { followMain: true });
  c.settings.selectedSource = b;
  assert.throws(() => R.normalizeSettings(c, { bogus: 1 }), { message: 'Unknown Bridge setting: bogus' });
  const out = R.normalizeSettings(c, { label: 'Kick', scalePreset: 'DIN +5/-50' });
  assert.deepEqual([...Object.keys(out)], ['sources']);
  assert.equal(out.sources[0], c.settings.sources[0], 'other rows are kept as they are');
  assert.equal(out.sources[1].label, 'Kick');
  assert.equal(out.sources[1].m01.scaleFloor, -50);
  assert.equal(out.sources[1].m01.customColours, 'On zones');
  R.validateSettings(c, out);
});

test('a column with scale -40 and colour Red meters with a -40 dB floor and red zones whatever its M01 settings say', () => {
  const { R, board } = page();
  const a = shared('s', 'a');
  const r = row(a, { scale: '-40', colour: 'Red', m01: { scaleFloor: -60, customColours: 'Off theme', zoneColour1: 'Blue', rmsColour: 'Cream' } });
  const s = R.checkSettings({ sources: [r] });
  const eff = R.effectiveSettings(s, r);
  assert.equal(eff.scaleFloor, -40);
  assert.equal(eff.customColours, 'On zones');
  for (const k of ['zoneColour1', 'zoneColour2', 'zoneColour3', 'zoneColour4', 'zoneColour5', 'rmsColour']) assert.equal(eff[k], 'Red', k);
  const plainRow = row(a, { m01: { scaleFloor: -30 } });
  assert.equal(R.effectiveSettings(s, plainRow).scaleFloor, -30, 'AUTO keeps the row floor');
  board.cards.push({ kind: 'meterView', base: true, settings: { scaleFloor: -70 } });
  assert.equal(R.effectiveSettings({ followMain: true }, plainRow).scaleFloor, -70, 'following takes the base card');
  assert.equal(R.effectiveSettings({ followMain: true }, r).scaleFloor, -40, 'the column scale still wins');
});

test('the gear: row controls only with a selection, M01 labels from their ids, every M01 control disabled while following', () => {
  const { R } = page();
  const a = shared('s', 'a');
  const keys = (c) => [...R.settingsControls(c).filter((k) => !k.m01).map((k) => k.key)];
  assert.deepEqual(keys(card({})), ['followMain']);
  assert.deepEqual(keys(card({ sources: [row(a, { label: 'Kick' })] })), ['followMain', 'selectedSource']);
  const sel = card({ sources: [row(a, { label: 'Kick' })], selectedSource: a });
  const controls = R.settingsControls(sel);
  assert.deepEqual([...controls.filter((k) => !k.m01).map((k) => k.label)], ['Follow main meter settings', 'Edit source', 'Custom label', 'CLPS max bar', 'Source scale', 'Source colour']);
  assert.deepEqual([...controls[1].options[1]], [a, 'Kick']);
  const floor = controls.find((k) => k.key === 'scaleFloor');
  assert.equal(floor.label, 'Scale Floor');
  assert.equal(controls.find((k) => k.key === 'rmsAes17').label, 'Rms Aes17');
  assert.equal(R.controlDisabled(sel, floor), false);
  assert.equal(R.controlDisabled(sel, controls[0]), false);
  const following = card({ sources: [row(a)], selectedSource: a, followMain: true });
  assert.ok(R.settingsControls(following).filter((k) => k.m01).every((k) => R.controlDisabled(following, k)));
  assert.equal(R.controlDisabled(following, controls[0]), false, 'the follow switch stays enabled');
  const shown = R.displaySettings(sel);
  assert.equal(shown.label, 'Kick');
  assert.equal(shown.scaleFloor, -60);
});

test('binding: own uids, demo stems, named stems in the selected room, ambiguous and missing masters', () => {
  const { R } = page();
  const m1 = shared('m', 'main');
  const m2 = shared('m', 'other');
  const g1 = shared('g', 'g1');
  const lanM = `kirvo:connect:lan|m|${LAN_ROOM}-master`;
  const inv = [
    { deviceId: m1, kind: 'rerovev', label: 'Main · 2 ch' },
    { deviceId: g1, kind: 'rerovev', label: 'Drums · 2 ch', stemName: 'Drums' },
    { deviceId: 'BuiltIn', kind: 'input', label: 'Mic · 1 ch' },
    { deviceId: shared('s', 'bad uid'), kind: 'rerovev', label: 'Bad' },
    { deviceId: lanM, kind: 'rerovev', label: 'LAN row from the inventory' }
  ];
  const avail = R.availableSources({ demo: [], inventory: inv, lan: [{ deviceId: lanM }] });
  assert.deepEqual([...avail.map((s) => s.deviceId)], [m1, g1, lanM]);
  const cases = [
    ['own uid present', row(g1), avail, 'local', g1, ''],
    ['own uid absent', row(shared('s', 'gone')), avail, 'local', null, 'OFFLINE'],
    ['demo stem without the demo', row('kirvo:demo:dialog'), avail, 'local', null, 'DEMO STOPPED'],
    ['master in the local room', row('stem-name:MASTER'), avail, 'local', m1, ''],
    ['master in the LAN room', row('stem-name:MASTER'), avail, LAN_ROOM, lanM, ''],
    ['two masters', row('stem-name:MASTER'), avail.concat([{ deviceId: m2 }]), 'local', null, 'AMBIGUOUS STEM'],
    ['no master', row('stem-name:MASTER'), [{ deviceId: g1, stemName: 'Drums' }], 'local', null, 'WAITING FOR MASTER'],
    ['named group', row('stem-name:Drums'), avail, 'local', g1, ''],
    ['named group elsewhere', row('stem-name:Drums'), avail, LAN_ROOM, null, 'WAITING FOR STEM'],
    ['a master is no stem', row('stem-name:Main'), avail, 'local', null, 'WAITING FOR STEM']
  ];
  for (const [name, r, sources, room, route, reason] of cases) {
    const b = R.bindRow(r, sources, room);
    assert.equal(b.route, route, name);
    assert.equal(b.reason, reason, name);
  }
  const demo = [{ deviceId: 'kirvo:demo:dialog', label: 'Demo · Dialog', kind: 'demo' }];
  assert.deepEqual(R.availableSources({ demo, inventory: inv, lan: [] }), demo, 'demo stems replace the room');
  assert.equal(R.bindRow(row('kirvo:demo:dialog'), demo, 'local').demo, true);
  assert.deepEqual(R.newRow({ deviceId: g1, label: 'Drums · 12 ch', stemName: 'Drums' }).label, 'Drums');
});

test('minimum size: rows without a snapshot are provisional; an envelope key keeps the widths per caller', () => {
  const { S } = page();
  S.KirvoMeterViewRenderer || assert.fail('renderer missing');
  require('node:vm').runInContext(require('node:fs').readFileSync(require('node:path').join(__dirname, '..', '..', 'ui', 'board-bridge.js'), 'utf8'), S);
  const def = S.KM.boardViews.get('bridge');
  assert.equal(def.label, 'MULTI-METER BRIDGE');
  assert.equal(typeof S.KirvoBoardBridge.wireSourceActions, 'function');
  const a = shared('s', 'a');
  const none = def.minimumMetadata(card({}), {});
  assert.deepEqual([none.baseMinPx.w, none.baseMinPx.h, none.status], [260, 320, 'known']);
  const two = card({ sources: [row(a, { clps: true }), row(shared('s', 'b'))] });
  const m = def.minimumMetadata(two, { envelopeKey: 'overlay-1', effectiveTypography: { labels: 2 } });
  assert.equal(m.status, 'provisional');
  assert.deepEqual([...m.missing], ['source-snapshot:' + a, 'source-snapshot:' + shared('s', 'b')]);
  // Head 25 → max(25, 22 + 14) = 36; meter 160; CLPS max(16, 27); status max(14, 25); + 27.
  assert.equal(m.baseMinPx.h, 40 + (36 + 160 + 27 + 25 + 27) + 10);
  assert.ok(m.rows[a].colW >= 200 && m.rows[a].meterH === 160);
  assert.equal(def.minimumMetadata(two, {}).rows, undefined, 'the Board shares one envelope');
});
