'use strict';
// bench:frames scenario "true-peak": the True Peak page with 32 channels fed 60 "ppm" messages a
// second (levels sweeping -60..0 dBTP so the hold, the zones and the over mark all change); its
// own loop draws at most one frame every 33 ms, so about 30 drawn frames a second are expected.

/** Runs in the page: posts 32-channel levels to the page itself 60 times a second. */
function feedPeakPage() {
  const labels = Array.from({ length: 32 }, (_, i) => 'Ch' + (i + 1));
  let n = 0;
  setInterval(() => {
    n += 1;
    const levels = labels.map((_, i) => (i % 7 === 0 && n % 40 < 5 ? null : -60 + ((n * 0.7 + i * 3) % 61)));
    window.postMessage({ type: 'ppm', labels, levels }, '*');
  }, 1000 / 60);
}

module.exports = {
  'true-peak': {
    path: '/ppm.html',
    ready: () => !!window.KirvoPeak,
    drawn: () => KirvoPeak.state().frames,
    rows: () => ['dark', 'light'].map((theme) => ({ label: `true-peak 32 ch ${theme}`, query: '', theme })),
    async prepare(page, r) {
      await page.evaluate((theme) => {
        localStorage.setItem('kirvo-meter-theme', theme);
        window.dispatchEvent(new StorageEvent('storage', { key: 'kirvo-meter-theme' }));
      }, r.theme);
      await page.evaluate(feedPeakPage);
      await page.waitForFunction(() => KirvoPeak.state().labels.length === 32);
      return '60 msg/s';
    }
  }
};
