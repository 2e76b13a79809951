#!/bin/bash
# kirvo-room-client against a loopback room in a private directory: "rooms" lists it, "get" prints
# its /sources JSON, and a path it does not serve gives the absent result (exit 1).
# usage: loopback-room-tool.sh TOOL
set -u
tool=$1
here=$(cd "$(dirname "$0")" && pwd)
dir=$(mktemp -d)
trap 'kill $server 2>/dev/null; wait $server 2>/dev/null; rm -rf "$dir"' EXIT
coproc ROOM { exec python3 "$here/loopback_room.py" "$dir"; }
server=$ROOM_PID
read -r name <&"${ROOM[0]}" || { echo "the room did not start"; exit 1; }

listed=$("$tool" --dir "$dir" rooms) || { echo "rooms: absent"; exit 1; }
[[ $listed == "$name"$'\t'"$server"$'\t'* ]] || { echo "rooms printed: $listed"; exit 1; }
sources=$("$tool" --dir "$dir" get "$name" /sources) || { echo "get /sources: absent"; exit 1; }
[[ $sources == '[{"id":"loop:a",'* ]] || { echo "get printed: $sources"; exit 1; }
if "$tool" --dir "$dir" get "$name" /missing; then echo "a 404 gave a result"; exit 1; fi
chmod 0750 "$dir"
if "$tool" --dir "$dir" rooms; then echo "a loose directory listed rooms"; exit 1; fi
chmod 0700 "$dir"
echo ok
