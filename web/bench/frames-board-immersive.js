'use strict';
// bench:frames scenario "board-immersive": the "Immersive 7.1.4" built-in (peak meter, orbis,
// scope, SPACE, ceiling and vertical scope cards) with the 12-channel demo playing.

module.exports = {
  'board-immersive': {
    rows: () => [{ label: 'board immersive', query: '?skin=studio&theme=dark' }],
    async prepare(page) {
      const got = await page.evaluate(async () => {
        if (!KM.boardPresets || typeof KM.audio.toggleDemo !== 'function') return { error: 'no Board presets or demo signal on this page' };
        KM.ui.setWorkspace('board', false);
        if (!KM.boardPresets.recall('Immersive 7.1.4')) return { error: 'the "Immersive 7.1.4" built-in did not load' };
        if (!(await KM.audio.toggleDemo())) return { error: 'the demo signal did not start (no audio context?)' };
        return { cards: KM.ws.board._model().list().map((c) => c.kind).join(', ') };
      });
      if (got.error) throw new Error(got.error);
      // Time the cards once they have fields to draw, not while the demo starts.
      const fed = await page.waitForFunction(() => KM.orbisDiagnostics.family().fieldKind === 'field' && KM.ceilingDiagnostics.family().lastFieldKind === 'field',
        null, { timeout: 30000 }).then(() => true, () => false);
      return got.cards + (fed ? '' : ', no field yet');
    },
    async finish(page) {
      const got = await page.evaluate(() => ({
        heap: performance.memory ? performance.memory.usedJSHeapSize : null,
        orbis: KM.orbisDiagnostics.family(),
        ceiling: KM.ceilingDiagnostics.cards(),
        vertical: KM.verticalScopeDiagnostics.cards()
      }));
      const mib = got.heap === null ? 'n/a' : (got.heap / 1048576).toFixed(1) + ' MiB';
      const particles = (list) => list.map((c) => c.particles).join('/');
      return `JS heap ${mib}, orbis phase ${got.orbis.phaseAvailable ? 'on' : got.orbis.phaseReason}, ceiling particles ${particles(got.ceiling)}, vertical particles ${particles(got.vertical)}`;
    }
  }
};
