'use strict';
// Frame scenario of the Board's level and loudness cards: four each of "meters", "loudness" and
// "loudnessBars" (the first of each the base card, the rest copies on the own source) with the
// demo signal playing.
const KINDS = ['meters', 'loudness', 'loudnessBars'];

async function boardOfLoudnessCards(page) {
  const got = await page.evaluate(async (kinds) => {
    const B = KM.ws && KM.ws.board;
    if (!B || typeof KM.audio.toggleDemo !== 'function') return { error: 'no Board workspace or demo signal on this page' };
    if (!kinds.every((k) => KM.boardViews.get(k))) return { error: 'the loudness card views are not registered' };
    KM.ui.setWorkspace('board', false);
    const cards = Array.from({ length: 12 }, (_, i) => {
      const kind = kinds[i % 3];
      const rect = { x: (i % 4) * 0.25, y: Math.floor(i / 4) * (1 / 3), width: 0.24, height: 0.32 };
      return { id: 'bench-' + i, kind, base: i < 3, enabled: true, sourceId: 'own', settings: {}, layouts: { landscape: rect, portrait: null }, z: i + 1 };
    });
    B._model().restore({ schema: 'kirvo-meter-board', version: 1, role: 'analyzer', cards, shared: {}, activePreset: 'Default', orientations: { landscape: { width: 1, height: 1 }, portrait: null }, currentOrientation: 'landscape' });
    B._sync();
    if (!(await KM.audio.toggleDemo())) return { error: 'the demo signal did not start (no audio context?)' };
    return { cards: cards.length };
  }, KINDS);
  if (got.error) throw new Error(got.error);
  return `${got.cards} cards`;
}

module.exports = {
  'board-loudness': {
    rows: () => [{ label: 'board loudness cards', query: '?skin=studio&theme=dark' }],
    prepare: boardOfLoudnessCards
  }
};
