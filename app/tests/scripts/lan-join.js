// Shares the room on 10.99.0.1 and joins that share through "lanJoin": first a refused join,
// then "join" with the sharing port and key. Once "streaming" lists the room's sources, the LAN
// master is metered through the native input (as the page's source menu does) until accepted
// snapshots have come for 2 s; then "leave", and with the second "off" (the remembered room
// forgotten) every lanJoin state and the last momentary loudness are posted.
(async function () {
    "use strict";
    var post = function (body) { window.webkit.messageHandlers.kirvo.postMessage(body); };
    var command = function (cmd, fields) {
        var body = { type: 'native', cmd: cmd };
        for (var k in fields) body[k] = fields[k];
        post(body);
    };
    var STEP_MS = 20000, SETTLE_MS = 2000;
    var audio = window.KM && KM.audio;
    if (!audio || !audio.native) return post({ type: "selftest-script", error: "no native input session on this page" });
    var states = [], devices = [], accepted = [], sharing = null;
    var dispatch = window.__kirvoNativeDispatch;
    window.__kirvoNativeDispatch = function (event, payload) {
        if (event === 'lanShareState' && payload.state === 'sharing') sharing = payload;
        if (event === 'lanReceiverState') states.push(payload);
        if (event === 'devices') devices = payload;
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
                if (got !== null && got !== undefined && got !== false) return resolve(got);
                if (performance.now() - t0 > STEP_MS) return reject(new Error("timed out: " + name));
                setTimeout(look, 20);
            })();
        });
    };
    var last = function (word) {
        return function () { return states.length && states[states.length - 1].state === word ? states[states.length - 1] : null; };
    };
    try {
        var start = function () { command('lanShare', { action: 'start', address: '10.99.0.1' }); };
        start();
        var retry = setInterval(start, 1000);
        await until("sharing", function () { return sharing; });
        clearInterval(retry);
        command('lanJoin', { action: 'join', host: '10.99.0.1', port: sharing.port, key: sharing.key.slice(1) });
        command('lanJoin', { action: 'join', host: '10.99.0.1', port: sharing.port, key: sharing.key });
        var streaming = await until("streaming", function () {
            return states.filter(function (s) { return s.state === 'streaming'; })[0] || null;
        });
        var uid = streaming.sources[0].deviceId;
        command('list', {});
        await until("the LAN master among the devices", function () {
            return devices.some(function (d) { return d.uid === uid; });
        });
        await audio.setInputDevice(uid);
        await audio.toggleInput();
        var session = audio.native.sessionID;
        var metered = await until("accepted snapshots for 2 s", function () {
            var own = accepted.filter(function (s) { return s.session === session; });
            return own.length && own[own.length - 1].at - own[0].at >= SETTLE_MS ? own[own.length - 1] : null;
        });
        await audio.toggleInput();
        var before = states.length;
        command('lanJoin', { action: 'leave' });
        await until("off twice", function () {
            return states.slice(before).filter(function (s) { return s.state === 'off'; }).length === 2;
        });
        command('lanShare', { action: 'stop' });
        post({ type: "selftest-script", states: states, m: metered.m });
    } catch (e) {
        post({ type: "selftest-script", error: String(e && e.message || e), states: states, accepted: accepted.length });
    }
})();
