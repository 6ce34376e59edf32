/*
 * Checks syllable counts for Spanish words and for odd or broken text.
 */
#include "core/song/Syllables.h"

#include <gtest/gtest.h>

TEST (Syllables, SpanishSpellingRules)
{
    struct Row { const char* text; std::uint64_t syllables; };
    // Letters without a vowel still count as one syllable, as in "pst". The literal for "oía" is
    // split because a hex escape would swallow the following "a". The last two rows hold
    // incomplete UTF-8, which must still give a count.
    for (const auto& r : { Row { "", 0 }, Row { "123 !!", 0 }, Row { "y", 1 }, Row { "Sr", 1 }, Row { "pst", 1 },
                           Row { "ciudad", 2 }, Row { "guion", 1 }, Row { "buey", 1 }, Row { "camion", 2 },
                           Row { "pa\xC3\xADs", 2 }, Row { "Ra\xC3\xBAl", 2 }, Row { "o\xC3\xAD" "a", 3 }, Row { "ah\xC3\xAD", 2 },
                           Row { "a\xC3\xA9reo", 4 }, Row { "leer", 2 }, Row { "murci\xC3\xA9lago", 4 }, Row { "ping\xC3\xBCino", 3 },
                           Row { "Hola mundo", 4 }, Row { "cora\xC3\xA7\xC3\xA3o", 3 }, Row { "PA\xC3\x8DS", 2 },
                           Row { "\xE1", 1 }, Row { "hola \xC3", 2 } })
        EXPECT_EQ (corvantix::song::countSyllables (r.text), r.syllables) << r.text;
}
