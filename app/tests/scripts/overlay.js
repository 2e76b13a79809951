// Drives the overlay panel the way the page's overlay controller does, plus the two commands the
// page never sends ("overlayClose", "overlayQAStatus"), and writes what came back into
// <out>/overlay.json: the status reports and the __kirvoOverlayEvent reports. Needs a resources
// folder with web/overlay.html (KIRVO_RESOURCE_DIR=app/tests/fixtures/overlay-resources).
(function () {
    var post = function (body) { window.webkit.messageHandlers.kirvo.postMessage(body); };
    var native = function (cmd, extra) {
        var body = { type: "native", cmd: cmd };
        for (var k in extra || {}) body[k] = extra[k];
        post(body);
    };
    var events = [];
    var waiting = [];
    window.__kirvoOverlayEvent = function (report) { events.push(report.event); };
    window.__kirvoNativeDispatch = function (event, payload) {
        if (event === "overlayQAStatus" && waiting.length) waiting.shift()(payload);
    };
    var status = function () {
        return new Promise(function (resolve) { waiting.push(resolve); native("overlayQAStatus"); });
    };
    var outcome = function (fetcher, url) {
        return fetcher(url).then(function () { return "served"; }, function () { return "failed"; });
    };
    // What must happen is waited for, up to a bound that only a hang reaches on a busy machine.
    var HANG_MS = 30000;
    var loaded = function (w) {
        return new Promise(function (resolve, reject) {
            var end = performance.now() + HANG_MS;
            (function poll() {
                var ready = false;
                try { ready = w.document.readyState === "complete" && w.location.href.indexOf("overlay.html") >= 0; } catch (e) {}
                if (ready) return resolve();
                if (performance.now() > end) return reject(new Error("the overlay page did not load"));
                setTimeout(poll, 25);
            })();
        });
    };
    // The old window's page ends a moment after the panel: until then its name still finds it.
    var gone = function (w) {
        return new Promise(function (resolve) {
            var end = performance.now() + HANG_MS;
            (function poll() { if (w.closed || performance.now() > end) return resolve(); setTimeout(poll, 25); })();
        });
    };
    // The status once the panel is gone (or, after a hang, as it stands).
    var closedStatus = function () {
        var end = performance.now() + HANG_MS;
        return status().then(function next(s) {
            if (!s.overlayPanelExists || performance.now() > end) return s;
            return new Promise(function (resolve) { setTimeout(resolve, 25); }).then(status).then(next);
        });
    };
    var fileUrl = "kirvo-file://local/00000000-0000-4000-8000-000000000000/a.wav";
    var feedUrl = "kirvo-feed://analysis/audio-0.bin";
    var record = { statuses: {}, fetches: {} };
    var w = null;

    status().then(function (s) {
        record.statuses.before = s;
        w = window.open("overlay.html#n", "kirvo-overlay", "popup,width=640,height=360");
        if (!w) throw new Error("window.open gave no window");
        return loaded(w);
    }).then(function () { return status(); }).then(function (s) {
        record.statuses.opened = s;
        return outcome(w.fetch.bind(w), fileUrl);
    }).then(function (r) {
        record.fetches.child = r;
        return status();
    }).then(function (s) {
        record.statuses.afterChildFetch = s;
        return outcome(window.fetch.bind(window), feedUrl);
    }).then(function (r) {
        record.fetches.main = r;
        return status();
    }).then(function (s) {
        record.statuses.afterMainFetch = s;
        native("overlayLock", { locked: false });
        native("overlayLock", { locked: false });
        native("overlayFrame", { left: 0, top: 0, width: 100, height: 100 });
        native("overlayHide");
        native("overlayShow");
        return status();
    }).then(function (s) {
        record.statuses.unlocked = s;
        native("overlayLock");
        native("overlayClose");
        return status();
    }).then(function (s) {
        record.statuses.closed = s;
        return gone(w);
    }).then(function () { return status(); }).then(function () {
        // Inside the application's call, as a click would be: windows open only then.
        w = window.open("overlay.html#again", "kirvo-overlay", "popup,width=640,height=360");
        return loaded(w);
    }).then(function () { return status(); }).then(function (s) {
        record.statuses.reopened = s;
        w.eval("window.close()");
        return closedStatus();
    }).then(function (s) {
        record.statuses.childClosed = s;
        record.events = events;
        post({ type: "selftest-script-file", name: "overlay.json", base64: btoa(JSON.stringify(record)) });
        post({ type: "selftest-script", ok: true });
    }).catch(function (e) {
        post({ type: "selftest-script", error: String(e), events: events });
    });
})();
