// Instance A of the two-instance LAN run, behind lan-steps.js and the run's KIRVO_LAN_RUN
// ({reference, stop, holdMs}): meters the room master until accepted snapshots have come for 3 s
// and holds its momentary loudness to the feed's reference (0.5 LU); shares the room on
// 10.99.0.1 and writes port, key and that loudness to <out>/share.json; keeps sharing until the
// run publishes the stem `stop` in the room (instance B is done), then stops sharing and ends
// with "ok": true. A failure names the step.
(async function () {
    "use strict";
    var lan = KirvoLan, run = KIRVO_LAN_RUN, step = "metering the room master";
    try {
        var metered = await lan.meter("kirvo:connect:shared|m|src:a", 3000);
        if (!(Math.abs(metered.m - run.reference) <= 0.5))
            throw new Error("momentary loudness " + metered.m + " is not within 0.5 LU of the feed's " + run.reference);
        step = "sharing on 10.99.0.1";
        var sharing = await lan.share("10.99.0.1");
        lan.file("share.json", { port: sharing.port, key: sharing.key, m: metered.m });
        step = "holding the share until the run's stop";
        await lan.listed(run.stop, run.holdMs);
        step = "stopping the share";
        lan.command("lanShare", { action: "stop" });
        await lan.until("the share off", function () { return lan.seen.share.state === "off"; });
        lan.post({ type: "selftest-script", ok: true, m: metered.m, port: sharing.port });
    } catch (e) {
        lan.post({ type: "selftest-script", error: "A, " + step + ": " + String(e && e.message || e) });
    }
})();
