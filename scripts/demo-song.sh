#!/usr/bin/env bash
# Writes a demo song into the library of the storage root, for the console page:
# Songs/demo-song/{drums,bass,keys,guide}.flac (stereo, 44.1 kHz, 60 s) and its entry in
# "library.json". The song is in 4/4 at 100 bpm for 12 bars, then 125 bpm for 16 bars, so the
# click and the count-in can be heard against the music; the guide stem speaks the section
# names. Nothing is downloaded: sox and espeak-ng make the audio.
#
# Usage: demo-song.sh [STORAGE_ROOT]
# Without an argument the storage root is the program's: the folder named in
# $XDG_CONFIG_HOME/Corvantix/storage-root, else "Corvantix" in the user's music folder.
# Safe to run again: an existing demo song is kept, and a "library.json" that does not
# already list it is never rewritten.
set -euo pipefail

song="demo-song"

storage_root() {
  local config="${XDG_CONFIG_HOME:-}"
  case "$config" in /*) ;; *) config="$HOME/.config" ;; esac
  if [ -f "$config/Corvantix/storage-root" ]; then
    local named
    named="$(tr -d '\r\n' < "$config/Corvantix/storage-root")"
    case "$named" in /*/Corvantix) echo "$named"; return ;; esac
  fi
  # The music folder as the framework finds it: user-dirs.dirs, else ~/Music.
  local music="$HOME/Music"
  if [ -f "$HOME/.config/user-dirs.dirs" ]; then
    local line
    line="$(grep -E '^[[:space:]]*XDG_MUSIC_DIR=' "$HOME/.config/user-dirs.dirs" | head -n 1 || true)"
    if [ -n "$line" ]; then
      line="${line#*=}"; line="${line%\"}"; line="${line#\"}"
      line="${line//\$HOME/$HOME}"
      [ -d "$line" ] && music="$line"
    fi
  fi
  echo "$music/Corvantix"
}

root="${1:-$(storage_root)}"
folder="$root/Songs/$song"
library="$root/library.json"

have_stems() {
  for s in drums bass keys guide; do [ -s "$folder/$s.flac" ] || return 1; done
}

# calc EXPRESSION: arithmetic in seconds.
calc() { awk "BEGIN { printf \"%.6f\", ($1) }"; }

# Beat lengths of the two tempos, where the second starts, the stems' length; the sections
# as name, type and start in seconds.
b1=0.6; b2=0.48; change=28.8; length=60
sections=("Intro|intro|0" "Verso|verse|9.6" "Coro|chorus|28.8" "Final|outro|44.16")

# The four stems, made in a scratch folder under "Songs" and moved into place in one step.
write_stems() {
  mkdir -p "$root/Songs"
  work="$(mktemp -d "$root/Songs/.demo-song.XXXXXX")"
  trap 'rm -rf "$work"' EXIT

  # silence SECONDS: a mono stream of that length, the base every mix is laid on.
  silence() { echo "|sox -n -r 44100 -c 1 -p trim 0 $1"; }

  sox -q -n -r 44100 -c 1 "$work/kick.wav" synth 0.18 sine 110:45 fade q 0.002 0.18 0.16 gain -4
  sox -q -n -r 44100 -c 1 "$work/snare.wav" synth 0.15 noise gain -9 lowpass 5000 fade q 0.001 0.15 0.14
  sox -q -n -r 44100 -c 1 "$work/hat.wav" synth 0.04 noise gain -16 highpass 7000 fade q 0.001 0.04 0.035

  # One bar of each part at beat length B, as BAR-drums.wav, BAR-bass-N.wav, BAR-keys-N.wav
  # (N: the chord of a four-bar phrase, A minor, F, C, G).
  bars() {
    local b="$1" tag="$2" bar
    bar="$(calc "$b * 4")"
    local inputs=(-v 1 "$(silence "$bar")")
    for beat in 0 2; do inputs+=(-v 1 "|sox $work/kick.wav -p pad $(calc "$b * $beat")"); done
    for beat in 1 3; do inputs+=(-v 1 "|sox $work/snare.wav -p pad $(calc "$b * $beat")"); done
    for half in 0 1 2 3 4 5 6 7; do inputs+=(-v 1 "|sox $work/hat.wav -p pad $(calc "$b * $half / 2")"); done
    sox -q -m "${inputs[@]}" "$work/$tag-drums.wav" trim 0 "$bar"

    local roots=(110 87.31 130.81 98)
    local chords=("220 261.63 329.63" "174.61 220 261.63" "261.63 329.63 392" "196 246.94 293.66")
    local note; note="$(calc "$b * 0.9")"
    for n in 0 1 2 3; do
      sox -q -n -r 44100 -c 1 "$work/note.wav" synth "$note" square "${roots[$n]}" gain -12 lowpass 700 fade q 0.005 "$note" 0.05 pad 0 "$(calc "$b - $note")"
      sox -q "$work/note.wav" "$work/$tag-bass-$n.wav" repeat 3
      set -- ${chords[$n]}
      sox -q "|sox -n -r 44100 -c 3 -p synth $bar triangle $1 triangle $2 triangle $3" "$work/$tag-keys-$n.wav" remix - fade q 0.05 "$bar" 0.3 gain -10
    done
  }
  bars "$b1" slow
  bars "$b2" fast

  # The parts: 12 bars at the first tempo, 16 at the second.
  for part in bass keys; do
    sox -q "$work/slow-$part-0.wav" "$work/slow-$part-1.wav" "$work/slow-$part-2.wav" "$work/slow-$part-3.wav" "$work/slow-$part.wav" repeat 2
    sox -q "$work/fast-$part-0.wav" "$work/fast-$part-1.wav" "$work/fast-$part-2.wav" "$work/fast-$part-3.wav" "$work/fast-$part.wav" repeat 3
  done
  sox -q "$work/slow-drums.wav" "$work/slow-drums-12.wav" repeat 11
  sox -q "$work/fast-drums.wav" "$work/fast-drums-16.wav" repeat 15
  mv "$work/slow-drums-12.wav" "$work/slow-drums.wav"
  mv "$work/fast-drums-16.wav" "$work/fast-drums.wav"

  # The guide speaks each section's name one beat before it starts.
  guide=(-v 1 "$(silence "$length")")
  for s in "${sections[@]}"; do
    IFS='|' read -r name type start <<< "$s"
    espeak-ng -v es -s 170 -w "$work/say.wav" "$name"
    sox -q "$work/say.wav" -r 44100 -c 1 "$work/say-$type.wav" silence 1 0.005 1% norm -3
    at="$(calc "$start >= $b1 ? $start - $b1 : 0")"
    guide+=(-v 1 "|sox $work/say-$type.wav -p pad $at")
  done
  sox -q -m "${guide[@]}" "$work/guide-mono.wav" trim 0 "$length"

  stem() { sox -q "$@" "$(silence 1)" -r 44100 -b 16 -c 2 "$work/$stem.flac" trim 0 "$length"; }
  stem=drums; stem "$work/slow-drums.wav" "$work/fast-drums.wav"
  stem=bass;  stem "$work/slow-bass.wav" "$work/fast-bass.wav"
  stem=keys;  stem "$work/slow-keys.wav" "$work/fast-keys.wav"
  stem=guide; stem "$work/guide-mono.wav"

  mkdir -p "$work/song"
  mv "$work"/{drums,bass,keys,guide}.flac "$work/song/"
  rm -rf "$folder"
  mv "$work/song" "$folder"
}

# The index entry: stems by path under the storage root, the beat map and the sections.
beatmap="$(awk -v b1="$b1" -v b2="$b2" -v c="$change" 'BEGIN {
  n1 = int(c / b1 + 0.5); sep = "";
  for (i = 0; i < n1 + 64; ++i) {
    t = i < n1 ? i * b1 : c + (i - n1) * b2;
    printf "%s{\"time\": %.3f, \"beatNum\": %d}", sep, t, i % 4 + 1; sep = ", ";
  } }')"
section_list=""
for s in "${sections[@]}"; do
  IFS='|' read -r name type start <<< "$s"
  section_list+="${section_list:+, }{\"name\": \"$name\", \"type\": \"$type\", \"startTime\": $start}"
done
track() { echo "{\"id\": \"$song-$1\", \"name\": \"$2\", \"file\": \"Songs/$song/$1.flac\", \"instrumentType\": \"$3\", \"volume\": $4}"; }
entry="{\"id\": \"$song\", \"name\": \"Demo song\", \"artist\": \"Corvantix\", \"bpm\": 100, \"timeSignature\": [4, 4],
      \"duration\": $length, \"numBars\": 28,
      \"tempoChanges\": [{\"time\": 0, \"bpm\": 100}, {\"time\": $change, \"bpm\": 125}],
      \"sections\": [$section_list],
      \"beatmap\": [$beatmap],
      \"tracks\": [$(track drums Drums DRUMS 0), $(track bass Bass BASS -2), $(track keys Keys KEYS -4), $(track guide Guide CUES -3)]}"

if have_stems; then
  echo "demo-song: stems already in $folder"
else
  write_stems
  echo "demo-song: stems written to $folder"
fi

if [ ! -f "$library" ]; then
  printf '{"songs": [\n  %s\n]}\n' "$entry" > "$root/.library.json.tmp"
  mv "$root/.library.json.tmp" "$library"
  echo "demo-song: $library written"
elif ! grep -q "\"$song\"" "$library"; then
  echo "demo-song: $library already exists and does not list the demo song; it is left as it is"
fi
