"""The page's refused join answered its message, the join streamed the fed master, the native
input metered it at the feed's level, and leave answered "off" twice. usage: lan-join-check.py OUT
STATUS"""
import json, sys
lines = [l for l in open(sys.argv[1]) if l.startswith("KIRVO-SELFTEST ")]
if sys.argv[2] != "0" or len(lines) != 1:
    sys.exit(f"exit {sys.argv[2]}: {open(sys.argv[1]).read()}")
result = json.loads(lines[0][len("KIRVO-SELFTEST "):])
states = result["states"]
print(json.dumps(result))
if "error" in result:
    sys.exit(result["error"])
# The fed master plays a tone well above silence.
if not (isinstance(result["m"], (int, float)) and -60 < result["m"] < 0):
    sys.exit(f"momentary loudness: {result['m']}")
words = [s["state"] for s in states]
if states[0] != {"state": "error", "message": "Enter a local host, port and pairing key.", "sources": []}:
    sys.exit("the refused join")
if words[1] != "connecting" or "streaming" not in words or words[-2:] != ["off", "off"]:
    sys.exit(f"states: {words}")
streaming = states[words.index("streaming")]
master = streaming["sources"][0]
if not master["deviceId"].startswith("kirvo:connect:lan|m|") or not master["deviceId"].endswith("-master"):
    sys.exit(f"master: {master}")
if streaming["manual"]["host"] != "10.99.0.1" or states[-1] != {"state": "off", "sources": [], "remembered": False}:
    sys.exit(f"selection or leave: {streaming} {states[-1]}")
