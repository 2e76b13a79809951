'use strict';
// The PCM card kit without a page: one subscription per family, members in step get only the new
// frames, others the whole packet, and a member's bounded history trims what it is given.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('../helpers/load-script.js');
const { pcmPacket } = require('../helpers/pcm-packet.js');

function kit() {
  const sandbox = loadScripts(['ui/draw.js', 'ui/draw-vectorscope.js', 'ui/board-views.js', 'ui/board-pcm-cards.js']);
  const listeners = [];
  sandbox.KM.analysis = { listenPcm(fn, o) { const e = { fn, frames: o.frames }; listeners.push(e); return () => listeners.splice(listeners.indexOf(e), 1); } };
  return { Kit: sandbox.KM.boardPcmCards, listeners, send: (p, s) => listeners.slice().forEach((l) => l.fn(p, s)) };
}

test('members in step get the new frames only; a refusal or a new identity brings the whole packet again', () => {
  const { Kit, listeners, send } = kit();
  const got = [];
  let accept = true;
  const fam = Kit.family(32768, (m, p, reason) => { got.push([m.name, p ? [p.sampleStart, p.actualFrames, p.data.length] : reason]); return p ? accept : false; });
  const a = { name: 'a' };
  const b = { name: 'b' };
  assert.equal(fam.join(a), true);
  const fill = (c, i) => (c + 1) * 1e-4 * (i % 100);
  send(pcmPacket({ frames: 1000, sampleStart: 0, fill }), { ok: true });
  fam.join(b);
  const second = pcmPacket({ frames: 1000, sampleStart: 400, fill });
  send(second, { ok: true });
  assert.deepEqual(got.splice(0), [['a', [0, 1000, 2000]], ['a', [1000, 400, 800]], ['b', [400, 1000, 2000]]]);
  // The new frames are the packet's own, channel by channel.
  const tail = [];
  fam.leave(b);
  const seen = Kit.family(32768, (m, p) => { tail.push(p); return true; });
  const c = { name: 'c' };
  seen.join(c);
  send(pcmPacket({ frames: 1000, sampleStart: 1400, fill }), { ok: true });
  send(pcmPacket({ frames: 1000, sampleStart: 1600, fill }), { ok: true });
  const last = tail[1];
  assert.equal(last.sampleStart, 2400);
  assert.equal(last.data[0], fill(0, 2400));
  assert.equal(last.data[200], fill(1, 2400));
  got.length = 0;
  accept = false;
  send(pcmPacket({ frames: 1000, sampleStart: 1800, fill }), { ok: true });
  accept = true;
  send(pcmPacket({ frames: 1000, sampleStart: 2000, fill }), { ok: true });
  send(pcmPacket({ frames: 1000, sampleStart: 2200, generation: 2, fill }), { ok: true });
  assert.deepEqual(got.map(([, p]) => p[1]), [200, 1000, 1000], 'after a refusal and for a new generation: whole packets');
  send(null, { ok: false, reason: 'pcm-idle' });
  assert.deepEqual(got.pop(), ['a', 'pcm-idle']);
  fam.leave(a);
  seen.leave(c);
  assert.equal(listeners.length, 0);
});

test('a member with a bounded history is given at most that many of the newest frames', () => {
  const { Kit, send } = kit();
  const sizes = [];
  const fam = Kit.family(32768, (m, p) => { sizes.push([p.sampleStart, p.actualFrames]); return true; });
  fam.join({ keepFrames: (rate) => rate / 100 });
  send(pcmPacket({ frames: 4800, sampleStart: 0 }), { ok: true });
  send(pcmPacket({ frames: 4800, sampleStart: 4000 }), { ok: true });
  send(pcmPacket({ frames: 4800, sampleStart: 8800 }), { ok: true });
  assert.deepEqual(sizes, [[4320, 480], [8320, 480], [13120, 480]]);
});
