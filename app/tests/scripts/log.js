// Posts one log record and a passing result: the run prints exactly one KIRVO-LOG line (keys
// sorted) and one KIRVO-SELFTEST line, and exits 0.
(function () {
    var post = function (body) { window.webkit.messageHandlers.kirvo.postMessage(body); };
    post({ z: 1, type: "log", a: 2 });
    post({ type: "selftest-script", ok: true });
})();
