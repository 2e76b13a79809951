// The application's self-test of its native meter, run by scripts/setup.sh on the synthetic input:
//   KIRVO_SELFTEST_SYNTHETIC=2 xvfb-run -a build/app/kirvo-meter \
//       --selftest-script app/selftest/native-measure.js --selftest-out <dir> --seconds 10
// It lists the sources (the synthetic row), starts it, follows the "snapshot" events of its
// session until six seconds of audio are metered, stops, and measures the same two tones
// (562.5 Hz at 0.7 and 1125 Hz at 0.5, 48 kHz) with the page's own meter core. The result line
// carries both sets of figures (momentary, short-term, integrated, true peak) and fails when
// any two differ by more than 0.1 dB.
(function () {
    var post = function (body) { window.webkit.messageHandlers.kirvo.postMessage(body); };
    var native = function (cmd, fields) {
        var body = { type: "native", cmd: cmd };
        for (var k in fields) body[k] = fields[k];
        post(body);
    };
    var fail = function (why, extra) {
        var body = { type: "selftest-script", error: why };
        for (var k in extra) body[k] = extra[k];
        post(body);
    };
    var RATE = 48000, SECONDS = 6, TOLERANCE = 0.1;
    var session = null, done = false;
    var figures = function (s) { return { m: s.m, s: s.s, i: s.i, truePeak: s.tpMaxDb }; };

    var reference = function (frames) {
        var tones = [[562.5, 0.7], [1125, 0.5]].map(function (tone) {
            var out = new Float32Array(frames), w = tone[0] * 2 * Math.PI;
            for (var n = 0; n < frames; n++) out[n] = Math.sin((n / RATE) * w) * tone[1];
            return out;
        });
        return figures(window.KirvoMeterCore.MeterCore.analyze(tones, RATE, null, 2048));
    };

    var finish = function (s) {
        done = true;
        native("stop", { token: "measure" });
        var core = document.createElement("script");
        core.src = new URL("core/meter-core.js", location.href).href;
        core.onerror = function () { fail("page meter core not loaded"); };
        core.onload = function () {
            var measured = figures(s), expected = reference(Math.round(s.seconds * RATE));
            var worst = 0;
            for (var k in measured) {
                if (typeof measured[k] !== "number" || typeof expected[k] !== "number")
                    return fail("missing figure " + k, { native: measured, page: expected });
                worst = Math.max(worst, Math.abs(measured[k] - expected[k]));
            }
            var result = { native: measured, page: expected, seconds: s.seconds, worstDifference: worst };
            if (worst > TOLERANCE) return fail("native and page figures differ", result);
            result.type = "selftest-script";
            result.ok = true;
            post(result);
        };
        document.head.appendChild(core);
    };

    window.__kirvoNativeDispatch = function (event, payload) {
        if (done) return;
        if (event === "devices") {
            var row = payload[0];
            if (!row || row.uid !== "kirvo:synthetic") return fail("no synthetic source (set KIRVO_SELFTEST_SYNTHETIC=2)");
            native("start", { uid: row.uid, token: "measure" });
        } else if (event === "error") {
            fail("start failed: " + payload.code + " " + payload.message);
        } else if (event === "started") {
            session = payload.captureSessionID;
        } else if (event === "snapshot" && payload.session === session && payload.s.seconds >= SECONDS) {
            finish(payload.s);
        }
    };
    native("list");
})();
