// Shares the room on the first listed interface with heal allowed, retrying "start" while the
// room has no master yet; once "sharing" arrives, asks for the status and stops, and with the
// "off" that follows posts every lanShare event it saw.
(function () {
    var post = function (body) { window.webkit.messageHandlers.kirvo.postMessage(body); };
    var share = function (fields) {
        var body = { type: 'native', cmd: 'lanShare' };
        for (var k in fields) body[k] = fields[k];
        post(body);
    };
    var events = [], retry = null, stopping = false;
    window.__kirvoNativeDispatch = function (event, payload) {
        if (event.indexOf('lanShare') !== 0) return;
        events.push([event, payload]);
        if (event === 'lanShareInterfaces' && retry === null) {
            var start = function () {
                share({ action: 'start', address: payload.length ? payload[0].address : '', allowHeal: true });
            };
            start();
            retry = setInterval(start, 1000);
        } else if (event === 'lanShareState' && payload.state === 'sharing' && !stopping) {
            stopping = true;
            clearInterval(retry);
            share({ action: 'status' });
            share({ action: 'stop' });
        } else if (event === 'lanShareState' && payload.state === 'off' && stopping) {
            post({ type: 'selftest-script', events: events });
        }
    };
    share({ action: 'interfaces' });
})();
