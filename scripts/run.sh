#!/usr/bin/env bash
# Runs the built program; under a virtual display when there is none.
set -euo pipefail
build="${1:-build}"
if [ -n "${DISPLAY:-}" ]; then
  exec "$build/app/Corvantix"
fi
exec xvfb-run -a "$build/app/Corvantix"
