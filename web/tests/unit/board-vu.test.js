'use strict';
// The VU card adapter without a page: strict settings, one family subscription, the 32-card
// admission cap, refused packets that leave the core alone, and the snapshot read fresh on draw.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('../helpers/load-script.js');
const { fakeContext, canvasOf } = require('../helpers/fake-context.js');
const { pcmPacket } = require('../helpers/pcm-packet.js');

const SCRIPTS = ['core/pairs.js', 'core/vu-view.js', 'ui/theme-tokens.js', 'ui/vu-renderer.js', 'ui/draw.js',
  'ui/draw-vectorscope.js', 'ui/board-views.js', 'ui/board-pcm-cards.js', 'ui/board-vu.js'];
const THEME = {
  ink: '#eeeeee', muted: '#999999', line: '#444444', 'line-strong': '#666666', recess: '#111111',
  pass: '#00aa00', warn: '#aaaa00', fail: '#aa0000', glass: '#000000'
};

function page() {
  const sandbox = loadScripts(SCRIPTS);
  const KM = sandbox.KM;
  KM.theme = { T: THEME, alpha: (c) => c };
  const broker = { listeners: [], subscribed: 0 };
  KM.analysis = {
    listenPcm(fn, options) {
      broker.subscribed += 1;
      const entry = { fn, frames: options.frames };
      broker.listeners.push(entry);
      return () => { broker.listeners.splice(broker.listeners.indexOf(entry), 1); };
    }
  };
  broker.send = (packet, status) => broker.listeners.slice().forEach((l) => l.fn(packet, status));
  let relayouts = 0;
  KM.ws = { board: { schedulePresentationRelayout: () => { relayouts += 1; } } };
  const def = KM.boardViews.get('vu');
  const card = (id, settings = {}) => ({ id, kind: 'vu', enabled: true, sourceId: 'own', settings });
  const draw = (c, state, w = 400, h = 240) => {
    const ctx = fakeContext();
    const result = def.draw(canvasOf(ctx, w, h), c, state);
    return { result, texts: ctx.calls.filter((k) => k.op === 'fillText').map((k) => k.args[0]), ctx };
  };
  return { KM, def, broker, card, draw, relayouts: () => relayouts };
}

const missing = (def, card, ctx) => Array.from(def.minimumMetadata(card, ctx).missing);

test('settings are exactly the five keys, and a string is never taken for a number', () => {
  const { def } = page();
  const cases = [
    [null, 'invalid-settings-input'],
    [{ gain: 1 }, 'Invalid VU setting key: gain'],
    [{ referenceDb: '-18' }, 'Invalid VU referenceDb'],
    [{ referenceDb: -8 }, 'Invalid VU referenceDb'],
    [{ restThresholdDb: NaN }, 'Invalid VU restThresholdDb'],
    [{ channels: 'surround' }, 'Invalid VU channels'],
    [{ face: 'white' }, 'Invalid VU face'],
    [{ needleColour: 'Cream' }, 'Invalid VU needleColour']
  ];
  for (const [patch, text] of cases) assert.throws(() => def.validateSettings({}, patch), { message: text }, JSON.stringify(patch));
  def.validateSettings({}, { referenceDb: -18, restThresholdDb: -30, channels: 'downmix', face: 'cream', needleColour: 'graphite' });
  assert.equal(def.settingsControls.length, 5);
  assert.deepEqual(Object.keys(def.defaults), ['referenceDb', 'restThresholdDb', 'channels', 'face', 'needleColour']);
});

test('stored invalid settings show "Invalid VU settings" and hold no core', () => {
  const { KM, card, draw } = page();
  const out = draw(card('a', { referenceDb: '-18' }), {});
  assert.deepEqual(out.texts, ['Invalid VU settings']);
  assert.equal(KM.vuDiagnostics._cardCount(), 0);
});

test('thirty-two cards share one subscription; a 33rd waits until one is removed', () => {
  const { KM, def, broker, card, draw } = page();
  const states = [];
  for (let i = 0; i < 32; i++) {
    states.push({});
    assert.notEqual(draw(card('c' + i), states[i]).result.reason, 'VU family limit reached (32 active)');
  }
  assert.equal(broker.subscribed, 1);
  assert.equal(broker.listeners[0].frames, 32768);
  const late = {};
  const refused = draw(card('late'), late);
  assert.deepEqual(refused.texts, ['VU family limit reached (32 active)']);
  assert.equal(KM.vuDiagnostics._cardCount(), 32);
  def.dispose(states[5]);
  const admittedNow = draw(card('late'), late);
  assert.notEqual(admittedNow.result.reason, 'VU family limit reached (32 active)');
  assert.equal(KM.vuDiagnostics._family().admitted, 32);
  states.forEach((s) => def.dispose(s));
  def.dispose(late);
  assert.equal(broker.listeners.length, 0, 'the last card leaving releases the subscription');
  assert.equal(KM.vuDiagnostics._family().subscribed, false);
});

test('a refused packet shows its reason and leaves the core; the next good one restores the dials', () => {
  const { KM, broker, card, draw } = page();
  const state = {};
  const c = card('a', { referenceDb: -18 });
  draw(c, state);
  // A sine whose rectified average (what the VU detector reads) sits at −18 dBFS.
  const amp = 10 ** (-18 / 20) * Math.PI / 2;
  const fill = (ch, i) => amp * Math.sin(2 * Math.PI * 1000 * i / 48000);
  let start = 0;
  const next = () => { const p = pcmPacket({ frames: 4800, sampleStart: start, fill }); start += 4800; return p; };
  for (let k = 0; k < 5; k++) broker.send(next(), { ok: true });
  let out = draw(c, state);
  assert.equal(out.result.ok, true);
  assert.equal(out.texts.filter((t) => t === '+0.0 VU').length, 2, out.texts.join('|'));
  assert.ok(out.texts.includes('0 VU = \u221218 dBFS'));
  const endBefore = KM.vuDiagnostics._family().end;
  const bad = pcmPacket({ frames: 4800, sampleStart: start, fill });
  bad.labels = ['L', 'L'];
  broker.send(bad, { ok: true });
  out = draw(c, state);
  assert.equal(out.result.ok, false);
  assert.deepEqual(out.texts, ["packet: duplicate label 'L'"]);
  assert.equal(state.vu.core.snapshot().state.sampleEnd, endBefore, 'the core kept its state');
  broker.send(next(), { ok: true });
  out = draw(c, state);
  assert.equal(out.result.ok, true);
  assert.equal(out.texts.filter((t) => t === '+0.0 VU').length, 2);
  broker.send(null, { ok: false, reason: 'pcm-idle' });
  assert.deepEqual(draw(c, state).texts, ['pcm-idle']);
});

test('display settings show at once without PCM; only the channel mode resets the detector', () => {
  const { broker, card, draw } = page();
  const state = {};
  draw(card('a'), state);
  broker.send(pcmPacket({ frames: 4800, fill: () => 0.1 }), { ok: true });
  draw(card('a'), state);
  const cream = draw(card('a', { face: 'cream' }), state);
  assert.ok(cream.ctx.calls.some((k) => k.op === 'fill' && k.fill === '#F1E6C8'));
  assert.equal(state.vu.core._state.hasDetector, true, 'a display setting keeps the detector');
  draw(card('a', { face: 'cream', channels: 'lr' }), state);
  assert.equal(state.vu.core._state.hasDetector, false);
});

test('minimum size is provisional until a normal draw with a summary, then the renderer measures', () => {
  const { def, broker, card, draw } = page();
  const state = {};
  const c = card('a');
  const ink = fakeContext();
  ink.measureText = (t) => ({ width: 6.6 * String(t).length, actualBoundingBoxAscent: 8, actualBoundingBoxDescent: 2 });
  assert.deepEqual(missing(def, c, { cardState: state, c: ink, epoch: 0 }), ['vu-normal-draw-state']);
  draw(c, state);
  broker.send(pcmPacket({ frames: 4800, fill: () => 0.1 }), { ok: true });
  draw(c, state);
  assert.deepEqual(missing(def, { ...c, settings: { face: 'cream' } }, { cardState: state, c: ink, epoch: 0 }), ['vu-settings-pending-draw']);
  assert.deepEqual(missing(def, { ...c, id: 'b' }, { cardState: state, c: ink, epoch: 0 }), ['vu-card-identity']);
  assert.deepEqual(missing(def, c, { cardState: state, c: ink, epoch: 7 }), ['vu-font-pending-draw']);
  assert.deepEqual(missing(def, { ...c, sourceId: 'elsewhere' }, { cardState: state, c: ink, epoch: 0 }), ['vu-source-unavailable']);
  const known = def.minimumMetadata(c, { cardState: state, c: ink, epoch: 0 });
  assert.equal(known.status, 'known');
});
