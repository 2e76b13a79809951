'use strict';
// The signal palettes with their preview store, and the 16-colour palette.
const test = require('node:test');
const assert = require('node:assert/strict');
const G = require('../../ui/global-signal-palettes.js');
const P16 = require('../../core/palette-16.js');

/** A store whose subscriber logs every notification with the current id seen at that moment. */
function recorded(persist, extra = {}) {
  const log = [];
  const store = G.createStore({ persistCallback: persist, ...extra });
  store.subscribe((id, type) => log.push([type, id, store.getCurrentId()]));
  return { store, log };
}

test('begin, preview and cancel notify in order and never persist', () => {
  let persisted = 0;
  const { store, log } = recorded(() => { persisted += 1; }, { initialId: 'orbis' });
  assert.equal(store.beginGlobal('violet').ok, true);
  assert.deepEqual(store.beginGlobal('heat'), { ok: false, reason: 'transaction-active', id: 'violet' });
  assert.deepEqual(store.previewGlobal('nope'), { ok: false, reason: 'unknown-palette-id', id: 'violet' });
  store.previewGlobal('heat');
  assert.equal(store.activeId(), 'heat');
  assert.deepEqual(store.cancelGlobal(), { ok: true, reason: null, id: 'orbis' });
  assert.deepEqual(log, [['preview', 'violet', 'orbis'], ['preview', 'heat', 'orbis'], ['cancel', 'orbis', 'orbis']]);
  assert.equal(persisted, 0);
  assert.deepEqual(store.previewGlobal('ice'), { ok: false, reason: 'no-transaction', id: 'orbis' });
});

test('accept persists; a refused or failing persist rolls back with the current id already restored', () => {
  const calls = [];
  const ok = recorded((target, current) => { calls.push([target, current]); });
  ok.store.beginGlobal('ice');
  assert.deepEqual(ok.store.acceptGlobal(), { ok: true, reason: null, id: 'ice' });
  assert.deepEqual(calls, [['ice', 'rainbow']]);
  assert.deepEqual(ok.log.at(-1), ['accept', 'ice', 'ice'], 'notified after persisting');

  for (const [persist, reason] of [[() => ({ ok: false }), 'persist-rejected'], [() => ({ ok: false, reason: 'quota' }), 'quota'], [() => { throw new Error('x'); }, 'persist-callback-threw']]) {
    const { store, log } = recorded(persist, { initialId: 'heat' });
    store.beginGlobal();
    store.previewGlobal('citrus');
    assert.deepEqual(store.acceptGlobal('aurora'), { ok: false, reason, id: 'heat' });
    assert.deepEqual(log.at(-1), ['rollback', 'heat', 'heat'], reason);
    assert.deepEqual(store.state, { currentId: 'heat', active: false, disposed: false, subscriberCount: 1 });
  }
});

test('calls made while subscribers are notified are refused; subscriber errors are passed on', () => {
  const errors = [];
  const store = G.createStore({ persistCallback: () => {}, onSubscriberError: (err, info) => errors.push([err.message, info]) });
  const nested = [];
  store.subscribe(() => { throw new Error('boom'); });
  store.subscribe((id, type) => { if (type === 'accept') nested.push(store.beginGlobal('ember').reason, store.cancelGlobal().reason); });
  store.beginGlobal('sunset');
  assert.equal(store.acceptGlobal().ok, true);
  assert.deepEqual(nested, ['notify-in-progress', 'notify-in-progress']);
  assert.deepEqual(errors, [['boom', { eventType: 'preview', id: 'sunset' }], ['boom', { eventType: 'accept', id: 'sunset' }]]);
  assert.equal(store.getCurrentId(), 'sunset');
  assert.equal(store.isActive(), false);
});

test('dispose puts back an open preview, works from a notification and is idempotent', () => {
  const store = G.createStore({ persistCallback: () => {}, initialId: 'violet' });
  const seen = [];
  store.subscribe((id, type) => { seen.push(type); if (type === 'preview' && id === 'ember') store.dispose(); });
  store.subscribe(() => seen.push('second'));
  store.beginGlobal('ember');
  assert.deepEqual(seen, ['preview'], 'no subscriber is called after dispose');
  assert.deepEqual(store.state, { currentId: 'violet', active: false, disposed: true, subscriberCount: 0 });
  assert.equal(store.dispose().reason, 'disposed');
  assert.equal(store.beginGlobal('ice').reason, 'disposed');
  assert.equal(store.acceptGlobal('ice').reason, 'disposed');
});

test('palettes, the signal theme and the 16 colours', () => {
  assert.throws(() => G.createStore({}), { name: 'TypeError', message: 'KirvoGlobalSignalPalettes.createStore: persistCallback is required (Board shared-palette write contract).' });
  assert.equal(G.getPalette('nope').name, 'rainbow');
  assert.equal(G.getPalette('ambrel').displayName, 'KIRVO Amber');
  assert.equal(G.createStore({ persistCallback: () => {}, initialId: 'nope' }).getCurrentId(), 'rainbow');
  assert.equal(G.PALETTE_IDS.length, 10);

  const base = { accent: '#123456', ink: '#eeeeee', trace: { mode: 'auto', base: '#eeeeee' } };
  const store = G.createStore({ persistCallback: () => {} });
  store.beginGlobal('ice');
  const themed = G.signalTheme(base, store);
  assert.deepEqual([themed.accent, themed.trace.base, themed.trace.mode, themed.ink, themed.signalPalette.name], ['#9adbe6', '#9adbe6', 'auto', '#eeeeee', 'ice']);
  assert.equal(store.getCurrentId(), 'rainbow', 'a preview leaves the current id');
  assert.equal(base.accent, '#123456', 'the base theme is not changed');
  assert.equal(G.signalTheme(base, null), base);

  assert.equal(P16.names.length, 16);
  assert.equal(P16.colour('Ice'), '#A8DADC');
  assert.equal(P16.has('toString'), false);
  assert.throws(() => P16.colour('Pink'), { name: 'RangeError', message: 'Invalid 16-colour palette choice' });
});
