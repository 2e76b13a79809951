#!/usr/bin/env python3
"""kirvo-lan echo against OpenSSL's own client: with the pairing key, its identity, TLS 1.2 and
PSK-AES128-GCM-SHA256 the client is greeted with READY and gets its frame back; with another
suite, key or identity the handshake fails and nothing is greeted."""

import os
import re
import secrets
import select
import subprocess
import sys
import time

HANG_SECONDS = 30
IDENTITY = "foxuj-ychcl-giiqtsr-f4"
GREETING = b"\0\0\0\5READY"
REQUEST = b"\0\0\0\5HELLO"


def client(openssl, port, key, identity, cipher):
    return subprocess.Popen(
        [openssl, "s_client", "-connect", f"127.0.0.1:{port}", "-psk", key, "-psk_identity", identity,
         "-tls1_2", "-cipher", cipher, "-brief", "-ign_eof"],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)


def read_until(process, done):
    """Reads the client's output until done(output) or the client ends; returns the output."""
    output = b""
    deadline = time.monotonic() + HANG_SECONDS
    while not done(output) and time.monotonic() < deadline:
        ready, _, _ = select.select([process.stdout], [], [], 0.1)
        if ready:
            chunk = os.read(process.stdout.fileno(), 65536)
            if not chunk:
                break
            output += chunk
    return output


def echo_failures(openssl, port, key, when):
    """The right client: greeted, echoed, and reporting TLS 1.2 with the one suite."""
    good = client(openssl, port, key, IDENTITY, "PSK-AES128-GCM-SHA256")
    good.stdin.write(REQUEST)
    good.stdin.close()
    output = read_until(good, lambda out: GREETING + REQUEST in out)
    good.kill()
    good.wait()
    failures = []
    if GREETING + REQUEST not in output:
        failures.append(f"{when}: the right client got no greeting and echo: {output!r}")
    for expected in (b"Protocol version: TLSv1.2", b"Ciphersuite: PSK-AES128-GCM-SHA256"):
        if expected not in output:
            failures.append(f"{when}: the right client does not report {expected!r}: {output!r}")
    return failures


def main():
    tool, openssl = sys.argv[1], sys.argv[2] if len(sys.argv) > 2 else ""
    if not openssl or not os.path.exists(openssl):
        print("openssl is not installed", file=sys.stderr)
        return 77
    key = secrets.token_hex(32)
    echo = subprocess.Popen([tool, "echo", "--listen", "127.0.0.1:0", "--key", key], stdout=subprocess.PIPE)
    failures = []
    try:
        line = echo.stdout.readline().decode()
        match = re.fullmatch(r"LISTENING 127\.0\.0\.1:(\d+)\n", line)
        if not match:
            print(f"no listening line: {line!r}", file=sys.stderr)
            return 1
        port = int(match.group(1))

        failures += echo_failures(openssl, port, key, "first")

        refused = {
            "PSK-AES256-GCM-SHA384": (key, IDENTITY, "PSK-AES256-GCM-SHA384"),
            "another key": (secrets.token_hex(32), IDENTITY, "PSK-AES128-GCM-SHA256"),
            "identity x": (key, "x", "PSK-AES128-GCM-SHA256"),
        }
        for name, (other_key, identity, cipher) in refused.items():
            bad = client(openssl, port, other_key, identity, cipher)
            bad.stdin.write(REQUEST)
            bad.stdin.close()
            output = read_until(bad, lambda out: b"READY" in out or b"Ciphersuite" in out)
            if b"READY" in output or b"Ciphersuite" in output:
                bad.kill()  # it got through; -ign_eof keeps it running
            try:
                status = bad.wait(timeout=HANG_SECONDS)
            except subprocess.TimeoutExpired:
                bad.kill()
                bad.wait()
                status = "still running"
            if status in (0, "still running") or b"READY" in output or b"Ciphersuite" in output:
                failures.append(f"{name}: the handshake did not fail (status {status}): {output!r}")

        failures += echo_failures(openssl, port, key, "after the refusals")
    finally:
        echo.kill()
        echo.wait()
    for failure in failures:
        print(failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
