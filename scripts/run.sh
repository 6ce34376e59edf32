#!/usr/bin/env bash
# Runs the built program; under a virtual display when there is none.
# The program shows its own front end (Resources/frontend beside its folder) or the
# development server at http://127.0.0.1:5173; with neither, this runs the copy of the
# program that sits beside the console page in the build tree, with the demo set in the library.
# Once the program has opened its output it says which one, as the program's log names it.
set -euo pipefail
build="${1:-build}"
scripts="$(cd "$(dirname "$0")" && pwd)"
program="$build/app/Corvantix"
. "$scripts/storage-root.sh"

dev_server_answers() { timeout 1 bash -c 'exec 3<>/dev/tcp/127.0.0.1/5173' 2>/dev/null; }

if [ ! -f "$build/Resources/frontend/index.html" ] && ! dev_server_answers && [ -x "$build/console/bin/Corvantix" ]; then
  program="$build/console/bin/Corvantix"
  echo "run: no front end bundle or development server; showing the console page"
  bash "$scripts/demo-song.sh" || echo "run: the demo songs could not be written"
fi

# Passes the log on (unless told "quiet") and names the output from the engine's line about
# the device it opened at start.
name_the_output() {
  local line said=""
  while IFS= read -r line; do
    [ "${1:-}" = quiet ] || printf '%s\n' "$line"
    if [ -z "$said" ]; then
      case "$line" in
        *"[AUDIO-DEV] al arrancar | ACTIVO: "*)
          said=1
          line="${line#*ACTIVO: }"
          local buffer=""
          case "$line" in *"| buf="*) buffer="${line#*| buf=}"; buffer=" (buffer ${buffer%% *})" ;; esac
          echo "run: the program plays on ${line%% | *}$buffer" ;;
      esac
    fi
  done
}

launch=("$program")
[ -n "${DISPLAY:-}" ] || launch=(xvfb-run -a "$program")

# With the log file on, the log goes there, not to the terminal: follow the file for the line.
follower=""
if [ "${CORVANTIX_LOG_FILE:-0}" = 1 ]; then
  log="$(storage_root)/logs/native.log"
  mkdir -p "$(dirname "$log")"
  touch "$log"
  tail -n 0 -F "$log" 2>/dev/null > >(name_the_output quiet) &
  follower=$!
  echo "run: the log is in $log"
fi

status=0
"${launch[@]}" 2>&1 | name_the_output || status=$?
[ -z "$follower" ] || kill "$follower" 2>/dev/null || true
exit "$status"
