// Benchmark of the native meter's page path, run as a script self-test on the synthetic input:
//   KIRVO_SELFTEST_SYNTHETIC=2 xvfb-run -a build/app/kirvo-meter \
//       --selftest-script app/bench/pump.js --selftest-out <dir> --seconds 20
// (KIRVO_SELFTEST_SYNTHETIC=32 for 32 channels). It starts the synthetic source, counts the
// "snapshot" and "nativeHistoryStatistics" events the page receives over three seconds, then
// times 50 fetches of "kirvo-feed://analysis/analysis-32768.bin", and reports events per second,
// the mean and the slowest fetch in milliseconds and the packet size.
(function () {
    var post = function (body) { window.webkit.messageHandlers.kirvo.postMessage(body); };
    var native = function (cmd, fields) {
        var body = { type: "native", cmd: cmd };
        for (var k in fields) body[k] = fields[k];
        post(body);
    };
    var WINDOW_MS = 3000, FETCHES = 50;
    var session = null, channels = 0, counting = false, snapshots = 0, statistics = 0;

    var fetchTimes = function (left, times, bytes) {
        if (left === 0) return Promise.resolve({ times: times, bytes: bytes });
        var t0 = performance.now();
        return fetch("kirvo-feed://analysis/analysis-32768.bin", { cache: "no-store" })
            .then(function (r) { return r.arrayBuffer(); })
            .then(function (b) {
                times.push(performance.now() - t0);
                return fetchTimes(left - 1, times, b.byteLength);
            });
    };

    var measure = function () {
        counting = true;
        var t0 = performance.now();
        setTimeout(function () {
            counting = false;
            var seconds = (performance.now() - t0) / 1000;
            fetchTimes(FETCHES, [], 0).then(function (f) {
                native("stop", {});
                var sum = f.times.reduce(function (a, b) { return a + b; }, 0);
                post({ type: "selftest-script", ok: true, channels: channels,
                       snapshotsPerSecond: +(snapshots / seconds).toFixed(1),
                       statisticsPerSecond: +(statistics / seconds).toFixed(1),
                       feedFetchMs: +(sum / f.times.length).toFixed(3),
                       feedFetchMaxMs: +Math.max.apply(null, f.times).toFixed(3), feedBytes: f.bytes });
            }, function (e) { post({ type: "selftest-script", error: "fetch failed: " + e }); });
        }, WINDOW_MS);
    };

    window.__kirvoNativeDispatch = function (event, payload) {
        if (event === "devices") {
            if (!payload[0] || payload[0].uid !== "kirvo:synthetic")
                return post({ type: "selftest-script", error: "no synthetic source (set KIRVO_SELFTEST_SYNTHETIC)" });
            native("start", { uid: payload[0].uid });
        } else if (event === "error") {
            post({ type: "selftest-script", error: "start failed: " + payload.code });
        } else if (event === "started") {
            session = payload.captureSessionID;
            channels = payload.channels;
            setTimeout(measure, 500); // past the source's first tick
        } else if (counting && payload && payload.session === session) {
            if (event === "snapshot") snapshots++;
            if (event === "nativeHistoryStatistics") statistics++;
        }
    };
    native("list");
})();
