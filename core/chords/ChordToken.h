#pragma once

#include <string>
#include <string_view>

// The one grammar of a chord symbol in letter notation. It is matched by hand in
// linear time: a backtracking pattern engine takes seconds on a digit-heavy token.
namespace corvantix::music
{
    /** Replaces the sharp sign U+266F by "#" and the flat sign U+266D by "b". */
    std::string normalizeAccidentals (std::string_view text);

    /** Whether the whole text is one chord symbol of the grammar (no length limit,
        no accidental normalisation): root A-G with "#"/"b", a run of quality words and
        digits, altered degrees, parenthesised additions and an optional slash bass. */
    bool chordTokenGrammarMatches (std::string_view text);

    /** Whether the token is one chord symbol: at most 60 bytes and 20 UTF-16 units,
        read after accidental normalisation. */
    bool isChordToken (std::string_view token);
}
