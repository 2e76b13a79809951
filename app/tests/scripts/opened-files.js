// The files of the command line: reports, once both are in place, the live meter's source and
// the Files workspace's list.
(function () {
    "use strict";
    var post = function (body) { window.webkit.messageHandlers.kirvo.postMessage(body); };
    (function look() {
        var source = window.KM && KM.live && KM.live.source;
        var files = window.KM && KM.ws && KM.ws.files ? KM.ws.files.items : [];
        if (source && source.name === "a.wav" && files.length > 0)
            return post({ type: "selftest-script", live: source.name,
                          files: files.map(function (item) { return item.file.name; }) });
        setTimeout(look, 20);
    })();
})();
