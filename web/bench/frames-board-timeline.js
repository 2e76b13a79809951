'use strict';
// bench:frames scenario "board-timeline-day": the Board with a 24-hour Timeline card over a full
// injected day (86,400 seconds: zones, true-peak and RMS curves, distribution and overview) and a
// one-hour Loudness clock, both drawn every frame.

/** Runs in the page: a live state holding a full day, the two cards, a Board frame every frame. */
function startDay() {
  if (!KM.ws || !KM.ws.board || !KM.boardViews.get('timeline') || !KM.boardViews.get('loudnessClock')) return { error: 'no Timeline or clock card on this page' };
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
  KM.ui.setWorkspace('board', false);
  const model = KM.ws.board._model();
  model.list().forEach((c) => model.remove(c.id));
  KM.ws.board._sync();
  KM.ws.board.addKind('timeline');
  KM.ws.board.addKind('loudnessClock');
  const [t, k] = model.list();
  KM.ws.board.updateCardSettings(t.id, { window: 1440, tpCurve: true, rmsCurve: true });
  KM.ws.board.updateCardSettings(k.id, { revolution: 3600 });
  model.move(t.id, 0, 0);
  model.resize(t.id, 0.6, 0.8);
  model.move(k.id, 0.62, 0);
  model.resize(k.id, 0.38, 0.8);
  KM.ws.board._sync();
  const draw = (now) => {
    KM.ws.board.draw(now);
    window.requestAnimationFrame(draw);
  };
  window.requestAnimationFrame(draw);
  return {};
}

module.exports = {
  'board-timeline-day': {
    rows: () => [{ label: 'board timeline day', query: '?skin=studio&theme=dark' }],
    async prepare(page) {
      const got = await page.evaluate(startDay);
      if (got.error) throw new Error(got.error);
      return '24 h timeline (86400 s, TP and RMS), 1 h clock';
    }
  }
};
