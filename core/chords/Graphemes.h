#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

// Characters as the eye reads them (grapheme clusters), for placing chords over a lyric: a
// letter with the accents written after it, an emoji with its skin tone, variation selector or
// the others joined to it by ZWJ, a flag's two halves, CR LF. The common marks of the scripts
// songs are written in; what the rules here do not know starts a character of its own.
namespace corvantix::music
{
    /** Whether c belongs to the character before it (a mark, a modifier, a joiner). */
    bool joinsThePrevious (char32_t c);

    /** For every code-point offset 0..size of the text, the index of the character it falls
        in (an offset inside a character gives that character's index); size gives the count. */
    std::vector<std::size_t> graphemeColumns (std::u32string_view text);

    /** The code-point offsets where the characters start, in order (0 first when not empty). */
    std::vector<std::size_t> graphemeStarts (std::u32string_view text);
}
