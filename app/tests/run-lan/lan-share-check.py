"""The page listed the one interface pair, shared on the first, read the same status back and
stopped. usage: lan-share-check.py OUT STATUS"""
import json, re, sys
lines = [l for l in open(sys.argv[1]) if l.startswith("KIRVO-SELFTEST ")]
if sys.argv[2] != "0" or len(lines) != 1:
    sys.exit(f"exit {sys.argv[2]}: {open(sys.argv[1]).read()}")
events = json.loads(lines[0][len("KIRVO-SELFTEST "):])["events"]
print(json.dumps(events))
names = [e[0] for e in events]
states = [e[1]["state"] for e in events[1:]]
# Ordered by name: en-peer before en-share.
if names[0] != "lanShareInterfaces" or events[0][1] != [{"address": "10.99.0.2", "name": "en-peer"},
                                                         {"address": "10.99.0.1", "name": "en-share"}]:
    sys.exit("interfaces")
sharing = [e[1] for e in events[1:] if e[1]["state"] == "sharing"]
if not sharing or states[-1] != "off" or "starting" not in states:
    sys.exit("states")
s = sharing[0]
if (s["host"] != events[0][1][0]["address"] or type(s["port"]) is not int or not re.fullmatch("[0-9a-f]{64}", s["key"])
        or s["allowHeal"] is not True or s["allowReset"] is not False or s["allowBusFormat"] is not False):
    sys.exit(f"sharing: {s}")
if sharing[1] != s:
    sys.exit("the status read differs from the update")
