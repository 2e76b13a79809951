"""What the LAN tool tests share: room-warden serving a private directory while the processes of a
run live, and a "kirvo-lan host" of that room once it shares."""

import contextlib
import json
import signal
import subprocess
import sys
import time


@contextlib.contextmanager
def room_service(warden, directory):
    """room-warden serving `directory`; yields the list of the run's processes, killed at the end."""
    service = subprocess.Popen([warden, directory], stdout=subprocess.PIPE, text=True)
    processes = []
    try:
        if not service.stdout.readline().startswith("AUTHORITY_READY"):
            sys.exit("room-warden did not start")
        yield processes
    finally:
        for process in processes:
            if process.poll() is None:
                process.kill()
                process.wait()
        service.terminate()
        service.wait(timeout=30)


def share(lan, directory, processes, *flags):
    """A "kirvo-lan host" of the room in `directory` and its status once it shares: the master
    registers shortly after its feed starts, so a share refused before that is tried again."""
    deadline = time.monotonic() + 30
    while True:
        host = subprocess.Popen([lan, "host", "--address", "127.0.0.1", "--dir", directory, "--no-advertise",
                                 "--show-key", *flags], stdout=subprocess.PIPE, text=True)
        processes.append(host)
        status = json.loads(host.stdout.readline())
        while status["state"] == "starting":
            status = json.loads(host.stdout.readline())
        if status["state"] == "sharing":
            return host, status
        host.wait(timeout=30)
        if time.monotonic() > deadline:
            sys.exit(f"no share: {status}")


def stop(process):
    """Ends `process` with SIGTERM, as a user would."""
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
    process.wait(timeout=30)
