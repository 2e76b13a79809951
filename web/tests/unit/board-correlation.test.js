'use strict';
// The correlation card adapter without a page: the settings, the four-card resource limit with
// the settings preview counted, packets only from the callback, and Reset keeping the settings.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('../helpers/load-script.js');
const { fakeContext, canvasOf } = require('../helpers/fake-context.js');
const { pcmPacket } = require('../helpers/pcm-packet.js');

const SCRIPTS = ['core/pairs.js', 'core/correlation-view.js', 'ui/theme-tokens.js', 'ui/correlation-renderer.js', 'ui/draw.js',
  'ui/draw-vectorscope.js', 'ui/board-views.js', 'ui/board-pcm-cards.js', 'ui/board-correlation.js'];
const THEME = {
  ink: '#eeeeee', muted: '#999999', line: '#444444', 'line-strong': '#666666', recess: '#111111', accent: '#0000ff',
  pass: '#00aa00', warn: '#aaaa00', fail: '#aa0000', glass: '#000000'
};

function page() {
  const KM = loadScripts(SCRIPTS).KM;
  KM.theme = { T: THEME, alpha: (c) => c };
  const listeners = [];
  KM.analysis = { listenPcm(fn, o) { const e = { fn, frames: o.frames }; listeners.push(e); return () => listeners.splice(listeners.indexOf(e), 1); } };
  const send = (p, s) => listeners.slice().forEach((l) => l.fn(p, s));
  const def = KM.boardViews.get('correlation');
  const card = (id, settings = {}) => ({ id, kind: 'correlation', enabled: true, sourceId: 'own', settings });
  const draw = (c, state, id) => {
    const ctx = fakeContext();
    const canvas = canvasOf(ctx, 640, 360);
    if (id) canvas.id = id;
    const result = def.draw(canvas, c, state);
    return { result, texts: ctx.calls.filter((k) => k.op === 'fillText').map((k) => k.args[0]) };
  };
  return { KM, def, listeners, send, card, draw };
}

test('settings: unknown keys are named, the rest as the core validates; empty settings take the defaults', () => {
  const { def, card, draw } = page();
  assert.throws(() => def.validateSettings({}, { width: 1 }), { message: 'Unknown correlation setting: width' });
  assert.throws(() => def.validateSettings({}, { integrationSeconds: '0.2' }), /integrationSeconds/);
  assert.throws(() => def.validateSettings({}, { barSize: 'huge' }), /barSize/);
  def.validateSettings({}, { integrationSeconds: 0.3, msTriangle: false });
  assert.equal(def.stereoView, false);
  assert.deepEqual(Array.from(def.actions, (a) => a.label), ['Reset']);
  assert.notEqual(draw(card('a', {}), {}).texts[0], 'Invalid correlation settings');
  assert.deepEqual(draw(card('b', { orientation: 'diagonal' }), {}).texts, ['Invalid correlation settings']);
});

test('four cards hold 288 MiB; a fifth, or a settings preview past four, reads "Resource limit"', () => {
  const { KM, def, listeners, card, draw } = page();
  const states = [{}, {}, {}, {}];
  states.forEach((s, i) => draw(card('c' + i), s));
  assert.equal(KM.correlationDiagnostics._resourceState().reservedBytes, 4 * 72 * 1024 * 1024);
  assert.equal(listeners.length, 1);
  assert.equal(listeners[0].frames, 32768);
  assert.deepEqual(draw(card('c4'), {}).texts, ['Resource limit']);
  assert.deepEqual(draw(card('c0'), states[0], 'gear-canvas').texts, ['Resource limit'], 'the preview counts');
  def.dispose(states[1]);
  KM.boardGear = { isOpen: () => true };
  assert.notEqual(draw(card('c0'), states[0], 'gear-canvas').texts[0], 'Resource limit', 'a freed slot serves the preview');
  assert.deepEqual(draw(card('c4'), {}).texts, ['Resource limit']);
  KM.boardGear.isOpen = () => false;
  draw(card('c0'), states[0]);
  assert.equal(KM.correlationDiagnostics._resourceState().active, 3, 'a closed panel gives its preview slot back');
  const fifth = {};
  assert.notEqual(draw(card('c4'), fifth).texts[0], 'Resource limit');
  assert.deepEqual(Array.from(KM.correlationDiagnostics._activeCardIds()).sort(), ['c0', 'c2', 'c3', 'c4']);
});

test('a stereo pair reads its bars; generic labels read "No stereo content"; Reset keeps the integration', () => {
  const { KM, def, send, card, draw } = page();
  const state = {};
  const c = card('a', { integrationSeconds: 0.5 });
  draw(c, state);
  assert.deepEqual(draw(c, state).texts, ['Waiting for input'], 'nothing appended by drawing');
  const fill = (ch, i) => 0.3 * Math.sin(2 * Math.PI * 440 * i / 48000);
  send(pcmPacket({ frames: 4800, fill }), { ok: true });
  const good = draw(c, state);
  assert.equal(good.result.ok, true);
  assert.ok(good.texts.includes('L / R') && good.texts.includes('+1.00'), good.texts.join('|'));
  def.actionHandlers.resetHistory(c, state);
  assert.equal(state.correlation.core.snapshot().ok, false, 'the history is gone');
  assert.equal(state.correlation.core.state().settings.integrationSeconds, 0.5, 'the integration time stays');
  send(pcmPacket({ frames: 4800, sampleStart: 4800, labels: ['Ch1', 'Ch2'], fill }), { ok: true });
  assert.deepEqual(draw(c, state).texts, ['No stereo content']);
  send(null, { ok: false, reason: 'pcm-idle' });
  assert.equal(state.correlation.reason, 'pcm-idle');
  assert.equal(state.correlation.core.state().settings.integrationSeconds, 0.5, 'a clear re-applies the settings');
  assert.equal(KM.correlationDiagnostics._sharedActive(), true);
});
