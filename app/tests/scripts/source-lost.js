// A system-output session whose sound server goes away: meters the default output until readings
// flow, says so (the test then ends the server), waits until the source shows why it stopped, and
// reports what the page showed and counted when the loss arrived and 1.5 s later. Every
// true-peak level above -60 dBTP opens an event here, so anything counted after the cut shows.
(function () {
    "use strict";
    var post = function (body) { window.webkit.messageHandlers.kirvo.postMessage(body); };
    var audio = KM.audio;
    var live = KM.live;
    var until = function (test) {
        return new Promise(function (resolve) {
            (function look() {
                if (test()) return resolve();
                setTimeout(look, 20);
            })();
        });
    };
    var counts = function () {
        return {
            tpEvents: live.events.filter(function (e) { return e.type === "tp"; }).length,
            tpMaxDb: live.snap ? live.snap.tpMaxDb : null,
            seconds: live.snap ? live.snap.seconds : null
        };
    };
    var report = { type: "selftest-script" };
    // What the page had counted when the loss arrived, and every snapshot it took after that.
    var cut = null;
    var takenAfterCut = 0;
    var dispatch = window.__kirvoNativeDispatch;
    window.__kirvoNativeDispatch = function (event, payload) {
        if (event === "sourceLost" && cut === null) cut = counts();
        var answer = dispatch(event, payload);
        if (event === "snapshot" && cut !== null && answer === true) takenAfterCut += 1;
        return answer;
    };
    live.alerts.tp = -60;
    audio.setInputDevice("kirvo:tap:default");
    audio.toggleInput()
        .then(function (started) {
            report.started = started;
            return until(function () { return audio.native.on && live.snap && live.snap.seconds > 1 && live.snap.tpMaxDb > -20; });
        })
        .then(function () {
            report.engine = live.module;
            report.tpEventsBeforeCut = counts().tpEvents;
            post({ type: "log", level: "info", msg: "metering the system output" });
            return until(function () { return live.source.kind === "error"; }).then(function () {
                report.atCut = cut;
                report.lost = { kind: live.source.kind, name: live.source.name, meta: live.source.meta, on: audio.native.on };
                return new Promise(function (resolve) { setTimeout(resolve, 1500); });
            });
        })
        .then(function () {
            var after = counts();
            report.after = { newTpEvents: after.tpEvents - cut.tpEvents, snapshots: takenAfterCut, silent: live.snap === null && live.res.m === -Infinity };
            post(report);
        });
})();
