#!/usr/bin/env python3
"""A receiver joins a shared room end to end on 127.0.0.1: "kirvo-lan host" shares a room fed by
kirvo-room-feed through room-warden; "kirvo-lan join" prints "connecting", then "streaming" with the
master's LAN uid, windows of its labels, rate and signal, its loudness and its distribution under
the LAN alias; after the host is killed, "offline", then "connecting" and "offline" again (the
retry). A join with a wrong key prints "connecting" and "offline"; one to 127.0.0.1 without
--allow-loopback is refused with its message.

usage: lan-join-tool.py KIRVO_LAN ROOM_WARDEN ROOM_FEED"""

import hashlib
import json
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lan"))
from lan_room import room_service, share, stop  # noqa: E402

lan, warden, feed = sys.argv[1:4]


def join(port, key, *flags):
    return subprocess.Popen([lan, "join", "--host", "127.0.0.1", "--port", str(port), "--key", key, *flags],
                            stdout=subprocess.PIPE, text=True)


reads = []


def words(process, count):
    """The next `count` states; the read lines between them go to `reads`."""
    seen = []
    while len(seen) < count:
        line = process.stdout.readline()
        if not line:
            sys.exit(f"join ended after {seen}")
        state = json.loads(line)
        if "state" in state:
            seen.append(state)
        else:
            reads.append(state)
    return seen


with tempfile.TemporaryDirectory() as directory, tempfile.TemporaryDirectory() as data:
    os.chmod(directory, 0o700)
    os.environ["XDG_DATA_HOME"] = data
    with room_service(warden, directory) as processes:
        processes.append(subprocess.Popen([feed, directory, "--id", "main", "--role", "M", "--room", "local",
                                           "--seconds", "120"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        host, status = share(lan, directory, processes)
        port, key = status["port"], status["key"]

        room = hashlib.sha256(f"127.0.0.1:{port}".encode()).hexdigest()[:24]
        uid = f"kirvo:connect:lan|m|{room}-master"
        receiver = join(port, key, "--allow-loopback", "--take", uid, "4096", "--loudness", uid, "--distribution", uid)
        processes.append(receiver)
        manual = {"host": "127.0.0.1", "port": port}
        first = words(receiver, 1)[0]
        if first != {"state": "connecting", "sources": [], "manual": manual, "remembered": False}:
            sys.exit(f"first state: {first}")
        # The room may answer "roomOffline" until the master's inventory is complete.
        state = words(receiver, 1)[0]
        while state["state"] == "roomOffline":
            state = words(receiver, 1)[0]
        if state["state"] != "streaming":
            sys.exit(f"expected streaming: {state}")
        master = state["sources"][0]
        if master["deviceId"] != f"kirvo:connect:lan|m|{room}-master" or master["roomId"] != f"lan-{room}":
            sys.exit(f"master source: {master}")
        if len(master) != 12:
            sys.exit(f"source keys: {sorted(master)}")
        # The reads that follow each streaming state: a window of the master's labels and rate
        # with the feed's signal, and its loudness under the LAN alias.
        while not all(any(r.get(k) for r in reads) for k in ("take", "loudness", "distribution")):
            words(receiver, 1)
        take = next(r for r in reads if r.get("take"))
        if (take["take"] != 4096 or take["labels"] != master["channelLabels"] or take["rate"] != master["sampleRate"]
                or not 0 < take["peak"] <= 1):
            sys.exit(f"take: {take}")
        loudness = next(r for r in reads if r.get("loudness"))["loudness"]
        if loudness["sourceId"] != f"{room}-master":
            sys.exit(f"loudness: {loudness}")
        distribution = next(r for r in reads if r.get("distribution"))["distribution"]
        if distribution["sourceId"] != f"{room}-master" or len(distribution["m"]) != 160:
            sys.exit(f"distribution: {distribution}")
        print(json.dumps(take))

        host.kill()
        host.wait(timeout=30)
        state = words(receiver, 1)[0]
        while state["state"] in ("streaming", "roomOffline"):
            state = words(receiver, 1)[0]
        retry = [state["state"]] + [s["state"] for s in words(receiver, 2)]
        if retry != ["offline", "connecting", "offline"]:
            sys.exit(f"after the host ended: {retry}")
        stop(receiver)

        # A wrong key: the host is gone, so share again first.
        host, status = share(lan, directory, processes)
        wrong = "0" * 64 if status["key"] != "0" * 64 else "1" * 64
        receiver = join(status["port"], wrong, "--allow-loopback")
        processes.append(receiver)
        seen = [s["state"] for s in words(receiver, 2)]
        if seen != ["connecting", "offline"]:
            sys.exit(f"wrong key: {seen}")
        stop(receiver)

        refused = subprocess.run([lan, "join", "--host", "127.0.0.1", "--port", str(status["port"]), "--key",
                                  status["key"]], capture_output=True, text=True, timeout=30)
        if refused.returncode != 1 or json.loads(refused.stdout) != {
                "state": "error", "message": "Enter a local host, port and pairing key.", "sources": []}:
            sys.exit(f"loopback without permission: {refused.returncode} {refused.stdout!r}")
        print("ok")
