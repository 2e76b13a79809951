#!/usr/bin/env bash
# with-pulse.sh CMD...: runs CMD beside a private PulseAudio sound server and private ALSA PCMs,
# then stops the server and removes every file it made, also when CMD or the set-up fails.
#
# Works as root in a container with no sound hardware, no kernel module and no system sound
# server. Inside CMD:
#   PULSE_SERVER   the private server (a null sink "kirvo_loop", float32le, 48000 Hz, 2 channels,
#                  which is also the default output)
#   HOME           a temporary folder whose .asoundrc defines
#                    pcm.kirvo_loop   capture from kirvo_loop.monitor ("KIRVO loopback")
#                    pcm.kirvo_file   the `file` plugin over `null`, reading KIRVO_TONE
#                    pcm.kirvo_play   a playback-only PCM into kirvo_loop
#   KIRVO_TONE     10 s of raw float32le stereo at 48000 Hz: left 1 kHz at 0.5, right 500 Hz at 0.25
#   XDG_RUNTIME_DIR  a temporary folder holding the server's socket
#   XDG_CONFIG_HOME  $HOME/.config, whose pulse/client.conf turns autospawn off
#   KIRVO_PULSE_PID  the server's process id (a test may end the server under CMD)
# Exit status: CMD's, or 70 when the server could not be started.
set -euo pipefail

if [ "$#" -eq 0 ]; then
  echo "usage: $0 CMD [ARG...]" >&2
  exit 64
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/kirvo-pulse.XXXXXX")"
server_pid=""
cleanup() {
  if [ -n "$server_pid" ] && kill -0 "$server_pid" 2>/dev/null; then
    kill "$server_pid" 2>/dev/null || true
    for _ in $(seq 1 50); do
      kill -0 "$server_pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

export HOME="$work/home"
export XDG_RUNTIME_DIR="$work/run"
export XDG_CONFIG_HOME="$HOME/.config"
mkdir -p "$HOME/.config/pulse" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
socket="$XDG_RUNTIME_DIR/native"
export PULSE_SERVER="unix:$socket"
# Clients, the ALSA plug-in among them, must never start a server of their own.
echo "autospawn = no" > "$HOME/.config/pulse/client.conf"

export KIRVO_TONE="$work/tone-f32le-48000-2ch.raw"
python3 - "$KIRVO_TONE" <<'PY'
import array, math, sys
rate, seconds = 48000, 10
# Both tones repeat every 96 frames (1 kHz: 48, 500 Hz: 96): build one period and repeat it.
period = array.array("f")
for n in range(96):
    t = n / rate
    period.append(0.5 * math.sin(2 * math.pi * 1000 * t))
    period.append(0.25 * math.sin(2 * math.pi * 500 * t))
samples = period * (rate * seconds // 96)
if sys.byteorder != "little":
    samples.byteswap()
with open(sys.argv[1], "wb") as f:
    samples.tofile(f)
PY
cat > "$HOME/.asoundrc" <<ASOUNDRC
pcm.kirvo_loop {
  type pulse
  device "kirvo_loop.monitor"
  hint { show on description "KIRVO loopback" }
}
pcm.kirvo_file {
  type file
  slave.pcm "null"
  file "/dev/null"
  infile "$KIRVO_TONE"
  format "raw"
  hint { show on description "KIRVO tone file" }
}
pcm.kirvo_play {
  type pulse
  device "kirvo_loop"
  # ALSA takes a hint's direction from the "|IOID" suffix of its description.
  hint { show on description "KIRVO playback|IOIDOutput" }
}
ASOUNDRC

# -n: no default script, only the modules named here. As root PulseAudio only warns outside
# system mode; anonymous authentication spares the cookie.
pulseaudio -n --daemonize=no --system=false --exit-idle-time=-1 --disallow-exit \
  --use-pid-file=false --realtime=no --high-priority=no --log-target=file:"$work/pulse.log" \
  -L "module-native-protocol-unix socket=$socket auth-anonymous=1" \
  -L "module-null-sink sink_name=kirvo_loop format=float32le rate=48000 channels=2" \
  </dev/null >/dev/null 2>&1 &
server_pid=$!
export KIRVO_PULSE_PID="$server_pid"

ready=0
for _ in $(seq 1 100); do
  if ! kill -0 "$server_pid" 2>/dev/null; then break; fi
  if pactl info >/dev/null 2>&1; then ready=1; break; fi
  sleep 0.1
done
if [ "$ready" -ne 1 ]; then
  echo "with-pulse: the sound server did not start" >&2
  cat "$work/pulse.log" >&2 2>/dev/null || true
  exit 70
fi

set +e
"$@"
status=$?
set -e
exit "$status"
