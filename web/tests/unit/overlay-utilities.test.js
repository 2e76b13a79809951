'use strict';
// The overlay utilities renderer on a recording 2-D context: colours, opacity, rectangles, the
// text layout and its fit, clock and date, timecode, watermark and masks, and the frame report.
const test = require('node:test');
const assert = require('node:assert/strict');
require('../../core/programme-timecode.js');
const U = require('../../ui/overlay-utilities.js');
const F = require('../../ui/overlay-formats.js');

const T = { ink: '#dad7cf', recess: '#0a0b0c', broken: 'rgb(1,,2)', trace: { base: '#fff' } };
const DRAW = { font: (px, w) => `${w ?? 500} ${px}px Display`, mono: (px) => `500 ${px}px Mono` };
const FRAME = { width: 1000, height: 500 };
const EPOCH = Date.UTC(2024, 0, 2, 3, 4, 5);

/**
 * A 2-D context that records what is painted. Text measures 0.5 × font size per character with
 * an ink box of 0.7 (ascent) and 0.2 (descent) × the size; `refuse` lists colours it ignores,
 * as a canvas keeps its previous style for a colour it cannot parse.
 */
function fakeContext(refuse = []) {
  const ops = [];
  let state = { fillStyle: '#000000', strokeStyle: '#000000', globalAlpha: 1, font: '10px sans-serif', lineWidth: 1, clip: null };
  let path = null;
  const stack = [];
  const ctx = {
    ops,
    canvas: { width: 2000, height: 1000 },
    save() { stack.push({ ...state }); },
    restore() { state = stack.pop() || state; },
    measureText(text) {
      const px = Number(/(\d+(?:\.\d+)?)px/.exec(state.font)[1]);
      const width = text.length * 0.5 * px;
      return { width, actualBoundingBoxLeft: 0, actualBoundingBoxRight: width, actualBoundingBoxAscent: 0.7 * px, actualBoundingBoxDescent: 0.2 * px };
    }
  };
  for (const key of ['globalAlpha', 'font', 'lineWidth', 'strokeStyle', 'textAlign', 'textBaseline', 'lineJoin', 'miterLimit']) {
    Object.defineProperty(ctx, key, { get: () => state[key], set: (v) => { state[key] = v; } });
  }
  Object.defineProperty(ctx, 'fillStyle', { get: () => state.fillStyle, set: (v) => { if (!refuse.includes(v)) state.fillStyle = v; } });
  const record = (op) => (...args) => ops.push({ op, args, alpha: state.globalAlpha, fill: state.fillStyle, stroke: state.strokeStyle, font: state.font, lineWidth: state.lineWidth, clip: state.clip });
  for (const op of ['fillRect', 'fillText', 'strokeText', 'drawImage', 'clearRect', 'setTransform', 'beginPath']) ctx[op] = record(op);
  ctx.rect = (...args) => { path = args; };
  ctx.clip = () => { state.clip = path; };
  ctx.painted = () => ops.filter((o) => ['fillRect', 'fillText', 'strokeText', 'drawImage'].includes(o.op));
  return ctx;
}

const renderer = U.create({ draw: DRAW, theme: { T } });

function off() {
  return { enabled: false };
}

/** A scene with only the given foreground layers on (everything else off). */
function scene(parts) {
  return { masterOpacity: 1, masks: [], clockDate: off(), timecode: off(), watermark: off(), ...parts };
}

function clock(extra) {
  return { enabled: true, rect: { x: 0, y: 0, w: 1, h: 1 }, color: 'ink', fontSize: 20, time: { epochMs: EPOCH }, ...extra };
}

test('create needs the draw helpers and a theme', () => {
  assert.throws(() => U.create({ theme: { T } }), { name: 'RangeError', message: 'KirvoOverlayUtilities: an injected draw helper (ui/draw.js) is required' });
  assert.throws(() => U.create({ draw: DRAW, theme: {} }), { name: 'RangeError', message: 'KirvoOverlayUtilities: an injected theme ({ T }) is required' });
});

test('the colour grammar, theme tokens and the canvas probe', () => {
  const cases = [
    ['#abc', true], ['#abcd', true], ['#aabbcc', true], ['#aabbccdd', true], ['#abcde', 'color-invalid'], ['#ggg', 'color-invalid'],
    ['transparent', true], ['rgb(1,2,3)', true], ['rgba(1, 2, 3, 0.5)', true], ['rgb(10%, 20%, 30%)', true], ['rgba(1,,3,0.5)', 'color-invalid'],
    ['rgb(300 0 0 / 50%)', true], ['rgb(1 2 3 4)', 'color-invalid'], ['rgb(1, 2 3)', 'color-invalid'], ['rgb(1 2 3) ', 'color-invalid'],
    ['hsl(120deg, 50%, 50%)', true], ['hsla(0.5turn 10% 20% / 0.3)', true], ['hsl(1rad 5% 5%)', true], ['hsl(120, 50, 50%)', 'color-invalid'],
    ['ink', '#dad7cf'], ['broken', 'theme-token-invalid'], ['trace', 'color-unknown-token'], ['red', 'color-unknown-token'], [12, 'color-invalid']
  ];
  for (const [value, want] of cases) {
    const r = U.resolveColor(value, 'ink', T, null);
    if (want === true) assert.deepEqual(r, { ok: true, color: value, token: null }, value);
    else if (want.startsWith('#')) assert.deepEqual(r, { ok: true, color: want, token: value }, value);
    else assert.equal(r.reason, want, String(value));
  }
  assert.deepEqual(U.resolveColor('', 'recess', T, null), { ok: true, color: '#0a0b0c', token: 'recess' });
  assert.equal(U.resolveColor('', null, T, null).reason, 'color-missing');
  assert.equal(U.resolveColor(undefined, 'glow', T, null).reason, 'theme-token-missing');
  // A colour the grammar takes but the canvas does not; the probe colour itself is accepted.
  assert.equal(U.resolveColor('rgb(1, 2%, 3)', 'ink', T, fakeContext(['rgb(1, 2%, 3)'])).reason, 'color-invalid');
  assert.equal(U.resolveColor('#010203', 'ink', T, fakeContext()).ok, true);
  const ctx = fakeContext();
  ctx.fillStyle = '#123456';
  U.resolveColor('#fff', 'ink', T, ctx);
  assert.equal(ctx.fillStyle, '#123456', 'the probe leaves the fill style as it found it');
});

test('opacity multiplies once; zero and bad values are reported', () => {
  const ctx = fakeContext();
  const r = renderer.render(ctx, FRAME, scene({ masterOpacity: 0.5, clockDate: clock({ opacity: 0.5 }) }), {});
  assert.deepEqual([r.layers.clockDate.status, r.layers.clockDate.opacity], ['rendered', 0.25]);
  assert.ok(ctx.painted().every((o) => o.alpha === 0.25));
  const cases = [
    [{ opacity: 0 }, 'skipped-invisible', 'opacity-zero'], [{ opacity: NaN }, 'invalid', 'opacity-invalid'], [{ opacity: 3 }, 'rendered', null],
    [{ enabled: false }, 'skipped-disabled', 'disabled'], [{ rect: { x: 1.2 } }, 'skipped-outside', 'outside-frame'], [{ rect: 'x' }, 'invalid', 'rect-invalid'],
    [{ rect: { w: 0 } }, 'invalid', 'rect-empty'], [{ rect: { x: Infinity } }, 'invalid', 'rect-nonfinite'], [{ color: 'nope' }, 'invalid', 'color-unknown-token']
  ];
  for (const [patch, status, reason] of cases) {
    const c = fakeContext();
    const l = renderer.render(c, FRAME, scene({ clockDate: clock(patch) }), {}).layers.clockDate;
    assert.deepEqual([l.status, l.reason], [status, reason], JSON.stringify(patch));
    if (status !== 'rendered') assert.equal(c.painted().length, 0);
  }
  const masks = [{ enabled: true, opacity: 1 }];
  const bad = fakeContext();
  const refused = renderer.render(bad, FRAME, { masterOpacity: NaN, masks, clockDate: clock() }, {});
  assert.deepEqual([refused.ok, refused.reason, bad.painted().length], [false, 'master-opacity-invalid', 0]);
  assert.ok(U.enabledOf({ showInExternalFrame: true }) && U.enabledOf({ power: true }) && !U.enabledOf({ enabled: 1, power: true }));
});

test('clock and date texts come from the injected instant', () => {
  const cases = [
    [{ hour24: false, showSeconds: true, dateFormat: 'us', mode: 'both' }, '3:04:05 AM\n01/02/2024'],
    [{}, '03:04'],
    [{ showSeconds: true }, '03:04:05'],
    [{ mode: 'date', dateFormat: 'YYYY.MM.DD' }, '2024.01.02'],
    [{ mode: 'date', dateFormat: 'D/M/YYYY' }, '2/1/2024'],
    [{ mode: 'date' }, '2024-01-02'],
    [{ mode: 'date', dateFormat: 'EU' }, '02/01/2024'],
    [{ mode: 'date', dateFormat: 'yyyy年mm月dd日' }, '2024年01月02日'],
    [{ time: { epochMs: EPOCH, timeZone: 'Asia/Tokyo' }, hour24: false }, '12:04 PM'],
    [{ time: { epochMs: EPOCH, timeZone: 'America/New_York' }, hour24: false, mode: 'both' }, '10:04 PM\n2024-01-01'],
    [{ time: { wall: { year: 2023, month: 5, day: 6, hour: 24, minute: 7, second: 8 } }, showSeconds: true }, '00:07:08'],
    [{ mode: 'date', dateFormat: 'WW YYYY' }, 'invalid:date-format-unsupported'],
    [{ mode: 'date', dateFormat: 'x'.repeat(33) }, 'invalid:date-format-invalid'],
    [{ mode: 'week' }, 'invalid:clock-mode-invalid'],
    [{ time: { epochMs: EPOCH, timeZone: 'Mars/Base' } }, 'invalid:timezone-invalid'],
    [{ time: { epochMs: NaN } }, 'invalid:clock-invalid'],
    [{ time: { wall: { year: 2024, month: 1, day: 1, hour: 1, minute: NaN, second: 0 } } }, 'invalid:clock-invalid'],
    [{ time: undefined }, 'pending:clock-unavailable']
  ];
  for (const [patch, want] of cases) {
    const ctx = fakeContext();
    const l = renderer.render(ctx, FRAME, scene({ clockDate: clock(patch) }), {}).layers.clockDate;
    if (want.includes(':') && /^(invalid|pending):/.test(want)) {
      assert.equal(`${l.status}:${l.reason}`, want, JSON.stringify(patch));
      assert.equal(ctx.painted().length, 0);
    } else {
      assert.equal(l.text, want, JSON.stringify(patch));
      assert.deepEqual(ctx.painted().map((o) => o.args[0]), want.split('\n'));
    }
  }
  assert.equal(F.formatClockTime({ hour: 0, minute: 0, second: 0 }, false, false), '12:00 AM');
  assert.equal(F.formatClockTime({ hour: 12, minute: 30, second: 0 }, false, false), '12:30 PM');
});

test('text layout: one measurement places, fits and paints the block', () => {
  const ctx = fakeContext();
  const layout = U.layoutText(ctx, 'AB\nABCD', '500 20px Mono', 4);
  // ink 40 px wide; padding 4 / 2 + 2; ink height max(20, 14 + 4) = 20; line height 25.
  assert.deepEqual([layout.padding, layout.width, layout.height], [4, 48, 53]);
  const rect = { x: 100, y: 50, w: 48.5, h: 60 };
  const placed = U.placeText(layout, rect, 'right', 'bottom');
  assert.deepEqual([placed.x, placed.y, placed.penX, placed.baselines, placed.fits], [100.5, 57, 104.5, [75, 100], true]);
  assert.equal(U.placeText(layout, { ...rect, w: 47.4 }, 'left', 'top').fits, false);
  assert.equal(U.placeText(layout, { ...rect, w: 47.5 }, 'left', 'top').fits, true, 'half a pixel of slack');
  const centre = U.placeText(layout, { x: 0, y: 0, w: 100, h: 100 }, 'center', 'middle');
  assert.deepEqual([centre.x, centre.y], [26, 23.5]);
});

test('timecode: host text or frames with a time base, frames field, label and fit', () => {
  const tc = (extra) => ({ enabled: true, rect: { x: 0, y: 0, w: 0.5, h: 0.2 }, color: '#ffb000', fontSize: 24, font: 'mono', ...extra });
  const cases = [
    [{ text: ' 00:05:00:12 ', showFrames: false }, '00:05:00', 'host-text'],
    [{ text: '\u221201:00:00;29', showFrames: false }, '\u221201:00:00', 'host-text'],
    [{ text: 'Rehearsal', showFrames: false }, 'Rehearsal', 'host-text'],
    [{ frames: 100, base: 25 }, '00:00:04:00', 'host-frames'],
    [{ frames: 1800, base: 30, drop: true }, '00:01:00;02', 'host-frames'],
    [{ text: '01:02:03:04', showLabel: true, label: 'TC' }, 'TC 01:02:03:04', 'host-text'],
    [{ text: '01:02:03:04', showLabel: true, label: '  ' }, '01:02:03:04', 'host-text'],
    [{ frames: 100 }, 'pending:timebase-unavailable'],
    [{ frames: 100, base: 29 }, 'invalid:timebase-invalid'],
    [{ frames: -1, base: 25 }, 'invalid:timecode-invalid'],
    [{ text: '  ' }, 'pending:timecode-unavailable'],
    [{ text: 'x'.repeat(4097) }, 'invalid:timecode-too-long'],
    [{ text: 'x'.repeat(4090), showLabel: true, label: 'LABEL-LONG' }, 'invalid:label-too-long']
  ];
  for (const [patch, want, source] of cases) {
    const l = renderer.render(fakeContext(), { width: 100000, height: 1000 }, scene({ timecode: tc(patch) }), {}).layers.timecode;
    if (source) assert.deepEqual([l.status, l.text, l.timecodeSource], ['rendered', want, source], JSON.stringify(patch).slice(0, 60));
    else assert.equal(`${l.status}:${l.reason}`, want, JSON.stringify(patch).slice(0, 60));
  }
  const noFormatter = U.create({ draw: DRAW, theme: { T }, timecode: { formatFrames: null } });
  globalThis.KirvoProgrammeTimecodeSaved = globalThis.KirvoProgrammeTimecode;
  delete globalThis.KirvoProgrammeTimecode;
  try {
    assert.equal(noFormatter.render(fakeContext(), FRAME, scene({ timecode: tc({ frames: 1, base: 25 }) }), {}).layers.timecode.reason, 'timecode-formatter-unavailable');
  } finally {
    globalThis.KirvoProgrammeTimecode = globalThis.KirvoProgrammeTimecodeSaved;
  }

  // "00:00:00:00" at 24 px: 11 × 12 = 132 wide, 24 + 4 high, padding 2. Rect heights set the scale.
  const fitted = (h) => renderer.render(fakeContext(), { width: 1000, height: 1000 }, scene({ timecode: tc({ text: '00:00:00:00', fitToRect: true, rect: { x: 0, y: 0, w: 1, h } }) }), {});
  const ok = fitted(0.016); // 16 px: scale (16 - 4) / 24 → 12 px
  assert.deepEqual([ok.layers.timecode.status, ok.layers.timecode.font], ['rendered', '500 12px Mono']);
  const small = fitted(0.0135); // 13.5 px: scale 9.5 / 24 → 9 px, under the 10 px floor
  assert.deepEqual([small.ok, small.layers.timecode.status, small.layers.timecode.reason], [false, 'layout-too-small', 'text-does-not-fit']);
  assert.deepEqual(small.layoutTooSmall, [{ layer: 'timecode', reason: 'text-does-not-fit', measuredMinimum: { width: 136, height: 28 }, availableWidth: 1000, availableHeight: 13.5 }]);
  const unfitted = renderer.render(fakeContext(), { width: 1000, height: 1000 }, scene({ timecode: tc({ text: '00:00:00:00', rect: { x: 0, y: 0, w: 1, h: 0.016 } }) }), {});
  assert.equal(unfitted.layers.timecode.status, 'layout-too-small', 'without fitToRect the size stays');
});

test('watermark: image kept in aspect and clipped to the frame, outlined text, refusals', () => {
  const image = { complete: true, naturalWidth: 200, naturalHeight: 100 };
  const ctx = fakeContext();
  const wm = { enabled: true, kind: 'image', image: { assetId: 'watermark-image' }, rect: { x: 0.8, y: 0.5, w: 0.4, h: 0.5 }, align: 'right', valign: 'bottom', color: '#fff' };
  const l = renderer.render(ctx, FRAME, scene({ watermark: wm }), { assets: new Map([['watermark-image', image]]) }).layers.watermark;
  assert.deepEqual([l.status, l.rect, l.visibleRect, l.clipped], ['rendered', { x: 800, y: 250, w: 400, h: 250 }, { x: 800, y: 250, w: 200, h: 250 }, true]);
  assert.deepEqual(l.drawn, { x: 800, y: 300, w: 400, h: 200 }, 'placed on the logical rectangle, not re-flowed into the visible part');
  assert.deepEqual(ctx.painted().map((o) => o.clip), [[0, 0, 1000, 500]], 'drawing is clipped to the frame');
  for (const [hooks, img, want] of [
    [{}, undefined, 'pending:asset-missing'],
    [{ assets: { 'watermark-image': { complete: false, naturalWidth: 1, naturalHeight: 1 } } }, undefined, 'pending:asset-not-decoded'],
    [{}, { source: { width: 0, height: 5 } }, 'invalid:asset-invalid'],
    [{}, { source: { width: 5000, height: 4000 } }, 'invalid:asset-oversize']
  ]) {
    const w = renderer.render(fakeContext(), FRAME, scene({ watermark: { ...wm, image: img || wm.image } }), hooks).layers.watermark;
    assert.equal(`${w.status}:${w.reason}`, want);
  }

  const text = { enabled: true, kind: 'text', text: 'KIRVO\nMETER', rect: { x: 0, y: 0, w: 1, h: 1 }, color: '#ffffff', fontSize: 20, outline: { enabled: true, width: 4, color: '#000000' } };
  const tctx = fakeContext();
  const t = renderer.render(tctx, FRAME, scene({ watermark: text }), {}).layers.watermark;
  assert.deepEqual([t.status, t.outline], ['rendered', { width: 4, color: '#000000' }]);
  assert.deepEqual(tctx.painted().map((o) => [o.op, o.args[0]]), [['strokeText', 'KIRVO'], ['strokeText', 'METER'], ['fillText', 'KIRVO'], ['fillText', 'METER']]);
  assert.deepEqual(tctx.painted().map((o) => o.lineWidth).slice(0, 2), [4, 4]);
  for (const [patch, want] of [
    [{ text: ' \n ' }, 'text-missing'], [{ text: 'x'.repeat(4097) }, 'text-too-long'], [{ text: 'a\n'.repeat(32) + 'a' }, 'too-many-lines'],
    [{ outline: { width: 600 } }, 'outline-width-invalid'], [{ outline: { color: 'rgb(,)' } }, 'color-invalid'], [{ fontSize: 0 }, 'font-size-out-of-range'], [{ fontSize: 'x' }, 'font-size-invalid']
  ]) {
    const c = fakeContext();
    const w = renderer.render(c, FRAME, scene({ watermark: { ...text, ...patch } }), {}).layers.watermark;
    assert.deepEqual([w.status, w.reason, c.painted().length], ['invalid', want, 0], want);
  }
  assert.equal(renderer.render(fakeContext(), FRAME, scene({ watermark: { ...text, text: 'x'.repeat(200) } }), {}).layers.watermark.status, 'layout-too-small');
});

test('masks beneath, the instruments hook between, the frame report on top', () => {
  const ctx = fakeContext();
  const calls = [];
  const mask = (extra) => ({ enabled: true, rect: { x: -0.1, y: 0.9, w: 1.2, h: 0.2 }, color: '', opacity: 0.5, ...extra });
  const sc = scene({ masks: [mask(), mask({ enabled: false }), mask({ color: 'nope' }), mask({ opacity: 0 }), mask()], clockDate: clock() });
  const r = renderer.render(ctx, FRAME, sc, { drawInstruments: (c, size) => calls.push([ctx.ops.length, size]) });
  assert.deepEqual(r.order, ['mask0', 'mask1', 'mask2', 'mask3', 'instruments', 'clockDate', 'timecode', 'watermark']);
  assert.deepEqual(r.layers.masks.map((m) => m.status), ['rendered', 'skipped-disabled', 'invalid', 'skipped-invisible']);
  assert.deepEqual(r.invalid, [{ layer: 'masks', reason: 'too-many-masks' }, { layer: 'mask2', reason: 'color-unknown-token' }]);
  assert.deepEqual(r.rendered, ['mask0', 'clockDate']);
  assert.equal(r.ok, false);
  const fills = ctx.painted().filter((o) => o.op === 'fillRect');
  assert.deepEqual(fills.map((o) => [o.args, o.fill, o.alpha]), [[[0, 450, 1000, 50], '#0a0b0c', 0.5]], 'only the visible part, in the recess token');
  const firstText = ctx.ops.findIndex((o) => o.op === 'fillText');
  assert.deepEqual(calls, [[calls[0][0], { width: 1000, height: 500 }]]);
  assert.ok(calls[0][0] > ctx.ops.indexOf(fills[0]) && calls[0][0] < firstText, 'instruments between masks and utilities');

  for (const [frame, sceneIn, reason] of [[{ width: 0, height: 5 }, scene({}), 'frame-invalid'], [{ W: 10, H: NaN }, scene({}), 'frame-invalid'],
    [FRAME, null, 'scene-invalid'], [FRAME, scene({ clockDate: { ...clock(), extra: { deep: () => 1 } } }), 'scene-not-serializable']]) {
    const c = fakeContext();
    const out = renderer.render(c, frame, sceneIn, { drawInstruments: () => assert.fail('no instruments for a refused frame') });
    assert.deepEqual([out.ok, out.reason, c.painted().length], [false, reason, 0], reason);
  }
  const clean = renderer.render(fakeContext(), { W: 100, H: 50 }, scene({}), { drawInstruments: () => { throw new Error('layer'); } });
  assert.deepEqual([clean.ok, clean.invalid], [false, [{ layer: 'instruments', reason: 'instruments-threw' }]]);
  assert.equal(renderer.render(fakeContext(), FRAME, scene({}), {}).ok, true);

  const wipe = fakeContext();
  renderer.clear(wipe, FRAME);
  assert.deepEqual(wipe.ops.filter((o) => o.op !== 'setTransform').map((o) => [o.op, o.args]), [['clearRect', [0, 0, 2000, 1000]]]);
});
