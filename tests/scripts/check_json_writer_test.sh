#!/usr/bin/env bash
# The JSON writer check names a use of the framework's writer in product code and lets a
# comment, a test and the program's own writer through.
set -euo pipefail
check="$1"
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/bridge" "$tree/tests" "$tree/net"
printf '// juce::JSON::toString is not used here\nauto j = corvantix::json::jsonText (v);\n' > "$tree/bridge/Fine.cpp"
printf 'auto j = juce::JSON::toString (v, true);\n' > "$tree/tests/Compare.cpp"
if ! python3 "$check" "$tree"; then echo "a clean tree was refused"; exit 1; fi
printf 'int a;\nauto j = juce::JSON::toString (v, true);\n' > "$tree/net/Bad.cpp"
out=$(python3 "$check" "$tree" || true)
[[ "$out" == *"net/Bad.cpp:2:"* ]] || { echo "the use was not named: $out"; exit 1; }
