'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('../helpers/load-script.js');

const { KirvoLayouts: K } = loadScripts(['core/layouts.js']);

// Sandbox arrays and objects come from another realm: compare their JSON shapes.
const plain = (v) => (v === undefined ? v : JSON.parse(JSON.stringify(v)));
const same = (actual, expected, message) => assert.deepEqual(plain(actual), plain(expected), message);
const words = (text) => text.split(' ');
const generic = (n) => Array.from({ length: n }, (_, i) => 'Ch' + (i + 1));
const rolesOf = (result) => result.roles.map((r) => r.role);

test('the table: 15 layouts in order, widths that need a choice, groups and the compat entry', () => {
  same(K.catalog.map((e) => e.key),
    ['mono', 'stereo', 'lcr', 'quad', '5.0', '5.1', '7.1', '5.1.2', '5.1.4', '7.1.2', '7.1.4', '9.1.4', '7.1.6', '9.1.6', '9.2.6']);
  same([K.byWidth[8], K.byWidth[10], K.byWidth[14]], [['7.1', '5.1.2'], ['5.1.4', '7.1.2'], ['9.1.4', '7.1.6']]);
  for (const e of K.catalog) {
    assert.equal(e.width, e.roles.length, e.key);
    assert.equal(K.catalogByKey[e.key], e);
    assert.equal(e.provenance, 'standard');
  }
  same(K.catalogByKey.lcr.roles, ['L', 'R', 'C']);
  const dolby = K.catalogByKey['9.2.6'];
  assert.equal(dolby.roles[4], 'LFE2');
  assert.equal(dolby.compat, true);
  assert.equal(K.catalogByKey['7.1.4'].compat, false);
  same(K.catalogByKey['7.1.4'].groups, {
    front: ['L', 'R', 'C'], wide: [], bedSurround: ['Lss', 'Rss'], rear: ['Lrs', 'Rrs'],
    heights: { front: ['Ltf', 'Rtf'], mid: [], rear: ['Ltr', 'Rtr'] },
    bedChannels: ['L', 'R', 'C', 'Lss', 'Rss', 'Lrs', 'Rrs'], topChannels: ['Ltf', 'Rtf', 'Ltr', 'Rtr'], lfe: ['LFE'], cs: []
  });
  assert.ok(Object.isFrozen(K.catalog[0].roles) && Object.isFrozen(K.catalog[0].groups.heights));
  assert.equal(Object.getPrototypeOf(K.catalogByKey), null);
  assert.equal(K.catalogByKey.toString, undefined);
});

test('roles carry their geometry and group; anything else has none', () => {
  same(K.roleGeometry('Ltr'), { role: 'Ltr', azimuth: 135, elevation: 45, isLFE: false, isHeight: true, isBed: false });
  same(K.roleGeometry('LFE2'), { role: 'LFE2', azimuth: 0, elevation: 0, isLFE: true, isHeight: false, isBed: true });
  assert.equal(K.roleGeometry('Rs').azimuth, -110);
  assert.equal(K.roleGroup('Cs'), 'rear');
  assert.equal(K.roleGroup('Lss'), 'bedSurround');
  for (const name of ['FL', 'BL', 'constructor', '__proto__', 'toString', undefined]) {
    assert.equal(K.roleGeometry(name), null, String(name));
    assert.equal(K.roleGroup(name), 'unknown');
    assert.equal(K.hasRole(name), false);
  }
});

test('authority of a label set', () => {
  const cases = [
    [undefined, null], [[], null],
    [words('L R C'), 'trustworthy'],
    [words('BL BR SL SR'), 'trustworthy'],
    [[' LFE_1 ', 'LFE-2'], 'trustworthy'],
    [generic(4), 'generic'],
    [words('FL FR C LFE'), 'mixed'],
    [words('BL Lrs'), 'mixed'],
    [words('LFE LFE1'), 'mixed']
  ];
  for (const [labels, want] of cases) assert.equal(K.authorityLevel(labels), want, JSON.stringify(labels));
});

test('resolve with labels', () => {
  const rearFirst = words('L R C LFE Lrs Rrs Lss Rss Ltf Rtf Ltr Rtr');
  const cases = [
    { name: '7.1.4 in rear-before-side order keeps its order', input: { channelCount: 12, labels: rearFirst },
      want: { status: 'resolved', layoutKey: '7.1.4', provenance: 'explicit-labels', authority: 'trustworthy', resolvedGeometry: true, roles: rearFirst } },
    { name: 'a file mask names its provenance', input: { channelCount: 2, labels: words('L R'), sourceTag: 'file-mask' },
      want: { layoutKey: 'stereo', provenance: 'file-mask', sourceTag: 'file-mask' } },
    { name: 'BL/BR are the rear pair even without sides', input: { channelCount: 4, labels: words('L R BL BR') },
      want: { layoutKey: 'quad', roles: words('L R Lrs Rrs'), reasons: [] } },
    { name: 'mixed labels keep the geometry they have', input: { channelCount: 4, labels: words('FL FR C LFE') },
      want: { status: 'resolved', layoutKey: null, layoutKnown: false, authority: 'mixed', resolvedGeometry: false,
        roles: words('unknown unknown C LFE'),
        reasons: ['mixed authority (some labels recognised, some not) — partial geometry, raw order preserved'] } },
    { name: 'a repeated role carries no layout and no geometry', input: { channelCount: 3, labels: words('L C L') },
      want: { status: 'resolved', layoutKey: null, resolvedGeometry: false, roles: words('unknown unknown unknown'),
        reasons: ['duplicate canonical role "L" — host labels cannot carry geometry'] } },
    { name: 'generic labels of an ambiguous width ask', input: { channelCount: 8, labels: generic(8) },
      want: { status: 'needsChoice', layoutKey: null, candidates: ['7.1', '5.1.2'],
        reasons: ['generic role labels with ambiguous width — manual selection required'] } },
    { name: 'a saved override settles generic labels', input: { channelCount: 8, labels: generic(8), overridesByWidth: { 8: '5.1.2' } },
      want: { status: 'resolved', layoutKey: '5.1.2', overridden: true, provenance: 'saved-override', resolvedGeometry: false,
        roles: words('L R C LFE Ls Rs Ltm Rtm'), reasons: ['generic labels + saved override "5.1.2" applied'] } },
    { name: 'an override of another width is ignored', input: { channelCount: 8, labels: generic(8), overridesByWidth: { 8: '5.1' } },
      want: { status: 'needsChoice', overridden: false } },
    { name: 'a manual choice beats a saved override', input: { channelCount: 8, labels: generic(8), selectedLayoutKey: '7.1', overridesByWidth: { 8: '5.1.2' } },
      want: { status: 'resolved', layoutKey: '7.1', provenance: 'manual-choice', overridden: true,
        reasons: ['generic / unknown role provenance — manual mapping applied; geometry is generic'] } },
    { name: 'generic labels of a width without layouts', input: { channelCount: 11, labels: generic(11) },
      want: { status: 'unknown', candidates: [], reasons: ['generic role labels with no catalog candidate for channelCount=11'] } },
    { name: 'unique labels outside the table', input: { channelCount: 4, labels: words('L R Lw Rw') },
      want: { status: 'resolved', layoutKey: null, resolvedGeometry: true, reasons: ['labels are unique but do not match any catalog layout'] } },
    { name: 'a verified manual choice fills unrecognised labels', input: { channelCount: 6, labels: words('FL FR C LFE Ls Rs'), selectedLayoutKey: '5.1' },
      want: { status: 'resolved', layoutKey: '5.1', provenance: 'manual-choice', roles: words('L R C LFE Ls Rs') } }
  ];
  for (const c of cases) {
    const result = K.resolve(c.input);
    for (const [field, value] of Object.entries(c.want)) {
      const got = field === 'roles' ? rolesOf(result) : result[field];
      same(got, value, `${c.name}: ${field}`);
    }
    assert.equal(result.sourceChannels, c.input.channelCount);
    assert.ok(Object.isFrozen(result) && Object.isFrozen(result.roles[0]), c.name);
  }
  const mixed = K.resolve({ channelCount: 4, labels: words('FL FR C LFE') });
  same([mixed.roles[2].azimuth, mixed.roles[3].isLFE, mixed.roles[0].azimuth], [0, true, null]);
  same(K.resolve({ channelCount: 4, labels: words('L R BL BR') }).roles.map((r) => r.raw), words('L R BL BR'));
});

test('resolve by width alone', () => {
  const cases = [
    [{ channelCount: 6 }, { status: 'resolved', layoutKey: '5.1', provenance: 'width-only', overridden: false }],
    [{ channelCount: 8 }, { status: 'needsChoice', provenance: 'width-only', reasons: ['width 8 is ambiguous: candidate layouts are [7.1, 5.1.2]'] }],
    [{ channelCount: 8, overridesByWidth: { 8: '5.1.2' } }, { status: 'resolved', layoutKey: '5.1.2', provenance: 'manual-choice', overridden: true }],
    [{ channelCount: 14, selectedLayoutKey: '7.1.6' }, { layoutKey: '7.1.6', provenance: 'manual-choice' }],
    [{ channelCount: 11 }, { status: 'unknown', provenance: 'unknown', reasons: ['no catalog layout with channelCount=11'] }]
  ];
  for (const [input, want] of cases) {
    const result = K.resolve(input);
    for (const [field, value] of Object.entries(want)) {
      same(result[field], value, `${JSON.stringify(input)}: ${field}`);
    }
  }
  same(rolesOf(K.resolve({ channelCount: 3, labels: null })), words('L R C'));
  const open = K.resolve({ channelCount: 8 });
  same(rolesOf(open), generic(8));
  assert.equal(open.roles[0].azimuth, null);
});

test('resolve refuses bad input with its own messages', () => {
  const many = (n, label = 'L') => Array.from({ length: n }, () => label);
  const cases = [
    [JSON.parse('{"channelCount": 2, "__proto__": {}}'), 'input contains forbidden key "__proto__"'],
    [{ channelCount: 2, constructor: 1 }, 'input contains forbidden key "constructor"'],
    [{ channelCount: 2, labels: words('L R'), overridesByWidth: JSON.parse('{"prototype": "7.1"}') }, 'overridesByWidth contains forbidden key "prototype"'],
    [{ channelCount: 0 }, 'channelCount 0 out of bounds [1, 32]'],
    [{ channelCount: 33 }, 'channelCount 33 out of bounds [1, 32]'],
    [{ channelCount: 2.5 }, 'channelCount 2.5 out of bounds [1, 32]'],
    [{ channelCount: 2, labels: 'L R' }, 'labels must be an array'],
    [{ channelCount: 2, labels: many(65) }, 'labels array too large (65 > 64)'],
    [{ channelCount: 2, labels: ['L', 7] }, 'label[1] is not a string'],
    [{ channelCount: 2, labels: ['L', ''] }, 'label[1] length 0 out of bounds [1, 16]'],
    [{ channelCount: 2, labels: ['L', 'R'.repeat(17)] }, 'label[1] length 17 out of bounds [1, 16]'],
    [{ channelCount: 3, labels: words('L R') }, 'labels length 2 != channelCount 3'],
    [{ channelCount: 8, selectedLayoutKey: '7.2' }, 'unknown layoutKey "7.2"'],
    [{ channelCount: 8, selectedLayoutKey: 'toString' }, 'unknown layoutKey "toString"'],
    [{ channelCount: 8, selectedLayoutKey: '5.1' }, 'manual "5.1" is 6ch, not 8ch — same width required'],
    [{ channelCount: 8, labels: words('L R C LFE Ls Rs Ltm Rtm'), selectedLayoutKey: '7.1' }, 'manual "7.1" not a permutation of host labels'],
    [{ channelCount: 4, labels: words('FL FR C LFE'), selectedLayoutKey: 'quad' }, 'manual "quad" cannot be verified against mixed-authority host labels'],
    [{ channelCount: 2, labels: words('L L'), selectedLayoutKey: 'stereo' }, 'manual "stereo" cannot be verified against mixed-authority host labels']
  ];
  for (const [input, message] of cases) {
    assert.throws(() => K.resolve(input), { message: 'KirvoLayouts: ' + message }, message);
  }
  // The forbidden key is refused before any field is read.
  const watched = { get channelCount() { throw new Error('read'); } };
  Object.defineProperty(watched, 'prototype', { value: 1, enumerable: false });
  assert.throws(() => K.resolve(watched), { message: 'KirvoLayouts: input contains forbidden key "prototype"' });
});

test('display order in FILM and SMPTE keeps PCM indices and puts unknown roles last', () => {
  const five1 = K.catalogByKey['5.1'].roles;
  const name = (order) => order.permutation.map((i) => five1[i]).join(' ');
  assert.equal(name(K.displayOrder('5.1', five1, 'film')), 'L C R Ls Rs LFE');
  assert.equal(name(K.displayOrder('5.1', five1, 'smpte')), 'L R C LFE Ls Rs');
  assert.equal(K.displayOrder('5.1', five1).order, 'film');
  same(K.displayOrder('lcr', ['L', 'R', 'C'], 'film').permutation, [0, 2, 1]);
  const twelve = words('L R C LFE Lrs Rrs Lss Rss Ltf Rtf Ltr Rtr');
  same(K.displayOrder(null, twelve, 'film').permutation.map((i) => twelve[i]),
    words('L C R Lss Rss Lrs Rrs Ltf Rtf Ltr Rtr LFE'));
  same(K.displayOrder(null, words('LFE2 Lw Rw Cs L R LFE'), 'smpte').permutation.map((i) => words('LFE2 Lw Rw Cs L R LFE')[i]),
    words('L R LFE LFE2 Lw Rw Cs'));
  // Unknown roles keep their input order at the end; resolved role records are accepted too.
  const mixed = K.resolve({ channelCount: 4, labels: words('FL C FR LFE') });
  same(K.displayOrder(null, mixed.roles, 'film').permutation, [1, 3, 0, 2]);
  same(K.displayOrder(null, ['x', 'R', 'Ch3', 'L'], 'smpte').permutation, [3, 1, 0, 2]);
  assert.throws(() => K.displayOrder('5.1', 'L R', 'film'), { message: 'KirvoLayouts.displayOrder: roles must be an array' });
});

test('overrides: pure updates that keep only valid entries', () => {
  const empty = K.emptyState();
  const one = K.updateOverride(empty, 8, '5.1.2');
  assert.equal(one.overrides['8'], '5.1.2');
  assert.equal(Object.keys(empty.overrides).length, 0, 'the input state is never changed');
  assert.equal(Object.keys(K.updateOverride(one, 8, null).overrides).length, 0);
  const dirty = { version: 1, overrides: { 8: '5.1.2', 10: '7.1', '06': '5.1', 6: '5.1', x: 'stereo' } };
  same(K.updateOverride(dirty, 2, 'stereo').overrides, { 2: 'stereo', 6: '5.1', 8: '5.1.2' });
  const refusals = [
    [() => K.updateOverride({ version: 2, overrides: {} }, 8, '7.1'), 'unknown state version 2'],
    [() => K.updateOverride(empty, 8, 'nope'), 'unknown layoutKey "nope"'],
    [() => K.updateOverride(empty, 8, '5.1'), 'manual "5.1" is 6ch, not 8ch — same width required'],
    [() => K.updateOverride(empty, 40, '5.1'), 'channelCount 40 out of bounds [1, 32]'],
    [() => K.updateOverride(JSON.parse('{"version": 1, "overrides": {"__proto__": "x"}}'), 8, '7.1'), 'state.overrides contains forbidden key "__proto__"']
  ];
  for (const [call, message] of refusals) assert.throws(call, { message: 'KirvoLayouts: ' + message });
});

test('the 65th override is refused', () => {
  const stuffed = (n) => {
    const overrides = {};
    for (let i = 0; i < n; i++) overrides['k' + i] = 'x';
    return { version: 1, overrides };
  };
  assert.throws(() => K.updateOverride(stuffed(64), 8, '7.1'), { message: 'KirvoLayouts: overrides count would exceed 64' });
  same(K.updateOverride(stuffed(63), 8, '7.1').overrides, { 8: '7.1' });
  const full = { version: 1, overrides: { ...stuffed(63).overrides, 8: '5.1.2' } };
  assert.equal(K.updateOverride(full, 8, '7.1').overrides['8'], '7.1', 'replacing a width adds no entry');
});

test('serialize and deserialize: byte limits, parse failures and silent drops', () => {
  const state = K.updateOverride(K.updateOverride(K.emptyState(), 8, '5.1.2'), 10, '7.1.2');
  const text = K.serialize(state);
  same(JSON.parse(text), { version: 1, overrides: { 8: '5.1.2', 10: '7.1.2' } });
  same(K.deserialize(text).overrides, { 8: '5.1.2', 10: '7.1.2' });
  same(K.deserialize(JSON.parse(text)).overrides, { 8: '5.1.2', 10: '7.1.2' });
  // 8200 two-byte characters: over 16384 UTF-8 bytes but under 16384 UTF-16 units.
  const wide = 'é'.repeat(8200);
  assert.ok(JSON.stringify({ version: 1, overrides: { 1: wide } }).length < 16384);
  assert.throws(() => K.serialize({ version: 1, overrides: { 1: wide } }), { message: /^KirvoLayouts: serialised state 164\d\dB exceeds 16384B$/ });
  assert.equal(typeof K.serialize({ version: 1, overrides: { 1: 'é'.repeat(6000) } }), 'string');
  assert.throws(() => K.deserialize(JSON.stringify({ version: 1, overrides: { 1: wide } })), { message: /^KirvoLayouts: state payload 164\d\dB exceeds 16384B$/ });
  assert.throws(() => K.serialize({ version: 1 }), { message: 'KirvoLayouts: state.overrides must be an object' });
  assert.throws(() => K.deserialize('{"version":1,'), { message: /^KirvoLayouts: state JSON parse failed: / });
  assert.throws(() => K.deserialize('{"__proto__": {"version": 1}}'), { message: 'KirvoLayouts: state contains forbidden key "__proto__"' });
  const many = {};
  for (let i = 0; i < 65; i++) many['k' + i] = 'x';
  assert.throws(() => K.deserialize({ version: 1, overrides: many }), { message: 'KirvoLayouts: deserialised overrides count exceeds 64' });
  const dropped = K.deserialize({ version: 1, overrides: { 8: '5.1', 6: '5.1', 33: 'stereo', '2.0': 'stereo', 1: 7, 2: 'stereo' } });
  same(dropped.overrides, { 2: 'stereo', 6: '5.1' });
  assert.equal(Object.getPrototypeOf(dropped.overrides), null);
  assert.ok(Object.isFrozen(dropped.overrides));
});

test('validateLabels and applicableKey', () => {
  same(K.validateLabels(words('L R C'), 3), { ok: true });
  same(K.validateLabels(words('L R BL Lrs'), 4), { ok: false, reason: 'duplicate canonical label "Lrs"' });
  same(K.validateLabels(words('L R'), 3), { ok: false, reason: 'labels length 2 != channelCount 3' });
  same(K.validateLabels('L', 1), { ok: false, reason: 'labels must be an array' });
  const cases = [['7.1', 8, '7.1'], ['7.1', 6, null], ['nope', 8, null], ['constructor', 8, null], [null, 2, null]];
  for (const [key, width, want] of cases) assert.equal(K.applicableKey(key, width), want, `${key}@${width}`);
});
