# Sourced by the room runs: start_warden starts room-warden on $dir (its output in
# $work/warden.txt, its pid in $service) and returns once it listens. It exits 77 (skipped) when
# another room-warden holds the directory (a developer's own session), 1 when it does not start.
start_warden() {
  "$warden" "$dir" > "$work/warden.txt" 2>&1 &
  service=$!
  for _ in $(seq 1000); do grep -q AUTHORITY_READY "$work/warden.txt" && return 0; kill -0 $service 2>/dev/null || break; sleep 0.01; done
  wait $service
  local status=$?
  cat "$work/warden.txt"
  # Status 6: another room-warden holds the directory's lock.
  [ $status -eq 6 ] && { echo "another room-warden runs on $dir: skipped"; exit 77; }
  echo "FAILED (service): room-warden did not start"; exit 1
}
