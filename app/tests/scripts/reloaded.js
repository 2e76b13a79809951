// Run in every load of the page: says the page is up (the test then ends the page's web process
// once), then waits until the page shows why it was reloaded and reports what it shows.
(function () {
    "use strict";
    var post = function (body) { window.webkit.messageHandlers.kirvo.postMessage(body); };
    post({ type: "log", level: "info", msg: "page up" });
    (function look() {
        var source = window.KM && KM.live && KM.live.source;
        if (source && source.name === "Page reloaded")
            return post({ type: "selftest-script", source: { kind: source.kind, name: source.name, meta: source.meta } });
        setTimeout(look, 20);
    })();
})();
