'use strict';
// bench:frames scenario "board-phase": the Board with four vectorscopes at persistence 1 (the
// 65,536-point trail) and four goniometers at density 100, fed by the demo signal. The note gives
// the points each kind drew in the last frame.

/** Runs in the page: the eight cards on a 4 × 2 grid, then the demo. */
async function boardOfPhaseCards() {
  const B = KM.ws && KM.ws.board;
  if (!B || typeof KM.audio.toggleDemo !== 'function' || !KM.boardViews.get('goniometer')) return { error: 'no Board, phase cards or demo signal on this page' };
  KM.ui.setWorkspace('board', false);
  const cards = Array.from({ length: 8 }, (_, i) => {
    const kind = i < 4 ? 'vectorscope' : 'goniometer';
    const rect = { x: (i % 4) * 0.25, y: Math.floor(i / 4) * 0.5, width: 0.24, height: 0.48 };
    const settings = kind === 'vectorscope' ? { persistence: 1 } : { density: 100 };
    return { id: 'phase-' + i, kind, base: i % 4 === 0, enabled: true, sourceId: 'own', settings, layouts: { landscape: rect, portrait: null }, z: i + 1 };
  });
  B._model().restore({ schema: 'kirvo-meter-board', version: 1, role: 'analyzer', cards, shared: {}, activePreset: 'Default', orientations: { landscape: { width: 1, height: 1 }, portrait: null }, currentOrientation: 'landscape' });
  B._sync();
  if (!(await KM.audio.toggleDemo())) return { error: 'the demo signal did not start (no audio context?)' };
  return {};
}

module.exports = {
  'board-phase': {
    rows: () => [{ label: 'board-phase studio dark', query: '?skin=studio&theme=dark' }],
    async prepare(page) {
      const got = await page.evaluate(boardOfPhaseCards);
      if (got.error) throw new Error(got.error);
      await page.waitForFunction(() => KM.vectorscopeDiagnostics.states().some((s) => s.points > 0), null, { timeout: 15000 });
      return '4 vectorscopes, 4 goniometers';
    },
    async finish(page) {
      const got = await page.evaluate(() => ({
        vectorscope: KM.vectorscopeDiagnostics.states().reduce((n, s) => n + s.points, 0),
        goniometerBytes: KM.goniometerDiagnostics._family().retainedBytes
      }));
      return `vectorscope points ${got.vectorscope}, goniometer history ${Math.round(got.goniometerBytes / 1024)} KiB`;
    }
  }
};
