'use strict';
// bench:frames scenario "settings-open": the application page (fake host) with the demo metering
// live and Settings open while LAN share, discovery and receiver events arrive ten times a second,
// most of them repeating the last state. The note counts the DOM changes inside Settings per
// second: the rows write only what changed.
const { installAppHost } = require('../tests/helpers/fake-app-host.js');

/** Runs in the page: opens Settings, starts the events and the change count. */
function startSettingsEvents() {
  if (!window.__fakeApp || typeof KM.audio.toggleDemo !== 'function') return { error: 'needs the fake application host and the demo signal' };
  KM.ui.openPopover('settings');
  const settings = document.getElementById('settings');
  window.__settingsChanges = 0;
  new MutationObserver((records) => { window.__settingsChanges += records.length; })
    .observe(settings, { subtree: true, childList: true, attributes: true, characterData: true });
  const key = 'ab'.repeat(32);
  const rooms = [{ id: 'a'.repeat(24), name: 'KIRVO Meter · Stage' }, { id: 'b'.repeat(24), name: 'KIRVO Meter · Booth' }];
  let tick = 0;
  window.__settingsStarted = performance.now();
  setInterval(() => {
    tick += 1;
    const d = __fakeApp.dispatch;
    d('lanShareInterfaces', [{ name: 'en0', address: '192.168.1.4' }]);
    d('lanShareState', { state: 'sharing', host: '192.168.1.4', port: 4100, key, allowReset: true, allowHeal: false, allowBusFormat: true });
    // Every fifth report a room comes or goes.
    d('lanDiscovery', { state: 'ready', rooms: tick % 5 === 0 ? rooms.slice(0, 1) : rooms });
    d('lanReceiverState', { state: 'streaming', sources: [], bonjour: { id: rooms[0].id, name: rooms[0].name }, remembered: false });
  }, 100);
  return {};
}

module.exports = {
  'settings-open': {
    rows: () => [{ label: 'settings open studio dark', query: '?skin=studio&theme=dark' }],
    install: installAppHost,
    async prepare(page) {
      const got = await page.evaluate(startSettingsEvents);
      if (got.error) throw new Error(got.error);
      await page.evaluate(() => KM.audio.toggleDemo());
      // One second of events with the demo running: the DOM changes they caused.
      const n0 = await page.evaluate(() => window.__settingsChanges);
      await page.waitForTimeout(1000);
      const n = (await page.evaluate(() => window.__settingsChanges)) - n0;
      return `${n} Settings DOM changes in 1 s of 40 LAN events`;
    }
  }
};
