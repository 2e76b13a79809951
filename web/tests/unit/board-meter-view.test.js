'use strict';
// The peak meter and downmix Board cards with a stand-in PCM broker and Board model: one shared
// subscription, admission, statuses, the settings rules, the settings window's committed values
// and the downmix renderer's two layouts, on PCM generated here.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('../helpers/load-script.js');
const { fakeContext, canvasOf } = require('../helpers/fake-context.js');
const { pcmPacket } = require('../helpers/pcm-packet.js');

const THEME = {
  ink: '#ffffff', muted: '#808080', line: '#333333', 'line-strong': '#444444', recess: '#111111', accent: '#00ffff',
  pass: '#00ff00', warn: '#ffff00', fail: '#ff0000', glass: '#000000', 'meter-ok': '#00aa00', 'meter-hot': '#aaaa00', 'meter-over': '#aa0000'
};
const MINUS = '\u2212';

/** A page sandbox with the two cards, a broker that records its listeners and a Board model. */
function page() {
  const S = loadScripts(['core/palette-16.js', 'core/layouts.js', 'core/levels.js', 'core/meter-core.js', 'core/meter-view.js', 'core/pairs.js',
    'core/downmix-view.js', 'ui/draw.js', 'ui/board-views.js', 'ui/meter-view-scale.js', 'ui/meter-view-renderer.js', 'ui/board-meter-view.js', 'ui/downmix-renderer.js', 'ui/board-downmix.js']);
  const broker = { listeners: [], subscribed: 0 };
  S.KM.theme = { T: THEME, alpha: (c, a) => `alpha(${c},${a})` };
  S.KM.analysis = {
    listenPcm(fn, options) {
      const entry = { fn, frames: options.frames };
      broker.listeners.push(entry);
      broker.subscribed += 1;
      return () => broker.listeners.splice(broker.listeners.indexOf(entry), 1);
    }
  };
  const board = { cards: [], shared: { analysis: {} }, list() { return this.cards; } };
  S.KM.ws = { board: { _model: () => board } };
  const gear = { open: false };
  S.KM.boardGear = { isOpen: () => gear.open };
  let start = 0;
  const send = (o = {}) => {
    const labels = o.labels ?? ['L', 'R'];
    const frames = o.frames ?? 4800;
    const p = o.packet ?? pcmPacket({ labels, frames, sampleStart: start, fill: o.fill ?? ((c, i) => 0.5 * Math.sin((2 * Math.PI * 1000 * i) / 48000)) });
    start += frames;
    broker.listeners.slice().forEach((l) => l.fn(p, o.status ?? { ok: true }));
  };
  return { S, broker, board, gear, send, M01: S.KM.boardViews.get('meterView'), DM: S.KM.boardViews.get('downmix') };
}

function card(id, extra = {}) {
  return { id, kind: 'meterView', base: false, enabled: true, sourceId: 'own', settings: {}, ...extra };
}

function drawn(def, c, state, w = 400, h = 300, id) {
  const ctx = fakeContext();
  const canvas = canvasOf(ctx, w, h);
  if (id) canvas.id = id;
  const result = def.draw(canvas, c, state, {});
  return { result, texts: ctx.calls.filter((k) => k.op === 'fillText').map((k) => k.args[0]), calls: ctx.calls };
}

test('peak meter cards share one subscription; a fourth card is refused; the last to leave unsubscribes', () => {
  const { broker, send, M01 } = page();
  const states = [{}, {}, {}, {}];
  const cards = states.map((_, i) => card('m' + i));
  const first = drawn(M01, cards[0], states[0]);
  assert.deepEqual(first.texts, ['Waiting for signal']);
  for (let i = 1; i < 4; i++) drawn(M01, cards[i], states[i]);
  assert.deepEqual([broker.subscribed, broker.listeners.length, broker.listeners[0].frames], [1, 1, 32768]);
  send();
  const fourth = drawn(M01, cards[3], states[3]);
  assert.deepEqual(fourth.texts, ['Unavailable: M01 resource limit (3 retained cards)']);
  assert.ok(drawn(M01, cards[0], states[0]).texts.includes('L'), 'an admitted card draws its bars');
  M01.dispose(states[0]);
  assert.ok(drawn(M01, cards[3], states[3]).texts.length === 1, 'the freed place goes to the next card');
  [1, 2, 3].forEach((i) => M01.dispose(states[i]));
  assert.equal(broker.listeners.length, 0);
});

test('peak meter statuses: a refused packet shows its reason and no bars; hidden and shown waits for PCM', () => {
  const { send, M01 } = page();
  const st = {};
  const c = card('m');
  drawn(M01, c, st);
  send();
  send();
  assert.ok(drawn(M01, c, st).texts.includes('L'));
  const bad = pcmPacket({ labels: ['L', 'R'], frames: 480, sampleStart: 96000, fill: () => NaN });
  send({ packet: bad });
  const refused = drawn(M01, c, st);
  assert.deepEqual(refused.texts, ['Refused: data-nonfinite']);
  send({ packet: null, status: { ok: false, reason: 'stopped' } });
  assert.deepEqual(drawn(M01, c, st).texts, ['No input']);
  send();
  M01.hide(st);
  assert.deepEqual(drawn(M01, c, st).texts, ['Waiting for signal'], 'the last reading is not live after a hide');
  send();
  assert.ok(drawn(M01, c, st).texts.includes('R'));
});

test('peak meter settings: K-System and presets write their fields; unknown keys and shared values are refused', () => {
  const { M01 } = page();
  const c = card('m');
  const k14 = M01.normalizeSettings(c, { kSystem: 'K-14' });
  assert.deepEqual([k14.reference, k14.rmsWindow, k14.rmsAes17], [-14, '160 ms', '+3 dB']);
  assert.equal(M01.normalizeSettings({ ...c, settings: { kSystem: 'K-14' } }, { kSystem: 'K-14' }).reference, undefined, 'no change, no rewrite');
  const nordic = M01.normalizeSettings(c, { scalePreset: 'NORDIC' });
  assert.deepEqual([nordic.scaleFloor, nordic.customColours, nordic.zoneFrom2, nordic.zoneFrom5], [-42, 'On zones', -21, -9]);
  assert.throws(() => M01.validateSettings(c, { scalePreset: 'Nope' }), /bad-enum:scalePreset/);
  assert.throws(() => M01.validateSettings(c, { colour: 'Blue' }), /^Error: Unknown M01 setting: colour$/);
  assert.equal(M01.validateSettings(c, { rmsColour: 'White' }).rmsColour, 'Ice', 'older colour names are migrated');
  assert.doesNotThrow(() => M01.validateShared({ meterChannelOrder: 'smpte' }));
  assert.throws(() => M01.validateShared({ meterChannelOrder: 'dolby' }), /^Error: Invalid channel order$/);
  assert.throws(() => M01.validateShared({ other: 1 }), /Unknown shared M01 setting: other/);
  assert.throws(() => M01.validateShared(null), /Invalid channel order setting/);
});

test('peak meter settings window: the main canvas keeps the committed values, the preview shows the candidates', () => {
  const { send, gear, M01 } = page();
  const st = {};
  const c = card('m', { settings: { scaleFloor: -55 } });
  drawn(M01, c, st);
  send();
  gear.open = true;
  M01.gearState.save(st);
  const candidate = { ...c, settings: { scaleFloor: -35 } };
  const has = (r, v) => r.texts.includes(MINUS + v + '.0');
  const main = drawn(M01, candidate, st);
  const preview = drawn(M01, candidate, st, 400, 300, 'gear-canvas');
  assert.deepEqual([has(main, 55), has(main, 35)], [true, false], 'the main canvas measures with the committed values');
  assert.deepEqual([has(preview, 55), has(preview, 35)], [false, true], 'the preview shows the candidates');
  gear.open = false;
  const accepted = drawn(M01, candidate, st);
  assert.deepEqual([has(accepted, 55), has(accepted, 35)], [false, true], 'accepted values apply');
});

test('downmix settings: following refuses single meter keys; unfollowing copies the base card', () => {
  const { board, DM } = page();
  board.cards = [{ id: 'base', kind: 'meterView', base: true, settings: { scaleFloor: -48, segments: 'LED' } }];
  const following = { id: 'd', kind: 'downmix', settings: { includeLFE: false, followMainMeterSettings: true, meterSettings: null } };
  assert.throws(() => DM.normalizeSettings(following, { segments: 'Continuous' }), /^Error: Downmix follows main meter$/);
  assert.throws(() => DM.normalizeSettings(following, { nope: 1 }), /Unknown Downmix setting/);
  assert.throws(() => DM.normalizeSettings(following, 3), /Invalid Downmix patch/);
  const off = DM.normalizeSettings(following, { followMainMeterSettings: false });
  assert.deepEqual([off.meterSettings.scaleFloor, off.meterSettings.segments], [-48, 'LED']);
  const own = { ...following, settings: { ...following.settings, ...off } };
  board.cards[0].settings = { scaleFloor: -30 };
  assert.equal(DM.displaySettings(own).scaleFloor, -48, 'later edits of the base card do not reach it');
  const bbc = DM.normalizeSettings(own, { scalePreset: 'BBC PPM' });
  assert.deepEqual([bbc.meterSettings.scaleFloor, bbc.meterSettings.zoneFrom5, bbc.meterSettings.segments], [-48, -10, 'LED']);
  assert.throws(() => DM.normalizeSettings(own, { scalePreset: 'Nope' }), /Unknown Downmix scale preset/);
  assert.throws(() => DM.validateSettings(following, { followMainMeterSettings: false }), /independent Downmix needs its own meter settings/);
  assert.equal(DM.displaySettings(following).scaleFloor, -30, 'a following card shows the base card values');
});

/** A 5.1 packet: L and R carry `l` and `r`, the rest silence. */
function surround(l, r) {
  return (c, i) => (c === 0 ? l(i) : c === 1 ? r(i) : c === 3 ? 0.5 : 0);
}

test('downmix card: inverted pair writes CORR in the fail colour; the LFE choice restarts the meter', () => {
  const { send, DM, S } = page();
  const st = {};
  const d = { id: 'd', kind: 'downmix', enabled: true, sourceId: 'own', settings: { includeLFE: false, followMainMeterSettings: true, meterSettings: null } };
  const labels = ['L', 'R', 'C', 'LFE', 'Ls', 'Rs'];
  drawn(DM, d, st);
  const sine = (i) => 0.4 * Math.sin(i / 5);
  send({ labels, fill: surround(sine, (i) => -sine(i)) });
  const got = drawn(DM, d, st, 400, 300);
  assert.equal(got.result.mode, 'delegated');
  assert.match(got.result.corr.text, /^CORR \u22121\.00$/);
  assert.equal(got.result.corr.colour, '#ff0000');
  assert.ok(got.texts.includes('RECOVERY LOCK \u00b7 ITU'));
  assert.equal(S.KM.downmixDiagnostics.family().subscribed, true);
  const before = st.main.core;
  send({ labels, fill: surround(sine, sine) });
  drawn(DM, { ...d, settings: { ...d.settings, includeLFE: false } }, st);
  assert.equal(st.main.core, before, 'the same choice keeps the meter');
  send({ labels, fill: surround(sine, sine) });
  const lfe = drawn(DM, { ...d, settings: { ...d.settings, includeLFE: true } }, st);
  assert.notEqual(st.main.core, before, 'a new LFE choice builds a new meter');
  assert.ok(lfe.texts.includes('RECOVERY LOCK \u00b7 ITU + LFE'));
  assert.equal(lfe.result.corr.colour, '#ffffff');
});

test('downmix card: a small card draws the fallback bars with the short badge and CORR; a fourth card is refused', () => {
  const { send, DM } = page();
  const d = (id) => ({ id, kind: 'downmix', enabled: true, sourceId: 'own', settings: { includeLFE: false, followMainMeterSettings: true, meterSettings: null } });
  const st = {};
  drawn(DM, d('a'), st);
  send({ labels: ['L', 'R'], fill: (c, i) => 0.3 * Math.sin(i / 9) });
  const small = drawn(DM, d('a'), st, 180, 70);
  assert.equal(small.result.mode, 'fallback');
  assert.ok(small.texts.includes('ITU') && small.texts.includes('Lo') && small.texts.includes('Ro'), small.texts.join('|'));
  assert.ok(small.texts.some((t) => t.startsWith('CORR ')));
  const others = [{}, {}, {}];
  others.forEach((s, i) => drawn(DM, d('o' + i), s));
  assert.deepEqual(drawn(DM, d('o2'), others[2]).texts, ['Downmix resource limit']);
  assert.deepEqual(drawn(DM, { ...d('x'), sourceId: 'uid-1' }, {}).texts, ['Source unavailable']);
});
