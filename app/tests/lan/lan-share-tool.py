#!/usr/bin/env python3
"""The sharing host end to end on 127.0.0.1: without a master "kirvo-lan host" ends in the no-master
error; with room-warden and a kirvo-room-feed master it prints "starting", then "sharing" with an
integer port and the 64-digit key (only with --show-key); a receiver's INVENTORY through
"kirvo-lan ping" comes back as the room's inventory with the granted flag; a second host on the same
directory is refused by the lease until the first has stopped.

usage: lan-share-tool.py KIRVO_LAN ROOM_WARDEN ROOM_FEED"""

import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

from lan_room import room_service

lan, warden, feed = sys.argv[1:4]
NO_MASTER = "Start a local Zadudiv Master to share its room."
LEASED = "Another window is sharing this Zadudiv room, or the room is unavailable."


def host(directory, *flags):
    return subprocess.Popen([lan, "host", "--address", "127.0.0.1", "--dir", directory, "--no-advertise", *flags],
                            stdout=subprocess.PIPE, text=True)


def states(process):
    """Status lines until "sharing" or "error"."""
    seen = []
    for line in process.stdout:
        seen.append(json.loads(line))
        if seen[-1]["state"] in ("sharing", "error"):
            break
    return seen


def refused(directory, message):
    process = host(directory)
    seen = states(process)
    code = process.wait(timeout=30)
    if seen != [{"state": "starting"}, {"state": "error", "message": message}] or code != 1:
        sys.exit(f"expected {message!r}: {seen} exit {code}")


def stop(process):
    process.send_signal(signal.SIGTERM)
    if process.wait(timeout=30) != 0:
        sys.exit("the host did not end cleanly on SIGTERM")


with tempfile.TemporaryDirectory() as directory, tempfile.TemporaryDirectory() as data:
    os.chmod(directory, 0o700)
    os.environ["XDG_DATA_HOME"] = data  # the pairing key goes to a store of this test's own
    refused(directory, NO_MASTER)

    with room_service(warden, directory) as processes:
        processes.append(subprocess.Popen([feed, directory, "--id", "main", "--role", "M", "--room", "local",
                                           "--seconds", "120"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        # The master registers shortly after the feed starts.
        deadline = time.monotonic() + 30
        while True:
            first = host(directory, "--show-key", "--allow-reset")
            processes.append(first)
            seen = states(first)
            if seen[-1]["state"] == "sharing" or time.monotonic() > deadline:
                break
            first.wait(timeout=30)
        sharing = seen[-1]
        if seen[0] != {"state": "starting"} or sharing["state"] != "sharing":
            sys.exit(f"no share: {seen}")
        if (sharing["host"] != "127.0.0.1" or type(sharing["port"]) is not int or not 0 < sharing["port"] < 65536
                or not re.fullmatch("[0-9a-f]{64}", sharing["key"]) or sharing["allowReset"] is not True
                or sharing["allowHeal"] is not False or sharing["allowBusFormat"] is not False):
            sys.exit(f"sharing status: {sharing}")

        ping = subprocess.run([lan, "ping", "--connect", f"127.0.0.1:{sharing['port']}", "--key", sharing["key"],
                               "--send", "INVENTORY"], capture_output=True, text=True, timeout=30)
        lines = ping.stdout.splitlines()
        if ping.returncode != 0 or len(lines) != 2 or lines[1] != "closed":
            sys.exit(f"ping: {ping.returncode} {ping.stdout!r}")
        inventory = json.loads(lines[0])
        if inventory.get("masterId") != "main" or inventory.get("remoteReset") is not True:
            sys.exit(f"inventory: {lines[0]}")

        refused(directory, LEASED)
        stop(first)
        again = host(directory)
        processes.append(again)
        seen = states(again)
        if seen[-1]["state"] != "sharing" or "key" in seen[-1]:
            sys.exit(f"after the first stopped: {seen}")
        stop(again)
        print("ok")
