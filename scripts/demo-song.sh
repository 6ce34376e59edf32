#!/usr/bin/env bash
# Writes a short demo set into the library of the storage root, for the console page, each song
# in Songs/<id>/ with its entry in "library.json":
#   demo-song   60 s at 44.1 kHz: 12 bars of 4/4 at 100 bpm, then 3/4 at 125 bpm (a tempo and a
#               metre change); drums, bass, keys and a guide that speaks the section names
#   demo-48k    24 s at 48 kHz, 4/4 at 90 bpm; drums, bass, keys
#   demo-loop   32 s at 44.1 kHz, 4/4 at 120 bpm, with sections, a guide and a loop region
#               over its chorus ("loopRegion")
# Every song is mixed so that its stems at their library levels, with the click and the spoken
# count on top, stay below full scale with every fader at 0 dB. Nothing is downloaded: sox and
# espeak-ng make the audio.
#
# Usage: demo-song.sh [STORAGE_ROOT]
# Without an argument the storage root is the program's: the folder named in
# $XDG_CONFIG_HOME/Corvantix/storage-root, else "Corvantix" in the user's music folder.
# Safe to run again: a song's stems are kept once written, and a "library.json" that already
# exists is never rewritten (remove it to get the demo set's entries again).
set -euo pipefail

# Where the mix of a song's stems peaks: low enough that the click and the voice, both made to
# peak near -12 dBFS (scripts/console-assets.sh), can sound on top of it.
mix_peak_db=-9
version=2

. "$(cd "$(dirname "$0")" && pwd)/storage-root.sh"

root="${1:-$(storage_root)}"
library="$root/library.json"

# calc EXPRESSION: arithmetic in seconds.
calc() { awk "BEGIN { printf \"%.6f\", ($1) }"; }

work=""
cleanup() { if [ -n "$work" ]; then rm -rf "$work"; fi; }
trap cleanup EXIT

# The song being made, set by each song below:
#   id, rate, length (s), stems ("name|type|volume dB"), segments ("beat s|beats a bar|bars"),
#   sections ("name|type|start s"); a guide stem speaks the sections' names a beat early.
have_stems() {
  local folder="$root/Songs/$id" s
  [ "$(cat "$folder/.demo-version" 2>/dev/null || true)" = "$version" ] || return 1
  for s in "${stems[@]}"; do [ -s "$folder/${s%%|*}.flac" ] || return 1; done
}

# silence SECONDS: a mono stream of that length, the base every mix is laid on.
silence() { echo "|sox -n -r $rate -c 1 -p trim 0 $1"; }

# bar TAG BEAT BEATS: one bar of each part, as TAG-drums.wav and TAG-{bass,keys}-N.wav (N: the
# chord of a four-bar phrase, A minor, F, C, G).
bar() {
  local tag="$1" b="$2" beats="$3" len beat half
  len="$(calc "$b * $beats")"
  local inputs=(-v 1 "$(silence "$len")")
  for ((beat = 0; beat < beats; ++beat)); do
    if ((beat % 2 == 0)); then inputs+=(-v 1 "|sox $work/kick.wav -p pad $(calc "$b * $beat")")
    else inputs+=(-v 1 "|sox $work/snare.wav -p pad $(calc "$b * $beat")"); fi
  done
  for ((half = 0; half < beats * 2; ++half)); do inputs+=(-v 1 "|sox $work/hat.wav -p pad $(calc "$b * $half / 2")"); done
  sox -q -m "${inputs[@]}" "$work/$tag-drums.wav" trim 0 "$len"

  local roots=(110 87.31 130.81 98)
  local chords=("220 261.63 329.63" "174.61 220 261.63" "261.63 329.63 392" "196 246.94 293.66")
  local note n; note="$(calc "$b * 0.9")"
  for n in 0 1 2 3; do
    sox -q -n -r "$rate" -c 1 "$work/note.wav" synth "$note" square "${roots[$n]}" gain -12 lowpass 700 fade q 0.005 "$note" 0.05 pad 0 "$(calc "$b - $note")"
    sox -q "$work/note.wav" "$work/$tag-bass-$n.wav" repeat $((beats - 1))
    set -- ${chords[$n]}
    sox -q "|sox -n -r $rate -c 3 -p synth $len triangle $1 triangle $2 triangle $3" "$work/$tag-keys-$n.wav" remix - fade q 0.05 "$len" 0.3 gain -10
  done
}

# The stems of the song, made in a scratch folder under "Songs" and moved into place in one step.
write_stems() {
  mkdir -p "$root/Songs"
  work="$(mktemp -d "$root/Songs/.$id.XXXXXX")"

  sox -q -n -r "$rate" -c 1 "$work/kick.wav" synth 0.18 sine 110:45 fade q 0.002 0.18 0.16 gain -4
  sox -q -n -r "$rate" -c 1 "$work/snare.wav" synth 0.15 noise gain -9 lowpass 5000 fade q 0.001 0.15 0.14
  sox -q -n -r "$rate" -c 1 "$work/hat.wav" synth 0.04 noise gain -16 highpass 7000 fade q 0.001 0.04 0.035

  # Each segment's bars, then every part as the segments one after the other.
  local drums=() bass=() keys=() s k b beats bars i
  for ((k = 0; k < ${#segments[@]}; ++k)); do
    IFS='|' read -r b beats bars <<< "${segments[$k]}"
    bar "seg$k" "$b" "$beats"
    for ((i = 0; i < bars; ++i)); do
      drums+=("$work/seg$k-drums.wav"); bass+=("$work/seg$k-bass-$((i % 4)).wav"); keys+=("$work/seg$k-keys-$((i % 4)).wav")
    done
  done
  sox -q "${drums[@]}" "$(silence 1)" "$work/drums-mono.wav" trim 0 "$length"
  sox -q "${bass[@]}" "$(silence 1)" "$work/bass-mono.wav" trim 0 "$length"
  sox -q "${keys[@]}" "$(silence 1)" "$work/keys-mono.wav" trim 0 "$length"

  if [ "${#sections[@]}" -gt 0 ]; then
    local guide=(-v 1 "$(silence "$length")") name type start at first_beat
    first_beat="${segments[0]%%|*}"
    for s in "${sections[@]}"; do
      IFS='|' read -r name type start <<< "$s"
      espeak-ng -v es -s 170 -w "$work/say.wav" "$name"
      sox -q "$work/say.wav" -r "$rate" -c 1 "$work/say-$type.wav" silence 1 0.005 1% norm -3
      at="$(calc "$start >= $first_beat ? $start - $first_beat : 0")"
      guide+=(-v 1 "|sox $work/say-$type.wav -p pad $at")
    done
    sox -q -m "${guide[@]}" "$work/guide-mono.wav" trim 0 "$length"
  fi

  # One gain for every stem, so that their mix at the library levels peaks at mix_peak_db. The
  # mix is measured a quarter down, so that the measurement itself never clips.
  local mix=() name type volume peak gain
  for s in "${stems[@]}"; do
    IFS='|' read -r name type volume <<< "$s"
    mix+=(-v "$(calc "0.25 * exp($volume * log(10) / 20)")" "$work/$name-mono.wav")
  done
  if [ "${#stems[@]}" -gt 1 ]; then
    peak="$(sox -m "${mix[@]}" -n stat 2>&1 | awk '/^Maximum amplitude/ { print $3 }')"
  else
    peak="$(sox "${mix[@]}" -n stat 2>&1 | awk '/^Maximum amplitude/ { print $3 }')"
  fi
  gain="$(calc "$mix_peak_db - 20 * log(4 * $peak) / log(10)")"

  mkdir -p "$work/song"
  for s in "${stems[@]}"; do
    name="${s%%|*}"
    sox -q "$work/$name-mono.wav" -r "$rate" -b 16 -c 2 "$work/song/$name.flac" gain "$gain"
  done
  echo "$version" > "$work/song/.demo-version"
  rm -rf "$root/Songs/$id"
  mv "$work/song" "$root/Songs/$id"
  rm -rf "$work"
  work=""
}

# The song's index entry, on one line: stems by path under the storage root, the beat map, the
# tempo and metre changes, the sections and any extra keys given.
entry() {
  local extra="$1" beatmap tempos metres section_list="" track_list="" s name type volume start
  beatmap="$(printf '%s\n' "${segments[@]}" | awk -F'|' -v len="$length" '
    { b[NR] = $1; n[NR] = $2; bars[NR] = $3 }
    END { t = 0; sep = "";
      for (k = 1; k <= NR; ++k)
        for (i = 0; i < bars[k] * n[k]; ++i) {
          if (t < len - 0.0005) printf "%s{\"time\": %.3f, \"beatNum\": %d}", sep, t, i % n[k] + 1;
          sep = ", "; t += b[k];
        } }')"
  tempos="$(printf '%s\n' "${segments[@]}" | awk -F'|' '{ printf "%s{\"time\": %.3f, \"bpm\": %g}", sep, t, 60 / $1; sep = ", "; t += $1 * $2 * $3 }')"
  metres="$(printf '%s\n' "${segments[@]}" | awk -F'|' '{ printf "%s{\"time\": %.3f, \"numerator\": %d, \"denominator\": 4}", sep, t, $2; sep = ", "; t += $1 * $2 * $3 }')"
  for s in "${sections[@]}"; do
    IFS='|' read -r name type start <<< "$s"
    section_list+="${section_list:+, }{\"name\": \"$name\", \"type\": \"$type\", \"startTime\": $start}"
  done
  for s in "${stems[@]}"; do
    IFS='|' read -r name type volume <<< "$s"
    track_list+="${track_list:+, }{\"id\": \"$id-$name\", \"name\": \"${name^}\", \"file\": \"Songs/$id/$name.flac\", \"instrumentType\": \"$type\", \"volume\": $volume}"
  done
  local first="${segments[0]}" bars_total
  bars_total="$(printf '%s\n' "${segments[@]}" | awk -F'|' '{ s += $3 } END { print s }')"
  IFS='|' read -r _ beats _ <<< "$first"
  printf '{"id": "%s", "name": "%s", "artist": "Corvantix", "bpm": %g, "timeSignature": [%d, 4], "duration": %s, "numBars": %d, "tempoChanges": [%s], "timeSignatureMap": [%s], "sections": [%s], "beatmap": [%s], "tracks": [%s]%s}' \
    "$id" "$title" "$(calc "60 / ${first%%|*}")" "$beats" "$length" "$bars_total" "$tempos" "$metres" "$section_list" "$beatmap" "$track_list" "$extra"
}

entries=()
song() {
  if have_stems; then
    echo "demo-song: stems already in $root/Songs/$id"
  else
    write_stems
    echo "demo-song: stems written to $root/Songs/$id"
  fi
  entries+=("$(entry "${1:-}")")
}

id=demo-song; title="Demo song"; rate=44100; length=60
stems=("drums|DRUMS|0" "bass|BASS|-2" "keys|KEYS|-4" "guide|CUES|-3")
segments=("0.6|4|12" "0.48|3|22")
sections=("Intro|intro|0" "Verso|verse|9.6" "Coro|chorus|28.8" "Final|outro|44.64")
song

id=demo-48k; title="Demo at 48 kHz"; rate=48000; length=24
stems=("drums|DRUMS|0" "bass|BASS|-2" "keys|KEYS|-4")
segments=("0.666667|4|9")
sections=()
song

id=demo-loop; title="Demo with a loop"; rate=44100; length=32
stems=("drums|DRUMS|0" "bass|BASS|-2" "keys|KEYS|-4" "guide|CUES|-3")
segments=("0.5|4|16")
sections=("Intro|intro|0" "Verso|verse|4" "Coro|chorus|12" "Puente|bridge|20" "Final|outro|28")
song ', "loopRegion": {"start": 12, "end": 20}'

if [ ! -f "$library" ]; then
  {
    printf '{"songs": [\n'
    for ((i = 0; i < ${#entries[@]}; ++i)); do
      printf '  %s%s\n' "${entries[$i]}" "$([ $((i + 1)) -lt ${#entries[@]} ] && echo ,)"
    done
    printf ']}\n'
  } > "$root/.library.json.tmp"
  mv "$root/.library.json.tmp" "$library"
  echo "demo-song: $library written"
else
  echo "demo-song: $library already exists; it is left as it is"
fi
