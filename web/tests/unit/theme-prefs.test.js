'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('../helpers/load-script.js');

const { KM } = loadScripts(['ui/storage.js', 'ui/prefs.js', 'ui/theme.js']);
const plain = (v) => JSON.parse(JSON.stringify(v)); // values from the sandbox's own realm

test('alpha adds or multiplies an alpha and leaves other colours alone', () => {
  const cases = [
    ['#5AC8FA', 0.5, 'rgba(90,200,250,0.5)'],
    ['rgba(255,255,255,0.06)', 0.5, 'rgba(255,255,255,0.03)'],
    ['rgb(10, 20, 30)', 0.25, 'rgba(10,20,30,0.25)'],
    ['hsl(10, 50%, 50%)', 0.5, 'hsl(10, 50%, 50%)'],
    ['#fff', 0.5, '#fff'],
    ['', 0.5, '']
  ];
  for (const [colour, a, want] of cases) assert.equal(KM.theme.alpha(colour, a), want, colour);
});

test('rgb reads hex and rgb()/rgba() strings, anything else is black', () => {
  assert.deepEqual(plain(KM.theme.rgb('#0071A4')), [0, 113, 164]);
  assert.deepEqual(plain(KM.theme.rgb('rgba(20,40,70,0.12)')), [20, 40, 70]);
  assert.deepEqual(plain(KM.theme.rgb('teal')), [0, 0, 0]);
  assert.deepEqual(plain(KM.theme.rgb(undefined)), [0, 0, 0]);
});

test('rainbow traces run red to violet as rgb() strings, clamped to 0..1', () => {
  const dark = KM.theme.makeTrace('rainbow', { skin: 'panel', name: 'dark', accent: '#5AC8FA', ink: '#DAD7CF', hue: '' });
  const light = KM.theme.makeTrace('rainbow', { skin: 'panel', name: 'light', accent: '#0071A4', ink: '#1B1D22', hue: '' });
  // hsl(0, 85%, 62%) and hsl(285, 85%, 62%), worked by hand with the standard conversion
  assert.equal(dark.at(0), 'rgb(240, 76, 76)');
  assert.equal(dark.at(1), 'rgb(199, 76, 240)');
  assert.equal(dark.at(-3), dark.at(0));
  assert.equal(dark.at(7), dark.at(1));
  assert.equal(dark.at(NaN), dark.at(0));
  assert.equal(light.at(0), 'rgb(212, 17, 17)'); // lightness 45 % in the light appearance
  assert.deepEqual(plain(dark.rgbAt(0.5)), plain(KM.theme.rgb(dark.at(0.5))));
  assert.equal(dark.base, '#DAD7CF');
  assert.equal(dark.warm, 'rgb(250, 177, 66)');
  assert.match(KM.theme.alpha(dark.at(0.3), 0.5), /^rgba\(\d+,\d+,\d+,0\.5\)$/);
});

test('single-colour traces: Neutral is the accent in Studio and the glass ink elsewhere; Mono falls back to the accent', () => {
  const o = { name: 'dark', accent: '#4FC7A6', ink: '#EFE9DE', hue: '' };
  assert.equal(KM.theme.makeTrace('auto', Object.assign({}, o, { skin: 'studio' })).at(0.2), '#4FC7A6');
  assert.equal(KM.theme.makeTrace('auto', Object.assign({}, o, { skin: 'navy' })).at(0.2), '#EFE9DE');
  assert.equal(KM.theme.makeTrace('mono', Object.assign({}, o, { skin: 'navy' })).base, '#4FC7A6');
  assert.equal(KM.theme.makeTrace('mono', Object.assign({}, o, { skin: 'navy', hue: '#ff8800' })).base, '#ff8800');
  assert.equal(KM.theme.makeTrace('sepia', Object.assign({}, o, { skin: 'navy' })).mode, 'auto');
  assert.deepEqual(plain(KM.theme.makeTrace('auto', Object.assign({}, o, { skin: 'studio' })).rgbAt(0)), [79, 199, 166]);
});

test('the preferences record: merge over the defaults, repair, unknown fields kept', () => {
  const D = KM.prefs.DEFAULTS;
  const cases = [
    ['not JSON', null, {}],
    ['JSON that is not an object', '[1,2]', {}],
    ['a JSON string', '"loudness"', {}],
    ['null', 'null', {}],
    ['a number target is dropped', '{"target":5}', {}],
    ['a string target is kept, even unknown', '{"target":"qc-made-up"}', { target: 'qc-made-up' }],
    ['unknown metering clock reads as tc-lock', '{"meteringClock":"wall"}', {}],
    ['free run stays', '{"meteringClock":"free-run"}', { meteringClock: 'free-run' }],
    ['unknown workspace', '{"ws":"mixer"}', {}],
    ['numbers out of range or strings', '{"colourIntensity":9,"customTarget":"-20","customCeiling":-0.5}', { customCeiling: -0.5 }],
    ['unknown fields are kept as they are', '{"futureThing":{"a":[1]},"chanMode":"rms"}', { futureThing: { a: [1] }, chanMode: 'rms' }],
    ['the application source uid', '{"inputSource":"kirvo:tap:default"}', { inputSource: 'kirvo:tap:default' }],
    ['unknown fields named like Object members are kept too', '{"constructor":"x","toString":2}', { constructor: 'x', toString: 2 }]
  ];
  for (const [name, text, over] of cases) {
    const got = KM.prefs.parse(text === null ? 'not JSON' : text);
    assert.deepEqual(JSON.parse(JSON.stringify(got)), Object.assign({}, D, over), name);
  }
  // A prototype key in stored JSON never reaches the record's prototype.
  const polluted = KM.prefs.parse('{"__proto__":{"ws":"board"}}');
  assert.equal(polluted.ws, 'loudness');
  assert.equal(Object.prototype.hasOwnProperty.call(Object.getPrototypeOf(polluted), 'ws'), false);
});

test('storage that throws leaves the defaults and refuses writes quietly', () => {
  const sandbox = loadScripts([]);
  Object.defineProperty(sandbox, 'localStorage', { get() { throw new Error('SecurityError'); } });
  const vm = require('node:vm');
  const fs = require('node:fs');
  const path = require('node:path');
  for (const f of ['ui/storage.js', 'ui/prefs.js', 'ui/theme.js']) {
    vm.runInContext(fs.readFileSync(path.join(__dirname, '..', '..', f), 'utf8'), vm.createContext(sandbox));
  }
  assert.equal(sandbox.KM.store.get('kirvo-meter-ui-v2'), null);
  assert.equal(sandbox.KM.store.set('kirvo-meter-ui-v2', '{}'), false);
  assert.equal(sandbox.KM.prefs.load().ws, 'loudness');
  assert.equal(sandbox.KM.prefs.save({ ws: 'levels' }), false);
  assert.equal(sandbox.KM.theme.pref(), 'system');
  assert.equal(sandbox.KM.theme.skin(), 'studio');
  assert.equal(sandbox.KM.theme.colorMode(), 'auto');
});
