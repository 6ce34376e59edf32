#pragma once

#include <string>
#include <string_view>

// A line with chords in square brackets inside the lyric ("[C]Hello [G]world") turned
// into a chord row placed over the lyric.
namespace corvantix::acordes::lector
{
    struct ChordProSubido
    {
        bool hayAcordes = false;
        std::string acordes;  // each chord at the column of the lyric character it stood before
        std::string letra;    // the lyric without the bracketed chords, padded where chords collide
    };

    ChordProSubido subirChordPro (std::string_view linea);
}
