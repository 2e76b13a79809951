// Reads the local room through the "kirvo-connect" scheme and records each answer in
// <out>/room-feed.json: its status, its headers, its byte count, its first four bytes and, for
// JSON, the "sourceId". The master is "kirvo:connect:shared|m|src:a"; the run decides whether a
// publisher serves it, so the script only records.
(function () {
    var post = function (body) { window.webkit.messageHandlers.kirvo.postMessage(body); };
    var uid = encodeURIComponent("kirvo:connect:shared|m|src:a");
    var urls = [
        "kirvo-connect://pcm/loudness.json?uid=" + uid,
        "kirvo-connect://analysis/loudness.json?uid=" + uid,
        "kirvo-connect://pcm/analysis-16.bin?uid=" + uid + "&delay=05",
        "kirvo-connect://pcm/analysis-4096.bin?uid=" + uid
    ];
    var read = function (url) {
        return fetch(url, { cache: "no-store" }).then(function (response) {
            return response.arrayBuffer().then(function (buffer) {
                var bytes = new Uint8Array(buffer);
                var sourceId = null;
                if (url.indexOf(".json") > 0 && response.status === 200) {
                    try { sourceId = JSON.parse(new TextDecoder().decode(bytes)).sourceId; } catch (e) { sourceId = "unparsable"; }
                }
                return {
                    url: url,
                    status: response.status,
                    contentType: response.headers.get("Content-Type"),
                    contentLength: response.headers.get("Content-Length"),
                    cacheControl: response.headers.get("Cache-Control"),
                    bytes: bytes.length,
                    head: String.fromCharCode.apply(null, Array.prototype.slice.call(bytes, 0, 4)),
                    sourceId: sourceId
                };
            });
        }, function (error) { return { url: url, failed: String(error) }; });
    };
    Promise.all(urls.map(read)).then(function (results) {
        post({ type: "selftest-script-file", name: "room-feed.json", base64: btoa(JSON.stringify(results)) });
        post({ type: "selftest-script", ok: true });
    });
})();
