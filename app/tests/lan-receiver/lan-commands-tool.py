#!/usr/bin/env python3
"""The room commands of a joined room end to end on 127.0.0.1: room-warden with a fed master and an
8-channel stem group of two kirvo-room-feed publishers that acknowledge bus-format requests,
shared by "kirvo-lan host --allow-bus-format --allow-reset --allow-heal". One "kirvo-lan join"
changes the group's format to 1 ("applied" for every member), heals with "info" (room-warden's JSON
under the LAN alias) and resets the master ("accepted"); the next reads the relabelled group
(format 1) and resets it ("accepted"); against a share without --allow-reset the reset prints
"refused".

usage: lan-commands-tool.py KIRVO_LAN ROOM_WARDEN ROOM_FEED"""

import hashlib
import json
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lan"))
from lan_room import room_service, share, stop  # noqa: E402

lan, warden, feed = sys.argv[1:4]


def room_key(status):
    return hashlib.sha256(f"127.0.0.1:{status['port']}".encode()).hexdigest()[:24]


def join(status, *flags):
    return subprocess.Popen([lan, "join", "--host", "127.0.0.1", "--port", str(status["port"]), "--key",
                             status["key"], "--allow-loopback", *flags], stdout=subprocess.PIPE, text=True)


def read_line(receiver, what):
    line = receiver.stdout.readline()
    if not line:
        sys.exit(f"join ended while waiting for {what}")
    return json.loads(line)


def group_suffix(status):
    """The group's LAN uid after the room key, once the room streams with both routes."""
    receiver = join(status)
    processes.append(receiver)
    while True:
        state = read_line(receiver, "both routes")
        uids = [s["deviceId"] for s in state.get("sources", [])]
        if state.get("state") == "streaming" and len(uids) == 2:
            break
    stop(receiver)
    group = next(uid for uid in uids if uid.startswith("kirvo:connect:lan|g|"))
    return group.removeprefix(f"kirvo:connect:lan|g|{room_key(status)}")


def measured(status, uid):
    """Waits until `uid` reads its loudness: a group's reset names the session of its meter."""
    receiver = join(status, "--loudness", uid)
    processes.append(receiver)
    while not read_line(receiver, f"the loudness of {uid}").get("loudness"):
        pass
    stop(receiver)


def commands(status, count, *flags):
    """The first `count` command lines of a join that runs `flags` once the room streams."""
    receiver = join(status, *flags)
    processes.append(receiver)
    lines = []
    while len(lines) < count:
        line = read_line(receiver, flags)
        if "state" not in line:
            lines.append(line)
        elif line["state"] not in ("connecting", "streaming", "roomOffline"):
            sys.exit(f"join state: {line}")
    stop(receiver)
    return lines


with tempfile.TemporaryDirectory() as directory, tempfile.TemporaryDirectory() as data:
    os.chmod(directory, 0o700)
    os.environ["XDG_DATA_HOME"] = data
    with room_service(warden, directory) as processes:
        # Host positions and transport: the room reads a group only with both.
        timing = ["--room", "local", "--seconds", "300", "--host", "--transport"]
        for args in (["--id", "main", "--role", "M"],
                     ["--id", "kick", "--role", "S", "--stem", "Drums", "--channels", "8", "--bus-format"],
                     ["--id", "snare", "--role", "S", "--stem", "Drums", "--channels", "8", "--bus-format"]):
            processes.append(subprocess.Popen([feed, directory, *args, *timing], stdout=subprocess.DEVNULL))

        host, status = share(lan, directory, processes, "--allow-bus-format", "--allow-reset", "--allow-heal")
        room = room_key(status)
        group = f"kirvo:connect:lan|g|{room}{group_suffix(status)}"
        master = f"kirvo:connect:lan|m|{room}-master"

        changed, healed, reset = commands(status, 3, "--format-set", group, "1", "--reset", master, "--heal", "info")
        if changed != {"uid": group, "outcome": "applied", "members": ["applied", "applied"]}:
            sys.exit(f"format set: {changed}")
        heal = healed["heal"]
        if (not heal or heal.get("sourceId") != f"{room}-master" or not heal.get("sessionSerial", "").isdigit()
                or not heal.get("resetAuthorityEpoch", "").isdigit()):
            sys.exit(f"heal info: {healed}")
        if reset != {"reset": "accepted"}:
            sys.exit(f"master reset with --allow-reset: {reset}")
        # The publishers applied the format. Their new labels make a new group, whose read shows it.
        group = f"kirvo:connect:lan|g|{room}{group_suffix(status)}"
        measured(status, group)
        read, reset = commands(status, 2, "--format-get", group, "--reset", group)
        if read.get("outcome") != "ready" or read.get("format") != 1 or read.get("memberCount") != 2:
            sys.exit(f"format get after the change: {read}")
        if reset != {"reset": "accepted"}:
            sys.exit(f"group reset with --allow-reset: {reset}")
        print(json.dumps({"format": changed, "heal": heal, "read": read}))

        stop(host)
        host, status = share(lan, directory, processes, "--allow-bus-format")
        suffix = group.removeprefix(f"kirvo:connect:lan|g|{room}")
        reset = commands(status, 1, "--reset", f"kirvo:connect:lan|g|{room_key(status)}{suffix}")[0]
        if reset != {"reset": "refused"}:
            sys.exit(f"reset without --allow-reset: {reset}")
        print("ok")
