'use strict';
// The goniometer card without a page: the renderer's fading, layout floor and colours on a fake
// context, and the card's settings validation, packet handling and status text with a fake broker.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('../helpers/load-script.js');
const { fakeContext, canvasOf } = require('../helpers/fake-context.js');
const { pcmPacket } = require('../helpers/pcm-packet.js');

const SCRIPTS = ['core/pairs.js', 'core/goniometer.js', 'ui/draw.js', 'ui/global-signal-palettes.js', 'ui/board-views.js', 'ui/goniometer-renderer.js', 'ui/board-goniometer.js'];
const THEME = { glass: '#000000', ink: '#ffffff', muted: '#808080', accent: '#00ff00', trace: { base: '#123456' } };

function page() {
  const sb = loadScripts(SCRIPTS);
  const listeners = [];
  sb.KM.theme = { T: THEME };
  sb.KM.analysis = { listenPcm(fn, o) { listeners.push({ fn, frames: o.frames }); return () => listeners.splice(listeners.findIndex((l) => l.fn === fn), 1); } };
  return { sb, KM: sb.KM, listeners, view: sb.KM.boardViews.get('goniometer') };
}

function renderer(sb) {
  return sb.KirvoGoniometerRenderer.create({ draw: { prep: sb.KM.draw.setup, font: sb.KM.draw.font, mono: sb.KM.draw.mono, alpha: (c) => c } });
}

const rects = (c) => c.calls.filter((k) => k.op === 'fillRect');
const fills = (c) => c.calls.filter((k) => k.op === 'fill');
const texts = (c) => c.calls.filter((k) => k.op === 'fillText').map((k) => k.args[0]);

test('points fade with age over the persistence; older ones are not drawn', () => {
  const { sb } = page();
  const c = fakeContext();
  const snapshot = {
    settings: { persistenceSec: 0.2, brightness: 1, pointSize: 2, grid: false, colour: 'phosphor' },
    state: { sampleRate: 1000, sampleEnd: 1000 },
    points: { x: new Float32Array([0, 0.1, 0.2]), y: new Float32Array([0, 0.1, 0.2]), sampleIdx: new Float64Array([1000, 900, 700]) }
  };
  const out = renderer(sb).render(canvasOf(c, 300, 300), snapshot, THEME, {});
  assert.equal(out.ok, true);
  // A translucent glass must not let the last frame show through: the canvas is cleared first.
  assert.equal(c.calls.find((k) => k.op === 'clearRect' || k.op === 'fillRect').op, 'clearRect');
  // One fill per opacity step: the half-aged point at half brightness, the newest at full.
  assert.deepEqual(fills(c).map((f) => [f.fill, f.alpha]), [['#5AF09A', 0.5], ['#5AF09A', 1]]);
  assert.equal(out.drawn, 2);
  // Centred squares of the point size at (cx + x·R, cy − y·R).
  const { cx, cy, R } = out.layout;
  const dots = c.calls.filter((k) => k.op === 'rect');
  assert.deepEqual(dots[0].args.map((v) => Math.round(v * 1000) / 1000), [cx + 0.1 * R - 1, cy - 0.1 * R - 1, 2, 2].map((v) => Math.round(v * 1000) / 1000));
});

test('the trace colour follows the colour setting; a small canvas asks for more room', () => {
  const { sb } = page();
  const points = { x: new Float32Array([0.1]), y: new Float32Array([0.1]), sampleIdx: new Float64Array([10]) };
  for (const [colour, want] of [['phosphor', '#5AF09A'], ['theme', '#123456'], ['white', '#ffffff']]) {
    const c = fakeContext();
    renderer(sb).render(canvasOf(c, 300, 300), { settings: { colour, persistenceSec: 1 }, state: { sampleRate: 48000, sampleEnd: 10 }, points }, THEME, {});
    assert.equal(fills(c)[0].fill, want, colour);
  }
  const c = fakeContext();
  const out = renderer(sb).render(canvasOf(c, 300, 150), { settings: { grid: true } }, THEME, { statusText: 'Waiting for signal' });
  assert.equal(out.reason, 'presentation-does-not-fit');
  assert.deepEqual(texts(c), ['Need more room']);
  assert.ok(out.minimum.h > 150);
  assert.throws(() => renderer(sb).render(canvasOf(fakeContext()), null, THEME, { statusText: 5 }), /statusText must be a string/);
  assert.throws(() => sb.KirvoGoniometerRenderer.create({ draw: {} }), /draw helper with prep\/font\/mono\/alpha required/);
});

test('settings: numbers must be numbers, every key has its message', () => {
  const { view } = page();
  const bad = [
    [null, 'invalid-settings-input'], [{ size: 1 }, 'Invalid goniometer setting key: size'],
    [{ input: 'side' }, 'Invalid goniometer input'], [{ density: '60' }, 'Invalid goniometer density'],
    [{ density: 60.5 }, 'Invalid goniometer density'], [{ inputGainDb: 37 }, 'Invalid goniometer inputGainDb'],
    [{ persistenceSec: 0.01 }, 'Invalid goniometer persistenceSec'], [{ brightness: 5 }, 'Invalid goniometer brightness'],
    [{ pointSize: NaN }, 'Invalid goniometer pointSize'], [{ autoGain: 1 }, 'Invalid goniometer autoGain'],
    [{ grid: 'yes' }, 'Invalid goniometer grid'], [{ colour: 'red' }, 'Invalid goniometer colour']
  ];
  for (const [patch, text] of bad) assert.throws(() => view.validateSettings({}, patch), { message: text }, text);
  assert.equal(view.validateSettings({}, { density: 100, persistenceSec: 1.5, colour: 'theme' }), true);
});

test('packets: one family subscription; status from rejection, silence, points and a lost source', () => {
  const { KM, listeners, view } = page();
  const card = (id) => ({ id, kind: 'goniometer', base: id === 'g1', enabled: true, sourceId: 'own', settings: { density: 100 } });
  const states = [{}, {}];
  const c = fakeContext();
  const drawCard = (i) => { c.calls.length = 0; view.draw(canvasOf(c, 300, 300), card('g' + (i + 1)), states[i]); return texts(c); };
  assert.deepEqual(drawCard(0), ['L', 'R', 'M', 'S', 'Unavailable']);
  drawCard(1);
  assert.equal(listeners.length, 1);
  assert.equal(listeners[0].frames, 32768);
  assert.equal(KM.goniometerDiagnostics._family().active, 2);
  // Nothing is appended by drawing: only the callback feeds the cores.
  assert.equal(states[0].goniometer.core._historyLen, 0);

  listeners[0].fn(pcmPacket({ labels: ['Ch1', 'Ch2'], frames: 64 }), { ok: true });
  assert.match(drawCard(0).join(' '), /front requires available L \(or FL\) and R \(or FR\)$/);
  listeners[0].fn(pcmPacket({ frames: 64, sampleStart: 64 }), { ok: true });
  assert.ok(drawCard(0).includes('Waiting for signal'));
  listeners[0].fn(pcmPacket({ frames: 64, sampleStart: 128, fill: (ch, i) => 0.5 * Math.sin(i / 7) }), { ok: true });
  assert.deepEqual(drawCard(0), ['L', 'R', 'M', 'S']);
  assert.equal(c.calls.filter((k) => k.op === 'rect').length, 64);
  listeners[0].fn(null, { ok: false, reason: 'pcm-unavailable' });
  assert.ok(drawCard(1).includes('pcm-unavailable'));
  assert.equal(states[1].goniometer.core._historyLen, 0);

  view.dispose(states[0]);
  view.dispose(states[1]);
  assert.equal(listeners.length, 0);
  assert.equal(KM.goniometerDiagnostics._cardCount(), 0);
});

test('the theme colour takes the active signal palette', () => {
  const { sb, KM, listeners, view } = page();
  const store = sb.KirvoGlobalSignalPalettes.createStore({ persistCallback: () => ({ ok: true }) });
  const ids = store.listIds();
  store.acceptGlobal(ids[3]);
  KM.signalPalettes = store;
  const state = {};
  const c = fakeContext();
  const card = { id: 'g1', kind: 'goniometer', base: true, enabled: true, sourceId: 'own', settings: { colour: 'theme', density: 100 } };
  view.draw(canvasOf(c, 300, 300), card, state);
  listeners[0].fn(pcmPacket({ frames: 8, fill: (ch, i) => 0.3 + 0.01 * i }), { ok: true });
  c.calls.length = 0;
  view.draw(canvasOf(c, 300, 300), card, state);
  assert.equal(fills(c)[0].fill, sb.KirvoGlobalSignalPalettes.getPalette(ids[3]).mid3);
});

test('a copy routed to a Zadudiv source subscribes alone; a base card cannot read it', () => {
  const { KM, listeners, view } = page();
  const routes = [];
  KM.audio = {
    rerovevSourcePicker: true,
    isRerovevPcmSource: (uid) => uid === 'room|a',
    listenRerovevPcm(uid, fn, frames) { routes.push({ uid, fn, frames }); return () => routes.splice(routes.findIndex((r) => r.fn === fn), 1); }
  };
  const copy = { id: 'g2', kind: 'goniometer', base: false, enabled: true, sourceId: 'room|a', settings: { density: 100 } };
  const state = {};
  const c = fakeContext();
  view.draw(canvasOf(c, 300, 300), copy, state);
  assert.deepEqual(routes.map((r) => [r.uid, r.frames]), [['room|a', 16384]]);
  assert.equal(listeners.length, 0, 'no family subscription for a routed card');
  routes[0].fn(pcmPacket({ frames: 32, fill: (ch, i) => 0.3 * Math.sin(i + ch) }), { ok: true });
  assert.equal(state.goniometer.core._historyLen, 32);
  c.calls.length = 0;
  view.draw(canvasOf(c, 300, 300), { ...copy, base: true, id: 'g3' }, state);
  assert.deepEqual(texts(c), ['Source unavailable']);
  assert.equal(routes.length, 0, 'the routed subscription ended with its state');
});
