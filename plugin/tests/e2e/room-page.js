// Test page script of the two-plug-in runs: the meter page lists the room's Zadudiv sources, reads
// the master's newest 4,800 frames through its own native call and resource, checks them against
// the host's sine and tells the trace each outcome as a page event ("page e2e:…" lines).
// E2E_READS (reads before it stops, 0: until the page goes), E2E_GAP_MS, E2E_CHANNELS and
// E2E_RESET (after the first good read: the master's loudness, a room reset through the page, the
// loudness again) come before this file.
window.addEventListener('load', function () {
  var backend = window.__JUCE__.backend;
  var KM = window.KM;
  var W = window.KirvoAnalysisWire;
  var FRAMES = 4800;
  var HZ = 997, PEAK = 0.1, RATE = 48000, CHANNEL_PHASE = 0.7; // the host's --signal sine:997:-20
  function tell(what) { backend.emitEvent('e2e:' + what + ':' + Date.now(), {}); }
  if (!KM || !KM.audio || typeof KM.audio.listRerovevSources !== 'function' || !W) return tell('no-room-api');
  var hub = KM.audio.hub;
  var invoke = hub.hooks.juceInvoke;

  // Why the packet is not the host's sine, or '' when it is: the first channel follows the sine's
  // recurrence at its peak, and channel c leads it by c of the host's phase steps.
  function notTheSine(bytes) {
    var p = W.decodeAnalysis(bytes);
    if (!p.ok) return 'undecodable';
    if (p.version !== 1 || p.channels !== E2E_CHANNELS || p.actualFrames !== FRAMES || !p.ready) return 'shape';
    if (p.sampleRate !== RATE) return 'rate';
    var w = 2 * Math.PI * HZ / RATE, peak = 0;
    var first = p.data.subarray(0, FRAMES);
    for (var i = 1; i + 1 < FRAMES; i++) {
      peak = Math.max(peak, Math.abs(first[i]));
      // Float samples of a sine computed in double: the recurrence holds to a few 1e-8.
      if (Math.abs(first[i + 1] + first[i - 1] - 2 * Math.cos(w) * first[i]) > 2e-7) return 'first-not-sine';
      var cosine = (first[i + 1] - first[i] * Math.cos(w)) / Math.sin(w);
      for (var c = 1; c < p.channels; c++) {
        var shift = CHANNEL_PHASE * c;
        var expected = first[i] * Math.cos(shift) + cosine * Math.sin(shift);
        if (Math.abs(p.data[c * FRAMES + i] - expected) > 2e-6) return 'channel-' + c + '-not-shifted';
      }
    }
    return Math.abs(peak - PEAK) < 1e-4 ? '' : 'peak';
  }

  function master() {
    return KM.audio.listRerovevSources().then(function (rows) {
      var row = (rows || []).filter(function (r) { return r.deviceId.indexOf('kirvo:connect:shared|m|') === 0; })[0];
      return row ? row.deviceId : null;
    });
  }

  function readOnce(uid) {
    var start = performance.now();
    return invoke('readRerovevSource', [uid, FRAMES], { negative: true }).then(function (name) {
      if (typeof name !== 'string' || !/^rerovev-read-[0-9]+\.bin$/.test(name)) return 'no-slot';
      return fetch(hub.ext.root + name, { cache: 'no-store' }).then(function (r) {
        return r.ok ? r.arrayBuffer() : null;
      }).then(function (bytes) {
        if (!bytes) return 'no-resource';
        var ms = performance.now() - start;
        var why = notTheSine(bytes);
        return why ? 'bad-' + why : 'ok-' + ms.toFixed(2);
      });
    }, function () { return 'timeout'; });
  }

  function seconds(uid) {
    return KM.audio.readRerovevLoudness(uid).then(function (r) { return r; }, function () { return null; });
  }

  // The page's room reset of the master's route, between two loudness reads.
  function reset(uid) {
    return seconds(uid).then(function (before) {
      if (!before) return tell('reset-no-loudness');
      tell('loudness-' + before.seconds.toFixed(2));
      var m = { sourceId: before.sourceId, sessionSerial: before.sessionSerial, resetAuthorityEpoch: before.resetAuthorityEpoch };
      return KM.audio.resetRerovevRoute(uid, m).then(function (done) {
        tell('reset-' + done);
        setTimeout(function () {
          seconds(uid).then(function (after) { tell(after ? 'after-' + after.seconds.toFixed(2) : 'after-none'); });
        }, 500);
      });
    });
  }

  var reads = 0, resetDone = false;
  function step() {
    master().then(function (uid) {
      if (!uid) return 'no-master';
      tell('listed');
      return readOnce(uid);
    }, function () { return 'list-failed'; }).then(function (outcome) {
      tell('read-' + outcome);
      if (E2E_RESET && !resetDone && /^ok/.test(outcome)) {
        resetDone = true;
        master().then(reset);
      }
      reads += 1;
      if (E2E_READS === 0 || reads < E2E_READS) setTimeout(step, E2E_GAP_MS);
    });
  }
  step();
});
