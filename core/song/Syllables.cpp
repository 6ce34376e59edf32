/*
 * Counts syllables in one pass over UTF-8 bytes. countSyllables decodes a character at a time,
 * gathers letters into a word and, at each character that is not a letter, adds that word's count
 * and starts afresh. The count of a word comes from its vowels alone, by comparing each with the
 * letter just before it.
 */
#include "core/song/Syllables.h"

#include <string>

namespace corvantix::song
{
    namespace
    {
        // Lenient decoding: continuation bytes are not checked, and a byte that cannot start
        // a complete character is a character of its own value (a final E1 reads as "á").
        char32_t leer (std::string_view s, std::size_t& i)
        {
            // Needs i < s.size(): at the end the unsigned subtraction for resto would wrap round
            // to a huge count.
            const auto b = static_cast<unsigned char> (s[i]);
            const auto resto = s.size() - i - 1;
            std::size_t extra = 0;
            char32_t c = b;
            // The bytes C3 A1 give 0x03, then (0x03 << 6) | 0x21 = 0xE1, which is "á".
            if ((b & 0xE0) == 0xC0 && resto >= 1) { extra = 1; c = b & 0x1F; }
            else if ((b & 0xF0) == 0xE0 && resto >= 2) { extra = 2; c = b & 0x0F; }
            else if ((b & 0xF8) == 0xF0 && resto >= 3) { extra = 3; c = b & 0x07; }
            for (std::size_t k = 1; k <= extra; ++k)
                c = (c << 6) | (static_cast<unsigned char> (s[i + k]) & 0x3F);
            i += extra + 1;
            return c;
        }

        char32_t minuscula (char32_t c)
        {
            if (c >= U'A' && c <= U'Z') return c + 32;
            switch (c)
            {
                // The accented capitals of Spanish, with Ñ and Ü, lie 0x20 below their small
                // letters, as A to Z do: 0xC1 becomes 0xE1.
                case 0xC1: case 0xC9: case 0xCD: case 0xD1: case 0xD3: case 0xDA: case 0xDC: return c + 0x20;
                default: return c;
            }
        }

        bool esLetra (char32_t c)
        {
            c = minuscula (c);
            return (c >= U'a' && c <= U'z') || c == 0xE1 || c == 0xE9 || c == 0xED || c == 0xF1 || c == 0xF3 || c == 0xFA || c == 0xFC;
        }

        bool esFuerte (char32_t c) { return c == U'a' || c == U'e' || c == U'o' || c == 0xE1 || c == 0xE9 || c == 0xF3; }
        bool esDebil (char32_t c) { return c == U'i' || c == U'u' || c == 0xFC || c == 0xED || c == 0xFA; }
        bool esVocal (char32_t c) { return esFuerte (c) || esDebil (c); }
        bool rompe (char32_t c) { return c == 0xED || c == 0xFA; }

        std::uint64_t silabasDe (const std::u32string& palabra)
        {
            if (palabra.empty()) return 0;
            std::uint64_t n = 0;
            char32_t previa = 0;   // the previous letter when it was a vowel
            for (char32_t c : palabra)
            {
                c = minuscula (c);
                if (! esVocal (c))
                {
                    previa = 0;
                    continue;
                }
                // "bueno" gives 2, since e joins the weak u before it; "día" gives 2, since the
                // accented i breaks from a. The ü does not break, so "pingüino" gives 3.
                if (previa == 0 || (esFuerte (previa) && esFuerte (c)) || rompe (previa) || rompe (c)) ++n;
                previa = c;
            }
            // The word "y" has no vowel by these tests and still counts one.
            return n == 0 ? 1 : n;
        }
    }

    std::uint64_t countSyllables (std::string_view text)
    {
        std::uint64_t total = 0;
        std::u32string palabra;
        for (std::size_t i = 0; i < text.size();)
        {
            const auto c = leer (text, i);
            if (esLetra (c))
                palabra.push_back (c);
            else
            {
                total += silabasDe (palabra);
                palabra.clear();
            }
        }
        // The last word has no separator after it to trigger its count, so it is added here; an
        // empty one adds 0.
        return total + silabasDe (palabra);
    }
}
