'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('../helpers/load-script.js');

const { KM } = loadScripts(['ui/storage.js', 'ui/theme.js', 'ui/draw.js', 'ui/draw-helpers.js', 'ui/draw-hero.js']);
const D = KM.draw;
const T = {
  ink: '#eeeeee', muted: '#999999', faint: '#555555', line: '#222222', 'line-strong': '#333333', recess: '#111111',
  accent: '#4fc7a6', pass: '#00ff00', warn: '#ffaa00', fail: '#ff0000', skin: 'radar'
};

/** Records arcs drawn with their stroke colour and dash, and filled rectangles. */
function recorder() {
  const ops = { arcs: [], rects: [] };
  let dash = [];
  let arcs = [];
  const c = {
    ops, font: '', fillStyle: '', strokeStyle: '', lineWidth: 1, textAlign: '', textBaseline: '',
    measureText: (t) => ({ width: 6 * String(t).length }),
    setTransform() {}, clearRect() {}, moveTo() {}, lineTo() {}, closePath() {}, fill() {}, fillText() {}, strokeRect() {},
    beginPath() { arcs = []; },
    arc(x, y, r) { arcs.push(r); },
    setLineDash(d) { dash = d.slice(); },
    stroke() { arcs.forEach((r) => ops.arcs.push({ r, stroke: this.strokeStyle, dash: dash.slice() })); },
    fillRect(x, y, w, h) { ops.rects.push({ x, y, w, h, fill: this.fillStyle }); }
  };
  return c;
}

function canvas(c, w = 400, h = 300) {
  return { clientWidth: w, clientHeight: h, width: 0, height: 0, getContext: () => c };
}

test('hero radar: the integrated value is a dashed ring in its verdict colour', () => {
  const cases = [[-20.5, T.warn], [-23.4, T.pass], [-30, T.fail]];
  for (const [i, colour] of cases) {
    const c = recorder();
    const L = { view: { scale: '9' }, target: { lufs: -23, tol: 1 }, res: { i }, hist: { m: [], s: [], total: 0 } };
    const geo = D.hero(canvas(c), L, T);
    const ring = c.ops.arcs.find((a) => a.dash.length === 2);
    assert.equal(ring.stroke, colour, `I ${i}`);
    assert.ok(Math.abs(ring.r - geo.radius(i)) < 1e-9);
  }
});

test('target scale: the integrated marker takes the verdict colour, no marker without a value', () => {
  const L = { view: { scale: '9' }, target: { lufs: -23, tol: 1 }, res: { i: -20.5, s: -22, m: -25 } };
  const c = recorder();
  const lay = D.hero(canvas(c, 400, 60), L, Object.assign({}, T, { skin: 'panel' }));
  const marker = c.ops.rects.find((r) => r.w === 3);
  assert.equal(marker.fill, T.warn);
  assert.ok(Math.abs(marker.x - (Math.round(lay.x(-20.5)) - 1)) < 1e-9);
  const idle = recorder();
  D.hero(canvas(idle, 400, 60), Object.assign({}, L, { res: { i: -Infinity } }), Object.assign({}, T, { skin: 'panel' }));
  assert.equal(idle.ops.rects.filter((r) => r.w === 3).length, 0);
});

test('hero radar: ring labels never overlap, the target is always labelled', () => {
  for (let h = 200; h <= 1000; h += 40) {
    const w = 2 * h;
    const c = recorder();
    const texts = [];
    c.fillText = function (t, x, y) { texts.push({ t: String(t), x, y, w: c.measureText(t).width, font: c.font }); };
    const L = { view: { scale: '9' }, target: { lufs: -23, tol: 1 }, res: { i: -23 }, hist: { m: [], s: [], total: 0 } };
    D.hero(canvas(c, w, h), L, T);
    const cy = h / 2;
    const ring = texts.filter((e) => e.y === cy && /^(\u2212)?\d+$/.test(e.t)).sort((a, b) => a.x - b.x);
    assert.ok(ring.some((e) => e.t === '\u221223'), `${w}x${h}: the target label`);
    for (let k = 1; k < ring.length; k++) {
      assert.ok(ring[k].x >= ring[k - 1].x + ring[k - 1].w, `${w}x${h}: ${ring[k - 1].t} and ${ring[k].t} overlap`);
    }
  }
});
