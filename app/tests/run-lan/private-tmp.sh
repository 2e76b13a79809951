# shellcheck shell=bash
# Sourced by the LAN runs. private_tmp ROOT ARGS...: in the caller's own mount namespace, puts a
# fresh tmpfs (ROOT empty) or ROOT over /tmp. A checkout or build under /tmp (CI clones into
# mktemp -d) stays reachable: each top directory of the old /tmp that one of ARGS names is bound
# back from it, held open on fd 9 meanwhile.
private_tmp() {
  local root="$1" arg top
  shift
  exec 9</tmp
  if [ -n "$root" ]; then
    mount --bind "$root" /tmp
  else
    mount -t tmpfs -o mode=1777 none /tmp
  fi
  for arg in "$@"; do
    case "$arg" in
      /tmp/?*)
        top="${arg#/tmp/}"
        top="${top%%/*}"
        # Paths the old /tmp does not hold (the run's own scripts and output folders) are left alone.
        [ -e "/tmp/$top" ] || [ ! -e "/proc/self/fd/9/$top" ] && continue
        mkdir "/tmp/$top"
        mount --no-canonicalize --bind "/proc/self/fd/9/$top" "/tmp/$top"
        ;;
    esac
  done
  exec 9<&-
}
