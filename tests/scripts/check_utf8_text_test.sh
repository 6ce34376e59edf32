#!/usr/bin/env bash
# The UTF-8 text check over small scratch trees: each case is one line of code in one file and
# whether the check lets it through.
set -euo pipefail
check="$1"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

failed=0
n=0
# file | line of code | passes (yes/no)
while IFS='|' read -r file code passes; do
  tree="$scratch/case$((++n))"
  mkdir -p "$tree/$(dirname "$file")"
  printf '#include "x.h"\n\nvoid f()\n{\n    %s\n}\n' "$code" > "$tree/$file"
  set +e
  output=$(python3 "$check" "$tree")
  status=$?
  set -e
  want=0
  [ "$passes" = yes ] || want=1
  if [ "$status" != "$want" ]; then
    echo "FAIL $file: '$code' gave status $status (output '$output'), expected $want"
    failed=1
  elif [ "$want" = 1 ] && [[ "$output" != "$file:5: "* ]]; then
    echo "FAIL $file: '$code' not named by file and line: '$output'"
    failed=1
  fi
done <<'CASES'
net/X.cpp|auto s = juce::String::fromUTF8 ("caf\xc3\xa9");|yes
net/X.cpp|auto s = juce::String::fromUTF8 (on ? "s\xc3\xad" : "no");|yes
net/X.cpp|auto s = corvantix::json::textFromUtf8Checked (bytes);|yes
net/X.cpp|// juce::String::fromUTF8 (bytes) in a comment|yes
net/X.cpp|auto s = juce::String::fromUTF8 (request.c_str());|no
app/X.cpp|auto s = juce::String::fromUTF8 (data, (int) size);|no
storage/X.cpp|auto s = juce::String (juce::CharPointer_UTF8 (name));|no
app/web/X.cpp|auto s = juce::URL::removeEscapeChars (path);|no
engine/X.cpp|auto s = juce::SystemStats::getEnvironmentVariable ("HOME", {});|no
tests/X.cpp|auto s = juce::String::fromUTF8 (request.c_str());|yes
CASES
exit $failed
