// Shares the room on 10.99.0.1 and joins that share through "lanJoin": first a refused join,
// then "join" with the sharing port and key. Once "streaming" lists the room's sources, the LAN
// master is metered through the native input (as the page's source menu does) until accepted
// snapshots have come for 2 s; then "leave", and with the second "off" (the remembered room
// forgotten) every lanJoin state and the last momentary loudness are posted. Runs behind
// lan-steps.js.
(async function () {
    "use strict";
    var lan = KirvoLan, states = lan.seen.states;
    try {
        var sharing = await lan.share("10.99.0.1");
        lan.command("lanJoin", { action: "join", host: "10.99.0.1", port: sharing.port, key: sharing.key.slice(1) });
        lan.command("lanJoin", { action: "join", host: "10.99.0.1", port: sharing.port, key: sharing.key });
        var streaming = await lan.streaming();
        var metered = await lan.meter(streaming.sources[0].deviceId, 2000);
        var before = states.length;
        lan.command("lanJoin", { action: "leave" });
        await lan.until("off twice", function () {
            return states.slice(before).filter(function (s) { return s.state === "off"; }).length === 2;
        });
        lan.command("lanShare", { action: "stop" });
        lan.post({ type: "selftest-script", states: states, m: metered.m });
    } catch (e) {
        lan.post({ type: "selftest-script", error: String(e && e.message || e), states: states,
                   accepted: lan.seen.accepted.length });
    }
})();
