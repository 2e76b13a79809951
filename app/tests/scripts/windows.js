// The secondary windows and the web-view delegates as the page meets them, in a script run
// (dialogs answer themselves, links for the browser are logged): confirm, prompt and alert;
// window.open of the True Peak page twice, closed and asked again; the User Guide; a page in the
// True Peak window posting a privileged command; a clicked web link and a script's location
// change; the preset window size; the microphone for the application's page, and a page outside
// its web folder that never loads. Writes <out>/windows.json. It runs over any resources folder
// with "ppm.html" and "manual.html"; the tests use app/tests/fixtures/window-resources, beside
// which lies the outside page, with KIRVO_SELFTEST_MOCK_CAPTURE=1 (a microphone to ask for).
(function () {
    // The page's scripts reach the windows it opens too: the test runs in the main window only.
    if (window.opener) return;
    var post = function (body) { window.webkit.messageHandlers.kirvo.postMessage(body); };
    // Settling only lets something that must not happen show itself; whatever must happen is
    // waited for, up to a bound that only a hang reaches on a busy machine.
    var settle = function (ms) { return new Promise(function (resolve) { setTimeout(resolve, ms); }); };
    var HANG_MS = 30000;
    var until = function (test, what) {
        return new Promise(function (resolve, reject) {
            var end = performance.now() + HANG_MS;
            (function poll() {
                var done = false;
                try { done = test(); } catch (e) {}
                if (done) return resolve();
                if (performance.now() > end) return reject(new Error(what));
                setTimeout(poll, 25);
            })();
        });
    };
    // A resources folder without the page leaves the window on its first, empty document.
    var loaded = function (w, name) {
        var giveUp = performance.now() + HANG_MS / 2;
        return until(function () {
            return w.document.readyState === "complete" && (w.location.href.indexOf(name) >= 0 || performance.now() > giveUp);
        }, name + " did not load");
    };
    var resized = function (from) {
        return until(function () { return innerWidth !== from[0] || innerHeight !== from[1]; }, "the window kept its size")
            .then(function () { return settle(300); });
    };
    // Windows open only inside the application's call, as a click would be: the status report of
    // "overlayQAStatus" comes back as one.
    var waiting = [];
    window.__kirvoNativeDispatch = function (event) {
        if (event === "overlayQAStatus" && waiting.length) waiting.shift()();
    };
    var inCall = function (open) {
        return new Promise(function (resolve) {
            waiting.push(function () { resolve(open()); });
            post({ type: "native", cmd: "overlayQAStatus" });
        });
    };
    // A window whose page was loaded again has lost the mark its opener left on it.
    var mark = function (w) { w.__kirvoWindowsMark = true; };
    var reloaded = function (w) { return w.__kirvoWindowsMark !== true; };
    var microphone = function () {
        return navigator.mediaDevices.getUserMedia({ audio: true }).then(function (stream) {
            stream.getTracks().forEach(function (t) { t.stop(); });
            return "granted";
        }, function (e) { return e.name; });
    };
    var home = location.href;
    var record = { dialogs: {}, windows: {}, links: {}, microphone: {} };
    var peak = null, guide = null;

    record.dialogs.confirm = confirm("Replace the preset?");
    record.dialogs.prompt = prompt("Preset name", "Untitled");
    record.dialogs.alert = alert("Saved") === undefined;

    inCall(function () { return window.open("ppm.html"); }).then(function (w) {
        peak = w;
        record.windows.first = !!peak;
        return loaded(peak, "ppm.html");
    }).then(function () {
        mark(peak);
        return inCall(function () { return window.open("ppm.html"); });
    }).then(function (w) {
        record.windows.second = w === null;
        return settle(200);
    }).then(function () {
        record.windows.reloadedByTwo = reloaded(peak);
        record.windows.visibleBeforeClose = peak.document.visibilityState;
        peak.close();
        return until(function () { return peak.document.visibilityState === "hidden"; }, "the window stayed");
    }).then(function () {
        record.windows.visibleAfterClose = peak.document.visibilityState;
        return inCall(function () { return window.open("ppm.html"); });
    }).then(function (w) {
        record.windows.third = w === null;
        return until(function () { return peak.document.visibilityState === "visible"; }, "the window stayed hidden");
    }).then(function () {
        record.windows.visibleAgain = peak.document.visibilityState;
        record.windows.reloadedByThree = reloaded(peak);
        return inCall(function () { return window.open("manual.html#start"); });
    }).then(function (w) {
        guide = w;
        record.windows.guide = !!guide;
        return loaded(guide, "manual.html");
    }).then(function () {
        mark(guide);
        return inCall(function () { return window.open("manual.html"); });
    }).then(function (w) {
        record.windows.guideAgain = w === null;
        record.windows.guideReloaded = reloaded(guide);
        // A web link in the guide goes to the browser; the guide stays on its page.
        var away = guide.document.createElement("a");
        away.href = "https://example.invalid/guide";
        guide.document.body.appendChild(away);
        away.click();
        return settle(300);
    }).then(function () {
        record.links.guideStays = guide.location.href.indexOf("manual.html") >= 0;
        // The application's page in the True Peak window: its privileged command is refused
        // (logged), since it does not come from the main web view.
        peak.location.href = "index.html#second";
        return loaded(peak, "index.html#second");
    }).then(function () {
        peak.eval("window.webkit.messageHandlers.kirvo.postMessage({type: 'native', cmd: 'windowFloat', mode: 'always'})");
        peak.eval("window.webkit.messageHandlers.kirvo.postMessage({type: 'log', msg: 'from the True Peak window'})");
        var link = document.createElement("a");
        link.href = "https://example.invalid/clicked";
        link.textContent = "web link";
        document.body.appendChild(link);
        link.click();
        return settle(300);
    }).then(function () {
        record.links.clickedStays = location.href === home;
        location.href = "https://example.invalid/assigned";
        return settle(300);
    }).then(function () {
        record.links.assignedStays = location.href === home;
        // The preset window size: the page's content gets the size asked for, at least the
        // minimum; a size with a boolean changes nothing.
        post({ type: "native", cmd: "boardPresetWindowSize", width: 1000, height: 700 });
        return resized([innerWidth, innerHeight]);
    }).then(function () {
        record.size = { asked: [innerWidth, innerHeight] };
        post({ type: "native", cmd: "boardPresetWindowSize", width: 1200, height: true });
        post({ type: "native", cmd: "boardPresetWindowSize", width: 400, height: 300 });
        return resized(record.size.asked);
    }).then(function () {
        record.size.smallest = [innerWidth, innerHeight];
        return microphone();
    }).then(function (answer) {
        record.microphone.application = answer;
        // A page outside the web folder would ask for it in the True Peak window (which may show
        // any page) and tell its opener; the application serves no such page, so the answer is
        // "no page" (as with another resources folder, which has none).
        peak.location.href = new URL("../../outside/remote.html", home).href;
        return new Promise(function (resolve) {
            window.addEventListener("message", function (e) {
                if (e.data && e.data.remoteMicrophone) resolve(e.data.remoteMicrophone);
            });
            setTimeout(function () { resolve("no page"); }, HANG_MS / 2);
        });
    }).then(function (answer) {
        record.microphone.outside = answer;
        post({ type: "selftest-script-file", name: "windows.json", base64: btoa(JSON.stringify(record)) });
        post({ type: "selftest-script", ok: true });
    }).catch(function (e) {
        post({ type: "selftest-script", error: String(e), record: record });
    });
})();
