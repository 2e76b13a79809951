'use strict';
// bench:frames scenario "board-spatial": three SPACE cards and three Scope cards (density 4, blur 8)
// on the 12-channel demo. The Board holds one Scope card (it allows no copies), so the other two
// are drawn by the scenario on canvases of the same size in the same animation frames. The Board
// is stored before the page loads, as a user's would be.

const SCOPE = { density: 4, blur: 8 };

function boardDoc() {
  const cards = [0, 1, 2].map((i) => ({
    id: 'space-' + i, kind: 'space', base: i === 0, enabled: true, sourceId: 'own', settings: { halo: 4, trail: 0.5 },
    layouts: { landscape: { x: i * 0.33, y: 0, width: 0.32, height: 0.49 }, portrait: null }, z: i + 1
  }));
  cards.push({ id: 'scope-0', kind: 'scope', base: true, enabled: true, sourceId: 'own', settings: SCOPE, layouts: { landscape: { x: 0, y: 0.5, width: 0.32, height: 0.49 }, portrait: null }, z: 4 });
  return { schema: 'kirvo-meter-board', version: 1, role: 'analyzer', cards, shared: {}, activePreset: 'Default', orientations: { landscape: { width: 1, height: 1 }, portrait: null }, currentOrientation: 'landscape' };
}

async function install(page) {
  await page.addInitScript((doc) => localStorage.setItem('kirvo-meter-board-v1', doc), JSON.stringify(boardDoc()));
}

async function boardSpatial(page) {
  await page.evaluate((scope) => {
    const def = KM.boardViews.get('scope');
    const extra = [1, 2].map((i) => {
      const canvas = document.createElement('canvas');
      canvas.style.cssText = `position:fixed;left:${i * 33}vw;top:50vh;width:32vw;height:45vh`;
      document.body.appendChild(canvas);
      return { canvas, card: { id: 'scope-' + i, kind: 'scope', enabled: true, sourceId: 'own', base: false, settings: scope }, state: {} };
    });
    const loop = () => {
      extra.forEach((e) => def.draw(e.canvas, e.card, e.state));
      requestAnimationFrame(loop);
    };
    requestAnimationFrame(loop);
  }, SCOPE);
  // Time the cards with fields to draw, not while the demo starts.
  const fed = await page.waitForFunction(() => KM.spaceDiagnostics.family().lastFieldKind === 'field', null, { timeout: 30000 }).then(() => true, () => false);
  return '3 SPACE, 3 Scope (density 4, blur 8)' + (fed ? '' : ', no field yet');
}

async function familyNote(page) {
  const got = await page.evaluate(() => ({
    heap: performance.memory ? performance.memory.usedJSHeapSize : null,
    space: KM.spaceDiagnostics.family(),
    scope: KM.scopeDiagnostics.family()
  }));
  const mib = got.heap === null ? 'n/a' : (got.heap / 1048576).toFixed(1) + ' MiB';
  return `JS heap ${mib}, SPACE ${got.space.retained} (${got.space.lastFieldKind}), Scope ${got.scope.retained} (${got.scope.lastFieldKind})`;
}

module.exports = {
  'board-spatial': {
    rows: () => [{ label: 'board spatial', query: '?skin=studio&theme=dark&present=1&ws=board&demo=1' }],
    install,
    prepare: boardSpatial,
    finish: familyNote
  }
};
