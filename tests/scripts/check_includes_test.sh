#!/usr/bin/env bash
# The include check over small scratch trees: each case is one include, the folder it sits
# in and the verdict the check must give.
set -euo pipefail
check="$1"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

failed=0
n=0
# including file | include | expected output ("" when it passes)
while IFS='|' read -r file include expected; do
  tree="$scratch/case$((++n))"
  mkdir -p "$tree"
  for header in app/Shell.h bridge/Dispatcher.h media/Codec.h engine/Engine.h \
                analysis/Peaks.h voice/Mic.h core/song/Maps.h platform/linux/Files.h storage/Root.h net/Server.h cloud/Worker.h; do
    mkdir -p "$tree/$(dirname "$header")" && : > "$tree/$header"
  done
  mkdir -p "$tree/$(dirname "$file")"
  printf '#pragma once\n\n#include "%s"\n' "$include" > "$tree/$file"
  set +e
  output=$(python3 "$check" "$tree")
  status=$?
  set -e
  want_status=0
  [ -z "$expected" ] || want_status=1
  if [ "$output" != "$expected" ] || [ "$status" != "$want_status" ]; then
    echo "FAIL $file including $include: status $status, output '$output', expected '$expected'"
    failed=1
  fi
done <<'CASES'
engine/Part.cpp|app/Shell.h|engine/Part.cpp:3: includes app/Shell.h (folder engine may not include folder app)
engine/Part.cpp|bridge/Dispatcher.h|engine/Part.cpp:3: includes bridge/Dispatcher.h (folder engine may not include folder bridge)
bridge/commands/X.cpp|app/Shell.h|bridge/commands/X.cpp:3: includes app/Shell.h (folder bridge may not include folder app)
core/song/X.cpp|analysis/Peaks.h|core/song/X.cpp:3: includes analysis/Peaks.h (folder core may not include folder analysis)
core/song/X.cpp|platform/linux/Files.h|core/song/X.cpp:3: includes platform/linux/Files.h (folder core may not include folder platform)
platform/linux/X.cpp|storage/Root.h|platform/linux/X.cpp:3: includes storage/Root.h (folder platform may not include folder storage)
net/X.cpp|engine/Engine.h|net/X.cpp:3: includes engine/Engine.h (folder net may not include folder engine)
analysis/X.cpp|engine/Engine.h|analysis/X.cpp:3: includes engine/Engine.h (folder analysis may not include folder engine)
analysis/X.cpp|media/Codec.h|
cloud/X.cpp|media/Codec.h|
engine/X.cpp|media/Codec.h|
media/X.cpp|storage/Root.h|
media/X.cpp|engine/Engine.h|media/X.cpp:3: includes engine/Engine.h (folder media may not include folder engine)
media/X.cpp|analysis/Peaks.h|media/X.cpp:3: includes analysis/Peaks.h (folder media may not include folder analysis)
storage/X.cpp|media/Codec.h|storage/X.cpp:3: includes media/Codec.h (folder storage may not include folder media)
engine/waveform/X.cpp|analysis/Peaks.h|engine/waveform/X.cpp:3: includes analysis/Peaks.h (folder engine may not include folder analysis)
engine/voiceinput/X.h|voice/Mic.h|engine/voiceinput/X.h:3: includes voice/Mic.h (folder engine may not include folder voice)
analysis/X.cpp|voice/Mic.h|analysis/X.cpp:3: includes voice/Mic.h (folder analysis may not include folder voice)
app/X.cpp|voice/Mic.h|
engine/health/X.cpp|cloud/Worker.h|engine/health/X.cpp:3: includes cloud/Worker.h (folder engine may not include folder cloud)
engine/X.cpp|Engine.h|
storage/X.cpp|platform/linux/Files.h|
storage/X.cpp|core/song/Maps.h|
app/X.cpp|storage/Root.h|
bridge/X.cpp|net/Server.h|
core/song/X.cpp|Maps.h|
core/song/X.cpp|nlohmann/json.hpp|
CASES
exit "$failed"
