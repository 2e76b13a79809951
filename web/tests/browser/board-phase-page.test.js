'use strict';
// The goniometer and vectorscope cards in Chromium, fed short generated packets through a
// stand-in PCM broker: what each card writes and the colours of the pixels it paints.
const test = require('node:test');
const assert = require('node:assert/strict');
const { openBrowser, browserMissing } = require('../helpers/browser.js');
const { recordCanvasText } = require('../helpers/canvas-text.js');

const missing = browserMissing();
if (missing) console.log(`skipping the goniometer and vectorscope page tests: ${missing}`);

const THEME = {
  glass: '#000000', ink: '#ffffff', muted: '#808080', line: '#333333', 'line-strong': '#444444', recess: '#111111',
  accent: '#0000ff', pass: '#00ff00', warn: '#ffff00', fail: '#ff0000', trace: { base: '#0000ff' }
};

/** In the page: a stand-in broker, packet maker and a card drawer answering texts and pixels. */
function install(theme) {
  KM.theme = { T: theme };
  const listeners = [];
  KM.analysis = { listenPcm(fn) { listeners.push(fn); return () => listeners.splice(listeners.indexOf(fn), 1); } };
  let at = 0;
  window.__phase = {
    states: {},
    feed(fill, o = {}) {
      const labels = o.labels || ['L', 'R'];
      const frames = o.frames || 2048;
      const data = new Float32Array(labels.length * frames);
      for (let c = 0; c < labels.length; c++) for (let k = 0; k < frames; k++) data[c * frames + k] = fill(c, at + k);
      const p = { ok: true, ready: true, sourceId: 'kirvo:tap:default', generation: 1, continuityEpoch: 0, sampleRate: 48000, channels: labels.length, labels,
        availability: new Uint8Array(labels.length).fill(1), requestedFrames: frames, actualFrames: frames, sampleStart: at, sampleEnd: at + frames, data };
      at += frames;
      listeners.slice().forEach((fn) => fn(p, { ok: true }));
    },
    draw(kind, id, settings, o = {}) {
      const canvasId = o.canvasId || 'c-' + id;
      let canvas = document.getElementById(canvasId);
      if (!canvas) {
        canvas = document.createElement('canvas');
        canvas.id = canvasId;
        document.body.appendChild(canvas);
      }
      canvas.style.cssText = 'display:block;width:320px;height:320px';
      __canvasText.clear(canvas);
      const state = (this.states[id] = this.states[id] || {});
      KM.boardViews.get(kind).draw(canvas, { id, kind, base: false, enabled: true, sourceId: 'own', settings }, state, {});
      const px = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
      const count = (test) => {
        let n = 0;
        for (let i = 0; i < px.length; i += 4) if (test(px[i], px[i + 1], px[i + 2])) n += 1;
        return n;
      };
      return {
        texts: __canvasText.texts(canvas),
        exact: (hex) => count((r, g, b) => r === parseInt(hex.slice(1, 3), 16) && g === parseInt(hex.slice(3, 5), 16) && b === parseInt(hex.slice(5, 7), 16)),
        blue: count((r, g, b) => b > 100 && r < 60 && g < 60),
        yellow: count((r, g, b) => r > 150 && g > 150 && b < 60),
        green: count((r, g, b) => g > 100 && r < g),
        cornerLit: [[0, 0], [300, 0], [0, 300], [300, 300]].some(([x, y]) => {
          const d = canvas.getContext('2d').getImageData(x, y, 20, 20).data;
          for (let i = 0; i < d.length; i += 4) if (d[i] + d[i + 1] + d[i + 2] > 0) return true;
          return false;
        })
      };
    }
  };
}

test('the goniometer and vectorscope cards in Chromium', { skip: missing || false, timeout: 360000 }, async (t) => {
  const browser = await openBrowser();
  t.after(() => browser.close());
  const page = await browser.page('/__harness__.html');
  await recordCanvasText(page);
  await page.goto(browser.url + '/tests/fixtures/engine.html');
  await page.evaluate(install, THEME);
  const run = (fn, arg) => page.evaluate(fn, arg);

  await t.test('goniometer: silence shows the disc and its wait; Ch1/Ch2 the core reason; grid off only the trace', async () => {
    const got = await run(() => {
      const P = window.__phase;
      P.draw('goniometer', 'g1', {});
      P.feed(() => 0);
      const silent = P.draw('goniometer', 'g1', {});
      P.feed((c, i) => 0.4 * Math.sin(i / 5 + c), { labels: ['Ch1', 'Ch2'] });
      const labelled = P.draw('goniometer', 'g1', {});
      P.draw('goniometer', 'g2', { grid: false, density: 100 });
      P.feed((c, i) => 0.4 * Math.sin(i / 5 + c));
      const bare = P.draw('goniometer', 'g2', { grid: false, density: 100 });
      return { silent: { texts: silent.texts, green: silent.green }, labelled: labelled.texts, bare: { texts: bare.texts, green: bare.green, cornerLit: bare.cornerLit } };
    });
    assert.deepEqual(got.silent.texts.slice(0, 4), ['L', 'R', 'M', 'S']);
    assert.ok(got.silent.texts.join(' ').endsWith('Waiting for signal'), got.silent.texts.join(' | '));
    assert.ok(got.silent.green > 200, 'the disc is drawn in phosphor');
    assert.match(got.labelled.join(' '), /front requires available L \(or FL\) and R \(or FR\)$/);
    assert.deepEqual(got.bare.texts, []);
    assert.ok(got.bare.green > 50 && !got.bare.cornerLit, 'only the clipped trace');
  });

  await t.test('goniometer: the theme colour follows a palette change on the next frame', async () => {
    const got = await run(() => {
      const P = window.__phase;
      const Pal = KirvoGlobalSignalPalettes;
      const store = Pal.createStore({ persistCallback: () => ({ ok: true }) });
      KM.signalPalettes = store;
      const ids = store.listIds();
      const settings = { colour: 'theme', autoGain: false, pointSize: 4, brightness: 4, density: 100, grid: false };
      store.acceptGlobal(ids[1]);
      P.draw('goniometer', 'g3', settings);
      P.feed(() => 0.25, { frames: 256 });
      P.feed((c) => (c ? 0.1 : 0.4), { frames: 256 });
      const before = P.draw('goniometer', 'g3', settings);
      const a = Pal.getPalette(ids[1]).mid3;
      const b = Pal.getPalette(ids[6]).mid3;
      const first = [before.exact(a), before.exact(b)];
      store.acceptGlobal(ids[6]);
      const after = P.draw('goniometer', 'g3', settings);
      KM.signalPalettes = null;
      return { first, second: [after.exact(a), after.exact(b)], a, b };
    });
    assert.notEqual(got.a, got.b);
    assert.ok(got.first[0] >= 4 && got.first[1] === 0, JSON.stringify(got));
    assert.ok(got.second[1] >= 4 && got.second[0] === 0, JSON.stringify(got));
  });

  await t.test('vectorscope: a fifth card reads its limit; a refusal keeps the trace; full scale lights the rim', async () => {
    const got = await run(() => {
      const P = window.__phase;
      ['v1', 'v2', 'v3', 'v4'].forEach((id) => P.draw('vectorscope', id, {}));
      const fifth = P.draw('vectorscope', 'v5', {}).texts;
      P.feed((c, i) => 0.5 * Math.sin(i / 9 + c));
      const shown = P.draw('vectorscope', 'v1', { persistence: 1 });
      P.feed((c, i) => (i % 2048 === 100 ? NaN : 0.5 * Math.sin(i / 9 + c)));
      const refused = P.draw('vectorscope', 'v1', { persistence: 1 });
      P.feed((c, i) => Math.sin(i / 9));
      const mono = P.draw('vectorscope', 'v2', {});
      return { fifth, shown: shown.blue, refused: { blue: refused.blue, texts: refused.texts }, mono: mono.yellow, before: shown.yellow };
    });
    assert.deepEqual(got.fifth, ['Vectorscope resource limit']);
    assert.ok(got.shown > 100, 'a trace');
    assert.ok(got.refused.blue > 50, 'the refused state keeps the trace');
    assert.ok(got.refused.texts.includes('invalid contributing PCM'), got.refused.texts.join(' | '));
    const details = got.refused.texts.map((x) => /^kirvo:tap:default gen1 (\d+)\u2026(\d+)$/.exec(x)).filter(Boolean)[0];
    assert.ok(details && details[2] - details[1] === 2048, got.refused.texts.join(' | '));
    assert.ok(got.mono > 200 && got.before === 0, JSON.stringify(got));
  });

  await t.test('vectorscope: the preview of a changed source awaits it and shows no trace', async () => {
    const got = await run(() => {
      const P = window.__phase;
      const view = KM.boardViews.get('vectorscope');
      const open = KM.boardGear.isOpen;
      view.gearState.save(P.states.v3);
      KM.boardGear.isOpen = () => true;
      try {
        const preview = P.draw('vectorscope', 'v3', { source: 'rear' }, { canvasId: 'gear-canvas' });
        const main = P.draw('vectorscope', 'v3', { source: 'rear' });
        return { preview: { texts: preview.texts, blue: preview.blue }, main: { texts: main.texts, blue: main.blue } };
      } finally {
        KM.boardGear.isOpen = open;
      }
    });
    assert.ok(got.preview.texts.includes('Awaiting selected source'), got.preview.texts.join(' | '));
    assert.equal(got.preview.blue, 0);
    assert.ok(got.main.texts.includes('Vectorscope \u2014 L / R / M/S') && got.main.blue > 50, JSON.stringify(got.main));
  });
  assert.deepEqual(page.errors, []);
});
