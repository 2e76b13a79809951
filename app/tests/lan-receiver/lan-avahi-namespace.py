#!/usr/bin/env python3
"""Room sharing and discovery through a real Avahi daemon, in private network, mount and host-name
namespaces: a veth pair v0/v1 (10.99.0.1/24, 10.99.0.2/24) beside a running loopback, the host name
"kirvo-studio", a system bus and an Avahi daemon of the namespaces' own, room-warden with a
kirvo-room-feed master, and "kirvo-lan host --address 10.99.0.1" sharing its room; beside it, a room
the daemon publishes on every interface from a service file.

"kirvo-lan interfaces" lists v0 and v1 and not lo. Without the daemon "kirvo-lan browse" searches
and then waits while the host shares unadvertised; once the daemon runs both rooms are listed once
(the service file's although it is seen on both interfaces), the shared one under the host's name,
and its service (named by the pairing key's fingerprint) resolves to the share's address and port,
the host's ".local" name to an address of the pair. When the daemon restarts the browse waits with
no rooms, and the host advertises its room again to the new daemon. No payload of the browse lists
a room twice.
Exit 77 (skipped) unless root with unshare, ip, dbus-daemon and avahi-daemon at hand.

usage: lan-avahi-namespace.py KIRVO_LAN ROOM_WARDEN ROOM_FEED"""
import hashlib
import json
import os
import queue
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

HOST_NAME = "kirvo-studio"
LABEL = f"KIRVO Meter \u00b7 {HOST_NAME}"
FILED_SERVICE = "KIRVO-0123456789abcdef01234567 Studio"
# The shared room's name sorts first.
LABELS = [LABEL, "KIRVO Meter \u00b7 Studio"]
SHARE_ADDRESS = "10.99.0.1"
PAIR = ("10.99.0.1", "10.99.0.2")
HANG_S = 20


def outer(tools):
    if os.geteuid() != 0:
        return 77
    if not all(shutil.which(p) for p in ("unshare", "ip", "dbus-daemon", "avahi-daemon")):
        return 77
    if subprocess.run(["unshare", "-n", "-m", "-u", "true"], capture_output=True).returncode != 0:
        return 77
    return subprocess.run(["unshare", "-n", "-m", "-u", "--propagation", "private", sys.executable, __file__,
                           "--inside", *tools]).returncode


def sh(*args):
    subprocess.run(args, check=True)


def wait_for(predicate, what):
    deadline = time.monotonic() + HANG_S
    while not predicate():
        if time.monotonic() > deadline:
            raise AssertionError(f"no {what} within {HANG_S} s")
        time.sleep(0.02)


class Lines:
    """A child's JSON lines, read in the background as they come."""

    def __init__(self, args):
        self.process = subprocess.Popen(args, stdout=subprocess.PIPE, text=True)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        self.last = None
        self.seen = []

    def _read(self):
        for line in self.process.stdout:
            self.lines.put(json.loads(line))
        self.lines.put(None)

    def until(self, predicate, what):
        """The first line from the last one seen on that satisfies predicate."""
        deadline = time.monotonic() + HANG_S
        while self.last is None or not predicate(self.last):
            try:
                line = self.lines.get(timeout=max(0, deadline - time.monotonic()))
            except queue.Empty:
                raise AssertionError(f"no {what} within {HANG_S} s; last {self.last}")
            if line is None:
                raise AssertionError(f"output ended before {what}; last {self.last}")
            self.last = line
            self.seen.append(line)
        return self.last

    def stop(self):
        """Ends the child and returns every line it printed."""
        self.process.send_signal(signal.SIGTERM)
        assert self.process.wait(timeout=HANG_S) == 0, self.process.args
        while (line := self.lines.get(timeout=HANG_S)) is not None:
            self.seen.append(line)
        return self.seen

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


def resolve(lan, *args):
    run = subprocess.run([lan, "resolve", *args], capture_output=True, text=True, timeout=HANG_S)
    assert run.returncode == 0, run
    return run.stdout.strip()


def start_avahi():
    return subprocess.Popen(["avahi-daemon", "--no-drop-root", "--no-chroot", "--no-proc-title"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def end(process):
    process.terminate()
    process.wait(timeout=HANG_S)


def share(lan, directory, children):
    """kirvo-lan host on v0's address once it reaches "sharing": the master registers shortly after
    its feed starts, and until then each host ends in the no-master error."""
    deadline = time.monotonic() + HANG_S
    while True:
        host = Lines([lan, "host", "--address", SHARE_ADDRESS, "--dir", directory, "--show-key"])
        children.append(host)
        state = host.until(lambda s: s["state"] in ("sharing", "error"), "sharing or error")
        if state["state"] == "sharing":
            return host, state
        assert host.process.wait(timeout=HANG_S) == 1
        if time.monotonic() > deadline:
            raise AssertionError(f"no share within {HANG_S} s: {state}")


def set_up_namespaces():
    socket.sethostname(HOST_NAME)
    # The host label prefers the machine's pretty name; the namespace's host name is the one to see.
    if os.path.exists("/etc/machine-info"):
        sh("mount", "--bind", "/dev/null", "/etc/machine-info")
    sh("mount", "-t", "tmpfs", "tmpfs", "/run")
    os.makedirs("/run/dbus")
    os.makedirs("/run/avahi-daemon")
    # The machine's own service files stay out of the namespace.
    sh("mount", "-t", "tmpfs", "tmpfs", "/etc/avahi/services")
    with open("/etc/avahi/services/kirvo.service", "w") as f:
        f.write(f"""<?xml version="1.0" standalone='no'?>
<!DOCTYPE service-group SYSTEM "avahi-service.dtd">
<service-group>
  <name>{FILED_SERVICE}</name>
  <service protocol="ipv4"><type>_kirvo-meter._tcp</type><port>4000</port></service>
</service-group>
""")
    sh("ip", "link", "add", "v0", "type", "veth", "peer", "name", "v1")
    sh("ip", "addr", "add", "10.99.0.1/24", "dev", "v0")
    sh("ip", "addr", "add", "10.99.0.2/24", "dev", "v1")
    for link in ("lo", "v0", "v1"):
        sh("ip", "link", "set", link, "up")


def inside(lan, warden, feed):
    set_up_namespaces()
    listed = subprocess.run([lan, "interfaces"], capture_output=True, text=True, timeout=HANG_S)
    assert listed.returncode == 0 and json.loads(listed.stdout) == [
        {"name": "v0", "address": "10.99.0.1"}, {"name": "v1", "address": "10.99.0.2"}], listed

    children = []
    with tempfile.TemporaryDirectory() as directory, tempfile.TemporaryDirectory() as data:
        try:
            return run_share_and_browse(lan, warden, feed, directory, data, children)
        finally:
            for child in reversed(children):
                if isinstance(child, Lines):
                    child.kill()
                elif child.poll() is None:
                    end(child)


def run_share_and_browse(lan, warden, feed, directory, data, children):
    bus = subprocess.Popen(["dbus-daemon", "--system", "--nofork", "--nopidfile"])
    children.append(bus)
    wait_for(lambda: os.path.exists("/run/dbus/system_bus_socket"), "system bus")
    # A bus without the daemon: the browse waits for one.
    run = subprocess.run([lan, "browse", "--seconds", "0"], capture_output=True, text=True, timeout=HANG_S)
    assert run.returncode == 0, run
    assert [json.loads(l) for l in run.stdout.splitlines()] == [
        {"state": "searching", "rooms": []}, {"state": "waiting", "rooms": []}], run.stdout

    os.chmod(directory, 0o700)
    os.environ["XDG_DATA_HOME"] = data  # the pairing key goes to a store of the test's own
    service = subprocess.Popen([warden, directory], stdout=subprocess.PIPE, text=True)
    children.append(service)
    assert service.stdout.readline().startswith("AUTHORITY_READY"), "room-warden did not start"
    children.append(subprocess.Popen([feed, directory, "--id", "main", "--role", "M", "--room", "local",
                                      "--seconds", str(HANG_S * 6)], stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL))
    # Shared before the daemon runs: the advertisement waits for it.
    host, sharing = share(lan, directory, children)
    assert sharing["host"] == SHARE_ADDRESS and re.fullmatch("[0-9a-f]{64}", sharing["key"]), sharing
    endpoint = f"{SHARE_ADDRESS}:{sharing['port']}"
    fingerprint = hashlib.sha256(bytes.fromhex(sharing["key"])).hexdigest()[:24]
    service_name = f"KIRVO-{fingerprint} {HOST_NAME}"

    browse = Lines([lan, "browse", "--seconds", str(HANG_S * 6)])
    children.append(browse)
    browse.until(lambda p: p["state"] == "waiting", "waiting browse")
    avahi = start_avahi()
    children.append(avahi)
    found = browse.until(lambda p: len(p["rooms"]) >= len(LABELS), "listed rooms")
    assert found["state"] == "ready" and [r["name"] for r in found["rooms"]] == LABELS, found

    assert resolve(lan, "--service", service_name) == endpoint
    assert resolve(lan, "--host", f"{HOST_NAME}.local", "--port", str(sharing["port"])) in {
        f"{address}:{sharing['port']}" for address in PAIR}
    missing = subprocess.run([lan, "resolve", "--service", "KIRVO Meter elsewhere"], capture_output=True,
                             timeout=HANG_S)
    assert missing.returncode == 1, missing

    # A restarted daemon: the browse loses the room, and the host's new client publishes it again.
    end(avahi)
    browse.until(lambda p: p["state"] == "waiting" and not p["rooms"], "waiting after the daemon left")
    avahi = start_avahi()
    children.append(avahi)
    again = browse.until(lambda p: any(r["name"] == LABEL for r in p["rooms"]), "shared room after the restart")
    assert again["state"] == "ready", again
    browse.until(lambda p: p["rooms"] == found["rooms"], "both rooms after the restart")
    assert resolve(lan, "--service", service_name) == endpoint

    # Each sighting on an interface gave a payload: none of them listed a room twice.
    for payload in browse.stop():
        names = [r["name"] for r in payload["rooms"]]
        assert len(set(names)) == len(names), payload
    host.stop()
    return 0


if __name__ == "__main__":
    if len(sys.argv) == 5 and sys.argv[1] == "--inside":
        sys.exit(inside(*sys.argv[2:]))
    if len(sys.argv) != 4:
        sys.exit(__doc__.rsplit("\n", 1)[-1])
    sys.exit(outer(sys.argv[1:]))
