#pragma once

#include <cstdint>
#include <string_view>

// Syllables of a lyric text by the rules of Spanish spelling: vowels that touch are one
// syllable unless two strong vowels meet or an accented i or u breaks them apart.
namespace corvantix::song
{
    /** 0 for a text without letters; a word without vowels counts one. Any bytes. */
    std::uint64_t countSyllables (std::string_view text);
}
