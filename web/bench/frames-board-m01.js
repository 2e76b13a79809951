'use strict';
// bench:frames scenario "board-m01": the Board with three peak meter cards (vertical zones, LED
// horizontal, K-14) and three downmix cards on a generated 32-channel WAV (1 kHz sines from −40 to
// −9 dBFS, one dB apart, looped). A Board allows one downmix card, so the other two are drawn
// every frame on canvases of their own beside it.
const { wavFile } = require('../tests/helpers/audio-files.js');
const { sineSegments } = require('../tests/helpers/signals.js');

const SETTINGS = [
  { customColours: 'On zones', orientation: 'Vertical', valueReadout: 'Peak' },
  { customColours: 'On zones', segments: 'LED', orientation: 'Horizontal', overCounter: 'On' },
  { kSystem: 'K-14', reference: -14, rmsWindow: '160 ms', rmsAes17: '+3 dB', truePeakReadout: true }
];

async function prepare(page) {
  const levels = Array.from({ length: 32 }, (_, c) => -40 + c);
  const b64 = wavFile({ channels: 32, rate: 48000, bits: 16, planar: sineSegments(48000, [{ seconds: 2, dbfs: levels }], 32) }).toString('base64');
  const got = await page.evaluate(async ({ b64, settings }) => {
    const B = KM.ws && KM.ws.board;
    if (!B || !KM.boardViews.get('meterView') || !KM.boardViews.get('downmix')) return { error: 'no Board or peak meter cards on this page' };
    KM.ui.setWorkspace('board', false);
    const rect = (i) => ({ x: (i % 3) * 0.33, y: Math.floor(i / 3) * 0.5, width: 0.32, height: 0.48 });
    const cards = settings.map((s, i) => ({ id: 'm' + i, kind: 'meterView', base: i === 0, enabled: true, sourceId: 'own', settings: s, layouts: { landscape: rect(i), portrait: null }, z: i + 1 }))
      .concat([{ id: 'd0', kind: 'downmix', base: true, enabled: true, sourceId: 'own', settings: { includeLFE: false, followMainMeterSettings: true, meterSettings: null }, layouts: { landscape: rect(3), portrait: null }, z: 4 }]);
    B._model().restore({ schema: 'kirvo-meter-board', version: 1, role: 'analyzer', cards, shared: {}, activePreset: 'Default', orientations: { landscape: { width: 1, height: 1 }, portrait: null }, currentOrientation: 'landscape' });
    B._sync();
    const extra = [1, 2].map((i) => {
      const canvas = document.createElement('canvas');
      canvas.style.cssText = `position:fixed;right:${(i - 1) * 460}px;bottom:0;width:450px;height:420px`;
      document.body.appendChild(canvas);
      return { canvas, card: { id: 'bench-d' + i, kind: 'downmix', enabled: true, sourceId: 'own', settings: { includeLFE: i === 1, followMainMeterSettings: true, meterSettings: null } }, state: {} };
    });
    const draw = () => {
      for (const e of extra) KM.boardViews.get('downmix').draw(e.canvas, e.card, e.state, {});
      window.requestAnimationFrame(draw);
    };
    window.requestAnimationFrame(draw);
    const bytes = Uint8Array.from(atob(b64), (ch) => ch.charCodeAt(0));
    if (!(await KM.audio.loadFile(new File([bytes], 'board-m01.wav')))) return { error: 'the WAV did not play (no audio context?)' };
    return { channels: KM.live.labels.length };
  }, { b64, settings: SETTINGS });
  if (got.error) throw new Error(got.error);
  await page.waitForFunction(() => KM.meterViewBoard.family().admitted === 3 && KM.downmixDiagnostics.family().ready, null, { timeout: 10000 });
  return `${got.channels} ch, 3 peak meter + 3 downmix cards`;
}

module.exports = {
  'board-m01': {
    rows: () => [{ label: 'board-m01 studio dark', query: '?skin=studio&theme=dark' }],
    prepare
  }
};
