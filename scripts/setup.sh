#!/usr/bin/env bash
# Installs everything the build, the program and the tests need on Debian 12.
# Safe to run again: apt-get and npm skip what is already there.
set -euo pipefail
cd "$(dirname "$0")/.."

export DEBIAN_FRONTEND=noninteractive
SUDO=""
if [ "$(id -u)" != "0" ]; then SUDO="sudo"; fi

packages=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config git
  # framework and its system dependencies
  juce-modules-source juce-tools
  libasound2-dev libjack-jackd2-dev libfreetype-dev libfontconfig1-dev
  libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev libxcomposite-dev
  libcurl4-openssl-dev libgl-dev libgtk-3-dev libglib2.0-dev
  libflac-dev libvorbis-dev libogg-dev libpng-dev libjpeg-dev
  # libraries the program calls
  nlohmann-json3-dev libflatbuffers-dev flatbuffers-compiler python3-flatbuffers libopus-dev libmp3lame-dev
  libpugixml-dev zlib1g-dev libmpg123-dev librubberband-dev libssl-dev
  libavformat-dev libavcodec-dev libavutil-dev libswresample-dev
  libwebkit2gtk-4.1-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth x11-utils imagemagick sox libsox-fmt-all flac lame opus-tools espeak-ng
  iproute2 openssl dbus-daemon
)
# npm comes with the machine's Node.js where it has one; Debian's otherwise.
command -v npm >/dev/null 2>&1 || packages+=(nodejs npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  $SUDO apt-get update
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi

# The speech library ships as a prebuilt shared object inside the npm package.
if [ ! -f third_party/vosk/libvosk.so ]; then
  tmp=$(mktemp -d)
  (cd "$tmp" && npm pack vosk@0.3.45 --silent >/dev/null 2>&1 || npm pack vosk --silent >/dev/null)
  mkdir -p third_party/vosk
  tar -xzf "$tmp"/vosk-*.tgz -C "$tmp"
  cp "$tmp/package/lib/linux-x86_64/"*.so third_party/vosk/
  rm -rf "$tmp"
fi
echo "setup: done"
