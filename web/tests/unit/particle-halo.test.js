'use strict';
// The particle colours, copies and halos the scope-like renderers share.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('../helpers/load-script.js');
const { fakeContext } = require('../helpers/fake-context.js');

const H = loadScripts(['ui/particle-halo.js']).KirvoParticleHalo;
const BASE = { colour: 'frequency', tint: 50, white: 30, decaySeconds: 0.35, blur: 0.8 };
const particle = (o) => ({ hz: 1000, intensity: 1, heightFraction: 0, bedFraction: 1, lfeFraction: 0, ...o });
const near = (a, b, what) => assert.ok(Math.abs(a - b) < 1e-9, `${what}: ${a} vs ${b}`);

test('the hue follows the colour mode', () => {
  const cases = [
    ['frequency', { hz: 20 }, 230],
    ['frequency', { hz: 20000 }, 10],
    ['frequency', { hz: 200 }, 230 - 220 / 3],
    ['frequency', { hz: 5 }, 230],
    ['frequency', { hz: 96000 }, 10],
    ['layer', { heightFraction: 0.6, bedFraction: 0.4 }, 274],
    ['layer', { heightFraction: 0, bedFraction: 1, lfeFraction: 0.8 }, 39],
    ['layer', { heightFraction: 0.2, bedFraction: 0.8, lfeFraction: 0.7 }, 191],
    ['threeBand', { hz: 249 }, 217],
    ['threeBand', { hz: 250 }, 38],
    ['threeBand', { hz: 3999 }, 38],
    ['threeBand', { hz: 4000 }, 350]
  ];
  for (const [colour, p, hue] of cases) near(H.hsl(particle(p), { ...BASE, colour }).h, hue, `${colour} ${JSON.stringify(p)}`);
});

test('saturation follows the tint and lightness the white, rounded and clamped', () => {
  const cases = [[0, 0, 45, 47], [50, 30, 68, 60], [100, 100, 90, 90], [33, 77, 60, 80]];
  for (const [tint, white, s, l] of cases) {
    const c = H.hsl(particle({}), { ...BASE, tint, white });
    assert.deepEqual([c.s, c.l], [s, l], `tint ${tint} white ${white}`);
    assert.match(c.css, new RegExp(`^hsl\\([0-9.]+, ${s}%, ${l}%\\)$`));
  }
});

test('copies by density, the band stride and the picked frames', () => {
  for (const [density, copies] of [[4, 8], [0.25, 1], [0.5, 1], [0.51, 2], [1.28, 3], [3.9, 8]]) assert.equal(H.copies(density), copies, `density ${density}`);
  for (const [n, stride] of [[128, 1], [129, 2], [512, 4]]) assert.equal(H.stride(n), stride, `${n} bands`);
  const frames = Array.from({ length: 30 }, (_, i) => i);
  assert.deepEqual([...H.pickFrames(frames)], [0, 4, 8, 12, 17, 21, 25, 29]);
  assert.deepEqual([...H.pickFrames([1, 2, 3])], [1, 2, 3]);
});

test('halo records: last three frames, fade by age, radius and opacity with the blur gain clamped', () => {
  const rate = 48000;
  const frame = (end, ps) => ({ sampleEnd: end, sampleRate: rate, particles: ps });
  const p = particle({ intensity: 0.5 });
  // Four frames 0.1 s apart: the oldest is left out, the newest has full fade.
  const frames = [0, 1, 2, 3].map((i) => frame(rate + i * 4800, [p]));
  const now = (rate + 3 * 4800) / rate;
  const place = () => ({ x: 10, y: 20 });
  for (const [blur, gain] of [[0, 0.7], [1, 1], [8, 3], [100, 3]]) {
    const list = H.list(frames, now, { ...BASE, decaySeconds: 0.5, blur }, 100, place);
    assert.equal(list.length, 3, `blur ${blur}`);
    const ages = [0.2, 0.1, 0];
    list.forEach((q, i) => {
      const fade = Math.pow(1 - ages[i] / 0.5, 1.5);
      near(q.radius, 100 * (0.08 + 0.3 * 0.5) * Math.min(1.6, gain), `radius at blur ${blur}`);
      near(q.opacity, (0.08 + 0.5 * Math.pow(0.5, 1.2)) * fade * gain / 3, `opacity of frame ${i} at blur ${blur}`);
    });
  }
  // A frame older than the decay gives no halo; the decay never counts below 0.05 s.
  assert.equal(H.list(frames, now + 1, { ...BASE, decaySeconds: 0.5 }, 100, place).length, 0);
  assert.equal(H.list([frame(rate, [p])], 1 + 0.04, { ...BASE, decaySeconds: 0.05 }, 100, place).length, 1);
  // More than 128 particles: every second one.
  const many = Array.from({ length: 200 }, () => p);
  assert.equal(H.list([frame(rate, many)], 1, BASE, 100, place).length, 100);
});

test('halos add light on dark themes and draw over at 60 % on light ones', () => {
  const rec = { x: 5, y: 5, radius: 10, opacity: 0.5, h: 100, s: 50, l: 50 };
  for (const [dark, op, alpha] of [[true, 'lighter', 0.5], [false, 'source-over', 0.3]]) {
    const c = fakeContext();
    let seen = null;
    const fill = c.fill;
    c.fill = (...a) => { seen = c.globalCompositeOperation; fill(...a); };
    H.paint(c, [rec], dark);
    assert.equal(seen, op);
    const drawn = c.calls.find((k) => k.op === 'arc' || k.op === 'drawImage');
    near(drawn.alpha, alpha, 'opacity');
  }
});
