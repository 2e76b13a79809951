'use strict';
// Small analysis publications shaped like the analysis service's `latest`, built in code.
const KEYS = ['fullMix', 'mid', 'left', 'right', 'center', 'side', 'downmix', 'maxLR'];
const LFE = ['LFE', 'LFE1', 'LFE2', 'LFE3', 'LF', 'SUB', 'SUBWOOFER'];

/**
 * @param {string[]} labels channel labels
 * @param {number[][]} powers per channel, band powers
 * @param {object} [o] centres, requested (source keys), includeLfe, coherent, sampleStart, sampleEnd, epoch
 */
function publication(labels, powers, o = {}) {
  const bandCount = powers[0].length;
  const centres = o.centres ?? Array.from({ length: bandCount }, (_, k) => 100 * 2 ** k);
  const requested = o.requested ?? KEYS;
  const includeLfe = o.includeLfe ?? false;
  const idx = (l) => labels.indexOf(l);
  const mix = labels.filter((l) => includeLfe || !LFE.includes(l.toUpperCase()));
  const mean = (list) => Float64Array.from(powers[0].map((_, k) => list.reduce((s, l) => s + powers[idx(l)][k] / list.length, 0)));
  const sources = [];
  const sourceBands = {};
  for (const key of KEYS) {
    if (!requested.includes(key)) {
      sources.push({ source: key, available: false, reason: 'not requested' });
      continue;
    }
    let channels = null;
    let bands = null;
    if (key === 'fullMix') { channels = mix; bands = mean(mix); }
    else if (key === 'left' || key === 'right' || key === 'center') {
      const letter = { left: 'L', right: 'R', center: 'C' }[key];
      if (idx(letter) >= 0) { channels = [letter]; bands = Float64Array.from(powers[idx(letter)]); }
    } else if (key === 'mid' || key === 'side' || key === 'maxLR') {
      if (idx('L') >= 0 && idx('R') >= 0) { channels = ['L', 'R']; bands = mean(['L', 'R']); }
    } else if (key === 'downmix' && o.downmix) { channels = labels.slice(); bands = mean(labels); }
    if (channels) {
      sources.push({ source: key, available: true, channels });
      sourceBands[key] = bands;
    } else {
      sources.push({ source: key, available: false, reason: key + ' unavailable' });
      sourceBands[key] = null;
    }
  }
  const sampleEnd = o.sampleEnd ?? 8192;
  return {
    type: 'analysisResult', jobId: 1, version: o.version ?? 0, configKey: o.configKey ?? '{"fftSize":4096}',
    sourceKey: o.sourceKey ?? '["room:1",1,0,48000]',
    result: {
      sampleRate: 48000, fftSize: 4096, window: 'hann', includeLfe, sourceId: o.sourceId ?? 'room:1', generation: o.generation ?? 1,
      labels: labels.slice(), sources, identity: 'fixture'
    },
    bands: centres.map((center, k) => ({ k, center })),
    channelBands: powers.map((p) => Float64Array.from(p)),
    coherentBands: o.coherent ? Float64Array.from(o.coherent) : null,
    sourceBands,
    sampleStart: o.sampleStart ?? sampleEnd - 4096, sampleEnd, continuityEpoch: o.epoch ?? 0
  };
}

const FIVE_ONE = ['L', 'R', 'C', 'LFE', 'Ls', 'Rs'];

module.exports = { publication, FIVE_ONE, KEYS };
