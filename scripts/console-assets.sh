#!/usr/bin/env bash
# Makes the sounds that sit beside the console page, in the folders and under the names the
# engine looks for next to a front end:
#   clicks/clic_high.wav, clicks/clic_low.wav   the accent and the normal click ("estandar")
#   cues/      the Spanish voice set (the default one)
#   cues-en/   the English voice set
# A voice set holds one short file per word: the count numbers 1 to 16 and the section names,
# keyed by the section names as songs spell them in either language ("coro" and "chorus"
# both exist in each set, each spoken in the set's own language).
# Usage: console-assets.sh OUT   (OUT is replaced whole). Needs sox and espeak-ng.
set -euo pipefail
out="$1"
tmp="$out.tmp"
rm -rf "$tmp"
mkdir -p "$tmp/clicks" "$tmp/cues" "$tmp/cues-en"

# A short blip with a fast decay; the accent higher and louder. The click and the voice peak
# near -12 dBFS, so that both together over a demo song's mix (scripts/demo-song.sh) stay below
# full scale with every fader at 0 dB.
sox -q -n -r 44100 -b 16 -c 1 "$tmp/clicks/clic_high.wav" synth 0.035 sine 1760 fade q 0.001 0.035 0.03 gain -12
sox -q -n -r 44100 -b 16 -c 1 "$tmp/clicks/clic_low.wav" synth 0.035 sine 1175 fade q 0.001 0.035 0.03 gain -16

# speak VOICE FOLDER KEY TEXT: the word trimmed of the silence around it, so a count number
# starts on its beat.
speak() {
  local raw="$tmp/raw-$1-$3.wav"
  espeak-ng -v "$1" -s 175 -w "$raw" "$4"
  sox -q "$raw" -r 44100 -b 16 -c 1 "$tmp/$2/$3.wav" silence 1 0.005 1% reverse silence 1 0.005 1% reverse norm -12
  rm -f "$raw"
}

for n in $(seq 1 16); do
  speak es cues "$n" "$n"
  speak en cues-en "$n" "$n"
done

# key | Spanish | English
while IFS='|' read -r key es en; do
  speak es cues "$key" "$es"
  speak en cues-en "$key" "$en"
done <<'WORDS'
intro|Intro|Intro
verso|Verso|Verse
verse|Verso|Verse
pre_coro|Precoro|Pre chorus
pre_chorus|Precoro|Pre chorus
coro|Coro|Chorus
chorus|Coro|Chorus
puente|Puente|Bridge
bridge|Puente|Bridge
interludio|Interludio|Interlude
interlude|Interludio|Interlude
instrumental|Instrumental|Instrumental
solo|Solo|Solo
final|Final|Ending
outro|Final|Outro
WORDS

rm -rf "$out"
mv "$tmp" "$out"
