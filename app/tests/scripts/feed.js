// Fetches the application's feeds with nothing running and records what came back in
// <out>/feed.json: the legacy PCM view audio-0.bin (16,512 zero bytes, "Cache-Control: no-store"),
// analysis-abc.bin (404 "not found\n") and analysis-1024.bin (an empty 200: no core).
(function () {
    var post = function (body) { window.webkit.messageHandlers.kirvo.postMessage(body); };
    var probe = function (url) {
        return fetch(url, { cache: "no-store" }).then(function (response) {
            return response.arrayBuffer().then(function (bytes) {
                return {
                    url: url,
                    status: response.status,
                    bytes: bytes.byteLength,
                    text: response.status === 404 ? new TextDecoder().decode(bytes) : null,
                    cacheControl: response.headers.get("Cache-Control")
                };
            });
        }, function (error) { return { url: url, failed: String(error) }; });
    };
    Promise.all([
        probe("kirvo-feed://analysis/audio-0.bin"),
        probe("kirvo-feed://analysis/analysis-abc.bin"),
        probe("kirvo-feed://analysis/analysis-1024.bin")
    ]).then(function (results) {
        post({ type: "selftest-script-file", name: "feed.json", base64: btoa(JSON.stringify(results)) });
        var audio = results[0], missing = results[1], analysis = results[2];
        var ok = audio.status === 200 && audio.bytes === 16512 && audio.cacheControl === "no-store" &&
            missing.status === 404 && missing.text === "not found\n" &&
            analysis.status === 200 && analysis.bytes === 0;
        post(ok ? { type: "selftest-script", ok: true }
                : { type: "selftest-script", error: "unexpected feed answers", results: results });
    });
})();
