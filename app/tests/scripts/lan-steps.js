// The page steps of the application's LAN runs; their runners put this file in front of each
// run's own script. It records what the application dispatches (lanShare and lanJoin states, the
// device list, accepted snapshots) and offers the steps as promises that end with an error
// naming the step that did not come within STEP_MS (or the time given).
var KirvoLan = (function () {
    "use strict";
    var STEP_MS = 20000;
    var post = function (body) { window.webkit.messageHandlers.kirvo.postMessage(body); };
    var command = function (cmd, fields) {
        var body = { type: "native", cmd: cmd };
        for (var k in fields) body[k] = fields[k];
        post(body);
    };
    var seen = { states: [], devices: [], sharing: null, share: null, accepted: [] };
    var dispatch = window.__kirvoNativeDispatch;
    window.__kirvoNativeDispatch = function (event, payload) {
        if (event === "lanShareState") seen.share = payload;
        if (event === "lanShareState" && payload.state === "sharing") seen.sharing = payload;
        if (event === "lanReceiverState") seen.states.push(payload);
        if (event === "devices") seen.devices = payload;
        var answer = dispatch(event, payload);
        if (event === "snapshot" && answer === true && payload && payload.s && typeof payload.s.m === "number")
            seen.accepted.push({ session: payload.session, m: payload.s.m, at: performance.now() });
        return answer;
    };
    var until = function (name, test, ms) {
        var t0 = performance.now();
        return new Promise(function (resolve, reject) {
            (function look() {
                var got = test();
                if (got !== null && got !== undefined && got !== false) return resolve(got);
                if (performance.now() - t0 > (ms || STEP_MS)) return reject(new Error("timed out: " + name));
                setTimeout(look, 20);
            })();
        });
    };
    // Asks for the device list until one row has the uid.
    var listed = function (uid, ms) {
        var asked = 0;
        return until("the device " + uid + " in the device list", function () {
            if (seen.devices.some(function (d) { return d.uid === uid; })) return true;
            if (performance.now() - asked > 250) {
                asked = performance.now();
                command("list", {});
            }
            return null;
        }, ms);
    };
    // Shares the room on address, retrying "start" while the room has no master yet; the
    // "sharing" state with its port and key.
    var share = async function (address) {
        var start = function () { command("lanShare", { action: "start", address: address }); };
        start();
        var retry = setInterval(start, 1000);
        try {
            return await until("sharing on " + address, function () { return seen.sharing; });
        } finally {
            clearInterval(retry);
        }
    };
    // The first "streaming" state of the lanJoin states.
    var streaming = function () {
        return until("streaming", function () {
            return seen.states.filter(function (s) { return s.state === "streaming"; })[0] || null;
        });
    };
    // Meters uid through the native input as the page's source menu does, until accepted
    // snapshots of its session span settleMs; stops the input and gives the last one.
    var meter = async function (uid, settleMs) {
        var audio = window.KM && KM.audio;
        if (!audio || !audio.native) throw new Error("no native input session on this page");
        await listed(uid);
        await audio.setInputDevice(uid);
        await audio.toggleInput();
        var session = audio.native.sessionID;
        var last = await until("accepted snapshots of " + uid + " for " + settleMs + " ms", function () {
            var own = seen.accepted.filter(function (s) { return s.session === session; });
            return own.length && own[own.length - 1].at - own[0].at >= settleMs ? own[own.length - 1] : null;
        });
        var status = audio.native.rerovevStatus;
        await audio.toggleInput();
        return { m: last.m, status: status };
    };
    // One read through the "kirvo-connect" scheme: status, byte count, first four bytes and, for
    // JSON, its "sourceId".
    var read = async function (url) {
        var response = await fetch(url, { cache: "no-store" });
        var bytes = new Uint8Array(await response.arrayBuffer());
        var out = { url: url, status: response.status, bytes: bytes.length,
                    head: String.fromCharCode.apply(null, Array.prototype.slice.call(bytes, 0, 4)) };
        if (url.indexOf(".json") > 0 && response.status === 200) {
            try { out.sourceId = JSON.parse(new TextDecoder().decode(bytes)).sourceId; } catch (e) { out.sourceId = "unparsable"; }
        }
        return out;
    };
    var file = function (name, value) {
        post({ type: "selftest-script-file", name: name, base64: btoa(JSON.stringify(value)) });
    };
    return { post: post, command: command, seen: seen, until: until, listed: listed, share: share,
             streaming: streaming, meter: meter, read: read, file: file };
})();
