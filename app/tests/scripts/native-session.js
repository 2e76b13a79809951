// The page's native input session against the real application, on a page that loads the engine
// scripts (web/tests/fixtures/engine.html), with KIRVO_SELFTEST_SYNTHETIC=8:
//   1. KM.audio.toggleInput() starts the synthetic source; the session measures and captures all
//      8 channels, the analysis provider publishes a ready 8-channel packet of "native:<session>"
//      and the session's snapshots are taken.
//   2. KM.audio.setInputChannels(2) restarts it as a new session that measures 2 channels and
//      still captures 8; the provider follows with an 8-channel packet of the new session; from
//      the narrowing on only that session's snapshots are taken, and the old session's reading in
//      the current envelope is refused for its session alone.
//   3. KM.audio.toggleInput() stops it.
// The result line carries what the page showed at each step; a miss ends with "error".
(async function () {
    "use strict";
    var post = function (body) { window.webkit.messageHandlers.kirvo.postMessage(body); };
    var STEP_MS = 5000, FFT = 2048;
    var audio = window.KM && KM.audio;
    var step = "";
    if (!audio || !audio.native) return post({ type: "selftest-script", error: "no native input session on this page" });

    // Every snapshot the application delivers, as sent, with the page's verdict on it.
    var snapshots = [];
    var dispatch = window.__kirvoNativeDispatch;
    window.__kirvoNativeDispatch = function (event, payload) {
        var sent = event === "snapshot" ? JSON.parse(JSON.stringify(payload)) : null;
        var answer = dispatch(event, payload);
        if (sent) snapshots.push({ session: sent.session, accepted: answer === true, sent: sent });
        return answer;
    };

    // The page shell's frame step, as far as the analysis goes: one request per tick.
    var pump = setInterval(function () { audio.analysis.refresh(performance.now(), FFT); }, 20);

    /** The first value test() answers other than null, polled every 20 ms for at most STEP_MS. */
    var until = function (name, test) {
        step = name;
        var t0 = performance.now();
        return new Promise(function (resolve, reject) {
            (function look() {
                var got = test();
                if (got !== null) return resolve(got);
                if (performance.now() - t0 > STEP_MS) return reject(new Error("timed out: " + name));
                setTimeout(look, 20);
            })();
        });
    };
    var packetOf = function (session) {
        var p = audio.analysis.latest;
        return p && p.ready && p.sourceId === "native:" + session ? p : null;
    };
    var lastAccepted = function (session) {
        var a = snapshots.filter(function (s) { return s.session === session && s.accepted; });
        return a.length ? a[a.length - 1] : null;
    };
    var width = function (s) { return Array.isArray(s.peak) ? s.peak.length : -1; };
    /** What the page shows of the running session and its newest packet and snapshot. */
    var facts = async function (session) {
        var n = audio.native;
        var shown = { session: n.sessionID, captureChannels: n.captureChannels, captureLabels: n.captureLabels,
                      measured: KM.live.measureChannels, engine: KM.live.engine, sourceKind: KM.live.source.kind };
        var p = await until("packet of session " + session, function () { return packetOf(session); });
        shown.packet = { channels: p.channels, labels: p.labels.slice(), frames: p.actualFrames, rate: p.sampleRate,
                         available: Array.prototype.every.call(p.availability, function (a) { return a === 1; }) };
        var s = await until("snapshot of session " + session, function () { return lastAccepted(session); });
        shown.snapshotWidth = width(s.sent.s);
        shown.shownWidth = width(KM.live.snap);
        return shown;
    };

    try {
        var report = { type: "selftest-script" };
        report.started = await audio.toggleInput();
        var first = audio.native.sessionID;
        report.first = await facts(first);

        var from = snapshots.length;
        report.narrowed = audio.setInputChannels(2);
        var second = await until("a new session", function () {
            return audio.native.on && audio.native.sessionID !== first ? audio.native.sessionID : null;
        });
        report.startRequest = audio.native.outbox.lastStartRequest.measurementChannels;
        report.second = await facts(second);
        report.acceptedSessions = snapshots.slice(from).filter(function (s) { return s.accepted; })
            .map(function (s) { return s.session; }).filter(function (s, i, all) { return all.indexOf(s) === i; });

        // The old session's reading in the current envelope: refused under its own session,
        // taken under the running one.
        var envelope = function (session) {
            var copy = JSON.parse(JSON.stringify(lastAccepted(first).sent));
            var current = lastAccepted(second).sent;
            copy.session = session;
            copy.meterResetToken = current.meterResetToken;
            copy.rerovevResetEpoch = current.rerovevResetEpoch;
            return copy;
        };
        report.oldSessionTaken = window.__kirvoNativeDispatch("snapshot", envelope(first));
        report.underRunningSessionTaken = window.__kirvoNativeDispatch("snapshot", envelope(second));

        step = "stop";
        report.stopToggle = await audio.toggleInput();
        report.stopped = { on: audio.native.on, active: audio.hub.ext.active, packet: audio.analysis.latest };
        clearInterval(pump);
        var f = report.first, s = report.second;
        report.ok = report.started === true && f.captureChannels === 8 && f.measured === 8 && f.packet.channels === 8 &&
            f.snapshotWidth === 8 && second !== first && report.startRequest === 2 && s.captureChannels === 8 &&
            s.measured === 2 && s.packet.channels === 8 && s.snapshotWidth === 2 && s.shownWidth === 2 &&
            report.acceptedSessions.join() === second && report.oldSessionTaken === false &&
            report.underRunningSessionTaken === true && !report.stopped.on && !report.stopped.active;
        if (!report.ok) report.error = "unexpected session state";
        post(report);
    } catch (e) {
        clearInterval(pump);
        post({ type: "selftest-script", error: String(e && e.message ? e.message : e), step: step });
    }
})();
