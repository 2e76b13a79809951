// Meters the local room's master "kirvo:connect:shared|m|src:a" through the native input, as the
// page's source menu does: the device is chosen, the input started ("start" with that uid), and
// the snapshots the application sends are watched until accepted ones have come for 3 s. The
// last accepted momentary loudness, the session and the Zadudiv status go to
// <out>/room-master.json; a step that does not come ends with "error".
(async function () {
    "use strict";
    var post = function (body) { window.webkit.messageHandlers.kirvo.postMessage(body); };
    var UID = "kirvo:connect:shared|m|src:a";
    var STEP_MS = 20000, SETTLE_MS = 3000;
    var audio = window.KM && KM.audio;
    if (!audio || !audio.native) return post({ type: "selftest-script", error: "no native input session on this page" });

    var accepted = [];
    var dispatch = window.__kirvoNativeDispatch;
    window.__kirvoNativeDispatch = function (event, payload) {
        var answer = dispatch(event, payload);
        if (event === "snapshot" && answer === true && payload && payload.s && typeof payload.s.m === "number")
            accepted.push({ session: payload.session, m: payload.s.m, at: performance.now() });
        return answer;
    };
    var until = function (name, test) {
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

    try {
        await audio.setInputDevice(UID);
        var started = await audio.toggleInput();
        var session = audio.native.sessionID;
        var last = await until("accepted snapshots for 3 s", function () {
            var own = accepted.filter(function (s) { return s.session === session; });
            return own.length && own[own.length - 1].at - own[0].at >= SETTLE_MS ? own[own.length - 1] : null;
        });
        var report = { started: started, deviceId: audio.native.deviceId, session: session, m: last.m,
                       status: audio.native.rerovevStatus };
        post({ type: "selftest-script-file", name: "room-master.json", base64: btoa(JSON.stringify(report)) });
        post({ type: "selftest-script", ok: true });
    } catch (e) {
        post({ type: "selftest-script", error: String(e && e.message || e), accepted: accepted.length });
    }
})();
