'use strict';
// Board presets on the full page in Chromium: the built-ins of each host, recall with and without
// the shared settings, the preset limit, deleting the active built-in, export and import, and in
// the plug-in the shared preset bank (another instance's change, a stale write, an unanswered
// write, the migration's fingerprint) and the preset file dialog.
const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const { openBrowser, browserMissing } = require('../helpers/browser.js');
const { boardViewsHookScript } = require('../helpers/board-views-hook.js');
const { installAppHost } = require('../helpers/fake-app-host.js');
const { installPluginHost } = require('../helpers/fake-plugin-host.js');
const { sineSegments } = require('../helpers/signals.js');
const A = require('../helpers/audio-files.js');
const { FILE_FROM, WAIT_FOR, HANG_MS, holdClock } = require('../helpers/page-snippets.js');

const missing = browserMissing();
if (missing) console.log(`skipping the Board preset page tests: ${missing}`);

const PRESETS_KEY = 'kirvo-meter-board-presets-v1';
const QC_KINDS = ['loudness', 'loudnessBars', 'meterView', 'timeline', 'loudnessClock'];

function boardDoc(cards = [], shared = {}) {
  return { schema: 'kirvo-meter-board', version: 1, role: 'analyzer', cards, shared, activePreset: 'Default', orientations: { landscape: { width: 1, height: 1 }, portrait: null }, currentOrientation: 'landscape' };
}

function envelope(user, extra = {}) {
  return JSON.stringify({ schema: 'kirvo-meter-board-presets', version: 1, factoryOverride: null, user, ...extra });
}

// Before the page's scripts: stored presets, and stand-in views for the Loudness QC kinds that
// are not registered yet (a card script loading later replaces its stand-in).
function seed({ presets, kinds }) {
  if (presets !== undefined) localStorage.setItem('kirvo-meter-board-presets-v1', presets);
  window.__drawn = {};
  window.__onBoardViews.push((registry) => {
    for (const kind of kinds) {
      registry.register(kind, {
        label: 'Stand-in ' + kind,
        defaults: {},
        sharedDefaults: { loudnessTarget: -23 },
        draw: (canvas) => { window.__drawn[kind] = (window.__drawn[kind] || 0) + 1; canvas.getContext('2d').fillRect(0, 0, 4, 4); }
      });
    }
  });
}

// The plug-in's shared bank: "readLayoutBank" and "writeLayoutBank" answered from `__bank`
// (text, silent: no answers, changedBy: another instance writes just before our next write);
// the bank text survives a reload in session storage and is handed over as "kirvoLayoutBank".
function fakeBank() {
  const kept = sessionStorage.getItem('bank');
  const bank = (window.__bank = { text: kept === null ? '' : kept, silent: false, writes: 0 });
  window.__JUCE__.initialisationData.kirvoLayoutBank = [{ raw: bank.text }];
  const backend = window.__JUCE__.backend;
  const emit = backend.emitEvent;
  backend.emitEvent = function (name, payload) {
    emit.call(this, name, payload);
    if (name !== '__juce__invoke' || !/LayoutBank$/.test(payload.name) || payload.name.startsWith('readOverlay') || bank.silent) return;
    let result;
    if (payload.name === 'readLayoutBank') result = { raw: bank.text };
    else if (payload.params[0] !== bank.text) result = 'The shared preset bank changed. Close this dialog and try again';
    else {
      bank.text = payload.params[1];
      bank.writes += 1;
      sessionStorage.setItem('bank', bank.text);
      result = '';
    }
    setTimeout(() => window.__fakePlugin.deliver('__juce__complete', { promiseId: payload.resultId, result }), 0);
  };
}

test('Board presets in Chromium', { skip: missing || false, timeout: 720000 }, async (t) => {
  const browser = await openBrowser();
  t.after(() => browser.close());

  async function open(options = {}) {
    const page = await browser.page('/__harness__.html', { viewport: { width: 1400, height: 900 } });
    if (options.host === 'application') await installAppHost(page);
    if (options.host === 'plugin') {
      await installPluginHost(page, { host: { labels: ['L', 'R'], channels: 2, sampleRate: 48000, wrapper: 'VST3', host: 'Test' } });
      await page.addInitScript(fakeBank);
    }
    await page.addInitScript(boardViewsHookScript);
    await page.addInitScript(seed, { presets: options.presets, kinds: QC_KINDS });
    page.dialogs = [];
    page.answers = [];
    page.on('dialog', (d) => {
      page.dialogs.push(d.message());
      if (d.type() === 'prompt') d.accept(page.answers.shift());
      else d.accept();
    });
    page.errors = [];
    page.on('pageerror', (e) => page.errors.push(e.message));
    await page.goto(browser.url + '/');
    await page.waitForFunction(() => !!(window.KM && window.KM.ui));
    await page.evaluate(() => KM.ui.setWorkspace('board', false));
    return page;
  }

  const builtins = (page) => page.evaluate(() => {
    const s = KM.boardPresets.store();
    return s.allNames().filter((n) => s.isBuiltin(n));
  });
  const model = (page) => page.evaluate(() => {
    const m = KM.ws.board._model();
    return { active: m.activePreset, target: m.shared.loudnessTarget, kinds: m.list().map((c) => c.kind), label: document.getElementById('board-preset').textContent };
  });
  async function choose(page, name) {
    await page.click('#board-preset-pick');
    await page.locator('#board-preset-menu [data-preset]', { hasText: name }).first().click();
  }

  await t.test('browser: recall with a WAV playing, shared settings, the preset limit, delete, import and export', async () => {
    const users = Object.fromEntries(Array.from({ length: 63 }, (_, i) => ['P' + i, boardDoc()]));
    const page = await open({ presets: envelope(users) });
    assert.deepEqual(await builtins(page), ['Loudness QC', 'Immersive 7.1.4', 'Stereo mastering', 'Broadcast', 'DAW stems']);

    // Loudness QC with a stereo file playing: its five cards, each drawn by a registered view.
    const wav = A.wavFile({ channels: 2, rate: 48000, bits: 16, planar: sineSegments(48000, [{ seconds: 2, dbfs: -20 }], 2) }).toString('base64');
    await page.evaluate(async ({ wav, fileFrom }) => KM.audio.loadFile(eval(fileFrom)(wav, 'tone.wav')), { wav, fileFrom: FILE_FROM });
    await page.evaluate(() => KM.ws.board._model().setShared({ loudnessTarget: -16 }));
    await choose(page, 'Loudness QC');
    let m = await model(page);
    assert.deepEqual([m.active, m.label, m.target], ['Loudness QC', 'Loudness QC', -16], 'an untouched built-in keeps the target');
    assert.deepEqual(m.kinds.slice().sort(), QC_KINDS.slice().sort());
    const drawn = await page.evaluate(async ({ waitFor }) => {
      await eval(waitFor)(() => KM.live.source && KM.live.source.kind === 'file' && document.querySelectorAll('.board-card').length === 5);
      // Until each card has been laid out and drawn on a later frame.
      const drawnAll = () => [...document.querySelectorAll('.board-card')].every((el) => {
        const canvas = el.querySelector('canvas');
        const kind = el.getAttribute('data-kind');
        const view = KM.boardViews.get(kind);
        return canvas && canvas.width > 0 && (!view || !view.label.startsWith('Stand-in') || (window.__drawn[kind] || 0) > 0);
      });
      await eval(waitFor)(drawnAll);
      return [...document.querySelectorAll('.board-card')].map((el) => ({
        kind: el.getAttribute('data-kind'), registered: !!KM.boardViews.get(el.getAttribute('data-kind')), error: el.getAttribute('data-render-error'),
        canvas: !!el.querySelector('canvas') && el.querySelector('canvas').width > 0,
        standInDrawn: KM.boardViews.get(el.getAttribute('data-kind')).label.startsWith('Stand-in') ? (window.__drawn[el.getAttribute('data-kind')] || 0) > 0 : null,
        waiting: el.textContent.includes('Module unavailable')
      }));
    }, { waitFor: WAIT_FOR });
    assert.equal(drawn.length, 5);
    assert.ok(drawn.every((c) => c.registered && c.error === null && c.canvas && c.standInDrawn !== false && !c.waiting), JSON.stringify(drawn));

    // Saved under a trimmed name, the user's preset brings its own target back.
    page.answers.push('  Mine  ');
    await page.click('#board-save');
    await page.waitForFunction(() => KM.boardPresets.store().has('Mine'));
    assert.equal((await model(page)).active, 'Mine');
    await page.evaluate(() => KM.ws.board._model().setShared({ loudnessTarget: -20 }));
    await choose(page, 'Mine');
    assert.equal((await model(page)).target, -16, 'a user preset brings its own target');

    // The 65th user preset is refused and nothing is written.
    const before = await page.evaluate((k) => localStorage.getItem(k), PRESETS_KEY);
    page.answers.push('Extra');
    const asked = page.dialogs.length;
    await page.click('#board-save');
    for (const end = Date.now() + HANG_MS; page.dialogs.length < asked + 2 && Date.now() < end;) await new Promise((r) => setTimeout(r, 20));
    assert.equal(page.dialogs.at(-1), 'Cannot save preset: preset limit exceeded. Previous presets are intact.');
    assert.equal(await page.evaluate((k) => localStorage.getItem(k), PRESETS_KEY), before);

    // Deleting the active built-in hides it, keeps the cards and names the Board "Default".
    await choose(page, 'Broadcast');
    const cards = (await model(page)).kinds;
    await page.click('#board-delete');
    await page.waitForFunction(() => !KM.boardPresets.store().has('Broadcast'));
    assert.equal(page.dialogs.at(-1), 'Delete preset \u201cBroadcast\u201d?');
    m = await model(page);
    assert.deepEqual([m.active, m.label, m.kinds], ['Default', 'Default', cards]);
    assert.deepEqual(JSON.parse(await page.evaluate((k) => localStorage.getItem(k), PRESETS_KEY)).hiddenBuiltins, ['Broadcast']);
    assert.ok(!(await builtins(page)).includes('Broadcast'));

    // A Board document with a kind nobody registered imports without that card.
    const unknown = await page.evaluate(() => KirvoBoard.KINDS.find((k) => !KM.boardViews.get(k)) || null);
    const card = (id, kind, x) => ({ id, kind, base: true, enabled: true, sourceId: 'own', settings: {}, layouts: { landscape: { x, y: 0, width: 0.3, height: 0.3 }, portrait: null }, z: 1 });
    const imported = boardDoc([card('a', 'health', 0), card('b', 'vectorscope', 0.4)].concat(unknown ? [card('c', unknown, 0.7)] : []));
    await page.setInputFiles('#board-import-file', { name: 'board.json', mimeType: 'application/json', buffer: Buffer.from(JSON.stringify(imported)) });
    await page.waitForFunction(() => KM.ws.board._model().list().some((c) => c.kind === 'health'));
    assert.deepEqual((await model(page)).kinds, ['health', 'vectorscope']);

    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#board-export')]);
    assert.match(download.suggestedFilename(), /^kirvo-meter-board-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d\.json$/);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  await t.test('application: fourteen built-ins; a recalled window size goes to the application', async () => {
    const page = await open({ host: 'application' });
    assert.equal((await builtins(page)).length, 14);
    await choose(page, 'Compact');
    const sizes = await page.evaluate(() => __fakeApp.natives('boardPresetWindowSize').map((m) => [m.width, m.height]));
    assert.deepEqual(sizes, [[980, 1091]]);
    await page.close();
  });

  await t.test('plug-in: the shared bank is re-read, never written blind; the preset file dialog', async () => {
    const page = await open({ host: 'plugin' });
    assert.equal((await builtins(page)).length, 11);
    // Another instance's change is picked up by the next preset control.
    await page.evaluate((text) => { __bank.text = text; }, envelope({ Other: boardDoc() }));
    await page.click('#board-next');
    await page.waitForFunction(() => KM.boardPresets.store().has('Other'));

    const dialog = page.locator('#board-save-dialog');
    const msg = dialog.locator('.board-dialog-message');
    await page.click('#board-save');
    await dialog.locator('input').fill('Mine');
    // Another instance writes between our read and our write: the bank's reason is shown.
    await page.evaluate((text) => { __bank.text = text; }, envelope({ Other: boardDoc(), Theirs: boardDoc() }));
    await dialog.locator('[data-role="submit"]').click();
    await assert.doesNotReject(msg.filter({ hasText: 'Preset not saved: The shared preset bank changed. Close this dialog and try again.' }).waitFor());
    assert.equal(await page.evaluate(() => KM.boardPresets.store().has('Mine')), false);
    await dialog.locator('[data-role="cancel"]').click();

    // An unanswered write fails after 4 s; writes stay refused until a preset control re-reads.
    // The page's time moves only with the test's steps, however long the machine takes between them.
    await page.clock.install();
    await holdClock(page);
    await page.click('#board-save');
    await page.clock.runFor(10);
    await dialog.locator('input').fill('Mine');
    await page.evaluate(() => { __bank.silent = true; });
    await dialog.locator('[data-role="submit"]').click();
    await page.clock.runFor(3900);
    assert.equal(await msg.textContent(), '');
    await page.clock.runFor(200);
    await msg.filter({ hasText: 'Preset not saved: Shared preset write status is unknown. Close this dialog and reopen it to check the bank.' }).waitFor();
    await page.evaluate(() => { __bank.silent = false; });
    await dialog.locator('[data-role="submit"]').click();
    await page.clock.runFor(10);
    await msg.filter({ hasText: 'Preset not saved: The shared preset bank is unavailable.' }).waitFor();
    await dialog.locator('[data-role="cancel"]').click();
    await page.click('#board-save');
    await page.clock.runFor(10);
    await dialog.locator('input').fill('Mine');
    await dialog.locator('[data-role="submit"]').click();
    await page.clock.runFor(10);
    await page.waitForFunction(() => KM.boardPresets.store().has('Mine'));
    assert.deepEqual(Object.keys(JSON.parse(await page.evaluate(() => __bank.text)).user), ['Other', 'Theirs', 'Mine']);
    assert.equal(await dialog.evaluate((d) => d.open), false);

    // A version-2 preset file opens the dialog in its failed state.
    const file = { schema: 'kirvo-meter-board-preset', version: 2, name: 'X', snapshot: boardDoc() };
    await page.setInputFiles('#board-import-file', { name: 'preset.json', mimeType: 'application/json', buffer: Buffer.from(JSON.stringify(file)) });
    await page.clock.runFor(10);
    await msg.filter({ hasText: 'Import failed: Unsupported preset file version' }).waitFor();
    const buttons = await dialog.locator('button:visible').allTextContents();
    assert.deepEqual(buttons, ['Close']);
    assert.equal(await dialog.locator('input').isVisible(), false);
    await page.close();
  });

  await t.test('plug-in: a project\'s presets migrate into the bank once; a reload recognises the fingerprint', async () => {
    const local = envelope({ Project: boardDoc() });
    const fingerprint = crypto.createHash('sha256').update(local, 'utf8').digest('hex');
    const page = await open({ host: 'plugin', presets: local });
    await page.waitForFunction(() => KM.boardPresets._state().bank !== null);
    const bank = JSON.parse(await page.evaluate(() => __bank.text));
    assert.deepEqual([Object.keys(bank.user), bank.migratedProjectBanks], [['Project'], [fingerprint]]);
    // Reloaded with the project's envelope still in storage: recognised, nothing written again.
    await page.evaluate((text) => sessionStorage.setItem('bank', text), envelope({ Project: boardDoc(), Later: boardDoc() }, { migratedProjectBanks: [fingerprint] }));
    await page.reload();
    await page.waitForFunction(() => !!(window.KM && window.KM.ui));
    await page.evaluate(() => KM.ui.setWorkspace('board', false));
    await page.waitForFunction(() => KM.boardPresets._state().bank !== null);
    assert.equal(await page.evaluate(() => __bank.writes), 0);
    assert.ok(await page.evaluate(() => KM.boardPresets.store().has('Later')));
    await page.close();
  });
});
