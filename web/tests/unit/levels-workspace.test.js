'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('../helpers/load-script.js');

const { KM } = loadScripts(['ui/storage.js', 'ui/theme.js', 'ui/draw.js', 'core/levels.js', 'ui/export-builders.js', 'ui/levels-model.js']);
const M = KM.levelsModel;
const D = KM.draw;
// The scripts run in their own realm: compare plain copies.
const plain = (v) => JSON.parse(JSON.stringify(v));

/** A measuring context: 0.6 × the font's pixel size per character. */
function measurer() {
  return {
    font: '',
    measureText(t) {
      const m = /([\d.]+)px/.exec(this.font);
      return { width: 0.6 * (m ? Number(m[1]) : 10) * String(t).length };
    }
  };
}

function liveOf(n, extra = {}) {
  const labels = Array.from({ length: n }, (_, i) => 'Ch' + (i + 1));
  return Object.assign({ labels, target: { lufs: -23, ceiling: -1, label: 'EBU R 128' }, view: { units: 'abs' }, chan: labels.map(() => ({ tp: 0.5, peak: 0.5, rms: 0.1 })) }, extra);
}

test('bankLayout: 17 channels at label scale 1.8 and ratio 2 split into tiles of at most 4096 CSS px', () => {
  const L = liveOf(17);
  const lay = D.withTypography({ labels: 1.8 }, () => M.bankLayout(9000, 400, L, 'tp', measurer(), {}, 2));
  assert.equal(lay.maxCanvasCssW, 4096);
  assert.ok(lay.tiles.length >= 2, `tiles: ${lay.tiles.length}`);
  assert.deepEqual(plain(lay.tiles.map((t) => t.scale)), plain(lay.tiles.map((_, i) => i === 0)), 'the scale only on the first tile');
  let next = 0;
  for (const t of lay.tiles) {
    assert.ok(t.w <= 4096, `tile ${t.w} px`);
    assert.equal(t.first, next, 'whole channels in order');
    assert.equal(t.w, t.padL + t.count * lay.slotPitch + 16, 'each tile as wide as its channels');
    next += t.count;
  }
  assert.equal(next, 17);
  assert.equal(lay.tiles[0].padL, lay.pad.l);
  assert.ok(lay.tiles.slice(1).every((t) => t.padL === 12));
  // The pads grow with the label scale.
  assert.ok(lay.pad.l >= Math.ceil(46 * 1.8) && lay.pad.r === Math.ceil(16 * 1.8));
  assert.equal(lay.minH, lay.pad.t + Math.ceil(160 * 1.8) + lay.pad.b);

  const narrow = D.withTypography({ labels: 1.8 }, () => M.bankLayout(800, 400, L, 'tp', measurer(), {}, 2));
  assert.equal(narrow.tiles.length, 1, 'one canvas while the minimum width fits');
  assert.equal(narrow.tiles[0].w, narrow.minW, 'the minimum width when less is offered');
  assert.equal(narrow.slotPitch, narrow.slotPitchMin);

  const one = M.bankLayout(600, 100, liveOf(2), 'tp', measurer(), {}, 1);
  assert.equal(one.tiles[0].w, 600);
  assert.equal(one.canvasH, one.minH, 'never lower than the minimum');
  assert.ok(one.x0 >= one.pad.l && one.x0 + 2 * one.slotPitch <= 600 - one.pad.r, 'the slots fill the offered width');
  assert.equal(one.bw, 34, 'bars at most 34 px');

  const none = M.bankLayout(0, 0, liveOf(0), 'tp', measurer(), {}, 1);
  assert.deepEqual([plain(none.pad), none.minW, none.minH, none.slotPitch], [{ l: 46, r: 16, t: 32, b: 26 }, 96, 200, 28]);
});

test('the long-history span grows in steps with the recorded time, never past the chosen span', () => {
  // [chosen, recorded seconds, shown]
  const cases = [[86400, 180, 300], [86400, 0, 60], [600, 58, 120], [60, 3000, 60], [3600, 3500, 3600], [86400, 90000, 86400]];
  for (const [chosen, recorded, shown] of cases) assert.equal(M.longSpan(chosen, recorded), shown, `${chosen} s after ${recorded} s`);
});

test('faces: the table faces at their alignment, their deflection maps and the digital faces', () => {
  const ebu = M.face('ppmEBU', {}, { align: '20' });
  assert.deepEqual([ebu.lo, ebu.hi, ebu.ref, ebu.hot, ebu.over], [-32, -8, -20, -20, -11]);
  assert.deepEqual(plain(ebu.marks.find((m) => m.label === 'TEST')), { v: -20, label: 'TEST' });
  assert.ok(!ebu.marks.some((m) => m.label === '+9'), 'minor marks are not drawn');
  // The type II map is rescaled so that the range ends sit at 0 and 1.
  assert.equal(M.pos(ebu, -32), 0);
  assert.equal(M.pos(ebu, -8), 1);
  assert.ok(Math.abs(M.pos(ebu, -20) - (0.51 - 0.1) / (0.93 - 0.1)) < 1e-12);
  assert.equal(M.pos(ebu, -60), 0, 'clamped');
  assert.equal(M.face('ppmEBU', {}, { align: '18' }).ref, -18);

  const din = M.face('ppmDIN', {}, { align: '18' });
  assert.equal(din.map, null, 'no sourced deflection: linear in dB');
  assert.equal(M.pos(din, (din.lo + din.hi) / 2), 0.5);
  const vu = M.face('vu', {}, { align: '20' });
  assert.deepEqual([vu.ref, vu.hot, vu.over], [-20, -20, -20]);
  const k20 = M.face('k20', {}, { align: '18' });
  assert.deepEqual([k20.lo, k20.hi, k20.hot, k20.over], [-44, 0, -20, -16], 'K faces ignore the alignment preference');
  assert.ok(k20.marks.every((m) => (m.v + 20) % 4 === 0), 'only the labelled major marks');

  const L = liveOf(2);
  const tp = M.face('tp', L, {});
  assert.deepEqual([tp.lo, tp.hi, tp.hot, tp.over, tp.linear], [-60, 0, -6, -1, false]);
  const rms = M.face('rms', L, { align: '20' });
  assert.deepEqual([rms.hot, rms.over], [-20, -11]);
  const loud = M.face('loud', L, {});
  assert.deepEqual(plain(loud.marks.map((m) => m.v)), [-41, -32, -23, -14], 'bottom, target − 18 (the same), − 9, target, + 9 = top');
  assert.deepEqual([loud.hot, loud.over], [-23, -18]);
});

test('readings: the level meters only while they run, RMS from the channels with AES17', () => {
  const L = liveOf(2, { snap: {} });
  assert.equal(M.readings('ppmEBU', L, {}), null);
  const withLv = liveOf(2, { snap: { lv: { ppm2: [-20, -30], kRms: [-20, -21], kPeak: [-10, -11], rms: [-19, -18] } } });
  assert.deepEqual(plain(M.readings('ppmBBC', withLv, {}).v), [-20, -30]);
  assert.deepEqual(plain(M.readings('k14', withLv, {})), { v: [-20, -21], peak: [-10, -11] });
  assert.deepEqual(plain(M.readings('rms', withLv, { aes17: 'on' }).v), [-19, -18], 'the level meters\' RMS when present');
  const fromChannels = M.readings('rms', L, { aes17: 'on' }).v[0];
  assert.ok(Math.abs(fromChannels - (-20 + 3.0103)) < 1e-9, `rms ${fromChannels}`);
  assert.equal(M.typeNote('rms', { rmsWin: '600', aes17: 'on' }), 'RMS · 600 ms · AES17');
  assert.equal(M.typeNote('vu', { align: '20' }), 'VU · 300 ms · alignment −20 dBFS');
});

test('statistics and events: texts, escaping and their CSV files', () => {
  const L = liveOf(2, {
    labels: ['L,eft', '<b>R</b>'], sr: 48000,
    chanStats: [
      { peak: -3.456, peakAt: 1.25, tp: -2.5, tpAt: 2, ms: 0.01 * 4800, n: 4800, rmsMin: 0.05, rmsMax: 0.2, overN: 24000 },
      { peak: -Infinity, peakAt: 0, tp: -Infinity, tpAt: 0, ms: 0, n: 0, rmsMin: Infinity, rmsMax: -Infinity, overN: 0 }
    ]
  });
  const csv = M.statsCsv(L).split('\n');
  assert.equal(csv[0], M.STATS_CSV_HEADER);
  assert.equal(csv[1], '"L,eft",-3.46,1.25,-2.50,2.00,-26.02,-20.00,-13.98,17.50,0.50');
  assert.equal(csv[2], '"<b>R</b>",,,,,,,,,0.00');
  const html = M.statsHtml(L).rows;
  assert.ok(html.includes('&lt;b&gt;R&lt;/b&gt;') && !html.includes('<b>R'), 'labels are escaped');
  assert.equal(M.progTime(5.3), '0:05.3');
  assert.equal(M.progTime(3725), '1:02:05');

  const events = [
    { type: 'tp', t: 1, end: 1.5, wall: Date.UTC(2026, 0, 2, 3, 4, 5), media: null, value: 0.24, channel: 'R', threshold: -1 },
    { type: 'marker', t: 2, end: 2, wall: Date.UTC(2026, 0, 2, 3, 4, 6), media: 12.5, label: 'say "hi"' },
    { type: 'source', t: 3, end: 3, wall: NaN, label: '<i>x</i>' }
  ];
  assert.equal(M.eventText(events[0]), 'True peak +0.2 dBTP on R, over −1.0 · 0.5 s');
  assert.equal(M.eventsNote(events), '1 TP · 1 marker');
  assert.equal(M.eventsNote([]), 'None');
  const list = M.eventsHtml(events, 'file');
  assert.ok(list.indexOf('SOURCE') < list.indexOf('MARK'), 'newest first');
  assert.ok(list.includes('&lt;i&gt;x&lt;/i&gt;') && list.includes('0:12.5') && list.includes('>—<'));
  const lines = M.eventsCsv(events).split('\n');
  assert.equal(lines[0], M.EVENTS_CSV_HEADER);
  assert.equal(lines[1], '1.00,2026-01-02T03:04:05.000Z,,"tp",0.24,"R",-1.00,0.50,');
  assert.equal(lines[2], '2.00,2026-01-02T03:04:06.000Z,12.50,"marker",,,,0.00,"say ""hi"""');
  assert.equal(lines[3].split(',')[1], '', 'no clock without a wall time');
});

test('statistics and event CSVs write levels down to their last digit: no -150 dB cut-off', () => {
  // A channel whose quietest 300 ms read -160 dBFS, with the crest and peaks beside it.
  const L = liveOf(1, {
    labels: ['L'], sr: 48000,
    chanStats: [{ peak: -158, peakAt: 2, tp: -157.5, tpAt: 2.5, ms: 1e-16 * 4800, n: 4800, rmsMin: 1e-8, rmsMax: 1e-7, overN: 0 }]
  });
  assert.equal(M.statsCsv(L).split('\n')[1], '"L",-158.00,2.00,-157.50,2.50,-160.00,-160.00,-140.00,2.50,0.00');
  const quiet = { type: 'quiet', t: 4, end: 9, wall: Date.UTC(2026, 0, 2, 3, 4, 5), media: null, value: -160.25, channel: null, threshold: -155 };
  assert.equal(M.eventsCsv([quiet]).split('\n')[1], '4.00,2026-01-02T03:04:05.000Z,,"quiet",-160.25,,-155.00,5.00,');
});
