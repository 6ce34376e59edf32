// The hand-written matchers must accept exactly the strings of the patterns they
// replace. Here both run side by side on many short generated inputs; std::regex is
// used only in this test.
#include "core/chords/ChordSymbols.h"
#include "core/chords/ChordToken.h"
#include "core/chords/KeyNames.h"
#include "core/chords/Watermarks.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <regex>
#include <string>
#include <vector>

namespace
{
    using Alphabet = std::vector<std::string>;

    // Every string of up to `exhaustiveLength` pieces, then random strings up to `maxPieces`.
    void forInputs (const Alphabet& alphabet, std::size_t exhaustiveLength, std::size_t maxPieces, int randomCount,
                    const std::function<void (const std::string&)>& check)
    {
        // Works as an odometer: one digit per position, each an index into the alphabet. The
        // alphabet must not be empty, since both halves of this function index into it.
        std::vector<std::size_t> idx;
        for (std::size_t len = 0; len <= exhaustiveLength; ++len)
        {
            idx.assign (len, 0);
            // Length 0 still makes one pass, so the empty string is checked too.
            while (true)
            {
                std::string s;
                for (auto i : idx) s += alphabet[i];
                check (s);
                // Adds one with carry, lowest position first. With three pieces, {2, 0} rolls over
                // to {0, 1}; from {2, 2} the carry runs off the end, k reaches len and this length
                // is done.
                std::size_t k = 0;
                while (k < len && ++idx[k] == alphabet.size()) idx[k++] = 0;
                if (k == len) break;
            }
        }
        // The fixed seed makes the inputs repeat from run to run with the same standard library,
        // so a failure can be reproduced. The upper bound of pick is inclusive, hence size() - 1.
        std::mt19937 rng (12345);
        std::uniform_int_distribution<std::size_t> lenDist (0, maxPieces), pick (0, alphabet.size() - 1);
        for (int n = 0; n < randomCount; ++n)
        {
            std::string s;
            for (auto len = lenDist (rng); len > 0; --len) s += alphabet[pick (rng)];
            check (s);
        }
    }

    // Escapes the bytes outside printable ASCII, so that line breaks and broken UTF-8 can be read
    // in a failure message.
    std::string shown (const std::string& s)
    {
        std::string o;
        // The byte must be unsigned: a negative char would be widened and print as eight hex
        // digits, which do not fit in b. As it is, four characters and the terminator do.
        for (unsigned char c : s)
        {
            if (c >= 0x20 && c < 0x7F) o.push_back (static_cast<char> (c));
            else { char b[8]; std::snprintf (b, sizeof b, "\\x%02X", c); o += b; }
        }
        return o;
    }
}

TEST (PatternEquivalence, ChordTokenGrammar)
{
    // std::regex works on single bytes here, so the two-byte signs are written as alternatives and
    // not inside a character class. The quality in the repeated group is optional, so C followed
    // by any number of digits matches, two at a time.
    const std::regex re (R"(^[A-G][#b]?(?:maj|min|m|dim|aug|sus|add|\xC2\xB0|\xC3\xB8|\+|M)?(?:\d{0,2})(?:(?:maj|min|m|dim|aug|sus|add|\xC2\xB0|\xC3\xB8|\+|M)?\d{0,2})*(?:[#b]\d{1,2})*(?:\((?:maj|min|m|dim|aug|sus|add|omit|no)?[#b]?[+-]?\d{1,2}\))*(?:/[A-G][#b]?)?$)");
    const Alphabet roots { "C", "A", "Cb", "G#", "H", "c" };
    // Whole words stand beside their letters, so that "maj" also arises from m, a, j and stops
    // halfway in other inputs. The lone \xC2 is the first half of a two-byte sign and must not
    // pass for it.
    const Alphabet body { "m", "maj", "min", "a", "j", "i", "n", "dim", "d", "aug", "sus", "add", "\xC2\xB0", "\xC3\xB8", "+", "M",
                          "7", "9", "1", "#", "b", "(", ")", "/", "C", "Ab", "-", "omit", "no", "x", "\xC2", "o" };
    int accepted = 0;
    // For each root, the 32 pieces give 33,825 tails of up to three pieces, and the random part
    // adds 6,000 longer ones.
    for (const auto& root : roots)
        forInputs (body, 3, 9, 6000, [&] (const std::string& tail) {
            const auto s = root + tail;
            const bool expected = std::regex_match (s, re);
            accepted += expected;
            // ASSERT_EQ returns from the lambda only, so the remaining inputs still run and each
            // mismatch is reported.
            ASSERT_EQ (corvantix::music::chordTokenGrammarMatches (s), expected) << shown (s);
        });
    EXPECT_GT (accepted, 1000);  // the inputs reach deep into the grammar, not just its refusals
}

TEST (PatternEquivalence, ChordSymbolGroups)
{
    // The middle group is lazy, so the bass is the last slash part that ends the string: "C/G/A"
    // gives quality "/G" and bass "A", while "C/x" keeps "/x" as quality. A dot does not match \n
    // or \r, which is why both are in the alphabet.
    const std::regex re (R"(^([A-G][#b]?)(.*?)(?:/([A-G][#b]?))?$)");
    const Alphabet alphabet { "A", "C", "G", "#", "b", "/", "m", "7", "\n", "\r", "x", "(" };
    forInputs (alphabet, 5, 10, 20000, [&] (const std::string& s) {
        std::smatch m;
        const bool expected = std::regex_match (s, m, re);
        const auto got = corvantix::music::matchChordSymbol (s);
        ASSERT_EQ (got.has_value(), expected) << shown (s);
        if (got)
        {
            EXPECT_EQ (got->root, m[1].str()) << shown (s);
            EXPECT_EQ (got->quality, m[2].str()) << shown (s);
            // A bass that is absent must come back as an empty string, as the unmatched group does
            // here.
            EXPECT_EQ (got->bass, m[3].matched ? m[3].str() : std::string()) << shown (s);
        }
    });
}

TEST (PatternEquivalence, KeyModeWords)
{
    using namespace corvantix::music;
    // A lone m is not a mode word in either pattern, so "Am" has no suffix for these functions.
    const std::regex mode (R"(\s*(mayor|major|menor|minor|maj|min)$)", std::regex::icase);
    const std::regex minor (R"(\s*(menor|minor|min)$)", std::regex::icase);
    const Alphabet alphabet { " ", "\t", "\n", "m", "a", "j", "o", "r", "y", "e", "n", "i", "M", "A", "J", "I", "N", "C", "major", "Min", "menor" };
    forInputs (alphabet, 4, 9, 20000, [&] (const std::string& s) {
        std::smatch m;
        const bool found = std::regex_search (s, m, mode);
        // The start includes the blanks before the word: for "C \tmajor" it is 1, and cutting
        // there leaves "C".
        const auto start = modeSuffixStart (s);
        ASSERT_EQ (start != std::string::npos, found) << shown (s);
        if (found)
        {
            EXPECT_EQ (start, static_cast<std::size_t> (m.position (0))) << shown (s);
        }
        EXPECT_EQ (std::regex_replace (s, mode, ""), found ? s.substr (0, start) : s) << shown (s);
        EXPECT_EQ (hasMinorSuffix (s), std::regex_search (s, minor)) << shown (s);
    });
}

TEST (PatternEquivalence, CompactKeyLetters)
{
    // The longest match has three characters, so the exhaustive length of 4 also covers input that
    // is too long. BBM matches, but Bbm does not, because lower case is refused.
    const std::regex re (R"(^([A-G])([#B]?)([M]?)$)");
    const Alphabet alphabet { "A", "C", "G", "H", "#", "B", "M", "b", "m", " " };
    forInputs (alphabet, 4, 6, 2000, [&] (const std::string& s) {
        ASSERT_EQ (corvantix::music::isCompactUpperKey (s), std::regex_match (s, re)) << shown (s);
    });
}

TEST (PatternEquivalence, MinorQuality)
{
    // Only the beginning counts. The lookahead rejects "maj7" but lets "ma7" through, as an m not
    // followed by "aj".
    const std::regex re (R"(^(m(?!aj)|min|dim|\xC2\xB0|\xC3\xB8))");
    const Alphabet alphabet { "m", "a", "j", "i", "n", "d", "\xC2\xB0", "\xC3\xB8", "\xC2", "x", "M", "7" };
    forInputs (alphabet, 4, 6, 3000, [&] (const std::string& s) {
        ASSERT_EQ (corvantix::music::isMinorQuality (s), std::regex_search (s, re)) << shown (s);
    });
}

TEST (PatternEquivalence, WatermarkForms)
{
    using corvantix::chord_import::sanitizer::matchesWatermarkForm;
    // The position in this list is the form number passed to matchesWatermarkForm, so the order
    // must stay in step with that function. Ignoring case does not reach the accented letters,
    // which are two bytes each.
    const std::vector<std::pair<std::regex, Alphabet>> forms {
        { std::regex (R"(^\s*\(?[^()]*?\bCCLI\s+song\s+#\s*\d+\s*\)?\s*$)", std::regex::icase),
          { "CCLI", "ccli", "song", "SONG", "#", "1", "23", " ", "\t", "(", ")", "x", "_", "\r", "\n", "\xC3" } },
        { std::regex (R"(^\s*©\s*\d+.*$)"), { "\xC2\xA9", "\xC2", "1", "20", " ", "\t", "a", "\r", "\n", "." } },
        { std::regex (R"(^\s*Copyright\s+©.*$)", std::regex::icase),
          { "Copyright", "COPYRIGHT", "copy", "\xC2\xA9", " ", "\n", "\r", "x", "1" } },
        { std::regex (R"(^\s*All\s+rights\s+reserved\.?\s*$)", std::regex::icase),
          { "All", "ALL", "rights", "Rights", "reserved", ".", " ", "\t", "\n", "x" } },
        { std::regex (R"(^\s*https?://[^\s]+\s*$)"), { "http", "s", "://", ":", "/", "x", ".", " ", "\t", "\n", "HTTP" } },
        { std::regex (R"(^\s*www\.[^\s]+\s*$)"), { "www", ".", "w", "x", " ", "\n", "WWW", "/" } },
        { std::regex (R"(^\s*(?:el\s+contenido\s+)?contin(?:ú|u)a\s+despu(?:é|e)s\s+de(?:l|\s+la)\s+(?:an(?:ú|u)ncio|publicidad)\s*$)",
                      std::regex::icase),
          { "el", "contenido", "contin", "CONTIN", "\xC3\xBA", "u", "U", "a", "despu", "\xC3\xA9", "e", "s", "de", "l", "la",
            "an", "ncio", "publicidad", " ", "\t" } },
        { std::regex (R"(^\s*contin(?:ú|u)a\s+ap(?:ó|o)s\s+(?:o\s+an(?:ú|u)ncio|a\s+publicidade)\s*$)", std::regex::icase),
          { "contin", "\xC3\xBA", "u", "a", "ap", "\xC3\xB3", "o", "O", "s", "an", "ncio", "publicidade", " ", "\n" } },
        { std::regex (R"(^\s*(?:advertisement|publicidad|publicidade|sponsored)\s*$)", std::regex::icase),
          { "advertisement", "publicidad", "PUBLICIDAD", "e", "E", "sponsored", " ", "\t", "x" } },
    };
    // Sentences that the forms are meant for, so every form is seen accepting too.
    const std::vector<std::string> seeds { "CCLI Song # 1234567", "(CCLI song #55)", "\xC2\xA9 2004 Someone",
                                           "Copyright \xC2\xA9 2001", "All rights reserved.", "  https://x.y/z ", "www.site.com",
                                           "Contin\xC3\xBA" "a despu\xC3\xA9s del anuncio", "el contenido continua despues de la publicidad",
                                           "continua apos o anuncio", "contin\xC3\xBA" "a ap\xC3\xB3s a publicidade", "Publicidade", "SPONSORED " };
    for (std::size_t k = 0; k < forms.size(); ++k)
    {
        const auto& [re, alphabet] = forms[k];
        int accepted = 0;
        auto check = [&] (const std::string& s) {
            const bool expected = std::regex_match (s, re);
            accepted += expected;
            ASSERT_EQ (matchesWatermarkForm (k, s), expected) << "form " << k << ": " << shown (s);
        };
        // Seeds and their near misses: each byte dropped, or each piece inserted before it.
        for (const auto& seed : seeds)
        {
            // Each seed goes through every form, not just its own, so a form is also tested on
            // sentences meant for the others.
            check (seed);
            for (std::size_t i = 0; i <= seed.size(); ++i)
            {
                // Dropping one byte can cut an accented letter in half, and both matchers must
                // agree on such text too. For the last form, with 9 pieces, the 10 bytes of
                // "SPONSORED " give 1 + 10 + 99 = 110 inputs.
                if (i < seed.size()) check (seed.substr (0, i) + seed.substr (i + 1));
                for (const auto& piece : alphabet) check (seed.substr (0, i) + piece + seed.substr (i));
            }
        }
        forInputs (alphabet, 3, 12, 20000, check);
        EXPECT_GT (accepted, 0) << "form " << k;
    }
}
