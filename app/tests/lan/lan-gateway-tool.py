#!/usr/bin/env python3
"""The gateway against a real room-warden in a private directory: a master and two stems of one
group fed by kirvo-room-feed (with host positions, which a group read needs); "kirvo-room-client lan INVENTORY --allow-bus-format" prints an
inventory that kirvo-lan accepts (two routes, "remoteBusFormat":true), and timed PCM requests built
from it by kirvo-lan print a DATA line and a packet of the announced length; the history, loudness
and heal words come back as room-warden's JSON objects.

usage: lan-gateway-tool.py ROOM_CLIENT KIRVO_LAN ROOM_WARDEN ROOM_FEED"""

import json
import os
import subprocess
import sys
import tempfile
import time

client, lan, warden, feed = sys.argv[1:5]


def gateway(directory, request, *flags):
    return subprocess.run([client, "--dir", directory, "lan", request, *flags], capture_output=True, timeout=30)


with tempfile.TemporaryDirectory() as directory:
    os.chmod(directory, 0o700)
    service = subprocess.Popen([warden, directory], stdout=subprocess.PIPE, text=True)
    feeds = []
    try:
        if not service.stdout.readline().startswith("AUTHORITY_READY"):
            sys.exit("room-warden did not start")
        for args in (["--id", "main", "--role", "M"], ["--id", "kick", "--role", "S", "--stem", "Drums"],
                     ["--id", "snare", "--role", "S", "--stem", "Drums"]):
            feeds.append(subprocess.Popen([feed, directory, *args, "--room", "local", "--seconds", "120", "--host", "--transport"],
                                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))

        # The room fills as the publishers register and the master's session starts.
        deadline = time.monotonic() + 30
        inventory = b""
        while time.monotonic() < deadline:
            inventory = gateway(directory, "INVENTORY", "--allow-bus-format").stdout
            if inventory.startswith(b"{") and len(json.loads(inventory)["routes"]) == 2:
                break
            time.sleep(0.05)
        else:
            sys.exit(f"no inventory with two routes: {inventory!r}")
        parsed = json.loads(inventory)
        if parsed.get("remoteBusFormat") is not True or "remoteReset" in parsed or "remoteHeal" in parsed:
            sys.exit(f"permission flags: {inventory!r}")
        if not inventory.endswith(b',"remoteBusFormat":true}'):
            sys.exit(f"the flag is not the last key: {inventory!r}")
        checked = subprocess.run([lan, "inventory"], input=inventory, capture_output=True, timeout=30)
        routes = [line.split("\t") for line in checked.stdout.decode().splitlines()[1:]]
        if checked.returncode != 0 or [r[0] for r in routes] != ["M", "G"]:
            sys.exit(f"kirvo-lan inventory: {checked.returncode} {checked.stdout!r}")
        if gateway(directory, "INVENTORY").stdout.find(b"remoteBusFormat") != -1:
            sys.exit("an inventory without permissions gained a flag")

        for route, extra in ((routes[0][1], []), (routes[1][1], ["--delay", "20"])):
            built = subprocess.run([lan, "pcm-request", route, "4096", "--timed", *extra], input=inventory,
                                   capture_output=True, timeout=30)
            if built.returncode != 0 or not built.stdout.startswith(b"PCMTIME\t"):
                sys.exit(f"pcm-request {route}: {built.returncode} {built.stdout!r}")
            reply = gateway(directory, built.stdout.decode()).stdout
            line, _, packet = reply.partition(b"\n")
            fields = line.split(b"\t")
            if fields[0] != b"DATA" or int(fields[1]) != len(packet) or not packet.startswith(b"KRAV"):
                sys.exit(f"PCMTIME of {route}: {line!r}, {len(packet)} bytes")
        scope = "\t".join(["main", parsed["authorityEpoch"], parsed["sessionSerial"]])
        session = parsed["sessionSerial"]
        for request in (f"LOUDNESS\t{scope}\tM\tmain", f"RMS\t{scope}\tG\t{routes[1][1]}",
                        f"DISTRIBUTION\t{scope}\tM\tmain\t{session}", f"RADAR\t{scope}\tM\tmain\t{session}\t-\t10",
                        f"TIMELINE\t{scope}\tM\tmain\t{session}\t-\t10\t1",
                        f"ARCHIVE\t{scope}\tM\tmain\t{session}\tINDEX\t-\t16", f"HEALINFO\t{scope}\tM\tmain"):
            reply = gateway(directory, request, "--allow-heal").stdout
            if not reply.startswith(b"{") or json.loads(reply).get("sourceId") not in ("main", routes[1][1]):
                sys.exit(f"{request.split(chr(9))[0]}: {reply[:200]!r}")
        if gateway(directory, f"HEALINFO\t{scope}\tM\tmain").stdout != b"ERR read-only":
            sys.exit("a heal without the permission reached room-warden")
        print("ok")
    finally:
        for process in feeds:
            process.kill()
        service.kill()
