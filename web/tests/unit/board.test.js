'use strict';
// The Board model without a browser: coded refusals that change nothing, transactions, snapping,
// the document and its restore, the preset store and the content-minimum solver.
const test = require('node:test');
const assert = require('node:assert/strict');
const B = require('../../core/board.js');

const plain = (v) => JSON.parse(JSON.stringify(v));

function doc(cards, extra = {}) {
  return { schema: 'kirvo-meter-board', version: 1, role: 'analyzer', cards, ...extra };
}

function card(id, kind, extra = {}) {
  return { id, kind, base: true, enabled: true, sourceId: 'own', layouts: { landscape: { x: 0, y: 0, width: 0.3, height: 0.3 } }, z: 1, ...extra };
}

/** Expects `fn` to throw `code` with `message` and the model's document to stay the same. */
function refuses(model, fn, code, message) {
  const before = model.snapshot({ includeWindowSize: true });
  assert.throws(fn, (err) => err.code === code && err.message === message, `${code} ${message}`);
  assert.deepEqual(model.snapshot({ includeWindowSize: true }), before, `${message}: the model is unchanged`);
}

test('refused operations throw their coded error and leave the model as it was', () => {
  const big = 'é'.repeat(2500); // 5,000 UTF-8 bytes
  const cases = [
    ['65th card', (m) => { for (let i = 0; i < 63; i++) m.add('rta', { base: false }); }, (m) => m.add('rta', { base: false }), 'LIMIT', 'card limit exceeded'],
    ['second base loudness', null, (m) => m.add('loudness'), 'DUPLICATE_BASE', 'base module already present'],
    ['scope copy on an analyzer', (m) => m.add('scope'), (m) => m.add('scope', { base: false }), 'DUPLICATE_RESTRICTED', 'module copy prohibited for this host role'],
    ['unknown kind', null, (m) => m.add('radar'), 'UNKNOWN_KIND', 'unknown module kind: radar'],
    ['id in use', null, (m) => m.add('rta', { id: 'loud' }), 'DUPLICATE_ID', 'card id already exists'],
    ['move to x 0.8', null, (m) => m.move('loud', 0.8, 0), 'INVALID_GEOMETRY', 'rectangle outside normalized board'],
    ['resize to zero', null, (m) => m.resize('loud', 0, 0.2), 'INVALID_VALUE', 'width must be positive'],
    ['move to NaN', null, (m) => m.move('loud', NaN, 0), 'INVALID_VALUE', 'x must be finite'],
    ['5,000-byte string', null, (m) => m.setSettings('loud', { note: big }), 'LIMIT', 'string data too large'],
    ['nine levels deep', null, (m) => m.setSettings('loud', { a: { b: { c: { d: { e: { f: { g: { h: 1 } } } } } } } }), 'LIMIT', 'nested data limit exceeded'],
    ['2,049 nodes', null, (m) => m.setSettings('loud', { list: new Array(2048).fill(0) }), 'LIMIT', 'nested data limit exceeded'],
    ['257-byte key', null, (m) => m.setSettings('loud', { ['k'.repeat(257)]: 1 }), 'LIMIT', 'object key too large'],
    ['infinite number', null, (m) => m.setSettings('loud', { gain: Infinity }), 'INVALID_VALUE', 'nonfinite data'],
    ['a function', null, (m) => m.setSettings('loud', { fn() {} }), 'INVALID_VALUE', 'unsupported data'],
    ['a Date', null, (m) => m.setSettings('loud', { when: new Date(0) }), 'INVALID_VALUE', 'unsupported data'],
    ['unknown card', null, (m) => m.enable('nope', false), 'NOT_FOUND', 'card not found: nope'],
    ['unknown orientation', null, (m) => m.switchOrientation('square'), 'INVALID_ORIENTATION', 'unknown orientation'],
    ['negative snap gap', null, (m) => m.snap('loud', { x: 0, y: 0, width: 0.1, height: 0.1 }, { gap: -1 }), 'INVALID_SNAP', 'gap must be nonnegative'],
    ['snap edge', null, (m) => m.snap('loud', { x: 0, y: 0, width: 0.1, height: 0.1 }, { edge: 'middle' }), 'INVALID_SNAP', 'edge must be left/right/top/bottom'],
    ['card typography labels 2.0', null, (m) => m.add('rta', { typography: { labels: 2 } }), 'INVALID_VALUE', 'typography labels must be 0.8..1.8'],
    ['typography follow flag', null, (m) => m.add('rta', { typography: { followGlobal: 'yes' } }), 'INVALID_VALUE', 'typography followGlobal must be a boolean'],
    ['typography container', null, (m) => m.add('rta', { typography: [] }), 'INVALID_VALUE', 'typography must be an object'],
    ['unknown command', null, (m) => m.command('explode'), 'UNKNOWN_COMMAND', 'explode']
  ];
  for (const [name, setup, fn, code, message] of cases) {
    const m = new B.BoardModel();
    m.add('loudness', { id: 'loud', settings: { mode: 'bars' } });
    if (setup) setup(m);
    refuses(m, () => fn(m), code, message);
    assert.ok(name);
  }
});

test('receiver routing: forced sources on add, refused routes on change', () => {
  const m = new B.BoardModel({ role: 'receiver' });
  assert.equal(m.add('loudness', { sourceId: 'own' }).sourceId, 'master');
  assert.equal(m.add('bridge', { sourceId: 'x' }).sourceId, 'own');
  const loud = m.list()[0].id;
  const bridge = m.list()[1].id;
  refuses(m, () => m.setSource(loud, 'own'), 'INVALID_ROUTE', 'receiver module must use master');
  refuses(m, () => m.setSource(bridge, 'master'), 'INVALID_ROUTE', 'bridge source is in settings');
  m.add('rta');
  refuses(m, () => m.add('rta', { base: false, sourceId: 'a\u0007b' }), 'INVALID_VALUE', 'sourceId is invalid');
  refuses(m, () => m.duplicate(loud), 'DUPLICATE_RESTRICTED', 'module copy prohibited for this host role');
  const rtaCopy = m.duplicate(m.presence('rta').id);
  assert.equal(rtaCopy.copy, true);
});

test('settings are copied without prototypes and without the forbidden keys', () => {
  const m = new B.BoardModel({ kindDefaults: { rta: { settings: { res: 3, view: 'fft' }, copyOnly: { tint: 'Blue' } }, vu: { ref: -18 } } });
  const settings = JSON.parse('{"__proto__": {"polluted": true}, "prototype": 1, "constructor": 2, "view": "rta", "typography": {"labels": 1.2}, "deep": {"__proto__": {"x": 1}, "ok": true}}');
  const c = m.add('rta', { settings });
  assert.equal(Object.getPrototypeOf(c.settings), null);
  assert.equal(Object.getPrototypeOf(c.settings.deep), null);
  assert.deepEqual(plain(c.settings), { res: 3, view: 'rta', deep: { ok: true } });
  assert.equal({}.polluted, undefined);
  assert.deepEqual(plain(m.duplicate(c.id).settings), { res: 3, view: 'rta', deep: { ok: true } }, 'a duplicate keeps the card settings');
  assert.deepEqual(plain(m.add('rta', { base: false }).settings), { res: 3, view: 'fft', tint: 'Blue' }, 'copies take the copy-only defaults');
  assert.deepEqual(plain(m.add('vu').settings), { ref: -18 }, 'a plain defaults object is the settings');
  const got = m.get(c.id);
  got.settings.view = 'changed';
  assert.equal(m.get(c.id).settings.view, 'rta', 'readers get copies');
});

test('ids: generated ids skip ids in use and never fall back below a given card-N id', () => {
  const m = new B.BoardModel();
  assert.equal(m.add('rta').id, 'card-0');
  m.add('vu', { id: 'card-1' });
  assert.equal(m.add('meters').id, 'card-2');
  m.add('timeline', { id: 'card-z' });
  assert.equal(m.add('orbis').id, 'card-10');
  m.remove('card-10');
  assert.equal(m.add('orbis').id, 'card-11', 'removed ids are not generated again');
  m.add('health', { id: 'card-' + (1e9).toString(36) });
  assert.equal(m.add('space').id, 'card-12', 'ids from 10^9 on leave the counter alone');
});

test('snap places beside the target and clamps inside the Board', () => {
  const m = new B.BoardModel();
  const a = m.add('rta', { landscape: { x: 0.1, y: 0.2, width: 0.3, height: 0.2 } });
  const right = m.add('vu', { landscape: { x: 0.7, y: 0, width: 0.3, height: 0.3 } });
  const moved = m.snap(a.id, right, { gap: 8, edge: 'right' });
  assert.deepEqual(moved.rect, { x: 0.7, y: 0, width: 0.3, height: 0.2 }, 'clamped to x = 1 - width');
  const below = m.snap(a.id, { x: 0.1, y: 0.1, width: 0.2, height: 0.2 }, { gap: 10, edge: 'bottom', boardHeight: 500 });
  assert.ok(Math.abs(below.rect.y - 0.32) < 1e-12 && below.rect.x === 0.1);
  const left = m.snap(a.id, { rect: { x: 0.1, y: 0.5, width: 0.2, height: 0.2 } }, { edge: 'left' });
  assert.deepEqual([left.rect.x, left.rect.y], [0, 0.5], 'clamped to the left edge');
});

test('orientations: moves change the current orientation only, starting from landscape', () => {
  const m = new B.BoardModel();
  const c = m.add('rta', { landscape: { x: 0.5, y: 0.5, width: 0.2, height: 0.2 } });
  assert.equal(m.snapshot().needsArrangement, true);
  assert.equal(m.switchOrientation('portrait')[0].rect, null);
  assert.deepEqual(m.move(c.id, 0.1, 0.1).rect, { x: 0.1, y: 0.1, width: 0.2, height: 0.2 });
  assert.deepEqual(m.get(c.id).layouts.landscape, { x: 0.5, y: 0.5, width: 0.2, height: 0.2 });
});

test('transactions: preview live, cancel restores settings, source and typography exactly', () => {
  const m = new B.BoardModel();
  const c = m.add('rta', { sourceId: 'kirvo:demo:music', settings: { view: 'fft', res: 3 }, typography: { followGlobal: false, titles: 1.2, labels: 0.9 } });
  const before = m.get(c.id);
  const h = m.begin(c.id);
  refuses(m, () => m.setSettings(c.id, { res: 6 }), 'TRANSACTION_ACTIVE', 'finish the active transaction first');
  refuses(m, () => m.begin(c.id), 'TRANSACTION_ACTIVE', 'finish the active transaction first');
  refuses(m, () => m.preview(h, { settings: { res: 12 }, typography: { labels: 3 } }), 'INVALID_VALUE', 'typography labels must be 0.8..1.8');
  const p = m.preview(h, { settings: { res: 12, typography: { labels: 1.5 } }, sourceId: 'own', typography: { labels: 1.5 } });
  assert.deepEqual(plain(p.settings), { view: 'fft', res: 12 });
  assert.equal(p.sourceId, 'own');
  assert.deepEqual(p.typography, { followGlobal: false, titles: 1.2, labels: 1.5 });
  refuses(m, () => m.accept({ id: c.id, token: 'forged' }), 'STALE_TRANSACTION', 'stale transaction handle');
  assert.equal(m.cancel(h), true);
  assert.deepEqual(m.get(c.id), before);
  assert.equal(m.cancel(), false, 'nothing left to cancel');
  refuses(m, () => m.preview(h, { settings: {} }), 'STALE_TRANSACTION', 'stale transaction handle');
  const h2 = m.begin(c.id);
  assert.notEqual(h2.token, h.token);
  m.preview(h2, { settings: { res: 24 } });
  assert.equal(m.accept(h2).settings.res, 24);
  const h3 = m.begin(c.id);
  m.remove(c.id);
  assert.equal(m.cancel(), false, 'removing the card closed its transaction');
  assert.throws(() => m.accept(h3), { code: 'STALE_TRANSACTION' });
});

test('documents: validation codes, and a failed restore leaves the model as it was', () => {
  const pad = (bytes) => {
    const d = doc([]);
    d.shared = {};
    const base = Buffer.byteLength(JSON.stringify(d));
    const keys = Math.ceil(bytes / 4000);
    for (let k = 0; k < keys; k++) d.shared['p' + String(k).padStart(4, '0')] = '';
    const fixed = Buffer.byteLength(JSON.stringify(d));
    let left = bytes - fixed;
    for (let k = 0; k < keys; k++) {
      const n = Math.min(4000, left);
      d.shared['p' + String(k).padStart(4, '0')] = 'x'.repeat(n);
      left -= n;
    }
    assert.equal(Buffer.byteLength(JSON.stringify(d)), bytes, `padded from ${base}`);
    return d;
  };
  const cases = [
    ['1,048,577 bytes', pad(1048577), 'LIMIT', 'snapshot too large'],
    ['wrong schema', { ...doc([]), schema: 'other' }, 'INVALID_IMPORT', 'invalid board snapshot'],
    ['65 cards', doc(Array.from({ length: 65 }, (_, i) => card('c' + i, 'rta', { base: false }))), 'LIMIT', 'card limit exceeded'],
    ['bad role', doc([], { role: 'viewer' }), 'INVALID_ROLE', 'role must be analyzer or receiver'],
    ['duplicate id', doc([card('a', 'rta'), card('a', 'vu')]), 'INVALID_IMPORT', 'duplicate or invalid card id'],
    ['unknown kind', doc([card('a', 'radar')]), 'INVALID_IMPORT', 'unknown kind'],
    ['card role', doc([card('a', 'rta', { role: 'receiver' })]), 'INVALID_IMPORT', 'conflicting card role'],
    ['flags', doc([card('a', 'rta', { enabled: 1 })]), 'INVALID_IMPORT', 'invalid card flags'],
    ['two base cards', doc([card('a', 'rta'), card('b', 'rta')]), 'INVALID_IMPORT', 'duplicate base kind'],
    ['bridge copy', doc([card('a', 'bridge', { base: false })]), 'INVALID_IMPORT', 'forbidden copy'],
    ['no landscape', doc([card('a', 'rta', { layouts: { portrait: null } })]), 'INVALID_IMPORT', 'missing layouts'],
    ['bad portrait', doc([card('a', 'rta', { layouts: { landscape: { x: 0, y: 0, width: 1, height: 1 }, portrait: { x: 0.9, y: 0, width: 0.3, height: 0.1 } } })]), 'INVALID_IMPORT', 'missing layouts'],
    ['z 1.5', doc([card('a', 'rta', { z: 1.5 })]), 'INVALID_IMPORT', 'invalid z'],
    ['receiver route', doc([card('a', 'loudness')], { role: 'receiver' }), 'INVALID_IMPORT', 'invalid source'],
    ['labels 2.0', doc([card('a', 'rta', { typography: { labels: 2.0 } })]), 'INVALID_VALUE', 'typography labels must be 0.8..1.8'],
    ['shared typography', doc([], { shared: { typography: { controls: 0.5 } } }), 'INVALID_VALUE', 'typography controls must be 0.8..1.8'],
    ['5,000-byte string', doc([card('a', 'rta', { settings: { s: 'x'.repeat(5000) } })]), 'LIMIT', 'string data too large'],
    ['orientation', doc([], { currentOrientation: 'up' }), 'INVALID_ORIENTATION', 'unknown orientation'],
    ['orientations', doc([], { orientations: { portrait: { width: 1, height: 2 } } }), 'INVALID_ORIENTATION', 'landscape required'],
    ['window size', doc([], { windowSize: { width: 0, height: 10 } }), 'INVALID_VALUE', 'windowSize must be positive']
  ];
  const m = new B.BoardModel({ windowSize: { width: 900, height: 600 } });
  m.add('rta', { id: 'keep', settings: { res: 6 } });
  for (const [name, d, code, message] of cases) {
    assert.throws(() => B.validateSnapshot(d), (err) => err.code === code && err.message === message, `validate: ${name}`);
    refuses(m, () => m.restore(d), code, message);
  }
  // A document that validates but fails while its cards are added (an id outside the rules of add
  // cannot pass validation, so use a receiver host): nothing of it is taken over.
  refuses(m, () => m.restore(doc([], { role: 'receiver' })), 'INVALID_ROLE', 'snapshot role conflicts with host');
});

test('restore rebuilds through add; typography defaults; window size rules', () => {
  const m = new B.BoardModel({ windowSize: { width: 900, height: 600 } });
  m.add('rta');
  const h = m.begin(m.list()[0].id);
  const d = doc([card('card-7', 'vu', { z: 5 }), card('x', 'rta', { z: 2, settings: { res: 12, typography: { labels: 1.4 } } })],
    { shared: { typography: { titles: 1.2 }, loudnessTarget: -23, '__proto__': 1 }, activePreset: 'Mine', windowSize: { width: 400, height: 300 },
      orientations: { landscape: { width: 16, height: 9 }, portrait: { width: 9, height: 16 } } });
  const out = m.restore(d, { keepWindowSize: true });
  assert.deepEqual(out.windowSize, { width: 900, height: 600 });
  assert.deepEqual(out.cards.map((c) => c.id), ['x', 'card-7'], 'stacking order');
  assert.deepEqual(out.cards[0].typography, { followGlobal: true, titles: 1, labels: 1 }, 'a card without typography follows the global at 100 %');
  assert.deepEqual(out.cards[0].settings, { res: 12 }, 'typography inside settings is removed');
  assert.deepEqual(out.shared, { typography: { titles: 1.2, labels: 1, controls: 1 }, loudnessTarget: -23 });
  assert.equal(out.activePreset, 'Mine');
  assert.equal(out.needsArrangement, true, 'cards without a portrait rectangle');
  assert.equal(m.cancel(), false, 'the open transaction was dropped');
  assert.throws(() => m.accept(h), { code: 'STALE_TRANSACTION' });
  assert.equal(m.add('meters').id, 'card-8', 'the id counter moved past card-7');
  assert.equal(m.list().at(-1).z, 6, 'new cards go on top');
  assert.deepEqual(m.restore(d).windowSize, { width: 400, height: 300 });
  assert.equal(m.snapshot().windowSize, undefined, 'written only on request');
  assert.deepEqual(m.command('reset', { id: 'x' }), { command: 'reset', id: 'x' });
  assert.deepEqual(m.command('reset'), { command: 'reset', id: null });
});

test('typography: strict readers and the lenient resolver', () => {
  assert.deepEqual(B.normalizeTypography(undefined), { followGlobal: true, titles: 1, labels: 1 });
  assert.throws(() => B.normalizeTypography({ titles: NaN }), { message: 'typography titles must be a finite number' });
  assert.throws(() => B.normalizeSharedTypography('big'), { message: 'shared typography must be an object' });
  const r = B.resolveTypography({ followGlobal: false, titles: 1.5, labels: 9 }, { titles: 1.2, labels: 1.1, controls: 'x' });
  assert.deepEqual(r, { followGlobal: false, titles: 1.5, labels: 1, controls: 1, local: { titles: 1.5, labels: 1 }, global: { titles: 1.2, labels: 1.1, controls: 1 } });
  assert.equal(B.resolveTypography(null, { labels: 1.3 }).labels, 1.3, 'following by default');
});

test('presets: built-ins hidden, shown and restored; select wraps; recall and session', () => {
  const factory = doc([card('f', 'rta')]);
  const s = new B.PresetStore(factory);
  const x = doc([card('x', 'vu')]);
  s.setBuiltin('X', x);
  s.setBuiltin('Y', doc([]));
  s.save('Mine', doc([]));
  assert.deepEqual(s.allNames(), ['Mine', 'X', 'Y']);
  assert.throws(() => s.save('Mine', doc([])), { code: 'PRESET_EXISTS', message: 'overwrite must be explicit' });
  assert.throws(() => s.delete('X'), { code: 'DELETE_CONFIRMATION', message: 'delete must be explicit' });
  assert.throws(() => s.save('', doc([])), { code: 'INVALID_PRESET', message: 'invalid preset name' });
  assert.throws(() => s.save('Bad', { schema: 'x' }), { code: 'INVALID_IMPORT' });
  s.delete('X', { confirm: true });
  assert.deepEqual(s.allNames(), ['Mine', 'Y'], 'a deleted built-in is hidden');
  assert.equal(s.has('X'), false);
  assert.throws(() => s.delete('X', { confirm: true }), { code: 'NOT_FOUND', message: 'preset not found' });
  assert.throws(() => s.restoreBuiltin('X'), { code: 'NOT_FOUND', message: 'No built-in override to restore' });
  const mine = doc([card('m', 'orbis')]);
  s.save('X', mine);
  assert.deepEqual(s.allNames(), ['Mine', 'X', 'Y'], 'saving shows the name again');
  assert.equal(s.get('X').cards[0].id, 'm', 'as the user copy');
  s.restoreBuiltin('X');
  assert.equal(s.get('X').cards[0].id, 'x', 'the built-in is visible again');
  assert.deepEqual(s.names(), ['Mine']);

  assert.equal(s.select('Y', 1), 'Mine', 'past the last wraps to the first');
  assert.equal(s.select('Mine', -1), 'Y', 'before the first wraps to the last');
  assert.equal(s.select('nope', 1), 'Mine');
  assert.equal(s.select('nope', -1), 'Y');
  assert.equal(new B.PresetStore().select('a', 1), null);

  const board = new B.BoardModel({ windowSize: { width: 800, height: 500 } });
  const withSize = doc([card('w', 'vu')], { windowSize: { width: 300, height: 200 } });
  s.save('Sized', withSize);
  assert.deepEqual(s.recall('Sized', board).windowSize, { width: 300, height: 200 });
  assert.equal(board.activePreset, 'Sized');
  s.setFactoryOverride(doc([card('o', 'scope')], { windowSize: { width: 1, height: 1 } }));
  const recalled = s.recall('Factory', board);
  assert.deepEqual([recalled.cards[0].id, recalled.windowSize], ['o', { width: 300, height: 200 }], 'Factory keeps the window size');
  s.clearFactoryOverride();
  assert.equal(s.factorySnapshot().cards[0].id, 'f');
  assert.throws(() => s.recall('Gone', board), { code: 'NOT_FOUND' });
  const session = s.session(board, 'Session 1');
  assert.equal(session.activePreset, 'Session 1');
  assert.deepEqual(session.windowSize, { width: 300, height: 200 });

  const full = new B.PresetStore();
  for (let i = 0; i < 64; i++) full.save('p' + i, doc([]));
  assert.throws(() => full.save('p64', doc([])), { code: 'LIMIT', message: 'preset limit exceeded' });
  full.save('p3', doc([]), { overwrite: true });
});

test('content minimum: required sizes, aspect growth and tie-breaks', () => {
  const base = { kind: 'rta', baseMinPx: { w: 100, h: 80 }, offeredOuterPx: { w: 300, h: 200 }, borderPx: { x: 2, y: 2 } };
  const r = B.contentMinimum({ ...base, chrome: [{ id: 'normal', minW: 120, h: 24 }], body: [{ id: 'bars-vertical', minW: 150, minH: 90 }], metadata: { status: 'known' } });
  assert.deepEqual([r.minPx, r.actualOuterPx, r.resolvedOrientation, r.status, r.reason], [{ w: 152, h: 116 }, { w: 300, h: 200 }, 'vertical', 'known', 'resolved']);

  const tie = B.contentMinimum({ ...base, chrome: [{ id: 'normal', h: 24 }, { id: 'compact', h: 24 }], body: [{ id: 'b', minH: 10 }, { id: 'a', minH: 10 }] });
  assert.deepEqual([tie.chromeId, tie.bodyId, tie.status, tie.provisional], ['normal', 'a', 'provisional', true], 'fewer rows, then the body id');
  const byId = B.contentMinimum({ ...base, chrome: [{ id: 'zeta', h: 0 }, { id: 'alpha', h: 0 }] });
  assert.equal(byId.chromeId, 'alpha');
  const byArea = B.contentMinimum({ ...base, body: [{ id: 'wide', minW: 200, minH: 10 }, { id: 'small', minW: 50, minH: 10 }] });
  assert.equal(byArea.bodyId, 'small', 'equal extra area: the smaller required area');

  const wide = B.contentMinimum({ kind: 'space', offeredOuterPx: { w: 100, h: 400 }, body: [{ id: 'square', aspect: { min: 1, max: 1 } }] });
  assert.deepEqual(wide.actualOuterPx, { w: 400, h: 400 }, 'too narrow: the width grows');
  const flat = B.contentMinimum({ kind: 'space', offeredOuterPx: { w: 400, h: 100 }, chrome: [{ id: 'normal', h: 20 }], body: [{ id: 'square', aspect: { min: 1, max: 1 } }] });
  assert.deepEqual(flat.actualOuterPx, { w: 400, h: 420 }, 'too flat: the height grows');

  const skipped = B.contentMinimum({ ...base, chrome: [{ id: 'narrow', minW: 500, allowedOuterWidth: [0, 250] }] });
  assert.deepEqual([skipped.reason, skipped.chromeId], ['fallback-no-candidate', 'narrow']);
  const nonFinite = B.contentMinimum({ ...base, baseMinPx: { w: NaN, h: 1e9 }, metadata: { status: 'known', missing: ['fonts'] } });
  assert.deepEqual([nonFinite.reason, nonFinite.status, nonFinite.missing, nonFinite.minPx], ['rejected-nonfinite', 'provisional', ['fonts', 'non-finite-input'], { w: 2, h: 16384 }]);
  const legacy = B.contentMinimum({ ...base, body: [{ id: 'legacy-provisional', minW: 150, minH: 30 }] });
  assert.deepEqual(legacy.minPx, { w: 150, h: 80 }, 'legacy body: no border, the base height alone');
});
