#!/usr/bin/env bash
# Runs the built program; under a virtual display when there is none.
# The program shows its own front end (Resources/frontend beside its folder) or the
# development server at http://127.0.0.1:5173; with neither, this runs the copy of the
# program that sits beside the console page in the build tree, with a demo song in the library.
set -euo pipefail
build="${1:-build}"
scripts="$(cd "$(dirname "$0")" && pwd)"
program="$build/app/Corvantix"

dev_server_answers() { timeout 1 bash -c 'exec 3<>/dev/tcp/127.0.0.1/5173' 2>/dev/null; }

if [ ! -f "$build/Resources/frontend/index.html" ] && ! dev_server_answers && [ -x "$build/console/bin/Corvantix" ]; then
  program="$build/console/bin/Corvantix"
  echo "run: no front end bundle or development server; showing the console page"
  bash "$scripts/demo-song.sh" || echo "run: the demo song could not be written"
fi

if [ "${CORVANTIX_AUDIO_DEVICE:-}" = virtual ] || ! grep -qE '^ *[0-9]+ \[' /proc/asound/cards 2>/dev/null; then
  echo "run: no sound card; the program plays on its virtual device (nothing is heard)"
fi

if [ -n "${DISPLAY:-}" ]; then
  exec "$program"
fi
exec xvfb-run -a "$program"
