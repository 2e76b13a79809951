'use strict';
// The external overlay branch with a stand-in for the plug-in host's event backend: status words
// give their texts, a host scene is applied fail closed without being echoed, and one scene
// change sends one "edit".
const test = require('node:test');
const assert = require('node:assert/strict');

const W = require('../../ui/overlay-controller.js');
const Ext = require('../../ui/overlay-external.js');

function rig(init) {
  const listeners = {};
  const emitted = [];
  const backend = {
    addEventListener: (name, fn) => { (listeners[name] = listeners[name] || []).push(fn); },
    emitEvent: (name, payload) => emitted.push({ name, payload: JSON.parse(JSON.stringify(payload)) })
  };
  const controller = W.createController({ utilities: { render: () => ({ ok: true }) }, window: null, document: null });
  const branch = Ext.createBranch({ controller, backend, init });
  const deliver = (name, payload) => (listeners[name] || []).forEach((fn) => fn(payload));
  return { controller, branch, emitted, deliver };
}

const tick = () => new Promise((r) => setImmediate(r));

test('the branch is entered only with the initialisation item', () => {
  assert.equal(rig({}).branch, null);
  assert.equal(rig({ kirvoExternalOverlay: [{ visible: true }] }).branch.getState().text, 'Waiting for the overlay helper.');
  assert.equal(rig({ kirvoExternalOverlay: [{ visible: false }] }).branch.getState().text, 'External Overlay is off.');
});

test('status words and host status give their texts', () => {
  const r = rig({ kirvoExternalOverlay: [{ visible: true }] });
  const rows = [
    ['externalOverlayStatus', 'connected', 'Overlay connected.', true],
    ['externalOverlayHostStatus', { mode: 'following', accessibility: true }, 'Following the DAW video window.', true],
    ['externalOverlayStatus', 'invalid', 'Following the DAW video window.', true],
    ['externalOverlayHostStatus', { mode: 'manual', accessibility: false }, 'Drag or resize the manual frame, then choose Lock. ' + Ext.NEEDS_ACCESS, true],
    ['externalOverlayStatus', 'unavailable', 'A compatible KIRVO Meter app is required.', false],
    ['externalOverlayStatus', 'access-unavailable', 'KIRVO Overlay Host could not open the permission prompt.', false],
    ['externalOverlayStatus', 'hidden', 'External Overlay is off.', false]
  ];
  for (const [event, payload, text, controls] of rows) {
    r.deliver(event, payload);
    assert.deepEqual([r.branch.getState().text, r.branch.getState().frameControls], [text, controls], JSON.stringify(payload));
  }
  r.deliver('externalOverlayStatus', 'connected');
  assert.equal(r.branch.getState().hostStatus, null, 'leaving "connected" forgot the host status');
});

test('one change sends one edit; a host scene is applied fail closed and not echoed', async () => {
  const r = rig({ kirvoExternalOverlay: [{ visible: true }] });
  r.branch.applyDocument('');
  await tick();
  assert.equal(r.emitted.length, 0);
  r.controller.patchLayer('clockDate', { enabled: false });
  r.controller.patchLayer('clockDate', { opacity: 0.5 });
  await tick();
  const edits = r.emitted.filter((e) => e.name === 'externalOverlay' && e.payload.command === 'edit');
  assert.equal(edits.length, 1);
  assert.equal(edits[0].payload.document.clockDate.opacity, 0.5);
  assert.equal('windowFrame' in edits[0].payload.document, false);

  const doc = r.controller.getScene();
  doc.timecode.enabled = true;
  doc.scopeLook = { x: 1 };
  delete doc.instruments; // no audio-layer module is loaded here
  r.deliver('externalOverlayScene', JSON.stringify(doc));
  await tick();
  assert.equal(r.controller.getScene().timecode.enabled, true);
  assert.equal(r.emitted.length, 1, 'a recalled scene is not echoed');
  r.deliver('externalOverlayScene', '{broken');
  assert.equal(r.branch.getState().text, 'The overlay layout could not be saved.');
  assert.equal(r.controller.getScene().timecode.enabled, true);
  r.branch.command('show');
  assert.equal(r.emitted.at(-1).payload.command, 'show');
  assert.equal(r.emitted.at(-1).payload.document.timecode.enabled, true);
});
