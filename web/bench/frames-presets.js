'use strict';
// bench:frames scenario "presets-step": the Board with the demo playing while › steps through
// every built-in preset of the browser, one step every 250 ms; each step replaces every card. The
// note gives the steps taken and the slowest step (click to the Board's next drawn frame).

const STEP_MS = 250;

module.exports = {
  'presets-step': {
    rows: () => [{ label: 'presets step', query: '?skin=studio&theme=dark' }],
    async prepare(page) {
      const got = await page.evaluate(async () => {
        if (!KM.boardPresets || typeof KM.audio.toggleDemo !== 'function') return { error: 'no Board presets or demo signal on this page' };
        KM.ui.setWorkspace('board', false);
        if (!(await KM.audio.toggleDemo())) return { error: 'the demo signal did not start (no audio context?)' };
        const s = KM.boardPresets.store();
        return { builtins: s.allNames().filter((n) => s.isBuiltin(n)).length };
      });
      if (got.error) throw new Error(got.error);
      await page.waitForFunction(() => Number.isFinite(KM.live.res.m), null, { timeout: 10000 });
      return `${got.builtins} built-ins`;
    },
    async during(page, seconds) {
      const end = Date.now() + seconds * 1000;
      let steps = 0;
      let slowest = 0;
      while (Date.now() < end) {
        const ms = await page.evaluate(() => new Promise((resolve) => {
          const t0 = performance.now();
          document.getElementById('board-next').click();
          requestAnimationFrame(() => resolve(performance.now() - t0));
        }));
        steps += 1;
        slowest = Math.max(slowest, ms);
        await new Promise((r) => setTimeout(r, STEP_MS));
      }
      return `steps ${steps}, slowest step ${slowest.toFixed(1)} ms`;
    }
  }
};
