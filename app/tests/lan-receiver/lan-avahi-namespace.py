#!/usr/bin/env python3
"""Room discovery through a real Avahi daemon, in a private network and mount namespace: a veth
pair v0/v1 (10.99.0.1/24, 10.99.0.2/24), a system bus and an Avahi daemon of the namespace's own,
and a room advertised by the daemon from a service file on a private /etc/avahi/services.

Without the daemon `kirvo-lan browse` searches and then waits; with it the room is listed once
under its label although it is seen on both interfaces; the service and the host's ".local" name
resolve to an address of the pair; when the daemon goes away the browse waits again.
Exit 77 (skipped) unless root with unshare, ip, dbus-daemon and avahi-daemon at hand."""
import json
import os
import queue
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time

FINGERPRINT = "0123456789abcdef01234567"
SERVICE = f"KIRVO-{FINGERPRINT} Studio"
LABEL = "KIRVO Meter \u00b7 Studio"
PORT = 4000
ADDRESSES = {f"10.99.0.1:{PORT}", f"10.99.0.2:{PORT}"}
HANG_S = 20


def outer(tool):
    if os.geteuid() != 0:
        return 77
    if not all(shutil.which(p) for p in ("unshare", "ip", "dbus-daemon", "avahi-daemon")):
        return 77
    if subprocess.run(["unshare", "-n", "-m", "true"], capture_output=True).returncode != 0:
        return 77
    return subprocess.run(["unshare", "-n", "-m", "--propagation", "private", sys.executable, __file__, tool,
                           "--inside"]).returncode


def sh(*args):
    subprocess.run(args, check=True)


def wait_for(predicate, what):
    deadline = time.monotonic() + HANG_S
    while not predicate():
        if time.monotonic() > deadline:
            raise AssertionError(f"no {what} within {HANG_S} s")
        time.sleep(0.02)


class Browse:
    """kirvo-lan browse in the background, its payloads read as they come."""

    def __init__(self, tool):
        self.process = subprocess.Popen([tool, "browse", "--seconds", str(HANG_S * 3)], stdout=subprocess.PIPE,
                                        text=True)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        self.last = None

    def _read(self):
        for line in self.process.stdout:
            self.lines.put(json.loads(line))
        self.lines.put(None)

    def until(self, predicate, what):
        """The first payload from the last one seen on that satisfies predicate."""
        deadline = time.monotonic() + HANG_S
        while self.last is None or not predicate(self.last):
            try:
                payload = self.lines.get(timeout=max(0, deadline - time.monotonic()))
            except queue.Empty:
                raise AssertionError(f"no {what} within {HANG_S} s; last {self.last}")
            if payload is None:
                raise AssertionError(f"browse ended before {what}; last {self.last}")
            self.last = payload
        return self.last

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        assert self.process.wait(timeout=HANG_S) == 0


def resolve(tool, *args):
    run = subprocess.run([tool, "resolve", *args], capture_output=True, text=True, timeout=HANG_S)
    assert run.returncode == 0, run
    return run.stdout.strip()


def inside(tool):
    sh("mount", "-t", "tmpfs", "tmpfs", "/run")
    os.makedirs("/run/dbus")
    os.makedirs("/run/avahi-daemon")
    sh("mount", "-t", "tmpfs", "tmpfs", "/etc/avahi/services")
    with open("/etc/avahi/services/kirvo.service", "w") as f:
        f.write(f"""<?xml version="1.0" standalone='no'?>
<!DOCTYPE service-group SYSTEM "avahi-service.dtd">
<service-group>
  <name>{SERVICE}</name>
  <service protocol="ipv4"><type>_kirvo-meter._tcp</type><port>{PORT}</port></service>
</service-group>
""")
    sh("ip", "link", "add", "v0", "type", "veth", "peer", "name", "v1")
    sh("ip", "addr", "add", "10.99.0.1/24", "dev", "v0")
    sh("ip", "addr", "add", "10.99.0.2/24", "dev", "v1")
    sh("ip", "link", "set", "v0", "up")
    sh("ip", "link", "set", "v1", "up")

    bus = subprocess.Popen(["dbus-daemon", "--system", "--nofork", "--nopidfile"])
    avahi = None
    try:
        wait_for(lambda: os.path.exists("/run/dbus/system_bus_socket"), "system bus")
        # A bus without the daemon: the browse waits for one.
        run = subprocess.run([tool, "browse", "--seconds", "0"], capture_output=True, text=True, timeout=HANG_S)
        assert run.returncode == 0, run
        assert [json.loads(l) for l in run.stdout.splitlines()] == [
            {"state": "searching", "rooms": []}, {"state": "waiting", "rooms": []}], run.stdout

        browse = Browse(tool)
        browse.until(lambda p: p["state"] == "waiting", "waiting browse")
        avahi = subprocess.Popen(["avahi-daemon", "--no-drop-root", "--no-chroot", "--no-proc-title"],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        listed = browse.until(lambda p: any(r["name"] == LABEL for r in p["rooms"]), "listed room")
        assert listed["state"] == "ready", listed
        assert [r["name"] for r in listed["rooms"]] == [LABEL], listed

        assert resolve(tool, "--service", SERVICE) in ADDRESSES
        host = socket.gethostname().split(".")[0] + ".local"
        assert resolve(tool, "--host", host, "--port", str(PORT)) in ADDRESSES
        missing = subprocess.run([tool, "resolve", "--service", "KIRVO Meter elsewhere"], capture_output=True,
                                 timeout=HANG_S)
        assert missing.returncode == 1, missing

        avahi.terminate()
        avahi.wait(timeout=HANG_S)
        avahi = None
        browse.until(lambda p: p["state"] == "waiting" and not p["rooms"], "waiting after the daemon left")
        browse.stop()
    finally:
        if avahi:
            avahi.terminate()
            avahi.wait(timeout=HANG_S)
        bus.terminate()
        bus.wait(timeout=HANG_S)
    return 0


if __name__ == "__main__":
    if len(sys.argv) > 2 and sys.argv[2] == "--inside":
        sys.exit(inside(sys.argv[1]))
    sys.exit(outer(sys.argv[1]))
