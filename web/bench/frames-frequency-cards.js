'use strict';
// bench:frames scenario "board-spectral": the Board with four 1/12-octave RTA cards and sixteen
// spectrogram cards on the demo signal; the note gives the page's JavaScript heap after the timed
// window and the spectrogram budget in use.

async function boardSpectral(page) {
  const got = await page.evaluate(async () => {
    const B = KM.ws && KM.ws.board;
    if (!B || typeof KM.audio.toggleDemo !== 'function') return { error: 'no Board workspace or demo signal on this page' };
    KM.ui.setWorkspace('board', false);
    const cards = [];
    for (let i = 0; i < 20; i++) {
      const rta = i < 4;
      const rect = { x: (i % 5) * 0.2, y: Math.floor(i / 5) * 0.25, width: 0.19, height: 0.24 };
      cards.push({ id: 'bench-' + i, kind: rta ? 'rta' : 'spectrogram', base: i === 0 || i === 4, enabled: true, sourceId: 'own', settings: rta ? { fraction: 12 } : {}, layouts: { landscape: rect, portrait: null }, z: i + 1 });
    }
    B._model().restore({ schema: 'kirvo-meter-board', version: 1, role: 'analyzer', cards, shared: {}, activePreset: 'Default', orientations: { landscape: { width: 1, height: 1 }, portrait: null }, currentOrientation: 'landscape' });
    B._sync();
    if (!(await KM.audio.toggleDemo())) return { error: 'the demo signal did not start (no audio context?)' };
    return {};
  });
  if (got.error) throw new Error(got.error);
  return '4 RTA 1/12, 16 spectrograms';
}

async function heapNote(page) {
  const got = await page.evaluate(() => ({
    heap: performance.memory ? performance.memory.usedJSHeapSize : null,
    active: KM.spectrogramDiagnostics ? KM.spectrogramDiagnostics().active : null
  }));
  const mib = got.heap === null ? 'n/a' : (got.heap / 1048576).toFixed(1) + ' MiB';
  return `JS heap ${mib}, spectrograms active ${got.active}`;
}

module.exports = {
  'board-spectral': {
    rows: () => [{ label: 'board spectral', query: '?skin=studio&theme=dark' }],
    prepare: boardSpectral,
    finish: heapNote
  }
};
