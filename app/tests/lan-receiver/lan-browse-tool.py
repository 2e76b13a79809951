#!/usr/bin/env python3
"""kirvo-lan browse where no Avahi daemon answers: "searching", then "waiting" (a system bus
without the daemon) or "unavailable" (no system bus), and exit status 0."""
import json
import subprocess
import sys

tool = sys.argv[1]
run = subprocess.run([tool, "browse", "--seconds", "0"], capture_output=True, text=True, timeout=30)
lines = [json.loads(line) for line in run.stdout.splitlines()]
assert run.returncode == 0, run
assert lines[0] == {"state": "searching", "rooms": []}, lines
assert lines[-1] in ({"state": "waiting", "rooms": []}, {"state": "unavailable", "rooms": []}), lines
assert len(lines) == 2, lines
bad = subprocess.run([tool, "browse", "--seconds", "x"], capture_output=True, text=True, timeout=30)
assert bad.returncode == 2, bad
