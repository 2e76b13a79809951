'use strict';
// bench:frames scenario "board-vu-corr": the Board with 32 VU cards and 4 correlation cards on the
// demo signal, all fed from one PCM subscription per family; the note gives the page's JS heap
// (used / total, MiB, read through the DevTools protocol after a collection) and the cards drawn.

async function boardOfVuAndCorrelation(page) {
  const got = await page.evaluate(async () => {
    const B = KM.ws && KM.ws.board;
    if (!B || !KM.boardViews.get('vu') || typeof KM.audio.toggleDemo !== 'function') return { error: 'no Board, VU card or demo signal on this page' };
    KM.ui.setWorkspace('board', false);
    const cards = [];
    for (let i = 0; i < 36; i++) {
      const vu = i < 32;
      const col = i % 6;
      const row = Math.floor(i / 6);
      const rect = { x: col / 6, y: row / 6, width: 1 / 6 - 0.002, height: 1 / 6 - 0.002 };
      cards.push({ id: 'bench-' + i, kind: vu ? 'vu' : 'correlation', base: i === 0 || i === 32, enabled: true, sourceId: 'own',
        settings: vu ? { channels: i % 2 ? 'lr' : 'downmix', face: i % 3 ? 'dark' : 'cream' } : {},
        layouts: { landscape: rect, portrait: null }, z: i + 1 });
    }
    B._model().restore({ schema: 'kirvo-meter-board', version: 1, role: 'analyzer', cards, shared: {}, activePreset: 'Default', orientations: { landscape: { width: 1, height: 1 }, portrait: null }, currentOrientation: 'landscape' });
    B._sync();
    if (!(await KM.audio.toggleDemo())) return { error: 'the demo signal did not start (no audio context?)' };
    return {};
  });
  if (got.error) throw new Error(got.error);
  await page.waitForFunction(() => KM.vuDiagnostics._family().end !== null, null, { timeout: 10000 });
  return '32 VU + 4 correlation';
}

async function heapNote(page) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('HeapProfiler.collectGarbage');
  const heap = await cdp.send('Runtime.getHeapUsage');
  await cdp.detach();
  const counts = await page.evaluate(() => ({ vu: KM.vuDiagnostics._cardCount(), corr: KM.correlationDiagnostics._resourceState().active }));
  const mib = (b) => (b / 1048576).toFixed(1);
  return `heap ${mib(heap.usedSize)} / ${mib(heap.totalSize)} MiB, admitted ${counts.vu} VU ${counts.corr} correlation`;
}

module.exports = {
  'board-vu-corr': {
    rows: () => [{ label: 'board-vu-corr demo', query: '?demo=0' }],
    prepare: boardOfVuAndCorrelation,
    finish: heapNote
  }
};
