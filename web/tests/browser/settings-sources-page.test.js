'use strict';
// The source and room rows of Settings in Chromium: the application page against the fake
// application host (which answers device lists from `window.__rows`), and the browser page.
const test = require('node:test');
const assert = require('node:assert/strict');
const { openBrowser, browserMissing } = require('../helpers/browser.js');
const { installAppHost } = require('../helpers/fake-app-host.js');
const { HANG_MS } = require('../helpers/page-snippets.js');

const missing = browserMissing();
if (missing) console.log(`skipping the settings source tests: ${missing}`);

const PREFS = 'kirvo-meter-ui-v2';
const MASTER = (id, extra) => Object.assign({ uid: 'kirvo:connect:shared|m|' + id, name: 'Mix ' + id, channels: 2, sampleRate: 48000, kind: 'rerovev', labels: ['L', 'R'], roomId: 'local' }, extra);
const DESK = { uid: 'in-1', name: 'Desk', channels: 2, sampleRate: 48000, kind: 'input' };

/**
 * The application page with `prefs` stored and the fake host answering "list" with `rows` (the
 * page's `__rows`, changeable later). `clock` installs Playwright's clock first.
 */
async function appPage(browser, { prefs = {}, rows = [], clock = false } = {}) {
  const page = await browser.page('/manual.html', { viewport: { width: 1280, height: 800 } });
  await installAppHost(page);
  await page.addInitScript((r) => {
    window.__rows = r;
    window.__fakeApp.onPost = (m) => {
      if (m.type === 'native' && m.cmd === 'list') setTimeout(() => window.__fakeApp.dispatch('devices', window.__rows), 0);
    };
  }, rows);
  await page.evaluate(([key, p]) => { localStorage.clear(); localStorage.setItem(key, JSON.stringify(p)); }, [PREFS, prefs]);
  if (clock) {
    // The page's time moves only with runFor.
    // Nothing on real time: the page's own device enumeration answers at once.
    await page.addInitScript(() => { navigator.mediaDevices.enumerateDevices = () => Promise.resolve([]); });
    await page.clock.install({ time: 0 });
    await page.clock.pauseAt(1000);
  }
  await page.goto(page.url().replace(/manual\.html$/, ''));
  await page.waitForFunction(() => !!(window.KM && window.KM.ui));
  return page;
}

/** Waits (in real time, whatever the page's clock) until `fn(arg)` in the page is truthy. */
async function until(page, fn, arg) {
  for (const end = Date.now() + HANG_MS; Date.now() < end;) {
    if (await page.evaluate(fn, arg)) return;
    await new Promise((r) => setTimeout(r, 20));
  }
  throw new Error('timed out waiting for ' + fn);
}

const text = (page, id) => page.evaluate((i) => document.getElementById(i).textContent, id);
const natives = (page, cmd) => page.evaluate((c) => __fakeApp.natives(c).map((m) => { const o = Object.assign({}, m); delete o.type; delete o.cmd; return o; }), cmd);

test('source and room settings in Chromium', { skip: missing || false, timeout: 720000 }, async (t) => {
  const browser = await openBrowser();
  t.after(() => browser.close());

  await t.test('a saved Master route after a workstation reload: one Master is followed, two keep the page waiting', async () => {
    const saved = { inputSource: 'kirvo:connect:shared|m|before-reload' };
    const one = await appPage(browser, { prefs: saved, rows: [DESK, MASTER('after')], clock: true });
    await one.clock.runFor(50);
    await until(one, () => document.getElementById('io-input').options.length > 2);
    assert.deepEqual(await one.evaluate(() => [document.getElementById('io-input').value, KM.audio.native.deviceId]),
      ['kirvo:connect:shared|m|after', 'kirvo:connect:shared|m|after']);
    await one.close();

    const two = await appPage(browser, { prefs: saved, rows: [MASTER('a'), MASTER('b')], clock: true });
    await two.clock.runFor(50);
    await until(two, () => document.getElementById('io-note').textContent === 'Waiting for the local Zadudiv Master.');
    const offline = await two.evaluate(() => [...document.getElementById('io-input').options].map((o) => [o.textContent, o.disabled]));
    assert.deepEqual(offline.slice(0, 3), [['System default', false], ['AUTO · LOCAL', false], ['Selected source offline', true]]);
    const lists = (await natives(two, 'list')).length;
    await two.clock.runFor(1000);
    assert.equal((await natives(two, 'list')).length, lists + 1, 'read again after a second');
    await two.evaluate(() => { window.__rows = window.__rows.slice(1); });
    await two.clock.runFor(1000);
    await until(two, () => document.getElementById('io-input').value === 'kirvo:connect:shared|m|b');
    assert.notEqual(await text(two, 'io-note'), 'Waiting for the local Zadudiv Master.');
    await two.clock.runFor(3000);
    assert.equal((await natives(two, 'list')).length, lists + 2, 'no more reads once found');
    await two.close();
  });

  await t.test('AUTO · LOCAL is restored at once, sends no restore, and "leave" when chosen', async () => {
    const page = await appPage(browser, { prefs: { inputSource: 'kirvo:connect:auto|local' }, rows: [DESK] });
    await page.waitForFunction(() => document.getElementById('io-input').value === 'kirvo:connect:auto|local');
    assert.equal(await text(page, 'io-note'), 'AUTO · LOCAL follows the Master Zadudiv on this computer.');
    assert.deepEqual(await natives(page, 'lanJoin'), [], 'no "restore"');
    assert.equal(await page.evaluate(() => document.querySelector('#btn-connect-room .btn-text').textContent), 'AUTO · LOCAL');
    await page.click('#btn-settings');
    await page.selectOption('#io-input', 'in-1');
    await page.selectOption('#io-input', 'kirvo:connect:auto|local');
    assert.deepEqual((await natives(page, 'lanJoin')).map((m) => m.action), ['status', 'browse', 'leave']);
    assert.equal(await page.evaluate(() => JSON.parse(localStorage.getItem('kirvo-meter-ui-v2')).inputSource), 'kirvo:connect:auto|local');
    await page.close();
  });

  await t.test('choosing a listed Master route while metering names it with its channel count', async () => {
    const route = MASTER('main', { name: 'Stage Mix', channels: 6, labels: ['L', 'R', 'C', 'LFE', 'Ls', 'Rs'] });
    const page = await appPage(browser, { rows: [DESK, route] });
    await page.evaluate(() => {
      const answer = __fakeApp.onPost;
      __fakeApp.onPost = (m) => {
        answer(m);
        if (m.type !== 'native' || m.cmd !== 'start') return;
        const row = __rows.find((r) => r.uid === (m.uid || 'in-1'));
        setTimeout(() => __fakeApp.dispatch('started', {
          token: m.token, name: row.name, kind: row.kind, sampleRate: 48000, measurementChannels: row.channels,
          captureChannels: row.channels, captureSessionID: String(__fakeApp.posted.length), physicalSourceUID: row.uid, captureRoleOrigin: 'unknown'
        }), 0);
      };
    });
    await page.click('#btn-input');
    await page.waitForFunction(() => KM.live.source.kind === 'native');
    await page.click('#btn-settings');
    await page.waitForFunction(() => document.getElementById('io-input').options.length === 4);
    await page.selectOption('#io-input', 'kirvo:connect:shared|m|main');
    await page.waitForFunction(() => document.getElementById('source-name').textContent === 'Stage Mix');
    const start = (await natives(page, 'start')).at(-1);
    assert.equal(start.uid, 'kirvo:connect:shared|m|main');
    assert.match(await text(page, 'source-meta'), /^6 ch · 48 kHz/);
    assert.equal(await text(page, 'io-note'), 'Zadudiv reads PCM from the selected DAW plug-in. A reloaded DAW Master is followed automatically; choose a reloaded stem or group again. Nothing is monitored.');
    await page.close();
  });

  await t.test('a source list that does not answer times out and leaves the selects', async () => {
    const page = await appPage(browser, { rows: [DESK], clock: true });
    await page.clock.runFor(50);
    await until(page, () => document.getElementById('io-input').options.length === 3);
    const before = await page.evaluate(() => document.getElementById('io-input').innerHTML);
    await page.evaluate(() => { KM.audio.listDevices = () => new Promise(() => {}); });
    await page.click('#btn-settings');
    await page.clock.runFor(2400);
    assert.notEqual((await text(page, 'io-note')).slice(0, 7), 'Devices');
    await page.clock.runFor(200);
    assert.equal(await text(page, 'io-note'), 'Devices unavailable: Source list timed out');
    assert.equal(await page.evaluate(() => document.getElementById('io-input').innerHTML), before);
    await page.close();
  });

  await t.test('bus format: channel counts, serials, the pending change and every reply', async () => {
    const stem = (id, channels) => ({ uid: 'kirvo:connect:shared|g|' + id, name: 'Group ' + id, channels, sampleRate: 48000, kind: 'rerovev', labels: Array(channels).fill('x'), roomId: 'local' });
    const page = await appPage(browser, { rows: [stem('twelve', 12), stem('eight', 8), stem('ten', 10)] });
    await page.evaluate(() => {
      window.__asks = [];
      KM.audio.requestRerovevBusFormat = (args) => new Promise((resolve) => __asks.push({ args, resolve }));
    });
    const state = () => page.evaluate(() => ({
      row: !document.getElementById('io-bus-format-row').hidden,
      options: [...document.getElementById('io-bus-format').options].map((o) => o.textContent + (o.disabled ? '!' : '')),
      value: document.getElementById('io-bus-format').value,
      disabled: document.getElementById('io-bus-format').disabled,
      note: document.getElementById('io-bus-format-note').textContent
    }));
    await page.click('#btn-settings');
    await page.waitForFunction(() => document.getElementById('io-input').options.length === 5);

    await page.selectOption('#io-input', 'kirvo:connect:shared|g|twelve');
    assert.equal((await state()).row, false, 'no row for 12 channels');

    // An answer for an older serial is dropped; the newer read shows the control.
    await page.selectOption('#io-input', 'kirvo:connect:shared|g|eight');
    assert.deepEqual(await state(), { row: true, options: ['Unavailable'], value: '', disabled: true, note: 'Reading Zadudiv source format…' });
    await page.selectOption('#io-input', 'kirvo:connect:shared|g|ten');
    await page.evaluate(() => __asks[0].resolve({ uid: 'kirvo:connect:shared|g|eight', outcome: 'ready', epoch: '5', selection: 's1', channels: 8, format: 1, memberCount: 1 }));
    await page.waitForFunction(() => __asks.length === 2);
    assert.deepEqual(await page.evaluate(() => __asks.map((a) => a.args)), [['kirvo:connect:shared|g|eight', 'get'], ['kirvo:connect:shared|g|ten', 'get']]);
    assert.equal((await state()).disabled, true, 'the stale answer shows nothing');
    await page.evaluate(() => __asks[1].resolve({ uid: 'kirvo:connect:shared|g|ten', outcome: 'ready', epoch: '9', selection: 's2', channels: 10, format: null, memberCount: 3 }));
    await page.waitForFunction(() => !document.getElementById('io-bus-format').disabled);
    assert.deepEqual(await state(), {
      row: true, options: ['Mixed!', 'Host', '5.1.4', '7.1.2'], value: '', disabled: false,
      note: 'Changes all 3 same-name Zadudiv sources with this channel count.'
    });

    // A change goes out with the control's epoch and selection; a second one while pending is ignored.
    await page.selectOption('#io-bus-format', '4');
    assert.equal((await state()).note, 'Waiting for Zadudiv to confirm 7.1.2…');
    assert.equal(await page.evaluate(() => KM.ui.sources.changeBusFormat('3')), false);
    assert.deepEqual(await page.evaluate(() => __asks.map((a) => a.args).slice(2)), [['kirvo:connect:shared|g|ten', 'set', '9', 's2', '4']]);

    const replies = [
      [{ uid: 'kirvo:connect:shared|g|ten', outcome: 'applied', members: ['applied', 'applied', 'applied'] }, 'Zadudiv confirmed 7.1.2. Choose the source again if its group changed.'],
      [{ uid: 'kirvo:connect:shared|g|ten', outcome: 'refused', members: ['refused'] }, 'Zadudiv refused the change or the selected source is no longer available. Refresh before trying again.'],
      [{ uid: 'kirvo:connect:shared|g|ten', outcome: 'unavailable' }, 'Zadudiv refused the change or the selected source is no longer available. Refresh before trying again.'],
      [{ uid: 'kirvo:connect:shared|g|ten', outcome: 'partial', members: ['applied', 'refused', 'applied'] }, '2 applied, 1 refused.'],
      [{ uid: 'kirvo:connect:shared|g|ten', outcome: 'unconfirmed', members: ['applied', 'unconfirmed'] }, '1 applied, 0 refused, remaining sources unconfirmed. Check Zadudiv before trying again.'],
      [{ uid: 'kirvo:connect:shared|g|other', outcome: 'applied', members: ['applied'] }, '0 applied, 0 refused, remaining sources unconfirmed. Check Zadudiv before trying again.'],
      [null, '0 applied, 0 refused, remaining sources unconfirmed. Check Zadudiv before trying again.']
    ];
    for (const [reply, note] of replies) {
      const at = await page.evaluate(() => __asks.length - 1);
      await page.evaluate(([i, r]) => __asks[i].resolve(r), [at, reply]);
      // The source list is read again, then the format; the notice stays in front.
      await page.waitForFunction((i) => __asks.length === i + 2, at);
      assert.equal((await state()).note, note, JSON.stringify(reply));
      await page.evaluate(() => __asks.at(-1).resolve({ uid: 'kirvo:connect:shared|g|ten', outcome: 'ready', epoch: '9', selection: 's2', channels: 10, format: 0, memberCount: 1 }));
      await page.waitForFunction(() => !document.getElementById('io-bus-format').disabled);
      assert.equal((await state()).note, note);
      await page.selectOption('#io-bus-format', '4');
    }
    await page.close();
  });

  await t.test('stem sync lists the groups of the route\'s room and sets 0..300 ms delays', async () => {
    const group = (id, room) => ({ uid: 'kirvo:connect:shared|g|' + id, name: 'Group ' + id, channels: 2, sampleRate: 48000, kind: 'rerovev', labels: ['L', 'R'], roomId: room });
    const page = await appPage(browser, { rows: [MASTER('m1'), group('drums', 'local'), group('far', 'elsewhere')] });
    await page.click('#btn-settings');
    await page.waitForFunction(() => !document.getElementById('stem-sync').hidden);
    assert.deepEqual(await page.evaluate(() => [...document.getElementById('stem-sync-source').options].map((o) => o.textContent)), ['Group drums · 2 ch']);
    await page.evaluate(() => {
      const s = document.getElementById('stem-sync-delay');
      s.value = '120';
      s.dispatchEvent(new Event('input'));
    });
    assert.deepEqual(await page.evaluate(() => [KM.audio.stemDelay('kirvo:connect:shared|g|drums'), document.getElementById('stem-sync-delay-value').textContent]), [120, '120 ms']);
    await page.close();
  });

  await t.test('LAN share: the address and key show only for a well-formed "sharing" state', async () => {
    const page = await appPage(browser);
    await page.click('#btn-settings');
    assert.deepEqual((await natives(page, 'lanShare')).map((m) => m.action), ['interfaces', 'status']);
    assert.deepEqual((await natives(page, 'lanJoin')).map((m) => m.action), ['restore', 'status', 'browse']);
    await page.evaluate(() => __fakeApp.dispatch('lanShareInterfaces', [{ name: 'en0', address: '192.168.1.4' }, { name: 7 }]));
    assert.deepEqual(await page.evaluate(() => [...document.getElementById('lan-share-interface').options].map((o) => o.textContent)), ['en0 · 192.168.1.4']);
    await page.check('#lan-allow-heal');
    await page.click('#lan-share-button');
    assert.deepEqual((await natives(page, 'lanShare')).at(-1), { action: 'start', address: '192.168.1.4', allowReset: false, allowHeal: true, allowBusFormat: false });

    const key = 'ab'.repeat(32);
    const cases = [
      [{ state: 'sharing', host: '192.168.1.4', port: 4100, key, allowReset: true, allowHeal: false, allowBusFormat: true }, true, 'Sharing'],
      [{ state: 'sharing', host: '192.168.1.4', port: 4100, key: key.slice(1) }, false, 'Off'],
      [{ state: 'sharing', host: '192.168.1.4', port: 4100, key: key.toUpperCase() }, false, 'Off'],
      [{ state: 'sharing', host: '192.168.1.4', port: 4100.5, key }, false, 'Off'],
      [{ state: 'starting' }, false, 'Starting…'],
      [{ state: 'error', message: 'Choose an active network interface.' }, false, 'Choose an active network interface.']
    ];
    for (const [s, shown, status] of cases) {
      await page.evaluate((d) => __fakeApp.dispatch('lanShareState', d), s);
      const got = await page.evaluate(() => ({
        address: !document.getElementById('lan-share-address-row').hidden && document.getElementById('lan-share-address').value,
        key: !document.getElementById('lan-share-key-row').hidden && document.getElementById('lan-share-key').value,
        status: document.getElementById('lan-share-status').textContent,
        button: document.getElementById('lan-share-button').textContent,
        locked: document.getElementById('lan-allow-reset').disabled,
        boxes: ['lan-allow-reset', 'lan-allow-heal', 'lan-allow-bus-format'].map((id) => document.getElementById(id).checked)
      }));
      assert.equal(got.address, shown && '192.168.1.4:4100', JSON.stringify(s));
      assert.equal(got.key, shown && key, JSON.stringify(s));
      assert.equal(got.status, status);
      const running = s.state === 'sharing' || s.state === 'starting';
      assert.equal(got.button, running ? 'Stop sharing' : 'Share');
      assert.equal(got.locked, running);
      if (shown) assert.deepEqual(got.boxes, [true, false, true], 'the host\'s permissions');
    }
    await page.evaluate(() => __fakeApp.dispatch('lanShareState', 'sharing'));
    assert.equal(await text(page, 'lan-share-status'), 'Choose an active network interface.', 'a malformed state is ignored');
    await page.close();
  });

  await t.test('LAN join: room ids, room names as text, Go with the key emptied, receiver states and the Room button', async () => {
    const page = await appPage(browser);
    await page.click('#btn-connect-room');
    assert.equal(await page.evaluate(() => [!document.getElementById('settings').hidden, document.activeElement.id, document.getElementById('btn-connect-room').getAttribute('aria-expanded')].join()), 'true,lan-join-room,true');
    const good = 'a'.repeat(24);
    await page.evaluate((id) => __fakeApp.dispatch('lanDiscovery', { state: 'ready', rooms: [
      { id, name: '<i>x</i>' }, { id: 'A'.repeat(24), name: 'Capital' }, { id: 'a'.repeat(23), name: 'Short' }, { id: 'b'.repeat(24), name: 5 }
    ] }), good);
    assert.deepEqual(await page.evaluate(() => ({
      options: [...document.getElementById('lan-join-room').options].map((o) => o.textContent),
      italic: document.querySelectorAll('#lan-join-room i').length
    })), { options: ['Manual address', '<i>x</i>'], italic: 0 });
    await page.evaluate(() => __fakeApp.dispatch('lanDiscovery', { state: 'ready', rooms: [] }));
    assert.equal(await text(page, 'lan-discovery-status'), 'No Meter rooms found.');

    // Manual Go, then a failure: the key is gone either way.
    await page.fill('#lan-join-host', ' studio.local ');
    await page.fill('#lan-join-port', '4100');
    await page.fill('#lan-join-key', '  ' + 'c'.repeat(64) + ' ');
    await page.click('#lan-join-button');
    assert.deepEqual((await natives(page, 'lanJoin')).at(-1), { action: 'join', host: 'studio.local', port: 4100, key: 'c'.repeat(64), remember: false });
    assert.equal(await page.evaluate(() => document.getElementById('lan-join-key').value), '');
    await page.evaluate(() => __fakeApp.dispatch('lanReceiverState', { state: 'error', message: 'Wrong pairing key.', sources: [] }));
    assert.equal(await text(page, 'lan-join-status'), 'Wrong pairing key.');

    // A discovered room joins by id; once streaming the header and the Room button name it.
    await page.evaluate((id) => __fakeApp.dispatch('lanDiscovery', { state: 'ready', rooms: [{ id, name: 'KIRVO Meter · Stage' }] }), good);
    await page.selectOption('#lan-join-room', good);
    await page.fill('#lan-join-key', 'd'.repeat(64));
    await page.check('#lan-join-remember');
    await page.click('#lan-join-button');
    assert.deepEqual((await natives(page, 'lanJoin')).at(-1), { action: 'joinDiscovered', room: good, key: 'd'.repeat(64), remember: true });
    assert.equal(await page.evaluate(() => document.getElementById('lan-join-key').value), '');
    await page.evaluate((id) => __fakeApp.dispatch('lanReceiverState', { state: 'streaming', sources: [], bonjour: { id, name: 'KIRVO Meter · Stage' }, remembered: true }), good);
    const joined = await page.evaluate(() => {
      const b = document.getElementById('btn-connect-room');
      return {
        status: document.getElementById('lan-join-status').textContent, go: document.getElementById('lan-join-button').textContent,
        locked: document.getElementById('lan-join-key').disabled, reconnect: !document.getElementById('lan-join-reconnect').hidden,
        label: b.querySelector('.btn-text').textContent, title: b.title, name: b.getAttribute('aria-label')
      };
    });
    assert.deepEqual(joined, {
      status: 'Connected · Remembered', go: 'Disconnect', locked: true, reconnect: true,
      label: 'Stage', title: 'Stage · Connected · Remembered', name: 'Zadudiv room · Stage · Connected · Remembered'
    });
    // The room vanishes from discovery: it stays selected, marked offline.
    await page.evaluate(() => __fakeApp.dispatch('lanDiscovery', { state: 'ready', rooms: [] }));
    assert.deepEqual(await page.evaluate(() => {
      const s = document.getElementById('lan-join-room');
      return [s.value, s.selectedOptions[0].textContent, s.selectedOptions[0].disabled];
    }), [good, 'KIRVO Meter · Stage', true]);
    await page.click('#lan-join-reconnect');
    await page.click('#lan-join-button');
    assert.deepEqual((await natives(page, 'lanJoin')).slice(-2).map((m) => m.action), ['reconnect', 'leave']);
    await page.evaluate(() => __fakeApp.dispatch('lanReceiverState', { state: 'off', sources: [] }));
    assert.deepEqual(await page.evaluate(() => [document.getElementById('lan-join-status').textContent, document.querySelector('#btn-connect-room .btn-text').textContent]), ['Local sources', 'Room']);
    await page.close();
  });

  await t.test('a LAN roster change sets the saved LAN source with its channels and reads the list again', async () => {
    const room = 'e'.repeat(24);
    const uid = `kirvo:connect:lan|m|${room}-master`;
    const page = await appPage(browser, { prefs: { inputSource: uid }, rows: [DESK] });
    await page.waitForFunction((u) => KM.audio.native.deviceId === u, uid);
    await page.click('#btn-settings');
    await page.waitForFunction(() => document.getElementById('io-input').options.length === 4);
    await page.evaluate(() => {
      window.__set = [];
      const real = KM.audio.setInputDevice;
      KM.audio.setInputDevice = (id, n) => { __set.push([id, n]); return real(id, n); };
    });
    const lists = (await natives(page, 'list')).length;
    await page.evaluate((u) => { __rows = __rows.concat([{ uid: u, name: 'Stage', channels: 6, sampleRate: 48000, kind: 'rerovev', labels: ['L', 'R', 'C', 'LFE', 'Ls', 'Rs'], roomId: 'lan' }]); }, uid);
    const state = { state: 'streaming', sources: [{ deviceId: uid, channels: 6, canReset: true }] };
    await page.evaluate((s) => __fakeApp.dispatch('lanReceiverState', s), state);
    await page.evaluate((s) => __fakeApp.dispatch('lanReceiverState', s), state);
    await page.waitForFunction(() => document.getElementById('io-input').options.length === 4 && !document.getElementById('io-input').options[2].disabled);
    assert.deepEqual(await page.evaluate(() => __set), [[uid, 6]]);
    assert.equal((await natives(page, 'list')).length, lists + 1, 'one read for one roster change');
    await page.close();
  });

  await t.test('float on top: start-up post, the pin cycle and the Settings row', async () => {
    const page = await appPage(browser, { prefs: { windowFloat: 'sideways' } });
    const pin = () => page.evaluate(() => { const b = document.getElementById('btn-window-pin'); return [b.title, b.getAttribute('aria-label'), b.getAttribute('aria-pressed')]; });
    assert.deepEqual(await natives(page, 'windowFloat'), [{ mode: 'off' }]);
    assert.deepEqual(await pin(), ['Float on top Off', 'Float on top Off', 'false']);
    for (const mode of ['daw', 'always', 'off']) await page.click('#btn-window-pin');
    assert.deepEqual((await natives(page, 'windowFloat')).map((m) => m.mode), ['off', 'daw', 'always', 'off']);
    await page.click('#btn-window-pin');
    assert.deepEqual(await pin(), ['Float on top DAW', 'Float on top DAW', 'true']);
    await page.click('#btn-settings');
    await page.selectOption('#window-float-mode', 'always');
    await page.click('#window-float-cancel');
    assert.equal(await page.evaluate(() => document.getElementById('window-float-mode').value), 'daw');
    await page.selectOption('#window-float-mode', 'always');
    await page.click('#window-float-accept');
    assert.deepEqual((await natives(page, 'windowFloat')).at(-1), { mode: 'always' });
    assert.equal(await page.evaluate(() => JSON.parse(localStorage.getItem('kirvo-meter-ui-v2')).windowFloat), 'always');
    await page.close();
  });

  await t.test('in a browser only the source, output and FFT rows show', async () => {
    const page = await browser.page('/');
    await page.waitForFunction(() => !!(window.KM && window.KM.ui));
    await page.click('#btn-settings');
    await page.waitForFunction(() => document.getElementById('io-input').options.length > 0);
    const got = await page.evaluate(() => ({
      hidden: ['lan-share', 'lan-join', 'stem-sync', 'io-bus-format-row', 'io-channels-row', 'window-float-row', 'btn-connect-room']
        .filter((id) => document.getElementById(id).offsetParent !== null),
      first: document.getElementById('io-input').options[0].textContent,
      posted: window.webkit === undefined
    }));
    assert.deepEqual(got, { hidden: [], first: 'System default', posted: true });
    await page.close();
  });
});

test('the source select in a browser with fake capture devices', { skip: missing || false, timeout: 360000 }, async (t) => {
  const fs = require('node:fs');
  const path = require('node:path');
  const { sineSegments } = require('../helpers/signals.js');
  const { wavFile } = require('../helpers/audio-files.js');
  const { fakeCaptureArgs } = require('../helpers/browser.js');
  const wav = path.join(require('node:os').tmpdir(), `kirvo-settings-capture-${process.pid}.wav`);
  fs.writeFileSync(wav, wavFile({ planar: sineSegments(48000, [{ seconds: 3, dbfs: -20 }], 2), channels: 2, rate: 48000, bits: 16 }));
  const browser = await openBrowser({ args: fakeCaptureArgs(wav) });
  t.after(async () => { await browser.close(); fs.rmSync(wav, { force: true }); });

  const page = await browser.page('/');
  await page.waitForFunction(() => !!(window.KM && window.KM.ui));
  await page.click('#btn-input');
  await page.waitForFunction(() => document.getElementById('source').dataset.state === 'input', null, { timeout: 60000 });
  await page.click('#btn-settings');
  await page.waitForFunction(() => [...document.getElementById('io-input').options].some((o) => o.textContent === 'Fake Audio Input 2'));
  const options = await page.evaluate(() => [...document.getElementById('io-input').options].map((o) => o.textContent));
  assert.equal(options[0], 'System default');
  const second = await page.evaluate(() => [...document.getElementById('io-input').options].find((o) => o.textContent === 'Fake Audio Input 2').value);
  await page.selectOption('#io-input', second);
  await page.waitForFunction(() => document.getElementById('source-name').textContent === 'Fake Audio Input 2', null, { timeout: 60000 });
  // The generated 1 kHz stereo sine at -20 dBFS reads -20.0 LUFS momentary.
  await page.waitForFunction(() => document.getElementById('v-m').textContent === '\u221220.0', null, { timeout: 60000 });
  assert.equal(await page.evaluate(() => JSON.parse(localStorage.getItem('kirvo-meter-ui-v2')).inputSource), second);
  await page.close();
});
