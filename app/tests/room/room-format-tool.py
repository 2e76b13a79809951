#!/usr/bin/env python3
"""kirvo-room-client's bus-format commands against a real room-warden in a private directory: two
8-channel stem publishers form a group and report their format; "format get" prints the group's
control, and "format set" is acknowledged by the publishers, so every member reads "applied".

usage: room-format-tool.py TOOL ROOM_WARDEN"""

import os
import socket
import subprocess
import sys
import tempfile
import time

tool, warden = sys.argv[1], sys.argv[2]
labels = "L,R,C,LFE,Lss,Rss,Lrs,Rrs"  # the 7.1 row
stems = {"st:a": 3, "st:b": 7}  # source id: layout generation


def ask(connection, line):
    connection.sendall((line + "\n").encode())
    return connection.recv(4096).decode().strip()


def run(*args):
    return subprocess.run([tool, "--dir", directory, *args], capture_output=True, text=True, timeout=30)


with tempfile.TemporaryDirectory() as directory:
    os.chmod(directory, 0o700)
    service = subprocess.Popen([warden, directory], stdout=subprocess.PIPE, text=True)
    try:
        if not service.stdout.readline().startswith("AUTHORITY_READY"):
            sys.exit("room-warden did not start")
        publishers = {}
        for sid, generation in stems.items():
            publisher = socket.socket(socket.AF_UNIX)
            publisher.settimeout(30)
            publisher.connect(os.path.join(directory, "authority.sock"))
            if ask(publisher, f"R\t{sid}\tS\tStem\tlocal\t48000.000000\t{labels}\t1") != "OK":
                sys.exit(f"{sid} was not registered")
            if ask(publisher, f"FORMATSTATE\t{sid}\t8\t0\t{generation}\t0\t0\t-") != "FORMAT\t0":
                sys.exit(f"{sid} did not report its format")
            publishers[sid] = publisher

        listed = run("sources").stdout.splitlines()
        groups = [line.split("\t")[0] for line in listed if "|g|" in line]
        if len(groups) != 1:
            sys.exit(f"sources: {listed}")
        got = run("format", "get", groups[0])
        lines = got.stdout.splitlines()
        if got.returncode != 0 or not lines[0].endswith("selection st:a=3:socket-1,st:b=7:socket-2 members 2"):
            sys.exit(f"format get: {got.returncode} {got.stdout}")
        if [line.split("\t")[:3] for line in lines[1:]] != [
            ["st:a", "channels 8", "format 0"],
            ["st:b", "channels 8", "format 0"],
        ]:
            sys.exit(f"format get members: {lines[1:]}")

        change = subprocess.Popen([tool, "--dir", directory, "format", "set", groups[0], "1"],
                                  stdout=subprocess.PIPE, text=True)
        # Each publisher polls until its request arrives, then reports it applied.
        pending = dict(stems)
        deadline = time.monotonic() + 20
        while pending and time.monotonic() < deadline:
            for sid, generation in list(pending.items()):
                reply = ask(publishers[sid], f"FORMATSTATE\t{sid}\t8\t0\t{generation}\t0\t0\t-").split("\t")
                if len(reply) == 5:
                    _, request, fmt, _, epoch = reply
                    applied = f"FORMATSTATE\t{sid}\t8\t{fmt}\t{generation + 1}\t{request}\t1\t{epoch}"
                    if ask(publishers[sid], applied) != "FORMAT\t0":
                        sys.exit(f"{sid}: the acknowledgement was refused")
                    del pending[sid]
            time.sleep(0.02)
        out, _ = change.communicate(timeout=30)
        if change.returncode != 0 or out.split() != ["applied", "applied", "applied"]:
            sys.exit(f"format set: {change.returncode} {out}")
        print("ok")
    finally:
        service.kill()
        service.wait()
