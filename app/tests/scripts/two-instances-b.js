// Instance B of the two-instance LAN run, behind lan-steps.js and the run's KIRVO_LAN_RUN
// ({host, port, key, m}: A's share and A's momentary loudness): joins the share through
// "lanJoin", waits for "streaming", meters the LAN master from the device list until accepted
// snapshots have come for 3 s and holds its momentary loudness to A's (0.5 LU), then reads its
// analysis-4096.bin and loudness.json through the "kirvo-connect" scheme (200, a "KRAV" packet,
// the master's alias as "sourceId"). Ends with "ok": true; a failure names the step.
(async function () {
    "use strict";
    var lan = KirvoLan, run = KIRVO_LAN_RUN, step = "joining " + run.host + ":" + run.port;
    try {
        lan.command("lanJoin", { action: "join", host: run.host, port: run.port, key: run.key });
        var streaming = await lan.streaming();
        var master = streaming.sources.filter(function (s) { return /^kirvo:connect:lan\|m\|/.test(s.deviceId); })[0];
        if (!master) throw new Error("no LAN master among the streamed sources " + JSON.stringify(streaming.sources));
        step = "metering the LAN master " + master.deviceId;
        var metered = await lan.meter(master.deviceId, 3000);
        if (!(Math.abs(metered.m - run.m) <= 0.5))
            throw new Error("momentary loudness " + metered.m + " is not within 0.5 LU of A's " + run.m);
        step = "reading the LAN master through the scheme";
        var uid = encodeURIComponent(master.deviceId), alias = master.deviceId.split("|").pop();
        var reads = [await lan.read("kirvo-connect://pcm/analysis-4096.bin?uid=" + uid),
                     await lan.read("kirvo-connect://pcm/loudness.json?uid=" + uid)];
        reads.forEach(function (r) {
            if (r.status !== 200) throw new Error(r.url + " answered " + r.status);
        });
        if (reads[0].head !== "KRAV") throw new Error("analysis-4096.bin begins " + JSON.stringify(reads[0].head));
        if (reads[1].sourceId !== alias) throw new Error("loudness.json names " + reads[1].sourceId + ", not " + alias);
        lan.post({ type: "selftest-script", ok: true, m: metered.m, uid: master.deviceId, reads: reads });
    } catch (e) {
        lan.post({ type: "selftest-script", error: "B, " + step + ": " + String(e && e.message || e),
                   states: lan.seen.states });
    }
})();
