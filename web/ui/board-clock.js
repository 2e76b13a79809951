/*
 * The Board's "loudnessClock" card (being built).
 */
(function kmBoardClockModule(scope) {
  'use strict';
})(typeof window !== 'undefined' ? window : globalThis);
