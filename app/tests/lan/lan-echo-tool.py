#!/usr/bin/env python3
"""kirvo-lan echo and ping over TLS on 127.0.0.1: four receivers polling at once each get every
echo and end "closed", a fifth that arrives while they poll hears "roomFull", and one that comes
after they have left gets its echo.

usage: lan-echo-tool.py KIRVO_LAN"""

import secrets
import subprocess
import sys

tool = sys.argv[1]
key = secrets.token_hex(32)
COUNT = 40


def ping(port, count, interval):
    return subprocess.Popen([tool, "ping", "--connect", f"127.0.0.1:{port}", "--key", key, "--count", str(count),
                             "--interval", str(interval)], stdout=subprocess.PIPE, text=True)


echo = subprocess.Popen([tool, "echo", "--listen", "127.0.0.1:0", "--key", key], stdout=subprocess.PIPE, text=True)
try:
    line = echo.stdout.readline()
    if not line.startswith("LISTENING 127.0.0.1:"):
        sys.exit(f"echo did not start: {line!r}")
    port = int(line.rsplit(":", 1)[1])

    polling = [ping(port, COUNT, 100) for _ in range(4)]
    # Each has its first echo, so all four are admitted before the fifth comes.
    for process in polling:
        if process.stdout.readline() != "PING\n":
            sys.exit("a polling receiver got no first echo")
    fifth = ping(port, 1, 0)
    out, _ = fifth.communicate(timeout=30)
    if out != "roomFull\n" or fifth.returncode != 1:
        sys.exit(f"fifth receiver: {fifth.returncode} {out!r}")
    for process in polling:
        out, _ = process.communicate(timeout=60)
        if out.splitlines() != ["PING"] * (COUNT - 1) + ["closed"] or process.returncode != 0:
            sys.exit(f"polling receiver: {process.returncode} {out!r}")

    sixth = ping(port, 1, 0)
    out, _ = sixth.communicate(timeout=30)
    if out != "PING\nclosed\n" or sixth.returncode != 0:
        sys.exit(f"sixth receiver: {sixth.returncode} {out!r}")
    print("ok")
finally:
    echo.kill()
