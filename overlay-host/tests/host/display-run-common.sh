# Sourced by the overlay host's display runs after they re-ran themselves under xvfb-run:
# B (the build folder), a private XDG_CONFIG_HOME, the panel's TITLE, fail and until_matches.
B="$1"
export XDG_CONFIG_HOME="$(mktemp -d)"
trap 'rm -rf "$XDG_CONFIG_HOME"' EXIT
TITLE="KIRVO Meter · External Overlay"
fail() { echo "FAIL: $*" >&2; exit 1; }
# Polls a command until its output matches a pattern (the bound only ends a hang).
until_matches() {
  local pattern="$1"; shift
  for _ in $(seq 900); do
    if "$@" 2>/dev/null | grep -q -- "$pattern"; then return 0; fi
    sleep 0.1
  done
  return 1
}
