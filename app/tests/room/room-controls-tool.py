#!/usr/bin/env python3
"""kirvo-room-client's room controls against a real room-warden in a private directory: a master
publisher registers, the transport-sync mode is set and read back, a room reset moves the reset
serial, and a heal for a session the room never had is absent (exit 1).

usage: room-controls-tool.py TOOL ROOM_WARDEN"""

import os
import socket
import subprocess
import sys
import tempfile

tool, warden = sys.argv[1], sys.argv[2]
master = "kirvo:connect:shared|m|main"


def run(*args):
    done = subprocess.run([tool, "--dir", directory, *args], capture_output=True, text=True, timeout=30)
    return done.returncode, done.stdout.strip()


def expect(args, code, out):
    got = run(*args)
    if got != (code, out):
        sys.exit(f"{' '.join(args)}: {got}, expected {(code, out)}")


with tempfile.TemporaryDirectory() as directory:
    os.chmod(directory, 0o700)
    service = subprocess.Popen([warden, directory], stdout=subprocess.PIPE, text=True)
    try:
        if not service.stdout.readline().startswith("AUTHORITY_READY"):
            sys.exit("room-warden did not start")
        publisher = socket.socket(socket.AF_UNIX)
        publisher.settimeout(30)
        publisher.connect(os.path.join(directory, "authority.sock"))
        publisher.sendall(b"R\tmain\tM\tMain\tlocal\t48000.000000\tL,R\t1\n")
        if publisher.recv(16) != b"OK\n":
            sys.exit("the publisher was not registered")

        expect(["sync", master], 0, "pause")
        expect(["sync", master, "pause-reset"], 0, "OK")
        expect(["sync", master], 0, "pause-reset")
        expect(["sync", master, "stop"], 1, "")
        code, before = run("serial", master)
        expect(["reset", master], 0, "OK")
        expect(["serial", master], 0, str(int(before) + 1))
        expect(["heal", master, "info", "1", "2"], 1, "")
        expect(["rms", "kirvo:connect:shared|s|absent"], 1, "")
        print("ok")
    finally:
        service.kill()
        service.wait()
