#!/usr/bin/env bash
# The UTF-8 text check over small scratch trees: each case is one line of code in one file and
# whether the check lets it through.
set -euo pipefail
check="$1"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

failed=0
n=0
# file | line of code | passes (yes/no) | "bytes" when the line's \xNN stand for raw bytes in the file
while IFS='|' read -r file code passes form; do
  tree="$scratch/case$((++n))"
  mkdir -p "$tree/$(dirname "$file")"
  [ "$form" = bytes ] && code=$(printf '%b' "$code")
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
engine/X.cpp|log ("cach\xc3\xa9 \xe2\x80\x94 ni\xc3\xb1o, \xc2\xbfs\xc3\xad? \xe2\x86\x92 \xc2\xb0");|yes|bytes
engine/X.cpp|log ("cach\xc3\x83\xc2\xa9");|no|bytes
engine/X.cpp|log ("memoria \xc3\xa2\xc2\x86\xc2\x92 suena");|no|bytes
engine/X.cpp|log ("a \xc3\xa2\xe2\x82\xac\xe2\x80\x9d b");|no|bytes
tests/X.cpp|EXPECT_EQ (s, "ni\xc3\x83\xc2\xb1o");|no|bytes
engine/X.cpp|log (juce::String::fromUTF8 ("cach\xc3\xa9 \xe2\x80\x94"));|yes
engine/X.cpp|log (juce::String::fromUTF8 ("cach\xc3\x83\xc2\xa9"));|no
CASES
exit $failed
