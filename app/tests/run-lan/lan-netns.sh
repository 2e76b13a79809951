# shellcheck shell=bash
# Sourced first by the LAN runs (`source lan-netns.sh "$0" "$@"`): outside, it ends the run with
# 77 (skipped) without xvfb-run, root or namespaces, and otherwise starts the run again in a
# private network and mount namespace. Inside, /tmp is a fresh tmpfs (so the room directory, the
# key stores and the X displays are the run's own) and the veth pair en-share 10.99.0.1/24 ↔
# en-peer 10.99.0.2/24 is up.
if [ "${KIRVO_LAN_NETNS:-}" != inside ]; then
  command -v xvfb-run >/dev/null || exit 77
  [ "$(id -u)" = 0 ] || exit 77
  unshare -mn true 2>/dev/null || exit 77
  KIRVO_LAN_NETNS=inside exec unshare -mn bash "$@" </dev/null
fi
unset KIRVO_LAN_NETNS
source "$(dirname "${BASH_SOURCE[0]}")/private-tmp.sh"
private_tmp "" "$@"
ip link set lo up
ip link add en-share type veth peer name en-peer 2>/dev/null || exit 77
ip addr add 10.99.0.1/24 dev en-share
ip addr add 10.99.0.2/24 dev en-peer
ip link set en-share up
ip link set en-peer up
