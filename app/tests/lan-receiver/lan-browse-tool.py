#!/usr/bin/env python3
"""kirvo-lan browse where no system bus answers: "searching", then "unavailable", and exit
status 0 (the namespace test sees "waiting" on a bus without the daemon)."""
import json
import os
import subprocess
import sys

tool = sys.argv[1]
env = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS="unix:path=/nonexistent/kirvo-test-bus")
run = subprocess.run([tool, "browse", "--seconds", "0"], capture_output=True, text=True, timeout=30, env=env)
lines = [json.loads(line) for line in run.stdout.splitlines()]
assert run.returncode == 0, run
assert lines == [{"state": "searching", "rooms": []}, {"state": "unavailable", "rooms": []}], lines
bad = subprocess.run([tool, "browse", "--seconds", "x"], capture_output=True, text=True, timeout=30)
assert bad.returncode == 2, bad
