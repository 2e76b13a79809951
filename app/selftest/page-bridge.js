// The application's own self-test of its page bridge, run by scripts/setup.sh:
//   xvfb-run -a build/app/kirvo-meter --selftest-script app/selftest/page-bridge.js --selftest-out <dir>
// It checks that the page sees the application's identity, that its own file is served back
// through the "kirvo-file" scheme, and that a file and an image of the page land in the output
// folder; then it posts one result line.
(function () {
    var post = function (body) { window.webkit.messageHandlers.kirvo.postMessage(body); };
    var fail = function (why) { post({ type: "selftest-script", error: why }); };
    var identity = window.__kirvoNative;
    if (!identity || identity.version !== 1) return fail("no application identity");
    var self = document.currentScript && document.currentScript.src;
    window.__kirvoNativeDispatch = function (event, payload) {
        if (event !== "scriptSnapshot") return;
        if (!payload.ok) return fail("snapshot not written");
        post({ type: "selftest-script", ok: true, appVersion: identity.appVersion, scriptBytes: window.__scriptBytes });
    };
    fetch(self).then(function (response) { return response.text(); }).then(function (text) {
        if (text.indexOf("page-bridge") < 0) return fail("script not served back");
        window.__scriptBytes = text.length;
        post({ type: "selftest-script-file", name: "identity.json", base64: btoa(JSON.stringify(identity)) });
        post({ type: "selftest-script-snapshot", name: "page.png", token: "page" });
    }, function (error) { fail("fetch failed: " + error); });
})();
