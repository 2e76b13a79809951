/*
 * The Board's "ceiling" card: the room seen from below, looking up: the scope card's circle,
 * particles, halo and speaker markers mirrored left to right, height speakers on an inner ring
 * (KirvoCeilingRenderer). It is the vertical scope card's adapter (KM.boardVerticalScope) with the
 * look key `arcWarp` added and the switch `rings` in place of `frame`; a render whose labels do
 * not fit shows "Need more room", and no presentation summary is published while the card's
 * settings dialog is open or for its preview.
 *
 * Texts: "Ceiling disabled", "Source unavailable", "Invalid Ceiling settings", "Ceiling resource
 * limit", "Analysis configuration unavailable", "Need more room" and the vertical scope's others.
 *
 * Load order: ui/vertical-scope-renderer.js, ui/board-vertical-scope.js, ui/ceiling-renderer.js,
 * then this script.
 */
(function kmBoardCeilingModule(scope) {
  'use strict';

  var KM = (scope.KM = scope.KM || {});
  var VS = KM.boardVerticalScope;
  var Renderer = scope.KirvoCeilingRenderer;
  if (!VS || !Renderer) throw new Error('Ceiling card dependencies unavailable');

  VS.makeCard({
    kind: 'ceiling', label: 'Ceiling', name: 'Ceiling', overlayCard: 'overlay-instrument-ceiling',
    lookKeys: VS.LOOK.concat(['arcWarp']), switchKey: 'rings', switchLabel: 'Rings', arcWarpLabel: 'Arc Warp', Renderer: Renderer,
    fitText: 'Need more room', withholdDuringEdit: true, diagnostics: 'ceilingDiagnostics'
  }).register();
})(typeof window !== 'undefined' ? window : globalThis);
