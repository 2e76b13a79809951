'use strict';
// The overlay controller in node: host timecode and image sniffing rules, scene operations and
// their refusals, the native panel statuses, the audio-layer demand, and the output session's
// backpressure with synthetic child windows and bitmaps.
const test = require('node:test');
const assert = require('node:assert/strict');

require('../../core/programme-timecode.js');
const W = require('../../ui/overlay-controller.js');
const Output = require('../../ui/overlay-output-session.js');
const TC = globalThis.KirvoProgrammeTimecode;

const PNG = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];

function fakeFormatter(text, extra) {
  return { fromLiveBlock: () => (text === null ? null : Object.assign({ text }, extra || {})) };
}

test('readHostTimecode takes only a host SMPTE text', () => {
  const live = { engine: 'host', sr: 48000, programmeTransport: {} };
  const rows = [
    ['free-run never shows the host text', live, 'free-run', fakeFormatter('01:00:00:00'), false, 'timecode-free-run-not-host'],
    ['no host transport', { engine: 'browser', sr: 48000, timecodeText: '01:00:00:00' }, 'tc-lock', fakeFormatter('01:00:00:00'), false, 'timecode-no-host-source'],
    ['no formatter', live, 'tc-lock', {}, false, 'timecode-formatter-unavailable'],
    ['non-drop', live, 'tc-lock', fakeFormatter(' 01:02:03:04 '), true, '01:02:03:04'],
    ['drop frame', live, 'tc-lock', fakeFormatter('01:02:03;04'), true, '01:02:03;04'],
    ['negative', live, 'tc-lock', fakeFormatter('\u221201:02:03:04'), true, '\u221201:02:03:04'],
    ['one-digit hours', live, 'tc-lock', fakeFormatter('1:02:03:04'), false, 'timecode-not-smpte'],
    ['workstation time', live, 'tc-lock', fakeFormatter('01:02:03:04', { dawTime: true }), false, 'timecode-not-smpte'],
    ['blank', live, 'tc-lock', fakeFormatter('  '), false, 'timecode-not-smpte'],
    ['throwing formatter', live, 'tc-lock', { fromLiveBlock() { throw new Error('x'); } }, false, 'timecode-not-smpte']
  ];
  for (const [name, l, clock, formatter, available, expected] of rows) {
    const r = W.readHostTimecode(l, { meteringClock: clock }, { timecode: formatter });
    assert.equal(r.available, available, name);
    assert.equal(available ? r.text : r.reason, expected, name);
  }
  assert.equal(W.readHostTimecode({ engine: 'native', sr: 48000, rerovevTransport: {} }, {}, { timecode: fakeFormatter('00:00:01:00') }).source, 'rerovev');
});

function file(bytes, type) {
  const data = Uint8Array.from(bytes);
  return { type, size: data.length, arrayBuffer: async () => data.buffer };
}

test('decodeImageFile sniffs the bytes against the declared type', async () => {
  const png = PNG.concat([0, 0, 0, 13]);
  const decoded = [];
  const decodeImage = async (bytes, type) => { decoded.push(type); return { width: 4, height: 3, close() {} }; };
  const rows = [
    ['no file', null, 'no-file'],
    ['gif', file(png, 'image/gif'), 'image-type-unsupported'],
    ['unreadable', { type: 'image/png', size: 10, arrayBuffer: async () => { throw new Error('gone'); } }, 'image-unreadable'],
    ['empty', file([], 'image/png'), 'image-empty'],
    ['too large', file(PNG.concat(new Array(524289 - 8).fill(0)), 'image/png'), 'image-too-large'],
    ['PNG declared JPEG', file(png, 'image/jpeg'), 'image-format-mismatch'],
    ['11-byte PNG', file(png.slice(0, 11), 'image/png'), 'image-format-mismatch'],
    ['JPEG declared PNG', file([0xff, 0xd8, 0xff, 0xe0], 'image/png'), 'image-format-mismatch']
  ];
  for (const [name, f, reason] of rows) {
    const r = await W.decodeImageFile(f, { decodeImage });
    assert.deepEqual([r.ok, r.reason], [false, reason], name);
  }
  assert.deepEqual(decoded, [], 'nothing refused reaches the decoder');
  const ok = await W.decodeImageFile(file(png, 'image/png'), { decodeImage });
  assert.equal(ok.ok, true);
  assert.match(ok.dataUrl, /^data:image\/png;base64,/);
  let closed = 0;
  const huge = await W.decodeImageFile(file(png, 'image/png'), { decodeImage: async () => ({ width: 4097, height: 4096, close() { closed++; } }) });
  assert.deepEqual([huge.reason, closed], ['image-oversize', 1]);
  const broken = await W.decodeImageFile(file([0xff, 0xd8, 0xff, 1], 'image/jpeg'), { decodeImage: async () => { throw new Error('bad'); } });
  assert.equal(broken.reason, 'image-decode-failed');
});

function makeController(extra) {
  const renders = [];
  const utilities = { render: (ctx, frame, scene, hooks) => { renders.push({ scene, hooks }); return { ok: true }; } };
  const c = W.createController(Object.assign({ utilities, storage: null, window: null, document: null }, extra || {}));
  return { c, renders };
}

test('the factory requires the renderer', () => {
  assert.throws(() => W.createController({}), { name: 'RangeError', message: 'KirvoOverlayWorkspace: the accepted overlay renderer is required' });
});

test('scene operations refuse bad values and leave the scene unchanged', () => {
  const { c } = makeController();
  const seen = [];
  c.subscribe(() => { throw new Error('ignored'); });
  c.subscribe((s) => seen.push(s));
  const before = JSON.stringify(c.getScene());
  const refusals = [
    [c.patchLayer('nonsense', { enabled: true }), 'layer-unknown'],
    [c.patchLayer('mask', { enabled: true }, 9), 'layer-unknown'],
    [c.setSignalPalette('plaid'), 'signal-palette-invalid'],
    [c.setMeteringClock('sundial'), 'metering-clock-invalid'],
    [c.setChannelOrder('random'), 'channel-order-invalid'],
    [c.setBusFormat(8, '9.9.9'), 'bus-format-invalid'],
    [c.setTypography({ titles: 'huge' }), 'typography-invalid'],
    [c.setAnalysisSettings({ fftSize: 3 }), 'analysis-invalid']
  ];
  for (const [r, reason] of refusals) assert.deepEqual([r.ok, r.reason], [false, reason], reason);
  assert.equal(JSON.stringify(c.getScene()), before);
  assert.equal(seen.length, 0);

  const rev = c.getState().revision;
  assert.equal(c.patchRect('mask', { left: 10 }, 1).ok, true);
  assert.equal(c.getScene().masks[1].rect.left, 10);
  assert.equal(c.patchLayer('watermark', { outline: { width: 5 } }).ok, true);
  assert.deepEqual(c.getScene().watermark.outline, { enabled: true, width: 5, color: '#000000' });
  assert.equal(c.setBusFormat(8, '5.1.2').ok, true);
  assert.equal(c.setBusFormat(8, 'host').ok, true);
  assert.deepEqual(c.getScene().busFormats, {});
  assert.equal(c.setMasterOpacity('x').ok, true);
  assert.equal(c.getScene().masterOpacity, 1);
  c.setMasterOpacity(7);
  assert.equal(c.getScene().masterOpacity, 1);
  c.setMasterOpacity(-1);
  assert.equal(c.getScene().masterOpacity, 0);
  assert.ok(c.getState().revision > rev);
  assert.equal(seen.length, 7);
});

test('native panel commands report their statuses', () => {
  const calls = [];
  const native = {
    showWindow: () => { calls.push('show'); return { ok: false, reason: 'native-unavailable' }; },
    hideWindow: () => { calls.push('hide'); return { ok: true }; },
    setLocked: (l) => { calls.push(['lock', l]); return { ok: true }; },
    setFrame: (f) => { calls.push(['frame', f]); return { ok: true }; }
  };
  const { c } = makeController({ native });
  assert.equal(c.showWindow().reason, 'native-unavailable');
  assert.equal(c.getState().status.message, 'The overlay window could not be shown.');
  assert.equal(c.getState().outputVisible, false);
  native.showWindow = () => ({ ok: true });
  c.showWindow();
  assert.deepEqual([c.getState().outputVisible, c.getState().instrumentDemand, c.getState().status.message], [true, true, 'Overlay window shown.']);
  c.hideWindow();
  assert.deepEqual([c.getState().outputOpen, c.getState().instrumentDemand, c.getState().status.message], [false, false, 'Overlay window hidden.']);
  c.setLocked(false);
  assert.deepEqual([c.getState().nativeLocked, c.getState().status.message], [false, 'Overlay unlocked for moving.']);
  c.setFrame({ left: 1, top: 2, width: 30, height: 40 });
  assert.deepEqual(c.getState().nativeFrame, { left: 1, top: 2, width: 30, height: 40 });
  native.setFrame = () => { throw new Error('gone'); };
  c.setFrame({ left: 1, top: 2, width: 30, height: 40 });
  assert.equal(c.getState().nativeFrame, null);
  const bare = makeController({ native: {} }).c;
  bare.showWindow();
  assert.equal(bare.getState().status.message, 'The overlay window is not available in this build.');
});

test('the audio-layer demand follows the preview and the visible output', () => {
  const demand = [];
  const instruments = { setDemand: (v) => demand.push(v), drawInstruments() {}, report: () => ({ drawn: 0 }), dispose() { demand.push('disposed'); } };
  const { c } = makeController({ instruments, native: { showWindow: () => ({ ok: true }), hideWindow: () => ({ ok: true }) } });
  c.setPreviewActive(true);
  c.showWindow();
  c.setPreviewActive(false);
  c.hideWindow();
  c.dispose();
  assert.deepEqual(demand, [true, true, true, false, false, 'disposed']);
  assert.equal(c.setSignalPalette('rainbow').reason, 'disposed');
});

test('a throwing render leaves the page globals restored', () => {
  const live = { engine: 'none' };
  const theme = { T: { ink: '#fff' } };
  const store = { id: 'page' };
  globalThis.KM = { live, theme, signalPaletteStore: store };
  globalThis.KirvoGlobalSignalPalettes = require('../../ui/global-signal-palettes.js');
  try {
    const seen = [];
    const utilities = { render: () => { seen.push([KM.live.meteringClockMode, KM.signalPaletteStore.activeId(), KM.theme.T.signalPalette && KM.theme.T.signalPalette.name]); throw new Error('layer'); } };
    const c = W.createController({ utilities, window: null, document: null });
    assert.equal(c.setSignalPalette('heat').ok, true);
    c.setMeteringClock('free-run');
    assert.throws(() => c.renderInto({}, { width: 10, height: 10 }));
    assert.deepEqual(seen, [['free-run', 'heat', 'heat']]);
    assert.equal(KM.live, live);
    assert.equal(KM.theme, theme);
    assert.equal(KM.signalPaletteStore, store);
  } finally {
    delete globalThis.KM;
  }
});

// ---- the output session with synthetic windows ------------------------------------------------

function outputRig(options = {}) {
  const posted = [];
  const bitmaps = [];
  let resolveBitmap = null;
  const child = { closed: false, postMessage: (m) => posted.push(m), close() { this.closed = true; } };
  const opened = [];
  const win = {
    crypto: require('node:crypto').webcrypto,
    open: (url) => { opened.push(url); return child; },
    createImageBitmap: () => new Promise((resolve) => {
      resolveBitmap = () => { const b = { closed: 0, close() { this.closed++; } }; bitmaps.push(b); resolve(b); };
    })
  };
  const canvas = { width: 0, height: 0, getContext: () => ({ setTransform() {}, clearRect() {} }) };
  const { c } = makeController({
    window: win, document: { hidden: options.hidden === true }, onHiddenTick: options.onHiddenTick,
    createCanvas: (w, h) => Object.assign(canvas, { width: w, height: h })
  });
  return { c, child, posted, bitmaps, opened, finish: () => resolveBitmap(), win };
}

async function produce(rig) {
  const p = rig.c.handleOutputMessage({ source: rig.child, data: { type: 'tick', nonce: rig.c.getOutputState().nonce } });
  rig.finish();
  return p;
}

test('output frames: one producing, two unacknowledged, acknowledgements free only their frame', async () => {
  const rig = outputRig();
  assert.equal(rig.c.openOutput().ok, true);
  assert.equal(rig.c.getState().status.message, 'Overlay window opened.');
  const nonce = rig.c.getOutputState().nonce;
  assert.match(nonce, /^[0-9a-f]{32}$/);
  assert.equal(rig.opened[0], 'overlay.html#' + nonce);
  assert.equal((await rig.c.publishFrame()).reason, 'output-not-ready');
  assert.equal(rig.c.handleOutputMessage({ source: {}, data: { type: 'ready', nonce } }).reason, 'wrong-source');
  assert.equal(rig.c.handleOutputMessage({ source: rig.child, data: 'x' }).reason, 'bad-payload');
  assert.equal(rig.c.handleOutputMessage({ source: rig.child, data: { type: 'ready', nonce: 'f'.repeat(32) } }).reason, 'wrong-nonce');
  assert.equal(rig.c.handleOutputMessage({ source: rig.child, data: { type: 'probeResult', nonce } }).reason, 'unknown-message');
  rig.c.handleOutputMessage({ source: rig.child, data: { type: 'ready', nonce, width: 320, height: 180, dpr: 2 } });

  const busy = rig.c.handleOutputMessage({ source: rig.child, data: { type: 'tick', nonce } });
  assert.equal((await rig.c.publishFrame()).reason, 'output-busy');
  rig.finish();
  assert.equal((await busy).sequence, 1);
  for (let i = 0; i < 2; i++) rig.c.handleOutputMessage({ source: rig.child, data: { type: 'drawn', nonce, sequence: 1 + i } });
  assert.equal((await produce(rig)).sequence, 2);
  rig.c.handleOutputMessage({ source: rig.child, data: { type: 'drawn', nonce, sequence: 2 } });
  assert.equal((await produce(rig)).sequence, 3);
  assert.equal((await produce(rig)).sequence, 4);
  rig.c.handleOutputMessage({ source: rig.child, data: { type: 'drawn', nonce, sequence: 3 } });
  assert.equal((await produce(rig)).sequence, 5);
  assert.equal((await rig.c.publishFrame()).reason, 'output-unacked');
  // A late acknowledgement of 3 while 4 and 5 wait frees nothing.
  assert.equal(rig.c.handleOutputMessage({ source: rig.child, data: { type: 'drawn', nonce, sequence: 3 } }).freed, false);
  assert.deepEqual(rig.c.getOutputState().unacked, [4, 5]);
  assert.deepEqual(rig.posted.map((m) => [m.sequence, m.width, m.dpr, m.nonce === nonce]).slice(0, 1), [[1, 320, 2, true]]);
  assert.equal(rig.bitmaps.every((b) => b.closed === 0), true, 'sent bitmaps are the child\'s to close');
});

test('a layer changed while a frame is produced makes it stale; reopening gives a new nonce', async () => {
  const rig = outputRig();
  rig.c.openOutput();
  const nonce = rig.c.getOutputState().nonce;
  rig.c.handleOutputMessage({ source: rig.child, data: { type: 'ready', nonce, width: 640, height: 360, dpr: 1 } });
  const p = rig.c.handleOutputMessage({ source: rig.child, data: { type: 'tick', nonce } });
  rig.c.patchLayer('clockDate', { enabled: false });
  rig.finish();
  assert.equal((await p).reason, 'frame-stale');
  assert.equal(rig.bitmaps[0].closed, 1);
  assert.equal(rig.posted.length, 0);
  assert.equal((await produce(rig)).ok, true, 'the slot was released');

  rig.c.closeOutput();
  assert.equal(rig.child.closed, true);
  assert.deepEqual([rig.c.getState().outputOpen, rig.c.getState().outputVisible], [false, false]);
  rig.child.closed = false;
  rig.c.openOutput();
  const fresh = rig.c.getOutputState().nonce;
  assert.notEqual(fresh, nonce);
  assert.equal(rig.c.handleOutputMessage({ source: rig.child, data: { type: 'ready', nonce } }).reason, 'wrong-nonce');
});

test('without window.open the output is unavailable', () => {
  const { c } = makeController({ window: {} });
  assert.equal(c.openOutput().reason, 'output-unavailable');
  assert.equal(c.getState().status.message, 'The overlay window is not available in this build.');
  const failing = makeController({ window: { open: () => null, crypto: null } }).c;
  assert.equal(failing.openOutput().reason, 'output-unavailable');
  assert.equal(failing.getState().status.message, 'The overlay window could not be opened.');
  assert.equal(failing.getOutputState().open, false);
  assert.match(Output.makeNonce(null), /^[0-9a-f]{32}$/);
});

test('a tick while the main page is hidden advances the meter engine first', async () => {
  const ticks = [];
  const rig = outputRig({ hidden: true, onHiddenTick: (now) => ticks.push(typeof now) });
  rig.c.openOutput();
  const nonce = rig.c.getOutputState().nonce;
  rig.c.handleOutputMessage({ source: rig.child, data: { type: 'ready', nonce, width: 100, height: 50, dpr: 1 } });
  assert.equal((await produce(rig)).ok, true);
  assert.deepEqual(ticks, ['number']);
  assert.deepEqual([rig.posted[0].width, rig.posted[0].height], [100, 50]);
});
