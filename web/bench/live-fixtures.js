'use strict';
// Page-side fixtures shared by bench:frames scenarios. `injectDay` and `serveRoomSources` run in
// the page (page.evaluate); `roomPacket` builds the served packet in node.
const { krav } = require('../tests/helpers/krav.js');

/** Runs in the page: a live state holding a full day (86,400 s with TP and RMS) and a minute of 10 Hz history. */
function injectDay() {
  const cap = 86400;
  const f = () => new Float64Array(cap);
  const long = { n: cap, cap, head: 0, total: cap, sMax: f(), mMax: f(), tp: f(), rms: f(), gap: new Uint8Array(cap), marks: new Uint8Array(cap) };
  for (let k = 0; k < cap; k++) {
    long.sMax[k] = -23 + 6 * Math.sin(k / 900);
    long.mMax[k] = long.sMax[k] + 2 * Math.sin(k / 7);
    long.tp[k] = long.sMax[k] + 12;
    long.rms[k] = long.sMax[k] - 3;
    long.gap[k] = k % 600 === 599 ? 1 : 0;
  }
  const hist = Array.from({ length: 6000 }, (_, i) => -23 + 4 * Math.sin(i / 50));
  KM.live = Object.assign({}, KM.live, {
    engine: 'audioworklet', source: { kind: 'file', name: 'day.wav' }, labels: ['L', 'R'], measureChannels: 2, sr: 48000,
    meteringClockMode: 'free-run', long, hist: { s: hist, m: hist, lv: null, flags: [], total: hist.length },
    res: Object.assign({}, KM.live.res, { m: -21, s: -22 })
  });
}

/** Two channels of 4096 frames of a 997 Hz tone as the application's analysis packet. */
function roomPacket() {
  const samples = Array.from({ length: 2 * 4096 }, (_, i) => 0.4 * Math.sin((2 * Math.PI * 997 * (i % 4096)) / 48000));
  return Array.from(krav({ Uint8Array, DataView }, { actualFrames: 4096, labels: ['L', 'R'], samples }));
}

/**
 * Runs in the page: the fake application host serves `bytes` for every uid, advanced by 4800
 * frames every 100 ms, and the engine lists the uids as room sources named `${name} i`.
 */
function serveRoomSources({ bytes, uids, name }) {
  const urls = uids.map((u) => `kirvo-connect://pcm/analysis-4096.bin?uid=${encodeURIComponent(u)}`);
  const packet = Uint8Array.from(bytes);
  const view = new DataView(packet.buffer);
  let start = 1000;
  const advance = () => {
    start += 4800;
    view.setBigInt64(34, BigInt(start), true);
    view.setBigInt64(42, BigInt(start + 4096), true);
    urls.forEach((u) => __fakeApp.serve(u, packet));
  };
  advance();
  setInterval(advance, 100);
  KM.audio.listRerovevSources = () => Promise.resolve(uids.map((u, i) => ({ deviceId: u, label: `${name} ${i} \u00b7 2 ch`, channels: 2, kind: 'rerovev' })));
}

module.exports = { injectDay, roomPacket, serveRoomSources };
