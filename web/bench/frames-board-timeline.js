'use strict';
// bench:frames scenario "board-timeline-day": the Board with a 24-hour Timeline card over a full
// injected day (86,400 seconds: zones, true-peak and RMS curves, distribution and overview) and a
// one-hour Loudness clock, both drawn every frame.
const { injectDay } = require('./live-fixtures.js');

/** Runs in the page after `injectDay`: the two cards, a Board frame every frame. */
function startDay() {
  if (!KM.ws || !KM.ws.board || !KM.boardViews.get('timeline') || !KM.boardViews.get('loudnessClock')) return { error: 'no Timeline or clock card on this page' };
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
      await page.evaluate(injectDay);
      const got = await page.evaluate(startDay);
      if (got.error) throw new Error(got.error);
      return '24 h timeline (86400 s, TP and RMS), 1 h clock';
    }
  }
};
