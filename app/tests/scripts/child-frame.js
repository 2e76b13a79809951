// A child frame showing the application's own page posts the privileged "lanShare": the
// application logs the refusal. A srcdoc frame (not a document of the application) is not heard
// at all. The main frame's own "lanShare" passes the gate (with KIRVO_SELFTEST_ECHO_LAN=1 its
// handler logs "lanShare reached its handler").
(function () {
    var post = function (body) { window.webkit.messageHandlers.kirvo.postMessage(body); };
    var child = document.createElement("iframe");
    child.src = location.href.split("#")[0].split("?")[0];
    child.onload = function () {
        child.contentWindow.webkit.messageHandlers.kirvo.postMessage({ type: "native", cmd: "lanShare", action: "interfaces" });
        var stranger = document.createElement("iframe");
        stranger.srcdoc = "<script>window.webkit.messageHandlers.kirvo.postMessage({type:'log',msg:'from srcdoc'})<\/script>";
        stranger.onload = function () {
            post({ type: "native", cmd: "lanShare", action: "interfaces" });
            setTimeout(function () { post({ type: "selftest-script", ok: true }); }, 100);
        };
        document.body.appendChild(stranger);
    };
    document.body.appendChild(child);
})();
