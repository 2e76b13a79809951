'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('../helpers/load-script.js');
const { fakeContext, canvasOf } = require('../helpers/fake-context.js');

const { KM } = loadScripts(['ui/storage.js', 'ui/theme.js', 'ui/draw.js', 'ui/draw-helpers.js', 'ui/draw-image.js', 'ui/draw-vectorscope.js']);
const D = KM.draw;
const T = {
  glass: '#050505', line: '#222222', 'line-strong': '#333333', muted: '#999999', ink: '#eeeeee', recess: '#111111',
  'meter-ok': '#00ff00', 'meter-hot': '#ffaa00', 'meter-over': '#ff0000', colorKey: 'dark|auto',
  trace: KM.theme.makeTrace('auto', { skin: 'panel', name: 'dark', accent: '#4fc7a6', ink: '#eeeeee' })
};
const NINE = ['L', 'R', 'C', 'M', 'Lw', 'Rw', 'Ls', 'Rs', 'Ltf']; // C and M share a place
const ROWS9 = ['L', 'R', 'C', 'LFE', 'Ls', 'Rs', 'Lss', 'Rss', 'Ltf'];

function overlaps(nodes) {
  const out = [];
  for (let i = 0; i < nodes.length; i++) {
    for (let j = i + 1; j < nodes.length; j++) {
      const a = nodes[i];
      const b = nodes[j];
      if (Math.abs(a.x - b.x) < (a.w + b.w) / 2 + 3 - 1e-6 && Math.abs(a.y - b.y) < (a.h + b.h) / 2 + 3 - 1e-6) out.push([a.label, b.label]);
    }
  }
  return out;
}

test('speaker plan: crowded nodes end apart, or where the 60th round left them', () => {
  for (const [W, H] of [[220, 200], [300, 240], [200, 192]]) {
    const plan = D.fieldNodes(W, H, NINE);
    assert.equal(plan.rows, false, `${W}x${H} draws the plan`);
    assert.ok(plan.rounds > 0, 'the nodes started out overlapping');
    if (plan.rounds < 60) assert.deepEqual(overlaps(plan.nodes), [], `${W}x${H}`);
    else assert.equal(plan.rounds, 60);
    for (const n of plan.nodes) assert.ok(n.y - n.h / 2 >= 14 - 1e-9 && n.x - n.w / 2 >= -1e-9 && n.x + n.w / 2 <= W + 1e-9, `${n.label} inside`);
  }
});

test('speaker plan: positions by azimuth, top layer on the inner ring, LFE below the centre', () => {
  const plan = D.fieldNodes(800, 700, ['L', 'R', 'C', 'LFE', 'Ltf', 'X1']);
  const at = Object.fromEntries(plan.nodes.map((n) => [n.label, n]));
  assert.ok(Math.abs(at.C.x - plan.cx) < 1e-9 && at.C.y < plan.cy, 'C straight up');
  assert.ok(at.L.x < plan.cx && at.R.x > plan.cx, 'positive azimuths lie to the left');
  assert.ok(Math.abs(Math.hypot(at.Ltf.x - plan.cx, at.Ltf.y - plan.cy) - 0.55 * plan.R) < 1e-6);
  assert.ok(at.LFE.y > plan.cy);
  assert.equal(at.X1.layer, 'none');
  assert.equal(plan.top, true);
});

test('small plans draw the rows view, front to back with left first', () => {
  assert.equal(D.fieldNodes(160, 150, ROWS9).rows, true);
  const rows = D.fieldRows(160, 150, ROWS9);
  assert.deepEqual(Array.from(rows, (r) => r.name), ['EAR', 'TOP', 'LFE']);
  assert.deepEqual(Array.from(rows[0].items, (i) => i.label), ['C', 'L', 'R', 'Lss', 'Rss', 'Ls', 'Rs']);
  const c = fakeContext();
  D.field(canvasOf(c, 160, 150), { labels: ROWS9, chanLoud: ROWS9.map(() => -20) }, T);
  assert.ok(c.calls.some((k) => k.op === 'fillText' && k.args[0] === 'TOP'));
});

test('level bars light in the zone colours (hot −18, over −9)', () => {
  const c = fakeContext();
  const labels = ['L', 'R', 'C'];
  D.field(canvasOf(c, 600, 500), { labels, chanLoud: [-30, -12, -3] }, T);
  const lit = c.calls.filter((k) => k.op === 'fillRect' && k.args[3] === 3 && k.fill !== T.recess).map((k) => k.fill);
  assert.deepEqual(lit, [T['meter-ok'], T['meter-hot'], T['meter-over']]);
});

test('vectorscope: a mono source stays on the vertical M axis', () => {
  const c = fakeContext();
  const bufL = new Float32Array(2048).map((_, i) => 0.5 * Math.sin(i / 10));
  D.vectorscope(canvasOf(c, 300, 300), { bufL, bufR: new Float32Array(2048), labels: ['M'] }, T, {});
  const dots = c.calls.filter((k) => k.op === 'fillRect' && k.args[2] === 1.5);
  assert.ok(dots.length > 900);
  for (const d of dots) assert.ok(Math.abs(d.args[0] + 0.75 - 150) < 1e-9, 'x on the centre line');
});
