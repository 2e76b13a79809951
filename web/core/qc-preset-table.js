/*
 * KirvoQcPresetTable: the 38 rows of the QC preset source list, one array per row, in the order
 * the page lists them (and builds its "qc-<id>" loudness targets from).
 *
 * How it was produced: transcribed row by row from the preset source list the meter has always
 * shipped; rows 0..15 keep the ids that saved settings already use, rows 16..37 were added later
 * with new ids. Tolerances of 0.2 and 0.4 LU are written as the single-precision values the
 * source list stores (Math.fround(0.2), Math.fround(0.4)) because the rule engine compares
 * against exactly these values. Edit a row here only together with the list it came from.
 *
 * Columns: index, id, display name, short name (null when it equals the display name), group,
 * factory visible, target metric, target, tolerance (LU), true-peak ceiling (dBTP), category
 * (0 broadcast, 1 film, 2 streaming), rule code, policy code, dialogue flag.
 *
 * Classic script with no dependencies; load it before core/qc-presets.js.
 */
(function kirvoQcPresetTableModule(scope) {
  'use strict';

  var T02 = 0.20000000298023224;
  var T04 = 0.4000000059604645;

  var ROWS = [
    [0, 'ebu-r128', 'EBU R128 · LEGACY LIVE', 'EBU R128', 'Official', false, 'programme', -23, 1, -1, 0, 0, 0, 0],
    [1, 'atsc-a85', 'ATSC A/85 · LEGACY', 'ATSC A/85', 'Official', false, 'programme', -24, 2, -2, 0, 0, 0, 0],
    [2, 'netflix', 'NETFLIX · LEGACY DIALOGUE', 'Netflix', 'Platforms', false, 'dialogue', -27, 2, -2, 1, 1, 0, 1],
    [3, 'amazon-prime', 'AMAZON PRIME · OBSOLETE', 'Amazon Prime', 'Platforms', false, 'programme', -24, 2, -2, 1, 0, 3, 1],
    [4, 'apple-tv-music', 'APPLE TV+/MUSIC · OBSOLETE', 'Apple TV+/Music', 'Platforms', false, 'programme', -16, 1, -1, 1, 0, 2, 1],
    [5, 'spotify', 'SPOTIFY · RECOMMENDED', 'Spotify', 'Recommendations', true, 'programme', -14, 1, -1, 2, 0, 2, 1],
    [6, 'youtube', 'YOUTUBE · RECOMMENDED', 'YouTube', 'Recommendations', true, 'programme', -14, 1, -1, 2, 0, 2, 1],
    [7, 'web-podcast', 'WEB / PODCAST · RECOMMENDED', 'Web / Podcast', 'Recommendations', true, 'programme', -16, 2, -1, 2, 0, 2, 0],
    [8, 'cinema-theatrical', 'CINEMA · OBSOLETE', 'Cinema (theat.)', 'Recommendations', false, 'dialogue', -31, 2, -2, 2, 1, 2, 0],
    [9, 'r128-s1', 'EBU R128 S1 · LEGACY', 'R128 S1', 'Official', false, 'programme', -23, 0.5, -1, 0, 2, 3, 0],
    [10, 'arib-tr-b32', 'ARIB TR-B32', null, 'Official', true, 'programme', -24, 1, -1, 0, 0, 3, 0],
    [11, 'op-59', 'OP-59', null, 'Official', true, 'programme', -24, 1, -2, 0, 0, 0, 0],
    [12, 'amazon-music', 'AMAZON MUSIC · RECOMMENDED', 'Amazon Music', 'Recommendations', true, 'programme', -14, 1, -2, 2, 0, 2, 1],
    [13, 'tidal', 'TIDAL · RECOMMENDED', 'TIDAL', 'Recommendations', true, 'programme', -14, 1, -1, 2, 0, 2, 1],
    [14, 'deezer', 'DEEZER · RECOMMENDED', 'Deezer', 'Recommendations', true, 'programme', -15, 1, -1, 2, 0, 2, 1],
    [15, 'aes-streaming', 'AES STREAMING · LEGACY', 'AES Streaming', 'Recommendations', false, 'programme', -16, 1, -1, 2, 0, 2, 0],
    [16, 'atsc-a85-long-dialogue', 'ATSC A/85 · LONG / DIALOGUE', 'ATSC A/85 · LONG', 'Official', true, 'dialogue', -24, 2, -2, 0, 1, 0, 0],
    [17, 'atsc-a85-short-program', 'ATSC A/85 · SHORT / PROGRAM', 'ATSC A/85 · SHORT', 'Official', true, 'programme', -24, 2, -2, 0, 0, 0, 0],
    [18, 'netflix-legacy-low-dialogue', 'NETFLIX · LEGACY LOW DIALOGUE', 'Netflix · LOW DLG', 'Platforms', false, 'programme', -24, 2, -2, 1, 0, 3, 1],
    [19, 'ebu-r128-programme', 'EBU R128 · PROGRAMME', null, 'Official', true, 'programme', -23, T02, -1, 0, 0, 0, 0],
    [20, 'ebu-r128-live', 'EBU R128 · LIVE', null, 'Official', true, 'programme', -23, 1, -1, 0, 0, 0, 0],
    [21, 'r128-s1-short-promo', 'EBU R128 S1 · SHORT / PROMO', 'EBU R128 S1 · SHORT', 'Official', true, 'programme', -23, T02, -1, 0, 2, 0, 0],
    [22, 'itu-bs1770-5-measurement', 'ITU-R BS.1770-5 · MEASUREMENT', 'ITU-R BS.1770-5 · MEASURE', 'Official', true, 'measurement', -23, 0, 0, 0, 11, 4, 0],
    [23, 'r128-s2-streaming', 'EBU R128 S2 · STREAMING', 'EBU R128 S2 · STREAM', 'Official', true, 'programme', -23, T02, -1, 0, 0, 0, 0],
    [24, 'r128-s4-cinematic-guidance', 'EBU R128 S4 · CINEMATIC GUIDANCE', 'EBU R128 S4 · CINEMATIC', 'Official', true, 'programme', -23, T02, -1, 0, 9, 0, 0],
    [25, 'netflix-original-auto', 'NETFLIX ORIGINAL · AUTO', null, 'Platforms', true, 'auto', -27, 2, -2, 1, 3, 0, 1],
    [26, 'amazon-studios-original', 'AMAZON STUDIOS ORIGINAL', null, 'Platforms', true, 'dialogue', -27, 2, -2, 1, 4, 0, 1],
    [27, 'disney-original-5-1', 'DISNEY ORIGINAL · 5.1', null, 'Platforms', true, 'auto', -27, T04, -2, 1, 5, 0, 1],
    [28, 'hbo-max-originals', 'HBO / MAX ORIGINALS', 'HBO/MAX ORIGINALS', 'Platforms', true, 'dialogue', -24, 2, -2, 1, 7, 0, 1],
    [29, 'wbd-general-ingest', 'WBD · GENERAL INGEST', null, 'Platforms', true, 'auto', -24, 2, -2, 1, 8, 0, 1],
    [30, 'discovery-global-v6-1', 'DISCOVERY GLOBAL · LEGACY V6.1', 'DISCOVERY GLOBAL · V6.1', 'Platforms', true, 'programme', -24, 1, -2, 1, 10, 3, 1],
    [31, 'apple-music', 'APPLE MUSIC · RECOMMENDED', null, 'Recommendations', true, 'programme', -16, 1, -1, 2, 0, 2, 1],
    [32, 'aes-td1008-assorted', 'AES TD1008 · ASSORTED', null, 'Recommendations', true, 'auto', -18, 1, -1, 2, 12, 2, 0],
    [33, 'aes-td1008-music-track', 'AES TD1008 · MUSIC TRACK', null, 'Recommendations', true, 'programme', -16, T02, -1, 2, 13, 2, 0],
    [34, 'cinema-theatrical-recommended', 'CINEMA · THEATRICAL RECOMMENDED', null, 'Recommendations', true, 'programme', -31, 2, -2, 2, 0, 2, 0],
    [35, 'disney-original-stereo', 'DISNEY ORIGINAL · STEREO', null, 'Platforms', true, 'programme', -24, T04, -2, 1, 6, 0, 1],
    [36, 'leqm-tasa-trailers', 'LEQ(M) - TASA TRAILERS', null, 'Official', true, 'leqM', 85, 0, -2, 0, 14, 0, 0],
    [37, 'leqm-sawa-advertising', 'LEQ(M) - SAWA ADVERTISING', null, 'Official', true, 'leqM', 82, 0, -2, 0, 15, 0, 0]
  ];

  for (var i = 0; i < ROWS.length; i++) Object.freeze(ROWS[i]);
  scope.KirvoQcPresetTable = Object.freeze(ROWS);
})(typeof globalThis !== 'undefined' ? globalThis : this);
