'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { openBrowser, browserMissing } = require('../helpers/browser.js');
const { installAppHost } = require('../helpers/fake-app-host.js');
const { installPluginHost } = require('../helpers/fake-plugin-host.js');
const { compareScreenshot } = require('../helpers/screenshots.js');

const missing = browserMissing();
if (missing) console.log(`skipping the page shell tests: ${missing}`);

const TOKENS = require('../fixtures/theme-tokens.json');
const SKINS = ['panel', 'bars', 'radar', 'navy', 'macos27', 'studio'];
const VIEWPORT = { width: 1280, height: 800 };

/** The page at `query` after `seed` (stored keys) was put in its storage. */
async function shell(browser, query = '', seed = {}, options = {}) {
  const page = await browser.page('/manual.html', Object.assign({ viewport: VIEWPORT }, options));
  if (options.install) await options.install(page);
  await page.evaluate((s) => {
    localStorage.clear();
    for (const [k, v] of Object.entries(s)) localStorage.setItem(k, v);
  }, seed);
  await page.goto(browser.url + '/' + query);
  await page.waitForFunction(() => !!(window.KM && window.KM.ui));
  return page;
}

/** Errors other than the 404 of an engine script that another change adds. */
function realErrors(page) {
  return page.errors.filter((e) => !/Failed to load resource: the server responded with a status of 404/.test(e));
}

function stored(page) {
  return page.evaluate(() => Object.fromEntries(Object.keys(localStorage).map((k) => [k, localStorage.getItem(k)])));
}

test('the page shell in Chromium', { skip: missing || false, timeout: 1080000 }, async (t) => {
  const browser = await openBrowser();
  t.after(() => browser.close());

  await t.test('loads every script without an error and starts on the stored workspace', async () => {
    const page = await shell(browser, '', { 'kirvo-meter-ui-v2': '{"ws":"files","futureThing":7}' });
    const got = await page.evaluate(() => ({
      ws: KM.ui.workspace,
      visible: [...document.querySelectorAll('main.workspace')].filter((m) => !m.hidden).map((m) => m.id),
      record: JSON.parse(localStorage.getItem('kirvo-meter-ui-v2'))
    }));
    assert.deepEqual(realErrors(page), []);
    assert.equal(got.ws, 'files');
    assert.deepEqual(got.visible, ['ws-files']);
    assert.equal(got.record.futureThing, 7, 'unknown fields are written back');
    assert.equal(got.record.chanMode, 'peak', 'the record is written whole');
    await page.close();
  });

  await t.test('stored preferences that are not usable load as defaults', async () => {
    for (const text of ['{"target":5,"ws":"nowhere"}', 'not json {', '[]', '"levels"']) {
      const page = await shell(browser, '', { 'kirvo-meter-ui-v2': text });
      const got = await page.evaluate(() => ({ target: KM.ui.prefs.target, ws: KM.ui.workspace }));
      assert.deepEqual(got, { target: 'apple', ws: 'loudness' }, text);
      await page.close();
    }
  });

  await t.test('keyboard map: handled keys, ignored keys and Escape', async () => {
    const page = await shell(browser);
    await page.evaluate(() => {
      window.__calls = [];
      KM.audio.reset = (room) => { __calls.push('reset:' + room); return true; };
      window.__prevented = [];
      document.addEventListener('keydown', (e) => setTimeout(() => __prevented.push([e.key, e.defaultPrevented])), true);
    });
    await page.keyboard.press('5');
    assert.equal(await page.evaluate(() => KM.ui.workspace), 'board');
    await page.keyboard.press('6');
    await page.keyboard.press('Escape'); // nothing open: nothing happens, nothing swallowed
    await page.keyboard.press('Control+r');
    await page.evaluate(() => { KM.ui.setWorkspace('measure'); document.getElementById('gen-level').focus(); });
    await page.keyboard.type('r');
    await page.keyboard.press('2');
    assert.equal(await page.evaluate(() => KM.ui.workspace), 'measure', 'keys typed into a field stay there');
    await page.evaluate(() => document.activeElement.blur());
    await page.keyboard.press('Shift+R');
    // Each key is noted from a timer after its handlers ran; on a loaded machine the timers may
    // trail the presses, so wait for the last key's note (timers of one delay run in order).
    await page.waitForFunction(() => __prevented.some(([k]) => k === 'R'));
    const got = await page.evaluate(() => ({ calls: __calls, prevented: __prevented }));
    assert.deepEqual(got.calls, ['reset:true'], 'only the unfocused R resets, Shift ignored, Control ignored');
    const byKey = Object.fromEntries(got.prevented.map(([k, p]) => [k, p]));
    assert.equal(byKey['5'], true);
    assert.equal(byKey['6'], false);
    assert.equal(byKey.Escape, false);

    await page.click('#btn-settings');
    assert.equal(await page.evaluate(() => document.getElementById('settings').hidden), false);
    await page.keyboard.press('Escape');
    const after = await page.evaluate(() => ({
      hidden: document.getElementById('settings').hidden,
      focus: document.activeElement.id,
      expanded: document.getElementById('btn-settings').getAttribute('aria-expanded')
    }));
    assert.deepEqual(after, { hidden: true, focus: 'btn-settings', expanded: 'false' });

    // K cycles the skin in order and saves it, wrapping after Studio.
    const skins = [];
    for (let i = 0; i < 6; i++) {
      await page.keyboard.press('k');
      skins.push(await page.evaluate(() => [document.documentElement.dataset.skin, localStorage.getItem('kirvo-meter-skin')]));
    }
    assert.deepEqual(skins.map((s) => s[0]), ['panel', 'bars', 'radar', 'navy', 'macos27', 'studio']);
    assert.ok(skins.every((s) => s[0] === s[1]));
    await page.close();
  });

  await t.test('tabs: click, arrows wrapping at both ends, and the tab states', async () => {
    const page = await shell(browser);
    await page.click('#tab-levels');
    await page.focus('#tab-levels');
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.press('ArrowLeft');
    const got = await page.evaluate(() => ({
      ws: KM.ui.workspace,
      focus: document.activeElement.id,
      selected: [...document.querySelectorAll('.tab')].map((b) => b.getAttribute('aria-selected') + b.tabIndex)
    }));
    assert.deepEqual(got, { ws: 'board', focus: 'tab-board', selected: ['false-1', 'false-1', 'false-1', 'false-1', 'true0'] });
    await page.keyboard.press('ArrowRight');
    assert.equal(await page.evaluate(() => KM.ui.workspace), 'loudness');
    await page.close();
  });

  await t.test('popovers: one at a time, outside press closes, focus goes inside', async () => {
    const page = await shell(browser);
    await page.click('#btn-spec-options');
    assert.equal(await page.evaluate(() => document.activeElement.closest('#spec-menu') !== null), true);
    await page.click('#btn-snaps');
    const one = await page.evaluate(() => ['spec-menu', 'snaps'].map((id) => document.getElementById(id).hidden));
    assert.deepEqual(one, [true, false]);
    await page.mouse.click(400, 300);
    assert.equal(await page.evaluate(() => document.getElementById('snaps').hidden), true);
    await page.click('#btn-settings');
    await page.click('#btn-settings');
    assert.equal(await page.evaluate(() => document.getElementById('settings').hidden), true, 'the trigger toggles');
    await page.close();
  });

  await t.test('the "features" message follows the workspace', async () => {
    const page = await shell(browser);
    const sent = await page.evaluate(() => {
      const out = [];
      KM.audio.command = (m) => { if (m.type === 'features') out.push([m.levels, m.spl]); return true; };
      for (const ws of ['levels', 'measure', 'files', 'board', 'loudness', 'bogus']) KM.ui.setWorkspace(ws, false);
      return out;
    });
    assert.deepEqual(sent, [[true, false], [false, true], [false, false], [false, false], [false, false], [false, false]]);
    // The monitor slider and the Output row show only while a file or the demo plays, or on Measure.
    const shown = await page.evaluate(() => {
      const vis = () => [!document.querySelector('.monitor').hidden, !document.getElementById('io-output-row').hidden];
      const out = [vis()];
      KM.ui.setWorkspace('measure', false);
      out.push(vis());
      KM.ui.setWorkspace('loudness', false);
      KM.audio.hub.setSource('demo', 'Demo', '12 ch');
      window.dispatchEvent(new CustomEvent('km:source'));
      out.push(vis());
      return out;
    });
    assert.deepEqual(shown, [[false, false], [true, true], [true, true]]);
    await page.close();
  });

  await t.test('drops: an audio file is metered, a text file is not, Files takes every file', async () => {
    const page = await shell(browser);
    const got = await page.evaluate(() => {
      const loaded = [];
      const added = [];
      KM.audio.loadFile = (f) => { loaded.push(f.name); return Promise.resolve(true); };
      KM.ws = { files: { add: (list) => added.push(list.map((f) => f.name)) } };
      function drop(names) {
        const dt = new DataTransfer();
        for (const [name, type] of names) dt.items.add(new File(['x'], name, { type }));
        document.body.dispatchEvent(new DragEvent('dragenter', { dataTransfer: dt, bubbles: true, cancelable: true }));
        const veil = !document.getElementById('drop-note').hidden;
        document.body.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
        return veil;
      }
      const veils = [];
      veils.push(drop([['notes.txt', 'text/plain']]));
      veils.push(drop([['notes.txt', 'text/plain'], ['take.FLAC', ''], ['b.wav', 'audio/wav']]));
      KM.ui.setWorkspace('files', false);
      const filesText = document.getElementById('drop-note').textContent;
      veils.push(drop([['a.wav', 'audio/wav'], ['b.aiff', ''], ['c.mp3', 'audio/mpeg']]));
      return { loaded, added, veils, filesText, hidden: document.getElementById('drop-note').hidden };
    });
    assert.deepEqual(got.loaded, ['take.FLAC']);
    assert.deepEqual(got.added, [['a.wav', 'b.aiff', 'c.mp3']]);
    assert.deepEqual(got.veils, [true, true, true]);
    assert.equal(got.filesText, 'Drop audio files to analyse them');
    assert.equal(got.hidden, true);
    await page.close();
  });

  await t.test('a query look lasts one load and stores nothing', async () => {
    const seed = { 'kirvo-meter-skin': 'navy', 'kirvo-meter-theme': 'dark' };
    const page = await shell(browser, '?skin=radar&theme=light', seed);
    const attrs = await page.evaluate(() => [document.documentElement.dataset.skin, document.documentElement.dataset.theme, KM.theme.T.skin, KM.theme.T.name]);
    assert.deepEqual(attrs, ['radar', 'light', 'radar', 'light']);
    const s = await stored(page);
    assert.equal(s['kirvo-meter-skin'], 'navy');
    assert.equal(s['kirvo-meter-theme'], 'dark');
    await page.goto(browser.url + '/');
    await page.waitForFunction(() => !!(window.KM && window.KM.ui));
    assert.deepEqual(await page.evaluate(() => [document.documentElement.dataset.skin, document.documentElement.dataset.theme]), ['navy', 'dark']);
    await page.close();
  });

  await t.test('computed tokens and T match the tables for every skin and appearance', async () => {
    const page = await shell(browser, '', {}, { colorScheme: 'dark' });
    for (const theme of ['dark', 'light']) {
      for (const skin of SKINS) {
        const got = await page.evaluate(([sk, th, names]) => {
          const root = document.documentElement;
          root.dataset.skin = sk;
          root.dataset.theme = th;
          const cs = getComputedStyle(root);
          const T = KM.theme.read();
          return { css: Object.fromEntries(names.map((n) => [n, cs.getPropertyValue(n).trim()])), T: JSON.parse(JSON.stringify(T)) };
        }, [skin, theme, Object.keys(TOKENS[theme][skin])]);
        for (const [name, want] of Object.entries(TOKENS[theme][skin])) {
          assert.equal(got.css[name].toLowerCase(), want === null ? '' : want.toLowerCase(), `${skin} ${theme} ${name}`);
        }
        const table = TOKENS[theme][skin];
        assert.equal(got.T.ink, table['--glass-ink'], `${skin} ${theme}: canvases draw in the glass ink`);
        assert.equal(got.T.line, table['--glass-grid']);
        assert.equal(got.T.accent, table['--accent']);
        assert.equal(got.T['meter-low'], skin === 'studio' ? '#C98A3A' : '');
        assert.equal(got.T.colorKey, `${theme}|auto|${skin === 'studio' ? table['--accent'] : table['--glass-ink']}`);
      }
    }
    await page.close();
  });

  await t.test('macOS 27 follows a light system while "dark" stays stored; Panel returns to dark', async () => {
    const page = await shell(browser, '', { 'kirvo-meter-theme': 'dark', 'kirvo-meter-skin': 'panel' }, { colorScheme: 'light' });
    const look = () => page.evaluate(() => [document.documentElement.dataset.theme, localStorage.getItem('kirvo-meter-theme'), KM.theme.T.name]);
    assert.deepEqual(await look(), ['dark', 'dark', 'dark']);
    await page.click('#btn-settings');
    await page.click('#skin-seg [data-v="macos27"]');
    assert.deepEqual(await look(), ['light', 'dark', 'light']);
    await page.click('#skin-seg [data-v="panel"]');
    assert.deepEqual(await look(), ['dark', 'dark', 'dark']);
    assert.equal(await page.evaluate(() => localStorage.getItem('kirvo-meter-skin')), 'panel');
    await page.close();
  });

  await t.test('present: the requested theme wins over the macOS 27 system rule', async () => {
    const page = await shell(browser, '', { 'kirvo-meter-theme': 'light' }, { colorScheme: 'light' });
    const got = await page.evaluate(async () => {
      await kirvoPresent({ skin: 'macos27', theme: 'dark' });
      return [document.documentElement.dataset.skin, document.documentElement.dataset.theme, localStorage.getItem('kirvo-meter-skin'), localStorage.getItem('kirvo-meter-theme')];
    });
    assert.deepEqual(got, ['macos27', 'dark', null, 'light']);
    await page.close();
  });

  await t.test('Studio light looks exactly like Studio dark', async () => {
    // The vectorscope fades its picture frame by frame: both pictures are taken once it settled.
    const settle = () => page.evaluate(async () => {
      for (let i = 0; i < 60; i++) {
        KM.ui.markDirty();
        await new Promise((r) => requestAnimationFrame(r));
      }
    });
    const page = await shell(browser, '?skin=studio&theme=dark');
    await settle();
    const dark = await page.screenshot();
    await page.goto(browser.url + '/?skin=studio&theme=light');
    await page.waitForFunction(() => !!(window.KM && window.KM.ui));
    await settle();
    const light = await page.screenshot();
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'light');
    assert.ok(dark.equals(light), 'the two pictures differ');
    await page.close();
  });

  await t.test('a dialog resumes a running audio context that the dialog suspended', async () => {
    const page = await shell(browser);
    page.on('dialog', (d) => d.dismiss());
    const resumes = await page.evaluate(async () => {
      // Running when the dialog opens, suspended by the web view from then on.
      let reads = 0;
      const ran = { resumes: 0, get state() { reads += 1; return reads === 1 ? 'running' : 'suspended'; }, resume() { this.resumes += 1; return Promise.resolve(); } };
      KM.audio.graph = { ctx: ran };
      window.confirm('Sure?');
      await new Promise((r) => setTimeout(r, 400));
      const idle = { state: 'suspended', resumes: 0, resume() { this.resumes += 1; return Promise.resolve(); } };
      KM.audio.graph = { ctx: idle };
      window.confirm('Again?');
      await new Promise((r) => setTimeout(r, 400));
      return [ran.resumes, idle.resumes];
    });
    assert.equal(resumes[0], 3, 'right after the dialog, on the next turn and 250 ms later');
    assert.equal(resumes[1], 0, 'a context that was not running is left alone');
    await page.close();
  });

  await t.test('present mode through the application host: nothing saved, messages posted', async () => {
    const page = await shell(browser, '?present=1&ws=levels&skin=bars&theme=light&bank=vu', { 'kirvo-meter-skin': 'navy' }, { install: installAppHost });
    await page.waitForFunction(() => __fakeApp.posted.some((m) => m.type === 'present'));
    const first = await page.evaluate(() => ({
      msgs: __fakeApp.posted.filter((m) => m.type === 'present'),
      stored: [localStorage.getItem('kirvo-meter-skin'), JSON.parse(localStorage.getItem('kirvo-meter-ui-v2')).ws],
      bank: KM.ui.prefs.bankType,
      monitor: document.getElementById('monitor-value').textContent,
      noTour: window.__kirvoNoTour,
      pin: document.getElementById('btn-window-pin').hidden
    }));
    assert.equal(first.msgs.length, 1);
    assert.equal(first.msgs[0].ready, true);
    assert.deepEqual([first.msgs[0].ws, first.msgs[0].skin, first.msgs[0].theme], ['levels', 'bars', 'light']);
    assert.deepEqual(first.stored, ['navy', 'loudness'], 'neither the skin nor the workspace was saved');
    assert.equal(first.bank, 'vu');
    assert.equal(first.monitor, '0%');
    assert.equal(first.noTour, true);
    assert.equal(first.pin, false, 'the application shows its float pin');

    const more = await page.evaluate(async () => {
      __fakeApp.posted.length = 0;
      const ok = await kirvoPresent({ open: 'settings', rects: ['#btn-settings', '#nothing-here'], color: 'rainbow' });
      const open = !document.getElementById('settings').hidden;
      await new Promise((r) => setTimeout(r, 800));
      const failed = await kirvoPresent({ open: 'nowhere' });
      return {
        ok, failed, open, msgs: __fakeApp.posted.filter((m) => m.type === 'present'),
        mode: KM.theme.T.trace.mode, storedColor: localStorage.getItem('kirvo-meter-color'), theme: document.documentElement.dataset.theme
      };
    });
    assert.equal(more.ok, true, JSON.stringify(more.msgs));
    assert.equal(more.failed, false);
    assert.equal(more.open, true);
    assert.equal(more.mode, 'rainbow');
    assert.equal(more.storedColor, null, 'the colour mode was not saved');
    const rects = more.msgs.find((m) => m.rects);
    assert.equal(rects.rects['#btn-settings'].length, 4);
    assert.equal(rects.rects['#nothing-here'], null);
    assert.deepEqual(rects.inner, [1280, 800]);
    assert.equal(more.msgs.at(-1).error, 'no popover "nowhere"');
    await page.close();
  });

  await t.test('present mode in the application starts the native input whose label holds the text', async () => {
    const page = await shell(browser, '', {}, { install: installAppHost });
    const got = await page.evaluate(async () => {
      const rows = [
        { uid: 'in-1', name: 'Desk', channels: 2, sampleRate: 48000, kind: 'input' },
        { uid: 'in-2', name: 'Studio Interface', channels: 8, sampleRate: 48000, kind: 'input' }
      ];
      // The page read the source list at start-up, before this host answered anything.
      __fakeApp.dispatch('devices', rows);
      __fakeApp.posted.length = 0;
      __fakeApp.onPost = (m) => {
        if (m.type !== 'native') return;
        if (m.cmd === 'list') setTimeout(() => __fakeApp.dispatch('devices', rows), 0);
        if (m.cmd === 'start') {
          setTimeout(() => __fakeApp.dispatch('started', {
            token: m.token, name: 'Studio Interface', kind: 'input', sampleRate: 48000, measurementChannels: 6,
            captureChannels: 8, captureSessionID: '1', physicalSourceUID: m.uid, captureRoleOrigin: 'unknown'
          }), 0);
        }
      };
      const ok = await kirvoPresent({ input: 'Studio', channels: 6 });
      const ready = __fakeApp.posted.filter((m) => m.type === 'present').at(-1);
      const starts = __fakeApp.natives('start');
      const tap = await kirvoPresent({ input: 'kirvo:tap:default' });
      return {
        ok, tap, inputs: ready.inputs, firstStart: [starts[0].uid, starts[0].measurementChannels],
        lastStart: __fakeApp.natives('start').at(-1).uid, lists: __fakeApp.natives('list').length
      };
    });
    assert.deepEqual(got, {
      ok: true, tap: true, inputs: ['Desk · 2 ch', 'Studio Interface · 8 ch'], firstStart: ['in-2', 6],
      lastStart: 'kirvo:tap:default', lists: 1
    });
    await page.close();
  });

  await t.test('in the plug-in the host owns the source: no Open, Demo, Live, O key or layout choice', async () => {
    const page = await shell(browser, '', {}, { install: (p) => installPluginHost(p, { host: { labels: ['L', 'R'], channels: 2, sampleRate: 48000 } }) });
    await page.evaluate(() => {
      window.__chooser = 0;
      document.getElementById('file-input').addEventListener('click', (e) => { e.preventDefault(); __chooser += 1; });
    });
    await page.keyboard.press('o');
    const got = await page.evaluate(() => ({
      host: document.documentElement.dataset.host,
      shown: ['btn-open', 'btn-demo', 'btn-input', 'btn-window-pin', 'btn-guide'].map((id) => getComputedStyle(document.getElementById(id)).display !== 'none'),
      layout: [document.getElementById('layout-sel').disabled, document.getElementById('layout-sel-2').disabled],
      chooser: __chooser
    }));
    assert.deepEqual(got, { host: 'plugin', shown: [false, false, false, false, false], layout: [true, true], chooser: 0 });
    await page.close();
  });

  await t.test('outside text is set as text, never as markup', async () => {
    const page = await shell(browser);
    const got = await page.evaluate(() => {
      const name = '<img src=x onerror="window.__owned=1">.wav';
      KM.audio.hub.setSource('file', name, '<b>meta</b>');
      window.dispatchEvent(new CustomEvent('km:source', { detail: KM.live.source }));
      return { text: document.getElementById('source-name').textContent, imgs: document.querySelectorAll('#source img').length, state: document.getElementById('source').dataset.state };
    });
    assert.deepEqual(got, { text: '<img src=x onerror="window.__owned=1">.wav', imgs: 0, state: 'file' });
    await page.close();
  });

  await t.test('each skin in each appearance, a −23 LUFS file open, against the stored screenshots', async () => {
    const { sineSegments } = require('../helpers/signals.js');
    const { wavFile } = require('../helpers/audio-files.js');
    const wav = wavFile({ planar: sineSegments(48000, [{ seconds: 5, dbfs: -23 }], 2), channels: 2, rate: 48000, bits: 24 });
    const page = await browser.page('/manual.html', { viewport: VIEWPORT, reducedMotion: 'reduce' });
    await page.evaluate(() => { localStorage.clear(); localStorage.setItem('kirvo-meter-ui-v2', '{"target":"ebu"}'); });
    for (const skin of SKINS) {
      for (const theme of ['dark', 'light']) {
        await page.goto(`${browser.url}/?skin=${skin}&theme=${theme}`);
        await page.waitForFunction(() => !!(window.KM && window.KM.ui));
        await page.evaluate(() => document.fonts.ready);
        const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click('#btn-open')]);
        await chooser.setFiles({ name: 'minus23.wav', mimeType: 'audio/wav', buffer: wav });
        // A steady sine holds every reading once the 3 s short-term window is full; the session
        // clock picks the same second in each picture.
        await page.waitForFunction(() => document.getElementById('st-session').textContent === '0:04' &&
          document.getElementById('v-s').textContent === '\u221223.0', null, { timeout: 60000, polling: 50 });
        await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
        const r = compareScreenshot(await page.screenshot(), `shell-${skin}-${theme}`, { maxDiffShare: 0.003 });
        assert.ok(r.diffShare <= 0.003, `${skin} ${theme}: ${(r.diffShare * 100).toFixed(2)} % of pixels differ (${r.diffPath})`);
      }
    }
    await page.close();
  });
});

test('Live meters a fake capture device', { skip: missing || false, timeout: 360000 }, async (t) => {
  const { sineSegments } = require('../helpers/signals.js');
  const { wavFile } = require('../helpers/audio-files.js');
  const { fakeCaptureArgs } = require('../helpers/browser.js');
  const wav = path.join(require('node:os').tmpdir(), `kirvo-fake-capture-${process.pid}.wav`);
  fs.writeFileSync(wav, wavFile({ planar: sineSegments(48000, [{ seconds: 3, dbfs: -20 }], 2), channels: 2, rate: 48000, bits: 16 }));
  const browser = await openBrowser({ args: fakeCaptureArgs(wav) });
  t.after(async () => { await browser.close(); fs.rmSync(wav, { force: true }); });

  await t.test('the Input button meters the device in the source block', async () => {
    const page = await shell(browser);
    await page.click('#btn-input');
    await page.waitForFunction(() => document.getElementById('source').dataset.state === 'input', null, { timeout: 60000 });
    // A 1 kHz stereo sine at -20 dBFS reads -20.0 LUFS momentary.
    await page.waitForFunction(() => document.getElementById('v-m').textContent === '\u221220.0', null, { timeout: 60000 });
    const got = await page.evaluate(() => ({
      name: document.getElementById('source-name').textContent,
      meta: document.getElementById('source-meta').textContent
    }));
    assert.match(got.name, /Fake/);
    assert.match(got.meta, /^2 ch · .* kHz · not monitored$/);
    assert.deepEqual(realErrors(page), []);
    await page.close();
  });

  await t.test('present mode chooses the input whose label holds the text', async () => {
    const page = await shell(browser);
    const got = await page.evaluate(async () => {
      const ok = await kirvoPresent({ input: 'Audio Input 2' });
      const none = await kirvoPresent({ input: 'no such device' });
      return { ok, none, source: KM.live.source.kind, name: document.getElementById('source-name').textContent };
    });
    assert.deepEqual(got, { ok: true, none: false, source: 'input', name: 'Fake Audio Input 2' });
    await page.close();
  });
});
