#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the page's test kit need.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends \
  build-essential cmake ninja-build pkg-config python3 ccache \
  libgtest-dev libgmock-dev libbenchmark-dev libebur128-dev libssl-dev openssl libsimdjson-dev libicu-dev \
  clang libclang-rt-14-dev \
  chromium-headless-shell xvfb fonts-dejavu-core >/dev/null
# The application's audio input: ALSA and PulseAudio, and a private sound server for its tests.
$SUDO apt-get install -y -qq --no-install-recommends \
  libasound2-dev libpulse-dev pulseaudio pulseaudio-utils libasound2-plugins >/dev/null
# The application: GTK 3 and WebKitGTK 4.1, Xlib for the float mode, and a virtual display for its
# runs in tests.
$SUDO apt-get install -y -qq --no-install-recommends \
  libwebkit2gtk-4.1-dev libgtk-3-dev libx11-dev libxext-dev xvfb xauth >/dev/null
# LAN room sharing: the room's advertisement through the Avahi daemon (on the GLib main loop).
$SUDO apt-get install -y -qq --no-install-recommends libavahi-client-dev libavahi-glib-dev >/dev/null
# The plug-ins and their VST3 test host: Debian's JUCE 7 modules (with the VST3 SDK inside).
$SUDO apt-get install -y -qq --no-install-recommends juce-modules-source >/dev/null
# The page's own audio inside the application's web view plays through GStreamer into PulseAudio.
$SUDO apt-get install -y -qq --no-install-recommends gstreamer1.0-pulseaudio >/dev/null
if ! command -v node >/dev/null 2>&1; then
  $SUDO apt-get install -y -qq --no-install-recommends nodejs npm >/dev/null
fi
