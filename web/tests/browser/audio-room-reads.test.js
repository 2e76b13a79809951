'use strict';
// Reads of Zadudiv room data in Chromium: byte-exact JSON replies served behind the fake
// application host (one table of malformed replies per read kind), and the plug-in's native call
// channel behind the fake plug-in host.
const test = require('node:test');
const assert = require('node:assert/strict');
const { openBrowser, browserMissing } = require('../helpers/browser.js');
const { installAppHost } = require('../helpers/fake-app-host.js');
const { installPluginHost } = require('../helpers/fake-plugin-host.js');

const missing = browserMissing();
if (missing) console.log(`skipping the room read page tests: ${missing}`);

const BASE = [
  'core/meter-core.js', 'core/frequency.js', 'core/analysis-wire.js', 'core/analysis-provider.js', 'core/live-targets.js',
  'core/programme-timecode.js', 'core/programme-bridge.js', 'core/programme-session-axis.js', 'core/programme-history.js',
  'ui/audio.js', 'ui/audio-feed.js'
];
const APP = BASE.concat(['ui/audio-live.js', 'ui/audio-native.js', 'ui/audio-native-readings.js', 'ui/audio-native-rerovev.js', 'ui/audio-room.js', 'ui/audio-room-reads.js']);
const PLUGIN = BASE.concat(['ui/audio-plugin.js', 'ui/audio-live.js', 'ui/audio-room.js', 'ui/audio-room-reads.js']);
const MASTER = 'kirvo:connect:shared|m|main';
const STEM = 'kirvo:connect:shared|s|fx';
const ROOM = '0123456789abcdef01234567';
const LAN_MASTER = `kirvo:connect:lan|m|${ROOM}-master`;

const clone = (o) => JSON.parse(JSON.stringify(o));

/** A page in the application with `serveJson(path, fields, reply)` (null serves a 503). */
async function appPage(browser) {
  const page = await browser.page('/__harness__.html');
  await installAppHost(page);
  await page.goto(browser.url + '/__harness__.html?scripts=' + APP.join(','));
  await page.evaluate(() => {
    window.serveJson = (path, fields, reply) => {
      const q = Object.keys(fields).filter((k) => fields[k] !== undefined).map((k) => k + '=' + encodeURIComponent(String(fields[k]))).join('&');
      const text = typeof reply === 'string' ? reply : JSON.stringify(reply);
      __fakeApp.serve('kirvo-connect://pcm/' + path + '?' + q, reply === null ? null : new TextEncoder().encode(text), reply === null ? { status: 503 } : {});
    };
  });
  return page;
}

/** A plug-in page whose initialisation data offers room sources. */
async function pluginPage(browser) {
  const page = await browser.page('/__harness__.html');
  await installPluginHost(page, { host: { labels: ['L', 'R'], channels: 2, sampleRate: 48000, wrapper: 'VST3', host: 'Test' } });
  await page.addInitScript(() => { window.__JUCE__.initialisationData.kirvoRerovevRoute = [true]; });
  await page.goto(browser.url + '/__harness__.html?scripts=' + PLUGIN.join(','));
  return page;
}

/** Serves every case in turn and collects what the read gave. */
function readAll(page, path, fields, replies, call) {
  return page.evaluate(async ({ path, fields, replies, call }) => {
    const out = [];
    const read = new Function('a', 'return ' + call);
    for (const reply of replies) {
      serveJson(path, fields, reply);
      out.push(await read(KM.audio));
    }
    return out;
  }, { path, fields, replies, call });
}

/** Applies `edit` to a copy of `base` for every case of a table. */
function variants(base, table) {
  return table.map(([name, edit]) => {
    const r = clone(base);
    edit(r);
    return [name, r];
  });
}

const row = (index, o = {}) => Object.assign({ index, gap: false, partial: false, marks: 0, sMax: -20, sMin: -30, mMax: -18, tp: -3, rms: -22, clock: { host: null, rate: null, fps: null, origin: null } }, o);

const TIMELINE = {
  sourceId: 'main', sessionSerial: '7', revision: 4, generation: 2, total: 5, retained: 3, hasPartial: true, incomplete: false, cursorEvicted: false,
  transport: 'P', rows: [row(2), row(3, { clock: { host: '-480000', rate: 48000, fps: '30:1:1', origin: 12.5 } }), row(4), row(5, { partial: true })]
};

const STATS = {
  version: 1, resetAuthorityEpoch: '3', epoch: '3', sequence: '40', displayCounter: '30', captureEnd: '192000', mappedSequence: '35',
  mappedCaptureEnd: '168000', integratedValid: true, integrated: -23.1, lraValid: true, lra: 4, lraLow: -27, lraHigh: -23,
  integratedAbsoluteCount: 30, integratedGatedCount: 28, lraGatedCount: 5, rawMeasurementCounter: '40'
};
const PLAIN = { epoch: '3', captureEnd: '192000', sourceSampleEnd: '191000', recorded: true, valid: true, db: -21.5 };
const LOUDNESS = { sourceId: 'main', seconds: 4, sessionSerial: '7', generation: 2, m: -20, s: -22, i: -23, sampleEnd: '191000', plainRms: PLAIN, clockStatistics: STATS };

test('Zadudiv room reads in Chromium', { skip: missing || false, timeout: 360000 }, async (t) => {
  const browser = await openBrowser();
  t.after(() => browser.close());

  await t.test('timeline pages: a whole valid page, and every malformed page refused whole', async () => {
    const page = await appPage(browser);
    const fields = { uid: MASTER, session: '7', after: 1, limit: 16, rate: 1 };
    const cases = [['valid', clone(TIMELINE)]].concat(variants(TIMELINE, [
      ['first index after + 1 though total - retained is later', (r) => { r.retained = 2; }],
      ['first index total - retained though after + 1 is later', (r) => { r.retained = 4; r.rows.unshift(row(1)); }],
      ['a row missing', (r) => { r.rows.pop(); }],
      ['indices not consecutive', (r) => { r.rows[1].index = 4; }],
      ['partial before the last', (r) => { r.rows[0].partial = true; }],
      ['gap with a value', (r) => { r.rows[0].gap = true; r.rows[0].clock = null; }],
      ['marks 32', (r) => { r.rows[0].marks = 32; }],
      ['pulldown at 25 fps', (r) => { r.rows[1].clock.fps = '25:1:0'; }],
      ['host of 20 digits', (r) => { r.rows[1].clock.host = '12345678901234567890'; }],
      ['null host with a rate', (r) => { r.rows[0].clock.rate = 48000; }],
      ['another session', (r) => { r.sessionSerial = '8'; }],
      ['another source id', (r) => { r.sourceId = 'fx'; }],
      ['revision 0', (r) => { r.revision = 0; }],
      ['retained above total', (r) => { r.retained = 6; }],
      ['transport X', (r) => { r.transport = 'X'; }],
      ['cursor without playing', (r) => { r.transport = 'S'; r.cursor = { available: true, host: '0', rate: 48000, fps: null, origin: null }; }],
      ['incomplete not boolean', (r) => { r.incomplete = 0; }]
    ]));
    cases.push(['not JSON', '{"sourceId":'], ['503', null]);
    const got = await readAll(page, 'timeline.json', fields, cases.map((c) => c[1]), `a.readRerovevTimeline('${MASTER}', '7', 1, 16, 1)`);
    assert.deepEqual(got[0].rows.map((w) => w.index), [2, 3, 4, 5]);
    assert.equal(got[0].rows[1].hostClock.fps.drop, true);
    assert.equal(got[0].rows[0].hostClock, null);
    cases.slice(1).forEach(([name], i) => assert.equal(got[i + 1], null, name));

    // Rate 10: sample spans that never run backwards, and the clock at the page's rate.
    const r10 = { sourceId: 'main', sessionSerial: '7', revision: 1, generation: 1, total: 2, retained: 2, hasPartial: false, incomplete: false, cursorEvicted: false, sampleRate: 48000,
      rows: [row(0, { begin: '0', end: '4800' }), row(1, { begin: '4800', end: '9600', clock: { host: '5', rate: 48000, fps: null, origin: null } })] };
    const fields10 = { uid: MASTER, session: '7', after: '-', limit: 8, rate: 10 };
    const tenth = [clone(r10)].concat(variants(r10, [
      ['overlapping spans', (r) => { r.rows[1].begin = '4000'; }],
      ['clock at another rate', (r) => { r.rows[1].clock.rate = 44100; }],
      ['a partial page', (r) => { r.hasPartial = true; }]
    ]).map((c) => c[1]));
    const got10 = await readAll(page, 'timeline.json', fields10, tenth, `a.readRerovevTimeline('${MASTER}', '7', '-', 8, 10)`);
    assert.equal(got10[0].rows.length, 2);
    assert.deepEqual(got10.slice(1), [null, null, null]);
    await page.close();
  });

  await t.test('LAN reads send the room epoch and refuse a reply of another epoch', async () => {
    const page = await appPage(browser);
    const dist = { sourceId: `${ROOM}-master`, sessionSerial: '7', resetAuthorityEpoch: '9', lo: -70, step: 0.5, m: Array(160).fill(1), s: Array(160).fill(0), i: -23, lraLow: null, lraHigh: null };
    const fields = { uid: LAN_MASTER, session: '7', epoch: '9' };
    const replies = [clone(dist)].concat(variants(dist, [
      ['another room epoch', (r) => { r.resetAuthorityEpoch = '10'; }],
      ['159 bins', (r) => { r.m.pop(); }],
      ['a negative bin', (r) => { r.s[3] = -1; }],
      ['step 1', (r) => { r.step = 1; }],
      ['i as text', (r) => { r.i = '-23'; }]
    ]).map((c) => c[1]));
    const got = await readAll(page, 'distribution.json', fields, replies, `a.readRerovevDistribution('${LAN_MASTER}', '7', '9')`);
    assert.equal(got[0].m.length, 160);
    assert.deepEqual(got.slice(1), [null, null, null, null, null]);
    assert.equal(await page.evaluate((u) => KM.audio.readRerovevDistribution(u, '7'), LAN_MASTER), null, 'a LAN read needs its epoch');
    await page.close();
  });

  await t.test('radar pages of stems: rows = total - begin, never for a master', async () => {
    const page = await appPage(browser);
    const radar = { sourceId: 'fx', sessionSerial: '7', total: 12, begin: 10, evicted: false, rows: [['11', -20, null], ['12', null, -21.5]] };
    const fields = { uid: STEM, session: '7', after: 9, rate: 10 };
    const replies = [clone(radar)].concat(variants(radar, [
      ['rows not total - begin', (r) => { r.begin = 9; }],
      ['begin above total', (r) => { r.begin = 13; }],
      ['a zero row number', (r) => { r.rows[0][0] = '0'; }],
      ['a row of two', (r) => { r.rows[1].pop(); }],
      ['evicted missing', (r) => { delete r.evicted; }]
    ]).map((c) => c[1]));
    const got = await readAll(page, 'radar.json', fields, replies, `a.readRerovevRadar('${STEM}', '7', 9, 10)`);
    assert.equal(got[0].rows.length, 2);
    assert.deepEqual(got.slice(1), [null, null, null, null, null]);
    assert.equal(await page.evaluate((u) => KM.audio.readRerovevRadar(u, '7', 9, 10), MASTER), null);
    await page.close();
  });

  await t.test('loudness: clock statistics, plain RMS and current short values, each checked on its own', async () => {
    const page = await appPage(browser);
    const fields = { uid: MASTER };
    const short = { version: 1, generation: 2, revision: '5', selectionRevision: '2', sampleRate: 48000, actualStep: 4800,
      rows: [{ ordinal: '1', epoch: '3', sequence: '9', captureBegin: '0', captureEnd: '4800', hasM: true, hasS: true, hasTp: false, hasRun: true, hasHold: false, gap: false, deleted: false, inputIncomplete: false, tpZero: false, m: -19, s: -21, tp: null }] };
    const table = [
      ['valid', () => {}],
      ['statistics with one extra key', (r) => { r.clockStatistics.extra = 1; }],
      ['displayCounter above mappedSequence', (r) => { r.clockStatistics.displayCounter = '36'; }],
      ['mappedSequence above sequence', (r) => { r.clockStatistics.mappedSequence = '41'; r.clockStatistics.mappedCaptureEnd = '192000'; }],
      ['mapped end equal though behind', (r) => { r.clockStatistics.mappedCaptureEnd = '192000'; }],
      ['lra not high - low', (r) => { r.clockStatistics.lra = 4.1; }],
      ['statistics null', (r) => { r.clockStatistics = null; }],
      ['plain RMS of another sample end', (r) => { r.plainRms.sourceSampleEnd = '1'; }],
      ['a current short page', (r) => { r.currentShort = clone(short); }],
      ['a current short page of another generation', (r) => { r.currentShort = Object.assign(clone(short), { generation: 3 }); }],
      ['a current short row with m but no flag', (r) => { r.currentShort = clone(short); r.currentShort.rows[0].hasM = false; }],
      ['v2 with ok raw statistics', (r) => {
        Object.assign(r.clockStatistics, { version: 2, integratedValid: false, integrated: null, integratedAbsoluteCount: 0, integratedGatedCount: 0, lraValid: false, lra: null, lraLow: null, lraHigh: null, lraGatedCount: 0, displayCounter: '0', mappedSequence: '0', mappedCaptureEnd: '0', rawMeasurementCounter: '700' });
        r.clockStatistics.sequence = '700';
        r.clockStatistics.rawStatistics = { status: 'ok', epoch: '3', sequence: '700', captureEnd: '192000', measurementCounter: '700', integratedValid: true, integrated: -24, lraValid: true, lra: 3, lraLow: -26, lraHigh: -23, integratedAbsoluteCount: '600', integratedGatedCount: '590', lraGatedCount: '40' };
      }],
      ['v2 with a non-ok status beside a raw counter', (r) => { r.clockStatistics.version = 2; r.clockStatistics.rawStatistics = { status: 'empty' }; }],
      ['no source id echo', (r) => { r.sourceId = 'other'; }],
      ['negative seconds', (r) => { r.seconds = -1; }]
    ];
    const replies = variants(LOUDNESS, table).map((c) => c[1]);
    const got = await page.evaluate(async ({ replies, uid }) => {
      const out = [];
      for (const reply of replies) {
        serveJson('loudness.json', { uid }, reply);
        const r = await KM.audio.readRerovevLoudness(uid);
        out.push(r && { stats: r.clockStatistics && r.clockStatistics.version, plain: r.plainRms && r.plainRms.db, m: r.m, s: r.s, readout: KM.audio.rerovevClockReadout(r) });
      }
      return out;
    }, { replies, uid: MASTER });
    const byName = Object.fromEntries(table.map(([name], i) => [name, got[i]]));
    assert.deepEqual(byName.valid, { stats: 1, plain: -21.5, m: -20, s: -22, readout: { i: -23.1, lra: 4, lraLow: -27, lraHigh: -23, lraSettled: true } });
    for (const name of ['statistics with one extra key', 'displayCounter above mappedSequence', 'mappedSequence above sequence', 'mapped end equal though behind', 'lra not high - low', 'statistics null', 'v2 with a non-ok status beside a raw counter']) {
      assert.equal(byName[name].stats, null, name);
      assert.equal(byName[name].m, -20, name + ': the reading stays');
    }
    assert.equal(byName['statistics with one extra key'].readout.i, -Infinity, 'no statistics reads as minus infinity');
    assert.equal(byName['plain RMS of another sample end'].plain, null);
    assert.deepEqual([byName['a current short page'].m, byName['a current short page'].s], [-19, -21]);
    for (const name of ['a current short page of another generation', 'a current short row with m but no flag']) {
      assert.deepEqual([byName[name].m, byName[name].s], [null, null], name + ': never the raw values');
    }
    assert.equal(byName['v2 with ok raw statistics'].stats, 2);
    assert.deepEqual(byName['v2 with ok raw statistics'].readout, { i: -24, lra: 3, lraLow: -26, lraHigh: -23, lraSettled: true });
    assert.equal(byName['no source id echo'], null);
    assert.equal(byName['negative seconds'], null);
    await page.close();
  });

  await t.test('plain RMS replies: exact keys and the room form', async () => {
    const page = await appPage(browser);
    const reply = { sourceId: 'main', generation: 2, sessionSerial: '7', plainRms: PLAIN };
    const replies = [clone(reply)].concat(variants(reply, [
      ['an extra key', (r) => { r.extra = true; }],
      ['generation 0', (r) => { r.generation = 0; }],
      ['session 0', (r) => { r.sessionSerial = '0'; }],
      ['valid without recorded', (r) => { r.plainRms.recorded = false; }],
      ['db at -143', (r) => { r.plainRms.db = -143; }],
      ['epoch above 2^64 - 1', (r) => { r.plainRms.epoch = '18446744073709551616'; }]
    ]).map((c) => c[1]));
    const got = await readAll(page, 'plain-rms.json', { uid: MASTER }, replies, `a.readRerovevPlainRms('${MASTER}')`);
    assert.equal(got[0].plainRms.db, -21.5);
    assert.deepEqual(got.slice(1), Array(6).fill(null));
    await page.close();
  });

  await t.test('archive reads of a master: index, archived timeline and viewport, each echoing the measurement', async () => {
    const page = await appPage(browser);
    const m = { sourceId: 'main', sessionSerial: '7', resetAuthorityEpoch: '3' };
    const head = { sourceId: 'main', sessionSerial: '7', resetAuthorityEpoch: '3' };
    const clockOff = { available: false, host: null, rate: null, fps: null, origin: null };
    const clockOn = { available: true, host: '96000', rate: 48000, fps: '25:0:0', origin: 0 };
    const seg = (base, o) => Object.assign({ base, generation: 1, sampleRate: 48000, first: 0, total: 10, firstClock: clockOn, lastClock: clockOff }, o);
    const index = Object.assign({ more: true, segments: [seg('4'), seg('9')] }, head);
    const indexCases = [clone(index)].concat(variants(index, [
      ['bases not rising', (r) => { r.segments[1].base = '4'; }],
      ['a base at the cursor', (r) => { r.segments[0].base = '2'; }],
      ['more without segments', (r) => { r.segments = []; }],
      ['first at total', (r) => { r.segments[0].first = 10; }],
      ['a clock marked available without a host', (r) => { r.segments[0].lastClock = Object.assign({}, clockOff, { available: true }); }],
      ['a clock at another rate', (r) => { r.segments[0].firstClock = Object.assign({}, clockOn, { rate: 44100 }); }],
      ['no epoch echo', (r) => { delete r.resetAuthorityEpoch; }]
    ]).map((c) => c[1]));
    const gotIndex = await readAll(page, 'timeline-archive.json', { uid: MASTER, session: '7', after: '2', limit: 4 }, indexCases,
      `a.readRerovevArchiveIndex('${MASTER}', ${JSON.stringify(m)}, '2', 4)`);
    assert.equal(gotIndex[0].segments.length, 2);
    assert.deepEqual(gotIndex.slice(1), Array(7).fill(null));

    const archived = Object.assign({ segmentBase: '4', transport: 'U', cursor: null, revision: 1, generation: 1, total: 1, retained: 1, hasPartial: false, incomplete: false, cursorEvicted: false, sampleRate: 48000, rows: [row(0, { begin: '0', end: '4800' })] }, head);
    const archivedCases = [clone(archived)].concat(variants(archived, [
      ['another segment', (r) => { r.segmentBase = '5'; }],
      ['transport P', (r) => { r.transport = 'P'; }],
      ['retained above 864000', (r) => { r.total = 864001; r.retained = 864001; }]
    ]).map((c) => c[1]));
    const gotArchived = await readAll(page, 'timeline-archive.json', { uid: MASTER, session: '7', after: '-', limit: 8, segment: '4' }, archivedCases,
      `a.readRerovevArchivedTimeline('${MASTER}', ${JSON.stringify(m)}, '4', '-', 8)`);
    assert.equal(gotArchived[0].rows.length, 1);
    assert.deepEqual(gotArchived.slice(1), [null, null, null]);

    const sec = (base, first, end) => ({ base, generation: 1, sampleRate: 48000, first, end });
    const view = Object.assign({ complete: true, sections: [sec('4', 0, 10), sec('4', 10, 20), sec('9', 0, 5), sec('live', 0, 900000)] }, head);
    const viewCases = [clone(view)].concat(variants(view, [
      ['overlap within a base', (r) => { r.sections[1].first = 9; }],
      ['bases falling', (r) => { r.sections[2].base = '3'; }],
      ['a decimal after live', (r) => { r.sections.push(sec('12', 0, 1)); }],
      ['sections though incomplete', (r) => { r.complete = false; }],
      ['end beyond the archive', (r) => { r.sections[2].end = 864001; }]
    ]).map((c) => c[1]));
    const vf = { uid: MASTER, session: '7', epoch: '3', first: 100, end: 700, clock: 'DAW-ALL' };
    const gotView = await readAll(page, 'timeline-archive-viewport.json', vf, viewCases, `a.readRerovevArchiveViewport('${MASTER}', ${JSON.stringify(m)}, 100, 700, true, true)`);
    assert.equal(gotView[0].sections.length, 4);
    assert.deepEqual(gotView.slice(1), Array(5).fill(null));
    const refused = await page.evaluate(({ master, stem, m }) => Promise.all([
      KM.audio.readRerovevArchiveViewport(master, m, 100, 701, true, true),
      KM.audio.readRerovevArchiveIndex(stem, m, '-', 4),
      KM.audio.readRerovevArchiveIndex(master, Object.assign({}, m, { resetAuthorityEpoch: '0' }), '-', 4)
    ]), { master: MASTER, stem: STEM, m });
    assert.deepEqual(refused, [null, null, null]);
    await page.close();
  });

  await t.test('plug-in: room reads take negative ids, other calls positive ones, answers never crossed', async () => {
    const page = await pluginPage(browser);
    const got = await page.evaluate(async ({ uid, plain }) => {
      const a = KM.audio;
      const invokes = () => __fakePlugin.emitted.filter((e) => e.name === '__juce__invoke').map((e) => e.payload);
      const first = a.readRerovevPlainRms(uid);
      const bank = a.hub.hooks.juceInvoke('readLayoutBank', []);
      const second = a.readRerovevLoudness(uid);
      const sent = invokes();
      // Answered out of order; the bank's id 1 must not complete the room's -1.
      __fakePlugin.deliver('__juce__complete', { promiseId: 1, result: { raw: 'bank' } });
      __fakePlugin.deliver('__juce__complete', { promiseId: -2, result: JSON.stringify({ sourceId: 'main', seconds: 1, sessionSerial: '4', m: -20, s: -21 }) });
      __fakePlugin.deliver('__juce__complete', { promiseId: -1, result: JSON.stringify({ sourceId: 'main', generation: 1, sessionSerial: '4', plainRms: plain }) });
      const results = await Promise.all([first, bank, second]);
      const late = a.readRerovevPlainRms(uid);
      const timedOut = await late.then(() => 'resolved', (e) => e.message);
      return { sent, picker: a.rerovevSourcePicker, plain: results[0] && results[0].sessionSerial, bank: results[1].raw, loud: results[2] && results[2].seconds, timedOut, lastId: invokes().at(-1).resultId };
    }, { uid: MASTER, plain: PLAIN });
    assert.deepEqual(got.sent, [
      { name: 'readRerovevSource', params: [MASTER, 'plain-rms'], resultId: -1 },
      { name: 'readLayoutBank', params: [], resultId: 1 },
      { name: 'readRerovevSource', params: [MASTER], resultId: -2 }
    ]);
    assert.equal(got.picker, true);
    assert.deepEqual([got.plain, got.bank, got.loud], ['4', 'bank', 1]);
    assert.equal(got.timedOut, 'Zadudiv source request timed out');
    assert.equal(got.lastId, -3);
    await page.close();
  });

  await t.test('source lists: the plug-in inventory and the application rows, alike names told apart', async () => {
    const page = await pluginPage(browser);
    const inventory = {
      masterId: 'mx',
      sources: [
        { id: 'mx', active: true, roomId: 'local', stemName: '', sampleRate: 48000, labels: ['L', 'R'], groupId: '' },
        { id: 'st1', active: true, roomId: 'local', stemName: 'Dialog', sampleRate: 48000, labels: ['C'], groupId: 'g1' },
        { id: 'st2', active: false, roomId: 'local', stemName: 'Idle', sampleRate: 48000, labels: ['C'], groupId: '' },
        { id: 'st3', active: true, roomId: 'local', stemName: '', sampleRate: 48000, labels: ['C'], groupId: '' },
        { id: 'st4', active: true, roomId: 'local', stemName: 'Slow', sampleRate: 4000, labels: ['C'], groupId: '' }
      ],
      groups: [
        { id: 'g1', roomId: 'local', name: 'Drums', sampleRate: 48000, labels: ['L', 'R'], memberIds: ['st1'], onlineIds: ['st1'], generation: 1 },
        { id: 'g2', roomId: 'studio-b', name: 'Drums', sampleRate: 44100, labels: ['L', 'R'], memberIds: ['x'], onlineIds: ['x'], generation: 1 },
        { id: 'g3', roomId: 'local', name: 'Quiet', sampleRate: 48000, labels: ['L', 'R'], memberIds: ['y'], onlineIds: [], generation: 1 }
      ]
    };
    const rows = await page.evaluate(async (inv) => {
      const list = KM.audio.listRerovevSources();
      const call = __fakePlugin.emitted.filter((e) => e.name === '__juce__invoke').at(-1).payload;
      __fakePlugin.deliver('__juce__complete', { promiseId: call.resultId, result: JSON.stringify(inv) });
      return { params: call.params, rows: (await list).map((r) => [r.deviceId, r.label, r.groupId || null]) };
    }, inventory);
    assert.deepEqual(rows.params, []);
    assert.deepEqual(rows.rows, [
      ['kirvo:connect:shared|g|g1', 'Zadudiv · Drums · group · 2 ch · 48 kHz · L/R · local', null],
      ['kirvo:connect:shared|g|g2', 'Zadudiv · Drums · group · 2 ch · 44.1 kHz · L/R · studio-b', null],
      ['kirvo:connect:shared|m|mx', 'Zadudiv · Master · 2 ch', null],
      ['kirvo:connect:shared|s|st1', 'Zadudiv · Dialog · stem · 1 ch', 'g1']
    ]);
    await page.close();

    const app = await appPage(browser);
    const appRows = await app.evaluate(async () => {
      const list = KM.audio.listRerovevSources();
      __fakeApp.dispatch('devices', [
        { uid: 'kirvo:connect:shared|m|a', name: 'Zadudiv · Master', channels: 2, sampleRate: 48000, kind: 'rerovev', labels: ['L', 'R'], roomId: 'local' },
        { uid: 'kirvo:connect:lan|m|0123456789abcdef01234567-master', name: 'Zadudiv · Master', channels: 2, sampleRate: 48000, kind: 'rerovev', labels: ['L', 'R'], roomId: 'Studio B' },
        { uid: 'kirvo:tap:default', name: 'System', channels: 2, sampleRate: 48000, kind: 'input' },
        { uid: 'kirvo:connect:auto|local', name: 'Auto', channels: 2, sampleRate: 48000, kind: 'rerovev', labels: ['L', 'R'] }
      ]);
      return (await list).map((r) => r.label);
    });
    assert.deepEqual(appRows, ['Zadudiv · Master · 2 ch · 48 kHz · L/R · local', 'Zadudiv · Master · 2 ch · 48 kHz · L/R · Studio B']);
    await app.close();
  });

  await t.test('plug-in room reset: checked measurement, true only for an exact true', async () => {
    const page = await pluginPage(browser);
    const got = await page.evaluate(async (uid) => {
      const a = KM.audio;
      const m = { sourceId: 'main', sessionSerial: '7', resetAuthorityEpoch: '3' };
      const refused = await Promise.all([
        a.resetRerovevRoute(uid, Object.assign({}, m, { sourceId: 'other' })),
        a.resetRerovevRoute(uid, Object.assign({}, m, { sessionSerial: '0' })),
        a.resetRerovevRoute(uid, Object.assign({}, m, { resetAuthorityEpoch: '1'.repeat(21) })),
        a.resetRerovevRoute('kirvo:tap:default', m)
      ]);
      const sentBefore = __fakePlugin.emitted.length;
      const answer = async (result) => {
        const p = a.resetRerovevRoute(uid, m);
        const call = __fakePlugin.emitted.at(-1).payload;
        __fakePlugin.deliver('__juce__complete', { promiseId: call.resultId, result });
        return [call.name, call.params, await p];
      };
      return { refused, sentBefore, sentAfter: __fakePlugin.emitted.length, yes: await answer(true), text: await answer('true'), no: await answer(false) };
    }, MASTER);
    assert.deepEqual(got.refused, [false, false, false, false]);
    assert.deepEqual(got.yes, ['resetRerovevRoute', [MASTER, '7', '3'], true]);
    assert.equal(got.text[2], false);
    assert.equal(got.no[2], false);
    await page.close();
  });

  await t.test('a plug-in without the room flag offers no room reads, only the overlay layout bank', async () => {
    const page = await browser.page('/__harness__.html');
    await installPluginHost(page, {});
    await page.goto(browser.url + '/__harness__.html?scripts=' + PLUGIN.join(','));
    assert.equal(await page.evaluate(() => typeof KM.audio.readRerovevLoudness), 'undefined');
    // The overlay layout bank shares the call channel: answered by id, else it ends in its 4 s time-out.
    const got = await page.evaluate(async () => {
      const bank = KM.audio.overlayLayoutBank;
      const read = bank.read();
      const call = __fakePlugin.emitted.filter((e) => e.name === '__juce__invoke').at(-1).payload;
      __fakePlugin.deliver('__juce__complete', { promiseId: call.resultId, result: { raw: 'bank' } });
      const t0 = performance.now();
      const failed = await bank.write('a', 'b').then(() => 'answered', (err) => err.message);
      return { call: [call.name, call.params, call.resultId > 0], read: await read, failed, waited: performance.now() - t0 };
    });
    assert.deepEqual(got.call, ['readOverlayLayoutBank', [], true]);
    assert.deepEqual(got.read, { raw: 'bank' });
    assert.equal(got.failed, 'Overlay layout bank request timed out');
    assert.ok(got.waited >= 3900, `the write waited ${got.waited} ms`);
    await page.close();
  });
});
