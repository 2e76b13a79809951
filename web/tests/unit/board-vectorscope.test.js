'use strict';
// The vectorscope card without a page: trace colours, the renderer's refused, rim and size
// states on a fake context, and the card's budgets, admission limit, settings and gear preview
// with a fake PCM broker.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('../helpers/load-script.js');
const { fakeContext, canvasOf } = require('../helpers/fake-context.js');
const { pcmPacket } = require('../helpers/pcm-packet.js');

const SCRIPTS = ['core/pairs.js', 'core/goniometer.js', 'core/vectorscope-view.js', 'ui/draw.js', 'ui/global-signal-palettes.js', 'ui/board-views.js',
  'ui/goniometer-renderer.js', 'ui/board-goniometer.js', 'ui/vectorscope-renderer.js', 'ui/board-vectorscope.js'];
const THEME = { glass: '#000000', ink: '#ffffff', muted: '#808080', line: '#333333', 'line-strong': '#444444', recess: '#111111', accent: '#00ff00', pass: '#00ff00', warn: '#ffff00', fail: '#ff0000' };

function page() {
  const sb = loadScripts(SCRIPTS);
  const listeners = [];
  sb.KM.theme = { T: THEME };
  sb.KM.analysis = { listenPcm(fn) { listeners.push(fn); return () => listeners.splice(listeners.indexOf(fn), 1); } };
  const feed = (p, status = { ok: true }) => listeners.slice().forEach((fn) => fn(p, status));
  return { sb, KM: sb.KM, feed, listeners, view: sb.KM.boardViews.get('vectorscope') };
}

const card = (id, settings = {}) => ({ id, kind: 'vectorscope', base: id === 'v1', enabled: true, sourceId: 'own', settings });
const texts = (c) => c.calls.filter((k) => k.op === 'fillText').map((k) => k.args[0]);
const strokes = (c) => c.calls.filter((k) => k.op === 'stroke');
const sine = (ch, i) => 0.5 * Math.sin(i / 9 + ch);

function drawn(view, cardObj, state, w = 320, h = 320, id) {
  const c = fakeContext();
  const canvas = canvasOf(c, w, h);
  if (id) canvas.id = id;
  view.draw(canvas, cardObj, state);
  return c;
}

test('trace colours: classic, theme accent, palette names; unknown names throw', () => {
  const { sb } = page();
  const R = sb.KirvoVectorscopeRenderer;
  const table = [['classic', '#D4AF37'], ['theme', '#00ff00'], ['blue', '#5AC8FA'], ['slate', '#94A3B8'], ['gold', '#D4AF37']];
  for (const [name, hex] of table) assert.equal(R.traceColour(name, THEME), hex, name);
  assert.throws(() => R.traceColour('purple', THEME), { message: 'KirvoVectorscopeRenderer: unknown traceColour token: purple' });
  assert.throws(() => R.traceColour('theme', { ink: '#fff' }), /KirvoVectorscopeRenderer: /);
  for (const [v, ok] of [['#abc', true], ['#A1B2C3', true], ['rgba(1, 2, 3, 0.5)', true], ['#abcde', false], ['', false], ['url(x)', false], [3, false]]) {
    assert.equal(R.isValidColor(v), ok, String(v));
  }
});

test('the point budget follows the persistence', () => {
  for (const [persistence, cap] of [[0.5, 65536], [0, 8192], [0.15, 8192], [1, 65536]]) {
    const { KM, feed, view } = page();
    drawn(view, card('v1', { persistence }), {});
    feed(pcmPacket({ frames: 256, fill: sine }));
    assert.equal(KM.vectorscopeDiagnostics.states()[0].state.historyCap, cap, String(persistence));
  }
});

test('settings: the stored set, the patch, keys, choices and numbers', () => {
  const { view } = page();
  const table = [
    [{ settings: null }, {}, 'Invalid Vectorscope settings'], [card('v'), [], 'Invalid Vectorscope patch'],
    [card('v'), { width: 1 }, 'Unknown Vectorscope setting: width'], [card('v'), { axis: 'polar' }, 'Invalid Vectorscope choice'],
    [card('v'), { traceColour: 'purple' }, 'Invalid Vectorscope choice'], [card('v'), { glow: 9 }, 'Invalid Vectorscope glow'],
    [card('v'), { persistence: '0.5' }, 'Invalid Vectorscope persistence'], [card('v'), { traceWeight: 0.4 }, 'Invalid Vectorscope traceWeight'],
    [card('v'), { autoGain: 'on' }, 'Invalid Vectorscope autoGain']
  ];
  for (const [c, patch, text] of table) assert.throws(() => view.validateSettings(c, patch), { message: text }, text);
  assert.equal(view.validateSettings(card('v'), { traceColour: 'magenta', persistence: 1, axis: 'xy' }), true);
});

test('at most four cards hold a core; a disposed card frees its place', () => {
  const { KM, view } = page();
  const states = [1, 2, 3, 4, 5].map(() => ({}));
  states.forEach((s, i) => drawn(view, card('v' + (i + 1)), s));
  assert.deepEqual(texts(drawn(view, card('v5'), states[4])), ['Vectorscope resource limit']);
  assert.deepEqual({ ...KM.vectorscopeDiagnostics.family() }, { active: 4, retained: 4, subscribed: true });
  view.dispose(states[0]);
  assert.ok(!texts(drawn(view, card('v5'), states[4])).includes('Vectorscope resource limit'));
});

test('a refusal keeps the trace pale and writes its packet details in the status row', () => {
  const { feed, view } = page();
  const state = {};
  drawn(view, card('v1', { persistence: 1 }), state);
  feed(pcmPacket({ frames: 512, fill: sine }));
  let c = drawn(view, card('v1', { persistence: 1 }), state);
  const trace = strokes(c).filter((s) => s.stroke === '#00ff00');
  assert.deepEqual(trace.map((s) => s.alpha), [0.85]);
  feed(pcmPacket({ frames: 512, sampleStart: 512, fill: (ch, i) => (i === 700 ? NaN : sine(ch, i)) }));
  c = drawn(view, card('v1', { persistence: 1 }), state);
  assert.deepEqual(strokes(c).filter((s) => s.stroke === '#00ff00').map((s) => s.alpha), [0.7]);
  const words = texts(c);
  assert.ok(words.includes('kirvo:tap:default gen1 512\u20261024'), words.join(' | '));
  assert.ok(words.includes('invalid contributing PCM'), words.join(' | '));
  // Status rows only: no centred refusal over the trace.
  const centre = c.calls.filter((k) => k.op === 'fillText' && k.fill === '#ffff00' && k.args[1] === 160);
  assert.deepEqual(centre, []);
});

test('a full-scale mono signal reaches the rim, which is drawn again in warn', () => {
  const { feed, view } = page();
  const state = {};
  drawn(view, card('v1'), state);
  feed(pcmPacket({ frames: 512, fill: (ch, i) => Math.sin(i / 9) }));
  const full = drawn(view, card('v1'), state);
  assert.equal(full.calls.find((k) => k.op === 'clearRect' || k.op === 'fillRect').op, 'clearRect');
  const rims = strokes(full).filter((s) => s.stroke === '#ffff00');
  assert.deepEqual(rims.map((s) => [s.alpha, s.width]), [[0.85, 1.5]]);
  feed(pcmPacket({ frames: 512, sampleStart: 512, fill: (ch, i) => (ch ? 0.2 : 1) * Math.sin(i / 9) }));
  assert.equal(strokes(drawn(view, card('v1', { autoGain: false }), state)).filter((s) => s.stroke === '#ffff00').length, 0);
});

test('the gear preview: committed settings on the card, candidates in the preview, a changed source awaits', () => {
  const { KM, feed, view } = page();
  let open = false;
  KM.boardGear = { isOpen: () => open };
  const state = {};
  drawn(view, card('v1'), state);
  feed(pcmPacket({ frames: 512, fill: sine }));
  open = true;
  view.gearState.save(state);
  const candidate = card('v1', { source: 'rear', traceColour: 'red' });
  const main = drawn(view, candidate, state);
  assert.ok(texts(main).includes('Vectorscope \u2014 L / R / M/S'));
  assert.ok(strokes(main).some((s) => s.stroke === '#00ff00'), 'the main canvas keeps the committed colour');
  const preview = drawn(view, candidate, state, 320, 320, 'gear-canvas');
  assert.ok(texts(preview).includes('Awaiting selected source'));
  assert.ok(texts(preview).includes('Vectorscope \u2014 Rear / M/S'));
  assert.equal(strokes(preview).filter((s) => s.stroke === '#FF5C5C').length, 0, 'no trace');
  const axis = drawn(view, card('v1', { axis: 'xy', traceColour: 'red' }), state, 320, 320, 'gear-canvas');
  assert.ok(strokes(axis).some((s) => s.stroke === '#FF5C5C') && texts(axis).includes('\u2212L'));
});

test('lost PCM shows its words; a small canvas asks for more space', () => {
  const { feed, view } = page();
  const state = {};
  drawn(view, card('v1'), state);
  feed(null, { ok: false, reason: 'pcm-unavailable' });
  const lost = drawn(view, card('v1'), state);
  assert.deepEqual(texts(lost), ['No PCM from source']);
  assert.equal(lost.calls.find((k) => k.op === 'clearRect' || k.op === 'fillRect').op, 'clearRect', 'no picture shows through the message');
  feed(pcmPacket({ frames: 64, fill: sine }));
  assert.deepEqual(texts(drawn(view, card('v1'), state, 150, 120)), ['Need more space']);
});
