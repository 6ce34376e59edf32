#!/usr/bin/env bash
# Installs everything the build, the program and the tests need on Debian 12.
# Safe to run again: apt-get and npm skip what is already there.
set -Eeuo pipefail
cd "$(dirname "$0")/.."

# Every failing step names itself; the temporary folder goes whatever happens.
step="starting"
tmp=""
part=""
trap 'status=$?; [ "${BASH_SUBSHELL}" -gt 0 ] || echo "setup: FAILED while ${step} (exit ${status})" >&2; exit "${status}"' ERR
trap '[ -z "${tmp}" ] || rm -rf "${tmp}"; [ -z "${part}" ] || rm -f "${part}"' EXIT

export DEBIAN_FRONTEND=noninteractive
SUDO=""
if [ "$(id -u)" != "0" ]; then SUDO="sudo"; fi

packages=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config git lld
  # the fuzz harnesses: clang with libFuzzer and its sanitizer runtimes
  clang-14 libclang-rt-14-dev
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
  xvfb xauth x11-utils chromium imagemagick sox libsox-fmt-all flac lame mpg123 opus-tools espeak-ng rubberband-cli
  # a JACK server beside the tests (the usual state of a Linux audio machine), and the dummy
  # servers the JACK tests start of their own
  jackd2
  iproute2 nftables openssl dbus-daemon zip unzip p7zip-full python3 ffmpeg curl binutils
  xdotool wmctrl openbox
  # glib-compile-schemas: the window tests compile a desktop settings schema of their own
  libglib2.0-bin
  chordii
)
# npm comes with the machine's Node.js where it has one; Debian's otherwise.
command -v npm >/dev/null 2>&1 || packages+=(nodejs npm)

step="checking which Debian packages are installed"
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  step="updating the Debian package lists (apt-get update)"
  $SUDO apt-get update
  step="installing Debian packages: ${missing[*]}"
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi

# The speech library ships as a prebuilt shared object inside the npm package.
vosk_version="0.3.39"
if [ ! -f third_party/vosk/libvosk.so ]; then
  step="making a temporary folder"
  tmp=$(mktemp -d)
  step="downloading vosk@${vosk_version} from the npm registry (npm pack)"
  (cd "$tmp" && npm pack "vosk@${vosk_version}" --loglevel=error >/dev/null)
  step="unpacking vosk-${vosk_version}.tgz"
  tar -xzf "$tmp/vosk-${vosk_version}.tgz" -C "$tmp"
  step="copying libvosk.so from the vosk package into third_party/vosk"
  mkdir -p third_party/vosk
  # Through a temporary name: a half-copied library must not pass for an installed one.
  part="third_party/vosk/.libvosk.so.part"
  cp "$tmp/package/lib/linux-x86_64/libvosk.so" "$part"
  mv -f "$part" third_party/vosk/libvosk.so
  part=""
fi
# WebSocket clients of the session server tests (npm "ws", pinned in the folder's package.json).
if [ -f tests/net/session/node/package.json ] && [ ! -d tests/net/session/node/node_modules/ws ]; then
  step="installing the npm packages of tests/net/session/node (npm install)"
  (cd tests/net/session/node && npm install --no-package-lock --no-audit --no-fund --loglevel=error >/dev/null)
fi
echo "setup: done"
