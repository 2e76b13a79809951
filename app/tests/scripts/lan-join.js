// Shares the room on 10.99.0.1 and joins that share through "lanJoin": first a refused join,
// then "join" with the sharing port and key; once "streaming" lists the room's sources, "leave",
// and with the second "off" (the remembered room forgotten) posts every lanJoin state it saw.
(function () {
    var post = function (body) { window.webkit.messageHandlers.kirvo.postMessage(body); };
    var command = function (cmd, fields) {
        var body = { type: 'native', cmd: cmd };
        for (var k in fields) body[k] = fields[k];
        post(body);
    };
    var states = [], retry = null, joined = false, leaving = false, offs = 0;
    window.__kirvoNativeDispatch = function (event, payload) {
        if (event === 'lanShareState' && payload.state === 'sharing' && !joined) {
            joined = true;
            clearInterval(retry);
            command('lanJoin', { action: 'join', host: '10.99.0.1', port: payload.port, key: payload.key.slice(1) });
            command('lanJoin', { action: 'join', host: '10.99.0.1', port: payload.port, key: payload.key });
        } else if (event === 'lanReceiverState') {
            states.push(payload);
            if (payload.state === 'streaming' && !leaving) {
                leaving = true;
                command('lanJoin', { action: 'leave' });
            } else if (payload.state === 'off' && leaving && ++offs === 2) {
                command('lanShare', { action: 'stop' });
                post({ type: 'selftest-script', states: states });
            }
        }
    };
    var start = function () { command('lanShare', { action: 'start', address: '10.99.0.1' }); };
    start();
    retry = setInterval(start, 1000);
})();
