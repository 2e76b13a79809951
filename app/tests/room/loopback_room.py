#!/usr/bin/env python3
"""A loopback room as a Zadudiv plug-in host serves it: writes its discovery file into DIR
(mode 0600, exclusively, no links followed), answers GET /sources and /groups with the bearer
token over HTTP/1.0 on 127.0.0.1, and removes the file when it stops (SIGTERM or SIGINT).
Prints the file name once it is ready.

usage: loopback_room.py DIR
"""
import http.server
import json
import os
import secrets
import signal
import sys

SOURCES = [{"id": "loop:a", "active": True, "preferredRole": "Master", "effectiveRole": "Master",
            "standby": False, "roomId": "local", "stemName": "Loop A", "sampleRate": 48000,
            "labels": ["L", "R"], "groupId": ""}]
GROUPS = []


def main():
    directory = sys.argv[1]
    token = secrets.token_hex(16)

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            if self.headers.get("Authorization") != "Bearer " + token:
                return self.reply(403, b"Forbidden", "text/plain")
            routes = {"/sources": SOURCES, "/groups": GROUPS}
            if self.path not in routes:
                return self.reply(404, b"Not Found", "text/plain")
            self.reply(200, json.dumps(routes[self.path], separators=(",", ":")).encode(), "application/json")

        def reply(self, status, body, kind):
            self.send_response(status)
            self.send_header("Content-Type", kind)
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Cache-Control", "no-store")
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
    name = "room-%d-%s.txt" % (os.getpid(), token[:8])
    path = os.path.join(directory, name)
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW, 0o600)
    os.write(fd, ("KIRVO_REROVEV_1\n%d\n%d\n%s\n" % (os.getpid(), server.server_address[1], token)).encode())
    os.close(fd)

    def stop(*_):
        os.unlink(path)
        os._exit(0)

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    print(name, flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
